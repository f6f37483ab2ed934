// The catalogue holds exactly the operations the client is meant to have.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace {

TEST(TarnwellCatalogue, ClusterComponentsArea) {
  const std::set<std::string> want = {
      "DeployRoot", "DeployAddComponents", "DeployDestroyAll", "DeployUpdateComponent", "DeployDestroyComponent",
      "DisableServiceRoot", "DisableServiceStatus", "DisableServiceLogs", "ApplicationsListCluster", "HealthRoot",
      "HealthLive", "StatusRoot", "KubeconfigGet", "NamespaceList", "NamespaceCreate", "NamespaceGet",
      "NamespaceUpdate", "NamespaceForceDelete", "WorkspaceKindsList", "WorkspaceKindsCreate", "WorkspaceKindsGet",
      "WorkspaceKindsReplace", "WorkspaceKindsDelete", "WorkspacesList", "WorkspacesCreate",
      "WorkspacesListComputePools", "WorkspacesListPodDefaults", "WorkspacesListPvcs", "WorkspacesGet",
      "WorkspacesDelete", "WorkspacesEvents", "WorkspacesLogs", "WorkspacesPause", "WorkspacesResume",
      "UserServiceList", "UserServiceCreate", "UserServiceGet", "UserServiceDelete", "ServicesListK8SCluster",
      "ServicesGetK8SCluster", "IngressClassesList", "IngressTypesList", "IngressListMetallbPools", "IngressesList",
      "IngressesGetIngress", "CorvaneIngressListCorvaneIngresses", "CorvaneIngressCreate", "CorvaneIngressGet",
      "CorvaneIngressPatch", "CorvaneIngressDelete", "CorvaneIngressPresetListIngressPresets",
      "CorvaneIngressPresetCreateIngressPreset", "CorvaneIngressPresetGetIngressPreset",
      "CorvaneIngressPresetReplaceIngressPreset", "CorvaneIngressPresetDeleteIngressPreset",
      "CorvaneIngressPresetResolveIngressPreset"};
  ASSERT_EQ(want.size(), 56u);
  // The area file holds exactly these; the catalogue holds them beside the
  // operations of the other areas.
  EXPECT_EQ(zrk::tarnwellapi::testing::AreaStems("area-04-cluster.yaml"), want);
  auto all = zrk::tarnwellapi::testing::CatalogueStems();
  for (auto& s : want) EXPECT_EQ(all.count(s), 1u) << s;
}

}  // namespace
