#pragma once
// The root command `zrk`, its global flags and pre-run hook, and the run of
// one command line.

#include <memory>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::cmd {

// The version text of this build ("v0.1.112").
std::string_view Version();

// A new tree: the root with every command attached and the argument checks
// set. The process uses one (RootCommand); tests may build their own.
std::unique_ptr<cli::Command> NewRootCommand();
// The process's tree, built on first use.
cli::Command& RootCommand();

// The tree for one command line: only the commands of the first two levels
// (under the root and under `cluster`) that some word of `args` names are
// made; every other one is a stand-in with its name and short help, so that
// help and completion print what the whole tree would. Start-up builds this
// rather than the whole tree.
std::unique_ptr<cli::Command> NewRootCommandFor(const cli::Args& args);

// Fills the command that its row made: a group's subcommands and flags, a
// leaf's handler, argument check and flags.
using AttachStep = void (*)(cli::Command& made);

// A command of the first two levels, declared once: the tree (whole or for
// one command line) makes it, or its stand-in, from the row.
struct CommandRow {
  std::string_view parent;  // "" for the root, else "cluster"
  std::string_view name;
  std::string_view shortHelp;
  // In order; a group that two command files fill has a step of each.
  std::vector<AttachStep> attach;
};
// Parents before their children.
const std::vector<CommandRow>& commandRows();

// Runs the command line (without the program name) on the tree. On failure
// the error, rewritten for the user, is printed on standard error (with the
// usage when the command line itself was at fault) and returned.
Status Execute(cli::Command& root, const cli::Args& args, const Context& ctx);
Status Execute(const cli::Args& args, const Context& ctx);

}  // namespace zrk::cmd
