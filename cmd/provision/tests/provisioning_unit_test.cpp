// The pure parts of provisioning: options, the cluster context, bootstrap
// status, settings documents, the provisioning program's argument vector and
// checks, the node's configuration texts and the Juju bundle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "cmd/provision/app_corvane_system.hpp"
#include "cmd/provision/app_slurm_juju.hpp"
#include "cmd/provision/app_slurm_multipass.hpp"
#include "cmd/provision/artifacts.hpp"
#include "cmd/provision/cluster_deploy.hpp"
#include "cmd/provision/cluster_records.hpp"
#include "cmd/provision/node_config.hpp"
#include "cmd/provision/provisioners.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"
#include "testing/fake_server.hpp"
#include "testing/other_user.hpp"
#include "testing/platform_test.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

using json::Value;
using ::testing::HasSubstr;
using ::testing::Not;

// Each item is cut at its first '=', and keys keep their case, so "a" and "A" are two options, not
// a duplicate. A malformed item fails the whole parse: "a=1,b" yields an error, not the part
// already read.
TEST(ProvisionOptions, ParsesItemsAndRefusesMalformedOnes) {
  struct Case {
    std::string text;
    ProvisionOptions want;
    std::string err;
  };
  // In " a = 1 ,,b=x=y, A=2," the empty items between and after commas are skipped, blanks around
  // keys and values are trimmed, and b keeps "x=y" because only the first '=' separates. A value
  // that is blank after trimming, as in "a= ", counts as empty and is refused.
  const Case cases[] = {
      {"", {}, ""},
      {"  ,  ", {}, ""},
      {" a = 1 ,,b=x=y, A=2,", {{"a", "1"}, {"b", "x=y"}, {"A", "2"}}, ""},
      {"a=1,b", {}, "invalid option 'b': expected key=value format"},
      {" =1", {}, "empty key in option '=1'"},
      {"a= ", {}, "empty value for key 'a'"},
      {"a=1,a=2", {}, "duplicate option key 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseKVOptions(c.text);
    // An empty err marks a row that must parse, so each row checks either the map or the exact
    // error text, not both.
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

TEST(ProvisionerRegistry, LooksNamesUpInLowerCase) {
  // The addresses are compared, so a lookup must return the very object that the accessor function
  // returns, not a copy.
  EXPECT_EQ(*lookupProvisioner("Slurm-Juju"), &slurmJujuProvisioner());
  EXPECT_EQ(*lookupProvisioner("corvane-system"), &corvaneSystemProvisioner());
  // Case is folded but blanks are not trimmed, so a leading space is a miss. The error quotes the
  // name as it was typed and lists the known names in alphabetical order, a text that changes
  // whenever a provisioner is added.
  auto miss = lookupProvisioner(" slurm-juju");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().Text(), "unknown app ' slurm-juju'; available: corvane-system, slurm-juju, slurm-multipass");
}

// The context is put together from three sources: the record, the creation parameters stored in
// it, and the settings and persona of the command line. A stored entry of the wrong type is
// treated as absent and does not make the build fail.
TEST(ClusterContext, TakesEntriesOfTheRightTypeOnly) {
  clicontext::CliContext cli;
  cli.Settings = std::make_shared<config::Settings>();
  cli.Settings->CorvaneURL = "https://app.corvane.example";
  cli.Persona = std::make_shared<auth::Persona>();
  cli.Persona->Identity.OrgID = "org-1";
  cluster::Cluster rec{.Name = "a", .ClientID = "cid", .ClientSecret = "s", .SSSDBinderPassword = "p"};
  // An array where an object is expected, and a number where text is expected. Both must be
  // dropped: Settings stays unset and the token stays empty.
  rec.CreationParameters = {{"settings", Value::array()}, {"jupyterhub_token", 5}};
  auto cc = buildCorvaneClusterContext(rec, cli);
  EXPECT_FALSE(cc.Settings);
  EXPECT_EQ(cc.JupyterhubToken, "");
  // The addresses are derived from CorvaneURL: the "app." label gives way to "auth." for OIDC and
  // to "openldap." for LDAP, which also takes the ldaps scheme. OIDCDomain is the auth host with
  // the realm path and carries no scheme.
  EXPECT_EQ(cc.OIDCBaseURL, "https://auth.corvane.example");
  EXPECT_EQ(cc.LDAPURL, "ldaps://openldap.corvane.example");
  EXPECT_EQ(cc.OIDCDomain, "auth.corvane.example/realms/corvane");
  EXPECT_EQ(cc.OrgID, "org-1");
  // The same two entries with the right types are now taken over, which shows that the types alone
  // decided the first result.
  rec.CreationParameters = {{"settings", {{"k", 1}}}, {"jupyterhub_token", "t"}};
  cc = buildCorvaneClusterContext(rec, cli);
  EXPECT_EQ(cc.Settings, (cluster::Map{{"k", 1}}));
  EXPECT_EQ(cc.JupyterhubToken, "t");
}

// The first half covers how a status is read out of a record, the second how a watch reports a
// series of them. The watch remembers what it saw last, so the order of the Observe calls below
// matters to the expected output.
TEST(BootstrapStatus, ReadsAndWatches) {
  struct Case {
    Value status;
    std::optional<std::string> text;
  };
  // A status needs a phase or a state that is not blank; a message alone is none. Fields are
  // trimmed and the state is put in lower case, so " k8s ", " FAILED ", " oom " reads "k8s failed:
  // oom". Without a phase the separating blank stays, which gives " running".
  const Case cases[] = {
      {{{"message", "only"}}, std::nullopt},
      {{{"phase", "  "}, {"state", " "}}, std::nullopt},
      {{{"phase", " k8s "}, {"state", " FAILED "}, {"message", " oom "}}, "k8s failed: oom"},
      {{{"state", "running"}}, " running"},
      {"not an object", std::nullopt},
  };
  for (const auto& c : cases) {
    cluster::Cluster rec;
    rec.CreationParameters = {{"bootstrap_status", c.status}};
    auto s = readBootstrapStatus(&rec);
    EXPECT_EQ(s ? std::optional<std::string>(s->String()) : std::nullopt, c.text) << c.status.dump();
  }
  // Callers may pass a null record; it reads as no status at all.
  EXPECT_FALSE(readBootstrapStatus(nullptr));

  std::string out;
  BootstrapWatch w([&](std::string_view t) { out += t; });
  // The fourth field is UpdatedAt, which takes part in the comparison with the last report but is
  // not printed.
  BootstrapStatus a{"k8s", "running", "", "t1"};
  EXPECT_TRUE(w.Observe(std::nullopt));
  EXPECT_TRUE(w.Observe(a));
  EXPECT_TRUE(w.Observe(a));
  // Four observations give two lines: the absent status prints nothing, the repeated one is
  // suppressed, and the new UpdatedAt alone makes the same words print again.
  a.UpdatedAt = "t2";
  EXPECT_TRUE(w.Observe(a));
  EXPECT_EQ(out, "  Bootstrap: k8s running\n  Bootstrap: k8s running\n");
  BootstrapStatus failed{"image", "failed", "", ""};
  // The failure is observed twice on purpose. The error must come back on both calls so that a
  // caller polling again still sees it, while the "image failed" line is printed once.
  auto f1 = w.Observe(failed);
  auto f2 = w.Observe(failed);
  ASSERT_FALSE(f1);
  ASSERT_FALSE(f2);
  EXPECT_EQ(f2.error().Text(), "node bootstrap failed during image: no reason given");
  EXPECT_EQ(out, "  Bootstrap: k8s running\n  Bootstrap: k8s running\n  Bootstrap: image failed\n");

  // The node's words are server text: shown escaped.
  out.clear();
  // U+202E would reverse the reading order on a terminal, \x1b starts a control sequence and \xff
  // is not valid UTF-8; each comes out as visible text. The watch also accepts a running status
  // after the failures above, so a failure is not held against later reports.
  EXPECT_TRUE(w.Observe(BootstrapStatus{"k8s\u202e", "running", "pull\x1b[2J\xff", ""}));
  EXPECT_EQ(out, "  Bootstrap: k8s\\u202e running: pull\\x1b[2J\\xff\n");
}

TEST(ReadyWait, ReportsAttemptsAndEndsOnReadinessFailureOrTimeOut) {
  // Four refusals and then 204, which counts as ready just as a 200 would be expected to. The
  // vector holds exactly the answers the wait may ask for; a sixth question would read past its
  // end.
  std::vector<int> codes = {503, 503, 503, 503, 204};
  std::size_t next = 0;
  int slept = 0;
  // The probe replaces the node, the service and the clock, so the waits below take no real time
  // and the seconds are simply added up in slept.
  ReadyProbe probe{.status = [] { return std::optional<BootstrapStatus>(); },
                   .health = [&]() -> Expected<int> { return codes[next++]; },
                   .sleep = [&](int s) -> Status {
                     slept += s;
                     return {};
                   }};
  // A watch without a print function is allowed; it still follows the reports and returns
  // failures.
  BootstrapWatch watch(nullptr);
  EXPECT_TRUE(waitForReady(1000, 5, probe, watch));
  // Five questions with a pause of 5 seconds after each of the four refusals give 20 seconds.
  // There is no pause after the answer that ends the wait.
  EXPECT_EQ(next, 5u);
  EXPECT_EQ(slept, 20);

  // The node failing ends the wait before the service is asked.
  next = 0;
  probe.status = [] { return std::optional<BootstrapStatus>(BootstrapStatus{"k8s", "failed", "", ""}); };
  auto failed = waitForReady(1000, 5, probe, watch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "node bootstrap failed during k8s: no reason given");
  EXPECT_EQ(next, 0u);

  probe.status = [] { return std::optional<BootstrapStatus>(); };
  // A failed health request, such as a refused connection, means "not ready yet" and does not end
  // the wait, so the result is the time-out text and not "refused".
  probe.health = []() -> Expected<int> { return Fail("refused"); };
  // The time-out text depends on what the watch has seen, so each scenario from here on takes a
  // new one; the earlier watch has already observed a failure.
  BootstrapWatch silent(nullptr);
  auto out = waitForReady(10, 5, probe, silent);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "tarnwell-web did not become ready within 10s; the node sent no bootstrap status");

  // A node that reported is named by its last report; every attempt is
  // followed by a pause, the last one too.
  int reports = 0;
  // The first two reports say pending and the third says running, so the error text shows whether
  // the last report is used and not the first.
  probe.status = [&] {
    return std::optional<BootstrapStatus>(BootstrapStatus{"k8s", ++reports < 3 ? "pending" : "running", "", ""});
  };
  slept = 0;
  BootstrapWatch reporting(nullptr);
  // With a limit of 12 and a pause of 5, attempts fall at 0, 5 and 10 seconds. The pause after the
  // third brings the total to 15, which is past the limit, hence three reports and 15 seconds
  // slept.
  auto late = waitForReady(12, 5, probe, reporting);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "tarnwell-web did not become ready within 12s; the node last reported k8s running");
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(slept, 15);
}

// The record's checks run in a fixed order and the first that fails is
// the one reported; none of those before the account's needs a request.
class CorvaneSystemRecordTest : public testkit::PlatformTest {};

TEST_F(CorvaneSystemRecordTest, TheFirstFailingCheckIsReported) {
  // The client certificate and its key are needed together. This account lacks the key, the next
  // has a key but an empty certificate, and both get the same message, since an empty attribute
  // counts as absent.
  const Value certOnly =
      Value::array({{{"id", 7}, {"name", "lab"}, {"provider", "lxd"}, {"attributes", {{"lxd_client_cert", "CERT"}}}}});
  const Value keyOnly = Value::array({{{"id", 7},
                                       {"name", "lab"},
                                       {"provider", "lxd"},
                                       {"attributes", {{"lxd_client_key", "KEY"}, {"lxd_client_cert", ""}}}}});
  struct Case {
    std::string secret, sssd, accountID;
    std::optional<Value> accounts;  // the account list the platform answers
    std::string want;
  };
  const std::string noAccount = "cluster has no cloud account ID; corvane-system requires an LXD cloud account";
  // Rows with two faults pin the order of the checks: an empty secret beside the account ID "12a"
  // reports the secret. The ID may carry one plus sign, so "+7" finds account 7, but blanks, a
  // sign without digits and two signs are refused.
  const Case cases[] = {
      {"", "", "", std::nullopt, "cluster is missing client secret"},
      {"", "pw", "12a", std::nullopt, "cluster is missing client secret"},
      {"s", "", "", std::nullopt, "cluster is missing SSSD binder password"},
      {"s", "", "12a", std::nullopt, "cluster is missing SSSD binder password"},
      {"s", "pw", "", std::nullopt, noAccount},
      {"s", "pw", "12a", std::nullopt, "invalid cloud account ID '12a': not a whole number"},
      {"s", "pw", " 7", std::nullopt, "invalid cloud account ID ' 7': not a whole number"},
      {"s", "pw", "+", std::nullopt, "invalid cloud account ID '+': not a whole number"},
      {"s", "pw", "+-7", std::nullopt, "invalid cloud account ID '+-7': not a whole number"},
      {"s", "pw", "7", Value::array(), "cloud account 7 not found"},
      {"s", "pw", "+7", certOnly, "LXD client certificate not found in cloud account attributes"},
      {"s", "pw", "7", keyOnly, "LXD client certificate not found in cloud account attributes"},
  };
  clicontext::CliContext cli;
  cli.Settings = std::make_shared<config::Settings>(settings);
  cli.Persona = persona;
  output::StringSink out, err;
  const output::Formatter f{.JSON = false, .out = &out, .err = &err, .terminal = output::Terminal{}};
  // Counts the rows that get as far as the account lookup. Comparing it with the server's request
  // count after every row proves that the checks on the record itself are made without sending
  // anything.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret + "|" + c.sssd + "|" + c.accountID);
    // A later answer for the same method and path takes the place of the earlier one, so the last
    // three rows each see their own account list.
    if (c.accounts) Fake().On("GET", "/admin/management/cloud_accounts", {200, {}, c.accounts->dump()});
    cluster::Cluster rec;
    rec.Name = "alpha";
    rec.ClientID = "cid";
    rec.ClientSecret = c.secret;
    rec.CloudAccountID = c.accountID;
    rec.SSSDBinderPassword = c.sssd;
    // Deploy gets a context built from the same record, as the two must describe one cluster.
    // Every row must fail here, so no provisioning work is ever reached.
    auto s = corvaneSystemProvisioner().Deploy(ctx, cli, rec, buildCorvaneClusterContext(rec, cli), {}, f);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
    if (c.accounts) ++sent;
    EXPECT_EQ(Fake().RequestCount(), sent);
  }
  // Refused deployments leave the output sink empty; the reason travels in the returned error.
  EXPECT_EQ(out.text, "");
}

TEST(Settings, OverridesDeploySettingsAndStoredSettings) {
  // The overrides' members over the stored ones, the record's taken out of it.
  cluster::Cluster rec{.Name = "a"};
  // Both sides hold "k" as an object, which shows how deep the merge goes, and "other" shows what
  // happens to the neighbours of the settings in the record.
  rec.CreationParameters = {{"settings", {{"a", 1}, {"k", {{"x", 1}}}, {"z", "stored"}}}, {"other", 2}};
  Document over = Document::OfText(R"({"z":"file","k":{"y":2}})");
  over.Set("b", 3);
  // The merge works on top-level members only: "k" becomes {"y":2} and the stored {"x":1} is gone,
  // not combined with it. Untouched members such as "a" stay, and the result is written with its
  // keys sorted.
  EXPECT_EQ(settingsOver(rec, std::move(over)), R"({"a":1,"b":3,"k":{"y":2},"z":"file"})");
  EXPECT_EQ(rec.CreationParameters, (Value{{"other", 2}}));
  // The call above emptied the record of its settings, so a second call has nothing stored to
  // start from and yields "{}", an empty object and not an empty text.
  EXPECT_EQ(settingsOver(rec, Document()), "{}");

  // The credentials over the text's keycloak, as over a tree's.
  const cluster::CorvaneClusterContext creds{
      .ClientID = "cid", .ClientSecret = "s<e>c", .SSSDBinderPassword = "pw", .JupyterhubToken = "jt"};
  // The settings are prepared by two routes, one working on text and one on a tree, and they must
  // give the same bytes. The rows cover a keycloak object with an extra member, a keycloak that is
  // no object, and none at all.
  for (const char* text :
       {R"({"keycloak":{"client_id":"old","realm":"r"},"w":[1.5,"&"]})", R"({"keycloak":7})", "{}"}) {
    SCOPED_TRACE(text);
    cluster::CorvaneClusterContext tree = creds;
    tree.Settings = fromObject(*json::ParseExact(text));
    auto got = deploySettingsText(text, "https://app", creds);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, json::Marshal(toObject(deploySettings("https://app", tree))));
  }
  EXPECT_EQ(deployBody(R"({"a":1})", std::nullopt), R"({"settings":{"a":1}})");
  EXPECT_EQ(deployBody("{}", "a&b"), R"({"settings":{},"target_component":"a\u0026b"})");

  cluster::CorvaneClusterContext cc{.ClientID = "cid", .ClientSecret = "sec", .SSSDBinderPassword = "pw"};
  // The stored client_id must lose to the context's own, while organization_id, for which the
  // context supplies nothing here, has to survive beside the new credentials.
  cc.Settings = cluster::Map{{"keycloak", {{"client_id", "old"}, {"organization_id", "org-9"}}}};
  auto first = deploySettings("https://app", cc);
  EXPECT_EQ(first["keycloak"], (Value{{"client_id", "cid"}, {"client_secret", "sec"}, {"organization_id", "org-9"}}));
  EXPECT_EQ(first["sssd_binder_password"], "pw");
  EXPECT_EQ(first["corvane_url"], "https://app");
  // An empty token leaves the member out altogether, so a receiver can tell "no token" from a
  // token that is empty.
  EXPECT_FALSE(first.contains("jupyterhub_service_token"));
  // A second call gives the same result and the context still holds the old client_id: the
  // function works on a copy of the settings and may be called repeatedly.
  EXPECT_EQ(deploySettings("https://app", cc), first);
  EXPECT_EQ((*cc.Settings)["keycloak"]["client_id"], "old");

  // A lookup that succeeds but finds no cluster. withStoredSettings has to turn this into an error
  // of its own, since there is no failure to pass on.
  auto none = [](const Context&, const std::string&) -> Expected<std::optional<cluster::Cluster>> {
    return std::optional<cluster::Cluster>();
  };
  cc.ClusterName = "gone";
  auto missing = withStoredSettings(Context::Background(), none, cc);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "cluster \"gone\" not found");
}

TEST(SettingsDocuments, ReadYAMLThenJSON) {
  struct Case {
    std::string text;
    // An absent value with an empty error text means that reading succeeds and finds no document,
    // as for an empty file or one with only comments.
    std::optional<Value> want;
    std::string error;  // the error's text, when it fails
  };
  // YAML types are resolved for values, so 0x10 becomes 16 and ~ becomes null, while '2' stays
  // text. Keys are kept as written, so null and ~ remain the texts "null" and "~". The rows with a
  // password also pin that the error gives a place or a key but does not repeat the value.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"# only a comment\n", std::nullopt, ""},
      {"a: 1\nb: '2'\nc: true\nd: ~\ne: 1.5\nf: [x, 0x10]\n",
       Value{{"a", 1}, {"b", "2"}, {"c", true}, {"d", nullptr}, {"e", 1.5}, {"f", {"x", 16}}}, ""},
      {R"({"a": {"b": [1, "x"]}})", Value{{"a", {{"b", {1, "x"}}}}}, ""},
      {"null: 1\n~: 2\n", Value{{"null", 1}, {"~", 2}}, ""},
      // Text that is YAML: the YAML reader's error, with its line.
      {"- a\n- b\n", std::nullopt, "yaml: cannot unmarshal array into a mapping of text keys"},
      {"a: [", std::nullopt, "yaml: line 1, column 5: flow sequence without a closing bracket"},
      {"a: &x [1, *x]\n", std::nullopt, "yaml: line 1: an alias inside the node it refers to"},
      {"password: \"s3cr3t\nregion: eu-west\nport: 8080\n", std::nullopt,
       "yaml: line 1, column 11: wrongly indented double-quoted scalar"},
      {"region: eu\npassword: s3cr3t\nregion: us\n", std::nullopt,
       R"(yaml: line 3: the key "region" appears twice in one mapping)"},
      {"# settings\npassword: s3cr3t\xff\n", std::nullopt, "yaml: line 2: the text is not valid UTF-8"},
      // Text that is JSON-shaped: the JSON decoder's error.
      {"{\"password\": \"s3cr3t\"\n", std::nullopt, "unexpected end of JSON input"},
      {"[1, 2]\n", std::nullopt, "json: cannot unmarshal array into a JSON object"},
      // JSON that YAML refuses (a key given twice): read as JSON reads it.
      {R"({"a": 1, "b": [2.50, 1e2], "a": "later"})", Value{{"a", "later"}, {"b", {2.5, 100}}}, ""},
      {R"({"a": 1, "a": 1e400})", std::nullopt, "json: cannot unmarshal number 1e400 into value of type float64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decodeDocumentFile(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    // Two layers are checked: the outer result says that reading worked, the inner optional that
    // there was no document to read.
    if (!c.want) {
      EXPECT_FALSE(*got);
      continue;
    }
    ASSERT_TRUE(*got);
    auto text = (*got)->TakeText();
    ASSERT_TRUE(text) << text.error().Text();
    // The document's text is parsed again before it is compared, so spelling such as 2.50 against
    // 2.5 or 1e2 against 100 makes no difference.
    EXPECT_EQ(json::ParseExact(*text), *c.want);
  }
}

TEST(LXDAccountSettings, WritesTheKeysOfTheAttributesOfTheRightType) {
  cluster::Map s = {{"corvane_lxd_autoscaler", {{"containerd_disk_size", "0"}}}};
  // Each attribute is judged alone. The key given as a number and dev_mode given as text have the
  // wrong type and are skipped. An empty client certificate is still written, but an empty server
  // certificate is not. Of the URL only the host is kept, without scheme and port.
  applyLXDCloudAccountSettings(s, {{"lxd_client_cert", ""},
                                   {"lxd_client_key", 5},
                                   {"lxd_server_cert", ""},
                                   {"lxd_server_url", "https://lxd.example:8443"},
                                   {"local_registry", "reg:5000"},
                                   {"dev_mode", "true"}});
  EXPECT_EQ(s["provider"], "lxd");
  EXPECT_EQ(s["corvane_lxd_autoscaler"], (Value{{"containerd_disk_size", "0"},
                                                {"client_cert_data", ""},
                                                {"host", "lxd.example"},
                                                {"cloud_init", {{"local_registry", "reg:5000"}}}}));
  // The registry is written in two places, at the top level and in the autoscaler's cloud_init,
  // whereas cloud_init itself must not appear at the top level.
  EXPECT_EQ(s["local_registry"], "reg:5000");
  EXPECT_FALSE(s.contains("cloud_init"));
}

TEST(LXDAccountSettings, CloudInitLivesInTheAutoscaler) {
  struct Case {
    const char* name;
    Value autoscaler;
    cluster::Map attributes;
    Value want;
  };
  // Members are merged into an existing cloud_init, where dev_mode true replaces false and
  // "packages" stays. The text "text" is replaced only when there is something to write: dev_mode
  // "yes" is no boolean, so the last row stays as it was. The security binary's URL loses its
  // "corvane_" prefix on the way.
  const Case cases[] = {
      {"an existing object keeps its other keys",
       {{"containerd_disk_size", 1}, {"cloud_init", {{"packages", {"jq"}}, {"dev_mode", false}}}},
       {{"dev_mode", true}, {"corvane_node_security_binary_url", "https://dl.example/ns"}},
       {{"containerd_disk_size", 1},
        {"cloud_init",
         {{"packages", {"jq"}}, {"dev_mode", true}, {"node_security_binary_url", "https://dl.example/ns"}}}}},
      {"a non-object is replaced",
       {{"containerd_disk_size", 1}, {"cloud_init", "text"}},
       {{"local_registry", "http://reg:5000"}},
       {{"containerd_disk_size", 1}, {"cloud_init", {{"local_registry", "http://reg:5000"}}}}},
      {"left alone without any of its keys",
       {{"containerd_disk_size", 1}, {"cloud_init", "text"}},
       {{"dev_mode", "yes"}},
       {{"containerd_disk_size", 1}, {"cloud_init", "text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The top-level cloud_init is a decoy with the same name as the nested one, to catch code that
    // reads or writes the wrong level.
    cluster::Map s = {{"corvane_lxd_autoscaler", c.autoscaler}, {"cloud_init", {{"top", 1}}}};
    applyLXDCloudAccountSettings(s, c.attributes);
    EXPECT_EQ(s["corvane_lxd_autoscaler"], c.want);
    // A top-level entry of the user's own is neither read nor written.
    EXPECT_EQ(s["cloud_init"], (Value{{"top", 1}}));
  }
}

// ---- the provisioning program ------------------------------------------------

cluster::CorvaneClusterContext contextWith(const Value& settings) {
  cluster::CorvaneClusterContext cc{.ClientID = "cid"};
  cc.Settings = fromObject(settings);
  return cc;
}

TEST(ProvisionArgs, FollowTheSettingsInOrder) {
  // The values are chosen to split the rules for flags: 250.9 is cut to 250, the MTU "x" is no
  // number and its flag is dropped, the MTU "9000" is accepted as text, an empty instance type is
  // still passed, an empty organization name is not, and the SAN list loses its number and its
  // empty text.
  Value settings = {
      {"tag_version", "2.0"},
      {"lxd_project_name", "p"},
      {"corvane_lxd_autoscaler",
       {{"default_network", "br0"},
        {"containerd_disk_size", 250.9},
        {"ceph_public_network_parent", "eth1"},
        {"ceph_public_network_mtu", "x"},
        {"loadbalancer_uplink_network_mtu", "9000"}}},
      {"default_control_plane_compute_pool", {{"instance_type", ""}}},
      {"extra_api_server_sans", {"a.example", 5, "", "b.example"}},
      {"keycloak", {{"organization_id", "org"}, {"organization_name", ""}}},
  };
  // The IPv6 host has to come out without its brackets and with the port apart, as "fd00::1" and
  // "9443".
  auto args = buildProvisionArgs("https://app", "/p", "https://[fd00::1]:9443", "CERT", {{"dev_mode", true}},
                                 contextWith(settings), "SRV");
  ASSERT_TRUE(args) << args.error().Text();
  // The order belongs to the builder and not to the settings: --network precedes --project
  // although the project comes first in the document. Each SAN repeats its flag.
  EXPECT_EQ(*args, (std::vector<std::string>{"/p",
                                             "lxd",
                                             "provision",
                                             "--tag-version",
                                             "2.0",
                                             "--cluster-client-id",
                                             "cid",
                                             "--corvane-url",
                                             "https://app",
                                             "--remote-address",
                                             "fd00::1",
                                             "--remote-port",
                                             "9443",
                                             "--lxd-client-cert",
                                             "CERT",
                                             "--lxd-server-cert",
                                             "SRV",
                                             "--network",
                                             "br0",
                                             "--project",
                                             "p",
                                             "--containerd-disk-size",
                                             "250",
                                             "--control-plane-instance-type",
                                             "",
                                             "--ceph-public-network-parent",
                                             "eth1",
                                             "--loadbalancer-uplink-network-mtu",
                                             "9000",
                                             "--extra-api-san",
                                             "a.example",
                                             "--extra-api-san",
                                             "b.example",
                                             "--organization-id",
                                             "org",
                                             "--dev"}));
  // What remains when little is given: a tag_version that is a number falls back to 0.1, an empty
  // URL gives an empty address with port 8443, the disk size is 100, and dev_mode as text does not
  // switch on --dev. An empty server certificate drops its flag.
  auto plain = buildProvisionArgs("u", "/p", "", "C", {{"dev_mode", "true"}}, contextWith({{"tag_version", 3}}), "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (std::vector<std::string>{"/p", "lxd", "provision", "--tag-version", "0.1", "--cluster-client-id",
                                              "cid", "--corvane-url", "u", "--remote-address", "", "--remote-port",
                                              "8443", "--lxd-client-cert", "C", "--containerd-disk-size", "100"}));
  // A URL that cannot be parsed fails the whole build; no arguments with a guessed address are
  // returned.
  EXPECT_FALSE(buildProvisionArgs("u", "/p", "https://[bad", "C", {}, contextWith({}), ""));
}

TEST(ProvisionArgs, ToIntConvertsNumbersAndDecimalTexts) {
  struct Case {
    Value v;
    std::optional<std::int64_t> want;
  };
  // Fractions are cut toward zero, so -2.5 gives -2 and not -3. Texts may carry a sign, but a
  // boolean is refused although C++ itself would convert it to 1.
  const Case cases[] = {{250, 250}, {250.9, 250},        {-2.5, -2},           {"250", 250},           {"+7", 7},
                        {"-7", -7}, {"x", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& c : cases) {
    auto got = toInt(c.v);
    EXPECT_EQ(got ? std::optional<std::int64_t>(*got) : std::nullopt, c.want) << c.v.dump();
  }
  EXPECT_EQ(toInt(true).error().Text(), "cannot convert bool to int");
}

TEST(ProviderChecks, NameWhatAnOlderProgramLacks) {
  // Stands for the text in which the checks search for variable and flag names. A program supports
  // a feature when the name occurs in it.
  const std::string full =
      "CORVANE_PROVIDER_CLUSTER_CLIENT_SECRET CORVANE_PROVIDER_LXD_CLIENT_KEY --lxd-server-cert "
      "--ceph-public-network-mtu";
  EXPECT_TRUE(checkProviderSecretEnv(full));
  EXPECT_EQ(checkProviderSecretEnv("CORVANE_PROVIDER_CLUSTER_CLIENT_SECRET").error().Text(),
            "this corvane-provider does not read CORVANE_PROVIDER_LXD_CLIENT_KEY; it is older than zrk requires");
  // Support is asked for only when it is needed: without a server certificate even an empty text
  // passes, with one the flag must be there.
  EXPECT_TRUE(checkProviderServerCertFlag("", ""));
  EXPECT_EQ(checkProviderServerCertFlag("", "PEM").error().Text(),
            "this corvane-provider has no --lxd-server-cert flag; it is older than zrk requires for a cloud account "
            "with \"lxd_server_cert\"");
  EXPECT_TRUE(checkProviderNetworkFlags(full, {"--ceph-public-network-mtu", "1500"}));
  // Only the network flags among the arguments are looked for. "--x" and "eth0" are absent from
  // the text too, yet the error names the load balancer's flag.
  EXPECT_EQ(checkProviderNetworkFlags("", {"--x", "--loadbalancer-uplink-network-parent", "eth0"}).error().Text(),
            "this corvane-provider has no --loadbalancer-uplink-network-parent flag; it is older than zrk requires");
}

// ---- artifacts -----------------------------------------------------------------

class ArtifactTest : public testkit::FakeServerTest {};

TEST_F(ArtifactTest, PublishedDigestsAreReadStrictly) {
  const std::string hex(64, 'a');
  struct Case {
    std::string body;
    std::string want;
    std::string err;
  };
  // The first field of the body is the digest and whatever follows, here a file name, is ignored.
  // Capital letters are accepted and returned in lower case, so a later comparison with a computed
  // digest can be exact. One digit too few, or a single letter outside a to f, is refused.
  const Case cases[] = {
      {std::string(64, 'A') + "  corvane-provider\n", hex, ""},
      {" \n\t\n", "", "is empty"},
      {std::string(63, 'a'), "", "does not hold a SHA-256 digest"},
      {std::string(63, 'a') + "g", "", "does not hold a SHA-256 digest"},
  };
  auto client = http::NewClient({});
  for (const auto& c : cases) {
    Fake().On("GET", "/d.sha256", {200, {}, c.body});
    const std::string url = Fake().Url() + "/d.sha256";
    auto got = fetchPublishedSHA256(Context::Background(), *client, url, "tok");
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), url + " " + c.err);
    }
  }
  // The token given to the fetch is sent as a bearer token.
  EXPECT_EQ(Fake().Requests()[0].Header("Authorization"), "Bearer tok");
}

// Hands a 200 answer's body to the sink in pieces, then fails or ends.
class PiecesDoer : public http::HttpRequestDoer {
 public:
  PiecesDoer(std::vector<std::string> pieces, bool failAfter) : pieces_(std::move(pieces)), failAfter_(failAfter) {}
  Expected<http::Response> Do(const Context&, const http::Request& req) override {
    for (const auto& p : pieces_) {
      // Counted before the sink is called, so a piece that the sink refuses is included in the
      // number.
      ++handed;
      // The sink's refusal ends the transfer and is returned as its error, which is how a reader
      // that has enough can stop a long body.
      if (auto s = req.bodySink(p); !s) return Fail(s.error());
    }
    if (failAfter_) return Fail("connection reset");
    return http::Response{.status = 200};
  }
  int handed = 0;

 private:
  std::vector<std::string> pieces_;
  bool failAfter_;
};

TEST(PublishedDigest, OnlyItsFirstKibibyteIsRead) {
  const std::string hex(64, 'b');
  // The first piece has 64 + 500 = 564 bytes, and the second brings the total to 1564, past the
  // limit of 1024. The sink must stop there, so the third piece is not handed over and the count
  // stays at 2.
  PiecesDoer longBody({hex + std::string(500, ' '), std::string(1000, ' '), "never read"}, false);
  auto got = fetchPublishedSHA256(Context::Background(), longBody, "https://a.localhost/d.sha256", "tok");
  // Stopping early is the reader's own doing and must not surface as an error, unlike the broken
  // connection further down.
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, hex);
  EXPECT_EQ(longBody.handed, 2);

  // A field longer than the limit is cut there, and is no digest.
  PiecesDoer oneField({std::string(2000, 'a')}, false);
  EXPECT_EQ(fetchPublishedSHA256(Context::Background(), oneField, "https://a.localhost/d.sha256", "tok").error().Text(),
            "https://a.localhost/d.sha256 does not hold a SHA-256 digest");

  // Ten good digits and then a reset: the error must speak of the transfer and not of a bad
  // digest, because what arrived is not the whole body.
  PiecesDoer broken({hex.substr(0, 10)}, true);
  EXPECT_EQ(fetchPublishedSHA256(Context::Background(), broken, "https://a.localhost/d.sha256", "tok").error().Text(),
            "reading https://a.localhost/d.sha256: connection reset");
}

TEST_F(ArtifactTest, ErrorsCarryWhatTheHostSaid) {
  Fake().On("GET", "/sign", {403, {}, "  " + std::string(2000, 'x') + "  "});
  auto signedURL = signArtifactURL(Context::Background(), Fake().Url(), "tok", "/images/a b/x.img");
  ASSERT_FALSE(signedURL);
  // The body is trimmed at both ends before it goes into the message, and all 2000 characters of
  // it are kept.
  EXPECT_EQ(signedURL.error().Text(), "signing /images/a b/x.img: HTTP 403: " + std::string(2000, 'x'));
  // The path is sent as a query value in form encoding: slashes become %2F and the blank becomes a
  // plus sign.
  EXPECT_EQ(Fake().Requests()[0].query, "path=%2Fimages%2Fa+b%2Fx.img");

  Fake().On("POST", "/realms/corvane/protocol/openid-connect/token", {401, {}, " denied \n"});
  auto token = getKeycloakToken(Context::Background(), Fake().Url(), "cid", "sec");
  ASSERT_FALSE(token);
  // Unlike the signing error above, this one keeps the body as it came, with its blanks and line
  // break.
  EXPECT_EQ(token.error().Text(), "token request failed: HTTP 401:  denied \n");
}

TEST_F(ArtifactTest, AMatchingInstalledProgramIsKeptAsItIs) {
  testkit::TempDir dir;
  const auto dest = dir.Path() / "bin" / "prog";
  testkit::WriteText(dest, "program");
  ::chmod(dest.c_str(), 0750);
  // The digest of the file already in place is served as the published one, so the two are bound
  // to match.
  auto sum = fileSHA256(dest.string());
  ASSERT_TRUE(sum);
  Fake().On("GET", "/prog.sha256", {200, {}, *sum});
  auto got = fetchVerifiedBinary(Context::Background(), Fake().Url() + "/prog", "tok", dest.string());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Path, dest.string());
  // One request means that only the digest was asked for and the program itself was not
  // downloaded. The untouched mode 0750 shows that nothing was installed over it either.
  EXPECT_EQ(Fake().RequestCount(), 1u);
  EXPECT_EQ(testkit::ModeOf(dest), 0750u);

  // A newer build replaces it: streamed in, checked, installed 0700.
  Fake().On("GET", "/prog.sha256", {200, {}, "5d41402abc4b2a76b9719d911017c592ffffffffffffffffffffffffffffffff"});
  Fake().On("GET", "/prog", {500, {}, "oops"});
  // The published digest no longer matches, so the program is requested and the host answers 500.
  // The installed file must still hold its old content afterwards: a failed download may not cost
  // the user a working program.
  auto failed = fetchVerifiedBinary(Context::Background(), Fake().Url() + "/prog", "tok", dest.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "download failed: HTTP 500");
  EXPECT_EQ(testkit::ReadText(dest), "program");
}

TEST(ArtifactPaths, NeedAHome) {
  const char* old = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer be valid once the
  // environment is changed.
  std::string saved = old ? old : "";
  ::unsetenv("HOME");
  auto path = corvaneProviderBinaryPath();
  ::setenv("HOME", "", 1);
  // An empty HOME must be treated like an unset one; otherwise the path would start at the root of
  // the file system.
  auto empty = corvaneProviderBinaryPath();
  auto download = downloadCorvaneProvider(Context::Background(), {});
  // HOME is put back before the first ASSERT, since a failing ASSERT leaves the test at once and
  // would carry the changed value into later tests.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Text(), "HOME is not set: cannot install corvane-provider");
  ASSERT_FALSE(empty);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().Text(), "HOME is not set: cannot install corvane-provider");
}

TEST(ArtifactPaths, AProgramChangedAfterItsCheckIsRefused) {
  testkit::TempHome home;
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", home.Dir().c_str(), 1);
  const auto prog = home.Zrk() / "bin" / "corvane-provider";
  testkit::WriteText(prog, "v1");
  ::chmod(home.Zrk().c_str(), 0700);
  ::chmod(prog.parent_path().c_str(), 0700);
  ::chmod(prog.c_str(), 0700);
  // Pairs the path with the digest taken now, as a finished verification would. The check below
  // computes the digest again and compares it.
  VerifiedBinary bin{prog.string(), *fileSHA256(prog.string())};
  auto ok = checkInstalledBinary(bin);
  // The new content has the same length as the old, so a comparison of sizes would miss the
  // change. The results are asserted only after HOME is restored.
  testkit::WriteText(prog, "v2");
  auto changed = checkInstalledBinary(bin);
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_TRUE(ok) << ok.error().Text();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Text(),
            "refusing to run corvane-provider: " + prog.string() + " changed after it was verified");
}

// ---- Multipass ---------------------------------------------------------------------

// The local image is held as the store is: it is used only from folders of
// the user's alone, and only as a file of the user's or root's. One of a
// third user's, or a multipass-singlenode folder they made first in a HOME
// that anyone may write, is refused naming it, never launched.
TEST(Multipass, ALocalImageIsUsedOnlyFromTheUsersOwnFolders) {
  // Files are given to other users and the code under test runs as one of them, which takes root's
  // rights.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A user who is neither root nor the one the code runs as.
  constexpr uid_t kThird = 65533;
  testkit::TempDir t;
  // The other user has to be able to pass through the temporary directory to reach the homes below
  // it.
  std::filesystem::permissions(t.Path(), std::filesystem::perms(0755));
  const std::string file = "multipass-singlenode-noble-amd64.img";
  struct Case {
    const char* name;
    uid_t folders;  // of multipass-singlenode and build
    uid_t image;
    std::string named;  // what the refusal names, under HOME; empty: used
  };
  // In the last row the folder and the image both belong to the third user, and the refusal names
  // the folder: the path is checked from the outside in, and the first wrong owner is reported.
  const std::vector<Case> cases = {
      {"the user's own", testkit::kOtherUid, testkit::kOtherUid, ""},
      {"root's in the user's folders", testkit::kOtherUid, 0, ""},
      {"a third user's in the user's folders", testkit::kOtherUid, kThird, "multipass-singlenode/build/" + file},
      {"in folders a third user made first", kThird, kThird, "multipass-singlenode"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A container's volume: root's, and anyone may write it.
    const auto home = t.Path() / ("home" + std::to_string(i));
    const auto image = home / "multipass-singlenode" / "build" / file;
    testkit::WriteText(image, "img");
    testkit::GiveTo(home / "multipass-singlenode", c.folders, c.folders);
    // Set after the folders are handed over, so that the image's own owner from the row is the one
    // that stands.
    ASSERT_EQ(::chown(image.c_str(), c.image, c.image), 0);
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    std::filesystem::permissions(home, std::filesystem::perms(0777));
    // The outcome comes back as text, where empty means as expected, so the assertion can be made
    // outside the call with the row's name in the trace.
    const std::string failed = testkit::RunAsOtherUser([&]() -> std::string {
      ::setenv("HOME", home.c_str(), 1);
      auto got = resolveMultipassImage(Context::Background(), "noble", {});
      if (c.named.empty()) {
        if (!got) return got.error().Text();
        return got->Origin == "file://" + image.string() ? "" : "launched " + got->Origin;
      }
      if (got) return "launched " + got->Origin;
      // Only the start of the message is compared, up to the two owners; the advice after the
      // semicolon may change freely.
      const std::string want = (home / c.named).string() + " is owned by uid 65533, not by nobody (uid 65534); ";
      return got.error().Text().starts_with(want) ? "" : "got: " + got.error().Text() + "\nwant: " + want + "...";
    });
    EXPECT_EQ(failed, "");
  }
}

TEST(Multipass, SizesAndNodeOptions) {
  struct Size {
    std::string v, def, want;
  };
  // A bare number means GB, and a unit of one letter gets its B. Whatever does not fit, such as
  // "4GiB", "0g" or "kb", is returned trimmed and in lower case for multipass to judge. The rows
  // with 30,000 and 1,048,576 digits show that the number is handled as text, so it can neither
  // overflow nor exhaust the stack.
  for (const auto& c : std::vector<Size>{{"", "4GB", "4GB"},
                                         {"512m", "", "512MB"},
                                         {"20", "", "20GB"},
                                         {" 8gb ", "", "8GB"},
                                         {"2T", "", "2TB"},
                                         {"4GiB", "", "4gib"},
                                         {"20b", "", "20b"},
                                         {"0g", "", "0g"},
                                         {"2kbb", "", "2kbb"},
                                         {"kb", "", "kb"},
                                         {std::string(30000, '9') + "K", "", std::string(30000, '9') + "KB"},
                                         {std::string(1 << 20, '9'), "", std::string(1 << 20, '9') + "GB"}})
    EXPECT_EQ(normalizeMultipassSize(c.v, c.def), c.want) << c.v.size();

  struct Opt {
    ProvisionOptions o;
    std::string err;
  };
  // A version may contain dots, dashes and underscores but not begin with a dash, which could be
  // taken for a flag. Exactly 128 characters still pass. The length is checked before the form:
  // the port of 1,048,576 digits gets the length message and not the one about the range 1 to
  // 65535.
  const Opt cases[] = {
      {{{"reconciler_version", "v1.2_rc-3"}}, ""},
      {{{"tunnel_forward_port", "0"}}, "invalid tunnel_forward_port '0'; use a port from 1 to 65535"},
      {{{"tunnel_forward_port", "70000"}}, "invalid tunnel_forward_port '70000'; use a port from 1 to 65535"},
      {{{"auth_proxy_version", "a b"}}, "invalid auth_proxy_version 'a b'; use a version such as 0.1.20, or latest"},
      {{{"slurm_version", "-1"}}, "invalid slurm_version '-1'; use a version such as 0.1.20, or latest"},
      {{{"slurm_version", "24.11.1-rc_2"}}, ""},
      {{{"slurm_version", std::string(128, 'v')}}, ""},
      // Past its bound an option is refused by its length (one of 30,000
      // characters used to overflow the stack).
      {{{"slurm_version", std::string(30000, 'v')}},
       "option slurm_version is 30000 bytes long, more than the 128 it can hold"},
      {{{"tunnel_forward_port", std::string(1 << 20, '8')}},
       "option tunnel_forward_port is 1048576 bytes long, more than the 32 it can hold"},
  };
  for (const auto& c : cases) {
    auto got = multipassNodeConfigFromOptions(c.o, "https://app");
    if (c.err.empty()) {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  auto defaults = multipassNodeConfigFromOptions({}, "https://app");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->TunnelForwardPort, "8888");
  EXPECT_EQ(defaults->ReconcilerVersion, "latest");
  // The Slurm version has no "latest" as its default; it stays empty, and generateArtifactsEnv
  // then leaves its line out.
  EXPECT_EQ(defaults->SlurmVersion, "");

  EXPECT_EQ(*multipassListHas(R"({"list":[]})", "x"), false);
  EXPECT_EQ(*multipassListHas(R"({"list":[{"name":"y"},{"name":"x","state":"Running"}]})", "x"), true);
  // This tests that the call failed. A list without the name, as above, is a success holding
  // false, hence the dereference there and not here.
  EXPECT_FALSE(multipassListHas("not json", "x"));
}

TEST(NodeTexts, QuotingRules) {
  struct Case {
    std::string v, systemd, shell;
  };
  // For systemd the backslash and the double quote are escaped inside double quotes. For the shell
  // everything is literal inside single quotes, and a single quote is written by closing, adding
  // \' and opening again, so c'd becomes c'\''d. Dollar and percent signs pass through both
  // unchanged.
  const Case cases[] = {
      {"", "\"\"", "''"},
      {R"(a\b"c'd)", R"("a\\b\"c'd")", R"('a\b"c'\''d')"},
      {"$x %s", "\"$x %s\"", "'$x %s'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemdQuote(c.v), c.systemd);
    EXPECT_EQ(ShellQuote(c.v), c.shell);  // core/base/strings: the node files quote with it
  }
  // Empty lines are not indented, and no line break is added at the end.
  EXPECT_EQ(indentBlock("a\n\nb", 2), "  a\n\n  b");
}

TEST(NodeTexts, EnvironmentFiles) {
  cluster::CorvaneClusterContext cc{
      .ClusterName = "alpha", .ClientID = "cid", .ClientSecret = "s'x", .OIDCBaseURL = "https://auth.example"};
  MultipassNodeConfig node{"https://app", "", "latest", "0.2", "latest", "8888"};
  std::string artifacts = generateArtifactsEnv(cc, node);
  EXPECT_EQ(std::count(artifacts.begin(), artifacts.end(), '\n'), 6);
  // This file is quoted for the shell, and the quote in the secret shows it; the auth proxy's file
  // below uses double quotes instead.
  EXPECT_THAT(artifacts, HasSubstr("CORVANE_OIDC_CLIENT_SECRET='s'\\''x'\n"));
  EXPECT_THAT(artifacts, Not(HasSubstr("SLURM_VERSION=")));
  node.SlurmVersion = "25.11";
  // The optional line comes last and the text ends without a line break, so whoever embeds it has
  // to add one.
  EXPECT_THAT(generateArtifactsEnv(cc, node), testing::EndsWith("\nSLURM_VERSION='25.11'"));
  // The issuer is the OIDC base URL with the realm path added, and the audience is the client id.
  // The listening port is TunnelForwardPort, the same value the tunnel client gets below; the two
  // files have to agree on it.
  EXPECT_EQ(generateAuthProxyEnv(cc, node),
            "CORVANE_AUTHPROXY_CLUSTER=\"alpha\"\nCORVANE_AUTHPROXY_ISSUER=\"https://auth.example/realms/corvane\"\n"
            "CORVANE_AUTHPROXY_AUDIENCE=\"cid\"\nCORVANE_AUTHPROXY_LISTEN=\"127.0.0.1:8888\"");
  EXPECT_THAT(generateTunnelClientEnv(cc, node), testing::EndsWith("PROXY_BIND_PORT=\"8888\""));
}

TEST(NodeTexts, SSSDConfigurationAndItsIds) {
  auto conf = generateSSSDConf("org-1", "c1", "ldaps://ldap.example", "pw");
  ASSERT_TRUE(conf) << conf.error().Text();
  EXPECT_THAT(*conf,
              HasSubstr("ldap_access_filter = (corvaneClusterAccess=cn=c1,ou=Clusters,ou=org-1,ou=organizations,"));
  EXPECT_THAT(*conf, HasSubstr("ldap_default_bind_dn = cn=sssd-binder,ou=ServiceAccounts,ou=org-1,ou=organizations,"));
  EXPECT_THAT(*conf, HasSubstr("\n\n[domain/"));
  // Without a client id there is no cluster entry to filter by, so access falls back to membership
  // of the slurm-users group. An empty organization id has no such fallback and is refused.
  EXPECT_THAT(*generateSSSDConf("org-1", "", "l", "pw"),
              HasSubstr("ldap_access_filter = (memberOf=cn=slurm-users,ou=Groups,ou=org-1,ou=organizations,"));
  struct Case {
    std::string org, client, err;
  };
  // The ids are pasted into LDAP names and filters, where a comma, an equals sign or a parenthesis
  // would change the structure: "c)(uid=*" would close the filter and open another. They are
  // therefore limited to a small set of characters and not escaped.
  const Case bad[] = {
      {"o,ou=x", "c",
       "organization id \"o,ou=x\" cannot be used in LDAP names: use only letters, digits, '.', '_' and '-'"},
      {"", "c", "organization id \"\" cannot be used in LDAP names: use only letters, digits, '.', '_' and '-'"},
      {"org", "c)(uid=*",
       "client id \"c)(uid=*\" cannot be used in LDAP names: use only letters, digits, '.', '_' and '-'"},
  };
  for (const auto& c : bad) EXPECT_EQ(generateSSSDConf(c.org, c.client, "l", "p").error().Text(), c.err);
  EXPECT_FALSE(slurmConf("alpha").ends_with('\n'));
  EXPECT_THAT(slurmConf("alpha"), HasSubstr("ClusterName=alpha\n"));
  // The names between @ signs are left in the text as placeholders, because host name, address and
  // CPU count are not parameters of this function.
  EXPECT_THAT(slurmConf("alpha"), HasSubstr("NodeName=@HEADNODE_HOSTNAME@ NodeAddr=@HEADNODE_ADDRESS@ CPUs=@CPUs@"));
  EXPECT_THAT(slurmdbdConf(), HasSubstr("StoragePass="));
}

TEST(NodeTexts, CloudConfigIsYAMLWithTheNameQuotedInAList) {
  // The secret holds a percent sign and a double quote, so it has to survive both the quoting
  // inside the environment file and the YAML around it.
  cluster::CorvaneClusterContext cc{.ClusterName = "alpha-1",
                                    .ClientID = "cid",
                                    .ClientSecret = "100%\"s",
                                    .OIDCBaseURL = "https://auth.example",
                                    .LDAPURL = "ldaps://ldap.example",
                                    .SSSDBinderPassword = "pw",
                                    .OrgID = "org"};
  MultipassNodeConfig node{"https://app", "", "latest", "latest", "latest", "8888"};
  auto doc = generateMultipassCloudInit(cc, node);
  ASSERT_TRUE(doc) << doc.error().Text();
  // cloud-init recognises this kind of user data by its first line, so nothing may come before it.
  EXPECT_TRUE(doc->starts_with("#cloud-config\n"));
  auto tree = yaml::DecodeJSON(*doc);
  ASSERT_TRUE(tree) << tree.error().Text();
  const Value& v = **tree;
  // The files are addressed by position below, so adding or moving one in the generator means
  // adjusting these indices.
  ASSERT_EQ(v["write_files"].size(), 9u);
  EXPECT_EQ(v["write_files"][0]["permissions"], "0o600");
  EXPECT_EQ(v["write_files"][6]["owner"], "root:slurm-accounts-reconciler");
  EXPECT_THAT(v["write_files"][5]["content"].get<std::string>(), HasSubstr("CORVANE_OIDC_CLIENT_SECRET='100%\"s'\n"));
  // The content has to end with a line break, so that the last line of the installed file is
  // complete.
  EXPECT_EQ(v["write_files"][2]["content"].get<std::string>().back(), '\n');
  bool installer = false;
  // The steps are searched rather than indexed. One given as a list is run without a shell, so the
  // cluster name arrives as a single argument; comparing the whole step pins that form.
  for (const auto& step : v["runcmd"])
    if (step.is_array() && step.size() == 5 && step[1] == "/opt/corvane/slurm_assets/slurm_install.sh") {
      installer = true;
      EXPECT_EQ(step, (Value{"bash", "/opt/corvane/slurm_assets/slurm_install.sh", "--init-only", "--cluster-name",
                             "alpha-1"}));
    }
  EXPECT_TRUE(installer);
  EXPECT_THAT(*doc, HasSubstr("JWKS_URL=https://auth.example/realms/corvane/protocol/openid-connect/certs"));

  // Names are refused by the generator as well as by the check made beforehand, so neither relies
  // on the other having run. Capitals, underscores, a leading dash, blanks and shell characters
  // are all ruled out.
  for (const char* name : {"Alpha", "a_b", "-a", "a b", "a;reboot"}) {
    cc.ClusterName = name;
    EXPECT_FALSE(generateMultipassCloudInit(cc, node)) << name;
    EXPECT_FALSE(slurmMultipassProvisioner().CheckClusterName(name)) << name;
  }
  // The limit is 63 characters, the longest label that DNS allows in a host name.
  EXPECT_TRUE(slurmMultipassProvisioner().CheckClusterName(std::string(63, 'a')));
  EXPECT_FALSE(slurmMultipassProvisioner().CheckClusterName(std::string(64, 'a')));
}

// ---- the Juju bundle -------------------------------------------------------------

TEST(JujuBundle, TheTemporaryDirectoryIsPrivateFallsBackToTmpAndGoesWithItsValue) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "", 1);
  std::filesystem::path dir;
  {
    auto work = writeJujuBundleTempfile("applications: {}\n");
    // Restored right after the call, before an assertion can leave the test. The directory was
    // already chosen while HOME was empty.
    if (old) ::setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(work) << work.error().Text();
    // Copied out, because the value that owns the directory ends with this block and the path is
    // needed afterwards.
    dir = work->Dir();
    EXPECT_TRUE(dir.string().starts_with("/tmp/zrk-slurm-juju-")) << dir;
    EXPECT_EQ(std::filesystem::path(work->Bundle()).parent_path(), dir);
    // The directory's mode is what keeps other users out; the bundle inside can then be readable
    // with 0644.
    EXPECT_EQ(testkit::ModeOf(dir), 0700u);
    EXPECT_EQ(testkit::ModeOf(work->Bundle()), 0644u);
    EXPECT_EQ(testkit::ReadText(work->Bundle()), "applications: {}\n");
  }
  // The owner removes the directory with its content when it is destroyed, so a caller must keep
  // the value alive for as long as the bundle is in use.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(JujuBundle, RendersTheFileWithTheLDAPAddress) {
  auto text = renderJujuBundle("ldaps://openldap.example:636");
  ASSERT_TRUE(text) << text.error().Text();
  // The rendered text must be plain, with neither YAML comments nor anchors, so the two characters
  // may not occur anywhere in it, values included.
  EXPECT_THAT(*text, Not(HasSubstr("#")));
  EXPECT_THAT(*text, Not(HasSubstr("&")));
  auto tree = yaml::DecodeJSON(*text);
  ASSERT_TRUE(tree) << tree.error().Text();
  const Value& b = **tree;
  // The two totals catch an application or relation lost in rendering; they have to be adjusted
  // when the bundle itself changes.
  EXPECT_EQ(b["applications"].size(), 18u);
  EXPECT_EQ(b["relations"].size(), 34u);
  EXPECT_EQ(b["applications"]["sssd"]["options"]["ldap-uri"], "ldaps://openldap.example:636");
  EXPECT_EQ(b["applications"]["sssd"]["options"]["ldap-access-group"], "slurm-users");
  EXPECT_EQ(b["applications"]["slurmdbd"]["channel"], "edge");
  EXPECT_EQ(b["applications"]["slurmdbd"]["constraints"], "cores=2 mem=4096M root-disk=20G virt-type=virtual-machine");
  // The types matter as well as the values: this option must arrive as a boolean, while the export
  // mode below must stay the text "1777" and not turn into a number.
  EXPECT_EQ(b["applications"]["slurmctld"]["options"]["use-client-ids"], true);
  EXPECT_EQ(b["applications"]["nfs-data"]["options"]["export-mode"], "1777");
  EXPECT_EQ(b["applications"]["nfs-data"]["options"]["export-options"],
            "*(rw,sync,no_subtree_check,no_root_squash,insecure)");
  EXPECT_EQ(b["applications"]["nfs-srv"]["to"], (Value{"nfs-data/0"}));
  EXPECT_EQ(b["applications"]["mysql"]["base"], "ubuntu@22.04");
  // Relations are pairs in a list whose order is kept, so the first one can be compared by
  // position.
  EXPECT_EQ(b["relations"][0], (Value{"slurmctld:slurmd", "slurmd:slurmctld"}));
  const std::string description = b["description"].get<std::string>();
  // Four line breaks must survive, which shows that the description was not folded into one line.
  EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 4);
}

}  // namespace
}  // namespace zrk::cmd
