// Preloaded (LD_PRELOAD) into the program under test: a crash at a known
// point of an atomic write. When ZRK_KILL_AT_RENAME is set, the rename of a
// temporary whose name starts with it (".zrk-tmp.refresh.token.") kills the
// process with SIGKILL instead: the temporary is written and synced, the
// target still holds the old content. Other renames go through.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  if (const char* prefix = std::getenv("ZRK_KILL_AT_RENAME"); prefix && *prefix && from) {
    const char* slash = std::strrchr(from, '/');
    const char* name = slash ? slash + 1 : from;
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) ::kill(::getpid(), SIGKILL);
  }
  return next(from, to);
}
