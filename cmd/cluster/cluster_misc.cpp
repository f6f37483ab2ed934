// cluster blueprint, ngc-container, corvane-ingress-preset and
// workspace-kind, and the groups whose commands are not built yet (kserve
// runtime, workspace-preset, trainjob runtime, federation).

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_workspace_families.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/catalog/catalog.hpp"
#include "sdk/develop/develop.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

Status applyIngressPresetFlags(const cli::Command& cmd, api::IngressPresetSpec& spec) {
  if (auto v = changedString(cmd, "ingress-type")) spec.Type = api::IngressPresetSpecType(*v);
  if (auto v = changedString(cmd, "auth-mode")) spec.Auth.Mode = api::IngressAuthSpecMode(*v);
  if (auto v = changedString(cmd, "description")) spec.Description = *v;
  if (auto v = changedString(cmd, "labels")) {
    std::map<std::string, std::string> labels;
    if (auto s = decodeJSONInto("labels", *v, labels); !s) return s;
    spec.Labels = std::move(labels);
  }
  if (auto v = changedBool(cmd, "hidden")) spec.Hidden = *v;
  if (cmd.Changed("exempt-paths")) spec.ExemptPaths = cmd.GetStrings("exempt-paths");
  if (auto v = changedString(cmd, "metallb-address-pool")) {
    if (!spec.Metallb) spec.Metallb.emplace();
    spec.Metallb->AddressPool = *v;
  }
  return {};
}

Expected<api::WorkspaceKindRequest> workspaceKindFromFlags(const cli::Command& cmd) {
  api::WorkspaceKindRequest req;
  req.DisplayName = cmd.GetString("display-name");
  req.Description = cmd.GetString("description");
  req.HomePvc = changedString(cmd, "home-pvc");
  req.DeprecationMessage = changedString(cmd, "deprecation-message");
  req.Hidden = changedBool(cmd, "hidden");
  req.Deprecated = changedBool(cmd, "deprecated");
  if (auto v = changedString(cmd, "ide-type")) req.IdeType = api::IdeType(*v);
  if (auto v = changedString(cmd, "icon")) req.Icon.emplace().URL = *v;
  if (auto v = changedString(cmd, "logo")) req.Logo.emplace().URL = *v;
  if (auto v = changedString(cmd, "pod-sizes")) {
    if (auto s = decodeJSONInto("pod-sizes", *v, req.PodSizes.emplace()); !s) return Fail(s.error());
  }
  if (auto v = changedString(cmd, "data-pvcs")) {
    if (auto s = decodeJSONInto("data-pvcs", *v, req.DataPvcs.emplace()); !s) return Fail(s.error());
  }
  if (auto v = changedString(cmd, "culling")) {
    if (auto s = decodeJSONInto("culling", *v, req.Culling.emplace()); !s) return Fail(s.error());
  }
  if (auto v = changedString(cmd, "pod-metadata")) {
    if (auto s = decodeJSONInto("pod-metadata", *v, req.PodMetadata.emplace()); !s) return Fail(s.error());
  }
  return req;
}

namespace {

// ---- ingress presets ----

constexpr const char* kIngressPreset = "Ingress Preset";

Status runPresetCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  api::IngressPresetSpec spec;
  spec.Name = cmd.GetString("name");
  if (auto s = applyIngressPresetFlags(cmd, spec); !s) return s;
  auto item = platform::NewIngressPresets(*client).Create(runContext(cmd), spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kIngressPreset, "");
}

// Read, change what the flags name, replace: the stored members that no flag
// names go back as they were read.
Status runPresetUpdate(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto presets = platform::NewIngressPresets(*client);
  auto stored = presets.Get(runContext(cmd), args[0]);
  if (!stored) return Fail(stored.error());
  api::IngressPresetSpec spec;
  if (auto s = convertJSON(*stored, spec); !s) return s;
  // The creator is the service's to keep, never the client's to send.
  spec.CreatedBy.reset();
  if (auto s = applyIngressPresetFlags(cmd, spec); !s) return s;
  auto item = presets.Replace(runContext(cmd), args[0], spec);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kIngressPreset, "");
}

void presetFlags(cli::Command& c, bool create) {
  auto& f = c.Flags();
  if (create) {
    f.String("name", 0, "", "preset name (required)").MarkRequired();
    f.String("ingress-type", 0, "", "ingress type (required)").MarkRequired();
    f.String("auth-mode", 0, "", "auth mode (required)").MarkRequired();
  } else {
    f.String("ingress-type", 0, "", "ingress type");
    f.String("auth-mode", 0, "", "auth mode");
  }
  f.String("description", 0, "", "preset description");
  f.String("labels", 0, "", "labels as JSON object");
  f.Bool("hidden", 0, false, "hide the preset");
  f.Strings("exempt-paths", 0, {}, "exempt paths (comma-separated)");
  f.String("metallb-address-pool", 0, "", "MetalLB address pool");
}

// ---- workspace kinds: an empty team lets the client's team apply ----

constexpr const char* kKind = "Workspace Kind";

Status runKindCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto req = workspaceKindFromFlags(cmd);
  if (!req) return Fail(req.error());
  auto item = develop::NewWorkspaceKinds(*client).Create(runContext(cmd), "", *req);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kKind, "");
}

Status runKindUpdate(cli::Command& cmd, const cli::Args& args) {
  if (auto s = checkPathArgs(args, {"name"}); !s) return s;
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  api::WorkspaceKindRequest req;
  if (auto s = decodeJSONInto("body", cmd.GetString("body"), req); !s) return s;
  auto item = develop::NewWorkspaceKinds(*client).Replace(runContext(cmd), args[0], "", req);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderUpdate(*item, kKind, "");
}

// ---- placeholders: nothing is sent, not even the cluster look-up ----

Status notYetImplemented(cli::Command&, const cli::Args&) { return Fail("not yet implemented"); }

void placeholder(cli::Command& group, std::string use, std::string shortHelp, cli::ArgCheck args) {
  clusterLeaf(group,
              {.use = std::move(use), .shortHelp = std::move(shortHelp), .args = args, .run = notYetImplemented});
}

}  // namespace

// Blueprints and NGC containers are read-only catalogues: list with a
// filter, and get with its argument checked first.
void attachBlueprintCommands(cli::Command& blueprint) {
  const ResourceRow row{.listShort = "List blueprints",
                        .listTitle = "Blueprints",
                        .filterFlag = "status",
                        .filterHelp = "filter by status",
                        .getName = "blueprint-id",
                        .getShort = "Get a blueprint",
                        .recordTitle = "Blueprint"};
  clusterLeaf(blueprint, listCmd(row,
                                 [flag = row.filterFlag](cli::Command& cmd, tarnwell::Client& c) {
                                   return catalog::NewBlueprints(c).List(runContext(cmd), cmd.GetString(flag));
                                 }))
      .args = cli::ArgCheck::Any();
  clusterLeaf(blueprint, withPathArgs({row.getName},
                                      getCmd(row, [](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                                        return catalog::NewBlueprints(c).Get(runContext(cmd), id);
                                      })));
}

void attachNgcContainerCommands(cli::Command& ngcContainer) {
  const ResourceRow row{.listShort = "List NGC containers",
                        .listTitle = "NGC Containers",
                        .filterFlag = "purpose",
                        .filterHelp = "filter by purpose",
                        .getName = "name",
                        .getShort = "Get an NGC container",
                        .recordTitle = "NGC Container"};
  clusterLeaf(ngcContainer, listCmd(row,
                                    [flag = row.filterFlag](cli::Command& cmd, tarnwell::Client& c) {
                                      return catalog::NewNGC(c).List(runContext(cmd), cmd.GetString(flag));
                                    }))
      .args = cli::ArgCheck::Any();
  clusterLeaf(
      ngcContainer,
      withPathArgs({row.getName}, getCmd(row, [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                     return catalog::NewNGC(c).Get(runContext(cmd), name);
                   })));
}

void attachIngressPresetCommands(cli::Command& preset) {
  constexpr auto any = cli::ArgCheck::Any();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  clusterLeaf(preset, listCmd("List Corvane ingress presets", "Ingress Presets", {"uid", "name", "type"},
                              [](cli::Command& cmd, tarnwell::Client& c) {
                                return platform::NewIngressPresets(c).List(runContext(cmd));
                              }))
      .args = any;
  clusterLeaf(preset, withPathArgs({"uid"}, getCmd("get [uid]", "Get a Corvane ingress preset by uid", kIngressPreset,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                     return platform::NewIngressPresets(c).Get(runContext(cmd), uid);
                                                   })));
  presetFlags(
      clusterLeaf(
          preset,
          {.use = "create", .shortHelp = "Create a Corvane ingress preset", .args = any, .run = runPresetCreate}),
      true);
  presetFlags(clusterLeaf(preset, {.use = "update [uid]",
                                   .shortHelp = "Update a Corvane ingress preset by uid",
                                   .longHelp = "Update a Corvane ingress preset by uid. The preset is read first and\n"
                                               "only the flags given are changed before it is replaced.",
                                   .args = one,
                                   .run = runPresetUpdate}),
              false);
  auto presetDelete = deleteCmd("Delete a Corvane ingress preset by uid", kIngressPreset,
                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                  return platform::NewIngressPresets(c).Delete(runContext(cmd), uid);
                                });
  presetDelete->use = "delete [uid]";
  clusterLeaf(preset, withPathArgs({"uid"}, std::move(presetDelete)));
}

void attachWorkspaceKindCommands(cli::Command& kind) {
  constexpr auto any = cli::ArgCheck::Any();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  clusterLeaf(kind, listCmd("List workspace kinds", "Workspace Kinds",
                            [](cli::Command& cmd, tarnwell::Client& c) {
                              return develop::NewWorkspaceKinds(c).List(runContext(cmd), "");
                            }))
      .args = any;
  clusterLeaf(kind, withPathArgs({"name"}, getCmd("get [name]", "Get a workspace kind", kKind,
                                                  [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                    return develop::NewWorkspaceKinds(c).Get(runContext(cmd), name, "");
                                                  })));
  auto& kc =
      clusterLeaf(kind, {.use = "create", .shortHelp = "Create a workspace kind", .args = any, .run = runKindCreate});
  auto& kf = kc.Flags();
  kf.String("display-name", 0, "", "display name (required)").MarkRequired();
  kf.String("description", 0, "", "description (required)").MarkRequired();
  kf.String("ide-type", 0, "", "IDE type");
  kf.String("home-pvc", 0, "", "home PVC (defaults to user-homes)");
  kf.Bool("hidden", 0, false, "hide the workspace kind");
  kf.Bool("deprecated", 0, false, "mark as deprecated");
  kf.String("deprecation-message", 0, "", "deprecation message");
  kf.String("icon", 0, "", "icon URL");
  kf.String("logo", 0, "", "logo URL");
  kf.String("pod-sizes", 0, "", "pod sizes as JSON array");
  kf.String("data-pvcs", 0, "", "data PVCs as JSON array");
  kf.String("culling", 0, "", "culling config as JSON");
  kf.String("pod-metadata", 0, "", "pod metadata as JSON");
  clusterLeaf(kind, {.use = "update [name]",
                     .shortHelp = "Replace a workspace kind",
                     .longHelp = "Replace a workspace kind with the full WorkspaceKindRequest given as --body JSON.",
                     .args = one,
                     .run = runKindUpdate})
      .Flags()
      .String("body", 0, "", "full workspace kind as JSON (required)")
      .MarkRequired();
  auto kindDelete =
      deleteCmd("Delete a workspace kind", kKind, [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
        return develop::NewWorkspaceKinds(c).Delete(runContext(cmd), name);
      });
  clusterLeaf(kind, withPathArgs({"name"}, std::move(kindDelete)));
}

// The group holds its runtime alone: one text for both.
void attachKserveCommands(cli::Command& kserve) {
  placeholder(kserve, "runtime", kserve.shortHelp, cli::ArgCheck::Any());
}

void attachWorkspacePresetCommands(cli::Command& wsPreset) {
  constexpr auto any = cli::ArgCheck::Any();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  placeholder(wsPreset, "list", "List workspace presets", any);
  placeholder(wsPreset, "get [name]", "Get a workspace preset", one);
  placeholder(wsPreset, "create", "Create a workspace preset", any);
  placeholder(wsPreset, "delete [name]", "Delete a workspace preset", one);
}

void attachTrainJobRuntimeCommand(cli::Command& trainjob) {
  placeholder(trainjob, "runtime", "Manage TrainJob runtime", cli::ArgCheck::Any());
}

void attachFederationCommands(cli::Command& federation) {
  constexpr auto any = cli::ArgCheck::Any();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  placeholder(federation, "list", "List federations", any);
  placeholder(federation, "get [name]", "Get a federation", one);
  placeholder(federation, "create", "Create a federation", any);
  placeholder(federation, "update [name]", "Update a federation", one);
  placeholder(federation, "delete [name]", "Delete a federation", one);
}

}  // namespace zrk::cmd
