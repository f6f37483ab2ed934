// Runs purge scripts against stand-ins. The fixed host paths of the rendered
// text are moved under a temporary root; sudo (first on PATH) records what it
// is given and runs only stand-ins and harmless file tools for real.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/process/process.hpp"
#include "internal/microcloud/render.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::microcloud {
namespace {

namespace fs = std::filesystem;

// Status is 0 on success, the script's exit code when it exits with an error, and -1 when the run
// fails in another way. In that last case out holds the error's text instead of the script's
// output.
struct Outcome {
  int status = 0;
  std::string out;
};

class ScriptBench {
 public:
  ScriptBench() {
    fs::create_directories(bin());
    // Each call is logged as one line before anything else happens. A first argument containing a
    // slash, or one of the four named tools, is then executed for real; any other command is only
    // recorded and reported as successful.
    Stub(bin() / "sudo", "printf '%s\\n' \"$*\" >> " + (dir_.Path() / "sudo.log").string() +
                             "\ncase \"$1\" in */*|tee|sed|install|rm) exec \"$@\";; esac\nexit 0");
  }
  fs::path Root() const { return dir_.Path() / "root"; }

  void Stub(const fs::path& p, const std::string& body) {
    testkit::WriteText(p, "#!/bin/bash\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  // The lines a stand-in appended to its log (see Log).
  std::vector<std::string> Lines(const std::string& log) const {
    std::vector<std::string> out;
    std::istringstream in(testkit::ReadText(dir_.Path() / log));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Shell code appending the stand-in's arguments to the named log.
  std::string Log(const std::string& log) const { return "echo \"$*\" >> " + (dir_.Path() / log).string(); }

  Outcome Run(std::string_view name) {
    static const Inventory empty;
    auto script = renderScript(name, newScriptData(empty, Node{}));
    EXPECT_TRUE(script);
    process::Command c{.program = "bash", .args = {"-s"}};
    // EXPECT_TRUE does not leave the function, so a failed render must not be dereferenced here;
    // bash then gets an empty script.
    c.stdinText = underRoot(script ? script->Text() : "");
    c.set = {"PATH=" + bin().string() + ":/usr/bin:/bin"};
    // With both streams merged, a check on out also covers error messages.
    c.err = process::Output::ToStdout();
    auto r = process::Run(Context::Background(), c);
    if (r) return {0, r->out};
    const auto* ex = r.error().Find<process::ExitError>();
    return {ex ? ex->result.exitCode : -1, ex ? ex->result.out : r.error().Text()};
  }

 private:
  fs::path bin() const { return dir_.Path() / "bin"; }

  // Inserts the root in front of each fixed path, so /proc/modules becomes <root>/proc/modules.
  // Only ovs-dpctl is listed under /usr/bin, which leaves other programs there, and /bin/bash, at
  // their real paths.
  std::string underRoot(const std::string& text) const {
    static const char* const fixed[] = {"/snap/bin/", "/proc/", "/sys/", "/etc/", "/usr/sbin/", "/usr/bin/ovs-dpctl"};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      for (const char* f : fixed)
        if (text.compare(i, std::char_traits<char>::length(f), f) == 0) {
          out += Root().string();
          break;
        }
      out += text[i];
    }
    return out;
  }

  testkit::TempDir dir_;
};

TEST(ClearOVSDatapaths, StopsEveryProjectsInstancesInTheirProject) {
  ScriptBench b;
  // A stop that reads its standard input must not swallow the rest of the list.
  b.Stub(b.Root() / "snap/bin/lxc", b.Log("lxc.log") +
                                        "\ncase \"$1\" in list) printf 'default,c1\\ncorvane,vm1\\n\\ncorvane,vm2';;"
                                        " stop) cat >/dev/null;; esac");
  testkit::WriteText(b.Root() / "proc/modules", "zfs 6578176 6 - Live 0x0000000000000000\n");
  auto r = b.Run("purge_clear_ovs_datapaths.sh");
  EXPECT_EQ(r.status, 0) << r.out;
  // The list output has a blank line and no newline at its end: the blank must produce no stop,
  // and vm2 must still get one.
  EXPECT_EQ(b.Lines("lxc.log"), (std::vector<std::string>{
                                    "list --all-projects --format csv -c en",
                                    "stop --force --project default c1",
                                    "stop --force --project corvane vm1",
                                    "stop --force --project corvane vm2",
                                }));
}

// The third column of /proc/modules is the use count. Clearing is expected at 3, but not at 0 or
// when the module is absent.
TEST(ClearOVSDatapaths, ClaimsClearedOnlyWhenItCleared) {
  struct Case {
    std::string modules;
    bool clears;
  };
  for (const auto& c : std::vector<Case>{
           {"zfs 6578176 6 - Live 0x0\n", false},
           {"openvswitch 188416 0 - Live 0x0\n", false},
           {"openvswitch 188416 3 nsh, Live 0x0\n", true},
       }) {
    ScriptBench b;
    testkit::WriteText(b.Root() / "proc/modules", c.modules);
    // The directory exists beforehand, so the final check that policy-rc.d is absent can't pass
    // merely because there was nowhere to write it.
    fs::create_directories(b.Root() / "usr/sbin");
    b.Stub(b.Root() / "usr/bin/ovs-dpctl",
           b.Log("dpctl.log") + "\n[ \"$1\" = dump-dps ] && echo system@ovs-system; exit 0");
    auto r = b.Run("purge_clear_ovs_datapaths.sh");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.clears ? "OVS datapaths cleared\n" : "") << c.modules;
    // When nothing is to be cleared, not even dump-dps may be called.
    EXPECT_EQ(b.Lines("dpctl.log"), c.clears ? (std::vector<std::string>{"dump-dps", "del-dp system@ovs-system"})
                                             : std::vector<std::string>{})
        << c.modules;
    EXPECT_FALSE(fs::exists(b.Root() / "usr/sbin/policy-rc.d"));
  }
}

TEST(ReleaseRBD, LeavesTheVerdictToTheCaller) {
  ScriptBench b;
  for (const char* id : {"0", "1"}) fs::create_directories(b.Root() / "sys/bus/rbd/devices" / id);
  // The kernel refuses the unmap: writing to it fails.
  fs::create_directories(b.Root() / "sys/bus/rbd/remove_single_major");
  testkit::WriteText(b.Root() / "etc/fstab", "/swap.img none swap sw 0 0\nUUID=1 / ext4 defaults 0 1\n");
  auto r = b.Run("purge_release_rbd.sh");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("RBD mappings released"), std::string::npos) << r.out;
  int unmaps = 0;
  // Each log line that names the file adds one, so a count of 2 shows that the first refusal did
  // not stop the attempt for the second device.
  for (const auto& l : b.Lines("sudo.log")) unmaps += l.find("remove_single_major") != std::string::npos;
  EXPECT_EQ(unmaps, 2);
  // Only the swap entry goes; the root file system's line must survive unchanged.
  EXPECT_EQ(testkit::ReadText(b.Root() / "etc/fstab"), "UUID=1 / ext4 defaults 0 1\n");
}

}  // namespace
}  // namespace zrk::microcloud
