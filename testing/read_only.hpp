#pragma once
// Read-only directories for tests that run as root, where permission bits
// bind nobody: a read-only bind mount inside the private mount namespace of
// testing/mountns-run.

#include <filesystem>
#include <string>

namespace zrk::testkit {

// True when the process runs under testing/mountns-run.
bool InMountNs();

// `dir` mounted read-only over itself while the value lives. Outside
// mountns-run, or when the mount fails, Ok() is false and Why() says why.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::filesystem::path dir);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
  std::string why_;
};

// A full disk: `dir` replaced, while the value lives, by a tmpfs of `bytes`
// that holds a copy of what `dir` held, with the rest taken by a filler
// file unless `fill` is false (then Fill() takes it later). Outside
// mountns-run, or when a step fails, Ok() is false and Why() says why.
class SmallTmpfs {
 public:
  SmallTmpfs(std::filesystem::path dir, std::size_t bytes, bool fill = true);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // Takes every free byte of the file system.
  bool Fill();

  bool Ok() const { return ok_; }
  const std::string& Why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool ok_ = false;
  std::string why_;
};

}  // namespace zrk::testkit
