/*
 * Runs the deployers' steps against a scripted runner, so no node, sleep or network is touched.
 * Tests register canned answers on the runner, call one step with a context, then check the
 * returned status, the progress text, the scripts sent to each node and the recorded sleeps and
 * dials. Rules are tried in the order they were registered, so a test that wants a step to go
 * wrong adds its rule before calling bootstrapHappy or dataplaneHappy. The later tests cover waits
 * that give up or are interrupted, the single-node deployer and the parsing helpers.
 */
#include "internal/microcloud/deploy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "core/json/value.hpp"

#include "internal/microcloud/tests/fake_runner.hpp"
#include "internal/microcloud/tests/fixtures.hpp"

namespace zrk::microcloud {
namespace {

using testdata::FakeRunner;
using testdata::with;

// The sleeps are recorded, not slept; one of a given length may end the
// command's context first, as Ctrl-C during it would.
struct Harness {
  // The YAML must parse, since the result is dereferenced without a check. Both callbacks capture
  // this, so a Harness has to stay where it was built for as long as its deployer is used.
  explicit Harness(const std::string& yaml = testdata::kMicrocloud)
      : inv(*ParseInventory(yaml)),
        d(
            inv, runner, out,
            [this](const Context& ctx, std::chrono::milliseconds ms) -> Status {
              // Nodes wait on threads of their own.
              std::lock_guard lk(sleepsMutex);
              // The length is recorded before the context can end, so an interrupted sleep also
              // shows up in the list.
              sleeps.push_back(ms.count());
              if (ms.count() == interruptAt) ctx.Cancel();
              // A zero sleep costs no time but still reports the state of the context: after the
              // Cancel above it returns the "context canceled" error that the interruption tests
              // expect.
              return ctx.Sleep(std::chrono::milliseconds(0));
            },
            [this](const std::string& hp, std::chrono::milliseconds) {
              dialed.push_back(hp);
              return dialOK;
            }) {}
  Inventory inv;
  FakeRunner runner;
  std::ostringstream out;
  std::mutex sleepsMutex;
  std::vector<long> sleeps;
  // No sleep has a length of -1, so by default nothing is interrupted.
  long interruptAt = -1;  // the length of the sleep that ends the context
  std::vector<std::string> dialed;
  bool dialOK = true;
  // Declared last because members are built in declaration order: the constructor hands it inv,
  // runner and out, and its callbacks use the mutex and the lists, which must all exist before it
  // and outlive it.
  Deployer d;
};

TEST(SnapRevision, Resolution) {
  // The installed revision, 31333, differs from the 30131 listed for 5.21/stable, so the cases
  // show that the channel's own line wins over what is installed.
  const std::string info =
      "name: lxd\ntracking: 5.21/stable\ninstalled: 5.21.3-c5ae129 (31333) 100MB -\nchannels:\n"
      "  5.21/stable:    5.21.3-c5ae129 2024-09-05 (30131) 105MB -\n  5.21/edge:      ^\n"
      "  6/stable:       6.1 2024-08-01 (29000) 100MB -\n";
  struct Case {
    std::string channel, result;
  };
  // The second case has a trailing slash on the channel and must resolve like the first. The third
  // resolves although the snap tracks another channel.
  for (const auto& c : std::vector<Case>{
           {"5.21/stable", "5.21.3-c5ae129 30131"},
           {"5.21/stable/", "5.21.3-c5ae129 30131"},
           {"6/stable", "6.1 29000"},
       }) {
    auto r = resolveSnapRevision(info, c.channel);
    EXPECT_EQ(r ? r->first + " " + r->second : r.error().Text(), c.result) << c.channel;
  }
  // The channel line has no revision: the installed one counts when it tracks the channel.
  auto tracked = resolveSnapRevision(with(info, "  5.21/edge:      ^", "  5.21/stable/x: ^"), "5.21/stable");
  ASSERT_TRUE(tracked);
  // A "^" in place of a version means the channel has no release line of its own. As the snap
  // tracks 5.21/edge, the revision comes from the installed line, giving 40000.
  auto viaTracking =
      resolveSnapRevision("tracking: 5.21/edge\ninstalled: 5.21.9 (40000) x\nchannels:\n  5.21/edge: ^\n", "5.21/edge");
  ASSERT_TRUE(viaTracking);
  EXPECT_EQ(viaTracking->second, "40000");
  // With neither a revision on the channel line nor a tracked installation there is nothing to
  // pin, and the error quotes the whole snap output to show why.
  auto none = resolveSnapRevision("channels:\n  5.21/edge: ^\n", "5.21/edge");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(),
            "cannot resolve the LXD revision for channel 5.21/edge from snap info:\nchannels:\n  5.21/edge: ^\n");
  // Only digits inside parentheses count as a revision: "(12)" gives 12, while "(x)" and "()" are
  // passed over and leave an empty string when nothing else is present.
  EXPECT_EQ(revisionField({"(12)", "(x)", "()"}), "12");
  EXPECT_EQ(revisionField({"(x)", "()"}), "");
}

TEST(Preflight, HintNamesTheUserAndGPUStepIsOptional) {
  Harness h;
  // The fields are the node, a part of the script, the answer and whether the command fails. An
  // empty node matches every node, and an optional fifth field limits how many times the rule
  // answers.
  h.runner.On({"mc2", "hostname", "", true});
  auto s = h.d.Preflight(Context::Background());
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().Text(),
      "mc2: exit status 1\n\nEvery node needs a \"ops\" user with passwordless sudo and this machine's SSH public "
      "key in its ~/.ssh/authorized_keys, and its hostname must match the inventory name");

  // With passthrough off, no vfio-pci script may be sent, yet the summary line stays the same.
  Harness off(with(testdata::kMicrocloud, "gpu_passthrough: true", "gpu_passthrough: false"));
  ASSERT_TRUE(off.d.Preflight(Context::Background()));
  EXPECT_FALSE(off.runner.Sent("vfio-pci"));
  EXPECT_EQ(off.out.str(),
            "  all nodes reachable as ops with passwordless sudo\n"
            "  host limits, sysctl, NIC queues and GPU passthrough configured\n");
}

TEST(Purge, StopsOnKernelMappedRBDs) {
  struct Case {
    std::string mc2Count;
    bool ok;
  };
  // Only a positive count blocks the purge. Empty or unreadable output is taken as no mappings,
  // and " 2\n" shows that surrounding whitespace does not hide a real count.
  for (const auto& c : std::vector<Case>{{"0\n", true}, {"", true}, {"junk", true}, {" 2\n", false}}) {
    Harness h;
    h.runner.On({"mc2", "/sys/bus/rbd/devices/ 2>/dev/null | wc -l", c.mc2Count});
    auto s = h.d.Purge(Context::Background());
    EXPECT_EQ(static_cast<bool>(s), c.ok) << c.mc2Count;
    if (!c.ok) {
      EXPECT_EQ(s.error().Text(),
                "kernel-mapped RBDs could not be released on mc2: reboot them (sudo reboot, or 'echo "
                "b > /proc/sysrq-trigger' if reboot hangs in sync) and run again");
      // The check has to come before the snaps are removed, so a node that still holds mappings
      // keeps its snaps and the purge can be run again after a reboot.
      EXPECT_FALSE(h.runner.Sent("snap remove"));
    } else {
      EXPECT_NE(h.out.str().find("  snaps removed\n"), std::string::npos);
    }
  }
}

TEST(Purge, ReportsAPhaseOnlyAfterItSucceeded) {
  const std::vector<std::string> done = {
      "  RBD mappings released\n",     "  instances stopped, OVS datapaths cleared\n",
      "  MicroCloud daemons killed\n", "  ZFS pools destroyed\n",
      "  OVS interfaces removed\n",    "  snaps removed\n"};
  // A part of each purge script, in phase order; that script fails on mc3.
  const char* failing[] = {"remove_single_major", "dump-dps", "^radosgw",
                           "zpool destroy",       "nomaster", "snap remove --purge"};
  // Each round breaks one phase on mc3 alone and expects exactly the lines of the phases before
  // it. For i = 2, the "^radosgw" script fails, so only the first two lines of done may appear,
  // even though the other nodes got through that phase.
  for (size_t i = 0; i < std::size(failing); ++i) {
    Harness h;
    h.runner.On({"mc3", failing[i], "", true});
    EXPECT_FALSE(h.d.Purge(Context::Background())) << failing[i];
    std::string want;
    for (size_t j = 0; j < i; ++j) want += done[j];
    EXPECT_EQ(h.out.str(), want) << failing[i];
  }
}

TEST(Install, PinsTheAnchorsRevisionAndNamesMissingSnaps) {
  const std::string info = "channels:\n  5.21/stable: 5.21.3 2024 (30131) 1MB -\n";
  Harness h;
  // Only mc1 is asked what the channel serves. Its revision is then pinned on every node, so that
  // the members cannot end up on different LXD builds.
  h.runner.On({"mc1", "snap info lxd", info});
  // What this script prints is the list of missing snaps, so the two names must appear beside mc3
  // in the error.
  h.runner.On({"mc3", "snap list \"$s\"", "microceph\nlxd\n"});
  auto s = h.d.Install(Context::Background());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "required snaps did not install (mc3: microceph lxd); inspect the hooks with 'sudo snap "
            "changes' and 'sudo snap change <id>'");
  // The step fails in its check for missing snaps, which comes after the installation, so the pin
  // must already have reached all three nodes.
  for (const char* n : {"mc1", "mc2", "mc3"}) {
    bool pinned = false;
    for (const auto& sc : h.runner.ScriptsTo(n))
      pinned = pinned || sc.find("LXD_REVISION='30131'") != std::string::npos;
    EXPECT_TRUE(pinned) << n;
  }
  EXPECT_NE(h.out.str().find("  pinning LXD 5.21.3 from 5.21/stable to revision 30131\n"), std::string::npos);

  // A channel name does not prove the version behind it: 5.21/stable serving 6.1 is refused
  // because the inventory expects the 5.21 series.
  Harness wrong;
  wrong.runner.On({"mc1", "snap info lxd", "channels:\n  5.21/stable: 6.1 2024 (30131) 1MB -\n"});
  EXPECT_EQ(wrong.d.Install(Context::Background()).error().Text(),
            "5.21/stable serves LXD 6.1; the inventory expects 5.21.x");
}

// Answers for a Bootstrap that succeeds. The two device names are the kernel names of the OSD disk
// and the local pool disk, in that order. Four ONLINE words for three nodes also pass, so the
// member wait does not ask for an exact count. Rules added before this call take precedence over
// these.
void bootstrapHappy(Harness& h) {
  h.runner.On({"mc1", "readlink -f", "/dev/sdb\n/dev/sdc\n"});
  h.runner.On({"mc2", "readlink -f", "/dev/sdb\n/dev/sdc\n"});
  h.runner.On({"mc3", "readlink -f", "/dev/sdb\n/dev/sdc\n"});
  h.runner.On({"", "lxc cluster list 2>&1", "ONLINE ONLINE ONLINE ONLINE"});
  h.runner.On({"", "lxc storage show", "Created\n"});
}

TEST(Bootstrap, JoinersThenOneWaitThenInitiatorAndPreseedAlwaysRemoved) {
  Harness h;
  bootstrapHappy(h);
  ASSERT_TRUE(h.d.Bootstrap(Context::Background()));
  // Calls are kept in the order they were made, so filtering them by the preseed command gives the
  // order in which the nodes joined: the joiners first, then the initiator mc1 after the single
  // 30-second wait.
  std::vector<std::string> order;
  for (const auto& c : h.runner.Calls())
    if (c.script.find("microcloud preseed") != std::string::npos) order.push_back(c.node);
  EXPECT_EQ(order, (std::vector<std::string>{"mc2", "mc3", "mc1"}));
  EXPECT_EQ(h.sleeps, (std::vector<long>{30000}));
  // The preseed holds the session passphrase, so it must leave each node after a successful run
  // too. Comparing with position 0 demands a script that starts with the removal, not one that
  // merely mentions it.
  for (const char* n : {"mc1", "mc2", "mc3"}) {
    auto scripts = h.runner.ScriptsTo(n);
    EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
      return s.find("rm -f $HOME/.zrk-microcloud/preseed.yaml") == 0;
    })) << n;
  }
  EXPECT_NE(h.out.str().find("  Ceph dashboard off\n"), std::string::npos);
  EXPECT_TRUE(h.runner.Sent("sudo microceph.ceph config set mon public_network '10.1.0.0/24,10.0.0.0/24'"));

  // When the initiator fails, the preseed log is still fetched, and the file is still removed.
  Harness failing;
  bootstrapHappy(failing);
  failing.runner.On({"mc1", "sudo microcloud preseed <", "", true});
  auto s = failing.d.Bootstrap(Context::Background());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "MicroCloud preseed failed on the initiator: mc1: exit status 1");
  EXPECT_TRUE(failing.runner.Sent("--- preseed log ---"));
  EXPECT_TRUE(failing.runner.Sent("rm -f $HOME/.zrk-microcloud/preseed.yaml"));
}

// What a node answers is escaped in the lines that quote it: no escape
// sequence of a node reaches the terminal (title, clipboard, links).
TEST(Progress, NodeAnswersAreEscapedInTheLinesThatQuoteThem) {
  Harness h;
  // Registered before bootstrapHappy so that it wins over the plain disk answer for mc2. The
  // carriage return at the end belongs to the line ending and must vanish, while the control bytes
  // inside the names must be shown escaped.
  h.runner.On({"mc2", "readlink -f", "/dev/sdb\x1b]52;c;ZXZpbA==\x07\n/dev/sdc\x1b]8;;http://x/\x1b\\\r\n"});
  bootstrapHappy(h);
  ASSERT_TRUE(h.d.Bootstrap(Context::Background()));
  EXPECT_NE(h.out.str().find("  mc1: OSD=/dev/sdb local=/dev/sdc\n"), std::string::npos) << h.out.str();
  EXPECT_NE(h.out.str().find("  mc2: OSD=/dev/sdb\\x1b]52;c;ZXZpbA==\\a local=/dev/sdc\\x1b]8;;http://x/\\x1b\\\n"),
            std::string::npos)
      << h.out.str();

  Harness install;
  install.runner.On({"mc1", "snap info lxd", "channels:\n  5.21/stable: 5.21.3\x1b[2J 2024 (30131) 1MB -\n"});
  ASSERT_TRUE(install.d.Install(Context::Background()));
  EXPECT_NE(install.out.str().find("  pinning LXD 5.21.3\\x1b[2J from 5.21/stable to revision 30131\n"),
            std::string::npos)
      << install.out.str();
  for (const auto* out : {&h.out, &install.out}) EXPECT_EQ(out->str().find('\x1b'), std::string::npos);
}

// A node's name is escaped in the progress lines that name it, as in its
// output's label: nothing of it reorders the rest of the line.
TEST(Progress, NodeNamesAreEscapedInTheLinesThatNameThem) {
  Harness h(with(with(testdata::kMicrocloud, "name: mc2", "name: \"mc\\u202e2\""), "name: mc3",
                 "name: \"mc\\u200f3\\u2028\""));
  // An empty node matches every node. The per-node disk answers of bootstrapHappy name mc2 and
  // mc3, which no longer exist under those names here.
  h.runner.On({"", "readlink -f", "/dev/sdb\n/dev/sdc\n"});
  bootstrapHappy(h);
  ASSERT_TRUE(h.d.Bootstrap(Context::Background()));
  for (const char* line : {"  mc1: OSD=/dev/sdb local=/dev/sdc\n", "  mc\\u202e2: OSD=/dev/sdb local=/dev/sdc\n",
                           "  mc\u200f3\\u2028: OSD=/dev/sdb local=/dev/sdc\n"})
    EXPECT_NE(h.out.str().find(line), std::string::npos) << line << h.out.str();
  for (const char* raw : {"\u202e", "\u2028"}) EXPECT_EQ(h.out.str().find(raw), std::string::npos) << raw;
}

// The fingerprint is shown and pinned as it is: only 64 hexadecimal digits pass.
TEST(Site, TheFingerprintIsRefusedUnlessItIsAHexSHA256) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // An empty want stands for a refusal. Whitespace around the answer is trimmed and letter case is
  // kept, but the rest must be exactly 64 digits. The case of 60 digits plus a four-byte escape
  // sequence is 64 bytes long, so a length check alone would let it through, and a space in the
  // middle is not removed.
  const struct {
    std::string answer, want;
  } cases[] = {
      {hex + "\n", hex},
      {"  0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\r\n",
       "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"},
      {hex.substr(1) + "\n", ""},
      {hex + "0\n", ""},
      {"\x1b]52;c;ZXZpbA==\x07" + hex.substr(19), ""},
      {hex.substr(0, 60) + "\x1b[2J", ""},
      {"\x1b]8;;http://evil/\x1b\\" + hex.substr(22), ""},
      {hex.substr(0, 63) + "g", ""},
      {hex.substr(0, 32) + " " + hex.substr(32), ""},
      {std::string(4 << 20, 'a'), ""},
  };
  for (const auto& c : cases) {
    Harness h;
    h.runner.On({"mc1", "certificate_fingerprint", c.answer});
    auto fp = h.d.CertFingerprint(Context::Background());
    // The refusal names the node but does not repeat the answer, which keeps control bytes and a 4
    // MiB reply out of the message.
    EXPECT_EQ(
        fp ? *fp : fp.error().Text(),
        c.want.empty() ? "lxc info on mc1 shows a certificate_fingerprint that is not 64 hexadecimal digits" : c.want)
        << c.answer.substr(0, 80);
  }
}

TEST(Bootstrap, AFailedPreseedWriteStillRemovesItEverywhere) {
  Harness h;
  bootstrapHappy(h);
  // The write fails on one node only, but the removal must be the last script on all three, since
  // the others may already hold the file.
  h.runner.On({"mc2", "PRESEED_EOF", "", true});
  ASSERT_FALSE(h.d.Bootstrap(Context::Background()));
  for (const char* n : {"mc1", "mc2", "mc3"})
    EXPECT_EQ(h.runner.ScriptsTo(n).back(), "rm -f $HOME/.zrk-microcloud/preseed.yaml");
}

TEST(Bootstrap, ACancelledCommandStillRemovesThePreseedEverywhere) {
  Harness h;
  bootstrapHappy(h);
  // Ctrl-C or SIGTERM while the joiners register.
  h.interruptAt = 30000;
  // Uses a cancellable context so that the harness can end it. The removal still has to reach the
  // nodes after that context is gone, so cleanup cannot depend on it.
  auto s = h.d.Bootstrap(Context::Background().WithCancel());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "waiting for the joiners to register: context canceled");
  for (const char* n : {"mc1", "mc2", "mc3"})
    EXPECT_EQ(h.runner.ScriptsTo(n).back(), "rm -f $HOME/.zrk-microcloud/preseed.yaml");
}

TEST(Bootstrap, UnresolvedDisksStopBeforeAnyWrite) {
  Harness h;
  // One name comes back where two disks were asked for. The step must stop before it writes a
  // preseed with a missing device.
  h.runner.On({"", "readlink -f", "/dev/sdb\n"});
  EXPECT_EQ(h.d.Bootstrap(Context::Background()).error().Text(),
            "mc1: cannot resolve its disks to kernel names; check disks in the inventory");
  EXPECT_FALSE(h.runner.Sent("PRESEED_EOF"));
}

TEST(Bootstrap, PoolRepairAndFinalCheck) {
  Harness h;
  // The fifth field makes this rule answer once. The first look at remote-fs finds Pending, and
  // after the pool is recreated the lookup falls through to Created from bootstrapHappy.
  h.runner.On({"mc1", "lxc storage show remote-fs", "Pending\n", false, 1});
  // The trailing space keeps this rule from matching remote-fs as well. An Errored pool is not
  // recreated, as a Pending one is. It is only reported by the final check.
  h.runner.On({"mc1", "lxc storage show remote ", "Errored\n"});
  bootstrapHappy(h);
  auto s = h.d.Bootstrap(Context::Background());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "storage pools not Created: remote=Errored");
  EXPECT_NE(h.out.str().find("  remote-fs pool stuck Pending; recreating it\n"), std::string::npos);
  EXPECT_FALSE(h.runner.Sent("ceph source=lxd_remote --target"));
}

TEST(Preseed, EveryKeyAndQuotedValues) {
  Harness h;
  // mc3 is left out at first to show that a node without resolved disks is an error, not an
  // incomplete preseed.
  std::map<std::string, KernelDisks> disks{{"mc1", {"/dev/sdb", "/dev/sdc"}}, {"mc2", {"/dev/sdb", "/dev/sdc"}}};
  EXPECT_EQ(buildPreseed(h.inv, disks, "pw").error().Text(), "no resolved disks for mc3");
  disks["mc3"] = {"/dev/sdb", "/dev/sdc"};
  // The quote in the passphrase must come out escaped, otherwise it would end the YAML string
  // early.
  auto y = buildPreseed(h.inv, disks, "p\"w");
  ASSERT_TRUE(y);
  EXPECT_EQ(
      y->substr(0, y->find("systems:")),
      "lookup_subnet: \"10.0.0.0/24\"\ninitiator: \"mc1\"\nsession_passphrase: \"p\\\"w\"\nsession_timeout: 3600\n");
  EXPECT_NE(y->find("ceph:\n  cephfs: true\n  public_network: \"10.1.0.0/24\"\n  internal_network: \"10.2.0.0/24\"\n"),
            std::string::npos);
}

TEST(VIP, PrioritiesAndProbe) {
  std::string five = testdata::kMicrocloud;
  for (int i = 4; i <= 5; ++i)
    five = with(five, "networks:",
                fmt::format("  - name: mc{0}\n    management_address: 10.0.0.1{0}\n    ceph_public_address: "
                            "10.1.0.1{0}\n    ovn_uplink_interface: enp5s0\n    disks: {{ceph_osd: "
                            "/dev/sdb, local_pool: [/dev/sdc]}}\nnetworks:",
                            i));
  Harness h(five);
  ASSERT_TRUE(h.d.VIP(Context::Background()));
  // Priorities fall by 50 per node from 200. The fifth would reach 0, which VRRP reserves for a
  // master giving up its role, so it is held at 1.
  const std::vector<std::pair<std::string, std::string>> want = {{"mc1", "MASTER (priority 200)"},
                                                                 {"mc2", "BACKUP (priority 150)"},
                                                                 {"mc3", "BACKUP (priority 100)"},
                                                                 {"mc4", "BACKUP (priority 50)"},
                                                                 {"mc5", "BACKUP (priority 1)"}};
  for (const auto& [node, text] : want) EXPECT_NE(h.runner.ScriptsTo(node).at(0).find(text), std::string::npos) << node;
  EXPECT_EQ(h.dialed, (std::vector<std::string>{"10.0.0.100:8443"}));
  EXPECT_TRUE(h.sleeps.empty());

  Harness never;
  never.dialOK = false;
  EXPECT_EQ(
      never.d.VIP(Context::Background()).error().Text(),
      "the LXD API does not answer on the VIP 10.0.0.100:8443; check keepalived with 'journalctl -u keepalived' on "
      "the nodes");
  // Here a sleep follows every failed dial, the last one included, so both counts are 15. The poll
  // helper, by contrast, sleeps once less than it checks.
  EXPECT_EQ(never.dialed.size(), 15u);
  EXPECT_EQ(never.sleeps.size(), 15u);
}

// Answers for a Dataplane run that succeeds. The OSD tree also has a host called "other", which is
// not in the inventory, so that tests can see its OSD left alone.
void dataplaneHappy(Harness& h) {
  h.runner.On({"mc1", "microcloud cluster list", "ONLINE\nONLINE\nONLINE\n"});
  h.runner.On({"mc1", "osd tree",
               R"({"nodes":[{"id":-2,"name":"mc1","type":"host","children":[0]},{"id":0,"name":"osd.0","type":"osd"},
                  {"id":-3,"name":"other","type":"host","children":[1]},{"id":1,"name":"osd.1","type":"osd"}]})"});
  h.runner.On({"mc1", "osd stat", R"({"num_osds":3,"num_up_osds":3})"});
  h.runner.On({"mc1", "lr-list", "neutron-abc\n"});
}

TEST(Dataplane, ShellAndSQLTextsComeFromParsedValues) {
  Harness h;
  dataplaneHappy(h);
  ASSERT_TRUE(h.d.Dataplane(Context::Background()));
  // The SQL needs single quotes inside a single-quoted shell argument, so each one is written as
  // '\'', which closes the string, adds a literal quote and opens it again.
  EXPECT_TRUE(
      h.runner.Sent("sudo microceph cluster sql 'UPDATE config SET value='\\''10.1.0.0/24,10.0.0.0/24'\\'' WHERE "
                    "key='\\''public_network'\\'''"));
  // osd.0 belongs to mc1 in the tree and gets that node's Ceph public address. osd.1 sits on a
  // host outside the inventory and must get no setting.
  EXPECT_TRUE(h.runner.Sent("sudo microceph.ceph config set osd.0 public_addr '10.1.0.11'"));
  EXPECT_FALSE(h.runner.Sent("osd.1 public_addr"));
  EXPECT_TRUE(h.runner.Sent("router='neutron-abc'"));
  EXPECT_TRUE(h.runner.Sent("for i in $(seq 200 202)"));
  EXPECT_TRUE(h.runner.Sent("dnat_and_snat '192.168.8.50' '10.234.20.50'"));
  EXPECT_NE(h.out.str().find("  DNAT rules added (Kubernetes API 192.168.8.50 -> 10.234.20.50)\n"), std::string::npos);
  EXPECT_EQ(std::count(h.sleeps.begin(), h.sleeps.end(), 3000), 3);
}

TEST(Dataplane, DNATOutcomes) {
  {
    Harness h;
    dataplaneHappy(h);
    h.runner.On({"mc1", "lr-nat-add", "", true});
    auto s = h.d.Dataplane(Context::Background());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "adding DNAT rules: mc1: exit status 1");
    EXPECT_EQ(h.out.str().find("DNAT rules added"), std::string::npos);
  }
  {
    Harness h;
    // A blank router list wins over the one in dataplaneHappy. Having no router is a reason to
    // skip the DNAT rules, not a failure.
    h.runner.On({"mc1", "lr-list", "\n"});
    dataplaneHappy(h);
    ASSERT_TRUE(h.d.Dataplane(Context::Background()));
    EXPECT_NE(h.out.str().find("  DNAT skipped: no OVN logical router\n"), std::string::npos);
    EXPECT_EQ(h.out.str().find("DNAT rules added"), std::string::npos);
  }
  {
    // A /23 covers two values of the third octet, so a last octet such as 50 no longer identifies
    // a single address and the mapping is refused.
    Harness h(with(testdata::kMicrocloud, "gateway: 10.234.20.1/24", "gateway: 10.234.20.1/23"));
    dataplaneHappy(h);
    EXPECT_EQ(h.d.Dataplane(Context::Background()).error().Text(),
              "dnat_host_range maps by last octet, so the uplink and overlay networks must be /24");
  }
  {
    Harness h;
    h.runner.On({"mc1", "microcloud cluster list", "ONLINE ONLINE"});
    EXPECT_EQ(h.d.Dataplane(Context::Background()).error().Text(), "only 2 of 3 MicroCloud members are ONLINE");
  }
}

// Each wait of the site stops after its own number of checks, with one
// sleep fewer, and names what never happened; the sleeps are recorded, not
// slept.
TEST(SiteWaits, GiveUpAfterTheirAttempts) {
  struct Case {
    std::string name;
    FakeRunner::Rule stuck;  // the answer that never lets the wait end
    bool dataplane;          // else Bootstrap
    std::string check;       // a part of the polled command
    int attempts;
    std::vector<long> sleeps;  // every sleep of the step, in order
    std::string diagnostics;   // a part of what runs before the failure, or ""
    std::string want;
  };
  // Builds the expected sleeps as those made earlier in the step plus n of the wait itself.
  // then({30000}, 35, 5000) is the joiners' wait followed by the 35 pauses between 36 checks.
  auto then = [](std::vector<long> before, std::size_t n, long ms) {
    before.insert(before.end(), n, ms);
    return before;
  };
  const Case cases[] = {
      {"daemon",
       {"mc2", "sudo microcloud status", "", true},
       false,
       "sudo microcloud status",
       30,
       then({}, 29, 2000),
       "",
       "microcloud daemon not ready: gave up after 30 attempts"},
      {"cluster members",
       {"", "lxc cluster list 2>&1", "mc1 ONLINE\nmc2 ONLINE\nmc3 OFFLINE\n"},
       false,
       "lxc cluster list 2>&1",
       36,
       then({30000}, 35, 5000),
       "lxd/logs/lxd.log",
       "the LXD cluster never reported 3 ONLINE members"},
      {"CephFS",
       {"mc1", "mount --fstab", "", true},
       false,
       "mount --fstab",
       24,
       then({30000}, 23, 5000),
       "sudo microceph.ceph fs status",
       "CephFS never became mountable"},
      {"OSDs",
       {"mc1", "osd stat", R"({"num_osds":3,"num_up_osds":2})"},
       true,
       "osd stat",
       12,
       then({3000, 3000, 3000}, 11, 5000),
       "",
       "not every OSD came back up after the restart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.runner.On(c.stuck);  // first, so that it wins over the answers of a good run
    if (c.dataplane)
      dataplaneHappy(h);
    else
      bootstrapHappy(h);
    auto s = c.dataplane ? h.d.Dataplane(Context::Background()) : h.d.Bootstrap(Context::Background());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
    EXPECT_EQ(h.sleeps, c.sleeps);
    int checks = 0;
    // An empty node in the rule counts matching calls to any node. The output condition leaves out
    // calls that have that flag unset.
    for (const auto& call : h.runner.Calls())
      if (call.output && (c.stuck.node.empty() || call.node == c.stuck.node) &&
          call.script.find(c.check) != std::string::npos)
        ++checks;
    EXPECT_EQ(checks, c.attempts);
    if (!c.diagnostics.empty()) {
      EXPECT_TRUE(h.runner.Sent(c.diagnostics));
    }
    // Giving up inside Bootstrap must still remove the preseed. The daemon wait fails before the
    // joiners' sleep, so this covers an early exit as well as late ones.
    if (!c.dataplane) {
      const auto scripts = h.runner.ScriptsTo("mc2");
      EXPECT_NE(std::find(scripts.begin(), scripts.end(), "rm -f $HOME/.zrk-microcloud/preseed.yaml"), scripts.end());
    }
  }
}

// Ctrl-C or SIGTERM during any wait of the site: the step ends there with
// what it waited for and the context's error, an error the step runner
// shows as the step's; it names no node as failed, and neither goes on to
// what followed the wait nor runs the diagnostics of a wait that gave up.
TEST(SiteWaits, AnInterruptedWaitEndsTheStepAndSaysWhatItWaitedFor) {
  enum Step { kBootstrap, kVIP, kDataplane };
  struct Case {
    std::string name;
    std::optional<FakeRunner::Rule> stuck;  // what keeps the wait going, if it needs more than its first sleep
    Step step;
    long sleep;  // the length of the sleep that is interrupted
    std::string want;
  };
  const Case cases[] = {
      {"daemon", FakeRunner::Rule{"mc2", "sudo microcloud status", "", true}, kBootstrap, 2000,
       "waiting for the microcloud daemon: context canceled"},
      {"joiners", std::nullopt, kBootstrap, 30000, "waiting for the joiners to register: context canceled"},
      {"cluster members", FakeRunner::Rule{"", "lxc cluster list 2>&1", "mc1 ONLINE\n"}, kBootstrap, 5000,
       "waiting for 3 ONLINE LXD cluster members: context canceled"},
      {"CephFS", FakeRunner::Rule{"mc1", "mount --fstab", "", true}, kBootstrap, 5000,
       "waiting for a kernel CephFS mount to work: context canceled"},
      {"VIP", std::nullopt, kVIP, 2000, "waiting for the LXD API on the VIP 10.0.0.100:8443: context canceled"},
      {"monitors", std::nullopt, kDataplane, 3000, "waiting for the Ceph monitors to restart: context canceled"},
      {"OSDs", FakeRunner::Rule{"mc1", "osd stat", R"({"num_osds":3,"num_up_osds":2})"}, kDataplane, 5000,
       "waiting for every OSD to come back up: context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.stuck) h.runner.On(*c.stuck);
    // Without this the VIP would answer the first dial and its wait would finish without any sleep
    // to interrupt.
    h.dialOK = false;
    if (c.step == kDataplane)
      dataplaneHappy(h);
    else
      bootstrapHappy(h);
    // Some waits share a length, such as the 5000 ms of the cluster members and CephFS. The stuck
    // rule decides which one sleeps, since the others succeed on their first check.
    h.interruptAt = c.sleep;
    const Context ctx = Context::Background().WithCancel();
    auto s = c.step == kBootstrap ? h.d.Bootstrap(ctx) : c.step == kVIP ? h.d.VIP(ctx) : h.d.Dataplane(ctx);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
    // The type lets a caller tell an interruption from a failed step without reading the message.
    EXPECT_TRUE(s.error().Has<InterruptedWait>());
    // Nothing waited for after it: another node's poll that ended at the
    // same moment may have begun the same sleep, but none slept again.
    const auto first = std::find(h.sleeps.begin(), h.sleeps.end(), c.sleep);
    ASSERT_NE(first, h.sleeps.end());
    EXPECT_TRUE(std::all_of(first, h.sleeps.end(), [&](long ms) { return ms == c.sleep; }));
    // At most one such sleep per node, as the three nodes are polled on their own threads.
    EXPECT_LE(h.sleeps.end() - first, 3);
    if (c.step == kBootstrap) {
      for (const char* n : {"mc1", "mc2", "mc3"}) {
        const auto scripts = h.runner.ScriptsTo(n);
        EXPECT_NE(std::find(scripts.begin(), scripts.end(), "rm -f $HOME/.zrk-microcloud/preseed.yaml"), scripts.end())
            << n;
      }
    }
  }
}

TEST(OSDTree, HostsAndOrphans) {
  auto m = osdHostsFromTree(
      R"({"nodes":[{"id":-1,"type":"host","name":"a","children":[0,1]},{"id":0,"type":"osd"},{"id":1,"type":"osd"}]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(1), "a");
  // An OSD that is no host's child is an error, because its address could not be chosen.
  EXPECT_EQ(osdHostsFromTree(R"({"nodes":[{"id":4,"type":"osd"}]})").error().Text(),
            "osd.4 has no host in the OSD tree");
  EXPECT_TRUE(osdHostsFromTree("{").error().Text().starts_with("parsing ceph osd tree: "));
  auto p = ParsePrefix("192.168.8.77/24");
  ASSERT_TRUE(p);
  EXPECT_EQ(prefix3(*p), "192.168.8");
}

TEST(Poll, AttemptsAndSleeps) {
  Harness h;
  int checks = 0;
  EXPECT_EQ(
      h.d.poll(Context::Background(), 3, std::chrono::milliseconds(5), [&] { return ++checks > 5; }).error().Text(),
      "gave up after 3 attempts");
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(h.sleeps.size(), 2u);
  h.sleeps.clear();
  EXPECT_TRUE(h.d.poll(Context::Background(), 1, std::chrono::milliseconds(5), [] { return true; }));
  EXPECT_TRUE(h.sleeps.empty());
  auto ctx = Context::Background().WithCancel();
  ctx.Cancel();
  // The check would pass, but a context that has already ended wins over it.
  EXPECT_EQ(h.d.poll(ctx, 3, std::chrono::milliseconds(5), [] { return true; }).error().Text(), "context canceled");
}

TEST(SingleNode, PurgeStopsOnRBDsAndBootstrapOrder) {
  auto inv = ParseSingleNodeInventory(testdata::kSingleNode);
  ASSERT_TRUE(inv);
  FakeRunner runner;
  std::ostringstream out;
  SingleNodeDeployer sn(*inv, runner, out, [](const Context&, std::chrono::milliseconds) { return Status{}; });
  // Answers once: the first purge finds one mapping and stops, while the second, on the same
  // deployer, sees none and completes.
  runner.On({"", "wc -l", "1\n", false, 1});
  EXPECT_EQ(sn.Purge(Context::Background()).error().Text(),
            "kernel-mapped RBDs could not be released on host1: reboot it and run again");
  EXPECT_FALSE(runner.Sent("devices wiped"));
  ASSERT_TRUE(sn.Purge(Context::Background()));
  EXPECT_EQ(out.str(), "  purged\n");

  FakeRunner r2;
  std::ostringstream o2;
  SingleNodeDeployer b(*inv, r2, o2, [](const Context&, std::chrono::milliseconds) { return Status{}; });
  ASSERT_TRUE(b.Bootstrap(Context::Background()));
  std::vector<std::string> marks;
  for (const auto& c : r2.Calls())
    for (const char* m : {"lxd init --preseed", "cluster bootstrap", "enable rgw", "lxc storage create remote ceph",
                          "mgr module disable dashboard"})
      if (c.script.find(m) != std::string::npos) marks.push_back(m);
  // Comparing the whole list checks that each mark appears exactly once as well as in this order.
  EXPECT_EQ(marks, (std::vector<std::string>{"lxd init --preseed", "cluster bootstrap", "enable rgw",
                                             "lxc storage create remote ceph", "mgr module disable dashboard"}));
  EXPECT_EQ(o2.str(), "  Ceph dashboard off\n");
}

TEST(Site, URLsNamesAndAttributes) {
  // An IPv6 address needs brackets in a URL, or its colons would run into the port.
  EXPECT_EQ(lxdURL("fd00::100"), "https://[fd00::100]:8443");
  EXPECT_EQ(lxdURL("10.0.0.5"), "https://10.0.0.5:8443");
  Harness m;
  EXPECT_EQ(m.d.AccountName("c1"), "microcloud-c1");
  EXPECT_EQ(json::Value(m.d.AccountAttributes()).dump(), R"({"cluster":true,"dev_mode":true,"microcloud":true})");
  EXPECT_EQ(m.d.SettingsTemplate().error().Text(),
            "reading settings template: open settings.yaml: no such file or directory");

  m.runner.On({"mc1", "trust add", "\nTOKEN-1\n\n"});
  // A blank answer gets its own message, different from the one for a value that is not 64
  // hexadecimal digits.
  m.runner.On({"mc1", "certificate_fingerprint", "  \n"});
  EXPECT_EQ(*m.d.TrustToken(Context::Background(), "c1"), "TOKEN-1");
  EXPECT_TRUE(m.runner.Sent("sudo lxc config trust add --name 'corvane-c1'"));
  EXPECT_EQ(m.d.CertFingerprint(Context::Background()).error().Text(),
            "lxc info on mc1 shows no certificate_fingerprint");
}

}  // namespace
}  // namespace zrk::microcloud
