#pragma once
// Where the profile directory is. Its files are read and written through
// the file layer (core/file).

#include <filesystem>
#include <string>

namespace zrk::profile {

// $HOME as the program found it at its first use; empty when unset.
const std::string& HomeDir();

// ".zrk" under `home`, or ".zrk" under the current directory when `home` is
// empty.
std::filesystem::path BaseDir(const std::string& home);

}  // namespace zrk::profile
