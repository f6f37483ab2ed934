#include "core/base/signals.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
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
std::atomic<int> g_signals{0};  // how many came
std::atomic<int> g_holds{0};
std::atomic<int> g_heldSignal{0};  // a second signal that came during a hold

std::mutex g_noticeMu;
std::string g_notice;

[[noreturn]] void EndNow(int sig) {
  RunAbortGuards();
  _exit(128 + sig);
}

void OnSignal(int sig) {
  const int n = g_signals.fetch_add(1) + 1;
  int first = 0;
  if (!g_signal.compare_exchange_strong(first, sig)) {
    // A second signal: the user (or the system) will not wait for the
    // wind-down, unless work that must not be cut short is under way; then
    // it ends the process as soon as that work is done.
    if (n == 2 && g_holds.load() > 0) {
      g_heldSignal.store(sig);
      // The last hold may have been released meanwhile, before it could see
      // this signal.
      if (g_holds.load() > 0) return;
    }
    EndNow(sig);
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

SignalHold::SignalHold(std::string notice) {
  std::lock_guard lk(g_noticeMu);
  g_notice = std::move(notice);
  g_holds.fetch_add(1);
}

SignalHold::~SignalHold() {
  if (g_holds.fetch_sub(1) == 1) {
    if (int sig = g_heldSignal.load(); sig != 0) EndNow(sig);
  }
}

void CancelOnSignals(const Context& ctx) {
  if (g_pipe[0] >= 0 || !SignalPipe(g_pipe)) return;
  std::thread([ctx, fd = g_pipe[0]] {
    char b;
    while (read(fd, &b, 1) != 1) {
    }
    ctx.Cancel();
    // Work under a hold goes on; a moment later the user is told why.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (g_holds.load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_holds.load() == 0) return;
    std::string line;
    {
      std::lock_guard lk(g_noticeMu);
      line = g_notice + "\n";
    }
    [[maybe_unused]] auto r = write(STDERR_FILENO, line.data(), line.size());
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Each blocks the others while it runs, so a burst counts in order.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

}  // namespace zrk
