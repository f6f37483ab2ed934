// The catalogue holds exactly the operations the client is meant to have.

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

std::set<std::string> CatalogueStems() {
  std::string cmd = std::string(ZRK_APIGEN) + " --list " + ZRK_CATALOGUE;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::set<std::string> out;
  char line[256];
  while (p && fgets(line, sizeof line, p.get())) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.insert(s);
  }
  return out;
}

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
  EXPECT_EQ(CatalogueStems(), want);
}

}  // namespace
