// cluster size-preset list|get|create|update|delete. A body is read into the
// size-preset record and written again from it: keys the record lacks are
// dropped, and name and sizing are always sent.

#include <memory>
#include <string>

#include "cmd/cluster/cluster_workspace_families.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::cmd {

namespace {

// The one noun for create, get, update and delete, so that the four commands name the record alike
// in their output; the list heading is passed separately as a plural.
constexpr const char* kPreset = "Size Preset";

platform::SizePresets presets(tarnwell::Client& c) { return platform::NewSizePresets(c); }

// Builds the client before decoding the body, so when both the cluster and the body are bad, the
// client's error is the one returned. The request goes out only once the body has decoded into the
// spec.
Status runSizePresetCreate(cli::Command& cmd, const ClusterFlag& cluster, const cli::StringFlag& body) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  tarnwellapi::SizePresetSpec spec;
  if (auto s = decodeJSONInto("body", body.Get(cmd), spec); !s) return s;
  auto item = presets(*client).Create(runContext(cmd), spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kPreset, "");
}

// The spec starts from its defaults and takes only what the body holds. The stored preset is not
// read first, so nothing is merged: an update has to carry the full definition, not just the
// fields that change.
Status runSizePresetUpdate(cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster,
                           const cli::StringFlag& body) {
  // Checked first, so a bad uid is reported before a client is built or the body is looked at.
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  tarnwellapi::SizePresetSpec spec;
  if (auto s = decodeJSONInto("body", body.Get(cmd), spec); !s) return s;
  auto item = presets(*client).Replace(runContext(cmd), args[0], spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kPreset, "");
}

}  // namespace

void attachSizePresetCommands(cli::Command& group) {
  auto list = newClusterLeaf(group, {.use = "list", .shortHelp = "List size presets", .args = cli::ArgCheck::Any()});
  // The workload flag is registered while this closure is being built, which is at attach time and
  // so before the command line is parsed. The closure keeps only the handle; the value is read
  // from cmd when the command runs.
  list.cmd.run = listHandler(
      list.cluster, "Size Presets", {"uid", "name"},
      [workload = list.cmd.Flags().String("workload", 0, "", "filter by workload type")](
          cli::Command& cmd, tarnwell::Client& c) { return presets(c).List(runContext(cmd), workload.Get(cmd)); });
  group.AddCommand(withPathArgs({"uid"}, getCmd("get [uid]", "Get a size preset by uid", kPreset,
                                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                  return presets(c).Get(runContext(cmd), uid);
                                                })));
  auto create =
      newClusterLeaf(group, {.use = "create", .shortHelp = "Create a size preset", .args = cli::ArgCheck::Any()});
  // Cluster and body are captured by value because the create local is gone by the time the
  // command runs.
  create.cmd.run =
      [cluster = create.cluster,
       body = create.cmd.Flags().String("body", 0, "", "preset definition as JSON (required)").MarkRequired()](
          cli::Command& cmd, const cli::Args&) { return runSizePresetCreate(cmd, cluster, body); };
  // Unlike get and delete, which are built on their own and then passed to AddCommand, this leaf
  // is made from the group directly, so it needs no AddCommand call.
  auto update = newClusterLeaf(
      group, {.use = "update [uid]", .shortHelp = "Replace a size preset by uid", .args = cli::ArgCheck::Exactly(1)});
  update.cmd.run =
      [cluster = update.cluster,
       body = update.cmd.Flags().String("body", 0, "", "full preset definition as JSON (required)").MarkRequired()](
          cli::Command& cmd, const cli::Args& args) { return runSizePresetUpdate(cmd, args, cluster, body); };
  group.AddCommand(withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a size preset by uid", kPreset,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                     return presets(c).Delete(runContext(cmd), uid);
                                                   })));
}

}  // namespace zrk::cmd
