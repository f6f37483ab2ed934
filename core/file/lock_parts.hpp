#pragma once
// The parts of the directory lock (lock.cpp, link_lock.cpp, holder.cpp):
// who holds it, what a wait says, and the lock by link. Not for callers
// outside core/file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/file/internal.hpp"

namespace zrk::file::detail {

// What a try at one kind of lock came to.
enum class Outcome {
  kHeld,     // this process holds it
  kBusy,     // another holder has it now
  kRefused,  // the file system cannot lock this way
};

// The locked directory, opened once per acquire: every file of the lock is
// reached relative to it. In a store, it is reached from the base one
// folder at a time (walkDown), as every file of the store is, so that a
// folder swapped meanwhile leads none of the lock's calls out of the store.
struct LockDir {
  Fd fd;                          // open for a path only
  std::filesystem::path path;     // for messages
  std::optional<Session> giveTo;  // run as root in this user's store, with no third user's folder on the way
  std::filesystem::path operator/(std::string_view name) const { return path / name; }
};
Expected<LockDir> openLockDir(const std::filesystem::path& dir);

// Run as root in a user's store, the file open as `fd`, just made or opened
// as `name` in `d`, is given to the user: no leftover of root's stands in
// the way of the user's next command. Only a file of root's with that one
// name, still the file at `name`.
void giveToStoreOwner(const LockDir& d, int fd, const std::string& name);

// A small regular file of the store named `name` in the directory open as
// `dirFd`, opened without following a link and without waiting (a FIFO or
// device there is not opened for good), with what it holds: nothing when
// something else stands there or nothing does.
struct Plain {
  Fd fd;
  struct stat st {};
  std::string text;
};
std::optional<Plain> readPlain(int dirFd, const std::string& name);

// A locker: where it runs and which process it is. Host, boot and PID
// namespace together tell whether its process can be looked at from here.
struct Holder {
  std::string host, boot, pidns, start, file;
  long pid = 0;
  long beat = 0;
};

// This process.
Holder self();
std::string holderText(const Holder& h);
Holder parseHolder(std::string_view text);
// Each "key value" line of a lock's file, as the holder and the waiters'
// note write them; lines without a blank are passed over.
void forEachField(std::string_view text, const std::function<void(std::string_view, std::string_view)>& field);

// Whether a holder's process runs, as far as this process can tell.
enum class Life {
  kRuns,     // it runs, stopped too
  kGone,     // it has ended (or its number is another process's now)
  kUnknown,  // it cannot be looked at from here: another host, or a PID
             // namespace whose processes this one does not see
};
Life lifeOf(const Holder& h);

// Once a wait has lasted a second, one line on standard error about it;
// what the holder does is, unless the caller knows better, what every holder
// of the lock does.
class WaitNotice {
 public:
  explicit WaitNotice(std::string_view holderDoes)
      : does_(holderDoes.empty() ? kAnyHolderDoes : holderDoes), start_(std::chrono::steady_clock::now()) {}
  bool Due() const { return !shown_ && std::chrono::steady_clock::now() - start_ >= kAfter; }
  void Show(const Holder& h);

 private:
  static constexpr auto kAfter = std::chrono::seconds(1);
  static constexpr std::string_view kAnyHolderDoes = "is changing the same files";
  std::string does_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

// A name beside the lock that nothing has, for a leftover moved aside.
std::string asideName();

// How long a holder by link on another host may show no sign of life.
std::chrono::milliseconds staleAfter();

// The lock of a directory by link, where flock is refused: a file of this
// locker's own, ".lock.link.<host>.<pid>.XXXXXX", linked to ".lock.link".
// Take() once; the lock is released with the value.
class LinkHold {
 public:
  explicit LinkHold(LockDir dir);
  ~LinkHold();
  LinkHold(const LinkHold&) = delete;
  LinkHold& operator=(const LinkHold&) = delete;

  // Waits while `ctx` lets it (its error when it ends); without a context
  // it does not wait.
  Expected<Outcome> Take(const Context* ctx, WaitNotice& notice);

 private:
  Status makeOwnFile();
  void beat();
  void sweep();

  LockDir dir_;
  std::string own_;  // the name of this locker's file
  Fd fd_;
  struct stat file_ {};
  bool held_ = false;
  FileKey dirKey_{};
  Holder holder_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread beat_;
};

}  // namespace zrk::file::detail
