// cluster trainjob: the create request from flags, the row and detail
// forms of a job, and end-to-end runs of the eight commands.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_trainjob.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {
namespace {

using Flags = std::vector<std::pair<std::string, std::string>>;

// The request's JSON body for the flags given, or the error text.
std::string requestFor(const Flags& given) {
  // A bare command is enough here: nothing is parsed from a command line and nothing is run, so
  // the cases reach just the flag setters and the request builder.
  cli::Command cmd(cli::CommandSpec{.use = "create"});
  // Registers the flags on the command and returns what trainJobCreateFromFlags later reads. It
  // must run before the loop, or Lookup would find no flag to set.
  const auto flags = trainJobCreateFlags(cmd.Flags());
  for (const auto& [name, value] : given) {
    // Pairs are applied in the order given, so naming a flag twice acts like repeating it on the
    // command line. The array and env cases rely on this.
    cli::Flag* f = cmd.Flags().Lookup(name);
    if (!f) return "no flag " + name;
    // A value the flag cannot take ends the helper with that error's text, in the same string a
    // success would use for JSON.
    if (auto s = f->Set(value); !s) return s.error().Text();
  }
  // Checks that involve several flags or a value's form fail here, not in Set: a missing runtime,
  // an unknown runtime kind, an env entry without a key.
  auto req = trainJobCreateFromFlags(cmd, flags);
  if (!req) return req.error().Text();
  auto text = json::TryEncode(*req);
  return text ? *text : text.error().Text();
}

// A member is sent because its flag was given, not because its value is non-empty: namespace ""
// stays "", a ttl of 0 stays 0, and nodes 0 yields "sizing":{"nodes":0}. With no sizing flag there
// is no sizing member at all. The exception is runtime_ref, which is present in each accepted
// request, with kind ClusterTrainingRuntime unless --runtime-kind says otherwise.
TEST(TrainJobCreateFromFlagsTest, MembersOnlyForFlagsGiven) {
  const struct {
    Flags given;
    // Holds either the exact JSON or the exact error text. JSON is compared as a string, so the
    // members must be written in the encoder's order, which is alphabetical: compute_pool, then
    // name, then namespace.
    std::string want;
  } cases[] = {
      {{{"name", "j"}, {"runtime", "torch"}},
       R"({"name":"j","runtime_ref":{"kind":"ClusterTrainingRuntime","name":"torch"}})"},
      // A preset supplies the runtime.
      {{{"name", "j"}, {"configuration-preset", "cp"}},
       R"({"configuration_preset":"cp","name":"j","runtime_ref":{"kind":"ClusterTrainingRuntime","name":""}})"},
      {{{"name", "j"},
        {"runtime", "r"},
        {"runtime-kind", "TrainingRuntime"},
        {"namespace", ""},
        {"compute-pool", "team/p1"},
        {"size-preset", "s"},
        {"ttl-after-finished", "0"}},
       R"({"compute_pool":"team/p1","name":"j","namespace":"","runtime_ref":{"kind":"TrainingRuntime","name":"r"},)"
       R"("size_preset":"s","ttl_after_finished_seconds":0})"},
      {{{"name", "j"}, {"runtime", "r"}, {"nodes", "0"}},
       R"({"name":"j","runtime_ref":{"kind":"ClusterTrainingRuntime","name":"r"},"sizing":{"nodes":0}})"},
      {{{"name", "j"}, {"runtime", "r"}, {"gpus-per-node", "2"}},
       R"({"name":"j","runtime_ref":{"kind":"ClusterTrainingRuntime","name":"r"},"sizing":{"gpus_per_node":{"num":2}}})"},
      {{{"name", "j"}, {"runtime", "r"}, {"cpu", "4"}, {"memory", "16Gi"}, {"nodes", "2"}},
       R"({"name":"j","runtime_ref":{"kind":"ClusterTrainingRuntime","name":"r"},)"
       R"("sizing":{"cpu_per_node":"4","memory_per_node":"16Gi","nodes":2}})"},
      // Arrays keep each occurrence whole; a repeated env key keeps the last.
      {{{"name", "j"},
        {"runtime", "r"},
        {"command", "python"},
        {"command", "-u"},
        {"arg", "a,b"},
        {"arg", "c"},
        {"env", "A=1"},
        {"env", "B="},
        {"env", "C=x=y"},
        {"env", "A=2"}},
       R"({"name":"j","runtime_ref":{"kind":"ClusterTrainingRuntime","name":"r"},)"
       R"("trainer":{"args":["a,b","c"],"command":["python","-u"],"env":{"A":"2","B":"","C":"x=y"}}})"},
      {{{"name", "j"}}, "--runtime is required (or --configuration-preset, which supplies one)"},
      {{{"name", "j"}, {"configuration-preset", "cp"}, {"runtime-kind", "trainingruntime"}},
       R"(--runtime-kind must be ClusterTrainingRuntime or TrainingRuntime, got "trainingruntime")"},
      {{{"name", "j"}, {"runtime", "r"}, {"env", "=v"}}, R"(--env "=v" must be KEY=VALUE)"},
      {{{"name", "j"}, {"runtime", "r"}, {"env", "A=1"}, {"env", "FOO"}}, R"(--env "FOO" must be KEY=VALUE)"},
  };
  for (const auto& c : cases) EXPECT_EQ(requestFor(c.given), c.want);
}

// Decodes a literal body into a job. A decoding failure is recorded without stopping the test,
// since the fatal gtest assertions cannot be used in a function that returns a value; the caller
// then goes on with whatever was decoded.
tarnwellapi::TrainJobResponse job(const std::string& body) {
  tarnwellapi::TrainJobResponse j;
  auto s = json::DecodeInto(std::string_view(body), j);
  EXPECT_TRUE(s) << s.error().Text();
  return j;
}

// Three jobs cover the two forms: one with every shown member filled, one with its optional parts
// absent or empty, and one that isolates the phase and conditions rules.
TEST(TrainJobRowTest, RowAndDetail) {
  // The creation time has a fraction and an offset on purpose. The expected row shows 05:06:07, so
  // the half second is dropped and the clock time is kept as received; converting to UTC would
  // have given 03:06:07.
  const auto full = job(R"({"uid":"u1","name":"hello","namespace":"ns1","owner":"ann","suspended":false,
      "runtime_ref":{"name":"torch","kind":"ClusterTrainingRuntime"},"compute_pool":"p1",
      "created_at":"2025-03-04T05:06:07.5+02:00",
      "sizing":{"nodes":2,"cpu_per_node":"4","memory_per_node":"16Gi","gpus_per_node":{"num":1}},
      "status":{"phase":"Running","conditions":[
        {"type":"Created","status":"True","reason":"Made","last_transition_time":"2025-03-04T05:06:07Z"},
        {"type":"Failed","status":"False","reason":"","last_transition_time":"2025-03-04T05:06:07Z"},
        {"type":"Complete","status":"Unknown","last_transition_time":"2025-03-04T05:06:07Z"}]},
      "observability":{"dashboard_url":"https://dash/u1"}})");
  // The runtime column holds just the name from runtime_ref, without its kind, and nodes is a
  // number rather than text.
  const output::Map row{{"uid", "u1"},          {"name", "hello"},    {"namespace", "ns1"},
                        {"phase", "Running"},   {"runtime", "torch"}, {"created_at", "2025-03-04 05:06:07"},
                        {"compute_pool", "p1"}, {"nodes", 2}};
  // Whole maps are compared, so an unexpected extra key fails the test just as a missing one does.
  EXPECT_EQ(trainJobRow(full), row);
  // The detail form is the row plus seven more keys. Insert leaves existing keys alone, so an
  // entry added below under a key the row already has would be silently ignored.
  output::Map detail = row;
  // Conditions are joined in the order received as Type=Status, with the reason in brackets when
  // there is one. Created has the reason Made and gets brackets; Failed has an empty reason and
  // Complete has none, and both go without. The GPU quantity {"num":1} is flattened to the number
  // 1.
  detail.insert({{"owner", "ann"},
                 {"suspended", false},
                 {"cpu_per_node", "4"},
                 {"memory_per_node", "16Gi"},
                 {"gpus_per_node", 1},
                 {"conditions", "Created=True (Made), Failed=False, Complete=Unknown"},
                 {"observability", "https://dash/u1"}});
  EXPECT_EQ(trainJobDetail(full), detail);

  // Here gpus_per_node is an object without num, nodes and compute_pool are absent, and the phase
  // is an empty string while suspended is true.
  const auto bare = job(R"({"uid":"u2","name":"n","namespace":"ns","owner":"o","suspended":true,
      "runtime_ref":{"name":"r"},"created_at":"2025-01-02T03:04:05Z","sizing":{"gpus_per_node":{}},
      "status":{"phase":"","conditions":[]},"observability":{"dashboard_url":""}})");
  // An empty phase on a suspended job is shown as Suspended. The compute_pool and nodes keys are
  // left out altogether rather than filled with an empty value.
  EXPECT_EQ(trainJobRow(bare), (output::Map{{"uid", "u2"},
                                            {"name", "n"},
                                            {"namespace", "ns"},
                                            {"phase", "Suspended"},
                                            {"runtime", "r"},
                                            {"created_at", "2025-01-02 03:04:05"}}));
  const auto d = trainJobDetail(bare);
  // A quantity without num gives no key, so an unknown GPU count is not shown as 0.
  EXPECT_FALSE(d.contains("gpus_per_node"));
  // An empty conditions array still yields the key with empty text. This differs from the last job
  // below, whose status has no conditions member and which gets no key.
  EXPECT_EQ(d.at("conditions"), output::Value(""));
  EXPECT_EQ(d.at("observability"), output::Value(""));

  // The same empty phase with suspended false stays empty, which shows that the Suspended text
  // depends on both members.
  auto running = job(R"({"uid":"u3","suspended":false,"status":{"phase":""},"created_at":"2025-01-02T03:04:05Z"})");
  EXPECT_EQ(trainJobRow(running).at("phase"), output::Value(""));
  EXPECT_FALSE(trainJobDetail(running).contains("conditions"));
}

// ---- end to end ----

TEST(TrainJobHelpTest, EveryCommand) {
  // These two flags are expected on each command below that works on existing jobs. Create spells
  // out its own list because its --namespace text differs: there the flag says where the job runs,
  // not whose jobs are meant.
  const std::vector<helptest::FlagText> scope = {
      {"--cluster", "cluster name (required)"},
      {"--namespace", "namespace whose team owns the job (default: your team's)"}};
  // Copied so that the three log flags are expected on logs alone and do not leak into the shared
  // list.
  auto withLogs = scope;
  withLogs.insert(withLogs.end(), {{"--lines", "trailing lines to return (server default when 0)"},
                                   {"--container", "container to read (default: the trainer's)"},
                                   {"--job", "replicated job (step) to read, such as node"}});
  // Nine entries: the trainjob group itself and its eight commands. A changed flag description,
  // usage line or opening sentence has to be changed here too.
  helptest::ExpectEachHelp({
      {.words = {"cluster", "trainjob"}, .first = "Manage training jobs", .usage = "zrk cluster trainjob [command]"},
      {.words = {"cluster", "trainjob", "create"},
       .flags = {{"--cluster", "cluster name (required)"},
                 {"--name", "TrainJob name (required)"},
                 {"--namespace", "namespace to run in (default: your team's)"},
                 {"--runtime", "training runtime name, such as torch-distributed"},
                 {"--runtime-kind",
                  "runtime kind: ClusterTrainingRuntime or TrainingRuntime (default \"ClusterTrainingRuntime\")"},
                 {"--compute-pool", "compute pool ref; required on a team with Kueue, where the pool picks the queue"},
                 {"--nodes", "number of trainer nodes"},
                 {"--cpu", "CPU per node, such as 4"},
                 {"--memory", "memory per node, such as 16Gi"},
                 {"--gpus-per-node", "GPUs per node"},
                 {"--size-preset", "size preset supplying per-node cpu, memory and gpu"},
                 {"--configuration-preset", "configuration preset supplying the runtime, nodes and processes per node"},
                 {"--command", "trainer command override, one word per flag (repeatable)"},
                 {"--arg", "trainer argument override, one word per flag (repeatable)"},
                 {"--env", "trainer environment variable as KEY=VALUE (repeatable)"},
                 {"--ttl-after-finished", "seconds to keep a finished job before it is deleted"}},
       .first = "Create a TrainJob from a training runtime.",
       .usage = "zrk cluster trainjob create [flags]",
       .more = {"\"<namespace>/<name>\"",
                "zrk cluster trainjob create --name hello -c my-cluster --runtime torch-distributed"}},
      {.words = {"cluster", "trainjob", "list"},
       .flags = scope,
       .first = "List the TrainJobs of your team, or of the team that owns --namespace.",
       .usage = "zrk cluster trainjob list [flags]"},
      {.words = {"cluster", "trainjob", "get"},
       .flags = scope,
       .first = "Get a TrainJob by uid",
       .usage = "zrk cluster trainjob get [uid] [flags]"},
      {.words = {"cluster", "trainjob", "logs"},
       .flags = withLogs,
       .first = "Print the tail of a TrainJob's log.",
       .usage = "zrk cluster trainjob logs [uid] [flags]",
       .more = {"there is no follow mode"}},
      {.words = {"cluster", "trainjob", "delete"},
       .flags = scope,
       .first = "Delete a TrainJob by uid",
       .usage = "zrk cluster trainjob delete [uid] [flags]"},
      {.words = {"cluster", "trainjob", "suspend"},
       .flags = scope,
       .first = "Suspend a TrainJob, stopping its pods",
       .usage = "zrk cluster trainjob suspend [uid] [flags]"},
      {.words = {"cluster", "trainjob", "resume"},
       .flags = scope,
       .first = "Resume a suspended TrainJob",
       .usage = "zrk cluster trainjob resume [uid] [flags]"},
      {.words = {"cluster", "trainjob", "retry"},
       .flags = scope,
       .first = "Run a TrainJob again as a new job from its spec",
       .usage = "zrk cluster trainjob retry [uid] [flags]"},
  });
}

// Given with --team and then looked for unchanged in the query string or the error text.
constexpr const char* kTrainjobTeam = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Builds one job object as text. The extra part is pasted in just before the closing brace, so it
// must be empty or begin with a comma. It may also repeat a member set earlier, as GetAndRetry
// does with status.
std::string jobBody(const std::string& uid, const std::string& extra = "") {
  return R"({"uid":")" + uid +
         R"(","name":"hello","namespace":"team-ns","owner":"ann","suspended":false,)"
         R"("runtime_ref":{"name":"torch-distributed","kind":"ClusterTrainingRuntime"},)"
         R"("created_at":"2025-01-02T03:04:05Z","sizing":{},"status":{"phase":"Running"},)"
         R"("observability":{"dashboard_url":"https://dash/)" +
         uid + "\"}" + extra + "}";
}

// Adds to the shared cluster fixture the one reply that the --namespace cases need.
class TrainJobNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // Prepares the reply to a namespace lookup. The team is carried in the namespace's label, and
  // that label is where a command given --namespace gets the team it puts in its query.
  void AnswerNamespace(const std::string& ns, const std::string& team) {
    Answer("GET", "/namespace/" + ns,
           R"({"data":{"name":")" + ns + R"(","labels":{"corvane.example/team-id":")" + team + R"("}}})");
  }
};

// Follows create from the command line to the request sent and back to the printed job, first as a
// table and then as JSON.
TEST_F(TrainJobNetnsTest, CreateSendsTheFlagsAndShowsTheNewJob) {
  Answer("POST", "/trainjobs", R"({"data":)" + jobBody("u1") + "}", 201);
  // Two argument forms are at stake: --lr=0.1,0.2 must be taken as the value of --arg although it
  // begins with dashes, and its comma must not split it into two arguments.
  auto r = Run({"cluster",        "trainjob", "create",    "--name",          "hello", "--runtime", "torch-distributed",
                "--compute-pool", "p1",       "--command", "python",          "--arg", "train.py",  "--arg",
                "--lr=0.1,0.2",   "--env",    "A=1",       "--gpus-per-node", "2",     "--team",    kTrainjobTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto req = Only();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/tarnwell/trainjobs");
  // The team travels in the query and does not appear in the body checked next.
  EXPECT_EQ(req.query, std::string("team=") + kTrainjobTeam);
  // No --runtime-kind was given, so the default kind is sent, and sizing holds the GPU count alone
  // because it was the only sizing flag.
  EXPECT_EQ(req.body, R"({"compute_pool":"p1","name":"hello","runtime_ref":{"kind":"ClusterTrainingRuntime",)"
                      R"("name":"torch-distributed"},"sizing":{"gpus_per_node":{"num":2}},)"
                      R"("trainer":{"args":["train.py","--lr=0.1,0.2"],"command":["python"],"env":{"A":"1"}}})");
  // The success line must come first, followed by the job from the reply: its dashboard address
  // and its reformatted creation time.
  EXPECT_TRUE(r.out.starts_with("TrainJob created successfully\n")) << r.out;
  EXPECT_NE(r.out.find("https://dash/u1"), std::string::npos);
  EXPECT_NE(r.out.find("2025-01-02 03:04:05"), std::string::npos);

  Answer("POST", "/trainjobs", R"({"data":)" + jobBody("u1") + "}", 201);
  // With --json the output is the object from its first byte, with no success line ahead of it,
  // and created_at keeps the form in which it was received.
  auto j = Run({"cluster", "trainjob", "create", "--name", "hello", "--runtime", "r", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_TRUE(j.out.starts_with("{\n")) << j.out;
  EXPECT_NE(j.out.find(R"("created_at": "2025-01-02T03:04:05Z")"), std::string::npos) << j.out;
}

// Without --team, the team has to come from the namespace, which costs one extra request.
TEST_F(TrainJobNetnsTest, CreateInANamespaceTakesItsTeam) {
  AnswerNamespace("ns1", "t9");
  Answer("POST", "/trainjobs", R"({"data":)" + jobBody("u1") + "}", 201);
  auto r = Run({"cluster", "trainjob", "create", "--name", "hello", "--runtime", "r", "--namespace", "ns1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order matters: the lookup must finish first, because the t9 in the second request's query
  // is taken from its reply.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/namespace/ns1", "POST /tarnwell/trainjobs?team=t9"}));
  // The namespace is still sent in the body, since it says where the job is to run, while the team
  // only appears in the query.
  EXPECT_EQ(Sent()[1].body,
            R"({"name":"hello","namespace":"ns1","runtime_ref":{"kind":"ClusterTrainingRuntime","name":"r"}})");
}

// Covers errors from three stages: the request builder, the required-flag check and the parsing of
// a number.
TEST_F(TrainJobNetnsTest, FlagErrorsComeBeforeAnyRequest) {
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--name", "j"}, "Error: --runtime is required (or --configuration-preset, which supplies one)\n"},
      {{"--name", "j", "--runtime", "r", "--runtime-kind", "trainingruntime"},
       "Error: --runtime-kind must be ClusterTrainingRuntime or TrainingRuntime, got \"trainingruntime\"\n"},
      {{"--name", "j", "--runtime", "r", "--env", "FOO"}, "Error: --env \"FOO\" must be KEY=VALUE\n"},
      {{"--runtime", "r"}, "Error: required flag(s) \"name\" not set\n"},
      {{"--name", "j", "--runtime", "r", "--nodes", "two"}, "Error: invalid argument \"two\" for \"--nodes\" flag: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster", "trainjob", "create"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    // Only the beginning is compared, because more text may follow. The --nodes case stops at the
    // colon and leaves the parser's own wording open.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // Checked once after the loop, so a request sent by any of the cases would fail it.
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(TrainJobNetnsTest, ListShowsRowsInTheReceivedZone) {
  // The two jobs complement each other: u1 has a compute pool but no node count, u2 has nodes but
  // no pool. Both columns must therefore appear although neither job fills both. The second time
  // is 23:30 at +02:00, which would turn into 21:30 if it were converted to UTC.
  Answer("GET", "/trainjobs",
         R"({"data":[)" + jobBody("u1", R"(,"compute_pool":"p1")") + "," +
             R"({"uid":"u2","name":"n2","namespace":"ns","suspended":true,"status":{"phase":""},)"
             R"("runtime_ref":{"name":"r2"},"sizing":{"nodes":3},"created_at":"2025-06-07T23:30:00+02:00"})"
             R"(],"pagination":{"current_page_size":2,"page_size":2,"has_more":false}})");
  auto r = Run({"cluster", "trainjob", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/trainjobs?page=1"}));
  // Takes everything up to the end of the line that holds Uid, so text printed above the header
  // does not matter.
  const std::string header = r.out.substr(0, r.out.find('\n', r.out.find("Uid")));
  const char* cols[] = {"Uid", "Name", "Namespace", "Phase", "Runtime", "Compute Pool", "Nodes", "Created At"};
  // Each search starts where the previous title was found, so the titles must occur in this order
  // and not merely somewhere in the line.
  std::size_t at = 0;
  for (const char* c : cols) {
    auto p = header.find(c, at);
    ASSERT_NE(p, std::string::npos) << c << "\n" << r.out;
    at = p;
  }
  EXPECT_NE(r.out.find("2025-06-07 23:30:00"), std::string::npos) << r.out;
  // The second job was sent with an empty phase and suspended true, so this word comes from the
  // row rule and not from the reply.
  EXPECT_NE(r.out.find("Suspended"), std::string::npos);

  // An empty list is a success with nothing on standard output; the notice goes to standard error,
  // so a script reading the output gets no stray line.
  Answer("GET", "/trainjobs", R"({"data":[],"pagination":{"current_page_size":0,"page_size":20}})");
  auto none = Run({"cluster", "trainjob", "list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No trainjobs found.\n");

  Answer("GET", "/trainjobs",
         R"({"data":[)" + jobBody("u1") + R"(],"pagination":{"current_page_size":1,"page_size":1}})");
  // JSON output is an array holding the jobs with their nested API members, such as dashboard_url,
  // not the flattened table columns.
  auto j = Run({"cluster", "trainjob", "list", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_TRUE(j.out.starts_with("[\n  {\n")) << j.out;
  EXPECT_NE(j.out.find(R"("dashboard_url": "https://dash/u1")"), std::string::npos) << j.out;
}

// When both --namespace and --team are given, the looked-up team must match. The label says t9, so
// the command stops after the lookup and the list is not requested.
TEST_F(TrainJobNetnsTest, ANamespaceOfAnotherTeamIsRefusedBeforeTheList) {
  AnswerNamespace("ns1", "t9");
  auto r = Run({"cluster", "trainjob", "list", "--namespace", "ns1", "--team", kTrainjobTeam});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string("Error: namespace \"ns1\" belongs to team t9, not the team ") + kTrainjobTeam + " given with --team\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/namespace/ns1"}));

  AnswerNamespace("ns1", "t9");
  Answer("GET", "/trainjobs/u1", R"({"data":)" + jobBody("u1") + "}");
  auto ok = Run({"cluster", "trainjob", "get", "u1", "--namespace", "ns1"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(SentLines().back(), "GET /tarnwell/trainjobs/u1?team=t9");  // the team, never the namespace
}

// Get and retry both show a single job; they differ in the line printed first. The failing replies
// after them check how errors are reported.
TEST_F(TrainJobNetnsTest, GetAndRetry) {
  // The extra part adds a second status after the one jobBody already wrote. The expected
  // condition text comes from this later one, so the test relies on the last duplicate winning.
  Answer(
      "GET", "/trainjobs/u1",
      R"({"data":)" +
          jobBody(
              "u1",
              R"(,"status":{"phase":"Failed","conditions":[{"type":"Failed","status":"True","reason":"OOM","last_transition_time":"2025-01-02T03:04:05Z"}]})") +
          "}");
  auto r = Run({"cluster", "trainjob", "get", "u1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.find("TrainJob") != std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failed=True (OOM)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("observability"), std::string::npos);
  // A get must not carry the line that create and retry print.
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);

  // The reply holds a new uid, u7, because a retry creates another job. Its output has to show
  // that uid and not the u1 that was asked for.
  Answer("POST", "/trainjobs/u1:retry", R"({"data":)" + jobBody("u7") + "}", 201);
  auto again = Run({"cluster", "trainjob", "retry", "u1"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("TrainJob created successfully\n")) << again.out;
  EXPECT_NE(again.out.find("u7"), std::string::npos);
  EXPECT_EQ(SentLines().back(), "POST /tarnwell/trainjobs/u1:retry");

  // The code and message in the error body are placed after the HTTP status in the printed line.
  Answer("GET", "/trainjobs/nope", R"({"error":{"code":"not_found","message":"no such job","status":404}})", 404);
  auto missing = Run({"cluster", "trainjob", "get", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: tarnwell-web: HTTP 404 not_found: no such job\n");

  // The body stops in the middle of an object although the status is good, so the failure arises
  // in decoding. It must give exactly one line of error and no partial job on standard output.
  Answer("GET", "/trainjobs/u1", R"({"data":{"uid":)");
  auto garbled = Run({"cluster", "trainjob", "get", "u1"});
  EXPECT_EQ(garbled.status, 1);
  EXPECT_TRUE(garbled.err.starts_with("Error: decoding ")) << garbled.err;
  EXPECT_EQ(std::count(garbled.err.begin(), garbled.err.end(), '\n'), 1) << garbled.err;
  EXPECT_EQ(garbled.out, "");
}

// A line feed is added only when the text is non-empty and does not already end in one: "a\nb"
// gains one, "a\n" stays as it is, and an empty log prints nothing.
TEST_F(TrainJobNetnsTest, LogsPrintTheTextWithOneFinalLineFeed) {
  const struct {
    std::vector<std::string> more;
    std::string body, out, query;
  } cases[] = {
      {{}, "a\nb", "a\nb\n", ""},
      {{}, "a\n", "a\n", ""},
      {{}, "", "", ""},
      {{"--lines", "5", "--container", "trainer", "--job", "node"},
       "x\n",
       "x\n",
       "?n_lines=5&container=trainer&job=node"},
      {{"--lines", "0"}, "x", "x\n", ""},
      {{"--json"}, "a\nb", "{\n  \"logs\": \"a\\nb\",\n  \"uid\": \"u1\"\n}\n", ""},
  };
  for (const auto& c : cases) {
    // The log comes back as plain text, not JSON, so the reply is set up with its own content
    // type. The path is written with its /tarnwell prefix here, which the Answer calls leave out.
    Fake().On("GET", "/tarnwell/trainjobs/u1:logs", testkit::Answer{200, {{"Content-Type", "text/plain"}}, c.body});
    std::vector<std::string> words = {"cluster", "trainjob", "logs", "u1"};
    words.insert(words.end(), c.more.begin(), c.more.end());
    auto r = Run(words);
    ASSERT_EQ(r.status, 0) << r.err;
    // In the --json case the text is kept as received inside the logs member, with no line feed
    // added to it.
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(SentLines().back(), "GET /tarnwell/trainjobs/u1:logs" + c.query);
  }
}

// These commands get an empty 204 reply, so the uid they print can only be the one from the
// command line.
TEST_F(TrainJobNetnsTest, ActionsPrintTheirLine) {
  const struct {
    std::string verb, method, path, word;
  } cases[] = {
      {"delete", "DELETE", "/trainjobs/u1", "deleted"},
      {"suspend", "POST", "/trainjobs/u1:suspend", "suspended"},
      {"resume", "POST", "/trainjobs/u1:resume", "resumed"},
  };
  for (const auto& c : cases) {
    Answer(c.method, c.path, "", 204);
    auto r = Run({"cluster", "trainjob", c.verb, "u1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TrainJob u1 " + c.word + "\n");
    EXPECT_EQ(SentLines().back(), c.method + " /tarnwell" + c.path);
    Answer(c.method, c.path, "", 204);
    auto j = Run({"cluster", "trainjob", c.verb, "u1", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // The JSON form carries the same word as the text line, under status.
    EXPECT_EQ(j.out, "{\n  \"status\": \"" + c.word + "\",\n  \"uid\": \"u1\"\n}\n");
  }
  // When the server refuses, the suspended line must not be printed; the reason goes to standard
  // error and standard output stays empty.
  Answer("POST", "/trainjobs/u1:suspend", R"({"error":{"code":"conflict","message":"already","status":409}})", 409);
  auto refused = Run({"cluster", "trainjob", "suspend", "u1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: tarnwell-web: HTTP 409 conflict: already\n");
  EXPECT_EQ(refused.out, "");
}

// List and create take no positional arguments and report an extra word as an unknown command,
// whereas the commands that need a uid report the count. The create case supplies its required
// flags, so a missing flag cannot be what fails it.
TEST_F(TrainJobNetnsTest, ArgumentCountsAreChecked) {
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"logs", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"delete"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"suspend", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"resume"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"retry"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"list", "x"}, "Error: unknown command \"x\" for \"zrk cluster trainjob list\"\n"},
      {{"create", "x", "--name", "j", "--runtime", "r"},
       "Error: unknown command \"x\" for \"zrk cluster trainjob create\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster", "trainjob"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // A wrong argument count must be caught before the cluster is contacted.
  EXPECT_TRUE(fake_->Requests().empty());
}

}  // namespace
}  // namespace zrk::cmd
