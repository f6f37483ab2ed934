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

}  // namespace zrk::testkit
