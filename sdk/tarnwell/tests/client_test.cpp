// The tarnwell client: base URL, team scoping, the cluster-token editor and
// the raw cluster-service call, against a fake token broker.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "core/json/value.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/tarnwell.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "testing/fake_server.hpp"

namespace zrk::tarnwell {
namespace {

using namespace std::chrono_literals;
using zrk::testkit::Answer;

// Runs the client against a fake token broker and checks where requests go, which token they carry
// and what stops them before sending. URL, scope and construction cases need no server. Broker
// cases exchange the persona's access token at kBrokerPath on the fake server, while a FakeDoer
// takes the cluster requests, so the two kinds of traffic can be counted apart. The last fixture
// sends both over real connections and needs port 443, so it is skipped outside the network
// namespace. In the broker fixtures the settings, cache and persona must be in place before a
// client is made from them.
constexpr const char* kBrokerPath = "/cluster/clusters/c1/token";

// The token is pasted into the JSON unescaped, so it must hold no quote or backslash.
std::string BrokerBody(const std::string& token) {
  // The clusterUrl given here is not where requests go: the tests below expect the c1.clusters
  // host that is derived from the web-app URL.
  return R"({"accessToken":")" + token +
         R"(","idToken":"id","clusterUrl":"https://k8s.example:6443","expiresIn":3600})";
}

// Records what would be sent and answers from a script.
struct FakeDoer : http::HttpRequestDoer {
  // Guards the append in Do. The tests read `seen` without it, after the call that filled it has
  // returned.
  std::mutex m;
  std::vector<http::Request> seen;
  // Given for each request until a test replaces it; a bare 200 with no body and no headers is
  // enough where the answer is not looked at.
  http::Response answer{.status = 200};
  Expected<http::Response> Do(const Context&, const http::Request& r) override {
    std::lock_guard lk(m);
    seen.push_back(r);
    return answer;
  }
};

// Makes a new persona on each call with nothing but the access token set. Tests that change the
// token later must keep the pointer they passed to the client.
auth::PersonaPtr PersonaWith(std::string accessToken) {
  auto p = std::make_shared<auth::Persona>();
  p->Tokens.AccessToken = std::move(accessToken);
  return p;
}

// The host is built from the web-app host: one leading "app." is dropped, as are port and path. So
// app.app.corvane.example keeps its second "app", and myapp.corvane.example is left whole because
// "app." must be a full label at the start. A URL that does not parse (bad port, control
// character) gives an empty string, while one without a scheme parses with no host and leaves
// nothing after "clusters.".
TEST(TarnwellURL, GetTarnwellWebURL) {
  struct Case {
    std::string webURL, want;
  } cases[] = {
      {"https://app.corvane.example", "https://c1.clusters.corvane.example/tarnwell"},
      {"https://app.corvane.example:8443/ui", "https://c1.clusters.corvane.example/tarnwell"},
      {"https://corvane.example", "https://c1.clusters.corvane.example/tarnwell"},
      {"https://portal.corvane.example", "https://c1.clusters.portal.corvane.example/tarnwell"},
      {"https://app.app.corvane.example", "https://c1.clusters.app.corvane.example/tarnwell"},
      {"https://myapp.corvane.example", "https://c1.clusters.myapp.corvane.example/tarnwell"},
      {"https://app.", "https://c1.clusters./tarnwell"},
      {"https://[::1]:8443", "https://c1.clusters.::1/tarnwell"},
      {"app.corvane.example", "https://c1.clusters./tarnwell"},
      {"https://app.corvane.example:99999999x", ""},
      {"https://app.corvane.example/\x7f", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetTarnwellWebURL("c1", c.webURL), c.want) << c.webURL;
}

// A team argument that is not empty takes the place of a `team` entry in the query, so "old" and
// "new" never both appear; an empty one leaves the entry alone. Keys come out sorted, and names
// and values are form-encoded: a space turns into "+", and "=" and "&" inside a value into %3D and
// %26.
TEST(TarnwellURL, BuildClusterServiceURL) {
  const std::string base = "https://c1.clusters.corvane.example/tarnwell";
  struct Case {
    const char* name;
    QueryMap query;
    std::string team, want;
  } cases[] = {
      {"nothing", {}, "", base + "/status"},
      {"sorted with team last", {{"b", "2"}, {"a", "1"}}, "t1", base + "/status?a=1&b=2&team=t1"},
      {"team argument replaces entry", {{"team", "old"}}, "new", base + "/status?team=new"},
      {"entry kept without team argument", {{"team", "old"}}, "", base + "/status?team=old"},
      {"escaped", {{"label selector", "app=x&y"}}, "", base + "/status?label+selector=app%3Dx%26y"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildClusterServiceURL(base, "/status", c.team, c.query), c.want) << c.name;
}

// TeamParam picks the argument first, then the client's own team, then none. With client team
// "t-client", an argument of "t-arg" wins and an empty one falls back to "t-client". None matters
// at the end, because it keeps the key out of the query altogether.
TEST(TarnwellScope, TeamAndNamespaceParams) {
  config::Settings s;
  s.CorvaneURL = "https://app.corvane.example";
  struct Case {
    std::string clientTeam, arg;
    std::optional<std::string> want;
  } cases[] = {
      {"", "", std::nullopt}, {"t-client", "", "t-client"}, {"t-client", "t-arg", "t-arg"}, {"", "t-arg", "t-arg"}};
  for (const auto& c : cases) {
    auto c1 = NewClient(&s, PersonaWith("u"), client::NewClusterTokenCache(0.8, 60s), "c1", {WithTeam(c.clientTeam)});
    ASSERT_TRUE(c1) << c1.error().Text();
    EXPECT_EQ(c1->TeamParam(c.arg), c.want) << "client=" << c.clientTeam << " arg=" << c.arg;
  }
  // Namespace has no such fallback to a client default: empty means no parameter.
  EXPECT_EQ(Scope{}.NamespaceParam(), std::nullopt);
  EXPECT_EQ((Scope{.Team = "t", .Namespace = "ns1"}).NamespaceParam(), "ns1");
}

TEST(TarnwellClient, ConstructionAndOptions) {
  config::Settings s;
  s.CorvaneURL = "https://app.corvane.example:8443";
  auto cache = client::NewClusterTokenCache(0.8, 60s);

  // Options are applied in the order given, so the second WithTeam wins.
  auto cl = NewClient(&s, PersonaWith("u"), cache, "c1", {WithTeam("t1"), WithTeam("t2")});
  ASSERT_TRUE(cl) << cl.error().Text();
  EXPECT_EQ(cl->ClusterID, "c1");
  EXPECT_EQ(cl->Team, "t2");
  // Inner is held through a base type; the cast reaches the generated client, whose server, HTTP
  // client and editors are what this test inspects.
  auto* gen = dynamic_cast<tarnwellapi::Client*>(cl->Inner.get());
  ASSERT_NE(gen, nullptr);
  // The port 8443 of the web app is gone, and the server URL ends in a slash that
  // GetTarnwellWebURL does not give.
  EXPECT_EQ(gen->Server, "https://c1.clusters.corvane.example/tarnwell/");
  EXPECT_TRUE(gen->HTTPClient);
  // The one editor is the one that adds the cluster token; WithTeam registers none.
  EXPECT_EQ(gen->RequestEditors.size(), 1u);

  auto doer = std::make_shared<FakeDoer>();
  auto own = NewClient(&s, PersonaWith("u"), cache, "c1", {WithHTTPClient(doer)});
  ASSERT_TRUE(own);
  // The doer given sends every request, behind the one that marks the token in a refusal.
  http::Request req;
  // Built by hand and given straight to HTTPClient, so no editor runs and no token has to be
  // fetched.
  req.url = "https://c1.clusters.corvane.example/tarnwell/x";
  req.headers.Set("Authorization", "Bearer ct-0123456789");
  // The answer repeats the token of the request. The wrapper around the doer must mask it in the
  // body it hands back, while the doer itself still gets the request to the same URL.
  doer->answer = {.status = 500, .body = "sent Bearer ct-0123456789"};
  auto answered = dynamic_cast<tarnwellapi::Client*>(own->Inner.get())->HTTPClient->Do(Context::Background(), req);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "sent Bearer ****");
  ASSERT_EQ(doer->seen.size(), 1u);
  EXPECT_EQ(doer->seen[0].url, req.url);
  EXPECT_EQ(own->Team, "");
}

// Null settings and settings without a URL must end in the same error. The missing URL is noticed
// while the client is made, before any token is asked for.
TEST(TarnwellClient, MissingCorvaneURL) {
  config::Settings empty;
  // The element type is spelled out because nullptr and &empty have different types, from which a
  // bare list could not deduce one.
  for (const config::Settings* settings : std::vector<const config::Settings*>{nullptr, &empty}) {
    auto cl = NewClient(settings, PersonaWith("u"), client::NewClusterTokenCache(0.8, 60s), "c1");
    ASSERT_FALSE(cl);
    EXPECT_EQ(cl.error().Text(), "missing Corvane URL configuration");
    // Text() is the short message; the subject and the log line are reached through the typed
    // error inside it.
    const auto* a = cl.error().Find<corvaneerr::AbortError>();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Subject, "Configuration Required");
    EXPECT_EQ(a->LogMessage, "corvane URL not set");
  }
}

class TarnwellBrokerTest : public zrk::testkit::FakeServerTest {
 protected:
  void SetUp() override {
    // Must run first: the URL below is taken from the running fake server.
    FakeServerTest::SetUp();
    // The cluster host derived from this URL carries no port, so cluster requests would not reach
    // the fake server. That is why MakeClient routes them to `doer`.
    settings.CorvaneURL = Fake().Url("app.corvane.localhost");
  }

  // A client whose requests go to `doer`; the broker is the fake server.
  Client MakeClient(auth::PersonaPtr persona) {
    auto cl = NewClient(&settings, std::move(persona), cache, "c1", {WithHTTPClient(doer)});
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and so work in void
    // functions alone.
    EXPECT_TRUE(cl) << cl.error().Text();
    return std::move(*cl);
  }
  // Counts every request the fake server got. With cluster requests going to `doer`, these are the
  // token exchanges.
  size_t BrokerRequests() const { return fake_->RequestCount(); }

  config::Settings settings;
  // Shared by the clients one test makes. Tests that loop over cases replace it, so that no token
  // or failure is carried from one case to the next.
  client::ClusterTokenCachePtr cache = client::NewClusterTokenCache(0.8, 60s);
  std::shared_ptr<FakeDoer> doer = std::make_shared<FakeDoer>();
  Context ctx = Context::Background();
};

TEST_F(TarnwellBrokerTest, EditorPutsTheClusterTokenOnEveryRequest) {
  Fake().On("POST", kBrokerPath, {200, {{"Content-Type", "application/json"}}, BrokerBody("ct-1")});
  doer->answer.headers.Set("Content-Type", "application/json");
  doer->answer.body = R"({"data":{"name":"ns1","status":"Active"},"object":"namespace"})";
  // Empty when the client is made: the editor reads the token per request.
  auto persona = PersonaWith("");
  Client cl = MakeClient(persona);
  // Changes the persona the client already holds. Had the editor taken the token when the client
  // was made, the call below would fail with "missing access token".
  persona->Tokens.AccessToken = "user-token";

  auto ns = Data<tarnwellapi::NamespaceResponse>(cl.NamespaceGetWithResponse(ctx, "ns1", nullptr));
  ASSERT_TRUE(ns) << ns.error().Text();
  EXPECT_EQ(ns->Name, "ns1");

  // A per-call editor runs after the token editor and may override it.
  std::vector<std::string> seenAuth;
  auto peek = [&](const Context&, http::Request& r) -> Status {
    seenAuth.push_back(r.headers.Get("Authorization").value_or(""));
    // Changes the request after the token was recorded, so `seenAuth` shows what the token editor
    // set and `doer->seen` what was sent.
    r.headers.Set("Authorization", "Bearer override");
    return {};
  };
  ASSERT_TRUE(cl.HealthRoot(ctx, {peek}));

  ASSERT_EQ(doer->seen.size(), 2u);
  EXPECT_EQ(doer->seen[0].url, "https://c1.clusters.corvane.localhost/tarnwell/namespace/ns1");
  // Values() returns all values of the header, so this also proves the token was set once and not
  // added twice.
  EXPECT_EQ(doer->seen[0].headers.Values("Authorization"), std::vector<std::string>{"Bearer ct-1"});
  EXPECT_EQ(seenAuth, std::vector<std::string>{"Bearer ct-1"});
  EXPECT_EQ(doer->seen[1].headers.Get("Authorization"), "Bearer override");

  // One exchange, with the user's token; the second request was served from memory.
  ASSERT_EQ(BrokerRequests(), 1u);
  auto broker = Fake().Requests()[0];
  // The user's token goes to the broker alone; the cluster requests above carried "ct-1".
  EXPECT_EQ(broker.Header("Authorization"), "Bearer user-token");
}

// An error from the token editor must end the request: no later editor runs and the doer sees
// nothing. Without a usable access token the broker is not asked either. A refusal (403) becomes
// an AbortError with a subject for the user, while a broker fault (500) stays a plain error.
TEST_F(TarnwellBrokerTest, EditorFailuresSendNothing) {
  struct Case {
    const char* name;
    auth::PersonaPtr persona;
    std::optional<Answer> broker;
    std::string text, subject;
    size_t brokerRequests;
  } cases[] = {
      {"no persona", nullptr, std::nullopt, "missing access token", "Authentication Required", 0},
      {"empty access token", PersonaWith(""), std::nullopt, "missing access token", "Authentication Required", 0},
      {"refused", PersonaWith("user-token"), Answer{403}, "could not obtain cluster token for c1",
       "Cluster Token Exchange Failed", 1},
      {"broker failure", PersonaWith("user-token"), Answer{500}, "token exchange failed for c1: HTTP 500", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache = client::NewClusterTokenCache(0.8, 60s);
    doer = std::make_shared<FakeDoer>();
    // The server's count runs on over all cases, so each case is judged by the difference.
    const size_t before = BrokerRequests();
    // Replaces the answer of the case before on the same path, so the 500 is seen after the 403.
    if (c.broker) Fake().On("POST", kBrokerPath, *c.broker);
    // Succeeds even with a null persona: the token is looked at when a request is made, not at
    // construction.
    Client cl = MakeClient(c.persona);
    bool perCallRan = false;
    auto r = cl.NamespaceGetWithResponse(ctx, "ns1", nullptr, {[&](const Context&, http::Request&) -> Status {
                                           perCallRan = true;
                                           return {};
                                         }});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    const auto* a = r.error().Find<corvaneerr::AbortError>();
    if (c.subject.empty()) {
      EXPECT_EQ(a, nullptr);
    } else {
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->Subject, c.subject);
    }
    EXPECT_FALSE(perCallRan);
    EXPECT_TRUE(doer->seen.empty());
    EXPECT_EQ(BrokerRequests() - before, c.brokerRequests);
  }
}

// The raw call makes the same checks as the client, in order: settings, access token, then the
// exchange. It is given no doer, so a case that slipped through would try the real cluster host.
// Unlike the broker fault in the test above, all of these carry an AbortError.
TEST_F(TarnwellBrokerTest, RequestClusterServiceFailsBeforeSending) {
  auto persona = PersonaWith("user-token");
  config::Settings noURL;
  struct Case {
    const char* name;
    const config::Settings* settings;
    auth::PersonaPtr persona;
    std::optional<Answer> broker;
    std::string text;
    size_t brokerRequests;
  } cases[] = {
      {"no settings", nullptr, persona, std::nullopt, "missing Corvane URL configuration", 0},
      {"no web-app URL", &noURL, persona, std::nullopt, "missing Corvane URL configuration", 0},
      {"no persona", &settings, nullptr, std::nullopt, "missing access token", 0},
      {"empty access token", &settings, PersonaWith(""), std::nullopt, "missing access token", 0},
      {"refused", &settings, persona, Answer{404}, "could not obtain cluster token for c1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache = client::NewClusterTokenCache(0.8, 60s);
    const size_t before = BrokerRequests();
    if (c.broker) Fake().On("POST", kBrokerPath, *c.broker);
    auto r = RequestClusterService(ctx, c.settings, c.persona, cache, "c1", "", "GET", "/status", 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_TRUE(r.error().Has<corvaneerr::AbortError>());
    EXPECT_EQ(BrokerRequests() - before, c.brokerRequests);
  }

  cache = client::NewClusterTokenCache(0.8, 60s);
  // The broker now grants a token, so the error below can come from nothing but the body. JSON has
  // no way to write NaN, so encoding fails.
  Fake().On("POST", kBrokerPath, {200, {{"Content-Type", "application/json"}}, BrokerBody("ct-1")});
  auto nan = RequestClusterService(ctx, &settings, persona, cache, "c1", "", "POST", "/deploy", 10s, std::nullopt,
                                   json::Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().Text(), "marshaling request body: json: unsupported value: NaN");
}

// An id that is not one host label would move the cluster token to another
// host ("evil.example/x" makes https://evil.example/x.clusters...).
TEST_F(TarnwellBrokerTest, ClusterIDMustBeOneHostLabel) {
  // A default for any path, because a bad id would change the broker path too. An id that got past
  // the check would then show up in the request count at the end.
  Fake().SetDefault({200, {{"Content-Type", "application/json"}}, BrokerBody("ct-1")});
  // 63 characters is the longest label DNS allows; the list of bad ids has the same string with
  // 64.
  const std::string longest(63, 'a');
  // Upper case, digits alone and a single character are fine; a hyphen is accepted inside the
  // label but not at either end.
  for (const std::string& id : std::vector<std::string>{"c1", "a", "A-b-9", "0", longest}) {
    EXPECT_TRUE(IsClusterHostLabel(id)) << id;
    auto cl = NewClient(&settings, PersonaWith("u"), cache, id);
    EXPECT_TRUE(cl) << id << ": " << cl.error().Text();
  }
  struct Case {
    // `quoted` is the id as the error shows it: a line break appears as the two characters \n,
    // while the UTF-8 bytes of the accented letter stay as they are. Those literals are split
    // after \xa9 because the following "1" would otherwise be read as part of the hex escape.
    std::string id, quoted;
  } bad[] = {
      {"", R"("")"},
      {"-c1", R"("-c1")"},
      {"c1-", R"("c1-")"},
      {std::string(64, 'a'), "\"" + std::string(64, 'a') + "\""},
      {"evil.example/x", R"("evil.example/x")"},
      {"user@evil.example", R"("user@evil.example")"},
      {"evil.example:444", R"("evil.example:444")"},
      {"c1.other", R"("c1.other")"},
      {"c 1", R"("c 1")"},
      {"c1?x", R"("c1?x")"},
      {"c1#", R"("c1#")"},
      {"c\xc3\xa9"
       "1",
       "\"c\xc3\xa9"
       "1\""},
      {"c1\n", R"("c1\n")"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.quoted);
    const std::string want = "cluster client id " + c.quoted + " is not a valid host name label";
    EXPECT_FALSE(IsClusterHostLabel(c.id));
    auto cl = NewClient(&settings, PersonaWith("u"), cache, c.id, {WithHTTPClient(doer)});
    ASSERT_FALSE(cl);
    EXPECT_EQ(cl.error().Text(), want);
    auto r = RequestClusterService(ctx, &settings, PersonaWith("u"), cache, c.id, "t1", "POST", "/deploy", 1s,
                                   std::nullopt, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), want);
  }
  EXPECT_TRUE(doer->seen.empty());
  // Covers the good ids as well: making a client does not fetch a token.
  EXPECT_EQ(BrokerRequests(), 0u);
}

// The cluster's own host has no port: these run in a private network
// namespace (testing/netns-run) where the fake owns port 443.
class TarnwellNetnsTest : public zrk::testkit::FakeServerTest {
 protected:
  void SetUp() override {
    // Returns before the base SetUp, so no server tries to bind port 443, and the test body is
    // skipped as well.
    if (!zrk::testkit::InNetns()) GTEST_SKIP() << "run through testing/netns-run";
    FakeServerTest::SetUp();
    settings.CorvaneURL = "https://app.corvane.localhost";
    Fake().On("POST", kBrokerPath, {200, {{"Content-Type", "application/json"}}, BrokerBody("ct-1")});
  }
  zrk::testkit::FakeServerOptions Options() const override {
    // The wildcard covers c1.clusters.corvane.localhost, so broker and cluster requests arrive at
    // the same fake server.
    return {.hosts = {"apis.corvane.localhost", "*.clusters.corvane.localhost"}, .port = 443};
  }
  // Sorts out the cluster's requests by path prefix, leaving out the token exchange the same
  // server recorded.
  std::vector<zrk::testkit::RecordedRequest> ClusterRequests() const {
    std::vector<zrk::testkit::RecordedRequest> out;
    for (auto& r : fake_->Requests())
      if (r.path.starts_with("/tarnwell/")) out.push_back(r);
    return out;
  }

  config::Settings settings;
  client::ClusterTokenCachePtr cache = client::NewClusterTokenCache(0.8, 60s);
  auth::PersonaPtr persona = PersonaWith("user-token");
  Context ctx = Context::Background();
};

TEST_F(TarnwellNetnsTest, ClientEndToEnd) {
  Fake().On("GET", "/tarnwell/workspaces",
            {200,
             {{"Content-Type", "application/json"}},
             R"({"data":[],"object":"list","pagination":{"current_page_size":0,"page_size":20}})"});
  auto cl = NewClient(&settings, persona, cache, "c1", {WithTeam("t1")});
  ASSERT_TRUE(cl) << cl.error().Text();

  tarnwellapi::WorkspacesListParams p;
  Scope scope{.Team = "", .Namespace = "ns1"};
  // The scope names no team, so the client's "t1" is used; the namespace comes from the scope
  // alone.
  p.Team = cl->TeamParam(scope.Team);
  p.Namespace = scope.NamespaceParam();
  auto page = List<tarnwellapi::WorkspaceResponse>(cl->WorkspacesListWithResponse(ctx, &p));
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_TRUE(page->Items.empty());
  // The answer has neither has_more nor total_pages, which counts as the last page.
  EXPECT_FALSE(hasMore(page->Pagination, 1));

  auto got = ClusterRequests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].url, "https://c1.clusters.corvane.localhost/tarnwell/workspaces?namespace=ns1&team=t1");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer ct-1");
}

TEST_F(TarnwellNetnsTest, RequestClusterServiceAnswers) {
  Fake().On("POST", "/tarnwell/deploy",
            {409,
             {{"Content-Type", "application/json"}, {"X-Request-Id", "r1"}},
             R"({"error":{"code":"conflict","message":"deployment running"}})"});
  // A 409 is still an answer: the call returns it with status, text and headers, and leaves the
  // verdict to OK(). The team argument "t1" replaces the "old" entry of the query, as in
  // BuildClusterServiceURL.
  auto r = RequestClusterService(ctx, &settings, persona, cache, "c1", "t1", "POST", "/deploy", 30s,
                                 QueryMap{{"b", "2"}, {"team", "old"}}, json::Value{{"components", {"a"}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->StatusCode, 409);
  EXPECT_FALSE(r->OK());
  EXPECT_EQ(r->Text, R"({"error":{"code":"conflict","message":"deployment running"}})");
  ASSERT_TRUE(r->JSON().has_value());
  EXPECT_EQ((*r->JSON())["error"]["code"], "conflict");
  EXPECT_EQ(r->Headers.Get("X-Request-Id"), "r1");

  Fake().On("GET", "/tarnwell/status", {200, {{"Content-Type", "text/plain"}}, "all good"});
  auto text = RequestClusterService(ctx, &settings, persona, cache, "c1", "", "GET", "/status", 10s);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_TRUE(text->OK());
  // The body is plain text, so there is no decoded value; Text holds it in any case.
  EXPECT_FALSE(text->Data.has_value());
  EXPECT_EQ(text->Text, "all good");

  auto got = ClusterRequests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].url, "https://c1.clusters.corvane.localhost/tarnwell/deploy?b=2&team=t1");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer ct-1");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].body, R"({"components":["a"]})");
  EXPECT_EQ(got[1].url, "https://c1.clusters.corvane.localhost/tarnwell/status");
  // Without a body no Content-Type is sent.
  EXPECT_FALSE(got[1].HasHeader("Content-Type"));
  EXPECT_EQ(got[1].body, "");
  // One exchange served both calls.
  EXPECT_EQ(fake_->RequestCount(), 3u);
}

TEST_F(TarnwellNetnsTest, RequestClusterServiceTransportFailures) {
  // The answer is held back for 3s against a timeout of 200ms. The broker has no such delay, so
  // the exchange succeeds and it is the cluster request that runs out of time.
  Fake().On("GET", "/tarnwell/status", {200, {}, "late", 3s});
  auto slow = RequestClusterService(ctx, &settings, persona, cache, "c1", "", "GET", "/status", 200ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Text().starts_with("cluster service request failed: ")) << slow.error().Text();
  // The transport error stays reachable under the added prefix, so callers can tell it from an
  // HTTP status by type.
  EXPECT_TRUE(slow.error().Has<http::TransportError>());
}

}  // namespace
}  // namespace zrk::tarnwell
