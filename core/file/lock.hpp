#pragma once
// The lock of a directory: one invocation at a time reads, changes and
// writes what the directory holds.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::file {

// The name of the lock file of a locked directory.
inline constexpr std::string_view kLockName = ".lock";

namespace detail {
class LinkHold;  // lock_parts.hpp
}  // namespace detail

// An exclusive advisory lock of a directory, held while the value lives.
//
// Calling sequence:
//   1. Make the directory (MakeDirs); the lock does not.
//   2. Take it: Lock::Acquire(dir, ctx) waits until it is free or ctx
//      ends; Lock::TryAcquire(dir) does not wait. The one outcome is the
//      value: a Lock (Held(), or not where the file system cannot lock at
//      all), nothing from TryAcquire while another holder has it, or the
//      Error of an ended context or of a directory that cannot be locked.
//   3. Read, change and write what the directory holds, the whole
//      read-modify-write under the one lock. Locks of one process on one
//      directory do not nest.
//   4. Let the value go: that releases it. A killed holder's lock is
//      released by the kernel (flock) or taken away by the next locker, as
//      below.
//
// The lock is an flock on the lock file ".lock", opened for reading and
// writing (created 0600, links not followed), which Linux's NFS client turns
// into a byte-range lock that its lock manager serves across hosts (it
// refuses one on a descriptor not open for writing, as every directory's
// is). Once locked, the descriptor is checked to still be the file at that
// path (same device and inode), else it starts again. What stands at
// ".lock" that this user cannot open (another user's file, a directory, a
// link, a FIFO, left by an earlier build or by root) is removed and made
// again, one remover at a time (under the lock of ".lock.replace" beside
// it); removing needs only the directory's write permission, so a directory
// that can be written but not read is enough. A lock file with another name
// besides (a hard link) is locked but never written nor given away. Run as
// root in another user's directory, the files are given to that user. The
// holder's process and host are written into the lock file, for the notice
// of a waiter. All the lock's files are reached relative to the directory,
// opened once per acquire (run as root in a store, from its base one folder
// at a time, without links), so that a folder swapped for a link meanwhile
// leads none of them out of it.
//
// Where flock is refused (ENOLCK: NFS without a lock manager), the lock is a
// link instead, which NFS serves without one: each locker makes a file of
// its own, ".lock.link.<host>.<pid>.XXXXXX", holding its host, boot, PID
// namespace, pid and start, and links it to ".lock.link"; the link count of
// its own file (2) tells it holds the lock, also when the answer to the
// link was lost. On NFS a holder of the flock takes the link too, so that
// hosts that mount one home with a lock manager and hosts that mount it
// without exclude each other.
//
// A lock by link left behind is taken away: when its holder's process can
// be looked at from here (this machine, as its boot tells, whatever its
// host name: this PID namespace or one whose processes /proc shows) once it
// is gone, a stopped one being alive; else
// once the holder, which rewrites its file every second, has not changed it
// for 60 s by the waiters' clock, so that clocks apart do not matter. The
// waiters of one machine share since when they have seen it unchanged
// (".lock.silence.<boot>"), so that one command's wait, shorter than that,
// still counts for the next. The holder removes the files that lockers
// left: those of a process that is gone, and those of which it cannot
// tell, empty ones too, once the store's own times make them older than 60
// s. Temporaries (unlocked there) of this directory are then stale unless
// this process writes them. A file system with neither flock nor links, or
// a read-only one without the lock file, gives a value that holds none,
// with a debug line, so that the work goes on unlocked as it would have
// without the lock.
class Lock {
 public:
  // Waits until the lock is free or the context ends (then its error). The
  // directory must exist. A wait of more than a second says so on standard
  // error, once, naming the holder: "Waiting for another invocation
  // (process 1234), which is changing the same files...".
  static Expected<Lock> Acquire(const std::filesystem::path& dir, const Context& ctx);
  // The same, saying what the caller knows the holder does (`holderDoes`,
  // "is talking to the identity provider"): "Waiting for another invocation
  // (process 1234 on host-b), which is talking to the identity provider...",
  // or "(a process in another PID namespace on host-a)" for one of this
  // machine whose number means nothing here.
  static Expected<Lock> Acquire(const std::filesystem::path& dir, const Context& ctx, std::string_view holderDoes);
  // Nothing when another holder has it now; does not wait for it.
  static Expected<std::optional<Lock>> TryAcquire(const std::filesystem::path& dir);

  // False for the value of a file system that refuses locks.
  bool Held() const { return fd_ >= 0 || link_ != nullptr; }

  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  Lock(int fd, std::unique_ptr<detail::LinkHold> link);
  // Without a context, nothing when busy.
  static Expected<std::optional<Lock>> acquire(const std::filesystem::path& dir, const Context* ctx,
                                               std::string_view holderDoes);
  void release();
  int fd_ = -1;                             // the flock
  std::unique_ptr<detail::LinkHold> link_;  // the link, where flock is refused or on NFS
};

// For tests: how long a holder of the lock without flock on another host
// may show no sign of life before its lock counts as left behind (60 s).
void SetLockStaleAfterForTesting(std::chrono::milliseconds after);

}  // namespace zrk::file
