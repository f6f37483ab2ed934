#include "core/file/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

Expected<FileInfo> Lock::Info() const {
  struct stat st {};
  if (fd_ < 0) return Fail(PathError("stat", path_, EBADF));
  if (::fstat(fd_, &st) != 0) return Fail(PathError("stat", path_, errno));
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

Expected<Reader> Reader::OpenRegular(const std::string& path, FinalLink link) {
  // Without waiting: a pipe or a device put in the file's place neither
  // blocks the open nor becomes the controlling terminal.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    const Error failed = PathError("open", path, err);
    if (err == ENOENT || err == ENOTDIR) return Fail(Error::Typed(failed.Text(), NotRegular{Found::Nothing}, failed));
    struct stat st {};
    if (err == ELOOP && link == FinalLink::Refuse && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(Error::Typed(fmt::format("open {}: is a symbolic link", path), NotRegular{Found::Link}, failed));
    return Fail(failed);
  }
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

Expected<std::string> Reader::RealPath() const {
  if (fd_ < 0) return Fail(PathError("resolve", path_, EBADF));
  // The system's own link to the open file names where it lies now.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  std::string out(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(self.c_str(), out.data(), out.size());
    if (n < 0) return Fail(PathError("resolve", path_, errno));
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(out.size() * 2);  // perhaps cut short: again with more room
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
