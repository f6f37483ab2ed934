#include "core/file/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "core/file/file.hpp"

namespace zrk::file {

namespace {

FileId idOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo infoOf(const struct stat& st) {
  return FileInfo{.isDir = S_ISDIR(st.st_mode),
                  .isRegular = S_ISREG(st.st_mode),
                  .size = static_cast<std::int64_t>(st.st_size),
                  .id = idOf(st),
                  .isLink = S_ISLNK(st.st_mode),
                  .perm = static_cast<unsigned>(st.st_mode & 07777),
                  .ownedByUser = st.st_uid == ::geteuid(),
                  .modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  .links = static_cast<std::uint64_t>(st.st_nlink)};
}

}  // namespace

Expected<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  return infoOf(st);
}

Expected<FileInfo> LinkStat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(PathError("lstat", path, errno));
  return infoOf(st);
}

Expected<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Fail(PathError("resolve", path, errno));
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool IsWithin(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.starts_with('/');
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

namespace {

// The names in dir, sorted; "." and ".." left out.
Expected<std::vector<std::string>> readNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(PathError("open", dir, errno));
  std::vector<std::string> names;
  try {
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) {
          int err = errno;
          ::closedir(d);
          return Fail(PathError("readdirent", dir, err));
        }
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
  } catch (const std::exception&) {
    ::closedir(d);
    return Fail(PathError("readdirent", dir, ENOMEM));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Status walkDir(const std::string& dir, const WalkFn& visit) {
  auto names = readNames(dir);
  if (!names) return Fail(names.error());
  for (const auto& name : *names) {
    const std::string path = JoinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Fail(PathError("lstat", path, errno));
    const bool isDir = S_ISDIR(st.st_mode);
    if (auto s = visit(path, isDir); !s) return s;
    if (isDir)
      if (auto s = walkDir(path, visit); !s) return s;
  }
  return {};
}

}  // namespace

Status Walk(const std::string& root, const WalkFn& visit) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return Fail(PathError("lstat", root, errno));
  const bool isDir = S_ISDIR(st.st_mode);
  if (auto s = visit(root, isDir); !s) return s;
  if (!isDir) return {};
  return walkDir(root, visit);
}

Expected<Reader> Reader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return Reader(fd, path);
}

namespace {

// The failure of an open of `path` with errno `err`, typed by what lies
// there instead of a regular file where that is known.
Error openFailure(const std::string& path, int err) {
  const Error failed = PathError("open", path, err);
  if (err == ENOENT || err == ENOTDIR) return Error::Typed(failed.Text(), NotRegular{Found::Nothing}, failed);
  // a socket: there is nothing to read there
  if (err == ENXIO)
    return Error::Typed(fmt::format("open {}: not a regular file", path), NotRegular{Found::Other}, failed);
  return failed;
}

// A link where the open follows none: `link` is the one on the way, empty
// for the last name.
Error linkFailure(const std::string& path, std::string_view link, int err) {
  const Error failed = PathError("open", path, err);
  const std::string text = link.empty() ? fmt::format("open {}: is a symbolic link", path)
                                        : fmt::format("open {}: {} is a symbolic link", path, link);
  return Error::Typed(text, NotRegular{Found::Link}, failed);
}

// Without waiting: a pipe or a device put in the file's place neither
// blocks the open nor becomes the controlling terminal.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// How an open beneath a directory ended: the descriptor, or the errno and
// the end of the part of the relative path whose last name failed.
struct Beneath {
  int fd = -1;
  int err = 0;
  std::size_t at = 0;
  bool link = false;  // the name that failed is a symbolic link
};

// The kernel's own resolution in one call; -1 and errno ENOSYS where it
// cannot be had (an older kernel, or a filter that forbids the call).
int openat2Beneath(int dir, const std::string& rel, int flags) {
#ifdef SYS_openat2
  static std::atomic<bool> missing{false};
  if (!missing.load(std::memory_order_relaxed)) {
    // struct open_how, which an older libc does not declare
    struct {
      std::uint64_t flags, mode, resolve;
    } how{static_cast<std::uint64_t>(flags), 0, 0x08 /* RESOLVE_BENEATH */ | 0x04 /* RESOLVE_NO_SYMLINKS */};
    for (;;) {
      const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR) continue;
      // unknown to the kernel, its flags unknown, or refused by a filter
      if (errno != ENOSYS && errno != EINVAL && errno != EPERM) return -1;
      missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
#else
  (void)dir, (void)rel, (void)flags;
#endif
  errno = ENOSYS;
  return -1;
}

// Name by name: each directory opened beneath the one before without
// following a link, then the file the same way.
Beneath openStepwise(int dir, std::string_view rel, int flags) {
  int at = dir;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', begin);
    const bool last = slash == std::string_view::npos;
    const std::string name(rel.substr(begin, last ? std::string_view::npos : slash - begin));
    int fd;
    do {
      fd = ::openat(at, name.c_str(), last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    Beneath out{.fd = fd, .err = fd < 0 ? errno : 0, .at = last ? rel.size() : slash};
    if (fd < 0 && (out.err == ELOOP || out.err == ENOTDIR)) {
      struct stat st {};
      out.link = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
    if (at != dir) ::close(at);
    if (fd < 0 || last) return out;
    at = fd;
    begin = slash + 1;
  }
}

}  // namespace

Expected<Reader> Reader::regular(int fd, const std::string& path) {
  Reader opened(fd, path);  // closed on every way out
  // The descriptor, not the path: it is what is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (S_ISDIR(st.st_mode))
    return Fail(Error::Typed(fmt::format("open {}: is a directory", path), NotRegular{Found::Directory}));
  if (!S_ISREG(st.st_mode))
    return Fail(Error::Typed(fmt::format("open {}: not a regular file", path), NotRegular{Found::Other}));
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return Fail(PathError("open", path, errno));
  opened.size_ = static_cast<std::int64_t>(st.st_size);
  return opened;
}

Expected<Reader> Reader::OpenRegular(const std::string& path, FinalLink link) {
  int flags = kReadFlags;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && link == FinalLink::Refuse && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(linkFailure(path, "", err));
    return Fail(openFailure(path, err));
  }
  return regular(fd, path);
}

Expected<Reader> Reader::OpenBeneath(const Dir& dir, std::string_view rel, const std::string& shown) {
  for (std::size_t begin = 0;;) {
    const std::size_t slash = rel.find('/', begin);
    const std::string_view name =
        rel.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    if (name.empty() || name == "." || name == "..")
      return Fail(Error::Format("open {}: {} is not a path below {}", shown, rel, dir.Path()));
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
  Beneath got{.fd = openat2Beneath(dir.fd_, std::string(rel), kReadFlags)};
  // Without the call, or with a link on the way: name by name, which also
  // tells where the link is.
  if (got.fd < 0)
    got = errno == ENOSYS || errno == ELOOP ? openStepwise(dir.fd_, rel, kReadFlags) : Beneath{.err = errno};
  if (got.fd >= 0) return regular(got.fd, shown);
  if (got.link)
    return Fail(linkFailure(shown, got.at == rel.size() ? "" : JoinPath(dir.Path(), rel.substr(0, got.at)), got.err));
  return Fail(openFailure(shown, got.err));
}

Expected<Dir> Dir::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return Dir(fd, path);
}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

Reader::Reader(Reader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<std::size_t> Reader::Read(char* buf, std::size_t n) {
  if (fd_ < 0) return Fail(PathError("read", path_, EBADF));
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Fail(PathError("read", path_, errno));
  }
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Back to the "/" before the last element (or to the start).
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined += b;
  return CleanPath(joined);
}

}  // namespace zrk::file
