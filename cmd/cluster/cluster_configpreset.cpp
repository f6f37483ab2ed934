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

// Builds a new service object for each call, from the client that the calling handler was given or
// has opened.
platform::ConfigurationPresets presets(tarnwell::Client& c) { return platform::NewConfigurationPresets(c); }

Status runConfigPresetCreate(cli::Command& cmd, const ClusterFlag& cluster, const cli::StringFlag& bodyFlag) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  tarnwellapi::ConfigurationPresetCreateBody body;
  // Malformed JSON ends the command here, before a create request is sent.
  if (auto s = decodeJSONInto("body", bodyFlag.Get(cmd), body); !s) return s;
  auto item = presets(*client).Create(runContext(cmd), body, "");
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kPreset, "");
}

Status runConfigPresetUpdate(cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster,
                             const cli::StringFlag& bodyFlag) {
  // The uid is checked before a client is opened, so a bad argument is reported without any work
  // on the cluster side.
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  tarnwellapi::ConfigurationPresetReplaceBody body;
  if (auto s = decodeJSONInto("body", bodyFlag.Get(cmd), body); !s) return s;
  // This replaces the preset and does not merge: the stored one is not read first, so the body has
  // to hold the full definition.
  auto item = presets(*client).Replace(runContext(cmd), args[0], body, "");
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kPreset, "");
}

// The flags of resolve.
struct ResolveFlags {
  // Both flags are optional, and runResolve tells a flag that was left out from one that was
  // given.
  cli::StringFlag sizePreset;
  cli::StringFlag overrides;
};

Status runResolve(cli::Command& cmd, const cli::Args& args, const ClusterFlag& cluster, const ResolveFlags& flags) {
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  // Stays empty unless --size-preset was given, so that no size name is made up for the request.
  platform::PresetSizeName size;
  if (auto v = changed(cmd, flags.sizePreset)) size = *v;
  // Given, the member is sent: the object, or null for the literal null.
  platform::PresetOverrides overrides;
  if (auto text = changed(cmd, flags.overrides)) {
    // emplace() creates the value first and the decoder then fills it in place. It must stay
    // inside this branch: calling it without the flag would send a member the user never gave. If
    // decoding fails, the function returns and the partly filled value is dropped.
    if (auto s = decodeJSONInto("overrides", *text, overrides.emplace()); !s) return s;
  }
  // Overrides come before the size in this call. Both are moved because they are not used
  // afterwards.
  auto got = presets(*client).Resolve(runContext(cmd), args[0], std::move(overrides), std::move(size));
  if (!got) return Fail(got.error());
  return Formatter(cmd).RenderGet(*got, kPreset);
}

}  // namespace

void attachConfigPresetCommands(cli::Command& group) {
  // Any number of positional arguments is accepted here; the handler does not look at them.
  auto list =
      newClusterLeaf(group, {.use = "list", .shortHelp = "List configuration presets", .args = cli::ArgCheck::Any()});
  // The kind filter is an empty string when the flag is left out. The columns name the three
  // fields to list.
  list.cmd.run = listHandler(
      list.cluster, "Configuration Presets", {"uid", "name", "kind"},
      [kind = list.cmd.Flags().String("kind", 0, "", "filter by preset kind")](cli::Command& cmd, tarnwell::Client& c) {
        return presets(c).List(runContext(cmd), kind.Get(cmd));
      });
  // getCmd returns a finished command, so it is wrapped for its uid first and added to the group
  // last. For the leaves made by newClusterLeaf, the run handler is set afterwards instead.
  group.AddCommand(withPathArgs({"uid"}, getCmd("get [uid]", "Get a configuration preset by uid", kPreset,
                                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                  return presets(c).Get(runContext(cmd), uid);
                                                })));
  auto create = newClusterLeaf(
      group, {.use = "create", .shortHelp = "Create a configuration preset", .args = cli::ArgCheck::Any()});
  // The body flag is registered while the lambda is being created, and its handle is kept by copy.
  // The JSON text itself is read in runConfigPresetCreate, when the command runs.
  create.cmd.run =
      [cluster = create.cluster,
       body = create.cmd.Flags().String("body", 0, "", "preset definition as JSON (required)").MarkRequired()](
          cli::Command& cmd, const cli::Args&) { return runConfigPresetCreate(cmd, cluster, body); };
  auto update = newClusterLeaf(
      group,
      {.use = "update [uid]", .shortHelp = "Replace a configuration preset by uid", .args = cli::ArgCheck::Exactly(1)});
  // There is no withPathArgs around this handler, because runConfigPresetUpdate calls
  // checkPathArgs itself; resolve works the same way.
  update.cmd.run =
      [cluster = update.cluster,
       body = update.cmd.Flags().String("body", 0, "", "full preset definition as JSON (required)").MarkRequired()](
          cli::Command& cmd, const cli::Args& args) { return runConfigPresetUpdate(cmd, args, cluster, body); };
  group.AddCommand(withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a configuration preset by uid", kPreset,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                     return presets(c).Delete(runContext(cmd), uid);
                                                   })));
  auto resolve = newClusterLeaf(group, {.use = "resolve [uid]",
                                        .shortHelp = "Resolve a configuration preset by uid",
                                        .args = cli::ArgCheck::Exactly(1)});
  auto& rf = resolve.cmd.Flags();
  const ResolveFlags resolveFlags{
      .sizePreset = rf.String("size-preset", 0, "", "size preset to apply"),
      .overrides = rf.String("overrides", 0, "", "overrides as JSON"),
  };
  // Copies are captured because resolve and resolveFlags are locals that end with this function,
  // while the handler is called later.
  resolve.cmd.run = [cluster = resolve.cluster, resolveFlags](cli::Command& cmd, const cli::Args& args) {
    return runResolve(cmd, args, cluster, resolveFlags);
  };
}

}  // namespace zrk::cmd
