// The cluster step over a site stand-in and a recording clusters backend.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "cmd/provision/app_microcloud.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

// Exercises runMicrocloudCluster without a real site or clusters service. The fake site supplies a
// settings template and the values to fill it, and the fixture swaps the global cluster backend
// for lambdas that record what the step passes them. Data runs from template and values to
// rendered settings, then to the create call, whose returned cluster goes to the deploy call.
// Flags on the site and the fixture make a chosen stage fail.
class FakeSite final : public microcloud::Site {
 public:
  std::string tmpl = "lxd_project_name: \"${CLUSTER_NAME}\"\nfsid: \"${MICROCEPH_FSID}\"\n";
  bool valuesFail = false;
  int valueCalls = 0;

  std::map<std::string, json::Value> AccountAttributes() const override { return {}; }
  std::string AccountName(const std::string& c) const override { return "x-" + c; }
  Expected<std::string> CertFingerprint(const Context&) override { return std::string("fp"); }
  std::string LXDServerURL() const override { return "https://h:8443"; }
  Expected<std::pair<std::string, std::string>> SettingsTemplate() const override {
    return std::pair{tmpl, std::string("my-template.yaml")};
  }
  Expected<microcloud::SiteValueMap> SiteValues(const Context&, const std::string& c) override {
    ++valueCalls;
    if (valuesFail) return Fail("reading the Ceph FSID: h: exit status 1");
    return microcloud::SiteValueMap{{"CLUSTER_NAME", c}, {"MICROCEPH_FSID", "f-1"}};
  }
  Expected<std::string> TrustToken(const Context&, const std::string&) override { return std::string("t"); }
};

class ClusterStep : public ::testing::Test {
 public:
  void SetUp() override {
    // The lambdas capture this fixture, so the global backend must not keep them after the test
    // ends; TearDown puts the saved one back.
    clusterBackend() = SiteClusterBackend{
        .createClusterRecord = [this](const Context&, MicrocloudRun& r,
                                      const json::Value& s) -> Expected<cluster::Cluster> {
          settings = s;
          accountID = r.cloudAccountID;
          // Read during the call, so the test sees the timeout in force while the record is
          // created. An unset variable is stored as an empty string, since a std::string cannot be
          // assigned from null.
          const char* t = std::getenv("ZRK_GQL_TIMEOUT");
          timeout = t ? t : "";
          if (createFails) return Fail("creating cluster: HTTP 409");
          cluster::Cluster c;
          c.Name = r.clusterName;
          return c;
        },
        .deployCorvaneSystem = [this](const Context&, MicrocloudRun&, const cluster::Cluster& c) -> Status {
          deployed = c.Name;
          if (deployFails) return Fail("cluster is missing client secret");
          return {};
        },
    };
    Reset();
  }
  // Replacing the run destroys the previous FakeSite, so the raw pointer is taken again before
  // ownership moves. The output stream and recorded values are not cleared.
  void Reset() {
    run = MicrocloudRun{};
    auto owned = std::make_unique<FakeSite>();
    site = owned.get();
    run.site = std::move(owned);
    run.out = &out;
    run.clusterName = "c1";
    run.cloudAccountID = "42";
    createFails = deployFails = false;
  }
  void TearDown() override { clusterBackend() = saved; }

  // Copied during fixture construction, before SetUp overwrites the global.
  const SiteClusterBackend saved = clusterBackend();
  FakeSite* site = nullptr;  // owned by the run
  std::ostringstream out;
  MicrocloudRun run;
  json::Value settings;
  std::string accountID, timeout, deployed;
  bool createFails = false, deployFails = false;
};

TEST_F(ClusterStep, RendersTheSiteSettingsAndDeploys) {
  ::unsetenv("ZRK_GQL_TIMEOUT");
  ASSERT_TRUE(runMicrocloudCluster(Context::Background(), run));
  // The template lists fsid second but the expected text has it first, so this comparison also
  // depends on the key order of dump.
  EXPECT_EQ(settings.dump(), R"({"fsid":"f-1","lxd_project_name":"c1"})");
  EXPECT_EQ(accountID, "42");
  EXPECT_EQ(timeout, "90");
  EXPECT_EQ(deployed, "c1");
  EXPECT_EQ(out.str(), "Deploying app 'corvane-system' to cluster 'c1'...\n");

  ::setenv("ZRK_GQL_TIMEOUT", "15", 1);
  // A preset value of 15 must reach the backend in place of the 90 seen above.
  ASSERT_TRUE(runMicrocloudCluster(Context::Background(), run));
  EXPECT_EQ(timeout, "15");
  ::unsetenv("ZRK_GQL_TIMEOUT");
}

TEST_F(ClusterStep, Failures) {
  struct Case {
    std::function<void(ClusterStep&)> setup;
    std::string err;
  };
  // The unset-variable case needs NOPE_ZRK_UNSET to be absent from the test environment too.
  const std::vector<Case> cases = {
      {[](ClusterStep& t) { t.run.cloudAccountID.clear(); },
       "no cloud account: run the account step first or pass --cloud-account-id"},
      {[](ClusterStep& t) { t.site->valuesFail = true; }, "reading the Ceph FSID: h: exit status 1"},
      {[](ClusterStep& t) { t.site->tmpl = "a: ${NOPE_ZRK_UNSET}\n"; },
       "my-template.yaml: settings template references unset variables: NOPE_ZRK_UNSET"},
      {[](ClusterStep& t) { t.createFails = true; }, "creating cluster: HTTP 409"},
      {[](ClusterStep& t) { t.deployFails = true; }, "app deployment failed: cluster is missing client secret"},
  };
  for (const auto& c : cases) {
    // Each case starts from a working run, so only its own setup can cause the failure.
    Reset();
    c.setup(*this);
    auto s = runMicrocloudCluster(Context::Background(), run);
    ASSERT_FALSE(s) << c.err;
    EXPECT_EQ(s.error().Text(), c.err);
  }
  // Without an account the site is not asked for anything.
  Reset();
  run.cloudAccountID.clear();
  (void)runMicrocloudCluster(Context::Background(), run);  // failure checked above
  // Reset installed a new site, so the count covers this run alone.
  EXPECT_EQ(site->valueCalls, 0);
}

}  // namespace
}  // namespace zrk::cmd
