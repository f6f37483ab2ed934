#pragma once
// A second user for the tests that run as root: what the program does in
// directories it may write but not read, or that a run under sudo left.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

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

// Switches the calling process, a forked child, to the other user.
inline bool BecomeOtherUser() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherGid) == 0 && ::setuid(kOtherUid) == 0;
}

// Runs `body` in a child process as the other user and returns what it
// returned: empty when every check held, else what went wrong.
inline std::string RunAsOtherUser(const std::function<std::string()>& body) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const std::string out = BecomeOtherUser() ? body() : std::string("could not become uid 65534");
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

}  // namespace zrk::testkit
