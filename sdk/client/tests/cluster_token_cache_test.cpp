/*
 * Tests a cache that hands out short-lived cluster tokens by looking in memory, then in an
 * optional disk store, and at last by asking a broker over HTTP. Tests queue answers on a fake
 * server, call GetToken, and read from the request count whether the broker was asked. Expiry and
 * denials follow a clock moved by hand, while the waiting tests use real threads and delayed
 * answers. In those, the owner's request must have reached the server before the second caller
 * starts, or the roles could swap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/client/tests/support.hpp"

namespace zrk::client {
namespace {

using namespace std::chrono_literals;
using testsupport::LogCapture;
using zrk::testkit::Answer;
using TimePoint = std::chrono::system_clock::time_point;
using Result = Expected<std::optional<ClusterTokenSet>>;

// A clock that moves only when told to.
class FakeClock {
 public:
  TimePoint Now() const { return base_ + std::chrono::seconds(offset_.load()); }
  void Advance(std::chrono::seconds d) { offset_ += d.count(); }
  ClusterTokenCache::Clock Fn() {
    return [this] { return Now(); };
  }

 private:
  // The base is cut to whole seconds and never changes, so two readings without an Advance between
  // them are equal. The offset is atomic because the cache can read the clock from std::async
  // threads.
  TimePoint base_ = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  std::atomic<long long> offset_{0};
};

// Records each load and save, failed ones included, and answers loads from stored, which a save
// does not change. The mutex guards the records against calls from several threads. The hooks run
// before it is taken, so they may block or call back into the cache; set them before the calls
// begin.
class FakeDisk : public ClusterDiskStore {
 public:
  Expected<ClusterTokenSet> LoadClusterToken(const std::string& clientID) override {
    if (duringLoad) duringLoad();
    std::lock_guard lk(m);
    loads.push_back(clientID);
    if (auto it = stored.find(clientID); it != stored.end()) return it->second;
    return Fail("open token_cache/p/clusters/" + clientID + "/access.token: no such file or directory");
  }
  Status SaveClusterToken(const Context&, const std::string& clientID, const ClusterTokenSet& token,
                          const std::string& accessToken) override {
    if (duringSave) duringSave();
    std::lock_guard lk(m);
    saves.emplace_back(clientID, token);
    mintedWith.push_back(accessToken);
    if (saveError) return Fail(*saveError);
    return {};
  }

  std::mutex m;
  std::map<std::string, ClusterTokenSet> stored;
  std::vector<std::string> loads;
  std::vector<std::pair<std::string, ClusterTokenSet>> saves;
  std::vector<std::string> mintedWith;  // the user's token of each save
  std::optional<std::string> saveError;
  std::function<void()> duringLoad, duringSave;
};

// Joins the broker's JSON answer from text without escaping, so token must hold no quotes or
// backslashes. BrokerBody("ct1", 3600) gives an idToken of id-ct1 and an expiresIn of 3600, sent
// as a number.
std::string BrokerBody(const std::string& token, long long expiresIn) {
  return R"({"accessToken":")" + token + R"(","idToken":"id-)" + token +
         R"(","clusterUrl":"https://k8s.example:6443","expiresIn":)" + std::to_string(expiresIn) + "}";
}

// Holds a memory-only cache with a lifetime fraction of 0.8 and a denial time of 60 seconds.
// Members are destroyed in reverse order, so cache goes before the clock that its clock function
// points to.
class ClusterTokenCacheTest : public zrk::testkit::FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    settings = testsupport::SettingsFor(Fake());
    cache = NewClusterTokenCache(0.8, 60s);
    cache->SetClock(clock.Fn());
  }

  // Answers for one id are used in the order they are queued, so a second one shows whether the
  // broker was asked again.
  void BrokerAnswers(const std::string& id, Answer a) {
    Fake().On("POST", "/cluster/clusters/" + id + "/token", std::move(a));
  }
  size_t BrokerRequests() const { return fake_->RequestCount(); }

  // A null context pointer stands for the fixture's ctx. There are three outcomes: an error, an
  // empty optional for no token, or a token; hence chains such as Get().value().value().
  Result Get(const std::string& id = "c1", const Context* c = nullptr) {
    return cache->GetToken(c ? *c : ctx, id, "user-token", settings);
  }

  FakeClock clock;
  config::Settings settings;
  ClusterTokenCachePtr cache;
  Context ctx = Context::Background();
};

TEST_F(ClusterTokenCacheTest, MintsOnceAndServesFromMemoryUntilExpiresAt) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct1", 3600)});
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct2", 3600)});

  auto got = Get();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->has_value());
  // 3600 seconds times 0.8 is 2880, so the cache gives the token up 720 seconds before the
  // broker's own limit.
  EXPECT_EQ(**got, (ClusterTokenSet{"ct1", "id-ct1", "https://k8s.example:6443", clock.Now() + 2880s}));

  auto reqs = Fake().Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].url, Fake().Url("apis.corvane.localhost") + "/cluster/clusters/c1/token");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer user-token");
  EXPECT_EQ(reqs[0].body, "");

  clock.Advance(2879s);
  ASSERT_EQ(Get().value().value().Token, "ct1");
  EXPECT_EQ(BrokerRequests(), 1u);

  clock.Advance(1s);  // now == ExpiresAt: no longer handed out
  ASSERT_EQ(Get().value().value().Token, "ct2");
  EXPECT_EQ(BrokerRequests(), 2u);
}

TEST_F(ClusterTokenCacheTest, LifetimeIsTheFractionCutTowardZero) {
  struct Case {
    long long expiresIn;
    std::chrono::seconds want;
  };
  // 299 times 0.8 is 239.2, cut to 239; 1 gives 0.8, cut to 0. Each case has its own id, so no
  // earlier token can answer for it.
  const Case cases[] = {{3600, 2880s}, {299, 239s}, {1, 0s}, {10, 8s}, {0, 0s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    const std::string id = "life-" + std::to_string(c.expiresIn);
    BrokerAnswers(id, {.status = 200, .body = BrokerBody("t", c.expiresIn)});
    auto got = Get(id);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->ExpiresAt - clock.Now(), c.want);
  }
}

// With a lifetime of 0, ExpiresAt equals now, and memory serves a token only while now is before
// ExpiresAt. The caller still gets what its own exchange brought, but the next call has to ask
// again.
TEST_F(ClusterTokenCacheTest, ZeroLifetimeTokenIsReturnedButNeverServedFromMemory) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct1", 0)});
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct2", 0)});
  EXPECT_EQ(Get().value().value().Token, "ct1");
  EXPECT_EQ(Get().value().value().Token, "ct2");
  EXPECT_EQ(BrokerRequests(), 2u);
}

TEST_F(ClusterTokenCacheTest, RefusalIsRememberedForTheDenialTime) {
  for (int status : {403, 404}) {
    SCOPED_TRACE(status);
    const std::string id = "denied-" + std::to_string(status);
    LogCapture logs;
    const size_t before = BrokerRequests();
    BrokerAnswers(id, {.status = status, .body = R"({"detail":"no"})"});
    BrokerAnswers(id, {.status = 200, .body = BrokerBody("late", 3600)});

    auto got = Get(id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(logs.With("DEBUG token exchange denied client_id=" + id + " status=" + std::to_string(status)).size(),
              1u);

    clock.Advance(59s);
    got = Get(id);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(BrokerRequests(), before + 1);

    clock.Advance(1s);  // 60 seconds after the refusal: asked again
    got = Get(id);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->Token, "late");
    EXPECT_EQ(BrokerRequests(), before + 2);
  }
}

// The first token lives 10 times 0.8, so 8 seconds. At 8 the broker refuses, which starts a denial
// of 60 seconds; at 68 that has run out and ct2 is minted. At 98 ct2 is still served, its own end
// being 2880 seconds after its mint.
TEST_F(ClusterTokenCacheTest, RefusalDropsAnExpiredTokenAndMintDropsTheDenial) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct1", 10)});
  BrokerAnswers("c1", {.status = 404});
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct2", 3600)});
  ASSERT_EQ(Get().value().value().Token, "ct1");
  clock.Advance(8s);
  EXPECT_FALSE(Get().value().has_value());
  clock.Advance(60s);
  EXPECT_EQ(Get().value().value().Token, "ct2");
  clock.Advance(30s);  // neither the old denial nor anything else hides the new token
  EXPECT_EQ(Get().value().value().Token, "ct2");
  EXPECT_EQ(BrokerRequests(), 3u);
}

// Unlike 403 and 404, these statuses give an error and leave no denial, so the next call gets its
// token without the clock moving.
TEST_F(ClusterTokenCacheTest, OtherStatusesFailAndAreNotRemembered) {
  for (int status : {500, 401, 400, 502}) {
    SCOPED_TRACE(status);
    const std::string id = "err-" + std::to_string(status);
    const size_t before = BrokerRequests();
    BrokerAnswers(id, {.status = status, .body = "oops"});
    BrokerAnswers(id, {.status = 200, .body = BrokerBody("ok", 3600)});
    auto got = Get(id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "token exchange failed for " + id + ": HTTP " + std::to_string(status));
    EXPECT_EQ(Get(id).value().value().Token, "ok");  // the next call asks again
    EXPECT_EQ(BrokerRequests(), before + 2);
  }
}

// No JSON at all, a text where expiresIn needs a number, and an empty body. The rounds can share
// c1 because a failure leaves nothing behind.
TEST_F(ClusterTokenCacheTest, UndecodableAnswerIsAParseError) {
  for (std::string body : {"not json", R"({"expiresIn":"soon"})", ""}) {
    SCOPED_TRACE(body);
    BrokerAnswers("c1", {.status = 200, .body = body});
    auto got = Get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with("parsing token exchange response: ")) << got.error().Text();
  }
}

// The context is cancelled before the call. The error keeps its own text and its ContextCanceled
// payload, so a caller can tell a cancellation from a broker's answer.
TEST_F(ClusterTokenCacheTest, TransportFailureIsReturnedUnwrappedAndLogged) {
  LogCapture logs;
  auto cancelled = ctx.WithCancel();
  cancelled.Cancel();
  auto got = Get("c1", &cancelled);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "context canceled");
  EXPECT_TRUE(got.error().Has<ContextCanceled>());
  EXPECT_EQ(logs.With("DEBUG token exchange error client_id=c1 error=\"context canceled\"").size(), 1u);

  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct", 3600)});
  EXPECT_EQ(Get().value().value().Token, "ct");  // nothing was remembered
}

TEST_F(ClusterTokenCacheTest, BrokerURLThatCannotBeParsedFailsWithoutARequest) {
  LogCapture logs;
  settings.CorvaneURL = "https://app.example.com:80x";
  auto got = Get();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("invalid port"), std::string::npos) << got.error().Text();
  EXPECT_TRUE(logs.With("token exchange error").empty());
}

// Characters that would end the segment are percent-encoded: a/b becomes a%2Fb, and the ? of x?y#z
// becomes %3F, so it starts no query. Without this an id could lead to another path of the broker.
TEST_F(ClusterTokenCacheTest, ClientIDIsOnePathSegment) {
  struct Case {
    std::string id;
    std::string path;
  };
  const Case cases[] = {
      {"abc-123", "/cluster/clusters/abc-123/token"},     {"a/b", "/cluster/clusters/a%2Fb/token"},
      {"../admin", "/cluster/clusters/..%2Fadmin/token"}, {"x?y#z", "/cluster/clusters/x%3Fy%23z/token"},
      {"sp ace", "/cluster/clusters/sp%20ace/token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Fake().On("POST", c.path, {.status = 200, .body = BrokerBody("t", 3600)});
    auto got = Get(c.id);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_TRUE(got->has_value());
    auto reqs = Fake().Requests();
    EXPECT_EQ(reqs.back().path, c.path);
    EXPECT_EQ(reqs.back().query, "");
  }
}

// Encoding leaves dots as they are, as ../admin turning into ..%2Fadmin shows, so . and .. would
// still be path steps. They and the empty id are refused before the disk store or the broker is
// touched, which the two checks at the end confirm.
TEST_F(ClusterTokenCacheTest, EmptyAndDotClientIDsAreRefusedBeforeAnything) {
  auto disk = std::make_shared<FakeDisk>();
  auto withDisk = NewClusterTokenCacheWithDisk(0.8, 60s, disk);
  for (auto [id, want] :
       {std::pair{"", R"(invalid cluster client id "")"}, std::pair{".", R"(invalid cluster client id ".")"},
        std::pair{"..", R"(invalid cluster client id "..")"}}) {
    SCOPED_TRACE(id);
    auto got = withDisk->GetToken(ctx, id, "user-token", settings);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), want);
  }
  EXPECT_EQ(BrokerRequests(), 0u);
  EXPECT_TRUE(disk->loads.empty());
}

TEST_F(ClusterTokenCacheTest, ConcurrentCallersShareOneExchange) {
  // A zero lifetime keeps the token out of later calls' reach, so the second
  // caller can only get it by waiting for the first caller's exchange.
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("shared", 0), .delay = 500ms});
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("second-exchange", 0)});
  auto first = std::async(std::launch::async, [&] { return Get(); });
  // From here on the first caller owns the exchange; the delay of 500 ms leaves the second time to
  // join it.
  ASSERT_TRUE(Fake().WaitForRequests(1));
  auto second = std::async(std::launch::async, [&] { return Get(); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && a->has_value());
  ASSERT_TRUE(b && b->has_value()) << (b ? "no token" : b.error().Text());
  EXPECT_EQ(**a, **b);
  EXPECT_EQ((*a)->Token, "shared");
  EXPECT_EQ(BrokerRequests(), 1u);
}

// No order is forced among the eight. The first owns the exchange; the others wait for it or, if
// they start late, find the token in memory, so one request is right either way.
TEST_F(ClusterTokenCacheTest, ManyCallersOneExchange) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("shared", 3600), .delay = 300ms});
  std::vector<std::future<Result>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return Get(); }));
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->Token, "shared");
  }
  EXPECT_EQ(BrokerRequests(), 1u);
}

// For the owner a 500 is an error while 403 and 404 are an empty optional; the waiter sees the
// empty optional in all three cases, so it cannot tell a refusal from a failure.
TEST_F(ClusterTokenCacheTest, WaiterLearnsRefusalOrFailureAsNoToken) {
  struct Case {
    int status;
    bool ownerFails;
  };
  for (const auto& c : {Case{404, false}, Case{403, false}, Case{500, true}}) {
    SCOPED_TRACE(c.status);
    const std::string id = "w-" + std::to_string(c.status);
    const size_t before = BrokerRequests();
    BrokerAnswers(id, {.status = c.status, .delay = 500ms});
    auto owner = std::async(std::launch::async, [&] { return Get(id); });
    ASSERT_TRUE(Fake().WaitForRequests(before + 1));
    auto waiter = std::async(std::launch::async, [&] { return Get(id); });
    auto o = owner.get();
    auto w = waiter.get();
    EXPECT_EQ(!o, c.ownerFails);
    ASSERT_TRUE(w) << w.error().Text();  // the waiter does not learn the owner's error
    EXPECT_FALSE(w->has_value());
    EXPECT_EQ(BrokerRequests(), before + 1);  // and does not retry
  }
}

// The old token ends at 8 seconds and the clock stands at 10. The failed exchange puts nothing in
// its place, so a waiter that took whatever memory holds would get the expired token; it must come
// back without one.
TEST_F(ClusterTokenCacheTest, WaiterAfterAFailedExchangeGetsNoStaleToken) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("old", 10)});
  ASSERT_EQ(Get().value().value().Token, "old");
  clock.Advance(10s);  // "old" is past its ExpiresAt but still in memory
  BrokerAnswers("c1", {.status = 500, .delay = 500ms});
  auto owner = std::async(std::launch::async, [&] { return Get(); });
  ASSERT_TRUE(Fake().WaitForRequests(2));
  auto waiter = std::async(std::launch::async, [&] { return Get(); });
  EXPECT_FALSE(owner.get());
  auto w = waiter.get();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->has_value());
}

// The owner is held for 1500 ms, and the waiter's context ends after about 100 ms by Cancel or 200
// ms by its deadline. A result within one second shows that the wait follows the waiter's own
// context.
TEST_F(ClusterTokenCacheTest, WaitEndsWithTheWaitersContext) {
  struct Case {
    const char* name;
    std::function<Context(const Context&)> make;
    bool cancel;
    std::string want;
  };
  const Case cases[] = {
      {"cancelled", [](const Context& c) { return c.WithCancel(); }, true, "context canceled"},
      {"deadline", [](const Context& c) { return c.WithTimeout(200ms); }, false, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("slow-") + c.name;
    const size_t before = BrokerRequests();
    BrokerAnswers(id, {.status = 200, .body = BrokerBody("late", 3600), .delay = 1500ms});
    auto owner = std::async(std::launch::async, [&] { return Get(id); });
    ASSERT_TRUE(Fake().WaitForRequests(before + 1));

    // Made only once the owner's request is in, as the 200 ms start to run here.
    Context waiterCtx = c.make(ctx);
    const auto start = std::chrono::steady_clock::now();
    auto waiter = std::async(std::launch::async, [&] { return Get(id, &waiterCtx); });
    std::this_thread::sleep_for(100ms);
    if (c.cancel) waiterCtx.Cancel();
    auto w = waiter.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // did not wait for the owner
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Text(), c.want);

    auto o = owner.get();  // the owner is not disturbed
    ASSERT_TRUE(o && o->has_value());
    EXPECT_EQ((*o)->Token, "late");
  }
}

TEST_F(ClusterTokenCacheTest, WaiterWhoseContextAlreadyEndedFailsAtOnce) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("t", 3600), .delay = 1s});
  auto owner = std::async(std::launch::async, [&] { return Get(); });
  ASSERT_TRUE(Fake().WaitForRequests(1));
  auto done = ctx.WithCancel();
  done.Cancel();
  auto w = Get("c1", &done);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "context canceled");
  EXPECT_TRUE(owner.get().has_value());
}

TEST_F(ClusterTokenCacheTest, ClearForgetsTokensAndDenials) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("a1", 3600)});
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("a2", 3600)});
  BrokerAnswers("c2", {.status = 404});
  BrokerAnswers("c2", {.status = 200, .body = BrokerBody("b1", 3600)});
  // c1 and c2 in these two bodies are token texts of cluster c3, not cluster ids.
  BrokerAnswers("c3", {.status = 200, .body = BrokerBody("c1", 3600)});
  BrokerAnswers("c3", {.status = 200, .body = BrokerBody("c2", 3600)});
  ASSERT_EQ(Get("c1").value().value().Token, "a1");
  ASSERT_FALSE(Get("c2").value().has_value());
  ASSERT_EQ(Get("c3").value().value().Token, "c1");

  cache->Clear("c1");  // one cluster
  EXPECT_EQ(Get("c1").value().value().Token, "a2");
  EXPECT_EQ(Get("c3").value().value().Token, "c1");
  EXPECT_EQ(BrokerRequests(), 4u);

  // The clock has not moved, so the denial of c2 would still hold without the clear. c2 and c3
  // each ask again, which brings the count from four to six.
  cache->Clear("");  // every cluster, tokens and denials
  EXPECT_EQ(Get("c2").value().value().Token, "b1");
  EXPECT_EQ(Get("c3").value().value().Token, "c2");
  EXPECT_EQ(BrokerRequests(), 6u);
}

// Clear drops stored tokens and denials but not the exchange under way. A waiter arriving after it
// still joins, and the result is stored as usual, so the last call needs no second request.
TEST_F(ClusterTokenCacheTest, ClearDuringAnExchangeKeepsItsResult) {
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("ct", 3600), .delay = 500ms});
  auto owner = std::async(std::launch::async, [&] { return Get(); });
  ASSERT_TRUE(Fake().WaitForRequests(1));
  cache->Clear("");
  auto waiter = std::async(std::launch::async, [&] { return Get(); });
  EXPECT_EQ(owner.get().value().value().Token, "ct");
  EXPECT_EQ(waiter.get().value().value().Token, "ct");
  EXPECT_EQ(Get().value().value().Token, "ct");  // stored after the Clear
  EXPECT_EQ(BrokerRequests(), 1u);
}

class ClusterTokenCacheDiskTest : public ClusterTokenCacheTest {
 protected:
  void SetUp() override {
    ClusterTokenCacheTest::SetUp();
    disk = std::make_shared<FakeDisk>();
    // Replaces the cache made by the base set-up. The new one needs the fake clock too, or Advance
    // would have no effect on it.
    cache = NewClusterTokenCacheWithDisk(0.8, 60s, disk);
    cache->SetClock(clock.Fn());
  }
  std::shared_ptr<FakeDisk> disk;
};

TEST_F(ClusterTokenCacheDiskTest, FreshDiskTokenIsUsedWithoutTheBroker) {
  const ClusterTokenSet onDisk{"disk", "id", "https://k8s", clock.Now() + 300s};
  disk->stored["c1"] = onDisk;
  LogCapture logs;
  auto got = Get();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, onDisk);
  EXPECT_EQ(BrokerRequests(), 0u);
  EXPECT_EQ(logs.With("DEBUG loaded cluster token from disk cache client_id=c1").size(), 1u);

  EXPECT_EQ(Get().value().value(), onDisk);  // now from memory
  EXPECT_EQ(disk->loads.size(), 1u);
  EXPECT_TRUE(disk->saves.empty());
}

TEST_F(ClusterTokenCacheDiskTest, StaleOrMissingDiskTokenLeadsToTheBrokerAndASave) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> diskLeft;  // nullopt: the load fails
  };
  // A disk token is held to the same rule as one in memory: with 0 seconds left it is no longer
  // used. A failed load is no error for the caller, it only leads on to the broker.
  const Case cases[] = {{"load fails", std::nullopt}, {"expired", -1s}, {"expires now", 0s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives d-none, d--1 and d-0, so that no case finds an earlier case's token in memory.
    const std::string id = std::string("d-") + (c.diskLeft ? std::to_string(c.diskLeft->count()) : "none");
    if (c.diskLeft) disk->stored[id] = ClusterTokenSet{"stale", "", "https://k8s", clock.Now() + *c.diskLeft};
    BrokerAnswers(id, {.status = 200, .body = BrokerBody("minted", 3600)});
    auto got = Get(id);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->Token, "minted");
    ASSERT_FALSE(disk->saves.empty());
    EXPECT_EQ(disk->saves.back().first, id);
    EXPECT_EQ(disk->saves.back().second, **got);
    // With the sign-in it was minted for, so that the store can tell it.
    EXPECT_EQ(disk->mintedWith.back(), "user-token");
  }
}

TEST_F(ClusterTokenCacheDiskTest, FailedSaveIsLoggedAndTheTokenStillReturned) {
  disk->saveError = "permission denied";
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("minted", 3600)});
  LogCapture logs;
  auto got = Get();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->Token, "minted");
  EXPECT_EQ(logs.With("DEBUG failed to persist cluster token to disk client_id=c1 error=\"permission denied\"").size(),
            1u);
  EXPECT_EQ(Get().value().value().Token, "minted");  // kept in memory
  EXPECT_EQ(BrokerRequests(), 1u);
}

TEST_F(ClusterTokenCacheDiskTest, NothingIsSavedAfterRefusalOrFailure) {
  BrokerAnswers("c1", {.status = 404});
  BrokerAnswers("c2", {.status = 500});
  EXPECT_FALSE(Get("c1").value().has_value());
  EXPECT_FALSE(Get("c2"));
  EXPECT_TRUE(disk->saves.empty());
}

TEST_F(ClusterTokenCacheDiskTest, DiskWorkRunsWithoutTheLock) {
  // Each of these would deadlock if the cache's mutex were held around disk work.
  disk->duringLoad = [this] { cache->Clear("other"); };
  disk->duringSave = [this] { cache->Clear("other"); };
  // c1 is not in stored, so the load fails, the broker mints and the save follows: both hooks run
  // in this one call.
  BrokerAnswers("c1", {.status = 200, .body = BrokerBody("minted", 3600)});
  auto got = Get();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(disk->saves.size(), 1u);
}

// The owner stops inside the load until release is set, so the waiter comes while the disk is
// being read. One load and no request show that callers share the disk step too. A second load
// would set loading twice, which throws.
TEST_F(ClusterTokenCacheDiskTest, WaitersShareADiskLoad) {
  disk->stored["c1"] = ClusterTokenSet{"disk", "", "https://k8s", clock.Now() + 300s};
  std::promise<void> loading, release;
  // Shared, because std::function needs a copyable callable and a plain std::future can only be
  // moved.
  auto releaseFuture = release.get_future().share();
  disk->duringLoad = [&, releaseFuture] {
    loading.set_value();
    releaseFuture.wait();
  };
  auto owner = std::async(std::launch::async, [&] { return Get(); });
  loading.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return Get(); });
  std::this_thread::sleep_for(100ms);
  release.set_value();
  EXPECT_EQ(owner.get().value().value().Token, "disk");
  EXPECT_EQ(waiter.get().value().value().Token, "disk");
  EXPECT_EQ(disk->loads.size(), 1u);
  EXPECT_EQ(BrokerRequests(), 0u);
}

}  // namespace
}  // namespace zrk::client
