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

// Declares --namespace on top of what newClusterLeaf sets up and hands back the command with both
// flag handles. The handle is only a key at this point: handlers keep it and pass it to
// scopeFromFlags once the command line has been parsed.
NemoLeaf newNemoLeaf(cli::Command& parent, cli::CommandSpec spec) {
  auto leaf = newClusterLeaf(parent, std::move(spec));
  auto ns = leaf.cmd.Flags().String("namespace", 0, "", "another team's namespace (nemo:admin only)");
  return {leaf.cmd, leaf.cluster, ns};
}

// Reads the --file source and has three outcomes: a failure, success with text untouched because
// no file was named, and success with text filled. Text is assigned only after a read succeeded,
// so a caller can take a set value as proof that a source was read. The test is on the flag's
// value, so --file "" counts as no file.
Status nemoReadFileText(const cli::Command& cmd, const cli::StringFlag& file, std::istream& in,
                        std::optional<std::string>& text) {
  const std::string& path = file.Get(cmd);
  if (path.empty()) return {};
  // The dash has to be tested before the path is opened, or it would be looked up as a file name.
  // A file really named - can still be given as ./-.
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

// Name and type are not marked required because the file may supply them. metricCreateFromFlags
// checks for them after file and flags have been merged.
MetricCreateFlags metricCreateFlags(cli::FlagSet& f) {
  return {
      .file = f.String("file", 'f', "", "JSON metric definition, - for stdin"),
      .name = f.String("name", 0, "", "metric name, overriding the file's"),
      .type = f.String("type", 0, "", "metric type, overriding the file's"),
      .project = f.String("project", 0, "", "NeMo project, overriding the file's"),
  };
}

// This command has no --file, so the name can come from nowhere else and is marked required. The
// false default of --cache is not sent by itself: filesetCreateFromFlags passes the value on only
// when the flag was given.
FilesetCreateFlags filesetCreateFlags(cli::FlagSet& f) {
  return {
      .name = f.String("name", 0, "", "fileset name (required)").MarkRequired(),
      .description = f.String("description", 0, "", "description"),
      .project = f.String("project", 0, "", "NeMo project"),
      .purpose = f.String("purpose", 0, "", "purpose, such as dataset or model"),
      .storage = f.String("storage", 0, "", "storage backend as JSON"),
      .metadata = f.String("metadata", 0, "", "metadata as JSON"),
      .cache = f.Bool("cache", 0, false, "cache the fileset's files on the cluster"),
  };
}

// No flag is required by itself, since any one of them makes a valid update. The rule that at
// least one must be given is kept by filesetUpdateFromFlags, so a flag added here also has to be
// added to its check.
FilesetUpdateFlags filesetUpdateFlags(cli::FlagSet& f) {
  return {
      .description = f.String("description", 0, "", "description"),
      .project = f.String("project", 0, "", "NeMo project"),
      .purpose = f.String("purpose", 0, "", "purpose"),
      .metadata = f.String("metadata", 0, "", "metadata as JSON"),
  };
}

// Leaves the name and project members of ModelFlags unset, as update declares neither flag. Code
// that takes a ModelFlags must therefore test those two before using them.
ModelFlags modelUpdateFlags(cli::FlagSet& f) {
  return {
      .file = f.String("file", 'f', "", "JSON request body, - for stdin"),
      .description = f.String("description", 0, "", "description"),
      .fileset = f.String("fileset", 0, "", "fileset holding the model's files"),
      .baseModel = f.String("base-model", 0, "", "model this one was fine-tuned from"),
      .finetuningType = f.String("finetuning-type", 0, "", "fine-tuning type, such as lora"),
  };
}

// Builds on the update flags, so a flag added to modelUpdateFlags shows up on both commands and
// needs reading in both modelCreateFromFlags and modelUpdateFromFlags. Flags meant for create
// alone belong here.
ModelFlags modelCreateFlags(cli::FlagSet& f) {
  ModelFlags flags = modelUpdateFlags(f);
  flags.name = f.String("name", 0, "", "model name, overriding the file's");
  flags.project = f.String("project", 0, "", "NeMo project");
  return flags;
}

// The four required flags are the ones adapterCreateFromFlags reads with a plain Get. The others
// are read through changed, which keeps a flag that was not given apart from one given its default
// value.
AdapterCreateFlags adapterCreateFlags(cli::FlagSet& f) {
  return {
      .name = f.String("name", 0, "", "adapter name (required)").MarkRequired(),
      .model = f.String("model", 0, "", "base model (required)").MarkRequired(),
      .fileset = f.String("fileset", 0, "", "fileset holding the adapter weights (required)").MarkRequired(),
      .finetuningType = f.String("finetuning-type", 0, "", "fine-tuning type, such as lora (required)").MarkRequired(),
      .loraConfig = f.String("lora-config", 0, "", "LoRA configuration as JSON"),
      .description = f.String("description", 0, "", "description"),
      .enabled = f.Bool("enabled", 0, true, "whether the adapter can be served"),
  };
}

// The true default of --enabled does not reach the request by itself. Updating only the
// description leaves Enabled absent, while --enabled=false sends an explicit false.
AdapterUpdateFlags adapterUpdateFlags(cli::FlagSet& f) {
  return {
      .description = f.String("description", 0, "", "description"),
      .fileset = f.String("fileset", 0, "", "fileset holding the adapter weights"),
      .enabled = f.Bool("enabled", 0, true, "whether the adapter can be served"),
  };
}

// One flag set for both training and evaluation runs. The file is required because the flags cover
// just the name, project, compute pool and description; the rest of a run's definition can come
// from the file alone.
RunCreateFlags runCreateFlags(cli::FlagSet& f) {
  return {
      .file = f.String("file", 'f', "", "JSON request body, - for stdin (required)").MarkRequired(),
      .name = f.String("name", 0, "", "run name, overriding the file's"),
      .project = f.String("project", 0, "", "NeMo project, overriding the file's"),
      .computePool =
          f.String("compute-pool", 0, "",
                   "NeMo compute pool reference to run on (name, or <namespace>/<name> for a pool shared with "
                   "the team), overriding the file's; optional when the team has one"),
      .description = f.String("description", 0, "", "description, overriding the file's"),
  };
}

namespace {

using JSONMap = std::map<std::string, json::Any>;

// A JSON-object flag: nothing when not given, else its value decoded as an
// object (an empty value is not one).
Expected<std::optional<JSONMap>> jsonMapFlag(const cli::Command& cmd, const cli::StringFlag& flag) {
  // The result has two layers: the outer one carries a decoding failure, the inner one says
  // whether the flag was given. No --metadata gives success with nothing inside, '{"a":1}' gives a
  // map of one entry, and '{}' gives a map that is set but empty, which filesetUpdateFromFlags
  // accepts as a change.
  auto text = changed(cmd, flag);
  if (!text) return std::optional<JSONMap>{};
  JSONMap m;
  if (auto s = decodeJSONInto(flag.Name(), *text, m); !s) return Fail(s.error());
  return std::optional<JSONMap>{std::move(m)};
}

// Whether an update record would be sent as {}: every member absent.
template <class T>
bool emptyRecord(const T& rec) {
  // Encoding the record instead of testing its members means that a member added later is covered
  // without a change here. It relies on absent members being left out of the JSON. A record that
  // cannot be encoded counts as not empty, so the caller does not report it as having nothing to
  // update.
  auto text = json::TryEncode(rec);
  return text && *text == "{}";
}

}  // namespace

// Lays the flags over the file: a file naming the metric a together with --name b gives a body
// named b. A flag that was not given leaves the file's value alone.
Expected<api::NemoMetricCreate> metricCreateFromFlags(const cli::Command& cmd, const MetricCreateFlags& flags,
                                                      std::istream& in) {
  api::NemoMetricCreate body;
  // The file has to be decoded before the flags are applied. In the other order its values would
  // replace the ones given on the command line.
  if (auto s = nemoReadFile(cmd, flags.file, in, body); !s) return Fail(s.error());
  if (auto v = changed(cmd, flags.name)) body.Name = *v;
  if (auto v = changed(cmd, flags.type)) body.MetricType = *v;
  if (auto v = changed(cmd, flags.project)) body.Project = *v;
  // Checked on the merged body, so the name may come from the file and the type from a flag, or
  // the other way round. An explicit --name "" overrides the file's name with an empty one and
  // fails here.
  if (body.Name.empty() || body.MetricType.empty())
    return Fail("a metric needs a name and a type, from --name/--type or --file");
  return body;
}

// Both JSON flags are decoded before the body is filled, so a malformed value ends the command
// with no request made. The storage error is reported first when both are malformed.
Expected<api::NemoDatasetCreate> filesetCreateFromFlags(const cli::Command& cmd, const FilesetCreateFlags& flags) {
  auto storage = jsonMapFlag(cmd, flags.storage);
  if (!storage) return Fail(storage.error());
  auto metadata = jsonMapFlag(cmd, flags.metadata);
  if (!metadata) return Fail(metadata.error());
  api::NemoDatasetCreate body;
  body.Name = flags.name.Get(cmd);
  // The optional members take the result of changed directly, so not given stays absent while
  // --description "" becomes a set, empty description.
  body.Description = changed(cmd, flags.description);
  body.Project = changed(cmd, flags.project);
  body.Purpose = changed(cmd, flags.purpose);
  body.Storage = std::move(*storage);
  body.Metadata = std::move(*metadata);
  // Three states are possible: absent without the flag, true with --cache and false with
  // --cache=false. Reading it with Get would turn the first into an explicit false.
  body.Cache = changed(cmd, flags.cache);
  return body;
}

Expected<api::NemoDatasetUpdate> filesetUpdateFromFlags(const cli::Command& cmd, const FilesetUpdateFlags& flags) {
  auto metadata = jsonMapFlag(cmd, flags.metadata);
  if (!metadata) return Fail(metadata.error());
  api::NemoDatasetUpdate body;
  body.Metadata = std::move(*metadata);
  body.Description = changed(cmd, flags.description);
  body.Project = changed(cmd, flags.project);
  body.Purpose = changed(cmd, flags.purpose);
  // Tests whether each member is set, not what it holds, so --description "" or --metadata '{}' is
  // a valid update. A new updatable field has to join this condition, or giving it alone would be
  // refused.
  if (!body.Metadata && !body.Description && !body.Project && !body.Purpose)
    return Fail("nothing to update: set --description, --project, --purpose or --metadata");
  return body;
}

// Merges in the same order as metricCreateFromFlags: file first, then each given flag on top. Only
// the name is demanded, and only after the merge, because either source may supply it.
Expected<api::NemoModelCreate> modelCreateFromFlags(const cli::Command& cmd, const ModelFlags& flags,
                                                    std::istream& in) {
  api::NemoModelCreate body;
  if (auto s = nemoReadFile(cmd, flags.file, in, body); !s) return Fail(s.error());
  // The flag itself is optional inside ModelFlags, so its presence is tested before it is
  // dereferenced. modelCreateFlags sets it; a ModelFlags straight from modelUpdateFlags has it
  // unset.
  if (flags.name)
    if (auto v = changed(cmd, *flags.name)) body.Name = *v;
  if (auto v = changed(cmd, flags.description)) body.Description = *v;
  if (flags.project)
    if (auto v = changed(cmd, *flags.project)) body.Project = *v;
  if (auto v = changed(cmd, flags.fileset)) body.Fileset = *v;
  if (auto v = changed(cmd, flags.baseModel)) body.BaseModel = *v;
  if (auto v = changed(cmd, flags.finetuningType)) body.FinetuningType = *v;
  if (body.Name.empty()) return Fail("a model needs a name, from --name or --file");
  return body;
}

// Ignores the name and project members of ModelFlags, which update does not declare. The model to
// change is named by the command's argument, not by the body.
Expected<api::NemoModelUpdate> modelUpdateFromFlags(const cli::Command& cmd, const ModelFlags& flags,
                                                    std::istream& in) {
  api::NemoModelUpdate body;
  if (auto s = nemoReadFile(cmd, flags.file, in, body); !s) return Fail(s.error());
  if (auto v = changed(cmd, flags.description)) body.Description = *v;
  if (auto v = changed(cmd, flags.fileset)) body.Fileset = *v;
  if (auto v = changed(cmd, flags.baseModel)) body.BaseModel = *v;
  if (auto v = changed(cmd, flags.finetuningType)) body.FinetuningType = *v;
  // Looks at the encoded record and not at the flags, because the file can set members that have
  // no flag. A file holding just {} with no field flag is refused in the same way as no input at
  // all.
  if (emptyRecord(body)) return Fail("nothing to update: set --file or a field flag");
  return body;
}

// Decodes the LoRA configuration first, so malformed JSON stops the command before a body exists.
// The members read with Get belong to required flags, and the rest stay absent unless given.
Expected<api::NemoAdapterCreate> adapterCreateFromFlags(const cli::Command& cmd, const AdapterCreateFlags& flags) {
  auto lora = jsonMapFlag(cmd, flags.loraConfig);
  if (!lora) return Fail(lora.error());
  api::NemoAdapterCreate body;
  body.Name = flags.name.Get(cmd);
  body.Model = flags.model.Get(cmd);
  body.Fileset = flags.fileset.Get(cmd);
  body.FinetuningType = flags.finetuningType.Get(cmd);
  body.LoraConfig = std::move(*lora);
  body.Description = changed(cmd, flags.description);
  // The flag's default (true) alone is never sent.
  body.Enabled = changed(cmd, flags.enabled);
  return body;
}

Expected<api::NemoAdapterUpdate> adapterUpdateFromFlags(const cli::Command& cmd, const AdapterUpdateFlags& flags) {
  api::NemoAdapterUpdate body;
  body.Description = changed(cmd, flags.description);
  body.Enabled = changed(cmd, flags.enabled);
  body.Fileset = changed(cmd, flags.fileset);
  // Enabled is an optional here, so the test asks whether it is set and not whether it is true.
  // With --enabled=false alone the member holds false, counts as present, and the update goes
  // ahead.
  if (!body.Description && !body.Enabled && !body.Fileset)
    return Fail("nothing to update: set --description, --enabled or --fileset");
  return body;
}

namespace {

// Shared by both run kinds, which works because their create records use the same names for these
// four members. The file is decoded first and given flags win over it. No member is checked
// afterwards, so a body without a name is returned as it is.
template <class Create>
Expected<Create> runCreateFromFlags(const cli::Command& cmd, const RunCreateFlags& flags, std::istream& in) {
  Create body;
  if (auto s = nemoReadFile(cmd, flags.file, in, body); !s) return Fail(s.error());
  if (auto v = changed(cmd, flags.name)) body.Name = *v;
  if (auto v = changed(cmd, flags.project)) body.Project = *v;
  if (auto v = changed(cmd, flags.computePool)) body.ComputePool = *v;
  if (auto v = changed(cmd, flags.description)) body.Description = *v;
  return body;
}

}  // namespace

// Gives the template instance a plain function name and signature, matching the build pointer in
// NemoRuns, which is how runCommands reaches it.
Expected<api::NemoTrainingRunCreate> trainingRunCreateFromFlags(const cli::Command& cmd, const RunCreateFlags& flags,
                                                                std::istream& in) {
  return runCreateFromFlags<api::NemoTrainingRunCreate>(cmd, flags, in);
}

Expected<api::NemoEvaluationRunCreate> evaluationRunCreateFromFlags(const cli::Command& cmd,
                                                                    const RunCreateFlags& flags, std::istream& in) {
  return runCreateFromFlags<api::NemoEvaluationRunCreate>(cmd, flags, in);
}

// Joins whichever parts are present: a timestamp T, step train and message done give "T [train]
// done", and without the step "T done". The separating space belongs to the part before it, so an
// entry without a message ends in a space. No newline is added; runLogs does that.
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
  // Optional around the vector so that no entries can be told from a list: runLogs leaves it unset
  // when nothing was read, and the output then shows null instead of [].
  std::optional<std::vector<api::NemoJobLogEntry>> Entries;
  std::optional<std::string> NextCursor;
};

}  // namespace
}  // namespace zrk::cmd

// Written outside zrk::cmd because a template can be specialised only from a namespace that
// encloses it. It also has to stand before runLogs, whose RenderGet call on a LogsOutput needs
// these field names.
template <>
struct zrk::json::Record<zrk::cmd::LogsOutput> {
  using T = zrk::cmd::LogsOutput;
  static constexpr auto fields =
      std::make_tuple(json::Field("entries", &T::Entries), json::Field("next_cursor", &T::NextCursor));
};

namespace zrk::cmd {
namespace {

// The parent takes ownership of the new command, and the returned reference is for hanging
// subcommands on it. It is good for as long as the parent keeps the group.
cli::Command& newGroup(cli::Command& parent, cli::CommandSpec spec) {
  return parent.AddCommand(std::make_unique<cli::Command>(std::move(spec)));
}

// ---- the store's commands ----------------------------------------------------

// In place of a request builder: the resource has no such command.
struct NoBuild {};

// list, get [name] and delete [name] of one resource, then create and update
// [name] when given their request builders, over the service make(client)
// gives: List(ctx, scope, filter) (List(ctx, scope) for a service without a
// filter), Get(ctx, name, scope), Delete(ctx, name, scope), Create(ctx,
// body, scope), Update(ctx, name, body, scope). A builder is declare(flags)
// -> build: it declares the command's own flags and returns build(cmd) ->
// Expected<body>, which reads them.
template <class Make, class CreateBuild = NoBuild, class UpdateBuild = NoBuild>
void storeCommands(cli::Command& group, const ResourceRow& row, Make make, CreateBuild create = {},
                   UpdateBuild update = {}) {
  auto list = newNemoLeaf(group, {.use = "list", .shortHelp = row.listShort});
  // Stays empty for a resource whose row names no filter flag, as with projects. The handler
  // captures it by value and passes an empty filter in that case.
  std::optional<cli::StringFlag> filter;
  if (!row.filterFlag.empty()) filter = list.cmd.Flags().String(row.filterFlag, 0, "", row.filterHelp);
  // Everything the handler needs is captured by value, because storeCommands has returned long
  // before the command runs. A reference to list, filter or make would dangle by then.
  list.cmd.run = listHandler(
      list.cluster, row.listTitle, {}, [make, ns = list.ns, filter](cli::Command& cmd, tarnwell::Client& c) {
        auto svc = make(c);
        // Picks the List form at compile time by asking whether the service accepts a third,
        // string argument. The type of svc depends on Make, so the branch not chosen is not
        // compiled for that service; a plain if would demand both forms from every one.
        if constexpr (requires { svc.List(runContext(cmd), scopeFromFlags(cmd, ns), std::string()); })
          return svc.List(runContext(cmd), scopeFromFlags(cmd, ns), filter ? filter->Get(cmd) : std::string());
        else
          return svc.List(runContext(cmd), scopeFromFlags(cmd, ns));
      });

  // Each leaf declares its own --namespace, so each handler must capture the ns of its own leaf.
  // Using another leaf's handle would read a flag that belongs to a different command.
  auto get = newNemoLeaf(
      group,
      {.use = fmt::format("get [{}]", row.getName), .shortHelp = row.getShort, .args = cli::ArgCheck::Exactly(1)});
  get.cmd.run = getHandler(get.cluster, row.recordTitle,
                           [make, ns = get.ns](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                             return make(c).Get(runContext(cmd), name, scopeFromFlags(cmd, ns));
                           });

  auto del =
      newNemoLeaf(group, {.use = "delete [name]", .shortHelp = row.deleteShort, .args = cli::ArgCheck::Exactly(1)});
  del.cmd.run = deleteHandler(del.cluster, row.recordTitle,
                              [make, ns = del.ns](cli::Command& cmd, tarnwell::Client& c, const std::string& name) {
                                return make(c).Delete(runContext(cmd), name, scopeFromFlags(cmd, ns));
                              });

  // Decided at compile time, since a NoBuild cannot be called like a builder. The metric group
  // passes no update builder, for example, and so gets list, get, delete and create but no update
  // command.
  if constexpr (!std::is_same_v<CreateBuild, NoBuild>) {
    auto leaf = newNemoLeaf(group, {.use = "create", .shortHelp = row.createShort});
    // create(...) runs now, while the tree is being built, and declares the command's flags; what
    // it returns is the function that reads them when the command runs. The body parameter is
    // generic because each resource has its own record type.
    leaf.cmd.run = createHandler(leaf.cluster, row.recordTitle, create(leaf.cmd.Flags()),
                                 [make, ns = leaf.ns](cli::Command& cmd, tarnwell::Client& c, const auto& body) {
                                   return make(c).Create(runContext(cmd), body, scopeFromFlags(cmd, ns));
                                 });
  }
  if constexpr (!std::is_same_v<UpdateBuild, NoBuild>) {
    auto leaf = newNemoLeaf(group, {.use = fmt::format("update [{}]", row.getName),
                                    .shortHelp = row.updateShort,
                                    .args = cli::ArgCheck::Exactly(1)});
    // Mind the order of the arguments: the callback receives the body before the name, while the
    // service's Update takes the name before the body.
    leaf.cmd.run = updateHandler(
        leaf.cluster, row.recordTitle, update(leaf.cmd.Flags()),
        [make, ns = leaf.ns](cli::Command& cmd, tarnwell::Client& c, const auto& body, const std::string& name) {
          return make(c).Update(runContext(cmd), name, body, scopeFromFlags(cmd, ns));
        });
  }
}

// The builder of storeCommands that declares flags with declare and reads
// them with read(cmd, flags, stdin).
template <class Declare, class Read>
auto withIn(Declare declare, Read read) {
  // Works in two stages. The outer lambda is called once while the tree is built and declares the
  // flags; the inner one keeps the resulting handles and reads them when the command runs. Passing
  // cmd.In() at that later moment is what lets --file - read the command's input.
  return [declare, read](cli::FlagSet& f) {
    return [flags = declare(f), read](cli::Command& cmd) { return read(cmd, flags, cmd.In()); };
  };
}
template <class Declare, class Read>
auto withFlags(Declare declare, Read read) {
  // The same two stages as withIn, for readers that take no input stream because their command has
  // no --file.
  return [declare, read](cli::FlagSet& f) {
    return [flags = declare(f), read](const cli::Command& cmd) { return read(cmd, flags); };
  };
}

// The --type on list filters metrics, while the --type on create sets the new metric's type. They
// do not clash because each leaf has its own flag set.
void attachMetrics(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "metric", .shortHelp = "Manage NeMo evaluation metrics"});
  storeCommands(group,
                {.listShort = "List NeMo metrics",
                 .listTitle = "Metrics",
                 .filterFlag = "type",
                 .filterHelp = "only metrics of this type",
                 .getShort = "Get a NeMo metric",
                 .recordTitle = "Metric",
                 .deleteShort = "Delete a NeMo metric",
                 .createShort = "Create a NeMo metric from a JSON definition"},
                &train::NewMetrics, withIn(metricCreateFlags, metricCreateFromFlags));
}

// Takes the common commands from storeCommands, then adds files and upload by hand, as neither
// fits the list, get, delete, create and update pattern.
void attachFilesets(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "fileset", .shortHelp = "Manage NeMo filesets (datasets and model files)"});
  storeCommands(group,
                {.listShort = "List NeMo filesets",
                 .listTitle = "Filesets",
                 .filterFlag = "purpose",
                 .filterHelp = "only filesets with this purpose",
                 .getShort = "Get a NeMo fileset",
                 .recordTitle = "Fileset",
                 .deleteShort = "Delete a NeMo fileset",
                 .createShort = "Create a NeMo fileset",
                 .updateShort = "Update a NeMo fileset"},
                &train::NewFilesets, withFlags(filesetCreateFlags, filesetCreateFromFlags),
                withFlags(filesetUpdateFlags, filesetUpdateFromFlags));

  auto files = newNemoLeaf(
      group,
      {.use = "files [name]", .shortHelp = "List the files in a NeMo fileset", .args = cli::ArgCheck::Exactly(1)});
  auto path = files.cmd.Flags().String("path", 0, "", "only files under this path");
  files.cmd.run = [cluster = files.cluster, ns = files.ns, path](cli::Command& cmd, const cli::Args& args) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    train::FileListOptions o;
    // The list options derive from Scope. Assigning through a base reference fills in just that
    // part and leaves the options' own members, such as Path, to be set separately.
    static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd, ns);
    o.Path = path.Get(cmd);
    return Formatter(cmd).RenderList(train::NewFilesets(*client).Files(runContext(cmd), args[0], o), "Fileset Files",
                                     {"path", "size", "cache_status"});
  };
  attachNemoUploadCommand(group);
}

// Uses withIn for both builders because create and update each accept a --file that may be stdin.
// The --project on list is a filter, on create it is a field of the new model, and update has
// none.
void attachModels(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "model", .shortHelp = "Manage NeMo models"});
  storeCommands(group,
                {.listShort = "List NeMo models",
                 .listTitle = "Models",
                 .filterFlag = "project",
                 .filterHelp = "only models in this NeMo project",
                 .getShort = "Get a NeMo model",
                 .recordTitle = "Model",
                 .deleteShort = "Delete a NeMo model",
                 .createShort = "Create a NeMo model",
                 .updateShort = "Update a NeMo model"},
                &train::NewModels, withIn(modelCreateFlags, modelCreateFromFlags),
                withIn(modelUpdateFlags, modelUpdateFromFlags));
}

void attachAdapters(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "adapter", .shortHelp = "Manage NeMo adapters"});
  storeCommands(group,
                {.listShort = "List NeMo adapters",
                 .listTitle = "Adapters",
                 .filterFlag = "model",
                 .filterHelp = "only adapters of this model",
                 .getShort = "Get a NeMo adapter",
                 .recordTitle = "Adapter",
                 .deleteShort = "Delete a NeMo adapter",
                 .createShort = "Create a NeMo adapter",
                 .updateShort = "Update a NeMo adapter"},
                &train::NewAdapters, withFlags(adapterCreateFlags, adapterCreateFromFlags),
                withFlags(adapterUpdateFlags, adapterUpdateFromFlags));
}

// The row names no filter flag, so list gets none. The two builders are written in place, with the
// same declare-then-read stages that withFlags provides.
void attachProjects(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "project", .shortHelp = "Manage NeMo projects"});
  storeCommands(
      group,
      {.listShort = "List NeMo projects",
       .listTitle = "Projects",
       .getShort = "Get a NeMo project",
       .recordTitle = "Project",
       .deleteShort = "Delete a NeMo project",
       .createShort = "Create a NeMo project",
       .updateShort = "Update a NeMo project's description"},
      &train::NewProjects,
      [](cli::FlagSet& f) {
        // The initialisers in the capture list run when the outer lambda is called, so the flags
        // are declared while the tree is built. Moving them into the body would declare them only
        // after parsing.
        return [name = f.String("name", 0, "", "project name (required)").MarkRequired(),
                description = f.String("description", 0, "", "description")](const cli::Command& cmd) {
          api::NemoProjectCreate body;
          body.Name = name.Get(cmd);
          body.Description = changed(cmd, description);
          return body;
        };
      },
      [](cli::FlagSet& f) {
        // Description is the one field that can be updated, so marking it required does the work
        // of the "nothing to update" checks in the other update builders.
        return [description = f.String("description", 0, "", "description").MarkRequired()](const cli::Command& cmd) {
          api::NemoProjectUpdate body;
          body.Description = description.Get(cmd);
          return body;
        };
      });
}

// A group with a single list command. Its call passes no scope, and no --namespace is declared
// here, unlike the commands made with newNemoLeaf.
void attachExecutionProfiles(cli::Command& nemo) {
  auto& group = newGroup(nemo, {.use = "execution-profile", .shortHelp = "List the cluster's NeMo execution profiles"});
  group.AddCommand(listCmd(
      "List the cluster's NeMo execution profiles", "Execution Profiles",
      [](cli::Command& cmd, tarnwell::Client& c) { return train::NewExecutionProfiles(c).List(runContext(cmd)); }));
}

// ---- runs ------------------------------------------------------------------

// The nine operations of one run kind, over the kind's service.
template <class Svc, class Create>
struct NemoRuns {
  // Written in title case because it is used as it stands in output titles; runCommands lowercases
  // it for help texts, such as "Create a NeMo training run from a JSON spec".
  std::string noun;  // "Training Run"
  // A plain function pointer, cheap to copy into each handler. It gives a service for a client at
  // the time a command runs, so no service exists while the tree is built.
  Svc (*make)(tarnwell::Client&);
  // Builds the create record from the command's flags and --file.
  Expected<Create> (*build)(const cli::Command&, const RunCreateFlags&, std::istream&);
};

// The flags of logs beside --cluster and --namespace.
struct RunLogsFlags {
  // These are handles, not values: runLogs reads them with Get once the command line has been
  // parsed.
  cli::IntFlag limit, tail;
  cli::StringFlag cursor;
  cli::BoolFlag all;
};

// Reads one page of a run's log, or with --all every page from the given
// cursor on, and prints the lines (or the JSON object of entries and cursor).
template <class Svc>
Status runLogs(cli::Command& cmd, const NemoLeaf& leaf, const RunLogsFlags& flags, const std::string& name,
               Svc (*make)(tarnwell::Client&)) {
  auto client = clusterClient(cmd, leaf.cluster);
  if (!client) return Fail(client.error());
  const bool all = flags.all.Get(cmd);
  train::RunLogsOptions o;
  static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd, leaf.ns);
  o.Limit = flags.limit.Get(cmd);
  o.Cursor = flags.cursor.Get(cmd);
  o.Tail = flags.tail.Get(cmd);
  const Context ctx = runContext(cmd);
  Svc svc = make(*client);

  std::vector<api::NemoJobLogEntry> entries;
  std::optional<std::string> next;
  // Each fetch changes only the cursor in the shared options, so the scope, limit and tail stay
  // the same for every page. The lambda refers to locals of this function and must not outlive the
  // call to FollowLogs.
  train::LogPageFetch fetch = [&](const std::string& cursor) {
    o.Cursor = cursor;
    return svc.Logs(ctx, name, o);
  };
  // The return value says whether to go on: false without --all, which stops after the first page,
  // and true with it. Entries pile up in order while next is overwritten, so in the end it holds
  // the cursor of the last page read.
  auto onPage = [&](const train::LogPage& page) {
    entries.insert(entries.end(), page.Items.begin(), page.Items.end());
    next = page.Pagination.NextCursor;
    return all;
  };
  // Nothing has been printed yet, so when a later page fails under --all the command ends with the
  // error and the pages already collected are not shown.
  if (auto s = train::FollowLogs(fetch, o.Cursor, onPage); !s) return s;

  auto f = Formatter(cmd);
  if (f.JSON) {
    LogsOutput out;
    // Entries may be moved from because this branch returns before the text output below would use
    // them. An empty list is left unset and so reads as null.
    if (!entries.empty()) out.Entries = std::move(entries);
    out.NextCursor = next;
    return f.RenderGet(out, "");
  }
  std::string text;
  for (const auto& e : entries) text += formatLogEntry(e) + "\n";
  if (auto s = writeOut(text); !s) return s;
  // The hint goes to standard error so that standard output carries nothing but log lines and can
  // be piped or saved. An absent or empty cursor means there is no further page to offer.
  if (next && !next->empty()) {
    if (auto s = output::Stderr().Write(fmt::format("more: --cursor {}\n", ShowControls(*next))); !s)
      return WrapFail("writing output", s.error());
  }
  return {};
}

// A command on one run whose record call(svc, ctx, name, scope) returns is
// shown under title: get, status and cancel.
template <class Svc, class Call>
void runRecordCmd(cli::Command& group, std::string use, std::string shortHelp, std::string title,
                  Svc (*make)(tarnwell::Client&), Call call) {
  auto leaf =
      newNemoLeaf(group, {.use = std::move(use), .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)});
  // Uses the get handler for cancel too, since all that matters here is that the call returns a
  // record to show. The service made for the call is a temporary bound to a const reference, so
  // the operation passed in must be a const member.
  leaf.cmd.run = getHandler(leaf.cluster, std::move(title),
                            [make, ns = leaf.ns, call](cli::Command& cmd, tarnwell::Client& c, const std::string& n) {
                              return call(make(c), runContext(cmd), n, scopeFromFlags(cmd, ns));
                            });
}

template <class Svc, class Create>
void runCommands(cli::Command& group, const std::string& plural, const NemoRuns<Svc, Create>& k) {
  const std::string noun = LowerASCII(k.noun);
  const std::string nounTitle = k.noun;
  // Copied out of k because the handlers below outlive it: attachNemoCommands passes a temporary
  // that is gone once this function returns. For the same reason no handler may capture k by
  // reference.
  auto make = k.make;

  auto list = newNemoLeaf(group, {.use = "list", .shortHelp = "List NeMo " + LowerASCII(plural)});
  auto project = list.cmd.Flags().String("project", 0, "", "only runs in this NeMo project");
  auto status = list.cmd.Flags().String("status", 0, "", "only runs in this status, such as active");
  // Runs can be filtered by both project and status, so the list takes an options record and not
  // the single filter string that storeCommands handles. Filters that were not given go in as
  // empty strings.
  list.cmd.run = listHandler(list.cluster, plural, {},
                             [make, ns = list.ns, project, status](cli::Command& cmd, tarnwell::Client& c) {
                               train::RunListOptions o;
                               static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd, ns);
                               o.Project = project.Get(cmd);
                               o.Status = status.Get(cmd);
                               return make(c).List(runContext(cmd), o);
                             });

  runRecordCmd(group, "get [name]", "Get a NeMo " + noun, nounTitle, make,
               [](const Svc& svc, const Context& ctx, const std::string& n, const tarnwell::Scope& sc) {
                 return svc.Get(ctx, n, sc);
               });

  auto create = newNemoLeaf(group, {.use = "create", .shortHelp = "Create a NeMo " + noun + " from a JSON spec"});
  // Calling runCreateFlags in the capture list declares the flags now, during setup, and keeps
  // their handles for the run. The build function and title are copied in from k.
  create.cmd.run = [make, build = k.build, nounTitle, leaf = create, flags = runCreateFlags(create.cmd.Flags())](
                       cli::Command& cmd, const cli::Args&) -> Status {
    auto client = clusterClient(cmd, leaf.cluster);
    if (!client) return Fail(client.error());
    // The client comes first, so a cluster that cannot be resolved is reported before the file is
    // read or any stdin is consumed. The body is complete before the create call is made.
    auto body = build(cmd, flags, cmd.In());
    if (!body) return Fail(body.error());
    auto rec = make(*client).Create(runContext(cmd), *body, scopeFromFlags(cmd, leaf.ns));
    if (!rec) return Fail(rec.error());
    return Formatter(cmd).RenderCreate(*rec, nounTitle, "");
  };

  runRecordCmd(group, "status [name]", "Get the status of a NeMo " + noun, nounTitle + " Status", make,
               [](const Svc& svc, const Context& ctx, const std::string& n, const tarnwell::Scope& sc) {
                 return svc.Status(ctx, n, sc);
               });

  auto logs = newNemoLeaf(group, {
                                     .use = "logs [name]",
                                     .shortHelp = "Get the log of a NeMo " + noun,
                                     .longHelp = "Prints one page of the run's log. Pass the printed cursor back with "
                                                 "--cursor for the next page, or use --all to read every page.",
                                     .args = cli::ArgCheck::Exactly(1),
                                 });
  // Designated initialisers have to follow the order in which RunLogsFlags declares its members.
  // The zero defaults of limit and tail are passed on to the service as they are.
  const RunLogsFlags logsFlags{
      .limit = logs.cmd.Flags().Int("limit", 0, 0, "lines per page (server default when 0)"),
      .tail = logs.cmd.Flags().Int("tail", 0, 0, "only the last N lines"),
      .cursor = logs.cmd.Flags().String("cursor", 0, "", "continue from a previous page's cursor"),
      .all = logs.cmd.Flags().Bool("all", 0, false, "read every page"),
  };
  logs.cmd.run = [make, leaf = logs, logsFlags](cli::Command& cmd, const cli::Args& args) -> Status {
    return runLogs<Svc>(cmd, leaf, logsFlags, args[0], make);
  };

  const std::string resultsTitle = nounTitle + " Results";
  auto results = newNemoLeaf(
      group,
      {.use = "results [name]", .shortHelp = "List the results of a NeMo " + noun, .args = cli::ArgCheck::Exactly(1)});
  results.cmd.run = [make, resultsTitle, leaf = results](cli::Command& cmd, const cli::Args& args) -> Status {
    auto client = clusterClient(cmd, leaf.cluster);
    if (!client) return Fail(client.error());
    // The results are gathered in full before anything is printed, so a failure gives an error and
    // no partial list.
    auto list = make(*client).Results(runContext(cmd), args[0], scopeFromFlags(cmd, leaf.ns)).All();
    if (!list) return Fail(list.error());
    auto f = Formatter(cmd);
    // A run without results reads as null, as one value.
    if (f.JSON && list->empty()) return f.RenderGet(json::Any(), resultsTitle);
    // JSON output prints the list as one value, just as the empty case above prints one null; only
    // the table output goes through RenderList.
    if (f.JSON) return f.RenderGet(*list, resultsTitle);
    return f.RenderList(*list, resultsTitle);
  };

  const std::string resultTitle = nounTitle + " Result";
  // Takes exactly two arguments, the run's name and then the result's, and they are passed to the
  // service in that order. The argument check is what makes both indexes valid.
  auto result = newNemoLeaf(group, {.use = "result [name] [result]",
                                    .shortHelp = "Get one result of a NeMo " + noun,
                                    .args = cli::ArgCheck::Exactly(2)});
  result.cmd.run = [make, resultTitle, leaf = result](cli::Command& cmd, const cli::Args& args) -> Status {
    auto client = clusterClient(cmd, leaf.cluster);
    if (!client) return Fail(client.error());
    auto rec = make(*client).Result(runContext(cmd), args[0], args[1], scopeFromFlags(cmd, leaf.ns));
    if (!rec) return Fail(rec.error());
    return Formatter(cmd).RenderGet(*rec, resultTitle);
  };

  // Asks the service to cancel and shows the record it returns under the run's own title, unlike
  // status, which has a title of its own.
  runRecordCmd(group, "cancel [name]", "Cancel a NeMo " + noun, nounTitle, make,
               [](const Svc& svc, const Context& ctx, const std::string& n, const tarnwell::Scope& sc) {
                 return svc.Cancel(ctx, n, sc);
               });

  auto del = newNemoLeaf(
      group, {.use = "delete [name]", .shortHelp = "Delete a NeMo " + noun, .args = cli::ArgCheck::Exactly(1)});
  del.cmd.run = deleteHandler(del.cluster, nounTitle,
                              [make, ns = del.ns](cli::Command& cmd, tarnwell::Client& c, const std::string& n) {
                                return make(c).Delete(runContext(cmd), n, scopeFromFlags(cmd, ns));
                              });
}

}  // namespace

// Only builds the command tree: the handlers create their clients when a command runs, so
// attaching needs no reachable cluster. Both run kinds go through runCommands and differ just in
// noun, service factory and body builder, so a change there affects training and evaluation alike.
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
