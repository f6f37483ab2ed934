// The cluster commands end to end: what they send to the platform, what
// they run, and what they print.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/provision/tests/cluster_test_support.hpp"
#include "testing/other_user.hpp"

namespace zrk::cmd {
namespace {

using clustertest::ClusterNode;
using json::Value;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Parsed;

// Runs the zrk cluster commands against a fake platform and checks exit status, both output
// streams and the requests sent. A test sets up replies with the Answer helpers, places shell
// scripts as multipass or juju with FakeProgram, calls Zrk, and then reads back the sent mutations
// with Variables or the programs' arguments with Logged. This fixture covers the record commands;
// the second one below covers the provisioners reached through create --resume --app. Mutations
// and program logs build up within a test, so later counts include earlier runs unless the log is
// removed.
class ClusterCommandsTest : public clustertest::ClusterE2ETest {};

TEST_F(ClusterCommandsTest, ListAndGetShowTheRecords) {
  // The state has blanks around it and a capital letter on purpose; the check on `cluster get`
  // below depends on both.
  Value creation = {{"bootstrap_status", {{"phase", "k8s"}, {"state", " Running "}, {"message", "3/5"}}}};
  AnswerClusters({ClusterNode("alpha", "a-id", creation, "7"), ClusterNode("beta", "b-id")});
  // The extra word shows that list accepts a stray argument and still returns both rows.
  auto r = Zrk({"--json", "cluster", "list", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  Value rows = Parsed(r.out);
  ASSERT_EQ(rows.size(), 2u);
  // Compares the whole row, so a member added to the list output fails here. The bootstrap status
  // in the record is not part of a row.
  EXPECT_EQ(rows[0], (Value{{"name", "alpha"},
                            {"description", "d"},
                            {"status", "ready"},
                            {"client_id", "a-id"},
                            {"cloud_account_id", "7"},
                            {"cluster_type", "slurm"},
                            {"owner_email", "ada@example.org"}}));

  // No clusters is a success, and the notice goes to standard error, which leaves standard output
  // free of anything but data.
  AnswerClusters({});
  r = Zrk({"cluster", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No clusters found.\n");

  AnswerClusters({ClusterNode("alpha", "a-id", creation, "7")});
  r = Zrk({"--json", "cluster", "get", "alpha"});
  ASSERT_EQ(r.status, 0) << r.err;
  Value got = Parsed(r.out);
  // Phase, state and message are joined into one line: "k8s", " Running " and "3/5" give "k8s
  // running: 3/5", with the state trimmed and lower-cased.
  EXPECT_EQ(got["bootstrap_status"], "k8s running: 3/5");
  // The host is made from the client ID "a-id", not from the cluster's name "alpha".
  EXPECT_EQ(got["jupyterhub_url"], Fake().Url("a-id.corvane.localhost"));

  AnswerClusters({});
  r = Zrk({"cluster", "get", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cluster not found: nope\n");
}

TEST_F(ClusterCommandsTest, CreateEnrichesTheSettingsAndMasksTheSecret) {
  // Each value here has to be reshaped on its way into the settings: the provider is upper-case,
  // the server URL holds a bracketed IPv6 address and a port, and the registry has a scheme.
  AnswerAccounts(Value::array({{{"id", 7},
                                {"name", "lab"},
                                {"provider", "LXD"},
                                {"attributes",
                                 {{"lxd_client_cert", "CERT"},
                                  {"lxd_client_key", "KEY"},
                                  {"lxd_server_url", "https://[fd00::1]:8443"},
                                  {"local_registry", "https://reg.example:5000"},
                                  {"dev_mode", true}}}}}));
  AnswerGraphQL({{"createCluster", ClusterNode("alpha", "a-id")}});
  // 32 characters, long enough for the masked form to show both ends.
  AnswerCredentials("abcdefghijklmnopqrstuvwxyz012345");
  // The given settings mix members the command must override (keycloak as text, corvane_url) with
  // one it must leave alone (x). The object after -c is expected under "config".
  auto r = Zrk({"cluster", "create", "alpha", "--cloud-account-id", "7", "-s",
                R"({"keycloak":"text","corvane_url":"mine","x":1})", "-c", R"({"k":"v"})"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cluster 'alpha' created successfully\n"));
  // The first four and last four characters remain. The next check makes sure the full secret
  // isn't printed elsewhere in the same output.
  EXPECT_THAT(r.out, HasSubstr("abcd****2345"));
  EXPECT_THAT(r.out, Not(HasSubstr("abcdefghijklmnop")));

  auto creates = Variables("mutation createCluster");
  ASSERT_EQ(creates.size(), 1u);
  Value input = creates[0]["createClusterInput"];
  // The flag arrives as text "7" and is sent as a number.
  EXPECT_EQ(input["cloudAccountId"], 7);
  EXPECT_EQ(input["clusterType"], "slurm");
  Value settings = input["settings"];
  // The text given for keycloak is replaced by an object with the profile's organization, since
  // members can't be added to a string.
  EXPECT_EQ(settings["keycloak"], (Value{{"organization_id", "org-1"}, {"organization_name", "acme"}}));
  EXPECT_EQ(settings["corvane_url"], Fake().Url("app.corvane.localhost"));
  EXPECT_EQ(settings["cluster_footprint"], "small");
  EXPECT_EQ(settings["config"], (Value{{"k", "v"}}));
  EXPECT_EQ(settings["x"], 1);
  EXPECT_EQ(settings["provider"], "lxd");
  EXPECT_EQ(settings["local_registry"], "reg.example:5000");
  // cloud_init belongs inside the autoscaler block checked next, not at the top level.
  EXPECT_FALSE(settings.contains("cloud_init"));
  EXPECT_EQ(settings["corvane_lxd_autoscaler"],
            (Value{{"client_cert_data", "CERT"},
                   {"client_key_data", "KEY"},
                   {"host", "fd00::1"},
                   {"containerd_disk_size", 100},
                   {"cloud_init", {{"local_registry", "https://reg.example:5000"}, {"dev_mode", true}}}}));
}

// Pins the boundary on both sides: eight characters shown out of 24 is accepted, while at 23 even
// the ends stay hidden. --show-secret lifts the mask at any length, shown here with the shorter
// secret.
TEST_F(ClusterCommandsTest, SecretMaskDependsOnLength) {
  struct Case {
    std::string secret;
    std::vector<std::string> extra;
    std::string shown;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwx", {}, "abcd****uvwx"},  // 24 bytes: ends shown
      {"abcdefghijklmnopqrstuvw", {}, "****"},           // 23 bytes: nothing shown
      {"abcdefghijklmnopqrstuvw", {"--show-secret"}, "abcdefghijklmnopqrstuvw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    AnswerGraphQL({{"createCluster", ClusterNode("alpha", "a-id")}});
    AnswerCredentials(c.secret);
    // Names the cluster with --name, where the other create tests use the positional argument, so
    // both forms are covered.
    std::vector<std::string> args = {"--json", "cluster", "create", "--name", "alpha"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Zrk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Parsed(r.out)["client_secret"], c.shown);
  }
}

// Mistakes that can be seen in the arguments alone have to be reported before the platform hears
// of the cluster; otherwise a typing error could leave a record behind.
TEST_F(ClusterCommandsTest, CreateChecksItsInputsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Small differences matter here. In "k=1, k=2" the blank after the comma is dropped, which makes
  // the second key a duplicate. In "1 " the trailing blank is not dropped and the ID is refused.
  // "SLURM-MULTIPASS" is matched despite its case, so that run gets as far as the machine name
  // check.
  const Case cases[] = {
      {{"cluster", "create"}, "Error: cluster name is required (as positional argument or --name flag)\n"},
      {{"cluster", "create", "a", "--app", "Nope"},
       "Error: unknown app 'Nope'; available: corvane-system, "
       "slurm-juju, slurm-multipass\n"},
      {{"cluster", "create", "a", "--options", "k"}, "Error: invalid option 'k': expected key=value format\n"},
      {{"cluster", "create", "a", "--options", "k=1, k=2"}, "Error: duplicate option key 'k'\n"},
      {{"cluster", "create", "a", "--cloud-account-id", "1 "},
       "Error: invalid cloud account ID \"1 \": must be an integer\n"},
      {{"cluster", "create", "Bad_Name", "--app", "SLURM-MULTIPASS"},
       "Error: cluster name \"Bad_Name\" cannot name a Multipass machine: use lower-case letters, digits and '-' "
       "(at most 63, not starting or ending with '-')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Counted once after the loop, so it covers all the cases together.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// The cluster exists by the time the team is created, so a failure there is printed as a warning
// and the exit status stays 0.
TEST_F(ClusterCommandsTest, CreateTeamWarningsDoNotFailTheCommand) {
  AnswerGraphQL({{"createCluster", ClusterNode("alpha", "a-id")}});
  AnswerCredentials();
  // The service answers 200 and puts the failure in the body, as GraphQL does; the command has to
  // look at "errors" and not just at the HTTP status.
  Fake().On("POST", "/teams/graphql", {200, clustertest::kJSON, R"({"errors":[{"message":"taken"}]})"});
  auto r = Zrk({"cluster", "create", "alpha", "--create-team"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Warning: failed to create team 'alpha-admin': "));

  // The service's words in these lines are shown escaped.
  AnswerGraphQL({{"createCluster", ClusterNode("alpha", "a-id")}});
  AnswerCredentials();
  Fake().On("POST", "/teams/graphql", {200, clustertest::kJSON, R"({"errors":[{"message":"taken\u001b[2J"}]})"});
  r = Zrk({"cluster", "create", "alpha", "--create-team"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The one ESC byte comes out as the four characters \x1b. The check after it searches the whole
  // output for a raw ESC, so any other line that echoed the message would fail as well.
  EXPECT_THAT(r.out, HasSubstr("[taken\\x1b[2J]\n"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

TEST_F(ClusterCommandsTest, UpdateReplacesAndExtendKeepsTheStoredSettings) {
  // update: the given settings replace the stored ones whole.
  AnswerSettingsSaved();
  AnswerClusters({ClusterNode("alpha")});
  // An empty object is still a given value: it is saved as such and is not mistaken for a missing
  // --settings.
  auto r = Zrk({"cluster", "update", "alpha", "--settings", "{}"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Cluster 'alpha' updated successfully\n"));
  auto saved = Variables("mutation UpdateClusterSettings");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["input"]["settings"], Value::object());

  // extend: extend_days joins the stored settings.
  Value stored = {{"settings", {{"keycloak", {{"client_id", "a-id"}}}, {"config", {{"k", 1}}}}}};
  AnswerClusters({ClusterNode("alpha", "a-id", stored)});
  AnswerSettingsSaved();
  r = Zrk({"--json", "cluster", "extend", "alpha", "--days", "14"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out), (Value{{"name", "alpha"}, {"days", 14}}));
  saved = Variables("mutation UpdateClusterSettings");
  // Two, because the mutation from the update above is still recorded; the one from extend is at
  // index 1.
  ASSERT_EQ(saved.size(), 2u);
  // The nested keycloak and config objects must come through unchanged, since the mutation carries
  // the full settings and anything left out would be lost.
  EXPECT_EQ(saved[1]["input"]["settings"],
            (Value{{"keycloak", {{"client_id", "a-id"}}}, {"config", {{"k", 1}}}, {"extend_days", 14}}));

  // Zero is the nearest value to the valid range, so it tests the limit itself.
  r = Zrk({"cluster", "extend", "alpha", "--days", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: --days must be a positive integer\n");
  r = Zrk({"cluster", "update", "alpha"});
  EXPECT_EQ(r.err, "Error: no update fields specified; use --description, --status, --settings, or --settings-file\n");
}

// The order protects the user: the machine is removed before the record, because a record deleted
// first would leave a running machine that no cluster points to.
TEST_F(ClusterCommandsTest, DeleteAsksAndRemovesTheMultipassMachineFirst) {
  // The script knows `list` and lets every other subcommand fall through with status 0, so the
  // delete call succeeds. The second machine, "other", must be left alone.
  FakeProgram("multipass", R"(case "$1" in
  list) echo '{"list":[{"name":"slurm-multipass-alpha"},{"name":"other"}]}';;
esac)");
  struct Case {
    std::string answer;
    bool proceeds;
  };
  // An empty answer stands for end of input and counts as no. "  YeS" has leading blanks, mixed
  // case and no newline, and still counts as yes.
  const Case cases[] = {{"no\n", false}, {"", false}, {"  YeS", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The reply to deleteCluster is set up just for the case that should reach it.
    if (c.proceeds) AnswerGraphQL({{"deleteCluster", {{"__typename", "ClusterDeleted"}}}});
    auto r = Zrk({"cluster", "delete", "alpha"}, c.answer);
    // Declining is a normal outcome, so it also exits with 0.
    ASSERT_EQ(r.status, 0) << r.err;
    // The machine is looked up before the question is asked, so the user sees by name what else
    // would go.
    EXPECT_THAT(r.out, StartsWith("Are you sure you want to delete cluster 'alpha' and its Multipass instance "
                                  "'slurm-multipass-alpha'? [y/N]: "));
    if (!c.proceeds) {
      EXPECT_THAT(r.out, HasSubstr("Delete cancelled.\n"));
      continue;
    }
    EXPECT_THAT(r.out, HasSubstr("Multipass instance 'slurm-multipass-alpha' deleted\n"));
    EXPECT_THAT(r.out, HasSubstr("Cluster 'alpha' deleted successfully"));
  }
  // The log holds one argument per line, so this matches a single call: multipass delete --purge
  // slurm-multipass-alpha.
  EXPECT_THAT(Logged("multipass"), HasSubstr("delete\n--purge\nslurm-multipass-alpha\n"));
  // One mutation from three runs: the two refusals sent none.
  EXPECT_EQ(Variables("mutation deleteCluster").size(), 1u);

  // A failed purge keeps the record.
  FakeProgram("multipass", R"(case "$1" in
  list) echo '{"list":[{"name":"slurm-multipass-alpha"}]}';;
  delete) echo boom >&2; exit 4;;
esac)");
  // With -f no answer is supplied and none is asked for.
  auto r = Zrk({"cluster", "delete", "-f", "alpha"});
  EXPECT_EQ(r.status, 1);
  // The program's own "boom" is passed through first, then the command's error with the exit
  // status 4 from the script.
  EXPECT_EQ(r.err, "boom\nError: deleting multipass instance 'slurm-multipass-alpha': exit status 4\n");
  // Still one, the mutation from the confirmed run above, so the failed run did not delete the
  // record.
  EXPECT_EQ(Variables("mutation deleteCluster").size(), 1u);
}

// Records for `create --resume --app ...`: the cluster with its
// credentials.
class ProvisionerCommandsTest : public clustertest::ClusterE2ETest {
 protected:
  // The bind password bind'pw"$ holds a single quote, a double quote and a dollar sign, so that
  // quoting mistakes in the generated files show up. The client secret is plain, which lets tests
  // search logs for it.
  void AnswerResumedCluster(const std::string& name, const Value& creation = Value::object()) {
    AnswerClusters({ClusterNode(name, "c1-id", creation)});
    AnswerCredentials("client-secret-0123456789abcdef", "bind'pw\"$");
  }
};

TEST_F(ProvisionerCommandsTest, MultipassLaunchesTheNodeWithItsCloudConfig) {
  FakeProgram("multipass", "exit 0");
  // A local image: nothing is fetched from the artifact host.
  const auto image = home.Path() / "multipass-singlenode" / "build" / "multipass-singlenode-noble-amd64.img";
  // The content doesn't matter, as the fake multipass does not read the image; the file just has
  // to exist under the name for noble.
  testkit::WriteText(image, "img");
  AnswerResumedCluster("alpha");
  // The sizes are written in two loose forms, "512m" with a short unit and "20" with none, and cpu
  // is left out to bring in its default.
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "slurm-multipass", "--options",
                "operating_system=noble,mem=512m,disk=20,slurm_version=25.11"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Resuming deployment for existing cluster 'alpha'\n"
                               "Deploying app 'slurm-multipass' to cluster 'alpha'...\n"
                               "Launching Multipass instance 'slurm-multipass-alpha'...\n"
                               "Instance 'slurm-multipass-alpha' created successfully\n"));
  const std::string log = Logged("multipass");
  const std::string shared = (home.Path() / "multipass-singlenode" / "shared").string();
  // Shows the options after conversion: 512m becomes 512MB, 20 becomes 20GB, and the absent cpu
  // becomes 2. `--cloud-init -` makes multipass read the configuration from standard input, which
  // the fake logs after the "--" line.
  EXPECT_THAT(log, StartsWith("== call\nlaunch\n-c2\n-m512MB\n-d20GB\n--mount\n" + shared +
                              ":/shared\n-n\nslurm-multipass-alpha\n--cloud-init\n-\nfile://" + image.string() +
                              "\n--\n#cloud-config\n"));
  // The six leading blanks are part of the check: the line sits inside an indented block of the
  // YAML document, and a different indent would break it.
  EXPECT_THAT(log, HasSubstr("      CORVANE_OIDC_CLIENT_SECRET='client-secret-0123456789abcdef'\n"));
  EXPECT_THAT(log, HasSubstr("      SLURM_VERSION='25.11'\n"));
  // A value containing a single quote can't be put in single quotes like the others, so it is
  // written in double quotes with the inner double quote escaped. The dollar sign stays as it is.
  EXPECT_THAT(log, HasSubstr("      SLURM_ACCOUNTS_RECONCILER_LDAP_BIND_PASSWORD=\"bind'pw\\\"$\"\n"));
  EXPECT_THAT(log, HasSubstr("--cluster-name, \"alpha\"]"));
  // The test did not create this folder, so both its existence and its mode are the command's
  // work.
  EXPECT_EQ(testkit::ModeOf(shared), 0755u);
  // The secrets travel on standard input only.
  EXPECT_THAT(log.substr(0, log.find("#cloud-config")), Not(HasSubstr("client-secret")));
}

// The folder shared with the instance is held as the store is: one that
// is a link another user placed is refused, naming it, and nothing is
// launched to mount it.
TEST_F(ProvisionerCommandsTest, MultipassMountsNoFolderAnotherUserPlaced) {
  FakeProgram("multipass", "exit 0");
  const auto image = home.Path() / "multipass-singlenode" / "build" / "multipass-singlenode-noble-amd64.img";
  testkit::WriteText(image, "img");
  // A real directory, so the link resolves and the refusal can't be put down to a missing target.
  const auto elsewhere = home.Path() / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  const auto shared = home.Path() / "multipass-singlenode" / "shared";
  std::filesystem::create_symlink(elsewhere, shared);
  // Both the link and its target change owner, so following the link would lead into a folder of
  // that other user.
  testkit::GiveTo(elsewhere);
  testkit::GiveTo(shared);
  AnswerResumedCluster("alpha");
  auto r = Zrk(
      {"cluster", "create", "alpha", "--resume", "--app", "slurm-multipass", "--options", "operating_system=noble"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("open " + shared.string() + ": a link that zrk, run as root, does not follow\n"));
  // The fake program writes its log when called, so a missing log file means it was not started at
  // all.
  EXPECT_FALSE(std::filesystem::exists(Log("multipass")));
}

// A provisioner reads the settings as a tree: settings whose tree would take
// far more than their text are refused before anything is saved, and saved
// as text where no provisioner follows.
TEST_F(ProvisionerCommandsTest, SettingsTooLongForATreeAreRefusedBeforeAnApp) {
  FakeProgram("multipass", "exit 0");
  // 65536 items of four bytes each, "- a" and a newline: a small file whose tree needs far more
  // room than its text.
  constexpr std::size_t kItems = 64 << 10;
  std::string text = "k:\n";
  for (std::size_t i = 0; i < kItems; ++i) text += "- a\n";
  const auto path = home.Path() / "long.yaml";
  testkit::WriteText(path, text);
  AnswerResumedCluster("alpha");
  auto r =
      Zrk({"cluster", "create", "alpha", "--resume", "--app", "slurm-multipass", "--settings-file", path.string()});
  EXPECT_EQ(r.status, 1);
  // Worked out: {"k":[]} is 8 bytes, and 65536 items at 4 bytes add 262144, less 1 for the comma
  // the last item lacks, giving 262151. The limit in the message adds 4 MiB (4194304) to that, so
  // it reads 4456455 bytes.
  const std::size_t settings = std::string_view(R"({"k":[]})").size() + 4 * kItems - 1;  // "a" and a comma each
  EXPECT_EQ(r.err, "Error: the settings of " + path.string() +
                       " are too long for --app: as a tree they would take more than " +
                       std::to_string(settings + (4 << 20)) + " bytes\n");
  // Not even the "Resuming deployment" line is printed, so the refusal comes before the work is
  // announced.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Variables("mutation UpdateClusterSettings").empty());
  EXPECT_FALSE(std::filesystem::exists(Log("multipass")));

  AnswerResumedCluster("alpha");
  AnswerSettingsSaved();
  // The same file without --app: no tree is needed, so the settings are accepted and saved in
  // full.
  r = Zrk({"cluster", "create", "alpha", "--resume", "--settings-file", path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto saved = Variables("mutation UpdateClusterSettings");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["input"]["settings"]["k"].size(), kItems);
}

// Each case gets past the checks of the one before it and fails on the next kind of input. The
// program's presence is tested ahead of the options.
TEST_F(ProvisionerCommandsTest, MultipassChecksComeInOrder) {
  struct Case {
    bool installed;
    std::string options;
    std::string err;
  };
  // The near misses are chosen with care: "Noble" differs from a supported name in case alone,
  // "02" is a number with a leading zero, and 6820 is a valid port that is already taken inside
  // the instance.
  const Case cases[] = {
      {false, "", "Error: app deployment failed: multipass not found in PATH; install it first\n"},
      {true, "operating_system=Noble",
       "Error: app deployment failed: unsupported operating_system 'Noble'; supported: noble, resolute, "
       "rockylinux10, rockylinux9\n"},
      {true, "cpu=02", "Error: app deployment failed: invalid cpu value '02'; use a positive integer\n"},
      {true, "tunnel_forward_port=6820",
       "Error: app deployment failed: invalid tunnel_forward_port '6820'; slurmrestd listens there, behind "
       "corvane-auth-proxy\n"},
      {true, "reconciler_version=-1",
       "Error: app deployment failed: invalid reconciler_version '-1'; use a version such as 0.1.20, or latest\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Starts each case without the program, so whether it is installed depends on the case and not
    // on the one before.
    std::filesystem::remove(bin / "multipass");
    if (c.installed) FakeProgram("multipass", "exit 0");
    AnswerResumedCluster("alpha");
    auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "slurm-multipass", "--options", c.options});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // No case launched anything, although the program was there for all but the first.
  EXPECT_FALSE(std::filesystem::exists(Log("multipass")));
}

// The script stands in for juju and keeps copies of the files it is given, along with their modes,
// because the originals are gone once the command ends. Its $4 and $6 follow from the calls
// `deploy -m lab:hpc <bundle>` and `add-secret -m lab:hpc corvane-cluster --file <path>`. Changing
// the argument order in the command means changing these numbers too.
TEST_F(ProvisionerCommandsTest, JujuDeploysTheBundleAndHandsOverTheSecret) {
  // add-secret finds the secret there: the update path.
  FakeProgram("juju", R"SH(case "$1" in
  deploy) cp "$4" "$(dirname "$0")/deployed.yaml"; ls -ld "$(dirname "$4")" | cut -c1-10 > "$(dirname "$0")/dirmode";;
  add-secret) cp "$6" "$(dirname "$0")/secret.yaml"; stat -c %a "$6" > "$(dirname "$0")/secretmode";
              echo 'ERROR secret with name "corvane-cluster" already exists' >&2; exit 1;;
  show-secret) echo '{"secret:abc123":{"label":"corvane-cluster"}}';;
esac)SH");
  AnswerResumedCluster("alpha");
  auto r = Zrk({"--json", "cluster", "create", "alpha", "--resume", "--app", "slurm-juju", "--options",
                "controller=lab,model=hpc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Deploying Charmed HPC bundle to controller 'lab', model 'hpc'...\n"
                               "Bundle deployed. Configuring the corvane-cluster secret...\n"));
  // Progress lines share standard output with the result even under --json, so the JSON is taken
  // from the first brace on.
  auto json = r.out.substr(r.out.find('{'));
  // secret_id is the key of the object that show-secret printed; add-secret failed and so gave no
  // ID.
  EXPECT_EQ(Parsed(json), (Value{{"cluster", "alpha"},
                                 {"controller", "lab"},
                                 {"model", "hpc"},
                                 {"secret_id", "secret:abc123"},
                                 {"status", "deployed"}}));
  const std::string log = Logged("juju");
  // After add-secret reports a duplicate, the command updates the secret, looks up its ID, and
  // then grants it to corvane-agent and sssd and points each at it. Every call is searched for
  // separately, so this checks that they happen, not their order.
  for (const char* call : {"deploy\n-m\nlab:hpc\n", "update-secret\n-m\nlab:hpc\ncorvane-cluster\n--file\n",
                           "show-secret\n-m\nlab:hpc\ncorvane-cluster\n--format\njson\n",
                           "grant-secret\n-m\nlab:hpc\nsecret:abc123\ncorvane-agent\n",
                           "config\n-m\nlab:hpc\ncorvane-agent\ncorvane-secret=secret:abc123\n",
                           "grant-secret\n-m\nlab:hpc\nsecret:abc123\nsssd\n",
                           "config\n-m\nlab:hpc\nsssd\ncorvane-secret=secret:abc123\n"})
    EXPECT_THAT(log, HasSubstr(call));
  // The log holds the command lines, which other users of the machine may be able to list; the
  // secret has to travel in a file instead.
  EXPECT_THAT(log, Not(HasSubstr("client-secret-0123456789abcdef")));
  // Owner-only access on both levels: 600 for the secret file and, next, drwx------ for the
  // directory holding the bundle.
  EXPECT_EQ(testkit::ReadText(bin / "secretmode"), "600\n");
  EXPECT_EQ(testkit::ReadText(bin / "dirmode"), "drwx------\n");
  const std::string secret = testkit::ReadText(bin / "secret.yaml");
  EXPECT_THAT(secret, HasSubstr("\"client-secret\": \"client-secret-0123456789abcdef\"\n"));
  // The organization comes from the profile, as no option names one.
  EXPECT_THAT(secret, HasSubstr("\"org-id\": \"org-1\"\n"));
  const std::string bundle = testkit::ReadText(bin / "deployed.yaml");
  // The profile's LDAP address (here with the fake's port), then 636.
  EXPECT_THAT(bundle,
              HasSubstr("ldap-uri: \"ldaps://openldap.corvane.localhost:" + std::to_string(Fake().Port()) + ":636\""));
  // Checks the layout of nested lists as well as the names: each relation is a list of two
  // endpoints.
  EXPECT_THAT(bundle, HasSubstr("relations:\n- - slurmctld:slurmd\n  - slurmd:slurmctld\n"));
  // The quotes matter: without them a YAML reader could take the mode for a number.
  EXPECT_THAT(bundle, HasSubstr("export-mode: \"1777\""));
  // In YAML, *channel would be an alias. The bundle handed to juju must hold the value itself.
  EXPECT_THAT(bundle, Not(HasSubstr("*channel")));
  // Nothing is left behind under HOME.
  for (const auto& e : std::filesystem::directory_iterator(home.Path()))
    EXPECT_THAT(e.path().filename().string(), Not(StartsWith("zrk-slurm-juju-")));
}

TEST_F(ProvisionerCommandsTest, JujuFailuresNameTheirStep) {
  struct Case {
    std::string body;
    std::string err;
  };
  // The first script fails with something other than "already exists", so the command must stop
  // instead of taking the update path. The second lets add-secret succeed with the reference
  // "ref1" and fails at the first grant, so the message names that inner step too. The expected
  // text ends in two newlines, one of them from juju's own output.
  const Case cases[] = {
      {R"(case "$1" in add-secret) echo 'permission denied' >&2; exit 2;; esac)",
       "Error: app deployment failed: creating cluster secret: juju add-secret failed: permission denied\n\n"},
      {R"(case "$1" in add-secret) echo ref1;; grant-secret) echo nope >&2; exit 1;; esac)",
       "Error: app deployment failed: creating cluster secret: granting secret to corvane-agent: juju grant-secret "
       "failed: nope\n\n"},
  };
  for (const auto& c : cases) {
    // Clears the calls of the previous case, so the check on sssd below looks at this run alone.
    std::filesystem::remove(Log("juju"));
    FakeProgram("juju", c.body);
    AnswerResumedCluster("alpha");
    auto r =
        Zrk({"cluster", "create", "alpha", "--resume", "--app", "slurm-juju", "--options", "controller=lab,model=hpc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // corvane-agent is served before sssd, so a failure at either step means no call may name
    // sssd.
    EXPECT_THAT(Logged("juju"), Not(HasSubstr("\nsssd\n")));
  }
  // Without a model the options message comes first.
  AnswerResumedCluster("alpha");
  auto r = Zrk({"cluster", "create", "alpha", "--resume", "--app", "slurm-juju", "--options", "controller=lab"});
  EXPECT_EQ(r.err, "Error: app deployment failed: slurm-juju requires --options controller=<name>,model=<name>\n");
}

}  // namespace
}  // namespace zrk::cmd
