#pragma once
// Reading trees of files: the status of a path, a walk of a directory in a
// fixed order, a file read piece by piece (also opened only as a regular
// file, and asked where it lies), and the lexical clean-up of slash-separated
// paths. Errors have the file layer's "<op> <path>: <reason>" form.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"

namespace zrk::file {

// Which file a path names: its device and inode.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct FileInfo {
  bool isDir = false;
  bool isRegular = false;
  std::int64_t size = 0;
  FileId id{};
  bool isLink = false;          // only LinkStat sees a link
  unsigned perm = 0;            // the permission bits (07777)
  bool ownedByUser = false;     // owned by the effective user of this process
  std::int64_t modifiedNs = 0;  // last modification, nanoseconds since the epoch
  std::uint64_t links = 0;      // 0 once removed (a file still open)
};

// The status of what path names, following symbolic links:
// "stat <path>: <reason>" (a dangling link reads "no such file or directory").
Expected<FileInfo> Stat(const std::string& path);

// The status of the entry path names itself, a final symbolic link not
// followed: "lstat <path>: <reason>".
Expected<FileInfo> LinkStat(const std::string& path);

// The absolute path of what `path` names, every symbolic link resolved:
// "resolve <path>: <reason>".
Expected<std::string> RealPath(const std::string& path);

// Whether the resolved path `path` is `dir` or lies below it (both as
// RealPath gives them).
bool IsWithin(std::string_view path, std::string_view dir);

// Called for each entry of a walk with its path (the root as given, below
// it the directory's path, "/" and the name, cleaned) and whether the entry
// itself is a directory. A failure stops the walk and is its result.
using WalkFn = std::function<Status(const std::string& path, bool isDir)>;

// Visits root, then, when root is a directory, its entries depth first, the
// entries of each directory in byte order of their names. Symbolic links are
// visited as entries and never followed, root included (a root whose name
// ends in "/" is resolved by the system first). A directory that cannot be
// read ends the walk with "open <dir>: <reason>".
Status Walk(const std::string& root, const WalkFn& visit);

// Whether Reader::OpenRegular follows a symbolic link that ends the path.
enum class FinalLink { Follow, Refuse };

// What Reader::OpenRegular found instead of a regular file.
enum class Found { Nothing, Directory, Link, Other };

// Payload of the errors of Reader::OpenRegular when the path does not name
// a regular file (any more).
struct NotRegular {
  Found found = Found::Nothing;
};

// A directory held open, so that files can be opened beneath it whatever
// its path names later; closed with the value.
class Dir {
 public:
  // "open <path>: <reason>"; "open <path>: not a directory" for anything
  // else.
  static Expected<Dir> Open(const std::string& path);
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  const std::string& Path() const { return path_; }

 private:
  friend class Reader;
  Dir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A file opened for reading; closed with the value.
class Reader {
 public:
  // "open <path>: <reason>".
  static Expected<Reader> Open(const std::string& path);

  // Opens path only when it names a regular file, as the opened descriptor
  // itself shows: what is read is what was checked, whatever the path names
  // by then. A pipe or a device is neither waited on nor kept. Fails with a
  // NotRegular payload when the path leads to nothing ("open <path>: no
  // such file or directory", or "...: not a directory" for a directory on
  // the way that is one no more), ends in a link `link` refuses ("open
  // <path>: is a symbolic link"), or names a directory ("open <path>: is a
  // directory") or anything else, a socket included ("open <path>: not a
  // regular file"); other failures are those of Open.
  static Expected<Reader> OpenRegular(const std::string& path, FinalLink link);
  // Opens `rel`, a relative path of names alone ("a/b.txt"), beneath `dir`
  // without following a symbolic link anywhere on the way: what is opened
  // lies inside dir, as the system itself resolved it. Otherwise as
  // OpenRegular refusing a final link, `shown` naming the file in errors; a
  // link on the way fails with a Link payload too ("open <shown>: <dir>/<the
  // part of rel up to it> is a symbolic link"). An empty name, "." or ".."
  // in rel is refused ("open <shown>: <rel> is not a path below <dir>").
  static Expected<Reader> OpenBeneath(const Dir& dir, std::string_view rel, const std::string& shown);
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Up to n bytes into buf; 0 at the end; "read <path>: <reason>".
  Expected<std::size_t> Read(char* buf, std::size_t n);

  // The size of a file opened by OpenRegular, as it was at the open (-1
  // after Open).
  std::int64_t Size() const { return size_; }

 private:
  Reader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The open descriptor as a reader when it is a regular file; closed and
  // failed otherwise.
  static Expected<Reader> regular(int fd, const std::string& path);
  int fd_ = -1;
  std::string path_;
  std::int64_t size_ = -1;
};

// The shortest slash-separated path that names what `path` names by lexical
// rules alone: repeated "/" become one, "." elements go, ".." removes the
// element before it (at the root it is dropped), a trailing "/" goes; ""
// gives ".".
std::string CleanPath(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace zrk::file
