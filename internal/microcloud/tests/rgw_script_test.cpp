// Runs the gateway script against stand-in programs in a temporary
// directory (first on PATH; sudo among them), never against real tools.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/process/process.hpp"
#include "internal/microcloud/render.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::microcloud {
namespace {

// The script's exit status with its stdout and stderr in one text.
struct Outcome {
  int status = 0;
  std::string out;
};

Outcome runRGW(const std::string& enableExit, const std::string& createExit, bool userAppears) {
  testkit::TempDir dir;
  const auto bin = dir.Path() / "bin";
  std::filesystem::create_directories(bin);
  auto stub = [&](const std::string& name, const std::string& body) {
    testkit::WriteText(bin / name, "#!/bin/bash\n" + body + "\n");
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  };
  const std::string state = (dir.Path() / "created").string();
  stub("sudo", "exec \"$@\"");
  // Returns at once, so waits in the script cost the test no time.
  stub("sleep", "exit 0");
  stub("microceph", "case \"$1\" in enable) exit " + enableExit + ";; status) echo 'Services: mds, mgr, mon';; esac");
  // Reports an active daemon in each run, even when enabling failed, so the noGateway case fails
  // through the exit status of enable.
  stub("microceph.ceph", "echo '    rgw: 1 daemon active'");
  stub("microceph.radosgw-admin",
       "case \"$1 $2\" in\n"
       "  'user info') [ -e " +
           state +
           " ] && exit 0; exit 22;;\n"
           "  'user create') " +
           std::string(userAppears ? "touch " + state + "; " : "") + "exit " + createExit +
           ";;\n"
           "esac");
  static const Inventory empty;
  auto script = renderScript("bootstrap_rgw.sh", newScriptData(empty, Node{}));
  EXPECT_TRUE(script);
  process::Command c{.program = "bash", .args = {"-s"}};
  c.stdinText = script->Text();
  c.set = {"PATH=" + bin.string() + ":/usr/bin:/bin"};
  c.err = process::Output::ToStdout();
  auto r = process::Run(Context::Background(), c);
  if (r) return {0, r->out};
  const auto* ex = r.error().Find<process::ExitError>();
  // Without an exit status the result is -1, which matches neither the 0 nor the 1 the test
  // expects.
  return {ex ? ex->result.exitCode : -1, ex ? ex->result.out : r.error().Text()};
}

TEST(RGWScript, ExitStatusFollowsTheGatewayAndTheUser) {
  auto ok = runRGW("0", "0", true);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("S3 user corvane created"), std::string::npos) << ok.out;

  auto noGateway = runRGW("1", "0", true);
  EXPECT_EQ(noGateway.status, 1) << noGateway.out;
  EXPECT_EQ(noGateway.out.find("S3 user corvane created"), std::string::npos);

  // The script ends with 1, not with the 3 that the create command returned.
  auto createFails = runRGW("0", "3", false);
  EXPECT_EQ(createFails.status, 1) << createFails.out;
  EXPECT_EQ(createFails.out.find("S3 user corvane created"), std::string::npos);

  // Creation reports success but the lookup still finds no user, which must count as a failure.
  auto userMissing = runRGW("0", "0", false);
  EXPECT_EQ(userMissing.status, 1) << userMissing.out;
  EXPECT_EQ(userMissing.out.find("S3 user corvane created"), std::string::npos);
}

}  // namespace
}  // namespace zrk::microcloud
