#include "internal/profile/profile.hpp"

#include <cerrno>
#include <map>
#include <optional>

#include "core/base/gostr.hpp"
#include "core/file/file.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "internal/profile/files.hpp"

namespace zrk::profile {

namespace {

constexpr std::string_view kReading = "reading config.json";

// The bounds of the store's own files: the settings of every profile, and
// the name of one.
constexpr std::size_t kConfigLimit = std::size_t{4} << 20;
constexpr std::size_t kActiveLimit = 4096;

// config.json's members, each value kept as its own JSON text.
using Members = std::map<std::string, json::RawMessage>;

// The members of config.json; nullopt when the file does not exist. Any
// other failure to read or decode it is an error, so that a damaged file is
// reported and never replaced.
Expected<std::optional<Members>> readMembers(const std::filesystem::path& path) {
  auto text = file::ReadStoreFile(path, kConfigLimit);
  if (!text) {
    if (file::IsNotExist(text.error())) return std::optional<Members>{};
    return WrapFail(kReading, file::WithOwnerHint(text.error(), path));
  }
  auto members = json::Decode<std::optional<Members>>(*text);
  if (!members) return WrapFail(kReading, members.error());
  if (!*members) return WrapFail(kReading, Error::New("null is not a JSON object of profiles"));
  return *members;
}

Expected<config::Settings> decodeMember(const std::string& name, const json::RawMessage& raw) {
  auto s = json::Decode<config::Settings>(raw.text);
  if (!s) return WrapFail(kReading, Error::Wrap("profile " + gostr::Quote(name), s.error()));
  return *s;
}

// Removes `dir` with all in it, or nothing when a folder in it is another
// user's (left by a run under sudo): this user could not empty it, and half
// a session removed is worse than none. Run as root, every folder is root's
// to empty.
Status removeWhole(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  return file::RemoveWhole(dir);
}

// Whether config.json stands, reached as the store reaches it; a refusal
// is reported by the read that follows.
bool hasConfig(const std::filesystem::path& path) { return file::StoreFileExists(path).value_or(true); }

}  // namespace

Store::Store(Context ctx) : Store(HomeDir(), std::move(ctx)) {}

Store::Store(const std::string& home, Context ctx) : dir_(BaseDir(home)), ctx_(std::move(ctx)) {}

std::string Store::GetActive() const { return Active().value_or(std::string(kDefaultProfile)); }

Expected<std::string> Store::Active() const {
  auto text = file::ReadStoreFile(ActivePath(), kActiveLimit);
  if (!text) {
    const auto* os = text.error().Find<file::OSError>();
    if (os && os->errnum == EFBIG) return std::unexpected(text.error());
    return std::string(kDefaultProfile);
  }
  if (text->empty()) return std::string(kDefaultProfile);
  return *text;
}

Expected<file::Lock> Store::lock() const {
  if (Status s = file::MakeDirs(dir_); !s) return Fail(file::WithOwnerHint(s.error(), dir_));
  return file::Lock::Acquire(dir_, ctx_);
}

Status Store::SetActive(const std::string& name) const {
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  return file::WriteFileAtomic(ActivePath(), name, file::kKeepMode);
}

Expected<config::Settings> Store::LoadSettings(const std::string& name) const {
  auto members = readMembers(ConfigPath());
  if (!members) return std::unexpected(members.error());
  if (!*members) return config::NewSettings();
  auto it = (*members)->find(name);
  if (it == (*members)->end()) return config::NewSettings();
  return decodeMember(name, it->second);
}

Status Store::SaveSettings(const std::string& name, const config::Settings& settings) const {
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  return saveLocked(name, settings);
}

Status Store::UpdateSettings(const std::string& name, const std::function<void(config::Settings&)>& edit) const {
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto settings = LoadSettings(name);
  if (!settings) return std::unexpected(settings.error());
  edit(*settings);
  return saveLocked(name, *settings);
}

Status Store::saveLocked(const std::string& name, const config::Settings& settings) const {
  auto read = readMembers(ConfigPath());
  if (!read) return std::unexpected(read.error());
  Members members = read->value_or(Members{});

  for (auto& [key, raw] : members) {
    if (key == name) {
      // A stored profile that does not decode is refused, not overwritten.
      if (auto s = decodeMember(key, raw); !s) return std::unexpected(s.error());
      continue;
    }
    // Other profiles are written back from their decoded form: members in
    // byte order, unknown ones kept.
    auto v = json::Parse(raw.text);
    if (!v) return WrapFail(kReading, v.error());
    raw.text = json::Marshal(*v);
  }
  members[name] = json::RawMessage{json::Encode(settings)};
  auto text = json::TryEncode(members);
  if (!text) return std::unexpected(text.error());
  // A file past what the read takes would end every later command, the
  // deletes that could mend it among them.
  if (text->size() > kConfigLimit)
    return Failf(
        "writing {}: the settings of all profiles would take {} bytes, more than a store file may be ({}); delete a "
        "profile first ('zrk profile delete NAME')",
        ConfigPath().string(), text->size(), file::SizeText(kConfigLimit));
  return file::WriteFileAtomic(ConfigPath(), *text, file::kKeepMode);
}

Expected<std::vector<std::string>> Store::List() const {
  auto members = readMembers(ConfigPath());
  if (!members) return std::unexpected(members.error());
  if (!*members) return std::vector<std::string>{std::string(kDefaultProfile)};
  std::vector<std::string> names;
  for (const auto& [key, raw] : **members) names.push_back(key);
  return names;
}

Status Store::Delete(const std::string& name, const std::filesystem::path& alongside) const {
  // Nothing to delete from a missing file, and reading creates nothing.
  if (!hasConfig(ConfigPath())) return removeWhole(alongside);
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto members = readMembers(ConfigPath());
  if (!members) return std::unexpected(members.error());
  if (Status s = removeWhole(alongside); !s) return s;
  if (!*members) return {};
  (*members)->erase(name);
  auto text = json::TryEncode(**members);
  if (!text) return std::unexpected(text.error());
  return file::WriteFileAtomic(ConfigPath(), *text, file::kKeepMode);
}

Status Store::EnsureDefault() const {
  auto missing = [&] { return !hasConfig(ConfigPath()); };
  if (!missing()) return {};
  auto held = lock();
  if (!held) {
    if (auto ended = ctx_.Err()) return Fail(*ended);
    return {};
  }
  // Another invocation may have written it while this one waited.
  if (!missing()) return {};
  (void)saveLocked(std::string(kDefaultProfile), config::NewSettings());  // reported later, when used
  return {};
}

}  // namespace zrk::profile
