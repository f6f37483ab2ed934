#include "core/base/signals.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace zrk {

namespace {

// The slots of the AbortGuard values. A slot is claimed (kBusy), filled,
// then published with its kind; the signal handler reads published slots
// only, so it never sees a half-written path.
enum SlotState : int { kFree, kBusy, kProcess, kFile, kDir, kTerminal };
struct AbortSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
  int fd = -1;
  termios tio{};
};
constexpr int kAbortSlots = 16;
AbortSlot g_slots[kAbortSlots];

int Claim() {
  for (int i = 0; i < kAbortSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kBusy)) return i;
  }
  return -1;
}

int ClaimPath(const std::string& path, SlotState kind) {
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return -1;
  int i = Claim();
  if (i < 0) return -1;
  std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
  g_slots[i].state.store(kind);
  return i;
}

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};

void OnSignal(int sig) {
  int first = 0;
  if (!g_signal.compare_exchange_strong(first, sig)) {
    // A second signal: the user (or the system) will not wait for the wind-down.
    RunAbortGuards();
    _exit(128 + sig);
  }
  const int saved = errno;
  char b = 1;
  [[maybe_unused]] auto r = write(g_pipe[1], &b, 1);
  errno = saved;
}

// A close-on-exec pipe whose ends are above the standard descriptors, even
// when one of those is closed: reads of standard input must never reach it.
bool SignalPipe(int fds[2]) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  for (int k = 0; k < 2; ++k) {
    if (p[k] > STDERR_FILENO) continue;
    int moved = fcntl(p[k], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(p[k]);
    p[k] = moved;
  }
  if (p[0] < 0 || p[1] < 0) {
    if (p[0] >= 0) close(p[0]);
    if (p[1] >= 0) close(p[1]);
    return false;
  }
  fds[0] = p[0];
  fds[1] = p[1];
  return true;
}

}  // namespace

AbortGuard AbortGuard::KillProcess(int pidfd) {
  if (pidfd < 0) return AbortGuard();
  int i = Claim();
  if (i < 0) return AbortGuard();
  g_slots[i].fd = pidfd;
  g_slots[i].state.store(kProcess);
  return AbortGuard(i);
}

AbortGuard AbortGuard::RemoveFile(const std::string& path) { return AbortGuard(ClaimPath(path, kFile)); }

AbortGuard AbortGuard::RemoveDir(const std::string& path) { return AbortGuard(ClaimPath(path, kDir)); }

AbortGuard AbortGuard::RestoreTerminal(int fd, const ::termios& saved) {
  int i = Claim();
  if (i < 0) return AbortGuard();
  g_slots[i].fd = fd;
  g_slots[i].tio = saved;
  g_slots[i].state.store(kTerminal);
  return AbortGuard(i);
}

AbortGuard& AbortGuard::operator=(AbortGuard&& o) noexcept {
  if (this != &o) {
    Release();
    slot_ = std::exchange(o.slot_, -1);
  }
  return *this;
}

void AbortGuard::Release() {
  if (slot_ < 0) return;
  g_slots[slot_].state.store(kBusy);
  g_slots[slot_].fd = -1;
  g_slots[slot_].path[0] = '\0';
  g_slots[slot_].state.store(kFree);
  slot_ = -1;
}

void RunAbortGuards() {
  // Children first, so that none writes on; then files, so that the
  // directories holding them are empty.
#ifdef SYS_pidfd_send_signal
  for (auto& s : g_slots)
    if (s.state.load() == kProcess) (void)syscall(SYS_pidfd_send_signal, s.fd, SIGKILL, nullptr, 0);
#endif
  for (auto& s : g_slots)
    if (s.state.load() == kFile) (void)unlink(s.path);
  for (auto& s : g_slots)
    if (s.state.load() == kDir) (void)rmdir(s.path);
  // A process in the background would be stopped by SIGTTOU for changing
  // its terminal; with the signal blocked the change is made.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  for (auto& s : g_slots)
    if (s.state.load() == kTerminal) (void)tcsetattr(s.fd, TCSANOW, &s.tio);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int ReceivedSignal() { return g_signal.load(); }

void CancelOnSignals(const Context& ctx) {
  if (g_pipe[0] >= 0 || !SignalPipe(g_pipe)) return;
  std::thread([ctx, fd = g_pipe[0]] {
    char b;
    while (read(fd, &b, 1) != 1) {
    }
    ctx.Cancel();
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Each blocks the others while it runs, so a burst counts in order.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

}  // namespace zrk
