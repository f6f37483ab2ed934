#pragma once
// The LD_PRELOAD entry of a shim built in the build tree. The loader splits
// LD_PRELOAD at blanks and colons with no way to escape them, so a build
// tree under such a path is reached through a link of a path without them.

#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace zrk::testkit {

// The path of a shim as LD_PRELOAD can hold it.
inline std::string PreloadPath(const std::string& lib) {
  if (lib.find_first_of(" \t\n:") == std::string::npos) return lib;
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
  return link.string();
}

// "LD_PRELOAD=" and the shims, loaded in this order.
inline std::string Preload(std::initializer_list<std::string> libs) {
  std::string out = "LD_PRELOAD=";
  for (const std::string& lib : libs) out += (out.back() == '=' ? "" : ":") + PreloadPath(lib);
  return out;
}
inline std::string Preload(const std::string& lib) { return Preload({lib}); }

}  // namespace zrk::testkit
