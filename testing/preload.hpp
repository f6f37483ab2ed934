#pragma once
// The LD_PRELOAD entry of a shim built in the build tree. The loader splits
// LD_PRELOAD at blanks and colons with no way to escape them, so a build
// tree under such a path is reached through a link of a path without them.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace zrk::testkit {

inline std::string Preload(const std::string& lib) {
  if (lib.find_first_of(" \t\n:") == std::string::npos) return "LD_PRELOAD=" + lib;
  namespace fs = std::filesystem;
  static const TempDir links("zrk-preload");  // removed when the test program ends
  const fs::path& dir = links.Path();
  const fs::path link = dir / fs::path(lib).filename();
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(lib, link, ec);
  EXPECT_FALSE(ec) << "linking " << lib << ": " << ec.message();
  EXPECT_EQ(link.string().find_first_of(" \t\n:"), std::string::npos)
      << "the temporary directory " << dir << " holds a blank or a colon; set TMPDIR";
  return "LD_PRELOAD=" + link.string();
}

}  // namespace zrk::testkit
