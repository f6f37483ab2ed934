// The storage services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "sdk/storage/storage.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::storage {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class StorageTest : public tarnwell::testkit::ServiceTest {};

// A case holds a name, a team, the replies to serve, the call, and the requests expected in order;
// the last member, where given, is the expected error text. The team shows up as team=... on calls
// that name none themselves.
TEST_F(StorageTest, Requests) {
  // Replies for the same method and path are used up in the order listed, which is how one list
  // call can be fed three different pages. The lambdas capture by reference, so the table has to
  // run inside this test body.
  std::vector<RequestCase> cases = {
      {"buckets: three pages in order, scope on each",
       "t2",
       {{"GET", "/object-storage/bucket", 200, PageBody(R"({"uid":"b1"})", kMore)},
        {"GET", "/object-storage/bucket", 200, PageBody(R"({"uid":"b2"})", kMore)},
        {"GET", "/object-storage/bucket", 200, PageBody(R"({"uid":"b3"})", kLast)}},
       [&](Client& c) { return Outcome(NewBuckets(c).List(ctx, {.Namespace = "ns"})); },
       {"GET /object-storage/bucket?namespace=ns&page=1&team=t2",
        "GET /object-storage/bucket?namespace=ns&page=2&team=t2",
        "GET /object-storage/bucket?namespace=ns&page=3&team=t2"}},
      {"bucket get, create, update, delete",
       "",
       {{"GET", "/object-storage/bucket/b1"},
        {"POST", "/object-storage/bucket", 201},
        {"DELETE", "/object-storage/bucket/b1", 200, R"({"data":{"success":true,"message":"ok"}})"},
        {"PATCH", "/object-storage/bucket/b1"}},
       [&](Client& c) {
         // With no team on the client, the query shows the Scope alone: {.Team = "a"} gives
         // ?team=a, {.Namespace = "ns"} gives ?namespace=ns, and {} gives no query.
         auto b = NewBuckets(c);
         if (auto s = Outcome(b.Get(ctx, "b1", {.Team = "a"})); !s) return s;
         if (auto s = Outcome(b.Create(ctx, {.Namespace = "ns"}, tarnwellapi::ObjectStorageBucketCreate{})); !s)
           return s;
         // Delete already returns a Status, so it is tested directly. Its reply says success true,
         // and the message "ok" beside it must not turn into an error.
         if (auto s = b.Delete(ctx, "b1", {}); !s) return s;
         return Outcome(b.Update(ctx, "b1", {}, tarnwellapi::ObjectStorageBucketUpdate{}));
       },
       {"GET /object-storage/bucket/b1?team=a", "POST /object-storage/bucket?namespace=ns",
        "DELETE /object-storage/bucket/b1", "PATCH /object-storage/bucket/b1"},
       "{}"},
      {"exposures: storage type when given, never a team",
       "t1",
       {{"GET", "/storage/expose", 200, PageBody("", kEnd)},
        {"GET", "/storage/expose", 200, PageBody("", kEnd)},
        {"GET", "/storage/expose/e1"},
        {"GET", "/storage/expose/e1/credentials"},
        {"GET", "/storage/expose/e1/mount-commands"},
        {"GET", "/storage/expose/e1/status"},
        {"DELETE", "/storage/expose/e1", 200, R"({"data":{"success":true,"message":"ok"}})"},
        {"POST", "/storage/expose", 201}},
       [&](Client& c) {
         // The client has team t1, yet none of the expected requests below carries it.
         auto e = NewExposes(c);
         if (auto s = Outcome(e.List(ctx, "cephfs")); !s) return s;
         // An empty storage type drops the parameter altogether: the request is ?page=1, not
         // ?storage_type=&page=1.
         if (auto s = Outcome(e.List(ctx, "")); !s) return s;
         if (auto s = Outcome(e.Get(ctx, "e1", "nfs")); !s) return s;
         if (auto s = Outcome(e.Credentials(ctx, "e1")); !s) return s;
         // The same rule holds for a single exposure: the empty type leaves the path without a
         // query.
         if (auto s = Outcome(e.MountCommands(ctx, "e1", "")); !s) return s;
         if (auto s = Outcome(e.Status(ctx, "e1", "nfs")); !s) return s;
         if (auto s = e.Delete(ctx, "e1", "nfs"); !s) return s;
         return Outcome(e.Create(ctx, tarnwellapi::ExposeCreateRequest{}));
       },
       {"GET /storage/expose?storage_type=cephfs&page=1", "GET /storage/expose?page=1",
        "GET /storage/expose/e1?storage_type=nfs", "GET /storage/expose/e1/credentials",
        "GET /storage/expose/e1/mount-commands", "GET /storage/expose/e1/status?storage_type=nfs",
        "DELETE /storage/expose/e1?storage_type=nfs", "POST /storage/expose"}},
      {"volume claims: get and delete by path alone",
       "t2",
       {{"GET", "/storage/pvc", 200, PageBody("", kEnd)},
        {"GET", "/storage/pvc/ns/v1"},
        {"DELETE", "/storage/pvc/ns/v1", 200, R"({"data":{"success":true,"message":"ok"}})"},
        {"POST", "/storage/pvc", 201},
        {"GET", "/storage/pvc/storage-classes", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         // The client's team t2 is expected on the list and the create, and must be absent from
         // get, delete and the storage classes.
         auto p = NewPVCs(c);
         if (auto s = Outcome(p.List(ctx, {})); !s) return s;
         if (auto s = Outcome(p.Get(ctx, "ns", "v1")); !s) return s;
         if (auto s = p.Delete(ctx, "ns", "v1"); !s) return s;
         // The empty team argument falls back to the client's own, so the request ends in
         // ?team=t2.
         if (auto s = Outcome(p.Create(ctx, "", tarnwellapi::PVCCreateRequest{})); !s) return s;
         // The storage classes live below the claims path, where a namespace would otherwise
         // stand, and are asked for by page.
         return Outcome(p.StorageClasses(ctx));
       },
       {"GET /storage/pvc?page=1&team=t2", "GET /storage/pvc/ns/v1", "DELETE /storage/pvc/ns/v1",
        "POST /storage/pvc?team=t2", "GET /storage/pvc/storage-classes?page=1"}},
      {"secrets and shares",
       "",
       {{"GET", "/secrets", 200, PageBody("", kEnd)},
        {"GET", "/secrets", 200, PageBody("", kEnd)},
        {"GET", "/secrets/s1"},
        {"POST", "/secrets", 201},
        {"DELETE", "/secrets/s1", 204, "", ""},
        {"POST", "/storage/cephfs", 201},
        {"POST", "/storage/nfs", 201}},
       [&](Client& c) {
         // The service takes the name s here, so the statuses below are called st.
         auto s = NewSecrets(c);
         // Neither the filter nor the client names a team, so only the page number is sent.
         if (auto st = Outcome(s.List(ctx, {})); !st) return st;
         // The filter's type comes ahead of the page and the team in the expected query; the
         // comparison is on the whole text, so this order matters.
         if (auto st = Outcome(s.List(ctx, {.Team = "a", .Type = "s3"})); !st) return st;
         if (auto st = Outcome(s.Get(ctx, "s1", "a")); !st) return st;
         if (auto st = Outcome(s.Create(ctx, "a", tarnwellapi::SecretCreateRequest{})); !st) return st;
         // The reply is a 204 with an empty body: with no answer to read, the delete counts as
         // done.
         if (auto st = s.Delete(ctx, "s1", "a"); !st) return st;
         // Both share imports post to their own path and carry the team as a query parameter.
         if (auto st = Outcome(NewCephFS(c).Create(ctx, "a", tarnwellapi::CephFSCreateRequest{})); !st) return st;
         return Outcome(NewNFS(c).Create(ctx, "a", tarnwellapi::NFSCreateRequest{}));
       },
       {"GET /secrets?page=1", "GET /secrets?type=s3&page=1&team=a", "GET /secrets/s1?team=a", "POST /secrets?team=a",
        "DELETE /secrets/s1?team=a", "POST /storage/cephfs?team=a", "POST /storage/nfs?team=a"}},
      {"a volume-claim delete that reports failure is an error",
       "",
       {{"DELETE", "/storage/pvc/ns/v1", 200, R"({"data":{"success":false,"message":"claim is mounted"}})"}},
       [&](Client& c) { return NewPVCs(c).Delete(ctx, "ns", "v1"); },
       {"DELETE /storage/pvc/ns/v1"},
       std::nullopt,
       "volume claim deletion failed: claim is mounted"},
      {"a volume-claim list whose second page fails",
       "",
       {{"GET", "/storage/pvc", 200, PageBody(R"({"name":"v1"})", kMore)},
        {"GET", "/storage/pvc", 500, R"({"error":{"code":"internal","message":"down"}})"}},
       [&](Client& c) { return Outcome(NewPVCs(c).List(ctx, {})); },
       {"GET /storage/pvc?page=1", "GET /storage/pvc?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 500 internal: down"},
  };
  // Runs the table, including the two cases that must fail: a delete answered with 200 but success
  // false, and a list whose second page returns 500 after a good first one.
  RunCases(cases);

  // The table checks requests; from here on the decoded results are checked.
  auto cl = MakeClient();
  Reply("GET", "/object-storage/bucket", 200, PageBody(R"({"uid":"b1"})", kMore));
  Reply("GET", "/object-storage/bucket", 200, PageBody(R"({"uid":"b2"})", kEnd));
  // All() drains the listing into one vector, so a page marked kMore and a page marked kEnd, with
  // one bucket apiece, make two elements.
  auto all = NewBuckets(cl).List(ctx, {}).All();
  // Has to be an ASSERT, as the lines below dereference the result.
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  // The second element must come from the second page, which shows that the pages are joined in
  // order.
  EXPECT_EQ((*all)[1].UID, "b2");

  // An array stands where a single secret is expected, under a text/plain content type. The call
  // must fail as a decoding error although the status is 200.
  Reply("GET", "/secrets/s1", 200, R"({"data":[]})", "text/plain");
  auto bad = NewSecrets(cl).Get(ctx, "s1", "");
  ASSERT_FALSE(bad);
  // Only the prefix is compared, so the decoder's own wording may change freely.
  EXPECT_TRUE(bad.error().Text().starts_with("decoding tarnwell-web response: ")) << bad.error().Text();
}

}  // namespace
}  // namespace zrk::storage
