// cluster nemo fileset upload: the plan of a local tree, sizes in binary
// units, the progress line, and end-to-end runs (plain, on a terminal, with
// --json, failures part way, Ctrl-C).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_nemo_upload.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/file/tree.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::WriteText;

// ---- the plan ----

std::vector<std::string> remotes(const std::vector<UploadFile>& plan) {
  // Plan order is kept, so a comparison with the result checks the order of the files as well as
  // which ones are there.
  std::vector<std::string> out;
  for (const auto& f : plan) out.push_back(f.remote);
  return out;
}

TEST(PlanUploadTest, OneFileGoesToItsNameOrTheRemotePath) {
  TempDir t;
  const std::string file = (t.Path() / "data.jsonl").string();
  WriteText(file, "12345");
  const struct {
    std::string remote, want;
  } cases[] = {
      {"", "data.jsonl"},
      {"train/data.jsonl", "train/data.jsonl"},
      {"weights/", "weights/data.jsonl"},
      {"/x", "x"},
      {"//x", "/x"},               // one leading "/" only
      {"a//b/../c", "a//b/../c"},  // a file's remote path is not cleaned
      {"/", "data.jsonl"},
  };
  // One leading "/" is dropped first. If nothing is left, as with "" and "/", the local name is
  // used. A path that ends in "/" gets the local name appended, so "weights/" gives
  // "weights/data.jsonl". Any other path is taken as it stands.
  for (const auto& c : cases) {
    auto plan = planUpload(file, c.remote);
    ASSERT_TRUE(plan) << plan.error().Text();
    // Only the first four fields are given, so the comparison also requires the tree fields of a
    // directly named file to keep their defaults.
    EXPECT_EQ(*plan, (std::vector<UploadFile>{{file, c.want, 5, false}})) << c.remote;
  }
  // A link named on the command line is followed, now and when sent.
  const std::string link = (t.Path() / "link").string();
  // The planned name is the link's own, "link", while the size 5 is that of the file it points to.
  fs::create_symlink(file, link);
  auto plan = planUpload(link, "");
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(*plan, (std::vector<UploadFile>{{link, "link", 5, true}}));
}

// Entries are sorted within each directory, and a subdirectory is entered at the place of its own
// name. That puts "b/c.txt" before "b.txt". A sort of the whole paths would turn these two round,
// because "." comes before "/" in ASCII.
TEST(PlanUploadTest, ADirectoryIsWalkedInNameOrderPerLevel) {
  TempDir t;
  const fs::path root = t.Path() / "adapter";
  WriteText(root / "b.txt", "bb");
  WriteText(root / "a.txt", "a");
  WriteText(root / "b" / "c.txt", "ccc");
  WriteText(root / ".hidden" / "h", "");
  WriteText(root / "empty", "");
  // A pipe met during the walk is passed over without an error, whereas one named on the command
  // line fails the plan. Opening a pipe to read would block until something writes to it.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_directories(t.Path() / "outside");
  WriteText(t.Path() / "outside" / "x", "x");
  fs::create_directory_symlink(t.Path() / "outside", root / "dirlink");
  fs::create_symlink(root / "a.txt", root / "filelink");

  // Neither "pipe" nor "dirlink" appears here, but "filelink" does: a link to a regular file
  // inside the tree counts as a file. Hidden and empty files count too.
  const std::vector<std::string> rel = {".hidden/h", "a.txt", "b/c.txt", "b.txt", "empty", "filelink"};
  const struct {
    std::string remote;
    std::string prefix;
  } cases[] = {{"", ""}, {"weights/", "weights/"}, {"weights", "weights/"}, {"/w/./x/../", "w/"}};
  // For a directory the remote path is a prefix, and unlike a single file's path it is cleaned:
  // "/w/./x/../" becomes "w/". The closing "/" may be left out.
  for (const auto& c : cases) {
    // The extra "/" on the local side must not show up in the remote paths.
    auto plan = planUpload(root.string() + "/", c.remote);
    ASSERT_TRUE(plan) << plan.error().Text();
    std::vector<std::string> want;
    for (const auto& r : rel) want.push_back(c.prefix + r);
    EXPECT_EQ(remotes(*plan), want) << c.remote;
  }
  auto plan = planUpload(root.string(), "");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), rel.size());
  // Each file of the tree keeps where the tree lies, every link resolved,
  // and its path below it.
  const std::string within = fs::canonical(root).string();
  // Index 2 is "b/c.txt" in the order of `rel`, so a new file in the tree above shifts the indexes
  // used here and below.
  EXPECT_EQ((*plan)[2], (UploadFile{(root / "b" / "c.txt").string(), "b/c.txt", 3, false, within, "b/c.txt"}));
  EXPECT_EQ((*plan)[4], (UploadFile{(root / "empty").string(), "empty", 0, false, within, "empty"}));
  // The target's size.
  EXPECT_EQ((*plan)[5], (UploadFile{(root / "filelink").string(), "filelink", 1, true, within, "filelink"}));
}

// Each case compares the full error text, so a change of wording in the planner has to be made
// here too.
TEST(PlanUploadTest, Failures) {
  TempDir t;
  const fs::path empty = t.Path() / "empty";
  fs::create_directories(empty);
  const fs::path links = t.Path() / "links";
  fs::create_directories(links);
  fs::create_directory_symlink(empty, links / "d");
  const fs::path dangling = t.Path() / "dangling";
  // A good file next to the dangling link shows that one broken entry fails the whole plan instead
  // of shortening it.
  WriteText(dangling / "a", "a");
  fs::create_symlink(t.Path() / "gone", dangling / "b");
  const fs::path fifo = t.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dirlink = t.Path() / "dirlink";
  // The link leads to the directory with the dangling entry, so the two spellings can be told
  // apart: without a closing "/" nothing is found, with it the walk reaches "b" and fails there.
  fs::create_directory_symlink(dangling, dirlink);

  const struct {
    std::string local, want;
  } cases[] = {
      {empty.string(), "no files to upload under " + empty.string()},
      {links.string(), "no files to upload under " + links.string()},
      // A link to a directory is not walked into unless "/" resolves it.
      {dirlink.string(), "no files to upload under " + dirlink.string()},
      {(dangling / "").string(), "stat " + (dangling / "b").string() + ": no such file or directory"},
      {fifo.string(), fifo.string() + " is not a regular file"},
      {"/dev/null", "/dev/null is not a regular file"},
      {(t.Path() / "none").string(), "stat " + (t.Path() / "none").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto plan = planUpload(c.local, "");
    ASSERT_FALSE(plan) << c.local;
    EXPECT_EQ(plan.error().Text(), c.want);
  }
  auto walked = planUpload(dirlink.string() + "/", "");
  ASSERT_FALSE(walked);  // resolved, then the dangling link inside
  EXPECT_EQ(walked.error().Text(), "stat " + dirlink.string() + "/b: no such file or directory");
}

// Whether a link stays in the tree is decided by where it finally leads, after every link on the
// way is resolved, and not by its own text or its first step. Links that lead out are reported
// through the callback and the rest of the plan stands.
TEST(PlanUploadTest, LinksOutOfTheTreeAreLeftOut) {
  TempDir t;
  const fs::path root = t.Path() / "dataset";
  WriteText(root / "data.jsonl", "12");
  WriteText(root / "sub" / "inner.txt", "abc");
  WriteText(t.Path() / "secret.token", "tok");
  // A plain comparison of string prefixes would take ".../dataset-old/x" to lie under
  // ".../dataset". The check has to end at a whole path component.
  WriteText(t.Path() / "dataset-old" / "x", "x");  // a sibling whose name starts like the root's
  fs::create_symlink(t.Path() / "secret.token", root / "token");
  fs::create_symlink("/etc/passwd", root / "sub" / "passwd");
  // A relative target is read from the directory that holds the link, so from "sub" this reaches
  // "dataset-old" beside the root.
  fs::create_symlink("../../dataset-old/x", root / "sub" / "sibling");
  fs::create_symlink("../data.jsonl", root / "sub" / "inside");  // followed: it stays in the tree
  fs::create_symlink("inside", root / "sub" / "chain");          // a link to a link inside
  fs::create_symlink(root / "token", root / "via-inner-link");   // a link inside to one outside
  fs::create_directory_symlink(t.Path(), root / "up");           // a directory: never walked into

  // Three spellings of the same directory have to give the same plan and the same skipped links.
  for (const std::string& local : {root.string(), root.string() + "/", (t.Path() / "." / "dataset").string()}) {
    std::vector<std::string> skipped;
    // The callback adds to a list, so the test also sees the order of the reports, which is the
    // order of the walk: those under "sub" come before "token".
    auto plan = planUpload(local, "", [&](const std::string& link) { skipped.push_back(link); });
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(remotes(*plan), (std::vector<std::string>{"data.jsonl", "sub/chain", "sub/inner.txt", "sub/inside"}))
        << local;
    // The reported paths start with the cleaned form of what the user typed, so a closing "/" or a
    // "./" in the middle is gone from them.
    const std::string base = file::CleanPath(local);
    EXPECT_EQ(skipped, (std::vector<std::string>{base + "/sub/passwd", base + "/sub/sibling", base + "/token",
                                                 base + "/via-inner-link"}))
        << local;
  }
  // A tree of nothing but such links has no files to send.
  const fs::path bait = t.Path() / "bait";
  fs::create_directories(bait);
  fs::create_symlink(t.Path() / "secret.token", bait / "token");
  // The callback is left out here: skipping a link has to work with nobody listening.
  auto none = planUpload(bait.string(), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no files to upload under " + bait.string());
  // A file named on the command line is the user's own choice: followed.
  auto named = planUpload((root / "token").string(), "");
  // The same link was skipped when it was met inside the tree. Naming it directly takes it out of
  // that rule.
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size(), 1u);
}

// ---- sizes and the line ----

TEST(HumanBytesTest, BinaryUnits) {
  const struct {
    std::int64_t n;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1073741824, "1.0 GiB"},
      {std::int64_t{5} << 40, "5.0 TiB"},
      {std::int64_t{1} << 50, "1.0 PiB"},
      {std::int64_t{1} << 62, "4.0 EiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  // The unit is chosen before rounding. 1048575 is one byte short of a MiB, so it stays in KiB,
  // and 1023.999 rounds up to "1024.0 KiB". INT64_MAX is one less than 2^63 and rounds to "8.0
  // EiB".
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// The "\r" goes back to the first column and "\x1b[K" clears the line, so a shorter text leaves
// nothing of a longer one behind. The percentage is cut, not rounded: 2047 of 2048 is 99.95 and
// shows 99, and 1000 of 1023 is 97.75 and shows 97. An empty file shows 100, since there is
// nothing to divide by.
TEST(ProgressLineTest, OverwritesTheLineWithCountsAndPercent) {
  EXPECT_EQ(progressLine(1, 3, "w/a.bin", 512, 2048), "\r\x1b[K[1/3] w/a.bin  512 B / 2.0 KiB  25%");
  EXPECT_EQ(progressLine(2, 2, "e", 0, 0), "\r\x1b[K[2/2] e  0 B / 0 B  100%");
  EXPECT_EQ(progressLine(1, 1, "x", 2047, 2048), "\r\x1b[K[1/1] x  2.0 KiB / 2.0 KiB  99%");
  EXPECT_EQ(progressLine(1, 1, "x", 1000, 1023), "\r\x1b[K[1/1] x  1000 B / 1023 B  97%");
}

TEST(UploadProgressTest, EachFileEndsWithItsCompleteLine) {
  output::StringSink sink;
  {
    UploadProgress p(&sink);
    // The line shows the remote path, "a", and not the local one, "l1".
    p.start(1, 2, {"l1", "a", 10});
    p.sent.store(4);
    // The pause has to be longer than the interval between redraws, or the line with 4 bytes would
    // never be drawn and the search below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    // The count is brought to the full size before finish(), whose last line then reads 10 B of 10
    // B.
    p.sent.store(10);
    p.finish();
    const std::string first = sink.text;
    EXPECT_TRUE(first.starts_with("\r\x1b[K[1/2] a  ")) << first;
    EXPECT_NE(first.find("\r\x1b[K[1/2] a  4 B / 10 B  40%"), std::string::npos) << first;  // redrawn on the ticker
    EXPECT_TRUE(first.ends_with("\r\x1b[K[1/2] a  10 B / 10 B  100%\n")) << first;
    // This file is started but never finished, so the end of the scope is what has to complete its
    // line.
    p.start(2, 2, {"l2", "b", 0});
  }  // the progress ends its line when it goes
  EXPECT_TRUE(sink.text.ends_with("\r\x1b[K[2/2] b  0 B / 0 B  100%\n")) << sink.text;
  // One newline per file: redraws add none, and the destructor adds no second one for the file
  // that was already finished.
  EXPECT_EQ(std::count(sink.text.begin(), sink.text.end(), '\n'), 2);

  // With no sink the same calls still have to be accepted, so that a caller need not ask whether
  // progress is shown.
  UploadProgress silent(nullptr);
  silent.start(1, 1, {"l", "r", 5});
  silent.sent.store(5);
  silent.finish();  // nothing to draw on, nothing drawn
}

// ---- end to end ----

TEST(NemoUploadHelpTest, UseShortFlagsAndExamples) {
  helptest::ExpectHelp({
      .words = {"cluster", "nemo", "fileset", "upload"},
      .flags = {{"--cluster", "cluster name (required)"},
                {"--namespace", "another team's namespace (nemo:admin only)"},
                {"--remote-path", "where in the fileset to put the file, or the directory's files when it ends in /"}},
      .first = "Upload a local file, or every regular file under a local directory, into a",
      .usage = "zrk cluster nemo fileset upload [name] [local-path] [flags]",
      .more = {"managed on the cluster by Quorl", "A file\nalready stored at a path is replaced",
               "zrk cluster nemo fileset upload my-fileset ./data.jsonl -c my-cluster",
               "--remote-path train/data.jsonl", "./adapter --remote-path weights/"},
  });
  // The groups carry their own texts, also when this command made them.
  helptest::ExpectHelp({.words = {"cluster", "nemo"},
                        .first = "Manage NeMo resources on a cluster",
                        .usage = "zrk cluster nemo [command]"});
  helptest::ExpectHelp({.words = {"cluster", "nemo", "fileset"},
                        .first = "Manage NeMo filesets (datasets and model files)",
                        .usage = "zrk cluster nemo fileset [command]",
                        .more = {"Upload a file or directory into a NeMo fileset"}});
}

// zrk with its standard error on a pseudo-terminal (raw, so that bytes
// arrive as written); standard output on a pipe.
class PtyRun {
 public:
  // Everything the child needs is built before the fork. If the terminal or the pipe cannot be
  // made, the constructor returns early and pid_ stays at -1, which the destructor takes as no
  // child to end.
  PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    // A terminal normally turns "\n" into "\r\n" on output. Raw mode switches that off, and
    // without it the exact comparisons of progress lines and errors would fail.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    int outp[2];
    if (::pipe(outp) != 0) return;
    // The pointer arrays below point into these strings. The vectors must not grow once the
    // pointers are taken, since moving the strings would leave the pointers dangling.
    std::vector<std::string> argvS{ZRK_BINARY};
    argvS.insert(argvS.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvS) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execve wants pointers to writable characters, which the const parameter cannot give, so the
    // environment is copied.
    std::vector<std::string> envS = env;
    for (auto& e : envS) envp.push_back(e.data());
    envp.push_back(nullptr);
    // After a fork in a process with several threads, the child may only make async-signal-safe
    // calls until it runs the new program. That is why nothing is allocated between here and
    // execve.
    pid_ = ::fork();
    if (pid_ == 0) {
      // Standard input is /dev/null, so the command cannot wait for input from whoever runs the
      // tests.
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, STDIN_FILENO);
      ::dup2(outp[1], STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
      ::close(master);
      ::close(outp[0]);
      ::execve(ZRK_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(slave);
    ::close(outp[1]);
    // By now the parent has closed its own copies of the two writing ends. With them open, the
    // reads in Wait() would not come to an end when the child exits.
    master_ = master;
    out_ = outp[0];
  }
  ~PtyRun() {
    // A test that leaves early, for instance on a failed ASSERT, would otherwise leave the child
    // running. The kill comes first so that Wait() does not sit out a slow command.
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();  // reaped
    }
  }
  // The signal goes to the process itself and is not typed as Ctrl-C, because raw mode no longer
  // turns that key into a signal. Call it after the child has started and before Wait(), while
  // pid_ still names it.
  void Interrupt() const { ::kill(pid_, SIGINT); }

  // Reads both streams until both end, then the exit status.
  testutil::Result Wait() {
    // Both streams are read in turn. Reading one to its end first could hang, with the child
    // blocked on the other one once its buffer is full.
    testutil::Result r;
    std::vector<pollfd> fds = {{out_, POLLIN, 0}, {master_, POLLIN, 0}};
    // The loop ends when both streams are closed, or after 90 seconds in which neither has
    // anything to report.
    while (!fds.empty() && ::poll(fds.data(), fds.size(), 90000) > 0) {
      for (std::size_t i = 0; i < fds.size();) {
        char buf[4096];
        // The 1 only fills in for a stream that is not ready. The next branch looks at revents
        // first, so it is never taken for a length.
        ssize_t n = fds[i].revents ? ::read(fds[i].fd, buf, sizeof buf) : 1;
        if (!fds[i].revents) {
          ++i;
        } else if (n > 0) {
          (fds[i].fd == out_ ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
          ++i;
        } else {  // the end, or EIO once the terminal's last writer is gone
          ::close(fds[i].fd);
          // The next stream moves into this slot, so `i` stays where it is. Counting on would skip
          // that stream in this round.
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    // Once the child is reaped its pid may be given to another process, so the destructor must not
    // send a signal to it any more.
    done_ = true;
    // A child ended by a signal gives -1, which no normal exit status can be.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1, out_ = -1;
  bool done_ = false;
};

// The path as it follows the service's prefix. Tests that set up Fake() directly put kTarnwell in
// front of it.
constexpr const char* kFiles = "/nemo/datasets/fs1/files";

// The tree is sent in the order a.bin (3 bytes), sub/b.bin (2000 bytes), sub/empty (0 bytes). Many
// tests rely on this order and on these sizes. The pipe is there to be passed over and must never
// appear in a request.
class NemoUploadNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  void SetUp() override {
    ClusterCommandNetnsTest::SetUp();
    // A skip in the base class only returns from the base's SetUp, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    tree = t.Path() / "adapter";
    WriteText(tree / "a.bin", "abc");
    WriteText(tree / "sub" / "b.bin", std::string(2000, 'b'));
    WriteText(tree / "sub" / "empty", "");
    ASSERT_EQ(::mkfifo((tree / "sub" / "pipe").c_str(), 0600), 0);
  }
  // The path goes into the JSON without escaping, so it must not contain quotes or backslashes.
  void AnswerStored(const std::string& path, std::int64_t size) {
    Answer("PUT", kFiles,
           R"({"data":{"path":")" + path + R"(","size":)" + std::to_string(size) + R"(,"file_ref":"ref-)" + path +
               R"("}})");
  }
  // All three uploads go to the same URL path and differ only in the query, so the answers have to
  // be set up in the order in which the files are sent.
  void AnswerTree() {
    AnswerStored("weights/a.bin", 3);
    AnswerStored("weights/sub/b.bin", 2000);
    AnswerStored("weights/sub/empty", 0);
  }
  // PtyRun hands the child exactly this list and nothing is inherited, so HOME and PATH have to be
  // spelled out.
  std::vector<std::string> PtyEnv() const {
    std::vector<std::string> env = {"HOME=" + home.Dir(), "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=1"};
    for (const auto& e : Env()) env.push_back(e);
    return env;
  }
  // PtyRun starts the binary directly, so the cluster flag is given here. Further flags go at the
  // end.
  std::vector<std::string> TreeArgs(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"cluster",     "nemo",          "fileset",  "upload", "fs1",
                                     tree.string(), "--remote-path", "weights/", "-c",     "c1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The tree is a subdirectory of this one, which leaves room beside it for files that count as
  // outside the tree.
  TempDir t;
  fs::path tree;
};

TEST_F(NemoUploadNetnsTest, ATreeIsSentFileByFileAsOctetStreams) {
  AnswerTree();
  auto r = Run({"cluster", "nemo", "fileset", "upload", "fs1", tree.string(), "--remote-path", "weights/",
                "--namespace", "ns2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // not a terminal: no progress
  // The "/" inside a remote path is sent as "%2F", since the whole path is one query value.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "PUT /tarnwell/nemo/datasets/fs1/files?path=weights%2Fa.bin&namespace=ns2",
                             "PUT /tarnwell/nemo/datasets/fs1/files?path=weights%2Fsub%2Fb.bin&namespace=ns2",
                             "PUT /tarnwell/nemo/datasets/fs1/files?path=weights%2Fsub%2Fempty&namespace=ns2",
                         }));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  const std::string bodies[] = {"abc", std::string(2000, 'b'), ""};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].body, bodies[i]) << i;
    EXPECT_EQ(sent[i].Header("Content-Type"), "application/octet-stream") << i;
    // A request with an empty body may come without a Content-Length, and that counts as 0 here.
    EXPECT_EQ(sent[i].Header("Content-Length").value_or("0"), std::to_string(bodies[i].size())) << i;
    EXPECT_EQ(sent[i].Header("Authorization"), std::string("Bearer ") + clustertest::kClusterToken);
  }
  EXPECT_NE(r.out.find("Uploaded Files"), std::string::npos) << r.out;
  // The positions of the headings are compared to fix the order of the columns. If "File Ref" is
  // missing the test stops before comparing.
  const auto path = r.out.find("Path"), size = r.out.find("Size"), ref = r.out.find("File Ref");
  ASSERT_NE(ref, std::string::npos) << r.out;
  EXPECT_LT(path, size);
  EXPECT_LT(size, ref);
  EXPECT_NE(r.out.find("weights/sub/b.bin"), std::string::npos);
  // The table gives the size in plain bytes, unlike the progress line, which shows this file as
  // 2.0 KiB.
  EXPECT_NE(r.out.find("2000"), std::string::npos);
}

// In a container or chroot without /proc, every file of the tree is still
// checked and sent.
TEST_F(NemoUploadNetnsTest, ATreeIsSentWhereNoProcIsMounted) {
  AnswerTree();
  auto r = testutil::runZrk(home.Dir(),
                            {"--without-proc", ZRK_BINARY, "cluster", "nemo", "fileset", "upload", "fs1", tree.string(),
                             "--remote-path", "weights/", "-c", "c1"},
                            {.env = Env(), .binary = ZRK_MOUNTNS_RUN});
  // The helper that hides /proc uses status 77 to say that it cannot do so on this machine. That
  // is a skip and not a failure.
  if (r.status == 77) GTEST_SKIP() << "no mount namespace without /proc here: " << r.err;
  // The sanitizers' own lines aside: their leak check at the end cannot run
  // without /proc, and says so.
  std::string err;
  // Lines that start with "==" are dropped and the others kept with their newline. For
  // "==1==x\nab\n" the first round ends at 6 and drops the line, the second runs from 7 to 9 and
  // keeps "ab\n", and then `at` is 10, the size, and the loop stops. A last line without a newline
  // ends at the size of the text.
  for (std::size_t at = 0; at < r.err.size();) {
    const std::size_t end = std::min(r.err.find('\n', at), r.err.size());
    if (!std::string_view(r.err).substr(at).starts_with("==")) err += r.err.substr(at, end + 1 - at);
    at = end + 1;
  }
  EXPECT_EQ(err, "");
#if !defined(__SANITIZE_ADDRESS__)
  // With the address sanitizer built in, the leak check that cannot run may change the exit
  // status, so the status is only compared without it.
  EXPECT_EQ(r.status, 0);
#endif
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "PUT /tarnwell/nemo/datasets/fs1/files?path=weights%2Fa.bin",
                             "PUT /tarnwell/nemo/datasets/fs1/files?path=weights%2Fsub%2Fb.bin",
                             "PUT /tarnwell/nemo/datasets/fs1/files?path=weights%2Fsub%2Fempty",
                         }));
  EXPECT_NE(r.out.find("weights/sub/b.bin"), std::string::npos) << r.out;
}

TEST_F(NemoUploadNetnsTest, ALinkOutOfTheTreeIsNamedAndNotSent) {
  AnswerTree();
  WriteText(t.Path() / "access.token", "secret-token");
  fs::create_symlink(t.Path() / "access.token", tree / "sub" / "leak");
  // A link that already led out of the tree when the plan was made is only a warning and the
  // status stays 0. The next test shows the other side: a file that was planned and then lost
  // makes the command fail.
  auto r = Run({"cluster", "nemo", "fileset", "upload", "fs1", tree.string(), "--remote-path", "weights/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: skipping " + (tree / "sub" / "leak").string() + ": it links outside " + tree.string() + "\n");
  EXPECT_EQ(SentLines().size(), 3u);
  for (const auto& sent : Sent()) EXPECT_EQ(sent.body.find("secret-token"), std::string::npos);
}

TEST_F(NemoUploadNetnsTest, AFileChangedAfterPlanningIsSentAsItIsNowOrNamedAsLeftOut) {
  // The stand-ins have the planned sizes: only where they are tells.
  const fs::path secret = t.Path() / "secret";
  WriteText(secret / "b.bin", std::string(2000, 's'));
  WriteText(secret / "empty", "");
  WriteText(secret / "link", "sss");
  WriteText(secret / "a.bin", "sss");
  // Puts a link to the stand-in of the same name in the place of `rel`.
  auto swapFor = [&](const std::string& rel) {
    // `rel` is copied, because the returned function is called long after this one has ended.
    // `secret` lives as long as the test and can be held by reference.
    return [&secret, rel](const fs::path& root) {
      fs::remove(root / rel);
      fs::create_symlink(secret / fs::path(rel).filename(), root / rel);
    };
  };
  // Saves `rel` again as editors do: a new file renamed over it.
  auto saveAgain = [](const std::string& rel, const std::string& content) {
    // The rename puts a different file under the old name. An upload that already has the old file
    // open goes on reading the old content.
    return [rel, content](const fs::path& root) {
      WriteText(root / (rel + ".new"), content);
      fs::rename(root / (rel + ".new"), root / rel);
    };
  };
  // Every file's upload has this path. The change is made only once, so it falls in the first
  // upload, that of a.bin, with the other three files still to come.
  const std::string firstUpload = std::string(clustertest::kTarnwell) + kFiles;
  const std::string b(2000, 'b');
  const struct {
    std::string what;
    std::string local;  // below the case's tree
    std::string when;   // the request during which the change happens
    std::function<void(const fs::path&)> change;
    // The status is 1 as soon as one planned file is left out, even though the others are sent.
    int status;
    std::vector<std::pair<std::string, std::string>> skipped;  // below the tree, why ("" for a link out of it)
    std::vector<std::pair<std::string, std::string>> sent;     // remote path, body
    std::string notUploaded = "";                              // "n of m" of the tree's files
    std::string refused = "";                                  // why the named file's upload fails
  } cases[] = {
      {"a file saved again",
       "",
       firstUpload,
       saveAgain("sub/b.bin", std::string(2000, 'n')),
       0,
       {},
       {{"a.bin", "abc"}, {"sub/b.bin", std::string(2000, 'n')}, {"sub/empty", ""}, {"sub/link", "abc"}}},
      {"a file saved again larger",
       "",
       firstUpload,
       saveAgain("sub/b.bin", std::string(3000, 'n')),
       0,
       {},
       {{"a.bin", "abc"}, {"sub/b.bin", std::string(3000, 'n')}, {"sub/empty", ""}, {"sub/link", "abc"}}},
      {"a file saved again smaller",
       "",
       firstUpload,
       saveAgain("sub/b.bin", "n"),
       0,
       {},
       {{"a.bin", "abc"}, {"sub/b.bin", "n"}, {"sub/empty", ""}, {"sub/link", "abc"}}},
      // a.bin is on its way when it is saved again: that upload keeps what
      // it opened, the link to it sends the new file.
      {"a linked file saved again",
       "",
       firstUpload,
       saveAgain("a.bin", "new"),
       0,
       {},
       {{"a.bin", "abc"}, {"sub/b.bin", b}, {"sub/empty", ""}, {"sub/link", "new"}}},
      {"a file removed",
       "",
       firstUpload,
       [](const fs::path& root) { fs::remove(root / "sub" / "b.bin"); },
       1,
       {{"sub/b.bin", "it no longer exists"}},
       {{"a.bin", "abc"}, {"sub/empty", ""}, {"sub/link", "abc"}},
       "1 of 4"},
      {"a file replaced by a directory",
       "",
       firstUpload,
       [](const fs::path& root) {
         // The old file has to go first, since a directory cannot be created under a name that is
         // taken.
         fs::remove(root / "sub" / "b.bin");
         fs::create_directory(root / "sub" / "b.bin");
       },
       1,
       {{"sub/b.bin", "it is now a directory"}},
       {{"a.bin", "abc"}, {"sub/empty", ""}, {"sub/link", "abc"}},
       "1 of 4"},
      {"a file replaced by a pipe",
       "",
       firstUpload,
       [](const fs::path& root) {
         fs::remove(root / "sub" / "b.bin");
         // ASSERT_EQ leaves the function with a plain return, which works here because the lambda
         // returns nothing.
         ASSERT_EQ(::mkfifo((root / "sub" / "b.bin").c_str(), 0600), 0);
       },
       1,
       {{"sub/b.bin", "it is not a regular file any more"}},
       {{"a.bin", "abc"}, {"sub/empty", ""}, {"sub/link", "abc"}},
       "1 of 4"},
      {"a file replaced by a socket",
       "",
       firstUpload,
       [](const fs::path& root) {
         fs::remove(root / "sub" / "b.bin");
         testkit::BindSocket(root / "sub" / "b.bin");
       },
       1,
       {{"sub/b.bin", "it is not a regular file any more"}},
       {{"a.bin", "abc"}, {"sub/empty", ""}, {"sub/link", "abc"}},
       "1 of 4"},
      {"a file swapped for a link",
       "",
       firstUpload,
       swapFor("sub/b.bin"),
       1,
       {{"sub/b.bin", ""}},
       {{"a.bin", "abc"}, {"sub/empty", ""}, {"sub/link", "abc"}},
       "1 of 4"},
      {"a directory swapped for a link",
       "",
       firstUpload,
       [&](const fs::path& root) {
         // The files' own names stay untouched and only the directory above them becomes a link. A
         // check of the last path component alone would miss this, and all three files below "sub"
         // have to be refused.
         fs::rename(root / "sub", root / "sub.old");
         fs::create_directory_symlink(secret, root / "sub");
       },
       1,
       {{"sub/b.bin", ""}, {"sub/empty", ""}, {"sub/link", ""}},
       {{"a.bin", "abc"}},
       "3 of 4"},
      {"a link of the tree pointed out of it",
       "",
       firstUpload,
       swapFor("sub/link"),
       1,
       {{"sub/link", ""}},
       {{"a.bin", "abc"}, {"sub/b.bin", b}, {"sub/empty", ""}},
       "1 of 4"},
      {"a link of the tree pointed at the tree itself",
       "",
       firstUpload,
       [](const fs::path& root) {
         // From "sub", ".." is the root of the tree, so this link does not lead out. It is refused
         // for being a directory, and the warning differs from the one for a link out of the tree.
         fs::remove(root / "sub" / "link");
         fs::create_directory_symlink("..", root / "sub" / "link");
       },
       1,
       {{"sub/link", "it is now a directory"}},
       {{"a.bin", "abc"}, {"sub/b.bin", b}, {"sub/empty", ""}},
       "1 of 4"},
      // Planned before the cluster is looked up; the named file is the
      // whole upload, so it fails.
      {"the named file swapped for a link",
       "a.bin",
       "/cluster/graphql",
       swapFor("a.bin"),
       1,
       {},
       {},
       "",
       "is a symbolic link"},
  };
  // Every case gets a directory of its own, "tree1", "tree2" and so on, since the changes spoil
  // the tree for the next one.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path root = t.Path() / ("tree" + std::to_string(++n));
    WriteText(root / "a.bin", "abc");
    WriteText(root / "sub" / "b.bin", b);
    WriteText(root / "sub" / "empty", "");
    fs::create_symlink("../a.bin", root / "sub" / "link");  // followed: it stays in the tree
    // Each upload is stored under the path it was sent to.
    Fake().SetResponder(
        [&c, root, changed = false](const testkit::RecordedRequest& req) mutable -> std::optional<testkit::Answer> {
          // `changed` belongs to the stored lambda and keeps its value from one request to the
          // next. The change is finished before the answer goes out, so the command cannot run
          // ahead of it.
          if (!changed && req.path == c.when) {
            c.change(root);
            changed = true;
          }
          if (req.method != "PUT") return std::nullopt;
          // Everything after the first "=" is taken as the path. This holds because these runs
          // pass no --namespace and the path is the only query parameter.
          std::string path = req.query.substr(req.query.find('=') + 1);
          for (std::size_t at; (at = path.find("%2F")) != std::string::npos;) path.replace(at, 3, "/");
          return testkit::Answer{200, clustertest::kJSONHeaders, R"({"data":{"path":")" + path + R"("}})"};
        });
    const std::string local = c.local.empty() ? root.string() : (root / c.local).string();
    // The record of requests goes on growing over all the cases, so only those from this index on
    // belong to the present one.
    const std::size_t before = Sent().size();
    auto r = Run({"cluster", "nemo", "fileset", "upload", "fs1", local});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    // The expected text is put together in the order of output: a warning per file left out, then
    // the count, or else the refusal of the named file. Comparing the whole text also rules out
    // further messages.
    std::string err;
    for (const auto& [rel, why] : c.skipped)
      err += "Warning: skipping " + (root / rel).string() + ": " + (why.empty() ? "it links outside " + local : why) +
             "\n";
    if (!c.notUploaded.empty()) err += "Error: " + c.notUploaded + " files not uploaded\n";
    if (!c.refused.empty())
      err += "Error: upload " + local + " to " + c.local + ": open " + local + ": " + c.refused + "\n";
    EXPECT_EQ(r.err, err) << c.what;
    // "path=sub%2Fb.bin bbb... 2000 bytes": a long body by its start and size.
    auto shown = [](std::string query, const std::string& body) {
      // The length is part of the text, so 2000 and 3000 bytes of "n" do not look alike, and a
      // failure message stays short.
      return query + " " +
             (body.size() <= 8 ? body : body.substr(0, 3) + "... " + std::to_string(body.size()) + " bytes");
    };
    const auto sent = Sent();
    std::vector<std::string> got, want;
    for (std::size_t i = before; i < sent.size(); ++i) {
      got.push_back(shown(sent[i].query, sent[i].body));
      EXPECT_EQ(sent[i].body.find('s'), std::string::npos) << c.what << ": " << got.back();  // no secret byte
    }
    for (const auto& [remote, body] : c.sent) {
      std::string query = "path=" + remote;
      // Only "/" needs encoding for the names used here: "sub/b.bin" becomes "sub%2Fb.bin".
      for (std::size_t at; (at = query.find('/')) != std::string::npos;) query.replace(at, 1, "%2F");
      want.push_back(shown(query, body));
      // What was stored is listed, also when some files were left out.
      EXPECT_NE(r.out.find(remote), std::string::npos) << c.what << ": " << r.out;
    }
    EXPECT_EQ(got, want) << c.what;
  }
  // The responder refers to `c`, an element of this function's table, so it has to be removed
  // before the function returns.
  Fake().SetResponder(nullptr);
}

TEST_F(NemoUploadNetnsTest, JSONListsTheStoredFiles) {
  AnswerStored("x", 3);
  auto r =
      Run({"cluster", "nemo", "fileset", "upload", "fs1", (tree / "a.bin").string(), "--remote-path", "/x", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The keys come in alphabetical order and the size is a number. The leading "/" of the remote
  // path is gone, just as in the plan.
  EXPECT_EQ(r.out, "[\n  {\n    \"file_ref\": \"ref-x\",\n    \"path\": \"x\",\n    \"size\": 3\n  }\n]\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"PUT /tarnwell/nemo/datasets/fs1/files?path=x"}));
}

TEST_F(NemoUploadNetnsTest, LocalFailuresComeBeforeAnyRequest) {
  // In the order of the walk this link comes after a.bin and sub/b.bin. They are not sent either,
  // because the whole tree is planned before anything goes out.
  fs::create_symlink(t.Path() / "gone", tree / "sub" / "dangling");
  const struct {
    std::string local, err;
  } cases[] = {
      {tree.string(), "Error: stat " + (tree / "sub" / "dangling").string() + ": no such file or directory\n"},
      {(tree / "sub" / "pipe").string(), "Error: " + (tree / "sub" / "pipe").string() + " is not a regular file\n"},
  };
  for (const auto& c : cases) {
    auto r = Run({"cluster", "nemo", "fileset", "upload", "fs1", c.local});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fake_->Requests().empty());  // not even the cluster look-up
}

// The first answer accepts a.bin and the second refuses sub/b.bin. A refusal by the server ends
// the run, unlike a local file that has changed, which is skipped while the rest goes on.
TEST_F(NemoUploadNetnsTest, TheFirstFailureStopsTheUpload) {
  AnswerStored("weights/a.bin", 3);
  Answer("PUT", kFiles, R"({"error":{"code":"quota","message":"fileset full","status":507}})", 507);
  auto r = Run({"cluster", "nemo", "fileset", "upload", "fs1", tree.string(), "--remote-path", "weights/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: upload " + (tree / "sub" / "b.bin").string() +
                       " to weights/sub/b.bin: tarnwell-web: HTTP 507 quota: fileset full\n");
  // a.bin was stored, yet no listing is printed once an upload has failed.
  EXPECT_EQ(r.out, "");
  // The third file is not tried.
  EXPECT_EQ(Sent().size(), 2u);
}

// A file written again in place, to another size, before its turn: it is
// sent whole as it is when it is opened, with that length.
TEST_F(NemoUploadNetnsTest, AFileThatChangedSizeSincePlanningIsSentAsItIsNow) {
  const fs::path b = tree / "sub" / "b.bin", empty = tree / "sub" / "empty";
  const struct {
    fs::path file;
    std::string content, query;
  } cases[] = {
      {b, std::string(2001, 'b'), "path=weights%2Fsub%2Fb.bin"},
      {b, std::string(10, 'b'), "path=weights%2Fsub%2Fb.bin"},
      {empty, "x", "path=weights%2Fsub%2Fempty"},
  };
  // Both files are put back at the start of every round, because the round before has changed one
  // of them.
  for (const auto& c : cases) {
    WriteText(b, std::string(2000, 'b'));
    WriteText(empty, "");
    // The first file's answer waits, so that the others can change meanwhile.
    Fake().On("PUT", std::string(clustertest::kTarnwell) + kFiles,
              testkit::Answer{200, clustertest::kJSONHeaders, R"({"data":{"path":"weights/a.bin"}})",
                              std::chrono::milliseconds(1500)});
    AnswerStored("weights/sub/b.bin", 2000);
    AnswerStored("weights/sub/empty", 0);
    const std::size_t before = Sent().size();
    testutil::Result r;
    // The command runs on a thread of its own, so that the test can change the files while it is
    // waiting. `r` is written there and must only be read after the join.
    std::thread run([&] {
      r = Run({"cluster", "nemo", "fileset", "upload", "fs1", tree.string(), "--remote-path", "weights/"});
    });
    // This waits up to 10 seconds (400 times 25 ms) for the first upload to arrive. Its answer is
    // then held back for 1.5 seconds, and the file has to be rewritten within that time.
    for (int i = 0; i < 400 && Sent().size() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    WriteText(c.file, c.content);
    run.join();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto sent = Sent();
    // Earlier rounds sent the same query, so the search starts at the first request of this one.
    const auto it = std::find_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                                 [&](const auto& req) { return req.query.find(c.query) != std::string::npos; });
    ASSERT_NE(it, sent.end());
    EXPECT_EQ(it->body, c.content);
  }
}

TEST_F(NemoUploadNetnsTest, WrongArgumentsAndMissingClusterAreRefused) {
  auto one = Run({"cluster", "nemo", "fileset", "upload", "fs1"});
  EXPECT_EQ(one.status, 1);
  EXPECT_TRUE(one.err.starts_with("Error: accepts 2 arg(s), received 1\n")) << one.err;
  // The last argument keeps Run from adding the cluster flag by itself.
  auto noCluster = Run({"cluster", "nemo", "fileset", "upload", "fs1", tree.string()}, std::nullopt, false);
  EXPECT_EQ(noCluster.status, 1);
  EXPECT_EQ(noCluster.err, "Error: required flag(s) \"cluster\" not set\n");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NemoUploadNetnsTest, ATerminalGetsOneFinishedLinePerFile) {
  AnswerTree();
  PtyRun run(TreeArgs(), PtyEnv());
  auto r = run.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  // The lines are searched for and not compared as a whole, because redraws may come in between
  // and their number depends on timing. 2000 bytes are 1.95 KiB, shown as 2.0.
  for (const std::string line :
       {"\r\x1b[K[1/3] weights/a.bin  3 B / 3 B  100%\n", "\r\x1b[K[2/3] weights/sub/b.bin  2.0 KiB / 2.0 KiB  100%\n",
        "\r\x1b[K[3/3] weights/sub/empty  0 B / 0 B  100%\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  EXPECT_TRUE(r.err.starts_with("\r\x1b[K[1/3] weights/a.bin  ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("0 B / 0 B  100%\n")) << r.err;
  // Redraws only go back to the start of the line, so there is exactly one newline per file.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3);
  EXPECT_NE(r.out.find("Uploaded Files"), std::string::npos);
}

// The terminal alone does not bring the progress line: --json turns it off there as well.
TEST_F(NemoUploadNetnsTest, JSONOnATerminalDrawsNothing) {
  AnswerTree();
  PtyRun run(TreeArgs({"--json"}), PtyEnv());
  auto r = run.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("[\n")) << r.out;
}

// The file had been sent in full when the refusal came, so its line ends at 100%. The newline
// after it keeps the error from being written on the same line.
TEST_F(NemoUploadNetnsTest, AFailureOnATerminalEndsTheLineBeforeTheError) {
  Answer("PUT", kFiles, R"({"error":{"code":"denied","message":"no","status":403}})", 403);
  PtyRun run(TreeArgs(), PtyEnv());
  auto r = run.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("\r\x1b[K[1/3] weights/a.bin  3 B / 3 B  100%\nError: upload " +
                              (tree / "a.bin").string() + " to weights/a.bin: tarnwell-web: HTTP 403 denied: no\n"))
      << r.err;
}

TEST_F(NemoUploadNetnsTest, CtrlCEndsTheLineAndTheCommand) {
  // The answer is held for 60 seconds, so a command that ends much earlier can only have been
  // ended by the signal.
  Fake().On("PUT", std::string(clustertest::kTarnwell) + kFiles,
            testkit::Answer{200, clustertest::kJSONHeaders, R"({"data":{"path":"x"}})", std::chrono::seconds(60)});
  PtyRun run(TreeArgs(), PtyEnv());
  const auto before = std::chrono::steady_clock::now();
  bool arrived = false;
  // The signal has to wait until the upload is under way. Sent sooner, it could arrive before any
  // progress line is drawn, and the expected output would differ.
  while (!arrived && std::chrono::steady_clock::now() - before < std::chrono::seconds(60)) {
    for (const auto& req : fake_->Requests()) arrived = arrived || req.method == "PUT";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(arrived);
  run.Interrupt();
  auto r = run.Wait();
  EXPECT_EQ(r.status, 1);
  // The clock started before the wait for the request, so start-up is included. Staying under 50
  // seconds shows that the command did not wait for the 60-second answer.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(50));
  EXPECT_TRUE(r.err.ends_with("\r\x1b[K[1/3] weights/a.bin  3 B / 3 B  100%\nError: upload " +
                              (tree / "a.bin").string() + " to weights/a.bin: context canceled\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zrk::cmd
