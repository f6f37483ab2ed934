// job script|submission|template list|get|create|update|delete: the
// collections of the platform's job-script service.

#include "cmd/platform/job.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/confirm.hpp"
#include "cmd/handler.hpp"
#include "core/file/file.hpp"
#include "core/json/elements.hpp"
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"

namespace zrk::cmd {

namespace {

using ServiceFactory = std::function<std::unique_ptr<job::BaseRestSDK>(const config::Settings&, auth::PersonaPtr)>;

// One subgroup: its names, texts and service.
struct JobResource {
  // Serves as the subcommand's name and also as the noun in the update flags' help, as in "new
  // script name".
  std::string group;     // "script"
  std::string helpNoun;  // "job script template": the short help texts
  std::string noun;      // "job template": messages and prompts
  std::string title;     // list title
  // Handed to the list renderer as the columns to show.
  std::vector<std::string> columns;
  std::string kind;  // get title and the kind of create/update/delete
  // Builds the service for one invocation, since settings and persona are known only when a
  // command runs.
  ServiceFactory service;

  // Puts the resource's noun into recordMessage, so create, update and delete word their results
  // alike.
  std::string message(std::string_view subject, std::string_view done) const {
    return recordMessage(noun, subject, done);
  }
};

// S must derive from job::BaseRestSDK and be constructible from the settings and a persona; the
// handlers then work through the base class alone.
template <class S>
ServiceFactory factory() {
  return [](const config::Settings& s, auth::PersonaPtr p) -> std::unique_ptr<job::BaseRestSDK> {
    return std::make_unique<S>(s, std::move(p));
  };
}

// A function-local static is built on first use and lives until the program ends. That matters
// because the command handlers keep a reference to it, not a copy.
const JobResource& scriptResource() {
  static const JobResource r{.group = "script",
                             .helpNoun = "job script",
                             .noun = "job script",
                             .title = "Job Scripts",
                             .columns = {"id", "name", "description"},
                             .kind = "Job Script",
                             .service = factory<job::JobScriptSDK>()};
  return r;
}
// Differs from the other two in showing a status column instead of the description.
const JobResource& submissionResource() {
  static const JobResource r{.group = "submission",
                             .helpNoun = "job submission",
                             .noun = "job submission",
                             .title = "Job Submissions",
                             .columns = {"id", "name", "status"},
                             .kind = "Job Submission",
                             .service = factory<job::JobSubmissionSDK>()};
  return r;
}
// Here helpNoun and noun differ: help texts say "job script template", while prompts and results
// say "job template".
const JobResource& templateResource() {
  static const JobResource r{.group = "template",
                             .helpNoun = "job script template",
                             .noun = "job template",
                             .title = "Job Templates",
                             .columns = {"id", "name", "description"},
                             .kind = "Job Template",
                             .service = factory<job::JobTemplateSDK>()};
  return r;
}

// The authenticated invocation's service of the subgroup.
Expected<std::unique_ptr<job::BaseRestSDK>> authService(cli::Command& cmd, const JobResource& r) {
  // The check precedes the dereferences below, which rely on an authenticated context with
  // settings and a persona.
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  const auto* ctx = clicontext::From(cmd);
  return r.service(*ctx->Settings, ctx->Persona);
}

// One JSON object from a file; null gives an empty object.
Expected<job::Body> readJSONFile(const cli::Command& cmd, const std::string& path) {
  auto text = file::ReadUserFile(runContext(cmd), path);
  if (!text) return WrapFail("reading JSON file", text.error());
  // Decoding into a Body makes a file with another JSON type at the top, such as an array, fail
  // here and not at the platform.
  auto body = json::Decode<job::Body>(*text);
  if (!body) return WrapFail("invalid JSON file", body.error());
  return std::move(*body);
}

// ---- handlers ----------------------------------------------------------

using QueryExtras = std::function<void(const cli::Command&, job::Query&)>;

// Collects the common parameters, lets the subgroup add its own, and passes the raw answer or its
// error on to renderListAnswer.
Status runJobList(cli::Command& cmd, const JobResource& r, const ListFlags& common, const QueryExtras& extras) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  job::Query query = collectListParams(cmd, common);
  // Runs after the common parameters, so for an equal key the subgroup's value would win.
  extras(cmd, query);
  const Context rc = runContext(cmd);
  // With no flag given the map is empty and the plain List call is used.
  auto raw = query.empty() ? (*svc)->List(rc) : (*svc)->ListWithQuery(rc, query);
  return renderListAnswer(Formatter(cmd), raw, r.title, r.columns);
}

Status runJobGet(cli::Command& cmd, const cli::Args& args, const JobResource& r) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  // args[0] exists because the command is declared with ArgCheck::Exactly(1); the same holds for
  // update and delete.
  auto raw = (*svc)->Get(runContext(cmd), args[0]);
  return renderRecord(raw, [&](const json::Value& v) { return Formatter(cmd).RenderGet(v, r.kind); });
}

// Builds the body of a create: the body and the message's subject, or a failure.
using CreateBody = std::function<Expected<std::pair<job::Body, std::string>>(const cli::Command&)>;

// The subgroup's build function supplies both the request body and the success message, so this
// handler needs no knowledge of the fields.
Status runJobCreate(cli::Command& cmd, const JobResource& r, const CreateBody& build) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  // Runs after authentication, so a JSON file is not read for a user who is not logged in, and
  // before the request, so a bad file sends nothing.
  auto body = build(cmd);
  if (!body) return Fail(body.error());
  auto raw = (*svc)->Create(runContext(cmd), body->first);
  return renderRecord(raw, [&](const json::Value& v) { return Formatter(cmd).RenderCreate(v, r.kind, body->second); });
}

// Sets the command's own keys over the body loaded from the common flags.
using UpdateExtras = std::function<void(const cli::Command&, job::Body&)>;

// Layers the body in two steps, common fields or file first and subgroup flags second, then sends
// it for the record named by the argument.
Status runJobUpdate(cli::Command& cmd, const cli::Args& args, const JobResource& r, const UpdateFieldFlags& common,
                    const UpdateExtras& extras) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  auto body = loadJobUpdateFields(cmd, common);
  if (!body) return Fail(body.error());
  // Comes after loading, so a subgroup flag overrides the same key from a file: a file with
  // "is_archived": true plus --not-archived sends false.
  extras(cmd, *body);
  // Tested only after the extras, since a subgroup flag alone is a valid update. A file holding {}
  // or null with no such flag ends here without a request.
  if (body->empty()) return Fail("no update fields specified");
  auto raw = (*svc)->Update(runContext(cmd), args[0], *body);
  return renderRecord(
      raw, [&](const json::Value& v) { return Formatter(cmd).RenderUpdate(v, r.kind, r.message(args[0], "updated")); });
}

Status runJobDelete(cli::Command& cmd, const cli::Args& args, const JobResource& r, bool confirmedByFlag) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  const std::string& id = args[0];
  // The flag's value is read by the caller, so -y skips the question altogether.
  if (!confirmedByFlag) {
    // Three outcomes: an error while asking fails the command, a "no" prints a notice and ends
    // with writeOut's status, and only a "yes" goes on to the deletion.
    auto ok = confirmed(cmd, fmt::format("Are you sure you want to delete {} '{}'? [y/N]: ", r.noun, id));
    if (!ok) return Fail(ok.error());
    if (!*ok) return writeOut("Delete cancelled.\n");
  }
  // Only the error matters; the body of a successful answer is not shown.
  if (auto raw = (*svc)->Delete(runContext(cmd), id); !raw) return Fail(raw.error());
  return Formatter(cmd).RenderDelete(r.kind, r.message(id, "deleted"));
}

// ---- per-subgroup flags and bodies -------------------------------------

void setIfGiven(const cli::Command& cmd, job::Body& body, const cli::StringFlag& flag, const std::string& key) {
  // Goes by whether the flag was given, not by its content, so --status "" sends an empty string
  // while leaving the flag out sends no key.
  if (flag.Changed(cmd)) body[key] = flag.Get(cmd);
}

// Two flags for one field give three states: archived, not archived, and, with neither given, left
// unchanged.
struct ArchivedFlags {
  cli::BoolFlag archived, notArchived;
};

ArchivedFlags addArchivedFlags(cli::Command& cmd) {
  return {.archived = cmd.Flags().Bool("archived", 0, false, "mark as archived"),
          .notArchived = cmd.Flags().Bool("not-archived", 0, false, "mark as not archived")};
}

// Both flags write the same key and the second assignment wins, so giving the two together sends
// false.
void setArchived(const cli::Command& cmd, job::Body& body, const ArchivedFlags& flags) {
  if (flags.archived.Changed(cmd)) body["is_archived"] = true;
  if (flags.notArchived.Changed(cmd)) body["is_archived"] = false;
}

struct ScriptCreateFlags {
  cli::StringFlag name, description, type;
};

Expected<std::pair<job::Body, std::string>> scriptCreateFromFlags(const cli::Command& cmd,
                                                                  const ScriptCreateFlags& flags) {
  job::Body body{{"name", flags.name.Get(cmd)}};
  // An empty description is left out here, unlike in an update, where a given empty value is sent.
  if (const auto& d = flags.description.Get(cmd); !d.empty()) body["description"] = d;
  // The flag shows "bash" as its default, but the default itself is not sent: without --type the
  // body has no "type" key.
  setIfGiven(cmd, body, flags.type, "type");
  return std::pair{std::move(body), scriptResource().message(flags.name.Get(cmd), "created")};
}

struct SubmissionCreateFlags {
  cli::StringFlag name, scriptId, description, clientId, executionDirectory;
  cli::IntFlag slurmJobId;
  cli::StringsFlag sbatchArg;
  cli::StringFlag jsonFile;
};

Expected<std::pair<job::Body, std::string>> submissionCreateFromFlags(const cli::Command& cmd,
                                                                      const SubmissionCreateFlags& flags) {
  // A JSON file supplies the whole body: this branch returns before any other flag is read, and
  // the message is a fixed one because no name is taken from the file.
  if (flags.jsonFile.Changed(cmd)) {
    auto body = readJSONFile(cmd, flags.jsonFile.Get(cmd));
    if (!body) return Fail(body.error());
    return std::pair{std::move(*body), std::string("Job submission created successfully")};
  }
  job::Body body{{"name", flags.name.Get(cmd)}};
  // For these two an empty value counts as not given; the fields further down go by whether the
  // flag was used, so an empty client ID is sent as typed.
  if (const auto& id = flags.scriptId.Get(cmd); !id.empty()) body["job_script_id"] = id;
  if (const auto& d = flags.description.Get(cmd); !d.empty()) body["description"] = d;
  setIfGiven(cmd, body, flags.clientId, "client_id");
  setIfGiven(cmd, body, flags.executionDirectory, "execution_directory");
  // Testing for use and not for a non-zero value keeps the default 0 out of the body and still
  // lets a typed 0 through.
  if (flags.slurmJobId.Changed(cmd)) body["slurm_job_id"] = flags.slurmJobId.Get(cmd);
  // Stored as a list, so the key holds a JSON array even for a single argument.
  if (flags.sbatchArg.Changed(cmd)) body["sbatch_arguments"] = flags.sbatchArg.Get(cmd);
  return std::pair{std::move(body), submissionResource().message(flags.name.Get(cmd), "created")};
}

struct TemplateCreateFlags {
  cli::StringFlag name, description, identifier;
};

Expected<std::pair<job::Body, std::string>> templateCreateFromFlags(const cli::Command& cmd,
                                                                    const TemplateCreateFlags& flags) {
  job::Body body{{"name", flags.name.Get(cmd)}};
  if (const auto& d = flags.description.Get(cmd); !d.empty()) body["description"] = d;
  // Follows the "given" rule: --identifier "" sends an empty identifier, while an empty
  // description is dropped above.
  setIfGiven(cmd, body, flags.identifier, "identifier");
  return std::pair{std::move(body), templateResource().message(flags.name.Get(cmd), "created")};
}

// Query values are text, so the number is written in decimal: --limit 10 becomes "10". An unused
// flag adds nothing, which keeps its default out of the request.
void addIntParam(const cli::Command& cmd, job::Query& q, const cli::IntFlag& flag, const std::string& key) {
  if (flag.Changed(cmd)) q[key] = std::to_string(flag.Get(cmd));
}
void addTextParam(const cli::Command& cmd, job::Query& q, const cli::StringFlag& flag, const std::string& key) {
  if (flag.Changed(cmd)) q[key] = flag.Get(cmd);
}

// Each declares the subgroup's own flags of one command and returns what
// reads them.
using ListDeclare = std::function<QueryExtras(cli::Command&)>;
using CreateDeclare = std::function<CreateBody(cli::Command&)>;
using UpdateDeclare = std::function<UpdateExtras(cli::Command&)>;

// The list, get, create, update and delete commands of one subgroup, with
// the flags the declare functions give list, create and update.
void attachSubgroup(cli::Command& parent, const JobResource& r, const ListDeclare& listFlags,
                    const CreateDeclare& createFlags, const UpdateDeclare& updateFlags) {
  // The references returned by AddCommand are used below to declare flags on commands that are
  // already part of the tree.
  auto& group = parent.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = r.group,
      .shortHelp = "Manage " + r.helpNoun + "s",
  }));
  auto& list = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List " + r.helpNoun + "s",
  }));
  const ListFlags listCommon = addCommonListFlags(list);
  // listFlags runs now, while the command is being set up, so that its flags exist before parsing;
  // the handler keeps only the reader it returns. r is held by reference and must outlive the
  // command, which the static resources do.
  list.run = [&r, listCommon, extras = listFlags(list)](cli::Command& cmd, const cli::Args&) {
    return runJobList(cmd, r, listCommon, extras);
  };
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get [id]",
      .shortHelp = "Get a " + r.helpNoun,
      .args = cli::ArgCheck::Exactly(1),
      .run = [&r](cli::Command& cmd, const cli::Args& args) { return runJobGet(cmd, args, r); },
  }));
  auto& create = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create",
      .shortHelp = "Create a " + r.helpNoun,
  }));
  // The same split as for list: createFlags declares the flags at once, and the returned function
  // builds a body when the command runs.
  create.run = [&r, build = createFlags(create)](cli::Command& cmd, const cli::Args&) {
    return runJobCreate(cmd, r, build);
  };
  auto& update = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "update [id]",
      .shortHelp = "Update a " + r.helpNoun,
      .args = cli::ArgCheck::Exactly(1),
  }));
  // Declared before the subgroup's own update flags. Both sets land on one command, so updateFlags
  // must not reuse name, description, json-file or the short f.
  const UpdateFieldFlags updateCommon = addUpdateFieldFlags(update, r.group);
  update.run = [&r, updateCommon, extras = updateFlags(update)](cli::Command& cmd, const cli::Args& args) {
    return runJobUpdate(cmd, args, r, updateCommon, extras);
  };
  auto& del = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete [id]",
      .shortHelp = "Delete a " + r.helpNoun,
      .args = cli::ArgCheck::Exactly(1),
  }));
  // The returned handle is captured by value and read when the command runs; its value is not
  // known yet at this point.
  auto yes = del.Flags().Bool("yes", 'y', false, "skip confirmation prompt");
  del.run = [&r, yes](cli::Command& cmd, const cli::Args& args) { return runJobDelete(cmd, args, r, yes.Get(cmd)); };
}

// Scripts add a filter by template to list, a type to create and the archive flags to update.
void attachScript(cli::Command& jobGroup) {
  attachSubgroup(
      jobGroup, scriptResource(),
      [](cli::Command& list) -> QueryExtras {
        auto fromTemplate = list.Flags().Int("from-template-id", 0, 0, "filter by job script template ID");
        // The handle is copied into the reader, because the local variable is gone by the time the
        // command runs.
        return [fromTemplate](const cli::Command& cmd, job::Query& q) {
          addIntParam(cmd, q, fromTemplate, "from_template_id");
        };
      },
      [](cli::Command& create) -> CreateBody {
        cli::FlagSet& f = create.Flags();
        const ScriptCreateFlags flags{.name = f.String("name", 0, "", "script name (required)").MarkRequired(),
                                      .description = f.String("description", 'd', "", "script description"),
                                      .type = f.String("type", 't', "bash", "script type (bash, python, sbatch)")};
        return [flags](const cli::Command& cmd) { return scriptCreateFromFlags(cmd, flags); };
      },
      [](cli::Command& update) -> UpdateExtras {
        // The init-capture declares both archive flags as the reader is created, during setup.
        return [archived = addArchivedFlags(update)](const cli::Command& cmd, job::Body& body) {
          setArchived(cmd, body, archived);
        };
      });
}

// Submissions have the most flags of their own and are the one subgroup whose create accepts a
// JSON file.
void attachSubmission(cli::Command& jobGroup) {
  attachSubgroup(
      jobGroup, submissionResource(),
      [](cli::Command& list) -> QueryExtras {
        cli::FlagSet& f = list.Flags();
        auto slurmJobIds = f.String("slurm-job-ids", 0, "", "comma-separated SLURM job IDs to filter by");
        auto submitStatus =
            f.String("submit-status", 0, "", "filter by status (CREATED, SUBMITTED, REJECTED, DONE, ABORTED)");
        auto fromScript = f.Int("from-script-id", 0, 0, "filter by job script ID");
        // Copies the three handles. The flag names differ from the query keys: --from-script-id 7
        // is sent as from_job_script_id=7.
        return [=](const cli::Command& cmd, job::Query& q) {
          addTextParam(cmd, q, slurmJobIds, "slurm_job_ids");
          addTextParam(cmd, q, submitStatus, "submit_status");
          addIntParam(cmd, q, fromScript, "from_job_script_id");
        };
      },
      [](cli::Command& create) -> CreateBody {
        cli::FlagSet& cf = create.Flags();
        const SubmissionCreateFlags flags{
            .name = cf.String("name", 'n', "", "submission name (required)").MarkRequired(),
            .scriptId = cf.String("script-id", 0, "", "job script ID"),
            .description = cf.String("description", 'd', "", "submission description"),
            .clientId = cf.String("client-id", 0, "", "client ID of target cluster"),
            .executionDirectory = cf.String("execution-directory", 0, "", "execution directory on cluster"),
            .slurmJobId = cf.Int("slurm-job-id", 0, 0, "SLURM job ID (if already known)"),
            // Each occurrence is split at commas; an argument that holds commas
            // of its own is given in double quotes ("--export=ALL,FOO=1").
            .sbatchArg = cf.Strings("sbatch-arg", 0, {}, "sbatch arguments (repeatable)"),
            .jsonFile = cf.String("json-file", 'f', "", "path to JSON file with submission data")};
        return [flags](const cli::Command& cmd) { return submissionCreateFromFlags(cmd, flags); };
      },
      [](cli::Command& update) -> UpdateExtras {
        auto executionDirectory = update.Flags().String("execution-directory", 0, "", "new execution directory");
        auto status = update.Flags().String("status", 0, "", "new submit status");
        // The status flag is sent under the key submit_status, the same key that the list filter
        // uses.
        return [=](const cli::Command& cmd, job::Body& body) {
          setIfGiven(cmd, body, executionDirectory, "execution_directory");
          setIfGiven(cmd, body, status, "submit_status");
        };
      });
}

// Templates have no list filters of their own, so their declare function adds no flag and returns
// a reader that does nothing.
void attachTemplate(cli::Command& jobGroup) {
  attachSubgroup(
      jobGroup, templateResource(),
      [](cli::Command&) -> QueryExtras { return [](const cli::Command&, job::Query&) {}; },
      [](cli::Command& create) -> CreateBody {
        cli::FlagSet& f = create.Flags();
        const TemplateCreateFlags flags{.name = f.String("name", 0, "", "template name (required)").MarkRequired(),
                                        .description = f.String("description", 0, "", "template description"),
                                        .identifier = f.String("identifier", 'i', "", "template identifier")};
        return [flags](const cli::Command& cmd) { return templateCreateFromFlags(cmd, flags); };
      },
      [](cli::Command& update) -> UpdateExtras {
        auto identifier = update.Flags().String("identifier", 'i', "", "new template identifier");
        // Combines a text field with the archive flags: --identifier x --archived gives
        // {"identifier":"x","is_archived":true}.
        return [identifier, archived = addArchivedFlags(update)](const cli::Command& cmd, job::Body& body) {
          setIfGiven(cmd, body, identifier, "identifier");
          setArchived(cmd, body, archived);
        };
      });
}

}  // namespace

// Only declares flags and returns their handles. The defaults are never sent, since
// collectListParams looks at which flags were used.
ListFlags addCommonListFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.Flags();
  return {.search = f.String("search", 's', "", "search filter"),
          .limit = f.Int("limit", 'l', 0, "maximum number of results"),
          .offset = f.Int("offset", 'o', 0, "number of results to skip"),
          .sortField = f.String("sort-field", 0, "", "field to sort by"),
          .sortAscending = f.Bool("sort-ascending", 0, false, "sort in ascending order"),
          .sortDescending = f.Bool("sort-descending", 0, false, "sort in descending order"),
          .userOnly = f.Bool("user-only", 0, false, "show only your own items"),
          .includeArchived = f.Bool("include-archived", 0, false, "include archived items")};
}

// For --limit 10 --sort-descending the result is {"limit":"10","sort_ascending":"false"}; with no
// flags it is empty, which runJobList takes as a plain list.
std::map<std::string, std::string> collectListParams(const cli::Command& cmd, const ListFlags& flags) {
  job::Query q;
  addTextParam(cmd, q, flags.search, "search");
  addIntParam(cmd, q, flags.limit, "limit");
  addIntParam(cmd, q, flags.offset, "offset");
  addTextParam(cmd, q, flags.sortField, "sort_field");
  // Both sort flags map to the one key sort_ascending. The descending line comes second, so it
  // wins when both are given; with neither, the order is left to the service.
  if (flags.sortAscending.Changed(cmd)) q["sort_ascending"] = "true";
  if (flags.sortDescending.Changed(cmd)) q["sort_ascending"] = "false";
  if (flags.userOnly.Changed(cmd)) q["user_only"] = "true";
  if (flags.includeArchived.Changed(cmd)) q["include_archived"] = "true";
  return q;
}

// The noun appears only in the help texts: "script" gives "new script name" and "new script
// description".
UpdateFieldFlags addUpdateFieldFlags(cli::Command& cmd, std::string_view noun) {
  cli::FlagSet& f = cmd.Flags();
  return {.name = f.String("name", 0, "", fmt::format("new {} name", noun)),
          .description = f.String("description", 0, "", fmt::format("new {} description", noun)),
          .jsonFile = f.String("json-file", 'f', "", "path to JSON file with update data")};
}

Expected<job::Body> loadJobUpdateFields(const cli::Command& cmd, const UpdateFieldFlags& flags) {
  // A file replaces the common fields entirely: --name and --description are not looked at when
  // --json-file is used. The subgroup's flags are still applied afterwards by runJobUpdate.
  if (flags.jsonFile.Changed(cmd)) return readJSONFile(cmd, flags.jsonFile.Get(cmd));
  // May stay empty when neither flag was used. That is no error here, because the subgroup's flags
  // can still add keys.
  job::Body body;
  setIfGiven(cmd, body, flags.name, "name");
  setIfGiven(cmd, body, flags.description, "description");
  return body;
}

// Gives an unreadable answer the same "parsing response" prefix that renderListAnswer uses.
Expected<json::Value> parseRecordResponse(const std::string& raw) {
  auto v = json::Parse(raw);
  if (!v) return WrapFail("parsing response", v.error());
  return std::move(*v);
}

// Lets handlers pass a service result straight on: a failed request or an unparsable answer is
// returned before render is called, so render only sees a parsed document.
Status renderRecord(const Expected<std::string>& raw, const std::function<Status(const json::Value&)>& render) {
  if (!raw) return Fail(raw.error());
  auto v = parseRecordResponse(*raw);
  if (!v) return Fail(v.error());
  return render(*v);
}

namespace {
// The walk's end where an answer is no array, which is shown as it is.
struct NoList {};
}  // namespace

Status renderListAnswer(const output::Formatter& f, const Expected<std::string>& raw, std::string_view title,
                        const std::vector<std::string>& columns) {
  if (!raw) return Fail(raw.error());
  // The list is handed over as a walk and not as a finished array: the renderer supplies each,
  // which receives the elements one at a time as they are parsed. The lambda refers to raw, which
  // outlives the RenderList call.
  json::Elements<json::Value> elements([&](json::FunctionRef<Status(json::Value&)> each) -> Status {
    // Keeps an error raised by the consumer apart from a parse error, since EachElementAt returns
    // both through the same result.
    std::optional<Error> taken;
    auto read = json::EachElementAt(*raw, {}, [&](json::Value& e) -> Status {
      Status s = each(e);
      if (!s) taken = s.error();
      return s;
    });
    // Must be tested before read: otherwise a failure to render an element would be reported as
    // "parsing response".
    if (taken) return Fail(*taken);
    if (!read) return WrapFail("parsing response", read.error());
    // The typed marker tells this case from real failures, so that the code after RenderList can
    // recognise it and try the answer as a whole.
    if (*read == 0) return Fail(Error::Typed("not a list", NoList{}));  // read as a whole below
    return {};
  });
  Status s = f.RenderList(std::move(elements), title, columns);
  // Success and real errors end here; only the NoList marker leads on to the second rendering.
  if (s || !s.error().Find<NoList>()) return s;
  // Parses the same text again as a single value, so an answer that is, say, one object is still
  // shown under the title and columns.
  return renderRecord(raw, [&](const json::Value& v) { return f.RenderList(v, title, columns); });
}

std::string recordMessage(std::string_view noun, std::string_view subject, std::string_view done) {
  // A copy, because the view's text cannot be changed. "job script", "demo" and "created" give
  // "Job script 'demo' created successfully".
  std::string n(noun);
  // The emptiness test guards n[0], and the cast to unsigned char is needed because toupper is
  // undefined for negative values other than EOF. Only the first character changes.
  if (!n.empty()) n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])));
  return fmt::format("{} '{}' {} successfully", n, subject, done);
}

// Adds the three subgroups to the given command in the order script, submission, template.
void AttachJobCommands(cli::Command& group) {
  attachScript(group);
  attachSubmission(group);
  attachTemplate(group);
}

}  // namespace zrk::cmd
