#pragma once
// File-system steps shared by the profile store and the token files: the
// profile directory, private directories, whole-file reads and atomic writes.
//
// Errors read as the operating system words them, after the operation and
// the path: "open /home/u/.zrk/config.json: permission denied".

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk::profile {

// Payload of every file-system error made here.
struct OSError {
  int errnum = 0;
};

// "op path: reason"; the reason is strerror(err) starting in lower case.
Error PathError(std::string_view op, const std::filesystem::path& path, int err);

// True when the error chain says the file or directory does not exist.
bool IsNotExist(const Error& e);

// $HOME as the program found it at its first use; empty when unset.
const std::string& HomeDir();

// ".zrk" under `home`, or ".zrk" under the current directory when `home` is
// empty.
std::filesystem::path BaseDir(const std::string& home);

// Creates `dir` and every missing parent with mode 0700. Existing
// directories are left as they are.
Status MakeDirs(const std::filesystem::path& dir);

// The whole content of a file.
Expected<std::string> ReadFile(const std::filesystem::path& path);

enum class FileMode {
  Private,   // always 0600
  KeepMode,  // 0600 when new; an existing file keeps its permission bits
};

// Replaces the file's whole content without a torn state: a temporary file
// in the same directory is written, synced and renamed over `path`. On
// failure the old file is untouched and the temporary file is removed.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       FileMode mode = FileMode::Private);

// Removes one file; a file that does not exist is no error.
Status RemoveFile(const std::filesystem::path& path);

// Removes a directory with everything in it (symbolic links are removed,
// not followed); a missing one is no error.
Status RemoveAll(const std::filesystem::path& path);

}  // namespace zrk::profile
