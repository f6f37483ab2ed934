// cluster configuration-preset and size-preset, run as the built program
// against the fake cluster service.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

using clustertest::ClusterCommandNetnsTest;

// Drives the two preset commands end to end and pins what they send and print. A test registers
// canned replies with Answer, starts the program with Run, then compares exit status, both output
// streams and the recorded requests. Replies for the same method and path are used in the order
// they were registered, so they must be set up before the run that needs them. Sent and SentLines
// keep growing through a test: a whole-list comparison covers the runs so far, while back() looks
// at the latest request. fake_->Requests() also counts the cluster lookup, which Sent leaves out.
constexpr const char* kPresetsTeam = "0d7a1c2e-4b5f-4a6b-9c8d-112233445566";

class PresetsNetnsTest : public ClusterCommandNetnsTest {};

TEST_F(PresetsNetnsTest, ConfigurationPresetListWalksEveryPageAndSendsKindOnlyWhenSet) {
  // An explicitly empty --kind must act like no --kind at all, so both turns expect the same two
  // requests.
  for (auto words : std::vector<std::vector<std::string>>{{}, {"--kind", ""}}) {
    // The true marks that more pages follow and makes the client ask for page 2; the false on the
    // next reply ends the walk. Only this first record has the member extra, yet it must still get
    // a column.
    Answer("GET", "/configuration-preset", listPage(R"({"uid":"u1","name":"a","kind":"nim","extra":1})", true));
    Answer("GET", "/configuration-preset", listPage(R"({"uid":"u2","name":"b","kind":"ray"})", false));
    std::vector<std::string> args = {"cluster", "configuration-preset", "list"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Configuration Presets"), std::string::npos) << r.out;
    // Preferred columns first, then the others in key order.
    auto uid = r.out.find("Uid"), name = r.out.find("Name"), kind = r.out.find("Kind"), extra = r.out.find("Extra");
    // Only Extra needs its own check. If an earlier heading were missing, its position would be
    // npos, the largest value, and the comparison that has it on the left would fail.
    ASSERT_NE(extra, std::string::npos) << r.out;
    EXPECT_LT(uid, name);
    EXPECT_LT(name, kind);
    EXPECT_LT(kind, extra);
    EXPECT_NE(r.out.find("u2"), std::string::npos);
  }
  // Four lines for two turns of two pages, with no kind in any of them, not even as an empty
  // parameter.
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{
                "GET /tarnwell/configuration-preset?page=1", "GET /tarnwell/configuration-preset?page=2",
                "GET /tarnwell/configuration-preset?page=1", "GET /tarnwell/configuration-preset?page=2"}));

  // With --json the records come out as one bare array, without the page wrapper and with unknown
  // members such as extra kept.
  Answer("GET", "/configuration-preset", listPage(R"({"uid":"u1","kind":"nim","extra":1})", false));
  auto j = Run({"--json", "cluster", "configuration-preset", "list", "--kind", "nim"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(parsedJSON(j.out), parsedJSON(R"([{"uid":"u1","kind":"nim","extra":1}])"));
  EXPECT_EQ(SentLines().back(), "GET /tarnwell/configuration-preset?kind=nim&page=1");

  // An empty result leaves standard output empty and puts the notice on standard error, so a pipe
  // receives no stray text.
  Answer("GET", "/configuration-preset", listPage("", false));
  auto none = Run({"cluster", "configuration-preset", "list"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No configuration presets found.\n");
}

// Configuration presets are passed through without a schema: an unknown kind and even an array are
// sent, and judging them is left to the service. Size presets are treated differently, as their
// own body test shows.
TEST_F(PresetsNetnsTest, ConfigurationPresetBodiesTravelAsWritten) {
  struct Case {
    std::string body;
  } cases[] = {
      {R"({"kind":"nim","name":"n1","options":{"image":"x","replicas":2}})"},
      {R"({"kind":"not-a-kind","whatever":[1,2]})"},
      {R"([1,"two"])"},
  };
  for (const auto& c : cases) {
    Answer("POST", "/configuration-preset", R"({"data":{"uid":"u9","kind":"nim","name":"n1"}})", 201);
    auto r = Run({"cluster", "configuration-preset", "create", "--body", c.body});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both sides are parsed first, so this pins the value sent and not its spacing or member
    // order.
    EXPECT_EQ(parsedJSON(Sent().back().body), parsedJSON(c.body)) << c.body;
    // Without --team the query stays empty; the update below gives a team and expects it there.
    EXPECT_EQ(Sent().back().query, "");
    // The heading is the first line of the output and the record returned by the service follows
    // it, which is why u9 is looked for although no body sent it.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Configuration Preset created successfully");
    EXPECT_NE(r.out.find("u9"), std::string::npos);
  }

  // The client's team goes in the query; replace addresses the argument.
  Answer("PUT", "/configuration-preset/u9", R"({"data":{"uid":"u9","kind":"nim"}})");
  auto up = Run({"--team", kPresetsTeam, "cluster", "configuration-preset", "update", "u9", "--body", R"({"kind":"nim"})"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(SentLines().back(), std::string("PUT /tarnwell/configuration-preset/u9?team=") + kPresetsTeam);
  EXPECT_EQ(Sent().back().body, R"({"kind":"nim"})");
  EXPECT_EQ(up.out.substr(0, up.out.find('\n')), "Configuration Preset updated successfully");

  // Under --json the success heading must vanish, since the whole output has to parse, and the
  // record is printed without its data wrapper.
  Answer("POST", "/configuration-preset", R"({"data":{"uid":"u9"}})", 201);
  auto j = Run({"--json", "cluster", "configuration-preset", "create", "--body", R"({"kind":"rag"})"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(parsedJSON(j.out), parsedJSON(R"({"uid":"u9"})"));
}

TEST_F(PresetsNetnsTest, MalformedBodiesAreRefusedAfterTheClusterLookUpAndBeforeAnyPresetRequest) {
  // Two rows hold well-formed JSON of the wrong shape: [1] is no object for --overrides, and 3 is
  // no string for a size preset's name. Both get the same message as broken syntax. The empty
  // --body counts as given and fails in parsing, not as a missing flag.
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"cluster", "configuration-preset", "create", "--body", R"({"kind":"nim")"}, "Error: invalid JSON for --body: "},
      {{"cluster", "configuration-preset", "update", "u1", "--body", ""}, "Error: invalid JSON for --body: "},
      {{"cluster", "configuration-preset", "resolve", "u1", "--overrides", "[1]"},
       "Error: invalid JSON for --overrides: "},
      {{"cluster", "configuration-preset", "resolve", "u1", "--overrides", "{"},
       "Error: invalid JSON for --overrides: "},
      {{"cluster", "size-preset", "create", "--body", "nope"}, "Error: invalid JSON for --body: "},
      {{"cluster", "size-preset", "update", "u1", "--body", R"({"name":3})"}, "Error: invalid JSON for --body: "},
  };
  for (const auto& c : cases) {
    // Taken before each run, because the request log keeps growing and the lookup check needs a
    // count for this row alone.
    size_t before = fake_->Requests().size();
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    // Just the prefix is compared; the parser's own wording after it may change freely.
    EXPECT_EQ(r.err.substr(0, c.prefix.size()), c.prefix) << r.err;
    // Exactly one newline means one error line, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The cluster was looked up (authentication first), no preset request.
    EXPECT_GT(fake_->Requests().size(), before);
  }
  // One check after the loop is enough: a preset request from any row would still be in the list.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PresetsNetnsTest, ResolveSendsOnlyTheFlagsGiven) {
  struct Case {
    // A flag counts once it is given, whatever its value: an empty --size-preset is sent as an
    // empty string, unlike the empty --kind of list, which is dropped. With no flags the body is
    // still an object, {}.
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{"--size-preset", ""}, R"({"size_preset":""})"},
      {{"--size-preset", "small", "--overrides", R"({"replicas":3,"env":{"A":"b"}})"},
       R"({"overrides":{"env":{"A":"b"},"replicas":3},"size_preset":"small"})"},
      // The literal null is sent as null, not left out.
      {{"--overrides", "null"}, R"({"overrides":null})"},
      {{"--overrides", "{}"}, R"({"overrides":{}})"},
  };
  for (const auto& c : cases) {
    Answer("POST", "/configuration-preset/u1:resolve",
           R"({"data":{"kind":"nim","name":"n","options":{"replicas":3},"size_preset":"small"}})");
    // The team is given on purpose, so that its absence from the request line below proves that
    // resolve leaves it out.
    std::vector<std::string> args = {"--team", kPresetsTeam, "cluster", "configuration-preset", "resolve", "u1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SentLines().back(), "POST /tarnwell/configuration-preset/u1:resolve");  // no team
    EXPECT_EQ(parsedJSON(Sent().back().body), parsedJSON(c.body));
    EXPECT_NE(r.out.find("Configuration Preset"), std::string::npos);
    EXPECT_NE(r.out.find("size preset"), std::string::npos) << r.out;  // field names as keys, "_" → blank
  }
}

TEST_F(PresetsNetnsTest, GetAndDeleteOfBothKinds) {
  Answer("GET", "/configuration-preset/u1", R"({"data":{"uid":"u1","kind":"nim","name":"n"}})");
  auto g = Run({"cluster", "configuration-preset", "get", "u1"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_NE(g.out.find("Configuration Preset"), std::string::npos);
  EXPECT_NE(g.out.find("nim"), std::string::npos);

  Answer("GET", "/size-preset/s1", R"({"data":{"uid":"s1","name":"small","sizing":{"cpu":"2"},"workload":"x"}})");
  auto sg = Run({"--json", "cluster", "size-preset", "get", "s1"});
  ASSERT_EQ(sg.status, 0) << sg.err;
  // The name is read at the top level, so get under --json also has to strip the data wrapper.
  EXPECT_EQ(parsedJSON(sg.out)["name"], "small");

  // The 204 replies have no body, so what delete prints is made by the client itself. The size
  // preset reply is registered twice because it is deleted once per output mode.
  Answer("DELETE", "/configuration-preset/u1", "", 204);
  Answer("DELETE", "/size-preset/s1", "", 204);
  Answer("DELETE", "/size-preset/s1", "", 204);
  auto d1 = Run({"--json", "cluster", "configuration-preset", "delete", "u1"});
  auto d2 = Run({"--json", "cluster", "size-preset", "delete", "s1"});
  auto d3 = Run({"cluster", "size-preset", "delete", "s1"});
  ASSERT_EQ(d1.status, 0) << d1.err;
  ASSERT_EQ(d2.status, 0) << d2.err;
  EXPECT_EQ(parsedJSON(d1.out), parsedJSON(R"({"resource":"Configuration Preset","status":"deleted"})"));
  EXPECT_EQ(parsedJSON(d2.out), parsedJSON(R"({"resource":"Size Preset","status":"deleted"})"));
  EXPECT_EQ(d3.out, "Size Preset deleted successfully\n");
  // Compared before the 404 case below, whose request would otherwise add a sixth line.
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/configuration-preset/u1", "GET /tarnwell/size-preset/s1",
                                      "DELETE /tarnwell/configuration-preset/u1", "DELETE /tarnwell/size-preset/s1",
                                      "DELETE /tarnwell/size-preset/s1"}));

  // A failed get writes the service's detail after the status on standard error and nothing on
  // standard output.
  Answer("GET", "/size-preset/gone", R"({"detail":"no such preset"})", 404);
  auto missing = Run({"cluster", "size-preset", "get", "gone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: tarnwell-web: HTTP 404: no such preset\n");
  EXPECT_EQ(missing.out, "");
}

// A size preset body is read into a record and written out again, so it can differ from the input.
// In the first row stray is dropped and an empty sizing is added; in the second gpu gains count 0.
// An optional member shows up only if it was given: hidden false survives in the third row and is
// absent from the others.
TEST_F(PresetsNetnsTest, SizePresetBodiesAreTheRecordWrittenAgain) {
  struct Case {
    std::string body, sent;
  } cases[] = {
      {R"({"name":"small","stray":true})", R"({"name":"small","sizing":{}})"},
      {R"({"name":"g","sizing":{"gpu":{"vendor":"nvidia"}}})",
       R"({"name":"g","sizing":{"gpu":{"count":0,"vendor":"nvidia"}}})"},
      {R"({"name":"h","hidden":false,"labels":{"a":"b"},"sizing":{"cpu":"4","memory":"8Gi","compute_pool":"p"}})",
       R"({"hidden":false,"labels":{"a":"b"},"name":"h","sizing":{"compute_pool":"p","cpu":"4","memory":"8Gi"}})"},
  };
  for (const auto& c : cases) {
    Answer("POST", "/size-preset", R"({"data":{"uid":"s1","name":"small","sizing":{}}})", 201);
    auto r = Run({"--team", kPresetsTeam, "cluster", "size-preset", "create", "--body", c.body});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SentLines().back(), "POST /tarnwell/size-preset");  // never a team
    // Compared as raw text, so the sorted member order of the rewritten body is pinned too.
    EXPECT_EQ(Sent().back().body, c.sent);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Size Preset created successfully");
  }
  Answer("PUT", "/size-preset/s1", R"({"data":{"uid":"s1","name":"x","sizing":{}}})");
  // Replace goes through the same rewriting: the name alone goes in, and the empty sizing is
  // added.
  auto up = Run({"cluster", "size-preset", "update", "s1", "--body", R"({"name":"x"})"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(Sent().back().body, R"({"name":"x","sizing":{}})");
  EXPECT_EQ(up.out.substr(0, up.out.find('\n')), "Size Preset updated successfully");
}

TEST_F(PresetsNetnsTest, SizePresetListFiltersByWorkloadAndIgnoresStrayWords) {
  // The first reply serves the table run and the second, an empty page, serves the --json run
  // after it.
  Answer("GET", "/size-preset", listPage(R"({"uid":"s1","name":"small","sizing":{},"workload":"w"})", false));
  Answer("GET", "/size-preset", listPage("", false));
  // Neither the extra word nor the team may reach the request: the expected line holds just the
  // workload and the page.
  auto r = Run({"--team", kPresetsTeam, "cluster", "size-preset", "list", "stray", "--workload", "slurm-compute"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Size Presets"), std::string::npos);
  EXPECT_LT(r.out.find("Uid"), r.out.find("Name"));
  auto j = Run({"--json", "cluster", "size-preset", "list"});
  ASSERT_EQ(j.status, 0) << j.err;
  // An empty list under --json is [] on standard output, not the notice that table mode writes, so
  // a script can always parse it.
  EXPECT_EQ(j.out, "[]\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/size-preset?workload=slurm-compute&page=1",
                                                   "GET /tarnwell/size-preset?page=1"}));
}

TEST_F(PresetsNetnsTest, CommandLineFaultsAreRefusedBeforeAnythingIsSent) {
  // The uid is a segment of the request path, so an empty one or a dot segment would address
  // something other than a single preset. Such values are refused before a path is built from
  // them.
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the first line of standard error
  } cases[] = {
      {{"cluster", "size-preset", "get", "a", "b", "-c", "c1"}, "Error: accepts 1 arg(s), received 2"},
      {{"cluster", "configuration-preset", "resolve", "-c", "c1"}, "Error: accepts 1 arg(s), received 0"},
      {{"cluster", "configuration-preset", "create", "-c", "c1"}, "Error: required flag(s) \"body\" not set"},
      {{"cluster", "size-preset", "list"}, "Error: required flag(s) \"cluster\" not set"},
      {{"cluster", "size-preset", "get", "..", "-c", "c1"},
       R"(Error: invalid uid "..": it must not be empty, "." or "..")"},
      {{"cluster", "configuration-preset", "delete", "", "-c", "c1"},
       R"(Error: invalid uid "": it must not be empty, "." or "..")"},
      {{"cluster", "configuration-preset", "resolve", ".", "-c", "c1"},
       R"(Error: invalid uid ".": it must not be empty, "." or "..")"},
  };
  for (const auto& c : cases) {
    // The false keeps Run from supplying the cluster itself. The rows carry their own -c c1,
    // except the list row, which needs it missing to get the required-flag error.
    auto r = Run(c.args, std::nullopt, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first);
    EXPECT_EQ(r.out, "");
  }
  // This looks at the full log and not at Sent, so even the cluster lookup must not have happened.
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST(PresetsHelpTest, Help) {
  // The second entry names no usage line or flags, as it is a command group; it lists texts of its
  // subcommands instead.
  helptest::ExpectEachHelp({
      {.words = {"cluster", "configuration-preset", "resolve"},
       .use = "resolve [uid]",
       .flags = {{"--size-preset string", "size preset to apply"},
                 {"--overrides string", "overrides as JSON"},
                 helptest::kClusterFlag},
       .more = {"Resolve a configuration preset by uid"}},
      {.words = {"cluster", "size-preset"},
       .more = {"Manage size presets", "create", "Create a size preset", "update", "Replace a size preset by uid"}},
  });
}

}  // namespace
}  // namespace zrk::cmd
