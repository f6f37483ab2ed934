// Usage and help texts of a command.

#include <algorithm>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/internal.hpp"
#include "core/base/gostr.hpp"

namespace zrk::cli {

namespace {

// The result is a view into s and copies nothing, so the text behind s must outlive it.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One line per visible flag, sorted by name, usage texts in one column.
std::string FlagLines(std::vector<const Flag*> flags) {
  // Hidden flags go before the widths are measured, so a long hidden name cannot push the usage
  // column out.
  std::erase_if(flags, [](const Flag* f) { return f->Hidden(); });
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::string> prefixes;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    // Both forms put the "--" at column 6: "  -n, " is six characters, the same as the six spaces
    // used when there is no shorthand.
    std::string p =
        f->Shorthand() ? fmt::format("  -{}, --{}", f->Shorthand(), f->Name()) : fmt::format("      --{}", f->Name());
    if (!f->TypeName().empty()) p.append(" ").append(f->TypeName());
    width = std::max(width, p.size());
    prefixes.push_back(std::move(p));
  }
  // Three spaces follow the longest prefix. As width is the maximum, the subtraction in the
  // padding below cannot wrap around.
  const std::size_t column = width + 3;
  std::string out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const Flag* f = flags[i];
    std::string usage = f->Usage();
    if (f->HasNonZeroDefault()) {
      usage += f->Kind() == FlagKind::String ? fmt::format(" (default {})", gostr::Quote(f->DefaultText()))
                                             : fmt::format(" (default {})", f->DefaultText());
    }
    std::string line = prefixes[i];
    line.append(column - line.size(), ' ');
    // Further lines of a usage text keep to the usage column.
    for (char c : usage) {
      line.push_back(c);
      if (c == '\n') line.append(column, ' ');
    }
    if (!out.empty()) out.push_back('\n');
    // The trim drops the padding that is left when a flag has no usage text.
    out += TrimRight(line);
  }
  return out;
}

}  // namespace

std::string Command::UsageString() {
  // Both calls come before children_ and the flags are read, so that whatever they add shows up in
  // this text.
  CommandAccess::EnsureBuiltins(Root());
  EnsureHelpFlag(*this);

  std::vector<const Command*> visible;
  for (const Command* c : children_)
    if (!c->hidden) visible.push_back(c);
  std::sort(visible.begin(), visible.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });

  std::vector<std::string> sections;
  {
    std::string s = "Usage:";
    if (Runnable()) {
      // The parent's path is joined with use, which carries the argument names: parent "zrk
      // cluster" and use "get [uid]" give "zrk cluster get [uid] [flags]".
      s += "\n  " + (parent_ ? parent_->CommandPath() + " " : std::string()) + use;
      if (use.find("[flags]") == std::string::npos) s += " [flags]";
    }
    if (!visible.empty()) s += "\n  " + CommandPath() + " [command]";
    sections.push_back(std::move(s));
  }
  if (!aliases.empty()) {
    std::string s = "Aliases:\n  " + std::string(Name());
    for (const auto& a : aliases) s += ", " + a;
    sections.push_back(std::move(s));
  }
  if (!TrimRight(example).empty()) sections.push_back("Examples:\n" + std::string(TrimRight(example)));
  if (!visible.empty()) {
    std::size_t width = 0;
    for (const Command* c : visible) width = std::max(width, c->Name().size());
    std::string s = "Available Commands:";
    for (const Command* c : visible)
      s.append("\n").append(TrimRight(fmt::format("  {:<{}}  {}", c->Name(), width, c->shortHelp)));
    sections.push_back(std::move(s));
  }
  std::vector<const Flag*> local, inherited;
  for (const Flag* f : AllFlags()) {
    // Pointers are compared, not just names: a flag is local if it is the very object held in one
    // of this command's own two sets.
    if (flags_.Lookup(f->Name()) == f || persistent_.Lookup(f->Name()) == f)
      local.push_back(f);
    else
      inherited.push_back(f);
  }
  // FlagLines returns an empty string when there are no visible flags, and the heading is then
  // left out too.
  if (std::string lines = FlagLines(local); !lines.empty()) sections.push_back("Flags:\n" + lines);
  if (std::string lines = FlagLines(inherited); !lines.empty()) sections.push_back("Global Flags:\n" + lines);
  if (!visible.empty())
    sections.push_back(fmt::format("Use \"{} [command] --help\" for more information about a command.", CommandPath()));

  std::string out;
  for (const auto& s : sections) {
    if (!out.empty()) out += "\n\n";
    out += s;
  }
  out += "\n";
  return out;
}

std::string Command::HelpString() {
  // The choice is made before trimming, so shortHelp steps in for an empty longHelp, not for one
  // made of blanks.
  std::string_view text = TrimRight(longHelp.empty() ? shortHelp : longHelp);
  std::string out;
  if (!text.empty()) out.append(text).append("\n\n");
  return out + UsageString();
}

}  // namespace zrk::cli
