/*
 * Runs real child processes through Run and checks their output, errors, environment, input and
 * ending. Small shell scripts, written into a temporary directory per test, act as the programs;
 * LineSplitter is also fed directly, without a child. Two tests call setenv, which must not
 * overlap with a Run on another thread, as Run reads PATH and the environment at each call.
 */
#include "core/process/process.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.hpp"

namespace zrk::process {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

// Writes an executable shell script into `dir` and returns its path.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  auto p = dir.Path() / name;
  testkit::WriteText(p, "#!/bin/sh\n" + body);
  // Both the kernel and LookPath need the execute bit. The call replaces the mode, leaving read,
  // write and execute for the owner alone.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p.string();
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  TempDir d;
  auto prog = Script(d, "args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // A shell in between would split the first argument, expand $HOME and *, and end the command at
  // the semicolon. The brackets in the output make the empty argument visible.
  Command c{.program = prog, .args = {"two words", "$HOME", "a;b", "'q'", "", "*"}};
  auto r = process::Run(Context::Background(), c);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "[two words]\n[$HOME]\n[a;b]\n['q']\n[]\n[*]\n");
}

TEST(Process, EndingsAreReportedAsStatusTexts) {
  // An empty `text` marks the successful case. `code` and `sig` are never both non-zero, because
  // Run leaves exitCode at 0 when a signal ended the process.
  struct Case {
    std::string body, text;
    int code, sig;
  };
  const Case cases[] = {
      {"exit 0\n", "", 0, 0},
      {"echo oops >&2; exit 3\n", "exit status 3", 3, 0},
      {"kill -TERM $$\n", "signal: terminated", 0, SIGTERM},
      {"kill -KILL $$\n", "signal: killed", 0, SIGKILL},
  };
  TempDir d;
  for (const auto& c : cases) {
    auto prog = Script(d, "end", c.body);
    // By default stderr is passed through, so it has to be captured for "oops" to reach the
    // payload.
    auto r = process::Run(Context::Background(), {.program = prog, .err = Output::Capture()});
    if (c.text.empty()) {
      EXPECT_TRUE(r) << c.body;
      continue;
    }
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Text(), c.text);
    // A failed run returns no Result, so its exit code, signal and captured output are reachable
    // only through this payload.
    const auto* x = r.error().Find<ExitError>();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->result.exitCode, c.code);
    EXPECT_EQ(x->result.signal, c.sig);
    if (c.code == 3) {
      EXPECT_EQ(x->result.err, "oops\n");
    }
  }
}

TEST(Process, MissingProgramsAreNamed) {
  TempDir d;
  // Kept as a copy, since the setenv that follows may invalidate the pointer from getenv.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", d.Dir().c_str(), 1);
  auto r = process::Run(Context::Background(), {.program = "zrk-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exec: \"zrk-no-such-program\": executable file not found in $PATH");
  auto notExec = d.Path() / "plain";
  testkit::WriteText(notExec, "#!/bin/sh\n");  // on PATH but not executable
  EXPECT_FALSE(LookPath("plain"));
  // A name with "/" skips the PATH search, and the error text comes from the errno of stat, with
  // its first letter in lower case.
  auto byPath = process::Run(Context::Background(), {.program = d.Dir() + "/absent"});
  ASSERT_FALSE(byPath);
  EXPECT_EQ(byPath.error().Text(), "fork/exec " + d.Dir() + "/absent: no such file or directory");

  auto prog = Script(d, "found", "echo found\n");
  // PATH holds just the temporary directory here; the script still runs because its first line
  // names /bin/sh by absolute path and echo is built in.
  auto viaPath = process::Run(Context::Background(), {.program = "found"});
  ASSERT_TRUE(viaPath) << viaPath.error().Text();
  EXPECT_EQ(viaPath->out, "found\n");
  EXPECT_EQ(*LookPath("found"), prog);
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(Process, EnvironmentIsInheritedChangedOrReplaced) {
  TempDir d;
  // The form ${X-unset} gives "unset" only for a missing variable; one that is set but empty would
  // print as empty.
  auto prog = Script(d, "env", "echo \"A=${ZRK_T_A-unset} B=${ZRK_T_B-unset} C=${ZRK_T_C-unset}\"\n");
  ::setenv("ZRK_T_A", "parent", 1);
  ::setenv("ZRK_T_B", "parent", 1);
  struct Case {
    bool inherit;
    std::vector<std::string> unset, set;
    std::string want;
  };
  // BuildEnv removes the `unset` names before it applies `set`. In the second case B therefore
  // goes and C joins an otherwise inherited environment, while the last case starts from an empty
  // list.
  const Case cases[] = {
      {true, {}, {}, "A=parent B=parent C=unset\n"},
      {true, {"ZRK_T_B"}, {"ZRK_T_C=new"}, "A=parent B=unset C=new\n"},
      // A later setting of a name replaces the inherited and earlier ones.
      {true, {}, {"ZRK_T_A=first", "ZRK_T_A=last"}, "A=last B=parent C=unset\n"},
      {false, {}, {"ZRK_T_C=only"}, "A=unset B=unset C=only\n"},
  };
  for (const auto& c : cases) {
    Command cmd{.program = "/bin/sh", .args = {prog}, .inheritEnv = c.inherit, .unset = c.unset, .set = c.set};
    auto r = process::Run(Context::Background(), cmd);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->out, c.want);
  }
}

TEST(Process, StandardInputIsTheTextOrEmpty) {
  TempDir d;
  auto cat = Script(d, "cat", "cat\n");
  // cat ends only at end of input, so this also shows that Run closes its end of the pipe once the
  // text is written.
  auto r = process::Run(Context::Background(), {.program = cat, .stdinText = "line 1\nline 2"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "line 1\nline 2");
  // Without a text the child reads /dev/null, so cat ends at once instead of waiting on a
  // terminal.
  auto empty = process::Run(Context::Background(), {.program = cat});
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->out, "");

  // A child that stops reading early neither ends nor blocks this program.
  auto head = Script(d, "head", "head -c 10 >/dev/null; echo done\n");
  // 8 MiB is far more than a pipe holds by default, so most of it is still unwritten when the
  // child ends. Run meets a full pipe or a closed one, and neither turns a child's exit status 0
  // into an error.
  auto big = process::Run(Context::Background(), {.program = head, .stdinText = std::string(8 << 20, 'x')});
  ASSERT_TRUE(big) << big.error().Text();
  EXPECT_EQ(big->out, "done\n");
}

TEST(Process, OutputIsBoundedStreamedOrMerged) {
  TempDir d;
  auto many = Script(d, "many", "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done\n");
  // The script prints 2000 lines of 11 bytes, 22000 in all. The first 100 are kept, and the other
  // 21900 are read and dropped, which sets outTruncated.
  auto bounded = process::Run(Context::Background(), {.program = many, .out = Output::Capture(100)});
  ASSERT_TRUE(bounded) << bounded.error().Text();
  EXPECT_EQ(bounded->out.size(), 100u);
  EXPECT_TRUE(bounded->outTruncated);

  auto mixed = Script(d, "mixed", "echo out1; echo err1 >&2; echo out2; printf 'tail' >&2\n");
  // The callbacks run on this thread inside Run, so the vectors need no lock. They copy each line
  // because the view is into a buffer that is reused.
  std::vector<std::string> outLines, errLines;
  auto lines = process::Run(Context::Background(),
                            {.program = mixed,
                             .out = Output::Lines([&](std::string_view l) { outLines.emplace_back(l); }),
                             .err = Output::Lines([&](std::string_view l) { errLines.emplace_back(l); })});
  ASSERT_TRUE(lines) << lines.error().Text();
  EXPECT_EQ(outLines, (std::vector<std::string>{"out1", "out2"}));
  // "tail" has no line break; it is handed on by Finish when the pipe ends.
  EXPECT_EQ(errLines, (std::vector<std::string>{"err1", "tail"}));

  // Both streams share one pipe here, which keeps the order of the writes. Two separate pipes
  // would give no order between them.
  auto merged = process::Run(Context::Background(), {.program = mixed, .err = Output::ToStdout()});
  ASSERT_TRUE(merged) << merged.error().Text();
  EXPECT_EQ(merged->out, "out1\nerr1\nout2\ntail");
}

// A line longer than the bound goes on in pieces of the bound, however the
// pipe delivers it, and a stream without any line break is handed on as it
// comes rather than held until the end.
TEST(Process, LongLinesGoInBoundedPieces) {
  constexpr std::size_t kMax = LineSplitter::kMaxLine;
  TempDir d;
  // 1 MiB + 5 bytes, a line break, then a last line without one.
  auto longLine = Script(d, "long", "head -c 1048581 /dev/zero | tr '\\0' x; printf '\\ntail'\n");
  std::vector<std::size_t> sizes;
  std::string last;
  auto r = process::Run(Context::Background(), {.program = longLine, .out = Output::Lines([&](std::string_view l) {
                                                                       sizes.push_back(l.size());
                                                                       last = l;
                                                                     })});
  ASSERT_TRUE(r) << r.error().Text();
  // 1048581 bytes are 16 * 65536 + 5: sixteen full pieces, then 5 bytes up to the line break, then
  // the 4 bytes of "tail" at Finish.
  std::vector<std::size_t> want(16, kMax);
  want.push_back(5);
  want.push_back(4);
  EXPECT_EQ(sizes, want);
  EXPECT_EQ(last, "tail");

  // Nothing but bytes without a break, then the child waits: its output is
  // seen while it runs.
  auto meter = Script(d, "meter", "head -c 300000 /dev/zero | tr '\\0' '\\r'; exec sleep 30\n");
  // The timeout is a backstop: if pieces were held until the end, the error would be "context
  // deadline exceeded" and not the cancellation expected below.
  auto ctx = Context::Background().WithTimeout(5s);
  std::vector<std::size_t> pieces;
  auto stopped = process::Run(ctx, {.program = meter, .out = Output::Lines([&](std::string_view l) {
                                                        pieces.push_back(l.size());
                                                        // 300000 bytes hold four pieces of 65536 (262144)
                                                        // with 37856 left over. Cancelling from inside the
                                                        // callback works because Run looks at the context
                                                        // again on its next round, and then sends SIGTERM.
                                                        if (pieces.size() == 4) ctx.Cancel();
                                                      })});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "context canceled");
  // What was left over may arrive as a further, shorter piece at Finish, so only the first four
  // sizes are fixed.
  ASSERT_GE(pieces.size(), 4u);
  EXPECT_EQ(std::vector<std::size_t>(pieces.begin(), pieces.begin() + 4), std::vector<std::size_t>(4, kMax));

  // However the bytes arrive, the same lines come out.
  const std::string text = std::string(kMax, 'a') + "\n" + std::string(kMax + 1, 'b') + "\n\n" +
                           std::string(2 * kMax, 'c') + "\nd\n" + std::string(3 * kMax + 2, 'e');
  // A run of exactly kMax or 2 * kMax bytes before a line break gives no extra empty piece,
  // because Feed looks one byte past the bound for the break. The "" comes from the two breaks in
  // a row after the b's.
  const std::vector<std::string> lines = {std::string(kMax, 'a'), std::string(kMax, 'b'), "b", "",
                                          std::string(kMax, 'c'), std::string(kMax, 'c'), "d", std::string(kMax, 'e'),
                                          std::string(kMax, 'e'), std::string(kMax, 'e'), "ee"};
  // The sizes cut inside lines, match the 16384-byte buffer Run reads with, fall at and just past
  // the bound, and give the whole text at once.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, kMax, kMax + 1, text.size()}) {
    std::vector<std::string> got;
    LineSplitter split([&](std::string_view l) { got.emplace_back(l); });
    for (std::size_t at = 0; at < text.size(); at += chunk) split.Feed(std::string_view(text).substr(at, chunk));
    split.Finish();
    EXPECT_EQ(got, lines) << chunk;
  }
}

TEST(Process, EndingContextStopsTheProcess) {
  TempDir d;
  // With exec, sleep takes over the shell's pid and gets the SIGTERM itself. Otherwise it would
  // outlive the shell and keep the output pipe open.
  auto sleeper = Script(d, "sleeper", "exec sleep 30\n");
  // Ignores SIGTERM, so only SIGKILL after the grace ends it.
  auto stubborn = Script(d, "stubborn", "trap '' TERM; while :; do sleep 0.05; done\n");
  struct Case {
    std::string prog;
    bool cancel;
    std::string want;
    std::chrono::milliseconds grace;
  };
  // A grace of 5000ms is longer than the 4s allowed below, so the sleeper cases pass only if
  // SIGTERM ends the child. The stubborn one gets SIGKILL after about 150 + 200 = 350ms.
  const Case cases[] = {
      {sleeper, true, "context canceled", 5000ms},
      {sleeper, false, "context deadline exceeded", 5000ms},
      {stubborn, true, "context canceled", 200ms},
  };
  for (const auto& c : cases) {
    auto parent = Context::Background();
    auto ctx = c.cancel ? parent.WithCancel() : parent.WithTimeout(150ms);
    // Declared outside the `if` so that it lasts through the run; its destructor joins the thread
    // at the end of each round.
    std::jthread canceller;
    if (c.cancel)
      canceller = std::jthread([ctx] {
        std::this_thread::sleep_for(150ms);
        ctx.Cancel();
      });
    auto start = std::chrono::steady_clock::now();
    auto r = process::Run(ctx, {.program = c.prog, .killGrace = c.grace});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << c.prog;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_LT(took, 4s) << c.prog;
  }
  auto done = Context::Background().WithCancel();
  done.Cancel();
  // Run checks the context first, so an ended one fails before the program is looked up or
  // started.
  auto r = process::Run(done, {.program = sleeper});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context canceled");
}

TEST(Process, ConcurrentRunsKeepTheirOwnPipes) {
  TempDir d;
  // A descriptor opened without close-on-exec must not reach any child.
  int stray = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 exist in the child anyway, so only a number from 3 up can show a leak.
  ASSERT_GE(stray, 3);
  // The script looks for the descriptor number under its own pid in /proc, then copies its input.
  // If another child held the write end of that input pipe, cat would not see the end of input
  // until that child had gone.
  auto prog =
      Script(d, "fds", fmt::format("if [ -e /proc/$$/fd/{} ]; then echo leaked; else echo clean; fi; cat\n", stray));
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  {
    // The inner scope joins the threads before the stray descriptor is closed and the results are
    // read. Each thread writes only its own element of `got`.
    std::vector<std::jthread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) {
          auto r = process::Run(Context::Background(), {.program = prog, .stdinText = fmt::format("input {}\n", i)});
          got[i] = r ? r->out : r.error().Text();
          // Stopping at the first mismatch keeps that output or error text in `got`, where a later
          // good run would overwrite it.
          if (got[i] != fmt::format("clean\ninput {}\n", i)) return;
        }
      });
  }
  ::close(stray);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], fmt::format("clean\ninput {}\n", i));
}

TEST(Process, RunsInTheChosenDirectory) {
  TempDir d;
  auto r = process::Run(Context::Background(), {.program = "/bin/pwd", .dir = d.Dir()});
  ASSERT_TRUE(r) << r.error().Text();
  // The expected path is made canonical because the temporary directory may be reached through a
  // symbolic link, which pwd resolves.
  EXPECT_EQ(r->out, std::filesystem::canonical(d.Path()).string() + "\n");
}

}  // namespace
}  // namespace zrk::process
