// cluster nemo ...: the NeMo entity store and the training and evaluation
// runs of a cluster's NeMo microservices, through its tarnwell service.

#include "cmd/cluster/cluster_nemo.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "cmd/cluster/cluster_training.hpp"
#include "cmd/handler.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/json/any.hpp"
#include "internal/output/sink.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/train/train.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

void nemoScopedFlags(const std::vector<cli::Command*>& cmds) {
  for (cli::Command* c : cmds) {
    addClusterFlag(*c);
    c->Flags().String("namespace", 0, "", "another team's namespace (nemo:admin only)");
  }
}

Status nemoReadFileText(const cli::Command& cmd, std::istream& in, std::optional<std::string>& text) {
  const std::string& path = cmd.GetString("file");
  if (path.empty()) return {};
  if (path == "-") {
    auto all = file::ReadUserInput(runContext(cmd), in);
    if (!all) return WrapFail("reading --file", all.error());
    text = std::move(*all);
    return {};
  }
  auto data = file::ReadUserFile(runContext(cmd), path);
  if (!data) return WrapFail("reading --file", data.error());
  text = std::move(*data);
  return {};
}

namespace {

using JSONMap = std::map<std::string, json::Any>;

// A JSON-object flag: nothing when not given, else its value decoded as an
// object (an empty value is not one).
Expected<std::optional<JSONMap>> jsonMapFlag(const cli::Command& cmd, std::string_view flag) {
  auto text = changedString(cmd, flag);
  if (!text) return std::optional<JSONMap>{};
  JSONMap m;
  if (auto s = decodeJSONInto(flag, *text, m); !s) return Fail(s.error());
  return std::optional<JSONMap>{std::move(m)};
}

// Whether an update record would be sent as {}: every member absent.
template <class T>
bool emptyRecord(const T& rec) {
  auto text = json::TryEncode(rec);
  return text && *text == "{}";
}

}  // namespace

Expected<api::NemoMetricCreate> metricCreateFromFlags(const cli::Command& cmd, std::istream& in) {
  api::NemoMetricCreate body;
  if (auto s = nemoReadFile(cmd, in, body); !s) return Fail(s.error());
  if (auto v = changedString(cmd, "name")) body.Name = *v;
  if (auto v = changedString(cmd, "type")) body.MetricType = *v;
  if (auto v = changedString(cmd, "project")) body.Project = *v;
  if (body.Name.empty() || body.MetricType.empty())
    return Fail("a metric needs a name and a type, from --name/--type or --file");
  return body;
}

Expected<api::NemoDatasetCreate> filesetCreateFromFlags(const cli::Command& cmd) {
  auto storage = jsonMapFlag(cmd, "storage");
  if (!storage) return Fail(storage.error());
  auto metadata = jsonMapFlag(cmd, "metadata");
  if (!metadata) return Fail(metadata.error());
  api::NemoDatasetCreate body;
  body.Name = cmd.GetString("name");
  body.Description = changedString(cmd, "description");
  body.Project = changedString(cmd, "project");
  body.Purpose = changedString(cmd, "purpose");
  body.Storage = std::move(*storage);
  body.Metadata = std::move(*metadata);
  body.Cache = changedBool(cmd, "cache");
  return body;
}

Expected<api::NemoDatasetUpdate> filesetUpdateFromFlags(const cli::Command& cmd) {
  auto metadata = jsonMapFlag(cmd, "metadata");
  if (!metadata) return Fail(metadata.error());
  api::NemoDatasetUpdate body;
  body.Metadata = std::move(*metadata);
  body.Description = changedString(cmd, "description");
  body.Project = changedString(cmd, "project");
  body.Purpose = changedString(cmd, "purpose");
  if (!body.Metadata && !body.Description && !body.Project && !body.Purpose)
    return Fail("nothing to update: set --description, --project, --purpose or --metadata");
  return body;
}

Expected<api::NemoModelCreate> modelCreateFromFlags(const cli::Command& cmd, std::istream& in) {
  api::NemoModelCreate body;
  if (auto s = nemoReadFile(cmd, in, body); !s) return Fail(s.error());
  if (auto v = changedString(cmd, "name")) body.Name = *v;
  if (auto v = changedString(cmd, "description")) body.Description = *v;
  if (auto v = changedString(cmd, "project")) body.Project = *v;
  if (auto v = changedString(cmd, "fileset")) body.Fileset = *v;
  if (auto v = changedString(cmd, "base-model")) body.BaseModel = *v;
  if (auto v = changedString(cmd, "finetuning-type")) body.FinetuningType = *v;
  if (body.Name.empty()) return Fail("a model needs a name, from --name or --file");
  return body;
}

Expected<api::NemoModelUpdate> modelUpdateFromFlags(const cli::Command& cmd, std::istream& in) {
  api::NemoModelUpdate body;
  if (auto s = nemoReadFile(cmd, in, body); !s) return Fail(s.error());
  if (auto v = changedString(cmd, "description")) body.Description = *v;
  if (auto v = changedString(cmd, "fileset")) body.Fileset = *v;
  if (auto v = changedString(cmd, "base-model")) body.BaseModel = *v;
  if (auto v = changedString(cmd, "finetuning-type")) body.FinetuningType = *v;
  if (emptyRecord(body)) return Fail("nothing to update: set --file or a field flag");
  return body;
}

Expected<api::NemoAdapterCreate> adapterCreateFromFlags(const cli::Command& cmd) {
  auto lora = jsonMapFlag(cmd, "lora-config");
  if (!lora) return Fail(lora.error());
  api::NemoAdapterCreate body;
  body.Name = cmd.GetString("name");
  body.Model = cmd.GetString("model");
  body.Fileset = cmd.GetString("fileset");
  body.FinetuningType = cmd.GetString("finetuning-type");
  body.LoraConfig = std::move(*lora);
  body.Description = changedString(cmd, "description");
  // The flag's default (true) alone is never sent.
  body.Enabled = changedBool(cmd, "enabled");
  return body;
}

Expected<api::NemoAdapterUpdate> adapterUpdateFromFlags(const cli::Command& cmd) {
  api::NemoAdapterUpdate body;
  body.Description = changedString(cmd, "description");
  body.Enabled = changedBool(cmd, "enabled");
  body.Fileset = changedString(cmd, "fileset");
  if (!body.Description && !body.Enabled && !body.Fileset)
    return Fail("nothing to update: set --description, --enabled or --fileset");
  return body;
}

namespace {

template <class Create>
Expected<Create> runCreateFromFlags(const cli::Command& cmd, std::istream& in) {
  Create body;
  if (auto s = nemoReadFile(cmd, in, body); !s) return Fail(s.error());
  if (auto v = changedString(cmd, "name")) body.Name = *v;
  if (auto v = changedString(cmd, "project")) body.Project = *v;
  if (auto v = changedString(cmd, "compute-pool")) body.ComputePool = *v;
  if (auto v = changedString(cmd, "description")) body.Description = *v;
  return body;
}

}  // namespace

Expected<api::NemoTrainingRunCreate> trainingRunCreateFromFlags(const cli::Command& cmd, std::istream& in) {
  return runCreateFromFlags<api::NemoTrainingRunCreate>(cmd, in);
}

Expected<api::NemoEvaluationRunCreate> evaluationRunCreateFromFlags(const cli::Command& cmd, std::istream& in) {
  return runCreateFromFlags<api::NemoEvaluationRunCreate>(cmd, in);
}

std::string formatLogEntry(const api::NemoJobLogEntry& e) {
  std::string line;
  if (e.Timestamp) line += *e.Timestamp + " ";
  if (e.JobStep) line += "[" + *e.JobStep + "] ";
  if (e.Message) line += *e.Message;
  return line;
}

namespace {

// What `logs --json` prints: the entries (null when there were none) and the
// last page's cursor (null when it had none).
struct LogsOutput {
  std::optional<std::vector<api::NemoJobLogEntry>> Entries;
  std::optional<std::string> NextCursor;
};

}  // namespace
}  // namespace zrk::cmd

template <>
struct zrk::json::Record<zrk::cmd::LogsOutput> {
  using T = zrk::cmd::LogsOutput;
  static constexpr auto fields =
      std::make_tuple(json::Field("entries", &T::Entries), json::Field("next_cursor", &T::NextCursor));
};

namespace zrk::cmd {
namespace {

cli::Command& newGroup(cli::Command& parent, cli::CommandSpec spec) {
  return parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
}

cli::Command& add(cli::Command& group, std::unique_ptr<cli::Command> cmd) { return group.AddCommand(std::move(cmd)); }

// ---- the store's commands ----------------------------------------------------

// In place of a request builder: the resource has no such command.
struct NoBuild {};

// The create and update that storeCommands made (null where it made none),
// for their own flags.
struct StoreChanges {
  cli::Command* create = nullptr;
  cli::Command* update = nullptr;
};

// list, get [name] and delete [name] of one resource, then create and update
// [name] when given their request builders, over the service make(client)
// gives: List(ctx, scope, filter) (List(ctx, scope) for a service without a
// filter), Get(ctx, name, scope), Delete(ctx, name, scope), Create(ctx,
// body, scope), Update(ctx, name, body, scope).
template <class Make, class CreateBuild = NoBuild, class UpdateBuild = NoBuild>
StoreChanges storeCommands(cli::Command& group, const ResourceRow& row, Make make, CreateBuild create = {},
                           UpdateBuild update = {}) {
  auto& l =
      add(group, listCmd(row, [make, flag = row.filterFlag](cli::Command& cmd, tarnwell::Client& c) {
            auto svc = make(c);
            if constexpr (requires { svc.List(runContext(cmd), scopeFromFlags(cmd), flag); })
              return svc.List(runContext(cmd), scopeFromFlags(cmd), flag.empty() ? std::string() : cmd.GetString(flag));
            else
              return svc.List(runContext(cmd), scopeFromFlags(cmd));
          }));
  auto& g = add(group, getCmd(row, [make](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                  return make(c).Get(runContext(cmd), name, scopeFromFlags(cmd));
                }));
  auto& d = add(group, deleteCmd(row.deleteShort, row.recordTitle,
                                 [make](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                   return make(c).Delete(runContext(cmd), name, scopeFromFlags(cmd));
                                 }));
  nemoScopedFlags({&l, &g, &d});
  StoreChanges made;
  if constexpr (!std::is_same_v<CreateBuild, NoBuild>)
    made.create = &add(group, createCmd(row.createShort, row.recordTitle, std::move(create),
                                        [make](cli::Command& cmd, tarnwell::Client& c, const auto& body) {
                                          return make(c).Create(runContext(cmd), body, scopeFromFlags(cmd));
                                        }));
  if constexpr (!std::is_same_v<UpdateBuild, NoBuild>)
    made.update = &add(
        group, updateCmd(fmt::format("update [{}]", row.getName), row.updateShort, row.recordTitle, std::move(update),
                         [make](cli::Command& cmd, tarnwell::Client& c, const auto& body, const std::string& name) {
                           return make(c).Update(runContext(cmd), name, body, scopeFromFlags(cmd));
                         }));
  return made;
}

void attachMetrics(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "metric", .shortHelp = "Manage NeMo evaluation metrics"});
  auto made = storeCommands(group,
                            {.listShort = "List NeMo metrics",
                             .listTitle = "Metrics",
                             .filterFlag = "type",
                             .filterHelp = "only metrics of this type",
                             .getShort = "Get a NeMo metric",
                             .recordTitle = "Metric",
                             .deleteShort = "Delete a NeMo metric",
                             .createShort = "Create a NeMo metric from a JSON definition"},
                            &train::NewMetrics, [](cli::Command& cmd) { return metricCreateFromFlags(cmd, cmd.In()); });
  auto& create = *made.create;
  create.Flags().String("file", 'f', "", "JSON metric definition, - for stdin");
  create.Flags().String("name", 0, "", "metric name, overriding the file's");
  create.Flags().String("type", 0, "", "metric type, overriding the file's");
  create.Flags().String("project", 0, "", "NeMo project, overriding the file's");
  nemoScopedFlags({&create});
}

void attachFilesets(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "fileset", .shortHelp = "Manage NeMo filesets (datasets and model files)"});
  auto made = storeCommands(group,
                            {.listShort = "List NeMo filesets",
                             .listTitle = "Filesets",
                             .filterFlag = "purpose",
                             .filterHelp = "only filesets with this purpose",
                             .getShort = "Get a NeMo fileset",
                             .recordTitle = "Fileset",
                             .deleteShort = "Delete a NeMo fileset",
                             .createShort = "Create a NeMo fileset",
                             .updateShort = "Update a NeMo fileset"},
                            &train::NewFilesets, filesetCreateFromFlags, filesetUpdateFromFlags);
  auto& create = *made.create;
  create.Flags().String("name", 0, "", "fileset name (required)").MarkRequired();
  create.Flags().String("description", 0, "", "description");
  create.Flags().String("project", 0, "", "NeMo project");
  create.Flags().String("purpose", 0, "", "purpose, such as dataset or model");
  create.Flags().String("storage", 0, "", "storage backend as JSON");
  create.Flags().String("metadata", 0, "", "metadata as JSON");
  create.Flags().Bool("cache", 0, false, "cache the fileset's files on the cluster");

  auto& update = *made.update;
  update.Flags().String("description", 0, "", "description");
  update.Flags().String("project", 0, "", "NeMo project");
  update.Flags().String("purpose", 0, "", "purpose");
  update.Flags().String("metadata", 0, "", "metadata as JSON");

  auto& files =
      add(group, std::make_unique<cli::Command>(cli::CommandSpec{
                     .use = "files [name]",
                     .shortHelp = "List the files in a NeMo fileset",
                     .args = cli::ArgCheck::Exactly(1),
                     .run = [](cli::Command& cmd, const cli::Args& args) -> Status {
                       auto client = clusterClient(cmd);
                       if (!client) return Fail(client.error());
                       train::FileListOptions o;
                       static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd);
                       o.Path = cmd.GetString("path");
                       auto list = train::NewFilesets(*client).Files(runContext(cmd), args[0], o);
                       if (!list) return Fail(list.error());
                       return Formatter(cmd).RenderList(*list, "Fileset Files", {"path", "size", "cache_status"});
                     },
                 }));
  files.Flags().String("path", 0, "", "only files under this path");
  nemoScopedFlags({&create, &update, &files});
  attachNemoUploadCommand(group);
}

void attachModels(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "model", .shortHelp = "Manage NeMo models"});
  auto made = storeCommands(
      group,
      {.listShort = "List NeMo models",
       .listTitle = "Models",
       .filterFlag = "project",
       .filterHelp = "only models in this NeMo project",
       .getShort = "Get a NeMo model",
       .recordTitle = "Model",
       .deleteShort = "Delete a NeMo model",
       .createShort = "Create a NeMo model",
       .updateShort = "Update a NeMo model"},
      &train::NewModels, [](cli::Command& cmd) { return modelCreateFromFlags(cmd, cmd.In()); },
      [](cli::Command& cmd) { return modelUpdateFromFlags(cmd, cmd.In()); });
  for (cli::Command* c : {made.create, made.update}) {
    c->Flags().String("file", 'f', "", "JSON request body, - for stdin");
    c->Flags().String("description", 0, "", "description");
    c->Flags().String("fileset", 0, "", "fileset holding the model's files");
    c->Flags().String("base-model", 0, "", "model this one was fine-tuned from");
    c->Flags().String("finetuning-type", 0, "", "fine-tuning type, such as lora");
  }
  made.create->Flags().String("name", 0, "", "model name, overriding the file's");
  made.create->Flags().String("project", 0, "", "NeMo project");
  nemoScopedFlags({made.create, made.update});
}

void attachAdapters(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "adapter", .shortHelp = "Manage NeMo adapters"});
  auto made = storeCommands(group,
                            {.listShort = "List NeMo adapters",
                             .listTitle = "Adapters",
                             .filterFlag = "model",
                             .filterHelp = "only adapters of this model",
                             .getShort = "Get a NeMo adapter",
                             .recordTitle = "Adapter",
                             .deleteShort = "Delete a NeMo adapter",
                             .createShort = "Create a NeMo adapter",
                             .updateShort = "Update a NeMo adapter"},
                            &train::NewAdapters, adapterCreateFromFlags, adapterUpdateFromFlags);
  auto& create = *made.create;
  create.Flags().String("name", 0, "", "adapter name (required)").MarkRequired();
  create.Flags().String("model", 0, "", "base model (required)").MarkRequired();
  create.Flags().String("fileset", 0, "", "fileset holding the adapter weights (required)").MarkRequired();
  create.Flags().String("finetuning-type", 0, "", "fine-tuning type, such as lora (required)").MarkRequired();
  create.Flags().String("lora-config", 0, "", "LoRA configuration as JSON");
  create.Flags().String("description", 0, "", "description");
  create.Flags().Bool("enabled", 0, true, "whether the adapter can be served");

  auto& update = *made.update;
  update.Flags().String("description", 0, "", "description");
  update.Flags().Bool("enabled", 0, true, "whether the adapter can be served");
  update.Flags().String("fileset", 0, "", "fileset holding the adapter weights");
  nemoScopedFlags({&create, &update});
}

void attachProjects(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "project", .shortHelp = "Manage NeMo projects"});
  auto made = storeCommands(
      group,
      {.listShort = "List NeMo projects",
       .listTitle = "Projects",
       .getShort = "Get a NeMo project",
       .recordTitle = "Project",
       .deleteShort = "Delete a NeMo project",
       .createShort = "Create a NeMo project",
       .updateShort = "Update a NeMo project's description"},
      &train::NewProjects,
      [](const cli::Command& cmd) {
        api::NemoProjectCreate body;
        body.Name = cmd.GetString("name");
        body.Description = changedString(cmd, "description");
        return body;
      },
      [](const cli::Command& cmd) {
        api::NemoProjectUpdate body;
        body.Description = cmd.GetString("description");
        return body;
      });
  made.create->Flags().String("name", 0, "", "project name (required)").MarkRequired();
  made.create->Flags().String("description", 0, "", "description");
  made.update->Flags().String("description", 0, "", "description").MarkRequired();
  nemoScopedFlags({made.create, made.update});
}

void attachExecutionProfiles(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "execution-profile", .shortHelp = "List the cluster's NeMo execution profiles"});
  clusterLeaf(group, listCmd("List the cluster's NeMo execution profiles", "Execution Profiles",
                             [](cli::Command& cmd, tarnwell::Client& c) {
                               return train::NewExecutionProfiles(c).List(runContext(cmd));
                             }));
}

// ---- runs ------------------------------------------------------------------

// The nine operations of one run kind, over the kind's service.
template <class Svc, class Create>
struct NemoRuns {
  std::string noun;  // "Training Run"
  Svc (*make)(tarnwell::Client&);
  // Builds the create record from the command's flags and --file.
  Expected<Create> (*build)(const cli::Command&, std::istream&);
};

// Reads one page of a run's log, or with --all every page from the given
// cursor on, and prints the lines (or the JSON object of entries and cursor).
template <class Svc>
Status runLogs(cli::Command& cmd, const std::string& name, Svc (*make)(tarnwell::Client&)) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  const bool all = cmd.GetBool("all");
  train::RunLogsOptions o;
  static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd);
  o.Limit = cmd.GetInt("limit");
  o.Cursor = cmd.GetString("cursor");
  o.Tail = cmd.GetInt("tail");
  const Context ctx = runContext(cmd);
  Svc svc = make(*client);

  std::vector<api::NemoJobLogEntry> entries;
  std::optional<std::string> next;
  train::LogPageFetch fetch = [&](const std::string& cursor) {
    o.Cursor = cursor;
    return svc.Logs(ctx, name, o);
  };
  auto onPage = [&](const train::LogPage& page) {
    entries.insert(entries.end(), page.Items.begin(), page.Items.end());
    next = page.Pagination.NextCursor;
    return all;
  };
  if (auto s = train::FollowLogs(fetch, o.Cursor, onPage); !s) return s;

  auto f = Formatter(cmd);
  if (f.JSON) {
    LogsOutput out;
    if (!entries.empty()) out.Entries = std::move(entries);
    out.NextCursor = next;
    return f.RenderGet(out, "");
  }
  std::string text;
  for (const auto& e : entries) text += formatLogEntry(e) + "\n";
  if (auto s = writeOut(text); !s) return s;
  if (next && !next->empty()) {
    if (auto s = output::Stderr().Write(fmt::format("more: --cursor {}\n", *next)); !s)
      return WrapFail("writing output", s.error());
  }
  return {};
}

template <class Svc, class Create>
void runCommands(cli::Command& group, const std::string& plural, const NemoRuns<Svc, Create>& k) {
  const std::string noun = LowerASCII(k.noun);
  const std::string nounTitle = k.noun;
  auto make = k.make;
  std::vector<cli::Command*> all;

  auto& list =
      add(group, listCmd("List NeMo " + LowerASCII(plural), plural, [make](cli::Command& cmd, tarnwell::Client& c) {
            train::RunListOptions o;
            static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd);
            o.Project = cmd.GetString("project");
            o.Status = cmd.GetString("status");
            return make(c).List(runContext(cmd), o);
          }));
  list.Flags().String("project", 0, "", "only runs in this NeMo project");
  list.Flags().String("status", 0, "", "only runs in this status, such as active");
  all.push_back(&list);

  all.push_back(&add(group, getCmd("get [name]", "Get a NeMo " + noun, nounTitle,
                                   [make](cli::Command& cmd, tarnwell::Client& c, const std::string& n) {
                                     return make(c).Get(runContext(cmd), n, scopeFromFlags(cmd));
                                   })));

  auto build = k.build;
  auto& create = add(group, std::make_unique<cli::Command>(cli::CommandSpec{
                                .use = "create",
                                .shortHelp = "Create a NeMo " + noun + " from a JSON spec",
                                .run = [make, build, nounTitle](cli::Command& cmd, const cli::Args&) -> Status {
                                  auto client = clusterClient(cmd);
                                  if (!client) return Fail(client.error());
                                  auto body = build(cmd, cmd.In());
                                  if (!body) return Fail(body.error());
                                  auto rec = make(*client).Create(runContext(cmd), *body, scopeFromFlags(cmd));
                                  if (!rec) return Fail(rec.error());
                                  return Formatter(cmd).RenderCreate(*rec, nounTitle, "");
                                },
                            }));
  create.Flags().String("file", 'f', "", "JSON request body, - for stdin (required)").MarkRequired();
  create.Flags().String("name", 0, "", "run name, overriding the file's");
  create.Flags().String("project", 0, "", "NeMo project, overriding the file's");
  create.Flags().String("compute-pool", 0, "",
                        "NeMo compute pool reference to run on (name, or <namespace>/<name> for a pool shared with "
                        "the team), overriding the file's; optional when the team has one");
  create.Flags().String("description", 0, "", "description, overriding the file's");
  all.push_back(&create);

  all.push_back(&add(group, getCmd("status [name]", "Get the status of a NeMo " + noun, nounTitle + " Status",
                                   [make](cli::Command& cmd, tarnwell::Client& c, const std::string& n) {
                                     return make(c).Status(runContext(cmd), n, scopeFromFlags(cmd));
                                   })));

  auto& logs = add(group, std::make_unique<cli::Command>(cli::CommandSpec{
                              .use = "logs [name]",
                              .shortHelp = "Get the log of a NeMo " + noun,
                              .longHelp = "Prints one page of the run's log. Pass the printed cursor back with "
                                          "--cursor for the next page, or use --all to read every page.",
                              .args = cli::ArgCheck::Exactly(1),
                              .run = [make](cli::Command& cmd, const cli::Args& args) -> Status {
                                return runLogs<Svc>(cmd, args[0], make);
                              },
                          }));
  logs.Flags().Int("limit", 0, 0, "lines per page (server default when 0)");
  logs.Flags().Int("tail", 0, 0, "only the last N lines");
  logs.Flags().String("cursor", 0, "", "continue from a previous page's cursor");
  logs.Flags().Bool("all", 0, false, "read every page");
  all.push_back(&logs);

  const std::string resultsTitle = nounTitle + " Results";
  all.push_back(&add(group, std::make_unique<cli::Command>(cli::CommandSpec{
                                .use = "results [name]",
                                .shortHelp = "List the results of a NeMo " + noun,
                                .args = cli::ArgCheck::Exactly(1),
                                .run = [make, resultsTitle](cli::Command& cmd, const cli::Args& args) -> Status {
                                  auto client = clusterClient(cmd);
                                  if (!client) return Fail(client.error());
                                  auto list = make(*client).Results(runContext(cmd), args[0], scopeFromFlags(cmd));
                                  if (!list) return Fail(list.error());
                                  auto f = Formatter(cmd);
                                  // A run without results reads as null, as one value.
                                  if (f.JSON && list->empty()) return f.RenderGet(json::Any(), resultsTitle);
                                  if (f.JSON) return f.RenderGet(*list, resultsTitle);
                                  return f.RenderList(*list, resultsTitle);
                                },
                            })));

  const std::string resultTitle = nounTitle + " Result";
  all.push_back(&add(group, std::make_unique<cli::Command>(cli::CommandSpec{
                                .use = "result [name] [result]",
                                .shortHelp = "Get one result of a NeMo " + noun,
                                .args = cli::ArgCheck::Exactly(2),
                                .run = [make, resultTitle](cli::Command& cmd, const cli::Args& args) -> Status {
                                  auto client = clusterClient(cmd);
                                  if (!client) return Fail(client.error());
                                  auto rec =
                                      make(*client).Result(runContext(cmd), args[0], args[1], scopeFromFlags(cmd));
                                  if (!rec) return Fail(rec.error());
                                  return Formatter(cmd).RenderGet(*rec, resultTitle);
                                },
                            })));

  all.push_back(&add(group, getCmd("cancel [name]", "Cancel a NeMo " + noun, nounTitle,
                                   [make](cli::Command& cmd, tarnwell::Client& c, const std::string& n) {
                                     return make(c).Cancel(runContext(cmd), n, scopeFromFlags(cmd));
                                   })));

  all.push_back(&add(group, deleteCmd("Delete a NeMo " + noun, nounTitle,
                                      [make](cli::Command& cmd, tarnwell::Client& c, const std::string& n) {
                                        return make(c).Delete(runContext(cmd), n, scopeFromFlags(cmd));
                                      })));
  nemoScopedFlags(all);
}

}  // namespace

void attachNemoCommands(cli::Command& nemo) {
  auto& training =
      newGroup(nemo, {.use = "training-run", .shortHelp = "Manage NeMo training runs (Automodel customization jobs)"});
  runCommands(training, "Training Runs",
              NemoRuns<train::TrainingRuns, api::NemoTrainingRunCreate>{"Training Run", &train::NewTrainingRuns,
                                                                        trainingRunCreateFromFlags});
  auto& evaluation = newGroup(nemo, {.use = "evaluation-run", .shortHelp = "Manage NeMo evaluation runs"});
  runCommands(evaluation, "Evaluation Runs",
              NemoRuns<train::EvaluationRuns, api::NemoEvaluationRunCreate>{"Evaluation Run", &train::NewEvaluationRuns,
                                                                            evaluationRunCreateFromFlags});
  attachMetrics(nemo);
  attachFilesets(nemo);
  attachModels(nemo);
  attachAdapters(nemo);
  attachProjects(nemo);
  attachExecutionProfiles(nemo);
}

}  // namespace zrk::cmd
