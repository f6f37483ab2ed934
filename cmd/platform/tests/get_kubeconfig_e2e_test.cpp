// get-kubeconfig as the built program: the cluster looked up by name, the
// cluster token from the broker or the profile's disk cache, and the
// kubeconfig or its JSON form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "cmd/platform/tests/job_test_support.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kClusters = "/cluster/graphql";
constexpr const char* kBroker = "/cluster/clusters/c1-id/token";

class GetKubeconfigE2E : public jobtest::PlatformE2ETest {
 protected:
  void clusterC1() { Answer("POST", kClusters, signintest::ClusterEdges("c1", "c1-id")); }
};

std::string kubeconfigOf(const std::string& ns, const std::string& token) {
  return "apiVersion: \"v1\"\n"
         "kind: \"Config\"\n"
         "clusters:\n"
         "- cluster:\n"
         "    server: \"https://k8s.example:6443\"\n"
         "  name: \"c1\"\n"
         "contexts:\n"
         "- context:\n"
         "    cluster: \"c1\"\n"
         "    namespace: \"" +
         ns +
         "\"\n"
         "    user: \"c1-user\"\n"
         "  name: \"c1\"\n"
         "current-context: \"c1\"\n"
         "users:\n"
         "- name: \"c1-user\"\n"
         "  user:\n"
         "    token: \"" +
         token + "\"\n";
}

TEST_F(GetKubeconfigE2E, PrintsTheKubeconfigAndCachesTheToken) {
  // The disk cache keeps tokens whose own expiry it can read.
  const std::string token = signintest::UserJWT(3600, "cluster");
  clusterC1();
  Answer("POST", kBroker, signintest::BrokerBody(token));
  auto r = Zrk({"get-kubeconfig", "-c", "c1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kubeconfigOf("ada", token));  // the user name's namespace
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Only(kBroker).method, "POST");

  // The second run finds the token in the profile's cache; an explicit
  // namespace is used as it is.
  clusterC1();
  r = Zrk({"get-kubeconfig", "--cluster", "c1", "--namespace", "Team-A", "extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kubeconfigOf("Team-A", token));
  EXPECT_EQ(Sent(kBroker).size(), 1u);
}

TEST_F(GetKubeconfigE2E, JSONFormInUTC) {
  extraEnv = {"TZ=Asia/Tokyo"};
  clusterC1();
  Answer("POST", kBroker, signintest::BrokerBody("ctok-1"));
  const std::int64_t before = testkit::UnixNow();
  auto r = Zrk({"get-kubeconfig", "-c", "c1", "-n", "ml", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  json::Value v = jobtest::Parsed(r.out);
  ASSERT_TRUE(v.is_object()) << r.out;
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v["cluster"], "c1");
  EXPECT_EQ(v["server"], "https://k8s.example:6443");
  EXPECT_EQ(v["namespace"], "ml");
  EXPECT_EQ(v["token"], "ctok-1");
  const std::string at = v["expires_at"].get<std::string>();
  ASSERT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << at;
  // 0.8 of the hour the broker granted, counted in UTC.
  std::tm tm{};
  ASSERT_NE(::strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
  const std::int64_t when = ::timegm(&tm);
  EXPECT_GE(when, before + 2880 - 1);
  EXPECT_LE(when, testkit::UnixNow() + 2880);
  // Members in key order.
  EXPECT_LT(r.out.find("\"cluster\""), r.out.find("\"expires_at\""));
  EXPECT_LT(r.out.find("\"expires_at\""), r.out.find("\"namespace\""));
}

TEST_F(GetKubeconfigE2E, HostileTokenCannotAddKeys) {
  clusterC1();
  Answer("POST", kBroker, signintest::BrokerBody("t\n  exec:\n    command: sh"));
  auto r = Zrk({"get-kubeconfig", "-c", "c1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kubeconfigOf("ada", "t\\n  exec:\\n    command: sh"));
}

TEST_F(GetKubeconfigE2E, Failures) {
  auto r = Zrk({"get-kubeconfig"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: required flag(s) \"cluster\" not set\n"));
  EXPECT_EQ(fake_->RequestCount(), 0u);

  Answer("POST", kClusters, signintest::ClusterEdges("", ""));
  r = Zrk({"get-kubeconfig", "-c", "c9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cluster not found: c9\n");

  clusterC1();
  Answer("POST", kBroker, "{}", 500);
  r = Zrk({"get-kubeconfig", "-c", "c1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: getting cluster token: token exchange failed for c1-id: HTTP 500\n");

  // A refusal is remembered within one run only: the next run asks again.
  for (int run = 0; run < 2; ++run) {
    clusterC1();
    Answer("POST", kBroker, "{}", 403);
    r = Zrk({"get-kubeconfig", "-c", "c1", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: access denied for cluster c1\n");
  }
  EXPECT_EQ(Sent(kBroker).size(), 3u);
}

// A client id that is no host name label names no folder of the token
// cache: refused as the other cluster commands refuse it, before the broker.
TEST_F(GetKubeconfigE2E, AClientIDThatIsNoHostNameLabelIsRefused) {
  struct Case {
    std::string id, quoted;
  };
  const std::vector<Case> cases = {
      {"c1\x1b]0;PWNED\a\x1b[2J", R"("c1\x1b]0;PWNED\a\x1b[2J")"},
      {"c1\u202e", R"("c1\u202e")"},
      {"c1.id", R"("c1.id")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    Answer("POST", kClusters, signintest::ClusterEdges("c1", c.id));
    auto r = Zrk({"get-kubeconfig", "-c", "c1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: cluster client id " + c.quoted + " is not a valid host name label\n");
  }
  EXPECT_TRUE(Sent("/cluster/clusters/").empty());
  EXPECT_FALSE(std::filesystem::exists(home.TokenCache() / "default" / "clusters"));
}

}  // namespace
}  // namespace zrk::cmd
