// The root's own commands: help, completion and the hidden __complete that
// the completion scripts call.
//
// Protocol of __complete: `<prog> __complete <words before the cursor...>
// <word at the cursor>` prints one candidate per line, then ":<directive>",
// where the directive is 0 (the shell may offer file names when no candidate
// fits) or 4 (never offer file names). Candidates are subcommand names, or
// flag names when the word starts with "-"; a flag's value gets none. The
// scripts look up the file names of a word "--flag=value" on its value.

#include <algorithm>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/internal.hpp"
#include "core/base/gostr.hpp"

namespace zrk::cli {

namespace {

// The bash, zsh and fish scripts below test bit 4 of the directive with a literal 4, so a new
// value here has to go into their text as well.
constexpr int kDirectiveDefault = 0;
// Set even when no candidate fits, since an unfinished flag or subcommand name should not turn
// into a list of files.
constexpr int kDirectiveNoFiles = 4;

// Bash needs the longest script because Readline hands over words in pieces. With "--flag=va" at
// the cursor, cur is glued to the full 9 characters, tail is "va", start is 7 and head is
// "--flag=". The program sees the whole word, and each reply loses the 7 characters of head,
// because Readline puts in only what replaces "va". The directive is cut at the last ":" of the
// output, so it has to stay the final line.
constexpr std::string_view kBash = R"SH(# bash completion for @NAME@; load with: source <(@NAME@ completion bash)
# Sets "unq" to the word $1 as the shell will pass it, without its quotes and
# backslashes, and "open" to the offset just past a quote still open at its
# end (-1 when none is).
_@FN@_unquote() {
    local s=$1 q= c i
    unq= open=-1
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        if [[ $q == "'" ]]; then
            [[ $c == "'" ]] && q= || unq+=$c
        elif [[ $c == '\' && ( $q != '"' || ${s:i+1:1} == [\"\\\$\`] ) ]]; then
            unq+=${s:i+1:1}
            ((++i))
        elif [[ $c == [\"\'] && ( -z $q || $c == "$q" ) ]]; then
            if [[ $q ]]; then q=; else q=$c open=$((i + 1)); fi
        else
            unq+=$c
        fi
    done
    [[ $q ]] || open=-1
}
_@FN@_complete() {
    # Readline splits words at its word breaks ("--flag=value" arrives as
    # "--flag", "=", "value"): glue back the pieces that no blank separates.
    local words=() line=$COMP_LINE w blank prev= i j=-1
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        blank=${line%%[![:space:]]*}
        line=${line#"$blank"}
        line=${line#"$w"}
        if ((j > 0)) && [[ -z $blank && ( $w =~ ^[=:]+$ || $prev =~ ^[=:]+$ ) ]]; then
            words[j]+=$w
        else
            words[++j]=$w
        fi
        prev=$w
    done
    local cur=${words[j]} out directive c unq open args=()
    # The program gets the words as the shell will pass them.
    for w in "${words[@]:1:j-1}"; do
        _@FN@_unquote "$w"
        args+=("$unq")
    done
    _@FN@_unquote "$cur"
    local word=$unq
    # Readline replaces only the part after the last break, or after a quote
    # still open: each name goes in less what comes before that part, and
    # one that does not start with it cannot go in.
    local tail=${COMP_WORDS[COMP_CWORD]}
    [[ $tail =~ ^[=:]+$ ]] && tail=
    local start=$((${#cur} - ${#tail}))
    ((open > start)) && start=$open
    _@FN@_unquote "${cur:0:start}"
    local head=$unq
    out=$("${COMP_WORDS[0]}" __complete ${args[@]+"${args[@]}"} "$word" 2>/dev/null) || return
    directive=${out##*:}
    out=${out%:*}
    COMPREPLY=()
    while IFS= read -r c; do
        [[ $c && $c == "$word"* && $c == "$head"* ]] && COMPREPLY+=("${c:${#head}}")
    done <<<"$out"
    if (( ${#COMPREPLY[@]} == 0 && (directive & 4) == 0 )); then
        # File names, for the value of "--flag=value" too. compgen ends each
        # with a separator, as a name may hold a newline.
        local pre= val=$word sep=$'\037' dirs= first=1 slash=
        if [[ $word == --*=* ]]; then
            pre=${word%%=*}=
            val=${word#*=}
        fi
        # Readline quotes the names and ends a directory with "/", which it
        # tells by the reply: one that is not the name itself gets it here.
        compopt -o filenames 2>/dev/null
        if [[ $head || $pre ]]; then
            while IFS= read -r -d "$sep" c; do
                ((first)) || c=${c#$'\n'}
                first=0 dirs+=$sep$c$sep
            done < <(compgen -d -S "$sep" -- "$val")
        fi
        first=1
        while IFS= read -r -d "$sep" c; do
            ((first)) || c=${c#$'\n'}
            first=0
            w=$pre$c
            [[ $w == "$head"* ]] || continue
            w=${w:${#head}}
            if [[ $w != "$c" && $dirs == *"$sep$c$sep"* ]]; then
                w+=/ slash=1
            fi
            COMPREPLY+=("$w")
        done < <(compgen -f -S "$sep" -- "$val")
        if [[ $slash ]]; then compopt -o nospace 2>/dev/null; fi
    fi
}
complete -F _@FN@_complete @NAME@
)SH";

// The closing test lets one text serve two ways of loading. Autoloaded by zsh, the file runs as
// the body of the function itself, so it calls the freshly defined function at once; sourced, it
// only registers the function with compdef.
constexpr std::string_view kZsh = R"SH(#compdef @NAME@
# zsh completion for @NAME@; load with: source <(@NAME@ completion zsh)
_@FN@() {
  local out directive
  local -a cands
  # The program gets the words as the shell will pass them; the word at the
  # cursor as the line editor holds it, without a quote still open.
  out=$(${words[1]} __complete "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}${(Q)SUFFIX}" 2>/dev/null) || return 1
  directive=${out##*:}
  cands=(${(f)${out%:*}})
  if (( ${#cands} )); then
    compadd -- $cands
  elif (( (directive & 4) == 0 )); then
    # The value of "--flag=value" is a file name of its own.
    [[ $PREFIX == --*=* ]] && compset -P 1 '*='
    _files
  fi
}
if [[ $funcstack[1] == _@FN@ ]]; then
  _@FN@ "$@"
else
  compdef _@FN@ @NAME@
fi
)SH";

// The kept answer is keyed by the escaped command line and erased as soon as it is used, so one
// program run serves the two completions of a TAB and the next TAB asks afresh. File names are
// allowed only when the answer is a single line, the directive, with bit 4 clear.
constexpr std::string_view kFish = R"SH(# fish completion for @NAME@; load with: @NAME@ completion fish | source
# The program's answer for the command line up to the cursor: the
# candidates, then ":<directive>". Both completions below ask for it on one
# TAB: the first runs the program and keeps the answer for the other.
function __@FN@_answer
    set -l words (commandline -opc)
    set -l cur (commandline -ct | string unescape)
    set -l key (string escape -- $words $cur | string join ' ')
    if test "$__@FN@_kept[1]" = "$key"
        printf '%s\n' $__@FN@_kept[2..-1]
        set -e __@FN@_kept
        return
    end
    set -l prog $words[1]
    set -e words[1]
    set -l out ($prog __complete $words $cur 2>/dev/null)
    or return
    set -g __@FN@_kept $key $out
    printf '%s\n' $out
end
function __@FN@_complete
    set -l out (__@FN@_answer)
    or return
    set -e out[-1]
    printf '%s\n' $out
end
# No candidate and file names allowed: fish's own file completion, which
# reads quotes, backslashes, "~" and "--flag=value".
function __@FN@_files
    set -l out (__@FN@_answer)
    or return 1
    test (count $out) -eq 1
    and test (math "bitand("(string replace ':' '' -- $out[-1])", 4)") -eq 0
end
complete -c @NAME@ -f -a '(__@FN@_complete)'
complete -c @NAME@ -n __@FN@_files -F
)SH";

// Windows PowerShell 5 drops an empty argument, so completing an empty word
// works from PowerShell 7.3 on; without candidates PowerShell offers files.
constexpr std::string_view kPowerShell =
    R"SH(# PowerShell completion for @NAME@; load with: @NAME@ completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName '@NAME@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { "$_" })
    if ($wordToComplete -ne '' -and $words.Count -gt 0) { $words = @($words | Select-Object -SkipLast 1) }
    $out = @(& '@NAME@' __complete @words "$wordToComplete" 2>$null)
    if ($out.Count -eq 0) { return }
    $out | Select-Object -SkipLast 1 | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object {
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }
}
)SH";

// Fills in a script template in one pass from left to right. Text that was put in is not scanned
// again, so a program name that happens to contain a placeholder cannot be expanded twice.
std::string Script(std::string_view tmpl, std::string_view name) {
  std::string fn(name);
  // Shell function names take fewer characters than program names: "my-tool" stays as it is for
  // @NAME@ but becomes "my_tool" for @FN@.
  for (char& c : fn)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl.substr(i).starts_with("@NAME@")) {
      out += name;
      // The length of "@NAME@"; the 4 below is that of "@FN@". Both must change with the
      // placeholders.
      i += 6;
    } else if (tmpl.substr(i).starts_with("@FN@")) {
      out += fn;
      i += 4;
    } else {
      out.push_back(tmpl[i++]);
    }
  }
  return out;
}

// Follows the words down the tree from the root, through names or aliases, and prints the help of
// the last command reached. Flags of the help command itself have been parsed out of args by then.
Status RunHelp(Command& self, const Args& args) {
  Command& root = self.Root();
  Command* target = &root;
  for (const auto& w : args) {
    Command* child = target->Child(w);
    if (!child) {
      // Only a first word that matches nothing is an unknown topic. The message quotes all the
      // words, so "help foo bar" names "foo bar", and the result is still a success unless the
      // writing fails.
      if (target == &root) {
        std::string topic;
        for (const auto& a : args) topic += (topic.empty() ? "" : " ") + a;
        return WriteOut(self, "Unknown help topic " + gostr::Quote(topic) + "\n" + root.UsageString());
      }
      // A later word that fits no child ends the walk, and the deepest command found is shown:
      // "help completion foo" prints the help of completion.
      break;
    }
    target = child;
  }
  return WriteOut(self, target->HelpString());
}

// The closure keeps only a view of the template, so tmpl must outlive the command; the callers
// pass the constants above. The program's name is read from the root when the command runs, not
// when it is built.
std::unique_ptr<Command> ShellCommand(std::string_view shell, std::string_view tmpl) {
  auto c = std::make_unique<Command>(CommandSpec{
      .use = std::string(shell),
      .shortHelp = fmt::format("Print the completion script for {}", shell),
      .args = ArgCheck::None(),
      .run = [tmpl](Command& self, const Args&) -> Status { return WriteOut(self, Script(tmpl, self.Root().Name())); },
  });
  return c;
}

}  // namespace

// Called by Execute before it looks for the command, so that the built-in names are found like any
// other.
void CommandAccess::EnsureBuiltins(Command& root) {
  // A root without subcommands gets no built-ins, as its words are plain arguments. The flag is
  // not set in that case, so a later call still adds them once the root has commands.
  if (root.builtinsAdded_ || root.Commands().empty()) return;
  root.builtinsAdded_ = true;
  const std::string name(root.Name());

  // Child matches aliases too, so a program that already uses this word for a command of its own
  // keeps it. The same holds for the two checks below.
  if (!root.Child("help")) {
    root.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "help [command]",
        .shortHelp = "Show the help of any command",
        .longHelp =
            fmt::format("Shows the help of any command.\nType \"{} help [path to command]\" for full details.", name),
        .run = RunHelp,
    }));
  }
  if (!root.Child("completion")) {
    Command& group = root.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "completion",
        .shortHelp = "Print a shell completion script",
        .longHelp = fmt::format("Prints a script that makes the shell complete {0}'s commands and flags.\n\n"
                                "  bash:        source <({0} completion bash)\n"
                                "  zsh:         source <({0} completion zsh)\n"
                                "  fish:        {0} completion fish | source\n"
                                "  powershell:  {0} completion powershell | Out-String | Invoke-Expression",
                                name),
    }));
    // The completion command owns one child per shell, and each child prints its filled-in
    // template.
    group.AddCommand(ShellCommand("bash", kBash));
    group.AddCommand(ShellCommand("zsh", kZsh));
    group.AddCommand(ShellCommand("fish", kFish));
    group.AddCommand(ShellCommand("powershell", kPowerShell));
  }
  if (!root.Child("__complete")) {
    Command& c = root.AddCommand(std::make_unique<Command>(CommandSpec{
        .use = "__complete [words...] [current word]",
        .shortHelp = "Print completion candidates for a command line",
        .run = [](Command& self, const Args& args) -> Status {
          // The answer is gathered first and written in one go, so that it passes through WriteOut
          // and a failed write becomes the command's status.
          std::ostringstream out;
          Complete(self.Root(), args, out);
          return WriteOut(self, out.str());
        },
        .hidden = true,
    }));
    // The words belong to the command line being completed. Without this, Locate would look for
    // subcommands among them and ParseFlags would take their flags, so a "--help" in them would
    // print the help of __complete instead of candidates.
    c.rawArgs_ = true;
  }
}

// Finds the command that the words before the cursor lead to, then picks one of four cases in
// order: a flag's value, a flag name, a path after "help", a subcommand name. When none applies
// the list is empty and file names stay allowed.
void Complete(Command& root, const Args& args, std::ostream& out) {
  // The word at the cursor comes last and may be empty, which fits every candidate. No words at
  // all count as one empty word.
  const std::string cur = args.empty() ? std::string() : args.back();
  Args before(args.begin(), args.empty() ? args.end() : args.end() - 1);
  Located loc = Locate(root, before);
  Command& cmd = *loc.cmd;
  // Execute adds the help flag only to the command it runs, here __complete, so the command being
  // completed needs its own for "--help" to be offered.
  EnsureHelpFlag(cmd);
  // Locate stops at "--" and leaves it in rest. The words behind it are positional, so neither
  // flags nor subcommands are offered there.
  const bool afterDash = std::find(loc.rest.begin(), loc.rest.end(), "--") != loc.rest.end();

  std::vector<std::string> cands;
  int directive = kDirectiveDefault;
  // After "--name " the cursor is on the value of that flag, unless the flag is a Bool, which
  // takes no separate word.
  const bool wantsValue = !before.empty() && !afterDash && TakesNextArg(cmd, before.back());
  if (wantsValue || (cur.starts_with("--") && cur.find('=') != std::string::npos)) {
    // A flag's value: nothing known to offer.
  } else if (cur.starts_with("-") && !afterDash) {
    std::vector<Flag*> flags = cmd.AllFlags();
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
    for (const Flag* f : flags) {
      if (f->Hidden()) continue;
      std::string longName = "--" + f->Name();
      if (longName.starts_with(cur)) cands.push_back(std::move(longName));
      if (f->Shorthand()) {
        // A shorthand fits only when the word is "-" or already that very shorthand, while "-"
        // also brings up each visible long name.
        std::string shortName = {'-', f->Shorthand()};
        if (shortName.starts_with(cur)) cands.push_back(std::move(shortName));
      }
    }
    directive = kDirectiveNoFiles;
  } else if (&cmd == root.Child("help") && !afterDash) {
    // "help <path>": the words are a command path, completed like one.
    const Command* target = &root;
    // The help command built above has no children, so Locate leaves the path words in rest, mixed
    // with flags that are skipped here.
    for (std::size_t i = 0; i < loc.rest.size(); ++i) {
      const std::string& w = loc.rest[i];
      if (w.starts_with("-")) {
        if (TakesNextArg(cmd, w)) ++i;  // and its value
        continue;
      }
      // Once a word matches nothing, target stays null for the remaining words and no candidates
      // are offered.
      target = target ? target->Child(w) : nullptr;
    }
    if (target) {
      for (const Command* c : target->Commands()) {
        if (!c->hidden && c->Name().starts_with(cur)) cands.emplace_back(c->Name());
      }
      std::sort(cands.begin(), cands.end());
    }
    directive = kDirectiveNoFiles;
  } else if (!loc.stray && !afterDash) {
    // Becomes true for any visible child, before the prefix is compared: a command with
    // subcommands refuses file names even when none fits the word, while a command without visible
    // ones leaves them allowed for its arguments.
    bool group = false;
    for (const Command* c : cmd.Commands()) {
      if (c->hidden) continue;
      group = true;
      if (c->Name().starts_with(cur)) cands.emplace_back(c->Name());
    }
    std::sort(cands.begin(), cands.end());
    if (group) directive = kDirectiveNoFiles;
  }
  for (const auto& c : cands) out << c << "\n";
  // Printed in every case and always last, since the scripts split the output at this line.
  out << ":" << directive << "\n";
}

}  // namespace zrk::cli
