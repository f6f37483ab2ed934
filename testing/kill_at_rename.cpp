// Preloaded (LD_PRELOAD) into the program under test: a crash at a known
// point of an atomic write. When ZRK_KILL_AT_RENAME is set, the rename of a
// temporary whose name starts with it (".zrk-tmp.refresh.token.") kills the
// process with SIGKILL instead: the temporary is written and synced, the
// target still holds the old content. Other renames go through.
// ZRK_KILL_AT_CHANGE=N kills it instead of its Nth removal or rename of a
// file or directory (unlink, unlinkat, rmdir, remove, rename, renameat), counted from
// 1: every state a change of the file system can be cut short in.

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Kills the process when this is the change ZRK_KILL_AT_CHANGE names.
void countChange() {
  static std::atomic<long> changes{0};
  const char* at = std::getenv("ZRK_KILL_AT_CHANGE");
  if (!at || !*at) return;
  if (++changes == std::atol(at)) ::kill(::getpid(), SIGKILL);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto call = next<Rename>("rename");
  if (const char* prefix = std::getenv("ZRK_KILL_AT_RENAME"); prefix && *prefix && from) {
    const char* slash = std::strrchr(from, '/');
    const char* name = slash ? slash + 1 : from;
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) ::kill(::getpid(), SIGKILL);
  }
  countChange();
  return call(from, to);
}

// The file layer renames its temporaries relative to their directory.
extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  using Rename = int (*)(int, const char*, int, const char*);
  static const auto call = next<Rename>("renameat");
  if (const char* prefix = std::getenv("ZRK_KILL_AT_RENAME"); prefix && *prefix && from) {
    const char* slash = std::strrchr(from, '/');
    const char* name = slash ? slash + 1 : from;
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) ::kill(::getpid(), SIGKILL);
  }
  countChange();
  return call(fromDir, from, toDir, to);
}

extern "C" int unlink(const char* path) noexcept {
  static const auto call = next<int (*)(const char*)>("unlink");
  countChange();
  return call(path);
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static const auto call = next<int (*)(int, const char*, int)>("unlinkat");
  countChange();
  return call(dirfd, path, flags);
}

extern "C" int rmdir(const char* path) noexcept {
  static const auto call = next<int (*)(const char*)>("rmdir");
  countChange();
  return call(path);
}

extern "C" int remove(const char* path) noexcept {
  static const auto call = next<int (*)(const char*)>("remove");
  countChange();
  return call(path);
}
