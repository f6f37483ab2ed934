// The job commands as the built program against a loopback job-script
// service: the queries and bodies sent, the confirmations read from
// standard input, and what is printed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "cmd/platform/tests/job_test_support.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives list, get, create, update and delete for job scripts, submissions and templates, and pins
// what goes over the wire as well as what the user sees. A test registers the service's answers
// first, runs the command through Zrk, then compares exit status, both output streams and the
// requests the fake service recorded. That record grows through a whole test, so loops take a
// count beforehand and look at the newest entry. Commands find a signed-in profile from the start;
// the last test takes the sign-in away to show that it is checked first.
class JobCommandsE2E : public jobtest::PlatformE2ETest {
 protected:
  // Puts the text in the test's home directory and returns the full path, ready to be passed as a
  // flag value. A name used twice is expected to hold the later text: the bad-file cases all write
  // to one name.
  std::string file(const std::string& name, const std::string& text) {
    auto p = std::filesystem::path(home.Dir()) / name;
    testutil::WriteText(p, text);
    return p.string();
  }
};

// Query parameters are expected in alphabetical order of their names, whatever the order of the
// flags, and form-encoded: "a b" becomes a+b and "1,2" becomes 1%2C2.
TEST_F(JobCommandsE2E, ListFlagsBecomeTheQuery) {
  struct Case {
    std::vector<std::string> args;
    std::string path, query;
  };
  // A flag counts once it is given: --limit 0 is sent as limit=0, and --user-only=false still
  // yields user_only=true. With both sort flags the descending one wins. Words after a list
  // command are ignored, and --from-script-id goes out under the longer name from_job_script_id.
  const std::vector<Case> cases = {
      {{"job", "script", "list"}, "/skerrow/job-scripts", ""},
      {{"job", "script", "list", "extra", "words"}, "/skerrow/job-scripts", ""},
      {{"job", "submission", "list", "--limit", "0", "--submit-status", "DONE"},
       "/skerrow/job-submissions",
       "limit=0&submit_status=DONE"},
      {{"job", "script", "list", "--sort-ascending", "--sort-descending"},
       "/skerrow/job-scripts",
       "sort_ascending=false"},
      {{"job", "template", "list", "--user-only=false", "-s", "a b", "-o", "-3"},
       "/skerrow/job-script-templates",
       "offset=-3&search=a+b&user_only=true"},
      {{"job", "script", "list", "--from-template-id", "4", "--include-archived", "--sort-field", "name"},
       "/skerrow/job-scripts",
       "from_template_id=4&include_archived=true&sort_field=name"},
      {{"job", "submission", "list", "--slurm-job-ids", "1,2", "--from-script-id", "9", "-l", "5"},
       "/skerrow/job-submissions",
       "from_job_script_id=9&limit=5&slurm_job_ids=1%2C2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The default answer serves any path, so a request to the wrong one shows up in the path
    // comparison below and not as a failed command.
    fake_->SetDefault({200, jobtest::kJSONHeaders, "[]"});
    const size_t before = fake_->RequestCount();
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto reqs = fake_->Requests();
    // Exactly one new request must be there before its fields are read; the earlier cases have
    // left theirs in the same record.
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().method, "GET");
    EXPECT_EQ(reqs.back().path, c.path);
    EXPECT_EQ(reqs.back().query, c.query);
    // Comparing the parsed query alone can't tell "/job-scripts" from "/job-scripts?". This holds
    // the raw URL to having a question mark only when there are parameters.
    EXPECT_EQ(reqs.back().url.find('?') != std::string::npos, !c.query.empty());
  }
}

TEST_F(JobCommandsE2E, ListShowsArraysOfObjectsOnly) {
  Answer("GET", "/skerrow/job-submissions",
         R"([{"id":1,"name":"train","status":"DONE","extra":"x"},{"id":2,"name":"eval","status":"CREATED"}])");
  auto r = Zrk({"job", "submission", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Job Submissions"));
  EXPECT_THAT(r.out, HasSubstr("train"));
  EXPECT_THAT(r.out, HasSubstr("CREATED"));
  EXPECT_LT(r.out.find("Status"), r.out.find("Extra"));  // preferred columns first

  struct Case {
    std::string answer;
    bool json;
    std::string out, err;
  };
  // Without --json, an answer that is no array of objects counts as no records: the notice goes to
  // standard error, standard output stays empty and the exit status is still 0. With --json an
  // object is printed as it came, only indented, while null turns into an empty array.
  const std::vector<Case> cases = {
      {R"({"items":[]})", false, "", "No job submissions found.\n"},
      {R"({"items":[]})", true, "{\n  \"items\": []\n}\n", ""},
      {"null", true, "[]\n", ""},
      {"[1, 2]", false, "", "No job submissions found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Answer("GET", "/skerrow/job-submissions", c.answer);
    std::vector<std::string> args = {"job", "submission", "list"};
    if (c.json) args.push_back("--json");
    auto got = Zrk(args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

// The preferred columns lead, also when no row has them; the others follow.
TEST_F(JobCommandsE2E, ListTitlesAndPreferredColumns) {
  struct Case {
    std::string group, path, title, header;
  };
  // The headers are regular expressions in which " +" absorbs the padding, so column widths don't
  // matter. Submissions put Status before Description; scripts and templates have them the other
  // way round.
  const Case cases[] = {
      {"script", "/skerrow/job-scripts", "Job Scripts", "Id +│ Name +│ Description +│ Status +│ Alpha +│"},
      {"submission", "/skerrow/job-submissions", "Job Submissions", "Id +│ Name +│ Status +│ Description +│ Alpha +│"},
      {"template", "/skerrow/job-script-templates", "Job Templates", "Id +│ Name +│ Description +│ Status +│ Alpha +│"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // The row has no name and starts with alpha, yet Name must still get a column and Alpha must
    // come after the preferred four. This shows that neither the row's keys nor their order decide
    // the front of the table.
    Answer("GET", c.path, R"([{"alpha":1,"id":7,"status":"s","description":"d"}])");
    auto r = Zrk({"job", c.group, "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The line break and border before the title tie it to the start of a table row, so the same
    // words elsewhere in the output would not do.
    EXPECT_THAT(r.out, HasSubstr("\n│ " + c.title + " "));
    EXPECT_TRUE(std::regex_search(r.out, std::regex("│ " + c.header))) << r.out;
  }
}

TEST_F(JobCommandsE2E, GetPassesTheIdAsOnePathSegment) {
  Answer("GET", "/skerrow/job-script-templates/42", R"({"id":42,"name":"t"})");
  auto r = Zrk({"job", "template", "get", "42", "-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": 42,\n  \"name\": \"t\"\n}\n");

  // The slash and the question mark are sent as %2F and %3F. Unescaped, "a/b?c" would ask for path
  // a/b with the query c, which is why the query is checked to be empty.
  Answer("GET", "/skerrow/job-scripts/a%2Fb%3Fc", R"({"id":"a/b?c"})");
  r = Zrk({"job", "script", "get", "a/b?c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent("/skerrow/job-scripts").back().query, "");

  const size_t before = fake_->RequestCount();
  // In a URL path ".." means the parent, and escaping doesn't change the dots, so such an id is
  // refused before anything is sent.
  r = Zrk({"job", "submission", "get", ".."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: getting /job-submissions/..: invalid id \"..\": it must not be empty, \".\" or \"..\"\n");
  EXPECT_EQ(fake_->RequestCount(), before);
}

TEST_F(JobCommandsE2E, ServiceAndDecodingFailures) {
  Answer("GET", "/skerrow/job-script-templates/42", "no such template", 404);
  auto r = Zrk({"job", "template", "get", "42"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message names the resource twice: first the path as the command knows it, then the full
  // URL with the service prefix, followed by the body of the answer.
  EXPECT_EQ(r.err, "Error: getting /job-script-templates/42: HTTP 404 from GET " +
                       Fake().Url("apis.corvane.localhost") + "/skerrow/job-script-templates/42: no such template\n");

  // A successful answer must still hold JSON, and an empty body doesn't count as an empty record.
  // Only the start of the message is compared, as the rest depends on the parse error.
  for (const std::string body : {"", "not json"}) {
    SCOPED_TRACE(body);
    Answer("GET", "/skerrow/job-scripts/1", body);
    r = Zrk({"job", "script", "get", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: parsing response: "));
  }
}

// Both too few and too many arguments are refused, with the usage text after the error. The count
// received differs between the cases, so the comparison stops just before it.
TEST_F(JobCommandsE2E, ArgumentCountsAreCheckedFirst) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"job", "script", "get"}, {"job", "submission", "update", "1", "2"}, {"job", "template", "delete"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: accepts 1 arg(s), received "));
    EXPECT_THAT(r.err, HasSubstr("\nUsage:\n"));
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(JobCommandsE2E, CreateSendsOnlyWhatWasGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    json::Value body;
    std::string message;
  };
  // Empty values are not treated alike: an empty description or script id is left out of the body,
  // but an empty client id or template identifier is sent as "". The script id stays the string
  // "12", while the Slurm job id becomes the number 7.
  const std::vector<Case> cases = {
      {{"job", "script", "create", "--name", "s1"},
       "/skerrow/job-scripts",
       {{"name", "s1"}},
       "Job script 's1' created successfully"},
      {{"job", "script", "create", "--name", "s1", "-d", "", "-t", "python"},
       "/skerrow/job-scripts",
       {{"name", "s1"}, {"type", "python"}},
       "Job script 's1' created successfully"},
      {{"job", "submission", "create", "-n", "n", "--script-id", "12", "--slurm-job-id", "7", "--sbatch-arg=--mem=4G",
        "--sbatch-arg", "a,b", "--client-id", "", "-d", "nightly"},
       "/skerrow/job-submissions",
       {{"name", "n"},
        {"job_script_id", "12"},
        {"slurm_job_id", 7},
        {"sbatch_arguments", {"--mem=4G", "a", "b"}},
        {"client_id", ""},
        {"description", "nightly"}},
       "Job submission 'n' created successfully"},
      // Each occurrence is split at commas; double quotes keep an argument's
      // own commas.
      {{"job", "submission", "create", "-n", "n", "--sbatch-arg", "--export=ALL,FOO=1", "--sbatch-arg",
        R"("--nodelist=n1,n2",--exclusive)"},
       "/skerrow/job-submissions",
       {{"name", "n"}, {"sbatch_arguments", {"--export=ALL", "FOO=1", "--nodelist=n1,n2", "--exclusive"}}},
       "Job submission 'n' created successfully"},
      {{"job", "submission", "create", "-n", "n", "--script-id", "", "--execution-directory", "/scratch"},
       "/skerrow/job-submissions",
       {{"name", "n"}, {"execution_directory", "/scratch"}},
       "Job submission 'n' created successfully"},
      {{"job", "template", "create", "--name", "t", "--description", "d", "-i", ""},
       "/skerrow/job-script-templates",
       {{"name", "t"}, {"description", "d"}, {"identifier", ""}},
       "Job template 't' created successfully"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Answer("POST", c.path, R"({"id":7,"name":"x"})");
    const size_t before = Sent(c.path).size();
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto sent = Sent(c.path);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, "POST");
    // Comparing parsed values ignores key order and spacing, but a field that was not asked for
    // still makes the case fail.
    EXPECT_EQ(jobtest::Parsed(sent.back().body), c.body);
    EXPECT_THAT(r.out, StartsWith(c.message + "\n"));
    EXPECT_THAT(r.out, HasSubstr("x"));  // the answer's fields follow
  }
}

TEST_F(JobCommandsE2E, SubmissionFromAJSONFile) {
  const std::string path = file("s.json", R"({"name":"from-file","sbatch_arguments":["a,b"],"slurm_job_id":3})");

  // The name flag is required even when a file supplies the whole body, and its absence is noticed
  // before any request.
  auto r = Zrk({"job", "submission", "create", "--json-file", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: required flag(s) \"name\" not set\n"));
  EXPECT_EQ(fake_->RequestCount(), 0u);

  Answer("POST", "/skerrow/job-submissions", R"({"id":5})");
  // The file's object is sent alone, so the name and description flags have no effect and the
  // success line carries no name. Its argument "a,b" also stays in one piece, unlike the same text
  // given to --sbatch-arg.
  r = Zrk({"job", "submission", "create", "-n", "ignored", "-f", path, "-d", "ignored too"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Job submission created successfully\n"));
  EXPECT_EQ(jobtest::Parsed(Only("/skerrow/job-submissions").body),
            jobtest::Parsed(R"({"name":"from-file","sbatch_arguments":["a,b"],"slurm_job_id":3})"));

  Answer("POST", "/skerrow/job-submissions", R"({"id":5})");
  r = Zrk({"job", "submission", "create", "-n", "x", "-f", path, "--json"});
  EXPECT_EQ(r.out, "{\n  \"id\": 5\n}\n");
}

TEST_F(JobCommandsE2E, UpdateBodies) {
  const std::string tFile = file("t.json", R"({"identifier":"old","name":"n"})");
  const std::string nullFile = file("null.json", "null");
  struct Case {
    std::vector<std::string> args;
    std::string path;
    json::Value body;  // null: nothing is sent
    std::string outOrErr;
  };
  // For scripts, --not-archived beats --archived, and --archived=false still archives, since only
  // the flag's presence counts. For a template file, --identifier replaces the file's "old" with
  // "x", but --name doesn't touch its "n". A file holding null adds no fields: alone it leaves
  // nothing to update, with --archived just that field is sent.
  const std::vector<Case> cases = {
      {{"job", "script", "update", "5"}, "", nullptr, "Error: no update fields specified\n"},
      {{"job", "script", "update", "5", "--archived", "--not-archived"},
       "/skerrow/job-scripts/5",
       {{"is_archived", false}},
       "Job script '5' updated successfully\n"},
      {{"job", "script", "update", "5", "--archived=false"},
       "/skerrow/job-scripts/5",
       {{"is_archived", true}},
       "Job script '5' updated successfully\n"},
      {{"job", "template", "update", "5", "--json-file", tFile, "--identifier", "x", "--name", "unread"},
       "/skerrow/job-script-templates/5",
       {{"identifier", "x"}, {"name", "n"}},
       "Job template '5' updated successfully\n"},
      {{"job", "template", "update", "5", "-f", nullFile}, "", nullptr, "Error: no update fields specified\n"},
      {{"job", "script", "update", "5", "-f", nullFile, "--archived"},
       "/skerrow/job-scripts/5",
       {{"is_archived", true}},
       "Job script '5' updated successfully\n"},
      {{"job", "submission", "update", "3", "--name", "", "--status", "DONE", "--execution-directory", "/x"},
       "/skerrow/job-submissions/3",
       {{"name", ""}, {"submit_status", "DONE"}, {"execution_directory", "/x"}},
       "Job submission '3' updated successfully\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (!c.path.empty()) Answer("PUT", c.path, "{}");
    const size_t before = fake_->RequestCount();
    auto r = Zrk(c.args);
    // A null body marks a refused update, where outOrErr is the expected error text; in the other
    // cases it is the expected standard output.
    if (c.body.is_null()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.outOrErr);
      EXPECT_EQ(fake_->RequestCount(), before);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.outOrErr);  // an empty answer adds no fields
    auto reqs = fake_->Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().method, "PUT");
    EXPECT_EQ(reqs.back().path, c.path);
    EXPECT_EQ(jobtest::Parsed(reqs.back().body), c.body);
  }
}

TEST_F(JobCommandsE2E, BadJSONFiles) {
  struct Case {
    std::string text;  // empty: no such file
    std::string prefix;
  };
  // The file must hold one JSON object and nothing after it, so an array and a second object are
  // both invalid. A file that can't be read gets a message of its own.
  const std::vector<Case> cases = {
      {"[1,2]", "Error: invalid JSON file: "},
      {R"({"a":1} {"b":2})", "Error: invalid JSON file: "},
      {"{", "Error: invalid JSON file: "},
      {"", "Error: reading JSON file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = c.text.empty() ? home.Dir() + "/missing.json" : file("bad.json", c.text);
    // The create command is given a name so that the required-flag check passes and the file is
    // what fails.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"job", "script", "update", "5", "-f", path}, {"job", "submission", "create", "-n", "n", "-f", path}}) {
      auto r = Zrk(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, StartsWith(c.prefix));
    }
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(JobCommandsE2E, DeleteAsksFirst) {
  const std::string prompt = "Are you sure you want to delete job script '9'? [y/N]: ";
  struct Case {
    std::optional<std::string> input;
    bool proceeds;
  };
  // The answer is trimmed and compared without regard to case, and only "y" or "yes" goes ahead,
  // with or without a line break. Only the first line counts: "no\ny\n" cancels. Empty input, or
  // none at all, means no.
  const std::vector<Case> cases = {
      {"y\n", true}, {"  YES  \n", true},   {"Yes", true},     {"n\n", false},     {"\n", false},
      {"", false},   {std::nullopt, false}, {"yess\n", false}, {"no\ny\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Fake().On("DELETE", "/skerrow/job-scripts/9", {204, {}, ""});
    const size_t before = Sent("/skerrow/job-scripts/9").size();
    auto r = Zrk({"job", "script", "delete", "9"}, c.input);
    // Cancelling is no failure: the exit status is 0 and standard error stays empty, just as after
    // a deletion.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.proceeds) {
      // The prompt goes to standard output without a line break, so the outcome follows on the
      // same line.
      EXPECT_EQ(r.out, prompt + "Job script '9' deleted successfully\n");
      EXPECT_EQ(Sent("/skerrow/job-scripts/9").size(), before + 1);
    } else {
      EXPECT_EQ(r.out, prompt + "Delete cancelled.\n");
      EXPECT_EQ(Sent("/skerrow/job-scripts/9").size(), before);
    }
  }
}

TEST_F(JobCommandsE2E, DeleteWithYesAsksNothing) {
  Fake().On("DELETE", "/skerrow/job-script-templates/9", {204, {}, ""});
  auto r = Zrk({"job", "template", "delete", "9", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Job template '9' deleted successfully\n");
  EXPECT_EQ(Only("/skerrow/job-script-templates/9").method, "DELETE");

  // The service's own answer to a deletion is not passed on: --json prints a fixed object naming
  // the kind of record.
  Fake().On("DELETE", "/skerrow/job-submissions/3", {200, jobtest::kJSONHeaders, R"({"ignored":true})"});
  r = Zrk({"job", "submission", "delete", "3", "-y", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(jobtest::Parsed(r.out), jobtest::Parsed(R"({"resource":"Job Submission","status":"deleted"})"));

  // The prompt names the kind of record.
  r = Zrk({"job", "submission", "delete", "3"}, "n\n");
  EXPECT_EQ(r.out, "Are you sure you want to delete job submission '3'? [y/N]: Delete cancelled.\n");
  r = Zrk({"job", "template", "delete", "3"}, "n\n");
  EXPECT_EQ(r.out, "Are you sure you want to delete job template '3'? [y/N]: Delete cancelled.\n");

  const size_t before = fake_->RequestCount();
  // Skipping the question with -y doesn't skip the id check, which still stops the command before
  // a request.
  r = Zrk({"job", "script", "delete", "..", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: deleting /job-scripts/..: invalid id \"..\": it must not be empty, \".\" or \"..\"\n");
  EXPECT_EQ(fake_->RequestCount(), before);
}

TEST_F(JobCommandsE2E, SignInComesBeforeEveryCheck) {
  // Removing the token cache signs the profile out.
  std::filesystem::remove_all(home.Zrk() / "token_cache");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"job", "script", "update", "5"}, {"job", "script", "delete", "5"}, {"job", "script", "list"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The "y" would let the deletion go ahead if it got as far as asking. Empty standard output
    // shows that no prompt was printed, and the hint to log in replaces the update's complaint
    // about missing fields.
    auto r = Zrk(args, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("zrk login"));
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::cmd
