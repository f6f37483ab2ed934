// The Kueue service against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "sdk/kueue/kueue.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/kueue.hpp"

namespace zrk::kueue {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Adds nothing to the shared fixture, which supplies the context, the client and the reply
// helpers; it only gives these tests their own suite name.
class KueueTest : public tarnwell::testkit::ServiceTest {};

TEST_F(KueueTest, RequestsNeverCarryATeam) {
  // A row holds its name, a team, the server's replies, the call and the requests expected in
  // order; the last row adds the expected error text. Replies for the same path are used up in
  // turn, so two calls to one path need two replies. With kMore on the first page the list asks
  // for page 2, and kEnd stops it there. All rows but the last set the team "t1", and it must not
  // show up in any expected request.
  std::vector<RequestCase> cases = {
      {"status has no query",
       "t1",
       {{"GET", "/kueue/status"}},
       [&](Client& c) { return Outcome(New(c).Status(ctx)); },
       {"GET /kueue/status"}},
      {"cluster queues: cohort on every page",
       "t1",
       {{"GET", "/kueue/cluster-queues", 200, PageBody(R"({"name":"q1"})", kMore)},
        {"GET", "/kueue/cluster-queues", 200, PageBody("", kEnd)}},
       [&](Client& c) { return Outcome(New(c).ClusterQueues(ctx, {.Cohort = "c"})); },
       {"GET /kueue/cluster-queues?cohort=c&page=1", "GET /kueue/cluster-queues?cohort=c&page=2"}},
      {"local queues: filters in the query, namespace in the path for one namespace",
       "t1",
       {{"GET", "/kueue/local-queues", 200, PageBody("", kEnd)},
        {"GET", "/kueue/local-queues", 200, PageBody("", kEnd)},
        {"GET", "/kueue/namespaces/ns1/local-queues", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         auto k = New(c);
         // Each step returns its failure at once, so the row reports the first call that went
         // wrong and the later ones are not made. With {} as options the query holds just the page
         // number.
         if (auto s = Outcome(k.LocalQueues(ctx, {})); !s) return s;
         // The same "ns1" is used here and in the next call to tell the two routes apart: this one
         // sends namespace=ns1 in the query, the next puts it in the path.
         if (auto s = Outcome(k.LocalQueues(ctx, {.ClusterQueue = "cq", .Namespace = "ns1"})); !s) return s;
         return Outcome(k.NamespaceLocalQueues(ctx, "ns1"));
       },
       {"GET /kueue/local-queues?page=1", "GET /kueue/local-queues?clusterQueue=cq&namespace=ns1&page=1",
        "GET /kueue/namespaces/ns1/local-queues?page=1"}},
      {"workloads, one workload, its pods and events",
       "t1",
       {{"GET", "/kueue/namespaces/ns1/workloads", 200, PageBody("", kEnd)},
        {"GET", "/kueue/namespaces/ns1/workloads", 200, PageBody("", kEnd)},
        {"GET", "/kueue/namespaces/ns1/workloads/w1"},
        {"GET", "/kueue/namespaces/ns1/workloads/w1/pods", 200, PageBody("", kEnd)},
        {"GET", "/kueue/namespaces/ns1/workloads/w1/events", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         auto k = New(c);
         // An empty state sends no state key, where "admitted" below sends state=admitted ahead of
         // the page number.
         if (auto s = Outcome(k.Workloads(ctx, "ns1", "")); !s) return s;
         if (auto s = Outcome(k.Workloads(ctx, "ns1", "admitted")); !s) return s;
         // A single read is not paged, so its expected request carries no page number, unlike the
         // pods and events of the same workload.
         if (auto s = Outcome(k.Workload(ctx, "ns1", "w1")); !s) return s;
         if (auto s = Outcome(k.WorkloadPods(ctx, "ns1", "w1")); !s) return s;
         return Outcome(k.WorkloadEvents(ctx, "ns1", "w1"));
       },
       {"GET /kueue/namespaces/ns1/workloads?page=1", "GET /kueue/namespaces/ns1/workloads?state=admitted&page=1",
        "GET /kueue/namespaces/ns1/workloads/w1", "GET /kueue/namespaces/ns1/workloads/w1/pods?page=1",
        "GET /kueue/namespaces/ns1/workloads/w1/events?page=1"}},
      {"a failing second page returns only the error",
       "",
       {{"GET", "/kueue/cluster-queues", 200, PageBody(R"({"name":"q1"})", kMore)},
        {"GET", "/kueue/cluster-queues", 404, R"({"error":{"code":"not_found","message":"no kueue"}})"}},
       [&](Client& c) { return Outcome(New(c).ClusterQueues(ctx, {})); },
       {"GET /kueue/cluster-queues?page=1", "GET /kueue/cluster-queues?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 404 not_found: no kueue"},
  };
  RunCases(cases);
}

TEST_F(KueueTest, Unwrapping) {
  auto cl = MakeClient();
  // The payload sits under "data" and is unwrapped. An empty object there is a success, and fields
  // it lacks come back as empty optionals instead of failing the read.
  Reply("GET", "/kueue/status", 200, R"({"data":{}})");
  auto st = New(cl).Status(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(st->Installed.has_value());
  EXPECT_FALSE(st->Version.has_value());

  // Status 200 is not enough: "data" is a string where a list is needed, so All() must fail, and
  // the error must still name the decoding step.
  Reply("GET", "/kueue/cluster-queues", 200, R"({"data":"nope"})", "text/plain");
  auto bad = New(cl).ClusterQueues(ctx, {}).All();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("decoding tarnwell-web list response: ")) << bad.error().Text();
}

}  // namespace
}  // namespace zrk::kueue
