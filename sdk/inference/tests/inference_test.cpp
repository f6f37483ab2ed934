// The inference services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "sdk/inference/inference.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::inference {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

class InferenceTest : public tarnwell::testkit::ServiceTest {};

// The table covers the three services; the part after it checks a list that fails while decoding.
TEST_F(InferenceTest, Requests) {
  std::vector<RequestCase> cases = {
      {"Dynamo: client team on every page, never a namespace",
       "t1",
       {{"GET", "/dynamo/deployments", 200, PageBody(R"({"uid":"d1"})", kMore)},
        {"GET", "/dynamo/deployments", 200, PageBody("", kEnd)},
        {"GET", "/dynamo/deployments/d1"},
        {"POST", "/dynamo/deployments", 201},
        {"DELETE", "/dynamo/deployments/d1", 204, "", ""}},
       [&](Client& c) {
         // The client's "t1" must stand in for the three empty teams, and "a" must win in the Get.
         auto d = NewDynamoDeployments(c);
         if (auto s = Outcome(d.List(ctx, "")); !s) return s;
         if (auto s = Outcome(d.Get(ctx, "d1", "a")); !s) return s;
         if (auto s = Outcome(d.Create(ctx, "", tarnwellapi::DynamoDeploymentCreateRequest{})); !s) return s;
         return d.Delete(ctx, "d1", "");
       },
       {"GET /dynamo/deployments?page=1&team=t1", "GET /dynamo/deployments?page=2&team=t1",
        "GET /dynamo/deployments/d1?team=a", "POST /dynamo/deployments?team=t1",
        "DELETE /dynamo/deployments/d1?team=t1"}},
      {"Dynamo without any team: page only",
       "",
       {{"GET", "/dynamo/deployments", 200, PageBody("", kEnd)}},
       [&](Client& c) { return Outcome(NewDynamoDeployments(c).List(ctx, "")); },
       {"GET /dynamo/deployments?page=1"}},
      {"KServe: scope namespace on reads, not on creates",
       "t1",
       {{"GET", "/kserve/deployments", 200, PageBody("", kEnd)},
        {"GET", "/kserve/deployments/k1"},
        {"POST", "/kserve/deployments", 201},
        {"POST", "/kserve/deployments/llm", 201},
        {"DELETE", "/kserve/deployments/k1", 204, "", ""}},
       [&](Client& c) {
         // The scopes set one field at a time to show that the two are resolved separately.
         // Namespace "ns1" alone gives namespace=ns1 with the client's team=t1, and Team "a" alone
         // gives team=a with no namespace.
         auto i = NewInferences(c);
         if (auto s = Outcome(i.List(ctx, {.Namespace = "ns1"})); !s) return s;
         if (auto s = Outcome(i.Get(ctx, "k1", {.Team = "a"})); !s) return s;
         // Here "ns1" must not reach the query: the expected line is POST
         // /kserve/deployments?team=t1.
         if (auto s = Outcome(
                 i.CreatePredictive(ctx, {.Namespace = "ns1"}, tarnwellapi::PredictiveInferenceCreateRequest{}));
             !s)
           return s;
         if (auto s = Outcome(i.CreateLLM(ctx, {.Team = "a"}, tarnwellapi::LLMInferenceCreateRequest{})); !s) return s;
         return i.Delete(ctx, "k1", {.Namespace = "ns1"});
       },
       {"GET /kserve/deployments?namespace=ns1&page=1&team=t1", "GET /kserve/deployments/k1?team=a",
        "POST /kserve/deployments?team=t1", "POST /kserve/deployments/llm?team=a",
        "DELETE /kserve/deployments/k1?namespace=ns1&team=t1"}},
      {"NIM: a next_cursor alone ends the walk, no cursor sent",
       "",
       {{"GET", "/nim/deployments", 200,
         PageBody(R"({"uid":"n1"})", R"({"current_page_size":1,"page_size":1,"next_cursor":"abc"})")},
        {"GET", "/nim/deployments/n1"},
        {"POST", "/nim/deployments", 201}},
       [&](Client& c) {
         auto n = NewNimDeployments(c);
         // The answer is a full page, one item of a page size of one, and has a next_cursor. Only
         // one list request is expected, so the walk must neither ask for page 2 nor send the
         // cursor.
         if (auto s = Outcome(n.List(ctx, {})); !s) return s;
         if (auto s = Outcome(n.Get(ctx, "n1", {.Namespace = "ns1"})); !s) return s;
         // Both scope fields are set, but only team=a may appear; the Get above shows that the
         // namespace is sent on reads.
         return Outcome(n.Create(ctx, {.Team = "a", .Namespace = "ns1"}, tarnwellapi::NimDeploymentCreateRequest{}));
       },
       {"GET /nim/deployments?page=1", "GET /nim/deployments/n1?namespace=ns1", "POST /nim/deployments?team=a"}},
      {"NIM delete 404",
       "",
       {{"DELETE", "/nim/deployments/n1", 404, R"({"error":{"code":"not_found","message":"gone"}})"}},
       [&](Client& c) { return NewNimDeployments(c).Delete(ctx, "n1", {}); },
       {"DELETE /nim/deployments/n1"},
       std::nullopt,
       "tarnwell-web: HTTP 404 not_found: gone"},
  };
  RunCases(cases);

  // A second page that does not decode fails the whole list.

  Reply("GET", "/kserve/deployments", 200, PageBody(R"({"uid":"k1"})", kMore));
  // Takes the place of page 2, which the kMore answer makes the walk ask for. Its status is 200,
  // so the failure must come from decoding and not from the HTTP status.
  Reply("GET", "/kserve/deployments", 200, R"({"data":{}})", "text/plain");
  auto cl = MakeClient();
  // All() gathers the pages into one result, so item "k1" from the good first page is lost along
  // with the failure.
  auto bad = NewInferences(cl).List(ctx, {}).All();
  // Must be an ASSERT, since the next line reads error(), which a successful result does not have.
  ASSERT_FALSE(bad);
  // Only the prefix is compared, which leaves the decoder's own wording free to change.
  EXPECT_TRUE(bad.error().Text().starts_with("decoding tarnwell-web list response: ")) << bad.error().Text();
}

}  // namespace
}  // namespace zrk::inference
