// zrk storage expose cephfs|nfs ...: cluster storage opened to clients
// outside the cluster, with what those clients need (credentials, mount
// commands, status). Create, list, get and delete are built per storage kind.

#include <memory>
#include <string>
#include <utility>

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

// Shared by create, get and delete of both kinds; the CephFS extras below pass titles of their
// own.
constexpr const char* kTitle = "Expose";

// A leaf on one named exposure: the name checked, the cluster's exposure
// service, then call(cmd, exposes, name) -> Expected<record> shown under title.
template <class Call>
std::unique_ptr<cli::Command> exposeRecordCmd(std::string use, std::string shortHelp, std::string title, Call call) {
  // getCmd supplies the client and the output, and withPathArgs checks the name before it is used
  // in a request path. A new command on one exposure therefore needs only its texts and the call
  // itself.
  return withPathArgs({"name"},
                      getCmd(std::move(use), std::move(shortHelp), std::move(title),
                             [call = std::move(call)](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                               // The exposure service is a temporary that lives until call has
                               // returned, so call may use it but must not keep a reference to it.
                               return call(cmd, storage::NewExposes(c), name);
                             }));
}

}  // namespace

// The optional ceph member records which kind the flags were declared for. exposeCreateFromFlags
// relies on it instead of comparing the kind again.
ExposeFlags exposeCreateFlags(cli::Command& cmd, std::string_view kind) {
  auto& f = cmd.Flags();
  ExposeFlags flags{
      .sourcePvc = f.String("source-pvc", 0, "", "source PVC name to expose"),
      .ns = f.String("namespace", 'n', "", "namespace of source PVC"),
      .ceph = std::nullopt,
  };
  // For nfs this block is skipped: ceph stays empty and none of these flags, --config included, is
  // declared on the command.
  if (kind == kCephFS)
    flags.ceph = CephExposeFlags{
        .clientName = f.String("ceph-client-name", 0, "", "Ceph client name to create for the expose"),
        .mdsPath = f.String("ceph-mds-path", 0, "", "CephFS path to grant the client"),
        .osdPool = f.String("ceph-osd-pool", 0, "", "Ceph OSD data pool to grant the client"),
        .monitorServiceType = f.String("monitor-service-type", 0, "",
                                       "service type exposing the Ceph monitors (e.g. NodePort, LoadBalancer)"),
        .exposeMonitors = f.Bool("expose-monitors", 0, false, "expose the Ceph monitors outside the cluster"),
        .config = f.String("config", 0, "",
                           "extra expose request fields as a JSON object (e.g. {\"msgr2_node_port\": 30300})"),
    };
  return flags;
}

// The request is built in layers, later ones winning. If the JSON of --config sets the source PVC
// to a and --source-pvc b is given, b is sent; without the flag, a stays. The name and the kind
// come from the command and cannot be changed through the JSON.
Expected<api::ExposeCreateRequest> exposeCreateFromFlags(const cli::Command& cmd, const std::string& name,
                                                         std::string_view kind, const ExposeFlags& flags) {
  api::ExposeCreateRequest req;
  // The test on flags.ceph must come first, since an nfs command has no config handle to read. The
  // decoding writes straight into req, so it has to run before any other member is set.
  if (auto config = flags.ceph ? changed(cmd, flags.ceph->config) : std::nullopt)
    if (auto s = decodeJSONInto("config", *config, req); !s) return Fail(s.error());
  // Set after the decoding, so that a name or storage type inside the JSON is overwritten.
  req.Name = name;
  req.StorageType = std::string(kind);
  // Assigned only when the flag was given. A plain assignment would replace a value from --config
  // with an unset one whenever the flag is omitted.
  if (auto v = changed(cmd, flags.sourcePvc)) req.SourcePvc = std::move(v);
  if (auto v = changed(cmd, flags.ns)) req.SourceNamespace = std::move(v);
  // An nfs request is complete here. Past this line the ceph flags are known to exist and may be
  // dereferenced.
  if (!flags.ceph) return req;
  const CephExposeFlags& ceph = *flags.ceph;
  if (auto v = changed(cmd, ceph.clientName)) req.CephClientName = std::move(v);
  if (auto v = changed(cmd, ceph.mdsPath)) req.CephMdsPath = std::move(v);
  if (auto v = changed(cmd, ceph.osdPool)) req.CephOsdPool = std::move(v);
  if (auto v = changed(cmd, ceph.monitorServiceType)) req.MonitorServiceType = std::move(v);
  // The condition asks whether the flag was given, not whether it is true, so an explicit false
  // still overrides a true from --config.
  if (auto v = changed(cmd, ceph.exposeMonitors)) req.ExposeMonitors = v;
  return req;
}

std::unique_ptr<cli::Command> exposeCreateCmd(std::string_view kind, std::string shortHelp) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create [name]",
      .shortHelp = std::move(shortHelp),
      .args = cli::ArgCheck::Exactly(1),
  });
  // The kind is copied into a string because the command outlives this call, while the view only
  // points at the caller's characters. The flags are declared in the same capture, for the kind
  // that was passed in.
  cmd->run = [kind = std::string(kind), cluster = addClusterFlag(*cmd), flags = exposeCreateFlags(*cmd, kind)](
                 cli::Command& cmd, const cli::Args& args) -> Status {
    // The exposure is later addressed by this name.
    if (auto s = url::CheckPathSegment("name", args[0]); !s) return s;
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    // Malformed JSON in --config surfaces here, after the client is made but before the create
    // request is sent.
    auto req = exposeCreateFromFlags(cmd, args[0], kind, flags);
    if (!req) return Fail(req.error());
    auto record = storage::NewExposes(*client).Create(runContext(cmd), *req);
    if (!record) return Fail(record.error());
    return Formatter(cmd).RenderCreate(*record, kTitle, "");
  };
  return cmd;
}

std::unique_ptr<cli::Command> exposeListCmd(std::string_view kind, std::string shortHelp) {
  // The callback owns its copy of the kind and passes it to List, so the cephfs command asks for
  // exposures of that kind only.
  return listCmd(std::move(shortHelp), "Exposes", [kind = std::string(kind)](cli::Command& cmd, tarnwell::Client& c) {
    return storage::NewExposes(c).List(runContext(cmd), kind);
  });
}

std::unique_ptr<cli::Command> exposeGetCmd(std::string_view kind, std::string shortHelp) {
  return exposeRecordCmd(
      "get [name]", std::move(shortHelp), kTitle,
      [kind = std::string(kind)](cli::Command& cmd, const storage::Exposes& e, const std::string& name) {
        // The kind goes along with the name, so the same code serves both kinds, each command
        // sending the one it was built with.
        return e.Get(runContext(cmd), name, kind);
      });
}

std::unique_ptr<cli::Command> exposeDeleteCmd(std::string_view kind, std::string shortHelp) {
  // The path check wraps the whole delete command, so an unusable name is refused before the
  // delete callback is reached.
  return withPathArgs(
      {"name"}, deleteCmd(std::move(shortHelp), kTitle,
                          [kind = std::string(kind)](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                            return storage::NewExposes(c).Delete(runContext(cmd), name, kind);
                          }));
}

void attachStorageExposeCommands(cli::Command& storage) {
  // AddCommand returns a reference to the command now held by its parent. The children below are
  // added through it, which builds the tree from the top down.
  auto& expose = storage.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "expose", .shortHelp = "Expose cluster storage to external clients"}));

  auto& cephfs = expose.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "cephfs", .shortHelp = "CephFS external expose operations"}));
  cephfs.AddCommand(exposeCreateCmd(kCephFS, "Expose CephFS storage to clients outside the cluster"));
  cephfs.AddCommand(exposeListCmd(kCephFS, "List all CephFS external exposes"));
  cephfs.AddCommand(exposeGetCmd(kCephFS, "Get details of a CephFS external expose"));
  cephfs.AddCommand(exposeDeleteCmd(kCephFS, "Delete a CephFS external expose"));
  // The keyring the cluster returns is shown in full, to be copied to the
  // external client; nothing of it is kept here.
  cephfs.AddCommand(exposeRecordCmd("credentials [name]", "Get CephFS credentials for an external expose",
                                    "CephFS Credentials",
                                    [](cli::Command& cmd, const storage::Exposes& e, const std::string& name) {
                                      // Credentials takes the name alone, while the two calls
                                      // after it also pass the kind. The command exists only under
                                      // cephfs, so no kind has to be told apart.
                                      return e.Credentials(runContext(cmd), name);
                                    }));
  cephfs.AddCommand(exposeRecordCmd("mount-commands [name]", "Get mount commands for a CephFS external expose",
                                    "CephFS Mount Commands",
                                    [](cli::Command& cmd, const storage::Exposes& e, const std::string& name) {
                                      return e.MountCommands(runContext(cmd), name, std::string(kCephFS));
                                    }));
  cephfs.AddCommand(exposeRecordCmd("status [name]", "Get status of a CephFS external expose", "CephFS Expose Status",
                                    [](cli::Command& cmd, const storage::Exposes& e, const std::string& name) {
                                      return e.Status(runContext(cmd), name, std::string(kCephFS));
                                    }));

  // The nfs branch reuses the shared builders for create, get and delete with its own kind. The
  // credentials, mount-commands and status commands are attached to cephfs alone.
  auto& nfs = expose.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "nfs", .shortHelp = "NFS external expose operations"}));
  nfs.AddCommand(exposeCreateCmd(kNFS, "Expose NFS-backed PVC storage to clients outside the cluster"));
  nfs.AddCommand(exposeGetCmd(kNFS, "Get details of an NFS external expose"));
  nfs.AddCommand(exposeDeleteCmd(kNFS, "Delete an NFS external expose"));
}

}  // namespace zrk::cmd
