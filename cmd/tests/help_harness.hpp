#pragma once
// Checks of the --help texts, run in process on a fresh command tree with
// the output captured: the first line, the usage line, the parent's listing
// of the command, each flag's listing line and further texts.

#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cmd/root.hpp"

namespace zrk::cmd::helptest {

// A flag as the listing names it ("-c, --cluster string", "--gpu", or only
// the long name "--cluster"), and the text after the padding, with the
// default as shown ("maximum pool size (default 1)").
using FlagText = std::pair<std::string, std::string>;

// The flag of every command that works inside a cluster.
inline const FlagText kClusterFlag = {"-c, --cluster string", "cluster name (required)"};

// One command's help; members left empty are not checked.
struct HelpCase {
  std::vector<std::string> words;  // the command below zrk, without --help
  // A leaf's use line ("get [name]"): the usage reads
  // "<parent's path> <use> [flags]".
  std::string use{};
  std::string shortHelp{};  // the text the parent lists the command with
  std::vector<FlagText> flags{};
  std::string first{};                // the help's first line
  std::string usage{};                // the whole usage line ("zrk cluster nemo [command]")
  std::vector<std::string> more{};    // further texts the help holds
  std::vector<std::string> absent{};  // texts it must not hold
  bool onlyTheseFlags = false;        // the local "Flags:" list holds these and --help alone
};

// What every case of a table shares: the words above each case's own, and
// flags every command of the table has.
struct Common {
  std::vector<std::string> under{};
  std::vector<FlagText> flags{};
  bool onlyTheseFlags = false;
};

struct HelpRun {
  bool ok = false;
  std::string out, err;
};

// `words --help` on the tree, as the program runs it (help comes before
// any hook, so nothing is read or sent).
inline HelpRun RunHelp(cli::Command& root, std::vector<std::string> words) {
  words.push_back("--help");
  std::ostringstream out, err;
  std::istringstream in;
  auto res = cli::Execute(root, words, {.ctx = std::nullopt, .streams = {.out = &out, .err = &err, .in = &in}});
  return {static_cast<bool>(res.status), out.str(), err.str()};
}

struct FlagLine {
  std::string column;  // "-c, --cluster string"
  std::string text;    // further lines joined with "\n"
  bool local = false;  // under "Flags:" rather than "Global Flags:"
};

inline std::vector<FlagLine> FlagLines(const std::string& help) {
  std::vector<FlagLine> out;
  std::istringstream in(help);
  int section = 0;  // 0 none, 1 local, 2 global
  for (std::string l; std::getline(in, l);) {
    if (l == "Flags:" || l == "Global Flags:") {
      section = l == "Flags:" ? 1 : 2;
      continue;
    }
    if (section == 0) continue;
    if (l.empty()) {
      section = 0;
      continue;
    }
    const auto start = l.find_first_not_of(' ');
    if (start != std::string::npos && l[start] == '-' && (start == 2 || start == 6)) {
      const auto gap = l.find("   ", start);
      FlagLine f{l.substr(start, gap - start), "", section == 1};
      if (gap != std::string::npos) f.text = l.substr(l.find_first_not_of(' ', gap));
      out.push_back(std::move(f));
    } else if (!out.empty() && start != std::string::npos) {
      out.back().text += "\n" + l.substr(start);
    }
  }
  return out;
}

// The column names the flag: the same text, or the long name alone.
inline bool Names(const std::string& column, const std::string& flag) {
  if (column == flag) return true;
  if (flag.find(' ') != std::string::npos) return false;
  std::istringstream words(column);
  for (std::string w; words >> w;) {
    if (w.ends_with(',')) w.pop_back();
    if (w == flag) return true;
  }
  return false;
}

inline void ExpectHelp(const HelpCase& c, const Common& common = {}) {
  std::vector<std::string> words = common.under;
  words.insert(words.end(), c.words.begin(), c.words.end());
  std::string what;
  for (const auto& w : words) what += (what.empty() ? "" : " ") + w;
  SCOPED_TRACE("zrk " + what + " --help");

  auto root = NewRootCommand();
  cli::Command* cmd = words.empty() ? root.get() : root->Find(words);
  ASSERT_NE(cmd, nullptr);
  const auto r = RunHelp(*root, words);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& help = r.out;

  if (!c.first.empty()) {
    EXPECT_EQ(help.substr(0, help.find('\n')), c.first);
  }
  if (!c.use.empty()) {
    ASSERT_NE(cmd->Parent(), nullptr);
    EXPECT_NE(help.find("Usage:\n  " + cmd->Parent()->CommandPath() + " " + c.use + " [flags]\n"), std::string::npos)
        << help;
  }
  if (!c.usage.empty()) {
    EXPECT_NE(help.find("Usage:\n  " + c.usage + "\n"), std::string::npos) << help;
  }

  if (!c.shortHelp.empty()) {
    ASSERT_NE(cmd->Parent(), nullptr);
    std::vector<std::string> parentWords(words.begin(), words.end() - 1);
    const auto parent = RunHelp(*root, parentWords);
    ASSERT_TRUE(parent.ok) << parent.err;
    // "  <name>   <short text>" in the parent's list of commands.
    const std::string name = "  " + std::string(cmd->Name()) + " ";
    bool listed = false;
    std::istringstream in(parent.out);
    for (std::string l; std::getline(in, l);) {
      if (!l.starts_with(name)) continue;
      const auto at = l.find_first_not_of(' ', name.size());
      listed = listed || (at != std::string::npos && l.substr(at) == c.shortHelp);
    }
    EXPECT_TRUE(listed) << c.shortHelp << "\n" << parent.out;
  }

  std::vector<FlagText> flags = common.flags;
  flags.insert(flags.end(), c.flags.begin(), c.flags.end());
  const auto lines = FlagLines(help);
  for (const auto& [flag, text] : flags) {
    const FlagLine* found = nullptr;
    for (const auto& l : lines)
      if (Names(l.column, flag)) found = &l;
    if (!found) {
      ADD_FAILURE() << "no flag " << flag << "\n" << help;
      continue;
    }
    EXPECT_EQ(found->text, text) << flag;
  }
  if (c.onlyTheseFlags || common.onlyTheseFlags) {
    std::vector<std::string> local;
    for (const auto& l : lines)
      if (l.local) local.push_back(l.column);
    bool hasHelp = false;
    for (const auto& l : local) hasHelp = hasHelp || Names(l, "--help");
    EXPECT_TRUE(hasHelp) << help;
    EXPECT_EQ(local.size(), flags.size() + 1) << ::testing::PrintToString(local);
    for (const auto& l : local) {
      bool known = Names(l, "--help");
      for (const auto& f : flags) known = known || Names(l, f.first);
      EXPECT_TRUE(known) << "flag not in the table: " << l;
    }
  }

  for (const auto& m : c.more) EXPECT_NE(help.find(m), std::string::npos) << m << "\n" << help;
  for (const auto& m : c.absent) EXPECT_EQ(help.find(m), std::string::npos) << m << "\n" << help;
}

inline void ExpectEachHelp(const std::vector<HelpCase>& cases, const Common& common = {}) {
  for (const auto& c : cases) ExpectHelp(c, common);
}

}  // namespace zrk::cmd::helptest
