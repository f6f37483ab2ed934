// The built program end to end: fresh home directories, the texts on both
// streams and the exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cmd/handler.hpp"
#include "cmd/tests/run_zrk.hpp"
#include "core/json/value.hpp"
#include "internal/cache/cache.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/profile/profile.hpp"
#include "sdk/config/config.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using namespace testutil;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::ModeOf;
using testkit::Parsed;

// The leading newline pins the heading to the start of a line. The expected usage line is appended
// to it, so the two must also be neighbours in the output.
const std::string kUsageMark = "\nUsage:\n";

TEST(Zrk, VersionTextAndJSON) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // ZRK_VERSION_TEXT is joined by literal concatenation, so it has to be a string literal. The
  // whole output is compared as text, so the two-space indent and the final newline count too.
  const std::string json = "{\n  \"version\": \"" ZRK_VERSION_TEXT "\"\n}\n";
  // The JSON switch is tried in both spellings, before and after the command, and a surplus
  // argument to version is ignored rather than refused.
  for (const Case& c : std::vector<Case>{{{"version"}, ZRK_VERSION_TEXT "\n"},
                                         {{"--json", "version"}, json},
                                         {{"version", "-j"}, json},
                                         {{"-j", "version", "extra"}, json}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runZrk(home.Dir(), c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// version serves as the trigger because it needs no settings of its own: whatever appears in the
// home directory comes from the hook that runs ahead of a command.
TEST(Zrk, FirstRunCreatesThePrivateProfileDirectory) {
  TempHome home;
  ASSERT_EQ(runZrk(home.Dir(), {"version"}).status, 0);
  EXPECT_EQ(ModeOf(home.Zrk()), 0700u);
  EXPECT_EQ(ModeOf(home.Zrk() / "config.json"), 0600u);
  // The file that names the active profile is not written on the first run. Without it "default"
  // applies, and it appears once a profile is activated.
  EXPECT_FALSE(fs::exists(home.Zrk() / "active_profile"));
  auto cfg = Parsed(ReadText(home.Zrk() / "config.json"));
  ASSERT_TRUE(cfg.contains("default"));
  EXPECT_EQ(cfg.size(), 1u);
  EXPECT_EQ(cfg["default"]["oidc_client_id"], "default");
  EXPECT_EQ(cfg["default"]["corvane_url"], config::NewSettings().CorvaneURL);
}

// The hook would create the private directory, so a missing directory is the proof that it did not
// run. The runs share one home, so a single stray creation also fails the iterations after it.
TEST(Zrk, HelpAndCompletionRunNoHook) {
  TempHome home;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {}, {"profile"}, {"__complete", "ver"}, {"profile", "use", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runZrk(home.Dir(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(home.Zrk()));
  }
  EXPECT_EQ(runZrk(home.Dir(), {"__complete", "ver"}).out, "version\n:4\n");
  // "help" takes a command path, completed like one and never as file names.
  EXPECT_EQ(runZrk(home.Dir(), {"__complete", "help", "clo"}).out, "cloud\n:4\n");
  // The words after help walk down the command tree: "profile" selects the group, then "cr" is
  // matched against its subcommands and gives "create".
  EXPECT_EQ(runZrk(home.Dir(), {"__complete", "help", "profile", "cr"}).out, "create\n:4\n");
  // A group alone shows its own help.
  EXPECT_THAT(runZrk(home.Dir(), {"profile"}).out,
              StartsWith("Manage configuration profiles\n\nUsage:\n  zrk profile [command]\n\nAvailable Commands:\n"));
}

TEST(Zrk, UsageFollowsOnlyCommandLineErrors) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string message;    // after "Error: "
    std::string usageLine;  // empty: no usage
  };
  // A near miss such as "verison" gets a suggestion, while "nothing" resembles no command and gets
  // none. The suggestion text ends in its own newline and the check adds another, so a blank line
  // follows it.
  const std::vector<Case> cases = {
      {{"verison"}, "unknown command \"verison\" for \"zrk\"\n\nDid you mean this?\n\tversion\n", "  zrk [command]"},
      {{"nothing"}, "unknown command \"nothing\" for \"zrk\"", "  zrk [command]"},
      {{"profile", "use"}, "accepts 1 arg(s), received 0", "  zrk profile use <name> [flags]"},
      {{"profile", "get", "a", "b"}, "accepts at most 1 arg(s), received 2", "  zrk profile get [name] [flags]"},
      {{"version", "--nope"}, "unknown flag: --nope", "  zrk version [flags]"},
      {{"profile", "create", "x", "--max-poll-time", "soon"},
       "invalid argument \"soon\" for \"--max-poll-time\" flag: not a whole number",
       "  zrk profile create <name> [flags]"},
      {{"profile", "delete", "default"}, "cannot delete the default profile", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runZrk(home.Dir(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: " + c.message + "\n"));
    // A failure inside a handler has its whole error stream compared, so nothing may follow the
    // message. With a usage line the message is checked as a prefix and the rest by search, which
    // leaves the text in between free to change.
    if (c.usageLine.empty()) {
      EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    } else {
      EXPECT_THAT(r.err, HasSubstr(kUsageMark + c.usageLine + "\n"));
      EXPECT_THAT(r.err, HasSubstr("-p, --profile string   configuration profile to use\n"));
    }
  }
  // The hook never ran for the command-line errors; the handler failure
  // above did run it.
  EXPECT_TRUE(fs::exists(home.Zrk() / "config.json"));
  // A second home is needed because deleting the default profile in the table above has already
  // made the hook create the directory in the first one.
  TempHome fresh;
  runZrk(fresh.Dir(), {"profile", "use"});
  EXPECT_FALSE(fs::exists(fresh.Zrk()));
}

TEST(Zrk, ConfigGetSetReset) {
  TempHome home;
  const config::Settings def = config::NewSettings();

  auto r = runZrk(home.Dir(), {"config", "get", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sides are compared as parsed values, so layout does not matter, but a missing or
  // additional key fails the test.
  EXPECT_EQ(Parsed(r.out), (json::Value{{"profile", "default"},
                                        {"corvane_url", def.CorvaneURL},
                                        {"oidc_client_id", "default"},
                                        {"oidc_max_poll_time", 300},
                                        {"auth_url", def.GetAuthURL()},
                                        {"apis_url", def.GetApisURL()},
                                        {"tunnel_url", def.GetTunnelURL()}}));

  r = runZrk(home.Dir(), {"config", "get"});
  EXPECT_THAT(r.out, HasSubstr("│ Configuration"));
  EXPECT_THAT(r.out, HasSubstr("│ oidc max poll time │ 300"));

  // Nothing has created "staging" with profile create before this; config set stores settings
  // under a new name by itself.
  r = runZrk(home.Dir(), {"-p", "staging", "config", "set", "--corvane-url", "https://app.staging.test",
                          "--oidc-client-id", "cid"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Configuration updated\n"));
  EXPECT_THAT(r.out, HasSubstr("│ profile        │ staging"));

  // An empty value changes nothing.
  r = runZrk(home.Dir(), {"config", "set", "--corvane-url=", "--json", "--profile=staging"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each run is a new process, so "cid" can only come from what the previous set stored. The reply
  // carries the stored values without the derived addresses that get adds.
  EXPECT_EQ(
      Parsed(r.out),
      (json::Value{{"profile", "staging"}, {"corvane_url", "https://app.staging.test"}, {"oidc_client_id", "cid"}}));
  r = runZrk(home.Dir(), {"config", "get", "-p", "staging", "-j"});
  // The service address is derived from the main one by swapping the first host label:
  // app.staging.test becomes auth.staging.test.
  EXPECT_EQ(Parsed(r.out)["auth_url"], "https://auth.staging.test");
  // Naming a profile with -p holds for that one run; it does not make the profile active.
  EXPECT_EQ(Parsed(runZrk(home.Dir(), {"config", "get", "-j"}).out)["profile"], "default");

  r = runZrk(home.Dir(), {"config", "reset", "-p", "staging", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // reset prints its plain sentence even when JSON is asked for, so this output must not be
  // parsed.
  EXPECT_EQ(r.out, "Configuration reset to defaults for profile 'staging'\n");
  EXPECT_EQ(Parsed(runZrk(home.Dir(), {"config", "get", "-p", "staging", "-j"}).out)["corvane_url"], def.CorvaneURL);
}

// The hook writes config.json when there is none, but it must leave an unreadable one alone:
// writing defaults over it would lose the stored profiles. The set case matters most here, because
// it is the one that would write. The parser's own detail after the prefix is left unchecked.
TEST(Zrk, GarbledConfigIsReportedNotReplaced) {
  TempHome home;
  WriteText(home.Zrk() / "config.json", "{broken");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "get"}, {"config", "set", "--corvane-url", "https://x.test"}, {"profile", "list"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = runZrk(home.Dir(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: reading config.json: "));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Usage:")));
  }
  EXPECT_EQ(ReadText(home.Zrk() / "config.json"), "{broken");
}

// The steps share one home and build on each other, so their order matters: dev is created and
// activated first, and later steps rely on that until default is made active again.
TEST(Zrk, ProfileLifecycle) {
  TempHome home;
  auto r = runZrk(home.Dir(), {"profile", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out), Parsed(R"([{"active":true,"name":"default"}])"));

  r = runZrk(home.Dir(), {"-p", "staging", "profile", "create", "dev", "--activate", "--corvane-url",
                          "https://app.dev.test", "--client-id=", "--max-poll-time", "60", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "profile" is the one the run was started with, staging, not the one just created and
  // activated. "active" is the text "yes" here, whereas list and get report a boolean.
  EXPECT_EQ(Parsed(r.out), Parsed(R"({"active":"yes","name":"dev","profile":"staging"})"));
  EXPECT_EQ(ReadText(home.Zrk() / "active_profile"), "dev");
  auto cfg = Parsed(ReadText(home.Zrk() / "config.json"));
  // An empty client id given to create is stored as empty, unlike config set, where an empty value
  // leaves the setting as it was.
  EXPECT_EQ(cfg["dev"]["oidc_client_id"], "");
  EXPECT_EQ(cfg["dev"]["oidc_max_poll_time"], 60);

  r = runZrk(home.Dir(), {"profile", "create", "qa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Profile 'qa' created\n"));
  // This run has no -p, so it works under dev, which the previous step activated. Creating qa
  // without --activate neither switches to it nor prints an active row.
  EXPECT_THAT(r.out, HasSubstr("│ profile │ dev"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("active")));

  r = runZrk(home.Dir(), {"profile", "list"});
  EXPECT_THAT(r.out, HasSubstr("│ dev     │ yes"));
  EXPECT_THAT(r.out, HasSubstr("│ default │ no"));

  r = runZrk(home.Dir(), {"profile", "get", "--json"});
  // Without a name, get describes the active profile.
  EXPECT_EQ(Parsed(r.out), Parsed(R"({"active":true,"corvane_url":"https://app.dev.test","name":"dev"})"));
  r = runZrk(home.Dir(), {"profile", "get", "nosuch", "--json"});
  // A name that was never stored is answered with the default settings and is no error.
  EXPECT_EQ(Parsed(r.out)["corvane_url"], config::NewSettings().CorvaneURL);
  EXPECT_EQ(Parsed(r.out)["active"], false);

  r = runZrk(home.Dir(), {"profile", "use", "default", "--json"});
  EXPECT_EQ(r.out, "Active profile set to: default\n");
  EXPECT_EQ(ReadText(home.Zrk() / "active_profile"), "default");

  // Deleting a profile takes its tokens along.
  WriteText(home.Zrk() / "token_cache" / "dev" / "access.token", "a");
  // Cluster tokens lie in directories below the profile's own, so the deletion has to be
  // recursive. The token for qa is there to show that a neighbour survives.
  WriteText(home.Zrk() / "token_cache" / "dev" / "clusters" / "c1" / "access.token", "c");
  WriteText(home.Zrk() / "token_cache" / "qa" / "access.token", "q");
  r = runZrk(home.Dir(), {"profile", "delete", "dev"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Profile 'dev' deleted\n");
  EXPECT_FALSE(fs::exists(home.Zrk() / "token_cache" / "dev"));
  EXPECT_TRUE(fs::exists(home.Zrk() / "token_cache" / "qa" / "access.token"));
  EXPECT_FALSE(Parsed(ReadText(home.Zrk() / "config.json")).contains("dev"));

  // Deleting an unknown profile succeeds, so a repeated delete does no harm. The JSON reply does
  // not carry the name.
  r = runZrk(home.Dir(), {"profile", "delete", "nosuch", "-j"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"resource\": \"Profile\",\n  \"status\": \"deleted\"\n}\n");
}

TEST(Zrk, DeletingTheActiveProfileLeavesItActive) {
  TempHome home;
  ASSERT_EQ(runZrk(home.Dir(), {"profile", "create", "dev", "--activate"}).status, 0);
  ASSERT_EQ(runZrk(home.Dir(), {"profile", "delete", "dev"}).status, 0);
  // Deletion does not touch active_profile, so later runs still work under the deleted name.
  EXPECT_EQ(ReadText(home.Zrk() / "active_profile"), "dev");
  EXPECT_EQ(Parsed(runZrk(home.Dir(), {"config", "get", "-j"}).out)["profile"], "dev");

  // A name that was never stored can be made active; it has the defaults.
  auto r = runZrk(home.Dir(), {"profile", "use", "ghost"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Active profile set to: ghost\n");
  auto cfg = Parsed(runZrk(home.Dir(), {"config", "get", "-j"}).out);
  EXPECT_EQ(cfg["profile"], "ghost");
  EXPECT_EQ(cfg["corvane_url"], config::NewSettings().CorvaneURL);
}

TEST(Zrk, InvalidProfileNamesTouchNothing) {
  TempHome home;
  // This run makes the hook create config.json first. Without it there would be no text to compare
  // with, and the first-run file itself would look like a change.
  ASSERT_EQ(runZrk(home.Dir(), {"version"}).status, 0);
  const std::string before = ReadText(home.Zrk() / "config.json");
  struct Case {
    std::vector<std::string> args;
    std::string name;  // as quoted in the message
  };
  // A profile name becomes a directory name under token_cache, so separators, dot names and the
  // empty name have to be refused before a path is built from them. The cases reach that check
  // through arguments as well as through -p.
  const std::vector<Case> cases = {
      {{"profile", "create", "../x"}, R"("../x")"},
      {{"profile", "create", "a/b", "--activate"}, R"("a/b")"},
      {{"profile", "use", ".."}, R"("..")"},
      {{"profile", "use", ""}, R"("")"},
      {{"profile", "delete", "."}, R"(".")"},
      {{"-p", "../x", "config", "set", "--corvane-url", "https://x.test"}, R"("../x")"},
      {{"--profile", "a/b", "config", "reset"}, R"("a/b")"},
      {{"-p", "../x", "login"}, R"("../x")"},  // before any sign-in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runZrk(home.Dir(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: invalid profile name " + c.name + "\n");
  }
  EXPECT_EQ(ReadText(home.Zrk() / "config.json"), before);
  EXPECT_FALSE(fs::exists(home.Zrk() / "active_profile"));
  // This is where "../x" would end up if it were joined to a directory directly below the home.
  EXPECT_FALSE(fs::exists(fs::path(home.Dir()) / "x"));
}

TEST(Zrk, AppList) {
  TempHome home;
  auto r = runZrk(home.Dir(), {"app", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto apps = Parsed(r.out);
  ASSERT_EQ(apps.size(), 6u);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a["name"]);
  // The order is part of the expectation, and the check below relies on it: index 4, counted from
  // zero, is slurm-juju.
  EXPECT_THAT(names, ::testing::ElementsAre("lxd-single-node", "microcloud", "corvane-system", "juju-ext", "slurm-juju",
                                            "slurm-multipass"));
  EXPECT_EQ(
      apps[4],
      Parsed(
          R"({"cloud":"on_prem","description":"Deploy the SLURM Juju bundle and wire the corvane-cluster secret.","name":"slurm-juju","substrate":"juju"})"));

  r = runZrk(home.Dir(), {"app", "list"});
  EXPECT_THAT(r.out, HasSubstr("│ Name            │ Description"));
  EXPECT_THAT(r.out, HasSubstr("│ Cloud   │ Substrate  │"));
}

// Output whose reader has gone ends the run as SIGPIPE ends other programs:
// killed by it, with no error line. Any other failure to write is an error.
TEST(Zrk, ClosedOutputIsAWriteError) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    Stdout mode;
    std::string err;  // empty: killed by SIGPIPE
  };
  const std::string closed = "Error: writing output: bad file descriptor\n";
  const std::string full = "Error: writing output: no space left on device\n";
  // The parser's own output too: a completion script saved to a full disk
  // must not be reported as written. No usage follows these errors.
  const std::vector<Case> cases = {
      {{"version"}, Stdout::BrokenPipe, ""},
      {{"app", "list", "--json"}, Stdout::Closed, closed},
      {{"app", "list"}, Stdout::BrokenPipe, ""},
      {{"--help"}, Stdout::BrokenPipe, ""},
      {{"profile"}, Stdout::Closed, closed},
      {{"help", "config"}, Stdout::BrokenPipe, ""},
      {{"completion", "bash"}, Stdout::Closed, closed},
      {{"completion", "zsh"}, Stdout::Full, full},
      {{"__complete", "pro"}, Stdout::BrokenPipe, ""},
      {{"app", "list", "--json"}, Stdout::Full, full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runZrk(home.Dir(), c.args, {.stdoutMode = c.mode});
    // An empty expected text selects the outcome of a killed process: signal SIGPIPE, status -1
    // because there was no exit, and nothing on the error stream. Otherwise the program exits by
    // itself with signal 0 and status 1.
    EXPECT_EQ(r.signal, c.err.empty() ? SIGPIPE : 0);
    EXPECT_EQ(r.status, c.err.empty() ? -1 : 1);
    EXPECT_EQ(r.err, c.err);
  }

  // The error line that finds the reader of standard error gone.
  auto r = runZrk(home.Dir(), {"profile", "use", "a/b"}, {.stderrGone = true});
  // The invalid name is chosen because it makes the program write an error line; that write then
  // hits the pipe without a reader.
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.out, "");
}

TEST(Zrk, LocalCommandsStartWithoutLibcurl) {
  TempHome home;
  // The program does not depend on it at link time...
  std::string cmd = "readelf -d '" ZRK_BINARY "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string dyn;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) dyn.append(buf, n);
  // The pipe has been read to its end before it is closed. A status of 0 shows that readelf
  // worked, and since its error output was merged in, a failure prints the reason.
  ASSERT_EQ(::pclose(p), 0) << dyn;
  // This guards the two checks below, which would also pass on empty output or on a binary with no
  // dynamic dependencies.
  EXPECT_THAT(dyn, HasSubstr("(NEEDED)"));
  EXPECT_THAT(dyn, ::testing::Not(HasSubstr("libcurl")));
  EXPECT_THAT(dyn, ::testing::Not(HasSubstr("libidn2")));

  // ...and does not open it for commands that send nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"--help"}, {"__complete", "pro"}, {"config", "get"}, {"profile", "list"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // LD_DEBUG=libs makes the glibc loader report library searches and initialisations on standard
    // error. That covers libraries opened at run time, which the dynamic section cannot show.
    auto r = runZrk(home.Dir(), args, {.env = {"LD_DEBUG=libs"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("calling init"));  // the loader did report
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("libcurl")));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("libidn2")));
  }
}

TEST(Formatter, FollowsTheContext) {
  cli::Command c{{.use = "x"}};
  // A command with no stored context falls back to text output.
  EXPECT_FALSE(Formatter(c).JSON);
  auto ctx = std::make_shared<clicontext::CliContext>();
  ctx->JSONOutput = true;
  clicontext::Store(c, ctx);
  EXPECT_TRUE(Formatter(c).JSON);
}

// The tag makes tokens differ, so a test can tell the rotated token from the starting one.
std::string accessToken(const std::string& tag) { return testkit::UserJWT(std::chrono::hours(1), tag); }

// A signed-in profile whose platform is the loopback fake.
class SignedIn : public testkit::FakeServerTest {
 protected:
  // The base set-up comes first because the fake's port goes into the address. Settings and tokens
  // are written straight to the store under "default", the profile used by runs without -p, so no
  // sign-in is needed.
  void SetUp() override {
    FakeServerTest::SetUp();
    config::Settings s = config::NewSettings();
    s.CorvaneURL = "https://app.corvane.localhost:" + std::to_string(Fake().Port());
    ASSERT_TRUE(profile::Store(home_.Dir()).SaveSettings("default", s));
    ASSERT_TRUE(cache::TokenFiles(home_.Dir()).SaveTokens("default", start_));
  }
  Result run(const std::vector<std::string>& args) {
    // The address is https, so the program has to be told to accept the fake's certificate
    // authority.
    return runZrk(home_.Dir(), args, {.env = {"SSL_CERT_FILE=" + Fake().CaFile()}});
  }
  // Tokens are read back from disk, not from the run's output. If none are stored the result is an
  // empty set, which fails a comparison instead of dereferencing an empty optional.
  auth::TokenSet stored() const {
    auto t = cache::TokenFiles(home_.Dir()).LoadTokens("default");
    return t ? *t : auth::TokenSet{};
  }
  // The team lookup is refused once; the transport refreshes and retries.
  void scriptRotation(const std::string& rotated) {
    // Two replies are queued for the same path and used in order: the first lookup gets 401, the
    // token request gets new tokens, and the repeated lookup gets the team.
    Fake().On("POST", "/teams/graphql", {401, {}, "expired"});
    Fake().On("POST", "/realms/corvane/protocol/openid-connect/token",
              {200, {}, json::Value{{"access_token", rotated}, {"refresh_token", "r2"}}.dump()});
    Fake().On("POST", "/teams/graphql",
              {200, {}, R"({"data":{"teams":{"edges":[{"node":{"id":"t-1","name":"ML"}}]}}})"});
  }

  TempHome home_;
  const auth::TokenSet start_{accessToken("start"), "r1", "i1"};
};

TEST_F(SignedIn, TokensRefreshedDuringTheCommandAreKept) {
  const std::string rotated = accessToken("rotated");
  scriptRotation(rotated);
  // --team is what causes the lookup and with it the rotation. The lower-case "ml" is accepted for
  // the team named "ML".
  auto r = run({"--team", "ml", "whoami", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r.out)["logged_in"], true);
  // The refresh reply holds no id token, so the old "i1" must be kept while r1 gives way to r2.
  // Losing r2 here would leave the next run with a replaced refresh token.
  EXPECT_EQ(stored(), (auth::TokenSet{rotated, "r2", "i1"}));
  EXPECT_EQ(r.err, "");  // no debug records without --verbose
}

TEST_F(SignedIn, VerboseShowsTheDebugRecords) {
  scriptRotation(accessToken("rotated"));
  // The refused first lookup is what produces the debug record. The pattern is tied to the start
  // of a line, so the date and time must come first.
  auto r = run({"whoami", "-v", "--team=ml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::ContainsRegex(
                         "(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} DEBUG auth error in GraphQL"));
}

TEST_F(SignedIn, LocalCommandsSendNothing) {
  // A reply is scripted so that a stray lookup would get an answer; the request count below is
  // what proves that none was made, even with a team named on the command line.
  Fake().On("POST", "/teams/graphql", {200, {}, R"({"data":{"teams":{"edges":[]}}})"});
  auto r = run({"--team", "nosuch", "profile", "list"});
  EXPECT_EQ(r.status, 0) << r.err;  // local commands never authenticate
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::cmd
