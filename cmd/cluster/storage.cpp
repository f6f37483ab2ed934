// zrk storage list|get|create|delete|list-available: the volume claims of a
// cluster and its storage classes. A claim is named by namespace and name;
// get and delete find the namespace themselves when it is not given.

#include "cmd/cluster/storage.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/confirm.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/url/url.hpp"
#include "sdk/storage/storage.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

void pvcCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String("size", 's', "10Gi", "storage size (e.g. 10Gi)");
  f.String("storage-class", 0, "", "StorageClass name (cluster default if omitted)");
  f.String("access-mode", 0, "ReadWriteOnce", "access mode (ReadWriteOnce, ReadWriteMany, ReadOnlyMany)");
  f.String("namespace", 'n', "", "target namespace (derived from username if omitted)");
}

api::PVCCreateRequest pvcCreateFromFlags(const cli::Command& cmd, const std::string& name) {
  api::PVCCreateRequest req;
  req.Name = name;
  req.Size = cmd.GetString("size");
  req.AccessModes = std::vector<std::string>{cmd.GetString("access-mode")};
  req.StorageClass = changedString(cmd, "storage-class");
  req.Namespace = changedString(cmd, "namespace");
  return req;
}

Expected<std::string> pvcNamespaceOf(const std::vector<api::PVCResponse>& claims, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& c : claims)
    if (c.Name == name) found.push_back(c.Namespace);
  if (found.empty())
    return Failf("PVC {} not found; pass --namespace if it is outside your team's namespace", gostr::Quote(name));
  if (found.size() > 1)
    return Failf("PVC {} exists in several namespaces ({}); pass --namespace", gostr::Quote(name),
                 fmt::join(found, ", "));
  return found.front();
}

namespace {

// The --namespace given, else the namespace of the one claim of that name
// that the user's team sees.
Expected<std::string> pvcNamespace(const cli::Command& cmd, const storage::PVCs& pvcs, const std::string& name) {
  if (const std::string& ns = cmd.GetString("namespace"); !ns.empty()) return ns;
  auto claims = pvcs.List(runContext(cmd), {});
  if (!claims) return Fail(claims.error());
  return pvcNamespaceOf(*claims, name);
}

// The claim's name and a given --namespace go into the request path.
Status checkClaimPath(const cli::Command& cmd, const std::string& name) {
  if (auto s = url::CheckPathSegment("PVC name", name); !s) return s;
  if (const std::string& ns = cmd.GetString("namespace"); !ns.empty())
    if (auto s = url::CheckPathSegment("namespace", ns); !s) return s;
  return {};
}

Status runStorageCreate(cli::Command& cmd, const cli::Args& args) {
  // The claim is later got and deleted by this name.
  if (auto s = url::CheckPathSegment("PVC name", args[0]); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto claim = storage::NewPVCs(*client).Create(runContext(cmd), "", pvcCreateFromFlags(cmd, args[0]));
  if (!claim) return Fail(claim.error());
  return Formatter(cmd).RenderCreate(*claim, "PVC", "");
}

Status runStorageDelete(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkClaimPath(cmd, args[0]); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  const std::string& name = args[0];
  if (!cmd.GetBool("force")) {
    const std::string question = fmt::format(
        "Are you sure you want to delete PVC '{}' from cluster '{}'? [y/N]: ", name, cmd.GetString("cluster"));
    auto ok = confirmed(cmd, question);
    if (!ok) return Fail(ok.error());
    if (!*ok) return writeOut("Delete cancelled.\n");
  }
  auto pvcs = storage::NewPVCs(*client);
  auto ns = pvcNamespace(cmd, pvcs, name);
  if (!ns) return Fail(ns.error());
  if (auto s = pvcs.Delete(runContext(cmd), *ns, name); !s) return s;
  return Formatter(cmd).RenderDelete("PVC", "");
}

}  // namespace

void attachStorageCommands(cli::Command& group) {
  constexpr auto one = cli::ArgCheck::Exactly(1);
  clusterLeaf(group, listCmd("List PersistentVolumeClaims on a cluster", "PVCs",
                             [](cli::Command& cmd, tarnwell::Client& c) {
                               return storage::NewPVCs(c).List(runContext(cmd), scopeFromFlags(cmd));
                             }))
      .Flags()
      .String("namespace", 'n', "", "filter by namespace");
  clusterLeaf(group, checkedFirst([](cli::Command& cmd, const cli::Args& args) { return checkClaimPath(cmd, args[0]); },
                                  getCmd("get [name]", "Get details of a PersistentVolumeClaim", "PVC",
                                         [](cli::Command& cmd, tarnwell::Client& c,
                                            const std::string& name) -> Expected<api::PVCResponse> {
                                           auto pvcs = storage::NewPVCs(c);
                                           auto ns = pvcNamespace(cmd, pvcs, name);
                                           if (!ns) return Fail(ns.error());
                                           return pvcs.Get(runContext(cmd), *ns, name);
                                         })))
      .Flags()
      .String("namespace", 'n', "", "namespace of the PVC (found by name when omitted)");
  pvcCreateFlags(clusterLeaf(group, {.use = "create [name]",
                                     .shortHelp = "Create a PersistentVolumeClaim on a cluster",
                                     .args = one,
                                     .run = runStorageCreate}));
  auto& del = clusterLeaf(group, {.use = "delete [name]",
                                  .shortHelp = "Delete a PersistentVolumeClaim from a cluster",
                                  .args = one,
                                  .run = runStorageDelete});
  del.Flags().Bool("force", 'f', false, "skip confirmation prompt");
  del.Flags().String("namespace", 'n', "", "namespace of the PVC (found by name when omitted)");
  auto available = listCmd(
      "List available StorageClasses on a cluster", "Storage Classes",
      [](cli::Command& cmd, tarnwell::Client& c) { return storage::NewPVCs(c).StorageClasses(runContext(cmd)); });
  available->use = "list-available";
  clusterLeaf(group, std::move(available));
}

}  // namespace zrk::cmd
