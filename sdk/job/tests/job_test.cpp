/*
 * Runs the three job collections against the fixture's fake server and checks both ends of an
 * operation: the request the server recorded and the result or error text the caller gets. The
 * larger tests are tables whose rows hold the call as a lambda, so one loop makes the call and
 * compares the outcome with the row. Answers are registered before the call that needs them.
 * Requests pile up in the fake during a test, so counts taken inside a loop start from a saved
 * total.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "sdk/job/job.hpp"
#include "testing/fake_server.hpp"
#include "testing/platform_test.hpp"

namespace zrk::job {
namespace {

using testkit::Answer;
using testkit::RecordedRequest;

using JobServiceTest = testkit::PlatformTest;

TEST_F(JobServiceTest, ConstructorsFixThePaths) {
  EXPECT_EQ(NewJobScriptSDK(settings, persona).fullPath(), "/skerrow/job-scripts");
  EXPECT_EQ(NewJobTemplateSDK(settings, persona).fullPath(), "/skerrow/job-script-templates");
  EXPECT_EQ(NewJobSubmissionSDK(settings, persona).fullPath(), "/skerrow/job-submissions");
}

TEST_F(JobServiceTest, EachOperationSendsItsRequestAndReturnsTheRawBody) {
  // Odd spacing in the answer shows that it is handed back untouched.
  const std::string answer = R"({"id": 1 ,"items":[1, 2]})";
  Fake().SetDefault(Answer{.status = 200, .body = answer});

  auto scripts = NewJobScriptSDK(settings, persona);
  auto templates = NewJobTemplateSDK(settings, persona);
  auto submissions = NewJobSubmissionSDK(settings, persona);

  struct Case {
    const char* name;
    std::function<Expected<std::string>()> call;
    std::string method, path, query, body;
  };
  // The lambdas capture the services by reference, so the services are declared first and outlive
  // the table. An empty body text is what GET and DELETE must send, while an empty Body still goes
  // out as "{}".
  const Case cases[] = {
      {"list", [&] { return scripts.List(ctx); }, "GET", "/skerrow/job-scripts", "", ""},
      {"list with empty query", [&] { return scripts.ListWithQuery(ctx, {}); }, "GET", "/skerrow/job-scripts", "", ""},
      {"list with query sorted, space as plus",
       [&] {
         // Given as search, limit but sent as limit, search: Query is a std::map, so key order
         // decides and not the order written here.
         return scripts.ListWithQuery(ctx, {{"search", "a b"}, {"limit", "10"}});
       },
       "GET", "/skerrow/job-scripts", "limit=10&search=a+b", ""},
      {"query keys and values form-encoded",
       [&] {
         // Separators inside a key or value must not split the pair: "&" becomes %26, "=" %3D, "/"
         // %2F and "," %2C, and the two UTF-8 bytes C3 A9 are escaped one by one as %C3%A9.
         return submissions.ListWithQuery(ctx, {{"a&b", "x=y/\xC3\xA9"}, {"slurm_job_ids", "1,2"}});
       },
       "GET", "/skerrow/job-submissions", "a%26b=x%3Dy%2F%C3%A9&slurm_job_ids=1%2C2", ""},
      {"get", [&] { return templates.Get(ctx, "42"); }, "GET", "/skerrow/job-script-templates/42", "", ""},
      {"create with empty body", [&] { return scripts.Create(ctx, {}); }, "POST", "/skerrow/job-scripts", "", "{}"},
      {"create keeps each sbatch argument whole",
       [&] {
         // Value types survive into the JSON: "12" stays a string and 7 a number. The comma in
         // "a,b" does not split it, so the list keeps two elements.
         return submissions.Create(ctx, {{"name", "n"},
                                         {"job_script_id", "12"},
                                         {"slurm_job_id", 7},
                                         {"sbatch_arguments", json::Value::array({"--mem=4G", "a,b"})}});
       },
       "POST", "/skerrow/job-submissions", "",
       R"({"job_script_id":"12","name":"n","sbatch_arguments":["--mem=4G","a,b"],"slurm_job_id":7})"},
      {"update puts the fields given",
       [&] {
         return scripts.Update(ctx, "5", {{"is_archived", false}});
       },
       "PUT", "/skerrow/job-scripts/5", "", R"({"is_archived":false})"},
      {"delete", [&] { return templates.Delete(ctx, "9"); }, "DELETE", "/skerrow/job-script-templates/9", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One request more than this means that the call neither retried nor looked anything up first.
    const size_t before = Fake().RequestCount();
    auto got = c.call();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, answer);
    auto reqs = Fake().Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const RecordedRequest& r = reqs.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    // A bare "?" could leave the query text empty and go unnoticed above, so the full URL must
    // hold a "?" exactly when the row expects a query.
    EXPECT_EQ(r.url.find('?') != std::string::npos, !c.query.empty()) << r.url;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + accessToken);
  }
}

TEST_F(JobServiceTest, FailuresNameTheOperationAndTheResourcePath) {
  auto scripts = NewJobScriptSDK(settings, persona);
  auto templates = NewJobTemplateSDK(settings, persona);
  auto submissions = NewJobSubmissionSDK(settings, persona);

  struct Case {
    const char* name;
    std::string method, path;
    int status;
    std::function<Expected<std::string>()> call;
    std::string want;
  };
  // The wanted text has two parts: the operation with the path after "/skerrow", then the status,
  // method, full URL with its query, and the answer's body. The first part alone does not name the
  // service prefix; the URL does.
  const Case cases[] = {
      {"list", "GET", "/skerrow/job-scripts", 500, [&] { return scripts.List(ctx); },
       "listing /job-scripts: HTTP 500 from GET " + apis + "/skerrow/job-scripts: boom"},
      {"list with query", "GET", "/skerrow/job-submissions", 400,
       [&] {
         return submissions.ListWithQuery(ctx, {{"limit", "0"}});
       },
       "listing /job-submissions: HTTP 400 from GET " + apis + "/skerrow/job-submissions?limit=0: boom"},
      {"get", "GET", "/skerrow/job-script-templates/42", 404, [&] { return templates.Get(ctx, "42"); },
       "getting /job-script-templates/42: HTTP 404 from GET " + apis + "/skerrow/job-script-templates/42: boom"},
      {"create", "POST", "/skerrow/job-submissions", 422,
       [&] {
         return submissions.Create(ctx, {{"name", "n"}});
       },
       "creating /job-submissions: HTTP 422 from POST " + apis + "/skerrow/job-submissions: boom"},
      {"update", "PUT", "/skerrow/job-scripts/5", 409,
       [&] {
         return scripts.Update(ctx, "5", {{"name", "x"}});
       },
       "updating /job-scripts/5: HTTP 409 from PUT " + apis + "/skerrow/job-scripts/5: boom"},
      {"delete", "DELETE", "/skerrow/job-script-templates/9", 404, [&] { return templates.Delete(ctx, "9"); },
       "deleting /job-script-templates/9: HTTP 404 from DELETE " + apis + "/skerrow/job-script-templates/9: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is bound to the method and to the path without its query, so the "limit=0" row is
    // registered under plain /skerrow/job-submissions.
    Fake().On(c.method, c.path, Answer{.status = c.status, .body = "boom"});
    auto got = c.call();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST_F(JobServiceTest, CancelledContextFailsWrapped) {
  // Cancelled before the call starts, so the failure does not depend on timing.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto got = NewJobScriptSDK(settings, persona).List(cancelled);
  ASSERT_FALSE(got);
  // The prefix must be the usual operation and path, but the cause only has to mention the
  // cancelled context somewhere.
  EXPECT_TRUE(got.error().Text().starts_with("listing /job-scripts: ")) << got.error().Text();
  EXPECT_NE(got.error().Text().find("context canceled"), std::string::npos) << got.error().Text();
}

TEST_F(JobServiceTest, DeleteAnsweredWithNoContentGivesAnEmptyResult) {
  Fake().On("DELETE", "/skerrow/job-scripts/3", Answer{.status = 204});
  auto got = NewJobScriptSDK(settings, persona).Delete(ctx, "3");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "");
}

TEST_F(JobServiceTest, AnIdIsOneEscapedPathSegment) {
  Fake().SetDefault(Answer{.status = 200, .body = "{}"});
  auto scripts = NewJobScriptSDK(settings, persona);
  struct Case {
    std::string id, segment;
  };
  // Slashes turn into %2F while dots stay, so the first id cannot climb out of the collection
  // through "..". Three dots are an ordinary name and pass. The percent sign is escaped too:
  // "%2e%2e" goes out as "%252e%252e", which decodes once to the id itself and not to "..".
  const Case cases[] = {
      {"1/../../lm/bookings/3", "1%2F..%2F..%2Flm%2Fbookings%2F3"},
      {"a b?c#d", "a%20b%3Fc%23d"},
      {"...", "..."},
      {"%2e%2e", "%252e%252e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t before = Fake().RequestCount();
    ASSERT_TRUE(scripts.Delete(ctx, c.id));
    ASSERT_TRUE(scripts.Get(ctx, c.id));
    ASSERT_TRUE(scripts.Update(ctx, c.id, {{"name", "x"}}));
    auto reqs = Fake().Requests();
    ASSERT_EQ(reqs.size(), before + 3);
    for (size_t i = before; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].path, "/skerrow/job-scripts/" + c.segment);
      EXPECT_EQ(reqs[i].query, "");
    }
  }
}

TEST_F(JobServiceTest, EmptyAndDotIdsAreRefusedBeforeSending) {
  auto submissions = NewJobSubmissionSDK(settings, persona);
  struct Case {
    std::string id, refusal;
  };
  const Case cases[] = {{"", R"(invalid id "": it must not be empty, "." or "..")"},
                        {".", R"(invalid id ".": it must not be empty, "." or "..")"},
                        {"..", R"(invalid id "..": it must not be empty, "." or "..")"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto get = submissions.Get(ctx, c.id);
    ASSERT_FALSE(get);
    // The refused id still appears unescaped in the path; for "" the text begins "getting
    // /job-submissions/: invalid id".
    EXPECT_EQ(get.error().Text(), "getting /job-submissions/" + c.id + ": " + c.refusal);
    auto update = submissions.Update(ctx, c.id, {{"name", "x"}});
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().Text(), "updating /job-submissions/" + c.id + ": " + c.refusal);
    auto del = submissions.Delete(ctx, c.id);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().Text(), "deleting /job-submissions/" + c.id + ": " + c.refusal);
  }
  // Counted over the whole test, so building the service must not send anything either.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::job
