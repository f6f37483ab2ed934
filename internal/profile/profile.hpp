#pragma once
// Profiles: named platform endpoints, one Settings record each, kept in
// "config.json" of the profile directory, with the active profile's name in
// "active_profile".
//
// Nothing is cached: every operation sees the files as they are on disk.
// Every write of config.json or active_profile holds the store's lock (the
// profile directory, locked) from its read to its rename, so invocations side
// by side lose no update; readers see a whole file. A wait for the lock ends
// with the store's context (Ctrl-C), with its error. The store's lock is
// file::Lock's ".lock" in the profile directory. A read or lock refused by a
// directory of another user (left by a run under sudo) says whose it is.
// Profile names are free text here (they are only keys of config.json).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/file/file.hpp"
#include "sdk/config/config.hpp"

namespace zrk::profile {

// The profile used when none was chosen.
inline constexpr std::string_view kDefaultProfile = "default";

class Store {
 public:
  // The profile directory under $HOME (see HomeDir in files.hpp); `ctx`
  // ends the waits for the lock.
  explicit Store(Context ctx = Context::Background());
  // The profile directory under `home`; an empty `home` means ".zrk" under
  // the current directory.
  explicit Store(const std::string& home, Context ctx = Context::Background());

  // The profile directory, and its two files.
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path ConfigPath() const { return dir_ / "config.json"; }
  std::filesystem::path ActivePath() const { return dir_ / "active_profile"; }

  // The content of active_profile exactly as it stands, or "default" when
  // the file is missing, unreadable or empty.
  std::string GetActive() const;
  // The same, but a file larger than a profile's name may be is refused,
  // naming it and its size, rather than taken for the default.
  Expected<std::string> Active() const;
  // Writes the name to active_profile (the profile need not exist).
  Status SetActive(const std::string& name) const;

  // The stored settings of the profile, as stored (fields it lacks stay
  // empty); NewSettings() when config.json or the profile is missing.
  // A config.json that is not a JSON object of profiles, or a profile that
  // does not decode, fails with "reading config.json: ...".
  Expected<config::Settings> LoadSettings(const std::string& name) const;
  // Stores the settings under the name and keeps the other profiles. Fails,
  // without writing, on a config.json that LoadSettings would refuse.
  Status SaveSettings(const std::string& name, const config::Settings& settings) const;
  // LoadSettings, `edit`, SaveSettings as one step under the lock.
  Status UpdateSettings(const std::string& name, const std::function<void(config::Settings&)>& edit) const;

  // The profile names of config.json in byte order; the one name "default"
  // when there is no config.json.
  Expected<std::vector<std::string>> List() const;
  // Removes the profile from config.json (a name that is not stored is no
  // error; the file is written back all the same), and first, under the same
  // lock, the directory `alongside` whole (its tokens; none when empty or
  // missing). All or nothing: a folder in it of another user's, which this
  // one could not empty, fails before anything is removed, naming it with
  // the command that mends it (file::WithOwnerHint); so does a config.json
  // that LoadSettings would refuse. Without config.json only `alongside` goes.
  Status Delete(const std::string& name, const std::filesystem::path& alongside = {}) const;

  // Creates the profile directory and, when config.json does not exist, a
  // config.json with the default profile. Failures are not reported: they
  // show up when a command reads or writes the profile. Only a wait for the
  // lock that the store's context ended fails, with the context's error.
  Status EnsureDefault() const;

 private:
  // The store's lock, after making the directory it lives in.
  Expected<file::Lock> lock() const;
  Status saveLocked(const std::string& name, const config::Settings& settings) const;

  std::filesystem::path dir_;
  Context ctx_;
};

}  // namespace zrk::profile
