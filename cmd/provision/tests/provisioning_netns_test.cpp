// Provisioning and cluster deployments end to end, where the fake owns port
// 443: tarnwell-web of a cluster, the artifact host and the identity realm
// are then reached at their own addresses (run under testing/netns-run).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "cmd/platform/tests/signin_support.hpp"
#include "cmd/provision/tests/cluster_test_support.hpp"
#include "core/crypto/sha256.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::cmd {
namespace {

using clustertest::ClusterNode;
using clustertest::kJSON;
using json::Value;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Parsed;

// The digest is served at this path with ".sha256" added, so one constant feeds both routes and
// the two can't drift apart.
constexpr const char* kProviderURLPath = "/binaries/corvane-provider/linux-amd64/latest/corvane-provider";
// The only route of the artifact exchange that is a POST. The slow-download test picks the method
// by comparing a path with this constant.
constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";

// Digest of the exact bytes the fake serves, used both as the published value and as the "got"
// value in the mismatch message. The checks are EXPECT because ASSERT can only be used in a
// function that returns void.
std::string Sha256Hex(const std::string& s) {
  auto h = crypto::Sha256::New();
  EXPECT_TRUE(h);
  EXPECT_TRUE(h->Update(s));
  return *h->HexDigest();
}

// Answers for one path are scripted one call at a time, and the tests rely on their order: the
// first AnswerClusters of a run answers its first clusters query, the next one the second. A
// change in how often the program reads the record therefore means a change to the script of
// answers.
class ProvisioningNetnsTest : public testkit::OnPort443<clustertest::ClusterE2ETest> {
 protected:
  // The program built with the loopback artifact host.
  testutil::Result Zrk(const std::vector<std::string>& args) {
    // Env() is taken anew for each run, so a test can alter extraEnv between two runs and the
    // second sees the change.
    return testutil::runZrk(home.Dir(), args, {.env = Env(), .binary = ZRK_LOOPBACK_BINARY});
  }

  // The route holds the client id c1-id, so it serves only tests whose cluster record has that id,
  // which is the default of ClusterNode.
  void AnswerBroker() {
    // Several answers are scripted up front, so a test calls this once and then runs more than one
    // command that needs a cluster token.
    for (int i = 0; i < 4; ++i)
      Fake().On("POST", "/cluster/clusters/c1-id/token",
                {200, kJSON, signintest::BrokerBody(signintest::UserJWT(3600, "k"))});
  }
  // The account of the cluster: an LXD server with a client certificate.
  void AnswerLXDAccount(const Value& extra = Value::object()) {
    Value attrs = {{"lxd_client_cert", "CERT"}, {"lxd_client_key", "KEY-PEM"}, {"lxd_server_url", "https://10.1.2.3"}};
    // A member of `extra` replaces the default attribute of the same name, or is added if there is
    // none.
    for (const auto& [k, v] : extra.items()) attrs[k] = v;
    // The id 7 must match the cloud account id of the cluster record. Tests pass "7" to
    // ClusterNode, which stores it as the number 7.
    AnswerAccounts(Value::array({{{"id", 7}, {"name", "lab"}, {"provider", "lxd"}, {"attributes", attrs}}}));
  }
  // The realm's token, the published digest and the program.
  void AnswerArtifacts(const std::string& program, const std::string& published) {
    // The value svc-token is what the later checks look for in the Authorization header of
    // requests to the artifact host.
    Fake().On("POST", kTokenPath, {200, kJSON, R"({"access_token":"svc-token"})"});
    // The body has the layout that sha256sum prints: the hex digest, two spaces, the file name.
    // `published` is separate from `program` so that a test can publish a digest that doesn't
    // match.
    Fake().On("GET", std::string(kProviderURLPath) + ".sha256", {200, {}, published + "  corvane-provider\n"});
    Fake().On("GET", kProviderURLPath, {200, {}, program});
  }
  // A provider that prints a help text naming what zrk needs and records its runs.
  std::string ProviderScript() const {
    // Each run appends "== call", its arguments one per line, and then a line with the two secrets
    // as the environment gave them. The form ${NAME-<unset>} prints <unset> only where the
    // variable is absent, so an empty value would show as empty. Arguments arrive as `lxd
    // provision --help`, which is why the probe is told by $3. The script is returned as text, not
    // written to disk, because the program has to download and install it itself.
    return "#!/bin/sh\nlog='" + (bin / "provider.log").string() +
           "'\necho '== call' >> \"$log\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
           "echo \"secret=${CORVANE_PROVIDER_CLUSTER_CLIENT_SECRET-<unset>} "
           "key=${CORVANE_PROVIDER_LXD_CLIENT_KEY-<unset>}\" "
           ">> \"$log\"\n"
           "if [ \"$3\" = --help ]; then echo 'reads CORVANE_PROVIDER_CLUSTER_CLIENT_SECRET "
           "CORVANE_PROVIDER_LXD_CLIENT_KEY "
           "--lxd-server-cert'; fi\n";
  }
  // Downloads in progress lie in the same directory under names that start with
  // ".corvane-provider-", so the tests look at its parent for leftovers.
  std::filesystem::path Installed() const { return home.Path() / ".zrk" / "bin" / "corvane-provider"; }

  // The organization org-9 differs from the org-1 that the credentials carry. A deploy that sends
  // org-1 thus shows that the credentials were laid over the stored settings.
  Value Stored() const {
    return {{"settings", {{"tag_version", "1.2"}, {"keycloak", {{"organization_id", "org-9"}}}}}};
  }
};

// The whole path of `--app corvane-system`: read the record, fetch and verify the provider, probe
// it, run it, wait for tarnwell-web, then deploy. Three clusters answers are consumed in that
// order: the record, the bootstrap status and the stored settings.
TEST_F(ProvisioningNetnsTest, CorvaneSystemProvisionsWaitsAndDeploys) {
  const std::string program = ProviderScript();
  // This record carries no settings, and neither does the second one. The tag_version 1.2 in the
  // deploy request can therefore only come from the third read.
  AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
  // The secret is long and distinctive because the test later counts how often it occurs in the
  // provider's log.
  AnswerCredentials("client-secret-0123456789abcdef", "binder-pw");
  AnswerLXDAccount();
  // The digest is of the very bytes that are served, so verification passes and the program is
  // installed.
  AnswerArtifacts(program, Sha256Hex(program));
  // The wait reads the bootstrap status, then the stored settings are read again.
  AnswerClusters(
      {ClusterNode("alpha", "c1-id", {{"bootstrap_status", {{"phase", "k8s\u202e"}, {"state", "running"}}}}, "7")});
  // Read after the wait, so settings changed while the cluster was being provisioned would still
  // be the ones deployed.
  AnswerClusters({ClusterNode("alpha", "c1-id", Stored(), "7")});
  AnswerBroker();
  Fake().On("GET", "/tarnwell/status", {200, kJSON, "{}"});
  // Their words are shown escaped.
  Fake().On("POST", "/tarnwell/deploy", {200, kJSON, R"({"message":"deploy\u001b[2J started"})"});

  // The option ignored=1 neither fails the run nor turns up among the provider's arguments checked
  // below.
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "corvane-system", "--options", "ignored=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Step 1: Downloading corvane-provider binary...\ncorvane-provider binary ready\n"
                               "Step 2: Running corvane-provider provision...\n\nStep 3: Waiting for tarnwell-web...\n"
                               "  Waiting for tarnwell-web (timeout: 1000s)...\n"
                               "  Health endpoint: https://c1-id.clusters.corvane.localhost/tarnwell/status\n"
                               "  Bootstrap: k8s\\u202e running\ntarnwell-web is ready\n\n"
                               "Step 4: Triggering tarnwell deploy...\ndeploy\\x1b[2J started\n"
                               "Corvane System provisioned for cluster 'alpha'\n"));
  // Owner only: the installed file is executable, and nobody else may read or replace its content.
  EXPECT_EQ(testkit::ModeOf(Installed()), 0700u);

  // The probe gets no secret; the run gets both in its environment only.
  const std::string log = testkit::ReadText(bin / "provider.log");
  // Two calls are expected, the --help probe and the real run. The certificate goes on the command
  // line but the client key doesn't: the arguments must match up to the "secret=" line, so a key
  // or secret passed as an argument would break the match.
  EXPECT_THAT(
      log, StartsWith("== call\nlxd\nprovision\n--help\nsecret=<unset> key=<unset>\n== call\nlxd\nprovision\n"
                      "--tag-version\n0.1\n--cluster-client-id\nc1-id\n--corvane-url\nhttps://app.corvane.localhost\n"
                      "--remote-address\n10.1.2.3\n--remote-port\n8443\n--lxd-client-cert\nCERT\n"
                      "--containerd-disk-size\n100\nsecret="));
  // The last line of the second call, where both variables are set from the credentials and the
  // account's attributes.
  EXPECT_THAT(log, HasSubstr("secret=client-secret-0123456789abcdef key=KEY-PEM\n"));
  // First and last position being equal means the secret occurs just once, in the environment line
  // of the real run. An occurrence among the arguments or in the probe would make them differ.
  EXPECT_EQ(log.find("client-secret-0123456789abcdef"), log.rfind("client-secret-0123456789abcdef"));

  auto token = Fake().RequestsTo(kTokenPath);
  // One service token serves both the digest and the program; a second request would mean it was
  // fetched again for each download.
  ASSERT_EQ(token.size(), 1u);
  EXPECT_THAT(token[0].body, HasSubstr("grant_type=client_credentials"));
  for (const auto& req : Fake().RequestsTo(kProviderURLPath))
    EXPECT_EQ(req.Header("Authorization"), "Bearer svc-token");

  // The stored settings of the moment, with the cluster's credentials.
  auto deploys = Fake().RequestsTo("/tarnwell/deploy");
  ASSERT_EQ(deploys.size(), 1u);
  // Taken from the body the cluster received, after the program laid the credentials over the
  // stored settings.
  Value settings = Parsed(deploys[0].body)["settings"];
  EXPECT_EQ(settings["tag_version"], "1.2");
  // The comparison is of the whole object, so a surplus member would fail too. The stored
  // organization_id org-9 has given way to org-1, and the client id and secret have been added.
  EXPECT_EQ(settings["keycloak"], (Value{{"client_id", "c1-id"},
                                         {"client_secret", "client-secret-0123456789abcdef"},
                                         {"organization_id", "org-1"}}));
  EXPECT_EQ(settings["sssd_binder_password"], "binder-pw");
  // Not part of the stored settings: the deploy adds it, as it does the binder password.
  EXPECT_EQ(settings["corvane_url"], "https://app.corvane.localhost");
}

// The program is served intact and only the published digest is wrong, so the refusal can come
// from the comparison alone.
TEST_F(ProvisioningNetnsTest, AWrongDigestIsRefusedAndNothingRuns) {
  const std::string program = ProviderScript();
  AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
  AnswerCredentials();
  AnswerLXDAccount();
  // Upper case on purpose. The message below shows the digest as 64 times "a", so the published
  // text is brought to lower case before it is reported.
  AnswerArtifacts(program, std::string(64, 'A'));
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "corvane-system"});
  EXPECT_EQ(r.status, 1);
  // The message gives both digests, the computed one first, so that a user can tell a stale digest
  // from a damaged download.
  EXPECT_EQ(r.err,
            "Error: app deployment failed: downloading corvane-provider: checksum mismatch for "
            "https://artifacts.corvane.localhost/binaries/corvane-provider/linux-amd64/latest/corvane-provider: "
            "got " +
                Sha256Hex(program) + ", published " + std::string(64, 'a') + "\n");
  // The script logs its probe as well, so a missing log means that not even --help was run on the
  // unverified file.
  EXPECT_FALSE(std::filesystem::exists(bin / "provider.log"));
  EXPECT_FALSE(std::filesystem::exists(Installed()));
  // Without an error code the iterator throws if the directory is missing, so this also requires
  // that the run got as far as creating it. It must be empty: the rejected download is removed
  // too.
  for (const auto& e : std::filesystem::directory_iterator(Installed().parent_path()))
    ADD_FAILURE() << "left behind: " << e.path();
}

// SIGTERM while the provisioning program runs: it is stopped and waited
// for, the status is 128 + 15; a download that a killed run left part-way is
// removed by the next download, one that a live run holds is not.
TEST_F(ProvisioningNetnsTest, ASignalStopsTheProvisioningProgramAndStaleDownloadsGo) {
  // The script creates this file once it is really running, which gives the test a moment to
  // signal that doesn't depend on timing.
  const std::string ready = (bin / "ready").string();
  // The process id is written to a .tmp file and then renamed, so the test never reads a
  // half-written number. `exec sleep` replaces the shell but keeps its process id, hence the id on
  // file is that of the process that has to be stopped.
  const std::string program =
      "#!/bin/sh\nif [ \"$3\" = --help ]; then echo 'reads CORVANE_PROVIDER_CLUSTER_CLIENT_SECRET "
      "CORVANE_PROVIDER_LXD_CLIENT_KEY'; exit 0; fi\necho $$ > '" +
      ready + ".tmp' && mv '" + ready + ".tmp' '" + ready + "'\nexec sleep 60\n";
  const std::filesystem::path dir = Installed().parent_path();
  std::filesystem::create_directories(dir);
  // The mode after create_directories depends on the umask, and a directory that others can write
  // is refused before the provider runs. Both .zrk and its bin are therefore set to 0700
  // explicitly.
  for (const auto& d : {dir.parent_path(), dir}) ::chmod(d.c_str(), 0700);
  // The two leftovers have equal content and the same name pattern; only the lock taken below sets
  // them apart.
  testkit::WriteText(dir / ".corvane-provider-Stale1", "partial");
  testkit::WriteText(dir / ".corvane-provider-Live01", "partial");
  const int live = ::open((dir / ".corvane-provider-Live01").c_str(), O_RDONLY);
  // The lock belongs to this open descriptor and lasts until it is closed at the end of the test.
  // It stands for a second run that is still downloading.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
  AnswerCredentials();
  AnswerLXDAccount();
  AnswerArtifacts(program, Sha256Hex(program));

  // Started without waiting, since the signal has to arrive while the provider is running.
  testutil::StartedZrk run(home.Dir(), {"cluster", "create", "alpha", "--resume", "--app", "corvane-system"}, Env(),
                           ZRK_LOOPBACK_BINARY);
  // The streamed text is evaluated only if the assertion fails, so run.Wait() isn't called here on
  // the normal path, where it would block until the provider ends.
  ASSERT_TRUE(testutil::Eventually([&] { return std::filesystem::exists(ready); })) << run.Wait().err;
  // std::stoi stops at the newline that echo wrote after the number.
  const pid_t child = std::stoi(testkit::ReadText(ready));
  run.Signal(SIGTERM);
  auto r = run.Wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  // The text names the provision step, which shows that the signal came after the download had
  // been completed.
  EXPECT_EQ(r.err, "Error: app deployment failed: corvane-provider provision failed: context canceled\n");
  // The script would otherwise sleep for 60 seconds, so a child that was merely abandoned would
  // still be found here.
  EXPECT_FALSE(testutil::Running(child));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // The unlocked Stale1 is gone and the locked Live01 is kept. The provider itself stays
  // installed, because the signal interrupted its run and not its download.
  EXPECT_EQ(left, (std::vector<std::string>{".corvane-provider-Live01", "corvane-provider"}));
  ::close(live);
}

// SIGTERM while the artifact host is slow to answer (the service token, the
// digest, a download part-way in): the command ends at once rather than
// when the host is done, leaves no partial file and installs nothing.
TEST_F(ProvisioningNetnsTest, ASignalEndsASlowDownloadAndNothingIsInstalled) {
  using namespace std::chrono_literals;
  // The padding is one long shell comment, so the script stays valid. It makes the body a little
  // over 16 KiB, which the slow answer below sends in more than 32 pieces.
  const std::string program = ProviderScript() + std::string(16 * 1024, '#') + "\n";
  const std::filesystem::path dir = Installed().parent_path();
  // True once a temporary download exists and holds at least one byte. The error code matters
  // here: this is polled from the start, when the install directory may not exist yet.
  auto partial = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().filename().string().starts_with(".corvane-provider-") && e.file_size(ec) > 0) return true;
    return false;
  };
  const testkit::Answer token{200, kJSON, R"({"access_token":"svc-token"})"};
  const testkit::Answer digest{200, {}, Sha256Hex(program) + "  corvane-provider\n"};
  // Each case stops the program at a different stage. The answers before the last are quick, so
  // the run gets past them and is held at the one under test.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, testkit::Answer>> answers;  // the last one is slow
    // Signalled once part of the program is on disk, not at the request.
    bool partialFile;
    std::string err;
  };
  const std::string sha = std::string(kProviderURLPath) + ".sha256";
  // Copies of the quick answers, so status and body are the same and only the delay differs.
  testkit::Answer slowToken = token, slowDigest = digest;
  // Slow enough that ending at once stands apart from waiting for the peer
  // even where a loaded machine takes seconds to end a sanitized process.
  slowToken.delay = slowDigest.delay = 30s;
  // 16 KiB in pieces of 512 bytes, 1 s apart: some 32 s.
  const testkit::Answer slowProgram{.status = 200, .body = program, .pieceBytes = 512, .piecePause = 1s};
  const std::string failed = "Error: app deployment failed: downloading corvane-provider: ";
  // The error tells the stage: the token and the digest each add their own words before "context
  // canceled", while an interrupted download adds none.
  const Case cases[] = {
      {"token", {{kTokenPath, slowToken}}, false, failed + "getting auth token: context canceled\n"},
      {"digest",
       {{kTokenPath, token}, {sha, slowDigest}},
       false,
       failed + "fetching https://artifacts.corvane.localhost" + sha + ": context canceled\n"},
      {"download",
       {{kTokenPath, token}, {sha, digest}, {kProviderURLPath, slowProgram}},
       true,
       failed + "context canceled\n"},
  };
  for (const auto& c : cases) {
    // The cases share one home and one fake, so a file left by one case would also be seen by the
    // checks of the next.
    SCOPED_TRACE(c.name);
    AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
    AnswerCredentials();
    AnswerLXDAccount();
    // Scripted in the order in which the program asks: token, digest, program.
    for (const auto& [path, answer] : c.answers) Fake().On(path == kTokenPath ? "POST" : "GET", path, answer);
    const std::string slow = c.answers.back().first;
    // The fake keeps the requests of earlier cases, so the wait below looks for a count above this
    // one and not for any request at all.
    const size_t asked = Fake().RequestsTo(slow).size();
    testutil::StartedZrk run(home.Dir(), {"cluster", "create", "alpha", "--resume", "--app", "corvane-system"}, Env(),
                             ZRK_LOOPBACK_BINARY);
    // The signal must not come before the slow request is under way. For the download it also
    // waits for bytes on disk, as there would otherwise be no partial file whose removal could be
    // checked.
    ASSERT_TRUE(testutil::Eventually([&] {
      return Fake().RequestsTo(slow).size() > asked && (!c.partialFile || partial());
    })) << run.Wait().err;
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    auto r = run.Wait();
    const auto took = std::chrono::steady_clock::now() - signalled;
    // The limit lies well under the 30 s delay and the 32 s of the download, so a program that
    // waited for the host to finish would fail here.
    EXPECT_LT(took, 10s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.err, c.err);
    // This line is printed after step 1, so its absence shows that no stage claimed success.
    EXPECT_THAT(r.out, Not(HasSubstr("corvane-provider binary ready")));
    EXPECT_FALSE(std::filesystem::exists(Installed()));
    EXPECT_FALSE(std::filesystem::exists(bin / "provider.log"));
    std::error_code ec;
    // With an error code a missing directory gives an empty range, not an exception. That is
    // needed here because a run stopped early may not have created it.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) ADD_FAILURE() << "left behind: " << e.path();
  }
}

// The download succeeds with a correct digest; what stops the run is the mode of the directory
// alone.
TEST_F(ProvisioningNetnsTest, AnInstallDirectoryOthersCanWriteIsRefused) {
  const std::string program = ProviderScript();
  // Created ahead of the run and then opened up with chmod, because the umask would take write
  // permission away from a mode given at creation.
  std::filesystem::create_directories(Installed().parent_path());
  ::chmod(Installed().parent_path().c_str(), 0777);
  AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
  AnswerCredentials();
  AnswerLXDAccount();
  AnswerArtifacts(program, Sha256Hex(program));
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "corvane-system"});
  EXPECT_EQ(r.status, 1);
  // The text says "provision failed", not "downloading", so the directory is checked again at the
  // point where the program is about to be run.
  EXPECT_EQ(r.err,
            "Error: app deployment failed: corvane-provider provision failed: refusing to run corvane-provider: " +
                Installed().parent_path().string() + " is writable by group or others\n");
  // The check comes before the --help probe as well, since that too would execute the file.
  EXPECT_FALSE(std::filesystem::exists(bin / "provider.log"));
}

// New settings are saved first and the cluster then answers the deploy with 409. The save stands,
// so the command succeeds but has to say that the settings aren't in effect yet.
TEST_F(ProvisioningNetnsTest, AResumedDeployThatFindsOneRunningWarns) {
  const std::string program = ProviderScript();
  // This first record does carry settings, because the ones given with -s are laid over them
  // before saving.
  AnswerClusters({ClusterNode("alpha", "c1-id", Stored(), "7")});
  AnswerCredentials();
  AnswerSettingsSaved();
  AnswerLXDAccount();
  AnswerArtifacts(program, Sha256Hex(program));
  AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
  // The read that follows the wait; it supplies what the final deploy sends.
  AnswerClusters({ClusterNode("alpha", "c1-id", Stored(), "7")});
  AnswerBroker();
  // An empty 204 ends the wait just as the 200 with a JSON body does in the first test.
  Fake().On("GET", "/tarnwell/status", {204, {}, ""});
  Fake().On("POST", "/tarnwell/deploy", {409, kJSON, R"({"detail":"deploy task\u0007 running"})"});
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "corvane-system", "-s", R"({"x":1})"});
  // A conflict isn't an error here, unlike for `cluster deploy`, which exits with 1 on the same
  // status.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Updated the stored settings of cluster 'alpha'\n"));
  EXPECT_THAT(r.out,
              HasSubstr("Note: deploy task\\a running\nWarning: the new settings of cluster 'alpha' were saved but "
                        "not deployed; run `zrk cluster deploy alpha` once the running deployment ends to "
                        "apply them\n"));
  auto saved = Variables("mutation UpdateClusterSettings");
  // Saved once: the conflict must not lead to a second write.
  ASSERT_EQ(saved.size(), 1u);
  // The new member x and the stored tag_version are both present, so -s adds to the stored
  // settings and doesn't replace them as a whole.
  EXPECT_EQ(saved[0]["input"]["settings"]["x"], 1);
  EXPECT_EQ(saved[0]["input"]["settings"]["tag_version"], "1.2");
}

// Both commands send the same body to the same path; they differ in the method, POST to deploy and
// PUT to reconcile, and in the optional component.
TEST_F(ProvisioningNetnsTest, ClusterDeployAndReconcileSendTheStoredSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    // Null stands for a request without target_component.
    Value target;
  };
  const Case cases[] = {
      {{"cluster", "deploy", "alpha"}, "POST", nullptr},
      {{"cluster", "reconcile", "alpha", "--component", "slurm"}, "PUT", "slurm"},
      {{"cluster", "reconcile", "alpha"}, "PUT", nullptr},
  };
  AnswerBroker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    AnswerClusters({ClusterNode("alpha", "c1-id", Stored())});
    AnswerCredentials("sek", "bind");
    // The reply says success is false, and the command still exits with 0: it passes on what the
    // cluster answered under "data" and doesn't judge it.
    Fake().On(c.method, "/tarnwell/deploy", {200, kJSON, R"({"data":{"success":false,"message":"queued"}})"});
    auto args = c.args;
    // A global flag, so it is put in front of the command words.
    args.insert(args.begin(), "--json");
    auto r = Zrk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Parsed(r.out),
              (Value{{"cluster", "alpha"}, {"operation", c.args[1]}, {"success", false}, {"message", "queued"}}));
    // The list grows over the cases, so the checks look at its last entry.
    auto sent = Fake().RequestsTo("/tarnwell/deploy");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().method, c.method);
    Value body = Parsed(sent.back().body);
    // A missing member is read as null, which lets one comparison cover the cases with and without
    // a component.
    EXPECT_EQ(body.contains("target_component") ? body["target_component"] : Value(nullptr), c.target);
    // The stored settings hold no client secret, so this value was added from the credentials.
    EXPECT_EQ(body["settings"]["keycloak"]["client_secret"], "sek");
    EXPECT_EQ(body["settings"]["tag_version"], "1.2");
  }
  AnswerClusters({ClusterNode("alpha", "c1-id", Stored())});
  AnswerCredentials();
  // A conflict on a direct deploy is an error. The message is the program's own, with advice on
  // what to run next, and the server's "busy" isn't repeated.
  Fake().On("POST", "/tarnwell/deploy", {409, kJSON, R"({"error":{"code":"conflict","message":"busy"}})"});
  auto r = Zrk({"cluster", "deploy", "alpha"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: cluster \"alpha\" is already running a deployment or teardown; wait for it with `zrk "
            "tarnwell-web status alpha` and try again\n");
  EXPECT_EQ(r.out, "");
}

// A settings file set over the stored settings: what is saved and what is
// deployed, byte for byte as the members were when they went through a tree.
TEST_F(ProvisioningNetnsTest, SettingsFilesAreSavedAndDeployedAsBefore) {
  const Value stored = {
      {"settings",
       {{"tag_version", "1.2"}, {"keycloak", {{"organization_id", "org-9"}}}, {"z", {1, 2.5, "a<b"}}, {"b", 0}}}};
  // What is saved (the same for each command) and the settings deployed.
  const struct {
    // Settings are merged at the top level only. In the first case the file's keycloak {realm: r}
    // replaces the stored one, so organization_id org-9 is gone from what is saved, and b changes
    // from 0 to a mapping.
    const char* name;
    // Numbers come out in one plain form: 1e3 as 1000, 0x10 as 16, 1.0 as 1. 12345678901 is larger
    // than 32 bits can hold and must come through unchanged; the YAML ~ becomes null.
    std::string file;
    // Further flags for the run. They show the precedence: the file's a: from-file wins over the
    // "from-text" of --settings, while d, given only there, is kept.
    std::vector<std::string> extra;
    // The deployed text is the saved one plus corvane_url, sssd_binder_password and the client's
    // members inside keycloak. Unlike a settings file, the credentials are merged into keycloak,
    // so the file's realm survives. Members are in sorted order in both texts.
    std::string saved, deployed;
  } files[] = {
      {"yaml",
       "tag_version: \"2.0\"\nb: {y: [true, null, ~], x: q}\nurl: https://h/?a=1&b=<2>\nnum: [1, -2, 1.5, 1e3, 0x10]\n"
       "text: |\n  caf\xc3\xa9 line\n  second\nkeycloak:\n  realm: r\n",
       {},
       R"({"b":{"x":"q","y":[true,null,null]},"keycloak":{"realm":"r"},"num":[1,-2,1.5,1000,16],"tag_version":"2.0",)"
       "\"text\":\"caf\xc3\xa9 line\\nsecond\\n\","
       R"("url":"https://h/?a=1\u0026b=\u003c2\u003e","z":[1,2.5,"a\u003cb"]})",
       R"({"b":{"x":"q","y":[true,null,null]},"corvane_url":"https://app.corvane.localhost",)"
       R"("keycloak":{"client_id":"c1-id","client_secret":"sek","organization_id":"org-1","realm":"r"},)"
       R"("num":[1,-2,1.5,1000,16],"sssd_binder_password":"bind","tag_version":"2.0",)"
       "\"text\":\"caf\xc3\xa9 line\\nsecond\\n\","
       R"("url":"https://h/?a=1\u0026b=\u003c2\u003e","z":[1,2.5,"a\u003cb"]})"},
      {"json",
       R"({"b": {"y": [true, null], "x": "q"}, "a": 1.0, "tag_version": "2.0", "n": 12345678901})",
       {},
       R"({"a":1,"b":{"x":"q","y":[true,null]},"keycloak":{"organization_id":"org-9"},"n":12345678901,)"
       R"("tag_version":"2.0","z":[1,2.5,"a\u003cb"]})",
       R"({"a":1,"b":{"x":"q","y":[true,null]},"corvane_url":"https://app.corvane.localhost",)"
       R"("keycloak":{"client_id":"c1-id","client_secret":"sek","organization_id":"org-1"},"n":12345678901,)"
       R"("sssd_binder_password":"bind","tag_version":"2.0","z":[1,2.5,"a\u003cb"]})"},
      {"yaml with --settings",
       "a: from-file\nc: [x]\n",
       {"--settings", R"({"a":"from-text","d":{"e":1}})"},
       R"({"a":"from-file","b":0,"c":["x"],"d":{"e":1},"keycloak":{"organization_id":"org-9"},"tag_version":"1.2",)"
       R"("z":[1,2.5,"a\u003cb"]})",
       R"({"a":"from-file","b":0,"c":["x"],"corvane_url":"https://app.corvane.localhost","d":{"e":1},)"
       R"("keycloak":{"client_id":"c1-id","client_secret":"sek","organization_id":"org-1"},)"
       R"("sssd_binder_password":"bind","tag_version":"1.2","z":[1,2.5,"a\u003cb"]})"},
  };
  // The last command has no --app, so it saves the settings and deploys nothing.
  const std::vector<std::string> commands[] = {
      {"cluster", "deploy", "alpha"},
      {"cluster", "reconcile", "alpha", "--component", "slurm"},
      {"cluster", "create", "alpha", "--resume"},
  };
  AnswerBroker();
  for (const auto& f : files) {
    // The name says nothing about the format, so YAML and JSON have to be read by their content.
    const auto path = home.Path() / "settings.in";
    testkit::WriteText(path, f.file);
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(f.name) + ": " + command[1]);
      // Requests accumulate over the nine runs, so each run is measured from the counts taken just
      // before it.
      const std::size_t before = Fake().RequestsTo(clustertest::kClusterPath).size();
      const std::size_t deploysBefore = Fake().RequestsTo("/tarnwell/deploy").size();
      AnswerClusters({ClusterNode("alpha", "c1-id", stored)});
      AnswerCredentials("sek", "bind");
      AnswerSettingsSaved();
      // The create command must not reach the cluster, and so no deploy answer is scripted for it.
      const bool deploys = command[1] != "create";
      // `cluster deploy alpha` has three words and the reconcile command five, so the length picks
      // the method. The create command has four but never gets here.
      if (deploys) Fake().On(command.size() > 3 ? "PUT" : "POST", "/tarnwell/deploy", {200, kJSON, "{}"});
      auto args = command;
      args.insert(args.end(), {"--settings-file", path.string()});
      args.insert(args.end(), f.extra.begin(), f.extra.end());
      auto r = Zrk(args);
      ASSERT_EQ(r.status, 0) << r.err;
      auto sent = Fake().RequestsTo(clustertest::kClusterPath);
      // One query for the record and one mutation to save, nothing more.
      ASSERT_EQ(sent.size(), before + 2);
      const std::string& update = sent.back().body;
      // Cut from the raw body and not parsed, because parsing would hide differences in member
      // order, number form and escapes.
      const std::string saved = update.substr(update.find("\"variables\":"));
      // The three closing braces end the input, the variables and the request body, so nothing may
      // follow the settings.
      EXPECT_EQ(saved, R"("variables":{"input":{"clusterName":"alpha","settings":)" + f.saved + "}}}");
      auto d = Fake().RequestsTo("/tarnwell/deploy");
      // The bool counts as 0 or 1: one more deploy request for the two deploying commands, none
      // for create.
      ASSERT_EQ(d.size(), deploysBefore + deploys);
      if (deploys) {
        EXPECT_EQ(d.back().body,
                  R"({"settings":)" + f.deployed + (command.size() > 3 ? R"(,"target_component":"slurm"})" : "}"));
      }
    }
  }
}

TEST_F(ProvisioningNetnsTest, MultipassWithoutALocalImageLaunchesASignedURL) {
  // The fake succeeds on each call and prints nothing, so it reports no image of its own and the
  // program has to turn to the artifact host.
  FakeProgram("multipass", "exit 0");
  const std::string manifest = "/images/multipass-singlenode/manifest.json";
  // An empty `err` marks the case that is expected to succeed.
  struct Case {
    std::string manifest;
    std::string err;
  };
  // A channel whose version is empty is treated as one that isn't there. In the second case the
  // version 2026.12 becomes a directory in the image path.
  const Case cases[] = {
      {R"({"channels":{"latest":""}})",
       "Error: app deployment failed: resolving the multipass image: channel \"latest\" is not present in "
       "https://artifacts.corvane.localhost/images/multipass-singlenode/manifest.json\n"},
      {R"({"channels":{"latest":"2026.12"}})", ""},
  };
  for (const auto& c : cases) {
    AnswerClusters({ClusterNode("alpha")});
    AnswerCredentials();
    Fake().On("POST", kTokenPath, {200, kJSON, R"({"access_token":"svc-token"})"});
    Fake().On("GET", manifest, {200, kJSON, c.manifest});
    Fake().On("GET", "/sign", {200, kJSON, R"({"url":"https://dl.example/x?sig=1"})"});
    auto r = Zrk({"--json", "cluster", "create", "alpha", "--resume", "--app", "slurm-multipass"});
    // The failing case is checked for its message only; the rest of the loop body is about the
    // launch.
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // The "-" makes multipass read its configuration from standard input, and the image URL is the
    // last argument. The file name follows as a fragment, which isn't sent to a server but lets
    // the URL end in the image's name.
    EXPECT_THAT(Logged("multipass"),
                HasSubstr("\n-\nhttps://dl.example/x?sig=1#/multipass-singlenode-rockylinux10-amd64.img\n--\n"));
    // Progress text may come before the record, so parsing starts at the first brace.
    auto rec = Parsed(r.out.substr(r.out.find('{')));
    // The record names the plain address of the image and not the signed one, so the signature
    // isn't printed.
    EXPECT_EQ(rec["image"],
              "https://artifacts.corvane.localhost/images/multipass-singlenode/2026.12/amd64/"
              "multipass-singlenode-rockylinux10-amd64.img");
    // The values used when no options are given, as in this run.
    EXPECT_EQ(rec["cpu"], "2");
    EXPECT_EQ(rec["memory"], "4GB");
    auto signs = Fake().RequestsTo("/sign");
    // One request over both cases, so the failing one stopped before it asked for a signature.
    ASSERT_EQ(signs.size(), 1u);
    // The path travels as a query value, so its slashes are escaped as %2F.
    EXPECT_EQ(signs[0].query,
              "path=%2Fimages%2Fmultipass-singlenode%2F2026.12%2Famd64%2Fmultipass-singlenode-rockylinux10-amd64.img");
    EXPECT_EQ(signs[0].Header("Authorization"), "Bearer svc-token");
  }
  // An option past its bound is refused by its length before multipass runs.
  AnswerClusters({ClusterNode("alpha")});
  AnswerCredentials();
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "slurm-multipass", "--options",
                "cpu=" + std::string(30000, '9')});
  EXPECT_EQ(r.status, 1);
  // The message gives the length and the limit, not the value, so an oversized option can't flood
  // the terminal.
  EXPECT_EQ(r.err, "Error: app deployment failed: option cpu is 30000 bytes long, more than the 32 it can hold\n");
}

TEST_F(ProvisioningNetnsTest, TarnwellWebCommands) {
  AnswerBroker();
  // deploy from the platform's records.
  AnswerClusters({ClusterNode("alpha", "c1-id", {{"settings", {{"a", 1}}}, {"jupyterhub_token", "jt"}}, "7")});
  AnswerCredentials("sek", "bind");
  // The provider is recorded as "LXD" and expected as "lxd" in both the output and the request.
  AnswerAccounts(Value::array({{{"id", 7}, {"name", "lab"}, {"provider", "LXD"}}}));
  // A 202 counts as success, like the 200 of the next deploy.
  Fake().On("POST", "/tarnwell/deploy", {202, kJSON, "{}"});
  auto r = Zrk({"--json", "tarnwell-web", "deploy", "alpha"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out), (Value{{"cluster", "alpha"},
                                  {"client_id", "c1-id"},
                                  {"provider", "lxd"},
                                  {"tarnwell_url", "https://c1-id.clusters.corvane.localhost/tarnwell"}}));
  // The platform's data is added to the stored settings, and jupyterhub_token is sent under the
  // name jupyterhub_service_token. There is no organization_id in keycloak here, whereas the
  // no-WAN request below has one.
  EXPECT_EQ(Parsed(Fake().RequestsTo("/tarnwell/deploy").back().body),
            (Value{{"settings",
                    {{"a", 1},
                     {"provider", "lxd"},
                     {"cluster_name", "alpha"},
                     {"keycloak", {{"client_id", "c1-id"}, {"client_secret", "sek"}}},
                     {"sssd_binder_password", "bind"},
                     {"jupyterhub_service_token", "jt"}}}}));

  // no-WAN: secrets from the environment unless a flag gives them.
  testkit::WriteText(home.Path() / "tw.yaml", "keycloak: text\nreplicas: 2\n");
  Fake().On("POST", "/tarnwell/deploy", {200, kJSON, "{}"});
  extraEnv.push_back("ZRK_CLIENT_SECRET=env-secret");
  extraEnv.push_back("ZRK_SSSD_PASSWORD=env-sssd");
  // The client secret is given by the environment alone, while the binder password is given twice,
  // so the request shows that the flag wins.
  r = Zrk({"--json", "tarnwell-web", "deploy", "site", "--no-wan", "--settings-file",
           (home.Path() / "tw.yaml").string(), "--client-id", "c1-id", "--provider", "lxd", "--sssd-password",
           "flag-sssd"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out)["mode"], "no-wan");
  // Both streams are searched, since a secret could leak through an error message as easily as
  // through the result.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("env-secret")));
  // The file's "keycloak: text" isn't a mapping and is replaced by one; its replicas member is
  // kept.
  EXPECT_EQ(Parsed(Fake().RequestsTo("/tarnwell/deploy").back().body),
            (Value{{"settings",
                    {{"replicas", 2},
                     {"provider", "lxd"},
                     {"cluster_name", "site"},
                     {"sssd_binder_password", "flag-sssd"},
                     {"keycloak",
                      {{"client_id", "c1-id"}, {"client_secret", "env-secret"}, {"organization_id", "org-1"}}}}}}));
  // Takes off just the two variables pushed above and leaves PATH from the set-up in place. With
  // the secret still set, the next command wouldn't be refused.
  extraEnv.resize(extraEnv.size() - 2);
  r = Zrk({"tarnwell-web", "deploy", "site", "--no-wan", "--settings-file", "x", "--client-id", "c1-id"});
  EXPECT_EQ(r.err, "Error: --client-secret is required when using --no-wan mode\n");

  // status merges the reply over its own keys; a failure repeats the body.
  AnswerClusters({ClusterNode("alpha", "c1-id")});
  Fake().On("GET", "/tarnwell/status", {200, kJSON, R"({"cluster":"from-reply","running":false})"});
  r = Zrk({"--json", "tarnwell-web", "status", "alpha"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out), (Value{{"cluster", "from-reply"},
                                  {"client_id", "c1-id"},
                                  {"running", false},
                                  {"tarnwell_url", "https://c1-id.clusters.corvane.localhost/tarnwell"}}));
  AnswerClusters({ClusterNode("alpha", "c1-id")});
  Fake().On("GET", "/tarnwell/status", {503, {}, "down"});
  r = Zrk({"tarnwell-web", "status", "alpha"});
  EXPECT_EQ(r.err, "Error: status request failed (status 503): down\n");

  // destroy sends no credentials; a conflict repeats the body.
  AnswerClusters({ClusterNode("alpha", "c1-id", Value::object(), "7")});
  // The account's corvane_cloud_type takes the place of its provider "aws", and EKS is sent as it
  // is written.
  AnswerAccounts(Value::array(
      {{{"id", 7}, {"name", "lab"}, {"provider", "aws"}, {"attributes", {{"corvane_cloud_type", "EKS"}}}}}));
  Fake().On("POST", "/tarnwell/destroy", {409, {}, "destroy running"});
  r = Zrk({"tarnwell-web", "destroy", "alpha"});
  EXPECT_EQ(r.err, "Error: destroy conflict: a task is already running (destroy running)\n");
  // Compared as a whole, so a client secret or binder password in the request would fail the test.
  EXPECT_EQ(Parsed(Fake().RequestsTo("/tarnwell/destroy").back().body),
            (Value{{"settings", {{"provider", "EKS"}, {"cluster_name", "alpha"}}}}));
}

// Every refusal of the tarnwell-web commands. Each case passes the checks
// that run before the one it breaks, so the reported text also shows their
// order; no request reaches the cluster before its own.
TEST_F(ProvisioningNetnsTest, TarnwellWebRefusals) {
  using Routes = std::map<std::string, testkit::Answer>;  // "METHOD path" -> the answer to every such request
  // Merges route tables. std::map::insert leaves an existing entry alone, so a route in an earlier
  // part wins over the same route in a later one.
  auto join = [](std::initializer_list<Routes> parts) {
    Routes r;
    for (const auto& p : parts) r.insert(p.begin(), p.end());
    return r;
  };
  // A null node gives an empty list of edges, which is how the service says that it knows no such
  // cluster.
  auto clusters = [](const Value& node) -> Routes {
    Value edges = node.is_null() ? Value::array() : Value::array({{{"node", node}}});
    return {{"POST " + std::string(clustertest::kClusterPath),
             {200, kJSON, Value{{"data", {{"clusters", {{"edges", edges}}}}}}.dump()}}};
  };
  // The binder password is a parameter so that a case can leave it empty while the client secret
  // is present.
  auto credentials = [](const std::string& sssd) -> Routes {
    return {{"GET /admin/management/clients", {200, kJSON, R"({"clients":[{"id":"int-1"}]})"}},
            {"GET /admin/management/clients/int-1", {200, kJSON, R"({"client_secret":"sek"})"}},
            {"GET /admin/management/organizations/extra-attributes",
             {200, kJSON, Value{{"sssd_binder_password", sssd}}.dump()}}};
  };
  auto accounts = [](const Value& list) -> Routes {
    return {{"GET /admin/management/cloud_accounts", {200, kJSON, list.dump()}}};
  };
  auto reply = [](const std::string& route, int status, const std::string& body) -> Routes {
    return {{route, {status, {}, body}}};
  };
  const Routes broker = {
      {"POST /cluster/clusters/c1-id/token", {200, kJSON, signintest::BrokerBody(signintest::UserJWT(3600, "k"))}}};
  const Value alpha = ClusterNode("alpha", "c1-id", {{"settings", {{"a", 1}}}}, "7");
  // The bad id is set by hand because ClusterNode converts with std::stoi, which would turn "12a"
  // into the number 12.
  Value badID = ClusterNode("alpha", "c1-id");
  badID["cloudAccountId"] = "12a";
  const Value lxd = Value::array({{{"id", 7}, {"name", "lab"}, {"provider", "lxd"}}});
  // Enough for a command to get as far as the cluster. A case adds the cluster's own answer in
  // front.
  const Routes ready = join({clusters(alpha), credentials("bind"), accounts(lxd), broker});

  const std::string big(10 << 20, 'x');
  // The first kExcerptBytes bytes are kept and the rest is only counted. The text is plain ASCII,
  // so the cut can't fall inside a character.
  const std::string bigCut = big.substr(0, corvaneerr::kExcerptBytes) + "… (" +
                             std::to_string(big.size() - corvaneerr::kExcerptBytes) + " more bytes left out)";
  const std::string file = (home.Path() / "tw.yaml").string();
  testkit::WriteText(file, "replicas: 2\n");
  // Valid YAML, but a list at the top, so it parses and then fails as settings.
  const std::string list = (home.Path() / "list.yaml").string();
  testkit::WriteText(list, "- a\n- b\n");
  const std::string missing = (home.Path() / "none.yaml").string();  // a file read too early would fail first
  const std::vector<std::string> noWan = {"tarnwell-web", "deploy", "site", "--no-wan"};
  auto noWanWith = [&](std::vector<std::string> flags) {
    std::vector<std::string> args = noWan;
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  };
  // Ends with --settings-file and no value, so a case that uses it has to append the path last.
  const std::vector<std::string> all = {"--client-id", "c1-id", "--client-secret", "s", "--sssd-password", "p",
                                        "--provider",  "lxd",   "--settings-file"};

  struct Case {
    std::string name;
    std::vector<std::string> args;
    // The complete set of answers for the case; what isn't listed, such as the missing
    // credentials, is part of what the case tests.
    Routes routes;
    std::string err;
    bool sends;  // whether the cluster is asked
  };
  // The order for a deploy is cluster, account id, account, provider, client secret, binder
  // password, request. An account with an empty provider is refused even though it has a
  // corvane_cloud_type. The expected text leaves out the "Error: " prefix and the newline, which
  // the loop adds.
  const std::vector<Case> cases = {
      {"deploy: no such cluster",
       {"tarnwell-web", "deploy", "alpha"},
       clusters(nullptr),
       R"(cluster "alpha" not found)",
       false},
      {"destroy: no such cluster",
       {"tarnwell-web", "destroy", "alpha"},
       clusters(nullptr),
       R"(cluster "alpha" not found)",
       false},
      {"status: no such cluster",
       {"tarnwell-web", "status", "alpha"},
       clusters(nullptr),
       R"(cluster "alpha" not found)",
       false},
      // The account checks come before the credentials', which are missing here.
      {"no account id",
       {"tarnwell-web", "deploy", "alpha"},
       clusters(ClusterNode("alpha", "c1-id")),
       "cluster does not have a cloud account ID",
       false},
      {"account id not a number",
       {"tarnwell-web", "deploy", "alpha"},
       clusters(badID),
       R"(invalid cloud account ID "12a": not a whole number)",
       false},
      {"no such account",
       {"tarnwell-web", "destroy", "alpha"},
       join({clusters(alpha), accounts(Value::array())}),
       "cloud account 7 not found",
       false},
      {"account without provider",
       {"tarnwell-web", "deploy", "alpha"},
       join({clusters(alpha),
             accounts(Value::array(
                 {{{"id", 7}, {"name", "lab"}, {"provider", ""}, {"attributes", {{"corvane_cloud_type", "EKS"}}}}}))}),
       "cloud account does not have a provider set",
       false},
      {"no client secret",
       {"tarnwell-web", "deploy", "alpha"},
       join({clusters(alpha), accounts(lxd)}),
       "cluster is missing client secret; check cluster configuration",
       false},
      {"no binder password",
       {"tarnwell-web", "deploy", "alpha"},
       join({clusters(alpha), credentials(""), accounts(lxd)}),
       "cluster is missing SSSD binder password; check organization settings",
       false},
      {"deploy answered 500",
       {"tarnwell-web", "deploy", "alpha"},
       join({reply("POST /tarnwell/deploy", 500, "boom"), ready}),
       "deploy request failed (status 500): boom",
       true},
      {"destroy answered 500",
       {"tarnwell-web", "destroy", "alpha"},
       join({reply("POST /tarnwell/destroy", 500, "boom"), ready}),
       "destroy request failed (status 500): boom",
       true},
      {"status answered 409",
       {"tarnwell-web", "status", "alpha"},
       join({reply("GET /tarnwell/status", 409, "busy"), ready}),
       "status request failed (status 409): busy",
       true},
      // A runaway answer is cut as every error line cuts a server's text.
      {"deploy answered 500 with 10 MiB",
       {"tarnwell-web", "deploy", "alpha"},
       join({reply("POST /tarnwell/deploy", 500, big), ready}),
       "deploy request failed (status 500): " + bigCut,
       true},
      {"deploy conflict with 10 MiB",
       {"tarnwell-web", "deploy", "alpha"},
       join({reply("POST /tarnwell/deploy", 409, big), ready}),
       "deploy conflict: a task is already running (" + bigCut + ")",
       true},
      {"destroy answered 500 with 10 MiB",
       {"tarnwell-web", "destroy", "alpha"},
       join({reply("POST /tarnwell/destroy", 500, big), ready}),
       "destroy request failed (status 500): " + bigCut,
       true},
      {"destroy conflict with 10 MiB",
       {"tarnwell-web", "destroy", "alpha"},
       join({reply("POST /tarnwell/destroy", 409, big), ready}),
       "destroy conflict: a task is already running (" + bigCut + ")",
       true},
      {"status answered 503 with 10 MiB",
       {"tarnwell-web", "status", "alpha"},
       join({reply("GET /tarnwell/status", 503, big), ready}),
       "status request failed (status 503): " + bigCut,
       true},
      // No-WAN: the flags in order, then the file, then the reply.
      {"no-wan: nothing", noWan, {}, "--settings-file is required when using --no-wan mode", false},
      {"no-wan: file only",
       noWanWith({"--settings-file", missing}),
       {},
       "--client-id is required when using --no-wan mode",
       false},
      {"no-wan: no secret",
       noWanWith({"--settings-file", missing, "--client-id", "c1-id", "--sssd-password", "p"}),
       {},
       "--client-secret is required when using --no-wan mode",
       false},
      {"no-wan: no binder password",
       noWanWith({"--settings-file", missing, "--client-id", "c1-id", "--client-secret", "s", "--provider", "lxd"}),
       {},
       "--sssd-password is required when using --no-wan mode",
       false},
      {"no-wan: no provider",
       noWanWith({"--settings-file", missing, "--client-id", "c1-id", "--client-secret", "s", "--sssd-password", "p"}),
       {},
       "--provider is required when using --no-wan mode",
       false},
      {"no-wan: settings not a mapping",
       [&] {
         auto a = noWanWith(all);
         a.push_back(list);
         return a;
       }(),
       broker, "parsing YAML settings file: yaml: cannot unmarshal array into a mapping of text keys", false},
      {"no-wan: deploy conflict",
       [&] {
         auto a = noWanWith(all);
         a.push_back(file);
         return a;
       }(),
       join({reply("POST /tarnwell/deploy", 409, "deploy running"), broker}),
       "deploy conflict: a task is already running (deploy running)", true},
      {"no-wan: deploy answered 502",
       [&] {
         auto a = noWanWith(all);
         a.push_back(file);
         return a;
       }(),
       join({reply("POST /tarnwell/deploy", 502, "bad gateway"), broker}),
       "deploy request failed (status 502): bad gateway", true},
  };

  // Shared with the responder, which holds its own reference. The loop can thus swap the routes
  // for each case without installing a new responder, and the table lives as long as the responder
  // does.
  auto routes = std::make_shared<Routes>();
  Fake().SetResponder([routes](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
    // The query string isn't part of the key, and a route gives the same answer however often it
    // is asked, unlike the scripted answers of the other tests.
    if (auto it = routes->find(r.method + " " + r.path); it != routes->end()) return it->second;
    return std::nullopt;
  });
  // Counts the requests for the cluster's own paths. The broker's token request goes to /cluster/
  // and isn't included.
  auto toCluster = [&] {
    std::size_t n = 0;
    for (const auto& r : Fake().Requests()) n += r.path.starts_with("/tarnwell/");
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *routes = c.routes;
    const std::size_t before = toCluster();
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    // A refusal leaves standard output empty, so a script reading it never takes an error for a
    // result.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    // Exactly one where the cluster is asked, so a 409 or a 5xx answer isn't retried.
    EXPECT_EQ(toCluster() - before, c.sends ? 1u : 0u);
  }
  // Taken out before the fixture is torn down, so that no answer of the last case is served after
  // the loop.
  Fake().SetResponder(nullptr);
}

}  // namespace
}  // namespace zrk::cmd
