// cluster kfp: the Kubeflow Pipelines commands run as the built program
// against the loopback cluster service.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"

namespace zrk::cmd {
namespace {

// Checks the kfp commands at two levels: the help texts and the order of the subgroups, and then
// whole runs of the program against a loopback service. The runs share one pattern: queue canned
// replies with Answer, call Run, then compare exit status, stdout, stderr and the request lines
// the service recorded. Replies for one method and path are used in the order they were queued, so
// a paged list queues one reply per page. The request log grows through a whole test, so loops
// note its length before a case and look at what came after.
TEST(KfpHelpTest, UseLinesShortTextsAndFlags) {
  // Shared by the six list commands that take a page size. The promise about 0 is checked again in
  // the list test below, where --page-size 0 puts no page_size in the query.
  const std::pair<std::string, std::string> pageSize = {"--page-size int",
                                                        "number of results to request from KFP (its default when 0)"};
  // Expected on the pipeline and run lists alone. The other lists must reject these two flags,
  // which a later test runs for real.
  const std::pair<std::string, std::string> sortBy = {"--sort-by string", "sort field"};
  const std::pair<std::string, std::string> filter = {"--filter string", "filter expression"};
  // A row gives the words below "cluster", the use line, the short text and the command's own
  // flags. The "cluster" prefix and the shared cluster flag come from the options at the end, so
  // the rows leave them out. An empty flag list stands for a command with no flags of its own to
  // expect.
  helptest::ExpectEachHelp(
      {
          {{"kfp", "artifact", "list"}, "list", "List KFP artifacts", {pageSize}},
          {{"kfp", "artifact", "get"}, "get [artifact-id]", "Get a KFP artifact", {}},
          {{"kfp", "experiment", "list"}, "list", "List KFP experiments", {pageSize}},
          {{"kfp", "experiment", "get"}, "get [experiment-id]", "Get a KFP experiment", {}},
          {{"kfp", "experiment", "create"},
           "create",
           "Create a KFP experiment",
           {{"--display-name string", "experiment display name (required)"},
            {"--description string", "experiment description"}}},
          {{"kfp", "experiment", "archive"}, "archive [experiment-id]", "Archive a KFP experiment", {}},
          {{"kfp", "experiment", "unarchive"}, "unarchive [experiment-id]", "Unarchive a KFP experiment", {}},
          {{"kfp", "pipeline", "list"}, "list", "List KFP pipelines", {pageSize, sortBy, filter}},
          {{"kfp", "pipeline", "get"}, "get [pipeline-id]", "Get a KFP pipeline", {}},
          {{"kfp", "pipeline", "create"},
           "create",
           "Create a KFP pipeline",
           {{"--display-name string", "pipeline display name (required)"},
            {"--description string", "pipeline description"},
            {"--pipeline-spec string", "pipeline specification as JSON"}}},
          {{"kfp", "pipeline", "delete"}, "delete [pipeline-id]", "Delete a KFP pipeline", {}},
          {{"kfp", "pipeline", "list-versions"},
           "list-versions [pipeline-id]",
           "List versions of a KFP pipeline",
           {pageSize}},
          {{"kfp", "run", "list"},
           "list",
           "List KFP runs",
           {pageSize, sortBy, filter, {"--experiment-id string", "filter by experiment ID"}}},
          {{"kfp", "run", "get"}, "get [run-id]", "Get a KFP run", {}},
          {{"kfp", "run", "create"},
           "create",
           "Create a KFP run",
           {{"--display-name string", "run display name (required)"},
            {"--experiment-id string", "experiment ID"},
            {"--description string", "run description"},
            {"--pipeline-version-reference string", "pipeline version reference as JSON"},
            {"--runtime-config string", "runtime config as JSON"}}},
          {{"kfp", "run", "delete"}, "delete [run-id]", "Delete a KFP run", {}},
          {{"kfp", "run", "terminate"}, "terminate [run-id]", "Terminate a KFP run", {}},
          {{"kfp", "run", "retry"}, "retry [run-id]", "Retry a KFP run", {}},
          {{"kfp", "recurring-run", "list"}, "list", "List KFP recurring runs", {pageSize}},
          {{"kfp", "recurring-run", "get"}, "get [recurring-run-id]", "Get a KFP recurring run", {}},
          {{"kfp", "recurring-run", "create"},
           "create",
           "Create a KFP recurring run",
           {{"--display-name string", "recurring run display name (required)"},
            {"--mode string", "run mode (required)"},
            {"--experiment-id string", "experiment ID"},
            {"--description string", "recurring run description"},
            {"--max-concurrency int", "maximum concurrent runs"},
            {"--pipeline-version-reference string", "pipeline version reference as JSON"},
            {"--runtime-config string", "runtime config as JSON"},
            {"--trigger string", "trigger config as JSON"}}},
          {{"kfp", "recurring-run", "delete"}, "delete [recurring-run-id]", "Delete a KFP recurring run", {}},
      },
      {.under = {"cluster"}, .flags = {helptest::kClusterFlag}});
  // The groups, in the order they were added.
  auto root = NewRootCommand();
  cli::Command* kfp = root->Find({"cluster", "kfp"});
  // Stops the test here, because the lines below read through the pointer and a failed look-up
  // would crash instead of reporting.
  ASSERT_NE(kfp, nullptr);
  EXPECT_EQ(kfp->shortHelp, "Manage Kubeflow Pipelines");
  // A vector of pairs rather than a map, so that the comparison covers the order too: artifact has
  // to come first and recurring-run last.
  std::vector<std::pair<std::string, std::string>> groups;
  for (auto* g : kfp->Commands()) groups.emplace_back(std::string(g->Name()), g->shortHelp);
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::string>>{{"artifact", "Manage KFP artifacts"},
                                                                      {"experiment", "Manage KFP experiments"},
                                                                      {"pipeline", "Manage KFP pipelines"},
                                                                      {"run", "Manage KFP runs"},
                                                                      {"recurring-run", "Manage KFP recurring runs"}}));
}

// Pagination of a last page. It has no has_more member, and the client must take that absence as
// the end of the walk. The count of 1 stays the same even when the page is built with no items, so
// the empty-list checks depend on the data array and not on this number.
const std::string kEnd = R"({"current_page_size":1,"page_size":20})";
// Pagination that makes the client ask for another page. It gives no page number, so the client
// has to count pages by itself: 1, then 2, then 3.
const std::string kMore = R"({"current_page_size":1,"page_size":5,"has_more":true})";

// Wraps items in the service's list envelope. The text is pasted as it is between the brackets, so
// it must be valid JSON: nothing, one object, or several separated by commas. An empty string
// gives "data":[].
std::string kfpPage(const std::string& items, const std::string& pagination = kEnd) {
  return R"({"data":[)" + items + R"(],"pagination":)" + pagination + "}";
}

// Adds to the shared cluster fixture a way to look at one run's requests within a log that keeps
// growing during the test.
class KfpNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // The request lines sent since the first `from` of them.
  std::vector<std::string> SentSince(size_t from) const {
    // The log is held in a local so that both iterators belong to the same vector. The start is
    // clamped to its size, so a value past the end gives an empty result instead of an invalid
    // iterator. With 6 lines logged and from = 3, the last three come back.
    auto all = SentLines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

// Two pages that report more and one that does not must cause exactly three requests, with the
// filters repeated on each and the page number counting up from 1. Extra words after "experiment
// list" are accepted and have no effect on the request.
TEST_F(KfpNetnsTest, ListsSendTheirOptionsAndWalkEveryPage) {
  struct Case {
    std::vector<std::string> words;
    // The key for Answer, without the /tarnwell prefix that the recorded request lines carry.
    std::string path;
    // The parameter order belongs to the client and not to the command line: the run case gives
    // --experiment-id first but expects sort_by before it, with page last. Values are
    // percent-encoded, so f=1 travels as f%3D1.
    std::vector<std::string> sent;
  } cases[] = {
      {{"pipeline", "list", "--page-size", "5", "--sort-by", "name", "--filter", "f=1"},
       "/kfp/pipelines",
       {"GET /tarnwell/kfp/pipelines?page_size=5&sort_by=name&filter=f%3D1&page=1",
        "GET /tarnwell/kfp/pipelines?page_size=5&sort_by=name&filter=f%3D1&page=2",
        "GET /tarnwell/kfp/pipelines?page_size=5&sort_by=name&filter=f%3D1&page=3"}},
      {{"run", "list", "--experiment-id", "e1", "--sort-by", "created_at"},
       "/kfp/runs",
       {"GET /tarnwell/kfp/runs?sort_by=created_at&experiment_id=e1&page=1",
        "GET /tarnwell/kfp/runs?sort_by=created_at&experiment_id=e1&page=2",
        "GET /tarnwell/kfp/runs?sort_by=created_at&experiment_id=e1&page=3"}},
      {{"experiment", "list", "extra", "words"},
       "/kfp/experiments",
       {"GET /tarnwell/kfp/experiments?page=1", "GET /tarnwell/kfp/experiments?page=2",
        "GET /tarnwell/kfp/experiments?page=3"}},
      {{"recurring-run", "list", "--page-size", "0"},
       "/kfp/recurring-runs",
       {"GET /tarnwell/kfp/recurring-runs?page=1", "GET /tarnwell/kfp/recurring-runs?page=2",
        "GET /tarnwell/kfp/recurring-runs?page=3"}},
      {{"artifact", "list"},
       "/kfp/artifacts",
       {"GET /tarnwell/kfp/artifacts?page=1", "GET /tarnwell/kfp/artifacts?page=2",
        "GET /tarnwell/kfp/artifacts?page=3"}},
      {{"pipeline", "list-versions", "p1", "--page-size", "2"},
       "/kfp/pipelines/p1/versions",
       {"GET /tarnwell/kfp/pipelines/p1/versions?page_size=2&page=1",
        "GET /tarnwell/kfp/pipelines/p1/versions?page_size=2&page=2",
        "GET /tarnwell/kfp/pipelines/p1/versions?page_size=2&page=3"}},
  };
  for (const auto& c : cases) {
    // Earlier cases have left their lines in the log. The second case starts at 3, so its own
    // requests are the fourth to sixth lines.
    const size_t before = SentLines().size();
    // The same path gets three replies, used in this order. Just the third lacks has_more, so
    // stopping early would lose "three" and asking once more would add a fourth line to the log.
    Answer("GET", c.path, kfpPage(R"({"display_name":"one"})", kMore));
    Answer("GET", c.path, kfpPage(R"({"display_name":"two"})", kMore));
    Answer("GET", c.path, kfpPage(R"({"display_name":"three"})"));
    std::vector<std::string> words = {"cluster", "kfp"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.push_back("--json");
    auto r = Run(words);
    EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
    // The whole list is compared, so a missing page, a repeated page or one request too many all
    // fail.
    EXPECT_EQ(SentSince(before), c.sent) << c.path;
    // The last page's record has to reach the output, which shows that the pages were joined and
    // not merely fetched.
    EXPECT_NE(r.out.find("\"three\""), std::string::npos) << r.out;
  }
}

TEST_F(KfpNetnsTest, ListTablesAndTheEmptyNotice) {
  Answer("GET", "/kfp/pipelines", kfpPage(R"({"pipeline_id":"p1","display_name":"train","created_at":"2025-01-01"})"));
  auto r = Run({"cluster", "kfp", "pipeline", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The titles are made from the record's keys, as in pipeline_id to "Pipeline Id". The columns
  // run Created At, Display Name, Pipeline Id, although the reply names pipeline_id first. The
  // column widths follow the data, so changing a value in the reply means redrawing the box.
  EXPECT_EQ(r.out, R"(╭─────────────────────────────────────────╮
│ Pipelines                               │
├────────────┬──────────────┬─────────────┤
│ Created At │ Display Name │ Pipeline Id │
├────────────┼──────────────┼─────────────┤
│ 2025-01-01 │ train        │ p1          │
╰────────────┴──────────────┴─────────────╯
)");

  // An empty list is a success. The notice goes to stderr and stdout stays empty, so a pipe
  // reading the output gets no stray text.
  Answer("GET", "/kfp/recurring-runs", kfpPage(""));
  r = Run({"cluster", "kfp", "recurring-run", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No recurring runs found.\n");

  // With --json an empty list must still be a valid document, so stdout carries an empty array
  // where the table form printed nothing.
  Answer("GET", "/kfp/recurring-runs", kfpPage(""));
  r = Run({"cluster", "kfp", "recurring-run", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

// An unsupported flag has to be refused while the command line is parsed, not dropped or passed on
// to the service.
TEST_F(KfpNetnsTest, OnlyThePipelineAndRunListsTakeSortAndFilter) {
  for (const char* group : {"artifact", "experiment", "recurring-run"}) {
    for (const char* flag : {"--sort-by", "--filter"}) {
      auto r = Run({"cluster", "kfp", group, "list", flag, "x"});
      EXPECT_EQ(r.status, 1) << group;
      // Matches just the start of stderr, because further text may follow the error line.
      EXPECT_TRUE(r.err.starts_with(std::string("Error: unknown flag: ") + flag + "\n")) << r.err;
    }
  }
  // One check after the loops covers all six combinations, since the log holds the requests of the
  // whole test.
  EXPECT_TRUE(SentLines().empty());
}

// A flag that was given must be told apart from one that was not, whatever its value. An empty
// --description is sent as "", an empty --display-name still satisfies the required-flag check,
// and --max-concurrency 0 is sent as 0, unlike --page-size 0 on the lists.
TEST_F(KfpNetnsTest, CreateBodiesSendOptionalMembersOnlyWhenGiven) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    // Compared as exact text, with keys in sorted order at each level. That includes JSON passed
    // in a flag: {"root":...,"n":1.5} is sent with n before root. Write new expectations in that
    // order, not in flag order.
    std::string body;
    // The resource title that opens the success line, as in "Recurring Run created successfully".
    std::string kind;
  } cases[] = {
      {{"experiment", "create", "--display-name", "e"}, "/kfp/experiments", R"({"display_name":"e"})", "Experiment"},
      {{"experiment", "create", "--display-name", "", "--description", ""},
       "/kfp/experiments",
       R"({"description":"","display_name":""})",
       "Experiment"},
      {{"pipeline", "create", "--display-name", "p", "--pipeline-spec", "{}", "--description", "d"},
       "/kfp/pipelines",
       R"({"description":"d","display_name":"p","pipeline_spec":{}})",
       "Pipeline"},
      {{"pipeline", "create", "--display-name", "p", "--pipeline-spec", R"({"root":{"dag":[1,2]},"n":1.5})"},
       "/kfp/pipelines",
       R"({"display_name":"p","pipeline_spec":{"n":1.5,"root":{"dag":[1,2]}}})",
       "Pipeline"},
      {{"run", "create", "--display-name", "r", "--experiment-id", "e1", "--pipeline-version-reference",
        R"({"pipeline_id":"p1","pipeline_version_id":"v1"})", "--runtime-config", R"({"parameters":{"lr":0.1}})"},
       "/kfp/runs",
       R"({"display_name":"r","experiment_id":"e1","pipeline_version_reference":{"pipeline_id":"p1","pipeline_version_id":"v1"},"runtime_config":{"parameters":{"lr":0.1}}})",
       "Run"},
      {{"recurring-run", "create", "--display-name", "rr", "--mode", "ENABLE"},
       "/kfp/recurring-runs",
       R"({"display_name":"rr","mode":"ENABLE"})",
       "Recurring Run"},
      {{"recurring-run", "create", "--display-name", "rr", "--mode", "", "--max-concurrency", "0", "--trigger",
        R"({"cron_schedule":{"cron":"0 * * * *"}})", "--description", "d"},
       "/kfp/recurring-runs",
       R"({"description":"d","display_name":"rr","max_concurrency":0,"mode":"","trigger":{"cron_schedule":{"cron":"0 * * * *"}}})",
       "Recurring Run"},
  };
  for (const auto& c : cases) {
    const size_t before = SentLines().size();
    Answer("POST", c.path, R"({"data":{"display_name":"new-1"}})", 201);
    std::vector<std::string> words = {"cluster", "kfp"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 0) << c.body << ": " << r.err;
    // An assertion that stops the test, because the next check reads the last logged request and
    // needs it to be this case's.
    ASSERT_EQ(SentSince(before), (std::vector<std::string>{"POST /tarnwell" + c.path})) << c.body;
    EXPECT_EQ(Sent().back().body, c.body);
    EXPECT_TRUE(r.out.starts_with(c.kind + " created successfully\n")) << r.out;
    EXPECT_NE(r.out.find("new-1"), std::string::npos) << r.out;
  }

  // In JSON mode the "created successfully" line has to be left out so that stdout is one parsable
  // document. The keys are printed sorted, although the reply starts with state.
  Answer("POST", "/kfp/runs", R"({"data":{"state":"PENDING","run_id":"r9","display_name":"r"}})", 201);
  auto r = Run({"cluster", "kfp", "run", "create", "--display-name", "r", "-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"display_name\": \"r\",\n  \"run_id\": \"r9\",\n  \"state\": \"PENDING\"\n}\n");
}

// JSON flags are decoded into their expected shape before anything is sent. Valid JSON of the
// wrong kind fails as well: a number for pipeline_id, or an array where an object is needed. An
// empty string that was given explicitly is an error, not an absent flag.
TEST_F(KfpNetnsTest, BadJSONFlagsFailBeforeAnyCreate) {
  struct Case {
    std::vector<std::string> words;
    // The start of the message. The decoder's own detail comes after it and is not pinned here.
    std::string error;
  } cases[] = {
      {{"run", "create", "--display-name", "r", "--pipeline-version-reference", R"({"pipeline_id":1})"},
       "invalid JSON for --pipeline-version-reference: "},
      {{"pipeline", "create", "--display-name", "p", "--pipeline-spec", "[1]"}, "invalid JSON for --pipeline-spec: "},
      {{"pipeline", "create", "--display-name", "p", "--pipeline-spec", ""}, "invalid JSON for --pipeline-spec: "},
      {{"run", "create", "--display-name", "r", "--runtime-config", "{bad"}, "invalid JSON for --runtime-config: "},
      // The first bad flag in order stops the command.
      {{"recurring-run", "create", "--display-name", "r", "--mode", "m", "--trigger", "1", "--runtime-config", "x"},
       "invalid JSON for --runtime-config: "},
      {{"recurring-run", "create", "--display-name", "r", "--mode", "m", "--trigger", "[]"},
       "invalid JSON for --trigger: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster", "kfp"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
    // Exactly one newline means the error fits on one line and no usage text follows it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(SentLines().empty());
}

// Commands that take an ID end in one of two ways: a DELETE prints a fixed sentence, and the
// others print the record the service sent back, including the POSTs that change its state.
TEST_F(KfpNetnsTest, IdCommandsShowTheRecordOrTheDeletion) {
  struct Case {
    std::vector<std::string> words;
    std::string sent;
    std::string out;  // table output; "" for a record under the title
    std::string title;
  } cases[] = {
      {{"artifact", "get", "a1"}, "GET /tarnwell/kfp/artifacts/a1", "", "Artifact"},
      {{"experiment", "get", "e1"}, "GET /tarnwell/kfp/experiments/e1", "", "Experiment"},
      {{"experiment", "archive", "e1"}, "POST /tarnwell/kfp/experiments/e1/archive", "", "Experiment"},
      {{"experiment", "unarchive", "e1"}, "POST /tarnwell/kfp/experiments/e1/unarchive", "", "Experiment"},
      {{"pipeline", "get", "p1"}, "GET /tarnwell/kfp/pipelines/p1", "", "Pipeline"},
      {{"pipeline", "delete", "p1"}, "DELETE /tarnwell/kfp/pipelines/p1", "Pipeline deleted successfully\n", ""},
      {{"run", "get", "r1"}, "GET /tarnwell/kfp/runs/r1", "", "Run"},
      {{"run", "delete", "r1"}, "DELETE /tarnwell/kfp/runs/r1", "Run deleted successfully\n", ""},
      {{"run", "terminate", "r1"}, "POST /tarnwell/kfp/runs/r1/terminate", "", "Run"},
      {{"run", "retry", "r1"}, "POST /tarnwell/kfp/runs/r1/retry", "", "Run"},
      {{"recurring-run", "get", "x1"}, "GET /tarnwell/kfp/recurring-runs/x1", "", "Recurring Run"},
      {{"recurring-run", "delete", "x1"},
       "DELETE /tarnwell/kfp/recurring-runs/x1",
       "Recurring Run deleted successfully\n",
       ""},
  };
  for (const auto& c : cases) {
    const size_t before = SentLines().size();
    // Method and path are cut from the expected line so that they are written once. For "GET
    // /tarnwell/kfp/runs/r1" the space is at 3 and " /tarnwell" is 10 long, so the path starts at
    // 13 and is "/kfp/runs/r1".
    const std::string method = c.sent.substr(0, c.sent.find(' '));
    const std::string path = c.sent.substr(c.sent.find(' ') + std::string(" /tarnwell").size());
    // A deletion is answered with 204 and no body, so the client has to succeed without decoding
    // anything.
    if (method == "DELETE")
      Answer(method, path, "", 204);
    else
      Answer(method, path, R"({"data":{"display_name":"the-record"}})");
    std::vector<std::string> words = {"cluster", "kfp"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 0) << c.sent << ": " << r.err;
    EXPECT_EQ(SentSince(before), (std::vector<std::string>{c.sent}));
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_NE(r.out.find(c.title), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("the-record"), std::string::npos) << r.out;
    }
  }

  // The 204 has no record to print, so JSON mode reports a small object made by the command
  // itself.
  Answer("DELETE", "/kfp/pipelines/p1", "", 204);
  auto r = Run({"cluster", "kfp", "pipeline", "delete", "p1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"resource\": \"Pipeline\",\n  \"status\": \"deleted\"\n}\n");

  Answer("POST", "/kfp/runs/r1/terminate", R"({"data":{"run_id":"r1","display_name":"r","state":"CANCELING"}})");
  r = Run({"cluster", "kfp", "run", "terminate", "r1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"display_name\": \"r\",\n  \"run_id\": \"r1\",\n  \"state\": \"CANCELING\"\n}\n");

  // A single record becomes one row per field, with underscores in the keys turned into spaces:
  // run_id shows as "run id".
  Answer("POST", "/kfp/runs/r1/terminate", R"({"data":{"run_id":"r1","display_name":"r","state":"CANCELING"}})");
  r = Run({"cluster", "kfp", "run", "terminate", "r1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(╭──────────────────────────╮
│ Run                      │
├──────────────┬───────────┤
│ Field        │ Value     │
├──────────────┼───────────┤
│ display name │ r         │
│ run id       │ r1        │
│ state        │ CANCELING │
╰──────────────┴───────────╯
)");
}

// Mistakes in the command line must be reported before the service is contacted. When several
// required flags are missing, one message names them all.
TEST_F(KfpNetnsTest, ArgumentCountsAndRequiredFlagsAreCheckedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"pipeline", "get"}, "accepts 1 arg(s), received 0"},
      {{"pipeline", "delete", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"pipeline", "list-versions"}, "accepts 1 arg(s), received 0"},
      {{"run", "retry", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"experiment", "create"}, "required flag(s) \"display-name\" not set"},
      {{"recurring-run", "create"}, "required flag(s) \"display-name\", \"mode\" not set"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster", "kfp"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  // The last argument makes Run leave out the cluster flag that the other calls get, as the
  // expected error shows.
  auto r = Run({"cluster", "kfp", "pipeline", "list"}, std::nullopt, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: required flag(s) \"cluster\" not set\n")) << r.err;
  EXPECT_TRUE(SentLines().empty());
}

TEST_F(KfpNetnsTest, ServiceErrorsReachTheUserUnchanged) {
  // The first page succeeds and the second fails. Stdout must stay empty, so rows cannot be
  // printed until the whole walk has succeeded.
  Answer("GET", "/kfp/pipelines", kfpPage(R"({"id":"p1"})", kMore));
  Answer("GET", "/kfp/pipelines", R"({"error":{"code":"unavailable","message":"kfp is down","status":503}})", 503);
  auto r = Run({"cluster", "kfp", "pipeline", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 503 unavailable: kfp is down\n");

  // This error body has no status member, yet the message says 404: the number comes from the HTTP
  // response.
  Answer("DELETE", "/kfp/runs/r1", R"({"error":{"code":"not_found","message":"no run r1"}})", 404);
  r = Run({"cluster", "kfp", "run", "delete", "r1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 404 not_found: no run r1\n");

  // A successful status with an undecodable body is still a failure. The message names the
  // operation, and the decoder's detail must not break the line.
  Answer("GET", "/kfp/runs/r1", "not json");
  r = Run({"cluster", "kfp", "run", "get", "r1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: decoding KfpGetRun response (HTTP 200): ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace zrk::cmd
