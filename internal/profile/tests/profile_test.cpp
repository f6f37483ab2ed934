/*
 * Drives Store through a temporary home and pins down what it leaves on disk. Profiles are members
 * of one JSON object in config.json, while the active name sits in a file of its own as raw text.
 * Most tests seed a file with WriteText, call the store, then compare exact bytes, modes or error
 * texts. Two rules recur: a missing file means defaults, but a broken one is an error, and a
 * refused change leaves the file as it was.
 */
#include "internal/profile/profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "internal/profile/files.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::profile {
namespace {

namespace fs = std::filesystem;
using config::Settings;

using testkit::ModeOf;
using testkit::ReadExisting;
using testkit::TempHome;
using testkit::WriteText;

TEST(Profile, FreshHomeAnswersDefaults) {
  TempHome h;
  Store s(h.Dir());
  EXPECT_EQ(s.Dir(), fs::path(h.Dir()) / ".zrk");
  EXPECT_EQ(s.GetActive(), "default");
  auto names = s.List();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"default"});
  // With no config.json, an unknown name gives the default settings instead of an error.
  auto settings = s.LoadSettings("anything");
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, config::NewSettings());
  // Deleting from a store that does not exist succeeds, and the check below shows that it creates
  // no directory either.
  EXPECT_TRUE(s.Delete("x"));
  EXPECT_FALSE(fs::exists(s.Dir()));  // reading creates nothing
}

TEST(Profile, NoHomeUsesCurrentDirectory) {
  EXPECT_EQ(Store("").Dir(), fs::path(".zrk"));
  EXPECT_EQ(Store("").ConfigPath(), fs::path(".zrk/config.json"));
}

TEST(Profile, EnsureDefault) {
  TempHome h;
  Store s(h.Dir());
  ASSERT_TRUE(s.EnsureDefault());
  EXPECT_EQ(ModeOf(s.Dir()), 0700u);
  EXPECT_EQ(ModeOf(s.ConfigPath()), 0600u);
  // The URL is taken from NewSettings, so this text fixes the key order and the other defaults
  // without repeating that value.
  const std::string want =
      R"({"default":{"supported_clouds":["maas","localhost","lxd","aws","gcp","azure","on-premises","k8s"],"corvane_url":")" +
      config::NewSettings().CorvaneURL + R"(","oidc_client_id":"default","oidc_max_poll_time":300}})";
  EXPECT_EQ(ReadExisting(s.ConfigPath()), want);
  EXPECT_FALSE(fs::exists(s.ActivePath()));

  // An existing file is left alone, whatever its content.
  WriteText(s.ConfigPath(), "garbled");
  // Success here shows that the file's presence is enough: its content is not parsed, so a garbled
  // file is neither reported nor replaced.
  ASSERT_TRUE(s.EnsureDefault());
  EXPECT_EQ(ReadExisting(s.ConfigPath()), "garbled");
  EXPECT_FALSE(fs::exists(s.ActivePath()));
}

TEST(Profile, ActiveProfile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string want;
  };
  // The content is used byte for byte: "staging" with a line end is a different name from
  // "staging". Just a missing or empty file falls back to "default".
  const Case cases[] = {
      {"missing", std::nullopt, "default"},        {"empty", "", "default"},          {"plain", "staging", "staging"},
      {"line end kept", "staging\n", "staging\n"}, {"blanks kept", " dev ", " dev "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    Store s(h.Dir());
    if (c.content) WriteText(s.ActivePath(), *c.content);
    EXPECT_EQ(s.GetActive(), c.want);
  }

  {
    // Larger than a name may be: refused by its size, never taken for the
    // default profile.
    TempHome h;
    Store s(h.Dir());
    // 4 KiB is 4096 bytes, so 4097 is the first size over the limit.
    WriteText(s.ActivePath(), std::string(4097, 'x'));
    auto active = s.Active();
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().Text(),
              "read " + s.ActivePath().string() + ": 4097 bytes, larger than a store file may be (4 KiB)");
  }

  TempHome h;
  Store s(h.Dir());
  ASSERT_TRUE(s.SetActive("not/stored"));  // free text, not checked against config.json
  EXPECT_EQ(ModeOf(s.Dir()), 0700u);
  EXPECT_EQ(ModeOf(s.ActivePath()), 0600u);
  // The name is written without a line end, which GetActive would otherwise return as part of it.
  EXPECT_EQ(ReadExisting(s.ActivePath()), "not/stored");
  EXPECT_EQ(s.GetActive(), "not/stored");
  EXPECT_FALSE(fs::exists(s.ConfigPath()));
}

TEST(Profile, LoadSettings) {
  // The fields left unset here must come back unset: a stored record is not filled up from
  // NewSettings.
  Settings onlyURL;
  onlyURL.CorvaneURL = "https://app.x.example";
  Settings full{{"aws"}, "https://app.y.example", "cid", 60};

  struct Case {
    const char* name;
    std::string file;
    std::string profile;
    std::optional<Settings> want;  // nullopt: wantErr
    std::string wantErr;
  };
  // Defaults apply when the name is absent from the object. A name stored as null counts as
  // present and gives an empty Settings. Just the requested member is decoded into Settings, so a
  // wrong type in "q" does not stop "p" from loading, whereas a top level that is not an object
  // fails for any name.
  const Case cases[] = {
      {"stored record", R"({"p":)" + json::Encode(full) + "}", "p", full, ""},
      {"fields stay empty", R"({"p":{"corvane_url":"https://app.x.example"}})", "p", onlyURL, ""},
      {"profile not stored", R"({"q":{}})", "p", config::NewSettings(), ""},
      {"null member", R"({"p":null})", "p", Settings{}, ""},
      {"other member broken", R"({"p":{},"q":{"oidc_max_poll_time":"x"}})", "p", Settings{}, ""},
      {"member does not decode", R"({"p":{"oidc_max_poll_time":"300"}})", "p", std::nullopt,
       R"(reading config.json: profile "p": json: cannot unmarshal string into field oidc_max_poll_time of type int64)"},
      {"member not an object", R"({"p":5})", "p", std::nullopt,
       R"(reading config.json: profile "p": json: cannot unmarshal number into value of type object)"},
      {"list", R"([{"p":{}}])", "p", std::nullopt,
       "reading config.json: json: cannot unmarshal array into value of type map"},
      {"null", "null", "p", std::nullopt, "reading config.json: null is not a JSON object of profiles"},
      {"malformed", R"({"p":)", "p", std::nullopt, "reading config.json: unexpected end of JSON input"},
      {"empty file", "", "p", std::nullopt, "reading config.json: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    Store s(h.Dir());
    WriteText(s.ConfigPath(), c.file);
    auto got = s.LoadSettings(c.profile);
    // On success the saving check below is skipped, as it applies to refusals alone.
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.wantErr);

    // Saving the profile is refused alike, and the file stays as it was.
    auto saved = s.SaveSettings(c.profile, config::NewSettings());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), c.wantErr);
    // Overwriting a file that could not be understood would lose whatever profiles it still holds.
    EXPECT_EQ(ReadExisting(s.ConfigPath()), c.file);
  }
}

TEST(Profile, UnreadableConfigIsAnError) {
  TempHome h;
  Store s(h.Dir());
  // A directory in the file's place makes the read fail for root too, which permission bits would
  // not.
  fs::create_directories(s.ConfigPath());
  const std::string want = "reading config.json: read " + s.ConfigPath().string() + ": is a directory";
  auto got = s.LoadSettings("default");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), want);
  auto names = s.List();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().Text(), want);
}

TEST(Profile, BrokenFileRefusedByListAndDelete) {
  // An array, null, a truncated object and a string: three are valid JSON, but none is an object
  // of profiles.
  const std::string files[] = {"[]", "null", "{", R"("text")"};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    TempHome h;
    Store s(h.Dir());
    WriteText(s.ConfigPath(), file);
    auto names = s.List();
    ASSERT_FALSE(names);
    // rfind with position 0 can match only at the start, so this tests for the prefix. The rest of
    // the text differs from case to case.
    EXPECT_EQ(names.error().Text().rfind("reading config.json: ", 0), 0u) << names.error().Text();
    auto del = s.Delete("p");
    ASSERT_FALSE(del);
    // Both calls must report the same failure, and the deletion must not write anything.
    EXPECT_EQ(del.error().Text(), names.error().Text());
    EXPECT_EQ(ReadExisting(s.ConfigPath()), file);
  }
}

TEST(Profile, SaveKeepsOtherProfiles) {
  Settings b{{"lxd"}, "https://app.b.example", "b-client", 120};
  const std::string bText =
      R"({"supported_clouds":["lxd"],"corvane_url":"https://app.b.example","oidc_client_id":"b-client","oidc_max_poll_time":120})";
  // The expected files below are built from bText, so a change in the encoder fails here first and
  // not as a confusing mismatch in the cases.
  ASSERT_EQ(json::Encode(b), bText);

  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string want;
  };
  const Case cases[] = {
      {"no file", std::nullopt, R"({"b":)" + bText + "}"},
      {"empty object", "{}", R"({"b":)" + bText + "}"},
      // Other profiles come back from their decoded form: keys sorted, unknown
      // members kept, numbers in their shortest form.
      {"other profile", R"({ "z": {"oidc_client_id":"c", "corvane_url":"u", "extra":[1.0, {"y":2,"x":1}]} })",
       R"({"b":)" + bText + R"(,"z":{"corvane_url":"u","extra":[1,{"x":1,"y":2}],"oidc_client_id":"c"}})"},
      {"replaces the earlier value", R"({"a":"kept as text","b":{"corvane_url":"old"}})",
       R"({"a":"kept as text","b":)" + bText + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome h;
    Store s(h.Dir());
    if (c.file) WriteText(s.ConfigPath(), *c.file);
    // In the last case "a" holds a plain string, not settings. Saving "b" must still carry it
    // over, as other members are not decoded as Settings.
    ASSERT_TRUE(s.SaveSettings("b", b));
    EXPECT_EQ(ReadExisting(s.ConfigPath()), c.want);
    auto back = s.LoadSettings("b");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
  }
}

// A save that would make the settings larger than their read takes is
// refused, and the file stays as it was: every command, the delete among
// them, still reads it.
TEST(Profile, SaveBeyondWhatTheReadTakesIsRefused) {
  TempHome h;
  Store s(h.Dir());
  // The frame around the x's takes 8 bytes, so the file has 4194304 - 50 + 8 = 4194262 bytes, 42
  // below 4 MiB. It can still be read, but has no room for another profile.
  const std::string before = R"({"a":")" + std::string((std::size_t{4} << 20) - 50, 'x') + R"("})";
  WriteText(s.ConfigPath(), before);
  Settings b{{"lxd"}, "https://app.b.example", "b-client", 120};
  auto saved = s.SaveSettings("b", b);
  ASSERT_FALSE(saved);
  // The new member costs a comma (1), its key with the colon (4) and the encoded settings (119).
  // That makes 4194262 + 124 = 4194386 bytes, 82 over the limit.
  EXPECT_EQ(saved.error().Text(), "writing " + s.ConfigPath().string() + ": the settings of all profiles would take " +
                                      std::to_string(before.size() + 1 + 4 + json::Encode(b).size()) +
                                      " bytes, more than a store file may be (4 MiB); delete a profile first ('zrk "
                                      "profile delete NAME')");
  EXPECT_EQ(ReadExisting(s.ConfigPath()), before);
  // The way out that the message names has to work: with "a" gone, the same save fits.
  ASSERT_TRUE(s.Delete("a", {}));
  ASSERT_TRUE(s.SaveSettings("b", b));
}

TEST(Profile, SaveKeepsFileMode) {
  TempHome h;
  Store s(h.Dir());
  ASSERT_TRUE(s.SaveSettings("a", config::NewSettings()));
  EXPECT_EQ(ModeOf(s.Dir()), 0700u);
  EXPECT_EQ(ModeOf(s.ConfigPath()), 0600u);
  // A mode the user has widened must survive the next save, although a new file starts at 0600.
  fs::permissions(s.ConfigPath(), fs::perms(0640));
  ASSERT_TRUE(s.SaveSettings("b", config::NewSettings()));
  EXPECT_EQ(ModeOf(s.ConfigPath()), 0640u);
  // Only the file and the store's lock are in the directory: no temporary
  // file stays.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(s.Dir())) names.insert(e.path().filename().string());
  // The lock file stays after the save, so it belongs to the expected content of the directory.
  EXPECT_EQ(names, (std::set<std::string>{".lock", "config.json"}));
  EXPECT_EQ(ModeOf(s.Dir() / ".lock"), 0600u);
}

TEST(Profile, ListAndDelete) {
  TempHome h;
  Store s(h.Dir());
  // Stored out of order and with a number as "dev": List needs just the keys and returns them
  // sorted.
  WriteText(s.ConfigPath(), R"({"staging":{"corvane_url":"s"}, "default":{"corvane_url":"d"}, "dev":5})");
  auto names = s.List();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"default", "dev", "staging"}));

  // A profile that does not decode can still be deleted; the rest is kept as stored.
  ASSERT_TRUE(s.Delete("dev"));
  EXPECT_EQ(ReadExisting(s.ConfigPath()), R"({"default":{"corvane_url":"d"},"staging":{"corvane_url":"s"}})");
  // A name that is not stored rewrites the same profiles.
  ASSERT_TRUE(s.Delete("nosuch"));
  EXPECT_EQ(ReadExisting(s.ConfigPath()), R"({"default":{"corvane_url":"d"},"staging":{"corvane_url":"s"}})");
  ASSERT_TRUE(s.Delete("default"));
  ASSERT_TRUE(s.Delete("staging"));
  // Deleting the last profile leaves an empty object, not a missing file. The difference matters
  // to List, which gives no names here but "default" when there is no file.
  EXPECT_EQ(ReadExisting(s.ConfigPath()), "{}");
  names = s.List();
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

TEST(Profile, NamesAreFreeTextKeys) {
  TempHome h;
  Store s(h.Dir());
  // Names that would be dangerous or impossible as file names. The explicit length 5 keeps the NUL
  // and the "x" after it; without it the string would end at "nul".
  const std::vector<std::string> names = {"", "..", "a/b", std::string("nul\0x", 5), "line\n"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Settings v;
    // The URL carries the name, so the value read back can be told from those of the other
    // profiles.
    v.CorvaneURL = "u-" + name;
    ASSERT_TRUE(s.SaveSettings(name, v));
    auto back = s.LoadSettings(name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->CorvaneURL, v.CorvaneURL);
  }
  // Five entries for five names: no two fell together on one key, as would happen if a name were
  // cut at its NUL or trimmed to the empty one.
  EXPECT_EQ(s.List()->size(), names.size());
  // Only config.json was written (beside the store's lock).
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(s.Dir())) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{".lock", "config.json"}));
}

}  // namespace
}  // namespace zrk::profile
