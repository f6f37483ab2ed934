// The profile store and token files under invocations side by side, kills
// part way, read-only token directories and hand-made links.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/platform/tests/profile_support.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "testing/read_only.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::ReadText;
using testutil::StartedZrk;
using testutil::TempHome;

// Names of temporaries of atomic writes anywhere under `dir`.
std::vector<std::string> temporariesUnder(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error_code overload a directory that can't be opened gives an empty result instead of
  // an exception.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().starts_with(file::kTempPrefix)) found.push_back(it->path().string());
  return found;
}

// Gives nothing both for text that doesn't parse, such as a file cut short, and for valid JSON
// that isn't an object, since the store maps profile names to their settings.
std::optional<json::Value> decoded(const std::string& text) {
  auto v = json::Parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

// A failed stat gives 0, so a missing file can't pass for one with mode 0600. The mask keeps the
// setuid, setgid and sticky bits along with the permissions, and stat follows links.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every process is started before the first Wait, so the creates overlap on one config.json. If
// two of them read the same old store and each wrote back its own addition, the later write would
// drop the other's profile.
TEST(ProfileStoreE2E, ConcurrentCreatesLoseNoProfile) {
  TempHome home;
  constexpr int kRuns = 32;
  std::vector<std::unique_ptr<StartedZrk>> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "p" + std::to_string(i);
    runs.push_back(std::make_unique<StartedZrk>(
        home.Dir(), std::vector<std::string>{"profile", "create", name, "--corvane-url", "https://" + name + ".test"}));
  }
  for (int i = 0; i < kRuns; ++i) {
    auto r = runs[static_cast<std::size_t>(i)]->Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("Profile 'p" + std::to_string(i) + "' created\n"));
  }
  auto cfg = decoded(ReadText(home.Zrk() / "config.json"));
  ASSERT_TRUE(cfg);
  // With 32 runs the store must hold 33 entries. The size rules out extra names, and the loop
  // below finds any that were lost.
  EXPECT_EQ(cfg->size(), static_cast<std::size_t>(kRuns) + 1);  // and "default"
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "p" + std::to_string(i);
    ASSERT_TRUE(cfg->contains(name)) << name;
    EXPECT_EQ((*cfg)[name]["corvane_url"], "https://" + name + ".test");
  }
  EXPECT_EQ(modeOf(home.Zrk() / "config.json"), 0600u);
  EXPECT_EQ(temporariesUnder(home.Zrk()), std::vector<std::string>{});

  // Switching the active profile side by side leaves one whole name.
  runs.clear();
  // Which of the eight runs writes last is not fixed, so the check is only that the file holds
  // exactly one stored name. A mixture of two writes would not be a key of the store.
  for (int i = 0; i < 8; ++i)
    runs.push_back(
        std::make_unique<StartedZrk>(home.Dir(), std::vector<std::string>{"profile", "use", "p" + std::to_string(i)}));
  for (auto& run : runs) EXPECT_EQ(run->Wait().status, 0);
  const std::string active = ReadText(home.Zrk() / "active_profile");
  EXPECT_TRUE(cfg->contains(active)) << active;
}

TEST(ProfileStoreE2E, KilledCreatesLeaveADecodableStore) {
  TempHome home;
  ASSERT_EQ(testutil::runZrk(home.Dir(), {"profile", "create", "base", "--activate"}).status, 0);
  // Names the store must hold from here on. A create joins the set only once it has exited with
  // status 0.
  std::set<std::string> completed = {"default", "base"};
  // Kills spread over the whole run, from start-up to the last write.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "k" + std::to_string(i);
    StartedZrk run(home.Dir(), {"profile", "create", name, "--activate", "--corvane-url", "https://" + name + ".test"});
    // The delay grows by 800 microseconds a round, from 0 to 47.2 milliseconds in the last, so the
    // kill lands at a different point each time.
    std::this_thread::sleep_for(std::chrono::microseconds(800 * i));
    run.Kill();
    auto r = run.Wait();
    // The kill may arrive after the program has finished, so the exit status decides. For a run
    // that was cut off, the profile may or may not be in the store, and neither outcome is
    // checked.
    if (r.status == 0) completed.insert(name);

    auto cfg = decoded(ReadText(home.Zrk() / "config.json"));
    ASSERT_TRUE(cfg) << "after kill " << i << ": " << ReadText(home.Zrk() / "config.json");
    for (const auto& done : completed) EXPECT_TRUE(cfg->contains(done)) << done;
    const std::string active = ReadText(home.Zrk() / "active_profile");
    // Creating with --activate changes two files, and a kill can fall between the writes. The
    // active name must never point at a profile that config.json lacks.
    EXPECT_TRUE(cfg->contains(active)) << "active profile " << active;
  }
  // The next writes of both files leave no temporary behind.
  auto r = testutil::runZrk(home.Dir(), {"profile", "create", "after", "--activate"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(temporariesUnder(home.Zrk()), std::vector<std::string>{});
  auto cfg = decoded(ReadText(home.Zrk() / "config.json"));
  ASSERT_TRUE(cfg);
  for (const auto& done : completed) EXPECT_TRUE(cfg->contains(done)) << done;
}

TEST(ProfileStoreE2E, SymlinkedConfigIsWrittenThroughTheLink) {
  TempHome home;
  const fs::path real = fs::path(home.Dir()) / "dotfiles" / "zrk-config.json";
  testutil::WriteText(real, R"({"default":{"corvane_url":"https://app.corvane.example"}})");
  fs::create_directories(home.Zrk());
  // A relative target is resolved from the directory that holds the link, so this reaches the file
  // above only while home.Zrk() sits directly inside home.Dir().
  fs::create_symlink("../dotfiles/zrk-config.json", home.Zrk() / "config.json");

  auto r = testutil::runZrk(home.Dir(), {"profile", "create", "dev", "--corvane-url", "https://dev.test"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Renaming a new file onto the link's own path would replace the link with a regular file and
  // leave the real one unchanged. This check and the read of the real file below rule that out.
  EXPECT_TRUE(fs::is_symlink(home.Zrk() / "config.json"));
  auto cfg = decoded(ReadText(real));
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)["dev"]["corvane_url"], "https://dev.test");
  EXPECT_TRUE(cfg->contains("default"));
}

class TokenStoreE2E : public testutil::PlatformHomeTest {};

TEST_F(TokenStoreE2E, LogoutRemovesStaleTemporaries) {
  SignIn(signintest::UserJWT(3600), "r1", "i1");
  // The name starts with the prefix of atomic writes, as if a write of the refresh token had been
  // cut off before its rename.
  const fs::path stale = ProfileDir() / (std::string(file::kTempPrefix) + "refresh.token.Q1w2E3");
  testutil::WriteText(stale, "a refresh token cut short");
  testutil::WriteText(ProfileDir() / "clusters" / "c1" / "access.token", "c");

  auto r = Zrk({"logout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signed out user: ada@example.org\n");
  // Nothing is left but the profile's lock file.
  std::vector<std::string> left;
  // The listing is not recursive but includes directories, so a clusters directory left behind
  // would show up here even if it were empty.
  for (const auto& e : fs::directory_iterator(ProfileDir())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".lock"});
}

TEST_F(TokenStoreE2E, LogoutInReadOnlyTokenDirectoryFails) {
  SignIn(signintest::UserJWT(3600), "r1", "i1");
  // Sign-in has to come first, since the tokens can't be written once the directory is read-only.
  // The mount object stays in scope to the end, so whoami below runs under it too.
  testkit::ReadOnlyMount ro(ProfileDir());
  // Outside a mount namespace the case is skipped, but inside one a failed mount is an error, so
  // the test can't quietly drop out where it is able to run.
  if (!testkit::InMountNs()) GTEST_SKIP() << ro.Why();
  ASSERT_TRUE(ro.Ok()) << ro.Why();

  auto r = Zrk({"logout"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: signing out: remove " + (ProfileDir() / "access.token").string() + ": read-only file system\n");
  // A logout that failed must leave the session usable, not half removed.
  r = Zrk({"whoami", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"logged_in\": true"));
}

}  // namespace
}  // namespace zrk::cmd
