/*
 * Checks the fake server by sending it real requests through the default HTTP client. Each test
 * sets up answers on Fake(), then compares what the client received, or what the fake recorded,
 * with what was expected. Answers come from the responder first, then from the queue for the
 * method and path, then from the default.
 */
#include "testing/fake_server.hpp"

#include <thread>

#include "core/http/http.hpp"

namespace zrk::testkit {
namespace {

using namespace std::chrono_literals;

class FakeServerFixtureTest : public FakeServerTest {};

// A failed request fails the test but still returns an empty Response, so the caller's own checks
// go on. The error is read only when the expectation fails.
http::Response Send(const http::Request& req) {
  auto r = http::DefaultClient()->Do(Context::Background(), req);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return r.value_or(http::Response{});
}

TEST_F(FakeServerFixtureTest, AnswersFromQueueThenDefault) {
  Fake().On("GET", "/v1/items", {200, {{"X-Seq", "1"}}, "first"});
  Fake().On("GET", "/v1/items", {201, {}, "second"});
  // The answers were queued for the bare path, so this URL also shows that the query plays no part
  // in matching.
  const std::string url = Fake().Url("apis.corvane.localhost") + "/v1/items?page=2&q=a%20b";

  auto a = Send({.method = "GET", .url = url});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("X-Seq"), "1");
  EXPECT_EQ(a.body, "first");
  EXPECT_EQ(Send({.method = "GET", .url = url}).body, "second");
  // Both queued answers are used up by now, which leaves the initial default, 404.
  EXPECT_EQ(Send({.method = "GET", .url = url}).status, 404);

  Fake().SetDefault({503, {}, "down"});
  EXPECT_EQ(Send({.method = "DELETE", .url = url}).status, 503);
  EXPECT_EQ(Fake().RequestCount(), 4u);
}

TEST_F(FakeServerFixtureTest, ResponderAnswersBeforeTheQueues) {
  Fake().On("GET", "/pages", {200, {}, "queued"});
  Fake().SetResponder([](const RecordedRequest& r) -> std::optional<Answer> {
    // With nullopt the request falls through to the queue. The first request, with ?n=7, therefore
    // leaves "queued" for the second, and the third finds nothing.
    if (r.query.empty()) return std::nullopt;
    return Answer{200, {}, "page " + r.query};
  });
  const std::string url = Fake().Url("apis.corvane.localhost") + "/pages";
  EXPECT_EQ(Send({.url = url + "?n=7"}).body, "page n=7");
  EXPECT_EQ(Send({.url = url}).body, "queued");
  EXPECT_EQ(Send({.url = url}).status, 404);
  EXPECT_EQ(Fake().RequestCount(), 3u);
}

TEST_F(FakeServerFixtureTest, RecordsWhatArrives) {
  http::Request req{.method = "PUT", .url = Fake().Url("apis.corvane.localhost") + "/a%2Fb/c?x=1&y=%20"};
  req.headers.Add("X-Token", "t1");
  req.body = R"({"k":1})";
  Send(req);

  ASSERT_TRUE(Fake().WaitForRequests(1, 1s));
  auto r = Fake().Requests().at(0);
  EXPECT_EQ(r.method, "PUT");
  // Path and query are kept as sent: decoding %2F would turn this into /a/b/c, a different path.
  EXPECT_EQ(r.path, "/a%2Fb/c");
  EXPECT_EQ(r.query, "x=1&y=%20");
  EXPECT_EQ(r.url, "https://apis.corvane.localhost:" + std::to_string(Fake().Port()) + "/a%2Fb/c?x=1&y=%20");
  EXPECT_EQ(r.Header("x-token"), "t1");
  EXPECT_EQ(r.body, R"({"k":1})");
  EXPECT_GT(r.remotePort, 0);
  EXPECT_EQ(Fake().CaFile(), TestCa::Shared()->CaFile());
}

TEST_F(FakeServerFixtureTest, CertificateCoversTheDefaultNames) {
  for (std::string host : {"localhost", "corvane.localhost", "app.corvane.localhost", "c-17.clusters.corvane.localhost",
                           "other.localhost"}) {
    auto r = http::DefaultClient()->Do(Context::Background(), {.url = Fake().Url(host) + "/"});
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().Text();
    // No answer is queued, so a 404 means that the TLS handshake for this name succeeded.
    EXPECT_EQ(r->status, 404) << host;
  }
}

TEST_F(FakeServerFixtureTest, StopCutsDelayShortAndWaitTimesOut) {
  // The delay is far above the 2 s allowed at the end, so the test passes only if Stop interrupts
  // the wait. The request has to be recorded before its answer is due, or the first
  // WaitForRequests would time out.
  Fake().On("GET", "/slow", {.status = 200, .delay = 10s});
  std::thread client([&] { (void)http::DefaultClient()->Do(Context::Background(), {.url = Fake().Url() + "/slow"}); });
  ASSERT_TRUE(Fake().WaitForRequests(1, 2s));
  EXPECT_FALSE(Fake().WaitForRequests(2, 50ms));
  auto start = std::chrono::steady_clock::now();
  Fake().Stop();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace zrk::testkit
