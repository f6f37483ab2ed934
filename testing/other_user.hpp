#pragma once
// A second user for the tests that run as root: what the program does in
// directories it may write but not read, or that a run under sudo left.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "testing/temp_dir.hpp"

namespace zrk::testkit {

// "nobody" on Debian; only the number is used.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Gives `path` and everything under it to `uid` (links themselves, not
// followed).
inline void GiveTo(const std::filesystem::path& path, uid_t uid = kOtherUid, gid_t gid = kOtherGid) {
  std::error_code ec;
  (void)::lchown(path.c_str(), uid, gid);
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    (void)::lchown(it->path().c_str(), uid, gid);
}

// $HOME for one test: the base of the stores, as root sees them.
class HomeFor {
 public:
  explicit HomeFor(const std::filesystem::path& home) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home.c_str(), 1);
  }
  HomeFor(const HomeFor&) = delete;
  HomeFor& operator=(const HomeFor&) = delete;
  ~HomeFor() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Switches the calling process, a forked child, to `uid` and `gid`, with no
// other groups.
inline bool Become(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Switches the calling process, a forked child, to the other user.
inline bool BecomeOtherUser() { return Become(kOtherUid, kOtherGid); }

// Runs `body` in a child process as `uid` and `gid` and returns what it
// returned: empty when every check held, else what went wrong.
inline std::string RunAs(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const std::string out = Become(uid, gid) ? body() : "could not become uid " + std::to_string(uid);
    (void)!::write(p[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (!WIFEXITED(ws)) return "the child did not finish: " + out;
  return out;
}

// Runs `body` in a child process as the other user (see RunAs).
inline std::string RunAsOtherUser(const std::function<std::string()>& body) {
  return RunAs(kOtherUid, kOtherGid, body);
}

// Why the other user cannot run `path`: the first folder above it that it
// may not enter, or the file itself; empty when it can.
inline std::string BlockedForOtherUser(const std::filesystem::path& path) {
  std::vector<std::string> steps;  // "/", "/a", "/a/b", ..., path
  std::filesystem::path at;
  for (const auto& part : path) steps.push_back((at /= part).string());
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeOtherUser()) ::_exit(255);
    for (std::size_t i = 0; i < steps.size(); ++i)
      if (::access(steps[i].c_str(), X_OK) != 0) ::_exit(static_cast<int>(std::min<std::size_t>(i, 250)));
    ::_exit(254);
  }
  int ws = 0;
  if (pid < 0 || ::waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return "could not check " + path.string();
  const int code = WEXITSTATUS(ws);
  if (code == 254) return "";
  if (code == 255) return "could not become uid 65534";
  const std::size_t i = static_cast<std::size_t>(code);
  return (i + 1 == steps.size() ? "uid 65534 may not run " : "uid 65534 may not enter ") + steps[i];
}

// A copy of `program` that the other user can start, made once per program
// in a folder of mode 0755 of the test's own: the build tree may lie under a
// folder only its owner may enter, as Debian makes homes. Empty when there
// is none, with why in `whyNot`.
inline std::string ProgramForOtherUser(const std::string& program, std::string& whyNot) {
  struct Placed {
    std::unique_ptr<TempDir> dir;
    std::string path, whyNot;
  };
  static std::mutex mu;
  static std::map<std::string, Placed> placed;  // its folders removed at exit
  std::lock_guard lk(mu);
  auto [it, fresh] = placed.try_emplace(program);
  Placed& p = it->second;
  if (fresh) {
    namespace fs = std::filesystem;
    p.dir = std::make_unique<TempDir>("zrk-other-user");
    const fs::path copy = p.dir->Path() / fs::path(program).filename();
    std::error_code ec;
    fs::permissions(p.dir->Path(), fs::perms(0755), ec);
    if (!ec) fs::copy_file(program, copy, ec);
    if (!ec) fs::permissions(copy, fs::perms(0755), ec);
    if (ec) {
      p.whyNot = "copying " + program + " to " + copy.string() + ": " + ec.message();
    } else if (const std::string blocked = BlockedForOtherUser(copy); !blocked.empty()) {
      p.whyNot = blocked + ", on the way to its copy " + copy.string() +
                 " (the temporary folder, TMPDIR, must be one that every user may enter)";
    } else {
      p.path = copy.string();
    }
  }
  whyNot = p.whyNot;
  return p.path;
}

}  // namespace zrk::testkit
