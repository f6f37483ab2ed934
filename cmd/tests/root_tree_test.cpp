// The tree that start-up builds for one command line: the commands it names
// whole, stand-ins elsewhere that print as the whole tree does.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "cmd/root.hpp"

namespace zrk::cmd {
namespace {

void describeFlags(const cli::FlagSet& fs, std::string& out) {
  for (const auto& f : fs.All()) {
    out += fmt::format(" --{}/{}:{}:{}:{}{}{}", f->Name(), f->Shorthand() ? std::string(1, f->Shorthand()) : "",
                       f->TypeName(), f->Usage(), f->DefaultText(), f->Hidden() ? ":hidden" : "",
                       f->Required() ? ":required" : "");
  }
}

// Everything a command line or a help text can meet of a command, and of
// its descendants down to `levels` below it.
std::string describe(const cli::Command& c, int levels = 100, int depth = 0) {
  std::string out(static_cast<std::size_t>(depth) * 2, ' ');
  out += fmt::format("{}|{}|{}|{}|{}|{}|{}", c.use, fmt::join(c.aliases, ","), c.shortHelp, c.longHelp, c.example,
                     c.hidden ? "hidden" : "", c.Runnable() ? "run" : "");
  out += fmt::format("|args {} {} {}", static_cast<int>(c.args.kind), c.args.min, c.args.max);
  describeFlags(c.Flags(), out);
  out += " persistent";
  describeFlags(c.PersistentFlags(), out);
  out += "\n";
  if (levels > 0)
    for (const cli::Command* child : c.Commands()) out += describe(*child, levels - 1, depth + 1);
  return out;
}

// Children by name, as a parent's help and completion use them.
std::string shallow(const cli::Command& c) {
  std::vector<std::string> lines;
  for (const cli::Command* child : c.Commands())
    lines.push_back(fmt::format("{}|{}|{}|{}", child->Name(), fmt::join(child->aliases, ","), child->shortHelp,
                                child->hidden ? "hidden" : ""));
  std::sort(lines.begin(), lines.end());
  return fmt::format("{}", fmt::join(lines, "\n"));
}

TEST(RootCommandFor, CommandsTheLineNamesAreWhole) {
  auto full = NewRootCommand();
  for (const cli::Command* top : full->Commands()) {
    const std::string name(top->Name());
    auto root = NewRootCommandFor({name});
    const cli::Command* made = root->Child(name);
    ASSERT_NE(made, nullptr) << name;
    // The commands under cluster are made when named: below.
    const int levels = name == "cluster" ? 0 : 100;
    EXPECT_EQ(describe(*made, levels), describe(*top, levels)) << name;
  }
  const cli::Command* cluster = full->Child("cluster");
  ASSERT_NE(cluster, nullptr);
  for (const cli::Command* sub : cluster->Commands()) {
    const std::string name(sub->Name());
    auto root = NewRootCommandFor({"cluster", name});
    const cli::Command* made = root->Find({"cluster", name});
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(describe(*made), describe(*sub)) << "cluster " << name;
  }
}

TEST(RootCommandFor, StandInsListAsTheWholeTree) {
  auto full = NewRootCommand();
  EXPECT_EQ(shallow(*NewRootCommandFor({})), shallow(*full));
  auto root = NewRootCommandFor({"cluster"});
  EXPECT_EQ(shallow(*root->Child("cluster")), shallow(*full->Child("cluster")));
}

// A flag of a command below the root named like a global one hides the
// global from that command: the pre-run hook, reading the global's handle,
// would fail every run of it. The one exception reads --profile on the root.
void collectShadows(const cli::Command& c, const std::set<std::string>& globals, std::set<std::string>& out) {
  for (const cli::FlagSet* fs : {&c.Flags(), &c.PersistentFlags()})
    for (const auto& f : fs->All())
      if (globals.contains(f->Name())) out.insert(c.CommandPath() + " --" + f->Name());
  for (const cli::Command* child : c.Commands()) collectShadows(*child, globals, out);
}

TEST(RootTree, NoCommandDeclaresAGlobalFlagOfItsOwn) {
  auto root = NewRootCommand();
  std::set<std::string> globals;
  for (const auto& f : root->PersistentFlags().All()) globals.insert(f->Name());
  ASSERT_EQ(globals, (std::set<std::string>{"json", "profile", "team", "verbose"}));
  std::set<std::string> shadows;
  for (const cli::Command* child : root->Commands()) collectShadows(*child, globals, shadows);
  // The NIM profile of the deployment.
  EXPECT_EQ(shadows, (std::set<std::string>{"zrk cluster nim create --profile"}));
}

TEST(CommandRows, EachCommandOfTheFirstTwoLevelsIsOneRow) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const CommandRow& row : commandRows()) {
    const std::string at = fmt::format("{} {}", row.parent, row.name);
    EXPECT_TRUE(seen.emplace(row.parent, row.name).second) << "declared twice: " << at;
    // Made before its children: the parent is a root-level row above.
    if (!row.parent.empty()) {
      EXPECT_TRUE(seen.contains({"", row.parent})) << at;
    }
    EXPECT_FALSE(row.attach.empty()) << at;
  }
  // Every group listed under the root or `cluster` is some row, with the
  // row's text; only the built-in commands and cluster's own leaves are not.
  auto full = NewRootCommand();
  for (const cli::Command* parent : {full.get(), full->Child("cluster")}) {
    ASSERT_NE(parent, nullptr);
    const std::string_view parentName = parent == full.get() ? "" : parent->Name();
    for (const cli::Command* c : parent->Commands()) {
      const std::string at = fmt::format("{} {}", parentName, c->Name());
      if (!seen.contains({parentName, c->Name()})) {
        EXPECT_TRUE(c->Commands().empty()) << "a group outside the table: " << at;
        continue;
      }
      const auto row = std::find_if(commandRows().begin(), commandRows().end(),
                                    [&](const CommandRow& r) { return r.parent == parentName && r.name == c->Name(); });
      EXPECT_EQ(c->use, row->name) << at;
      EXPECT_EQ(c->shortHelp, row->shortHelp) << at;
    }
  }
}

struct Printed {
  bool ok;
  std::string out, err;
};

Printed run(cli::Command& root, const cli::Args& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool ok = Execute(root, args, Context::Background()).has_value();
  Printed p{ok, ::testing::internal::GetCapturedStdout(), ""};
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

TEST(RootCommandFor, HelpAndCompletionPrintAsTheWholeTree) {
  const std::vector<cli::Args> lines = {
      {},
      {"--help"},
      {"cluster", "--help"},
      {"cluster", "nemo", "--help"},
      {"cluster", "nemo", "fileset", "--help"},
      {"cluster", "trainjob", "--help"},
      {"network", "--help"},
      {"cluster", "network", "--help"},
      {"__complete", "cluster", "trainjob", ""},
      {"__complete", "storage", "expose", ""},
      {"__complete", ""},
      {"__complete", "c"},
      {"__complete", "cluster", ""},
      {"__complete", "cluster", "n"},
      {"__complete", "help", "cluster", ""},
      {"completion", "--help"},
      {"clustr"},
      {"-j", "versio"},
  };
  for (const auto& args : lines) {
    auto full = NewRootCommand();
    auto part = NewRootCommandFor(args);
    const Printed want = run(*full, args);
    const Printed got = run(*part, args);
    const std::string line = fmt::format("zrk {}", fmt::join(args, " "));
    EXPECT_EQ(got.ok, want.ok) << line;
    EXPECT_EQ(got.out, want.out) << line;
    EXPECT_EQ(got.err, want.err) << line;
  }
}

}  // namespace
}  // namespace zrk::cmd
