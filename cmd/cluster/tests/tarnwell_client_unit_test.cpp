// The command helpers that need no platform: flags read only when given, the
// request scope and JSON flag values.

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/cluster/tarnwell_client.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

// The flags of the probe commands, by handle.
struct ProbeFlags {
  cli::StringFlag ns, name;
  cli::IntFlag replicas;
  cli::Int64Flag size;
  cli::BoolFlag enabled;
  cli::StringsFlag tags;
  cli::StringArrayFlag arg;
};

// Runs `probe` (or `group bare`, which declares nothing of its own) with the
// given words, hands the parsed command and the handles to `check`, and
// gives the run's failure ("" when none).
std::string RunParsed(const cli::Args& args, const std::function<void(const cli::Command&, const ProbeFlags&)>& check) {
  cli::Command root({.use = "zrk"});
  cli::Command probe({.use = "probe"});
  // --namespace is persistent on the root, so both probe and bare accept it. The others belong to
  // probe alone, which lets the bare rows below read flags that their command does not accept.
  const ProbeFlags flags{
      .ns = root.PersistentFlags().String("namespace", 'n', "", "namespace"),
      .name = probe.Flags().String("name", 0, "dflt", ""),
      .replicas = probe.Flags().Int("replicas", 0, 3, ""),
      .size = probe.Flags().Int64("size", 0, 7, ""),
      .enabled = probe.Flags().Bool("enabled", 0, true, ""),
      .tags = probe.Flags().Strings("tags", 0, {}, ""),
      .arg = probe.Flags().StringArray("arg", 0, {}, ""),
  };
  // Returns success whatever the check did, so a failure from RunParsed comes from the parsing or
  // from a bad flag read noticed by the run.
  const cli::Handler run = [&](cli::Command& cmd, const cli::Args&) -> Status {
    check(cmd, flags);
    return {};
  };
  probe.run = run;
  root.AddCommand(probe);
  cli::Command bare({.use = "bare", .run = run});
  cli::Command group({.use = "group"});
  group.AddCommand(bare);
  root.AddCommand(group);
  auto res = cli::Execute(root, args);
  return res.status ? "" : res.status.error().Text();
}

// If the words did not parse, the check would never be called and its expectations would be
// skipped without a sound. Requiring an empty failure rules that out.
void WithParsed(const cli::Args& args, const std::function<void(const cli::Command&, const ProbeFlags&)>& check) {
  EXPECT_EQ(RunParsed(args, check), "");
}

TEST(ChangedFlags, PresentOnlyWhenGiven) {
  WithParsed({"probe"}, [](const cli::Command& cmd, const ProbeFlags& f) {
    // Defaults do not count as given.
    EXPECT_EQ(changedString(cmd, "name"), std::nullopt);
    EXPECT_EQ(changed(cmd, f.name), std::nullopt);
    EXPECT_EQ(changed(cmd, f.replicas), std::nullopt);
    EXPECT_EQ(changed(cmd, f.enabled), std::nullopt);
    EXPECT_EQ(changed(cmd, f.tags), std::nullopt);
  });
  // Each value here is empty, zero, false or otherwise easy to confuse with "not given", and each
  // must still come back as present.
  WithParsed({"probe", "--name=", "--replicas", "0", "--size=9000000000", "--enabled=false", "--tags=", "--arg", "a,b",
              "-n", "ns1"},
             [](const cli::Command& cmd, const ProbeFlags& f) {
               EXPECT_EQ(changedString(cmd, "name"), "");
               EXPECT_EQ(changed(cmd, f.name), "");
               EXPECT_EQ(changed(cmd, f.replicas), 0);
               // Too large for 32 bits, so a read through a plain int would show.
               EXPECT_EQ(changed(cmd, f.size), 9000000000);
               EXPECT_EQ(changed(cmd, f.enabled), false);
               // An empty value gives an empty list, not a list holding one empty string.
               EXPECT_EQ(changed(cmd, f.tags), std::vector<std::string>{});
               // Unlike a strings flag, a string array keeps the comma: "a,b" stays one element.
               EXPECT_EQ(changed(cmd, f.arg), std::vector<std::string>{"a,b"});
               EXPECT_EQ(changedString(cmd, "namespace"), "ns1");  // inherited
               EXPECT_EQ(changed(cmd, f.ns), "ns1");
             });
}

// A name the command lacks, a flag of another kind, or the handle of a flag
// the command does not accept is the program's fault, given or not: the run
// fails with the internal error.
TEST(ChangedFlags, UndeclaredOrOtherKindFailsTheRun) {
  struct Case {
    cli::Args args;
    // The result is thrown away in each row because the fault is not in the returned value: it
    // appears as the failure of the whole run.
    std::function<void(const cli::Command&, const ProbeFlags&)> read;
    std::string error;
  } cases[] = {
      {{"probe"},
       [](const cli::Command& c, const ProbeFlags&) { (void)changedString(c, "nmae"); },
       R"(internal error: command "zrk probe" read undeclared flag --nmae)"},
      {{"group", "bare"},
       [](const cli::Command& c, const ProbeFlags&) { (void)changedString(c, "name"); },
       R"(internal error: command "zrk group bare" read undeclared flag --name)"},
      {{"group", "bare"},
       [](const cli::Command& c, const ProbeFlags& f) { (void)changed(c, f.replicas); },
       R"(internal error: command "zrk group bare" read undeclared flag --replicas)"},
      {{"probe"},
       [](const cli::Command& c, const ProbeFlags&) { (void)changedString(c, "enabled"); },
       R"(internal error: command "zrk probe" read flag --enabled as string, declared as bool)"},
      {{"probe", "--tags", "a"},
       [](const cli::Command& c, const ProbeFlags&) { (void)changedString(c, "tags"); },
       R"(internal error: command "zrk probe" read flag --tags as string, declared as strings)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(RunParsed(c.args, c.read), c.error);
  }
}

TEST(ScopeFromFlags, NamespaceOfTheCommandOrNone) {
  WithParsed({"probe", "--namespace", "ns1"}, [](const cli::Command& cmd, const ProbeFlags& f) {
    // The team stays empty because the scope takes just the namespace from the flags.
    auto s = scopeFromFlags(cmd, f.ns);
    EXPECT_EQ(s.Team, "");
    EXPECT_EQ(s.Namespace, "ns1");
  });
  WithParsed({"probe"},
             [](const cli::Command& cmd, const ProbeFlags& f) { EXPECT_EQ(scopeFromFlags(cmd, f.ns).Namespace, ""); });
}

struct Spec {
  std::string Image;
  int Replicas = 0;
};

}  // namespace
}  // namespace zrk::cmd

// A specialisation has to be declared in a namespace that encloses the template, so zrk::cmd is
// closed above and opened again below. It must also come before the first use of Spec with the
// JSON helpers.
template <>
struct zrk::json::Record<zrk::cmd::Spec> {
  using T = zrk::cmd::Spec;
  static constexpr auto fields =
      std::make_tuple(json::Field("image", &T::Image), json::Field("replicas", &T::Replicas));
};

namespace zrk::cmd {
namespace {

// The target may be a typed record or a map of JSON values; the first argument is used to name the
// flag in an error.
TEST(DecodeJSONInto, ParsesOrNamesTheFlag) {
  Spec s;
  ASSERT_TRUE(decodeJSONInto("spec", R"({"image":"nginx","replicas":2})", s));
  EXPECT_EQ(s.Image, "nginx");
  EXPECT_EQ(s.Replicas, 2);

  std::map<std::string, json::Value> m;
  ASSERT_TRUE(decodeJSONInto("labels", R"({"a":"b"})", m));
  EXPECT_EQ(m.at("a"), "b");

  // Text cut short, no text, and valid JSON of the wrong shape all give the same prefix, so the
  // user sees which flag to correct.
  for (const char* bad : {"{", "", "[1]"}) {
    auto st = decodeJSONInto("spec", bad, s);
    ASSERT_FALSE(st) << bad;
    EXPECT_THAT(st.error().Text(), ::testing::StartsWith("invalid JSON for --spec: ")) << bad;
  }
}

TEST(ConvertJSON, RoundTripsIntoATypedRecord) {
  // "ignored" has no field in Spec's record and is dropped without an error.
  json::Value fromFlags = {{"image", "nginx"}, {"replicas", 3}, {"ignored", true}};
  Spec s;
  ASSERT_TRUE(convertJSON(fromFlags, s));
  EXPECT_EQ(s.Image, "nginx");
  EXPECT_EQ(s.Replicas, 3);

  // Errors come unwrapped.
  auto st = convertJSON(json::Value{{"replicas", "three"}}, s);
  // "three" is a string where the record wants an int. The caller has no single flag to blame
  // here, so the message must not carry the --spec style of prefix.
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), ::testing::Not(::testing::HasSubstr("invalid JSON")));
  // JSON has no way to write NaN, so the conversion must fail and say so rather than store some
  // number.
  auto nan = convertJSON(json::Value{{"replicas", std::nan("")}}, s);
  ASSERT_FALSE(nan);
  EXPECT_THAT(nan.error().Text(), ::testing::HasSubstr("NaN"));
}

}  // namespace
}  // namespace zrk::cmd
