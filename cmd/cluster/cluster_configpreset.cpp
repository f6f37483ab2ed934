// cluster configuration-preset list|get|create|update|delete|resolve. A
// preset travels as the JSON text the user or the service wrote: the client
// checks only that it is well formed, whatever its kind.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cmd/cluster/cluster_workspace_families.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/json/any.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::cmd {

namespace {

constexpr const char* kPreset = "Configuration Preset";

platform::ConfigurationPresets presets(tarnwell::Client& c) { return platform::NewConfigurationPresets(c); }

Status runConfigPresetCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  tarnwellapi::ConfigurationPresetCreateBody body;
  if (auto s = decodeJSONInto("body", cmd.GetString("body"), body); !s) return s;
  auto item = presets(*client).Create(runContext(cmd), body, "");
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kPreset, "");
}

Status runConfigPresetUpdate(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  tarnwellapi::ConfigurationPresetReplaceBody body;
  if (auto s = decodeJSONInto("body", cmd.GetString("body"), body); !s) return s;
  auto item = presets(*client).Replace(runContext(cmd), args[0], body, "");
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kPreset, "");
}

Status runResolve(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  platform::PresetSizeName size;
  if (auto v = changedString(cmd, "size-preset")) size = *v;
  // Given, the member is sent: the object, or null for the literal null.
  platform::PresetOverrides overrides;
  if (auto text = changedString(cmd, "overrides")) {
    if (auto s = decodeJSONInto("overrides", *text, overrides.emplace()); !s) return s;
  }
  auto got = presets(*client).Resolve(runContext(cmd), args[0], std::move(overrides), std::move(size));
  if (!got) return Fail(got.error());
  return Formatter(cmd).RenderGet(*got, kPreset);
}

}  // namespace

void attachConfigPresetCommands(cli::Command& group) {
  auto& list = clusterLeaf(group, listCmd("List configuration presets", "Configuration Presets",
                                          {"uid", "name", "kind"}, [](cli::Command& cmd, tarnwell::Client& c) {
                                            return presets(c).List(runContext(cmd), cmd.GetString("kind"));
                                          }));
  list.args = cli::ArgCheck::Any();
  list.Flags().String("kind", 0, "", "filter by preset kind");
  clusterLeaf(group, withPathArgs({"uid"}, getCmd("get [uid]", "Get a configuration preset by uid", kPreset,
                                                  [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                    return presets(c).Get(runContext(cmd), uid);
                                                  })));
  auto& create = clusterLeaf(group, {.use = "create",
                                     .shortHelp = "Create a configuration preset",
                                     .args = cli::ArgCheck::Any(),
                                     .run = runConfigPresetCreate});
  create.Flags().String("body", 0, "", "preset definition as JSON (required)").MarkRequired();
  auto& update = clusterLeaf(group, {.use = "update [uid]",
                                     .shortHelp = "Replace a configuration preset by uid",
                                     .args = cli::ArgCheck::Exactly(1),
                                     .run = runConfigPresetUpdate});
  update.Flags().String("body", 0, "", "full preset definition as JSON (required)").MarkRequired();
  auto del = deleteCmd("Delete a configuration preset by uid", kPreset,
                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                         return presets(c).Delete(runContext(cmd), uid);
                       });
  del->use = "delete [uid]";
  clusterLeaf(group, withPathArgs({"uid"}, std::move(del)));
  auto& resolve = clusterLeaf(group, {.use = "resolve [uid]",
                                      .shortHelp = "Resolve a configuration preset by uid",
                                      .args = cli::ArgCheck::Exactly(1),
                                      .run = runResolve});
  resolve.Flags().String("size-preset", 0, "", "size preset to apply");
  resolve.Flags().String("overrides", 0, "", "overrides as JSON");
}

}  // namespace zrk::cmd
