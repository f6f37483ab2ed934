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

// The list options of a Kubeflow Pipelines list. Only the lists that define
// --sort-by send a sort field and a filter.
develop::PipelineListOptions kfpListOptions(const cli::Command& cmd) {
  develop::PipelineListOptions o;
  o.PageSize = cmd.GetInt("page-size");
  if (cmd.Flags().Lookup("sort-by") != nullptr) {
    o.SortBy = cmd.GetString("sort-by");
    o.Filter = cmd.GetString("filter");
  }
  return o;
}

// A JSON-object flag into a request member: absent unless given; a given
// value (even "") must decode as an object of the member's value type.
template <class M>
Status kfpJSONMap(const cli::Command& cmd, std::string_view flag, std::optional<M>& field) {
  auto text = changedString(cmd, flag);
  if (!text) return {};
  M m;
  if (auto s = decodeJSONInto(flag, *text, m); !s) return s;
  field = std::move(m);
  return {};
}

void pageSizeFlag(cli::Command& c) {
  c.Flags().Int("page-size", 0, 0, "number of results to request from KFP (its default when 0)");
}

void sortFlags(cli::Command& c) {
  c.Flags().String("sort-by", 0, "", "sort field");
  c.Flags().String("filter", 0, "", "filter expression");
}

// A list under title from list(cmd, client, options), with --page-size.
template <class ListFn>
cli::Command& addList(cli::Command& group, std::string shortHelp, std::string title, ListFn list) {
  auto& c = clusterLeaf(
      group, listCmd(std::move(shortHelp), std::move(title), [list](cli::Command& cmd, tarnwell::Client& client) {
        return list(cmd, client, kfpListOptions(cmd));
      }));
  pageSizeFlag(c);
  return c;
}

// A command on one id whose record call(ctx, client, id) returns is shown
// under kind: get, and the actions that answer with the record.
template <class Call>
std::unique_ptr<cli::Command> kfpIDCmd(std::string use, std::string shortHelp, std::string kind, Call call) {
  return getCmd(
      std::move(use), std::move(shortHelp), std::move(kind),
      [call](cli::Command& cmd, tarnwell::Client& c, const std::string& id) { return call(runContext(cmd), c, id); });
}

// "delete [<id name>]" by call(ctx, client, id).
template <class Call>
std::unique_ptr<cli::Command> kfpDeleteCmd(std::string use, std::string shortHelp, std::string kind, Call call) {
  auto del = deleteCmd(std::move(shortHelp), std::move(kind),
                       [call](cli::Command& cmd, tarnwell::Client& c, const std::string& id) -> Status {
                         return call(runContext(cmd), c, id);
                       });
  del->use = std::move(use);
  return del;
}

// A create whose request can fail to build from its JSON flags, built only
// after the cluster client (unlike createCmd, which builds first): the
// cluster client, the request from build(cmd, req), the call, and the
// returned record under kind.
template <class Req, class BuildFn, class CreateFn>
cli::Command& addCreate(cli::Command& group, std::string shortHelp, std::string kind, BuildFn build, CreateFn create) {
  auto& c = clusterLeaf(
      group, {
                 .use = "create",
                 .shortHelp = std::move(shortHelp),
                 .run = [kind = std::move(kind), build, create](cli::Command& cmd, const cli::Args&) -> Status {
                   auto client = clusterClient(cmd);
                   if (!client) return Fail(client.error());
                   Req req;
                   if (auto s = build(cmd, req); !s) return s;
                   auto rec = create(runContext(cmd), *client, req);
                   if (!rec) return Fail(rec.error());
                   return Formatter(cmd).RenderCreate(*rec, kind, "");
                 },
             });
  return c;
}

void attachArtifacts(cli::Command& kfp) {
  auto& g = kfp.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "artifact", .shortHelp = "Manage KFP artifacts"}));
  addList(g, "List KFP artifacts", "Artifacts",
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelineArtifacts(c).List(runContext(cmd), o);
          });
  clusterLeaf(g, kfpIDCmd("get [artifact-id]", "Get a KFP artifact", "Artifact",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineArtifacts(c).Get(ctx, id, "");
                          }));
}

void attachExperiments(cli::Command& kfp) {
  auto& g = kfp.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "experiment", .shortHelp = "Manage KFP experiments"}));
  addList(g, "List KFP experiments", "Experiments",
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelineExperiments(c).List(runContext(cmd), o);
          });
  clusterLeaf(g, kfpIDCmd("get [experiment-id]", "Get a KFP experiment", "Experiment",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineExperiments(c).Get(ctx, id, "");
                          }));
  auto& create =
      clusterLeaf(g, createCmd(
                         "Create a KFP experiment", "Experiment",
                         [](const cli::Command& cmd) {
                           api::KfpExperimentCreateRequest req;
                           req.DisplayName = cmd.GetString("display-name");
                           if (auto v = changedString(cmd, "description")) req.Description = *v;
                           return req;
                         },
                         [](cli::Command& cmd, tarnwell::Client& c, const api::KfpExperimentCreateRequest& req) {
                           return develop::NewPipelineExperiments(c).Create(runContext(cmd), req, "");
                         }));
  create.Flags().String("display-name", 0, "", "experiment display name (required)").MarkRequired();
  create.Flags().String("description", 0, "", "experiment description");
  clusterLeaf(g, kfpIDCmd("archive [experiment-id]", "Archive a KFP experiment", "Experiment",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineExperiments(c).Archive(ctx, id, "");
                          }));
  clusterLeaf(g, kfpIDCmd("unarchive [experiment-id]", "Unarchive a KFP experiment", "Experiment",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineExperiments(c).Unarchive(ctx, id, "");
                          }));
}

void attachPipelines(cli::Command& kfp) {
  auto& g = kfp.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "pipeline", .shortHelp = "Manage KFP pipelines"}));
  auto& list = addList(g, "List KFP pipelines", "Pipelines",
                       [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
                         return develop::NewPipelines(c).List(runContext(cmd), o);
                       });
  sortFlags(list);
  clusterLeaf(g, kfpIDCmd("get [pipeline-id]", "Get a KFP pipeline", "Pipeline",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelines(c).Get(ctx, id, "");
                          }));
  auto& create = addCreate<api::KfpPipelineCreateRequest>(
      g, "Create a KFP pipeline", "Pipeline",
      [](cli::Command& cmd, api::KfpPipelineCreateRequest& req) -> Status {
        req.DisplayName = cmd.GetString("display-name");
        if (auto s = kfpJSONMap(cmd, "pipeline-spec", req.PipelineSpec); !s) return s;
        if (auto v = changedString(cmd, "description")) req.Description = *v;
        return {};
      },
      [](const Context& ctx, tarnwell::Client& c, const api::KfpPipelineCreateRequest& req) {
        return develop::NewPipelines(c).Create(ctx, req, "");
      });
  create.Flags().String("display-name", 0, "", "pipeline display name (required)").MarkRequired();
  create.Flags().String("description", 0, "", "pipeline description");
  create.Flags().String("pipeline-spec", 0, "", "pipeline specification as JSON");
  clusterLeaf(g, kfpDeleteCmd("delete [pipeline-id]", "Delete a KFP pipeline", "Pipeline",
                              [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                                return develop::NewPipelines(c).Delete(ctx, id, "");
                              }));
  auto& versions = clusterLeaf(g, {
                                      .use = "list-versions [pipeline-id]",
                                      .shortHelp = "List versions of a KFP pipeline",
                                      .args = cli::ArgCheck::Exactly(1),
                                      .run = [](cli::Command& cmd, const cli::Args& args) -> Status {
                                        auto client = clusterClient(cmd);
                                        if (!client) return Fail(client.error());
                                        auto items = develop::NewPipelines(*client).Versions(
                                            runContext(cmd), args[0], "", cmd.GetInt("page-size"));
                                        if (!items) return Fail(items.error());
                                        return Formatter(cmd).RenderList(*items, "Pipeline Versions");
                                      },
                                  });
  pageSizeFlag(versions);
}

void attachRuns(cli::Command& kfp) {
  auto& g =
      kfp.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{.use = "run", .shortHelp = "Manage KFP runs"}));
  auto& list =
      addList(g, "List KFP runs", "Runs", [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
        develop::PipelineRunListOptions ro;
        static_cast<develop::PipelineListOptions&>(ro) = std::move(o);
        ro.ExperimentID = cmd.GetString("experiment-id");
        return develop::NewPipelineRuns(c).List(runContext(cmd), ro);
      });
  sortFlags(list);
  list.Flags().String("experiment-id", 0, "", "filter by experiment ID");
  clusterLeaf(g, kfpIDCmd("get [run-id]", "Get a KFP run", "Run",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineRuns(c).Get(ctx, id, "");
                          }));
  auto& create = addCreate<api::KfpRunCreateRequest>(
      g, "Create a KFP run", "Run",
      [](cli::Command& cmd, api::KfpRunCreateRequest& req) -> Status {
        req.DisplayName = cmd.GetString("display-name");
        if (auto s = kfpJSONMap(cmd, "pipeline-version-reference", req.PipelineVersionReference); !s) return s;
        if (auto s = kfpJSONMap(cmd, "runtime-config", req.RuntimeConfig); !s) return s;
        if (auto v = changedString(cmd, "description")) req.Description = *v;
        if (auto v = changedString(cmd, "experiment-id")) req.ExperimentID = *v;
        return {};
      },
      [](const Context& ctx, tarnwell::Client& c, const api::KfpRunCreateRequest& req) {
        return develop::NewPipelineRuns(c).Create(ctx, req, "");
      });
  create.Flags().String("display-name", 0, "", "run display name (required)").MarkRequired();
  create.Flags().String("experiment-id", 0, "", "experiment ID");
  create.Flags().String("description", 0, "", "run description");
  create.Flags().String("pipeline-version-reference", 0, "", "pipeline version reference as JSON");
  create.Flags().String("runtime-config", 0, "", "runtime config as JSON");
  clusterLeaf(g, kfpDeleteCmd("delete [run-id]", "Delete a KFP run", "Run",
                              [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                                return develop::NewPipelineRuns(c).Delete(ctx, id, "");
                              }));
  clusterLeaf(g, kfpIDCmd("terminate [run-id]", "Terminate a KFP run", "Run",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineRuns(c).Terminate(ctx, id, "");
                          }));
  clusterLeaf(g, kfpIDCmd("retry [run-id]", "Retry a KFP run", "Run",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineRuns(c).Retry(ctx, id, "");
                          }));
}

void attachRecurringRuns(cli::Command& kfp) {
  auto& g = kfp.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "recurring-run", .shortHelp = "Manage KFP recurring runs"}));
  addList(g, "List KFP recurring runs", "Recurring Runs",
          [](cli::Command& cmd, tarnwell::Client& c, develop::PipelineListOptions o) {
            return develop::NewPipelineRecurringRuns(c).List(runContext(cmd), o);
          });
  clusterLeaf(g, kfpIDCmd("get [recurring-run-id]", "Get a KFP recurring run", "Recurring Run",
                          [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                            return develop::NewPipelineRecurringRuns(c).Get(ctx, id, "");
                          }));
  auto& create = addCreate<api::KfpRecurringRunCreateRequest>(
      g, "Create a KFP recurring run", "Recurring Run",
      [](cli::Command& cmd, api::KfpRecurringRunCreateRequest& req) -> Status {
        req.DisplayName = cmd.GetString("display-name");
        req.Mode = cmd.GetString("mode");
        if (auto s = kfpJSONMap(cmd, "pipeline-version-reference", req.PipelineVersionReference); !s) return s;
        if (auto s = kfpJSONMap(cmd, "runtime-config", req.RuntimeConfig); !s) return s;
        if (auto s = kfpJSONMap(cmd, "trigger", req.Trigger); !s) return s;
        if (auto v = changedString(cmd, "description")) req.Description = *v;
        if (auto v = changedString(cmd, "experiment-id")) req.ExperimentID = *v;
        if (auto v = changedInt(cmd, "max-concurrency")) req.MaxConcurrency = *v;
        return {};
      },
      [](const Context& ctx, tarnwell::Client& c, const api::KfpRecurringRunCreateRequest& req) {
        return develop::NewPipelineRecurringRuns(c).Create(ctx, req, "");
      });
  create.Flags().String("display-name", 0, "", "recurring run display name (required)").MarkRequired();
  create.Flags().String("mode", 0, "", "run mode (required)").MarkRequired();
  create.Flags().String("experiment-id", 0, "", "experiment ID");
  create.Flags().String("description", 0, "", "recurring run description");
  create.Flags().Int("max-concurrency", 0, 0, "maximum concurrent runs");
  create.Flags().String("pipeline-version-reference", 0, "", "pipeline version reference as JSON");
  create.Flags().String("runtime-config", 0, "", "runtime config as JSON");
  create.Flags().String("trigger", 0, "", "trigger config as JSON");
  clusterLeaf(g, kfpDeleteCmd("delete [recurring-run-id]", "Delete a KFP recurring run", "Recurring Run",
                              [](const Context& ctx, tarnwell::Client& c, const std::string& id) {
                                return develop::NewPipelineRecurringRuns(c).Delete(ctx, id, "");
                              }));
}

}  // namespace

void attachKfpCommands(cli::Command& kfp) {
  attachArtifacts(kfp);
  attachExperiments(kfp);
  attachPipelines(kfp);
  attachRuns(kfp);
  attachRecurringRuns(kfp);
}

}  // namespace zrk::cmd
