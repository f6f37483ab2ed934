/*
 * These tests run the libcurl-backed client against a local fake HTTPS server and compare both
 * ends: the Response or error the caller gets, and the requests the server recorded. A test
 * scripts answers on the fixture's server, sends through the fixture's client or one built with
 * special options, then reads the record back. Answers scripted for the same method and path are
 * used up in the order they were added, so the order of the On calls is part of a test. Several
 * tests also change environment variables, which the client consults for proxies and trusted
 * certificates; a scope guard puts them back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/http/http.hpp"
#include "testing/fake_server.hpp"

namespace zrk::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zrk::testkit::Answer;
using zrk::testkit::FakeServer;

// GoogleTest builds a new fixture object for each test, so each test starts with its own client_.
// That does not mean a new connection: ClientsOfOneProcessShareConnections expects separate
// clients to share one.
class ClientTest : public zrk::testkit::FakeServerTest {
 protected:
  // Joins the server's base URL for `host` and `path` as they stand, without escaping. Tests rely
  // on this to choose the origin by host name while still reaching the same server and port.
  std::string Url(std::string_view path, std::string_view host = "apis.corvane.localhost") {
    return Fake().Url(host) + std::string(path);
  }
  // Sends through the fixture's client, by default under a context that neither expires nor gets
  // cancelled. Tests that need other ClientOptions call Do on a client of their own.
  Expected<Response> Send(const Request& req, const Context& ctx = Context::Background()) {
    return client_->Do(ctx, req);
  }
  std::shared_ptr<HttpRequestDoer> client_ = NewClient();
};

// Keeps an environment variable changed for one scope.
class ScopedEnv {
 public:
  // A null `value` removes the variable for the scope, which differs from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may stop being
    // valid once setenv or unsetenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back the saved value, or removes the variable if it did not exist before. Guards in one
  // scope are destroyed in reverse order, so nested changes to the same variable unwind correctly.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive the guard. String literals and the literal
  // held in a test's case table do.
  const char* name_;
  // nullopt records that the variable was not set at all, so the destructor removes it instead of
  // leaving it empty.
  std::optional<std::string> old_;
};

// libcurl quotes a proxy setting it cannot use as it was given: the error
// keeps its text but for the credentials.
TEST_F(ClientTest, AnUnusableProxyIsQuotedWithoutItsCredentials) {
  // libcurl looks at the lower-case variable before the upper-case one, so a value inherited from
  // the developer's shell would hide the HTTPS_PROXY set below.
  ScopedEnv lower("https_proxy", nullptr);
  // The test entries exempt loopback from any proxy.
  ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
  // Port 99999 lies above the highest TCP port, 65535, so the setting is rejected while it is
  // parsed and no proxy is contacted.
  ScopedEnv proxy("HTTPS_PROXY", "http://alice:PW@127.0.0.1:99999");
  auto r = Send({.url = Url("/x?sig=1")});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Find<TransportError>(), nullptr);
  // The whole text is compared: "alice:PW" becomes "***", while scheme, address and port remain so
  // that the user can still recognise the setting.
  EXPECT_EQ(r.error().Text(), "Unsupported proxy syntax in 'http://***@127.0.0.1:99999'");
  // An unusable proxy must not make the client fall back to a direct connection.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// A setting too long for libcurl's text is quoted cut short, inside its
// password or after it: no piece of the password is shown either way.
TEST_F(ClientTest, ALongProxyPasswordIsNotShownCut) {
  // ALL_PROXY applies when no variable for the URL's scheme is set, so both spellings are cleared
  // here and one is set again per case.
  ScopedEnv lower("https_proxy", nullptr), all("all_proxy", nullptr), allUpper("ALL_PROXY", nullptr);
  // Keeps HTTPS_PROXY unset during the ALL_PROXY cases, where it would take precedence. In the
  // HTTPS_PROXY cases the inner guard sets it and then returns it to this unset state.
  ScopedEnv upper("HTTPS_PROXY", nullptr);
  ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
  struct Case {
    const char* variable;
    std::string scheme;
  };
  for (const Case& c : {Case{"HTTPS_PROXY", "http://"}, Case{"ALL_PROXY", "socks5h://"}}) {
    for (size_t n : {200, 215, 230, 300}) {
      SCOPED_TRACE(std::string(c.variable) + " " + std::to_string(n));
      const std::string proxy = c.scheme + "alice:" + std::string(n, 'P') + "@127.0.0.1:99999";
      ScopedEnv set(c.variable, proxy.c_str());
      auto r = Send({.url = Url("/x")});
      ASSERT_FALSE(r.has_value());
      // A capital P occurs nowhere in libcurl's own wording or in the schemes used, so a single
      // one found here must come from the password.
      EXPECT_EQ(r.error().Text().find('P'), std::string::npos) << r.error().Text();
      EXPECT_EQ(r.error().Text().find("alice"), std::string::npos) << r.error().Text();
      EXPECT_TRUE(r.error().Text().starts_with("Unsupported proxy syntax in '" + c.scheme + "***")) << r.error().Text();
    }
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// Checks the exact set of request headers as well as the answer: whatever libcurl would add by
// itself would show up in the server's record.
TEST_F(ClientTest, SendsOnlyTheCallersHeadersAndReadsTheWholeAnswer) {
  std::string big(300000, 'x');
  // X-B is sent twice with another field between, and the fields are later read back in another
  // case. This covers the order of repeated values and the case-insensitive lookup together.
  Fake().On("POST", "/v1/things", {201, {{"X-B", "2"}, {"x-a", "1"}, {"X-B", "3"}}, big});
  Request req{.method = "POST", .url = Url("/v1/things?dry=1")};
  req.headers.Add("Authorization", "Bearer tok");
  req.body = R"({"name":"n"})";

  auto r = Send(req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->statusText, "201 Created");
  EXPECT_EQ(r->body.size(), big.size());
  // Without a redirect the final URL is the request's own, query included.
  EXPECT_EQ(r->url, req.url);
  EXPECT_EQ(r->headers.Values("x-b"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(r->headers.Get("X-A"), "1");

  auto seen = Fake().Requests().at(0);
  EXPECT_EQ(seen.body, *req.body);
  std::vector<std::string> names;
  for (const auto& [k, v] : seen.headers) names.push_back(k);
  // libcurl normally adds an Accept field, and a form Content-Type to a POST with a body. Neither
  // may appear; Host and Content-Length are the two additions allowed.
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Length", "Host"}));
  // The body {"name":"n"} is 12 bytes long.
  EXPECT_EQ(seen.Header("Content-Length"), "12");
}

// Sends one request object three times. The three scripted answers for /blob are taken in turn: a
// 200 for the sink, a 404 that must bypass it, and a 200 on which the sink fails.
TEST_F(ClientTest, BodySinkTakesSuccessfulBodiesInPieces) {
  std::string big(300000, 'y');
  Fake().On("GET", "/blob", {200, {}, big});
  Fake().On("GET", "/blob", {404, {}, "missing"});
  Fake().On("GET", "/blob", {200, {}, big});
  std::string got;
  int pieces = 0;
  Request req{.method = "GET", .url = Url("/blob")};
  // The sink gets a view, so the bytes are appended to a string of the test's own. Returning an
  // empty Status lets the transfer go on.
  req.bodySink = [&](std::string_view p) -> Status {
    got.append(p);
    ++pieces;
    return {};
  };
  auto r = Send(req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(got, big);
  // More than one call shows that the body was passed on as it arrived and not gathered first.
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(r->body, "");

  // Other statuses keep their body as usual.
  got.clear();
  // The same sink is still set, so an empty `got` proves that the status, not the absence of a
  // sink, kept the 404 body in the Response.
  r = Send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "missing");
  EXPECT_EQ(got, "");

  // The sink's failure ends the transfer and is its error.
  req.bodySink = [](std::string_view) -> Status { return Fail("disk full"); };
  // The sink's error must come back with its own text, not as libcurl's message about a failed
  // write.
  r = Send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "disk full");
}

// No answer is scripted for /m, so the server's default answer serves; the test looks at what
// arrived. The cases separate having no body (nullopt) from having an empty one.
TEST_F(ClientTest, MethodsAndBodies) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string wantBody;
    // nullopt means that the header must be absent, which is not the same as a length of "0".
    std::optional<std::string> wantLength;
  };
  const Case cases[] = {
      {"GET", std::nullopt, "", std::nullopt},
      {"DELETE", std::nullopt, "", std::nullopt},
      {"POST", std::nullopt, "", "0"},  // a bodiless POST still says so
      {"PATCH", "{}", "{}", "2"},
      {"PUT", "", "", "0"},
      {"DELETE", "[1]", "[1]", "3"},
  };
  for (const auto& c : cases) {
    // The count before sending is the index of the request about to be recorded: after two earlier
    // requests, the next is found at index 2.
    auto before = Fake().RequestCount();
    auto r = Send({.method = c.method, .url = Url("/m"), .body = c.body});
    ASSERT_TRUE(r.has_value()) << c.method << ": " << r.error().Text();
    auto seen = Fake().Requests().at(before);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.wantBody) << c.method;
    EXPECT_EQ(seen.Header("Content-Length"), c.wantLength) << c.method;
  }
}

// Error statuses must come back as values, so that callers can read the status and the body the
// server sent with it.
TEST_F(ClientTest, ErrorStatusesAreResponses) {
  const std::pair<int, const char*> cases[] = {
      {204, "204 No Content"}, {400, "400 Bad Request"},           {401, "401 Unauthorized"},
      {404, "404 Not Found"},  {500, "500 Internal Server Error"}, {503, "503 Service Unavailable"},
  };
  for (auto [status, text] : cases) {
    // A 204 answer has no body by the HTTP standard, so neither the script nor the expectation
    // gives it one.
    Fake().On("GET", "/s", {status, {}, status == 204 ? "" : "oops"});
    auto r = Send({.url = Url("/s")});
    ASSERT_TRUE(r.has_value()) << status << ": " << r.error().Text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->statusText, text);
    EXPECT_EQ(r->body, status == 204 ? "" : "oops");
  }
}

// The fields are passed out of order on purpose and arrive sorted by key. In the value "a b+c" the
// space becomes "+", so the real plus must become "%2B" to stay distinguishable, giving "a+b%2Bc".
TEST_F(ClientTest, FormPostArrivesEncoded) {
  Fake().On("POST", "/realms/corvane/token", {200, {}, "{}"});
  auto r = Send(FormPost(Url("/realms/corvane/token", "auth.corvane.localhost"),
                         {{"refresh_token", "a b+c"}, {"client_id", "zrk"}, {"grant_type", "refresh_token"}}));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto seen = Fake().Requests().at(0);
  EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, "client_id=zrk&grant_type=refresh_token&refresh_token=a+b%2Bc");
}

// The time-out comes from ClientOptions, not from the context, and therefore surfaces as libcurl's
// own failure with a TransportError on the chain. Compare ContextDeadlineEndsARequest, where the
// context's error is expected.
TEST_F(ClientTest, ClientTimeoutIsATransportError) {
  Fake().On("GET", "/slow", {.delay = 5s});
  auto client = NewClient({.timeout = 300ms});
  auto start = Clock::now();
  auto r = client->Do(Context::Background(), {.url = Url("/slow")});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("Operation timed out after")) << r.error().Text();
  ASSERT_TRUE(r.error().Has<TransportError>());
  // 28 is libcurl's CURLE_OPERATION_TIMEDOUT.
  EXPECT_EQ(r.error().Find<TransportError>()->curlCode, 28);
  // The lower bound leaves 10 ms for timer rounding; the upper one lies far below the server's 5 s
  // delay, so waiting for the answer cannot pass.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1500ms);
}

// Cancels from a second thread while the transfer is waiting for its answer, and measures from the
// moment of cancelling to the return of Do.
TEST_F(ClientTest, CancelEndsARequestPromptly) {
  Fake().On("GET", "/slow", {.delay = 5s});
  auto ctx = Context::Background().WithCancel();
  Clock::time_point cancelled;
  std::thread canceller([&] {
    // Waiting until the server has the request makes sure that the cancel hits a running transfer.
    // Cancelling earlier would exercise the case of EndedContextSendsNothing instead.
    ASSERT_TRUE(Fake().WaitForRequests(1, 5s));
    std::this_thread::sleep_for(50ms);
    cancelled = Clock::now();
    ctx.Cancel();
  });
  auto r = Send({.url = Url("/slow")}, ctx);
  // Taken before join, so that the time needed to finish the thread is not counted.
  auto returned = Clock::now();
  // The join must come before `cancelled` is read: it orders the other thread's write before that
  // read.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context canceled");
  EXPECT_TRUE(r.error().Has<ContextCanceled>());
  EXPECT_LT(returned - cancelled, 2s);  // the peer answers after 5 s

  // The client stays usable.
  Fake().On("GET", "/ok", {200, {}, "fine"});
  auto again = Send({.url = Url("/ok")});
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->body, "fine");
}

// The client has no time-out here, so the 300 ms limit can only come from the context, and the
// error must be the context's.
TEST_F(ClientTest, ContextDeadlineEndsARequest) {
  Fake().On("GET", "/slow", {.delay = 5s});
  auto start = Clock::now();
  auto r = Send({.url = Url("/slow")}, Context::Background().WithTimeout(300ms));
  auto took = Clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  EXPECT_TRUE(r.error().Has<DeadlineExceeded>());
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);  // the peer answers after 5 s
}

// With the context cancelled beforehand, the empty server record shows that Do checks it before
// sending.
TEST_F(ClientTest, EndedContextSendsNothing) {
  auto ctx = Context::Background().WithCancel();
  ctx.Cancel();
  auto r = Send({.url = Url("/x")}, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context canceled");
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(ClientTest, RedirectOnTheSameHostKeepsCredentials) {
  // A relative Location is resolved against the request's URL: from /a/start the base directory is
  // /a/, "../" leads to the root, and the result is /b/next?x=1.
  Fake().On("GET", "/a/start", {302, {{"Location", "../b/next?x=1"}}, ""});
  Fake().On("GET", "/b/next", {200, {}, "done"});
  Request req{.url = Url("/a/start")};
  req.headers.Add("Authorization", "Bearer tok");
  req.headers.Add("Cookie", "access_token=c");
  auto r = Send(req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(r->url, Url("/b/next?x=1"));
  // Index 0 is the request to /a/start, index 1 the one made for the redirect.
  auto hop = Fake().Requests().at(1);
  EXPECT_EQ(hop.query, "x=1");
  EXPECT_EQ(hop.Header("Authorization"), "Bearer tok");
  EXPECT_EQ(hop.Header("Cookie"), "access_token=c");
}

TEST_F(ClientTest, RedirectToAnotherHostDropsCredentialsForGood) {
  // apis -> other host -> back to apis: the credentials stay dropped.
  Fake().On("GET", "/start", {307, {{"Location", Url("/elsewhere", "other.localhost")}}, ""});
  // This hop returns to the origin the request started from. Comparing each target just with the
  // original host would wrongly restore the credentials here.
  Fake().On("GET", "/elsewhere", {302, {{"Location", Url("/back")}}, ""});
  Fake().On("GET", "/back", {200, {}, "ok"});
  Request req{.url = Url("/start")};
  req.headers.Add("Authorization", "Bearer tok");
  req.headers.Add("Cookie", "access_token=c");
  req.headers.Add("X-Trace", "t");
  auto r = Send(req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "ok");
  auto seen = Fake().Requests();
  ASSERT_EQ(seen.size(), 3u);
  // Index 1 is the request to the other host, index 2 the one back at the first. X-Trace must
  // survive both hops, which shows that the credentials are removed selectively.
  for (size_t i : {1, 2}) {
    EXPECT_FALSE(seen[i].HasHeader("Authorization")) << i;
    EXPECT_FALSE(seen[i].HasHeader("Cookie")) << i;
    EXPECT_EQ(seen[i].Header("X-Trace"), "t") << i;
  }
}

// The host name stays the same and the port alone changes. A check on the name without the port
// would let the Authorization header through.
TEST_F(ClientTest, RedirectToAnotherPortDropsCredentials) {
  FakeServer other;
  ASSERT_TRUE(other.Start().has_value());
  other.On("GET", "/p", {200, {}, "there"});
  Fake().On("GET", "/start", {302, {{"Location", other.Url("apis.corvane.localhost") + "/p"}}, ""});
  Request req{.url = Url("/start")};
  req.headers.Add("Authorization", "Bearer tok");
  auto r = Send(req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "there");
  EXPECT_FALSE(other.Requests().at(0).HasHeader("Authorization"));
}

TEST_F(ClientTest, RedirectMethodRules) {
  struct Case {
    int status;
    std::string wantMethod;
    std::string wantBody;
  };
  // For a POST, 301, 302 and 303 turn the follow-up into a GET without a body, while 307 and 308
  // repeat method and body.
  const Case cases[] = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "payload"}, {308, "POST", "payload"},
  };
  for (const auto& c : cases) {
    auto before = Fake().RequestCount();
    Fake().On("POST", "/form", {c.status, {{"Location", "/landing"}}, ""});
    Fake().On(c.wantMethod, "/landing", {200, {}, "landed"});
    Request req{.method = "POST", .url = Url("/form"), .body = "payload"};
    req.headers.Add("Content-Type", "text/plain");
    auto r = Send(req);
    ASSERT_TRUE(r.has_value()) << c.status << ": " << r.error().Text();
    EXPECT_EQ(r->body, "landed") << c.status;
    // Each round records two requests, so `before` is the POST to /form and `before + 1` the
    // request to /landing.
    auto hop = Fake().Requests().at(before + 1);
    EXPECT_EQ(hop.method, c.wantMethod) << c.status;
    EXPECT_EQ(hop.body, c.wantBody) << c.status;
    // Content-Type describes the body and has to disappear together with it; it stays when the
    // body is sent again.
    EXPECT_EQ(hop.HasHeader("Content-Type"), !c.wantBody.empty()) << c.status;
  }
}

// A body goes out again on 307 and 308 only to the origin it was meant
// for: a redirect elsewhere ends the request, naming where it points.
TEST_F(ClientTest, ABodyIsSentAgainOnlyWithinItsOrigin) {
  FakeServer otherPort;
  ASSERT_TRUE(otherPort.Start().has_value());
  otherPort.SetDefault({200, {}, "taken"});
  // /elsewhere answers with success on purpose: a redirect followed by mistake would then yield a
  // Response and fail the test visibly. For other paths nullopt leaves the answer to the scripted
  // ones.
  Fake().SetResponder([](const testkit::RecordedRequest& r) -> std::optional<Answer> {
    if (r.path == "/elsewhere") return Answer{200, {}, "taken"};
    return std::nullopt;
  });
  const std::string otherHost = "other.localhost:" + std::to_string(Fake().Port());
  const std::string otherPortHost = "apis.corvane.localhost:" + std::to_string(otherPort.Port());
  // Each row pairs a Location with the "host:port" that the error must name. The rows leave the
  // origin by host, by port, and by a reference starting with "//" that inherits https; in the
  // last one "OTHER" must be reported in lower case.
  const std::pair<std::string, std::string> elsewhere[] = {
      {Url("/elsewhere", "other.localhost"), otherHost},
      {otherPort.Url("apis.corvane.localhost") + "/elsewhere", otherPortHost},
      {"//OTHER.localhost:" + std::to_string(Fake().Port()) + "/elsewhere", otherHost},
  };
  for (int status : {307, 308}) {
    for (const auto& [location, host] : elsewhere) {
      SCOPED_TRACE(std::to_string(status) + " " + location);
      Fake().On("POST", "/form", {status, {{"Location", location}}, ""});
      Request req{.method = "POST", .url = Url("/form"), .body = "value=SEKRIT"};
      auto r = Send(req);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "redirect to " + host + " not followed: its body is not sent again to another host");
      ASSERT_NE(r.error().Find<RedirectRefused>(), nullptr);
      EXPECT_EQ(r.error().Find<RedirectRefused>()->host, host);
    }
  }
  // These counts have to be checked here, because the second half of the test follows redirects to
  // /elsewhere on purpose.
  EXPECT_EQ(Fake().RequestsTo("/elsewhere").size(), 0u);
  EXPECT_EQ(otherPort.RequestCount(), 0u);

  // Within the origin the body goes again; without a body (a GET, or a
  // 301-303 that turns into one) the redirect is followed anywhere.
  Fake().On("PUT", "/form", {308, {{"Location", Url("/form2", "APIS.corvane.localhost")}}, ""});
  Fake().On("PUT", "/form2", {200, {}, "kept"});
  // The Location spells the host "APIS", so sending the body again also shows that origins are
  // compared without regard to case.
  auto same = Send({.method = "PUT", .url = Url("/form"), .body = "value=SEKRIT"});
  ASSERT_TRUE(same.has_value()) << same.error().Text();
  EXPECT_EQ(same->body, "kept");
  EXPECT_EQ(Fake().RequestsTo("/form2").at(0).body, "value=SEKRIT");
  Fake().On("GET", "/get", {307, {{"Location", Url("/elsewhere", "other.localhost")}}, ""});
  auto get = Send({.url = Url("/get")});
  ASSERT_TRUE(get.has_value()) << get.error().Text();
  EXPECT_EQ(get->body, "taken");
  for (int status : {301, 302, 303}) {
    Fake().On("POST", "/form", {status, {{"Location", Url("/elsewhere", "other.localhost")}}, ""});
    auto moved = Send({.method = "POST", .url = Url("/form"), .body = "value=SEKRIT"});
    ASSERT_TRUE(moved.has_value()) << status << ": " << moved.error().Text();
    // back() is the latest request to /elsewhere, which belongs to the status of this round.
    EXPECT_EQ(Fake().RequestsTo("/elsewhere").back().method, "GET");
    EXPECT_EQ(Fake().RequestsTo("/elsewhere").back().body, "");
  }
}

// A request that is a credential throughout follows no redirect to another
// origin at all, and any within its own.
TEST_F(ClientTest, ARequestKeptToItsOriginFollowsNoRedirectElsewhere) {
  const std::string host = "other.localhost:" + std::to_string(Fake().Port());
  // Includes 301, 302 and 303, which an ordinary POST would follow as a GET. With ownOriginOnly
  // they are refused as well, since even the target URL could carry something of the exchange.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    Fake().On("POST", "/token", {status, {{"Location", Url("/elsewhere", "other.localhost")}}, ""});
    Request req = FormPost(Url("/token"), {{"refresh_token", "SEKRIT"}});
    req.ownOriginOnly = true;
    auto r = Send(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "redirect to " + host + " not followed: this request is not sent to another host");
    EXPECT_NE(r.error().Find<RedirectRefused>(), nullptr);
  }
  EXPECT_EQ(Fake().RequestsTo("/elsewhere").size(), 0u);

  // The flag concerns the origin alone: within it a 302 is followed by the usual rule, here
  // turning the POST into a GET of /moved.
  Fake().On("POST", "/token", {302, {{"Location", "/moved"}}, ""});
  Fake().On("GET", "/moved", {200, {}, "here"});
  Request req = FormPost(Url("/token"), {{"refresh_token", "SEKRIT"}});
  req.ownOriginOnly = true;
  auto r = Send(req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "here");
}

TEST_F(ClientTest, StopsAfterTenRedirects) {
  // The default answer serves every request, so the loop has no end of its own.
  Fake().SetDefault({302, {{"Location", "/loop"}}, ""});
  auto r = Send({.url = Url("/loop")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "stopped after 10 redirects");
  // Ten requests are the first one plus nine followed redirects. The tenth redirect answer ends
  // the request, and no eleventh request is made.
  EXPECT_EQ(Fake().RequestCount(), 10u);

  // Nine redirects and an answer is fine.
  for (int i = 0; i < 9; ++i) Fake().On("GET", "/nine", {302, {{"Location", "/nine"}}, ""});
  Fake().On("GET", "/nine", {200, {}, "end"});
  auto ok = Send({.url = Url("/nine")});
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->body, "end");
}

TEST_F(ClientTest, RedirectsCanBeLeftToTheCaller) {
  Fake().On("GET", "/r", {302, {{"Location", "/elsewhere"}}, ""});
  // With following switched off, the 302 is an ordinary Response whose Location is handed over as
  // the server wrote it, neither resolved nor checked.
  auto r = NewClient({.followRedirects = false})->Do(Context::Background(), {.url = Url("/r")});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->headers.Get("Location"), "/elsewhere");
  EXPECT_EQ(Fake().RequestCount(), 1u);
}

// The scheme of a target is checked before libcurl gets the URL, so a server cannot direct the
// client to a local file.
TEST_F(ClientTest, RedirectToAnotherSchemeIsRefused) {
  Fake().On("GET", "/r", {302, {{"Location", "file:///etc/passwd"}}, ""});
  auto r = Send({.url = Url("/r")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), R"(unsupported protocol scheme "file")");
}

TEST_F(ClientTest, RedirectFromHttpsToHttpIsRefused) {
  const std::string plain = "http://apis.corvane.localhost:" + std::to_string(Fake().Port()) + "/plain";
  // The second target has its scheme in capitals, so the comparison must ignore case to recognise
  // it as a downgrade.
  for (const std::string& location : {plain, std::string("HTTP://apis.corvane.localhost:1/x")}) {
    SCOPED_TRACE(location);
    Fake().On("GET", "/r", {302, {{"Location", location}}, ""});
    auto r = Send({.url = Url("/r")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "refusing a redirect from https to http");
    EXPECT_NE(r.error().Find<RedirectRefused>(), nullptr);
  }
  EXPECT_EQ(Fake().RequestsTo("/plain").size(), 0u);
}

// A Location that gives no host to ask is refused with the header's own
// text, less its credentials; nothing is sent for it.
TEST_F(ClientTest, ALocationWithoutAUsableHostIsNotFollowed) {
  const std::string bad[] = {
      "https://[::1/x",      // unclosed IP literal
      "https://[zz]/x",      // not an IP literal
      "https:///x",          // empty host
      "//",                  // network-path reference without a host
      "https:x",             // no authority at all
      "https://exa mple/x",  // a space in the host
      "https://h:99999/x",   // port out of range
      "https://h:8x/x",      // port not decimal
      "https://a:b:c/x",     // colon in the host
  };
  for (const auto& loc : bad) {
    SCOPED_TRACE(loc);
    Fake().On("GET", "/r", {302, {{"Location", loc}}, ""});
    auto r = Send({.url = Url("/r")});
    ASSERT_FALSE(r.has_value());
    // `loc` is quoted unchanged because none of these values contains user information, a query or
    // a fragment.
    EXPECT_EQ(r.error().Text(), "failed to parse Location header \"" + loc + "\"");
  }
  // One request per case is the one that fetched the redirect; any more would mean that a
  // malformed target was contacted.
  EXPECT_EQ(Fake().RequestCount(), std::size(bad));

  // Quoted without its user information and its query or fragment, where
  // a signed URL keeps its credential.
  const std::pair<std::string, std::string> secret[] = {
      {"https://alice:PW@[bad/p?X-Sig=abc&X-Amz-Signature=def", "https://***@[bad/p?***"},
      {"https://h:99999/p#access_token=t", "https://h:99999/p#***"},
      {"https://a@b@h:8x/p", "https://***@h:8x/p"},
  };
  for (const auto& [loc, shown] : secret) {
    SCOPED_TRACE(loc);
    Fake().On("GET", "/r", {302, {{"Location", loc}}, ""});
    auto r = Send({.url = Url("/r")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "failed to parse Location header \"" + shown + "\"");
  }
  EXPECT_EQ(Fake().RequestCount(), std::size(bad) + std::size(secret));

  // Forms that do name a host are followed.
  const std::string port = std::to_string(Fake().Port());
  // These are the counterpart to the refused forms: user information before a host in capitals,
  // and a reference without a scheme. The query in the second does not matter for matching the
  // answer scripted for /ok.
  for (const std::string& loc :
       {"https://ada@APIS.corvane.localhost:" + port + "/ok", "//apis.corvane.localhost:" + port + "/ok?x=1"}) {
    SCOPED_TRACE(loc);
    Fake().On("GET", "/r", {302, {{"Location", loc}}, ""});
    Fake().On("GET", "/ok", {200, {}, "landed"});
    auto r = Send({.url = Url("/r")});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->body, "landed");
  }
}

// The scheme named is the URL's own (RFC 3986: a letter, then letters,
// digits, "+", "-" or "."; before the first colon), in lower case, whether
// the caller gave the URL or a redirect did.
TEST_F(ClientTest, UnsupportedSchemesAreNamed) {
  struct Case {
    std::string url, scheme;
  };
  // "localhost:8080/x" shows the rule at work: the text before the first colon is a valid scheme,
  // so "localhost" is named and the rest is not taken for a port. "Gopher" covers the change to
  // lower case.
  const Case cases[] = {
      {"mailto:ada@example.org", "mailto"},
      {"Gopher://apis.corvane.localhost/x", "gopher"},
      {"data:,text", "data"},
      {"localhost:8080/x", "localhost"},
      {"svn+ssh://h/x", "svn+ssh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string want = "unsupported protocol scheme \"" + c.scheme + "\"";
    // The same URL is tried first directly and then as a redirect target, and both ways must give
    // the same text.
    auto direct = Send({.url = c.url});
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().Text(), want);
    Fake().On("GET", "/r", {302, {{"Location", c.url}}, ""});
    auto redirected = Send({.url = Url("/r")});
    ASSERT_FALSE(redirected.has_value());
    EXPECT_EQ(redirected.error().Text(), want);
  }
  // Without a scheme there is nothing to name.
  for (const std::string url : {"apis.corvane.localhost/x", "/x", "", "1http://h/x"}) {
    SCOPED_TRACE(url);
    // "1http" is no scheme because it begins with a digit, so the quotes stay empty just as for a
    // bare path.
    auto r = Send({.url = url});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), R"(unsupported protocol scheme "")");
  }
  // The count equals the number of redirect answers fetched in the first loop. The direct sends
  // and the URLs without a scheme reached no server.
  EXPECT_EQ(Fake().RequestCount(), std::size(cases));
}

// Covers the limit from both sides and then the joining of bodies larger than one megabyte.
TEST_F(ClientTest, BodiesInMemoryAreCapped) {
  EXPECT_EQ(ClientOptions{}.maxBodyMiB, 256u);
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    size_t size;
    bool fits;
  };
  // The limit is inclusive: exactly 1 MiB, 1048576 bytes, still fits, and one byte more fails.
  const Case cases[] = {{kMiB - 1, true}, {kMiB, true}, {kMiB + 1, false}, {5 * kMiB, false}};
  auto capped = NewClient({.maxBodyMiB = 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Fake().On("GET", "/big", {200, {}, std::string(c.size, 'x')});
    auto r = capped->Do(Context::Background(), {.url = Url("/big")});
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->body.size(), c.size);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "response body exceeds 1 MiB");
    }
  }
  // A body past the first megabyte is held in pieces and joined whole, in order.
  std::string large(9 * kMiB + 5, '\0');
  // The letter changes every 4099 bytes, a length that does not divide a megabyte, and the pattern
  // repeats after 26 * 4099 = 106574 bytes. Pieces of one megabyte therefore differ from each
  // other, and a swapped or lost one shows.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i / 4099) % 26);
  for (const size_t size : {kMiB + 1, 5 * kMiB, large.size()}) {
    SCOPED_TRACE(size);
    Fake().On("GET", "/large", {200, {}, large.substr(0, size)});
    // 16 MiB lies above the largest body here, 9 MiB and 5 bytes, so the cap plays no part in this
    // loop.
    auto r = NewClient({.maxBodyMiB = 16})->Do(Context::Background(), {.url = Url("/large")});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(r->body == large.substr(0, size));
  }
}

// An answer's headers are held to 100 KiB in all, however they are cut into
// lines; past that the transfer stops with an error that says so.
TEST_F(ClientTest, HeadersAreCapped) {
  constexpr size_t kKiB = 1 << 10;
  // n fields "X-Hnnnnn: aaa…" whose lines (CRLF included) are each one KiB.
  auto fields = [](size_t n) {
    testkit::Fields f;
    // The 12 bytes taken off are the rest of the line: 8 for a name such as "X-H00042", 2 for ": "
    // and 2 for CRLF. With 1012 letters this gives 1024. The index is padded to five digits to
    // keep the name's length constant, which holds up to 99999.
    for (size_t i = 0; i < n; ++i) f.emplace_back(fmt::format("X-H{:05}", i), std::string(kKiB - 12, 'a'));
    return f;
  };
  struct Case {
    const char* name;
    testkit::Fields headers;
    bool fits;
  };
  // The accepted cases stay some way below 100 KiB because the status line and the server's other
  // fields count too. The 8 MiB cases go far past the limit, once through many lines and once
  // inside a single one.
  const Case cases[] = {
      {"90 KiB in lines of 1 KiB", fields(90), true},
      {"110 KiB in lines of 1 KiB", fields(110), false},
      {"8 MiB in lines of 1 KiB", fields(8 * kKiB), false},
      {"one line of 99 KiB", {{"X-Big", std::string(99 * kKiB, 'a')}}, true},
      {"one line of 8 MiB", {{"X-Big", std::string(8 * kKiB * kKiB, 'a')}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().On("GET", "/h", {200, c.headers, "ok"});
    auto r = Send({.url = Url("/h")});
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      // The last field is the one that a premature stop would lose or cut, so its full value is
      // compared.
      EXPECT_EQ(r->headers.Get(c.headers.back().first), c.headers.back().second);
      EXPECT_EQ(r->body, "ok");
    } else {
      // The conditional avoids asking a successful result for its error; "an answer" then appears
      // in the failure message.
      EXPECT_EQ(r ? "an answer" : r.error().Text(), "response headers exceed 100 KiB");
    }
  }
}

// Each case has one bad part, either the header, the URL or the method, and must be refused with a
// text naming it. CR and LF matter because they would end a line of the request and let the
// remainder be read as further headers.
TEST_F(ClientTest, UnsafeRequestsAreRefusedBeforeSending) {
  struct Case {
    std::string name, value, url, method, want;
  };
  const std::string ok = Url("/x");
  // The value with a NUL is built with an explicit length of 5, as the string would otherwise end
  // at the NUL. In the last case the error shows CR and LF as the escapes \r and \n, so that it
  // stays on one line.
  const Case cases[] = {
      {"X-Foo", "tok\r\nX-Evil: 1", ok, "GET", R"(invalid header value for "X-Foo")"},
      {"X-Foo", "tok\nmore", ok, "GET", R"(invalid header value for "X-Foo")"},
      {"X-Foo", std::string("tok\0x", 5), ok, "GET", R"(invalid header value for "X-Foo")"},
      {"X Foo", "v", ok, "GET", R"(invalid header name "X Foo")"},
      {"X-Foo", "v", ok + "\r\nHost: evil", "GET", "invalid character in URL"},
      {"X-Foo", "v", "ftp://localhost/x", "GET", R"(unsupported protocol scheme "ftp")"},
      {"X-Foo", "v", ok, "GET /x HTTP/1.1\r\n", "invalid method \"GET /x HTTP/1.1\\r\\n\""},
  };
  for (const auto& c : cases) {
    Request req{.method = c.method, .url = c.url};
    req.headers.Add(c.name, c.value);
    auto r = Send(req);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
    // Header values may be credentials, so the error names the field but must not quote its value,
    // which begins with "tok" in the first three cases.
    EXPECT_EQ(r.error().Text().find("tok"), std::string::npos);
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// The trust settings must be read from the environment when a request is made: the same client_
// fails in the first scope and succeeds in the second.
TEST_F(ClientTest, TrustComesFromTheEnvironment) {
  auto ca = zrk::testkit::TestCa::Shared();
  {
    // Neither variable: the system store, which lacks the test CA.
    ScopedEnv file("SSL_CERT_FILE", nullptr);
    auto r = Send({.url = Url("/t")});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Text().find("SSL certificate problem"), std::string::npos) << r.error().Text();
    // 60 is libcurl's CURLE_PEER_FAILED_VERIFICATION.
    EXPECT_EQ(r.error().Find<TransportError>()->curlCode, 60);
  }
  {
    ScopedEnv file("SSL_CERT_FILE", nullptr);
    // The guard needs the value just while it is constructed, so the pointer into the result of
    // HashedDir() may end with this statement.
    ScopedEnv dir("SSL_CERT_DIR", ca->HashedDir().c_str());
    auto r = Send({.url = Url("/t")});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  // The one request is from the second scope. In the first, the handshake failed before any HTTP
  // was sent.
  EXPECT_EQ(Fake().RequestCount(), 1u);
}

// The host name is the usual one and the issuing CA alone differs, so the refusal is due to the
// chain and not to the name.
TEST_F(ClientTest, ServerOfAnotherCaIsRefused) {
  auto otherCa = zrk::testkit::TestCa::Create();
  ASSERT_TRUE(otherCa.has_value());
  FakeServer other({.ca = *otherCa});
  ASSERT_TRUE(other.Start().has_value());
  auto r = Send({.url = other.Url("apis.corvane.localhost") + "/x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("SSL certificate problem"), std::string::npos) << r.error().Text();
  EXPECT_EQ(other.RequestCount(), 0u);
}

// The client's port as seen by the server identifies the connection: equal ports mean reuse. After
// CloseIdleConnections the fourth request must come from a new port, which also shows that the
// client remains usable.
TEST_F(ClientTest, ReusesConnectionsUntilClosed) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send({.url = Url("/k")}).has_value());
  client_->CloseIdleConnections();
  ASSERT_TRUE(Send({.url = Url("/k")}).has_value());
  auto seen = Fake().Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
  EXPECT_EQ(seen[0].remotePort, seen[2].remotePort);
  EXPECT_NE(seen[0].remotePort, seen[3].remotePort);
}

// One invocation makes several clients (platform services, the token
// broker, each cluster service); requests to one host still share one
// connection, whichever client sends them.
TEST_F(ClientTest, ClientsOfOneProcessShareConnections) {
  // Drops idle connections first, so that the first request below opens the one that the other six
  // have to share.
  client_->CloseIdleConnections();
  // A different time-out must not keep this client from using the same connection.
  auto other = NewClient({.timeout = 5s});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Send({.url = Url("/a")}).has_value());
    ASSERT_TRUE(other->Do(Context::Background(), {.url = Url("/b")}).has_value());
  }
  ASSERT_TRUE(NewClient()->Do(Context::Background(), {.url = Url("/c")}).has_value());
  auto seen = Fake().Requests();
  // Three rounds of two requests and one from a third, temporary client make seven.
  ASSERT_EQ(seen.size(), 7u);
  for (const auto& r : seen) EXPECT_EQ(r.remotePort, seen[0].remotePort) << r.path;
}

TEST_F(ClientTest, OneClientServesSeveralThreads) {
  std::vector<std::thread> threads;
  // Atomic because the six threads increment it at the same time.
  std::atomic<int> ok{0};
  Fake().SetDefault({200, {}, "hi"});
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto r = Send({.url = Url("/c")});
        if (r && r->body == "hi") ++ok;
      }
    });
  for (auto& t : threads) t.join();
  // Six threads with five requests each give 30, so every request must have received the right
  // body.
  EXPECT_EQ(ok.load(), 30);
  // Each thread holds at most one connection at a time and keeps it.
  std::set<int> ports;
  for (const auto& r : Fake().Requests()) ports.insert(r.remotePort);
  // An upper bound, since threads that do not overlap may share a connection and use fewer ports.
  EXPECT_LE(ports.size(), 6u);
}

TEST_F(ClientTest, TransportErrorsCarryLibcurlsText) {
  // The top-level domain .invalid is reserved and does not resolve, so the failure does not depend
  // on the network. 6 is libcurl's CURLE_COULDNT_RESOLVE_HOST.
  auto unresolved = Send({.url = "https://nonexistent.invalid/x"});
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().Text(), "Could not resolve host: nonexistent.invalid");
  EXPECT_EQ(unresolved.error().Find<TransportError>()->curlCode, 6);

  FakeServer closed;
  ASSERT_TRUE(closed.Start().has_value());
  // Starting a server and stopping it again yields a local port on which nothing listens. The URL
  // is taken before Stop, while the server still runs.
  std::string url = closed.Url() + "/x";
  closed.Stop();
  auto refused = Send({.url = url});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with("Failed to connect to localhost port")) << refused.error().Text();
  // 7 is libcurl's CURLE_COULDNT_CONNECT.
  EXPECT_EQ(refused.error().Find<TransportError>()->curlCode, 7);
}

TEST_F(ClientTest, ClientCertificateFromMemory) {
  auto ca = zrk::testkit::TestCa::Shared();
  // With a client CA configured, this server demands a certificate from the client during the
  // handshake.
  FakeServer strict({.clientCaFile = ca->CaFile()});
  ASSERT_TRUE(strict.Start().has_value());
  strict.On("GET", "/1.0/certificates", {200, {}, "[]"});
  const std::string url = strict.Url() + "/1.0/certificates";

  // The fixture's client has no identity to present and must fail. Without this check, the success
  // below would not show that the certificate was used.
  EXPECT_FALSE(Send({.url = url}).has_value());
  auto id = ca->Issue({.dnsNames = {"zrk-client"}, .clientAuth = true});
  ASSERT_TRUE(id.has_value());
  // Certificate and key are passed as PEM text, so no files have to be written for them.
  auto r =
      NewClient({.clientCertPem = id->certPem, .clientKeyPem = id->keyPem})->Do(Context::Background(), {.url = url});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "[]");
}

TEST_F(ClientTest, PinnedCertificateIsAcceptedExactly) {
  // An expired certificate of an untrusted CA for another name: only the pin counts.
  auto otherCa = zrk::testkit::TestCa::Create();
  ASSERT_TRUE(otherCa.has_value());
  auto cert = (*otherCa)->Issue({.dnsNames = {"lxd.example"}, .expired = true});
  ASSERT_TRUE(cert.has_value());
  FakeServer lxd({.cert = *cert});
  ASSERT_TRUE(lxd.Start().has_value());
  lxd.SetDefault({200, {}, "{}"});
  const std::string url = lxd.Url("localhost") + "/1.0";

  auto pinned = NewClient({.pinnedServerCertPem = cert->certPem});
  // A second round shows that the pin still matches on a later request by the same client.
  for (int i = 0; i < 2; ++i) {
    auto r = pinned->Do(Context::Background(), {.url = url});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }

  // Same CA, same name and likewise expired: just the certificate itself differs. A comparison by
  // issuer or by name would accept it.
  auto different = (*otherCa)->Issue({.dnsNames = {"lxd.example"}, .expired = true});
  ASSERT_TRUE(different.has_value());
  // Carries a body and a credential, so the unchanged request count below means that neither left
  // the client before the pin was checked.
  Request req{.method = "POST", .url = url, .body = "secret"};
  req.headers.Add("Authorization", "Bearer tok");
  auto r = NewClient({.pinnedServerCertPem = different->certPem})->Do(Context::Background(), req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "server certificate does not match the pinned certificate");
  EXPECT_TRUE(r.error().Has<TransportError>());
  EXPECT_EQ(lxd.RequestCount(), 2u);  // nothing of the refused request arrived

  // A pin that is not a certificate must fail the request instead of being ignored, which would
  // leave the connection without the check the caller asked for.
  auto junk = NewClient({.pinnedServerCertPem = "not a certificate"})->Do(Context::Background(), {.url = url});
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().Text(), "invalid pinned server certificate");
}

#ifdef ZRK_BINARY
// Looks at the program's dynamic dependencies with ldd. A direct link would load libcurl at each
// start and undo its loading on the first request.
TEST(Linking, ZrkDoesNotLinkLibcurl) {
  // ZRK_BINARY must be a string literal for this concatenation. Sending stderr to the pipe puts
  // ldd's own complaint into the message if it fails.
  std::string cmd = "ldd '" ZRK_BINARY "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The exit status is checked first, because the output of a failed ldd would not contain
  // "libcurl" either and the next check would pass for the wrong reason.
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out.find("libcurl"), std::string::npos) << out;
}
#endif

// A reader that makes `length` bytes on the fly, recording the sizes asked for.
struct Generated {
  // `length` is the total to produce and `given` the position reached; `given` does not exceed
  // `length`, so their difference cannot wrap around.
  std::uint64_t length;
  std::uint64_t given = 0;
  size_t largestAsk = 0;
  // The reader captures `this`, so the object has to stay in place while the reader is used. In
  // return, the test can read `given` and `largestAsk` after the send.
  BodyReader Reader() {
    return [this](char* buf, size_t n) -> Expected<size_t> {
      largestAsk = std::max(largestAsk, n);
      // The minimum is taken in 64 bits and is at most n, so the cast to size_t loses nothing.
      // Once `given` equals `length` it is 0, which signals the end.
      size_t k = static_cast<size_t>(std::min<std::uint64_t>(n, length - given));
      // The letter depends on the position in the whole body, not in this piece: position 27 gives
      // 'b' wherever the pieces are cut. The receiving side can therefore check the order without
      // a copy.
      for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>('a' + (given + i) % 26);
      given += k;
      return k;
    };
  }
};

TEST_F(ClientTest, StreamedBodiesAreReadWhileSending) {
  Fake().On("PUT", "/v1/files", {200, {}, "stored"});
  Generated gen{3u << 20};  // 3 MiB, never held whole
  Request req{.method = "PUT", .url = Url("/v1/files")};
  req.headers.Set("Content-Type", "application/octet-stream");
  // The request holds the BodyStream by shared pointer, so the sender's `started` mark remains
  // visible when the same request is sent again.
  req.stream = std::make_shared<BodyStream>(BodyStream{gen.Reader(), gen.length});
  auto r = Send(req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "stored");
  // The source was read to its end, and the next check shows that no single read asked for all of
  // it.
  EXPECT_EQ(gen.given, gen.length);
  EXPECT_LT(gen.largestAsk, gen.length);

  auto seen = Fake().Requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.Header("Content-Length"), std::to_string(gen.length));
  EXPECT_EQ(seen.Header("Content-Type"), "application/octet-stream");
  ASSERT_EQ(seen.body.size(), gen.length);
  bool same = true;
  // Recomputes each letter from its position and stops at the first difference, which gives one
  // failure instead of millions.
  for (size_t i = 0; i < seen.body.size() && same; ++i) same = seen.body[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(same);

  // Sent once: a second send fails rather than send a partial body.
  auto again = Send(req);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "the streamed request body was already sent");
}

// A declared length is a promise to the server, so a source that falls short or fails must fail
// the request even though the server would answer 200.
TEST_F(ClientTest, StreamedBodyFailures) {
  Fake().SetDefault({200, {}, "ok"});
  struct Case {
    std::string name;
    BodyReader reader;
    std::uint64_t length;
    std::string want;
  } cases[] = {
      {"ends early",
       [](char* buf, size_t) -> Expected<size_t> {
         // The static flag lets a lambda without captures remember that it has run: the first call
         // gives one byte and the next reports the end, 9 bytes short of the declared 10.
         static bool once = false;
         if (once) return 0;
         once = true;
         buf[0] = 'x';
         return 1;
       },
       10, "request body ended after 1 of 10 bytes"},
      {"reader fails", [](char*, size_t) -> Expected<size_t> { return Fail("disk gone"); }, 10,
       "reading the request body: disk gone"},
  };
  for (auto& c : cases) {
    Request req{.method = "POST", .url = Url("/v1/files")};
    // Each case gets a BodyStream of its own, because one that has been started cannot be sent
    // again.
    req.stream = std::make_shared<BodyStream>(BodyStream{c.reader, c.length});
    auto r = Send(req);
    ASSERT_FALSE(r) << c.name;
    // The reader's own message is kept behind "reading the request body: ", which tells a failing
    // source apart from a failing connection.
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
  // An empty stream sends an empty body with its length.
  Request empty{.method = "POST", .url = Url("/v1/empty")};
  // The reader reports the end at once, which matches the declared length of 0 and so does not
  // count as ending early.
  empty.stream = std::make_shared<BodyStream>(BodyStream{[](char*, size_t) -> Expected<size_t> { return 0; }, 0});
  ASSERT_TRUE(Send(empty));
  EXPECT_EQ(Fake().RequestsTo("/v1/empty").at(0).Header("Content-Length"), "0");
}

// The 11 bytes are read through a buffer of 8, giving 8, then 3, then 0. Reaching the end in the
// middle of a read must yield the short count and not an error, and a read after that must report
// the end.
TEST(HttpReaderOf, ReadsAStreamInPieces) {
  auto in = std::make_shared<std::istringstream>("hello world");
  BodyReader r = ReaderOf(in);
  char buf[8];
  auto a = r(buf, sizeof buf);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(buf, *a), "hello wo");
  auto b = r(buf, sizeof buf);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(buf, *b), "rld");
  EXPECT_EQ(*r(buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace zrk::http
