#include "testing/read_only.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace zrk::testkit
