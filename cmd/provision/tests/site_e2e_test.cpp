// The site commands against a fake ssh first on PATH. The fake records its
// argument vector, standard input and time of call, and answers by rules on
// the target host and the script text (or, told to hang, announces it and
// waits); it never runs what it is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "cmd/platform/tests/cloud_test_support.hpp"
#include "cmd/platform/tests/profile_support.hpp"
#include "cmd/provision/tests/cluster_test_support.hpp"
#include "core/json/json.hpp"
#include "internal/lxd/lxd.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using testutil::ReadText;
using testutil::WriteText;

// The target is the last argument holding an @. Rules are tried in file order and the first whose
// host and script text match decides output and exit status; a call that matches none prints
// nothing and exits 0, so a test needs rules only for the answers it cares about. The \x1f
// separator is not whitespace to bash, so an empty host field survives the read. The id has no
// dot, which lets Calls swap one extension for another.
const char* kFakeSSH = R"(#!/bin/bash
# Safe under concurrent calls: every call writes files of its own.
dir=$FAKE_SSH_DIR
now=$(date +%s.%N)
id=${now/./}-$$
target=""
for a in "$@"; do case "$a" in *@*) target=$a;; esac; done
# The time of call, then the argument vector, each put in place whole: a
# call the program stops part way (Ctrl-C) is listed with both or not at
# all, however far a slow machine let it get.
printf '%s\n' "$now" > "$dir/calls/$id.time.part" && mv "$dir/calls/$id.time.part" "$dir/calls/$id.time"
printf '%s\n' "$@" > "$dir/calls/$id.argv.part" && mv "$dir/calls/$id.argv.part" "$dir/calls/$id.argv"
cat > "$dir/calls/$id.stdin"
while IFS=$'\x1f' read -r host needle code out; do
  [ -n "$host" ] && [ "${target#*@}" != "$host" ] && continue
  grep -qF -- "$needle" "$dir/calls/$id.stdin" || continue
  if [ "$code" = hang ]; then touch "$dir/hung"; exec sleep 60; fi
  printf '%b' "$out"
  exit "$code"
done < "$dir/rules"
exit 0
)";

const std::string kMicrocloudInventory = R"(ssh_user: ops
lxd_api_vip: 10.0.0.100
nodes:
  - {name: mc1, management_address: 10.0.0.11, ceph_public_address: 10.1.0.11, ovn_uplink_interface: enp5s0, disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}}
  - {name: mc2, management_address: 10.0.0.12, ceph_public_address: 10.1.0.12, ovn_uplink_interface: enp5s0, disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}}
  - {name: mc3, management_address: 10.0.0.13, ceph_public_address: 10.1.0.13, ovn_uplink_interface: enp5s0, disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}}
networks:
  management: {cidr: 10.0.0.0/24}
  ceph_public: {cidr: 10.1.0.0/24}
  ceph_replication: {cidr: 10.2.0.0/24}
  ovn_uplink: {gateway: 192.168.8.1/24, ovn_ranges: 192.168.8.100-192.168.8.199}
  ovn_overlay: {gateway: 10.234.20.1/24}
snaps:
  lxd: {channel: 5.21/stable}
  microovn: {channel: 24.03/stable}
  microceph: {channel: squid/stable}
  microcloud: {channel: 2/stable}
)";

// No ssh_user here, so the program's default user applies unless --ssh-user is given. The text
// ends in a newline because one test appends a further top-level key to it.
const std::string kSingleInventory = R"(node: {name: host1, address: 10.0.0.5, lxd_storage_device: /dev/nvme0n1}
snaps: {lxd: {channel: 5.21/stable}, microceph: {channel: squid/stable}}
)";

// One run of the fake ssh, put together by Calls from the three files the run left behind.
struct Call {
  // The arguments without the program name, one per line of the .argv file; an argument holding a
  // newline would come back as two.
  std::vector<std::string> argv;
  // The script itself: the remote command is bash -s, which reads what it runs from standard
  // input.
  std::string stdinText;
  // Seconds since the epoch. A double keeps well under a microsecond at this size, enough to order
  // calls made one after another.
  double time = 0;
  // Four -o options with their values fill indexes 0 to 7, so the target is at 8. This depends on
  // the order sshArgv lists; a change to the ssh options must change both. A shorter vector gives
  // an empty string, not an out-of-range read.
  std::string Host() const { return argv.size() > 8 ? argv[8] : ""; }  // user@address
};

// Each test gets a directory with the fake ssh, its rules, its records and both inventories. A
// test adds rules, runs the command as a child process, then reads back what the nodes would have
// been sent.
class SiteTest : public testutil::PlatformHomeTest {
 protected:
  // The base class goes first because root is built from the home directory it provides.
  void SetUp() override {
    PlatformHomeTest::SetUp();
    root = home.Path() / "site";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "calls");
    WriteText(root / "bin" / "ssh", kFakeSSH);
    // The file needs its execute bit, or the search along PATH would pass over it and could reach
    // a real ssh in /usr/bin.
    fs::permissions(root / "bin" / "ssh", fs::perms::owner_all);
    // The fake reads this file on each call, so it has to exist even when a test adds no rule.
    WriteText(root / "rules", "");
    WriteText(root / "mc.yaml", kMicrocloudInventory);
    WriteText(root / "single.yaml", kSingleInventory);
    // The fake's directory comes first on PATH, ahead of any installed ssh; the system directories
    // stay because the script itself needs date, mv, cat and grep. FAKE_SSH_DIR tells it where its
    // rules and records are.
    extraEnv = {"PATH=" + (root / "bin").string() + ":/usr/bin:/bin", "FAKE_SSH_DIR=" + root.string()};
  }

  // host (empty: any), a part of the script, exit status, standard output.
  void Rule(const std::string& host, const std::string& needle, int code, const std::string& out = "") {
    // The rules file holds text only, so the number is turned into the form the fake passes to
    // exit.
    Rule(host, needle, std::to_string(code), out);
  }
  // The same with "hang" for the status: the fake creates root/hung and waits.
  void Rule(const std::string& host, const std::string& needle, const std::string& code, const std::string& out = "") {
    // Appending keeps rules in the order they were added, which is the order the fake tries them.
    // A rule is one line, so a newline in the output must be written as a backslash and n, "ok\\n"
    // in C++; the fake's printf %b expands it. The temporary stream closes at the end of the
    // statement, so the rule is on disk before a command starts.
    std::ofstream(root / "rules", std::ios::app) << host << '\x1f' << needle << '\x1f' << code << '\x1f' << out << '\n';
  }

  // Reads the records afresh each time, so it can be used again after a further command. The
  // result is in order of call, which the tests on script order and on a node's last script rely
  // on.
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    for (const auto& e : fs::directory_iterator(root / "calls")) {
      // A file still being written ends in .part and is passed over. The .argv file is put in
      // place after the .time file, so a call listed here has its time.
      if (e.path().extension() != ".argv") continue;
      Call c;
      std::istringstream argv(ReadText(e.path()));
      for (std::string l; std::getline(argv, l);) c.argv.push_back(l);
      // replace_extension changes the path in place: it goes from .argv to .stdin, and then from
      // .stdin to .time.
      auto stem = e.path();
      c.stdinText = ReadText(stem.replace_extension(".stdin"));
      c.time = std::stod(ReadText(stem.replace_extension(".time")));
      calls.push_back(std::move(c));
    }
    // A directory is listed in no particular order, so the recorded times give the sequence.
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.time < b.time; });
    return calls;
  }
  // True if at least one script sent so far, to whichever node, contains the text.
  bool Sent(const std::string& part) const {
    for (const auto& c : Calls())
      if (c.stdinText.find(part) != std::string::npos) return true;
    return false;
  }

  // Runs the program to its end with the fixture's environment, without a terminal, and returns
  // its status and both outputs.
  testutil::Result Site(std::vector<std::string> args) { return Zrk(args); }

  // Holds bin, calls, rules, the inventories and the hung marker; it is also the fake's
  // FAKE_SSH_DIR.
  fs::path root;
};

// The exact arguments expected for each node. BatchMode keeps ssh from asking for a password,
// which would block an unattended run; accept-new takes the key of an unknown host but still
// refuses a changed one.
std::vector<std::string> sshArgv(const std::string& target) {
  return {"-o",   "BatchMode=yes",
          "-o",   "StrictHostKeyChecking=accept-new",
          "-o",   "ConnectTimeout=15",
          "-o",   "ServerAliveInterval=30",
          target, "bash",
          "-s"};
}

// The output is compared byte for byte with the file in the source tree, so an added heading or a
// lost final newline fails.
TEST_F(SiteTest, SettingsPrintsTheBuiltInTemplate) {
  auto r = Site({"app", "lxd-single-node", "settings"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadText(fs::path(ZRK_SOURCE_DIR) / "internal/microcloud/single_node_settings.yaml"));
}

TEST_F(SiteTest, PreflightRunsOnEveryNodeWithLabelledOutput) {
  // An empty host matches every node, so whichever node gets a script mentioning hostname answers
  // ok.
  Rule("", "hostname", 0, "ok\\n");
  auto r = Site({"app", "microcloud", "preflight", "--inventory", (root / "mc.yaml").string(), "--ssh-user", "deploy"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The step's header comes after one empty line and before everything else on standard output.
  EXPECT_TRUE(r.out.starts_with("\n=== Step 1/8: Check SSH and sudo on every node and apply LXD host tuning ===\n"))
      << r.out;
  for (const char* n : {"mc1", "mc2", "mc3"})
    EXPECT_NE(r.out.find(std::string("  [") + n + "] ok\n"), std::string::npos);
  // The inventory says ops; deploy here shows that --ssh-user wins over it.
  EXPECT_NE(r.out.find("  all nodes reachable as deploy with passwordless sudo\n"), std::string::npos);
  std::map<std::string, int> perHost;
  for (const auto& c : Calls()) {
    // The expected vector is built from the call's own target, so this checks the options and the
    // remote command; the map below checks which targets were used.
    ASSERT_EQ(c.argv, sshArgv(c.Host()));
    ++perHost[c.Host()];
  }
  // preflight_check, host_tuning, gpu_passthrough on each.
  EXPECT_EQ(perHost,
            (std::map<std::string, int>{{"deploy@10.0.0.11", 3}, {"deploy@10.0.0.12", 3}, {"deploy@10.0.0.13", 3}}));
}

// Both groups build their site the same way: their own kind of inventory,
// --ssh-user checked before any node is reached and then used on every node,
// the steps their own table's.
TEST_F(SiteTest, EachGroupBuildsItsSiteFromItsInventoryAndTheSSHUser) {
  Rule("", "hostname", 0, "ok\\n");
  struct Case {
    std::string group, inventory, header;
    std::set<std::string> targets;
  };
  // The header shows which step table was used, 8 steps against 6, and the targets show which
  // inventory was read.
  for (const auto& c : std::vector<Case>{
           {"microcloud",
            "mc.yaml",
            "=== Step 1/8: Check SSH and sudo on every node and apply LXD host tuning ===",
            {"deploy@10.0.0.11", "deploy@10.0.0.12", "deploy@10.0.0.13"}},
           {"lxd-single-node",
            "single.yaml",
            "=== Step 1/6: Check SSH, sudo, the hostname and the devices ===",
            {"deploy@10.0.0.5"}},
       }) {
    // Both groups run in one fixture, so the records are cleared; otherwise the second group's
    // targets would include the first group's three nodes.
    fs::remove_all(root / "calls");
    fs::create_directories(root / "calls");
    const std::string inventory = (root / c.inventory).string();
    // The capital letter makes the name invalid. The run must end with status 1 and no recorded
    // call, which shows that the check comes before the first connection.
    auto bad = Site({"app", c.group, "preflight", "--inventory", inventory, "--ssh-user", "Admin"});
    EXPECT_EQ(bad.status, 1) << c.group;
    EXPECT_NE(bad.err.find("Error: invalid SSH user \"Admin\""), std::string::npos) << bad.err;
    EXPECT_TRUE(Calls().empty()) << c.group;

    auto r = Site({"app", c.group, "preflight", "--inventory", inventory, "--ssh-user", "deploy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("\n" + c.header + "\n")) << r.out;
    // A node gets several scripts in this step; the set reduces them to one entry per target.
    std::set<std::string> targets;
    for (const auto& call : Calls()) targets.insert(call.Host());
    EXPECT_EQ(targets, c.targets) << c.group;
  }
}

TEST_F(SiteTest, AFailingNodeStopsTheStepWithTheHint) {
  // Only mc2 matches; mc1 and mc3 fall through the rules and succeed silently.
  Rule("10.0.0.12", "hostname", 1, "ERROR: hostname is other, inventory says mc2\\n");
  auto r = Site({"app", "microcloud", "deploy", "--inventory", (root / "mc.yaml").string(), "--to-step", "preflight"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  [mc2] ERROR: hostname is other, inventory says mc2\n"), std::string::npos) << r.out;
  // The error names the step, the node and the remote status, and then the hint, which fills in
  // the user in force: ops, from the inventory.
  EXPECT_NE(r.err.find("Error: step preflight: mc2: exit status 1\n\nEvery node needs a \"ops\" user"),
            std::string::npos)
      << r.err;
  // One check for each of the three nodes, where a preflight that passes makes nine calls. The
  // failure on mc2 does not keep the others from being checked.
  EXPECT_EQ(Calls().size(), 3u);  // no tuning after the failed check
}

// Ctrl-C or SIGTERM while the bootstrap step waits for the joiners, while a
// node's check of a wait hangs, or while a node runs its part: the step
// ends at once and says it was interrupted, and where when it was waiting,
// naming no node as failed; after the signal nothing reaches the nodes but
// the removal of the preseed.
TEST_F(SiteTest, AnInterruptedStepSaysSoAndNamesNoNode) {
  using namespace std::chrono_literals;
  // One way of interrupting the step, with the whole standard error it should leave.
  struct Case {
    std::string name;
    std::string hang;  // what hangs on mc2; none: the signal comes during the joiners' wait
    // The signal also decides the exit status: 1 for SIGINT, 128 plus the number for SIGTERM, that
    // is 143.
    int sig;
    // Compared for equality, so a further line, such as one blaming a node, fails the case.
    std::string err;
  };
  const std::string interrupted = "Error: step bootstrap interrupted: ";
  const Case cases[] = {
      {"the joiners' wait, Ctrl-C", "", SIGINT,
       interrupted + "waiting for the joiners to register: context canceled\n"},
      {"the joiners' wait, SIGTERM", "", SIGTERM,
       interrupted + "waiting for the joiners to register: context canceled\n"},
      {"a node's check, Ctrl-C", "sudo microcloud status", SIGINT,
       interrupted + "waiting for the microcloud daemon: context canceled\n"},
      {"a node's part, Ctrl-C", "PRESEED_EOF", SIGINT, interrupted + "context canceled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so records, marker and rules all start afresh.
    fs::remove_all(root / "calls");
    fs::create_directories(root / "calls");
    // A marker left from the case before would end the wait below at once, and the signal would
    // come before the program reached the point under test.
    fs::remove(root / "hung");
    // Rule appends, so without emptying the file an earlier case's hang would still apply.
    WriteText(root / "rules", "");
    // Answers the look-up of the data disks with the two devices the inventory gives each node, so
    // that the step gets as far as the point to be interrupted.
    Rule("", "readlink -f", 0, "/dev/sdb\\n/dev/sdc\\n");
    if (!c.hang.empty()) Rule("10.0.0.12", c.hang, "hang");
    // Started in the background, since the test has to act while the program is still running.
    testutil::StartedZrk run(
        home.Dir(), {"app", "microcloud", "bootstrap", "--yes", "--inventory", (root / "mc.yaml").string()}, Env());
    // The signal is sent only once the program is known to be in the right place: the fake has
    // announced its hang, or the program has printed that it is waiting for the joiners. A fixed
    // delay would hit different points on fast and slow machines. If neither happens, the
    // program's own error is shown.
    ASSERT_TRUE(testutil::Eventually([&] {
      return !c.hang.empty()
                 ? fs::exists(root / "hung")
                 : run.OutSoFar().find("  joiners started; waiting 30s for them to register\n") != std::string::npos;
    })) << run.Wait().err;
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(c.sig);
    auto r = run.Wait();
    // The fake sleeps for 60 seconds and the joiners' wait is 30, so ending within 10 shows that
    // neither was waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
    EXPECT_EQ(r.status, c.sig == SIGINT ? 1 : 128 + c.sig);
    EXPECT_EQ(r.err, c.err);
    // Calls are in order of time, so each assignment replaces an earlier script and the latest one
    // remains.
    std::map<std::string, std::string> last;  // each node's last script
    // mc1 starts the cluster after the joiners, and each case is interrupted before that, so its
    // preseed command must not have been sent.
    bool initiatorPreseed = false;
    for (const auto& call : Calls()) {
      last[call.Host()] = call.stdinText;
      initiatorPreseed = initiatorPreseed || (call.Host() == "ops@10.0.0.11" &&
                                              call.stdinText.find("sudo microcloud preseed <") != std::string::npos);
    }
    EXPECT_FALSE(initiatorPreseed);
    // The comparison is with the whole script, so the clean-up must be the last thing each node
    // got, and a command of its own. A node with no call has an empty entry and fails too.
    for (const char* node : {"ops@10.0.0.11", "ops@10.0.0.12", "ops@10.0.0.13"})
      EXPECT_EQ(last[node], "rm -f $HOME/.zrk-microcloud/preseed.yaml") << node;
  }
}

TEST_F(SiteTest, SingleNodeDeployRunsStepsInOrderAndStopsAtTheFirstFailure) {
  // The scripts of steps 1 and 2 match no rule and succeed, so the run gets as far as the snaps in
  // step 3.
  Rule("", "snap install lxd", 1, "error: snap \"lxd\" not found\\n");
  auto r = Site({"app", "lxd-single-node", "deploy", "--inventory", (root / "single.yaml").string(), "--to-step",
                 "bootstrap", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("=== Step 1/6: Check SSH, sudo, the hostname and the devices ===\n"), std::string::npos);
  EXPECT_NE(r.out.find("=== Step 3/6: Install the LXD and MicroCeph snaps ===\n"), std::string::npos);
  // The range asked for goes on to step 4, bootstrap, so it is the failure that ends the run here
  // and not --to-step.
  EXPECT_EQ(r.out.find("Step 4/6"), std::string::npos);
  EXPECT_NE(r.out.find("  [host1] error: snap \"lxd\" not found\n"), std::string::npos);
  EXPECT_NE(r.err.find("Error: step install: host1: exit status 1"), std::string::npos) << r.err;
  EXPECT_FALSE(Sent("lxd init --preseed"));
  auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  // Neither the inventory nor the command line names a user, so ubuntu is the program's default.
  EXPECT_EQ(calls.front().argv, sshArgv("ubuntu@10.0.0.5"));
}

TEST_F(SiteTest, DestructiveStepsNeedYesWithoutATerminal) {
  // A command line without --yes, and the start of the refusal it should get.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string mc = (root / "mc.yaml").string(), single = (root / "single.yaml").string();
  const std::string nodes = "mc1 (10.0.0.11), mc2 (10.0.0.12), mc3 (10.0.0.13)";
  // The message lists only the destructive steps within the chosen range. For microcloud up to vip
  // these are purge, install and bootstrap; for the single node up to bootstrap they are purge and
  // bootstrap, as its install step does not count as destructive.
  for (const auto& c : std::vector<Case>{
           {{"app", "microcloud", "purge", "--inventory", mc},
            "Steps purge destroy any existing deploy, its VMs and the "
            "data on every disk in the inventory on " +
                nodes + "."},
           {{"app", "microcloud", "bootstrap", "--inventory", mc}, "Steps bootstrap destroy"},
           {{"app", "microcloud", "deploy", "--inventory", mc, "--to-step", "vip"},
            "Steps purge, install, bootstrap destroy"},
           {{"app", "lxd-single-node", "bootstrap", "--inventory", single},
            "Steps bootstrap destroy any existing deploy, "
            "its VMs and the data on every disk in the "
            "inventory on host1 (10.0.0.5)."},
           {{"app", "lxd-single-node", "deploy", "--inventory", single, "--to-step", "bootstrap"},
            "Steps purge, bootstrap destroy"},
       }) {
    auto r = Site(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Pass --yes to confirm\n"), std::string::npos) << r.err;
  }
  // The deploy cases begin with the harmless preflight, yet no node was reached: the confirmation
  // covers the whole range before its first step runs.
  EXPECT_TRUE(Calls().empty());
  // No destructive row selected: nothing is asked.
  auto vip = Site({"app", "microcloud", "deploy", "--inventory", mc, "--from-step", "vip", "--to-step", "vip"});
  // Only the missing question is checked. Whether the step itself succeeds depends on the VIP,
  // which is not the matter here.
  EXPECT_EQ(vip.err.find("Pass --yes"), std::string::npos) << vip.err;
}

// On a terminal the command asks instead of refusing, and the answer decides whether a node is
// reached.
TEST_F(SiteTest, PromptOnATerminal) {
  if (!cloudtest::PtyAvailable()) GTEST_SKIP() << "no pseudo-terminals";
  const std::string single = (root / "single.yaml").string();
  auto no = cloudtest::RunZrkOnTerminal(home.Dir(), {"app", "lxd-single-node", "purge", "--inventory", single}, Env(),
                                        "Continue? [y/N]: ", {"n"});
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.err.find("Error: cancelled"), std::string::npos) << no.err;
  // Checked before the second run, which does reach the node and leaves records.
  EXPECT_TRUE(Calls().empty());
  // Spaces around the answer and its letter case are ignored, so " YES " confirms. With no rules
  // each script succeeds and the purge runs to its end.
  auto yes = cloudtest::RunZrkOnTerminal(home.Dir(), {"app", "lxd-single-node", "purge", "--inventory", single}, Env(),
                                         "Continue? [y/N]: ", {" YES "});
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(yes.out.find("=== Step 2/6: Remove Corvane's LXD projects, the snaps and the devices' contents ===\n"),
            std::string::npos);
  EXPECT_NE(yes.out.find("  purged\n"), std::string::npos);
}

// A node's name is shown escaped wherever the command prints it: in the label
// of its output's lines, in the confirmation's prompt and in its error line;
// the marks of right-to-left text (U+200F, U+061C) stand as written.
TEST_F(SiteTest, NodeNamesAreShownEscaped) {
  std::string inventory = kMicrocloudInventory;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"name: mc1", R"(name: "mc\u202e1")"},
                                 {"name: mc2", R"(name: "mc\u200f2\u061c")"},
                                 {"name: mc3", R"(name: "mc\u20283")"}})
    inventory.replace(inventory.find(from), from.size(), to);
  WriteText(root / "marks.yaml", inventory);
  const std::string path = (root / "marks.yaml").string();
  // The expected text mixes both forms: a doubled backslash stands for an escape shown as text, a
  // single one is the character itself. U+202E, which reverses the direction of text, and U+2028,
  // a line separator, must be escaped, while mc2's two marks stay.
  const std::string labels = "mc\\u202e1 (10.0.0.11), mc\u200f2\u061c (10.0.0.12), mc\\u20283 (10.0.0.13)";
  // True when neither character that must be escaped appears as its own bytes.
  auto noRaw = [](const std::string& text) {
    for (const char* raw : {"\u202e", "\u2028"})
      if (text.find(raw) != std::string::npos) return false;
    return true;
  };

  Rule("", "hostname", 0, "ok\\n");
  auto preflight = Site({"app", "microcloud", "preflight", "--inventory", path});
  ASSERT_EQ(preflight.status, 0) << preflight.err;
  for (const char* label : {R"(  [mc\u202e1] ok)", "  [mc\u200f2\u061c] ok", R"(  [mc\u20283] ok)"})
    EXPECT_NE(preflight.out.find(std::string(label) + "\n"), std::string::npos) << label << preflight.out;
  EXPECT_TRUE(noRaw(preflight.out)) << preflight.out;

  auto unconfirmed = Site({"app", "microcloud", "purge", "--inventory", path});
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_NE(unconfirmed.err.find("inventory on " + labels + ". Pass --yes to confirm\n"), std::string::npos)
      << unconfirmed.err;
  EXPECT_TRUE(noRaw(unconfirmed.err)) << unconfirmed.err;

  // Placed after the checks that need no terminal, so those still run on a machine without one.
  if (!cloudtest::PtyAvailable()) GTEST_SKIP() << "no pseudo-terminals";
  auto asked = cloudtest::RunZrkOnTerminal(home.Dir(), {"app", "microcloud", "purge", "--inventory", path}, Env(),
                                           "Continue? [y/N]: ", {"n"});
  EXPECT_EQ(asked.status, 1);
  // The question goes to standard error, with the same escaped names as in the refusal above.
  EXPECT_NE(asked.err.find("inventory on " + labels + ". Continue? [y/N]: "), std::string::npos) << asked.err;
  EXPECT_TRUE(noRaw(asked.err)) << asked.err;
}

TEST_F(SiteTest, ArgumentAndRangeErrors) {
  const std::string mc = (root / "mc.yaml").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Step names are case-sensitive, so "Cluster" is unknown. The order of a range is that of the
  // list in the first message, where account comes before cluster. The third case names a file
  // that does not exist, yet the complaint is about the cluster name, so that is checked before
  // the inventory is read. The last gives a microcloud inventory to the single-node command and
  // requires only that it fails.
  for (const auto& c : std::vector<Case>{
           {{"app", "microcloud", "deploy", "--inventory", mc, "--from-step", "Cluster"},
            "Error: unknown step \"Cluster\"; steps are preflight, purge, install, bootstrap, vip, dataplane, account, "
            "cluster"},
           {{"app", "microcloud", "deploy", "--inventory", mc, "--from-step", "cluster", "--to-step", "account"},
            "Error: --from-step cluster comes after --to-step account"},
           {{"app", "microcloud", "deploy", "--inventory", "/nonexistent.yaml"},
            "Error: the Corvane cluster name is required"},
           {{"app", "microcloud", "deploy", "a", "b", "--inventory", mc}, "accepts at most 1 arg(s), received 2"},
           {{"app", "microcloud", "preflight"}, "required flag(s) \"inventory\" not set"},
           {{"app", "microcloud", "preflight", "--inventory", mc, "--ssh-user", "Admin"},
            "Error: invalid SSH user \"Admin\""},
           {{"app", "lxd-single-node", "cluster", "c1", "--inventory", mc}, "Error: "},
       }) {
    auto r = Site(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Holds for all the cases together: none of these mistakes is found only after a node has been
  // contacted.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SiteTest, ClusterStepNeedsAnAccountBeforeTouchingTheSite) {
  SignIn();
  // Starting at cluster leaves out the account step, and no --cloud-account-id is passed, so the
  // step has no account to use.
  auto r = Site({"app", "lxd-single-node", "deploy", "c1", "--inventory", (root / "single.yaml").string(),
                 "--from-step", "cluster"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("=== Step 6/6: Create the Corvane Kubernetes cluster on the host ===\n"), std::string::npos);
  EXPECT_NE(r.err.find("Error: step cluster: no cloud account: run the account step first or pass --cloud-account-id"),
            std::string::npos)
      << r.err;
  // The Ceph values are read from the host over ssh, so an empty record shows that the account is
  // looked for first.
  EXPECT_TRUE(Calls().empty());
}

// An lxc that answers escape sequences for the fingerprint: refused before
// anything shows it or a request carries it.
TEST_F(SiteTest, AHostileFingerprintIsRefusedBeforeItIsShown) {
  // The token request is answered normally, so the step goes on to ask for the fingerprint.
  Rule("", "trust add --name 'corvane-c1'", 0, "tok-1\\n");
  // The escapes are plain text in the rules file; the fake's printf %b turns them into the real
  // control bytes, so the program receives what a hostile host could send.
  Rule("", "certificate_fingerprint", 0,
       "\\x1b]52;c;ZXZpbA==\\x07\\x1b]8;;http://evil/\\x1b\\\\0123456789abcdef0123456789abcdef0123456789\\n");
  SignIn();
  auto r = Site({"app", "lxd-single-node", "account", "c1", "--inventory", (root / "single.yaml").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: step account: lxc info on host1 shows a certificate_fingerprint that is not 64 "
                       "hexadecimal digits\n"),
            std::string::npos)
      << r.err;
  // The success message would show the fingerprint on standard output, so the word must be absent
  // there; the error describes the value without quoting it.
  EXPECT_EQ(r.out.find("fingerprint"), std::string::npos) << r.out;
  // Covers both streams: not one escape byte may get through to the user's terminal.
  EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
  EXPECT_TRUE(Fake().RequestsTo("/admin/management/cloud_accounts").empty());
}

TEST_F(SiteTest, JSONOutputMovesProgressToStandardError) {
  Rule("", "hostname", 0, "ok\\n");
  auto r = Site({"--json", "app", "lxd-single-node", "preflight", "--inventory", (root / "single.yaml").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Preflight has no result to report, so with --json standard output stays empty and a program
  // reading it meets no progress lines.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("=== Step 1/6:"), std::string::npos);
  EXPECT_NE(r.err.find("  [host1] ok\n"), std::string::npos);
}

TEST_F(SiteTest, VIPProbesTheAddressAndDataplaneCountsMembers) {
  // Nothing listens on the VIP of the fixture: the step names the probe address.
  Rule("10.0.0.11", "microcloud cluster list", 0, "ONLINE\\n");
  // The rule on mc1 reports a single ONLINE, so the step counts 1 of the inventory's 3 nodes and
  // stops.
  auto dp = Site({"app", "microcloud", "dataplane", "--inventory", (root / "mc.yaml").string()});
  EXPECT_EQ(dp.status, 1);
  EXPECT_NE(dp.err.find("Error: step dataplane: only 1 of 3 MicroCloud members are ONLINE"), std::string::npos)
      << dp.err;
}

TEST_F(SiteTest, DashboardSwitchOverridesTheInventory) {
  // The inventory says nothing about the dashboard, so what turns it on is the switch alone. No
  // rule is needed: each script succeeds with empty output.
  auto on = Site({"app", "lxd-single-node", "bootstrap", "--yes", "--ceph-dashboard", "--inventory",
                  (root / "single.yaml").string()});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_TRUE(Sent("dashboard-tls"));
  EXPECT_EQ(on.out.find("Ceph dashboard off"), std::string::npos);
  // The LXD listen address is made from the node's address in the inventory and port 8443.
  EXPECT_TRUE(Sent("core.https_address: \"10.0.0.5:8443\""));
}

TEST_F(SiteTest, ClusterStepCreatesTheRecordFromTheSiteValues) {
  SignIn();
  // These four answers are what the step reads from the host: the Ceph cluster id, the monitors, a
  // client key and the object gateway's key pair. Each value is looked for again in the creation
  // request below.
  Rule("", "microceph.ceph fsid", 0, "fsid-1\\n");
  Rule("", "mon dump", 0, R"({"mons":[{"addr":"10.0.0.5:6789/0"}]})");
  Rule("", "get-key", 0, "key-1\\n");
  Rule("", "user info --uid=corvane", 0, R"({"keys":[{"access_key":"AK","secret_key":"SK"}]})");
  // The account lacks the client certificate: the provisioner stops at once.
  Fake().On("GET", "/admin/management/cloud_accounts",
            {200, clustertest::kJSON,
             R"([{"id":42,"name":"lab","provider":"lxd","attributes":{"lxd_server_url":"https://10.0.0.5:8443"}}])"});
  Fake().On("GET", "/admin/management/cloud_accounts",
            {200, clustertest::kJSON,
             R"([{"id":42,"name":"lab","provider":"lxd","attributes":{"lxd_server_url":"https://10.0.0.5:8443"}}])"});
  // The cluster is created before its app is deployed, so the step fails only after the record
  // exists. That is why a status of 1 goes together with a record on standard output.
  Fake().On(
      "POST", clustertest::kClusterPath,
      {200, clustertest::kJSON,
       json::Value{{"data", {{"createCluster", clustertest::ClusterNode("c1", "c1-id", json::Value::object(), "42")}}}}
           .dump()});
  Fake().On("GET", "/admin/management/clients", {200, clustertest::kJSON, R"({"clients":[{"id":"int-1"}]})"});
  Fake().On("GET", "/admin/management/clients/int-1",
            {200, clustertest::kJSON, R"({"client_secret":"s3cr3t-0123456789-abcdefghij"})"});
  Fake().On("GET", "/admin/management/organizations/extra-attributes",
            {200, clustertest::kJSON, R"({"sssd_binder_password":"binder-pw"})"});
  auto r = Site({"--json", "app", "lxd-single-node", "cluster", "c1", "--cloud-account-id", "42", "--inventory",
                 (root / "single.yaml").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("=== Step 6/6: Create the Corvane Kubernetes cluster on the host ===\n"), std::string::npos);
  EXPECT_NE(r.err.find("Deploying app 'corvane-system' to cluster 'c1'...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: step cluster: app deployment failed: LXD client certificate not found in cloud account "
                       "attributes"),
            std::string::npos)
      << r.err;
  // With --json the record alone goes to standard output, and the next check makes sure no step
  // header is mixed in with it.
  EXPECT_NE(r.out.find("\"c1\""), std::string::npos) << r.out;  // the record, on standard output
  EXPECT_EQ(r.out.find("==="), std::string::npos);

  std::optional<json::Value> input;
  // Several kinds of request go to this one path, so the creation is known by its
  // createClusterInput variable and not by its position.
  for (const auto& req : Fake().RequestsTo(clustertest::kClusterPath)) {
    auto body = json::Parse(req.body);
    if (body && body->contains("variables") && (*body)["variables"].contains("createClusterInput"))
      input = (*body)["variables"]["createClusterInput"];
  }
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["name"], "c1");
  EXPECT_EQ((*input)["clusterType"], "k8s");
  // The id was given as text on the command line but is sent as a JSON number.
  EXPECT_EQ((*input)["cloudAccountId"], 42);
  const auto& settings = (*input)["settings"];
  EXPECT_EQ(settings["lxd_project_name"], "c1");
  EXPECT_EQ(settings["external_ceph"]["fsid"], "fsid-1");
  EXPECT_EQ(settings["external_ceph"]["mon_endpoints"], "10.0.0.5:6789");
  // Built from the node's own address with plain HTTP on port 80.
  EXPECT_EQ(settings["external_ceph"]["rgw"]["endpoint"], "http://10.0.0.5:80");
  EXPECT_EQ(settings["external_ceph"]["rgw"]["secret_key"], "SK");
  // Nothing in the test sets an instance type, so this is a default the program supplies.
  EXPECT_EQ(settings["stateful_services"]["compute_pools"]["stateful-services"]["instance_type"], "sm");
}

// One YAML reader for settings: each scalar reaches the platform as the same
// JSON value through `cluster create --resume --settings-file` and through
// the settings template of the `cluster` step, typed as the YAML 1.2 core
// schema reads it with its explicit tags; a tag its text does not fit fails
// both alike, naming the line and not the value.
TEST_F(SiteTest, SettingsScalarsReachThePlatformAlikeThroughBothCommands) {
  SignIn();
  // Above the largest signed 64-bit integer, 9223372036854775807, so it is kept as a double and
  // loses its last digits: ...67890 becomes ...67000.
  const std::string big20 = "12345678901234567890";
  // A 1 and 399 zeros, far above the largest double, about 1.8e308. No number type holds it, so
  // the expected result is the text as a string.
  const std::string big400 = "1" + std::string(399, '0');
  // Each case gives the same scalar to both commands. In the core schema 0x10 is 16, 0o17 is 8 + 7
  // = 15, and yes is a plain string, not a boolean. JSON has no infinity, so .inf is sent as text.
  // A filled reference is typed as if its value stood there: bare, 0x10 becomes 16; in quotes it
  // stays a string.
  const struct Case {
    std::string name;
    std::string file;   // the scalar of `v:` in the settings file
    std::string tmpl;   // the scalar of `v:` in the settings template
    std::string value;  // ZRK_TEST_SETTING, the template's reference
    std::string want;   // the JSON text of v the platform receives, or the end of the error
  } cases[] = {
      {"hex", "0x10", "0x10", "", "16"},
      {"octal", "0o17", "0o17", "", "15"},
      {"infinity", ".inf", ".inf", "", R"(".inf")"},
      {"tilde", "~", "~", "", "null"},
      {"yes", "yes", "yes", "", R"("yes")"},
      {"quoted", R"("7")", R"("7")", "", R"("7")"},
      {"!!str", "!!str 7", "!!str 7", "", R"("7")"},
      {"!!int quoted", R"(!!int "7")", R"(!!int "7")", "", "7"},
      {"!!float", "!!float 7", "!!float 7", "", "7"},  // 7.0, written as JSON writes it
      {"!!int abc", "!!int abc", "!!int abc", "", "yaml: line 2: the value does not fit its tag !!int"},
      {"20 digits", big20, big20, "", "12345678901234567000"},  // a double
      {"400 digits", big400, big400, "", "\"" + big400 + "\""},
      {"filled plain", "0x10", "${ZRK_TEST_SETTING}", "0x10", "16"},
      {"filled quoted", R"("0x10")", R"("${ZRK_TEST_SETTING}")", "0x10", R"("0x10")"},
      {"filled !!str", "!!str 7", "!!str ${ZRK_TEST_SETTING}", "7", R"("7")"},
      {"filled !!int", "!!int s3cr3t-value", "!!int ${ZRK_TEST_SETTING}", "s3cr3t-value",
       "yaml: line 2: the value does not fit its tag !!int"},
  };

  Rule("", "microceph.ceph fsid", 0, "fsid-1\\n");
  Rule("", "mon dump", 0, R"({"mons":[{"addr":"10.0.0.5:6789/0"}]})");
  Rule("", "get-key", 0, "key-1\\n");
  const std::string account =
      R"([{"id":42,"name":"lab","provider":"lxd","attributes":{"lxd_server_url":"https://10.0.0.5:8443"}}])";
  // The settings the cluster already has. The key kept is there to show that a settings file adds
  // to them and does not replace them.
  const json::Value stored = {{"settings", {{"kept", 1}}}};
  // The answers depend on the request alone, not on how many came before, so one responder serves
  // both commands in each case.
  Fake().SetResponder([&](const testkit::RecordedRequest& req) -> std::optional<testkit::Answer> {
    // Operations on clusters share one path, so the text of the body tells them apart: an update,
    // a creation, and anything else is taken as a look-up and gets the stored cluster.
    if (req.path == clustertest::kClusterPath) {
      json::Value data;
      if (req.body.find("UpdateClusterSettings") != std::string::npos)
        data = {{"updateClusterSettings", {{"__typename", "UpdateClusterSettingsSuccess"}, {"message", "ok"}}}};
      else if (req.body.find("createCluster") != std::string::npos)
        data = {{"createCluster", clustertest::ClusterNode("c1", "c1-id", json::Value::object(), "42")}};
      else
        data = {{"clusters", {{"edges", {{{"node", clustertest::ClusterNode("c1", "c1-id", stored, "42")}}}}}}};
      return testkit::Answer{200, clustertest::kJSON, json::Value{{"data", data}}.dump()};
    }
    if (req.path == "/admin/management/cloud_accounts") return testkit::Answer{200, clustertest::kJSON, account};
    if (req.path == "/admin/management/clients")
      return testkit::Answer{200, clustertest::kJSON, R"({"clients":[{"id":"int-1"}]})"};
    if (req.path == "/admin/management/clients/int-1")
      return testkit::Answer{200, clustertest::kJSON, R"({"client_secret":"s3cr3t-0123456789-abcdefghij"})"};
    if (req.path == "/admin/management/organizations/extra-attributes")
      return testkit::Answer{200, clustertest::kJSON, R"({"sssd_binder_password":"binder-pw"})"};
    return std::nullopt;
  });
  // The settings of the last request to the clusters service whose variables hold `input`.
  auto lastSettings = [&](const std::string& input) -> std::optional<json::Value> {
    // Requests pile up over the cases, and each match overwrites the one before, so the newest
    // remains.
    std::optional<json::Value> got;
    for (const auto& req : Fake().RequestsTo(clustertest::kClusterPath)) {
      auto body = json::Parse(req.body);
      if (body && body->contains("variables") && (*body)["variables"].contains(input))
        got = (*body)["variables"][input]["settings"];
    }
    return got;
  };
  // The template's path is relative; the error checked below shows it resolved to the inventory's
  // directory. The inventory is written once, the template anew for each case.
  WriteText(root / "with-template.yaml", kSingleInventory + "corvane: {settings_template: template.yaml}\n");
  const std::vector<std::string> baseEnv = extraEnv;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting again from the saved environment keeps one case's variable from staying beside the
    // next one's.
    extraEnv = baseEnv;
    extraEnv.push_back("ZRK_TEST_SETTING=" + c.value);
    const bool fails = c.want.starts_with("yaml: ");
    const std::size_t sent = Fake().RequestsTo(clustertest::kClusterPath).size();

    // The settings file, read as the stored settings' new top-level keys.
    WriteText(root / "settings.yaml", "# settings\nv: " + c.file + "\n");
    auto file = Zrk({"cluster", "create", "c1", "--resume", "--settings-file", (root / "settings.yaml").string()});
    std::string fromFile;
    if (fails) {
      EXPECT_EQ(file.status, 1);
      EXPECT_EQ(file.err, "Error: settings file must be valid YAML or JSON: " + c.want + "\n");
    } else {
      EXPECT_EQ(file.status, 0) << file.err;
      auto saved = lastSettings("input");
      ASSERT_TRUE(saved && saved->contains("v")) << file.err;
      // The stored key is still present next to the new one, so the file was merged into the
      // settings.
      EXPECT_EQ((*saved)["kept"], 1);
      // Comparing JSON text keeps the types apart: the number 7 and the string "7" would look
      // alike as plain text.
      fromFile = json::Marshal((*saved)["v"]);
    }
    const std::size_t afterFile = Fake().RequestsTo(clustertest::kClusterPath).size();

    // The settings template of the `cluster` step, its reference filled.
    WriteText(root / "template.yaml", "# settings\nv: " + c.tmpl + "\n");
    // The reference is filled from the environment of this process, set at the top of the loop.
    auto step = Site({"app", "lxd-single-node", "cluster", "c1", "--cloud-account-id", "42", "--inventory",
                      (root / "with-template.yaml").string()});
    EXPECT_EQ(step.status, 1);  // the account lacks the client certificate: the deploy stops
    std::string fromTemplate;
    if (fails) {
      EXPECT_NE(step.err.find("Error: step cluster: " + (root / "template.yaml").string() +
                              ": settings template: " + c.want + "\n"),
                std::string::npos)
          << step.err;
      EXPECT_EQ(Fake().RequestsTo(clustertest::kClusterPath).size(), afterFile);  // no record made
    } else {
      auto created = lastSettings("createClusterInput");
      ASSERT_TRUE(created && created->contains("v")) << step.err;
      fromTemplate = json::Marshal((*created)["v"]);
    }
    if (!fails) {
      // Each result is compared with the expected text and not with the other, so both commands
      // being wrong in the same way still fails.
      EXPECT_EQ(fromFile, c.want);
      EXPECT_EQ(fromTemplate, c.want);
      // The settings command must have sent requests of its own in this case, so the values read
      // above are not left over from an earlier one.
      EXPECT_GT(afterFile, sent);
    }
    // The value may be a secret: no message shows it.
    if (fails) {
      // The value is empty only in the failing case whose scalar is abc, so that text is looked
      // for instead. The leading space keeps a short text like abc from matching inside another
      // word.
      const std::string shown = " " + (c.value.empty() ? std::string("abc") : c.value);
      EXPECT_EQ(file.err.find(shown), std::string::npos) << file.err;
      EXPECT_EQ(step.err.find(shown), std::string::npos) << step.err;
    }
  }
}

// Port 8443 of the loopback address belongs to the test only inside its own
// network namespace.
class SiteNetnsTest : public SiteTest {
 protected:
  // The skip comes before the rest of the set-up, and a test skipped here does not run its body,
  // so nothing tries to take port 8443 on a shared machine.
  void SetUp() override {
    if (!testkit::InNetns()) GTEST_SKIP() << "needs its own network namespace";
    SiteTest::SetUp();
  }
};

TEST_F(SiteNetnsTest, VIPAnswersOnItsAddress) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8443);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // No accept call is needed: the kernel completes connections to a listening socket by itself, up
  // to the backlog. The step must therefore count the VIP as answering once a connection opens.
  ASSERT_EQ(::listen(fd, 4), 0);
  std::string inv = kMicrocloudInventory;
  for (auto [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"lxd_api_vip: 10.0.0.100", "lxd_api_vip: 127.0.0.1"},
                                                        {"cidr: 10.0.0.0/24", "cidr: 127.0.0.0/8"},
                                                        {"10.0.0.11", "127.0.0.11"},
                                                        {"10.0.0.12", "127.0.0.12"},
                                                        {"10.0.0.13", "127.0.0.13"}})
    inv.replace(inv.find(from), from.size(), to);
  WriteText(root / "lo.yaml", inv);
  auto r = Site({"app", "microcloud", "vip", "--inventory", (root / "lo.yaml").string()});
  ::close(fd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("=== Step 5/8: Float the LXD API VIP across the nodes with keepalived ===\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  LXD API answering on VIP 127.0.0.1:8443\n"), std::string::npos) << r.out;
  for (const auto& c : Calls()) {
    // The first node of the inventory is the preferred holder of the VIP; the other two stand by.
    // The router id must be the same on all three for them to act as one group.
    const bool master = c.Host() == "ops@127.0.0.11";
    EXPECT_NE(c.stdinText.find(master ? "state MASTER" : "state BACKUP"), std::string::npos) << c.Host();
    EXPECT_NE(c.stdinText.find("virtual_router_id 41\n"), std::string::npos);
    EXPECT_NE(c.stdinText.find("        127.0.0.1/8\n"), std::string::npos);
  }
}

TEST_F(SiteNetnsTest, AccountStepRegistersWithTheHostsLXD) {
  // A fake LXD server that expects this token, the same one the fake ssh hands out below.
  cloudtest::LxdFake lxdServer{"tok-1"};
  ASSERT_TRUE(lxdServer.Start(8443));
  auto fp = lxd::Fingerprint(lxdServer.ServerCertPem());
  ASSERT_TRUE(fp);
  WriteText(root / "lo.yaml", R"(node: {name: host1, address: 127.0.0.1, lxd_storage_device: /dev/nvme0n1}
snaps: {lxd: {channel: 5.21/stable}, microceph: {channel: squid/stable}}
corvane: {dev_mode: true}
)");
  // The token is on a line of its own below a heading, so the step has to pick it out; other tests
  // answer with the bare token.
  Rule("", "trust add --name 'corvane-c1'", 0, "Client corvane-c1 certificate add token:\\ntok-1\\n\\n");
  // The host reports the fingerprint of the very certificate the fake server presents, so what
  // comes over ssh agrees with what is seen on port 8443.
  Rule("", "certificate_fingerprint", 0, *fp + "\\n");
  Fake().On("POST", "/admin/management/cloud_accounts",
            {201, {{"Content-Type", "application/json"}}, R"({"id":42,"name":"single-node-c1-1","provider":"lxd"})"});
  SignIn();
  // The token comes over ssh, is used against the LXD server, and only then is the account posted
  // to the platform.
  auto r = Site({"app", "lxd-single-node", "account", "c1", "--inventory", (root / "lo.yaml").string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("=== Step 5/6: Create a Corvane LXD cloud account for the host ===\n"), std::string::npos);
  EXPECT_NE(r.out.find("  LXD server certificate fingerprint " + *fp + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  cloud account 42 created (single-node-c1-1)\n"), std::string::npos) << r.out;
  auto posts = Fake().RequestsTo("/admin/management/cloud_accounts");
  ASSERT_EQ(posts.size(), 1u);
  auto body = json::Parse(posts[0].body);
  ASSERT_TRUE(body);
  // Only the prefix is checked, as the rest of the name is chosen at run time. The name printed
  // above is the one from the platform's answer.
  EXPECT_TRUE((*body)["name"].get<std::string>().starts_with("single-node-c1-")) << posts[0].body;
  ASSERT_TRUE(body->contains("additional_attributes")) << posts[0].body;
  const auto& attrs = (*body)["additional_attributes"];
  EXPECT_EQ(attrs["lxd_server_url"], "https://127.0.0.1:8443");
  // False for a single host; the microcloud test expects true.
  EXPECT_EQ(attrs["cluster"], false);
  EXPECT_EQ(attrs["dev_mode"], true);
  // The token serves to register with the LXD server and must not be passed on to the platform.
  EXPECT_FALSE(attrs.contains("lxd_token"));
  EXPECT_EQ(attrs["lxd_server_cert"], lxdServer.ServerCertPem());
  // The last thing asked of the LXD server is the registration of a certificate.
  EXPECT_EQ(lxdServer.Requests().back().path, "/1.0/certificates");
}

TEST_F(SiteNetnsTest, MicrocloudDeployRunsEveryStepThroughTheAccount) {
  cloudtest::LxdFake lxdServer{"tok-1"};  // also the VIP's listener
  ASSERT_TRUE(lxdServer.Start(8443));
  auto fp = lxd::Fingerprint(lxdServer.ServerCertPem());
  ASSERT_TRUE(fp);
  std::string inv = kMicrocloudInventory;
  for (auto [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"lxd_api_vip: 10.0.0.100", "lxd_api_vip: 127.0.0.1"},
                                                        {"cidr: 10.0.0.0/24", "cidr: 127.0.0.0/8"},
                                                        {"10.0.0.11", "127.0.0.11"},
                                                        {"10.0.0.12", "127.0.0.12"},
                                                        {"10.0.0.13", "127.0.0.13"}})
    inv.replace(inv.find(from), from.size(), to);
  WriteText(root / "lo.yaml", inv);
  // The step takes the version 5.21.3 and the revision 30131 in brackets from the channel's line,
  // so that each node gets the same build.
  Rule("", "snap info lxd", 0, "channels:\\n  5.21/stable: 5.21.3 2024-09-05 (30131) 105MB -\\n");
  Rule("", "readlink -f", 0, "/dev/sdb\\n/dev/sdc\\n");
  Rule("", "microcloud cluster list", 0, "ONLINE ONLINE ONLINE\\n");
  Rule("", "lxc cluster list 2>&1", 0, "mc1 ONLINE\\nmc2 ONLINE\\nmc3 ONLINE\\n");
  Rule("", "lxc storage show", 0, "Created\\n");
  // Host mc2 has child 1, which is an OSD, so osd.1 belongs to mc2 and gets that node's Ceph
  // public address, 10.1.0.12.
  Rule("", "osd tree", 0, R"({"nodes":[{"id":-2,"name":"mc2","type":"host","children":[1]},{"id":1,"type":"osd"}]}\n)");
  // All three OSDs are up, one for each node's ceph_osd disk.
  Rule("", "osd stat", 0, R"({"num_osds":3,"num_up_osds":3})");
  Rule("", "trust add --name 'corvane-c1'", 0, "tok-1\\n");
  Rule("", "certificate_fingerprint", 0, *fp + "\\n");
  Fake().On("POST", "/admin/management/cloud_accounts",
            {201, {{"Content-Type", "application/json"}}, R"({"id":7,"name":"microcloud-c1-1","provider":"lxd"})"});
  SignIn();
  auto r = Site({"app", "microcloud", "deploy", "c1", "--yes", "--to-step", "account", "--inventory",
                 (root / "lo.yaml").string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Each search starts where the last banner was found, so the banners must appear in this order
  // and not merely be present.
  std::size_t at = 0;
  for (const char* banner :
       {"=== Step 1/8: Check SSH", "=== Step 2/8: Tear down", "=== Step 3/8: Wipe the data disks",
        "=== Step 4/8: Form the MicroCloud", "=== Step 5/8: Float the LXD API VIP",
        "=== Step 6/8: Move Ceph and OVN traffic", "=== Step 7/8: Create a Corvane LXD cloud account"}) {
    auto pos = r.out.find(banner, at);
    ASSERT_NE(pos, std::string::npos) << banner << "\n" << r.out;
    at = pos;
  }
  EXPECT_EQ(r.out.find("Step 8/8"), std::string::npos);
  for (const char* line :
       {"  pinning LXD 5.21.3 from 5.21/stable to revision 30131\n", "  mc2: OSD=/dev/sdb local=/dev/sdc\n",
        "  osd.1 (mc2) public_addr 10.1.0.12\n", "  LXD API answering on VIP 127.0.0.1:8443\n",
        "  cloud account 7 created (microcloud-c1-1)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;

  // The joiners start one after another, before the initiator.
  std::vector<std::string> preseeds;
  // The calls come in order of time, so the list built here is the order in which the nodes got
  // their preseed.
  for (const auto& c : Calls()) {
    EXPECT_EQ(c.argv, sshArgv(c.Host()));
    if (c.stdinText.find("sudo microcloud preseed <") != std::string::npos) preseeds.push_back(c.Host());
  }
  EXPECT_EQ(preseeds, (std::vector<std::string>{"ops@127.0.0.12", "ops@127.0.0.13", "ops@127.0.0.11"}));
  auto body = json::Parse(Fake().RequestsTo("/admin/management/cloud_accounts").at(0).body);
  ASSERT_TRUE(body);
  // Several nodes behind one VIP are registered as a cluster, with the VIP and not a node's
  // address in the URL.
  EXPECT_EQ((*body)["additional_attributes"]["cluster"], true);
  EXPECT_EQ((*body)["additional_attributes"]["lxd_server_url"], "https://127.0.0.1:8443");
}

TEST_F(SiteNetnsTest, SingleNodeDeployRunsEveryStepThroughTheAccount) {
  cloudtest::LxdFake lxdServer{"tok-1"};
  ASSERT_TRUE(lxdServer.Start(8443));
  auto fp = lxd::Fingerprint(lxdServer.ServerCertPem());
  ASSERT_TRUE(fp);
  WriteText(root / "lo.yaml", R"(node: {name: host1, address: 127.0.0.1, lxd_storage_device: /dev/nvme0n1}
snaps: {lxd: {channel: 5.21/stable}, microceph: {channel: squid/stable}}
)");
  Rule("", "trust add --name 'corvane-c1'", 0, "tok-1\\n");
  Rule("", "certificate_fingerprint", 0, *fp + "\\n");
  Fake().On("POST", "/admin/management/cloud_accounts",
            {201, {{"Content-Type", "application/json"}}, R"({"id":8,"name":"single-node-c1-1","provider":"lxd"})"});
  SignIn();
  auto r = Site({"app", "lxd-single-node", "deploy", "c1", "--yes", "--to-step", "account", "--inventory",
                 (root / "lo.yaml").string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Each mark is a piece of text typical of one script. The outer loop follows the order of the
  // calls; within one script the marks come in the order of the table, not of the script.
  std::vector<std::string> marks;
  for (const auto& c : Calls())
    for (const char* m : {"inventory says", "purge_release", "remove_single_major", "devices wiped", "snap install lxd",
                          "lxd init --preseed", "cluster bootstrap", "enable rgw", "storage pools default, remote",
                          "trust add", "certificate_fingerprint"})
      if (c.stdinText.find(m) != std::string::npos) marks.push_back(m);
  // Equality also rules out repeats and extras: purge_release is searched for but not expected, so
  // the single host must not be sent a script containing it.
  EXPECT_EQ(marks,
            (std::vector<std::string>{"inventory says", "remove_single_major", "devices wiped", "snap install lxd",
                                      "lxd init --preseed", "cluster bootstrap", "enable rgw",
                                      "storage pools default, remote", "trust add", "certificate_fingerprint"}));
  EXPECT_NE(r.out.find("  LXD 5.21/stable and MicroCeph squid/stable installed\n"), std::string::npos);
  EXPECT_NE(r.out.find("  cloud account 8 created (single-node-c1-1)\n"), std::string::npos);
}

}  // namespace
}  // namespace zrk::cmd
