#include "internal/profile/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace zrk::profile {

namespace fs = std::filesystem;

Error PathError(std::string_view op, const fs::path& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::Typed(fmt::format("{} {}: {}", op, path.string(), reason), OSError{err});
}

bool IsNotExist(const Error& e) {
  const OSError* os = e.Find<OSError>();
  return os && os->errnum == ENOENT;
}

const std::string& HomeDir() {
  static const std::string home = [] {
    const char* h = std::getenv("HOME");
    return std::string(h ? h : "");
  }();
  return home;
}

fs::path BaseDir(const std::string& home) {
  if (home.empty()) return fs::path(".zrk");
  return fs::path(home) / ".zrk";
}

Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  // "a/b/" has the parent "a/b": step over the trailing separator.
  if (!dir.has_filename()) parent = parent.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status s = MakeDirs(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Another invocation may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, err));
  }
  return {};
}

Expected<std::string> ReadFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Status WriteFileAtomic(const fs::path& path, std::string_view data, FileMode mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  mode_t perm = 0600;
  if (mode == FileMode::KeepMode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) perm = st.st_mode & 07777;
  }

  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  const char* tmp = name.data();

  auto fail = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp);
    return Fail(std::move(e));
  };
  // mkostemp makes the file 0600 already; the explicit mode also covers
  // KeepMode and any umask.
  if (::fchmod(fd, perm) != 0) return fail(PathError("chmod", path, errno));
  if (Status s = writeAll(fd, data, path); !s) return fail(s.error());
  if (::fsync(fd) != 0) return fail(PathError("sync", path, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(PathError("close", path, errno));
  if (::rename(tmp, path.c_str()) != 0) return fail(PathError("rename", path, errno));
  syncDir(dir);
  return {};
}

Status RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  return {};
}

Status RemoveAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail(PathError("remove", path, ec.value()));
  return {};
}

}  // namespace zrk::profile
