// zrk cluster nemo ...: the request builders over the real command tree, the
// log line, and the built program against the cluster's fake service.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/cluster/cluster_nemo.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/root.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/json.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- the log line ----------------------------------------------------------

TEST(NemoLogEntryTest, Format) {
  // The fields are optional because absent and empty print differently. A timestamp that is
  // present adds itself and a space, a step adds "[step] ", and the message comes last. So an
  // empty step gives "[] m", an empty timestamp with an empty message gives " ", and a timestamp
  // alone keeps its trailing space. Job and task leave no trace in the line.
  struct Case {
    std::optional<std::string> ts, job, step, task, msg;
    std::string want;
  } cases[] = {
      {"2026-01-02T03:04:05Z", "j", "train", "t0", "loss 0.5", "2026-01-02T03:04:05Z [train] loss 0.5"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "only the message", "only the message"},
      {"2026-01-02 03:04:05+01:00", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "2026-01-02 03:04:05+01:00 "},
      {std::nullopt, std::nullopt, "", std::nullopt, "m", "[] m"},
      {"", std::nullopt, std::nullopt, std::nullopt, "", " "},
      {std::nullopt, "job", std::nullopt, "task", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    tarnwellapi::NemoJobLogEntry e;
    e.Timestamp = c.ts;
    e.Job = c.job;
    e.JobStep = c.step;
    e.JobTask = c.task;
    e.Message = c.msg;
    EXPECT_EQ(formatLogEntry(e), c.want);
  }
}

// ---- the builders, from the flags their declarations give -------------------

// Parses args against a command with the flags declare gives it, its
// handler replaced by read(cmd, flags, stdin): the request as JSON, or the
// error.
template <class Declare, class Read>
std::string built(Declare declare, Read read, const std::vector<std::string>& args, const std::string& input = "") {
  cli::Command cmd(cli::CommandSpec{.use = "build"});
  // The flags have to be declared before Execute parses the arguments. The handler below then
  // reads the same flags object once parsing has filled it.
  const auto flags = declare(cmd.Flags());
  std::string got;
  // Returns success even when the builder fails, and puts the builder's error text into got. That
  // keeps the two kinds of failure apart: a builder error comes back bare, while one from the
  // parser gets the prefix "parser: " further down.
  cmd.run = [&](cli::Command& c, const cli::Args&) -> Status {
    auto body = read(c, flags, c.In());
    got = body ? json::Encode(*body) : body.error().Text();
    return {};
  };
  std::istringstream in(input);
  std::ostringstream out, err;
  // Standard input comes from the string, so "-f -" can be tested without a process. Output and
  // errors go to local buffers, which keeps the parser's messages out of the test log.
  auto res = cli::Execute(cmd, args, {.ctx = std::nullopt, .streams = {.out = &out, .err = &err, .in = &in}});
  if (!res.status) return "parser: " + res.status.error().Text();
  return got;
}

// Puts "cluster nemo" in front of the words. With an empty list it gives the group command itself,
// which the help test relies on.
std::vector<std::string> w(std::initializer_list<std::string> words) {
  std::vector<std::string> out = {"cluster", "nemo"};
  out.insert(out.end(), words);
  return out;
}

// A builder that reads no standard input, as built calls it.
template <class Read>
auto noIn(Read read) {
  // Drops the stream argument so that a two-argument builder fits the three-argument call in
  // built. The flags parameter is generic because the declaring functions can each return a type
  // of their own.
  return [read](const cli::Command& c, const auto& flags, std::istream&) { return read(c, flags); };
}

TEST(NemoBuildersTest, MetricCreate) {
  testkit::TempDir dir;
  const auto file = (dir.Path() / "m.json").string();
  testkit::WriteText(dir.Path() / "m.json",
                     R"({"name":"from-file","metric_type":"bleu","payload":{"k":1},"outputs":[],"x":1})");
  // Flags win over the file: "flag" replaces "from-file", while the type, payload and outputs
  // still come from the file. The unknown key "x" is dropped. Payload and outputs are written as
  // null when nobody gives them, an empty --project is still sent, and an empty --file counts as
  // no file.
  struct Case {
    std::vector<std::string> words;
    std::string input, want;
  } cases[] = {
      {{"--name", "m", "--type", "t"}, "", R"({"metric_type":"t","name":"m","outputs":null,"payload":null})"},
      {{"--name", "m"}, "", "a metric needs a name and a type, from --name/--type or --file"},
      {{"--file", file, "--name", "flag", "--project", ""},
       "",
       R"({"metric_type":"bleu","name":"flag","outputs":[],"payload":{"k":1},"project":""})"},
      {{"-f", "-"},
       R"({"name":"in","metric_type":"x"})",
       R"({"metric_type":"x","name":"in","outputs":null,"payload":null})"},
      {{"--file", "", "--name", "m", "--type", "t"},
       "",
       R"({"metric_type":"t","name":"m","outputs":null,"payload":null})"},
      {{"-f", "-"}, "{not json", "invalid JSON for --file: "},
      {{"-f", (dir.Path() / "missing.json").string()},
       "",
       "reading --file: open " + (dir.Path() / "missing.json").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = built(metricCreateFlags, metricCreateFromFlags, c.words, c.input);
    // A wanted text that ends in ": " is only a prefix, because what follows is the JSON parser's
    // own wording. Here that is the "{not json" case. The other texts must match in full, so don't
    // end one of them that way by accident.
    if (c.want.ends_with(": "))
      EXPECT_THAT(got, ::testing::StartsWith(c.want)) << c.words.back();
    else
      EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(NemoBuildersTest, FilesetsAdaptersAndModels) {
  testkit::TempDir dir;
  // Holds only a name and a project. That is enough for a create, but an update takes neither of
  // them, so the same file given to update leaves nothing to change.
  testkit::WriteText(dir.Path() / "name.json", R"({"name":"m1","project":"p"})");
  // Adds fields that an update does take. Its name must still be missing from the update body,
  // while the explicit false has to survive rather than be taken for unset.
  testkit::WriteText(dir.Path() / "upd.json", R"({"name":"m1","spec":{"a":1},"trust_remote_code":false})");
  const auto nameOnly = (dir.Path() / "name.json").string();
  const auto upd = (dir.Path() / "upd.json").string();
  auto fsCreate = [](const std::vector<std::string>& args) {
    return built(filesetCreateFlags, noIn(filesetCreateFromFlags), args);
  };
  auto fsUpdate = [](const std::vector<std::string>& args) {
    return built(filesetUpdateFlags, noIn(filesetUpdateFromFlags), args);
  };
  auto adCreate = [](const std::vector<std::string>& args) {
    return built(adapterCreateFlags, noIn(adapterCreateFromFlags), args);
  };
  auto adUpdate = [](const std::vector<std::string>& args) {
    return built(adapterUpdateFlags, noIn(adapterUpdateFromFlags), args);
  };
  auto moCreate = [](const std::vector<std::string>& args) {
    return built(modelCreateFlags, modelCreateFromFlags, args);
  };
  auto moUpdate = [](const std::vector<std::string>& args) {
    return built(modelUpdateFlags, modelUpdateFromFlags, args);
  };

  // Flags that are not given leave no key at all in the body, so the service can tell "not set"
  // from a value.
  EXPECT_EQ(fsCreate({"--name", "f"}), R"({"name":"f"})");
  // What counts is whether a flag was given, not whether its value is empty: false, "" and {} are
  // all sent. The JSON given to --storage is parsed and written again, which is why "n" comes
  // before "type" in the expected text.
  EXPECT_EQ(fsCreate({"--name", "f", "--cache=false", "--description", "", "--purpose", "dataset", "--storage",
                      R"({"type":"nfs","n":2})", "--metadata", "{}", "--project", "p"}),
            R"({"cache":false,"description":"","metadata":{},"name":"f","project":"p","purpose":"dataset",)"
            R"("storage":{"n":2,"type":"nfs"}})");
  // "[1]" is well-formed JSON but not an object, and it is refused with the same message as broken
  // text.
  EXPECT_THAT(fsCreate({"--name", "f", "--storage", "[1]"}), ::testing::StartsWith("invalid JSON for --storage: "));
  // An empty value still counts as given here, so it is parsed and fails instead of being skipped
  // as an empty --file is.
  EXPECT_THAT(fsCreate({"--name", "f", "--metadata", ""}), ::testing::StartsWith("invalid JSON for --metadata: "));
  // The first bad flag ends it.
  EXPECT_THAT(fsCreate({"--name", "f", "--storage", "x", "--metadata", "y"}),
              ::testing::StartsWith("invalid JSON for --storage: "));
  // The required flag is checked by the parser, so the builder doesn't run, as the "parser: "
  // prefix shows. The update below has no required flags and reports the missing change from the
  // builder itself.
  EXPECT_EQ(fsCreate({}), R"(parser: required flag(s) "name" not set)");
  EXPECT_EQ(fsUpdate({}), "nothing to update: set --description, --project, --purpose or --metadata");
  // Clearing a field is a change: an empty purpose is enough to pass the check for nothing to
  // update.
  EXPECT_EQ(fsUpdate({"--purpose", ""}), R"({"purpose":""})");

  EXPECT_EQ(adCreate({"--name", "a", "--model", "m", "--fileset", "f", "--finetuning-type", "lora"}),
            R"({"fileset":"f","finetuning_type":"lora","model":"m","name":"a"})");
  // The switch set to false must reach the body. Left out, as in the case above, it adds no key,
  // so whatever the service does by default still applies.
  EXPECT_EQ(
      adCreate({"--name", "a", "--model", "m", "--fileset", "f", "--finetuning-type", "lora", "--enabled=false",
                "--lora-config", R"({"rank":8})"}),
      R"({"enabled":false,"fileset":"f","finetuning_type":"lora","lora_config":{"rank":8},"model":"m","name":"a"})");
  EXPECT_EQ(adUpdate({}), "nothing to update: set --description, --enabled or --fileset");
  EXPECT_EQ(adUpdate({"--enabled=true"}), R"({"enabled":true})");

  EXPECT_EQ(moCreate({}), "a model needs a name, from --name or --file");
  // The flag's "m2" replaces the file's "m1", while the project, which no flag sets here, is kept
  // from the file.
  EXPECT_EQ(moCreate({"-f", nameOnly, "--base-model", "b", "--name", "m2"}),
            R"({"base_model":"b","name":"m2","project":"p"})");
  // The check looks at the body that results, not at whether --file was given: this file holds no
  // field that an update takes, so the error is the same as with no arguments.
  EXPECT_EQ(moUpdate({"--file", nameOnly}), "nothing to update: set --file or a field flag");
  EXPECT_EQ(moUpdate({}), "nothing to update: set --file or a field flag");
  // The file's fields and the flag are merged into one body, and the name in the file is left out.
  EXPECT_EQ(moUpdate({"--file", upd, "--finetuning-type", "lora"}),
            R"({"finetuning_type":"lora","spec":{"a":1},"trust_remote_code":false})");
  // Update has neither --name nor --project.
  EXPECT_EQ(moUpdate({"--name", "m2"}), "parser: unknown flag: --name");
}

TEST(NemoBuildersTest, RunCreate) {
  // Unknown keys are treated differently by depth. "unknown" at the top level is dropped, while
  // "extra" inside spec is passed on with its nested value. The flags override the name and add
  // the pool and an empty description.
  const std::string doc =
      R"({"name":"file-name","unknown":1,"project":"p","custom_fields":{"a":"b"},)"
      R"("spec":{"model":"m","dataset":{"training":"t.jsonl"},"training":{"epochs":2},"extra":{"x":[1]}}})";
  auto got = built(runCreateFlags, trainingRunCreateFromFlags,
                   {"-f", "-", "--name", "flag-name", "--compute-pool", "ns/pool", "--description", ""}, doc);
  EXPECT_EQ(got, R"({"compute_pool":"ns/pool","custom_fields":{"a":"b"},"description":"","name":"flag-name",)"
                 R"("project":"p","spec":{"dataset":{"training":"t.jsonl"},"extra":{"x":[1]},"model":"m",)"
                 R"("training":{"epochs":2}}})");
  EXPECT_THAT(got, Not(HasSubstr("unknown")));
  // An evaluation run goes through without a name. Its metrics may mix plain names and objects,
  // and the spec's own key "mine" is kept just as "extra" was.
  EXPECT_EQ(built(runCreateFlags, evaluationRunCreateFromFlags, {"-f", "-", "--project", "p2"},
                  R"({"spec":{"dataset":"d","metrics":["bleu",{"name":"x"}],"mine":true}})"),
            R"({"project":"p2","spec":{"dataset":"d","metrics":["bleu",{"name":"x"}],"mine":true}})");
  // A name alone isn't enough: the definition must come from a file or standard input, and the
  // parser says so before the builder runs.
  EXPECT_EQ(built(runCreateFlags, evaluationRunCreateFromFlags, {"--name", "x"}),
            R"(parser: required flag(s) "file" not set)");
}

// ---- the built program against the fake cluster service ----------------------

const std::string kNemoEnd = R"({"current_page_size":0,"page_size":20})";
// Takes raw JSON objects already joined by commas; an empty string gives an empty data array. The
// default pagination has neither has_more nor next_cursor, so a client that pages stops after this
// answer.
std::string nemoPage(const std::string& items, const std::string& pagination = kNemoEnd) {
  return R"({"data":[)" + items + R"(],"pagination":)" + pagination + "}";
}
// Wraps one record the way the service answers a get, a create or an update. Lists need nemoPage,
// which adds the pagination.
std::string data(const std::string& rec) { return R"({"data":)" + rec + "}"; }
const std::string kDeleted = R"({"data":{"success":true,"message":"ok"}})";

class NemoNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // Lets the tables below write only the words after "cluster nemo".
  static std::vector<std::string> N(std::initializer_list<std::string> words) { return w(words); }
  // Whether anything at all reached the platform or the cluster.
  bool NothingSent() const { return fake_->Requests().empty(); }
};

TEST_F(NemoNetnsTest, StoreListGetDelete) {
  // The path is what the fake service is set up with and lacks the "/tarnwell" prefix, while sent
  // is the full request line. The cases fix a few rules: "fileset" maps to "datasets" in the URL,
  // lists add a page number but gets do not, an empty --model filter is left out of the query, and
  // a stray word after a list is ignored.
  struct Case {
    std::vector<std::string> words;
    std::string method, path, answer, sent;
    std::vector<std::string> out;  // substrings of standard output
  } cases[] = {
      {N({"metric", "list", "--type", "accuracy", "--namespace", "ns", "stray"}),
       "GET",
       "/nemo/metrics",
       nemoPage(R"({"name":"m1","metric_type":"accuracy"})"),
       "GET /tarnwell/nemo/metrics?metric_type=accuracy&namespace=ns&page=1",
       {"Metrics", "m1", "accuracy"}},
      {N({"fileset", "list", "--purpose", "dataset"}),
       "GET",
       "/nemo/datasets",
       nemoPage(R"({"name":"f1"})"),
       "GET /tarnwell/nemo/datasets?purpose=dataset&page=1",
       {"Filesets", "f1"}},
      {N({"model", "list", "--project", "p"}),
       "GET",
       "/nemo/models",
       nemoPage(R"({"name":"mo"})"),
       "GET /tarnwell/nemo/models?project=p&page=1",
       {"Models", "mo"}},
      {N({"adapter", "list", "--model", ""}),
       "GET",
       "/nemo/adapters",
       nemoPage(R"({"name":"ad"})"),
       "GET /tarnwell/nemo/adapters?page=1",
       {"Adapters", "ad"}},
      {N({"execution-profile", "list"}),
       "GET",
       "/nemo/execution-profiles",
       nemoPage(R"({"profile":"gpu"})"),
       "GET /tarnwell/nemo/execution-profiles?page=1",
       {"Execution Profiles", "gpu"}},
      {N({"metric", "get", "m1", "--namespace", "ns"}),
       "GET",
       "/nemo/metrics/m1",
       data(R"({"name":"m1"})"),
       "GET /tarnwell/nemo/metrics/m1?namespace=ns",
       {"Metric", "name", "m1"}},
      {N({"project", "get", "p1"}),
       "GET",
       "/nemo/projects/p1",
       data(R"({"name":"p1","description":"d"})"),
       "GET /tarnwell/nemo/projects/p1",
       {"Project", "description", "p1"}},
      {N({"metric", "delete", "m1"}),
       "DELETE",
       "/nemo/metrics/m1",
       kDeleted,
       "DELETE /tarnwell/nemo/metrics/m1",
       {"Metric deleted successfully\n"}},
      {N({"fileset", "delete", "f1", "--namespace", "ns"}),
       "DELETE",
       "/nemo/datasets/f1",
       kDeleted,
       "DELETE /tarnwell/nemo/datasets/f1?namespace=ns",
       {"Fileset deleted successfully\n"}},
      {N({"model", "delete", "mo"}),
       "DELETE",
       "/nemo/models/mo",
       kDeleted,
       "DELETE /tarnwell/nemo/models/mo",
       {"Model deleted successfully\n"}},
      {N({"project", "delete", "p1"}),
       "DELETE",
       "/nemo/projects/p1",
       kDeleted,
       "DELETE /tarnwell/nemo/projects/p1",
       {"Project deleted successfully\n"}},
  };
  for (const auto& c : cases) {
    Answer(c.method, c.path, c.answer);
    // The log of requests grows over the whole test, so its length is noted before the run and
    // only what comes after it is compared.
    const auto before = SentLines().size();
    auto r = Run(c.words);
    ASSERT_EQ(r.status, 0) << c.sent << r.err;
    auto lines = SentLines();
    // Compares the whole tail with a single line, so a second request, such as an unneeded next
    // page, fails the case as surely as a wrong URL.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>{c.sent});
    for (const auto& s : c.out) EXPECT_THAT(r.out, HasSubstr(s)) << c.sent;
  }
}
TEST_F(NemoNetnsTest, EmptyListsDeleteJSONAndServiceErrors) {
  // The notice for an empty list goes to standard error and standard output stays empty, so a
  // script reading the output doesn't mistake the notice for a row.
  Answer("GET", "/nemo/datasets", nemoPage(""));
  auto r = Run(N({"fileset", "list"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No filesets found.\n");

  Answer("GET", "/nemo/datasets", nemoPage(""));
  // With --json the output must still be a JSON document, so an empty list prints "[]" and no
  // notice. The run results tested further down print null instead.
  r = Run(N({"fileset", "list", "--json"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");

  // The JSON form is built from the kind of resource and a fixed status. The service's own message
  // "ok" does not appear in it.
  Answer("DELETE", "/nemo/adapters/a1", kDeleted);
  r = Run(N({"adapter", "delete", "a1", "--json"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"resource\": \"Adapter\",\n  \"status\": \"deleted\"\n}\n");

  // A deletion the service reports as failed is no success.
  Answer("DELETE", "/nemo/datasets/f1", R"({"data":{"success":false,"message":"fileset in use"}})");
  // The HTTP status alone doesn't decide this: the answer arrives as an ordinary success and only
  // its "success" field is false. The service's message becomes the error, the exit status is 1
  // and nothing is printed to standard output.
  r = Run(N({"fileset", "delete", "f1"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: fileset deletion failed: fileset in use\n");

  // The error line is put together from the HTTP status, the code and the message in the body, so
  // a script or a user can tell a missing model from a failed service.
  Answer("GET", "/nemo/models/nope", R"({"error":{"code":"not_found","message":"no such model"}})", 404);
  r = Run(N({"model", "get", "nope"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 404 not_found: no such model\n");

  Answer("GET", "/nemo/projects", "{not json");
  r = Run(N({"project", "list"}));
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, since the rest of the line describes the broken JSON.
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: decoding "));
}

TEST_F(NemoNetnsTest, ProjectListSendsOnlyItsPages) {
  // Answers set for the same path are handed out in the order they were set. The first says
  // has_more, which makes the client ask for page 2, and the second doesn't, which ends the list.
  // Together with the cluster look-up and the token, that makes the four requests counted at the
  // end.
  Answer("GET", "/nemo/projects", nemoPage(R"({"name":"p1"})", R"({"current_page_size":1,"page_size":1,"has_more":true})"));
  Answer("GET", "/nemo/projects", nemoPage(R"({"name":"p2"})"));
  auto r = Run(N({"project", "list"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/nemo/projects?page=1", "GET /tarnwell/nemo/projects?page=2"}));
  EXPECT_THAT(r.out, HasSubstr("p1"));
  EXPECT_THAT(r.out, HasSubstr("p2"));
  // Besides its pages, only the cluster look-up and the cluster token.
  EXPECT_EQ(fake_->Requests().size(), 4u);
}

// A long list piped into a reader that has gone (as "| head -1" leaves it)
// ends as SIGPIPE ends other programs, with no error line.
TEST_F(NemoNetnsTest, ListIntoAClosedPipeEndsQuietly) {
  std::string rows;
  // The doubled braces are how fmt writes a single one, so the first row is
  // {"name":"p0","description":"d"}. The comma goes before each row but the first, because a
  // leading one would make the page invalid JSON.
  for (int i = 0; i < 2000; ++i) rows += (i ? "," : "") + fmt::format(R"({{"name":"p{}","description":"d"}})", i);
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    Answer("GET", "/nemo/projects", nemoPage(rows));
    // The cluster has to be named here, because this test starts the program directly instead of
    // going through Run. It needs a standard output whose reader is gone.
    std::vector<std::string> args = N({"project", "list", "-c", "c1"});
    // The empty string stands for table output. It must not be passed on, or the program would get
    // an extra empty argument.
    if (*json) args.push_back(json);
    auto r = testutil::runZrk(home.Dir(), args, {.env = Env(), .stdoutMode = testutil::Stdout::BrokenPipe});
    // The process must be ended by the signal itself, not exit with a status of its own, so that a
    // shell sees what it sees for other programs in a pipeline.
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(NemoNetnsTest, CommandLineAndLocalInputFailuresSendNothing) {
  // The cases mix two sources of failure: the parser (missing flags, wrong argument counts, an
  // unknown flag) and the request builders (nothing to update, invalid JSON). Both must end with
  // status 1 and empty standard output. Missing required flags are listed together, as in
  // "fileset", "finetuning-type", "model".
  struct Case {
    std::vector<std::string> words;
    std::string input;
    std::string err;  // the first line of standard error
  } cases[] = {
      {N({"metric", "create", "--name", "m"}), "",
       "Error: a metric needs a name and a type, from --name/--type or --file"},
      {N({"metric", "create", "-f", "-"}), "[1]", "Error: invalid JSON for --file: "},
      {N({"fileset", "update", "f1"}), "",
       "Error: nothing to update: set --description, --project, --purpose or --metadata"},
      {N({"fileset", "create", "--name", "f", "--storage", "[]"}), "", "Error: invalid JSON for --storage: "},
      {N({"adapter", "update", "a1"}), "", "Error: nothing to update: set --description, --enabled or --fileset"},
      {N({"model", "create", "--description", "d"}), "", "Error: a model needs a name, from --name or --file"},
      {N({"model", "update", "m1", "-f", "-"}), R"({"name":"m1","project":"p"})",
       "Error: nothing to update: set --file or a field flag"},
      {N({"project", "update", "p1"}), "", R"(Error: required flag(s) "description" not set)"},
      {N({"adapter", "create", "--name", "a"}), "",
       R"(Error: required flag(s) "fileset", "finetuning-type", "model" not set)"},
      {N({"training-run", "create"}), "", R"(Error: required flag(s) "file" not set)"},
      {N({"metric", "get"}), "", "Error: accepts 1 arg(s), received 0"},
      {N({"metric", "get", "a", "b"}), "", "Error: accepts 1 arg(s), received 2"},
      {N({"training-run", "result", "r1"}), "", "Error: accepts 2 arg(s), received 1"},
      {N({"evaluation-run", "logs"}), "", "Error: accepts 1 arg(s), received 0"},
      {N({"execution-profile", "list", "--namespace", "ns"}), "", "Error: unknown flag: --namespace"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.words, c.input);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_THAT(r.err, ::testing::StartsWith(c.err));
    EXPECT_EQ(r.out, "") << c.err;
  }
  // The last argument leaves out the cluster flag that Run otherwise adds, so the parser itself
  // has to ask for it.
  auto r = Run(N({"fileset", "list"}), std::nullopt, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith(R"(Error: required flag(s) "cluster" not set)"));
  // Checked once after all the runs, so it covers each case above. Requests also counts the
  // cluster look-up and the token, so input errors have to be found before the program even
  // resolves the cluster.
  EXPECT_TRUE(fake_->Requests().empty()) << fake_->Requests().size();
}

TEST_F(NemoNetnsTest, CreateAndUpdateRequests) {
  // One record answers all the cases. Its "desc-1" is in none of the request bodies, so finding it
  // in the output proves that the program prints what the service returned and not what was sent.
  const std::string rec = data(R"({"name":"x","description":"desc-1"})");
  // The expected body is the exact text, keys in alphabetical order. Several cases pin values that
  // are easily lost: --cache=false, --enabled=false and an empty description must be in the body
  // because the flag was given.
  struct Case {
    std::vector<std::string> words;
    std::string input, method, path, sent, body, out;
  } cases[] = {
      {N({"metric", "create", "--name", "m", "--type", "t"}), "", "POST", "/nemo/metrics",
       "POST /tarnwell/nemo/metrics", R"({"metric_type":"t","name":"m","outputs":null,"payload":null})",
       "Metric created successfully\n"},
      {N({"fileset", "create", "--name", "f", "--cache=false", "--namespace", "ns"}), "", "POST", "/nemo/datasets",
       "POST /tarnwell/nemo/datasets?namespace=ns", R"({"cache":false,"name":"f"})", "Fileset created successfully\n"},
      {N({"fileset", "update", "f1", "--metadata", R"({"k":[1,2]})"}), "", "PATCH", "/nemo/datasets/f1",
       "PATCH /tarnwell/nemo/datasets/f1", R"({"metadata":{"k":[1,2]}})", "Fileset updated successfully\n"},
      {N({"model", "create", "-f", "-", "--fileset", "fs"}), R"({"name":"m","spec":{"s":1}})", "POST", "/nemo/models",
       "POST /tarnwell/nemo/models", R"({"fileset":"fs","name":"m","spec":{"s":1}})", "Model created successfully\n"},
      {N({"model", "update", "m1", "--description", "d"}), "", "PATCH", "/nemo/models/m1",
       "PATCH /tarnwell/nemo/models/m1", R"({"description":"d"})", "Model updated successfully\n"},
      {N({"adapter", "create", "--name", "a", "--model", "m", "--fileset", "f", "--finetuning-type", "lora"}), "",
       "POST", "/nemo/adapters", "POST /tarnwell/nemo/adapters",
       R"({"fileset":"f","finetuning_type":"lora","model":"m","name":"a"})", "Adapter created successfully\n"},
      {N({"adapter", "update", "a1", "--enabled=false"}), "", "PATCH", "/nemo/adapters/a1",
       "PATCH /tarnwell/nemo/adapters/a1", R"({"enabled":false})", "Adapter updated successfully\n"},
      {N({"project", "create", "--name", "p"}), "", "POST", "/nemo/projects", "POST /tarnwell/nemo/projects",
       R"({"name":"p"})", "Project created successfully\n"},
      {N({"project", "update", "p1", "--description", ""}), "", "PATCH", "/nemo/projects/p1",
       "PATCH /tarnwell/nemo/projects/p1", R"({"description":""})", "Project updated successfully\n"},
  };
  for (const auto& c : cases) {
    // A create is answered with 201 and an update with 200, and the program has to take both as
    // success.
    Answer(c.method, c.path, rec, c.method == "POST" ? 201 : 200);
    const auto before = Sent().size();
    auto r = Run(c.words, c.input);
    ASSERT_EQ(r.status, 0) << c.sent << r.err;
    auto sent = Sent();
    // Asserted before sent.back() is read: with no new request, that would be the previous case's
    // request, or no element at all in the first case.
    ASSERT_EQ(sent.size(), before + 1) << c.sent;
    const auto& q = sent.back();
    // Rebuilds the request line and adds the question mark only when there is a query, so a
    // namespace sent by mistake shows up as a mismatch.
    EXPECT_EQ(q.method + " " + q.path + (q.query.empty() ? "" : "?" + q.query), c.sent);
    EXPECT_EQ(q.body, c.body) << c.sent;
    EXPECT_THAT(r.out, ::testing::StartsWith(c.out));
    EXPECT_THAT(r.out, HasSubstr("desc-1"));
  }
  Answer("POST", "/nemo/projects", rec, 201);
  // With --json the line "Project created successfully" must go, since it would make the output
  // invalid JSON. Only the returned record remains.
  auto r = Run(N({"project", "create", "--name", "p", "--json"}));
  EXPECT_EQ(r.out, "{\n  \"description\": \"desc-1\",\n  \"name\": \"x\"\n}\n");
}

TEST_F(NemoNetnsTest, FilesetFiles) {
  // The second file lacks cache_status and file_url, so the table has to cope with rows that don't
  // fill all its columns.
  Answer("GET", "/nemo/datasets/f1/files",
         nemoPage(R"({"path":"a/b.txt","size":12,"cache_status":"cached","file_url":"u"},{"path":"c","size":1})"));
  auto r = Run(N({"fileset", "files", "f1", "--path", "a/", "--namespace", "ns"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // The slash in the value is escaped, so "a/" travels as "a%2F". The filter and the namespace
  // come before the page number.
  EXPECT_EQ(Only().path + "?" + Only().query, "/tarnwell/nemo/datasets/f1/files?path=a%2F&namespace=ns&page=1");
  EXPECT_THAT(r.out, HasSubstr("Fileset Files"));
  // The preferred columns first, then the others.
  const auto header = r.out.find("Path");
  // Without this a missing "Path" would only show up as a strange order failure, because npos is
  // the largest position. The title "Fileset Files" contains none of the four headings, so the
  // first hits are the column headings themselves.
  ASSERT_NE(header, std::string::npos);
  // The headings come from the JSON keys, with cache_status shown as "Cache Status". The three
  // comparisons chain, so together they fix the order of all four columns.
  EXPECT_LT(header, r.out.find("Size"));
  EXPECT_LT(r.out.find("Size"), r.out.find("Cache Status"));
  EXPECT_LT(r.out.find("Cache Status"), r.out.find("File Url"));
}

TEST_F(NemoNetnsTest, RunRequests) {
  const std::string run = data(R"({"name":"r1","status":"running"})");
  // An empty body means the request must carry none. That holds for the GETs and the DELETE and
  // also for cancel, which is a POST without a body. In the create case the flag's name replaces
  // the file's, "k" inside spec is kept and "other" at the top level is dropped.
  struct Case {
    std::vector<std::string> words;
    std::string input, method, path, answer, sent, body;
    std::vector<std::string> out;
  } cases[] = {
      {N({"training-run", "list", "--status", "active", "x"}),
       "",
       "GET",
       "/nemo/training-runs",
       nemoPage(R"({"name":"r1","status":"active"})"),
       "GET /tarnwell/nemo/training-runs?status=active&page=1",
       "",
       {"Training Runs", "r1", "active"}},
      {N({"evaluation-run", "list", "--project", "p", "--namespace", "ns"}),
       "",
       "GET",
       "/nemo/evaluation-runs",
       nemoPage(R"({"name":"e1"})"),
       "GET /tarnwell/nemo/evaluation-runs?project=p&namespace=ns&page=1",
       "",
       {"Evaluation Runs", "e1"}},
      {N({"training-run", "get", "r1"}),
       "",
       "GET",
       "/nemo/training-runs/r1",
       run,
       "GET /tarnwell/nemo/training-runs/r1",
       "",
       {"Training Run", "running"}},
      {N({"training-run", "create", "-f", "-", "--name", "mine"}),
       R"({"name":"theirs","spec":{"model":"m","dataset":{"training":"t"},"training":{},"k":1},"other":2})",
       "POST",
       "/nemo/training-runs",
       run,
       "POST /tarnwell/nemo/training-runs",
       R"({"name":"mine","spec":{"dataset":{"training":"t"},"k":1,"model":"m","training":{}}})",
       {"Training Run created successfully\n"}},
      {N({"evaluation-run", "status", "e1"}),
       "",
       "GET",
       "/nemo/evaluation-runs/e1/status",
       data(R"({"name":"e1","status":"completed"})"),
       "GET /tarnwell/nemo/evaluation-runs/e1/status",
       "",
       {"Evaluation Run Status", "completed"}},
      {N({"training-run", "cancel", "r1"}),
       "",
       "POST",
       "/nemo/training-runs/r1/cancel",
       run,
       "POST /tarnwell/nemo/training-runs/r1/cancel",
       "",
       {"Training Run", "r1"}},
      {N({"training-run", "results", "r1"}),
       "",
       "GET",
       "/nemo/training-runs/r1/results",
       nemoPage(R"({"name":"best","artifact_url":"s3://x"})"),
       "GET /tarnwell/nemo/training-runs/r1/results?page=1",
       "",
       {"Training Run Results", "best", "s3://x"}},
      {N({"evaluation-run", "result", "e1", "best"}),
       "",
       "GET",
       "/nemo/evaluation-runs/e1/results/best",
       data(R"({"name":"best"})"),
       "GET /tarnwell/nemo/evaluation-runs/e1/results/best",
       "",
       {"Evaluation Run Result", "best"}},
      {N({"evaluation-run", "delete", "e1"}),
       "",
       "DELETE",
       "/nemo/evaluation-runs/e1",
       kDeleted,
       "DELETE /tarnwell/nemo/evaluation-runs/e1",
       "",
       {"Evaluation Run deleted successfully\n"}},
  };
  for (const auto& c : cases) {
    // Only creating a run is answered with 201. Cancelling is a POST as well but acts on an
    // existing run, so the method alone isn't enough to choose the status.
    Answer(c.method, c.path, c.answer, c.method == "POST" && c.path == "/nemo/training-runs" ? 201 : 200);
    const auto before = Sent().size();
    auto r = Run(c.words, c.input);
    ASSERT_EQ(r.status, 0) << c.sent << r.err;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), before + 1) << c.sent;
    const auto& q = sent.back();
    EXPECT_EQ(q.method + " " + q.path + (q.query.empty() ? "" : "?" + q.query), c.sent);
    EXPECT_EQ(q.body, c.body) << c.sent;
    for (const auto& s : c.out) EXPECT_THAT(r.out, HasSubstr(s)) << c.sent;
  }

  // Run results differ from the plain lists: an empty answer prints null with --json, not "[]".
  // Scripts may depend on either form, so don't unify the two without meaning to.
  Answer("GET", "/nemo/training-runs/r1/results", nemoPage(""));
  auto r = Run(N({"training-run", "results", "r1", "--json"}));
  EXPECT_EQ(r.out, "null\n");
  Answer("GET", "/nemo/training-runs/r1/results", nemoPage(""));
  r = Run(N({"training-run", "results", "r1"}));
  EXPECT_EQ(r.err, "No training run results found.\n");
  // A single result is still printed as an array, so the shape of the output doesn't depend on how
  // many results there are.
  Answer("GET", "/nemo/training-runs/r1/results", nemoPage(R"({"name":"a"})"));
  r = Run(N({"training-run", "results", "r1", "--json"}));
  EXPECT_EQ(r.out, "[\n  {\n    \"name\": \"a\"\n  }\n]\n");
  Answer("DELETE", "/nemo/training-runs/r1", kDeleted);
  r = Run(N({"training-run", "delete", "r1", "--json"}));
  EXPECT_EQ(r.out, "{\n  \"resource\": \"Training Run\",\n  \"status\": \"deleted\"\n}\n");
}

std::string logPage(const std::string& entries, const std::optional<std::string>& next) {
  std::string p = R"({"current_page_size":1,"page_size":1)";
  if (next) p += R"(,"next_cursor":")" + *next + "\"";
  return nemoPage(entries, p + "}");
}

TEST_F(NemoNetnsTest, LogsOnePage) {
  const std::string logs = "/nemo/training-runs/r1/logs";
  // The first entry has a timestamp and a step, the second only a message, so the output shows
  // both the full and the bare form of a line.
  Answer("GET", logs,
         logPage(R"({"timestamp":"2026-01-02T03:04:05Z","job_step":"train","message":"loss 1"},{"message":"plain"})",
                 "c2"));
  auto r = Run(N({"training-run", "logs", "r1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2026-01-02T03:04:05Z [train] loss 1\nplain\n");
  // The hint goes to standard error, so standard output holds log lines only and can be piped. It
  // is worded as the flag to add for the next page.
  EXPECT_EQ(r.err, "more: --cursor c2\n");

  Answer("GET", logs, logPage(R"({"message":"next"})", ""));
  // A tail of 0 means not set and is left out of the query, while the limit of 5 is sent. The
  // answer's empty cursor marks the end, so no hint follows.
  r = Run(N({"training-run", "logs", "r1", "--cursor", "c2", "--limit", "5", "--tail", "0"}));
  EXPECT_EQ(r.out, "next\n");
  EXPECT_EQ(r.err, "");

  Answer("GET", "/nemo/evaluation-runs/e1/logs", logPage("", std::nullopt));
  // Here the limit of 0 is the one left out and the tail is sent. With no entries and no cursor,
  // both keys are still printed, as null, so the JSON keeps its shape.
  r = Run(N({"evaluation-run", "logs", "e1", "--json", "--limit", "0", "--tail", "3", "--namespace", "ns"}));
  EXPECT_EQ(r.out, "{\n  \"entries\": null,\n  \"next_cursor\": null\n}\n");

  // The cursor parameter is sent even when it is empty, and it comes after the limit, the tail and
  // the namespace.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "GET /tarnwell/nemo/training-runs/r1/logs?cursor=",
                             "GET /tarnwell/nemo/training-runs/r1/logs?limit=5&cursor=c2",
                             "GET /tarnwell/nemo/evaluation-runs/e1/logs?tail=3&namespace=ns&cursor=",
                         }));

  // The cursor is the server's text: shown escaped, unlike the log lines.
  Answer("GET", logs, logPage(R"({"message":"as \u001b[1m sent"})", R"(c3\u001b]0;t\u0007)"));
  // The message's escape character reaches the output as it was sent. In the hint the same
  // character is written as the text "\x1b" and the bell as "\a", so a cursor can't send control
  // codes to the terminal.
  r = Run(N({"training-run", "logs", "r1"}));
  EXPECT_EQ(r.out, "as \x1b[1m sent\n");
  EXPECT_EQ(r.err, "more: --cursor c3\\x1b]0;t\\a\n");

  Answer("GET", logs, logPage(R"({"message":"m"})", "c9"));
  // With --json the cursor is part of the document, so a script finds it there without reading
  // standard error.
  r = Run(N({"training-run", "logs", "r1", "--json"}));
  EXPECT_EQ(r.out, "{\n  \"entries\": [\n    {\n      \"message\": \"m\"\n    }\n  ],\n  \"next_cursor\": \"c9\"\n}\n");
}

TEST_F(NemoNetnsTest, LogsAll) {
  const std::string logs = "/nemo/training-runs/r1/logs";
  // The pages form a chain: each cursor is sent back to get the next page, and the empty one on
  // the third page ends it. The request lines checked below show that chain as "", "c2", "c3".
  Answer("GET", logs, logPage(R"({"message":"1"})", "c2"));
  Answer("GET", logs, logPage(R"({"message":"2"})", "c3"));
  Answer("GET", logs, logPage(R"({"message":"3"})", ""));
  auto r = Run(N({"training-run", "logs", "r1", "--all"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n2\n3\n");
  // Once the last page is read there is nothing to continue from, so the hint about a further
  // cursor must not appear.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/nemo/training-runs/r1/logs?cursor=",
                                                   "GET /tarnwell/nemo/training-runs/r1/logs?cursor=c2",
                                                   "GET /tarnwell/nemo/training-runs/r1/logs?cursor=c3"}));

  // A failing third page: nothing printed, the error alone.
  Answer("GET", logs, logPage(R"({"message":"1"})", "c2"));
  Answer("GET", logs, logPage(R"({"message":"2"})", "c3"));
  Answer("GET", logs, R"({"error":{"code":"internal","message":"down"}})", 500);
  // The first two pages arrive without trouble, yet their lines must not show. Output therefore
  // has to be held back until the last page is in, or a script would take a cut-off log for a
  // whole one.
  r = Run(N({"training-run", "logs", "r1", "--all"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 500 internal: down\n");

  // A service that hands a cursor back again would be followed for ever.
  Answer("GET", logs, logPage(R"({"message":"1"})", "c2"));
  Answer("GET", logs, logPage(R"({"message":"2"})", "c2"));
  // Starting at c1, the first answer leads to c2 and the second, fetched with c2, leads to c2
  // again. That repeat ends the command with an error, and as with a failed page nothing already
  // read is printed.
  r = Run(N({"training-run", "logs", "r1", "--all", "--cursor", "c1"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: the service handed back log cursor \"c2\" a second time\n");
}

TEST(NemoHelpTest, GroupsAndLeaves) {
  // Each entry gives the words of a command and the parts of its help that must be there; absent
  // lists what must not be. The last entry matches the parser test above, in which
  // "execution-profile list" refuses --namespace: a flag the command doesn't take must not be
  // offered in its help either.
  helptest::ExpectEachHelp({
      {.words = w({}),
       .more = {"Manage NeMo resources on a cluster", "training-run", "evaluation-run", "metric", "fileset", "model",
                "adapter", "project", "execution-profile"}},
      {.words = w({"fileset"}), .more = {"Manage NeMo filesets (datasets and model files)", "files"}},
      {.words = w({"training-run"}), .more = {"Manage NeMo training runs (Automodel customization jobs)"}},
      {.words = w({"metric", "create"}),
       .flags = {{"-f, --file string", "JSON metric definition, - for stdin"},
                 helptest::kClusterFlag,
                 {"--namespace string", "another team's namespace (nemo:admin only)"}},
       .first = "Create a NeMo metric from a JSON definition",
       .usage = "zrk cluster nemo metric create [flags]"},
      {.words = w({"adapter", "create"}), .flags = {{"--enabled", "whether the adapter can be served (default true)"}}},
      {.words = w({"evaluation-run", "logs"}),
       .flags = {{"--limit int", "lines per page (server default when 0)"}, {"--all", "read every page"}},
       .usage = "zrk cluster nemo evaluation-run logs [name] [flags]",
       .more =
           {"Prints one page of the run's log. Pass the printed cursor back with --cursor for the next page, or use "
            "--all to read every page.",
            "--tail int", "--cursor string"}},
      {.words = w({"training-run", "result"}),
       .use = "result [name] [result]",
       .more = {"Get one result of a NeMo training run"}},
      {.words = w({"execution-profile", "list"}),
       .flags = {helptest::kClusterFlag},
       .more = {"List the cluster's NeMo execution profiles"},
       .absent = {"--namespace"}},
  });
}

}  // namespace
}  // namespace zrk::cmd
