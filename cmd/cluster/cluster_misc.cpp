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

namespace {

// The flags of an ingress preset (all but create's --name and --cluster);
// create requires the type and the auth mode.
struct IngressPresetFlags {
  // These are handles, not values: declaring a flag yields one, and its value is read later
  // against the command being run. The designated initializer in ingressPresetFlags must name the
  // fields in this order.
  cli::StringFlag ingressType, authMode, description, labels;
  cli::BoolFlag hidden;
  cli::StringsFlag exemptPaths;
  cli::StringFlag metallbAddressPool;
};

// The flags of `workspace-kind create`, and its workspace kind from them.
struct WorkspaceKindFlags {
  // The two required texts lead. Of the rest, podSizes, dataPvcs, culling and podMetadata carry
  // JSON text that workspaceKindFromFlags decodes, while the others are used as given.
  cli::StringFlag displayName, description, ideType, homePvc;
  cli::BoolFlag hidden, deprecated;
  cli::StringFlag deprecationMessage, icon, logo, podSizes, dataPvcs, culling, podMetadata;
};

// Declares the same flags for create and update, so both can share applyIngressPresetFlags. Only
// `create` marks --ingress-type and --auth-mode as required; an update may omit them because the
// stored preset already holds both. Call it once per command, while the command is being set up,
// since it registers the flags on `c`.
IngressPresetFlags ingressPresetFlags(cli::Command& c, bool create) {
  auto& f = c.Flags();
  IngressPresetFlags flags{
      .ingressType = create ? f.String("ingress-type", 0, "", "ingress type (required)").MarkRequired()
                            : f.String("ingress-type", 0, "", "ingress type"),
      .authMode = create ? f.String("auth-mode", 0, "", "auth mode (required)").MarkRequired()
                         : f.String("auth-mode", 0, "", "auth mode"),
      .description = f.String("description", 0, "", "preset description"),
      .labels = f.String("labels", 0, "", "labels as JSON object"),
      .hidden = f.Bool("hidden", 0, false, "hide the preset"),
      .exemptPaths = f.Strings("exempt-paths", 0, {}, "exempt paths (comma-separated)"),
      .metallbAddressPool = f.String("metallb-address-pool", 0, "", "MetalLB address pool"),
  };
  return flags;
}

// The flags of an ingress preset that the command line gave, set over spec
// (--labels must hold a JSON object of strings; its error stops the rest).
Status applyIngressPresetFlags(const cli::Command& cmd, const IngressPresetFlags& flags, api::IngressPresetSpec& spec) {
  // Each step tests whether the flag was given, not what it holds. On create an omitted flag
  // leaves the fresh spec's default, and on update it leaves the value that was read from the
  // service.
  if (auto v = changed(cmd, flags.ingressType)) spec.Type = api::IngressPresetSpecType(*v);
  if (auto v = changed(cmd, flags.authMode)) spec.Auth.Mode = api::IngressAuthSpecMode(*v);
  if (auto v = changed(cmd, flags.description)) spec.Description = *v;
  // The given labels replace the whole map and are not merged: a stored {"a":"1"} with --labels
  // '{"b":"2"}' ends as {"b":"2"}. Decoding goes into a local map first, so text that does not
  // parse leaves spec.Labels untouched. The fields set above have changed by then, so a caller
  // must drop the spec on an error, as both do.
  if (auto v = changed(cmd, flags.labels)) {
    std::map<std::string, std::string> labels;
    if (auto s = decodeJSONInto("labels", *v, labels); !s) return s;
    spec.Labels = std::move(labels);
  }
  // The condition is true when the flag was given, even with the value false, so an explicit false
  // is stored and can unhide a preset.
  if (auto v = changed(cmd, flags.hidden)) spec.Hidden = *v;
  if (auto v = changed(cmd, flags.exemptPaths)) spec.ExemptPaths = std::move(*v);
  if (auto v = changed(cmd, flags.metallbAddressPool)) {
    // Create the member only when it is absent. Emplacing it unconditionally would reset whatever
    // else an update had read into it.
    if (!spec.Metallb) spec.Metallb.emplace();
    spec.Metallb->AddressPool = *v;
  }
  return {};
}

// Registers the flags on `cmd` and returns their handles, so it has to run before the command line
// is parsed. attachKindCreate does this while building its handler's captures.
WorkspaceKindFlags workspaceKindFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {
      .displayName = f.String("display-name", 0, "", "display name (required)").MarkRequired(),
      .description = f.String("description", 0, "", "description (required)").MarkRequired(),
      .ideType = f.String("ide-type", 0, "", "IDE type"),
      .homePvc = f.String("home-pvc", 0, "", "home PVC (defaults to user-homes)"),
      .hidden = f.Bool("hidden", 0, false, "hide the workspace kind"),
      .deprecated = f.Bool("deprecated", 0, false, "mark as deprecated"),
      .deprecationMessage = f.String("deprecation-message", 0, "", "deprecation message"),
      .icon = f.String("icon", 0, "", "icon URL"),
      .logo = f.String("logo", 0, "", "logo URL"),
      .podSizes = f.String("pod-sizes", 0, "", "pod sizes as JSON array"),
      .dataPvcs = f.String("data-pvcs", 0, "", "data PVCs as JSON array"),
      .culling = f.String("culling", 0, "", "culling config as JSON"),
      .podMetadata = f.String("pod-metadata", 0, "", "pod metadata as JSON"),
  };
}

// The workspace kind of `workspace-kind create`, from its flags.
Expected<api::WorkspaceKindRequest> workspaceKindFromFlags(const cli::Command& cmd, const WorkspaceKindFlags& flags) {
  // Starts from an empty request and fills in what was given. A JSON flag that fails to decode
  // ends the function with that error, so a partly filled request never reaches the caller.
  api::WorkspaceKindRequest req;
  // Both flags are marked required, so they are read directly. The flags below go through
  // changed() instead, which keeps "not given" apart from "given with the default value".
  req.DisplayName = flags.displayName.Get(cmd);
  req.Description = flags.description.Get(cmd);
  // The optional is stored as it comes: without --home-pvc the member stays unset, and the default
  // named in the help text is not filled in here.
  req.HomePvc = changed(cmd, flags.homePvc);
  req.DeprecationMessage = changed(cmd, flags.deprecationMessage);
  req.Hidden = changed(cmd, flags.hidden);
  req.Deprecated = changed(cmd, flags.deprecated);
  if (auto v = changed(cmd, flags.ideType)) req.IdeType = api::IdeType(*v);
  // emplace() creates the optional member and returns a reference to it, so the URL is set in the
  // same expression. Without the flag the member stays absent rather than holding an empty URL.
  // The logo works the same way.
  if (auto v = changed(cmd, flags.icon)) req.Icon.emplace().URL = *v;
  if (auto v = changed(cmd, flags.logo)) req.Logo.emplace().URL = *v;
  // The member is created first and decoded into in place, so `--pod-sizes '[]'` sends an empty
  // list while leaving the flag out sends no list. The three JSON flags below follow the same
  // pattern.
  if (auto v = changed(cmd, flags.podSizes)) {
    if (auto s = decodeJSONInto("pod-sizes", *v, req.PodSizes.emplace()); !s) return Fail(s.error());
  }
  if (auto v = changed(cmd, flags.dataPvcs)) {
    if (auto s = decodeJSONInto("data-pvcs", *v, req.DataPvcs.emplace()); !s) return Fail(s.error());
  }
  if (auto v = changed(cmd, flags.culling)) {
    if (auto s = decodeJSONInto("culling", *v, req.Culling.emplace()); !s) return Fail(s.error());
  }
  if (auto v = changed(cmd, flags.podMetadata)) {
    if (auto s = decodeJSONInto("pod-metadata", *v, req.PodMetadata.emplace()); !s) return Fail(s.error());
  }
  return req;
}

// ---- ingress presets ----

constexpr const char* kIngressPreset = "Ingress Preset";

// The handler builds a new spec from the flags alone and reads nothing from the service
// beforehand. `create` is a local that is gone when the command runs, so the handler keeps copies
// of the cluster, name and flag handles.
void attachPresetCreate(cli::Command& preset) {
  auto create = newClusterLeaf(
      preset, {.use = "create", .shortHelp = "Create a Corvane ingress preset", .args = cli::ArgCheck::Any()});
  // The name is declared here and not in ingressPresetFlags because update does not offer it: an
  // update keeps the name that was read.
  auto name = create.cmd.Flags().String("name", 0, "", "preset name (required)").MarkRequired();
  // The captures are evaluated now, while the command is being set up, and that is what registers
  // the preset flags. Moving the ingressPresetFlags call into the body would declare them only
  // after the command line had been parsed.
  create.cmd.run = [cluster = create.cluster, name, flags = ingressPresetFlags(create.cmd, true)](
                       cli::Command& cmd, const cli::Args&) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    api::IngressPresetSpec spec;
    spec.Name = name.Get(cmd);
    // An error in --labels returns here, before the create request is sent.
    if (auto s = applyIngressPresetFlags(cmd, flags, spec); !s) return s;
    auto item = platform::NewIngressPresets(*client).Create(runContext(cmd), spec);
    if (!item) return Fail(item.error());
    return Formatter(cmd).RenderCreate(*item, kIngressPreset, "");
  };
}

// Read, change what the flags name, replace: the stored members that no flag
// names go back as they were read.
void attachPresetUpdate(cli::Command& preset) {
  auto update = newClusterLeaf(preset, {.use = "update [uid]",
                                        .shortHelp = "Update a Corvane ingress preset by uid",
                                        .longHelp = "Update a Corvane ingress preset by uid. The preset is read first "
                                                    "and\nonly the flags given are changed before it is replaced.",
                                        .args = cli::ArgCheck::Exactly(1)});
  // `false` leaves --ingress-type and --auth-mode optional. As in create, the flags are registered
  // while this capture is evaluated.
  update.cmd.run = [cluster = update.cluster, flags = ingressPresetFlags(update.cmd, false)](
                       cli::Command& cmd, const cli::Args& args) -> Status {
    // Check the uid before a client is made, so a bad argument fails without any request.
    if (auto s = checkPathArgs(args, {"uid"}); !s) return s;
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    auto presets = platform::NewIngressPresets(*client);
    auto stored = presets.Get(runContext(cmd), args[0]);
    if (!stored) return Fail(stored.error());
    api::IngressPresetSpec spec;
    // The record read and the spec to send are different types, so the stored members are carried
    // across through their JSON form. This has to come before the flags are applied, or the stored
    // values would overwrite the new ones.
    if (auto s = convertJSON(*stored, spec); !s) return s;
    // The creator is the service's to keep, never the client's to send.
    spec.CreatedBy.reset();
    if (auto s = applyIngressPresetFlags(cmd, flags, spec); !s) return s;
    // Replace sends the complete spec. With only --description given, the type, auth mode, labels
    // and the other converted members go back with their stored values.
    auto item = presets.Replace(runContext(cmd), args[0], spec);
    if (!item) return Fail(item.error());
    return Formatter(cmd).RenderUpdate(*item, kIngressPreset, "");
  };
}

// ---- workspace kinds: an empty team lets the client's team apply ----

constexpr const char* kKind = "Workspace Kind";

// Everything comes from flags, and the JSON ones are decoded before the request is sent, so
// malformed JSON in --culling, for example, creates nothing.
void attachKindCreate(cli::Command& kind) {
  auto create =
      newClusterLeaf(kind, {.use = "create", .shortHelp = "Create a workspace kind", .args = cli::ArgCheck::Any()});
  create.cmd.run = [cluster = create.cluster, flags = workspaceKindFlags(create.cmd)](cli::Command& cmd,
                                                                                      const cli::Args&) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    auto req = workspaceKindFromFlags(cmd, flags);
    if (!req) return Fail(req.error());
    auto item = develop::NewWorkspaceKinds(*client).Create(runContext(cmd), "", *req);
    if (!item) return Fail(item.error());
    return Formatter(cmd).RenderCreate(*item, kKind, "");
  };
}

// Unlike the ingress preset update, this one does not read the stored kind first. A member missing
// from --body is therefore not carried over from the stored record, which is why the help asks for
// the full request.
void attachKindUpdate(cli::Command& kind) {
  auto update = newClusterLeaf(
      kind, {.use = "update [name]",
             .shortHelp = "Replace a workspace kind",
             .longHelp = "Replace a workspace kind with the full WorkspaceKindRequest given as --body JSON.",
             .args = cli::ArgCheck::Exactly(1)});
  update.cmd.run =
      [cluster = update.cluster,
       body = update.cmd.Flags().String("body", 0, "", "full workspace kind as JSON (required)").MarkRequired()](
          cli::Command& cmd, const cli::Args& args) -> Status {
    if (auto s = checkPathArgs(args, {"name"}); !s) return s;
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    api::WorkspaceKindRequest req;
    // Decoding into the typed request happens before Replace, so a body that does not decode
    // leaves the stored kind as it was.
    if (auto s = decodeJSONInto("body", body.Get(cmd), req); !s) return s;
    auto item = develop::NewWorkspaceKinds(*client).Replace(runContext(cmd), args[0], "", req);
    if (!item) return Fail(item.error());
    return Formatter(cmd).RenderUpdate(*item, kKind, "");
  };
}

// Blueprints and NGC containers are read-only catalogues over make(client):
// list with a filter, and get with its argument checked first.
template <class Make>
void attachCatalogue(cli::Command& group, const ResourceRow& row, Make make) {
  // The callers pass `row` as a temporary that ends with this call. The lambdas below therefore
  // capture `make` and the filter handle by value and never refer to `row` themselves.
  auto list = newClusterLeaf(group, {.use = "list", .shortHelp = row.listShort, .args = cli::ArgCheck::Any()});
  // `make` is called with the client of the current run, so no service object is kept between
  // runs. Without the filter flag, filter.Get gives its default "", and that is what List
  // receives.
  list.cmd.run = listHandler(
      list.cluster, row.listTitle, {},
      [make, filter = list.cmd.Flags().String(row.filterFlag, 0, "", row.filterHelp)](
          cli::Command& cmd, tarnwell::Client& c) { return make(c).List(runContext(cmd), filter.Get(cmd)); });
  // row.getName names the path argument to be checked. The lambda receives that argument as `id`
  // and passes it on to Get unchanged.
  group.AddCommand(
      withPathArgs({row.getName}, getCmd(row, [make](cli::Command& cmd, tarnwell::Client& c, const std::string& id) {
                     return make(c).Get(runContext(cmd), id);
                   })));
}

}  // namespace

void attachBlueprintCommands(cli::Command& blueprint) {
  // The factory is passed as a function pointer and becomes `make`. With this row, `list --status
  // ready` ends in NewBlueprints(client).List(ctx, "ready").
  attachCatalogue(blueprint,
                  {.listShort = "List blueprints",
                   .listTitle = "Blueprints",
                   .filterFlag = "status",
                   .filterHelp = "filter by status",
                   .getName = "blueprint-id",
                   .getShort = "Get a blueprint",
                   .recordTitle = "Blueprint"},
                  &catalog::NewBlueprints);
}

void attachNgcContainerCommands(cli::Command& ngcContainer) {
  // Differs from the blueprints only in its texts, its factory and its filter, here --purpose. A
  // change to how either catalogue lists or gets belongs in attachCatalogue and affects both.
  attachCatalogue(ngcContainer,
                  {.listShort = "List NGC containers",
                   .listTitle = "NGC Containers",
                   .filterFlag = "purpose",
                   .filterHelp = "filter by purpose",
                   .getName = "name",
                   .getShort = "Get an NGC container",
                   .recordTitle = "NGC Container"},
                  &catalog::NewNGC);
}

// List, get and delete are built as separate commands and added here. Create and update go through
// newClusterLeaf, which receives the group itself, so their helpers return nothing to add.
void attachIngressPresetCommands(cli::Command& preset) {
  auto list = listCmd(
      "List Corvane ingress presets", "Ingress Presets", {"uid", "name", "type"},
      [](cli::Command& cmd, tarnwell::Client& c) { return platform::NewIngressPresets(c).List(runContext(cmd)); });
  // Set this before the command is moved into the group, because `list` must not be used after the
  // std::move.
  list->args = cli::ArgCheck::Any();
  preset.AddCommand(std::move(list));
  preset.AddCommand(withPathArgs({"uid"}, getCmd("get [uid]", "Get a Corvane ingress preset by uid", kIngressPreset,
                                                 [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                   return platform::NewIngressPresets(c).Get(runContext(cmd), uid);
                                                 })));
  attachPresetCreate(preset);
  attachPresetUpdate(preset);
  // Delete passes the uid straight to the service and does not read the preset first, unlike
  // update.
  preset.AddCommand(
      withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a Corvane ingress preset by uid", kIngressPreset,
                                      [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                        return platform::NewIngressPresets(c).Delete(runContext(cmd), uid);
                                      })));
}

// Mirrors the ingress preset group, with a name in place of the uid. List and get pass "" as the
// team, so the client's own team applies.
void attachWorkspaceKindCommands(cli::Command& kind) {
  auto list = listCmd("List workspace kinds", "Workspace Kinds", [](cli::Command& cmd, tarnwell::Client& c) {
    return develop::NewWorkspaceKinds(c).List(runContext(cmd), "");
  });
  list->args = cli::ArgCheck::Any();
  kind.AddCommand(std::move(list));
  kind.AddCommand(withPathArgs({"name"}, getCmd("get [name]", "Get a workspace kind", kKind,
                                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                  return develop::NewWorkspaceKinds(c).Get(runContext(cmd), name, "");
                                                })));
  attachKindCreate(kind);
  attachKindUpdate(kind);
  kind.AddCommand(withPathArgs({"name"}, deleteCmd("Delete a workspace kind", kKind,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                                     // This Delete is called without a team argument,
                                                     // while List, Get, Create and Replace on the same
                                                     // service are given an empty one.
                                                     return develop::NewWorkspaceKinds(c).Delete(runContext(cmd), name);
                                                   })));
}

// The group holds its runtime alone: one text for both.
void attachKserveCommands(cli::Command& kserve) {
  // The text is read from the group here, so kserve.shortHelp has to be set before this function
  // is called.
  placeholderLeaf(kserve, "runtime", kserve.shortHelp, cli::ArgCheck::Any());
}

// Each leaf is a placeholder that fixes only the command's name, help text and argument count. The
// forms with [name] take exactly one argument, and no flags are declared for any of them.
void attachWorkspacePresetCommands(cli::Command& wsPreset) {
  constexpr auto any = cli::ArgCheck::Any();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  placeholderLeaf(wsPreset, "list", "List workspace presets", any);
  placeholderLeaf(wsPreset, "get [name]", "Get a workspace preset", one);
  placeholderLeaf(wsPreset, "create", "Create a workspace preset", any);
  placeholderLeaf(wsPreset, "delete [name]", "Delete a workspace preset", one);
}

// Adds a single placeholder to a trainjob group that the caller owns; that group's other commands
// are not touched here.
void attachTrainJobRuntimeCommand(cli::Command& trainjob) {
  placeholderLeaf(trainjob, "runtime", "Manage TrainJob runtime", cli::ArgCheck::Any());
}

// Placeholders as for the workspace presets, with an update as well. Get, update and delete need
// exactly one name.
void attachFederationCommands(cli::Command& federation) {
  constexpr auto any = cli::ArgCheck::Any();
  constexpr auto one = cli::ArgCheck::Exactly(1);
  placeholderLeaf(federation, "list", "List federations", any);
  placeholderLeaf(federation, "get [name]", "Get a federation", one);
  placeholderLeaf(federation, "create", "Create a federation", any);
  placeholderLeaf(federation, "update [name]", "Update a federation", one);
  placeholderLeaf(federation, "delete [name]", "Delete a federation", one);
}

}  // namespace zrk::cmd
