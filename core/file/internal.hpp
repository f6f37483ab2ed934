#pragma once
// What the parts of the file layer share: descriptors, the owner of a store
// that root works in, the registry of what is written unlocked. Not for
// callers outside core/file.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk::file::detail {

// A descriptor closed with the value.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The answers of a file system that cannot lock at all: the lock is then
// left out.
inline bool locksRefused(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// Who what root makes in `dir` is given to: the owner of the nearest
// directory from `dir` up that is not root's (a run under sudo in a user's
// store, even in a folder an earlier run left as root's). Nothing when not
// run as root, or when the whole path is root's.
struct Owner {
  uid_t uid;
  gid_t gid;
};
std::optional<Owner> storeOwner(const std::filesystem::path& dir);

// Run as root in a user's store, what is made there is given to the user:
// no leftover of root's stands in the way of the user's next command.
void giveToStoreOwner(int fd, const std::filesystem::path& dir);

// Run as root in a user's store: the directory, the folders of root's above
// it up to the user's, and what is in it, are given to the user.
void mendStore(const std::filesystem::path& dir);

// Where flock is refused, temporaries are not locked while written. This
// process's own are known by their file; the others in a directory are
// stale while this process holds the directory's lock by link, since every
// writer of a store's files holds it.
struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};
struct Unlocked {
  std::mutex m;
  std::multiset<FileKey> heldDirs;
  std::set<FileKey> ownTemporaries;
};
Unlocked& unlocked();

// Writes all of `data` to `fd`; errors name `path`.
Status writeAll(int fd, std::string_view data, const std::filesystem::path& path);

}  // namespace zrk::file::detail
