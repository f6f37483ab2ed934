// zrk storage import cephfs|nfs <name>: an existing CephFS or NFS share
// (in another namespace, or outside the cluster) made a volume in a cluster
// namespace.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/storage.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/url/url.hpp"
#include "sdk/storage/storage.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

// Declares the shared flags on f and returns their handles. This runs while the command tree is
// built, so nothing is known of the command line yet; the handles are read later, when the command
// runs.
ImportCommonFlags importCommonFlags(cli::FlagSet& f) {
  return {
      .source =
          f.String("source", 0, "", "import source: internal (cross-namespace) or external (outside the cluster)"),
      .capacity = f.String("capacity", 0, "", "storage capacity (e.g. 10Gi)"),
      .ns = f.String("namespace", 'n', "", "target namespace"),
      .accessMode = f.String("access-mode", 0, "", "access mode"),
      .readOnly = f.Bool("read-only", 0, false, "mount as read-only"),
      .createPVC = f.Bool("create-pvc", 0, false, "create backing PVC"),
      .sourcePvc = f.String("source-pvc", 0, "", "existing PVC to import from"),
      .sourceNamespace = f.String("source-namespace", 0, "", "namespace of --source-pvc"),
  };
}

// What both imports send: the source always, the rest only when given.
template <class Req>
Req importCommonFromFlags(const cli::Command& cmd, const std::string& name, const ImportCommonFlags& flags) {
  // Source is read with Get, so a missing --source goes out as the empty default. The other flags
  // go through changed, which keeps "not given" apart from a value equal to the default:
  // --read-only=false sends false, while leaving the flag out sends no ReadOnly at all.
  Req req;
  req.Name = name;
  req.Source = flags.source.Get(cmd);
  req.Capacity = changed(cmd, flags.capacity);
  req.Namespace = changed(cmd, flags.ns);
  // The request takes a list of modes but the flag holds one, so the value becomes a list of one
  // element. It is not split, so a comma in it stays part of that single mode.
  if (auto mode = changed(cmd, flags.accessMode)) req.AccessModes = std::vector<std::string>{*mode};
  req.ReadOnly = changed(cmd, flags.readOnly);
  req.CreatePvc = changed(cmd, flags.createPVC);
  req.SourcePvc = changed(cmd, flags.sourcePvc);
  req.SourceNamespace = changed(cmd, flags.sourceNamespace);
  return req;
}

// An import leaf: its flags from declare, the name checked, the cluster
// client, then create(client, ctx, request(cmd, name, flags)).
template <class Declare, class Request, class Create>
void importLeaf(cli::Command& group, cli::CommandSpec spec, std::string title, Declare declare, Request request,
                Create create) {
  // The leaf has to exist, with --cluster on it, before declare can add the import's own flags to
  // the same command.
  auto leaf = newClusterLeaf(group, std::move(spec));
  // declare runs here, once, as the capture is initialised, and not on each run of the command.
  // Everything is captured by value because the handler outlives this call and its parameters.
  leaf.cmd.run = [cluster = leaf.cluster, flags = declare(leaf.cmd), title = std::move(title), request, create](
                     cli::Command& cmd, const cli::Args& args) -> Status {
    // The volume is later addressed by this name.
    if (auto s = url::CheckPathSegment("name", args[0]); !s) return s;
    // Signing in and the cluster look-up happen in here, so a bad name has already been refused
    // without either. Reading args[0] above relies on the spec asking for exactly one argument.
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    // The request is built only once there is a client. That loses nothing, since request returns
    // a plain value and has no way to report a bad flag.
    auto record = create(*client, runContext(cmd), request(cmd, args[0], flags));
    if (!record) return Fail(record.error());
    return Formatter(cmd).RenderCreate(*record, title, "");
  };
}

}  // namespace

// Takes the whole command rather than its flag set because importLeaf calls declare with the new
// leaf. The returned struct is what cephfsImportFromFlags later receives as flags.
CephFSImportFlags cephfsImportFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {.common = importCommonFlags(f),
          .systemType = f.String("system-type", 0, "", "storage system type"),
          .storageClass = f.String("storage-class", 0, "", "storage class name")};
}

NFSImportFlags nfsImportFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {.common = importCommonFlags(f),
          .nfsServer = f.String("nfs-server", 0, "", "NFS server address"),
          .nfsShare = f.String("nfs-share", 0, "", "NFS share path")};
}

api::CephFSCreateRequest cephfsImportFromFlags(const cli::Command& cmd, const std::string& name,
                                               const CephFSImportFlags& flags) {
  // Req appears only in the helper's return type and cannot be deduced, so it is named here. The
  // fields special to CephFS are then added to the filled request.
  auto req = importCommonFromFlags<api::CephFSCreateRequest>(cmd, name, flags.common);
  req.SystemType = changed(cmd, flags.systemType);
  req.StorageClass = changed(cmd, flags.storageClass);
  return req;
}

api::NFSCreateRequest nfsImportFromFlags(const cli::Command& cmd, const std::string& name,
                                         const NFSImportFlags& flags) {
  // The same shared part as for CephFS, filled into the NFS request type; this works as long as
  // both types have the common fields under the same names.
  auto req = importCommonFromFlags<api::NFSCreateRequest>(cmd, name, flags.common);
  req.NfsServer = changed(cmd, flags.nfsServer);
  req.NfsShare = changed(cmd, flags.nfsShare);
  return req;
}

void attachStorageImportCommands(cli::Command& storage) {
  auto& group = storage.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "import", .shortHelp = "Import existing CephFS or NFS storage as a volume in a cluster namespace"}));
  // Both leaves need this check: importLeaf reads args[0] without looking at the size of args.
  constexpr auto one = cli::ArgCheck::Exactly(1);

  importLeaf(group, {.use = "cephfs [name]", .shortHelp = "Import CephFS storage as a volume", .args = one},
             "CephFS Import", &cephfsImportFlags, &cephfsImportFromFlags,
             [](tarnwell::Client& c, const Context& ctx, const api::CephFSCreateRequest& req) {
               return storage::NewCephFS(c).Create(ctx, "", req);
             });
  importLeaf(group, {.use = "nfs [name]", .shortHelp = "Import NFS storage as a volume", .args = one}, "NFS Import",
             &nfsImportFlags, &nfsImportFromFlags,
             [](tarnwell::Client& c, const Context& ctx, const api::NFSCreateRequest& req) {
               return storage::NewNFS(c).Create(ctx, "", req);
             });
}

}  // namespace zrk::cmd
