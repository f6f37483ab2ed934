// Ordinary bad input given to the built program: files that cannot be read
// behind the file-taking flags, settings files that are not sound YAML,
// profile names that are not one safe path component, and damaged settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/platform/tests/profile_support.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A path that opens for no one, root included: a bound Unix socket.
void makeSocket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

class BadInputE2E : public testutil::PlatformHomeTest {};

TEST_F(BadInputE2E, FileFlagsReportFilesThatCannotBeRead) {
  SignIn();
  struct Bad {
    std::string what;
    fs::path path;
    std::string reason;  // "<op> <path>: <reason>"
  };
  // Short paths: a socket path must fit sun_path.
  testkit::TempDir files("zrk-f");
  const fs::path sock = files.Path() / "sock";
  makeSocket(sock);
  // Far past the bound of a user-named file, without taking the disk.
  const fs::path sparse = files.Path() / "sparse";
  testutil::WriteText(sparse, "");
  fs::resize_file(sparse, std::uintmax_t{2} << 30);
  std::vector<Bad> bad = {
      {"directory", files.Path(), "read " + files.Dir() + ": is a directory"},
      {"file past the bound", sparse, "read " + sparse.string() + ": larger than 64 MiB"},
      {"missing file", files.Path() / "none",
       "open " + (files.Path() / "none").string() + ": no such file or directory"},
      {"unopenable file", sock, "open " + sock.string() + ": no such device or address"},
  };
  if (::geteuid() != 0) {
    const fs::path locked = files.Path() / "locked";
    testutil::WriteText(locked, "{}");
    fs::permissions(locked, fs::perms::none);
    bad.push_back({"unreadable file", locked, "open " + locked.string() + ": permission denied"});
  }
  struct Flag {
    std::vector<std::string> args;  // the file's path follows
    std::string phrase;
  };
  const std::vector<Flag> flags = {
      {{"job", "script", "update", "1", "--json-file"}, "reading JSON file"},
      {{"job", "submission", "create", "-n", "x", "-f"}, "reading JSON file"},
      {{"cloud", "account", "create", "--name", "x", "--provider", "lxd", "--attributes",
        R"({"lxd_server_url":"https://lxd.localhost:8443","lxd_token":"t"})", "--lxd-server-cert"},
       "reading --lxd-server-cert"},
      {{"app", "microcloud", "preflight", "--inventory"}, "reading inventory"},
      {{"app", "lxd-single-node", "preflight", "--inventory"}, "reading inventory"},
      {{"tarnwell-web", "deploy", "c1", "--no-wan", "--client-id", "c1", "--client-secret", "s", "--sssd-password", "p",
        "--provider", "lxd", "--settings-file"},
       "reading settings file"},
  };
  for (const auto& f : flags) {
    for (const auto& b : bad) {
      SCOPED_TRACE(::testing::PrintToString(f.args) + " " + b.what);
      std::vector<std::string> args = f.args;
      args.push_back(b.path.string());
      auto r = Zrk(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr(f.phrase + ": " + b.reason + "\n"));
      EXPECT_THAT(r.err, StartsWith("Error: "));
    }
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(BadInputE2E, SettingsFilesThatAreNotSoundYAMLAreRefusedByEachReader) {
  SignIn();
  // Nine anchors, each of nine aliases of the one before.
  std::string bomb = "a: &a [s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + char(c - 1);
    bomb += "]\n";
  }
  const struct {
    std::string what, text, reason;
  } files[] = {
      {"cycle", "a: &x [s3cr3t, *x]\n", "yaml: line 1: an alias inside the node it refers to"},
      {"alias bomb", bomb, "yaml: line 5: aliases expand to far more nodes than the text holds"},
      {"open quote", "password: \"s3cr3t\nregion: eu-west\nport: 8080\n",
       "yaml: line 1, column 11: wrongly indented double-quoted scalar"},
      {"key twice", "region: eu\npassword: s3cr3t\nregion: us\n",
       R"(yaml: line 3: the key "region" appears twice in one mapping)"},
      {"not UTF-8", "region: eu\npassword: s3cr3t\xff\n", "yaml: line 2: the text is not valid UTF-8"},
      {"too deep", "a: " + std::string(300, '[') + std::string(300, ']') + "\n",
       "yaml: line 1: nested deeper than 256 levels"},
  };
  const struct {
    std::vector<std::string> args;  // the file's path follows
    std::string phrase;
  } readers[] = {
      {{"cluster", "create", "c1", "--settings-file"}, "settings file must be valid YAML or JSON"},
      {{"cluster", "create", "c1", "--config-file"}, "config file must be valid YAML or JSON"},
      {{"tarnwell-web", "deploy", "c1", "--no-wan", "--client-id", "c1", "--client-secret", "s", "--sssd-password", "p",
        "--provider", "lxd", "--settings-file"},
       "parsing YAML settings file"},
  };
  const fs::path path = home.Path() / "settings.yaml";
  for (const auto& r : readers) {
    for (const auto& f : files) {
      SCOPED_TRACE(r.args[0] + " " + r.args.back() + ": " + f.what);
      testutil::WriteText(path, f.text);
      std::vector<std::string> args = r.args;
      args.push_back(path.string());
      auto got = Zrk(args);
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, "Error: " + r.phrase + ": " + f.reason + "\n");
    }
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(BadInputE2E, InvalidProfileNamesAreRefusedByEveryCommand) {
  SignIn();
  // Bait: what a name that climbs out of the token store would reach.
  const fs::path zrk = home.Zrk();
  testutil::WriteText(zrk / "evil" / "access.token", signintest::UserJWT(3600, "bait"));
  testutil::WriteText(zrk / "access.token", signintest::UserJWT(3600, "bait"));
  testutil::WriteText(zrk / "token_cache" / "a" / "b" / "access.token", signintest::UserJWT(3600, "bait"));
  const std::string config = testutil::ReadText(zrk / "config.json");

  const std::vector<std::string> names = {"..", ".", "a/b", "../evil"};
  const std::vector<std::vector<std::string>> commands = {
      {"logout"}, {"whoami"}, {"token"}, {"job", "script", "list"}, {"get-kubeconfig", "--cluster", "c1"},
  };
  for (bool fromFile : {false, true}) {
    for (const auto& name : names) {
      for (const auto& command : commands) {
        SCOPED_TRACE(std::string(fromFile ? "active_profile " : "-p ") + name + " " +
                     ::testing::PrintToString(command));
        std::vector<std::string> args;
        if (fromFile) {
          testutil::WriteText(zrk / "active_profile", name);
        } else {
          args = {"-p", name};
        }
        args.insert(args.end(), command.begin(), command.end());
        auto r = Zrk(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: invalid profile name \"" + name + "\"\n");
      }
    }
  }
  // A name longer than a profile's may be is refused by its size, not taken
  // for the default profile.
  testutil::WriteText(zrk / "active_profile", std::string(5000, 'x'));
  for (const auto& command : commands) {
    SCOPED_TRACE("active_profile of 5000 bytes " + ::testing::PrintToString(command));
    auto r = Zrk(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: read " + (zrk / "active_profile").string() +
                         ": 5000 bytes, larger than a store file may be (4 KiB)\n");
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
  EXPECT_TRUE(fs::exists(zrk / "evil" / "access.token"));
  EXPECT_TRUE(fs::exists(zrk / "access.token"));
  EXPECT_TRUE(fs::exists(zrk / "token_cache" / "a" / "b" / "access.token"));
  EXPECT_TRUE(fs::exists(ProfileDir() / "access.token"));
  EXPECT_EQ(testutil::ReadText(zrk / "config.json"), config);
}

// Garbled settings say nothing about the session: whoami fails with their
// error as every other command does, and the file is left as it is.
TEST_F(BadInputE2E, WhoamiWithGarbledSettingsFails) {
  SignIn();
  testutil::WriteText(home.Zrk() / "config.json", "{broken");
  auto r = Zrk({"whoami", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: loading settings for profile \"default\": reading config.json: invalid character 'b' looking "
            "for beginning of object key string\n");
  EXPECT_EQ(testutil::ReadText(home.Zrk() / "config.json"), "{broken");
}

TEST_F(BadInputE2E, TokenFilesWrittenByHandAndUnreadable) {
  // A line break after the token, as `echo` leaves it, is not part of it.
  const std::string token = signintest::UserJWT(3600);
  SignIn(token + "\n");
  auto r = Zrk({"whoami", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"logged_in\": true"));
  r = Zrk({"token"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, token + "\n");

  // A token file that exists but cannot be read is named, not taken for a
  // signed-out profile.
  fs::remove(ProfileDir() / "access.token");
  fs::create_directory(ProfileDir() / "access.token");
  const std::string want = "read " + (ProfileDir() / "access.token").string() + ": is a directory\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"token"}, {"job", "script", "list"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    r = Zrk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_THAT(r.err, HasSubstr(want));
  }
  // whoami reports no error of its own.
  r = Zrk({"whoami", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"logged_in\": false"));
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

}  // namespace
}  // namespace zrk::cmd
