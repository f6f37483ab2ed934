// Preloaded (LD_PRELOAD) into the program under test: a file system that
// refuses what some do. ZRK_REFUSE_FLOCK and ZRK_REFUSE_FALLOCATE name an
// errno ("ENOLCK", "EOPNOTSUPP", "EINVAL", "EPERM", "EINTR", "ENOSPC") that
// every flock or fallocate then fails with, as NFS without a lock manager,
// or a FUSE file system, answers. ZRK_REFUSE_FLOCK=EBADF is Linux's NFS
// client, which emulates flock with byte-range locks: an exclusive lock of a
// descriptor not open for writing (every directory's) fails with EBADF, the
// others go through. Unset, the calls go through. ZRK_FAKE_NFS=1 makes
// every file system an NFS one to fstatfs, as a home on NFS looks to a host
// that mounts it with a lock manager.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <cstring>

namespace {

// The errno named by the variable, or 0.
int refusal(const char* variable) {
  const char* name = std::getenv(variable);
  if (!name || !*name) return 0;
  static const struct {
    const char* name;
    int err;
  } kNames[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EINVAL", EINVAL}, {"EPERM", EPERM},
                {"EINTR", EINTR},   {"ENOSPC", ENOSPC},         {"EBADF", EBADF}};
  for (const auto& n : kNames)
    if (std::strcmp(n.name, name) == 0) return n.err;
  return 0;
}

}  // namespace

extern "C" int flock(int fd, int op) noexcept {
  using Flock = int (*)(int, int);
  static const auto next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  if (int err = refusal("ZRK_REFUSE_FLOCK")) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool nfsServes = err == EBADF && ((op & LOCK_EX) == 0 || (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY));
    if (!nfsServes) {
      errno = err;
      return -1;
    }
  }
  return next(fd, op);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t len) noexcept {
  using Fallocate = int (*)(int, int, off_t, off_t);
  static const auto next = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, "fallocate"));
  if (int err = refusal("ZRK_REFUSE_FALLOCATE")) {
    errno = err;
    return -1;
  }
  return next(fd, mode, offset, len);
}

namespace {

template <class Statfs, class Buf>
int fakeNfs(const char* name, int fd, Buf* buf) {
  static const auto next = reinterpret_cast<Statfs>(::dlsym(RTLD_NEXT, name));
  const int rc = next(fd, buf);
  const char* fake = std::getenv("ZRK_FAKE_NFS");
  if (rc == 0 && fake && std::strcmp(fake, "1") == 0) buf->f_type = NFS_SUPER_MAGIC;
  return rc;
}

}  // namespace

extern "C" int fstatfs(int fd, struct statfs* buf) noexcept {
  return fakeNfs<int (*)(int, struct statfs*)>("fstatfs", fd, buf);
}

extern "C" int fstatfs64(int fd, struct statfs64* buf) noexcept {
  return fakeNfs<int (*)(int, struct statfs64*)>("fstatfs64", fd, buf);
}
