// The completion scripts in the shells they are written for: bash's
// completion function with the words as readline splits them, fish's
// `complete -C`, and bash and zsh typing on a terminal, where the line
// editor quotes names, ends directories with "/" and adds the space.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/tests/run_zrk.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using namespace testutil;
using testkit::TempDir;
using testkit::TempHome;
using testkit::WriteText;

// A command with a flag that takes a file (--file, -f).
const std::string kCreate = "zrk cluster nemo metric create";

std::optional<std::string> Shell(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  return std::nullopt;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The files to complete: a name with blanks, a plain one, a directory, and
// under odd/ the names readline's word breaks and quotes get wrong (":" and
// "=" in directories, a newline); a home with directories for "~/".
class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(work_.Path() / "file with space.txt", "");
    WriteText(work_.Path() / "data.json", "{}");
    fs::create_directory(work_.Path() / "dir");
    fs::create_directories(work_.Path() / "odd" / "box");
    WriteText(work_.Path() / "odd" / "box" / "inner file.txt", "");
    fs::create_directory(work_.Path() / "odd" / "a:b");
    fs::create_directory(work_.Path() / "odd" / "e=q");
    WriteText(work_.Path() / "odd" / "new\nline.txt", "");
    fs::create_directory(home_.Path() / "house");
    fs::create_directory(home_.Path() / "sub");
    WriteText(home_.Path() / "sub" / "home file.txt", "");
  }
  // The program's directory first on PATH, so that the shells find "zrk".
  std::vector<std::string> Env() const {
    return {"PATH=" + fs::path(ZRK_BINARY).parent_path().string() + ":/usr/bin:/bin"};
  }

  TempDir work_{"zrk-complete"};
  TempHome home_;
};

TEST_F(Completion, BashReplyFromReadlineWords) {
  const auto bash = Shell("bash");
  if (!bash) GTEST_SKIP() << "no bash";
  // Arguments: the directory, COMP_LINE, then COMP_WORDS; the cursor ends
  // the line. Prints the reply, one per line (a newline in it as "\n"),
  // then the options the function set for it.
  const std::string driver = R"SH(
cd "$1" || exit 1
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
source <(zrk completion bash) || exit 1
options=
compopt() { options+=${options:+ }$*; }
_zrk_complete
printf '%s\n' "${COMPREPLY[@]//$'\n'/\\n}" | LC_ALL=C sort
printf 'options:%s\n' "$options"
)SH";
  struct Case {
    std::string line;
    std::vector<std::string> words;  // as readline splits the line
    std::vector<std::string> reply;
    bool filenames;        // readline is to quote the names and end directories with "/"
    bool nospace = false;  // and not to end the reply with a blank: it ends with "/" already
  };
  const std::vector<std::string> c = {"zrk", "cluster", "nemo", "metric", "create"};
  auto w = [&](std::initializer_list<std::string> rest) {
    std::vector<std::string> v = c;
    v.insert(v.end(), rest);
    return v;
  };
  const Case cases[] = {
      // A blank inside a name does not split it.
      {kCreate + " fi", w({"fi"}), {"file with space.txt"}, true},
      {kCreate + " di", w({"di"}), {"dir"}, true},
      // Quotes and backslashes of the word are the shell's, not the name's.
      {kCreate + " 'file w", w({"'file w"}), {"file with space.txt"}, true},
      {kCreate + " file\\ w", w({"file\\ w"}), {"file with space.txt"}, true},
      {kCreate + " \"fi", w({"\"fi"}), {"file with space.txt"}, true},
      // A quote still open replaces only what follows it.
      {kCreate + " odd/box/\"inner f", w({"odd/box/\"inner f"}), {"inner file.txt"}, true},
      {kCreate + " ~/\"sub/ho", w({"~/\"sub/ho"}), {"sub/home file.txt"}, true},
      // A name with a newline is one name.
      {kCreate + " odd/ne", w({"odd/ne"}), {"odd/new\\nline.txt"}, true},
      // "=" and ":" are word breaks: the words are glued back for the
      // program, and the reply replaces what follows the last break.
      {"zrk --profile=x cluster nem", {"zrk", "--profile", "=", "x", "cluster", "nem"}, {"nemo"}, false},
      {"zrk --profile=a:b cluster nem", {"zrk", "--profile", "=", "a", ":", "b", "cluster", "nem"}, {"nemo"}, false},
      {kCreate + " --file=da", w({"--file", "=", "da"}), {"data.json"}, true},
      {kCreate + " --file=", w({"--file", "="}), {"data.json", "dir", "file with space.txt", "odd"}, true},
      {kCreate + " --file='fi", w({"--file", "=", "'fi"}), {"file with space.txt"}, true},
      // A directory past the break is no directory to readline: it gets
      // its "/" in the reply.
      {kCreate + " odd/a:", w({"odd/a", ":"}), {"b/"}, true, true},
      {kCreate + " -f odd/e=", w({"-f", "odd/e", "="}), {"q/"}, true, true},
      {kCreate + " --file=odd/e=", w({"--file", "=", "odd/e", "="}), {"q/"}, true, true},
      // Without "=" among the breaks the word is whole, and so is the reply.
      {kCreate + " --file=da", w({"--file=da"}), {"--file=data.json"}, true},
      {kCreate + " -f da", w({"-f", "da"}), {"data.json"}, true},
      // Names of the program are no file names.
      {kCreate + " --fi", w({"--fi"}), {"--file"}, false},
      {"zrk clu", {"zrk", "clu"}, {"cluster"}, false},
      // The program gets the words without their quotes.
      {"zrk 'clu", {"zrk", "'clu"}, {"cluster"}, false},
      {"zrk 'cluster' nem", {"zrk", "'cluster'", "nem"}, {"nemo"}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.words));
    std::vector<std::string> args = {"-c", driver, "bash", work_.Dir(), k.line};
    args.insert(args.end(), k.words.begin(), k.words.end());
    Result r = runZrk(home_.Dir(), args, {.env = Env(), .binary = *bash});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = k.reply;
    want.push_back(k.filenames ? (k.nospace ? "options:-o filenames -o nospace" : "options:-o filenames") : "options:");
    EXPECT_EQ(Lines(r.out), want) << r.err;
  }
}

TEST_F(Completion, FishCompletesQuotedEscapedHomeAndFlagValuePaths) {
  const auto fish = Shell("fish");
  if (!fish) GTEST_SKIP() << "no fish";
  // Each line's candidates (without descriptions), how often the program
  // ran for them, then "--". The "zrk" on PATH is a wrapper that counts its
  // runs in the file $argv[2].
  const std::string driver = R"SH(
cd $argv[1]; or exit 1
zrk completion fish | source; or exit 1
for line in $argv[3..-1]
    printf '' >$argv[2]
    complete -C $line | string replace -r '\t.*' '' | LC_ALL=C sort
    printf 'runs:%s\n' (count <$argv[2])
    printf '%s\n' --
end
)SH";
  TempDir bin{"zrk-complete-bin"};
  const std::string runs = (bin.Path() / "runs").string();
  const fs::path wrapper = bin.Path() / "zrk";
  WriteText(wrapper, "#!/bin/sh\necho >>'" + runs + "'\nexec '" + std::string(ZRK_BINARY) + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  struct Case {
    std::string line;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {kCreate + " fi", {"file with space.txt"}},
      {kCreate + " 'file w", {"file with space.txt"}},
      {kCreate + " file\\ w", {"file with space.txt"}},
      {kCreate + " ~/ho", {"~/house/"}},
      {kCreate + " --file=da", {"--file=data.json"}},
      {kCreate + " -f di", {"dir/"}},
      {kCreate + " --fi", {"--file"}},
      {"zrk --profile=x cluster nem", {"nemo"}},
      {"zrk 'clu", {"cluster"}},
      {"zrk cluster nemo metric ", {"create", "delete", "get", "list"}},
  };
  std::vector<std::string> args = {"--no-config", "-c", driver, work_.Dir(), runs};
  std::vector<std::string> want;
  for (const auto& k : cases) {
    args.push_back(k.line);
    want.insert(want.end(), k.candidates.begin(), k.candidates.end());
    want.push_back("runs:1");  // one run for each TAB
    want.push_back("--");
  }
  Result r = runZrk(home_.Dir(), args, {.env = {"PATH=" + bin.Dir() + ":/usr/bin:/bin"}, .binary = *fish});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), want) << r.err;
}

// An interactive shell on a pseudo-terminal whose start-up file binds ^T to
// print the line being edited between \036 and \035 and clear it; its
// prompt is \034. Each line is typed, then TAB, "%" and ^T: the "%" keeps
// what completion appended (zsh takes a "/" back at any other key).
class Terminal {
 public:
  Terminal(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& dir) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 400;  // no line wraps
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), cargv.data(), cenv.data());
      ::_exit(127);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0 && master_ >= 0; }
  // Waits for the first prompt: the start-up file has run.
  bool Ready() { return ReadUntil("\034", seen_); }
  // The line as completion left it; nullopt when the shell does not answer.
  std::optional<std::string> Complete(const std::string& line) {
    const std::string keys = line + "\t%\x14";
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return std::nullopt;
    const std::size_t from = seen_.size();
    if (!ReadUntil("\035", seen_)) return std::nullopt;
    const std::size_t end = seen_.rfind('\035');
    const std::size_t start = seen_.rfind('\036', end);
    if (start == std::string::npos || start < from) return std::nullopt;
    std::string buffer = seen_.substr(start + 1, end - start - 1);
    if (buffer.ends_with('%')) buffer.pop_back();
    seen_.erase(0, end + 1);
    return buffer;
  }
  const std::string& Seen() const { return seen_; }

 private:
  // Reads until `mark` is in `into`; a minute without it is a failure (a
  // loaded machine takes seconds for zsh's compinit).
  bool ReadUntil(const std::string& mark, std::string& into) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t searched = 0;
    while (into.find(mark, searched) == std::string::npos) {
      searched = into.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      into.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

TEST_F(Completion, BashAndZshOnATerminal) {
  struct Setup {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string startup;  // the start-up file's text
    bool zsh = false;
  };
  std::vector<Setup> setups;
  // bash's start-up file; zsh reads $ZDOTDIR/.zshrc.
  const std::string rc = (home_.Path() / "bashrc").string();
  const std::string bashShow =
      "_show() { printf '\\036%s\\035' \"$READLINE_LINE\"; READLINE_LINE=; READLINE_POINT=0; }\n"
      "bind -x '\"\\C-t\": _show'\n";
  if (auto bash = Shell("bash")) {
    setups.push_back({"bash",
                      *bash,
                      {"--noprofile", "--rcfile", rc, "-i"},
                      "PS1=$'\\034'\nsource <(zrk completion bash)\n" + bashShow});
    // Options a user may have set, which the script is to live with.
    for (const std::string options : {"set -u\nshopt -s failglob\n", "shopt -s nullglob\n"}) {
      setups.push_back({"bash with " + options,
                        *bash,
                        {"--noprofile", "--rcfile", rc, "-i"},
                        "PS1=$'\\034'\n" + options + "source <(zrk completion bash)\n" + bashShow});
    }
    const std::string bc = "/usr/share/bash-completion/bash_completion";
    if (fs::exists(bc)) {
      setups.push_back({"bash with bash-completion",
                        *bash,
                        {"--noprofile", "--rcfile", rc, "-i"},
                        "PS1=$'\\034'\nsource " + bc + "\nsource <(zrk completion bash)\n" + bashShow});
    }
  }
  if (auto zsh = Shell("zsh")) {
    for (const std::string options : {"", "setopt KSH_ARRAYS\n"}) {
      setups.push_back({"zsh" + (options.empty() ? "" : " with " + options),
                        *zsh,
                        {"--no-globalrcs", "-i"},
                        "PS1=$'\\034'\nbindkey -e\nautoload -Uz compinit && compinit -u -D\n" + options +
                            "source <(zrk completion zsh)\n"
                            "_show() { print -rn -- $'\\036'\"$BUFFER\"$'\\035'; BUFFER=; }\n"
                            "zle -N _show\nbindkey '^T' _show\n",
                        true});
    }
  }
  if (setups.empty()) GTEST_SKIP() << "neither bash nor zsh";

  struct Case {
    std::string typed;
    std::string line;                     // after TAB
    std::optional<std::string> zsh = {};  // where zsh's line editor writes it otherwise
  };
  const Case cases[] = {
      {kCreate + " fi", kCreate + " file\\ with\\ space.txt "},
      {kCreate + " 'file w", kCreate + " 'file with space.txt' "},
      {kCreate + " di", kCreate + " dir/"},
      {kCreate + " ~/ho", kCreate + " ~/house/"},
      {kCreate + " --file=da", kCreate + " --file=data.json "},
      {kCreate + " --file=fi", kCreate + " --file=file\\ with\\ space.txt "},
      {"zrk --profile=x cluster nem", "zrk --profile=x cluster nemo "},
      // A quote opened inside the word: the rest of the name goes in after it.
      {kCreate + " odd/box/\"inner f", kCreate + " odd/box/\"inner file.txt\" ",
       kCreate + " odd/box/inner\\ file.txt "},
      {kCreate + " ~/\"sub/ho", kCreate + " ~/\"sub/home file.txt\" ", kCreate + " ~/sub/home\\ file.txt "},
      // Directories past a break.
      {kCreate + " odd/a:", kCreate + " odd/a:b/"},
      {kCreate + " -f odd/e=", kCreate + " -f odd/e=q/"},
      {kCreate + " --file=odd/e=", kCreate + " --file=odd/e=q/"},
      // A newline in a name, quoted; the terminal shows it as CR LF.
      {kCreate + " odd/ne", kCreate + " 'odd/new\r\nline.txt' ", kCreate + " odd/new$'\\n'line.txt"},
      {"zrk 'clu", "zrk 'cluster' "},
  };
  for (const auto& s : setups) {
    SCOPED_TRACE(s.name);
    WriteText(rc, s.startup);
    WriteText(home_.Path() / ".zshrc", s.startup);
    std::vector<std::string> env = mergedEnv(home_.Dir(), Env());
    env.insert(env.end(), {"ZDOTDIR=" + home_.Dir(), "TERM=xterm", "INPUTRC=/dev/null"});
    Terminal t(s.program, s.args, env, work_.Dir());
    ASSERT_TRUE(t.Started());
    ASSERT_TRUE(t.Ready()) << t.Seen();
    for (const auto& k : cases) {
      SCOPED_TRACE(k.typed);
      std::optional<std::string> got = t.Complete(k.typed);
      ASSERT_TRUE(got) << t.Seen();
      EXPECT_EQ(*got, s.zsh && k.zsh ? *k.zsh : k.line);
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
