#pragma once
// Commands of the program and their execution: a tree of command records,
// each with its flags, an argument check, hooks and a handler.
//
// Flow of one Execute: find the command from the words of the command line
// (flags may stand anywhere, persistent flags of the ancestors included);
// parse its flags; --help or a group without handler prints the help; check
// the positional arguments; run the nearest persistent pre-run hook; check
// the required flags; run the handler. Errors up to the argument check are
// "before the pre-run hook": the caller prints the usage after them. A flag
// that the hook or the handler read amiss (see Changed) fails the run in
// place of their result, and nothing runs after the step that read it. The
// parser itself prints neither errors nor usage.

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::cli {

class Command;
using Args = std::vector<std::string>;
// Returns the command's failure, or nothing.
using Handler = std::function<Status(Command&, const Args&)>;
// Runs before the command; its failure is the command's, and the command
// does not run.
using Hook = std::function<Status(Command&, const Args&)>;

// The check of a command's positional arguments.
struct ArgCheck {
  enum class Kind {
    Unset,  // no check: a leaf takes any arguments, a group shows its help,
            // the root rejects an unknown first word
    Any,
    None,     // "unknown command %q for %q"
    Exactly,  // "accepts %d arg(s), received %d"
    AtMost,   // "accepts at most %d arg(s), received %d"
    AtLeast,  // "requires at least %d arg(s), only received %d"
    Between,  // "accepts between %d and %d arg(s), received %d"
  };
  Kind kind = Kind::Unset;
  int min = 0;
  int max = 0;

  static constexpr ArgCheck Any() { return {Kind::Any, 0, 0}; }
  static constexpr ArgCheck None() { return {Kind::None, 0, 0}; }
  static constexpr ArgCheck Exactly(int n) { return {Kind::Exactly, n, n}; }
  static constexpr ArgCheck AtMost(int n) { return {Kind::AtMost, 0, n}; }
  static constexpr ArgCheck AtLeast(int n) { return {Kind::AtLeast, n, 0}; }
  static constexpr ArgCheck Between(int lo, int hi) { return {Kind::Between, lo, hi}; }

  Status Check(const Command& cmd, const Args& args) const;
};

// The record part of a command, written as a constant at start-up:
//   Command get{{.use = "get [name]", .shortHelp = "Get a cluster", .run = RunGet}};
// Every member has a default, so records name only what they set.
struct CommandSpec {
  std::string use{};  // "get [name]": the first word is the command's name
  std::vector<std::string> aliases{};
  std::string shortHelp{};
  std::string longHelp{};
  std::string example{};  // shown as written
  ArgCheck args{};
  // Runs for this command and its descendants, unless a nearer one exists.
  Hook persistentPreRun{};
  Handler run{};  // none: a group, which shows its help when run
  bool hidden = false;
};

// Streams of an invocation; null members mean the process's own.
struct Streams {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
};

class Command : public CommandSpec {
 public:
  Command() = default;
  explicit Command(CommandSpec spec) : CommandSpec(std::move(spec)) {}
  // Children point at their parent: a command stays where it was made.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string_view Name() const;
  // "zrk cluster get".
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(run); }

  // Attaches a child; returns it. The first form does not take ownership.
  Command& AddCommand(Command& child);
  Command& AddCommand(std::unique_ptr<Command> child);
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  const std::vector<Command*>& Commands() const { return children_; }
  // A direct child by name or alias.
  Command* Child(std::string_view nameOrAlias) const;
  // The command at a path of names or aliases below this one; null when none.
  Command* Find(std::initializer_list<std::string_view> path);
  Command* Find(const std::vector<std::string>& path);

  // Flags of this command only, and flags that its descendants inherit.
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistent_; }

  // A flag this command accepts: its own, then the persistent flags of it and
  // of its ancestors, nearest first. Null when none.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;
  // Every flag the command accepts, without shadowed names.
  std::vector<Flag*> AllFlags() const;

  // Reads by name: whether the flag was given on the command line, and the
  // values. A name the command does not accept, or a flag of another kind, is
  // a fault of the program: the read gives the zero value (false for Changed),
  // the command being run records an internal error that names the command
  // read and the flag (also for a read through another command of its tree,
  // such as its root), and its context ends, so that no request or process
  // starts on the zero value. The run fails with that error as soon as the
  // pre-run hook or the handler returns.
  bool Changed(std::string_view name) const;
  const std::string& GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  int GetInt(std::string_view name) const;
  std::int64_t GetInt64(std::string_view name) const;
  double GetFloat64(std::string_view name) const;
  const std::vector<std::string>& GetStrings(std::string_view name) const;
  const std::vector<std::string>& GetStringArray(std::string_view name) const;
  const Flag::StringMap& GetStringToString(std::string_view name) const;

  // Usage text (Usage:, Aliases:, Examples:, Available Commands:, Flags:,
  // Global Flags:, the "Use ... --help" line), ending with a line end.
  std::string UsageString();
  // Long help, else short help, a blank line, then the usage text.
  std::string HelpString();

  // The context of the invocation, set by Execute on the command it runs.
  const std::optional<Context>& Ctx() const { return ctx_; }
  void SetCtx(Context ctx) { ctx_ = std::move(ctx); }
  // A slot for the invocation's own value (set by a pre-run hook).
  std::any& Value() { return value_; }
  const std::any& Value() const { return value_; }

  // The invocation's streams (those given to Execute).
  std::ostream& Out() const;
  std::ostream& ErrOut() const;
  std::istream& In() const;

 private:
  friend struct CommandAccess;
  template <FlagKind K>
  friend class FlagRef;

  // The flag `name` if it is of `kind` (any kind when none); else records
  // the misread and returns null.
  const Flag* Read(std::string_view name, std::optional<FlagKind> kind) const;
  // The flag of a handle if this command accepts that very flag; else
  // records the misread and returns null.
  const Flag* Read(const Flag& flag) const;
  void RecordMisread(std::string text) const;

  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_;
  FlagSet flags_;
  FlagSet persistent_;
  std::optional<Context> ctx_;
  std::any value_;
  // The first misread of the invocation, as its error text; empty when none.
  mutable std::string misread_;
  Command* running_ = nullptr;  // on the root, during Execute: the command run
  Streams streams_;             // used on the root
  bool rawArgs_ = false;        // gets the command line unparsed, no hooks
  bool builtinsAdded_ = false;  // the root has its help and completion commands
};

struct ExecuteOptions {
  std::optional<Context> ctx;  // Background when none
  Streams streams;
};

struct ExecuteResult {
  Status status;
  // The command run, or the one whose command line was rejected (the root
  // for an unknown first word).
  Command* command = nullptr;
  // The error was found before the pre-run hook: the command line was at
  // fault and the usage of `command` should follow the error.
  bool beforePreRun = false;
};

// Runs the command line `args` (without the program name) on the tree under
// `root`. A root with subcommands gets its `help [command]`, `completion
// bash|zsh|fish|powershell` and hidden `__complete` commands on the first
// call; `help` and `completion` run like any command (hook included),
// `__complete` takes its words unparsed and runs no hook. Help, scripts and
// candidates that the output stream does not take fail the run with
// "writing output: <reason>".
ExecuteResult Execute(Command& root, const Args& args, const ExecuteOptions& opts = {});

}  // namespace zrk::cli
