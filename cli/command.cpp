/*
 * Runs a command line against a tree of commands and holds the tree, flag and output code this
 * needs. Execute sets the streams, adds the built-ins, lets Locate walk to the command, resets
 * that command's flags, parses the remaining words, and then goes through help, the argument
 * check, the pre-run hook and the required flags to the command's run function. Commands are
 * linked by parent pointers, through which persistent flags and the root's streams are found from
 * below. A read of an undeclared or wrongly typed flag returns a zero value, is recorded on the
 * running command and cancels its context; Execute then reports it in place of the command's own
 * result.
 */
#include "cli/command.hpp"

#include "core/file/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "cli/convert.hpp"
#include "cli/internal.hpp"
#include "core/base/gostr.hpp"
#include "core/base/signals.hpp"
#include "core/file/file.hpp"

namespace zrk::cli {

namespace {

// Some getters return references, so a failed read needs objects to refer to that outlive the
// call.
const std::string kEmptyString;
const std::vector<std::string> kEmptyList;
const Flag::StringMap kEmptyMap;

// The flag's name as errors show it: "-p, --page" or "--page".
std::string FlagTitle(const Flag& f) {
  if (f.Shorthand()) return fmt::format("-{}, --{}", f.Shorthand(), f.Name());
  return "--" + f.Name();
}

// Adds the flag and the refused text to the error of Set, as in: invalid argument "x" for "-p,
// --page" flag, followed by the reason.
Status SetFlag(Flag& f, std::string_view value) {
  if (auto st = f.Set(value); !st)
    return Failf("invalid argument {} for \"{}\" flag: {}", gostr::Quote(value), FlagTitle(f), st.error().Text());
  return {};
}

// Parses the flags of `cmd` out of `args`; returns the positional arguments.
Expected<Args> ParseFlags(Command& cmd, const Args& args) {
  Args positional;
  // The loop has no step of its own: each word advances i when it is read, and a flag that takes
  // the next word as its value advances it once more.
  for (std::size_t i = 0; i < args.size();) {
    const std::string& s = args[i++];
    // An empty word and a lone "-" are arguments, not flags. Parsing goes on after them, so flags
    // may stand between or behind arguments.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    // The "--" itself is dropped, and what follows is positional even if it starts with "-".
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i), args.end());
      break;
    }
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      if (body.empty() || body[0] == '-' || body[0] == '=') return Failf("bad flag syntax: {}", s);
      // Only the first "=" separates, so "--set=a=b" gives the value "a=b". Without one, eq is
      // npos and the name is the whole body.
      std::size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = cmd.LookupFlag(name);
      if (!f) return Failf("unknown flag: --{}", name);
      Status st;
      // A Bool without "=" never takes the next word, so "--verbose false" sets true and leaves
      // "false" as an argument. Other kinds take the next word whatever it looks like, even one
      // that starts with "-". TakesNextArg has to follow the same rules.
      if (eq != std::string_view::npos)
        st = SetFlag(*f, body.substr(eq + 1));
      else if (f->Kind() == FlagKind::Bool)
        st = SetFlag(*f, "true");
      else if (i < args.size())
        st = SetFlag(*f, args[i++]);
      else
        return Failf("flag needs an argument: --{}", name);
      if (!st) return Fail(st.error());
      continue;
    }
    // A group of shorthands: -vj, -p value, -pvalue, -p=value.
    std::string_view group = std::string_view(s).substr(1);
    // Only a Bool leaves something in rest and keeps the loop going. With a Bool v and a valued p,
    // "-vp3" first sets v to true and leaves "p3", then sets p to "3" and ends.
    while (!group.empty()) {
      char c = group[0];
      Flag* f = cmd.LookupShorthand(c);
      if (!f)
        return Failf("unknown shorthand flag: {} in -{}", convert::QuoteByte(static_cast<unsigned char>(c)), group);
      std::string_view value;
      std::string_view rest;
      // "=" counts as a separator only when a value follows it, and it works for a Bool too:
      // "-v=false".
      if (group.size() > 2 && group[1] == '=') {
        value = group.substr(2);
      } else if (f->Kind() == FlagKind::Bool) {
        value = "true";
        rest = group.substr(1);
      } else if (group.size() > 1) {
        value = group.substr(1);
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return Failf("flag needs an argument: {} in -{}", convert::QuoteByte(static_cast<unsigned char>(c)), group);
      }
      if (auto st = SetFlag(*f, value); !st) return Fail(st.error());
      group = rest;
    }
  }
  return positional;
}

// Looks at inherited flags as well. The names are sorted so that the message does not depend on
// the order of declaration; for b and a it reads: required flag(s) "a", "b" not set.
Status CheckRequired(const Command& cmd) {
  std::vector<std::string> missing;
  for (const Flag* f : cmd.AllFlags())
    if (f->Required() && !f->Changed()) missing.push_back(f->Name());
  if (missing.empty()) return {};
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (const auto& n : missing) names += (names.empty() ? "" : "\", \"") + n;
  return Failf("required flag(s) \"{}\" not set", names);
}

// Edit distance by bytes, kept in one row: after step i, row[j] is the distance between the first
// i bytes of a and the first j bytes of b. From "lst" to "list" it is 1.
std::size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal neighbour of the next column and must be saved before it is
      // overwritten.
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Changes ASCII letters only; other bytes pass through as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

// --- argument checks -------------------------------------------------------

Status ArgCheck::Check(const Command& cmd, const Args& a) const {
  const int n = static_cast<int>(a.size());
  switch (kind) {
    // Unset accepts everything here, but Execute tells it apart from Any: on a root with
    // subcommands it makes a stray word an unknown command.
    case Kind::Unset:
    case Kind::Any:
      return {};
    case Kind::None:
      // Words given to a command that takes none are most likely a mistyped subcommand, so the
      // message names the first one as such.
      if (n > 0) return Failf("unknown command {} for {}", gostr::Quote(a[0]), gostr::Quote(cmd.CommandPath()));
      return {};
    case Kind::Exactly:
      // An exact count is held in min alone; max is not read for this kind.
      if (n != min) return Failf("accepts {} arg(s), received {}", min, n);
      return {};
    case Kind::AtMost:
      if (n > max) return Failf("accepts at most {} arg(s), received {}", max, n);
      return {};
    case Kind::AtLeast:
      if (n < min) return Failf("requires at least {} arg(s), only received {}", min, n);
      return {};
    case Kind::Between:
      if (n < min || n > max) return Failf("accepts between {} and {} arg(s), received {}", min, max, n);
      return {};
  }
  return {};
}

// --- tree -------------------------------------------------------------------

std::string_view Command::Name() const {
  // The name is the first word of use, so "help [command]" gives "help". The result is a view into
  // use and lives no longer than that text.
  std::string_view u = use;
  std::size_t sp = u.find(' ');
  return sp == std::string_view::npos ? u : u.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (!parent_) return std::string(Name());
  return parent_->CommandPath() + " " + std::string(Name());
}

// Links the child without owning it, so the caller must keep it alive as long as the tree is used.
Command& Command::AddCommand(Command& child) {
  child.parent_ = this;
  children_.push_back(&child);
  return child;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  Command& c = AddCommand(*child);
  // Moving the pointer does not move the command, so the entry in children_ and the returned
  // reference stay valid.
  owned_.push_back(std::move(child));
  return c;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

Command* Command::Child(std::string_view word) const {
  for (Command* c : children_) {
    // Children are tried in the order they were added, name before aliases, so an earlier child's
    // alias wins over a later child's name.
    if (c->Name() == word) return c;
    for (const auto& a : c->aliases)
      if (a == word) return c;
  }
  return nullptr;
}

Command* Command::Find(std::initializer_list<std::string_view> path) {
  // Each word must match a direct child of the command before it. An empty path gives this
  // command, and the first miss gives null.
  Command* c = this;
  for (std::string_view w : path)
    if (!(c = c->Child(w))) return nullptr;
  return c;
}

Command* Command::Find(const std::vector<std::string>& path) {
  Command* c = this;
  for (const auto& w : path)
    if (!(c = c->Child(w))) return nullptr;
  return c;
}

// --- flags ------------------------------------------------------------------

Flag* Command::LookupFlag(std::string_view name) const {
  // The command's own flags come first, then the persistent ones from this command up to the root,
  // so the nearest declaration hides those of the same name above it.
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c; c = c->parent_)
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  return nullptr;
}

Flag* Command::LookupShorthand(char shorthand) const {
  if (Flag* f = flags_.LookupShort(shorthand)) return f;
  for (const Command* c = this; c; c = c->parent_)
    if (Flag* f = c->persistent_.LookupShort(shorthand)) return f;
  return nullptr;
}

std::vector<Flag*> Command::AllFlags() const {
  std::vector<Flag*> out;
  auto add = [&](const FlagSet& fs) {
    // Keeps a flag only if a lookup of its name from this command leads to it. A hidden flag of an
    // ancestor is thus left out, and resetting or the required check cannot act on one that the
    // command line cannot reach.
    for (const auto& f : fs.All())
      if (LookupFlag(f->Name()) == f.get()) out.push_back(f.get());
  };
  add(flags_);
  for (const Command* c = this; c; c = c->parent_) add(c->persistent_);
  return out;
}

void Command::RecordMisread(std::string text) const {
  // Code may read through another command than the one being run, but Execute checks only the
  // running one, so the misread is recorded there. Outside a run it stays on this command.
  const Command* running = Root().running_;
  const Command& target = running ? *running : *this;
  // The first misread is kept, as later ones may merely follow from the zero value it returned.
  if (!target.misread_.empty()) return;
  target.misread_ = std::move(text);
  // Ends work that waits on the context instead of letting it go on with a wrong value.
  if (target.ctx_) target.ctx_->Cancel();
}

namespace {

std::string undeclared(const Command& cmd, std::string_view name) {
  return fmt::format("internal error: command {} read undeclared flag --{}", gostr::Quote(cmd.CommandPath()), name);
}

// The value of a flag read as kind K: the zero value when the read failed.
template <FlagKind K>
typename FlagRef<K>::Value valueOf(const Flag* f) {
  // The branch is chosen at compile time, since the accessors return types that do not convert to
  // one another.
  if constexpr (K == FlagKind::String)
    return f ? f->String() : kEmptyString;
  else if constexpr (K == FlagKind::Bool)
    return f && f->Bool();
  else if constexpr (K == FlagKind::Int)
    return f ? f->Int() : 0;
  else if constexpr (K == FlagKind::Int64)
    return f ? f->Int64() : 0;
  else if constexpr (K == FlagKind::Float64)
    return f ? f->Float64() : 0;
  else if constexpr (K == FlagKind::Strings || K == FlagKind::StringArray)
    return f ? f->Strings() : kEmptyList;
  else
    return f ? f->StringToString() : kEmptyMap;
}

}  // namespace

const Flag* Command::Read(std::string_view name, std::optional<FlagKind> kind) const {
  const Flag* f = LookupFlag(name);
  // Without a kind any declared flag will do, which is what Changed needs. Past this line a flag
  // that was found has a kind that differs from the one given, so *kind is set where it is read
  // below.
  if (f && (!kind || f->Kind() == *kind)) return f;
  if (!f)
    RecordMisread(undeclared(*this, name));
  else
    RecordMisread(fmt::format("internal error: command {} read flag --{} as {}, declared as {}",
                              gostr::Quote(CommandPath()), name, NamesOf(*kind).read, NamesOf(f->Kind()).read));
  return nullptr;
}

const Flag* Command::Read(const Flag& flag) const {
  const Flag* f = LookupFlag(flag.Name());
  // Compares the object and not the name, so a flag hidden by a nearer one of the same name is
  // refused as well.
  if (f == &flag) return f;
  // A flag of that name may be another command's own, declared alike.
  if (!f)
    RecordMisread(undeclared(*this, flag.Name()));
  else
    RecordMisread(fmt::format("internal error: command {} read flag --{} of another command",
                              gostr::Quote(CommandPath()), flag.Name()));
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = Read(name, std::nullopt);
  return f && f->Changed();
}

const std::string& Command::GetString(std::string_view name) const {
  return valueOf<FlagKind::String>(Read(name, FlagKind::String));
}
bool Command::GetBool(std::string_view name) const { return valueOf<FlagKind::Bool>(Read(name, FlagKind::Bool)); }
int Command::GetInt(std::string_view name) const { return valueOf<FlagKind::Int>(Read(name, FlagKind::Int)); }
std::int64_t Command::GetInt64(std::string_view name) const {
  return valueOf<FlagKind::Int64>(Read(name, FlagKind::Int64));
}
double Command::GetFloat64(std::string_view name) const {
  return valueOf<FlagKind::Float64>(Read(name, FlagKind::Float64));
}
const std::vector<std::string>& Command::GetStrings(std::string_view name) const {
  return valueOf<FlagKind::Strings>(Read(name, FlagKind::Strings));
}
const std::vector<std::string>& Command::GetStringArray(std::string_view name) const {
  return valueOf<FlagKind::StringArray>(Read(name, FlagKind::StringArray));
}
const Flag::StringMap& Command::GetStringToString(std::string_view name) const {
  return valueOf<FlagKind::StringToString>(Read(name, FlagKind::StringToString));
}

template <FlagKind K>
bool FlagRef<K>::Changed(const Command& cmd) const {
  const Flag* f = cmd.Read(*flag_);
  return f && f->Changed();
}

template <FlagKind K>
typename FlagRef<K>::Value FlagRef<K>::Get(const Command& cmd) const {
  return valueOf<K>(cmd.Read(*flag_));
}

template <FlagKind K>
std::string FlagRef<K>::ValueText(const Command& cmd) const {
  const Flag* f = cmd.Read(*flag_);
  return f ? f->ValueText() : std::string();
}

// Get, Changed and ValueText of every kind; the header only declares them.
template class FlagRef<FlagKind::String>;
// A new kind needs its own line in this list, or code that uses its Get, Changed or ValueText will
// not link.
template class FlagRef<FlagKind::Bool>;
template class FlagRef<FlagKind::Int>;
template class FlagRef<FlagKind::Int64>;
template class FlagRef<FlagKind::Float64>;
template class FlagRef<FlagKind::Strings>;
template class FlagRef<FlagKind::StringArray>;
template class FlagRef<FlagKind::StringToString>;

// --- streams ----------------------------------------------------------------

std::ostream& Command::Out() const {
  // The streams are kept on the root alone, so one call of SetStreams covers the whole tree. A
  // null pointer stands for the standard stream.
  const Streams& s = Root().streams_;
  return s.out ? *s.out : std::cout;
}
std::ostream& Command::ErrOut() const {
  const Streams& s = Root().streams_;
  return s.err ? *s.err : std::cerr;
}
std::istream& Command::In() const {
  const Streams& s = Root().streams_;
  return s.in ? *s.in : std::cin;
}

// --- finding and running ----------------------------------------------------

Status WriteOut(const Command& cmd, std::string_view text) {
  std::ostream& out = cmd.Out();
  // Cleared first, so that a failure which sets no errno is not explained by an older error.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A buffered write may fail only when it is flushed, so the state is checked after this.
  out.flush();
  if (out) return {};
  // Saved before other calls can change it.
  const int err = errno;
  // Drops the error state, which would otherwise make each later write to this stream fail at
  // once.
  out.clear();
  std::string why = fmt::format("writing output: {}", err ? file::ErrnoText(err) : std::string("write failed"));
  // A closed pipe, as when the output goes to a program that stops reading early, gets a type of
  // its own so that callers can tell it from other failures.
  if (err == EPIPE) return Fail(Error::Typed(std::move(why), ReaderGone{}));
  return Fail(std::move(why));
}

void EnsureHelpFlag(Command& cmd) {
  // Does nothing when the flag exists, inherited ones included, so repeated calls are harmless. If
  // -h already means something else to this command, help gets the long name only.
  if (cmd.LookupFlag("help")) return;
  char shorthand = cmd.LookupShorthand('h') ? '\0' : 'h';
  cmd.Flags().Bool("help", shorthand, false, fmt::format("help for {}", cmd.Name()));
}

// Tells whether ParseFlags would take the word after w as its value, without parsing anything.
// Locate and Complete rely on the two agreeing; an unknown flag counts as taking none.
bool TakesNextArg(const Command& cmd, std::string_view w) {
  if (w.size() < 2 || w[0] != '-' || w == "--") return false;
  if (w[1] == '-') {
    std::string_view name = w.substr(2);
    if (name.find('=') != std::string_view::npos) return false;
    const Flag* f = cmd.LookupFlag(name);
    return f && f->Kind() != FlagKind::Bool;
  }
  std::string_view group = w.substr(1);
  for (std::size_t k = 0; k < group.size(); ++k) {
    const Flag* f = cmd.LookupShorthand(group[k]);
    if (!f) return false;
    if (k + 1 < group.size() && group[k + 1] == '=') return false;
    // The first flag that is not a Bool takes the rest of the group, so it needs the next word
    // only when it stands last: with a Bool v and a valued p, "-vp" does and "-vp3" does not.
    if (f->Kind() != FlagKind::Bool) return k + 1 == group.size();
  }
  return false;
}

Located Locate(Command& root, const Args& args) {
  Located loc{&root, args, std::nullopt};
  // Goes down one level per turn. A command with raw arguments ends the walk, because the words
  // after it are not its own subcommands.
  while (!CommandAccess::RawArgs(*loc.cmd)) {
    // The first word that is neither a flag nor a flag's value.
    std::size_t idx = loc.rest.size();
    for (std::size_t i = 0; i < loc.rest.size(); ++i) {
      const std::string& s = loc.rest[i];
      if (s == "--") break;
      if (s.size() > 1 && s[0] == '-') {
        // Judged by the flags known at this level, so that the "x" in "--config x list" is not
        // taken for a command if --config is a valued flag of the root.
        if (TakesNextArg(*loc.cmd, s)) ++i;
        continue;
      }
      idx = i;
      break;
    }
    if (idx == loc.rest.size()) break;
    Command* child = loc.cmd->Child(loc.rest[idx]);
    if (!child) {
      // Stays in rest too: it may be an ordinary argument, which the caller decides.
      loc.stray = loc.rest[idx];
      break;
    }
    // Removes only the command word. Flags given before it stay in rest and are parsed by the
    // final command, which inherits the persistent ones.
    loc.rest.erase(loc.rest.begin() + std::ptrdiff_t(idx));
    loc.cmd = child;
  }
  return loc;
}

std::string Suggestions(const Command& parent, std::string_view typed) {
  std::string want = Lower(typed);
  std::vector<std::string_view> names;
  for (const Command* c : parent.Commands()) {
    if (c->hidden) continue;
    std::string name = Lower(c->Name());
    // Either two edits at most or a typed beginning of the name is close enough, without regard to
    // case.
    if (Levenshtein(want, name) <= 2 || name.starts_with(want)) names.push_back(c->Name());
  }
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  std::string out = "\n\nDid you mean this?\n";
  for (auto n : names) out += fmt::format("\t{}\n", n);
  return out;
}

// Can be called again on the same tree, as the state kept in it is set anew for each run.
ExecuteResult Execute(Command& root, const Args& args, const ExecuteOptions& opts) {
  CommandAccess::SetStreams(root, opts.streams);
  CommandAccess::EnsureBuiltins(root);

  Located loc = Locate(root, args);
  Command& cmd = *loc.cmd;
  // Its own, so that a misread can end it.
  cmd.SetCtx((opts.ctx ? *opts.ctx : Context::Background()).WithCancel());
  CommandAccess::ResetValue(cmd);
  // RecordMisread keeps the first text it gets, so one left from an earlier run would make this
  // run fail.
  CommandAccess::ResetMisread(cmd);
  CommandAccess::SetRunning(root, &cmd);
  struct Done {
    Command& root;
    // Runs on every return below, so a flag read after the run is not recorded on a command that
    // has ended.
    ~Done() { CommandAccess::SetRunning(root, nullptr); }
  } done{root};

  ExecuteResult res;
  res.command = &cmd;
  auto early = [&res](Error e) {
    res.status = Fail(std::move(e));
    // Marks errors in the command line itself, found before any hook or command code has run.
    res.beforePreRun = true;
    return res;
  };

  // Only a root with subcommands and no argument rule refuses a stray word here. Elsewhere the
  // word stays an argument for the checks below.
  if (!cmd.Parent() && cmd.args.kind == ArgCheck::Kind::Unset && !cmd.Commands().empty() && loc.stray)
    return early(Error::Format("unknown command {} for {}{}", gostr::Quote(*loc.stray), gostr::Quote(cmd.CommandPath()),
                               Suggestions(cmd, *loc.stray)));

  const bool raw = CommandAccess::RawArgs(cmd);
  EnsureHelpFlag(cmd);
  // Flag values live in the tree, so without this a second run would see those of the first. It
  // comes after EnsureHelpFlag to include the help flag.
  for (Flag* f : cmd.AllFlags()) f->Reset();

  Args positional;
  if (raw) {
    positional = std::move(loc.rest);
  } else {
    auto parsed = ParseFlags(cmd, loc.rest);
    if (!parsed) return early(parsed.error());
    positional = std::move(*parsed);
    // Comes before the argument and required-flag checks, so that help can be had from an
    // incomplete command line.
    if (cmd.GetBool("help")) {
      res.status = WriteOut(cmd, cmd.HelpString());
      return res;
    }
  }
  // A command that only groups others shows its help and succeeds.
  if (!cmd.Runnable()) {
    res.status = WriteOut(cmd, cmd.HelpString());
    return res;
  }
  if (auto st = cmd.args.Check(cmd, positional); !st) return early(st.error());

  // A misread flag outweighs the result it produced: the fault is the
  // program's, and the result may rest on the zero value read.
  auto misread = [&cmd](Status st) {
    if (const std::string& text = CommandAccess::Misread(cmd); !text.empty()) return Status(Fail(text));
    return st;
  };
  if (!raw) {
    // Only the nearest hook runs, starting with the command's own; those further up are not
    // called. It receives the command being run, not the one that declares it. Commands with raw
    // arguments skip hooks, so a TAB does not trigger them.
    for (Command* c = &cmd; c; c = c->Parent()) {
      if (c->persistentPreRun) {
        Status st = misread(c->persistentPreRun(cmd, positional));
        if (!st) {
          res.status = std::move(st);
          return res;
        }
        break;
      }
    }
  }
  // Follows the hook, so a hook's error is reported first, and a failure here does not count as
  // one before the pre-run.
  if (auto st = CheckRequired(cmd); !st) {
    res.status = st;
    return res;
  }
  res.status = misread(cmd.run(cmd, positional));
  return res;
}

}  // namespace zrk::cli
