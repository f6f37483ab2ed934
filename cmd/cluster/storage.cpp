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

// The defaults for size and access mode live in these declarations, so pvcCreateFromFlags can read
// both with a plain Get. The other two have no default of their own.
PVCCreateFlags pvcCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {
      .size = f.String("size", 's', "10Gi", "storage size (e.g. 10Gi)"),
      .storageClass = f.String("storage-class", 0, "", "StorageClass name (cluster default if omitted)"),
      .accessMode =
          f.String("access-mode", 0, "ReadWriteOnce", "access mode (ReadWriteOnce, ReadWriteMany, ReadOnlyMany)"),
      .ns = f.String("namespace", 'n', "", "target namespace (derived from username if omitted)"),
  };
}

// For a claim named data with --size 20Gi alone, the request holds Name data, Size 20Gi and
// AccessModes with the single entry ReadWriteOnce, while StorageClass and Namespace stay unset.
api::PVCCreateRequest pvcCreateFromFlags(const cli::Command& cmd, const std::string& name,
                                         const PVCCreateFlags& flags) {
  api::PVCCreateRequest req;
  req.Name = name;
  req.Size = flags.size.Get(cmd);
  // The request takes a list but the flag gives one string, so exactly one entry is sent. A comma
  // in the value is not split.
  req.AccessModes = std::vector<std::string>{flags.accessMode.Get(cmd)};
  req.StorageClass = changed(cmd, flags.storageClass);
  req.Namespace = changed(cmd, flags.ns);
  return req;
}

// Gathers each match instead of stopping at the first, because a duplicate name must be reported
// and not settled by list order. If data exists in team-a and team-b, the error lists "team-a,
// team-b"; if only in team-a, the result is team-a. Names are compared exactly.
Expected<std::string> pvcNamespaceOf(const std::vector<api::PVCResponse>& claims, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& c : claims)
    if (c.Name == name) found.push_back(c.Namespace);
  if (found.empty())
    return Failf("PVC {} not found; pass --namespace if it is outside your team's namespace", gostr::Quote(name));
  if (found.size() > 1)
    return Failf("PVC {} exists in several namespaces ({}); pass --namespace", gostr::Quote(name),
                 fmt::join(found, ", "));
  // Exactly one entry is left here, as the two checks above have returned for none and for
  // several.
  return found.front();
}

namespace {

// The --namespace given, else the namespace of the one claim of that name
// that the user's team sees.
Expected<std::string> pvcNamespace(const cli::Command& cmd, const cli::StringFlag& nsFlag, const storage::PVCs& pvcs,
                                   const std::string& name) {
  // A given namespace is taken as it stands, without a listing. That saves a request and also
  // reaches claims that the team's listing does not show.
  if (const std::string& ns = nsFlag.Get(cmd); !ns.empty()) return ns;
  auto claims = pvcs.List(runContext(cmd), {}).All();
  // A failed listing is passed on as its own error, so it is not mistaken for a claim that does
  // not exist.
  if (!claims) return Fail(claims.error());
  return pvcNamespaceOf(*claims, name);
}

// The claim's name and a given --namespace go into the request path.
Status checkClaimPath(const cli::Command& cmd, const cli::StringFlag& nsFlag, const std::string& name) {
  if (auto s = url::CheckPathSegment("PVC name", name); !s) return s;
  // An empty namespace is not an error here: it means that pvcNamespace will look the namespace up
  // later.
  if (const std::string& ns = nsFlag.Get(cmd); !ns.empty())
    if (auto s = url::CheckPathSegment("namespace", ns); !s) return s;
  return {};
}

constexpr const char* kClaimNamespaceHelp = "namespace of the PVC (found by name when omitted)";

void attachStorageGet(cli::Command& group) {
  auto get = newClusterLeaf(
      group,
      {.use = "get [name]", .shortHelp = "Get details of a PersistentVolumeClaim", .args = cli::ArgCheck::Exactly(1)});
  auto ns = get.cmd.Flags().String("namespace", 'n', "", kClaimNamespaceHelp);
  // The outer function checks the path parts and only then starts the handler in run, so a bad
  // name fails before any client work. ns is captured twice, outside for the check and inside for
  // the lookup.
  get.cmd.run = [ns, run = getHandler(get.cluster, "PVC",
                                      [ns](cli::Command& cmd, tarnwell::Client& c,
                                           const std::string& name) -> Expected<api::PVCResponse> {
                                        auto pvcs = storage::NewPVCs(c);
                                        // The name alone does not address a claim, so the
                                        // namespace is settled first. None or several matches end
                                        // the command here, before Get.
                                        auto found = pvcNamespace(cmd, ns, pvcs, name);
                                        if (!found) return Fail(found.error());
                                        return pvcs.Get(runContext(cmd), *found, name);
                                      })](cli::Command& cmd, const cli::Args& args) -> Status {
    if (auto s = checkClaimPath(cmd, ns, args[0]); !s) return s;
    return run(cmd, args);
  };
}

void attachStorageCreate(cli::Command& group) {
  auto create = newClusterLeaf(group, {.use = "create [name]",
                                       .shortHelp = "Create a PersistentVolumeClaim on a cluster",
                                       .args = cli::ArgCheck::Exactly(1)});
  // pvcCreateFlags runs in the capture, so the flags are declared while the tree is built and not
  // when the command runs.
  create.cmd.run = [cluster = create.cluster, flags = pvcCreateFlags(create.cmd)](cli::Command& cmd,
                                                                                  const cli::Args& args) -> Status {
    // The claim is later got and deleted by this name.
    if (auto s = url::CheckPathSegment("PVC name", args[0]); !s) return s;
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    auto claim = storage::NewPVCs(*client).Create(runContext(cmd), "", pvcCreateFromFlags(cmd, args[0], flags));
    if (!claim) return Fail(claim.error());
    return Formatter(cmd).RenderCreate(*claim, "PVC", "");
  };
}

void attachStorageDelete(cli::Command& group) {
  auto del = newClusterLeaf(group, {.use = "delete [name]",
                                    .shortHelp = "Delete a PersistentVolumeClaim from a cluster",
                                    .args = cli::ArgCheck::Exactly(1)});
  auto force = del.cmd.Flags().Bool("force", 'f', false, "skip confirmation prompt");
  auto ns = del.cmd.Flags().String("namespace", 'n', "", kClaimNamespaceHelp);
  del.cmd.run = [cluster = del.cluster, force, ns](cli::Command& cmd, const cli::Args& args) -> Status {
    // The order of steps matters: a bad name or a failed client is reported before the user is
    // asked anything, and the namespace is looked up only after a yes.
    if (auto s = checkClaimPath(cmd, ns, args[0]); !s) return s;
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    const std::string& name = args[0];
    // With --force the question is skipped altogether. The question names claim and cluster but
    // not the namespace, which is not yet known when --namespace is omitted.
    if (!force.Get(cmd)) {
      const std::string question =
          fmt::format("Are you sure you want to delete PVC '{}' from cluster '{}'? [y/N]: ", name, cluster.Name(cmd));
      auto ok = confirmed(cmd, question);
      // Two outcomes are kept apart: an error while asking fails the command, whereas a plain no
      // prints a message and returns the status of that write.
      if (!ok) return Fail(ok.error());
      if (!*ok) return writeOut("Delete cancelled.\n");
    }
    auto pvcs = storage::NewPVCs(*client);
    // An ambiguous name stops here with nothing deleted. For data in team-a and team-b the user
    // has to repeat the command with --namespace.
    auto found = pvcNamespace(cmd, ns, pvcs, name);
    if (!found) return Fail(found.error());
    if (auto s = pvcs.Delete(runContext(cmd), *found, name); !s) return s;
    return Formatter(cmd).RenderDelete("PVC", "");
  };
}

}  // namespace

void attachStorageCommands(cli::Command& group) {
  auto list = newClusterLeaf(group, {.use = "list", .shortHelp = "List PersistentVolumeClaims on a cluster"});
  list.cmd.run = listHandler(list.cluster, "PVCs", {},
                             [ns = list.cmd.Flags().String("namespace", 'n', "", "filter by namespace")](
                                 cli::Command& cmd, tarnwell::Client& c) {
                               // The flag narrows the listing through the scope; unlike get and
                               // delete, no namespace is searched for when it is omitted.
                               return storage::NewPVCs(c).List(runContext(cmd), scopeFromFlags(cmd, ns));
                             });
  attachStorageGet(group);
  attachStorageCreate(group);
  attachStorageDelete(group);
  auto available = listCmd(
      "List available StorageClasses on a cluster", "Storage Classes",
      [](cli::Command& cmd, tarnwell::Client& c) { return storage::NewPVCs(c).StorageClasses(runContext(cmd)); });
  // listCmd takes no command name from its caller, so the name is set afterwards. Without this the
  // group would hold a second list beside the one for claims.
  available->use = "list-available";
  group.AddCommand(std::move(available));
}

}  // namespace zrk::cmd
