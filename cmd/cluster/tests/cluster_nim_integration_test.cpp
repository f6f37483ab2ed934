// cluster nim integration set|get|delete: where the NGC key is read from,
// the hidden prompt on a pseudo-terminal, and the requests and outputs
// against the loopback cluster service.

#include "cmd/cluster/cluster_nim_integration.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

using testkit::TempDir;
using testkit::WriteText;

// A pipe holding `text` and then its end, as standard input would.
struct PipeInput {
  // Only the read end belongs to this object; the write end is handed to the writer thread, which
  // closes it so that the reader sees the end of input.
  int fds[2] = {-1, -1};
  explicit PipeInput(const std::string& text) {
    ::signal(SIGPIPE, SIG_IGN);  // a reader may stop before the end
    EXPECT_EQ(::pipe(fds), 0);
    // A text larger than the pipe's buffer would block a write made here, before any reader runs.
    // The thread takes the descriptor and the text by value because, once detached, it may outlive
    // both the constructor and the object.
    std::thread([fd = fds[1], text] {
      std::string_view rest = text;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        // With SIGPIPE ignored, a write after the reader has closed its end fails with EPIPE and
        // the thread ends, instead of the signal killing the test process.
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    }).detach();
  }
  // Closing the read end also releases a writer still blocked on a full pipe.
  ~PipeInput() { ::close(fds[0]); }
};

// Each row fills an NgcKeySource by hand, with a flag in place of a real terminal and a lambda in
// place of the hidden read, so the choice of source is tested without a pseudo-terminal.
TEST(ReadNGCKeyTest, SourcesAndTrimming) {
  TempDir t;
  WriteText(t.Path() / "key", "nvapi-secret\n");
  WriteText(t.Path() / "blank", " \n\t\r\n");
  // U+00A0 and U+3000 stand in front, U+2028 and a line break behind. The U+00A0 between "nv" and
  // "key" must survive, since only the ends are trimmed.
  WriteText(t.Path() / "unicode", "\xC2\xA0\xE3\x80\x80nv\xC2\xA0key\xE2\x80\xA8\n");
  const std::string empty =
      "no NGC key given: enter it at the prompt, pipe it on stdin (--key-stdin), or pass --key-file";
  // Rows often fill a source that must not be used with a decoy such as "ignored" or "x", so
  // reading the wrong one shows up as a wrong key.
  struct Case {
    const char* name;
    std::string keyFile;
    bool keyStdin;
    bool terminal;
    std::string piped;
    std::optional<std::string> typed;  // what the hidden read returns; none: it fails
    std::string want;                  // the key, or the error text
    bool prompted;
  } cases[] = {
      {"file with line break", (t.Path() / "key").string(), false, false, "ignored", "x", "nvapi-secret", false},
      {"file of blanks", (t.Path() / "blank").string(), false, false, "", "x", empty, false},
      {"unicode white space around", (t.Path() / "unicode").string(), false, false, "", "x", "nv\xC2\xA0key", false},
      {"file over the terminal", (t.Path() / "key").string(), false, true, "", "typed", "nvapi-secret", false},
      {"missing file", (t.Path() / "none").string(), false, false, "", "x",
       "reading --key-file: open " + (t.Path() / "none").string() + ": no such file or directory", false},
      {"both flags, before any read", (t.Path() / "none").string(), true, true, "piped", "typed",
       "--key-file and --key-stdin cannot be used together", false},
      {"terminal", "", false, true, "", "  typed-key ", "typed-key", true},
      {"terminal with --key-stdin", "", true, true, "", "typed-key", "typed-key", true},
      {"terminal, empty line", "", false, true, "", "", empty, true},
      {"terminal read fails", "", false, true, "", std::nullopt, "reading the NGC key: no tty", true},
      {"pipe", "", false, false, "\n piped-key\r\n", "x", "piped-key", false},
      {"pipe with --key-stdin", "", true, false, "piped-key", "x", "piped-key", false},
      {"empty pipe", "", false, false, "", "x", empty, false},
  };
  for (const auto& c : cases) {
    PipeInput in(c.piped);
    output::StringSink prompt;
    // Counted as well as the prompt text, so that a hidden read without a prompt, or a second one,
    // is noticed.
    int hiddenReads = 0;
    NgcKeySource src{.keyFile = c.keyFile,
                     .keyStdin = c.keyStdin,
                     .input = in.fds[0],
                     .inputIsTerminal = c.terminal,
                     .promptOut = &prompt,
                     .readHidden = [&]() -> Expected<std::string> {
                       ++hiddenReads;
                       // The bare "no tty" comes back as "reading the NGC key: no tty", so the
                       // prefix is added by readNGCKey and not by the reader.
                       if (!c.typed) return Fail("no tty");
                       return *c.typed;
                     }};
    auto got = readNGCKey(src);
    // One comparison serves both outcomes: the key on success, the error text on failure.
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.name;
    // The line break after the prompt is expected even when the read fails or the line is empty.
    // The terminal does not echo the user's Enter, so without it the next message would continue
    // the prompt's line.
    EXPECT_EQ(prompt.text, c.prompted ? "NGC API key (input hidden): \n" : "") << c.name;
    EXPECT_EQ(hiddenReads, c.prompted ? 1 : 0) << c.name;
  }
}

// The cap counts the bytes read, before trimming: 65536 bytes of key pass, but the same key with a
// line break makes 65537 and is refused, though trimming would bring it back to the cap.
TEST(ReadNGCKeyTest, AKeyLongerThanTheCapIsRefusedNotCut) {
  TempDir t;
  const std::string fits(kNGCKeyCap, 'k');
  WriteText(t.Path() / "fits", fits);
  WriteText(t.Path() / "long", fits + "\n");
  auto fromFile = [&](std::string path) {
    NgcKeySource src;
    src.keyFile = std::move(path);
    return readNGCKey(src);
  };
  auto ok = fromFile((t.Path() / "fits").string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, fits);
  auto refused = fromFile((t.Path() / "long").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "reading the NGC key: the key is longer than 65536 bytes");

  // A device without end is not read to its end.
  auto zero = fromFile("/dev/zero");
  // Getting here at all is part of the check: a read that waited for the end of /dev/zero would
  // never return.
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "reading the NGC key: the key is longer than 65536 bytes");

  // One byte over the cap again, this time through standard input, where the error names stdin as
  // the source. The other fields of the source keep their defaults.
  PipeInput in(fits + "k");
  NgcKeySource src;
  src.input = in.fds[0];
  auto piped = readNGCKey(src);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().Text(), "reading the NGC key from stdin: the key is longer than 65536 bytes");
}

// Trimming works on whole UTF-8 sequences, not single bytes: "\xC2" begins both NEL and the
// no-break space, yet alone at the end it is part of the key.
TEST(TrimUnicodeSpaceTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"key", "key"},
      {"\xC2\x85key\xC2\xA0", "key"},                                  // NEL, no-break space
      {"\xE1\x9A\x80\xE2\x80\x8Akey\xE2\x80\xAF\xE3\x80\x80", "key"},  // U+1680, U+200A, U+202F, U+3000
      {"k e\xE2\x80\xA9y", "k e\xE2\x80\xA9y"},                        // inside stays
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},                          // zero-width space is no white space
      {"key\xC2", "key\xC2"},                                          // a cut sequence is kept
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.want) << c.in;
}

// A pseudo-terminal pair; the test types on the master side.
struct Pty {
  // The slave side stays open here for the life of the object, so the terminal's settings can
  // still be read after the program under test has closed its own descriptor.
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // Asks the terminal itself, so it sees a change made by another thread or process. A failed
  // query also gives false.
  bool echo() const {
    termios t{};
    return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Everything the terminal has shown so far.
  std::string shown() const {
    std::string out;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    // There is no end of file to wait for, so 50 ms without new output counts as the end. What is
    // read is consumed: a second call returns only later output.
    while (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

// Checks before each 10 ms sleep and returns at the first success. The default 200 tries wait
// about 2 seconds, 6000 about a minute.
bool waitFor(const std::function<bool()>& cond, int tries = 200) {
  for (int i = 0; i < tries; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ReadHiddenLineTest, ReadsOneLineWithoutEchoAndRestoresTheTerminal) {
  Pty term;
  ASSERT_TRUE(term.echo());
  // Starts as a failure, so the later check can pass only if the reader thread has stored a
  // result. It is read only after the join, which makes the access free of a race.
  Expected<std::string> got = Fail("not run");
  std::thread reader([&] { got = readHiddenLine(Context::Background(), term.slave); });
  // Echo going off is the sign that the reader has set the terminal up. Text typed earlier would
  // be echoed by the terminal and fail the check on what was shown.
  ASSERT_TRUE(waitFor([&] { return !term.echo(); }));
  // Eleven characters and the line break that completes the line; the result must come back
  // without that break.
  ASSERT_EQ(::write(term.master, "nvapi-typed\n", 12), 12);
  reader.join();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "nvapi-typed");
  EXPECT_EQ(term.shown().find("nvapi"), std::string::npos);
  EXPECT_TRUE(term.echo());
}

TEST(ReadHiddenLineTest, CancelAndEndOfInputRestoreTheTerminal) {
  {
    Pty term;
    const Context ctx = Context::Background().WithCancel();
    // Starts as a success here, the reverse of the other cases, because this one expects a failure
    // and must not pass on the initial value.
    Expected<std::string> got = std::string("not run");
    std::thread reader([&] { got = readHiddenLine(ctx, term.slave); });
    ASSERT_TRUE(waitFor([&] { return !term.echo(); }));
    // Nothing is typed, so only the cancellation can wake the blocked reader; otherwise the join
    // would hang.
    ctx.Cancel();
    reader.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "context canceled");
    EXPECT_TRUE(term.echo());
  }
  {
    Pty term;
    Expected<std::string> got = Fail("not run");
    std::thread reader([&] { got = readHiddenLine(Context::Background(), term.slave); });
    ASSERT_TRUE(waitFor([&] { return !term.echo(); }));
    // In line mode this makes the terminal's read return zero bytes. The result is an empty string
    // and not an error; readNGCKey is the one that turns an empty key into a message.
    ASSERT_EQ(::write(term.master, "\x04", 1), 1);  // Ctrl-D on an empty line
    reader.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "");
    EXPECT_TRUE(term.echo());
  }
  // Not a terminal at all.
  PipeInput in("x");
  // The error is the system's text for ENOTTY, which asking a pipe for terminal settings gives.
  auto notTTY = readHiddenLine(Context::Background(), in.fds[0]);
  ASSERT_FALSE(notTTY);
  EXPECT_EQ(notTTY.error().Text(), "inappropriate ioctl for device");
}

// ---- the built program against the cluster's service ----------------------

using clustertest::ClusterCommandNetnsTest;

constexpr const char* kNimIntegrationTeamID = "0a1b2c3d-0000-4000-8000-00000000abcd";
// Has no "team" member, so the JSON output expected from it has none either.
constexpr const char* kNimIntegrationStored =
    R"({"data":{"configured":true,"key_hint":"y-42","last_synchronized_at":"2026-12-01T10:00:00Z","org":"acme"},"object":"nim"})";

class NimIntegrationNetnsTest : public ClusterCommandNetnsTest {};

// Starts the program with its own fork and exec, because the child needs a new session with the
// pseudo-terminal as its controlling terminal.
class NimIntegrationTerminalNetnsTest : public ClusterCommandNetnsTest {
 protected:
  struct TtyResult {
    // The exit code, or -1 if a signal killed the program. A death by SIGTERM thus cannot pass for
    // an orderly exit with 143.
    int status = -1;
    std::string out, err, shown;  // shown: what the terminal displayed
  };
  // zrk with a pseudo-terminal as standard input (and controlling
  // terminal); `typed` is entered once the terminal's echo is off.
  TtyResult RunOnTerminal(std::vector<std::string> args, const std::string& typed) {
    return RunOnTerminal(std::move(args), [&](int master, pid_t) {
      EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    });
  }
  // The same with `atPrompt` run once the echo is off.
  TtyResult RunOnTerminal(std::vector<std::string> args, const std::function<void(int master, pid_t zrk)>& atPrompt) {
    // Callers leave the cluster flag out; it is added here.
    args.insert(args.end(), {"-c", "c1"});
    Pty term;
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    // The child gets just these variables and those of Env(), nothing from the environment the
    // tests run in.
    std::vector<std::string> env = {"HOME=" + home.Dir(), "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
    for (auto& e : Env()) env.push_back(e);
    // The argument and environment arrays are ready before the fork, so the child need not
    // allocate memory, which is risky after forking a process with other threads. They point into
    // args and env, which must not change until the exec.
    std::vector<char*> argv{const_cast<char*>(ZRK_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    // The order matters: TIOCSCTTY needs a session leader, which setsid makes of the child.
    // Without a controlling terminal, a typed Ctrl-C would not become a SIGINT for the program.
    if (pid == 0) {
      ::setsid();
      ::ioctl(term.slave, TIOCSCTTY, 0);
      ::dup2(term.slave, STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // Numbers up to 2 are spared because they may be the standard descriptors just installed. A
      // leftover write end of a pipe would be inherited across the exec.
      for (int fd : {term.master, term.slave, out[0], out[1], err[0], err[1]})
        if (fd > 2) ::close(fd);
      ::execve(ZRK_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    TtyResult r;
    // The program signs in and looks the cluster up before it asks.
    EXPECT_TRUE(waitFor([&] { return !term.echo(); }, 6000));
    // Runs in the parent, even if the wait above timed out; that is recorded as a failure but does
    // not end the run.
    atPrompt(term.master, pid);
    std::vector<pollfd> fds = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Both pipes are drained together, so the program cannot block on one while the test waits on
    // the other. The loop ends when both reach their end, which requires the parent's write ends
    // to be closed, or after 60 seconds of silence.
    while (!fds.empty() && ::poll(fds.data(), fds.size(), 60000) > 0) {
      for (std::size_t i = 0; i < fds.size();) {
        char buf[4096];
        // -2 marks a pipe without an event, apart from 0 for its end and -1 for an error, which
        // both drop it. A hang-up sets revents too, so the end is noticed.
        ssize_t n = fds[i].revents ? ::read(fds[i].fd, buf, sizeof buf) : -2;
        if (n == -2) {
          ++i;
        } else if (n > 0) {
          (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
          ++i;
        } else {
          ::close(fds[i].fd);
          // The next entry moves into position i, so the index is not advanced.
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.shown = term.shown();
    EXPECT_TRUE(term.echo());  // restored
    return r;
  }
};

TEST_F(NimIntegrationTerminalNetnsTest, PromptsWithoutEcho) {
  // One answer for each of the two runs below.
  Answer("PUT", "/nim/integration", kNimIntegrationStored);
  Answer("PUT", "/nim/integration", kNimIntegrationStored);
  // On a terminal --key-stdin changes nothing: the program still prompts and hides the input.
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"--key-stdin"}}) {
    std::vector<std::string> args = {"cluster", "nim", "integration", "set"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunOnTerminal(args, "nvapi-typed-key\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The prompt goes to standard error, which keeps standard output for the result alone.
    EXPECT_EQ(r.err, "NGC API key (input hidden): \n");
    EXPECT_EQ(r.shown.find("nvapi"), std::string::npos) << r.shown;
    EXPECT_EQ(r.out.find("nvapi"), std::string::npos);
  }
  for (const auto& req : Sent()) EXPECT_EQ(req.body, R"({"service_key":"nvapi-typed-key"})");
  // Needed beside the loop above, which would pass without checking anything if no request had
  // been sent.
  EXPECT_EQ(Sent().size(), 2u);
}

// Told to end at the prompt, the program gives the terminal back with its
// echo on (RunOnTerminal checks it) and ends with 128 + the signal (1 for Ctrl-C).
TEST_F(NimIntegrationTerminalNetnsTest, ASignalAtThePromptRestoresTheTerminal) {
  struct Case {
    int sig;
    bool typed;  // Ctrl-C on the terminal rather than a kill
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(::testing::Message() << c.sig << (c.typed ? " typed" : ""));
    // A kill reaches the process directly, while the typed byte becomes SIGINT only through the
    // terminal, so hiding the input must not switch off the terminal's signal keys.
    auto r = RunOnTerminal({"cluster", "nim", "integration", "set"}, [&](int master, pid_t zrk) {
      if (c.typed)
        EXPECT_EQ(::write(master, "\x03", 1), 1);
      else
        ::kill(zrk, c.sig);
    });
    // SIGTERM gives 143 and SIGHUP 129; SIGINT gives 1 whether typed or sent.
    EXPECT_EQ(r.status, c.sig == SIGINT ? 1 : 128 + c.sig) << r.err;
    EXPECT_EQ(r.err, "NGC API key (input hidden): \nError: reading the NGC key: context canceled\n");
  }
  // An interrupted prompt must not store anything: no request may have reached the service in any
  // of the four runs.
  EXPECT_EQ(Sent().size(), 0u);
}

// A closed standard input reads as an empty one: the empty-key message, not
// a wait on the program's own descriptors.
TEST_F(NimIntegrationNetnsTest, AClosedStandardInputIsAnEmptyKey) {
  // Calls runZrk directly for its closeStdin option, so the cluster flag is given by hand.
  auto r = testutil::runZrk(home.Dir(), {"cluster", "nim", "integration", "set", "-c", "c1"},
                            {.env = Env(), .closeStdin = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: no NGC key given: enter it at the prompt, pipe it on stdin (--key-stdin), or pass --key-file\n");
  EXPECT_EQ(Sent().size(), 0u);
}

TEST_F(NimIntegrationNetnsTest, SetFromAFileSendsTheKeyOnlyInTheBody) {
  TempDir t;
  WriteText(t.Path() / "key", "nvapi-file-key-42\n");
  Answer("PUT", "/nim/integration", kNimIntegrationStored);
  auto r = Run({"cluster", "nim", "integration", "set", "--key-file", (t.Path() / "key").string(), "--ngc-org", "",
                "--team", kNimIntegrationTeamID});
  ASSERT_EQ(r.status, 0) << r.err;
  auto req = Only();
  // The --team value appears neither in the query nor in the body checked next.
  EXPECT_EQ(req.method + " " + req.path + "?" + req.query, "PUT /tarnwell/nim/integration?");
  // A flag given with an empty value is sent as an empty member, while --ngc-team, which is not
  // given, leaves no member at all. The file's line break is trimmed from the key.
  EXPECT_EQ(req.body, R"({"org":"","service_key":"nvapi-file-key-42"})");
  EXPECT_EQ(req.Header("Content-Type").value_or(""), "application/json");
  // Searches for the key without its ending, because the stored answer's hint "y-42" is meant to
  // be shown.
  EXPECT_EQ(r.out.find("nvapi-file-key"), std::string::npos);
  EXPECT_EQ(r.err.find("nvapi-file-key"), std::string::npos);
  for (const char* want : {"NGC Integration", "configured", "yes", "key hint", "y-42", "last synchronized",
                           "2026-12-01T10:00:00Z", "org", "acme", "team"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  // The member last_synchronized_at is labelled without its "at" in the table.
  EXPECT_EQ(r.out.find("last synchronized at"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(NimIntegrationNetnsTest, SetFromAPipeWithJSONOutput) {
  Answer("PUT", "/nim/integration", kNimIntegrationStored);
  Answer("PUT", "/nim/integration", kNimIntegrationStored);
  for (auto flags : {std::vector<std::string>{}, std::vector<std::string>{"--key-stdin", "--ngc-team", "t9", "-v"}}) {
    std::vector<std::string> args = {"--json", "cluster", "nim", "integration", "set"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = Run(args, "  nvapi-piped\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the content of "data" is printed; the surrounding "data" and "object" members are
    // dropped.
    EXPECT_EQ(r.out,
              "{\n  \"configured\": true,\n  \"key_hint\": \"y-42\",\n  \"last_synchronized_at\": "
              "\"2026-12-01T10:00:00Z\",\n  \"org\": \"acme\"\n}\n");
    EXPECT_EQ(r.err.find("NGC API key"), std::string::npos);  // no prompt without a terminal
    EXPECT_EQ(r.err.find("nvapi"), std::string::npos);        // nor the key in a log line
    // Standard error must be empty only in the run without flags, since -v in the other one may
    // log there.
    if (flags.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  auto sent = Sent();
  // Must stop the test on a mismatch, as the next lines index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"service_key":"nvapi-piped"})");
  EXPECT_EQ(sent[1].body, R"({"service_key":"nvapi-piped","team":"t9"})");
}

TEST_F(NimIntegrationNetnsTest, RefusedKeysAndLocalErrors) {
  TempDir t;
  WriteText(t.Path() / "long", std::string(kNGCKeyCap + 1, 'k'));
  // Answered with 422 and with 400, and both times the error must say that the key was not stored.
  // The 500 that follows must be reported without that statement.
  const std::string refused = R"({"error":{"code":"invalid_key","message":"key rejected by NGC"}})";
  Answer("PUT", "/nim/integration", refused, 422);
  Answer("PUT", "/nim/integration", refused, 400);
  Answer("PUT", "/nim/integration", R"({"error":{"code":"internal","message":"vault down"}})", 500);
  // A refusal that quotes the key it was sent, as another encoder spells it.
  Answer("PUT", "/nim/integration", R"({"error":{"code":"invalid_key","message":"nvapi\u002Decho-1234 is revoked"}})",
         422);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
    bool sends;
  } cases[] = {
      {{},
       "nvapi-x",
       "Error: the NGC key was not stored: tarnwell-web: HTTP 422 invalid_key: key rejected by NGC\n",
       true},
      {{},
       "nvapi-x",
       "Error: the NGC key was not stored: tarnwell-web: HTTP 400 invalid_key: key rejected by NGC\n",
       true},
      {{}, "nvapi-x", "Error: tarnwell-web: HTTP 500 internal: vault down\n", true},
      {{},
       "nvapi-echo-1234",
       "Error: the NGC key was not stored: tarnwell-web: HTTP 422 invalid_key: **** is revoked\n",
       true},
      {{},
       " \n",
       "Error: no NGC key given: enter it at the prompt, pipe it on stdin (--key-stdin), or pass --key-file\n",
       false},
      {{"--key-file", (t.Path() / "long").string()},
       "",
       "Error: reading the NGC key: the key is longer than 65536 bytes\n",
       false},
      {{"--key-file", (t.Path() / "k").string(), "--key-stdin"},
       "nvapi-x",
       "Error: --key-file and --key-stdin cannot be used together\n",
       false},
  };
  // Running total of expected requests: it climbs to 4 over the sending rows and must stay there
  // for the local errors.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "nim", "integration", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args, c.input);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("nvapi"), std::string::npos);
    if (c.sends) ++sent;
    EXPECT_EQ(Sent().size(), sent) << c.err;
  }
}

TEST_F(NimIntegrationNetnsTest, GetShowsTheStatus) {
  // Two equal answers, one for the table and one for the JSON output.
  Answer("GET", "/nim/integration", R"({"data":{"configured":false},"object":"nim"})");
  Answer("GET", "/nim/integration", R"({"data":{"configured":false},"object":"nim"})");
  auto table = Run({"cluster", "nim", "integration", "get", "--team", kNimIntegrationTeamID});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("NGC Integration"), std::string::npos);
  // The rows in key order, "-" for every absent member.
  std::vector<std::string> rows;
  for (const char* key : {"configured", "key hint", "last synchronized", "org", "team"}) {
    auto at = table.out.find(key);
    ASSERT_NE(at, std::string::npos) << key << "\n" << table.out;
    // From the label to the end of its line, so a value is matched only in its own row.
    auto line = table.out.substr(at, table.out.find('\n', at) - at);
    rows.push_back(line);
  }
  EXPECT_NE(rows[0].find("no"), std::string::npos);
  // Starts at 1 because "configured" is present and shows "no". The team row is "-" as well,
  // although --team was passed: it shows the service's member, not the flag.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_NE(rows[i].find(" -"), std::string::npos) << rows[i];
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(table.out.find(rows[i - 1]), table.out.find(rows[i]));

  auto js = Run({"cluster", "nim", "integration", "get", "-j"});
  ASSERT_EQ(js.status, 0) << js.err;
  // Absent members are left out of the JSON, where the table shows "-".
  EXPECT_EQ(js.out, "{\n  \"configured\": false\n}\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/nim/integration", "GET /tarnwell/nim/integration"}));
  for (const auto& r : Sent()) EXPECT_EQ(r.Header("Authorization").value_or(""), "Bearer cluster-token-1");
}

TEST_F(NimIntegrationNetnsTest, DeleteAndArgumentChecks) {
  // A 204 has no body, so the success texts expected below cannot come from the service.
  Fake().On("DELETE", "/tarnwell/nim/integration", testkit::Answer{204, {}, ""});
  Fake().On("DELETE", "/tarnwell/nim/integration", testkit::Answer{204, {}, ""});
  auto r = Run({"cluster", "nim", "integration", "delete"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NGC Integration deleted successfully\n");
  auto js = Run({"cluster", "nim", "integration", "delete", "--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out, "{\n  \"resource\": \"NGC Integration\",\n  \"status\": \"deleted\"\n}\n");
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"DELETE /tarnwell/nim/integration", "DELETE /tarnwell/nim/integration"}));

  for (const char* verb : {"set", "get", "delete"}) {
    auto extra = Run({"cluster", "nim", "integration", verb, "stray"}, "nvapi-x");
    EXPECT_EQ(extra.status, 1);
    // Only the first line is compared; further output may follow the error.
    EXPECT_EQ(extra.err.substr(0, extra.err.find('\n')),
              std::string("Error: unknown command \"stray\" for \"zrk cluster nim integration ") + verb + "\"");
    // The false makes Run leave out the cluster flag, which the expected error then reports as
    // missing.
    auto noCluster = Run({"cluster", "nim", "integration", verb}, "nvapi-x", false);
    EXPECT_EQ(noCluster.status, 1);
    EXPECT_EQ(noCluster.err.substr(0, noCluster.err.find('\n')), "Error: required flag(s) \"cluster\" not set");
  }
  // Still the two deletions from above: none of the refused calls reached the service, not even
  // "delete" with a stray argument.
  EXPECT_EQ(Sent().size(), 2u);
}

}  // namespace
}  // namespace zrk::cmd
