#include "core/process/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/signals.hpp"

extern char** environ;

namespace zrk::process {

namespace {

std::string ErrnoText(int e) {
  // strerrordesc_np is thread-safe; lower-case like the usual Go texts.
  const char* d = strerrordesc_np(e);
  std::string s = d ? d : fmt::format("errno {}", e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  std::string s = d ? d : fmt::format("signal {}", sig);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool IsExecutableFile(const std::string& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(p.c_str(), X_OK) == 0;
}

// A descriptor closed when its owner goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Status Pipe(Fd& r, Fd& w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Failf("creating pipe: {}", ErrnoText(errno));
  r = Fd(p[0]);
  w = Fd(p[1]);
  return {};
}

void SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_NONBLOCK);  // best effort: poll guards reads
}

// The wake-up pipe the context's callback writes to. The callback may run on
// another thread after the run has finished, so it checks `open` under the lock.
struct Waker {
  std::mutex m;
  bool open = true;
  Fd r, w;
  void Wake() {
    std::lock_guard lk(m);
    if (!open) return;
    char b = 1;
    (void)!::write(w.fd, &b, 1);  // a full pipe already wakes the poller
  }
  void Close() {
    std::lock_guard lk(m);
    open = false;
    r.Reset();
    w.Reset();
  }
};

std::vector<std::string> BuildEnv(const Command& c) {
  std::vector<std::string> env;
  auto nameOf = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
  if (c.inheritEnv)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& u : c.unset) std::erase_if(env, [&](const std::string& kv) { return nameOf(kv) == u; });
  for (const auto& kv : c.set) {
    auto n = nameOf(kv);
    std::erase_if(env, [&](const std::string& x) { return nameOf(x) == n; });
    env.push_back(kv);
  }
  return env;
}

// One output pipe of the child as the parent reads it.
struct Reader {
  Fd fd;
  const Output* spec = nullptr;
  std::string* capture = nullptr;
  bool* truncated = nullptr;
  std::optional<LineSplitter> lines;  // kLines

  void Take(const char* p, std::size_t n) {
    if (spec->kind == Output::Kind::kCapture) {
      std::size_t room = spec->limit > capture->size() ? spec->limit - capture->size() : 0;
      capture->append(p, std::min(room, n));
      if (n > room) *truncated = true;
      return;
    }
    if (lines) lines->Feed(std::string_view(p, n));
  }
  void Finish() {
    if (lines) lines->Finish();
    fd.Reset();
  }
};

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Writes what it can of `text` from `off` without blocking; SIGPIPE is held
// off for this thread so a child that stops reading cannot end us.
// Returns false when the pipe is done (all written or the reader went).
bool WriteSome(int fd, const std::string& text, std::size_t& off) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool more = true;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    more = false;  // EPIPE or another failure: the child will not read the rest
    if (errno == EPIPE) {
      timespec zero{};
      (void)sigtimedwait(&pipeSet, nullptr, &zero);  // drop our pending SIGPIPE
    }
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return more && off < text.size();
}

}  // namespace

void LineSplitter::Feed(std::string_view bytes) {
  // A line is handed on from the bytes in place once it has no start waiting.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t room = kMaxLine - partial_.size();
    const std::size_t nl = rest.substr(0, room + 1).find('\n');
    if (nl != std::string_view::npos) {
      giveWith(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
      continue;
    }
    if (rest.size() <= room) {  // the line goes on in the next bytes
      partial_.append(rest);
      return;
    }
    // More than kMaxLine bytes without a line break: its first piece goes.
    giveWith(rest.substr(0, room));
    rest.remove_prefix(room);
  }
}

void LineSplitter::Finish() {
  if (!partial_.empty()) give(partial_);
  partial_.clear();
}

std::string Result::StatusText() const {
  if (signal != 0) return "signal: " + SignalText(signal);
  return fmt::format("exit status {}", exitCode);
}

Expected<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return n;
    struct stat st {};
    int e = stat(n.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return Failf("fork/exec {}: {}", n, ErrnoText(e));
  }
  if (!n.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view ps = path ? path : "";
    std::size_t start = 0;
    while (start <= ps.size()) {
      auto end = ps.find(':', start);
      if (end == std::string_view::npos) end = ps.size();
      std::string dir(ps.substr(start, end - start));
      if (dir.empty()) dir = ".";
      std::string cand = dir + "/" + n;
      if (IsExecutableFile(cand)) return cand;
      start = end + 1;
    }
  }
  return Failf("exec: \"{}\": executable file not found in $PATH", n);
}

Expected<Result> Run(const Context& ctx, const Command& cmd) {
  if (auto e = ctx.Err()) return Fail(*e);
  auto path = LookPath(cmd.program);
  if (!path) return Fail(path.error());

  Result res;
  Fd inR, inW, outR, outW, errR, errW;
  auto piped = [](const Output& o) { return o.kind == Output::Kind::kCapture || o.kind == Output::Kind::kLines; };
  if (cmd.stdinText && !cmd.inheritStdin)
    if (auto s = Pipe(inR, inW); !s) return Fail(s.error());
  if (piped(cmd.out))
    if (auto s = Pipe(outR, outW); !s) return Fail(s.error());
  if (piped(cmd.err))
    if (auto s = Pipe(errR, errW); !s) return Fail(s.error());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // Standard input.
  if (inR.fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, inR.fd, 0);
  else if (!cmd.inheritStdin)
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Standard output.
  switch (cmd.out.kind) {
    case Output::Kind::kInherit:
      break;
    case Output::Kind::kDiscard:
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      break;
    default:
      posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
      break;
  }
  // Standard error.
  switch (cmd.err.kind) {
    case Output::Kind::kInherit:
      break;
    case Output::Kind::kDiscard:
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      break;
    case Output::Kind::kToStdout:
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      break;
    default:
      posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);
      break;
  }
  // Nothing else of ours reaches the child, even descriptors opened without
  // close-on-exec by other code.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (cmd.dir) posix_spawn_file_actions_addchdir_np(&fa, cmd.dir->c_str());

  // The child starts with an empty signal mask and default dispositions
  // (this program ignores SIGPIPE; its children must not).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvS;
  argvS.reserve(cmd.args.size() + 1);
  argvS.push_back(cmd.program);
  argvS.insert(argvS.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envS = BuildEnv(cmd);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
  if (rc != 0) return Failf("fork/exec {}: {}", *path, ErrnoText(rc));
  // The child's ends belong to it now.
  inR.Reset();
  outW.Reset();
  errW.Reset();

  auto waker = std::make_shared<Waker>();
  bool wakerOk = Pipe(waker->r, waker->w).has_value();
  if (wakerOk) {
    SetNonBlocking(waker->r.fd);
    SetNonBlocking(waker->w.fd);
  }
  std::uint64_t cbId = ctx.OnDone([waker] { waker->Wake(); });
  Fd pidfd(PidfdOpen(pid));
  // Should a repeated signal end this program at once, the child goes too.
  // Released before the pidfd closes (declared after it).
  AbortGuard onAbort = AbortGuard::KillProcess(pidfd.fd);

  std::array<Reader, 2> readers;
  readers[0].fd = std::move(outR);
  readers[0].spec = &cmd.out;
  readers[0].capture = &res.out;
  readers[0].truncated = &res.outTruncated;
  readers[1].fd = std::move(errR);
  readers[1].spec = &cmd.err;
  readers[1].capture = &res.err;
  readers[1].truncated = &res.errTruncated;
  for (auto& r : readers)
    if (r.spec->kind == Output::Kind::kLines) r.lines.emplace(r.spec->onLine);
  for (auto& r : readers)
    if (r.fd.fd >= 0) SetNonBlocking(r.fd.fd);
  std::size_t inOff = 0;
  if (inW.fd >= 0) {
    SetNonBlocking(inW.fd);
    if (cmd.stdinText->empty()) inW.Reset();
  }

  bool exited = false;
  int wstatus = 0;
  std::optional<Error> ctxErr;
  std::optional<Context::Clock::time_point> killAt;      // SIGKILL time once SIGTERM is sent
  std::optional<Context::Clock::time_point> drainUntil;  // after exit: bound on open pipes
  // After the process has ended, a descendant may still hold its pipes open;
  // their output is read for this long at most.
  constexpr auto kDrain = std::chrono::milliseconds(500);

  auto reap = [&](bool block) {
    if (exited) return;
    for (;;) {
      pid_t w = waitpid(pid, &wstatus, block ? 0 : WNOHANG);
      if (w == pid) {
        exited = true;
        return;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        exited = true;
        wstatus = 0;
      }  // ECHILD: reaped elsewhere
      return;
    }
  };

  for (;;) {
    bool pipesOpen = std::any_of(readers.begin(), readers.end(), [](auto& r) { return r.fd.fd >= 0; });
    if (!exited) reap(false);
    if (exited && !drainUntil) drainUntil = Context::Clock::now() + kDrain;
    if (exited && (!pipesOpen || Context::Clock::now() >= *drainUntil)) break;

    if (!ctxErr) {
      if (auto e = ctx.Err()) {
        ctxErr = *e;
        if (!exited) {
          (void)::kill(pid, SIGTERM);  // unreaped, so the pid is still ours
          killAt = Context::Clock::now() + cmd.killGrace;
        }
        inW.Reset();
      }
    }
    if (killAt && !exited && Context::Clock::now() >= *killAt) {
      (void)::kill(pid, SIGKILL);  // unreaped, so the pid is still ours
      killAt.reset();
    }

    std::vector<pollfd> pfds;
    enum Tag { kOut, kErr, kIn, kWake, kPid };
    std::vector<Tag> tags;
    for (int i = 0; i < 2; ++i)
      if (readers[i].fd.fd >= 0) {
        pfds.push_back({readers[i].fd.fd, POLLIN, 0});
        tags.push_back(i ? kErr : kOut);
      }
    if (inW.fd >= 0) {
      pfds.push_back({inW.fd, POLLOUT, 0});
      tags.push_back(kIn);
    }
    if (wakerOk && !ctxErr) {
      pfds.push_back({waker->r.fd, POLLIN, 0});
      tags.push_back(kWake);
    }
    if (pidfd.fd >= 0 && !exited) {
      pfds.push_back({pidfd.fd, POLLIN, 0});
      tags.push_back(kPid);
    }

    // Wake for the nearest of: the context's deadline, the SIGKILL time, the
    // drain bound; and poll for the exit when there is no pidfd.
    auto now = Context::Clock::now();
    std::optional<Context::Clock::time_point> next;
    auto earliest = [&](std::optional<Context::Clock::time_point> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    if (!ctxErr) earliest(ctx.Deadline());
    earliest(killAt);
    earliest(drainUntil);
    if (pidfd.fd < 0 && !exited) earliest(now + std::chrono::milliseconds(20));
    if (!wakerOk && !ctxErr) earliest(now + std::chrono::milliseconds(50));
    int timeout = -1;
    if (next) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }
    int n = ::poll(pfds.data(), pfds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    for (std::size_t i = 0; i < pfds.size(); ++i) {
      if (!pfds[i].revents) continue;
      switch (tags[i]) {
        case kOut:
        case kErr: {
          Reader& r = readers[tags[i] == kOut ? 0 : 1];
          char buf[16384];
          ssize_t got = ::read(r.fd.fd, buf, sizeof buf);
          if (got > 0)
            r.Take(buf, static_cast<std::size_t>(got));
          else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            r.Finish();
          break;
        }
        case kIn:
          if (!WriteSome(inW.fd, *cmd.stdinText, inOff)) inW.Reset();
          break;
        case kWake: {
          char b[64];
          while (::read(waker->r.fd, b, sizeof b) > 0) {
          }
          break;
        }
        case kPid:
          reap(false);
          break;
      }
    }
  }
  ctx.RemoveCallback(cbId);
  waker->Close();
  if (!exited) {
    (void)::kill(pid, SIGKILL);  // only reached when poll itself failed
    reap(true);
  }
  for (auto& r : readers)
    if (r.fd.fd >= 0) r.Finish();

  if (WIFSIGNALED(wstatus))
    res.signal = WTERMSIG(wstatus);
  else if (WIFEXITED(wstatus))
    res.exitCode = WEXITSTATUS(wstatus);
  if (ctxErr) return Fail(*ctxErr);
  if (!res.Ok()) {
    auto text = res.StatusText();
    return Fail(Error::Typed(std::move(text), ExitError{std::move(res)}));
  }
  return res;
}

}  // namespace zrk::process
