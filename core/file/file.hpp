#pragma once
// The file layer: every file the program reads, writes, creates or locks goes
// through these functions. Failures are values; nothing here throws.
//
// Error texts read like the rest of the program's system errors: the
// operation, the path, then the system's reason in lower case:
//   "open /nonexist: no such file or directory"
//   "read /tmp: is a directory"
// Each such error carries an `OSError` payload with the errno.
//
// Atomic writes go through a temporary file in the target's directory, named
//   ".zrk-tmp.<file name>.XXXXXX"
// which is locked while it is written. A temporary of a process that died
// before its rename is stale: the next write of that file removes it, and
// RemoveTemporaries() clears a whole directory of them. A file streamed in
// under a name of its own (OwnTemporaries) has temporaries of that name,
// with the same locks and the same clean-up. Only regular files of this
// user are removed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/file/lock.hpp"  // IWYU pragma: export

namespace zrk::file {

struct FileInfo;  // tree.hpp

// Payload of every error made from an errno.
struct OSError {
  int errnum = 0;
};

// The system's reason for `err`, lower case: "no such file or directory".
std::string ErrnoText(int err);

// "op path: reason" with an OSError payload: the one form of every system
// error about a path.
Error PathError(std::string_view op, const std::filesystem::path& path, int err);

// True when the chain holds an OSError of ENOENT.
bool IsNotExist(const Error& e);

// The whole content of a regular file (or anything readable as a stream).
// A directory fails with "read <path>: is a directory", a missing file with
// "open <path>: no such file or directory", and so on.
Expected<std::string> ReadFile(const std::filesystem::path& path);

// The most a store file holds (a token, the settings of all profiles) by
// default: far more than any real one.
inline constexpr std::size_t kStoreFileLimit = std::size_t{1} << 20;

// ReadFile of a file of the program's own stores (tokens, settings): what
// stands there that is no regular file (a FIFO, a device) fails at once with
// "read <path>: not a regular file", never waited on, and one of more than
// `limit` bytes (a sparse file counts its holes) with "read <path>: 268435456
// bytes, larger than a store file may be (1 MiB)". A file under $HOME is
// reached as the store's other functions reach it there: see
// CheckPrivateStore. Only a file of this user's or root's is read (run as
// root in a user's store: or that user's), as its descriptor shows:
// "<path> is owned by bob (uid 1001), not by ada (uid 1000); zrk reads no
// file of another user's in its store: remove it ('rm <path>')".
Expected<std::string> ReadStoreFile(const std::filesystem::path& path, std::size_t limit = kStoreFileLimit);

// Whether something stands at `path` (a file of a store), reached as
// ReadStoreFile reaches it, a regular file there refused as ReadStoreFile
// refuses it: nothing is read.
Expected<bool> StoreFileExists(const std::filesystem::path& path);

// At most `limit` bytes from the start of a file, with the errors of
// ReadFile: a bounded read of a user-named file, which may be a device or
// a pipe that never ends.
Expected<std::string> ReadFileUpTo(const std::filesystem::path& path, std::size_t limit);

// The most the program reads of a file the user names, or of standard input
// read as one: far more than any real document, and an end for a device or
// a pipe that never ends.
inline constexpr std::size_t kUserFileLimit = std::size_t{64} << 20;

// The bounded reads below stop at `limit`; they end, with the context's
// error, when `ctx` ends, even while the source has nothing to give.

// At most `limit` bytes of what `fd` gives until its end (the descriptor
// stays open). `name` stands for the source in errors: "read <name>: ...".
Expected<std::string> ReadFdUpTo(const Context& ctx, int fd, std::string_view name, std::size_t limit);

// At most `limit` bytes from the start of a file, with the errors of ReadFile.
Expected<std::string> ReadFileUpTo(const Context& ctx, const std::filesystem::path& path, std::size_t limit);

// The whole content of a file the user named. One with more than `limit`
// bytes fails with "read <path>: larger than 64 MiB" (the limit's size).
Expected<std::string> ReadUserFile(const Context& ctx, const std::filesystem::path& path,
                                   std::size_t limit = kUserFileLimit);

// The whole of `in` read as a file the user named ("-"), with the bound and
// errors of ReadUserFile, named "standard input". The process's standard
// input is read from its descriptor, so that the context ends a wait on it.
Expected<std::string> ReadUserInput(const Context& ctx, std::istream& in, std::size_t limit = kUserFileLimit);

// "64 MiB", "64 KiB" or "1000 bytes": a size as the bounds are stated.
std::string SizeText(std::size_t bytes);

// Permission bits of a file written by WriteFileAtomic.
struct FileMode {
  unsigned perm = 0600;       // bits of a new file, and of a replaced one
  bool keepExisting = false;  // an existing regular file keeps its own bits
};
inline constexpr FileMode kPrivate{};             // always 0600
inline constexpr FileMode kKeepMode{0600, true};  // 0600 when new, else kept

// The prefix of every temporary file of an atomic write.
inline constexpr std::string_view kTempPrefix = ".zrk-tmp.";

// Replaces the file's whole content without a torn state: a temporary file in
// the same directory is written, synced and renamed over the target. Readers
// see the old or the new content, never a mix. On failure the old file is
// untouched and the temporary is removed. A target that is a symbolic link
// is followed: the file it names is replaced and the link stays. Stale
// temporaries of the same file are removed first.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, FileMode mode = kPrivate);

// The temporaries of a file written under a name of its own,
// "<prefix>XXXXXX" beside it, which other runs look for by that name. The
// path itself is replaced: a symbolic link there is not followed.
struct OwnTemporaries {
  std::string_view prefix;
};

// WriteFileAtomic in two steps, for a write that must not fail once what it
// writes is known (a token spent to get it): Prepare makes the locked
// temporary with its mode and room for `reserve` bytes, so that missing
// write access or a full disk fail before; Commit removes the file's stale
// temporaries, then writes, syncs and renames.
// A write dropped before its commit removes its temporary. A temporary
// prepared but never filled is empty.
class PendingWrite {
 public:
  static Expected<PendingWrite> Prepare(const std::filesystem::path& path, std::size_t reserve = 0,
                                        FileMode mode = kPrivate);
  static Expected<PendingWrite> Prepare(const std::filesystem::path& path, OwnTemporaries own, FileMode mode);

  // Appends to the temporary, for contents that come in pieces; a failure
  // uses the write up.
  Status Write(std::string_view data);
  // Once, after what Write gave; the write is used up whatever the result.
  Status Commit(std::string_view data = {});
  // The temporary's path, for a clean-up of last resort.
  const std::string& Temporary() const { return tmp_; }

  PendingWrite(PendingWrite&& other) noexcept;
  PendingWrite& operator=(PendingWrite&& other) noexcept;
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;
  ~PendingWrite();

 private:
  PendingWrite(std::filesystem::path target, std::filesystem::path dir, std::string prefix, std::string tmp, int fd)
      : target_(std::move(target)), dir_(std::move(dir)), prefix_(std::move(prefix)), tmp_(std::move(tmp)), fd_(fd) {}
  // `prefix` empty: that of the target's name.
  static Expected<PendingWrite> prepare(const std::filesystem::path& path, bool followLink, std::string prefix,
                                        std::size_t reserve, FileMode mode);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path dir_;
  std::string prefix_;  // of its temporaries' names
  std::string tmp_;
  int fd_ = -1;
  std::size_t reserved_ = 0;
  std::size_t written_ = 0;  // by Write
  int dirFd_ = -1;           // the target's directory, for a path only
  std::string name_;         // of the target in it
  std::string tmpName_;      // of the temporary in it
  // Run as root in a user's store: the user its temporaries are given to.
  std::optional<uid_t> user_;
};

// Removes every stale temporary of an atomic write in `dir` (one level, not
// recursive); temporaries being written by a live process are left. A
// missing directory is no error, nor one this user may not list (mode
// 0300): nothing is removed there.
Status RemoveTemporaries(const std::filesystem::path& dir);
// The same for the temporaries of one file.
Status RemoveTemporariesOf(const std::filesystem::path& path);
Status RemoveTemporariesOf(const std::filesystem::path& path, OwnTemporaries own);

// The contents of the stale temporaries of `path`, newest first: what
// writers that died before their rename left (a writer killed in the middle
// of its write leaves a part). Temporaries of live writers are skipped. A
// missing directory gives none.
Expected<std::vector<std::string>> ReadStaleTemporaries(const std::filesystem::path& path);

// Creates `dir` and every missing parent with mode `perm` (umask aside).
// Existing directories are left as they are.
Status MakeDirs(const std::filesystem::path& dir, unsigned perm = 0700);

// A new directory "<prefix>XXXXXX" in `base` (mode 0700), the six letters
// or digits chosen so that no other directory has the name: its path.
Expected<std::string> MakeTempDir(const std::filesystem::path& base, std::string_view prefix);

// A new empty file "<prefix>XXXXXX<suffix>" in `dir` (mode 0600), named as
// MakeTempDir names its directories: its path.
Expected<std::string> MakeTempFile(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix);

// The names in a directory ("." and ".." left out), in byte order:
// "open <dir>: <reason>".
Expected<std::vector<std::string>> ListDir(const std::filesystem::path& dir);

// Removes one file; a file that does not exist is no error.
Status RemoveFile(const std::filesystem::path& path);

// Removes a directory with everything in it (symbolic links are removed, not
// followed); a missing one is no error.
Status RemoveAll(const std::filesystem::path& path);

// RemoveAll, but all or nothing: run as a user, a folder in it of another's
// (root's, left by a run under sudo), which this user could not empty, is
// named first, with OwnerHint, and nothing is removed: "remove <folder>:
// permission denied: <folder> is owned by root (uid 0); run 'sudo chown -R
// …'". Run as root in a user's store, a folder in it of a third user's
// (neither root's nor that user's) is refused so too, unemptied.
Status RemoveWhole(const std::filesystem::path& path);

// The stores under $HOME (or the working directory without it) are reached
// from that folder, opened once by the process: every function of this
// layer opens one folder at a time from it, each relative to the one above,
// the lock's folder too, and the folder right below it (.zrk) is held once a
// command has opened it, so that the lock, the reads and the writes of one
// command are of one folder whatever is put at its name meanwhile; a
// missing HOME is made so, on its parent's descriptor, and until then holds
// no file. Nothing under HOME is reached
// by its path. Run as a user (and as root of a user namespace that maps
// no one but itself, as unshare -r makes), HOME may be anyone's and writable by
// others, but each folder below it is theirs (or root's) and writable by no
// other user, checked on its descriptor, and a link there is followed only
// when it is the user's own or root's: else the folder or link is named
// with what to do ("<dir> can be written by other users; run 'chmod go-w
// <dir>'"). Run as root, HOME itself is refused when another user could
// put something else at a name on its way (a folder of theirs, one that
// others may write, a link of theirs), naming what works instead (a HOME
// of root's; under sudo the user's own run, or sudo -H), and the stores
// are the session user's: the owner of that folder,
// or under sudo the user who ran it (SUDO_UID), where the folder is theirs
// or root's; without HOME, a working folder of neither root's nor sudo's
// user's is refused. There no link is followed but root's own in a folder
// only root can change, and a link at a file itself only while it is
// root's or the user's and leads to a file under the base. A file with
// more names than one (hard links) is neither read nor given away. What
// root makes in a store of another user is that user's, or, where it
// cannot be given to them (a refused chown), not kept; only a folder root
// has just made, still empty, is given. Root of a user namespace acts so
// towards the owners its namespace maps; one it does not map (shown as the
// overflow id) is given nothing. A HOME of such an owner's that others and
// root may write (a volume, the host's temporary folder) is no one's: under
// sudo for a user the namespace maps, the store in it is that user's, read,
// written and made for them as their own run would (".zrk" theirs); a .zrk
// of root's there (root's own store, or a folder of root's another user
// moved there) is neither used nor handed over: "<HOME>/.zrk is owned by
// root (uid 0), not by ada (uid 1000); zrk, run as root for them in a HOME
// others may write, hands over no folder of root's: move it away ('sudo mv
// …') or keep root's own HOME with 'sudo -H'". Without sudo such a HOME
// keeps root's own store, as root's own HOME does: nothing is handed over,
// and .zrk and what is in it are root's (uid 0 of the namespace, never the
// overflow id's). A HOME of root's that others and root may write is taken
// the same way under sudo: the store in it is sudo's user's. One that a
// hand-over would need (root may not write it,
// only its owner may, sudo's user owns it, or the namespace maps the host's
// root) is refused: "<HOME> is owned by nobody (uid 65534), whom this user
// namespace does not map: zrk, run as its root, can give them nothing; set
// HOME to a folder of root's". On HOME's way a folder of such an owner's counts as
// root's where the host's root is unmapped too and no one else may write
// the folder it is in; in a folder others may write it may be anyone's
// ("<link> is a link of nobody (uid 65534), whom this user namespace does
// not map, not of root"), and where the namespace maps the host's root as
// its own it is another user's. Where /proc is
// missing, uid 0 is taken for the host's root.
//
// Run as root, fails when a sign-in kept in `dir` would reach others than
// the session's user and root: a folder below the base down to `dir` that
// belongs to a third user, or that others can write (a group write only of
// the owner's own private group is none): "<folder> is owned by bob (uid
// 1001), not by ada (uid 1000) or root", "<folder> (owned by root (uid 0))
// can be written by other users". Not run as root, or outside the base: no
// error.
Status CheckPrivateStore(const std::filesystem::path& dir);

// For a path this user cannot reach or change because it, or a directory
// above it, belongs to someone else (a directory made by a run under sudo):
// "<p> is owned by root (uid 0); run 'sudo chown -R 1000:1000 <p>'" for
// the topmost such entry below one of this user's, or below HOME (which may
// be anyone's: a volume, the host's temporary folder). Empty when there is
// none, or when the program runs as root.
std::string OwnerHint(const std::filesystem::path& path);

// `err` with OwnerHint(path) after it when it is a refused permission and
// there is a hint to give; otherwise `err` itself.
Error WithOwnerHint(const Error& err, const std::filesystem::path& path);

}  // namespace zrk::file
