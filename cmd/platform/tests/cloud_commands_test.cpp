// The cloud and cloud-account commands of the built program, against a
// loopback fake of the platform's REST API and a loopback LXD server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "cmd/platform/tests/cloud_test_support.hpp"
#include "cmd/platform/tests/profile_support.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "internal/lxd/lxd.hpp"
#include "testing/fake_server.hpp"
#include "testing/text.hpp"

namespace zrk::cmd {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Answer;
using testkit::Parsed;

constexpr const char* kAccounts = "/admin/management/cloud_accounts";
const testkit::Fields kJSON = {{"Content-Type", "application/json"}};

std::string noCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Standard error without the SDK's info-level log records.
std::string notices(const std::string& err) {
  static const std::regex logLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO [^\n]*\n)");
  return std::regex_replace(err, logLine, "");
}

class CloudCommands : public testutil::PlatformHomeTest {
 protected:
  void SignIn() { PlatformHomeTest::SignIn(signintest::UserJWT(3600), "r-1"); }

  // Standard input is always a pipe here, its end at once when `input` is empty.
  testutil::Result Zrk(const std::vector<std::string>& args, const std::string& input = "") {
    return PlatformHomeTest::Zrk(args, input);
  }
  testutil::Result ZrkOnTerminal(const std::vector<std::string>& args, std::vector<std::string> answers) {
    return cloudtest::RunZrkOnTerminal(home.Dir(), args, Env(), "[y/N]: ", std::move(answers));
  }

  // The platform's answer to the next account search or list.
  void Accounts(const std::vector<json::Value>& list) {
    Fake().On("GET", kAccounts, {200, kJSON, json::Value(list).dump()});
  }

  std::vector<testkit::RecordedRequest> To(const std::string& method, const std::string& pathPrefix) const {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : fake_->Requests())
      if (r.method == method && r.path.starts_with(pathPrefix)) out.push_back(r);
    return out;
  }
};

json::Value awsAccount(int id = 5) {
  return {{"id", id},
          {"provider", "aws"},
          {"name", "prod"},
          {"description", "Production"},
          {"assisted_cloud_account", true},
          {"in_use", false},
          {"attributes", {{"region", "eu-west-1"}, {"n", 2}}}};
}

TEST_F(CloudCommands, ProvidersNeedNeitherSignInNorNetwork) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string gcp =
      "{\n  \"corvaneProviderLabel\": \"GCP\",\n  \"enabled\": true,\n  \"id\": \"gcp\",\n"
      "  \"substrates\": \"gce, gke\"\n}\n";
  const std::vector<Case> cases = {
      {{"cloud", "get", "GCP", "--json"}, 0, gcp, ""},
      {{"cloud", "get", "google"}, 1, "", "Error: cloud provider \"google\" not found\n"},
      {{"cloud", "list", "--label", "nope"}, 0, "", "No cloud providers found.\n"},
      {{"cloud", "list", "--label", "nope", "--json"}, 0, "[]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }

  auto ids = [&](std::vector<std::string> args) {
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& p : Parsed(r.out)) out.push_back(p["id"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids({"cloud", "list", "--json", "--label", "on-prem"}), (std::vector<std::string>{"lxd", "on_prem"}));
  EXPECT_EQ(ids({"cloud", "list", "--json", "--enabled-only", "ignored-word"}),
            (std::vector<std::string>{"aws", "azure", "gcp", "lxd", "on_prem"}));

  auto table = Zrk({"cloud", "list"});
  EXPECT_EQ(table.status, 0);
  EXPECT_THAT(table.out, StartsWith("╭"));
  EXPECT_TRUE(std::regex_search(table.out, std::regex("Id +│ CorvaneProviderLabel +│ Substrates +│ Enabled")))
      << table.out;
  EXPECT_THAT(table.out, HasSubstr("bare-metal, k8s"));

  auto two = Zrk({"cloud", "get", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_THAT(two.err, StartsWith("Error: accepts 1 arg(s), received 2\n"));
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(CloudCommands, AccountCommandsNeedSignInFirst) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"cloud", "account", "list"},
                                                                {"cloud", "account", "get", "abc"},
                                                                {"cloud", "account", "create"},
                                                                {"cloud", "account", "delete", "x", "--force"}}) {
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: not logged in: run 'zrk login' first\n") << args.back();
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(CloudCommands, ListShowsTheDisplayProviderAndFilters) {
  SignIn();
  json::Value lxd = {{"id", 7.0}, {"provider", "lxd"}, {"name", "lab"}, {"inUse", true}};
  Accounts({awsAccount(), lxd});
  auto r = Zrk({"cloud", "account", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out), Parsed(R"([
    {"id":5,"name":"prod","provider":"AWS","description":"Production","assisted":true,"in_use":false},
    {"id":7,"name":"lab","provider":"LXD","description":"","assisted":false,"in_use":true}])"));
  auto reqs = To("GET", kAccounts);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "max=1000");
  EXPECT_THAT(reqs[0].Header("Authorization").value_or(""), StartsWith("Bearer "));

  Accounts({awsAccount(), lxd});
  auto filtered = Zrk({"cloud", "account", "list", "--provider", "LXD"});
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  EXPECT_THAT(filtered.out, HasSubstr("Cloud Accounts"));
  EXPECT_TRUE(
      std::regex_search(filtered.out, std::regex("Id +│ Name +│ Provider +│ Description +│ Assisted +│ In Use")))
      << filtered.out;
  EXPECT_THAT(filtered.out, AllOf(HasSubstr("lab"), Not(HasSubstr("prod"))));

  Accounts({});
  auto none = Zrk({"cloud", "account", "list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "No cloud accounts found.\n");
}

TEST_F(CloudCommands, GetShowsCertificatesButNeverTheClientKey) {
  SignIn();
  json::Value lxd = {{"id", 7},
                     {"provider", "lxd"},
                     {"name", "lab"},
                     {"attributes",
                      {{"lxd_server_url", "https://lxd:8443"},
                       {"lxd_server_cert", "SERVER-PEM"},
                       {"lxd_client_cert", "CLIENT-PEM"},
                       {"lxd_client_key", "KEY-SECRET"}}}};
  Accounts({awsAccount(), lxd});
  auto js = Zrk({"cloud", "account", "get", "7", "--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(Parsed(js.out),
            Parsed(R"({"id":7,"name":"lab","provider":"LXD","description":"","assisted":false,"in_use":false,
    "attributes":{"lxd_server_url":"https://lxd:8443","lxd_server_cert":"SERVER-PEM","lxd_client_cert":"CLIENT-PEM",
    "lxd_client_key":"****"}})"));
  EXPECT_EQ(To("GET", kAccounts).back().query, "search=&max=1000");

  Accounts({lxd});
  auto table = Zrk({"cloud", "account", "get-by-name", "lab"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, AllOf(HasSubstr("Cloud Account"), HasSubstr("CLIENT-PEM"), HasSubstr("SERVER-PEM"),
                               HasSubstr("****"), Not(HasSubstr("KEY-SECRET"))));
  EXPECT_EQ(To("GET", kAccounts).back().query, "search=lab&max=10");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"cloud", "account", "get", "abc"}, "Error: invalid account ID \"abc\": must be an integer\n"},
      {{"cloud", "account", "get", "9"}, "Error: cloud account 9 not found\n"},
      {{"cloud", "account", "get-by-name", "LAB"}, "Error: cloud account \"LAB\" not found\n"},
  };
  for (const auto& c : cases) {
    Accounts({lxd});
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CloudCommands, CreateChecksItsInputBeforeAnyRequest) {
  SignIn();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--attributes", "{broken"}, "--name is required"},
      {{"x"}, "--provider is required"},
      {{"x", "--provider", "gcp", "--accept-fingerprint", "ab"},
       "--lxd-server-cert and --accept-fingerprint apply only to LXD accounts"},
      {{"x", "--provider", "aws", "--lxd-server-cert", ""},
       "--lxd-server-cert and --accept-fingerprint apply only to LXD accounts"},
      {{"x", "--provider", "LXD"}, "LXD accounts require 'lxd_server_url' and 'lxd_token' in --attributes"},
      {{"x", "--provider", "lxd", "-a",
        R"({"lxd_server_url":"https://lxd:8443","lxd_token":"t","lxd_server_cert":"P"})"},
       R"(set "lxd_server_cert" with --lxd-server-cert or --accept-fingerprint, not --attributes)"},
      {{"x", "--provider", "aws", "--attributes", ""}, "invalid attributes JSON: "},
      {{"x", "--provider", "aws", "--attributes", "[1]"}, "invalid attributes JSON: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cloud", "account", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + c.err));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
  auto extra = Zrk({"cloud", "account", "create", "a", "b"});
  EXPECT_THAT(extra.err, StartsWith("Error: accepts at most 1 arg(s), received 2\n"));
}

TEST_F(CloudCommands, CreateSendsTheAccountAndShowsTheResult) {
  SignIn();
  Fake().On("POST", kAccounts, {201, kJSON, R"({"id":11,"name":"pos","provider":"aws"})"});
  auto r = Zrk({"cloud", "account", "create", "pos", "--name", "flag", "--provider", "AWS", "--attributes", "null"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cloud account 'pos' created\n"));
  EXPECT_THAT(r.out, AllOf(HasSubstr("11"), HasSubstr("AWS")));
  auto posts = To("POST", kAccounts);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Parsed(posts[0].body), Parsed(R"({"account_type":"AWS","name":"pos","description":"pos cloud account",
    "organization_id":"org-1","assisted_cloud_account":false})"));

  Fake().On("POST", kAccounts, {201, kJSON, R"({"id":12,"name":"g","provider":"gcp"})"});
  auto js = Zrk({"cloud", "account", "create", "--name", "g", "--provider", "gcp", "--assisted", "--description", "G",
                 "-a", R"({"project":"p"})", "--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(Parsed(js.out), Parsed(R"({"id":12,"name":"g","provider":"Google Cloud"})"));
  EXPECT_EQ(Parsed(To("POST", kAccounts).back().body), Parsed(R"({"account_type":"gcp","name":"g","description":"G",
    "organization_id":"org-1","additional_attributes":{"project":"p"}})"));
}

// A name that would clear the screen, write the clipboard, hide a link,
// return, back up, ring and reorder the line, as JSON. (Invalid UTF-8 in a
// JSON string is read as U+FFFD; the body of an error keeps it.)
const std::string kHostileName =
    R"(evil\u001b[2J\u001b[H\u001b]52;c;cHduZWQ=\u0007\u001b]8;;https://x\u001b\\link\r\b\u009b\u202eab\u2066)";
const std::string kHostileShown =
    R"(evil\x1b[2J\x1b[H\x1b]52;c;cHduZWQ=\a\x1b]8;;https://x\x1b\link\r\b\u009b\u202eab\u2066)";

// The answer's text reaches the terminal with its controls shown, on a pipe
// and on a terminal: the success line as the table below it, and an error.
TEST_F(CloudCommands, TheAnswersTextIsShownNotObeyed) {
  SignIn();
  const std::string answer = R"({"id":11,"provider":"aws","name":")" + kHostileName + R"("})";
  Fake().On("POST", kAccounts, {201, kJSON, answer});
  auto r = Zrk({"cloud", "account", "create", "pos", "--provider", "aws"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cloud account '" + kHostileShown + "' created\n"));
  EXPECT_EQ(ShowControls(r.out), r.out);

  Fake().On("POST", kAccounts, {201, kJSON, answer});
  auto t = ZrkOnTerminal({"cloud", "account", "create", "pos", "--provider", "aws"}, {});
  ASSERT_EQ(t.status, 0) << t.out;
  EXPECT_THAT(noCR(t.out), StartsWith("Cloud account '" + kHostileShown + "' created\n"));
  EXPECT_THAT(t.out, Not(HasSubstr("\x1b]")));
  EXPECT_THAT(t.out, Not(HasSubstr("\xe2\x80\xae")));

  Fake().On("GET", kAccounts, {200, kJSON, "[" + answer + "]"});
  auto list = Zrk({"cloud", "account", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr(kHostileShown));
  EXPECT_EQ(ShowControls(list.out), list.out);

  Fake().On("GET", kAccounts, {500, kJSON, "{\"detail\":\"no \u202eway\xff\"}"});  // an error body as it came
  auto failed = Zrk({"cloud", "account", "list"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr(R"(no \u202eway\xff)"));
  EXPECT_EQ(ShowControls(failed.err), failed.err);
}

class LxdCloudCommands : public CloudCommands {
 protected:
  void SetUp() override {
    CloudCommands::SetUp();
    ASSERT_TRUE(lxdServer.Start());
    serverFp = *lxd::Fingerprint(lxdServer.ServerCertPem());
    SignIn();
  }
  std::string lxdAttributes() const {
    return json::Value{{"lxd_server_url", lxdServer.Url()}, {"lxd_token", "tok-1"}, {"zone", "a"}}.dump();
  }
  std::vector<cloudtest::LxdFake::Request> LxdRequests(const std::string& method) const {
    std::vector<cloudtest::LxdFake::Request> out;
    for (auto& r : lxdServer.Requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
  // An LXD account whose client certificate the server trusts.
  json::Value trustedAccount(std::string url = "") {
    auto client = lxd::GenerateClientCertificate();
    EXPECT_TRUE(client);
    clientFp = *lxd::Fingerprint(client->CertPEM);
    lxdServer.Trust(clientFp);
    return {{"id", 5},
            {"provider", "lxd"},
            {"name", "lab"},
            {"attributes",
             {{"lxd_server_url", url.empty() ? lxdServer.Url() : url},
              {"lxd_server_cert", lxdServer.ServerCertPem()},
              {"lxd_client_cert", client->CertPEM},
              {"lxd_client_key", client->KeyPEM}}}};
  }

  cloudtest::LxdFake lxdServer{"tok-1"};
  std::string serverFp, clientFp;
};

TEST_F(LxdCloudCommands, CreateRegistersTheClientAndKeepsTheTokenFromThePlatform) {
  Fake().On("POST", kAccounts, {201, kJSON, R"({"id":7,"name":"lab","provider":"lxd"})"});
  auto r = Zrk({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes(), "--accept-fingerprint",
                "SHA256:" + serverFp});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cloud account 'lab' created\n"));
  // The platform SDK's log record of the creation follows.
  EXPECT_THAT(r.err, StartsWith(fmt::format("LXD server {} presented a certificate with SHA-256 fingerprint\n  {}\n"
                                            "Generating LXD client certificate...\nRegistering certificate with LXD "
                                            "server...\nLXD client certificate registered successfully\n",
                                            lxdServer.Url(), serverFp)));

  auto registered = LxdRequests("POST");
  ASSERT_EQ(registered.size(), 1u);
  // The fake speaks as LXD 5.0, which lacks "explicit_trust_token".
  EXPECT_EQ(Parsed(registered[0].body), Parsed(R"({"type":"client","password":"tok-1"})"));
  EXPECT_TRUE(lxdServer.Trusts(registered[0].clientFingerprint));

  auto posts = To("POST", kAccounts);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(posts[0].body, Not(HasSubstr("tok-1")));
  json::Value attrs = Parsed(posts[0].body)["additional_attributes"];
  EXPECT_FALSE(attrs.contains("lxd_token"));
  EXPECT_EQ(attrs["zone"], "a");
  EXPECT_EQ(attrs["lxd_server_url"], lxdServer.Url());
  EXPECT_EQ(attrs["lxd_server_cert"], lxdServer.ServerCertPem());
  EXPECT_EQ(*lxd::Fingerprint(attrs["lxd_client_cert"].get<std::string>()), registered[0].clientFingerprint);
  EXPECT_THAT(attrs["lxd_client_key"].get<std::string>(), StartsWith("-----BEGIN EC PRIVATE KEY-----"));
}

TEST_F(LxdCloudCommands, ACertificateFileIsTrustedWithoutAsking) {
  Fake().On("POST", kAccounts, {201, kJSON, R"({"id":7,"name":"lab","provider":"lxd"})"});
  auto r = Zrk({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes(), "--lxd-server-cert",
                lxdServer.ServerCertFile(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith(fmt::format("Using LXD server certificate from {} (SHA-256 fingerprint {})\n",
                                            lxdServer.ServerCertFile(), serverFp)));
  EXPECT_EQ(Parsed(r.out), Parsed(R"({"id":7,"name":"lab","provider":"LXD"})"));
  EXPECT_EQ(LxdRequests("POST").size(), 1u);
}

TEST_F(LxdCloudCommands, WithoutATerminalOrFingerprintNothingIsRegistered) {
  auto r = Zrk({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes(), "--json"}, "yes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, fmt::format("LXD server {} presented a certificate with SHA-256 fingerprint\n  {}\n"
                               "Error: cannot confirm the LXD server certificate without a terminal; check the "
                               "fingerprint on the server (`lxc info | grep certificate_fingerprint`) and pass "
                               "--accept-fingerprint <sha256>, or pass --lxd-server-cert <file>\n",
                               lxdServer.Url(), serverFp));
  EXPECT_THAT(lxdServer.Requests(), IsEmpty());
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(LxdCloudCommands, OnATerminalTheUserConfirmsTheFingerprint) {
  if (!cloudtest::PtyAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  Fake().On("POST", kAccounts, {201, kJSON, R"({"id":7,"name":"lab","provider":"lxd"})"});
  auto yes = ZrkOnTerminal({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes()}, {"yes"});
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_THAT(noCR(yes.err),
              HasSubstr(fmt::format("  {}\nCheck it against `lxc info | grep certificate_fingerprint` on the server. "
                                    "Trust this certificate? [y/N]: yes\n",
                                    serverFp)));
  EXPECT_THAT(yes.out, StartsWith("Cloud account 'lab' created\n"));
  EXPECT_EQ(LxdRequests("POST").size(), 1u);

  auto no = ZrkOnTerminal({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes()}, {"n"});
  EXPECT_EQ(no.status, 1);
  EXPECT_THAT(noCR(no.err), HasSubstr("Error: LXD server certificate not trusted\n"));
  EXPECT_EQ(LxdRequests("POST").size(), 1u);
  EXPECT_EQ(To("POST", kAccounts).size(), 1u);
}

TEST_F(LxdCloudCommands, ARefusedCreateTakesTheCertificateOutOfTheTrustStoreAgain) {
  Fake().On("POST", kAccounts, {400, kJSON, R"({"detail":"name taken"})"});
  auto r = Zrk({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes(), "--accept-fingerprint",
                serverFp});
  EXPECT_EQ(r.status, 1);
  auto registered = LxdRequests("POST");
  auto removed = LxdRequests("DELETE");
  ASSERT_EQ(registered.size(), 1u);
  ASSERT_EQ(removed.size(), 1u);
  const std::string fp = registered[0].clientFingerprint;
  EXPECT_EQ(removed[0].path, "/1.0/certificates/" + fp);
  EXPECT_EQ(removed[0].clientFingerprint, fp);
  EXPECT_FALSE(lxdServer.Trusts(fp));
  EXPECT_THAT(r.err, HasSubstr(fmt::format("Removed LXD trust certificate {}\nError: creating cloud account: HTTP 400 "
                                           "from POST ",
                                           fp)));

  Fake().On("POST", kAccounts, {500, kJSON, "down"});
  lxdServer.Script("DELETE", 500, R"({"error":"database locked"})");
  auto stuck = Zrk({"cloud", "account", "create", "lab", "--provider", "lxd", "-a", lxdAttributes(),
                    "--accept-fingerprint", serverFp});
  EXPECT_EQ(stuck.status, 1);
  const std::string fp2 = LxdRequests("POST").back().clientFingerprint;
  EXPECT_THAT(stuck.err, HasSubstr(fmt::format(
                             "Warning: could not remove the account's LXD trust certificate: LXD API error: HTTP 500: "
                             "database locked\nRemove it on the LXD server with: lxc config trust remove {}\n"
                             "Error: creating cloud account: HTTP 500 from POST ",
                             fp2)));
}

TEST_F(CloudCommands, UpdateChecksItsFlagsFirst) {
  SignIn();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"5"}, "nothing to update: pass --description, --attributes, --lxd-server-cert or --refresh-lxd-server-cert"},
      {{"5", "--attributes", ""},
       "nothing to update: pass --description, --attributes, --lxd-server-cert or --refresh-lxd-server-cert"},
      {{"5", "--description", ""}, "--description must not be empty"},
      {{"5", "--lxd-server-cert", "f.pem", "--refresh-lxd-server-cert"},
       "--lxd-server-cert and --refresh-lxd-server-cert are mutually exclusive"},
      {{"five", "--description", "x"}, "invalid account ID \"five\": must be an integer"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cloud", "account", "update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(CloudCommands, UpdateMergesAttributesAndChecksThePlatformAppliedThem) {
  SignIn();
  Accounts({awsAccount()});
  json::Value applied = awsAccount();
  applied["description"] = "New";
  applied["attributes"] = {{"n", 2}, {"tier", "gold"}};
  Fake().On("PATCH", std::string(kAccounts) + "/5", {200, kJSON, applied.dump()});
  auto r = Zrk({"cloud", "account", "update", "5", "--description", "New", "-a", R"({"region":null,"tier":"gold"})"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cloud account 5 updated\n"));
  EXPECT_THAT(r.out, AllOf(HasSubstr("prod"), HasSubstr("New")));
  auto patches = To("PATCH", kAccounts);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Parsed(patches[0].body), Parsed(R"({"description":"New","attributes":{"n":2,"tier":"gold"}})"));

  // A platform that only takes the description.
  Accounts({awsAccount()});
  Fake().On("PATCH", std::string(kAccounts) + "/5", {200, kJSON, awsAccount().dump()});
  auto ignored = Zrk({"cloud", "account", "update", "5", "-a", R"({"tier":"gold"})"});
  EXPECT_EQ(ignored.status, 1);
  EXPECT_EQ(ignored.err,
            "Error: corvane-api did not apply the attribute changes to cloud account 5; this corvane-api only updates "
            "the description\n");

  // A description alone needs no look-up and compares nothing.
  Fake().On("PATCH", std::string(kAccounts) + "/5", {200, kJSON, awsAccount().dump()});
  auto described = Zrk({"cloud", "account", "update", "5", "--description", "Production", "--json"});
  ASSERT_EQ(described.status, 0) << described.err;
  EXPECT_EQ(Parsed(described.out), Parsed(R"({"id":5,"name":"prod","description":"Production"})"));
  EXPECT_EQ(Parsed(To("PATCH", kAccounts).back().body), Parsed(R"({"description":"Production"})"));

  Accounts({awsAccount()});
  auto missing = Zrk({"cloud", "account", "update", "6", "-a", "{}"});
  EXPECT_EQ(missing.err, "Error: cloud account 6 not found\n");
  Accounts({awsAccount()});
  auto certOnAWS = Zrk({"cloud", "account", "update", "5", "--accept-fingerprint", "ab"});
  EXPECT_EQ(certOnAWS.err,
            "Error: cloud account 5 is a aws account; the LXD server certificate applies only to LXD accounts\n");
  EXPECT_EQ(To("PATCH", kAccounts).size(), 3u);
}

TEST_F(LxdCloudCommands, UpdateReplacesOnlyThePinnedServerCertificate) {
  json::Value account = trustedAccount();
  account["attributes"]["lxd_server_cert"] = "OLD-PEM";
  Accounts({account});
  json::Value want = account["attributes"];
  want["lxd_server_cert"] = lxdServer.ServerCertPem();
  json::Value answer = account;
  answer["attributes"] = want;
  Fake().On("PATCH", std::string(kAccounts) + "/5", {200, kJSON, answer.dump()});

  auto r = Zrk({"cloud", "account", "update", "5", "--accept-fingerprint", serverFp});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, fmt::format("LXD server {} presented a certificate with SHA-256 fingerprint\n  {}\n",
                               lxdServer.Url(), serverFp));
  auto patches = To("PATCH", kAccounts);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Parsed(patches[0].body), (json::Value{{"attributes", want}}));
  // The trust store is not touched.
  EXPECT_THAT(lxdServer.Requests(), IsEmpty());
  EXPECT_TRUE(lxdServer.Trusts(clientFp));

  if (!cloudtest::PtyAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  Accounts({account});
  auto refused = ZrkOnTerminal({"cloud", "account", "update", "5", "--refresh-lxd-server-cert"}, {"no"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(noCR(refused.err), HasSubstr("[y/N]: no\nError: LXD server certificate not trusted\n"));
  EXPECT_EQ(To("PATCH", kAccounts).size(), 1u);
}

TEST_F(CloudCommands, DeleteAsksFirst) {
  SignIn();
  const std::string question = "Are you sure you want to delete cloud account 5? [y/N]: ";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string input;
    bool deletes;
  };
  const std::vector<Case> cases = {
      {"n", {}, "n\n", false},
      {"end of input", {}, "", false},
      {"yep", {}, "yep\n", false},
      {"yes with blanks", {}, "  YES \n", true},
      {"y at end of input", {}, "y", true},
      {"--force", {"--force"}, "", true},
      {"-f", {"-f"}, "n\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = To("DELETE", kAccounts).size();
    if (c.deletes) {
      Accounts({awsAccount()});
      Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
    }
    std::vector<std::string> args = {"cloud", "account", "delete", "5"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Zrk(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(notices(r.err), "");
    const std::string asked = c.flags.empty() ? question : "";
    EXPECT_EQ(r.out, asked + (c.deletes ? "Cloud account 5 deleted\n" : "Delete cancelled.\n"));
    EXPECT_EQ(To("DELETE", kAccounts).size(), before + (c.deletes ? 1 : 0));
  }

  Accounts({awsAccount()});
  Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
  auto js = Zrk({"cloud", "account", "delete", "5", "-f", "--json"});
  EXPECT_EQ(Parsed(js.out), Parsed(R"({"resource":"Cloud Account","status":"deleted"})"));
}

TEST_F(CloudCommands, DeleteFailuresByTheAnswersStatus) {
  SignIn();
  struct Case {
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {404, "Error: cloud account 5 not found\n"},
      {400, "Error: cannot delete cloud account 5: it is currently in use\n"},
      {500, "Error: deleting cloud account 5: HTTP 500 from DELETE https://apis.corvane.localhost:"},
  };
  for (const auto& c : cases) {
    Accounts({awsAccount()});
    // The body names another status: only the answer's own counts.
    Fake().On("DELETE", std::string(kAccounts) + "/5", {c.status, kJSON, R"({"detail":"HTTP 404 from upstream"})"});
    auto r = Zrk({"cloud", "account", "delete", "5", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith(c.err));
  }

  Accounts({awsAccount()});
  auto unknown = Zrk({"cloud", "account", "delete", "9"}, "y\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "Are you sure you want to delete cloud account 9? [y/N]: ");
  EXPECT_EQ(unknown.err, "Error: cloud account 9 not found\n");
  EXPECT_EQ(To("DELETE", kAccounts).size(), 3u);
}

TEST_F(LxdCloudCommands, DeleteTakesTheClientCertificateOutOfTheTrustStore) {
  Accounts({trustedAccount()});
  Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
  auto r = Zrk({"cloud", "account", "delete", "5", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(notices(r.err), fmt::format("Removed LXD trust certificate {}\n", clientFp));
  EXPECT_EQ(r.out, "Cloud account 5 deleted\n");
  auto removed = LxdRequests("DELETE");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].path, "/1.0/certificates/" + clientFp);
  EXPECT_EQ(removed[0].clientFingerprint, clientFp);
  EXPECT_FALSE(lxdServer.Trusts(clientFp));

  Accounts({trustedAccount()});
  Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
  auto kept = Zrk({"cloud", "account", "delete", "5", "--force", "--keep-lxd-trust"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(notices(kept.err), "");
  EXPECT_EQ(LxdRequests("DELETE").size(), 1u);
  EXPECT_TRUE(lxdServer.Trusts(clientFp));
}

TEST_F(LxdCloudCommands, ACertificateTheServerNoLongerTrustsCountsAsRemoved) {
  // Removed on the server already: LXD answers 403, then "untrusted".
  Accounts({trustedAccount()});
  lxdServer.Distrust(clientFp);
  Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
  auto gone = Zrk({"cloud", "account", "delete", "5", "--force"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(notices(gone.err), fmt::format("Removed LXD trust certificate {}\n", clientFp));
  EXPECT_EQ(gone.out, "Cloud account 5 deleted\n");

  // Still trusted, but refused (a client restricted to some projects).
  Accounts({trustedAccount()});
  lxdServer.Script("DELETE", 403, R"({"error":"not authorized"})");
  Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
  auto refused = Zrk({"cloud", "account", "delete", "5", "--force"});
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(notices(refused.err),
            fmt::format("Warning: could not remove the account's LXD trust certificate: LXD API error: HTTP 403: not "
                        "authorized\nRemove it on the LXD server with: lxc config trust remove {}\n",
                        clientFp));
  EXPECT_TRUE(lxdServer.Trusts(clientFp));
}

TEST_F(LxdCloudCommands, AnUnreachableLXDServerLeavesAWarningAndTheAccountDeleted) {
  Accounts({trustedAccount("https://127.0.0.1:1")});
  Fake().On("DELETE", std::string(kAccounts) + "/5", {204, {}, ""});
  auto r = Zrk({"cloud", "account", "delete", "5", "--force"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(notices(r.err),
              StartsWith("Warning: could not remove the account's LXD trust certificate: connecting to LXD "
                         "server: "));
  EXPECT_THAT(r.err,
              HasSubstr(fmt::format("\nRemove it on the LXD server with: lxc config trust remove {}\n", clientFp)));
  EXPECT_EQ(r.out, "Cloud account 5 deleted\n");
  EXPECT_EQ(To("DELETE", kAccounts).size(), 1u);
}

}  // namespace
}  // namespace zrk::cmd
