// cluster kfp: the Kubeflow Pipelines of one cluster (pipelines and their
// versions, experiments, runs, recurring runs, artifacts).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_pipeline.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/develop/develop.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"

namespace zrk::cmd {

namespace {

namespace api = tarnwellapi;

// The flags of a Kubeflow Pipelines list: every list has --page-size, some
// --sort-by and --filter as well.
struct KfpListFlags {
  // Set for every list, so kfpListOptions reads it without a check.
  cli::IntFlag pageSize;
  // Set together or not at all: kfpListOptions tests sortBy alone and then dereferences filter
  // too. Setting only sortBy would make that second read undefined.
  std::optional<cli::StringFlag> sortBy{}, filter{};
};

// Defines --page-size on f and returns the handle by which a handler reads it later. It is
// separate from kfpListFlags because list-versions takes a page size but no other list option.
cli::IntFlag pageSizeFlag(cli::FlagSet& f) {
  return f.Int("page-size", 0, 0, "number of results to request from KFP (its default when 0)");
}

// Defines the flags on f as a side effect, so it is called once per command while the command is
// being attached, not from its handler. The returned handles are then copied into the handler.
KfpListFlags kfpListFlags(cli::FlagSet& f, bool sorted) {
  KfpListFlags flags{.pageSize = pageSizeFlag(f)};
  // Without sorted, the two flags are not defined on the command at all, and the empty optionals
  // tell kfpListOptions so.
  if (sorted) {
    flags.sortBy = f.String("sort-by", 0, "", "sort field");
    flags.filter = f.String("filter", 0, "", "filter expression");
  }
  return flags;
}

// The list options of a Kubeflow Pipelines list. Only the lists that define
// --sort-by send a sort field and a filter.
develop::PipelineListOptions kfpListOptions(const cli::Command& cmd, const KfpListFlags& flags) {
  // Runs inside the handler, once the command line has been parsed, and turns the handles into the
  // values of this call.
  develop::PipelineListOptions o;
  o.PageSize = flags.pageSize.Get(cmd);
  // sortBy stands for both flags here. On an unsorted list SortBy and Filter keep the values that
  // PipelineListOptions starts with.
  if (flags.sortBy) {
    o.SortBy = flags.sortBy->Get(cmd);
    o.Filter = flags.filter->Get(cmd);
  }
  return o;
}

// A JSON-object flag into a request member: absent unless given; a given
// value (even "") must decode as an object of the member's value type.
template <class M>
Status kfpJSONMap(const cli::Command& cmd, const cli::StringFlag& flag, std::optional<M>& field) {
  // A flag that was not given is a success that leaves field empty. The request can thus tell "not
  // given" from an empty object: --runtime-config '{}' sets the member to an empty map, while no
  // flag leaves it unset.
  auto text = changed(cmd, flag);
  if (!text) return {};
  // Decoding goes into a local first, so text that fails to decode returns its error with field
  // untouched. M comes from the request member, which lets one function serve members of different
  // map types.
  M m;
  if (auto s = decodeJSONInto(flag.Name(), *text, m); !s) return s;
  field = std::move(m);
  return {};
}

// A list under title from list(cmd, client, options), with --page-size, and
// --sort-by and --filter when sorted.
template <class ListFn>
void addList(cli::Command& group, std::string shortHelp, std::string title, bool sorted, ListFn list) {
  // The leaf carries the new command and the handle of its cluster flag; the handler below needs
  // both, the second to find out which cluster to talk to.
  auto leaf = newClusterLeaf(group, {.use = "list", .shortHelp = std::move(shortHelp)});
  // The flags are defined by the capture's initializer, which runs once, here, when the handler is
  // built. Each run then only reads the captured handles. Moving kfpListFlags into the body would
  // define the flags after parsing, too late for the user to give them. The empty braces stand
  // where the Kueue lists pass their column names.
  leaf.cmd.run =
      listHandler(leaf.cluster, std::move(title), {},
                  [list, flags = kfpListFlags(leaf.cmd.Flags(), sorted)](cli::Command& cmd, tarnwell::Client& client) {
                    return list(cmd, client, kfpListOptions(cmd, flags));
                  });
}

// A command on one id whose record call(ctx, client, id) returns is shown
// under kind: get, and the actions that answer with the record.
template <class Call>
std::unique_ptr<cli::Command> kfpIDCmd(std::string use, std::string shortHelp, std::string kind, Call call) {
  // The lambda adapts call to what getCmd expects: it takes the context from the running command,
  // so call itself needs only a context, a client and an id. Archive, unarchive, terminate and
  // retry come through here as well, although they change state, because they too return a record
  // to show.
  return getCmd(
      std::move(use), std::move(shortHelp), std::move(kind),
      [call](cli::Command& cmd, tarnwell::Client& c, const std::string& id) { return call(runContext(cmd), c, id); });
}

// "delete [<id name>]" by call(ctx, client, id).
template <class Call>
std::unique_ptr<cli::Command> kfpDeleteCmd(std::string use, std::string shortHelp, std::string kind, Call call) {
  // Same adapter as in kfpIDCmd, but the stated return type turns the result of call into a plain
  // Status, as there is no record to render.
  return deleteCmd(std::move(use), std::move(shortHelp), std::move(kind),
                   [call](cli::Command& cmd, tarnwell::Client& c, const std::string& id) -> Status {
                     return call(runContext(cmd), c, id);
                   });
}

// The run of a create whose request can fail to build from its JSON flags,
// built only after the cluster client (unlike createHandler, which builds
// first): the cluster client, the request from build(cmd, req), the call,
// and the returned record under kind.
template <class Req, class BuildFn, class CreateFn>
cli::Handler clientFirstCreate(ClusterFlag cluster, std::string kind, BuildFn build, CreateFn create) {
  // The handler outlives this call, so it owns copies of everything it uses. Because the client
  // comes first, a command with both an unusable cluster and malformed JSON reports the cluster
  // error, and the JSON is not looked at.
  return [cluster, kind = std::move(kind), build, create](cli::Command& cmd, const cli::Args&) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    // A fresh request for each run, so optional members that build does not set stay unset.
    Req req;
    // A failed build returns here, before create is called, so a request with bad JSON creates
    // nothing.
    if (auto s = build(cmd, req); !s) return s;
    auto rec = create(runContext(cmd), *client, req);
    if (!rec) return Fail(rec.error());
    return Formatter(cmd).RenderCreate(*rec, kind, "");
  };
}

// Artifacts can only be listed and fetched here. As in the other attach steps, the group command
// is added first, and the reference AddCommand returns is what the leaves are attached to.
void attachArtifacts(cli::Command& kfp) {
  auto& g = kfp.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "artifact", .shortHelp = "Manage KFP artifacts"}));
  // With false the list has --page-size only. The lambda receives options already filled from the
  // flags by addList and just forwards them.
  addList(g, "List KFP artifacts", "Artifacts", false,
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelineArtifacts(c).List(runContext(cmd), o);
          });
  g.AddCommand(kfpIDCmd("get [artifact-id]", "Get a KFP artifact", "Artifact",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineArtifacts(c).Get(ctx, id, "");
                        }));
}

// Experiments are archived and unarchived rather than deleted. Their create takes no JSON flag, so
// its request cannot fail to build and it uses createHandler instead of clientFirstCreate.
void attachExperiments(cli::Command& kfp) {
  auto& g = kfp.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "experiment", .shortHelp = "Manage KFP experiments"}));
  addList(g, "List KFP experiments", "Experiments", false,
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelineExperiments(c).List(runContext(cmd), o);
          });
  g.AddCommand(kfpIDCmd("get [experiment-id]", "Get a KFP experiment", "Experiment",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineExperiments(c).Get(ctx, id, "");
                        }));
  auto create = newClusterLeaf(g, {.use = "create", .shortHelp = "Create a KFP experiment"});
  // Marked as required, so the handler reads it with Get and does not ask whether it was given, as
  // it does for the description.
  auto displayName =
      create.cmd.Flags().String("display-name", 0, "", "experiment display name (required)").MarkRequired();
  auto description = create.cmd.Flags().String("description", 0, "", "experiment description");
  create.cmd.run = createHandler(
      create.cluster, "Experiment",
      [displayName, description](const cli::Command& cmd) {
        api::KfpExperimentCreateRequest req;
        req.DisplayName = displayName.Get(cmd);
        // Only a given flag is sent: --description "" sets an empty description, while leaving the
        // flag out keeps the member unset. Reading it with Get would merge the two cases.
        if (auto v = changed(cmd, description)) req.Description = *v;
        return req;
      },
      [](cli::Command& cmd, tarnwell::Client& c, const api::KfpExperimentCreateRequest& req) {
        return develop::NewPipelineExperiments(c).Create(runContext(cmd), req, "");
      });
  // Archive answers with the experiment, so it is built like get and shows the record as it stands
  // after the change.
  g.AddCommand(kfpIDCmd("archive [experiment-id]", "Archive a KFP experiment", "Experiment",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineExperiments(c).Archive(ctx, id, "");
                        }));
  g.AddCommand(kfpIDCmd("unarchive [experiment-id]", "Unarchive a KFP experiment", "Experiment",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineExperiments(c).Unarchive(ctx, id, "");
                        }));
}

// Pipelines have the full set of list flags, a create with a JSON specification, and
// list-versions, which is wired by hand because its call has a shape of its own.
void attachPipelines(cli::Command& kfp) {
  auto& g = kfp.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "pipeline", .shortHelp = "Manage KFP pipelines"}));
  // The true adds --sort-by and --filter, which kfpListOptions then sends along with the page
  // size.
  addList(g, "List KFP pipelines", "Pipelines", true,
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelines(c).List(runContext(cmd), o);
          });
  g.AddCommand(kfpIDCmd("get [pipeline-id]", "Get a KFP pipeline", "Pipeline",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelines(c).Get(ctx, id, "");
                        }));
  auto create = newClusterLeaf(g, {.use = "create", .shortHelp = "Create a KFP pipeline"});
  auto& cf = create.cmd.Flags();
  auto displayName = cf.String("display-name", 0, "", "pipeline display name (required)").MarkRequired();
  auto description = cf.String("description", 0, "", "pipeline description");
  auto pipelineSpec = cf.String("pipeline-spec", 0, "", "pipeline specification as JSON");
  // The request type has to be named, as it cannot be deduced from the two lambdas. The build
  // lambda copies the flag handles, since these locals are gone by the time the command runs.
  create.cmd.run = clientFirstCreate<api::KfpPipelineCreateRequest>(
      create.cluster, "Pipeline",
      [=](const cli::Command& cmd, api::KfpPipelineCreateRequest& req) -> Status {
        req.DisplayName = displayName.Get(cmd);
        // A specification that does not decode ends the build here, and clientFirstCreate returns
        // that error without calling Create.
        if (auto s = kfpJSONMap(cmd, pipelineSpec, req.PipelineSpec); !s) return s;
        if (auto v = changed(cmd, description)) req.Description = *v;
        return {};
      },
      [](const Context& ctx, tarnwell::Client& c, const api::KfpPipelineCreateRequest& req) {
        return develop::NewPipelines(c).Create(ctx, req, "");
      });
  g.AddCommand(kfpDeleteCmd("delete [pipeline-id]", "Delete a KFP pipeline", "Pipeline",
                            [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                              return develop::NewPipelines(c).Delete(ctx, id, "");
                            }));
  // Does not go through addList, whose callback receives no positional arguments; this list needs
  // the pipeline id.
  auto versions = newClusterLeaf(g, {.use = "list-versions [pipeline-id]",
                                     .shortHelp = "List versions of a KFP pipeline",
                                     .args = cli::ArgCheck::Exactly(1)});
  // The page size flag is defined in the capture, so once at attach time. Reading args[0] relies
  // on the Exactly(1) above; loosening that check would need a test of args here.
  versions.cmd.run = [cluster = versions.cluster, pageSize = pageSizeFlag(versions.cmd.Flags())](
                         cli::Command& cmd, const cli::Args& args) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    // Versions takes the page size as a plain argument instead of a PipelineListOptions, which is
    // why only pageSizeFlag is used and not kfpListFlags.
    return Formatter(cmd).RenderList(
        develop::NewPipelines(*client).Versions(runContext(cmd), args[0], "", pageSize.Get(cmd)), "Pipeline Versions");
  };
}

// Runs have the widest set of actions: besides list, get, create and delete there are terminate
// and retry, which return the run and so are built by kfpIDCmd.
void attachRuns(cli::Command& kfp) {
  auto& g =
      kfp.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{.use = "run", .shortHelp = "Manage KFP runs"}));
  // Written out instead of calling addList, because it has one more flag, --experiment-id, and an
  // options type that extends the common one.
  auto list = newClusterLeaf(g, {.use = "list", .shortHelp = "List KFP runs"});
  auto listFlags = kfpListFlags(list.cmd.Flags(), true);
  auto experiment = list.cmd.Flags().String("experiment-id", 0, "", "filter by experiment ID");
  list.cmd.run = listHandler(list.cluster, "Runs", {}, [listFlags, experiment](cli::Command& cmd, tarnwell::Client& c) {
    develop::PipelineRunListOptions ro;
    // Assigns only the base part of ro, so the shared flags are handled by kfpListOptions as for
    // other lists. The run's own ExperimentID is not touched by this and is filled in next.
    static_cast<develop::PipelineListOptions&>(ro) = kfpListOptions(cmd, listFlags);
    // Read with Get, so without the flag the filter is its default, the empty string.
    ro.ExperimentID = experiment.Get(cmd);
    return develop::NewPipelineRuns(c).List(runContext(cmd), ro);
  });
  g.AddCommand(kfpIDCmd("get [run-id]", "Get a KFP run", "Run",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineRuns(c).Get(ctx, id, "");
                        }));
  auto create = newClusterLeaf(g, {.use = "create", .shortHelp = "Create a KFP run"});
  auto& cf = create.cmd.Flags();
  auto displayName = cf.String("display-name", 0, "", "run display name (required)").MarkRequired();
  auto experimentID = cf.String("experiment-id", 0, "", "experiment ID");
  auto description = cf.String("description", 0, "", "run description");
  auto versionRef = cf.String("pipeline-version-reference", 0, "", "pipeline version reference as JSON");
  auto runtimeConfig = cf.String("runtime-config", 0, "", "runtime config as JSON");
  // The JSON flags are decoded one after the other and the first failure ends the build. With both
  // malformed, the error is the one for --pipeline-version-reference, and --runtime-config is not
  // decoded.
  create.cmd.run = clientFirstCreate<api::KfpRunCreateRequest>(
      create.cluster, "Run",
      [=](const cli::Command& cmd, api::KfpRunCreateRequest& req) -> Status {
        req.DisplayName = displayName.Get(cmd);
        if (auto s = kfpJSONMap(cmd, versionRef, req.PipelineVersionReference); !s) return s;
        if (auto s = kfpJSONMap(cmd, runtimeConfig, req.RuntimeConfig); !s) return s;
        // The plain optional members come last and cannot fail; each stays unset unless its flag
        // was given.
        if (auto v = changed(cmd, description)) req.Description = *v;
        if (auto v = changed(cmd, experimentID)) req.ExperimentID = *v;
        return {};
      },
      [](const Context& ctx, tarnwell::Client& c, const api::KfpRunCreateRequest& req) {
        return develop::NewPipelineRuns(c).Create(ctx, req, "");
      });
  g.AddCommand(kfpDeleteCmd("delete [run-id]", "Delete a KFP run", "Run",
                            [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                              return develop::NewPipelineRuns(c).Delete(ctx, id, "");
                            }));
  // Terminate and retry differ from get only in the client call. The record shown is the one the
  // action returned, not a second fetch.
  g.AddCommand(kfpIDCmd("terminate [run-id]", "Terminate a KFP run", "Run",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineRuns(c).Terminate(ctx, id, "");
                        }));
  g.AddCommand(kfpIDCmd("retry [run-id]", "Retry a KFP run", "Run",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineRuns(c).Retry(ctx, id, "");
                        }));
}

// Recurring runs follow the shape of runs, with two required flags and a third JSON member for the
// trigger. Their list is a plain addList, without sorting or an experiment filter.
void attachRecurringRuns(cli::Command& kfp) {
  auto& g = kfp.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "recurring-run", .shortHelp = "Manage KFP recurring runs"}));
  addList(g, "List KFP recurring runs", "Recurring Runs", false,
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelineRecurringRuns(c).List(runContext(cmd), o);
          });
  g.AddCommand(kfpIDCmd("get [recurring-run-id]", "Get a KFP recurring run", "Recurring Run",
                        [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                          return develop::NewPipelineRecurringRuns(c).Get(ctx, id, "");
                        }));
  auto create = newClusterLeaf(g, {.use = "create", .shortHelp = "Create a KFP recurring run"});
  auto& cf = create.cmd.Flags();
  auto displayName = cf.String("display-name", 0, "", "recurring run display name (required)").MarkRequired();
  auto mode = cf.String("mode", 0, "", "run mode (required)").MarkRequired();
  auto experimentID = cf.String("experiment-id", 0, "", "experiment ID");
  auto description = cf.String("description", 0, "", "recurring run description");
  // The default of 0 is not sent by itself: the handler sets MaxConcurrency only when the flag was
  // given, so an explicit --max-concurrency 0 reaches the request and a missing flag does not.
  auto maxConcurrency = cf.Int("max-concurrency", 0, 0, "maximum concurrent runs");
  auto versionRef = cf.String("pipeline-version-reference", 0, "", "pipeline version reference as JSON");
  auto runtimeConfig = cf.String("runtime-config", 0, "", "runtime config as JSON");
  auto trigger = cf.String("trigger", 0, "", "trigger config as JSON");
  create.cmd.run = clientFirstCreate<api::KfpRecurringRunCreateRequest>(
      create.cluster, "Recurring Run",
      [=](const cli::Command& cmd, api::KfpRecurringRunCreateRequest& req) -> Status {
        req.DisplayName = displayName.Get(cmd);
        req.Mode = mode.Get(cmd);
        // The three JSON members are checked in this order, and the first that fails to decode is
        // the one reported. A new JSON flag needs the same early return, or its error would be
        // lost and the request sent without it.
        if (auto s = kfpJSONMap(cmd, versionRef, req.PipelineVersionReference); !s) return s;
        if (auto s = kfpJSONMap(cmd, runtimeConfig, req.RuntimeConfig); !s) return s;
        if (auto s = kfpJSONMap(cmd, trigger, req.Trigger); !s) return s;
        if (auto v = changed(cmd, description)) req.Description = *v;
        if (auto v = changed(cmd, experimentID)) req.ExperimentID = *v;
        if (auto v = changed(cmd, maxConcurrency)) req.MaxConcurrency = *v;
        return {};
      },
      [](const Context& ctx, tarnwell::Client& c, const api::KfpRecurringRunCreateRequest& req) {
        return develop::NewPipelineRecurringRuns(c).Create(ctx, req, "");
      });
  g.AddCommand(kfpDeleteCmd("delete [recurring-run-id]", "Delete a KFP recurring run", "Recurring Run",
                            [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                              return develop::NewPipelineRecurringRuns(c).Delete(ctx, id, "");
                            }));
}

}  // namespace

// Each step adds one group of its own under kfp and shares nothing with the others, so their order
// here only decides the order in which the groups are added.
void attachKfpCommands(cli::Command& kfp) {
  attachArtifacts(kfp);
  attachExperiments(kfp);
  attachPipelines(kfp);
  attachRuns(kfp);
  attachRecurringRuns(kfp);
}

}  // namespace zrk::cmd
