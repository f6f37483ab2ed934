// The program's stores are reached one folder at a time from their base
// (HOME, opened once), each opened relative to the one above it: what
// another user places there (a link, a folder of theirs) cannot lead root
// out of the store, nor be swapped in once a folder is open, nor pass for
// the store of a user who runs the program.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/file/file.hpp"
#include "core/file/internal.hpp"

namespace zrk::file {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The user sudo ran for, as sudo says it.
std::optional<uid_t> sudoUid() {
  const char* text = std::getenv("SUDO_UID");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || n == 0 || n >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
    return std::nullopt;
  return static_cast<uid_t>(n);
}

// "/a/b/" and "/a/./b" as "/a/b".
fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::absolute(p.empty() ? fs::path(".") : p, ec).lexically_normal();
  if (ec) return {};
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

bool writableByOthers(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !privateGroupOf(st.st_gid, st.st_uid);
}

}  // namespace

// Lines of "inside outside count", the ranges of uids this namespace maps.
const IdMap& idMap() {
  static std::mutex* m = new std::mutex;  // never destroyed: used at exit
  static pid_t readBy = 0;
  static IdMap* map = new IdMap;
  std::lock_guard lk(*m);
  // A forked child may have entered a namespace of its own.
  if (readBy == ::getpid()) return *map;
  readBy = ::getpid();
  *map = IdMap{};
  Fd fd(::open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return *map;
  char buf[4096];
  std::size_t used = 0;
  for (ssize_t n; used < sizeof buf - 1 && (n = ::read(fd.get(), buf + used, sizeof buf - 1 - used)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return *map;
    }
    used += static_cast<std::size_t>(n);
  }
  buf[used] = '\0';
  std::vector<IdMap::Range> ranges;
  for (const char* at = buf; *at;) {
    unsigned long inside = 0, outside = 0, count = 0;
    int end = 0;
    if (std::sscanf(at, " %lu %lu %lu%n", &inside, &outside, &count, &end) != 3) return *map;
    ranges.push_back({inside, outside, count});
    at += end;
    while (*at == '\n' || *at == ' ') ++at;
  }
  map->known = true;
  map->ranges = std::move(ranges);
  Fd over(::open("/proc/sys/kernel/overflowuid", O_RDONLY | O_CLOEXEC));
  if (over.get() >= 0) {
    char text[32] = {};
    if (::read(over.get(), text, sizeof text - 1) > 0)
      map->overflow = static_cast<uid_t>(std::strtoul(text, nullptr, 10));
  }
  return *map;
}

bool IdMap::maps(uid_t id) const {
  if (!known) return true;
  // Where some id is left out, the overflow id stands for all of those.
  const bool all = std::ranges::any_of(ranges, [](const Range& r) { return r.count >= 4294967295UL; });
  if (!all && id == overflow) return false;
  return std::ranges::any_of(ranges, [id](const Range& r) { return id >= r.inside && id - r.inside < r.count; });
}

bool IdMap::onlyRoot() const {
  return known &&
         std::ranges::all_of(ranges, [](const Range& r) { return r.count == 0 || (r.inside == 0 && r.count == 1); });
}

bool IdMap::rootIsHosts() const {
  if (!known) return true;
  return std::ranges::any_of(ranges, [](const Range& r) { return r.inside == 0 && r.count > 0 && r.outside == 0; });
}

namespace {

// Root's rules hold for uid 0 wherever it has someone to act for: on the
// host, in a container whose namespace maps a range of users, and where
// nothing tells (no /proc), as the host's root. Root of a namespace that
// maps no one but itself (unshare -r) is one user alone, and keeps a
// user's rules.
bool rootRulesFor(uid_t euid) { return euid == 0 && !idMap().onlyRoot(); }

}  // namespace

Whose whoseIs(uid_t owner, Place place, bool open, const Session* s) {
  if (owner == 0) {
    // Under sudo, a HOME of root's that others may write (the host's
    // temporary folder, a volume) keeps the store of the user sudo ran
    // for, as one of an owner the namespace does not map does.
    if (place != Place::kHome || !open) return Whose::kRoot;
    const auto sudo = sudoUid();
    return sudo && *sudo != 0 && idMap().maps(*sudo) ? Whose::kForSudo : Whose::kRoot;
  }
  // Shown as the overflow id: the host's root or any of its users, which
  // cannot be told apart.
  const bool unmapped = owner != static_cast<uid_t>(-1) && !idMap().maps(owner);
  switch (place) {
    case Place::kHomeWay:
      // Beyond the reach of the namespace's users as of its root, where the
      // host's root is such an owner too; but in a folder others may write,
      // any of them may have put it there. Where the namespace maps the
      // host's root, it is some other user of the host.
      return unmapped && !open && !idMap().rootIsHosts() ? Whose::kRoot : Whose::kOther;
    case Place::kHome: {
      const auto sudo = sudoUid();
      if (unmapped) {
        // A HOME that root may not write, or only its owner may, holds
        // only theirs, and so does one sudo's user or another user of the
        // host's root owns: a hand-over no one can make.
        if (!open || (sudo && *sudo == owner) || idMap().rootIsHosts()) return Whose::kUser;
        // A volume or the host's temporary folder keeps the store of the
        // user sudo ran for, as their own run would make it, or else
        // root's own; its owner is given nothing.
        return sudo && idMap().maps(*sudo) ? Whose::kForSudo : Whose::kRoot;
      }
      // Under sudo, a home of neither root nor the user who ran it is a
      // third user's.
      return !sudo || *sudo == owner ? Whose::kUser : Whose::kOther;
    }
    case Place::kStore:
      // A user is always themselves (one who runs as the overflow id too);
      // root cannot act for one it does not map.
      if (!s || owner != s->uid) return Whose::kOther;
      return unmapped && s->asRoot ? Whose::kOther : Whose::kUser;
  }
  return Whose::kOther;
}

namespace {

// A folder only root can change: no one else can place a link there.
bool rootsOnly(const struct stat& st) {
  return whoseIs(st.st_uid, Place::kStore) == Whose::kRoot && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

Error linkRefused(const fs::path& path) {
  return Error::Typed(fmt::format("open {}: a link that zrk, run as root, does not follow", path.string()),
                      OSError{ELOOP});
}

// Why the folder `st` at `path`, the base or below it, cannot keep a
// sign-in of the session's user; empty when it can.
std::string unfit(const Session& s, const fs::path& path, const struct stat& st) {
  if (whoseIs(st.st_uid, Place::kStore, false, &s) == Whose::kOther)
    return fmt::format("{} is owned by {}, not by {}root", path.string(), userText(st.st_uid),
                       s.uid == 0 ? "" : userText(s.uid) + " or ");
  if (writableByOthers(st))
    return fmt::format("{} (owned by {}) can be written by other users", path.string(), userText(st.st_uid));
  return {};
}

}  // namespace

std::vector<std::string> partsOf(const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p.relative_path()) parts.push_back(part.string());
  return parts;
}

Expected<Reached> walkNames(Fd from, fs::path at, std::vector<std::string> parts, bool systemDotDot,
                            const std::function<Expected<Next>(const Step&)>& step) {
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return Fail(PathError("stat", at, errno));
  struct Above {
    Fd fd;
    struct stat st;
    fs::path at;
  };
  std::vector<Above> above;  // the folders walked down through, for ".."
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name.empty() || name == ".") continue;
    if (name == ".." && !systemDotDot) {
      if (!above.empty()) {
        from = std::move(above.back().fd);
        st = above.back().st;
        at = std::move(above.back().at);
        above.pop_back();
      }
      continue;
    }
    const Step here{from.get(),
                    st,
                    at,
                    name,
                    name == ".." ? at.parent_path() : at / name,
                    std::span<const std::string>(parts).subspan(i + 1)};
    auto went = step(here);
    if (!went) return std::unexpected(went.error());
    if (went->stop)
      return Reached{std::move(from), std::move(at),
                     std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end())};
    if (went->instead) {
      Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (top.get() < 0) return Fail(PathError("open", "/", errno));
      if (::fstat(top.get(), &st) != 0) return Fail(PathError("stat", "/", errno));
      from = std::move(top);
      at = "/";
      above.clear();
      parts = partsOf(*went->instead);
      i = static_cast<std::size_t>(-1);
      continue;
    }
    fs::path next = here.next;
    struct stat nst {};
    if (::fstat(went->into.get(), &nst) != 0) return Fail(PathError("stat", next, errno));
    above.push_back({std::move(from), st, std::move(at)});
    from = std::move(went->into);
    st = nst;
    at = std::move(next);
  }
  return Reached{std::move(from), std::move(at), {}};
}

bool privateGroupOf(gid_t gid, uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &user) != 0 || !user || user->pw_gid != gid) return false;
  const std::string name = user->pw_name;
  std::vector<char> gbuf(65536);
  struct group gr {};
  struct group* group = nullptr;
  if (::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &group) != 0 || !group || name != group->gr_name) return false;
  for (char** m = group->gr_mem; m && *m; ++m)
    if (name != *m) return false;
  return true;
}

namespace {

// The target of the link `name` in `dirFd`, whose lstat is `st`; `at`
// names it in an error.
Expected<fs::path> linkTarget(int dirFd, const std::string& name, const struct stat& st, const fs::path& at) {
  std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
  const ssize_t n = ::readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size())
    return Fail(PathError("readlink", at, n < 0 ? errno : ENAMETOOLONG));
  return fs::path(std::string(buf.data(), static_cast<std::size_t>(n)));
}

// A name that a user but root can put something else at: one in a folder
// of theirs, or of root's that others may write (but, with the sticky bit,
// a folder that is the last name and not root's: only its owner, the
// session's user, may move it), or a link of theirs. Empty when none can.
std::string replaceable(const fs::path& folder, const struct stat& dir, const fs::path& entry, const struct stat& st,
                        bool last) {
  if (whoseIs(dir.st_uid, Place::kHomeWay) != Whose::kRoot)
    return fmt::format("{} is owned by {}, not by root", folder.string(), userText(dir.st_uid));
  const bool open = writableByOthers(dir);
  const Whose whose = whoseIs(st.st_uid, Place::kHomeWay, open);
  // A link that would pass for root's in a folder no one else may write:
  // its owner is one the namespace does not map, who here may be anyone.
  if (S_ISLNK(st.st_mode) && whose != Whose::kRoot && whoseIs(st.st_uid, Place::kHomeWay) == Whose::kRoot)
    return fmt::format("{} is a link of {}, whom this user namespace does not map, not of root", entry.string(),
                       userText(st.st_uid));
  if (open && !((dir.st_mode & S_ISVTX) && (whose == Whose::kRoot || (last && S_ISDIR(st.st_mode)))))
    return fmt::format("{} (owned by {}) can be written by other users", folder.string(), userText(dir.st_uid));
  if (S_ISLNK(st.st_mode) && whose != Whose::kRoot)
    return fmt::format("{} is a link of {}, not of root", entry.string(), userText(st.st_uid));
  return {};
}

// A refusal of root's says what works instead: a HOME of root's, or under
// sudo the user's own run, which keeps the store in their HOME, or sudo -H.
Error homeRefused(const fs::path& home, const std::string& why) {
  return Error::Typed(fmt::format("HOME {} is not used when run as root: {}; {}", home.string(), why,
                                  sudoUid() ? "run it without sudo, or keep root's own HOME with 'sudo -H'"
                                            : "set HOME to a folder of root's"),
                      OSError{EACCES});
}

// Run as root: HOME opened from "/" one name at a time, each name checked
// so that no other user can have put it there, links (root's own) followed
// by hand and ".." taken as the system takes it, to the folder above the
// one reached (not to the one above a link's name). HOME, or a folder on
// the way, may be missing only where only root could make it: no one else
// can then put anything on its way. `shown` names HOME in a refusal.
Expected<Reached> openHomeAsRoot(const fs::path& home, const fs::path& shown) {
  Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return Fail(PathError("open", "/", errno));
  int hops = 0;
  return walkNames(std::move(top), "/", partsOf(home), false, [&](const Step& at) -> Expected<Next> {
    const bool last = std::ranges::all_of(at.rest, [](const std::string& n) { return n.empty() || n == "."; });
    struct stat st {};
    if (::fstatat(at.dirFd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) return Fail(PathError("stat", at.next, err));
      // Missing: fine where only root could make it, and nowhere else.
      if (whoseIs(at.dir.st_uid, Place::kHomeWay) != Whose::kRoot || writableByOthers(at.dir)) {
        struct stat none {};
        none.st_uid = static_cast<uid_t>(-1);
        return Fail(homeRefused(shown, replaceable(at.at, at.dir, at.next, none, false)));
      }
      return Next::Stop();
    }
    if (std::string why = replaceable(at.at, at.dir, at.next, st, last); !why.empty())
      return Fail(homeRefused(shown, why));
    if (S_ISLNK(st.st_mode)) {
      if (++hops > 40) return Fail(PathError("open", shown, ELOOP));
      auto target = linkTarget(at.dirFd, at.name, st, at.next);
      if (!target) return std::unexpected(target.error());
      fs::path instead = target->is_absolute() ? *target : at.at / *target;
      for (const std::string& n : at.rest) instead /= n;
      return Next::Instead(std::move(instead));
    }
    // No folder, or one swapped for something else meanwhile: refused,
    // never looked up by its path instead.
    if (!S_ISDIR(st.st_mode)) return Fail(PathError("open", at.next, ENOTDIR));
    Fd opened(::openat(at.dirFd, at.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) return Fail(PathError("open", at.next, errno));
    return Next::Into(std::move(opened));
  });
}

// Run as a user: HOME opened as the system opens the path, but one name at
// a time from "/" (links followed, ".." the folder above the one reached),
// so that no length of its text is too long and each name costs one step.
// A missing name ends the walk: HOME is then made from the folder reached.
Expected<Reached> openHomeAsUser(const fs::path& home, const fs::path& shown) {
  Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return Fail(PathError("open", "/", errno));
  return walkNames(std::move(top), "/", partsOf(home), true, [&](const Step& at) -> Expected<Next> {
    Fd next(::openat(at.dirFd, at.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ENOENT) return Next::Stop();
      return Fail(PathError("open", shown, errno));
    }
    return Next::Into(std::move(next));
  });
}

// HOME as given, made absolute, but its ".." kept: after a link, ".." leads
// above the link's target, which a path made normal by its text would not.
fs::path asGiven(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::absolute(p, ec);
  return ec ? fs::path() : out;
}

bool hasDotDot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

// Whose the store in the base open as `st` is (see Session).
Status ownerOf(Session& s, const struct stat& st, uid_t euid) {
  s.baseOwner = st.st_uid;
  if (!s.asRoot) {
    s.uid = euid;
    s.gid = ::getegid();
    return {};
  }
  const auto sudo = sudoUid();
  // Without HOME, the working folder is wherever the process was led: a
  // folder of a user other than root and sudo's user takes none of root's
  // store, whatever the path it was reached by.
  if (s.inCwd && st.st_uid != 0 && !(sudo && st.st_uid == *sudo)) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* root = nullptr;
    const bool named =
        ::getpwuid_r(0, &pw, buf.data(), buf.size(), &root) == 0 && root && root->pw_dir && *root->pw_dir;
    return Fail(Error::Typed(
        fmt::format("HOME is not set, and the working folder {} is not used when run as root: it is owned by {}, not "
                    "by root{}; set HOME to a folder of root's{}",
                    s.base.string(), userText(st.st_uid), sudo ? " or " + userText(*sudo) : "",
                    named ? fmt::format(" (HOME={})", root->pw_dir) : ""),
        OSError{EACCES}));
  }
  // Open: others may write it, and so may root, which has no powers over
  // a HOME of an owner its namespace does not map.
  const bool open = writableByOthers(st) && s.baseFd && ::faccessat(s.baseFd->get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
  switch (whoseIs(st.st_uid, Place::kHome, open)) {
    case Whose::kRoot:
      // Root's own store, in root's HOME or in one of an owner it cannot
      // tell: nothing is given to anyone.
      s.uid = 0;
      s.gid = st.st_uid == 0 ? st.st_gid : 0;
      s.baseOwner = 0;
      break;
    case Whose::kUser:
      s.uid = st.st_uid;
      s.gid = st.st_gid;
      break;
    case Whose::kOther:
      // Under sudo, a third user's home: nothing is given to them, and no
      // sign-in is kept there.
      s.uid = *sudo;
      s.gid = static_cast<gid_t>(-1);
      break;
    case Whose::kForSudo:
      // No one's that root can act for: the store there is sudo's user's.
      s.uid = *sudo;
      s.gid = static_cast<gid_t>(-1);
      s.baseOwner = *sudo;
      s.forSudo = true;
      break;
  }
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (::getpwuid_r(s.uid, &pw, buf.data(), buf.size(), &user) == 0 && user) s.gid = user->pw_gid;
  s.givesAway = s.uid != 0 && (st.st_uid == s.uid || s.forSudo);
  // A store to be handed to an owner whom root cannot act for is refused
  // before anything is made.
  if (s.givesAway && whoseIs(s.uid, Place::kStore, false, &s) != Whose::kUser)
    return Fail(Error::Typed(fmt::format("{} is owned by {}, whom this user namespace does not map: zrk, run as its "
                                         "root, can give them nothing; set HOME to a folder of root's",
                                         s.base.string(), userText(st.st_uid)),
                             OSError{EACCES}));
  return {};
}

// What names the base: HOME as set, or the working folder without it.
struct BaseName {
  bool hasHome = false;
  std::string home;
  fs::path base;  // normal; empty when it cannot be named
};
BaseName baseName() {
  const char* home = std::getenv("HOME");
  BaseName b;
  b.hasHome = home && *home;
  if (b.hasHome) b.home = home;
  b.base = normal(b.hasHome ? fs::path(b.home) : fs::path("."));
  return b;
}

Expected<Session> openSession(uid_t euid, bool rootRules) {
  const BaseName named = baseName();
  Session s;
  s.base = named.base;
  s.asRoot = rootRules;
  s.inCwd = !named.hasHome;
  if (s.base.empty()) return Fail(PathError("open", named.hasHome ? named.home : ".", ENOENT));
  Reached r;
  if (!named.hasHome) {
    // The working folder is this process's own: no name leads to it.
    r.fd = Fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (r.fd.get() < 0) return Fail(PathError("open", s.base, errno));
  } else {
    const fs::path given = asGiven(named.home);
    if (given.empty()) return Fail(PathError("open", named.home, ENOENT));
    const fs::path shown = hasDotDot(given) ? given : s.base;
    auto reached = rootRules ? openHomeAsRoot(given, shown) : openHomeAsUser(given, shown);
    if (!reached) return std::unexpected(reached.error());
    r = std::move(*reached);
  }
  if (!r.rest.empty()) {
    // Made by this process when a store is made, as root's or the user's.
    s.unmade = std::make_shared<const Unmade>(Unmade{std::move(r.fd), std::move(r.at), std::move(r.rest)});
    s.uid = rootRules ? 0 : euid;
    s.gid = rootRules ? 0 : ::getegid();
    return s;
  }
  struct stat st {};
  if (::fstat(r.fd.get(), &st) != 0) return Fail(PathError("stat", s.base, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(PathError("open", s.base, ENOTDIR));
  s.baseFd = std::make_shared<const Fd>(std::move(r.fd));
  s.held = std::make_shared<HeldFolders>();
  if (Status ok = ownerOf(s, st, euid); !ok) return std::unexpected(ok.error());
  return s;
}

// The session found once, kept for as long as the process runs as the
// same user with the same HOME (or in the same working folder): HOME is
// opened once. A refusal or an unmade HOME is looked at again.
struct Kept {
  uid_t euid;
  bool rootRules;
  std::string key;
  Session session;
};
std::mutex& keptLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: used at exit
  return *m;
}
std::optional<Kept>& kept() {
  static std::optional<Kept>* k = new std::optional<Kept>;
  return *k;
}

// A forked child (which may have entered a namespace of its own) finds it
// anew.
std::string sessionKey() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fmt::format("{}:H{}", ::getpid(), home);
  // The folder the process is in, whatever its path names now.
  struct stat st {};
  if (::stat(".", &st) == 0) return fmt::format("{}:C{}:{}", ::getpid(), st.st_dev, st.st_ino);
  return {};
}

Expected<Session> storeSession() {
  const uid_t euid = ::geteuid();
  const bool rootRules = rootRulesFor(euid);
  const std::string key = sessionKey();
  std::lock_guard lk(keptLock());
  auto& k = kept();
  if (k && k->euid == euid && k->rootRules == rootRules && k->key == key) return k->session;
  auto s = openSession(euid, rootRules);
  if (s && s->baseFd) k = Kept{euid, rootRules, key, *s};
  return s;
}

}  // namespace

bool hostRoot() { return ::geteuid() == 0 && idMap().rootIsHosts(); }

Status makeBase(Session& s, unsigned perm) {
  if (s.baseFd) return {};
  if (!s.unmade) return Fail(PathError("open", s.base, ENOENT));
  Fd from(::fcntl(s.unmade->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (from.get() < 0) return Fail(PathError("open", s.unmade->at, errno));
  auto reached = walkNames(std::move(from), s.unmade->at, s.unmade->names, true, [&](const Step& at) -> Expected<Next> {
    if (at.name != ".." && ::mkdirat(at.dirFd, at.name.c_str(), static_cast<mode_t>(perm & 07777)) != 0 &&
        errno != EEXIST)
      return Fail(PathError("mkdir", at.next, errno));
    // Root's folders take no link there; a user's are opened as the system
    // opens HOME, and what stands there is taken as HOME.
    Fd next(::openat(at.dirFd, at.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (s.asRoot ? O_NOFOLLOW : 0)));
    if (next.get() < 0) return Fail(PathError("open", at.next, errno));
    return Next::Into(std::move(next));
  });
  if (!reached) return std::unexpected(reached.error());
  Fd dir = std::move(reached->fd);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Fail(PathError("stat", s.base, errno));
  Session made = s;
  made.unmade.reset();
  made.baseFd = std::make_shared<const Fd>(std::move(dir));
  made.held = std::make_shared<HeldFolders>();
  if (Status ok = ownerOf(made, st, ::geteuid()); !ok) return ok;
  {
    std::lock_guard lk(keptLock());
    kept() = Kept{::geteuid(), made.asRoot, sessionKey(), made};
  }
  s = std::move(made);
  return {};
}

namespace {

std::optional<fs::path> relativeTo(const fs::path& base, bool inCwd, const fs::path& path) {
  // Without HOME, a relative path is relative to the folder opened.
  if (inCwd && path.is_relative()) {
    const fs::path rel = (path.empty() ? fs::path(".") : path).lexically_normal();
    if (!rel.empty() && *rel.begin() == "..") return std::nullopt;
    if (rel == ".") return fs::path();
    if (!rel.has_filename()) return rel.parent_path();
    return rel;
  }
  const fs::path p = normal(path);
  if (p.empty()) return std::nullopt;
  const fs::path rel = p.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (rel == ".") return fs::path();
  return rel;
}

}  // namespace

Expected<std::optional<Session>> sessionOf(const fs::path& path) {
  auto s = storeSession();
  if (!s) {
    // A refused base is of the store's paths alone.
    const BaseName named = baseName();
    if (named.base.empty() || !relativeTo(named.base, !named.hasHome, path)) return std::optional<Session>();
    return std::unexpected(s.error());
  }
  if (!underBase(*s, path)) return std::optional<Session>();
  return std::optional<Session>(std::move(*s));
}

std::optional<fs::path> underBase(const Session& s, const fs::path& path) { return relativeTo(s.base, s.inCwd, path); }

namespace {

// Whether this user may move `entry` out of the folder open as `dirFd`
// (whose status is `dir`): write access there, and where the folder is
// sticky, the folder or the entry theirs, or, for root, an entry of an
// owner its namespace maps.
bool movable(int dirFd, const struct stat& dir, const struct stat& entry) {
  if (::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t me = ::geteuid();
  return !(dir.st_mode & S_ISVTX) || dir.st_uid == me || entry.st_uid == me || (me == 0 && idMap().maps(entry.st_uid));
}

// Run as a user: whose a store folder may be, and who may write it, for
// it to be this user's store. Root's leftovers (a run under sudo) count as
// the user's here: root may change anything anyway. One of another user's
// is named with what the user can do: move it away where they may, or take
// a HOME of their own.
Status ownStoreFolder(const Session& s, const fs::path& at, const struct stat& st, int aboveFd,
                      const struct stat& above) {
  if (whoseIs(st.st_uid, Place::kStore, false, &s) == Whose::kOther) {
    const std::string away = movable(aboveFd, above, st) ? fmt::format("move it away ('mv {} {}.uid{}') or ",
                                                                       at.string(), at.string(), st.st_uid)
                                                         : "";
    return Fail(
        Error::New(fmt::format("{} is owned by {}, not by {}; zrk keeps no session in another user's folder: "
                               "{}use a HOME of your own",
                               at.string(), userText(st.st_uid), userText(s.uid), away)));
  }
  if (writableByOthers(st))
    return Fail(
        Error::New(fmt::format("{} can be written by other users; run 'chmod go-w {}'", at.string(), at.string())));
  return {};
}

// Whether the folder open as `fd` holds nothing.
bool emptyFolder(int fd) {
  const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!d) {
    if (listed >= 0) ::close(listed);
    return false;
  }
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

// Root's folder as the store of sudo's user, in a HOME others may write:
// it may be root's own store, or another folder of root's moved there, and
// nothing of root's is handed over.
Error rootsFolderForSudo(const Session& s, const fs::path& at) {
  return Error::Typed(
      fmt::format("{} is owned by root (uid 0), not by {}; zrk, run as root for them in a HOME others may write, hands "
                  "over no folder of root's: move it away ('sudo mv {} {}.uid0') or keep root's own HOME with 'sudo "
                  "-H'",
                  at.string(), userText(s.uid), at.string(), at.string()),
      OSError{EACCES});
}

Error foreignLink(const Session& s, const fs::path& at, uid_t owner) {
  return Error::New(
      fmt::format("{} is a link of {}, not of {}; zrk follows no link another user placed: "
                  "use a HOME of your own",
                  at.string(), userText(owner), userText(s.uid)));
}

// The folder `name` in the folder open as `dirFd` (of status `dirSt`),
// made where `how` creates, a link followed only as walkDown says.
Expected<Fd> openBelow(const Session& s, int dirFd, const struct stat& dirSt, const std::string& name,
                       const fs::path& at, const Walk& how) {
  int next = ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0 && errno == ENOENT && how.create) {
    const bool madeNow = ::mkdirat(dirFd, name.c_str(), static_cast<mode_t>(how.perm & 07777)) == 0;
    if (!madeNow && errno != EEXIST) return Fail(PathError("mkdir", at, errno));
    next = ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat made {};
    // Only one root has just made, still empty (not another folder of
    // root's moved to its name meanwhile); one that cannot be theirs goes
    // again.
    if (next >= 0 && madeNow && s.givesAway && ::fstat(next, &made) == 0 && made.st_uid == 0 && emptyFolder(next) &&
        ::fchownat(next, "", s.uid, s.gid, AT_EMPTY_PATH) != 0) {
      const int err = errno;
      ::close(next);
      (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
      return Fail(handOverRefused(at, s.uid, err));
    }
  }
  if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    const int err = errno;
    struct stat link {};
    if (::fstatat(dirFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
      return Fail(PathError(how.create ? "mkdir" : "open", at, err));
    const Whose whose = whoseIs(link.st_uid, Place::kStore, false, &s);
    if (s.asRoot) {
      if (whose != Whose::kRoot || !rootsOnly(dirSt)) return Fail(linkRefused(at));
    } else if (whose == Whose::kOther) {
      // A user's own link (a .zrk kept with their dotfiles) is followed.
      return Fail(foreignLink(s, at, link.st_uid));
    }
    next = ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (next < 0) return Fail(PathError("open", at, errno));
  return Fd(next);
}

}  // namespace

Expected<Fd> walkDown(const Session& s, const fs::path& rel, const Walk& how) {
  if (!s.baseFd) return Fail(PathError("open", s.base / rel, ENOENT));
  Fd fd(::fcntl(s.baseFd->get(), F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return Fail(PathError("open", s.base, errno));
  fs::path at = s.base;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", at, errno));
  // A HOME kept for sudo's user is no one's: its owner counts for nothing.
  if (how.strangers && !s.forSudo && whoseIs(st.st_uid, Place::kStore, false, &s) == Whose::kOther)
    return Fail(PathError("open", at, EACCES));
  // Run as a user, HOME itself may be anyone's: one who may write it can
  // only move the user's .zrk away or make one first, and the check of
  // .zrk on its own descriptor catches both.
  if (how.each)
    if (Status ok = how.each(at, st); !ok) return std::unexpected(ok.error());
  bool first = true;
  for (const auto& part : rel) {
    const std::string name = part.string();
    at /= part;
    // The folder below the base is opened once per command: what its name
    // leads to later changes nothing of what the command reads and writes.
    Fd opened = first && s.held ? s.held->take(name) : Fd();
    if (opened.get() < 0) {
      auto reached = openBelow(s, fd.get(), st, name, at, how);
      if (!reached) return std::unexpected(reached.error());
      opened = std::move(*reached);
      if (first && s.held) s.held->keep(name, opened.get());
    }
    const bool top = std::exchange(first, false);
    const struct stat above = st;
    if (::fstat(opened.get(), &st) != 0) return Fail(PathError("stat", at, errno));
    if (top && s.forSudo && st.st_uid == 0) return Fail(rootsFolderForSudo(s, at));
    if (how.strangers && whoseIs(st.st_uid, Place::kStore, false, &s) == Whose::kOther)
      return Fail(PathError("open", at, EACCES));
    if (!s.asRoot)
      if (Status ok = ownStoreFolder(s, at, st, fd.get(), above); !ok) return std::unexpected(ok.error());
    fd = std::move(opened);
    if (how.each)
      if (Status ok = how.each(at, st); !ok) return std::unexpected(ok.error());
    if (s.asRoot && how.changes && thirdUser(s, st.st_uid))
      return Fail(thirdUsersFolder(s, at, st.st_uid, above.st_uid, movable(fd.get(), above, st)));
    if (how.mend && s.givesAway && st.st_uid == 0) (void)::fchownat(fd.get(), "", s.uid, s.gid, AT_EMPTY_PATH);
  }
  return fd;
}

Expected<std::optional<Placed>> placeInStore(const fs::path& path, bool followLink, bool changes) {
  auto found = sessionOf(path);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<Placed>();
  const Session& s = **found;
  auto rel = underBase(s, path);
  if (!rel || rel->empty()) return std::optional<Placed>();
  fs::path file = s.base / *rel;
  // An unmade HOME holds no file yet: the walk says so.
  auto dir = walkDown(s, rel->parent_path(), {.changes = changes});
  for (int hops = 0;; ++hops) {
    if (!dir) {
      if (IsNotExist(dir.error())) return Fail(PathError("open", file, ENOENT));
      return std::unexpected(dir.error());
    }
    const std::string name = file.filename().string();
    struct stat st {};
    // A link at the file is followed as far as it is root's or the
    // session user's; run as root, only while it stays in the store.
    if (!followLink || ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      Placed placed{std::move(*dir), name, file, s};
      return std::optional<Placed>(std::move(placed));
    }
    if (whoseIs(st.st_uid, Place::kStore, false, &s) == Whose::kOther)
      return Fail(s.asRoot ? linkRefused(file) : foreignLink(s, file, st.st_uid));
    if (hops >= 40) return Fail(PathError("open", file, ELOOP));
    auto target = linkTarget(dir->get(), name, st, file);
    if (!target) return std::unexpected(target.error());
    const fs::path next = target->is_absolute() ? *target : file.parent_path() / *target;
    if (auto nextRel = underBase(s, next); nextRel && !nextRel->empty()) {
      file = s.base / *nextRel;
      dir = walkDown(s, nextRel->parent_path(), {.changes = changes});
      continue;
    }
    if (s.asRoot) return Fail(linkRefused(file));
    // A user's own link out of the home leads where they put it: its
    // folder is opened from the link's own, as the system would.
    const fs::path targetDir = target->parent_path();
    Fd out(targetDir.empty() ? ::fcntl(dir->get(), F_DUPFD_CLOEXEC, 0)
                             : ::openat(target->is_absolute() ? AT_FDCWD : dir->get(), targetDir.c_str(),
                                        O_PATH | O_DIRECTORY | O_CLOEXEC));
    file = normal(next);
    if (out.get() < 0) return Fail(PathError("open", file, errno));
    dir = std::move(out);
  }
}

Expected<std::optional<Fd>> openStoreDir(const fs::path& dir, const Walk& how) {
  auto found = sessionOf(dir);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<Fd>();
  Session& s = **found;
  auto rel = underBase(s, dir);
  if (!rel) return std::optional<Fd>();
  if (how.create)
    if (Status made = makeBase(s, how.perm); !made) return std::unexpected(made.error());
  auto fd = walkDown(s, *rel, how);
  if (!fd) return std::unexpected(fd.error());
  return std::optional<Fd>(std::move(*fd));
}

Status checkFileOwner(const Session* s, int dirFd, const struct stat& st, const fs::path& path) {
  const uid_t user = s ? s->uid : ::geteuid();
  // Root's, the session user's, or this process's own.
  const bool ours = s ? whoseIs(st.st_uid, Place::kStore, false, s) != Whose::kOther : st.st_uid == 0;
  if (!S_ISREG(st.st_mode) || ours || st.st_uid == ::geteuid()) return {};
  // Whoever may change the folder removes it.
  struct stat dir {};
  const bool others = dirFd >= 0 && ::fstat(dirFd, &dir) == 0 && dir.st_uid != ::geteuid() && ::geteuid() != 0;
  return Fail(
      Error::New(fmt::format("{} is owned by {}, not by {}{}; zrk reads no file of another user's in its "
                             "store: remove it ({}'rm {}')",
                             path.string(), userText(st.st_uid), userText(user),
                             s && s->asRoot && user != 0 ? " or root" : "", others ? "sudo " : "", path.string())));
}

Fd HeldFolders::take(const std::string& name) {
  std::lock_guard lk(m_);
  auto it = dirs_.find(name);
  if (it == dirs_.end()) return Fd();
  struct stat st {};
  // One removed meanwhile holds nothing more: its name is looked at again.
  if (::fstat(it->second.get(), &st) != 0 || st.st_nlink == 0) {
    dirs_.erase(it);
    return Fd();
  }
  return Fd(::fcntl(it->second.get(), F_DUPFD_CLOEXEC, 0));
}

void HeldFolders::keep(const std::string& name, int fd) {
  std::lock_guard lk(m_);
  dirs_.insert_or_assign(name, Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
}

bool thirdUser(const Session& s, uid_t owner) {
  return whoseIs(owner, Place::kStore, false, &s) == Whose::kOther && owner != s.baseOwner;
}

// Root would change what a third user keeps there (write into it, empty
// it), which no one asked for. The user who ran sudo moves it where the
// folder above is theirs.
Error thirdUsersFolder(const Session& s, const fs::path& at, uid_t owner, uid_t aboveOwner, bool canMove) {
  const bool theirs = aboveOwner == s.uid && s.uid != 0;
  const auto sudo = sudoUid();
  // Where root may not move it either (a sticky folder of an owner the
  // namespace does not map), another HOME is the way.
  const std::string remedy = canMove ? fmt::format("move it away ('{}mv {} {}.uid{}')", theirs || !sudo ? "" : "sudo ",
                                                   at.string(), at.string(), owner)
                             : sudo  ? "use a HOME of your own, or keep root's own HOME with 'sudo -H'"
                                     : "set HOME to a folder of root's";
  return Error::Typed(fmt::format("{} is owned by {}, not by {}root; zrk keeps no session in another user's folder: {}",
                                  at.string(), userText(owner), s.uid == 0 ? "" : userText(s.uid) + " or ", remedy),
                      OSError{EACCES});
}

Error handOverRefused(const fs::path& path, uid_t uid, int err) {
  return Error::Typed(fmt::format("give {} to {}: {}; nothing was left there: run zrk as that user, or set HOME to a "
                                  "folder of root's",
                                  path.string(), userText(uid), ErrnoText(err)),
                      OSError{err});
}

Status checkOneName(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
    return Fail(Error::Typed(fmt::format("open {}: a file with {} names (hard links), not used when run as root",
                                         path.string(), st.st_nlink),
                             OSError{EMLINK}));
  return {};
}

}  // namespace detail

using namespace detail;

Status CheckPrivateStore(const fs::path& dir) {
  auto s = sessionOf(dir);
  if (!s) return std::unexpected(s.error());
  if (!*s || !(*s)->asRoot) return {};
  auto rel = underBase(**s, dir);
  if (!rel) return {};
  auto refuse = [](const std::string& why) { return Fail(Error::Typed(why, OSError{EACCES})); };
  // Above the base, no other user can change a name: the session was
  // refused otherwise. For root as for a user, the base may be anyone's:
  // the folders below it decide, as far as they stand (one still missing is
  // made by root, for the session's user).
  auto fd = walkDown(**s, *rel, {.each = [&](const fs::path& at, const struct stat& st) -> Status {
    if (at == (*s)->base) return {};
    if (std::string why = unfit(**s, at, st); !why.empty()) return refuse(why);
    return {};
  }});
  // Missing folders (an unmade HOME too) are made by root, for the session's user.
  if (!fd && !IsNotExist(fd.error())) return std::unexpected(fd.error());
  return {};
}

}  // namespace zrk::file
