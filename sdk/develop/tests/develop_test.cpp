// The development services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "sdk/develop/develop.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"

namespace zrk::develop {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Gives the suite its own name; what the tests use unqualified, such as ctx and RunCases, is
// inherited.
class DevelopTest : public tarnwell::testkit::ServiceTest {};

// A table test. A case holds the client's default team, the canned answers, the calls to make and
// the request lines they must produce. A call added to a case needs its answer and its request
// line at the matching place.
TEST_F(DevelopTest, WorkspaceRequests) {
  // Where a case ends with std::nullopt and a string, that string is the error text expected from
  // the call.
  std::vector<RequestCase> cases = {
      {"kinds: scoped list, delete without query",
       "t1",
       {{"GET", "/workspace-kinds", 200, PageBody("", kEnd)},
        {"GET", "/workspace-kinds/jl"},
        {"POST", "/workspace-kinds", 201},
        {"PUT", "/workspace-kinds/jl"},
        {"DELETE", "/workspace-kinds/jl", 204, "", ""}},
       [&](Client& c) {
         // Empty and given teams are mixed so that both rules show: an empty one must appear as
         // team=t1, and "a" must replace the client's team.
         auto k = NewWorkspaceKinds(c);
         tarnwellapi::WorkspaceKindRequest r;
         // Outcome reduces a result to a Status, so the first failing step returns at once and the
         // later calls are not made.
         if (auto s = Outcome(k.List(ctx, "")); !s) return s;
         if (auto s = Outcome(k.Get(ctx, "jl", "a")); !s) return s;
         if (auto s = Outcome(k.Create(ctx, "", r)); !s) return s;
         if (auto s = Outcome(k.Replace(ctx, "jl", "a", r)); !s) return s;
         return k.Delete(ctx, "jl");
       },
       {"GET /workspace-kinds?team=t1&page=1", "GET /workspace-kinds/jl?team=a", "POST /workspace-kinds?team=t1",
        "PUT /workspace-kinds/jl?team=a", "DELETE /workspace-kinds/jl"}},
      {"user services: filter on every page, get and delete by workload then uid",
       "t1",
       {{"GET", "/user-service", 200, PageBody(R"({"uid":"u1"})", kMore)},
        {"GET", "/user-service", 200, PageBody("", kEnd)},
        {"GET", "/user-service/w1/u1"},
        {"POST", "/user-service"},
        {"DELETE", "/user-service/w1/u1", 200, R"({"data":{"success":true}})"}},
       [&](Client& c) {
         auto u = NewUserServices(c);
         // Team and ClusterID stay empty: the first is filled from the client, the second must not
         // appear. The kMore answer has to cause a second request with the same filter.
         if (auto s = Outcome(u.List(ctx, {.Workload = "w1"})); !s) return s;
         // Neither this call nor the delete may carry team=t1, although the client has that team.
         if (auto s = Outcome(u.Get(ctx, "w1", "u1")); !s) return s;
         if (auto s = Outcome(u.Create(ctx, "", tarnwellapi::ServiceCreateRequest{})); !s) return s;
         // Answered by a 200 with a body, where the other deletes get an empty 204; both must
         // count as success.
         return u.Delete(ctx, "w1", "u1");
       },
       {"GET /user-service?workload=w1&team=t1&page=1", "GET /user-service?workload=w1&team=t1&page=2",
        "GET /user-service/w1/u1", "POST /user-service?team=t1", "DELETE /user-service/w1/u1"}},
      {"workspaces: namespace only when given; create sends the team alone",
       "",
       {{"GET", "/workspaces", 200, PageBody("", kEnd)},
        {"GET", "/workspaces/w1"},
        {"POST", "/workspaces", 201},
        {"DELETE", "/workspaces/w1", 204, "", ""}},
       [&](Client& c) {
         // The client has no default team here, so a team in the request lines can only come from
         // a scope.
         auto w = NewWorkspaces(c);
         if (auto s = Outcome(w.List(ctx, {.Namespace = "n"})); !s) return s;
         // With an empty scope and no client team, the expected line has no query at all.
         if (auto s = Outcome(w.Get(ctx, "w1", {})); !s) return s;
         // The namespace is passed to show that it is dropped: the expected line is POST
         // /workspaces?team=a.
         if (auto s = Outcome(w.Create(ctx, {.Team = "a", .Namespace = "n"}, tarnwellapi::WorkspaceRequest{})); !s)
           return s;
         return w.Delete(ctx, "w1", {.Team = "a", .Namespace = "n"});
       },
       {"GET /workspaces?namespace=n&page=1", "GET /workspaces/w1", "POST /workspaces?team=a",
        "DELETE /workspaces/w1?namespace=n&team=a"}},
      {"kinds: a failing second page returns only the error",
       "",
       {{"GET", "/workspace-kinds", 200, PageBody(R"({"name":"jl"})", kMore)},
        {"GET", "/workspace-kinds", 403, R"({"error":{"code":"forbidden","message":"no"}})"}},
       [&](Client& c) { return Outcome(NewWorkspaceKinds(c).List(ctx, "")); },
       {"GET /workspace-kinds?page=1", "GET /workspace-kinds?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 403 forbidden: no"},
  };
  // The lambdas capture by reference, so the table must run inside the test body. In its last case
  // page 1 succeeds and page 2 gets a 403; the item already read must not turn that into a partial
  // success.
  RunCases(cases);
}

// The same table form for the pipeline calls. In these lists the page is written before the team,
// as in page=1&team=t1, the reverse of the workspace lists.
TEST_F(DevelopTest, PipelineRequests) {
  std::vector<RequestCase> cases = {
      {"pipelines: only team and page by default",
       "t1",
       {{"GET", "/kfp/pipelines", 200, PageBody("", kEnd)}},
       [&](Client& c) { return Outcome(NewPipelines(c).List(ctx, {})); },
       {"GET /kfp/pipelines?page=1&team=t1"}},
      {"page size, sort and filter on every page, unchanged",
       "",
       {{"GET", "/kfp/experiments", 200, PageBody(R"({"experiment_id":"e1"})", kMore)},
        {"GET", "/kfp/experiments", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         // The second request must repeat the three options and change only the page. The values
         // test the encoding: a bare & in the filter would start another parameter, so it must
         // become %26.
         return Outcome(NewPipelineExperiments(c).List(ctx, {.PageSize = 50, .SortBy = "name desc", .Filter = "a&b"}));
       },
       {"GET /kfp/experiments?page_size=50&sort_by=name+desc&filter=a%26b&page=1",
        "GET /kfp/experiments?page_size=50&sort_by=name+desc&filter=a%26b&page=2"}},
      {"a negative page size goes out unchanged; runs filter by experiment",
       "",
       {{"GET", "/kfp/runs", 200, PageBody("", kEnd)}, {"GET", "/kfp/recurring-runs", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         // The fields are assigned because PageSize belongs to the base class, which a designated
         // initialiser cannot reach.
         PipelineRunListOptions o;
         o.PageSize = -1;
         o.ExperimentID = "e1";
         if (auto s = Outcome(NewPipelineRuns(c).List(ctx, o)); !s) return s;
         // Default options and no client team leave page=1 as the whole query.
         return Outcome(NewPipelineRecurringRuns(c).List(ctx, {}));
       },
       {"GET /kfp/runs?page_size=-1&experiment_id=e1&page=1", "GET /kfp/recurring-runs?page=1"}},
      {"versions: no sort or filter, no page size when 0",
       "t1",
       {{"GET", "/kfp/pipelines/p1/versions", 200, PageBody("", kEnd)},
        {"GET", "/kfp/pipelines/p1/versions", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         auto p = NewPipelines(c);
         // Size 0 and an empty team: page_size must be missing and the team must be the client's
         // "t1".
         if (auto s = Outcome(p.Versions(ctx, "p1", "", 0)); !s) return s;
         // Size 10 and team "a": the query becomes page_size=10&page=1&team=a.
         return Outcome(p.Versions(ctx, "p1", "a", 10));
       },
       {"GET /kfp/pipelines/p1/versions?page=1&team=t1", "GET /kfp/pipelines/p1/versions?page_size=10&page=1&team=a"}},
      {"state changes are bodiless POSTs",
       "t1",
       {{"POST", "/kfp/experiments/e1/archive"},
        {"POST", "/kfp/experiments/e1/unarchive"},
        {"POST", "/kfp/runs/r1/terminate"},
        {"POST", "/kfp/runs/r1/retry"}},
       [&](Client& c) {
         // These calls take no request object. The last word of the path names the change, and the
         // client's team still goes in the query although the method is POST.
         auto e = NewPipelineExperiments(c);
         auto r = NewPipelineRuns(c);
         if (auto s = Outcome(e.Archive(ctx, "e1", "")); !s) return s;
         if (auto s = Outcome(e.Unarchive(ctx, "e1", "")); !s) return s;
         if (auto s = Outcome(r.Terminate(ctx, "r1", "")); !s) return s;
         return Outcome(r.Retry(ctx, "r1", ""));
       },
       {"POST /kfp/experiments/e1/archive?team=t1", "POST /kfp/experiments/e1/unarchive?team=t1",
        "POST /kfp/runs/r1/terminate?team=t1", "POST /kfp/runs/r1/retry?team=t1"},
       ""},
      {"gets, creates and deletes carry the team",
       "",
       {{"GET", "/kfp/pipelines/p1"},
        {"POST", "/kfp/pipelines", 201},
        {"DELETE", "/kfp/pipelines/p1", 204, "", ""},
        {"GET", "/kfp/artifacts/a1"},
        {"DELETE", "/kfp/recurring-runs/rr1", 204, "", ""}},
       [&](Client& c) {
         // Without a client team, the team=a in the request lines has to come from the arguments.
         auto p = NewPipelines(c);
         if (auto s = Outcome(p.Get(ctx, "p1", "a")); !s) return s;
         if (auto s = Outcome(p.Create(ctx, tarnwellapi::KfpPipelineCreateRequest{}, "a")); !s) return s;
         if (auto s = p.Delete(ctx, "p1", "a"); !s) return s;
         if (auto s = Outcome(NewPipelineArtifacts(c).Get(ctx, "a1", "a")); !s) return s;
         return NewPipelineRecurringRuns(c).Delete(ctx, "rr1", "a");
       },
       {"GET /kfp/pipelines/p1?team=a", "POST /kfp/pipelines?team=a", "DELETE /kfp/pipelines/p1?team=a",
        "GET /kfp/artifacts/a1?team=a", "DELETE /kfp/recurring-runs/rr1?team=a"}},
      {"artifacts: second page fails",
       "",
       {{"GET", "/kfp/artifacts", 200, PageBody(R"({"artifact_id":"a1"})", kMore)},
        {"GET", "/kfp/artifacts", 502, "<html>bad gateway</html>", "text/html"}},
       [&](Client& c) { return Outcome(NewPipelineArtifacts(c).List(ctx, {})); },
       {"GET /kfp/artifacts?page=1", "GET /kfp/artifacts?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 502"},
      {"archive of a missing experiment",
       "",
       {{"POST", "/kfp/experiments/e9/archive", 404, R"({"error":{"code":"not_found","message":"no experiment"}})"}},
       [&](Client& c) { return Outcome(NewPipelineExperiments(c).Archive(ctx, "e9", "")); },
       {"POST /kfp/experiments/e9/archive"},
       std::nullopt,
       "tarnwell-web: HTTP 404 not_found: no experiment"},
  };
  // The last two cases pin both forms of the error text. The 502 carries an HTML page, so only
  // "HTTP 502" is left to report, while the JSON error of the 404 adds its code and message.
  RunCases(cases);

  auto cl = MakeClient();
  // The table checks requests and outcomes; this checks the decoded record. The answer is queued
  // before the call, and its "data" wrapper must be removed for run_id to reach RunID.
  Reply("POST", "/kfp/runs/r1/terminate", 200, R"({"data":{"run_id":"r1","display_name":"x"}})");
  auto run = NewPipelineRuns(cl).Terminate(ctx, "r1", "");
  // ASSERT ends the test before run is dereferenced. The streamed message is evaluated only on
  // failure, so error() is not called on a success.
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->RunID, "r1");
}

}  // namespace
}  // namespace zrk::develop
