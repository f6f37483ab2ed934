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

constexpr const char* kPreset = "Size Preset";

platform::SizePresets presets(tarnwell::Client& c) { return platform::NewSizePresets(c); }

Status runSizePresetCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  tarnwellapi::SizePresetSpec spec;
  if (auto s = decodeJSONInto("body", cmd.GetString("body"), spec); !s) return s;
  auto item = presets(*client).Create(runContext(cmd), spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kPreset, "");
}

Status runSizePresetUpdate(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  tarnwellapi::SizePresetSpec spec;
  if (auto s = decodeJSONInto("body", cmd.GetString("body"), spec); !s) return s;
  auto item = presets(*client).Replace(runContext(cmd), args[0], spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kPreset, "");
}

}  // namespace

void attachSizePresetCommands(cli::Command& group) {
  auto list = listCmd("List size presets", "Size Presets", {"uid", "name"}, [](cli::Command& cmd, tarnwell::Client& c) {
    return presets(c).List(runContext(cmd), cmd.GetString("workload"));
  });
  list->args = cli::ArgCheck::Any();
  clusterLeaf(group, std::move(list)).Flags().String("workload", 0, "", "filter by workload type");
  clusterLeaf(group, withPathArgs({"uid"}, getCmd("get [uid]", "Get a size preset by uid", kPreset,
                                                  [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                    return presets(c).Get(runContext(cmd), uid);
                                                  })));
  auto& create = clusterLeaf(
      group,
      {.use = "create", .shortHelp = "Create a size preset", .args = cli::ArgCheck::Any(), .run = runSizePresetCreate});
  create.Flags().String("body", 0, "", "preset definition as JSON (required)").MarkRequired();
  auto& update = clusterLeaf(group, {.use = "update [uid]",
                                     .shortHelp = "Replace a size preset by uid",
                                     .args = cli::ArgCheck::Exactly(1),
                                     .run = runSizePresetUpdate});
  update.Flags().String("body", 0, "", "full preset definition as JSON (required)").MarkRequired();
  clusterLeaf(group,
              withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a size preset by uid", kPreset,
                                              [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                return presets(c).Delete(runContext(cmd), uid);
                                              })));
}

}  // namespace zrk::cmd
