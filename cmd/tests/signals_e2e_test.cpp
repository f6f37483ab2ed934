// How the built program ends when it is told to (SIGTERM, SIGHUP, Ctrl-C)
// while an outside program runs, and with its standard input closed: no
// child left running, no secret file left on disk, 128 + the signal (1 for Ctrl-C) as the
// exit status. The fake programs announce the point to stop at by writing a
// file; the test signals only then.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/provision/tests/cluster_test_support.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using clustertest::ClusterNode;
using ::testing::EndsWith;
using ::testing::HasSubstr;

using testutil::Running;

// Eventually, with room for a machine so loaded that a sanitizer build takes
// half a minute to reach the point; the bound only stops a broken build.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 4; ++i)
    if (testutil::Eventually(cond)) return true;
  return false;
}

std::vector<std::string> workDirs(const fs::path& home) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(home))
    if (e.path().filename().string().starts_with("zrk-slurm-juju-")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SignalsTest : public clustertest::ClusterE2ETest {
 protected:
  void AnswerResumedCluster() {
    AnswerClusters({ClusterNode("alpha", "c1-id")});
    AnswerCredentials("client-secret-0123456789abcdef", "binder-pw");
  }
  // The body of a fake that, at `step` (its first argument), records its
  // secret file's path when it has one, announces its pid and waits.
  std::string StopAt(const std::string& step, const std::string& beforeWait = "exec sleep 60") const {
    const std::string d = bin.string();
    return "case \"$1\" in\n  " + step + ")\n    [ \"$1\" = add-secret ] && printf '%s' \"$6\" > '" + d +
           "/secretpath'\n    echo $$ > '" + d + "/ready.tmp' && mv '" + d + "/ready.tmp' '" + d + "/ready'\n    " +
           beforeWait + ";;\n  add-secret) echo ref-1;;\nesac";
  }
  // The pid the fake announced, once it has.
  pid_t Ready() const {
    if (!Eventually([&] { return fs::exists(bin / "ready"); })) {
      ADD_FAILURE() << "the fake never reached its point";
      return -1;
    }
    return static_cast<pid_t>(std::stoi(testkit::ReadText(bin / "ready")));
  }
  std::unique_ptr<testutil::StartedZrk> Start(const std::vector<std::string>& args) {
    return std::make_unique<testutil::StartedZrk>(home.Dir(), args, Env());
  }
  std::vector<std::string> Juju() const {
    return {"cluster", "create", "alpha", "--resume", "--app", "slurm-juju", "--options", "controller=lab,model=hpc"};
  }
};

TEST_F(SignalsTest, ASignalStopsTheChildRemovesTheSecretAndGives128PlusIt) {
  struct Case {
    std::string program, step;
    int sig;
  };
  const Case cases[] = {
      {"juju", "deploy", SIGTERM},    {"juju", "add-secret", SIGTERM},  {"juju", "add-secret", SIGHUP},
      {"juju", "add-secret", SIGINT}, {"multipass", "launch", SIGTERM},
  };
  // A local image: the launch needs nothing from the artifact host.
  const fs::path image = home.Path() / "multipass-singlenode" / "build" / "multipass-singlenode-rockylinux10-amd64.img";
  fs::create_directories(image.parent_path());
  testkit::WriteText(image, "img");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.step + " " + std::to_string(c.sig));
    fs::remove(bin / "ready");
    fs::remove(bin / "secretpath");
    FakeProgram(c.program, StopAt(c.step));
    AnswerResumedCluster();
    auto run = Start(c.program == "juju" ? Juju()
                                         : std::vector<std::string>{"cluster", "create", "alpha", "--resume", "--app",
                                                                    "slurm-multipass"});
    const pid_t child = Ready();
    ASSERT_GT(child, 0);
    run->Signal(c.sig);
    auto r = run->Wait();
    EXPECT_EQ(r.status, c.sig == SIGINT ? 1 : 128 + c.sig) << r.err;
    EXPECT_THAT(r.err, EndsWith("context canceled\n"));
    EXPECT_FALSE(Running(child));
    if (fs::exists(bin / "secretpath")) {
      const std::string secret = testkit::ReadText(bin / "secretpath");
      EXPECT_THAT(secret, HasSubstr("/zrk-slurm-juju-"));
      EXPECT_FALSE(fs::exists(secret)) << secret;
    }
    EXPECT_EQ(workDirs(home.Path()), std::vector<std::string>{});
  }
}

// A second signal does not wait for the child's grace: the program ends at
// once, and still kills the child and removes the secret file.
TEST_F(SignalsTest, ASecondSignalEndsAtOnceWithoutLeavingTheSecret) {
  // Juju that takes its SIGTERM as a note and goes on (the trap is set
  // before it announces itself).
  FakeProgram("juju", "trap \"touch '" + bin.string() + "/termed'\" TERM\n" +
                          StopAt("add-secret", "while :; do sleep 0.05; done"));
  AnswerResumedCluster();
  auto run = Start(Juju());
  const pid_t child = Ready();
  ASSERT_GT(child, 0);
  run->Signal(SIGTERM);
  ASSERT_TRUE(Eventually([&] { return fs::exists(bin / "termed"); }));
  run->Signal(SIGTERM);
  auto r = run->Wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(Eventually([&] { return !Running(child); }));
  EXPECT_FALSE(fs::exists(testkit::ReadText(bin / "secretpath")));
  EXPECT_EQ(workDirs(home.Path()), std::vector<std::string>{});
}

TEST_F(SignalsTest, AfterAKillTheNextJujuRunRemovesWhatEarlierRunsLeft) {
  // A run killed outright keeps its directory and secret file...
  FakeProgram("juju", StopAt("add-secret"));
  AnswerResumedCluster();
  auto killed = Start(Juju());
  const pid_t orphan = Ready();
  ASSERT_GT(orphan, 0);
  killed->Kill();
  (void)killed->Wait();
  ::kill(orphan, SIGKILL);
  const std::string secret = testkit::ReadText(bin / "secretpath");
  ASSERT_TRUE(fs::exists(secret));
  const auto left = workDirs(home.Path());
  ASSERT_EQ(left.size(), 1u);

  // ...beside what is not that run's to remove: a live run's locked
  // directory, another user's, names of other makers, a plain file.
  const fs::path locked = home.Path() / "zrk-slurm-juju-Live01";
  const fs::path foreign = home.Path() / "zrk-slurm-juju-Other1";
  for (const auto& d : {locked, foreign, home.Path() / "zrk-slurm-juju-notours", home.Path() / "zrk-slurm-juju-x"}) {
    fs::create_directory(d);
    testkit::WriteText(d / "secret-AAAAAA.yaml", "x");
  }
  testkit::WriteText(home.Path() / "zrk-slurm-juju-File01", "x");
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  const int lockFd = ::open((locked / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

  FakeProgram("juju", "case \"$1\" in add-secret) echo ref-1;; esac");
  AnswerResumedCluster();
  auto r = Zrk(Juju());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(secret));
  EXPECT_FALSE(fs::exists(home.Path() / left[0]));
  EXPECT_EQ(workDirs(home.Path()),
            (std::vector<std::string>{"zrk-slurm-juju-File01", "zrk-slurm-juju-Live01", "zrk-slurm-juju-Other1",
                                      "zrk-slurm-juju-notours", "zrk-slurm-juju-x"}));
  ::close(lockFd);
}

// With standard input closed, a question reads the end of input, as from
// /dev/null, instead of the program's own descriptors.
TEST_F(SignalsTest, AClosedStandardInputReadsAsEmpty) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"cloud", "account", "delete", "7"},
       "Are you sure you want to delete cloud account 7? [y/N]: Delete cancelled.\n"},
      {{"cluster", "delete", "alpha"}, "Are you sure you want to delete cluster 'alpha'? [y/N]: Delete cancelled.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = testutil::runZrk(home.Dir(), c.args, {.env = Env(), .closeStdin = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace zrk::cmd
