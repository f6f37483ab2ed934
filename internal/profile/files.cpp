/*
 * Locates the `.zrk` directory from HOME, which is read once and kept, so later changes to the
 * variable go unseen.
 */
#include "internal/profile/files.hpp"

#include <cstdlib>

namespace zrk::profile {

const std::string& HomeDir() {
  static const std::string home = [] {
    const char* h = std::getenv("HOME");
    return std::string(h ? h : "");
  }();
  return home;
}

std::filesystem::path BaseDir(const std::string& home) {
  if (home.empty()) return std::filesystem::path(".zrk");
  return std::filesystem::path(home) / ".zrk";
}

}  // namespace zrk::profile
