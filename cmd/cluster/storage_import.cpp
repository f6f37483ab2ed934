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

// What both imports send: the source always, the rest only when given.
struct ImportCommonValues {
  std::string source;
  std::optional<std::string> capacity;
  std::optional<std::string> ns;
  std::optional<std::vector<std::string>> accessModes;
  std::optional<bool> readOnly;
  std::optional<bool> createPVC;
};

ImportCommonValues importCommon(const cli::Command& cmd) {
  ImportCommonValues v{.source = cmd.GetString("source"),
                       .capacity = changedString(cmd, "capacity"),
                       .ns = changedString(cmd, "namespace"),
                       .accessModes = std::nullopt,
                       .readOnly = changedBool(cmd, "read-only"),
                       .createPVC = changedBool(cmd, "create-pvc")};
  if (auto mode = changedString(cmd, "access-mode")) v.accessModes = std::vector<std::string>{*mode};
  return v;
}

template <class Req>
Req importCommonFromFlags(const cli::Command& cmd, const std::string& name) {
  ImportCommonValues v = importCommon(cmd);
  Req req;
  req.Name = name;
  req.Source = std::move(v.source);
  req.Capacity = std::move(v.capacity);
  req.Namespace = std::move(v.ns);
  req.AccessModes = std::move(v.accessModes);
  req.ReadOnly = v.readOnly;
  req.CreatePvc = v.createPVC;
  req.SourcePvc = changedString(cmd, "source-pvc");
  req.SourceNamespace = changedString(cmd, "source-namespace");
  return req;
}

template <class Req, class Create>
cli::Handler importHandler(std::string title, Req (*request)(const cli::Command&, const std::string&), Create create) {
  return [title = std::move(title), request, create](cli::Command& cmd, const cli::Args& args) -> Status {
    // The volume is later addressed by this name.
    if (auto s = url::CheckPathSegment("name", args[0]); !s) return s;
    auto client = clusterClient(cmd);
    if (!client) return Fail(client.error());
    auto record = create(*client, runContext(cmd), request(cmd, args[0]));
    if (!record) return Fail(record.error());
    return Formatter(cmd).RenderCreate(*record, title, "");
  };
}

}  // namespace

void importFlags(cli::Command& cmd, std::string_view kind) {
  auto& f = cmd.Flags();
  f.String("source", 0, "", "import source: internal (cross-namespace) or external (outside the cluster)");
  f.String("capacity", 0, "", "storage capacity (e.g. 10Gi)");
  f.String("namespace", 'n', "", "target namespace");
  f.String("access-mode", 0, "", "access mode");
  f.Bool("read-only", 0, false, "mount as read-only");
  f.Bool("create-pvc", 0, false, "create backing PVC");
  f.String("source-pvc", 0, "", "existing PVC to import from");
  f.String("source-namespace", 0, "", "namespace of --source-pvc");
  if (kind == kCephFS) {
    f.String("system-type", 0, "", "storage system type");
    f.String("storage-class", 0, "", "storage class name");
  } else {
    f.String("nfs-server", 0, "", "NFS server address");
    f.String("nfs-share", 0, "", "NFS share path");
  }
}

api::CephFSCreateRequest cephfsImportFromFlags(const cli::Command& cmd, const std::string& name) {
  auto req = importCommonFromFlags<api::CephFSCreateRequest>(cmd, name);
  req.SystemType = changedString(cmd, "system-type");
  req.StorageClass = changedString(cmd, "storage-class");
  return req;
}

api::NFSCreateRequest nfsImportFromFlags(const cli::Command& cmd, const std::string& name) {
  auto req = importCommonFromFlags<api::NFSCreateRequest>(cmd, name);
  req.NfsServer = changedString(cmd, "nfs-server");
  req.NfsShare = changedString(cmd, "nfs-share");
  return req;
}

void attachStorageImportCommands(cli::Command& storage) {
  auto& group = storage.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "import", .shortHelp = "Import existing CephFS or NFS storage as a volume in a cluster namespace"}));
  constexpr auto one = cli::ArgCheck::Exactly(1);

  auto& cephfs = clusterLeaf(
      group, {
                 .use = "cephfs [name]",
                 .shortHelp = "Import CephFS storage as a volume",
                 .args = one,
                 .run = importHandler("CephFS Import", &cephfsImportFromFlags,
                                      [](tarnwell::Client& c, const Context& ctx, const api::CephFSCreateRequest& req) {
                                        return storage::NewCephFS(c).Create(ctx, "", req);
                                      }),
             });
  importFlags(cephfs, kCephFS);

  auto& nfs = clusterLeaf(
      group, {
                 .use = "nfs [name]",
                 .shortHelp = "Import NFS storage as a volume",
                 .args = one,
                 .run = importHandler("NFS Import", &nfsImportFromFlags,
                                      [](tarnwell::Client& c, const Context& ctx, const api::NFSCreateRequest& req) {
                                        return storage::NewNFS(c).Create(ctx, "", req);
                                      }),
             });
  importFlags(nfs, kNFS);
}

}  // namespace zrk::cmd
