// The compute services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "sdk/compute/compute.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::compute {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class ComputeTest : public tarnwell::testkit::ServiceTest {};

// Calls that return a DeployResponse need this reply, because they check the success flag inside
// "data" and not just the HTTP status.
const std::string kDeployed = R"({"data":{"success":true,"message":"ok"}})";

// Runs each service call against canned replies and compares the requests that went out, the
// query's order included.
TEST_F(ComputeTest, Requests) {
  // The columns are the case's name, the client's team, the replies in order, the call, and the
  // expected request lines. Two optional ones follow, the expected body and the expected error
  // text; std::nullopt holds the body's place when only an error is given.
  std::vector<RequestCase> cases = {
      {"pools: empty options, no client team: page only",
       "",
       {{"GET", "/compute-pools", 200, PageBody("", kEnd)}},
       [&](Client& c) { return Outcome(NewComputePools(c).List(ctx, {})); },
       {"GET /compute-pools?page=1"}},
      {"pools: client team and filters on every page",
       "t1",
       {{"GET", "/compute-pools", 200, PageBody(R"({"uid":"p1"})", kMore)},
        {"GET", "/compute-pools", 200, PageBody("", kEnd)}},
       [&](Client& c) { return Outcome(NewComputePools(c).List(ctx, {.Workload = "train", .ScopedTeam = "s"})); },
       {"GET /compute-pools?workload=train&scoped_team=s&team=t1&page=1",
        "GET /compute-pools?workload=train&scoped_team=s&team=t1&page=2"}},
      {"pool create: option team only, never the client's",
       "t1",
       {{"PUT", "/compute-pools", 201}, {"PUT", "/compute-pools", 201}},
       [&](Client& c) {
         auto p = NewComputePools(c);
         // With client team "t1" and empty options the request must have no query at all.
         // Returning early reports this call's failure, which the second result would otherwise
         // hide.
         if (auto s = Outcome(p.Create(ctx, {}, tarnwellapi::ComputePoolCreateRequest{})); !s) return s;
         // The option's team "a" is sent although the client's is "t1".
         return Outcome(p.Create(ctx, {.Team = "a", .Workload = "slurm"}, tarnwellapi::ComputePoolCreateRequest{}));
       },
       {"PUT /compute-pools", "PUT /compute-pools?workload=slurm&team=a"}},
      {"pool get, update, shared teams",
       "t1",
       {{"GET", "/compute-pools/p1"},
        {"PATCH", "/compute-pools/p1"},
        {"PUT", "/compute-pools/p1/shared-teams/t9"},
        {"DELETE", "/compute-pools/p1/shared-teams/t9"}},
       [&](Client& c) {
         auto p = NewComputePools(c);
         // The empty team is replaced by the client's, giving ?team=t1; the three calls after it
         // take no team, and their expected lines have no query.
         if (auto s = Outcome(p.Get(ctx, "p1", "")); !s) return s;
         if (auto s = Outcome(p.Update(ctx, "p1", tarnwellapi::ComputePoolUpdateRequest{})); !s) return s;
         if (auto s = Outcome(p.AddSharedTeam(ctx, "p1", "t9")); !s) return s;
         // Differs from the request before it only in the verb, DELETE in place of PUT.
         return Outcome(p.RemoveSharedTeam(ctx, "p1", "t9"));
       },
       {"GET /compute-pools/p1?team=t1", "PATCH /compute-pools/p1", "PUT /compute-pools/p1/shared-teams/t9",
        "DELETE /compute-pools/p1/shared-teams/t9"}},
      {"networks never carry a team",
       "t1",
       {{"GET", "/network", 200, PageBody("", kEnd)},
        {"GET", "/network/n1"},
        {"PUT", "/network", 201},
        {"DELETE", "/network/n1", 200, kDeployed}},
       [&](Client& c) {
         // The client has team "t1" on purpose: without one, the missing team in the expected
         // lines would prove nothing.
         auto n = NewNetworks(c);
         if (auto s = Outcome(n.List(ctx)); !s) return s;
         if (auto s = Outcome(n.Get(ctx, "n1")); !s) return s;
         if (auto s = Outcome(n.Create(ctx, tarnwellapi::NetworkRequest{})); !s) return s;
         // The one call in this case that needs kDeployed, as its reply goes through the success
         // check.
         return Outcome(n.Delete(ctx, "n1"));
       },
       {"GET /network?page=1", "GET /network/n1", "PUT /network", "DELETE /network/n1"}},
      {"slurm: list scoped, get without query",
       "t1",
       {{"GET", "/slurm-cluster", 200, PageBody("", kEnd)}, {"GET", "/slurm-cluster/s1"}},
       [&](Client& c) {
         auto s = NewSlurmClusters(c);
         // An empty team here becomes team=t1 in the query.
         if (auto st = Outcome(s.List(ctx, "")); !st) return st;
         // The same client, yet no team is expected: Get does not fall back to it.
         return Outcome(s.Get(ctx, "s1"));
       },
       {"GET /slurm-cluster?page=1&team=t1", "GET /slurm-cluster/s1"}},
      {"slurm delete sends an empty settings object",
       "t1",
       {{"DELETE", "/slurm-cluster/s1", 200, kDeployed}},
       [&](Client& c) { return Outcome(NewSlurmClusters(c).Delete(ctx, "s1")); },
       {"DELETE /slurm-cluster/s1"},
       R"({"settings":{}})"},
      {"slurm create refused: the service's message",
       "",
       {{"POST", "/slurm-cluster", 200, R"({"data":{"success":false,"message":"quota exceeded"}})"}},
       [&](Client& c) {
         // The client has no team, so the "a" in the query can only come from the argument. The
         // reply has status 200 and success false, and the error joins the method's own text to
         // the service's message.
         return Outcome(NewSlurmClusters(c).Create(ctx, "a", tarnwellapi::SlurmClusterCreateRequest{}));
       },
       {"POST /slurm-cluster?team=a"},
       std::nullopt,
       "Slurm cluster creation failed: quota exceeded"},
      {"pool delete refused",
       "",
       {{"DELETE", "/compute-pools/p1", 200, R"({"data":{"success":false,"message":"pool in use"}})"}},
       [&](Client& c) { return Outcome(NewComputePools(c).Delete(ctx, "p1")); },
       {"DELETE /compute-pools/p1"},
       std::nullopt,
       "compute pool deletion failed: pool in use"},
      {"pools: second page fails",
       "",
       {{"GET", "/compute-pools", 200, PageBody(R"({"uid":"p1"})", kMore)},
        {"GET", "/compute-pools", 503, "<html>down</html>", "text/html"}},
       [&](Client& c) { return Outcome(NewComputePools(c).List(ctx, {})); },
       {"GET /compute-pools?page=1", "GET /compute-pools?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 503"},
  };
  // The lambdas capture by reference, so the cases have to run before this body returns.
  RunCases(cases);
}

// Checks what callers get back from a reply: the payload taken out of "data", and an error when
// the body is not valid JSON.
TEST_F(ComputeTest, Unwrapping) {
  auto cl = MakeClient();
  Reply("DELETE", "/network/n1", 200, R"({"data":{"success":true,"message":"removed","details":{"k":1}}})");
  auto d = NewNetworks(cl).Delete(ctx, "n1");
  // Stops the test on an error, since d holds no value to read in that case.
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Message, "removed");
  // Only the presence of the details is checked, not what they hold.
  ASSERT_TRUE(d->Details.has_value());

  // A cut-off JSON text under status 200, so that the failure comes from decoding and not from the
  // HTTP status.
  Reply("GET", "/slurm-cluster/s1", 200, "{", "text/plain");
  auto bad = NewSlurmClusters(cl).Get(ctx, "s1");
  ASSERT_FALSE(bad);
  // Only the start is compared, which leaves the wording of the parser's own message free to
  // change.
  EXPECT_TRUE(bad.error().Text().starts_with("decoding tarnwell-web response: ")) << bad.error().Text();
}

}  // namespace
}  // namespace zrk::compute
