#pragma once
// What the parts of the file layer share: descriptors, the owner of a store
// that root works in, the registry of what is written unlocked. Not for
// callers outside core/file.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::file::detail {

// A descriptor closed with the value, that can be moved.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The answers of a file system that cannot lock at all: the lock is then
// left out.
inline bool locksRefused(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// The uids this process's user namespace maps, read once per process from
// /proc/self/uid_map: the owners its root can act for. An owner it does not
// map shows as the overflow id (65534), to whom nothing can be given.
// Without /proc nothing tells: every owner counts as mapped, and a refused
// chown says the rest.
struct IdMap {
  struct Range {
    unsigned long inside, outside, count;
  };
  bool known = false;  // the map was read
  std::vector<Range> ranges;
  uid_t overflow = 65534;  // what an owner it does not map shows as
  bool maps(uid_t id) const;
  // Only uid 0 (unshare -r): a root with no one to act for.
  bool onlyRoot() const;
  // Its uid 0 is the host's root (or nothing tells).
  bool rootIsHosts() const;
};
const IdMap& idMap();

// Whether this process has root's powers over the host's files: uid 0,
// whose namespace's 0 is the host's root (or nothing tells: no /proc).
bool hostRoot();

struct Session;

// Where an owner is met: a name on HOME's way (a folder or a link), HOME
// itself, or the store below it (.zrk and what is in it).
enum class Place { kHomeWay, kHome, kStore };
// Whom an owner stands for there: root, the session's user (on HOME: the
// one the store is handed to), or another; on HOME also no one root can
// act for, the store kept for sudo's user.
enum class Whose { kRoot, kUser, kOther, kForSudo };
// The one answer of whom root acts for. `open`: on HOME's way, others may
// write the folder the name is in; for HOME, HOME itself. `s`: the session
// (the store). Uid 0 is root's everywhere. On HOME, another owner is the
// user, but under sudo one who is not sudo's user is another (a third
// user). An owner the namespace does not map shows as the overflow id and
// may be the host's root or any user of the host: on HOME's way it is
// root's only where the host's root is unmapped too and no one else may
// write the folder (a container's view of the host's "/"); where others
// and root may write its HOME (`open`: a volume, the host's temporary
// folder), that HOME is, under sudo for a user the namespace maps, sudo's
// user's store (kForSudo: HOME itself no one's), else root's own store;
// else (only its owner may write it, root may not, sudo's user owns it, or
// the namespace maps the host's root) its owner's, whom root can give
// nothing; in root's store it is another's, never root's nor the user's (a
// user who runs as the overflow id keeps their own).
Whose whoseIs(uid_t owner, Place place, bool open = false, const Session* s = nullptr);

// A path walked one name at a time: the folder reached, and, where the
// walk ended before its end (a missing name), the names still to go.
struct Reached {
  Fd fd;
  std::filesystem::path at;
  std::vector<std::string> rest;
};

// One name met on a walk: the folder it is in (open, with its status and
// path), the name, its path, and the names after it.
struct Step {
  int dirFd;
  const struct stat& dir;
  const std::filesystem::path& at;
  const std::string& name;
  std::filesystem::path next;
  std::span<const std::string> rest;
};
// Where a step leads: into the folder opened there, to the end of the walk
// at the folder reached (`stop`: this name and those after it left), or to
// another path, walked instead from "/" (a link followed by hand).
struct Next {
  Fd into;
  bool stop = false;
  std::optional<std::filesystem::path> instead;
  static Next Into(Fd fd) {
    Next n;
    n.into = std::move(fd);
    return n;
  }
  static Next Stop() {
    Next n;
    n.stop = true;
    return n;
  }
  static Next Instead(std::filesystem::path p) {
    Next n;
    n.instead = std::move(p);
    return n;
  }
};
// The one walk of a path, from the folder open as `from` (at `at`), a name
// at a time, each relative to the folder reached, so that no length of the
// path is too long: "." skipped; ".." back to the folder walked down
// through (at the top, the top itself), or, with `systemDotDot`, given to
// `step` and opened as the system takes it; every other name given to
// `step`, which opens the next folder or ends the walk.
Expected<Reached> walkNames(Fd from, std::filesystem::path at, std::vector<std::string> parts, bool systemDotDot,
                            const std::function<Expected<Next>(const Step&)>& step);
// The names of `p` below its root ("/a/b": "a", "b"; "x/y": "x", "y").
std::vector<std::string> partsOf(const std::filesystem::path& p);

// HOME still to be made: the folder reached on its way, and the names of
// HOME's path below it, which are missing.
struct Unmade {
  Fd fd;
  std::filesystem::path at;  // for messages
  std::vector<std::string> names;
};

// The folders right below the base (~/.zrk) that this process opened, held
// for as long as it runs: another user who may write HOME can exchange the
// name for another folder, but not what a command already opened.
class HeldFolders {
 public:
  // A descriptor of the folder held as `name`; none when none is, or when
  // the one held was removed.
  Fd take(const std::string& name);
  void keep(const std::string& name, int fd);

 private:
  std::mutex m_;
  std::map<std::string, Fd> dirs_;
};

// Whose the stores under the base are ($HOME, or the working directory
// without it), and the base itself, opened once by this process and reached
// from that descriptor ever after. Run as root, the user who owns the base,
// but under sudo (SUDO_UID) one who owns neither root's nor sudo's user's
// home is a third user: the session is then sudo's user's, and nothing is
// given away. Run as another user (or as root of a namespace that maps no
// one else: IdMap::onlyRoot), that user. Root's session is never given to
// an owner its namespace does not map: the base is then root's own, under
// sudo sudo's user's (forSudo), or refused (whoseIs, Place::kHome).
struct Session {
  std::filesystem::path base;        // absolute, for messages and to place paths
  std::shared_ptr<const Fd> baseFd;  // null while HOME is unmade
  std::shared_ptr<const Unmade> unmade;
  std::shared_ptr<HeldFolders> held;  // with baseFd
  uid_t uid = 0;
  gid_t gid = 0;
  bool asRoot = false;
  bool inCwd = false;  // no HOME: the working folder, which relative paths start from
  // The base is that user's, not root's: what root makes there is theirs.
  bool givesAway = false;
  // HOME's owner as root counts it: 0 where HOME is root's own store.
  uid_t baseOwner = 0;
  // Run as root under sudo in a HOME of an owner it cannot act for, that
  // others may write: the store is sudo's user's, HOME's owner no one, and
  // a .zrk of root's there is not handed over.
  bool forSudo = false;
};
// The session of the store `path` lies in, nothing when it lies outside
// the base. A HOME that cannot be opened is refused, naming it; run as
// root, so is a HOME that another user could replace (a name on its way in
// a folder of theirs, or in one that others may write, or a link of
// theirs), naming the folder: "HOME /home/ada/h is not used when run as
// root: /home/ada is owned by ada (uid 1000), not by root", and without
// HOME a working folder of a user other than root and sudo's user.
Expected<std::optional<Session>> sessionOf(const std::filesystem::path& path);

// The base made where it is unmade, each folder on the descriptor of the
// one above it, with mode `perm`.
Status makeBase(Session& s, unsigned perm);

// "ada (uid 1000)", or "uid 1000" for a user without a name.
std::string userText(uid_t uid);

// A group that is its user's alone (Debian's user private groups): the
// user's primary group, of the same name, with no other member.
bool privateGroupOf(gid_t gid, uid_t uid);

// `path` relative to the base: nothing when outside it.
std::optional<std::filesystem::path> underBase(const Session& s, const std::filesystem::path& path);

// Whether a regular file of status `st` (of its open descriptor) at
// `path`, in the folder open as `dirFd` (-1: not known), is one the store
// may read: this user's or root's, or, run as root in a user's store (`s`),
// that user's; else the error naming it and what mends it.
Status checkFileOwner(const Session* s, int dirFd, const struct stat& st, const std::filesystem::path& path);

struct Walk {
  bool create = false;     // folders made when missing (`perm`), given to the session's user
  unsigned perm = 0700;    // of the folders made
  bool mend = false;       // folders of root's on the way given to the session's user
  bool strangers = false;  // a folder of a third user on the way is refused
  bool changes = false;    // the walk leads to a change: run as root, see walkDown
  // Each folder on the way, the base first, as it stands once open.
  std::function<Status(const std::filesystem::path&, const struct stat&)> each = nullptr;
};
// The folder base/`rel`, opened from the base one folder at a time, each
// relative to the one above it. Run as root, no link is followed but root's
// own in a folder only root can change: "open <path>: a link that zrk, run
// as root, does not follow", nor, for a change (`changes`), is a folder
// below the base entered that is a third user's (neither root's, the
// session user's nor the base owner's). Run as another user, the base may
// be anyone's, every folder below it is that user's (or root's) and
// writable by no other, each checked on its own descriptor once open, and only
// links of the user or root are followed; else the folder is named with
// what mends it. The base must be made (makeBase).
Expected<Fd> walkDown(const Session& s, const std::filesystem::path& rel, const Walk& how);

// `dir` opened by walkDown when it lies under the base (the base made
// first where `how` creates); nothing when outside it: opened by its path.
Expected<std::optional<Fd>> openStoreDir(const std::filesystem::path& dir, const Walk& how = {});

// A file of a store: its folder opened by walkDown, and its name there. A
// link at the file itself is followed (`followLink`) while it is root's or
// the session user's and, run as root, stays under the base; its target is
// then the file; a user's own link out of the base leads where they put
// it, its folder opened from the link's own (or from "/"). Nothing when
// outside the base.
struct Placed {
  Fd dir;
  std::string name;
  std::filesystem::path path;  // where the file is, for messages
  Session session;
};
Expected<std::optional<Placed>> placeInStore(const std::filesystem::path& path, bool followLink, bool changes = false);

// Run as root: whether `owner` is a third user in the store of `s`:
// neither root, the session's user nor the owner of the base.
bool thirdUser(const Session& s, uid_t owner);
// The one refusal of a change in the folder `at` of such a user (in the
// folder of `aboveOwner`): "<at> is owned by bob (uid 1001), not by ada
// (uid 1000) or root; zrk keeps no session in another user's folder:
// move it away ('mv <at> <at>.uid1001')", or, where root may not move it
// (`canMove`), another HOME named.
Error thirdUsersFolder(const Session& s, const std::filesystem::path& at, uid_t owner, uid_t aboveOwner,
                       bool canMove = true);

// Run as root: `path`, just made, could not be given to the store's user
// (`err`, the chown's), so it was not kept: "give <path> to ada (uid 1000):
// invalid argument; nothing was left there: …".
Error handOverRefused(const std::filesystem::path& path, uid_t uid, int err);

// A file other than a folder with more names than one (a hard link another
// user made to a file of root's, where the system lets them) is not used as
// root: "open <path>: a file with 2 names (hard links), not used when run
// as root".
Status checkOneName(int fd, const std::filesystem::path& path);

// Run as root in a user's store: the folders of root's from the base down
// to `dir`, and what root left in `dir` and below it, are given to the
// user. Links are changed themselves and never followed, files with more
// names than one left alone. Run as root, a `dir` that the store's folders
// reach only through a link that is not followed fails, as walkDown says.
Status mendStore(const std::filesystem::path& dir);

// Where flock is refused, temporaries are not locked while written. This
// process's own are known by their file; the others in a directory are
// stale while this process holds the directory's lock by link, since every
// writer of a store's files holds it.
struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};
struct Unlocked {
  std::mutex m;
  std::multiset<FileKey> heldDirs;
  std::set<FileKey> ownTemporaries;
};
Unlocked& unlocked();

// Six letters or digits, as mkostemp chooses them: the end of the name of a
// file made anew beside others of its kind.
std::string randomEnd();

// Removes `name` from the directory open as `dirFd`, a directory with all
// in it; links are removed, never followed. 0 or the errno.
int removeTreeAt(int dirFd, const char* name, int depth = 0);

// The folder `name` in the folder open as `dirFd`, opened without
// following a link, and its names ("." and ".." left out) in byte order.
struct Listing {
  Fd dir;
  std::vector<std::string> names;
};
// 0 or the errno.
int listAt(int dirFd, const char* name, Listing& out);

// Writes all of `data` to `fd`; errors name `path`.
Status writeAll(int fd, std::string_view data, const std::filesystem::path& path);

}  // namespace zrk::file::detail
