/*
 * Changes how a test directory behaves by mounting over it, and undoes that by unmounting in the
 * destructors. Both constructors stop at the first failed step, leaving ok_ false and the reason
 * in why_, so callers check Ok() before relying on the mount.
 */
#include "testing/read_only.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace zrk::testkit {

bool InMountNs() {
  const char* v = std::getenv("ZRK_MOUNTNS");
  return v && std::string(v) == "1";
}

ReadOnlyMount::ReadOnlyMount(std::filesystem::path dir) : dir_(std::move(dir)) {
  if (!InMountNs()) {
    why_ = "run through testing/mountns-run";
    return;
  }
  if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_ = std::string("bind mount: ") + std::strerror(errno);
    return;
  }
  // A bind mount ignores MS_RDONLY when first made, so read-only takes this second call on the
  // mount point created above.
  if (::mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    why_ = std::string("read-only remount: ") + std::strerror(errno);
    ::umount2(dir_.c_str(), MNT_DETACH);
    return;
  }
  ok_ = true;
}

ReadOnlyMount::~ReadOnlyMount() {
  if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
}

SmallTmpfs::SmallTmpfs(std::filesystem::path dir, std::size_t bytes, bool fill) : dir_(std::move(dir)) {
  namespace fs = std::filesystem;
  if (!InMountNs()) {
    why_ = "run through testing/mountns-run";
    return;
  }
  std::error_code ec;
  // The copy sits beside dir_, because the tmpfs will hide the original contents.
  const fs::path saved = dir_.parent_path() / (dir_.filename().string() + ".before-tmpfs");
  fs::remove_all(saved, ec);
  fs::copy(dir_, saved, fs::copy_options::recursive, ec);
  if (ec) {
    why_ = "copy: " + ec.message();
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = std::string("tmpfs mount: ") + std::strerror(errno);
    return;
  }
  // Kept apart from ok_ so that the destructor still unmounts when copying back or filling fails.
  mounted_ = true;
  fs::copy(saved, dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  fs::remove_all(saved);
  if (ec) {
    why_ = "copy back: " + ec.message();
    return;
  }
  ok_ = !fill || Fill();
}

bool SmallTmpfs::Fill() {
  const std::string filler = (dir_ / ".filler").string();
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    why_ = std::string("filler: ") + std::strerror(errno);
    return false;
  }
  static const char block[4096] = {};
  // Whole blocks go in until a write fails, then single bytes take what is left; the failed writes
  // are the goal, not an error.
  while (::write(fd, block, sizeof block) > 0) {
  }
  while (::write(fd, block, 1) > 0) {
  }
  ::close(fd);
  return true;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace zrk::testkit
