#pragma once
// The help of the pipeline, queue and registry commands, read from a fresh
// command tree: the use line, the short text and each flag's line.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/root.hpp"

namespace zrk::cmd::helptest {

struct Leaf {
  std::vector<std::string> path;  // below "cluster"
  std::string use;                // the use line after the parent's path
  std::string shortHelp;
  // "--flag type" (or "--flag" for a bool) and its help text.
  std::vector<std::pair<std::string, std::string>> flags;
};

inline void ExpectHelp(const std::vector<Leaf>& leaves) {
  auto root = NewRootCommand();
  for (const auto& l : leaves) {
    std::vector<std::string> path = {"cluster"};
    path.insert(path.end(), l.path.begin(), l.path.end());
    cli::Command* c = root->Find(path);
    ASSERT_NE(c, nullptr) << l.use;
    const std::string help = c->HelpString();
    const std::string parent = c->Parent()->CommandPath();
    EXPECT_NE(help.find("Usage:\n  " + parent + " " + l.use + " [flags]\n"), std::string::npos) << help;
    EXPECT_EQ(c->shortHelp, l.shortHelp) << parent << " " << l.use;
    // The short text is what the parent lists.
    const std::string listing = c->Parent()->HelpString();
    EXPECT_NE(listing.find(" " + l.shortHelp + "\n"), std::string::npos) << listing;
    auto flags = l.flags;
    flags.insert(flags.begin(), {"-c, --cluster string", "cluster name (required)"});
    for (const auto& [flag, text] : flags) {
      std::istringstream lines(help);
      std::string line;
      bool found = false;
      while (std::getline(lines, line)) {
        const auto at = line.find(flag + " ");
        if (at == std::string::npos) continue;
        found = true;
        // Ends with the text: no default is shown after it.
        EXPECT_TRUE(line.ends_with(" " + text)) << line;
      }
      EXPECT_TRUE(found) << parent << " " << l.use << ": " << flag << "\n" << help;
    }
  }
}

}  // namespace zrk::cmd::helptest
