// Every command the deployers send, made from inventories whose free-text
// fields (and the remote answers they read) hold hostile values: each must
// parse (bash -n) and, run by bash with stand-ins for every program on PATH
// that record their argument vectors, hand each value on as one intact
// argument and run nothing it holds.

#include <gtest/gtest.h>

#include <concepts>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/base/strings.hpp"
#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "internal/microcloud/deploy.hpp"
#include "internal/microcloud/tests/fake_runner.hpp"
#include "internal/microcloud/tests/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::microcloud {
namespace {

namespace fs = std::filesystem;
using testdata::FakeRunner;

// The programs the commands and node scripts call; each is a stand-in. A
// command that calls another fails the test ("command not found").
const char* const kPrograms[] = {
    "apt-get",
    "awk",
    "basename",
    "blkid",
    "cat",
    "chmod",
    "cut",
    "date",
    "dmesg",
    "echo",
    "find",
    "grep",
    "head",
    "hostname",
    "id",
    "install",
    "ip",
    "journalctl",
    "ls",
    "lsblk",
    "lsmod",
    "lspci",
    "microceph",
    "microceph.ceph",
    "microcloud",
    "microovn.ovn-nbctl",
    "microovn.ovn-sbctl",
    "microovn.ovs-vsctl",
    "mkdir",
    "mktemp",
    "modprobe",
    "mount",
    "nohup",
    "nproc",
    "paste",
    "pkill",
    "printf",
    "readlink",
    "rm",
    "sed",
    "seq",
    "sleep",
    "snap",
    "sort",
    "stat",
    "sudo",
    "sysctl",
    "systemctl",
    "tail",
    "tee",
    "timeout",
    "tr",
    "udevadm",
    "umount",
    "uniq",
    "wc",
    "wipefs",
    "xargs",
    "zfs",
    "zpool",
};

// Bash runs the command with these stand-ins; echo and printf are disabled as
// built-ins so that they are stand-ins too.
class FakeShell {
 public:
  FakeShell() {
    fs::create_directories(bin());
    fs::create_directories(home());
    fs::create_directories(globDir());
    testkit::WriteText(globDir() / "zrk-glob-hit", "");
    // A file per call: argc, name, arguments, NUL-terminated. -p: no BASH_ENV here.
    const std::string recorder =
        "#!/bin/bash -p\nbuiltin printf '%s\\0' \"$#\" \"${0##*/}\" \"$@\" > \"$FAKE_LOG/$BASHPID.$SRANDOM$SRANDOM\"\n"
        "builtin printf '%s' \"$FAKE_OUT\"\nexit \"$FAKE_STATUS\"\n";
    for (const char* p : kPrograms) write(bin() / p, recorder);
    write(bin() / "zrk-pwned", "#!/bin/bash -p\n: > \"$FAKE_MARK\"\nexit 0\n");
    testkit::WriteText(dir_.Path() / "bash_env", "enable -n echo printf\n");
  }

  fs::path globDir() const { return dir_.Path() / "glob"; }
  fs::path mark() const { return dir_.Path() / "pwned"; }

  struct Call {
    std::vector<std::string> argv;  // the program's name first
  };
  struct Outcome {
    std::string syntax;  // bash -n's complaint, empty when it parses
    std::string err;     // standard error of the run
    bool ended = true;   // within the time allowed
    std::vector<Call> calls;
  };

  // Every stand-in prints `out` and exits with `status`: so the run takes the
  // branches of success, of failure, or of a count of zero.
  Outcome Run(const std::string& text, int status, const std::string& out) {
    Outcome o;
    {
      process::Command c{.program = "/bin/bash", .args = {"-n"}};
      c.stdinText = text;
      c.err = process::Output::Capture();
      if (auto r = process::Run(Context::Background(), c); !r) {
        const auto* ex = r.error().Find<process::ExitError>();
        o.syntax = ex ? ex->result.err : r.error().Text();
        if (o.syntax.empty()) o.syntax = r.error().Text();
      }
    }
    fs::remove_all(log());
    fs::create_directories(log());
    process::Command c{.program = "/bin/bash", .args = {"-s"}};
    c.inheritEnv = false;
    c.set = {"PATH=" + bin().string(),
             "HOME=" + home().string(),
             "FAKE_LOG=" + log().string(),
             "FAKE_MARK=" + mark().string(),
             "FAKE_STATUS=" + std::to_string(status),
             "FAKE_OUT=" + out,
             "BASH_ENV=" + (dir_.Path() / "bash_env").string(),
             "LC_ALL=C"};
    c.stdinText = text;
    c.dir = home().string();
    c.out = process::Output::Capture();
    c.err = process::Output::Capture();
    c.killGrace = std::chrono::milliseconds(100);
    const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(20));
    auto r = process::Run(ctx, c);
    if (r) {
      o.err = r->err;
    } else if (const auto* ex = r.error().Find<process::ExitError>()) {
      o.err = ex->result.err;
      o.ended = ex->result.signal == 0;
    } else {
      o.err = r.error().Text();
      o.ended = !ctx.Err();
    }
    o.calls = calls();
    return o;
  }

 private:
  fs::path bin() const { return dir_.Path() / "bin"; }
  fs::path home() const { return dir_.Path() / "home"; }
  fs::path log() const { return dir_.Path() / "calls"; }

  static void write(const fs::path& p, const std::string& body) {
    testkit::WriteText(p, body);
    fs::permissions(p, fs::perms::owner_all);
  }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (const auto& e : fs::directory_iterator(log())) {
      const std::string data = testkit::ReadText(e.path());
      Call c;
      for (std::size_t at = 0, nul; (nul = data.find('\0', at)) != std::string::npos; at = nul + 1)
        c.argv.push_back(data.substr(at, nul - at));
      EXPECT_GE(c.argv.size(), 2u) << data;
      if (c.argv.size() < 2) continue;
      EXPECT_EQ(c.argv.front(), std::to_string(c.argv.size() - 2)) << data;
      c.argv.erase(c.argv.begin());  // the count
      out.push_back(std::move(c));
    }
    return out;
  }

  testkit::TempDir dir_{"zrk-hostile"};
};

// Hostile values: blanks, both quotes, command substitution, back quotes,
// separators, a newline, quotes that try to end the quoting, a backslash,
// expansions, an option, and a glob (kGlob: the FakeShell's directory, where
// the pattern matches a file); and a device name as udev makes it, UTF-8 and
// an escape in it, which must reach the programs as its bytes.
const char* const kGlob = "<glob>";
const std::string kHostile[] = {
    " zrk  two\twords ",
    "zrk's",
    "zrk \"double\"",
    "zrk$(zrk-pwned)",
    "zrk`zrk-pwned`",
    "zrk; zrk-pwned",
    "zrk && zrk-pwned",
    "zrk | zrk-pwned",
    "zrk\nzrk-pwned",
    "zrk' ; zrk-pwned; '",
    "zrk\\",
    "zrk$HOME${PATH}",
    "-zrk --and=zrk-pwned*",
    kGlob,
    "/dev/disk/by-label/Donn\u00e9es\\x20\u30c7\u30fc\u30bf",
};

// The answers the steps read, some of them the hostile value again.
void answer(FakeRunner& r, const std::string& v, const std::string& lxdChannel) {
  std::string name;
  json::AppendQuoted(name, v);
  const std::string tree = R"({"nodes":[{"type":"host","name":)" + name + R"(,"children":[0]},{"type":"osd","id":0}]})";
  r.On({"", "ls /sys/bus/rbd/devices/", "0\n"});
  r.On({"", "snap info lxd", "channels:\n  " + lxdChannel + ": 5.21.3 2024-09-05 (31333) 105MB -\n"});
  r.On({"", "readlink -f", "/dev/sdb\n/dev/sdc\n"});
  r.On({"", "cluster list", "ONLINE\nONLINE\nONLINE\n"});
  r.On({"", "lxc storage show", "Created\n"});
  r.On({"", "osd tree", tree});
  r.On({"", "osd stat", R"({"num_osds":1,"num_up_osds":1})"});
  r.On({"", "lr-list", v + "\n"});
  r.On({"", "mon dump", R"({"mons":[{"addr":"10.1.0.11:6789/0"}]})"});
  r.On({"", "get-key", "key\n"});
  r.On({"", "lxc config trust add", "token\n"});
  r.On({"", "lxc info", "fp\n"});
}

// The MicroCloud fixture with every free-text field set to `v`; with
// `parsed`, the fields a step parses before it goes on keep their values.
Inventory microcloudWith(const std::string& v, bool parsed) {
  Inventory inv = *ParseInventory(testdata::kMicrocloud);
  for (auto& n : inv.Nodes) {
    n.Name = v;
    n.CephPublicAddress = v;
    n.OVNUplinkInterface = v;
    n.Disks.CephOSD = v;
    n.Disks.LocalPool = {v, v};
  }
  auto& nw = inv.Networks;
  nw.CephPublic.CIDR = nw.CephReplication.CIDR = v;
  nw.OVNUplink.OVNRanges = nw.OVNUplink.KubernetesAPIAddress = nw.OVNOverlay.KubernetesAPIAddress = v;
  inv.Snaps.MicroOVN.Channel = inv.Snaps.MicroCeph.Channel = inv.Snaps.MicroCloud.Channel = v;
  inv.Tuning.TxQueueLenInterfaces = {v};
  inv.SSHUser = v;
  if (!parsed) {
    nw.Management.CIDR = nw.OVNUplink.Gateway = nw.OVNOverlay.Gateway = nw.OVNUplink.DNATHostRange = v;
    inv.Snaps.LXD.Channel = inv.Snaps.LXD.VersionPrefix = v;
  }
  return inv;
}

SingleNodeInventory singleWith(const std::string& v, bool parsed) {
  SingleNodeInventory inv = *ParseSingleNodeInventory(testdata::kSingleNode);
  inv.SSHUser = inv.Node.Name = inv.Node.LXDStorageDevice = inv.Ceph.OSDDisk = v;
  inv.Ceph.OSDLoopSize = inv.Snaps.LXD.Channel = inv.Snaps.MicroCeph.Channel = v;
  if (!parsed) inv.Node.Address = v;
  return inv;
}

// Runs every step of `d` and adds the commands it sent to `out`.
template <class D>
void runAllSteps(D& d, FakeRunner& r, const std::string& v, std::set<std::string>& out) {
  const Context ctx = Context::Background();
  // A step that stops early sends less; every step runs whatever the one before did.
  (void)d.Preflight(ctx);
  (void)d.Purge(ctx);
  (void)d.Install(ctx);
  (void)d.Bootstrap(ctx);
  if constexpr (std::same_as<D, Deployer>) {
    (void)d.VIP(ctx);
    (void)d.Dataplane(ctx);
  }
  (void)d.TrustToken(ctx, v);
  (void)d.CertFingerprint(ctx);
  (void)d.SiteValues(ctx, v);
  for (const auto& c : r.Calls()) out.insert(c.script);
}

// Every command the deployers send for the value, each once.
std::set<std::string> commandsFor(const std::string& v) {
  std::set<std::string> out;
  auto noSleep = [](const Context&, std::chrono::milliseconds) { return Status{}; };
  for (bool parsed : {false, true}) {
    {
      FakeRunner r;
      const Inventory inv = microcloudWith(v, parsed);
      answer(r, v, inv.Snaps.LXD.Channel);
      std::ostringstream progress;
      Deployer d(inv, r, progress, noSleep, [](const std::string&, std::chrono::milliseconds) { return true; });
      runAllSteps(d, r, v, out);
    }
    {
      FakeRunner r;
      answer(r, v, "squid/stable");
      std::ostringstream progress;
      SingleNodeDeployer d(singleWith(v, parsed), r, progress, noSleep);
      runAllSteps(d, r, v, out);
    }
  }
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class HostileValues : public testing::TestWithParam<std::string> {};

TEST_P(HostileValues, EveryRemoteCommandQuotesThem) {
  FakeShell sh;
  const std::string v = GetParam() == kGlob ? (sh.globDir() / "zrk*").string() : GetParam();
  // A command without the value is the same for every value: it is checked
  // once per test program.
  static std::set<std::string> seen;
  // The forms the value takes in commands: as given, and trimmed where an answer is read.
  const std::set<std::string> forms{v, std::string(TrimSpace(v))};
  const auto commands = commandsFor(v);
  ASSERT_GT(commands.size(), 60u);
  std::size_t carrying = 0;
  for (const std::string& text : commands) {
    if (!seen.insert(text).second) continue;
    SCOPED_TRACE("command starting " + firstLine(text));
    std::vector<std::vector<std::string>> args;  // of every stand-in called in any run
    for (const auto& [status, out] : {std::pair{0, ""}, std::pair{1, ""}, std::pair{0, "0\n"}}) {
      auto o = sh.Run(text, status, out);
      EXPECT_EQ(o.syntax, "");
      EXPECT_TRUE(o.ended) << status << " " << out;
      EXPECT_EQ(o.err.find("command not found"), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(sh.mark())) << text;
      fs::remove(sh.mark());
      for (auto& c : o.calls) {
        EXPECT_NE(c.argv.front(), "zrk-pwned");
        for (const auto& a : c.argv) EXPECT_EQ(a.find("zrk-glob-hit"), std::string::npos) << a;
        args.push_back(std::move(c.argv));
      }
    }
    for (const auto& f : forms) {
      if (text.find(ShellQuote(f)) == std::string::npos) continue;
      ++carrying;
      bool intact = false;
      for (const auto& argv : args)
        for (const auto& a : argv) intact = intact || a.find(f) != std::string::npos;
      EXPECT_TRUE(intact) << "the value " << ShellQuote(f) << " reaches no program whole:\n" << text;
    }
  }
  // The value is in most of what is sent: names, disks, networks, channels.
  EXPECT_GE(carrying, 20u);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileValues, testing::ValuesIn(kHostile));

}  // namespace
}  // namespace zrk::microcloud
