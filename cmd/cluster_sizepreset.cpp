// cluster size-preset list|get|create|update|delete. A body is read into the
// size-preset record and written again from it: keys the record lacks are
// dropped, and name and sizing are always sent.

#include <memory>
#include <string>

#include "cmd/cluster_workspace_families.hpp"
#include "cmd/root.hpp"
#include "cmd/tarnwell_client.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::cmd {

namespace {

// Label for output about a single preset; the list handler spells out its own plural title.
constexpr const char* kPreset = "Size Preset";

// Each handler calls this on the client it has just resolved, which stays in the handler's local
// variable until the call is done.
platform::SizePresets presets(tarnwell::Client& c) { return platform::NewSizePresets(c); }

Status runSizePresetList(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  // Without --workload the flag's default, an empty string, is passed on as the filter.
  auto items = presets(*client).List(runContext(cmd), cmd.GetString("workload"));
  if (!items) return Fail(items.error());
  return Formatter(cmd).RenderList(*items, "Size Presets", {"uid", "name"});
}

Status runSizePresetGet(cli::Command& cmd, const cli::Args& args) {
  // The uid is checked before the client is resolved, so a bad uid is reported even when no client
  // could be had. The update and delete handlers keep the same order.
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto item = presets(*client).Get(runContext(cmd), args[0]);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderGet(*item, kPreset);
}

Status runSizePresetCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  tarnwellapi::SizePresetSpec spec;
  // The body is decoded after the client is resolved and before Create is called: malformed JSON
  // sends no create request, and when both the client and the body are at fault, the client's
  // error is the one reported.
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
  // The spec starts as a fresh record and holds what the body gave it. The stored preset is not
  // fetched and merged first, so a body with just the changed keys does not get the others filled
  // in from it.
  auto item = presets(*client).Replace(runContext(cmd), args[0], spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kPreset, "");
}

Status runSizePresetDelete(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  if (auto s = presets(*client).Delete(runContext(cmd), args[0]); !s) return s;
  return Formatter(cmd).RenderDelete(kPreset, "");
}

}  // namespace

void attachSizePresetCommands(cli::Command& cluster) {
  auto& group = cluster.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "size-preset", .shortHelp = "Manage size presets"}));
  // ArgCheck::Any() lets list and create accept stray arguments, which their handlers leave
  // unread.
  auto& list = clusterLeaf(
      group, {.use = "list", .shortHelp = "List size presets", .args = cli::ArgCheck::Any(), .run = runSizePresetList});
  list.Flags().String("workload", 0, "", "filter by workload type");
  // Exactly(1) is what allows the handler to read args[0] without looking at the count; update and
  // delete depend on it too.
  clusterLeaf(group, {.use = "get [uid]", .shortHelp = "Get a size preset by uid", .args = cli::ArgCheck::Exactly(1),
                      .run = runSizePresetGet});
  auto& create = clusterLeaf(
      group, {.use = "create", .shortHelp = "Create a size preset", .args = cli::ArgCheck::Any(), .run = runSizePresetCreate});
  create.Flags().String("body", 0, "", "preset definition as JSON (required)").MarkRequired();
  auto& update = clusterLeaf(group, {.use = "update [uid]", .shortHelp = "Replace a size preset by uid",
                                     .args = cli::ArgCheck::Exactly(1), .run = runSizePresetUpdate});
  // Same flag name as on create, since both handlers read "body", but here the definition has to
  // be the full one.
  update.Flags().String("body", 0, "", "full preset definition as JSON (required)").MarkRequired();
  clusterLeaf(group, {.use = "delete [uid]", .shortHelp = "Delete a size preset by uid",
                      .args = cli::ArgCheck::Exactly(1), .run = runSizePresetDelete});
}

}  // namespace zrk::cmd
