// Usage and help texts, written out in full.

#include <sstream>

#include <gtest/gtest.h>

#include "cli/command.hpp"

namespace zrk::cli {
namespace {

// Does nothing and succeeds. Having a handler makes a command runnable, and its usage line then
// ends in [flags].
Status Ok(Command&, const Args&) { return {}; }

// Names, help texts and defaults here appear word for word in the expected texts below, so a
// change to one needs the same change there.
struct Small {
  Command root{{.use = "zrk", .shortHelp = "Command-line interface of the platform"}};
  // The example text brings its own two-space indent and final newline.
  Command profile{{.use = "profile",
                   .aliases = {"profiles"},
                   .shortHelp = "Manage profiles",
                   .example = "  zrk profile use staging\n  zrk profile list\n"}};
  // With longHelp set, the command's own help opens with that text, and shortHelp appears only in
  // the parent's command list.
  Command use{{.use = "use <name>",
               .shortHelp = "Use a profile",
               .longHelp = "Makes <name> the active profile.\n",
               .args = ArgCheck::Exactly(1),
               .run = Ok}};
  Command list{{.use = "list", .shortHelp = "List profiles", .run = Ok}};
  Command version{{.use = "version", .shortHelp = "Show the version", .run = Ok}};

  Small() {
    auto& pf = root.PersistentFlags();
    pf.String("profile", 'p', "", "configuration profile to use");
    pf.Bool("json", 'j', false, "output in JSON format");
    pf.Bool("verbose", 'v', false, "enable verbose logging");
    pf.String("team", 0, "", "team name or ID whose namespace cluster commands act in");
    root.AddCommand(profile);
    // Added before list, yet the expected help shows list first, because commands are listed by
    // name.
    profile.AddCommand(use);
    profile.AddCommand(list);
    root.AddCommand(version);
    auto& lf = list.Flags();
    lf.Int("limit", 'l', 10, "most profiles to show");
    lf.String("format", 0, "table", "output format");
    lf.StringToString("labels", 0, {}, "labels to match");
    // A list default is shown in brackets, as [a,b].
    lf.Strings("tags", 0, {"a", "b"}, "tags to match");
    // The newline tests wrapping: the second line must start in the same column as the first line
    // of the description.
    lf.StringArray("note", 0, {}, "notes,\none per occurrence");
    lf.Float64("ratio", 0, 0.5, "share");
    lf.Int64("offset", 0, 0, "first row");
    lf.Bool("all", 0, false, "show all");
    // Must leave no trace in the expected usage of list, nor widen its columns.
    lf.Bool("secret", 0, false, "not shown").MarkHidden();
  }
};

// The root's persistent flags as its subcommands show them, sorted by long name. The description
// column comes from the longest entry in this block alone, "--profile string" plus three spaces,
// so it can differ from the column of the Flags block above it.
constexpr const char* kGlobal =
    "Global Flags:\n"
    "  -j, --json             output in JSON format\n"
    "  -p, --profile string   configuration profile to use\n"
    "      --team string      team name or ID whose namespace cluster commands act in\n"
    "  -v, --verbose          enable verbose logging\n";

// Small adds neither completion nor help, yet both must be listed, and without a call to Execute
// first. On the root the persistent flags are its own, so they stand under Flags together with
// --help and there is no Global Flags section.
TEST(CliUsageTest, RootHelp) {
  Small s;
  EXPECT_EQ(s.root.HelpString(),
            "Command-line interface of the platform\n"
            "\n"
            "Usage:\n"
            "  zrk [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Print a shell completion script\n"
            "  help        Show the help of any command\n"
            "  profile     Manage profiles\n"
            "  version     Show the version\n"
            "\n"
            "Flags:\n"
            "  -h, --help             help for zrk\n"
            "  -j, --json             output in JSON format\n"
            "  -p, --profile string   configuration profile to use\n"
            "      --team string      team name or ID whose namespace cluster commands act in\n"
            "  -v, --verbose          enable verbose logging\n"
            "\n"
            "Use \"zrk [command] --help\" for more information about a command.\n");
}

// A group without a handler shows [command] in its usage line and closes with the hint about
// --help. The built-in commands belong to the root and are not repeated here.
TEST(CliUsageTest, GroupWithAliasesAndExamples) {
  Small s;
  // The std::string is needed because two C string pointers cannot be joined with +.
  EXPECT_EQ(s.profile.HelpString(), std::string("Manage profiles\n"
                                                "\n"
                                                "Usage:\n"
                                                "  zrk profile [command]\n"
                                                "\n"
                                                "Aliases:\n"
                                                "  profile, profiles\n"
                                                "\n"
                                                "Examples:\n"
                                                "  zrk profile use staging\n"
                                                "  zrk profile list\n"
                                                "\n"
                                                "Available Commands:\n"
                                                "  list  List profiles\n"
                                                "  use   Use a profile\n"
                                                "\n"
                                                "Flags:\n"
                                                "  -h, --help   help for profile\n"
                                                "\n") +
                                        kGlobal +
                                        "\n"
                                        "Use \"zrk profile [command] --help\" for more information about a command.\n");
}

// A leaf has no command list and no closing hint. Its usage line is the parent path, its own use
// text and then [flags].
TEST(CliUsageTest, LeafWithLongHelp) {
  Small s;
  EXPECT_EQ(s.use.HelpString(), std::string("Makes <name> the active profile.\n"
                                            "\n"
                                            "Usage:\n"
                                            "  zrk profile use <name> [flags]\n"
                                            "\n"
                                            "Flags:\n"
                                            "  -h, --help   help for use\n"
                                            "\n") +
                                    kGlobal);
}

// UsageString leaves out the opening description, so "List profiles" is absent. Zero, false and
// empty defaults are not shown: offset has no default note, while ratio has (default 0.5). Only
// the string default is quoted.
TEST(CliUsageTest, FlagTypesAndDefaults) {
  Small s;
  // The widest entry sets the column: 6 characters of indent, 23 for "--labels stringToString" and
  // 3 spaces put descriptions after 32 characters, which is also the indent of the wrapped line
  // for note.
  EXPECT_EQ(s.list.UsageString(), std::string("Usage:\n"
                                              "  zrk profile list [flags]\n"
                                              "\n"
                                              "Flags:\n"
                                              "      --all                     show all\n"
                                              "      --format string           output format (default \"table\")\n"
                                              "  -h, --help                    help for list\n"
                                              "      --labels stringToString   labels to match\n"
                                              "  -l, --limit int               most profiles to show (default 10)\n"
                                              "      --note stringArray        notes,\n"
                                              "                                one per occurrence\n"
                                              "      --offset int64            first row\n"
                                              "      --ratio float             share (default 0.5)\n"
                                              "      --tags strings            tags to match (default [a,b])\n"
                                              "\n") +
                                      kGlobal);
}

// The built-in commands come only with subcommands of one's own, so the help of a lone runnable
// root has no Available Commands section.
TEST(CliUsageTest, RootWithoutSubcommandsGetsNoBuiltins) {
  Command solo{{.use = "solo", .shortHelp = "One command", .run = Ok}};
  std::ostringstream out;
  // Asking for help counts as success, and the text goes to the out stream given here.
  ASSERT_TRUE(Execute(solo, {"--help"}, {.ctx = std::nullopt, .streams = {.out = &out}}).status);
  EXPECT_EQ(out.str(),
            "One command\n"
            "\n"
            "Usage:\n"
            "  solo [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for solo\n");
  // Checked after Execute, so that a built-in command added during the run would be noticed as
  // well.
  EXPECT_TRUE(solo.Commands().empty());
}

}  // namespace
}  // namespace zrk::cli
