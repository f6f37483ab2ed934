// The cluster-client factory and the list, get and delete builders, run in
// the program's own command tree against a loopback fake of the platform:
// the cluster look-up over GraphQL, the token exchange and the cluster's
// tarnwell service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "cmd/platform/tests/signin_support.hpp"
#include "cmd/root.hpp"
#include "core/url/url.hpp"
#include "internal/cache/cache.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/profile/profile.hpp"
#include "sdk/tarnwell/tarnwell.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "testing/fake_server.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using zrk::testkit::Answer;
using namespace signintest;

// The program reads $HOME once, so the in-process tests share one home and
// keep apart by profile.
const bool kHomeSet = !testkit::ProcessHome().empty();

constexpr const char* kGraphQLPath = "/cluster/graphql";
// The id in this path has to match the one ScriptCluster hands out by default: the look-up turns
// the name c1 into c1-id, and the exchange is then asked for under that id.
constexpr const char* kBrokerPath = "/cluster/clusters/c1-id/token";
// Kept in UUID form because the first test counts requests, and --team takes a UUID as it stands.
constexpr const char* kTarnwellClientFactoryTeam = "0b4fd0d1-7e9a-4c53-9d6e-1b2f3a4c5d6e";
const zrk::testkit::Fields kJSON = {{"Content-Type", "application/json"}};

// What one run leaves behind. The status comes first because RunProbe builds this as an aggregate
// from Execute's result and fills in the two streams once the run is over.
struct Out {
  Status status;
  std::string out, err;
};

// Signs in by writing tokens, scripts the fake platform's answers and runs probe commands under
// the real root command. The usual order in a test is SignIn, ScriptCluster, then RunProbe; a test
// leaves out the first two when it expects a refusal that comes earlier.
class ClusterClientTest : public zrk::testkit::FakeServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHomeSet);
    FakeServerTest::SetUp();
    // The test's own name is the profile, so settings and tokens of two tests never meet. Runs
    // within one test do share the profile, and a token saved once stays for the later runs.
    profileName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    config::Settings settings = config::NewSettings();
    settings.CorvaneURL = Fake().Url("app.corvane.localhost");
    settings.OIDCClientID = "zrk-cli";
    // The settings must be stored before any run, since a run finds the fake through the profile
    // that -p names. Clearing the tokens next makes a test start signed out, whatever the home
    // held.
    ASSERT_TRUE(profile::Store().SaveSettings(profileName, settings));
    (void)cache::TokenFiles().ClearTokens(profileName);
  }

  // Puts the tokens straight into the profile's cache, without a sign-in flow, so it adds nothing
  // to the request counts. A failed save marks the test failed but returns from this helper only;
  // the test body goes on.
  void SignIn() { ASSERT_TRUE(cache::TokenFiles().SaveTokens(profileName, {userToken, "r-1", ""})); }
  // Scripts the look-up's answer. The tests call it again before each run that should get as far
  // as the look-up. Other edges give the failure cases: empty name and id for no cluster, a name
  // with an empty id for a cluster without a client id.
  void ScriptCluster(const std::string& edges = ClusterEdges("c1", "c1-id")) {
    Fake().On("POST", kGraphQLPath, {200, kJSON, edges});
  }
  // Scripts the exchange of the user's token for the cluster's. Tests whose handlers send nothing
  // to the cluster's service leave this out.
  void ScriptBroker() { Fake().On("POST", kBrokerPath, {200, kJSON, BrokerBody(clusterToken)}); }

  // The program's tree with `probe` commands attached, run on the words.
  Out RunProbe(std::unique_ptr<cli::Command> probe, std::vector<std::string> words) {
    // A new tree for each run: the probe is moved into the group and the group into the root, so a
    // command can be run once and must be built again for the next run. The words {"list", "-c",
    // "c1"} become "-p <test name> probe list -c c1".
    auto root = NewRootCommand();
    auto group = std::make_unique<cli::Command>(cli::CommandSpec{.use = "probe"});
    group->AddCommand(std::move(probe));
    root->AddCommand(std::move(group));
    std::vector<std::string> args = {"-p", profileName, "probe"};
    args.insert(args.end(), words.begin(), words.end());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Execute has to run between the start and the end of both captures. It returns a failure as a
    // status, so the code goes on to end the captures either way; googletest allows one open
    // capture per stream, and the next run needs both free.
    Out o{Execute(*root, args, Context::Background()), "", ""};
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
  }

  std::string profileName;
  // The two tokens are made for different subjects so that the Authorization checks can tell which
  // one a request carried. They are built once per test, so the string saved or scripted is the
  // same one compared later.
  const std::string userToken = UserJWT(3600, "user");
  const std::string clusterToken = UserJWT(3600, "cluster");
};

// Follows the whole chain over HTTP: the look-up turns c1 into c1-id, the exchange for c1-id gives
// the cluster's token, and the request to the service carries that token.
TEST_F(ClusterClientTest, LooksTheClusterUpAndAuthenticatesItsRequests) {
  SignIn();
  ScriptCluster();
  ScriptBroker();
  Fake().On("GET", "/tarnwell/namespace/ns1", {200, kJSON, R"({"data":{"name":"ns1","status":"Active"}})"});

  // clusterCmd hands the outer lambda the handle of the --cluster flag and gets back the handler
  // to run. The flag is thus known while the command is being built, and its value is read when
  // the handler runs.
  Out o = RunProbe(clusterCmd({.use = "ns"},
                              [&](ClusterFlag cluster) -> cli::Handler {
                                // The handle is copied because the outer lambda's parameter is
                                // gone by the time the handler runs. The rest can be held by
                                // reference, as RunProbe finishes before the test's locals end.
                                return [&, cluster](cli::Command& cmd, const cli::Args&) -> Status {
                                  // The option replaces the whole base address, so the /tarnwell
                                  // prefix has to be part of it. Fake().Url supplies an address at
                                  // which the fake answers for the cluster's host name.
                                  std::string base = Fake().Url("c1-id.clusters.corvane.localhost") + "/tarnwell";
                                  auto client = clusterClient(cmd, cluster,
                                                              {[base](tarnwell::Options& opt) { opt.baseURL = base; }});
                                  if (!client) return Fail(client.error());
                                  EXPECT_EQ(client->ClusterID, "c1-id");
                                  EXPECT_EQ(client->Team, kTarnwellClientFactoryTeam);
                                  // Data takes the record out of the reply's "data" member, which
                                  // is why the output expected below has name and status at the
                                  // top level.
                                  auto ns = tarnwell::Data<tarnwellapi::NamespaceResponse>(
                                      client->NamespaceGetWithResponse(Context::Background(), "ns1", nullptr));
                                  if (!ns) return Fail(ns.error());
                                  return Formatter(cmd).RenderGet(*ns, "Namespace");
                                };
                              }),
                   {"ns", "--cluster", "c1", "--team", kTarnwellClientFactoryTeam, "--json"});
  ASSERT_TRUE(o.status) << o.status.error().Text();
  EXPECT_EQ(o.out, "{\n  \"name\": \"ns1\",\n  \"status\": \"Active\"\n}\n");

  // The look-up and the exchange must both carry the user's token, and the service must see the
  // cluster's token instead. Mixing them up would still get an answer from the fake, so the
  // headers are checked one by one.
  auto lookup = Fake().RequestsTo(kGraphQLPath);
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_THAT(lookup[0].body, HasSubstr("\"c1\""));
  EXPECT_EQ(lookup[0].Header("Authorization"), "Bearer " + userToken);
  auto broker = Fake().RequestsTo(kBrokerPath);
  ASSERT_EQ(broker.size(), 1u);
  EXPECT_EQ(broker[0].Header("Authorization"), "Bearer " + userToken);
  auto tarnwell = Fake().RequestsTo("/tarnwell/namespace/ns1");
  ASSERT_EQ(tarnwell.size(), 1u);
  EXPECT_EQ(tarnwell[0].Header("Authorization"), "Bearer " + clusterToken);
  // A UUID team needs no look-up: three requests in all.
  EXPECT_EQ(fake_->RequestCount(), 3u);
}

// With no options the client keeps the team given by --team. With WithTeam("other-team") the
// option runs later and overwrites it, though the command line is the same in both rows.
TEST_F(ClusterClientTest, CallerOptionsComeAfterTheDefaultTeam) {
  SignIn();
  struct Case {
    std::vector<tarnwell::Option> opts;
    std::string want;
  } cases[] = {
      {{}, kTarnwellClientFactoryTeam},
      {{tarnwell::WithTeam("other-team")}, "other-team"},
  };
  for (const auto& c : cases) {
    // The exchange is not scripted, because the handler builds a client and sends nothing through
    // it.
    ScriptCluster();
    std::string team;
    Out o = RunProbe(clusterCmd({.use = "team"},
                                [&](ClusterFlag cluster) -> cli::Handler {
                                  return [&, cluster](cli::Command& cmd, const cli::Args&) -> Status {
                                    auto client = clusterClient(cmd, cluster, c.opts);
                                    if (!client) return Fail(client.error());
                                    // Copied out here because the client ends with the handler.
                                    team = client->Team;
                                    return {};
                                  };
                                }),
                     {"team", "-c", "c1", "--team", kTarnwellClientFactoryTeam});
    ASSERT_TRUE(o.status) << o.status.error().Text();
    EXPECT_EQ(team, c.want);
  }
}

// Each row stops at a different step before the command's own function: sign-in, the flag's value,
// the look-up's result, the client id, and the look-up request itself.
TEST_F(ClusterClientTest, Failures) {
  struct Case {
    const char* name;
    bool signedIn;
    std::vector<std::string> words;
    // Empty for the rows that should stop before the look-up; nothing is scripted for them.
    std::optional<Answer> lookup;
    // The start of the message, not all of it: the last row ends at "getting cluster c1: " and
    // leaves the cause of the HTTP 500 open.
    std::string err;
  } cases[] = {
      // Sign-in first, even before a missing --cluster.
      {"not signed in", false, {"get", "x", "--cluster", ""}, std::nullopt, "not logged in: run 'zrk login' first"},
      {"empty --cluster", true, {"get", "x", "--cluster="}, std::nullopt, "--cluster is required"},
      {"no such cluster",
       true,
       {"get", "x", "-c", "c1"},
       Answer{200, kJSON, ClusterEdges("", "")},
       "cluster \"c1\" not found"},
      {"no client id",
       true,
       {"get", "x", "-c", "c1"},
       Answer{200, kJSON, ClusterEdges("c1", "")},
       "cluster \"c1\" has no client id"},
      {"look-up fails", true, {"get", "x", "-c", "c1"}, Answer{500, {}, "down"}, "getting cluster c1: "},
  };
  // The rows share one profile, so the tokens are cleared at each turn. Without that, a signed-out
  // row placed after a signed-in one would find the earlier token.
  for (const auto& c : cases) {
    (void)cache::TokenFiles().ClearTokens(profileName);
    if (c.signedIn) SignIn();
    if (c.lookup) Fake().On("POST", kGraphQLPath, *c.lookup);
    bool called = false;
    Out o = RunProbe(getCmd("get [name]", "Get a thing", "Thing",
                            [&](cli::Command&, tarnwell::Client&, const std::string&) -> Expected<json::Value> {
                              // Set if the command's function runs at all, which none of these
                              // failures may allow.
                              called = true;
                              return json::Value::object();
                            }),
                     c.words);
    ASSERT_FALSE(o.status) << c.name;
    EXPECT_THAT(o.status.error().Text(), ::testing::StartsWith(c.err)) << c.name;
    // Standard error must hold the returned error once, after "Error: ", and nothing else, so no
    // usage text is printed for these failures.
    EXPECT_EQ(o.err, "Error: " + o.status.error().Text() + "\n") << c.name;
    EXPECT_FALSE(called) << c.name;
  }
  // Counted over all the rows: no failure here gets as far as the token exchange.
  EXPECT_EQ(Fake().RequestsTo(kBrokerPath).size(), 0u);
}

// The handle of another command's --cluster is a fault of the program, named
// as such.
TEST_F(ClusterClientTest, HandleOfAnotherCommandsClusterFlag) {
  // Signed in, so that the failure seen cannot be the one about signing in.
  SignIn();
  cli::Command other(cli::CommandSpec{.use = "other"});
  // This handle belongs to a command that never joins the tree. The command that runs declares no
  // --cluster of its own.
  const ClusterFlag foreign = addClusterFlag(other);
  // The tree is built by hand here so that the command sits directly under the root. RunProbe
  // would put it in the probe group and change the command path in the message from "zrk bare".
  auto root = NewRootCommand();
  root->AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "bare",
      .run = [foreign](cli::Command& cmd, const cli::Args&) -> Status {
        auto c = clusterClient(cmd, foreign);
        return c ? Status{} : Fail(c.error());
      },
  }));
  ::testing::internal::CaptureStderr();
  Status st = Execute(*root, {"-p", profileName, "bare"}, Context::Background());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "internal error: command \"zrk bare\" read undeclared flag --cluster");
}

// Runs each builder with functions that use the client without sending anything, so every run
// needs a look-up but no token exchange. What is under test is the part the builders add: the
// flags, the argument and the output.
TEST_F(ClusterClientTest, ListGetAndDeleteBuilders) {
  SignIn();
  struct Item {
    std::string name;
  };
  auto list = [](cli::Command&, tarnwell::Client& cl) {
    EXPECT_EQ(cl.ClusterID, "c1-id");
    return tarnwell::Listing<json::Value>::Of({{{"name", "a"}, {"id", 1}}, {{"name", "b"}, {"id", 2}}});
  };
  auto empty = [](cli::Command&, tarnwell::Client&) { return tarnwell::Listing<json::Value>::Of({}); };
  std::string deleted;
  auto del = [&](cli::Command&, tarnwell::Client&, const std::string& name) -> Status {
    deleted = name;
    return {};
  };
  auto get = [](cli::Command&, tarnwell::Client&, const std::string& name) -> Expected<json::Value> {
    return json::Value{{"name", name}, {"status", "ready"}};
  };

  ScriptCluster();
  Out l = RunProbe(listCmd("List things", "Things", list), {"list", "-c", "c1", "--json"});
  ASSERT_TRUE(l.status) << l.status.error().Text();
  // Compared as parsed values, so key order and spacing do not matter here; the get and delete
  // checks below compare exact text.
  EXPECT_EQ(json::Value::parse(l.out), json::Value::parse(R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"));

  ScriptCluster();
  // A list command does not refuse a stray word: "extra" is accepted and the table is still
  // printed.
  Out t = RunProbe(listCmd("List things", "Things", list), {"list", "-c", "c1", "extra"});
  ASSERT_TRUE(t.status) << t.status.error().Text();
  EXPECT_THAT(t.out, HasSubstr("Things"));
  // The cell is matched together with its border, since a bare "a" could be found elsewhere in the
  // output.
  EXPECT_THAT(t.out, HasSubstr("│ a "));

  ScriptCluster();
  // An empty table leaves standard output empty and puts the notice on standard error, with the
  // title in lower case: "Big Things" becomes "No big things found."
  Out e = RunProbe(listCmd("List things", "Big Things", empty), {"list", "-c", "c1"});
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "No big things found.\n");
  ScriptCluster();
  // With JSON asked for, an empty listing is still a document, so [] goes to standard output in
  // place of the notice.
  Out ej = RunProbe(listCmd("List things", "Things", empty), {"list", "-c", "c1", "-j"});
  EXPECT_EQ(ej.out, "[]\n");

  ScriptCluster();
  // The first word of the use line is the command's name, so this get command is called as
  // "status".
  Out g = RunProbe(getCmd("status [name]", "Show a thing", "Thing", get), {"status", "t1", "-c", "c1", "--json"});
  ASSERT_TRUE(g.status) << g.status.error().Text();
  EXPECT_EQ(g.out, "{\n  \"name\": \"t1\",\n  \"status\": \"ready\"\n}\n");

  ScriptCluster();
  // Without a use line the command is named delete. The name argument reaches the function, and
  // the message is made from the title, "Thing".
  Out d = RunProbe(deleteCmd("Delete a thing", "Thing", del), {"delete", "t1", "-c", "c1"});
  ASSERT_TRUE(d.status) << d.status.error().Text();
  EXPECT_EQ(d.out, "Thing deleted successfully\n");
  EXPECT_EQ(deleted, "t1");
  ScriptCluster();
  // A delete has no record to show, so the JSON form reports the title and a fixed status.
  Out dj = RunProbe(deleteCmd("Delete a thing", "Thing", del), {"delete", "t2", "-c", "c1", "--json"});
  EXPECT_EQ(dj.out, "{\n  \"resource\": \"Thing\",\n  \"status\": \"deleted\"\n}\n");

  // The caller's failure is the command's, unchanged.
  ScriptCluster();
  Out f = RunProbe(deleteCmd("Delete a thing", "Thing",
                             [](cli::Command&, tarnwell::Client&, const std::string&) -> Status {
                               return Fail("tarnwell-web: HTTP 409 conflict: in use");
                             }),
                   {"delete", "t1", "-c", "c1"});
  ASSERT_FALSE(f.status);
  EXPECT_EQ(f.status.error().Text(), "tarnwell-web: HTTP 409 conflict: in use");
  EXPECT_EQ(f.out, "");
}

// The count is checked before anything is sent: the user is signed in, yet the fake sees no
// request from any row.
TEST_F(ClusterClientTest, GetAndDeleteTakeExactlyOneArgument) {
  SignIn();
  auto get = [](cli::Command&, tarnwell::Client&, const std::string&) -> Expected<json::Value> {
    return json::Value::object();
  };
  auto del = [](cli::Command&, tarnwell::Client&, const std::string&) -> Status { return {}; };
  struct Case {
    bool isGet;
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {true, {"get", "-c", "c1"}, "accepts 1 arg(s), received 0"},
      {true, {"get", "a", "b", "-c", "c1"}, "accepts 1 arg(s), received 2"},
      {false, {"delete", "-c", "c1"}, "accepts 1 arg(s), received 0"},
  };
  // The command is built inside the loop because RunProbe takes it over.
  for (const auto& c : cases) {
    auto cmd = c.isGet ? getCmd("get [name]", "Get a thing", "Thing", get) : deleteCmd("Delete a thing", "Thing", del);
    Out o = RunProbe(std::move(cmd), c.words);
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.status.error().Text(), c.err);
    EXPECT_THAT(o.err, HasSubstr("Usage:"));  // found before the pre-run hook
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

// A delete keeps its own use line.
TEST_F(ClusterClientTest, DeleteWithItsUse) {
  SignIn();
  std::string deleted;
  ScriptCluster();
  // This form takes the use line as its first argument, before the description and the title. The
  // placeholder changes to [uid] while the command is still called as delete.
  Out d = RunProbe(deleteCmd("delete [uid]", "Delete a thing", "Thing",
                             [&](cli::Command&, tarnwell::Client&, const std::string& uid) -> Status {
                               deleted = uid;
                               return {};
                             }),
                   {"delete", "u1", "-c", "c1"});
  ASSERT_TRUE(d.status) << d.status.error().Text();
  EXPECT_EQ(d.out, "Thing deleted successfully\n");
  EXPECT_EQ(deleted, "u1");
}

// A checked command refuses before sign-in and the cluster look-up; a good
// argument goes on to the command's own run.
TEST_F(ClusterClientTest, ChecksComeBeforeTheClusterLookUp) {
  // Nobody signs in during this test. A row that fails with the sign-in message therefore shows
  // that its check let the argument through, and a row that fails with the check's message shows
  // that the check came first.
  auto get = [](cli::Command&, tarnwell::Client&, const std::string& name) -> Expected<json::Value> {
    return json::Value{{"name", name}};
  };
  // The flag has to be declared before the command is moved into checkedFirst. The check holds a
  // copy of the handle and reads the value from the command being run, so --kind "." is refused
  // under the name "kind".
  auto withKind = [&] {
    auto c = getCmd("get [name]", "Get a thing", "Thing", get);
    auto kind = c->Flags().String("kind", 0, "", "kind");
    return checkedFirst(
        [kind](cli::Command& cmd, const cli::Args&) { return url::CheckPathSegment("kind", kind.Get(cmd)); },
        std::move(c));
  };
  struct Case {
    const char* name;
    // A function that builds the command, because a command is used up by its run.
    std::function<std::unique_ptr<cli::Command>()> make;
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {"bad argument",
       [&] { return withPathArgs({"name"}, getCmd("get [name]", "Get a thing", "Thing", get)); },
       {"get", "..", "-c", "c1"},
       "invalid name \"..\": it must not be empty, \".\" or \"..\""},
      {"bad flag",
       withKind,
       {"get", "x", "--kind", ".", "-c", "c1"},
       "invalid kind \".\": it must not be empty, \".\" or \"..\""},
      {"good argument, not signed in",
       [&] { return withPathArgs({"name"}, getCmd("get [name]", "Get a thing", "Thing", get)); },
       {"get", "x", "-c", "c1"},
       "not logged in: run 'zrk login' first"},
  };
  for (const auto& c : cases) {
    Out o = RunProbe(c.make(), c.words);
    ASSERT_FALSE(o.status) << c.name;
    EXPECT_EQ(o.status.error().Text(), c.err) << c.name;
  }
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

// By default Id comes before Name, although the record gives the name first. Passing {"name"} puts
// Name in front and leaves Id to follow.
TEST_F(ClusterClientTest, ListColumnsLeadTheTable) {
  SignIn();
  auto list = [](cli::Command&, tarnwell::Client&) {
    return tarnwell::Listing<json::Value>::Of({{{"name", "a"}, {"id", 1}}});
  };
  struct Case {
    std::unique_ptr<cli::Command> cmd;
    std::string header;
  };
  Case cases[2];
  cases[0] = {listCmd("List things", "Things", list), "│ Id │ Name │"};
  cases[1] = {listCmd("List things", "Things", {"name"}, list), "│ Name │ Id │"};
  // A non-const reference, as each command is moved out of its row.
  for (auto& c : cases) {
    ScriptCluster();
    Out o = RunProbe(std::move(c.cmd), {"list", "-c", "c1"});
    ASSERT_TRUE(o.status) << o.status.error().Text();
    EXPECT_THAT(o.out, HasSubstr(c.header));
  }
}

// A built command's path arguments are checked after their count and before
// the cluster look-up, so even before signing in.
TEST_F(ClusterClientTest, BuiltCommandWithPathArgs) {
  // Shared by both functions, so one check after the loop covers get and delete.
  bool called = false;
  auto get = [&](cli::Command&, tarnwell::Client&, const std::string& uid) -> Expected<json::Value> {
    called = true;
    return json::Value{{"uid", uid}};
  };
  auto del = [&](cli::Command&, tarnwell::Client&, const std::string&) -> Status {
    called = true;
    return {};
  };
  // An empty word still counts as an argument: {"delete", ""} passes the count of one and is then
  // refused for its value, while {"get"} fails on the count.
  struct Case {
    bool isGet;
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {true, {"get", "..", "-c", "c1"}, R"(invalid uid "..": it must not be empty, "." or "..")"},
      {false, {"delete", "", "-c", "c1"}, R"(invalid uid "": it must not be empty, "." or "..")"},
      {true, {"get", "-c", "c1"}, "accepts 1 arg(s), received 0"},
      {true, {"get", "u1", "-c", "c1"}, "not logged in: run 'zrk login' first"},
  };
  for (const auto& c : cases) {
    auto cmd = c.isGet ? getCmd("get [uid]", "Get a thing", "Thing", get) : deleteCmd("Delete a thing", "Thing", del);
    // The name in the message comes from this list, not from the use line: the delete command here
    // is given no use line and still reports "uid".
    Out o = RunProbe(withPathArgs({"uid"}, std::move(cmd)), c.words);
    ASSERT_FALSE(o.status) << c.words[1];
    EXPECT_EQ(o.status.error().Text(), c.err);
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(fake_->RequestCount(), 0u);

  // The same wrapping with a good argument and a sign-in: the checks pass and "u1" reaches the
  // function as typed.
  SignIn();
  ScriptCluster();
  Out o = RunProbe(withPathArgs({"uid"}, getCmd("get [uid]", "Get a thing", "Thing", get)),
                   {"get", "u1", "-c", "c1", "-j"});
  ASSERT_TRUE(o.status) << o.status.error().Text();
  EXPECT_EQ(o.out, "{\n  \"uid\": \"u1\"\n}\n");
}

// A create or update builds its request first: one that cannot be built is
// refused before sign-in and the cluster look-up; one that can goes on to
// them and to the send, whose record is reported.
TEST_F(ClusterClientTest, CreateAndUpdateBuildTheirRequestFirst) {
  // Holds one line per send, made of the cluster id, the verb, the name for an update, and the
  // request. It shows both that a send took place and what it was given.
  std::vector<std::string> sent;
  // Refuses a size with a character that is not a digit: "x1" gives an error, "3" gives "size=3".
  // This runs on the parsed command alone, with no client.
  auto build = [](cli::Command& cmd) -> Expected<std::string> {
    const std::string& size = cmd.GetString("size");
    if (size.find_first_not_of("0123456789") != std::string::npos) return Failf("invalid --size {}", size);
    return "size=" + size;
  };
  // Returns a string and not an Expected, so it cannot refuse. This is why --size x1 gets past it
  // below and stops at the sign-in instead.
  auto plain = [](const cli::Command& cmd) { return "size=" + cmd.GetString("size"); };
  auto create = [&](cli::Command&, tarnwell::Client& c, const std::string& req) -> Expected<json::Value> {
    sent.push_back(c.ClusterID + " create " + req);
    return json::Value{{"name", "t1"}};
  };
  // An update's function takes the request before the name, the other way round from the words on
  // the command line.
  auto update = [&](cli::Command&, tarnwell::Client& c, const std::string& req,
                    const std::string& name) -> Expected<json::Value> {
    sent.push_back(c.ClusterID + " update " + name + " " + req);
    return json::Value{{"name", name}};
  };
  enum Kind { Create, CreatePlain, Update };
  auto make = [&](Kind k) {
    auto c = k == Update        ? updateCmd("update [name]", "Update a thing", "Thing", build, update)
             : k == CreatePlain ? createCmd("Create a thing", "Thing", plain, create)
                                : createCmd("Create a thing", "Thing", build, create);
    // Declared after the command is built and before it runs, which is when the build functions
    // read it. The default "1" is what a run without --size sends, as in "c1-id create size=1".
    c->Flags().String("size", 0, "1", "size");
    return c;
  };

  struct Refusal {
    Kind kind;
    std::vector<std::string> words;
    std::string err;
  } refusals[] = {
      {Create, {"create", "--size", "x1", "-c", "c1"}, "invalid --size x1"},
      {Update, {"update", "t1", "--size", "2x", "-c", "c1"}, "invalid --size 2x"},
      {Update, {"update", "-c", "c1"}, "accepts 1 arg(s), received 0"},
      // Built, the request waits for the sign-in.
      {Create, {"create", "-c", "c1"}, "not logged in: run 'zrk login' first"},
      {CreatePlain, {"create", "--size", "x1", "-c", "c1"}, "not logged in: run 'zrk login' first"},
  };
  for (const auto& c : refusals) {
    Out o = RunProbe(make(c.kind), c.words);
    ASSERT_FALSE(o.status) << c.err;
    EXPECT_EQ(o.status.error().Text(), c.err);
    EXPECT_EQ(o.out, "") << c.err;
  }
  // Checked after all the refusals: neither a failed build nor a failed sign-in may lead to a send
  // or a request.
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(fake_->RequestCount(), 0u);

  SignIn();
  struct Done {
    Kind kind;
    std::vector<std::string> words;
    std::string sent, out;
  } done[] = {
      {Create, {"create", "--size", "3", "-c", "c1"}, "c1-id create size=3", "Thing created successfully\n"},
      {CreatePlain, {"create", "-c", "c1"}, "c1-id create size=1", "Thing created successfully\n"},
      {Update, {"update", "t2", "--size", "4", "-c", "c1"}, "c1-id update t2 size=4", "Thing updated successfully\n"},
      {Update, {"update", "t3", "-c", "c1", "--json"}, "c1-id update t3 size=1", "{\n  \"name\": \"t3\"\n}\n"},
  };
  // The record of sends is emptied for each row, so the comparison below also proves that the
  // function ran exactly once.
  for (const auto& c : done) {
    ScriptCluster();
    sent.clear();
    Out o = RunProbe(make(c.kind), c.words);
    ASSERT_TRUE(o.status) << c.sent << ": " << o.status.error().Text();
    EXPECT_EQ(sent, std::vector<std::string>{c.sent});
    // Only the start is compared, because the table form may print the record after its success
    // line.
    EXPECT_THAT(o.out, ::testing::StartsWith(c.out)) << c.sent;
  }
}

// The platform's several-teams refusal becomes a --team hint; a command
// that had signed in gets the user's team names in it.
TEST_F(ClusterClientTest, SeveralTeamsRefusalBecomesATeamHint) {
  SignIn();
  // The ids in the hint come from this text. The platform's "(default)" mark and its ?team=
  // wording must not reach the user.
  const std::string refusal =
      "listing workspaces: tarnwell-web: HTTP 400: You belong to several teams; pass ?team=<id> to choose one of: "
      "t-1 (default), t-2";
  const std::string hint = "Error: you belong to several teams; pass --team <name|id> to choose one of: ";
  // The listing gives t-2 first on purpose: the hint keeps the refusal's order and reads "ml
  // (t-1), infra (t-2)".
  const std::string teams =
      R"({"data":{"teams":{"edges":[{"node":{"id":"t-2","name":"infra"}},{"node":{"id":"t-1","name":"ml"}}]}}})";
  struct Case {
    const char* name;
    bool signIn;
    // What the team listing answers. A 500 must not hide the hint, which then falls back to the
    // bare ids.
    std::optional<Answer> teamsAnswer;
    std::string err;
  } cases[] = {
      {"signed in", true, Answer{200, kJSON, teams}, hint + "ml (t-1), infra (t-2)\n"},
      {"team listing fails", true, Answer{500, {}, "down"}, hint + "t-1, t-2\n"},
      {"failed before signing in", false, std::nullopt, hint + "t-1, t-2\n"},
  };
  for (const auto& c : cases) {
    if (c.teamsAnswer) Fake().On("POST", "/teams/graphql", *c.teamsAnswer);
    // Earlier rows have already asked for the teams, so the last row compares with this count and
    // not with zero.
    const std::size_t before = Fake().RequestsTo("/teams/graphql").size();
    Out o = RunProbe(std::make_unique<cli::Command>(cli::CommandSpec{
                         .use = "ws",
                         .run = [&](cli::Command& cmd, const cli::Args&) -> Status {
                           // The profile holds a token in every row; what differs is whether the
                           // command itself has authenticated. Without that step the hint is made
                           // from the refusal alone and no team listing is sent.
                           if (c.signIn) {
                             if (auto s = middleware::RequireAuth(cmd); !s) return s;
                           }
                           return Fail(refusal);
                         },
                     }),
                     {"ws"});
    ASSERT_FALSE(o.status) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    if (!c.signIn) {
      EXPECT_EQ(Fake().RequestsTo("/teams/graphql").size(), before) << c.name;
    }
  }
}

// The cluster's own host has no port: this runs only inside a private
// network namespace, where the fake owns port 443.
class ClusterClientNetnsTest : public zrk::testkit::OnPort443<ClusterClientTest> {};

TEST_F(ClusterClientNetnsTest, BuiltGetReachesTheClusterAtItsOwnAddress) {
  SignIn();
  ScriptCluster();
  ScriptBroker();
  Fake().On("GET", "/tarnwell/namespace/ns1", {200, kJSON, R"({"data":{"name":"ns1","status":"Active"}})"});
  auto get = [](cli::Command&, tarnwell::Client& cl, const std::string& name) {
    return tarnwell::Data<tarnwellapi::NamespaceResponse>(
        cl.NamespaceGetWithResponse(Context::Background(), name, nullptr));
  };
  Out o = RunProbe(getCmd("get [name]", "Get a namespace", "Namespace", get), {"get", "ns1", "-c", "c1", "-j"});
  ASSERT_TRUE(o.status) << o.status.error().Text();
  EXPECT_EQ(o.out, "{\n  \"name\": \"ns1\",\n  \"status\": \"Active\"\n}\n");
  auto tarnwell = Fake().RequestsTo("/tarnwell/namespace/ns1");
  ASSERT_EQ(tarnwell.size(), 1u);
  EXPECT_EQ(tarnwell[0].url, "https://c1-id.clusters.corvane.localhost/tarnwell/namespace/ns1");
  EXPECT_EQ(tarnwell[0].Header("Authorization"), "Bearer " + clusterToken);
}

}  // namespace
}  // namespace zrk::cmd
