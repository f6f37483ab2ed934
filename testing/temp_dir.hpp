#pragma once
// Directories of a test's own under the system's temporary directory, and
// the small file chores of the tests that use them.

#include <filesystem>
#include <string>
#include <string_view>

namespace zrk::testkit {

// A fresh directory (mode 0700), removed with everything in it when the
// object goes, even after a test took its permissions away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zrk-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::filesystem::path path_;
  std::string dir_;
};

// A TempDir to serve as HOME: the program keeps its files under .zrk.
class TempHome : public TempDir {
 public:
  explicit TempHome(std::string_view prefix = "zrk-home") : TempDir(prefix) {}
  std::filesystem::path Zrk() const { return Path() / ".zrk"; }
  std::filesystem::path TokenCache() const { return Zrk() / "token_cache"; }
};

// One home for the whole test process, for code that reads HOME once: made
// and set as HOME on first use, removed when the process exits.
const std::string& ProcessHome();

// The file's bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& p);
// The file's bytes, or "<unreadable>" when it is no regular file that can be
// read: for comparing with a text that may be empty.
std::string ReadExisting(const std::filesystem::path& p);
// Writes `text` over the file, making its directories first.
void WriteText(const std::filesystem::path& p, std::string_view text);
// The permission bits of `p` (a failed stat fails the test).
unsigned ModeOf(const std::filesystem::path& p);
// A Unix socket bound at `p`, left there once closed.
void BindSocket(const std::filesystem::path& p);

}  // namespace zrk::testkit
