#pragma once
// Shared parts of the parser's own files; not for use outside cli/.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace zrk::cli {

struct CommandAccess {
  static void SetRawArgs(Command& c) { c.rawArgs_ = true; }
  static bool RawArgs(const Command& c) { return c.rawArgs_; }
  static void SetStreams(Command& root, const Streams& s) { root.streams_ = s; }
  static void ResetValue(Command& c) { c.value_.reset(); }
  static void ResetMisread(Command& c) { c.misread_.clear(); }
  // Where the misreads of a tree go: to `cmd` while the root runs it.
  static void SetRunning(Command& root, Command* cmd) { root.running_ = cmd; }
  static const std::string& Misread(const Command& c) { return c.misread_; }
  // Adds `help`, `completion` and `__complete` to a root that has subcommands.
  static void EnsureBuiltins(Command& root);
};

// Writes the parser's own output (help, completion scripts and candidates)
// to the invocation's output stream; a stream that does not take it all
// fails with "writing output: <reason>", as the commands' results do.
Status WriteOut(const Command& cmd, std::string_view text);

// Adds "-h, --help" to a command that does not define them itself.
void EnsureHelpFlag(Command& cmd);

// A flag word whose value is the next word of the command line ("--page",
// "-p", "-vp" for a string flag p).
bool TakesNextArg(const Command& cmd, std::string_view word);

// The command named by the leading words of a command line.
struct Located {
  Command* cmd;
  Args rest;                         // the command line without the command words
  std::optional<std::string> stray;  // first word that names no subcommand
};
Located Locate(Command& root, const Args& args);

// "" or "\n\nDid you mean this?\n\t<name>\n..." for an unknown word.
std::string Suggestions(const Command& parent, std::string_view typed);

// Candidate lines and the ":<directive>" line for the hidden completion command.
void Complete(Command& root, const Args& args, std::ostream& out);

}  // namespace zrk::cli
