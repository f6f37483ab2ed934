// Who holds a directory's lock, whether its process still runs, and what a
// waiter says of it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/file/lock_parts.hpp"

namespace zrk::file::detail {

namespace fs = std::filesystem;

std::optional<Plain> readPlain(int dirFd, const std::string& name) {
  Plain p;
  if (::fstatat(dirFd, name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(p.st.st_mode)) return p;
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    // Replaced by something else meanwhile, or gone.
    if (::fstatat(dirFd, name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    p.st.st_mode &= ~S_IFMT;
    return p;
  }
  p.st = st;
  if (!S_ISREG(st.st_mode)) return p;
  char buf[1024];
  const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  if (n > 0) p.text.assign(buf, static_cast<std::size_t>(n));
  p.fd = std::move(fd);
  return p;
}

namespace {

std::string firstLine(const char* path) {
  auto text = ReadFileUpTo(path, 256);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

// The state and start time (clock ticks since boot) of a process, from its
// stat file under /proc: no state when it is gone.
std::pair<char, std::string> processState(const std::string& statPath) {
  auto text = ReadFileUpTo(statPath, 4096);
  if (!text) return {0, {}};
  const auto paren = text->rfind(')');
  if (paren == std::string::npos) return {0, {}};
  std::vector<std::string> fields;
  std::size_t at = paren + 2;
  while (at < text->size() && fields.size() < 20) {
    const auto end = text->find(' ', at);
    fields.push_back(text->substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Fields from the state on: state is 3rd of the line, start time 22nd.
  if (fields.size() < 20 || fields[0].empty()) return {0, {}};
  return {fields[0][0], fields[19]};
}

// The process of `statPath` runs (stopped counts as running), and is the
// one that started at `start`, not a new process with its number.
Life lifeAt(const std::string& statPath, const std::string& start) {
  const auto [state, now] = processState(statPath);
  if (state == 0 || state == 'Z' || state == 'X') return Life::kGone;
  return start.empty() || now.empty() || now == start ? Life::kRuns : Life::kGone;
}

// Whether /proc is of this process's own PID namespace: a process of a
// child namespace may see its parent's, where numbers name other processes.
bool procIsOwn() {
  std::error_code ec;
  return fs::read_symlink("/proc/self", ec).string() == std::to_string(::getpid());
}

// The holder's process found through /proc by its number in its namespace
// (the last of "NSpid:") and that namespace. Gone only when that namespace
// is seen there (a process of it, this one too), and no process with its
// number could be the holder: one whose namespace this user may not look at
// is taken for it when it started when the holder did.
Life lifeInNamespace(const Holder& h, bool ownNamespace) {
  DIR* d = ::opendir("/proc");
  if (!d) return Life::kUnknown;
  bool seen = ownNamespace;
  std::optional<Life> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string proc = "/proc/" + name;
    std::error_code ec;
    std::string ns;
    if (!seen) {
      ns = fs::read_symlink(proc + "/ns/pid", ec).string();
      seen = !ec && ns == h.pidns;
    }
    auto status = ReadFileUpTo(proc + "/status", 4096);
    if (!status) continue;
    const auto at = status->find("\nNSpid:");
    if (at == std::string::npos) continue;
    const std::string line = status->substr(at + 7, status->find('\n', at + 1) - at - 7);
    const auto last = line.find_last_of(" \t");
    if (std::strtol(line.c_str() + (last == std::string::npos ? 0 : last + 1), nullptr, 10) != h.pid) continue;
    if (ns.empty()) ns = fs::read_symlink(proc + "/ns/pid", ec).string();
    if (!ec && ns != h.pidns) continue;
    const Life life = lifeAt(proc + "/stat", h.start);
    if (life == Life::kRuns) {
      found = life;
      break;
    }
  }
  ::closedir(d);
  if (found) return *found;
  return seen ? Life::kGone : Life::kUnknown;
}

}  // namespace

Holder self() {
  static const Holder machine = [] {
    Holder h;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) h.host = name;
    for (char& c : h.host)
      if (c == '/' || c == ' ' || c == '\n') c = '_';
    h.boot = firstLine("/proc/sys/kernel/random/boot_id");
    return h;
  }();
  Holder h = machine;
  std::error_code ec;
  h.pidns = fs::read_symlink("/proc/self/ns/pid", ec).string();
  h.pid = ::getpid();
  h.start = processState("/proc/self/stat").second;
  return h;
}

std::string holderText(const Holder& h) {
  std::string text =
      fmt::format("host {}\nboot {}\npidns {}\npid {}\nstart {}\n", h.host, h.boot, h.pidns, h.pid, h.start);
  if (!h.file.empty()) text += fmt::format("file {}\nbeat {}\n", h.file, h.beat);
  return text;
}

void forEachField(std::string_view text, const std::function<void(std::string_view, std::string_view)>& field) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (const auto sp = line.find(' '); sp != std::string_view::npos) field(line.substr(0, sp), line.substr(sp + 1));
  }
}

Holder parseHolder(std::string_view text) {
  Holder h;
  forEachField(text, [&](std::string_view key, std::string_view v) {
    const std::string value(v);
    if (key == "host") h.host = value;
    if (key == "boot") h.boot = value;
    if (key == "pidns") h.pidns = value;
    if (key == "start") h.start = value;
    if (key == "file") h.file = value;
    if (key == "pid" || key == "beat") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      (key == "pid" ? h.pid : h.beat) = end && *end == '\0' ? n : 0;
    }
  });
  return h;
}

Life lifeOf(const Holder& h) {
  const Holder me = self();
  // A holder of this boot runs on this machine, whatever host name its UTS
  // namespace gives it: its process is looked up, never waited out.
  if (h.pid <= 0 || h.boot.empty() || h.boot != me.boot) return Life::kUnknown;
  const bool ownNamespace = h.pidns == me.pidns;
  if (ownNamespace && procIsOwn()) return lifeAt(fmt::format("/proc/{}/stat", h.pid), h.start);
  return lifeInNamespace(h, ownNamespace);
}

void WaitNotice::Show(const Holder& h) {
  if (!Due()) return;
  shown_ = true;
  std::string who;
  if (h.pid > 0) {
    const Holder me = self();
    if (!h.host.empty() && h.host != me.host)
      who = fmt::format(" (process {} on {})", h.pid, h.host);
    else if (!h.host.empty() && !h.boot.empty() && h.boot == me.boot && h.pidns != me.pidns)
      // Its number means nothing here, and 1 would read as this host's init.
      who = fmt::format(" (a process in another PID namespace on {})", h.host);
    else
      who = fmt::format(" (process {})", h.pid);
  }
  const std::string line = fmt::format("Waiting for another invocation{}, which {}...\n", ShowControls(who), does_);
  (void)!::write(STDERR_FILENO, line.data(), line.size());  // advisory
}

std::string asideName() { return ".lock.stale." + randomEnd(); }

}  // namespace zrk::file::detail
