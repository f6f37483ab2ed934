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
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"

namespace zrk::cmd {

namespace {

using ServiceFactory = std::function<std::unique_ptr<job::BaseRestSDK>(const config::Settings&, auth::PersonaPtr)>;

// One subgroup: its names, texts and service.
struct JobResource {
  std::string group;     // "script"
  std::string helpNoun;  // "job script template": the short help texts
  std::string noun;      // "job template": messages and prompts
  std::string title;     // list title
  std::vector<std::string> columns;
  std::string kind;  // get title and the kind of create/update/delete
  ServiceFactory service;

  std::string message(std::string_view subject, std::string_view done) const {
    return recordMessage(noun, subject, done);
  }
};

template <class S>
ServiceFactory factory() {
  return [](const config::Settings& s, auth::PersonaPtr p) -> std::unique_ptr<job::BaseRestSDK> {
    return std::make_unique<S>(s, std::move(p));
  };
}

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
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  const auto* ctx = clicontext::From(cmd);
  return r.service(*ctx->Settings, ctx->Persona);
}

// One JSON object from a file; null gives an empty object.
Expected<job::Body> readJSONFile(const cli::Command& cmd, const std::string& path) {
  auto text = file::ReadUserFile(runContext(cmd), path);
  if (!text) return WrapFail("reading JSON file", text.error());
  auto body = json::Decode<job::Body>(*text);
  if (!body) return WrapFail("invalid JSON file", body.error());
  return std::move(*body);
}

// ---- handlers ----------------------------------------------------------

using QueryExtras = std::function<void(const cli::Command&, job::Query&)>;

Status runJobList(cli::Command& cmd, const JobResource& r, const QueryExtras& extras) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  job::Query query = collectListParams(cmd);
  extras(cmd, query);
  const Context rc = runContext(cmd);
  auto raw = query.empty() ? (*svc)->List(rc) : (*svc)->ListWithQuery(rc, query);
  return renderRecord(raw, [&](const json::Value& v) { return Formatter(cmd).RenderList(v, r.title, r.columns); });
}

Status runJobGet(cli::Command& cmd, const cli::Args& args, const JobResource& r) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  auto raw = (*svc)->Get(runContext(cmd), args[0]);
  return renderRecord(raw, [&](const json::Value& v) { return Formatter(cmd).RenderGet(v, r.kind); });
}

// Builds the body of a create: the body and the message's subject, or a failure.
using CreateBody = std::function<Expected<std::pair<job::Body, std::string>>(const cli::Command&)>;

Status runJobCreate(cli::Command& cmd, const JobResource& r, const CreateBody& build) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  auto body = build(cmd);
  if (!body) return Fail(body.error());
  auto raw = (*svc)->Create(runContext(cmd), body->first);
  return renderRecord(raw, [&](const json::Value& v) { return Formatter(cmd).RenderCreate(v, r.kind, body->second); });
}

// Sets the command's own keys over the body loaded from the common flags.
using UpdateExtras = std::function<void(const cli::Command&, job::Body&)>;

Status runJobUpdate(cli::Command& cmd, const cli::Args& args, const JobResource& r, const UpdateExtras& extras) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  auto body = loadJobUpdateFields(cmd);
  if (!body) return Fail(body.error());
  extras(cmd, *body);
  if (body->empty()) return Fail("no update fields specified");
  auto raw = (*svc)->Update(runContext(cmd), args[0], *body);
  return renderRecord(
      raw, [&](const json::Value& v) { return Formatter(cmd).RenderUpdate(v, r.kind, r.message(args[0], "updated")); });
}

Status runJobDelete(cli::Command& cmd, const cli::Args& args, const JobResource& r, bool confirmedByFlag) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  const std::string& id = args[0];
  if (!confirmedByFlag) {
    auto ok = confirmed(cmd, fmt::format("Are you sure you want to delete {} '{}'? [y/N]: ", r.noun, id));
    if (!ok) return Fail(ok.error());
    if (!*ok) return writeOut("Delete cancelled.\n");
  }
  if (auto raw = (*svc)->Delete(runContext(cmd), id); !raw) return Fail(raw.error());
  return Formatter(cmd).RenderDelete(r.kind, r.message(id, "deleted"));
}

// ---- per-subgroup flags and bodies -------------------------------------

void setIfGiven(const cli::Command& cmd, job::Body& body, std::string_view flag, const std::string& key) {
  if (cmd.Changed(flag)) body[key] = cmd.GetString(flag);
}

void setArchived(const cli::Command& cmd, job::Body& body) {
  if (cmd.Changed("archived")) body["is_archived"] = true;
  if (cmd.Changed("not-archived")) body["is_archived"] = false;
}

Expected<std::pair<job::Body, std::string>> scriptCreateFromFlags(const cli::Command& cmd) {
  job::Body body{{"name", cmd.GetString("name")}};
  if (const auto& d = cmd.GetString("description"); !d.empty()) body["description"] = d;
  setIfGiven(cmd, body, "type", "type");
  return std::pair{std::move(body), scriptResource().message(cmd.GetString("name"), "created")};
}

Expected<std::pair<job::Body, std::string>> submissionCreateFromFlags(const cli::Command& cmd) {
  if (cmd.Changed("json-file")) {
    auto body = readJSONFile(cmd, cmd.GetString("json-file"));
    if (!body) return Fail(body.error());
    return std::pair{std::move(*body), std::string("Job submission created successfully")};
  }
  job::Body body{{"name", cmd.GetString("name")}};
  if (const auto& id = cmd.GetString("script-id"); !id.empty()) body["job_script_id"] = id;
  if (const auto& d = cmd.GetString("description"); !d.empty()) body["description"] = d;
  setIfGiven(cmd, body, "client-id", "client_id");
  setIfGiven(cmd, body, "execution-directory", "execution_directory");
  if (cmd.Changed("slurm-job-id")) body["slurm_job_id"] = cmd.GetInt("slurm-job-id");
  if (cmd.Changed("sbatch-arg")) body["sbatch_arguments"] = cmd.GetStrings("sbatch-arg");
  return std::pair{std::move(body), submissionResource().message(cmd.GetString("name"), "created")};
}

Expected<std::pair<job::Body, std::string>> templateCreateFromFlags(const cli::Command& cmd) {
  job::Body body{{"name", cmd.GetString("name")}};
  if (const auto& d = cmd.GetString("description"); !d.empty()) body["description"] = d;
  setIfGiven(cmd, body, "identifier", "identifier");
  return std::pair{std::move(body), templateResource().message(cmd.GetString("name"), "created")};
}

void addIntParam(const cli::Command& cmd, job::Query& q, std::string_view flag, const std::string& key) {
  if (cmd.Changed(flag)) q[key] = std::to_string(cmd.GetInt(flag));
}
void addTextParam(const cli::Command& cmd, job::Query& q, std::string_view flag, const std::string& key) {
  if (cmd.Changed(flag)) q[key] = cmd.GetString(flag);
}

// The list, get, create, update and delete commands of one subgroup; the
// caller adds the subgroup's own flags.
struct SubgroupCommands {
  cli::Command* list;
  cli::Command* create;
  cli::Command* update;
  cli::Command* del;
};

SubgroupCommands attachSubgroup(cli::Command& parent, const JobResource& r, QueryExtras listExtras, CreateBody build,
                                UpdateExtras updates) {
  auto& group = parent.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = r.group,
      .shortHelp = "Manage " + r.helpNoun + "s",
  }));
  auto& list = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List " + r.helpNoun + "s",
      .run = [&r, listExtras](cli::Command& cmd, const cli::Args&) { return runJobList(cmd, r, listExtras); },
  }));
  addCommonListFlags(list);
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get [id]",
      .shortHelp = "Get a " + r.helpNoun,
      .args = cli::ArgCheck::Exactly(1),
      .run = [&r](cli::Command& cmd, const cli::Args& args) { return runJobGet(cmd, args, r); },
  }));
  auto& create = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create",
      .shortHelp = "Create a " + r.helpNoun,
      .run = [&r, build](cli::Command& cmd, const cli::Args&) { return runJobCreate(cmd, r, build); },
  }));
  auto& update = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "update [id]",
      .shortHelp = "Update a " + r.helpNoun,
      .args = cli::ArgCheck::Exactly(1),
      .run = [&r, updates](cli::Command& cmd, const cli::Args& args) { return runJobUpdate(cmd, args, r, updates); },
  }));
  auto& del = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete [id]",
      .shortHelp = "Delete a " + r.helpNoun,
      .args = cli::ArgCheck::Exactly(1),
  }));
  auto yes = del.Flags().Bool("yes", 'y', false, "skip confirmation prompt");
  del.run = [&r, yes](cli::Command& cmd, const cli::Args& args) { return runJobDelete(cmd, args, r, yes.Get(cmd)); };
  return {&list, &create, &update, &del};
}

// The flags that loadJobUpdateFields reads.
void addUpdateFieldFlags(cli::Command& cmd, std::string_view noun) {
  cmd.Flags().String("name", 0, "", fmt::format("new {} name", noun));
  cmd.Flags().String("description", 0, "", fmt::format("new {} description", noun));
  cmd.Flags().String("json-file", 'f', "", "path to JSON file with update data");
}

void addArchivedFlags(cli::Command& cmd) {
  cmd.Flags().Bool("archived", 0, false, "mark as archived");
  cmd.Flags().Bool("not-archived", 0, false, "mark as not archived");
}

void attachScript(cli::Command& jobGroup) {
  auto c = attachSubgroup(
      jobGroup, scriptResource(),
      [](const cli::Command& cmd, job::Query& q) { addIntParam(cmd, q, "from-template-id", "from_template_id"); },
      scriptCreateFromFlags, setArchived);
  c.list->Flags().Int("from-template-id", 0, 0, "filter by job script template ID");
  c.create->Flags().String("name", 0, "", "script name (required)").MarkRequired();
  c.create->Flags().String("description", 'd', "", "script description");
  c.create->Flags().String("type", 't', "bash", "script type (bash, python, sbatch)");
  addUpdateFieldFlags(*c.update, "script");
  addArchivedFlags(*c.update);
}

void attachSubmission(cli::Command& jobGroup) {
  auto c = attachSubgroup(
      jobGroup, submissionResource(),
      [](const cli::Command& cmd, job::Query& q) {
        addTextParam(cmd, q, "slurm-job-ids", "slurm_job_ids");
        addTextParam(cmd, q, "submit-status", "submit_status");
        addIntParam(cmd, q, "from-script-id", "from_job_script_id");
      },
      submissionCreateFromFlags,
      [](const cli::Command& cmd, job::Body& body) {
        setIfGiven(cmd, body, "execution-directory", "execution_directory");
        setIfGiven(cmd, body, "status", "submit_status");
      });
  c.list->Flags().String("slurm-job-ids", 0, "", "comma-separated SLURM job IDs to filter by");
  c.list->Flags().String("submit-status", 0, "", "filter by status (CREATED, SUBMITTED, REJECTED, DONE, ABORTED)");
  c.list->Flags().Int("from-script-id", 0, 0, "filter by job script ID");
  cli::FlagSet& cf = c.create->Flags();
  cf.String("name", 'n', "", "submission name (required)").MarkRequired();
  cf.String("script-id", 0, "", "job script ID");
  cf.String("description", 'd', "", "submission description");
  cf.String("client-id", 0, "", "client ID of target cluster");
  cf.String("execution-directory", 0, "", "execution directory on cluster");
  cf.Int("slurm-job-id", 0, 0, "SLURM job ID (if already known)");
  // Each occurrence is split at commas; an argument that holds commas of its
  // own is given in double quotes ("--export=ALL,FOO=1").
  cf.Strings("sbatch-arg", 0, {}, "sbatch arguments (repeatable)");
  cf.String("json-file", 'f', "", "path to JSON file with submission data");
  addUpdateFieldFlags(*c.update, "submission");
  c.update->Flags().String("execution-directory", 0, "", "new execution directory");
  c.update->Flags().String("status", 0, "", "new submit status");
}

void attachTemplate(cli::Command& jobGroup) {
  auto c = attachSubgroup(
      jobGroup, templateResource(), [](const cli::Command&, job::Query&) {}, templateCreateFromFlags,
      [](const cli::Command& cmd, job::Body& body) {
        setIfGiven(cmd, body, "identifier", "identifier");
        setArchived(cmd, body);
      });
  c.create->Flags().String("name", 0, "", "template name (required)").MarkRequired();
  c.create->Flags().String("description", 0, "", "template description");
  c.create->Flags().String("identifier", 'i', "", "template identifier");
  addUpdateFieldFlags(*c.update, "template");
  c.update->Flags().String("identifier", 'i', "", "new template identifier");
  addArchivedFlags(*c.update);
}

}  // namespace

void addCommonListFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.Flags();
  f.String("search", 's', "", "search filter");
  f.Int("limit", 'l', 0, "maximum number of results");
  f.Int("offset", 'o', 0, "number of results to skip");
  f.String("sort-field", 0, "", "field to sort by");
  f.Bool("sort-ascending", 0, false, "sort in ascending order");
  f.Bool("sort-descending", 0, false, "sort in descending order");
  f.Bool("user-only", 0, false, "show only your own items");
  f.Bool("include-archived", 0, false, "include archived items");
}

std::map<std::string, std::string> collectListParams(const cli::Command& cmd) {
  job::Query q;
  addTextParam(cmd, q, "search", "search");
  addIntParam(cmd, q, "limit", "limit");
  addIntParam(cmd, q, "offset", "offset");
  addTextParam(cmd, q, "sort-field", "sort_field");
  if (cmd.Changed("sort-ascending")) q["sort_ascending"] = "true";
  if (cmd.Changed("sort-descending")) q["sort_ascending"] = "false";
  if (cmd.Changed("user-only")) q["user_only"] = "true";
  if (cmd.Changed("include-archived")) q["include_archived"] = "true";
  return q;
}

Expected<job::Body> loadJobUpdateFields(const cli::Command& cmd) {
  if (cmd.Changed("json-file")) return readJSONFile(cmd, cmd.GetString("json-file"));
  job::Body body;
  setIfGiven(cmd, body, "name", "name");
  setIfGiven(cmd, body, "description", "description");
  return body;
}

Expected<json::Value> parseRecordResponse(const std::string& raw) {
  auto v = json::Parse(raw);
  if (!v) return WrapFail("parsing response", v.error());
  return std::move(*v);
}

Status renderRecord(const Expected<std::string>& raw, const std::function<Status(const json::Value&)>& render) {
  if (!raw) return Fail(raw.error());
  auto v = parseRecordResponse(*raw);
  if (!v) return Fail(v.error());
  return render(*v);
}

std::string recordMessage(std::string_view noun, std::string_view subject, std::string_view done) {
  std::string n(noun);
  if (!n.empty()) n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])));
  return fmt::format("{} '{}' {} successfully", n, subject, done);
}

void AttachJobCommands(cli::Command& group) {
  attachScript(group);
  attachSubmission(group);
  attachTemplate(group);
}

}  // namespace zrk::cmd
