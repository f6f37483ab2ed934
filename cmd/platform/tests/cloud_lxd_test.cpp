// The LXD trust of cloud accounts, in process: certificate choice and
// confirmation, onboarding against a loopback LXD server, attribute merges,
// the checked PATCH and the trust removal.

#include "cmd/platform/cloud_lxd.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "cmd/platform/cloud.hpp"
#include "cmd/platform/tests/cloud_test_support.hpp"
#include "core/base/gostr.hpp"
#include "core/json/value.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd {
namespace {

namespace ca = cloudaccount;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

ca::Object Obj(std::string_view text) {
  ca::Object m;
  const json::Value doc = J(text);
  for (const auto& [k, v] : doc.items()) m[k] = v;
  return m;
}

// "SHA256:AB:CD:..." as a user may paste it.
std::string Pasted(const std::string& fp) {
  std::string out = "  SHA256:";
  for (std::size_t i = 0; i < fp.size(); i += 2) {
    if (i) out += ':';
    out += static_cast<char>(std::toupper(fp[i]));
    out += static_cast<char>(std::toupper(fp[i + 1]));
  }
  return out + " ";
}

class ResolveServerCert : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = testkit::TestCa::Shared()->Issue({.dnsNames = {"lxd.invalid"}});
    ASSERT_TRUE(c);
    cert = *c;
    fp = *lxd::Fingerprint(cert.certPem);
    auto o = testkit::TestCa::Shared()->Issue({.dnsNames = {"other.invalid"}});
    ASSERT_TRUE(o);
    other = *o;
  }

  ServerCertOptions Options(std::string file, std::string accept, bool interactive, std::string fetched) {
    return ServerCertOptions{
        .certFile = std::move(file),
        .acceptFingerprint = std::move(accept),
        .interactive = interactive,
        .in = &in,
        .out = &out,
        .fetch = [this, fetched](const std::string& url) -> Expected<std::string> {
          fetchedFrom.push_back(url);
          if (fetched == "fail") return Fail("connecting to LXD server 127.0.0.1:1: connect: Connection refused");
          return fetched;
        },
    };
  }

  testkit::CertFiles cert, other;
  std::string fp;
  std::istringstream in;
  std::ostringstream out;
  std::vector<std::string> fetchedFrom;
};

TEST_F(ResolveServerCert, AFileWinsOverTheServerAndIsCheckedAgainstTheFingerprint) {
  auto got = resolveLXDServerCert("https://lxd:8443", Options(cert.certFile, Pasted(fp), false, "unused"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, cert.certPem);
  EXPECT_TRUE(fetchedFrom.empty());
  EXPECT_EQ(out.str(),
            fmt::format("Using LXD server certificate from {} (SHA-256 fingerprint {})\n", cert.certFile, fp));

  const std::string otherFp = *lxd::Fingerprint(other.certPem);
  struct Case {
    std::string file, accept, err;
  };
  const Case cases[] = {
      {other.certFile, fp,
       fmt::format("--lxd-server-cert fingerprint {} does not match --accept-fingerprint {}", otherFp, fp)},
      {"/nonexistent/lxd.crt", "", "reading --lxd-server-cert: open /nonexistent/lxd.crt: no such file or directory"},
      {other.keyFile, "",
       fmt::format("--lxd-server-cert {}: PEM block is \"PRIVATE KEY\", want CERTIFICATE", other.keyFile)},
  };
  for (const auto& c : cases) {
    auto bad = resolveLXDServerCert("https://lxd:8443", Options(c.file, c.accept, true, "unused"));
    ASSERT_FALSE(bad) << c.file;
    EXPECT_EQ(bad.error().Text(), c.err);
  }
  EXPECT_TRUE(fetchedFrom.empty());
}

TEST_F(ResolveServerCert, AFetchedCertificateNeedsTheFingerprintOrAYes) {
  const std::string shown =
      fmt::format("LXD server https://lxd:8443 presented a certificate with SHA-256 fingerprint\n  {}\n", fp);
  const std::string question =
      "Check it against `lxc info | grep certificate_fingerprint` on the server. Trust this certificate? [y/N]: ";
  struct Case {
    std::string name, accept;
    bool interactive;
    std::string answer, err;  // err empty: trusted
    bool asked;
  };
  const std::string noTerminal =
      "cannot confirm the LXD server certificate without a terminal; check the fingerprint on the server "
      "(`lxc info | grep certificate_fingerprint`) and pass --accept-fingerprint <sha256>, or pass "
      "--lxd-server-cert <file>";
  const Case cases[] = {
      {"accepted, no question", Pasted(fp), true, "", "", false},
      {"other fingerprint", "abcd", true, "",
       fmt::format("LXD server certificate fingerprint {} does not match --accept-fingerprint abcd", fp), false},
      {"y", "", true, "y\n", "", true},
      {"YES with blanks", "", true, "  YES \t\n", "", true},
      {"Yes at end of input", "", true, "Yes", "", true},
      {"yep", "", true, "yep\n", "LXD server certificate not trusted", true},
      {"n", "", true, "n\n", "LXD server certificate not trusted", true},
      {"empty line", "", true, "\n", "LXD server certificate not trusted", true},
      {"end of input", "", true, "", "LXD server certificate not trusted", true},
      {"nobody to ask", "", false, "y\n", noTerminal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in.clear();
    in.str(c.answer);
    out.str("");
    auto got = resolveLXDServerCert("https://lxd:8443", Options("", c.accept, c.interactive, cert.certPem));
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, cert.certPem);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
    }
    EXPECT_EQ(out.str(), c.asked ? shown + question : shown);
  }
  EXPECT_EQ(fetchedFrom.size(), std::size(cases));
}

// The account's URL, as the platform answered it, is shown escaped.
TEST_F(ResolveServerCert, TheServerURLIsShownEscaped) {
  auto got = resolveLXDServerCert("https://lxd:8443/\x1b]8;;http://evil/\x1b\\x", Options("", fp, false, cert.certPem));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(out.str(), fmt::format("LXD server https://lxd:8443/\\x1b]8;;http://evil/\\x1b\\x presented a certificate "
                                   "with SHA-256 fingerprint\n  {}\n",
                                   fp));
}

TEST_F(ResolveServerCert, FetchFailuresAndAMissingURL) {
  auto failed = resolveLXDServerCert("https://lxd:8443", Options("", fp, true, "fail"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "fetching LXD server certificate: connecting to LXD server 127.0.0.1:1: connect: Connection refused");
  auto junk = resolveLXDServerCert("https://lxd:8443", Options("", fp, true, "junk"));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().Text(), "LXD server certificate: no PEM data found");
  auto none = resolveLXDServerCert("", Options("", fp, true, cert.certPem));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "cannot fetch the LXD server certificate: the account has no 'lxd_server_url'");
  EXPECT_EQ(fetchedFrom.size(), 2u);
}

TEST(DefaultServerCertOptions, JSONOutputNeverAsks) {
  auto o = defaultServerCertOptions("f.pem", "ab", true);
  EXPECT_EQ(o.certFile, "f.pem");
  EXPECT_EQ(o.acceptFingerprint, "ab");
  EXPECT_FALSE(o.interactive);
  EXPECT_TRUE(o.fetch);
  EXPECT_NE(o.in, nullptr);
  EXPECT_NE(o.out, nullptr);
}

// Against both dialects of the server: LXD 5.0 and servers with
// "explicit_trust_token".
class RegisterClient : public ::testing::TestWithParam<cloudtest::LxdFake::Dialect> {
 protected:
  std::string TokenBody(const std::string& token) const {
    const bool explicitToken = GetParam() == cloudtest::LxdFake::Dialect::kExplicitTrustToken;
    return json::Value{{"type", "client"}, {explicitToken ? "trust_token" : "password", token}}.dump();
  }
  std::size_t Posts() const {
    std::size_t n = 0;
    for (const auto& r : lxdServer.Requests()) n += r.method == "POST";
    return n;
  }
  void SetUp() override { ASSERT_TRUE(lxdServer.Start()); }
  ServerCertOptions Options() {
    ServerCertOptions o;
    o.acceptFingerprint = *lxd::Fingerprint(lxdServer.ServerCertPem());
    o.out = &out;
    o.fetch = [](const std::string& url) { return lxd::FetchServerCertificate(url, lxd::kFetchTimeout); };
    return o;
  }
  cloudtest::LxdFake lxdServer{"tok-1", GetParam()};
  std::ostringstream out;
};

INSTANTIATE_TEST_SUITE_P(Dialects, RegisterClient,
                         ::testing::Values(cloudtest::LxdFake::Dialect::kLxd50,
                                           cloudtest::LxdFake::Dialect::kExplicitTrustToken),
                         [](const auto& info) {
                           return info.param == cloudtest::LxdFake::Dialect::kLxd50 ? "Lxd50" : "ExplicitTrustToken";
                         });

TEST_P(RegisterClient, IncompleteAttributesFailBeforeAnythingIsContacted) {
  const std::string url = lxdServer.Url();
  struct Case {
    std::string attrs, err;
  };
  const std::string needs = "LXD accounts require 'lxd_server_url' and 'lxd_token' in --attributes";
  const Case cases[] = {
      {"{}", needs},
      {fmt::format(R"({{"lxd_server_url":"{}"}})", url), needs},
      {fmt::format(R"({{"lxd_server_url":"{}","lxd_token":7}})", url), needs},
      {R"({"lxd_server_url":"","lxd_token":"tok-1"})", needs},
      {fmt::format(R"({{"lxd_server_url":"{}","lxd_token":"tok-1","lxd_server_cert":null}})", url),
       R"(set "lxd_server_cert" with --lxd-server-cert or --accept-fingerprint, not --attributes)"},
  };
  for (const auto& c : cases) {
    ca::Object attrs = Obj(c.attrs);
    const ca::Object before = attrs;
    auto st = registerLXDClient(attrs, Options());
    ASSERT_FALSE(st) << c.attrs;
    EXPECT_EQ(st.error().Text(), c.err);
    EXPECT_EQ(attrs, before) << "the token stays when nothing was done";
  }
  EXPECT_TRUE(lxdServer.Requests().empty());
  EXPECT_EQ(out.str(), "");
}

TEST_P(RegisterClient, RegistersANewCertificateAndKeepsTheTokenFromThePlatform) {
  struct Case {
    json::Value cluster;
    std::string query;
  };
  const Case cases[] = {{true, "all_projects=true"}, {"true", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster.dump());
    ca::Object attrs = Obj(fmt::format(R"({{"lxd_server_url":"{}","lxd_token":"tok-1","zone":"a"}})", lxdServer.Url()));
    if (!c.cluster.is_null()) attrs["cluster"] = c.cluster;
    auto st = registerLXDClient(attrs, Options());
    ASSERT_TRUE(st) << st.error().Text();

    EXPECT_FALSE(attrs.contains("lxd_token"));
    EXPECT_EQ(attrs["zone"], "a");
    EXPECT_EQ(attrs["lxd_server_cert"], lxdServer.ServerCertPem());
    ASSERT_TRUE(attrs["lxd_client_cert"].is_string());
    ASSERT_TRUE(attrs["lxd_client_key"].is_string());
    EXPECT_THAT(attrs["lxd_client_key"].get<std::string>(), StartsWith("-----BEGIN EC PRIVATE KEY-----"));

    auto reqs = lxdServer.Requests();
    ASSERT_FALSE(reqs.empty());
    ASSERT_GE(reqs.size(), 2u);
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/1.0/certificates");
    EXPECT_EQ(r.query, c.query);
    // The server was asked first, with the same certificate.
    const auto& asked = reqs[reqs.size() - 2];
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.path, "/1.0");
    EXPECT_EQ(asked.clientFingerprint, r.clientFingerprint);
    EXPECT_EQ(J(r.body), J(TokenBody("tok-1")));
    // The certificate stored for the platform is the one the server now trusts.
    EXPECT_EQ(r.clientFingerprint, *lxd::Fingerprint(attrs["lxd_client_cert"].get<std::string>()));
    EXPECT_TRUE(lxdServer.Trusts(r.clientFingerprint));
  }
}

TEST_P(RegisterClient, ARefusedRegistrationAddsNoCertificate) {
  ca::Object attrs = Obj(fmt::format(R"({{"lxd_server_url":"{}","lxd_token":"wrong"}})", lxdServer.Url()));
  auto st = registerLXDClient(attrs, Options());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "registering LXD client certificate: LXD API error: HTTP 403: not authorized");
  EXPECT_EQ(attrs, Obj(fmt::format(R"({{"lxd_server_url":"{}"}})", lxdServer.Url())));

  ca::Object mismatch = Obj(fmt::format(R"({{"lxd_server_url":"{}","lxd_token":"tok-1"}})", lxdServer.Url()));
  auto opts = Options();
  opts.acceptFingerprint = "00";
  auto st2 = registerLXDClient(mismatch, opts);
  ASSERT_FALSE(st2);
  EXPECT_THAT(st2.error().Text(), StartsWith("LXD server certificate fingerprint "));
  EXPECT_EQ(Posts(), 1u);
}

TEST(MergeAttributes, ChangesApplyToACopy) {
  const ca::Object current = Obj(R"({"a":1,"b":{"x":1,"y":2},"lxd_server_cert":"PEM"})");
  struct Case {
    std::string changes, want, err;
  };
  const Case cases[] = {
      {"", R"({"a":1,"b":{"x":1,"y":2},"lxd_server_cert":"PEM"})", ""},
      {"null", R"({"a":1,"b":{"x":1,"y":2},"lxd_server_cert":"PEM"})", ""},
      {R"({"a":null,"c":"new"})", R"({"b":{"x":1,"y":2},"c":"new","lxd_server_cert":"PEM"})", ""},
      {R"({"b":{"x":5}})", R"({"a":1,"b":{"x":5},"lxd_server_cert":"PEM"})", ""},
      {R"({"gone":null})", R"({"a":1,"b":{"x":1,"y":2},"lxd_server_cert":"PEM"})", ""},
      {"[1]", "", "invalid attributes JSON: "},
      {"{nope", "", "invalid attributes JSON: "},
      {R"({"lxd_server_cert":null})", "",
       R"(set "lxd_server_cert" with --lxd-server-cert or --refresh-lxd-server-cert, not --attributes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    auto got = mergeAttributes(current, c.changes);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, Obj(c.want));
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().Text(), StartsWith(c.err));
      if (!c.err.ends_with(": ")) {
        EXPECT_EQ(got.error().Text(), c.err);
      }
    }
  }
  EXPECT_EQ(current, Obj(R"({"a":1,"b":{"x":1,"y":2},"lxd_server_cert":"PEM"})"));
  auto fromNone = mergeAttributes({}, R"({"a":2})");
  ASSERT_TRUE(fromNone);
  EXPECT_EQ(*fromNone, Obj(R"({"a":2})"));
}

TEST(AttributesEqual, ComparesAsGenericJSON) {
  ca::Object ints;
  ints["n"] = 1;
  ints["l"] = json::Value::array({1, 2});
  struct Case {
    ca::Object a, b;
    bool want;
  };
  const Case cases[] = {
      {{}, {}, true},
      {ints, Obj(R"({"n":1.0,"l":[1,2]})"), true},
      {ints, Obj(R"({"n":1,"l":[2,1]})"), false},
      {Obj(R"({"a":{"b":"c"}})"), Obj(R"({"a":{"b":"c"}})"), true},
      {Obj(R"({"a":{"b":"c"}})"), Obj(R"({"a":{"b":"d"}})"), false},
      {Obj(R"({"a":null})"), {}, false},
      {Obj(R"({"a":"1"})"), Obj(R"({"a":1})"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attributesEqual(c.a, c.b), c.want) << json::Value(c.a).dump() << " vs " << json::Value(c.b).dump();
    EXPECT_EQ(attributesEqual(c.b, c.a), c.want);
  }
}

// Records the PATCH and answers with a fixed text.
class FakePatcher final : public CloudAccountPatcher {
 public:
  explicit FakePatcher(Expected<std::string> answer) : answer_(std::move(answer)) {}
  Expected<std::string> Patch(const Context&, const std::string& path, const json::Value& body) override {
    calls.push_back({path, body});
    return answer_;
  }
  std::vector<std::pair<std::string, json::Value>> calls;

 private:
  Expected<std::string> answer_;
};

TEST(PatchCloudAccount, SendsTheFullMapAndChecksItWasApplied) {
  const ca::Object attrs = Obj(R"({"zone":"a","n":1})");
  struct Case {
    std::string name;
    std::optional<std::string> description;
    std::optional<ca::Object> attributes;
    Expected<std::string> answer;
    std::string body, err;  // body empty: nothing sent
  };
  const std::vector<Case> cases = {
      {"description only: attributes never compared", "new", std::nullopt,
       R"({"id":5,"name":"n","description":"new","attributes":{"other":true}})", R"({"description":"new"})", ""},
      {"map applied", std::nullopt, attrs, R"({"id":5,"attributes":{"n":1.0,"zone":"a"}})",
       R"({"attributes":{"zone":"a","n":1}})", ""},
      {"empty map, answer without attributes", std::nullopt, ca::Object{}, R"({"id":5})", R"({"attributes":{}})", ""},
      {"map ignored, description too", "new", attrs, R"({"id":5,"description":"new","attributes":{}})",
       R"({"description":"new","attributes":{"zone":"a","n":1}})",
       "corvane-api did not apply the attribute changes to cloud account 5; this corvane-api only updates the "
       "description"},
      {"nothing", std::nullopt, std::nullopt, "{}", "", "nothing to update"},
      {"refused", "d", std::nullopt, Expected<std::string>(Fail("HTTP 500 from PATCH https://x: boom")),
       R"({"description":"d"})", "updating cloud account 5: HTTP 500 from PATCH https://x: boom"},
      {"answer not an object", "d", std::nullopt, "[]", R"({"description":"d"})", "parsing update response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePatcher p(c.answer);
    auto got = patchCloudAccount(Context::Background(), p, 5, c.description, c.attributes);
    if (c.body.empty()) {
      EXPECT_TRUE(p.calls.empty());
    } else {
      ASSERT_EQ(p.calls.size(), 1u);
      EXPECT_EQ(p.calls[0].first, "/admin/management/cloud_accounts/5");
      EXPECT_EQ(p.calls[0].second, J(c.body));
    }
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->ID, 5);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().Text(), StartsWith(c.err));
    }
  }
}

TEST(RemoveAccountLXDTrust, ReachesTheServerOnlyWithThePinnedCertificate) {
  auto client = lxd::GenerateClientCertificate();
  ASSERT_TRUE(client);
  const std::string fp = *lxd::Fingerprint(client->CertPEM);
  auto account = [&](std::string provider, std::string_view attrs) {
    ca::CloudAccount a;
    a.Provider = std::move(provider);
    a.Attributes = Obj(attrs);
    return a;
  };
  const json::Value full = {{"lxd_server_url", "https://lxd:8443"},
                            {"lxd_server_cert", "SERVER"},
                            {"lxd_client_cert", client->CertPEM},
                            {"lxd_client_key", client->KeyPEM}};
  auto without = [&](const std::string& key) {
    json::Value v = full;
    v.erase(key);
    return v.dump();
  };
  const std::string lacks =
      "the account lacks lxd_server_url, lxd_server_cert or lxd_client_key, so zrk cannot reach the LXD server safely";
  struct Case {
    std::string name;
    std::optional<ca::CloudAccount> account;
    Status removal;
    std::string fp, err;
    bool removes;
  };
  const std::vector<Case> cases = {
      {"no account", std::nullopt, {}, "", "", false},
      {"AWS account", account("aws", full.dump()), {}, "", "", false},
      {"no client certificate", account("lxd", without("lxd_client_cert")), {}, "", "", false},
      {"unparsable client certificate",
       account("LXD", R"({"lxd_client_cert":"junk"})"),
       {},
       "",
       "account's LXD client certificate: no PEM data found",
       false},
      {"no pinned server certificate", account("lxd", without("lxd_server_cert")), {}, fp, lacks, false},
      {"no URL", account("lxd", without("lxd_server_url")), {}, fp, lacks, false},
      {"no key", account("lxd", without("lxd_client_key")), {}, fp, lacks, false},
      {"removed", account("Lxd", full.dump()), {}, fp, "", true},
      {"removal fails", account("lxd", full.dump()), Fail("connecting to LXD server: refused"), fp,
       "connecting to LXD server: refused", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto got = removeAccountLXDTrust(c.account,
                                     [&](const std::string& url, const std::string& server, const std::string& cert,
                                         const std::string& key) -> Status {
                                       ++calls;
                                       EXPECT_EQ(url, "https://lxd:8443");
                                       EXPECT_EQ(server, "SERVER");
                                       EXPECT_EQ(cert, client->CertPEM);
                                       EXPECT_EQ(key, client->KeyPEM);
                                       return c.removal;
                                     });
    EXPECT_EQ(calls, c.removes ? 1 : 0);
    EXPECT_EQ(got.Fingerprint, c.fp);
    if (c.err.empty()) {
      EXPECT_TRUE(got.Err) << got.Err.error().Text();
    } else {
      ASSERT_FALSE(got.Err);
      EXPECT_EQ(got.Err.error().Text(), c.err);
    }
  }
}

TEST(LxdTrustRemovalNotice, WarnsWithTheHandCommandWhenTheFingerprintIsKnown) {
  struct Case {
    LxdTrustRemoval r;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"", {}}, ""},
      {{"ab12", {}}, "Removed LXD trust certificate ab12\n"},
      {{"ab12", Fail("boom")},
       "Warning: could not remove the account's LXD trust certificate: boom\n"
       "Remove it on the LXD server with: lxc config trust remove ab12\n"},
      {{"", Fail("bad cert")}, "Warning: could not remove the account's LXD trust certificate: bad cert\n"},
      // The LXD server's error text is shown escaped.
      {{"", Fail("HTTP 403: no\x1b[2J\u202e")},
       "Warning: could not remove the account's LXD trust certificate: HTTP 403: no\\x1b[2J\\u202e\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lxdTrustRemovalNotice(c.r), c.want);
}

TEST(ParseAccountID, DecimalIntegersOnly) {
  struct Case {
    std::string arg;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {{"5", 5},   {"+7", 7},  {"-3", -3},  {"007", 7},   {"abc", {}}, {"", {}},
                        {"5x", {}}, {" 5", {}}, {"1.5", {}}, {"0x10", {}}, {"++1", {}}, {"99999999999999999999", {}}};
  for (const auto& c : cases) {
    auto got = parseAccountID(c.arg);
    if (c.want) {
      ASSERT_TRUE(got) << c.arg;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.arg;
      EXPECT_EQ(got.error().Text(), "invalid account ID " + gostr::Quote(c.arg) + ": must be an integer");
    }
  }
}

TEST(ShownAttributes, HidesOnlyTheClientKey) {
  auto shown = shownAttributes(Obj(R"({"lxd_client_key":"SECRET","lxd_client_cert":"C","lxd_server_cert":"S","n":1})"));
  EXPECT_EQ(json::Encode(shown), R"({"lxd_client_cert":"C","lxd_client_key":"****","lxd_server_cert":"S","n":1})");
  EXPECT_EQ(json::Encode(shownAttributes(Obj(R"({"a":"b"})"))), R"({"a":"b"})");
}

TEST(CreateRefused, OnlyAnAnswerOrNoRequestAtAll) {
  struct Case {
    Error err;
    bool want;
  };
  auto answered = [](int status, std::string body) {
    return Error::Wrap("creating cloud account",
                       Error::Typed(fmt::format("HTTP {} from POST https://apis/x: {}", status, body),
                                    client::HTTPStatusError{status, body}));
  };
  const std::vector<Case> cases = {
      {answered(400, "bad"), true},
      {answered(500, "oops"), true},
      {corvaneerr::NewAbortError("authenticated persona required", "s", "l"), true},
      {Error::Wrap("creating cloud account",
                   Error::New("request failed for POST https://apis/x: context deadline exceeded")),
       false},
      // Only the answer's own status counts, never a text that looks like one.
      {Error::Wrap("creating cloud account", Error::New("HTTP 400 from POST https://apis/x: bad")), false},
      {Error::Wrap("parsing create response", Error::New("HTTP 400 is not JSON")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(createRefused(c.err), c.want) << c.err.Text();
}

}  // namespace
}  // namespace zrk::cmd
