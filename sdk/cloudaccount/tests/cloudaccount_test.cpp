/*
 * Runs the SDK against a fake HTTP server and checks the requests sent, the records returned, the
 * log lines and the error texts. Most tests set an answer for a method and path, make one call,
 * and compare what came back. The fake keeps recorded requests across the calls of a test, so
 * looping tests check the last one or go through them all at the end. The closing tests need no
 * server: they cover conversion, display names, the JSON form and account paths.
 */
#include <gtest/gtest.h>

#include "core/http/http.hpp"
#include "core/json/value.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "testing/fake_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/platform_test.hpp"

namespace zrk::cloudaccount {
namespace {

using testkit::Answer;
using testkit::LogCapture;
using testkit::RecordedRequest;

// Held as a std::string because the tests join it with "+" and ids, which a string_view does not
// allow.
const std::string kPath(kCloudAccountsPath);

class CloudAccountTest : public testkit::PlatformTest {
 protected:
  // A persona of organisation org-7 that holds no token.
  void SetUp() override {
    // The base goes first; the persona assigned below then replaces whatever it left there.
    PlatformTest::SetUp();
    persona = std::make_shared<auth::Persona>();
    persona->Identity.OrgID = "org-7";
  }

  // Builds a new SDK on each call, so no state of one carries over to the next case.
  SDK Sdk() { return NewSDK(settings, persona); }

  RecordedRequest Only() {
    auto reqs = Fake().Requests();
    // An EXPECT, since gtest's ASSERT macros return without a value and this function must return
    // one. The empty check below keeps front() from being called on an empty vector.
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? RecordedRequest{} : reqs.front();
  }
};

TEST_F(CloudAccountTest, NewSDKKeepsSettingsPersonaAndAPIBase) {
  auto sdk = Sdk();
  EXPECT_EQ(sdk.Settings, settings);
  EXPECT_EQ(sdk.Persona, persona);
  // The client must point at the API base of the same settings, which the error texts in later
  // tests also contain.
  EXPECT_EQ(sdk.Client.BaseURL, apis);
  EXPECT_EQ(sdk.Client.Persona, persona);
}

TEST_F(CloudAccountTest, ListConvertsEveryObjectInOrderAndLogsTheCount) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
  };
  // A "null" body counts as an empty list, not as a failure. The ids 2 and 1 show that the
  // answer's order is kept and nothing is sorted.
  const Case cases[] = {
      {"[]", {}},
      {"null", {}},
      {R"([{"id":2,"name":"b","provider":"lxd"},{"id":1,"name":"a","provider":"aws"}])", {"b", "a"}},
  };
  for (const auto& c : cases) {
    // One capture per case, so the single record expected below belongs to this call.
    LogCapture logs;
    Fake().On("GET", kPath, Answer{.body = c.body});
    auto got = Sdk().List(ctx);
    // Must be an ASSERT: the value is dereferenced below, and a failed result has none.
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<std::string> names;
    for (auto& a : *got) names.push_back(a.Name);
    EXPECT_EQ(names, c.names) << c.body;
    auto rec = logs.With("listed cloud accounts");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_NE(rec[0].find(fmt::format("DEBUG listed cloud accounts count={}", c.names.size())), std::string::npos)
        << rec[0];
  }
  // Looks at the requests of all three cases together, as they differ in their answers and not in
  // what is sent.
  for (const auto& r : Fake().Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.query, "max=1000");
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(CloudAccountTest, ListAndGetByProviderFailures) {
  Fake().On("GET", kPath, Answer{.status = 500, .body = "boom"});
  auto failed = Sdk().List(ctx);
  ASSERT_FALSE(failed);
  // The text runs from the outside in: the SDK's step, the status, method and full URL with its
  // query, then the body.
  EXPECT_EQ(failed.error().Text(),
            fmt::format("listing cloud accounts: HTTP 500 from GET {}{}?max=1000: boom", apis, kPath));

  // A single object where an array is expected fails in decoding. The prefix alone is compared, as
  // the rest is the decoder's wording.
  Fake().On("GET", kPath, Answer{.body = R"({"id":1})"});
  auto object = Sdk().List(ctx);
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().Text().starts_with("parsing cloud accounts response: ")) << object.error().Text();

  // GetByProvider passes List's error on unchanged.
  Fake().On("GET", kPath, Answer{.status = 502, .body = "down"});
  auto byProvider = Sdk().GetByProvider(ctx, "lxd");
  ASSERT_FALSE(byProvider);
  // The prefix is List's own; a second wrapping by GetByProvider would put other words in front.
  EXPECT_TRUE(byProvider.error().Text().starts_with("listing cloud accounts: HTTP 502")) << byProvider.error().Text();
}

TEST_F(CloudAccountTest, GetByProviderFoldsCase) {
  Fake().On("GET", kPath,
            Answer{.body = R"([{"id":1,"provider":"LXD"},{"id":2,"provider":"aws"},{"id":3,"provider":"lxd"}])"});
  // The argument matches neither spelling in the answer exactly, so ids 1 and 3 are found by
  // folding case alone.
  auto got = Sdk().GetByProvider(ctx, "Lxd");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID, 1);
  EXPECT_EQ((*got)[1].ID, 3);
  // The provider is absent from the query, which shows that the filtering happens after the answer
  // arrives.
  EXPECT_EQ(Only().query, "max=1000");
}

TEST_F(CloudAccountTest, GetMatchesTheIntegerPartOfNumericIDs) {
  // The text "7" is skipped though it looks right, and 7.9 counts as 7 and hides the later exact
  // 7. -3.5 gives -3, because the fraction is cut towards zero; rounding down would give -4.
  const std::string body =
      R"([{"id":"7","name":"string id"},{"id":7.9,"name":"seven"},{"id":7,"name":"later seven"},{"id":-3.5,"name":"minus"}])";
  struct Case {
    std::int64_t id;
    std::optional<std::string> name;
  };
  const Case cases[] = {{7, "seven"}, {-3, "minus"}, {8, std::nullopt}};
  for (const auto& c : cases) {
    Fake().On("GET", kPath, Answer{.body = body});
    auto got = Sdk().Get(ctx, c.id);
    ASSERT_TRUE(got) << got.error().Text();
    // Stops on a mismatch, so the dereference below is reached only with an account present.
    ASSERT_EQ(got->has_value(), c.name.has_value()) << c.id;
    if (c.name) {
      EXPECT_EQ((*got)->Name, *c.name);
    }
  }
  for (const auto& r : Fake().Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.query, "search=&max=1000");
  }
}

TEST_F(CloudAccountTest, GetByNameSendsTheNameQueryEncodedAndMatchesExactly) {
  // Holds characters that mean something in a query: a bare "&" would end the value and "#" would
  // start a fragment.
  const std::string name = "my acct & #1 = x";
  // Three near misses and hits: id 1 differs in case, id 2 is exact, and id 3 has a number for a
  // name, which must be passed over. Doubled braces are fmt's escape for single ones, and Marshal
  // supplies the quotes around the name.
  const std::string body =
      fmt::format(R"([{{"id":1,"name":"MY ACCT & #1 = X"}},{{"id":2,"name":{}}},{{"id":3,"name":5}}])",
                  json::Marshal(json::Value(name)));
  Fake().On("GET", kPath, Answer{.body = body});
  auto got = Sdk().GetByName(ctx, name);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->ID, 2);
  // Checked before the second lookup, because Only expects exactly one recorded request.
  EXPECT_EQ(Only().query, "search=my+acct+%26+%231+%3D+x&max=10");

  Fake().On("GET", kPath, Answer{.body = body});
  // Differs from id 2 by one capital letter. The fake answers with the same body, so the miss
  // comes from the comparison in GetByName.
  auto caseDiffers = Sdk().GetByName(ctx, "My acct & #1 = x");
  ASSERT_TRUE(caseDiffers);
  EXPECT_FALSE(caseDiffers->has_value());
}

TEST_F(CloudAccountTest, GetAndGetByNameFailures) {
  struct Case {
    Answer answer;
    bool byName;
    std::string prefix;
  };
  // The first two are refused by status. The other three leave the status at its default and fail
  // on the body: an object instead of an array, an array holding a number, and no JSON at all.
  const Case cases[] = {
      {{.status = 503, .body = "x"}, false, "searching cloud accounts: HTTP 503 from GET "},
      {{.status = 503, .body = "x"}, true, "searching cloud accounts by name: HTTP 503 from GET "},
      {{.body = "{}"}, false, "parsing cloud accounts: "},
      {{.body = "[1]"}, true, "parsing cloud accounts: "},
      {{.body = ""}, true, "parsing cloud accounts: "},
  };
  for (const auto& c : cases) {
    Fake().On("GET", kPath, c.answer);
    auto sdk = Sdk();
    // Both calls return the same type, so one expression can choose between them.
    auto got = c.byName ? sdk.GetByName(ctx, "n") : sdk.Get(ctx, 1);
    ASSERT_FALSE(got) << c.prefix;
    EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << got.error().Text();
  }
}

TEST_F(CloudAccountTest, CreateBuildsTheBodyFromItsArguments) {
  struct Case {
    std::string type;
    std::string description;
    std::optional<Object> attributes;
    bool assisted;
    std::string wantBody;
  };
  // "AWS" still sends the assisted flag, even when false, and gets the default description. "gcp"
  // is asked for as assisted yet sends no flag, and its empty attributes arrive as an empty
  // object. "lxd" shows attribute values keeping their JSON types.
  const Case cases[] = {
      {"AWS", "", std::nullopt, false,
       R"({"account_type":"AWS","assisted_cloud_account":false,"description":"acc cloud account","name":"acc","organization_id":"org-7"})"},
      {"gcp", "mine", Object{}, true,
       R"({"account_type":"gcp","additional_attributes":{},"description":"mine","name":"acc","organization_id":"org-7"})"},
      {"lxd", "d", Object{{"lxd_server_url", "https://10.0.0.1"}, {"cluster", true}}, true,
       R"({"account_type":"lxd","additional_attributes":{"cluster":true,"lxd_server_url":"https://10.0.0.1"},"description":"d","name":"acc","organization_id":"org-7"})"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // The provider "x" matches none of the types sent, so finding it in the result proves that the
    // record is read from the answer.
    Fake().On("POST", kPath, Answer{.status = 201, .body = R"({"id":12,"name":"acc","provider":"x","in_use":false})"});
    auto got = Sdk().Create(ctx, "acc", c.type, c.description, c.attributes, c.assisted);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->ID, 12);
    EXPECT_EQ(got->Provider, "x");
    auto reqs = Fake().Requests();
    ASSERT_FALSE(reqs.empty());
    // The newest request is the one of this case; those of earlier cases are still in the list.
    EXPECT_EQ(reqs.back().method, "POST");
    EXPECT_EQ(reqs.back().path, kPath);
    auto sent = json::Parse(reqs.back().body);
    ASSERT_TRUE(sent);
    // Both sides are parsed first, so the order of members does not matter.
    EXPECT_EQ(*sent, *json::Parse(c.wantBody)) << reqs.back().body;
    auto rec = logs.With("created cloud account");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_NE(rec[0].find("INFO created cloud account name=acc"), std::string::npos) << rec[0];
  }
}

TEST_F(CloudAccountTest, CreateWithoutPersonaAbortsBeforeSending) {
  auto sdk = NewSDK(settings, nullptr);
  auto got = sdk.Create(ctx, "acc", "aws", "", std::nullopt, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "authenticated persona required");
  // Find looks for the typed error behind the general one; its subject and log message are
  // separate from the text checked above.
  auto* abort = got.error().Find<corvaneerr::AbortError>();
  ASSERT_NE(abort, nullptr);
  EXPECT_EQ(abort->Subject, "Cloud Account Authentication Failed");
  EXPECT_EQ(abort->LogMessage, "missing persona");
  // The missing persona is noticed before anything goes out.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(CloudAccountTest, CreateFailures) {
  Fake().On("POST", kPath, Answer{.status = 422, .body = "bad name"});
  auto refused = Sdk().Create(ctx, "acc", "aws", "", std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            fmt::format("creating cloud account: HTTP 422 from POST {}{}: bad name", apis, kPath));

  // The status says created, but an array is no account, so the call still fails, this time in
  // parsing.
  Fake().On("POST", kPath, Answer{.status = 201, .body = "[1]"});
  auto notObject = Sdk().Create(ctx, "acc", "aws", "", std::nullopt, false);
  ASSERT_FALSE(notObject);
  EXPECT_TRUE(notObject.error().Text().starts_with("parsing create response: ")) << notObject.error().Text();
}

// The answer's status decides, never the text of its body.
TEST_F(CloudAccountTest, DeleteClassifiesFailuresByStatus) {
  struct Case {
    Answer answer;
    std::string want;
    std::string subject;  // empty: not an AbortError
  };
  const std::string url = apis + kPath + "/42";
  // The last two bodies quote other statuses: a 500 mentioning 404 and a 409 mentioning 400 must
  // both stay plain wrapped failures. Only the real 404 and 400 become AbortErrors.
  const Case cases[] = {
      {{.status = 404, .body = "gone"}, "cloud account 42 not found", "Not Found"},
      {{.status = 400, .body = "{\"detail\":\"in use\"}"},
       "cannot delete cloud account 42: it is currently in use",
       "Cloud Account In Use"},
      {{.status = 500, .body = "boom"}, "deleting cloud account 42: HTTP 500 from DELETE " + url + ": boom", ""},
      {{.status = 500, .body = "HTTP 404 from upstream"},
       "deleting cloud account 42: HTTP 500 from DELETE " + url + ": HTTP 404 from upstream",
       ""},
      {{.status = 409, .body = "HTTP 400"},
       "deleting cloud account 42: HTTP 409 from DELETE " + url + ": HTTP 400",
       ""},
  };
  for (const auto& c : cases) {
    Fake().On("DELETE", kPath + "/42", c.answer);
    auto st = Sdk().Delete(ctx, 42);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().Text(), c.want);
    auto* abort = st.error().Find<corvaneerr::AbortError>();
    if (c.subject.empty()) {
      EXPECT_EQ(abort, nullptr) << c.want;
    } else {
      ASSERT_NE(abort, nullptr) << c.want;
      EXPECT_EQ(abort->Subject, c.subject);
      // For a 400 the log message is shorter than the error text; for a 404 the two are equal.
      EXPECT_EQ(abort->LogMessage, c.answer.status == 404 ? "cloud account 42 not found" : "cloud account 42 in use");
    }
  }
  for (const auto& r : Fake().Requests()) {
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.path, kPath + "/42");
  }
}

TEST_F(CloudAccountTest, DeleteSuccessLogsAndTransportFailureIsWrapped) {
  {
    // Scoped to this block, so the capture ends before the server is stopped.
    LogCapture logs;
    // A negative id keeps its minus sign in the path.
    Fake().On("DELETE", kPath + "/-5", Answer{.status = 204});
    ASSERT_TRUE(Sdk().Delete(ctx, -5));
    auto rec = logs.With("deleted cloud account");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_NE(rec[0].find("INFO deleted cloud account id=-5"), std::string::npos) << rec[0];
  }
  // With the server gone there is no status to classify, so Delete takes its last branch.
  Fake().Stop();
  auto st = Sdk().Delete(ctx, 9);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("deleting cloud account 9: request failed for DELETE "))
      << st.error().Text();
  // Wrapping adds words in front but keeps the original error type findable.
  EXPECT_TRUE(st.error().Has<http::TransportError>());
}

TEST(FromAPIResponseTest, ReadsMembersOfTheExpectedTypeOnly) {
  struct Case {
    std::string json;
    CloudAccount want;
  };
  CloudAccount full;
  full.ID = 3;
  full.Provider = "lxd";
  full.Name = "site";
  full.Description = "d";
  // The nested value must come through as it is, with its array and its null.
  full.Attributes = {{"lxd_server_url", "https://h"}, {"nested", json::Value::parse(R"({"a":[1,null]})")}};
  full.AssistedCloudAccount = true;
  full.InUse = true;
  CloudAccount camel;
  camel.AssistedCloudAccount = true;
  camel.InUse = true;
  // Equal to a default record; the fields are spelled out because the case is about false under
  // the snake_case key beating true under the camelCase one.
  CloudAccount preferSnake;
  preferSnake.InUse = false;
  preferSnake.AssistedCloudAccount = false;
  // 3.99 becomes id 3, and the created_at of the first case leaves no trace in the record. In the
  // second, each member has the wrong type, so the result is a default record. 1e300 lies beyond
  // 64 bits and leaves the id at 0.
  const Case cases[] = {
      {R"({"id":3.99,"provider":"lxd","name":"site","description":"d","attributes":{"lxd_server_url":"https://h","nested":{"a":[1,null]}},
          "assisted_cloud_account":true,"in_use":true,"created_at":"2024-01-01T00:00:00Z"})",
       full},
      {R"({"id":"3","provider":1,"name":null,"description":[],"attributes":[1],"assisted_cloud_account":"yes","in_use":1})",
       {}},
      {R"({"assistedCloudAccount":true,"inUse":true})", camel},
      {R"({"assisted_cloud_account":false,"assistedCloudAccount":true,"in_use":false,"inUse":true})", preferSnake},
      {R"({"id":1e300})", {}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    auto obj = json::Decode<Object>(c.json);
    ASSERT_TRUE(obj) << c.json;
    // The defaulted equality compares all fields, so one filled by mistake fails the case too.
    EXPECT_EQ(FromAPIResponse(*obj), c.want) << c.json;
  }
}

TEST(ProviderDisplayTest, KnownNamesAndUpperCaseOtherwise) {
  // Mixed spellings reach the known names, since the lookup ignores case. Others are upper-cased
  // whole, and an empty provider stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"aws", "AWS"}, {"AWS", "AWS"}, {"Gcp", "Google Cloud"},  {"azure", "Azure"}, {"ON_PREM", "On-Premises"},
      {"lxd", "LXD"}, {"", ""},       {"custom-x", "CUSTOM-X"},
  };
  for (const auto& [provider, want] : cases) {
    CloudAccount a;
    a.Provider = provider;
    EXPECT_EQ(a.ProviderDisplay(), want) << provider;
  }
}

TEST(CloudAccountJSONTest, LeavesOutEmptyDescriptionAttributesAndTimes) {
  CloudAccount a;
  a.ID = 5;
  a.Provider = "aws";
  a.Name = "n";
  // Compared as text, so the order of members counts here. The false flags are written; the empty
  // description, attributes and times are not.
  EXPECT_EQ(json::Encode(a), R"({"id":5,"provider":"aws","name":"n","assisted_cloud_account":false,"in_use":false})");
  a.Description = "d";
  a.Attributes = {{"k", 1}};
  // Set by hand, since FromAPIResponse leaves the times unset. UpdatedAt stays unset and must be
  // missing from the text below.
  a.CreatedAt = Time::Date(2024, 3, 1, 12, 0, 0, 0, 0);
  a.InUse = true;
  EXPECT_EQ(
      json::Encode(a),
      R"({"id":5,"provider":"aws","name":"n","assisted_cloud_account":false,"description":"d","attributes":{"k":1},)"
      R"("created_at":"2024-03-01T12:00:00Z","in_use":true})");
}

TEST(AccountPathTest, IdentifierIsOneDecimalSegment) {
  EXPECT_EQ(AccountPath(42), "/admin/management/cloud_accounts/42");
  // The minus sign passes through the escaping unchanged.
  EXPECT_EQ(AccountPath(-1), "/admin/management/cloud_accounts/-1");
}

}  // namespace
}  // namespace zrk::cloudaccount
