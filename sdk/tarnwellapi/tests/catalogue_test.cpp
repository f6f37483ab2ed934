// The catalogue holds exactly the operations the client is meant to have.

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace {

using zrk::tarnwellapi::testing::AreaStems;
using zrk::tarnwellapi::testing::CatalogueStems;

// Pins the operations of cluster.yaml by exact set equality, so adding, renaming or removing one
// there means editing this list and the count below. Both sides are sets: order does not matter,
// and an operationId repeated in the file would go unnoticed.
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
  // A name written twice in the list collapses into one entry; the count catches that, and ASSERT
  // stops the test before comparing against a wrong list.
  ASSERT_EQ(want.size(), 56u);
  EXPECT_EQ(AreaStems("cluster.yaml"), want);
  auto all = CatalogueStems();
  // The whole catalogue also holds other areas, so only inclusion is required. std::includes needs
  // both ranges sorted, which std::set guarantees.
  EXPECT_TRUE(std::includes(all.begin(), all.end(), want.begin(), want.end()));
}

}  // namespace
