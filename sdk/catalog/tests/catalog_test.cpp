// The catalogue services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "sdk/catalog/catalog.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::catalog {
namespace {

using tarnwell::testkit::Exchange;
using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Adds nothing to ServiceTest; it only gives the suite its own name.
class CatalogTest : public tarnwell::testkit::ServiceTest {};

// Checks the exact requests sent, in order and with their queries, along with the outcome of the
// call.
TEST_F(CatalogTest, Requests) {
  // A case holds its name, the client's team, the canned replies, the call, and the request lines
  // expected. Two optional fields follow: the body expected and the error text expected. A case
  // that wants only the error text has to put std::nullopt in the place of the body. Replies are
  // matched by path without the query, and those for the same path are used in the order given,
  // which is how a list gets its second page.
  std::vector<RequestCase> cases = {
      {"checkpoints: client team on every page, version when given",
       "t1",
       {{"GET", "/model/m1/checkpoints", 200, PageBody(R"({"id":"c1"})", kMore)},
        {"GET", "/model/m1/checkpoints", 200, PageBody(R"({"id":"c2"})", kLast)}},
       [&](Client& c) { return Outcome(NewCheckpoints(c).List(ctx, "m1", {.Version = "v2"})); },
       {"GET /model/m1/checkpoints?version=v2&page=1&team=t1", "GET /model/m1/checkpoints?version=v2&page=2&team=t1"}},
      {"checkpoints: no team anywhere",
       "",
       {{"GET", "/model/m1/checkpoints", 200, PageBody("", "{}")}},
       [&](Client& c) { return Outcome(NewCheckpoints(c).List(ctx, "m1", {})); },
       {"GET /model/m1/checkpoints?page=1"}},
      {"models: type only, argument team wins",
       "t1",
       {{"GET", "/model", 200, PageBody("", "{}")}},
       [&](Client& c) { return Outcome(NewModels(c).List(ctx, {.Team = "a", .Type = "llm"})); },
       {"GET /model?type=llm&page=1&team=a"}},
      {"datasets: list and get",
       "t1",
       {{"GET", "/model/datasets", 200, PageBody("", "{}")}, {"GET", "/model/datasets/d1"}},
       [&](Client& c) {
         // One service makes both calls, which shows that a team lasts for one call only: the list
         // with an empty team uses the client's t1, and the get uses b.
         auto d = NewDatasets(c);
         // Returning at the first failure keeps its error, which a later call that succeeds would
         // otherwise hide.
         if (auto s = Outcome(d.List(ctx, "")); !s) return s;
         return Outcome(d.Get(ctx, "d1", "b"));
       },
       {"GET /model/datasets?page=1&team=t1", "GET /model/datasets/d1?team=b"}},
      {"datasets: update sends the record",
       "",
       {{"PATCH", "/model/datasets/d1"}},
       [&](Client& c) { return Outcome(NewDatasets(c).Update(ctx, "d1", tarnwellapi::DatasetUpdateRequest{}, "t")); },
       {"PATCH /model/datasets/d1?team=t"},
       "{}"},
      {"NGC: purpose only, never a team",
       "t1",
       {{"GET", "/ngc/containers", 200, PageBody("", "{}")},
        {"GET", "/ngc/containers", 200, PageBody("", "{}")},
        {"GET", "/ngc/containers/nim%2Fllama"}},
       [&](Client& c) {
         // The client has team t1, yet none of the three requests below may carry it.
         auto n = NewNGC(c);
         if (auto s = Outcome(n.List(ctx, "")); !s) return s;
         // A value outside the known purposes must reach the server unchanged, as
         // purpose=not-a-purpose.
         if (auto s = Outcome(n.List(ctx, "not-a-purpose")); !s) return s;
         // The slash belongs to the name, so it has to arrive as %2F and not split the path in
         // two.
         return Outcome(n.Get(ctx, "nim/llama"));
       },
       {"GET /ngc/containers?page=1", "GET /ngc/containers?purpose=not-a-purpose&page=1",
        "GET /ngc/containers/nim%2Fllama"}},
      {"blueprints: no query on get",
       "t1",
       {{"GET", "/blueprints", 200, PageBody("", "{}")}, {"GET", "/blueprints/b1"}},
       [&](Client& c) {
         // The status filter belongs to the list alone; the get is expected to have no query, not
         // even the client's team.
         auto b = NewBlueprints(c);
         if (auto s = Outcome(b.List(ctx, "ready")); !s) return s;
         return Outcome(b.Get(ctx, "b1"));
       },
       {"GET /blueprints?status=ready&page=1", "GET /blueprints/b1"}},
      {"dataset delete: an answer that reports failure is an error",
       "",
       {{"DELETE", "/model/datasets/d1", 200,
         R"({"data":{"dataset_id":"d1","deleted":false,"success":false,"message":"in use"},"object":"dataset"})"}},
       [&](Client& c) { return NewDatasets(c).Delete(ctx, "d1", ""); },
       {"DELETE /model/datasets/d1"},
       std::nullopt,
       "dataset deletion failed: in use"},
      {"dataset delete: the record alone is not read",
       "",
       {{"DELETE", "/model/datasets/d1", 200, R"({"data":{"dataset_id":"d1","deleted":false},"object":"dataset"})"}},
       [&](Client& c) { return NewDatasets(c).Delete(ctx, "d1", ""); },
       {"DELETE /model/datasets/d1"}},
      {"dataset delete: 204 with no body",
       "",
       {{"DELETE", "/model/datasets/d1", 204, "", ""}},
       [&](Client& c) { return NewDatasets(c).Delete(ctx, "d1", ""); },
       {"DELETE /model/datasets/d1"}},
      {"dataset delete: 404 is the APIError",
       "",
       {{"DELETE", "/model/datasets/d1", 404, R"({"error":{"code":"not_found","message":"no dataset"}})"}},
       [&](Client& c) { return NewDatasets(c).Delete(ctx, "d1", ""); },
       {"DELETE /model/datasets/d1"},
       std::nullopt,
       "tarnwell-web: HTTP 404 not_found: no dataset"},
      {"a failing second page returns the error alone",
       "",
       {{"GET", "/model", 200, PageBody(R"({"id":"m1"})", kMore)},
        {"GET", "/model", 500, R"({"error":{"code":"internal","message":"boom"}})"}},
       [&](Client& c) { return Outcome(NewModels(c).List(ctx, {})); },
       {"GET /model?page=1", "GET /model?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 500 internal: boom"},
  };
  RunCases(cases);
}

// Checks what the caller gets from an answer's body: the elements of several pages joined, an
// absent record, and bodies that cannot be decoded.
TEST_F(CatalogTest, Unwrapping) {
  // One client serves the whole test, so each Reply has to be in place before the call that uses
  // it.
  auto cl = MakeClient();
  Reply("GET", "/model/datasets", 200, PageBody(R"({"id":"d1","name":"a"},{"id":"d2","name":"b"})", kMore));
  Reply("GET", "/model/datasets", 200, PageBody(R"({"id":"d3","name":"c"})", "{}"));
  // All reads the pages to the end. The first gives d1 and d2 and announces more; the second gives
  // d3, and its empty paging object ends the list.
  auto all = NewDatasets(cl).List(ctx, "").All();
  // ASSERT stops the test here, so a failed result is not dereferenced below.
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 3u);
  // Index 2 is the only element of the second page, so this also proves that page order is kept.
  EXPECT_EQ((*all)[2].ID, "d3");

  // A body without data decodes to the empty record.
  Reply("DELETE", "/model/versions/v1", 200, R"({"object":"model"})");
  auto del = NewModels(cl).DeleteVersion(ctx, "v1", "");
  ASSERT_TRUE(del) << del.error().Text();
  // These are the defaults of an empty record, not values the server sent.
  EXPECT_FALSE(del->Deleted);
  EXPECT_EQ(del->ModelVersionID, "");

  // A 2xx body the parser let through (no JSON content type) that is not the
  // envelope fails with the decoding text.
  Reply("GET", "/model/m1", 200, "not json", "text/plain");
  auto bad = NewModels(cl).Get(ctx, "m1", "");
  ASSERT_FALSE(bad);
  // Only the start is compared, since the rest of the text comes from the JSON parser.
  EXPECT_TRUE(bad.error().Text().starts_with("decoding tarnwell-web response: ")) << bad.error().Text();
  Reply("GET", "/blueprints", 200, "not json", "text/plain");
  // The same body fails a list only once All reads it, and with a prefix of its own that says
  // "list response".
  auto badList = NewBlueprints(cl).List(ctx, "").All();
  ASSERT_FALSE(badList);
  EXPECT_TRUE(badList.error().Text().starts_with("decoding tarnwell-web list response: ")) << badList.error().Text();
}

}  // namespace
}  // namespace zrk::catalog
