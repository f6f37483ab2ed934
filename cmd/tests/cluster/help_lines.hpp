#pragma once
// Checks of a command's --help text: its first line, its usage line and,
// for each flag, the listing line that names the flag with its help text.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tests/run_zrk.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd::helptest {

struct HelpCase {
  std::vector<std::string> words;  // the command, without --help
  std::string first;               // the help's first line
  std::string usage;               // "zrk cluster ray get [name] [flags]"
  // "--cluster" -> "cluster name (required)"; the listing may add the
  // default after the text.
  std::vector<std::pair<std::string, std::string>> flags;
  std::vector<std::string> more{};  // further texts the help holds
};

inline void ExpectHelp(const HelpCase& c) {
  testkit::TempHome home;
  std::vector<std::string> args = c.words;
  args.push_back("--help");
  auto r = testutil::runZrk(home.Dir(), args);
  const std::string what = c.usage;
  ASSERT_EQ(r.status, 0) << what << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first) << what;
  EXPECT_NE(r.out.find("Usage:\n  " + c.usage + "\n"), std::string::npos) << r.out;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (const auto& [flag, help] : c.flags) {
    bool found = false;
    for (const auto& l : lines) {
      const auto at = l.find(flag + " ");
      if (at == std::string::npos || l.find("  " + help, at) == std::string::npos) continue;
      const std::string tail = l.substr(l.find("  " + help, at) + 2 + help.size());
      found = found || tail.empty() || tail.starts_with(" (default ");
    }
    EXPECT_TRUE(found) << what << ": " << flag << " " << help << "\n" << r.out;
  }
  for (const auto& m : c.more) EXPECT_NE(r.out.find(m), std::string::npos) << what << ": " << m << "\n" << r.out;
}

}  // namespace zrk::cmd::helptest
