#include "core/file/file.hpp"
#include "core/file/tests/lockers.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file/tree.hpp"
#include "testing/other_user.hpp"
#include "testing/read_only.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::file {
namespace {

namespace fs = std::filesystem;

using testkit::InMountNs;
using testkit::ModeOf;
using testkit::TempDir;
using testkit::WriteText;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string readPlain(const fs::path& p) {
  auto r = ReadFile(p);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : "";
}

TEST(Files, MakeDirsCreatesPrivateParents) {
  TempDir t;
  fs::path deep = t.Path() / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirs(deep));
  for (const auto& d : {t.Path() / "a", t.Path() / "a" / "b", deep}) EXPECT_EQ(ModeOf(d), 0700u) << d;

  // An existing directory is accepted as it is.
  fs::create_directory(t.Path() / "open");
  fs::permissions(t.Path() / "open", fs::perms(0755));
  ASSERT_TRUE(MakeDirs(t.Path() / "open"));
  EXPECT_EQ(ModeOf(t.Path() / "open"), 0755u);

  // A file in the way.
  WriteText(t.Path() / "file", "x");
  auto s = MakeDirs(t.Path() / "file" / "sub");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "mkdir " + (t.Path() / "file").string() + ": not a directory");
}

TEST(Files, ErrnoTexts) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"}, {EACCES, "permission denied"},    {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},          {EROFS, "read-only file system"}, {EEXIST, "file exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrnoText(c.err), c.text) << c.err;

  Error e = PathError("open", "/nonexist", ENOENT);
  EXPECT_EQ(e.Text(), "open /nonexist: no such file or directory");
  EXPECT_TRUE(IsNotExist(Error::Wrap("reading JSON file", e)));
  EXPECT_FALSE(IsNotExist(PathError("open", "/x", EACCES)));
  EXPECT_FALSE(IsNotExist(Error::New("open /x: no such file or directory")));
}

TEST(Files, ReadMissingFile) {
  TempDir t;
  auto r = ReadFile(t.Path() / "none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_EQ(r.error().Text(), "open " + (t.Path() / "none").string() + ": no such file or directory");

  auto d = ReadFile(t.Path());
  ASSERT_FALSE(d);
  EXPECT_FALSE(IsNotExist(d.error()));
  EXPECT_EQ(d.error().Text(), "read " + t.Path().string() + ": is a directory");
}

// A store's file read where a FIFO, a socket or a device stands ends at once.
TEST(Files, StoreFilesThatAreNoRegularFilesAreRefusedAtOnce) {
  TempDir t;
  const fs::path fifo = t.Path() / "fifo", socket = t.Path() / "socket", file = t.Path() / "file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testkit::BindSocket(socket);
  testkit::WriteText(file, "text");
  const struct {
    fs::path path;
    std::string want;
  } cases[] = {
      {fifo, "read " + fifo.string() + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {socket, "open " + socket.string() + ": no such device or address"},
      {t.Path(), "read " + t.Path().string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto r = ReadStoreFile(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ(ReadStoreFile(file).value_or(""), "text");
}

TEST(Files, ReadUpToStopsAtTheLimit) {
  TempDir t;
  const std::string text(40000, 'k');
  WriteText(t.Path() / "f", text);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{39999}, std::size_t{40000},
                            std::size_t{99999}}) {
    auto r = ReadFileUpTo(t.Path() / "f", limit);
    ASSERT_TRUE(r) << limit;
    EXPECT_EQ(*r, text.substr(0, limit)) << limit;
  }
  // A device without end is read only as far as asked.
  auto z = ReadFileUpTo("/dev/zero", 70000);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->size(), 70000u);
  auto missing = ReadFileUpTo(t.Path() / "none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (t.Path() / "none").string() + ": no such file or directory");
}
TEST(Files, UserFilesStopAtTheirBound) {
  TempDir t;
  WriteText(t.Path() / "eight", "12345678");
  WriteText(t.Path() / "nine", "123456789");
  WriteText(t.Path() / "empty", "");
  const struct {
    fs::path path;
    std::size_t limit;
    std::string want;  // the content, or the error
    bool ok;
  } cases[] = {
      {t.Path() / "eight", 8, "12345678", true},
      {t.Path() / "empty", 8, "", true},
      {t.Path() / "nine", 8, "read " + (t.Path() / "nine").string() + ": larger than 8 bytes", false},
      // A source whose size says nothing is stopped one byte past the bound.
      {"/dev/zero", 2048, "read /dev/zero: larger than 2 KiB", false},
      {t.Path(), 8, "read " + t.Path().string() + ": is a directory", false},
      {t.Path() / "none", 8, "open " + (t.Path() / "none").string() + ": no such file or directory", false},
  };
  for (const auto& c : cases) {
    auto r = ReadUserFile(Context::Background(), c.path, c.limit);
    ASSERT_EQ(r.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *r : r.error().Text(), c.want) << c.path;
  }
  EXPECT_EQ(SizeText(kUserFileLimit), "64 MiB");
  EXPECT_EQ(SizeText(65536), "64 KiB");
  EXPECT_EQ(SizeText(1000), "1000 bytes");
}

TEST(Files, UserFilesHoldTheRealBound) {
  TempDir t;
  // A sparse file far past the bound is refused by its size, before a read.
  const fs::path sparse = t.Path() / "sparse";
  WriteText(sparse, "");
  fs::resize_file(sparse, std::uintmax_t{2} << 30);
  auto big = ReadUserFile(Context::Background(), sparse);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "read " + sparse.string() + ": larger than 64 MiB");

  // The process's standard input is read from its descriptor, fed here by
  // a device without end.
  const int saved = ::dup(STDIN_FILENO);
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(saved, 0);
  ASSERT_GE(zero, 0);
  ASSERT_EQ(::dup2(zero, STDIN_FILENO), STDIN_FILENO);
  auto in = ReadUserInput(Context::Background(), std::cin, 100000);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(zero);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().Text(), "read standard input: larger than 100000 bytes");
}

TEST(Files, UserInputFromAStream) {
  std::istringstream fits("{\"a\":1}"), over(std::string(100, 'x'));
  auto r = ReadUserInput(Context::Background(), fits, 8);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "{\"a\":1}");
  auto big = ReadUserInput(Context::Background(), over, 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "read standard input: larger than 99 bytes");
}

TEST(Files, TheContextEndsAReadThatWaits) {
  TempDir t;
  // A FIFO no one writes to, and a pipe whose writer stays silent: both
  // would wait for ever.
  const fs::path fifo = t.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  for (const bool useFifo : {true, false}) {
    const Context ctx = Context::Background().WithCancel();
    std::thread cancel([ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ctx.Cancel();
    });
    auto r = useFifo ? ReadUserFile(ctx, fifo) : ReadFdUpTo(ctx, p[0], "the pipe", 10);
    cancel.join();
    ASSERT_FALSE(r) << useFifo;
    EXPECT_TRUE(r.error().Has<ContextCanceled>());
    EXPECT_EQ(r.error().Text(),
              useFifo ? "read " + fifo.string() + ": context canceled" : "read the pipe: context canceled");
  }
  // A context that has ended already reads nothing.
  const Context done = Context::Background().WithCancel();
  done.Cancel();
  WriteText(t.Path() / "f", "x");
  EXPECT_FALSE(ReadUserFile(done, t.Path() / "f"));
  ::close(p[0]);
  ::close(p[1]);
}

TEST(Files, AtomicWriteModes) {
  struct Case {
    const char* name;
    int oldMode;  // -1: no old file
    FileMode mode;
    unsigned want;
  };
  const Case cases[] = {
      {"new private", -1, kPrivate, 0600},          {"new keep", -1, kKeepMode, 0600},
      {"replace private", 0644, kPrivate, 0600},    {"replace keep", 0640, kKeepMode, 0640},
      {"new executable", -1, FileMode{0755}, 0755}, {"replace with explicit bits", 0600, FileMode{0644}, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path p = t.Path() / "f.txt";
    if (c.oldMode >= 0) {
      WriteText(p, "old content that is longer");
      fs::permissions(p, fs::perms(c.oldMode));
    }
    ASSERT_TRUE(WriteFileAtomic(p, "new", c.mode));
    EXPECT_EQ(readPlain(p), "new");
    EXPECT_EQ(ModeOf(p), c.want);
    EXPECT_EQ(entries(t.Path()), std::set<std::string>{"f.txt"});  // no temporary file left
  }
}

TEST(Files, FailedWriteKeepsOldFile) {
  TempDir t;
  fs::path p = t.Path() / "config.json";
  WriteText(p, "old");

  // A write that the file-size limit cuts short.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ign, &old);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto s = WriteFileAtomic(p, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "write " + p.string() + ": file too large");
  EXPECT_EQ(readPlain(p), "old");
  EXPECT_EQ(entries(t.Path()), std::set<std::string>{"config.json"});

  // A directory where the file should be: the rename fails.
  fs::create_directory(t.Path() / "dir");
  WriteText(t.Path() / "dir" / "inside", "kept");
  s = WriteFileAtomic(t.Path() / "dir", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "rename " + (t.Path() / "dir").string() + ": is a directory");
  EXPECT_EQ(readPlain(t.Path() / "dir" / "inside"), "kept");
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"config.json", "dir"}));

  // No directory to write in.
  s = WriteFileAtomic(t.Path() / "none" / "f", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "open " + (t.Path() / "none" / "f").string() + ": no such file or directory");
}

TEST(Files, FailedWritesInReadOnlyDirectory) {
  TempDir t;
  fs::path p = t.Path() / "f";
  WriteText(p, "old");
  WriteText(t.Path() / "sub" / "g", "g");
  testkit::ReadOnlyMount ro(t.Path());
  if (!InMountNs()) GTEST_SKIP() << ro.Why();
  ASSERT_TRUE(ro.Ok()) << ro.Why();

  auto s = WriteFileAtomic(p, "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "write " + p.string() + ": create a file in " + t.Path().string() + ": read-only file system");
  EXPECT_EQ(readPlain(p), "old");

  s = RemoveFile(p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "remove " + p.string() + ": read-only file system");
  EXPECT_TRUE(fs::exists(p));

  s = MakeDirs(t.Path() / "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "mkdir " + (t.Path() / "new").string() + ": read-only file system");

  s = RemoveAll(t.Path() / "sub");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "remove " + (t.Path() / "sub").string() + ": read-only file system");

  // Nothing can be written there, so nothing written needs the lock: the
  // work goes on without one.
  auto lock = Lock::Acquire(t.Path(), Context::Background());
  ASSERT_TRUE(lock) << lock.error().Text();
  EXPECT_FALSE(lock->Held());
}

TEST(Files, ConcurrentWritersNeverTearTheFile) {
  TempDir t;
  fs::path p = t.Path() / "config.json";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(WriteFileAtomic(p, a));

  std::atomic<bool> failed{false};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i)
      if (!WriteFileAtomic(p, text)) failed = true;
  };
  std::thread w1(writer, std::cref(a)), w2(writer, std::cref(b));
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    auto r = ReadFile(p);
    if (!r || (*r != a && *r != b)) ++torn;
  }
  w1.join();
  w2.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entries(t.Path()), std::set<std::string>{"config.json"});
}

TEST(Files, WriteThroughSymbolicLinkKeepsTheLink) {
  TempDir t;
  fs::create_directories(t.Path() / "real");
  fs::path target = t.Path() / "real" / "config.json";
  WriteText(target, "old");
  fs::permissions(target, fs::perms(0640));
  // A relative link to a relative link.
  fs::create_symlink("real/config.json", t.Path() / "hop");
  fs::create_symlink("hop", t.Path() / "config.json");

  ASSERT_TRUE(WriteFileAtomic(t.Path() / "config.json", "new", kKeepMode));
  EXPECT_TRUE(fs::is_symlink(t.Path() / "config.json"));
  EXPECT_TRUE(fs::is_symlink(t.Path() / "hop"));
  EXPECT_EQ(readPlain(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"config.json", "hop", "real"}));
  EXPECT_EQ(entries(t.Path() / "real"), std::set<std::string>{"config.json"});

  // A dangling link: its target is made.
  fs::create_symlink(t.Path() / "real" / "later", t.Path() / "dangling");
  ASSERT_TRUE(WriteFileAtomic(t.Path() / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(t.Path() / "dangling"));
  EXPECT_EQ(readPlain(t.Path() / "real" / "later"), "made");
}

TEST(Files, StaleTemporariesAreRemoved) {
  TempDir t;
  const std::string stale = std::string(kTempPrefix) + "refresh.token.AbC123";
  const std::string otherFile = std::string(kTempPrefix) + "config.json.XyZ789";
  const std::string live = std::string(kTempPrefix) + "refresh.token.LiVe00";
  WriteText(t.Path() / stale, "half a token");
  WriteText(t.Path() / otherFile, "{");
  WriteText(t.Path() / live, "being written");
  WriteText(t.Path() / ".zrk-tmpfoo", "not a temporary");
  // A live writer holds the lock of its temporary.
  int liveFd = ::open((t.Path() / live).c_str(), O_RDONLY);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

  ASSERT_TRUE(WriteFileAtomic(t.Path() / "refresh.token", "r"));
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"refresh.token", otherFile, live, ".zrk-tmpfoo"}));

  ASSERT_TRUE(RemoveTemporaries(t.Path()));
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"refresh.token", live, ".zrk-tmpfoo"}));

  ::close(liveFd);  // the writer died
  ASSERT_TRUE(RemoveTemporaries(t.Path()));
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"refresh.token", ".zrk-tmpfoo"}));
  EXPECT_TRUE(RemoveTemporaries(t.Path() / "none"));
}

// What writers killed before their rename left, for the one caller that can
// still use it; the temporary of a live writer is not read.
TEST(Files, StaleTemporariesOfOneFileAreReadNewestFirst) {
  TempDir t;
  const fs::path target = t.Path() / "refresh.token";
  const std::string older = std::string(kTempPrefix) + "refresh.token.Old000";
  const std::string newer = std::string(kTempPrefix) + "refresh.token.New000";
  const std::string live = std::string(kTempPrefix) + "refresh.token.LiVe00";
  const std::string otherFile = std::string(kTempPrefix) + "access.token.AbC123";
  WriteText(t.Path() / older, "r-older");
  WriteText(t.Path() / newer, "r-newer");
  WriteText(t.Path() / live, "being written");
  WriteText(t.Path() / otherFile, "a");
  const struct timespec times[] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t.Path() / older).c_str(), times, 0), 0);
  int liveFd = ::open((t.Path() / live).c_str(), O_RDONLY);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

  auto left = ReadStaleTemporaries(target);
  ASSERT_TRUE(left) << left.error().Text();
  EXPECT_EQ(*left, (std::vector<std::string>{"r-newer", "r-older"}));
  // Through a symbolic link, the temporaries of the file it names.
  fs::create_symlink("refresh.token", t.Path() / "link");
  EXPECT_EQ(ReadStaleTemporaries(t.Path() / "link").value_or(std::vector<std::string>{}).size(), 2u);

  ASSERT_TRUE(RemoveTemporariesOf(target));
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{live, otherFile, "link"}));
  ::close(liveFd);
  EXPECT_EQ(ReadStaleTemporaries(target).value_or(std::vector<std::string>{"?"}),
            (std::vector<std::string>{"being written"}));

  auto none = ReadStaleTemporaries(t.Path() / "none" / "refresh.token");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A prepared write has made its temporary before the data is known; dropped,
// it leaves nothing behind, and killed, it leaves an empty temporary.
TEST(Files, PendingWriteCommitsOrLeavesTheFileAsItWas) {
  TempDir t;
  const fs::path p = t.Path() / "refresh.token";
  WriteText(p, "old");
  {
    auto pending = PendingWrite::Prepare(p, 1 << 20);
    ASSERT_TRUE(pending) << pending.error().Text();
    const auto names = entries(t.Path());
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(names.begin()->starts_with(kTempPrefix));  // "." sorts first
    const fs::path tmp = t.Path() / *names.begin();
    EXPECT_EQ(fs::file_size(tmp), 0u);  // room taken, nothing a reader could mistake for a token
    EXPECT_EQ(ReadStaleTemporaries(p).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
  }
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"refresh.token"}));
  EXPECT_EQ(readPlain(p), "old");

  auto pending = PendingWrite::Prepare(p, 1 << 20, kPrivate);
  ASSERT_TRUE(pending) << pending.error().Text();
  ASSERT_TRUE(pending->Commit("new"));
  EXPECT_EQ(readPlain(p), "new");
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"refresh.token"}));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // the room not used is given back
  EXPECT_FALSE(pending->Commit("again"));
}

// A file streamed in under a name of its own: its temporaries are found by
// that name, stale ones swept as an atomic write's are, and the path itself
// is replaced, a link there included.
TEST(Files, PendingWriteOfTemporariesOfItsOwn) {
  TempDir t;
  const fs::path p = t.Path() / "prog";
  constexpr OwnTemporaries own{".prog-"};
  fs::create_symlink("elsewhere", p);
  WriteText(t.Path() / ".prog-Stale1", "partial");
  WriteText(t.Path() / ".prog-Live01", "partial");
  WriteText(t.Path() / ".prog-Longer1", "not one of its temporaries");
  WriteText(t.Path() / (std::string(kTempPrefix) + "prog.AbC123"), "an atomic write's");
  const int live = ::open((t.Path() / ".prog-Live01").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(RemoveTemporariesOf(p, own));
  EXPECT_EQ(entries(t.Path()),
            (std::set<std::string>{"prog", ".prog-Live01", ".prog-Longer1", std::string(kTempPrefix) + "prog.AbC123"}));

  auto pending = PendingWrite::Prepare(p, own, FileMode{.perm = 0700});
  ASSERT_TRUE(pending) << pending.error().Text();
  const fs::path tmp = pending->Temporary();
  EXPECT_TRUE(tmp.filename().string().starts_with(".prog-"));
  EXPECT_EQ(tmp.filename().string().size(), std::string_view(".prog-XXXXXX").size());
  ASSERT_TRUE(pending->Write("#!/bin/sh\n"));
  ASSERT_TRUE(pending->Write("exit 0\n"));
  // Locked while it is written: no sweep takes it away.
  ASSERT_TRUE(RemoveTemporariesOf(p, own));
  EXPECT_TRUE(fs::exists(tmp));
  ASSERT_TRUE(pending->Commit());
  EXPECT_FALSE(fs::is_symlink(p));
  EXPECT_EQ(readPlain(p), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(ModeOf(p), 0700u);
  EXPECT_FALSE(fs::exists(t.Path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(tmp));
  ::close(live);
}

// A sweep removes only regular files of this user: anything else by a
// temporary's name is left, and no failure.
TEST(Files, SweepsLeaveWhatIsNoRegularFileOfThisUser) {
  TempDir t;
  const std::string fifo = std::string(kTempPrefix) + "f.FiFo00";
  const std::string dir = std::string(kTempPrefix) + "f.DiR000";
  const std::string others = std::string(kTempPrefix) + "f.0ther0";
  std::set<std::string> left = {"f", fifo, dir};
  ASSERT_EQ(::mkfifo((t.Path() / fifo).c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(t.Path() / dir));
  // Only root can give a file away (CI runs as root).
  if (::geteuid() == 0) {
    WriteText(t.Path() / others, "another user's");
    ASSERT_EQ(::chown((t.Path() / others).c_str(), 65534, 65534), 0);
    left.insert(others);
  }
  EXPECT_TRUE(RemoveTemporaries(t.Path()));
  ASSERT_TRUE(WriteFileAtomic(t.Path() / "f", "x"));
  EXPECT_EQ(entries(t.Path()), left);
}

// On a full disk the room is refused when the write is prepared; what is
// reserved stays available to the commit however full the disk gets.
TEST(Files, PendingWriteOnAFullDisk) {
  TempDir t;
  const fs::path p = t.Path() / "f";
  WriteText(p, "old");
  testkit::SmallTmpfs small(t.Path(), 256 * 1024, false);
  if (!InMountNs()) GTEST_SKIP() << small.Why();
  ASSERT_TRUE(small.Ok()) << small.Why();

  auto pending = PendingWrite::Prepare(p, 64 * 1024);
  ASSERT_TRUE(pending) << pending.error().Text();
  ASSERT_TRUE(small.Fill());
  auto refused = PendingWrite::Prepare(t.Path() / "g", 64 * 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "write " + (t.Path() / "g").string() + ": no space left on device");
  EXPECT_EQ(WriteFileAtomic(p, std::string(64 * 1024, 'x')).error().Text(),
            "write " + p.string() + ": no space left on device");

  ASSERT_TRUE(pending->Commit(std::string(64 * 1024, 'n')));
  EXPECT_EQ(readPlain(p), std::string(64 * 1024, 'n'));
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"f", ".filler"}));
}

TEST(Files, LockExcludesOtherHolders) {
  TempDir t;
  const fs::path dir = t.Path() / "tokens";
  ASSERT_TRUE(MakeDirs(dir));
  auto held = Lock::Acquire(dir, Context::Background());
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_TRUE(held->Held());
  // The lock file, private, and nothing else.
  EXPECT_EQ(entries(dir), (std::set<std::string>{".lock"}));
  EXPECT_EQ(ModeOf(dir / ".lock"), 0600u);

  // Another holder (its own open file) waits; a context bounds the wait, and
  // a try does not wait at all.
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(50));
  auto second = Lock::Acquire(dir, ctx);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "context deadline exceeded");
  auto tried = Lock::TryAcquire(dir);
  ASSERT_TRUE(tried) << tried.error().Text();
  EXPECT_FALSE(tried->has_value());

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto l = Lock::Acquire(dir, Context::Background());
    got = l.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  { Lock release = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(got);
  tried = Lock::TryAcquire(dir);
  ASSERT_TRUE(tried) << tried.error().Text();
  EXPECT_TRUE(tried->has_value() && (*tried)->Held());

  ASSERT_TRUE(WriteFileAtomic(t.Path() / "file", "x"));
  const std::pair<fs::path, const char*> refusals[] = {{t.Path() / "none", "no such file or directory"},
                                                       {t.Path() / "file", "not a directory"}};
  for (const auto& [bad, reason] : refusals) {
    auto refused = Lock::Acquire(bad, Context::Background());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "open " + (bad / ".lock").string() + ": " + reason);
  }
}

TEST(Files, TemporaryNamesAndListings) {
  TempDir t;
  auto a = MakeTempDir(t.Path(), "run-");
  auto b = MakeTempDir(t.Path(), "run-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(ModeOf(*a), 0700u);
  auto f = MakeTempFile(*a, "secret-", ".yaml");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(fs::path(*f).parent_path(), fs::path(*a));
  const std::string name = fs::path(*f).filename().string();
  EXPECT_TRUE(name.starts_with("secret-") && name.ends_with(".yaml") && name.size() == 7 + 6 + 5) << name;
  EXPECT_EQ(ModeOf(*f), 0600u);
  EXPECT_EQ(readPlain(*f), "");

  WriteText(t.Path() / "b", "x");
  WriteText(t.Path() / "a", "x");
  auto names = ListDir(t.Path());
  ASSERT_TRUE(names) << names.error().Text();
  std::vector<std::string> want = {"a", "b", fs::path(*a).filename().string(), fs::path(*b).filename().string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*names, want);

  auto none = ListDir(t.Path() / "none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "open " + (t.Path() / "none").string() + ": no such file or directory");
  auto noDir = MakeTempDir(t.Path() / "none", "run-");
  ASSERT_FALSE(noDir);
  EXPECT_TRUE(noDir.error().Text().starts_with("mkdtemp " + (t.Path() / "none").string() + "/run-"))
      << noDir.error().Text();
}

// What stands at the lock file's path and cannot be opened as one (left by
// earlier builds, or made in its place) is replaced by a lock file, which
// then locks as any other.
TEST(Files, LockReplacesWhatStandsInPlaceOfItsFile) {
  struct Leftover {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Leftover> leftovers = {
      {"a directory with things in it",
       [](const fs::path& p) {
         ASSERT_TRUE(MakeDirs(p / "inside"));
         WriteText(p / "inside" / "f", "x");
       }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }},
      {"a link to a file elsewhere",
       [](const fs::path& p) {
         WriteText(p.parent_path().parent_path() / "elsewhere", "keep");
         fs::create_symlink(p.parent_path().parent_path() / "elsewhere", p);
       }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    TempDir t;
    const fs::path dir = t.Path() / "d";
    ASSERT_TRUE(MakeDirs(dir));
    leftover.make(dir / ".lock");
    auto held = Lock::Acquire(dir, Context::Background());
    ASSERT_TRUE(held) << held.error().Text();
    struct stat st {};
    ASSERT_EQ(::lstat((dir / ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto other = Lock::TryAcquire(dir);
    ASSERT_TRUE(other) << other.error().Text();
    EXPECT_FALSE(other->has_value());
    if (fs::exists(t.Path() / "elsewhere")) {
      EXPECT_EQ(readPlain(t.Path() / "elsewhere"), "keep");
    }
  }
}

// Many lockers at once, each round with a leftover in the lock file's place
// that all of them find and set out to replace: never two inside at once.
TEST(Files, LockHoldsWhileLockersReplaceALeftover) {
  TempDir t;
  const fs::path dir = t.Path() / "d";
  ASSERT_TRUE(MakeDirs(dir));
  const auto counts = locktest::LockAtOnce(dir, 8, 20, std::chrono::microseconds(200), [&] {
    fs::remove_all(dir / ".lock");
    fs::create_symlink(t.Path() / "gone", dir / ".lock");
  });
  EXPECT_EQ(counts.failures, 0);
  EXPECT_EQ(counts.overlaps, 0);
}

// As another user: a directory that can be written but not read locks; a
// lock file of root's in a directory of one's own is replaced, also with the
// removers' guard of root's beside it, and so is a folder of root's with a
// file in it, which the user cannot remove; a directory of root's is named
// with the one command that mends it.
TEST(Files, LockAsAnotherUser) {
  TempDir t;
  const fs::path mine = t.Path() / "mine";
  ASSERT_TRUE(MakeDirs(mine / "write-only"));
  ASSERT_TRUE(MakeDirs(mine / "roots-file"));
  WriteText(mine / "roots-file" / ".lock", "");
  ASSERT_TRUE(MakeDirs(mine / "roots-guard"));
  WriteText(mine / "roots-guard" / ".lock", "");
  WriteText(mine / "roots-guard" / ".lock.replace", "");
  ASSERT_TRUE(MakeDirs(mine / "roots-dir" / ".lock"));
  WriteText(mine / "roots-dir" / ".lock" / "inside", "");
  ASSERT_TRUE(MakeDirs(mine / "sudo" / "token_cache" / "default"));
  testkit::GiveTo(t.Path());
  fs::permissions(mine / "write-only", fs::perms(0300));
  // Left by a run under sudo: root's, as are the files in them.
  for (const char* name : {"roots-file/.lock", "roots-guard/.lock", "roots-guard/.lock.replace"}) {
    ASSERT_EQ(::lchown((mine / name).c_str(), 0, 0), 0);
    fs::permissions(mine / name, fs::perms(0600));
  }
  testkit::GiveTo(mine / "roots-dir" / ".lock", 0, 0);
  fs::permissions(mine / "roots-dir" / ".lock", fs::perms(0700));
  testkit::GiveTo(mine / "sudo" / "token_cache", 0, 0);
  const fs::path me = mine;

  const std::string failed = testkit::RunAsOtherUser([&]() -> std::string {
    std::string out;
    for (const char* name : {"write-only", "roots-file", "roots-guard", "roots-dir"}) {
      auto held = Lock::Acquire(me / name, Context::Background());
      if (!held || !held->Held()) out += std::string(name) + ": not held: " + (held ? "" : held.error().Text()) + "\n";
      struct stat st {};
      if (::lstat((me / name / ".lock").c_str(), &st) != 0 || st.st_uid != ::geteuid())
        out += std::string(name) + ": the lock file is not this user's\n";
      if (auto other = Lock::TryAcquire(me / name); !other || other->has_value())
        out += std::string(name) + ": a second holder got it\n";
    }
    const std::string chown = fmt::format("'sudo chown -R {}:{} ", testkit::kOtherUid, testkit::kOtherGid);
    const std::pair<fs::path, std::string> refusals[] = {
        {me / "sudo" / "token_cache" / "default",
         "open " + (me / "sudo" / "token_cache" / "default" / ".lock").string() +
             ": permission denied: " + (me / "sudo" / "token_cache").string() + " is owned by root (uid 0); run " +
             chown + (me / "sudo" / "token_cache").string() + "'"},
    };
    for (const auto& [dir, want] : refusals) {
      auto refused = Lock::Acquire(dir, Context::Background());
      if (refused) {
        out += dir.string() + ": locked\n";
      } else if (refused.error().Text() != want) {
        out += "got:  " + refused.error().Text() + "\nwant: " + want + "\n";
      }
    }
    return out;
  });
  EXPECT_EQ(failed, "");
}

// Run as root in another user's directory (sudo), all that is made there is
// that user's (lock files, written files, folders, temporaries), and what
// root left there before is given to the user when the store is locked:
// nothing of root's is in the way of the user's own runs.
TEST(Files, WhatRootMakesInAUsersStoreIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  const fs::path dir = t.Path() / "d";
  ASSERT_TRUE(MakeDirs(dir));
  testkit::GiveTo(dir);
  testkit::HomeFor home(dir);
  // Root's leftovers of an earlier run, and a folder of root's above a new one.
  WriteText(dir / "old.token", "x");
  WriteText(dir / ".lock.replace", "");
  WriteText(dir / "sub" / "file", "x");
  fs::create_symlink("/etc/hostname", dir / "link");
  {
    auto held = Lock::Acquire(dir, Context::Background());
    ASSERT_TRUE(held) << held.error().Text();
    ASSERT_TRUE(WriteFileAtomic(dir / "access.token", "t"));
    ASSERT_TRUE(MakeDirs(dir / "clusters" / "c1"));
    auto pending = PendingWrite::Prepare(dir / "refresh.token");
    ASSERT_TRUE(pending) << pending.error().Text();
    struct stat st {};
    ASSERT_EQ(::lstat(pending->Temporary().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testkit::kOtherUid) << "the temporary";
  }
  for (const char* name :
       {".lock", ".lock.replace", "old.token", "sub", "sub/file", "link", "access.token", "clusters", "clusters/c1"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, testkit::kOtherUid) << name;
    EXPECT_EQ(st.st_gid, testkit::kOtherGid) << name;
  }
  struct stat target {};
  ASSERT_EQ(::stat("/etc/hostname", &target), 0);
  EXPECT_EQ(target.st_uid, 0u) << "a link was followed";

  // A temporary of a killed write, now the user's, is swept by root too.
  WriteText(dir / ".zrk-tmp.refresh.token.abcdef", "r");
  testkit::GiveTo(dir / ".zrk-tmp.refresh.token.abcdef");
  ASSERT_TRUE(RemoveTemporaries(dir));
  EXPECT_FALSE(fs::exists(dir / ".zrk-tmp.refresh.token.abcdef"));
}

// Run as root in another user's store, nothing they planted there leads
// root to a folder or file of root's: a folder that is a link (a cluster
// token's, say) is refused by every function, root's files stay root's and
// as they were, and nothing is made among them. A link at a file that stays
// in the user's home is followed (their settings kept elsewhere in it).
TEST(Files, RootFollowsNoLinkOutOfAUsersStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  const fs::path roots = t.Path() / "roots";
  WriteText(roots / "sub" / "secret", "root's");
  fs::permissions(roots, fs::perms(0700));
  const fs::path home = t.Path() / "home";
  const fs::path dir = home / ".zrk" / "clusters";
  ASSERT_TRUE(MakeDirs(dir));
  fs::create_symlink(roots, dir / "c1");
  fs::create_symlink(roots / "sub" / "secret", dir / "token");
  WriteText(home / "dotfiles" / "settings", "old");
  fs::create_symlink("../dotfiles/settings", home / ".zrk" / "settings");
  testkit::GiveTo(home);
  testkit::HomeFor base(home);

  const std::string refused = "a link that zrk, run as root, does not follow";
  auto held = Lock::Acquire(dir / "c1", Context::Background());
  ASSERT_FALSE(held);
  EXPECT_THAT(held.error().Text(), ::testing::HasSubstr(refused));
  const std::vector<std::pair<const char*, Status>> refusals = {
      {"MakeDirs", MakeDirs(dir / "c1" / "new")},
      {"WriteFileAtomic in the folder", WriteFileAtomic(dir / "c1" / "token", "t")},
      {"WriteFileAtomic at a link out of the home", WriteFileAtomic(dir / "token", "t")},
      {"RemoveAll", RemoveAll(dir / "c1" / "sub")},
      {"RemoveTemporaries", RemoveTemporaries(dir / "c1")},
  };
  for (const auto& [name, status] : refusals) {
    ASSERT_FALSE(status) << name;
    EXPECT_THAT(status.error().Text(), ::testing::HasSubstr(refused)) << name;
  }
  auto read = ReadStoreFile(dir / "token");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().Text(), ::testing::HasSubstr(refused));
  EXPECT_FALSE(ReadStoreFile(dir / "c1" / "sub" / "secret"));

  EXPECT_EQ(entries(roots), (std::set<std::string>{"sub"}));
  EXPECT_EQ(testkit::ReadText(roots / "sub" / "secret"), "root's");
  for (const fs::path& p : {roots, roots / "sub", roots / "sub" / "secret"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << p;
  }

  ASSERT_TRUE(WriteFileAtomic(home / ".zrk" / "settings", "new"));
  EXPECT_EQ(testkit::ReadText(home / "dotfiles" / "settings"), "new");
  EXPECT_TRUE(fs::is_symlink(home / ".zrk" / "settings"));
}

// Run as root in another user's store, a file there with a second name (a
// hard link to a file of root's, which a host with fs.protected_hardlinks
// at 0 lets the user make; root makes it here) is neither read, nor taken
// as a temporary, nor given to the user.
TEST(Files, RootUsesNoHardLinkInAUsersStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  const fs::path roots = t.Path() / "roots";
  WriteText(roots / "secret", "root's");
  const fs::path home = t.Path() / "home";
  const fs::path dir = home / ".zrk" / "p";
  ASSERT_TRUE(MakeDirs(dir));
  testkit::GiveTo(home);
  testkit::HomeFor base(home);
  for (const char* name : {"access.token", ".zrk-tmp.refresh.token.abcdef", ".lock.replace"})
    fs::create_hard_link(roots / "secret", dir / name);

  auto read = ReadStoreFile(dir / "access.token");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().Text(), ::testing::HasSubstr("a file with 4 names (hard links), not used when run as root"));
  auto left = ReadStaleTemporaries(dir / "refresh.token");
  ASSERT_TRUE(left) << left.error().Text();
  EXPECT_THAT(*left, ::testing::IsEmpty());
  {
    auto held = Lock::Acquire(dir, Context::Background());
    ASSERT_TRUE(held) << held.error().Text();
  }
  struct stat st {};
  ASSERT_EQ(::stat((roots / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(testkit::ReadText(roots / "secret"), "root's");
}

// Run as root, a store that others may write, or whose folders belong to a
// third user, takes no sign-in; a home that only its user's own private
// group may also write (Debian's user private groups) is no such store.
// The user here is Debian's "backup", whose group is its own.
TEST(Files, PrivateStoreIsTheSessionUsersAndRootsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* pw = ::getpwnam("backup");
  if (!pw) GTEST_SKIP() << "no user backup";
  const uid_t user = pw->pw_uid;
  const gid_t own = pw->pw_gid;
  TempDir t;
  const fs::path home = t.Path() / "home";
  const fs::path dir = home / ".zrk" / "token_cache" / "default";
  struct Case {
    const char* name;
    unsigned homeMode;
    gid_t homeGroup;
    uid_t zrkOwner;
    std::string refusal;  // empty: none
    unsigned zrkMode = 0700;
  };
  const std::string who = fmt::format("backup (uid {})", user);
  // HOME may be anyone's and written by others, for root as for the user:
  // .zrk and what is below it decide.
  const std::vector<Case> cases = {
      {"the user's own", 0700, own, user, ""},
      {"written by the user's private group", 0770, own, user, ""},
      {"HOME written by another group", 0770, 100, user, ""},
      {"HOME written by anyone, sticky", 01777, own, user, ""},
      {"~/.zrk written by anyone", 0700, own, user,
       (home / ".zrk").string() + " (owned by " + who + ") can be written by other users", 0777},
      {"~/.zrk of a third user", 0700, own, 65533,
       (home / ".zrk").string() + " is owned by uid 65533, not by " + who + " or root"},
  };
  ASSERT_TRUE(MakeDirs(dir));
  testkit::HomeFor base(home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::GiveTo(home, user, own);
    testkit::GiveTo(home / ".zrk", c.zrkOwner, own);
    ASSERT_EQ(::chown(home.c_str(), user, c.homeGroup), 0);
    fs::permissions(home, fs::perms(c.homeMode));
    fs::permissions(home / ".zrk", fs::perms(c.zrkMode));
    Status s = CheckPrivateStore(dir);
    if (c.refusal.empty()) {
      EXPECT_TRUE(s) << s.error().Text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), c.refusal);
    }
  }
}

// Each entry under `dir` (itself as "."), with its owner, mode and content:
// what a test compares to see that nothing of root's changed.
std::map<std::string, std::string> stateOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  const auto one = [&](const fs::path& p, const std::string& name) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    out[name] = fmt::format("{}:{} {:o} {}", st.st_uid, st.st_gid, st.st_mode,
                            S_ISREG(st.st_mode) ? testkit::ReadExisting(p) : "");
  };
  one(dir, ".");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    one(it->path(), it->path().lexically_relative(dir).string());
  return out;
}

// Swaps two names of a folder (an exchange by rename) over and over until
// it goes, and leaves them as they were.
class Swapper {
 public:
  Swapper(const fs::path& dir, std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    thread_ = std::thread([this] {
      while (on_) (void)::renameat2(fd_, a_.c_str(), fd_, b_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~Swapper() { Stop(); }
  // Stops, and puts back what stood at `a` first (of inode `first`).
  void Stop(ino_t first = 0) {
    if (on_.exchange(false)) thread_.join();
    struct stat st {};
    if (first != 0 && ::fstatat(fd_, a_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino != first)
      (void)::renameat2(fd_, a_.c_str(), fd_, b_.c_str(), RENAME_EXCHANGE);
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  std::string a_, b_;
  int fd_ = -1;
  std::atomic<bool> on_{true};
  std::thread thread_;
};

// Run as root, a HOME whose path another user can change is refused by
// every call, naming the folder that lets them: here the user keeps
// swapping HOME, in a folder of theirs, with a link of theirs to root's own
// store, and nothing of root's is changed or read. A missing HOME's working
// folder is the one the process is in, whatever its path names meanwhile.
TEST(Files, RootUsesNoHomeAnotherUserCanReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  const fs::path roots = t.Path() / "roots";
  WriteText(roots / ".zrk" / "config.json", "root's");
  WriteText(roots / ".zrk" / "p" / "refresh.token", "root's token");
  fs::permissions(roots, fs::perms(0700));
  const fs::path user = t.Path() / "user";
  const fs::path home = user / "h";
  ASSERT_TRUE(MakeDirs(home / ".zrk" / "p"));
  fs::create_symlink(roots, user / "x");
  testkit::GiveTo(user);
  struct stat own {};
  ASSERT_EQ(::lstat(home.c_str(), &own), 0);
  const auto before = stateOf(roots);
  const std::string refusal = "HOME " + home.string() + " is not used when run as root: " + user.string() +
                              " is owned by nobody (uid 65534), not by root";
  {
    testkit::HomeFor base(home);
    std::vector<std::string> wrong;
    {
      Swapper swapper(user, "h", "x");
      for (int i = 0; i < 150 && stateOf(roots) == before; ++i) {
        const auto check = [&](const char* what, const Error& e) {
          if (e.Text().find(refusal) == std::string::npos) wrong.push_back(std::string(what) + ": " + e.Text());
        };
        if (auto held = Lock::Acquire(home / ".zrk", Context::Background()); held) {
          wrong.push_back("locked");
        } else {
          check("lock", held.error());
        }
        if (Status s = WriteFileAtomic(home / ".zrk" / "config.json", "x"); s) {
          wrong.push_back("written");
        } else {
          check("write", s.error());
        }
        if (auto r = ReadStoreFile(home / ".zrk" / "p" / "refresh.token"); r) {
          wrong.push_back("read: " + *r);
        } else {
          check("read", r.error());
        }
      }
      swapper.Stop(own.st_ino);
    }
    EXPECT_EQ(stateOf(roots), before);
    EXPECT_THAT(wrong, ::testing::IsEmpty());
  }

  // Without HOME, under sudo, the working folder: the sudo user's, whatever
  // "h" is now.
  char* saved = ::getenv("HOME");
  const std::string was = saved ? saved : "";
  char* savedSudo = ::getenv("SUDO_UID");
  const std::string wasSudo = savedSudo ? savedSudo : "";
  const fs::path cwd = fs::current_path();
  ASSERT_EQ(::chdir(home.c_str()), 0);
  ::unsetenv("HOME");
  ::setenv("SUDO_UID", std::to_string(testkit::kOtherUid).c_str(), 1);
  {
    Swapper swapper(user, "h", "x");
    for (int i = 0; i < 150 && stateOf(roots) == before; ++i) {
      auto held = Lock::Acquire(".zrk", Context::Background());
      EXPECT_TRUE(held) << held.error().Text();
      EXPECT_TRUE(WriteFileAtomic(fs::path(".zrk") / "p" / "access.token", "mine"));
    }
    swapper.Stop(own.st_ino);
  }
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  if (saved) ::setenv("HOME", was.c_str(), 1);
  if (savedSudo) {
    ::setenv("SUDO_UID", wasSudo.c_str(), 1);
  } else {
    ::unsetenv("SUDO_UID");
  }
  EXPECT_EQ(stateOf(roots), before);
  struct stat made {};
  ASSERT_EQ(::lstat((home / ".zrk" / "p" / "access.token").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, testkit::kOtherUid);

  // The other names another user could change, and the homes they cannot.
  const fs::path link = t.Path() / "link";
  const fs::path open = t.Path() / "open";
  const fs::path sticky = t.Path() / "sticky";
  const fs::path up = t.Path() / "up";
  ASSERT_TRUE(MakeDirs(t.Path() / "own" / "a"));
  ASSERT_TRUE(MakeDirs(open / "home"));
  // ".." after a link leads above its target: here into the user's folder,
  // where a name made normal by its text would be missing in root's.
  fs::create_symlink(t.Path() / "own" / "a", up);
  testkit::GiveTo(up);
  ASSERT_TRUE(MakeDirs(sticky / "home"));
  fs::create_symlink(t.Path() / "own", link);
  testkit::GiveTo(t.Path() / "own");
  testkit::GiveTo(link);
  testkit::GiveTo(sticky / "home");
  fs::permissions(open, fs::perms(0777));
  fs::permissions(sticky, fs::perms(01777));
  const std::vector<std::pair<fs::path, std::string>> homes = {
      {link, link.string() + " is a link of nobody (uid 65534), not of root"},
      {up / ".." / "missing", up.string() + " is a link of nobody (uid 65534), not of root"},
      {open / "home", open.string() + " (owned by root (uid 0)) can be written by other users"},
      {sticky / "missing", sticky.string() + " (owned by root (uid 0)) can be written by other users"},
      {sticky / "home", ""},
      {t.Path() / "own", ""},
  };
  for (const auto& [at, why] : homes) {
    SCOPED_TRACE(at.string());
    testkit::HomeFor base(at);
    Status s = MakeDirs(at / ".zrk");
    if (s) s = WriteFileAtomic(at / ".zrk" / "config.json", "{}");
    if (why.empty()) {
      ASSERT_TRUE(s) << s.error().Text();
      struct stat st {};
      ASSERT_EQ(::lstat((at / ".zrk" / "config.json").c_str(), &st), 0);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(),
                "HOME " + at.string() + " is not used when run as root: " + why + "; set HOME to a folder of root's");
    }
  }
}

// Under sudo -E on the host, HOME a folder of root's that others may write
// (the temporary folder that images for arbitrary uids give as HOME): the
// store there is sudo's user's, made for them or used as they left it.
TEST(Files, SudoKeepsItsUsersStoreInARootFolderOthersMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  char* saved = ::getenv("SUDO_UID");
  const std::string was = saved ? saved : "";
  ::setenv("SUDO_UID", std::to_string(testkit::kOtherUid).c_str(), 1);
  for (bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "the user's store there" : "no store yet");
    TempDir t;
    const fs::path home = t.Path() / "tmp";
    ASSERT_TRUE(MakeDirs(home));
    fs::permissions(home, fs::perms(01777));
    if (theirs) {
      WriteText(home / ".zrk" / "config.json", "theirs");
      ASSERT_EQ(::chown((home / ".zrk").c_str(), testkit::kOtherUid, testkit::kOtherUid), 0);
      ASSERT_EQ(::chown((home / ".zrk" / "config.json").c_str(), testkit::kOtherUid, testkit::kOtherUid), 0);
      fs::permissions(home / ".zrk", fs::perms(0700));
    }
    testkit::HomeFor base(home);
    if (theirs) {
      auto r = ReadStoreFile(home / ".zrk" / "config.json");
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, "theirs");
    }
    Status s = MakeDirs(home / ".zrk");
    if (s) s = WriteFileAtomic(home / ".zrk" / "config.json", "{}");
    ASSERT_TRUE(s) << s.error().Text();
    for (const char* name : {".zrk", ".zrk/config.json"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((home / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, testkit::kOtherUid) << name;
    }
  }
  if (saved) {
    ::setenv("SUDO_UID", was.c_str(), 1);
  } else {
    ::unsetenv("SUDO_UID");
  }
}

// Run as root in a user's store, while the user swaps a folder of root's
// there with a hard link to a file of root's (which a host with
// fs.protected_hardlinks at 0 lets them make; root makes it here), each
// lock gives root's folder to the user, and never root's file.
TEST(Files, RootGivesAwayOnlyWhatItChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  const fs::path secret = t.Path() / "roots" / "secret";
  WriteText(secret, "root's");
  fs::permissions(secret, fs::perms(0600));
  const fs::path home = t.Path() / "home";
  const fs::path store = home / ".zrk";
  ASSERT_TRUE(MakeDirs(store));
  testkit::GiveTo(home);
  ASSERT_TRUE(MakeDirs(store / "d"));
  fs::create_hard_link(secret, store / "f");
  testkit::HomeFor base(home);
  struct stat st {};
  int rounds = 0;
  {
    Swapper swapper(store, "d", "f");
    for (; rounds < 300; ++rounds) {
      auto held = Lock::Acquire(store, Context::Background());
      ASSERT_TRUE(held) << held.error().Text();
      ASSERT_EQ(::stat(secret.c_str(), &st), 0);
      if (st.st_uid != 0) break;
      (void)::lchown((store / "d").c_str(), 0, 0);  // root's again, whichever name it has now
      (void)::lchown((store / "f").c_str(), 0, 0);
    }
  }
  EXPECT_EQ(st.st_uid, 0u) << "given away in round " << rounds;
  EXPECT_EQ(testkit::ReadText(secret), "root's");
}

// A store that another user controls is no store of this user's: a .zrk
// that a third user made first in a sticky home (a service's HOME=/tmp) or
// in a home anyone may write (a container's volume), or their link there,
// or the user's own .zrk that others may write, is refused naming it and
// what to do (what the user may move away, they are told to), and nothing
// is read or written through what the third user put there; the user's
// own link (a .zrk kept with their dotfiles) is followed.
TEST(Files, AStoreAnotherUserControlsIsNotThisUsersStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kThird = 65533;
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  const fs::path notes = t.Path() / "mine" / "notes.json";
  WriteText(notes, "{}");
  testkit::GiveTo(t.Path() / "mine");
  const fs::path third = t.Path() / "third" / ".zrk";
  const fs::path link = t.Path() / "link" / ".zrk";
  const fs::path open = t.Path() / "open" / ".zrk";
  const fs::path dotfiles = t.Path() / "dotfiles" / ".zrk";
  const fs::path volume = t.Path() / "volume" / ".zrk";
  WriteText(volume / "config.json", "theirs");
  testkit::GiveTo(volume, kThird, kThird);
  fs::permissions(volume.parent_path(), fs::perms(0777));
  ASSERT_TRUE(MakeDirs(third));
  fs::create_symlink(notes, third / "config.json");
  ASSERT_TRUE(MakeDirs(t.Path() / "third" / "elsewhere"));
  ASSERT_TRUE(MakeDirs(link.parent_path()));
  fs::create_symlink(t.Path() / "third" / "elsewhere", link);
  ASSERT_TRUE(MakeDirs(open));
  ASSERT_TRUE(MakeDirs(t.Path() / "dotfiles" / "kept" / "zrk"));
  fs::create_symlink("kept/zrk", dotfiles);
  for (const char* home : {"third", "link"}) {
    testkit::GiveTo(t.Path() / home, kThird, kThird);
    ::chown((t.Path() / home).c_str(), 0, 0);
    fs::permissions(t.Path() / home, fs::perms(01777));
  }
  fs::permissions(third, fs::perms(0777));
  testkit::GiveTo(t.Path() / "open");
  fs::permissions(open, fs::perms(0777));
  testkit::GiveTo(t.Path() / "dotfiles");
  const std::string remedy = "; zrk keeps no session in another user's folder: use a HOME of your own";
  const std::vector<std::pair<fs::path, std::string>> stores = {
      {third, third.string() + " is owned by uid 65533, not by nobody (uid 65534)" + remedy},
      {volume, volume.string() +
                   " is owned by uid 65533, not by nobody (uid 65534); zrk keeps no session in another "
                   "user's folder: move it away ('mv " +
                   volume.string() + " " + volume.string() + ".uid65533') or use a HOME of your own"},
      {link, link.string() + " is a link of uid 65533, not of nobody (uid 65534); zrk follows no link another "
                             "user placed: use a HOME of your own"},
      {open, open.string() + " can be written by other users; run 'chmod go-w " + open.string() + "'"},
      {dotfiles, ""},
  };
  const std::string failed = testkit::RunAsOtherUser([&]() -> std::string {
    std::string out;
    for (const auto& [store, why] : stores) {
      ::setenv("HOME", store.parent_path().c_str(), 1);
      const auto expect = [&](const char* what, const std::optional<Error>& e) {
        const std::string got = e ? e->Text() : "";
        if (got.find(why) == std::string::npos || (why.empty() != !e))
          out += store.string() + ": " + what + ": " + (e ? got : "done") + "\n";
      };
      auto read = ReadStoreFile(store / "config.json");
      if (why.empty()) {
        expect("read", read || IsNotExist(read.error()) ? std::nullopt : std::optional<Error>(read.error()));
      } else {
        expect("read", read ? std::nullopt : std::optional<Error>(read.error()));
      }
      Status write = WriteFileAtomic(store / "config.json", "{\"x\":1}");
      expect("write", write ? std::nullopt : std::optional<Error>(write.error()));
      auto held = Lock::Acquire(store, Context::Background());
      expect("lock", held ? std::nullopt : std::optional<Error>(held.error()));
    }
    // The way out named: moved away, a .zrk of the user's own takes its place.
    ::setenv("HOME", volume.parent_path().c_str(), 1);
    if (::rename(volume.c_str(), (volume.string() + ".uid65533").c_str()) != 0) return out + "not moved away\n";
    if (Status s = MakeDirs(volume); !s) return out + "after the move: " + s.error().Text() + "\n";
    if (Status s = WriteFileAtomic(volume / "config.json", "mine"); !s)
      return out + "after the move: " + s.error().Text() + "\n";
    return out;
  });
  EXPECT_EQ(failed, "");
  EXPECT_EQ(testkit::ReadText(volume.string() + ".uid65533/config.json"), "theirs");
  EXPECT_EQ(testkit::ReadText(volume / "config.json"), "mine");
  EXPECT_EQ(testkit::ReadText(notes), "{}");
  EXPECT_EQ(testkit::ReadText(t.Path() / "dotfiles" / "kept" / "zrk" / "config.json"), "{\"x\":1}");
}

// Makes the calling process, a forked child, root of a user namespace of
// its own, as `unshare -r` does: uid and gid 0 there, mapped to what they
// were. Empty when done, else why not.
std::string enterOwnUserNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // A process that changed its uid keeps its /proc files root's otherwise.
  (void)::prctl(PR_SET_DUMPABLE, 1);
  if (::unshare(CLONE_NEWUSER) != 0) return "the kernel refuses a user namespace: " + ErrnoText(errno);
  const auto put = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return done;
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
      !put("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
    return "the namespace's maps could not be written";
  return ::geteuid() == 0 ? "" : "not root in the namespace";
}

// Where containers and user namespaces put a user's HOME, the store works:
// a volume of root's that anyone may write (0777, 2777), the home of the
// image's user (group 0, 0775) for an arbitrary uid of group 0 that has no
// name, and the user's own home for root of a user namespace of its own,
// where the host's folders are nobody's. The .zrk made there is the
// user's, 0700, and holds what is written.
TEST(Files, HomesOfContainersAndUserNamespacesKeepAStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kArbitrary = 1000680000;
  ASSERT_EQ(::getpwuid(kArbitrary), nullptr) << "uid " << kArbitrary << " has a name here";
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  struct Case {
    const char* name;
    uid_t owner;  // of HOME
    gid_t group;
    unsigned mode;
    uid_t uid;  // who runs
    gid_t gid;
    bool ownNamespace = false;  // as root of a user namespace of its own
  };
  const std::vector<Case> cases = {
      {"a volume of root's, 0777", 0, 0, 0777, testkit::kOtherUid, testkit::kOtherGid},
      {"a volume of root's, 2777", 0, 0, 02777, testkit::kOtherUid, testkit::kOtherGid},
      {"the image user's home, for a uid without a name", 65533, 0, 0775, kArbitrary, 0},
      {"the user's own home, as root of a user namespace", testkit::kOtherUid, testkit::kOtherGid, 0700,
       testkit::kOtherUid, testkit::kOtherGid, true},
  };
  std::string noNamespace;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path home = t.Path() / ("home" + std::to_string(i));
    ASSERT_TRUE(fs::create_directory(home));
    ASSERT_EQ(::chown(home.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(home.c_str(), c.mode), 0);
    const fs::path store = home / ".zrk";
    const std::string failed = testkit::RunAs(c.uid, c.gid, [&]() -> std::string {
      if (c.ownNamespace)
        if (std::string why = enterOwnUserNamespace(); !why.empty()) return "no namespace: " + why;
      ::setenv("HOME", home.c_str(), 1);
      if (Status s = MakeDirs(store); !s) return "mkdir: " + s.error().Text();
      if (Status s = WriteFileAtomic(store / "config.json", "{}"); !s) return "write: " + s.error().Text();
      auto held = Lock::Acquire(store, Context::Background());
      if (!held) return "lock: " + held.error().Text();
      auto read = ReadStoreFile(store / "config.json");
      if (!read) return "read: " + read.error().Text();
      return *read == "{}" ? "" : "read: " + *read;
    });
    if (failed.starts_with("no namespace: ")) {
      noNamespace = failed;
      continue;
    }
    EXPECT_EQ(failed, "");
    for (const fs::path& p : {store, store / "config.json"}) {
      struct stat st {};
      EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_uid, c.uid) << p;
    }
    EXPECT_EQ(fs::is_directory(store) ? ModeOf(store) & 0777 : 0u, 0700u);
  }
  if (!noNamespace.empty()) GTEST_SKIP() << noNamespace;
}

// The namespaces a uid 0 may run in: one that maps one id (unshare -r),
// one that maps a container's range (LXD, rootless Podman, pods with user
// namespaces: inside 0-65535, outside 100000-165535), one that maps its
// maker as 0 and a range of subordinate ids after it (unshare -r
// --map-auto), a host without /proc, where nothing tells, and the host.
enum class Ns { kOneId, kRange, kMapAuto, kNoProc, kHost };

// Runs `body` in a child: in a user namespace of its own, as root there
// (for kOneId, made by `invoker`, its only id; for kRange and kMapAuto, its
// maps written by this process, root of the host, as a container's runtime
// or newuidmap writes them; kMapAuto maps `invoker` as 0),
// or as the host's root with /proc unmounted, or as the host's root. For
// kRange and kMapAuto the namespace's temporary folder is its own, as a
// container's is (root's, 0755), with the test's folder `own` in it at its
// path: the host's sticky one would hold folders of owners it does not map,
// which may be anyone's. Empty when it held, "skip: …" when the machine
// cannot make the namespace.
std::string InNamespace(Ns ns, uid_t invoker, const fs::path& own, const std::function<std::string()>& body) {
  if (ns == Ns::kHost) return testkit::RunAs(0, 0, body);
  if (ns == Ns::kOneId)
    return testkit::RunAs(invoker, invoker, [&]() -> std::string {
      if (std::string why = enterOwnUserNamespace(); !why.empty()) return "skip: " + why;
      return body();
    });
  if (ns == Ns::kNoProc)
    return testkit::RunAs(0, 0, [&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::umount2("/proc", MNT_DETACH) != 0)
        return "skip: no mount namespace without /proc: " + ErrnoText(errno);
      return body();
    });
  // The child says its pid once in its namespace; this process writes its
  // maps, as a container's runtime does, and says when they stand.
  int up[2], down[2];
  if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return "pipe failed";
  const std::string map =
      ns == Ns::kRange ? std::string("0 100000 65536") : fmt::format("0 {} 1\n1 200000 65536\n", invoker);
  // The child is forked only once the mapper waits: a thread that is
  // still starting may hold a lock of the allocator, which the child would
  // wait on for ever.
  std::atomic<bool> waiting = false;
  std::thread mapper([&] {
    pid_t pid = 0;
    char done = '0';
    waiting = true;
    if (::read(up[0], &pid, sizeof pid) == sizeof pid) {
      const auto put = [&](const char* file) {
        const std::string at = fmt::format("/proc/{}/{}", pid, file);
        const int fd = ::open(at.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, map.data(), map.size()) == ssize_t(map.size());
        if (fd >= 0) ::close(fd);
        return written;
      };
      if (put("uid_map") && put("gid_map")) done = '1';
    }
    (void)!::write(down[1], &done, 1);
  });
  while (!waiting) std::this_thread::yield();
  std::string out = testkit::RunAs(0, 0, [&]() -> std::string {
    // The folder is held from inside the new mount namespace, whose mount
    // alone can be bound there.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "skip: no mount namespace: " + ErrnoText(errno);
    const int kept = ::open(own.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string from = fmt::format("/proc/self/fd/{}", kept);
    if (kept < 0 || ::mount("tmpfs", own.parent_path().c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        ::mkdir(own.c_str(), 0755) != 0 || ::mount(from.c_str(), own.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "skip: no temporary folder of the namespace's own: " + ErrnoText(errno);
    ::close(kept);
    if (::unshare(CLONE_NEWUSER) != 0) return "skip: the kernel refuses a user namespace: " + ErrnoText(errno);
    const pid_t me = ::getpid();
    char done = '0';
    if (::write(up[1], &me, sizeof me) != sizeof me || ::read(down[0], &done, 1) != 1 || done != '1')
      return "skip: the namespace's range could not be mapped";
    if (::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 || ::setresuid(0, 0, 0) != 0)
      return "skip: not root in the namespace: " + ErrnoText(errno);
    return body();
  });
  // A child that ended before it said its pid leaves the mapper at the end.
  ::close(up[1]);
  mapper.join();
  for (int fd : {up[0], down[0], down[1]}) ::close(fd);
  return out;
}

// `git status` in `dir`, reading nothing but the repository and writing
// nothing: "works", or "refused" with its exit status.
std::string GitStatus(const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::execlp("git", "git", "--no-optional-locks", "-C", dir.c_str(), "status", "--porcelain", nullptr);
    ::_exit(127);
  }
  int ws = 0;
  if (pid < 0 || ::waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return "git did not run";
  return WEXITSTATUS(ws) == 0 ? "works" : fmt::format("refused ({})", WEXITSTATUS(ws));
}

// Root of a container's user namespace, or of one it made itself, or a
// host's root without /proc, acts towards an owner its namespace maps as
// the host's root does: under sudo (SUDO_UID) with the user's HOME, or with
// HOME a volume of the user's, the store it makes is the user's, and the
// user's own commands go on with it after. An owner it does not map (a
// host's user, shown as the overflow id) is given nothing: a HOME that root
// may not write, or only they may, is refused in one line, one that others
// may write (a volume, the host's temporary folder) keeps root's own store,
// or under sudo sudo's user's, their own store there read and changed as
// theirs, and a folder or link of theirs in a folder others may write is no
// one's. A .zrk that is not sudo's user's there (a host user's, root's own)
// is neither used nor handed over. git's answer in the same home stands
// beside zrk's.
TEST(Files, RootOfANamespaceActsForTheOwnersItMaps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes user namespaces and their maps";
  constexpr uid_t kAda = 101000;        // the user: 1000 inside the container's range
  constexpr uid_t kOutside = 5000;      // a host user the range does not map
  constexpr uid_t kRangeRoot = 100000;  // the container's root, on the host
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  // What else stands on HOME's way or in it.
  enum class Layout {
    kPlain,
    kSquatted,      // a .zrk, 0777, that kOutside made first
    kSharedLink,    // HOME a link that kOutside put in a 1777 folder, to the folder
    kSharedFolder,  // the folder in one of kOutside's, in a 1777 folder
    kUsersStore,    // the user's own .zrk, 0700, with their settings and a token
    kRootsStore,    // root's own .zrk, 0700, with root's settings
  };
  struct Case {
    const char* name;
    Ns ns;
    uid_t owner;           // of HOME, on the host
    unsigned mode;         // of HOME
    bool sudo;             // SUDO_UID: the user's id as the namespace sees it
    uid_t inside;          // the user's id there
    std::string zrk, git;  // root's answers
    uid_t keeper = 0;      // on the host, whose what root made is
    Layout layout = Layout::kPlain;
  };
  const std::string unmapped =
      " is owned by nobody (uid 65534), whom this user namespace does not map: zrk, run as its root, can give them "
      "nothing; set HOME to a folder of root's";
  const std::string squatted =
      "/.zrk is owned by nobody (uid 65534), not by root; zrk keeps no session in another user's folder";
  const std::string theirLink =
      "/x is a link of nobody (uid 65534), whom this user namespace does not map, not of root";
  const std::string open = " can be written by other users";
  const std::string rootsRemedy = "; set HOME to a folder of root's";
  const std::string notMovable =
      "; zrk keeps no session in another user's folder: use a HOME of your own, or keep root's own HOME with 'sudo "
      "-H'";
  const std::string rootsFolder =
      "; zrk, run as root for them in a HOME others may write, hands over no folder of root's: move it away ('sudo mv ";
  const std::vector<Case> cases = {
      {"one id mapped, sudo -E", Ns::kOneId, kAda, 0700, true, 0, "works", "works", kAda},
      {"one id mapped, its own home", Ns::kOneId, kAda, 0700, false, 0, "works", "works", kAda},
      {"its maker and a range mapped, its own home", Ns::kMapAuto, kAda, 0700, false, 0, "works", "works", kAda},
      {"a container's range, sudo -E", Ns::kRange, kAda, 0700, true, 1000, "works", "works", kAda},
      {"a container's range, HOME a volume of the user's", Ns::kRange, kAda, 0700, false, 1000, "works",
       "refused (128)", kAda},
      {"a container's range, HOME of a user it does not map", Ns::kRange, kOutside, 0700, false, 0, unmapped,
       "refused (128)"},
      {"a container's range, HOME of a user it does not map, sudo -E", Ns::kRange, kOutside, 0700, true, 1000, unmapped,
       "refused (128)"},
      {"a container's range, HOME the host's temporary folder (1777)", Ns::kRange, 0, 01777, false, 0, "works",
       "refused (128)", kRangeRoot},
      {"a container's range, HOME a 0777 folder of a user it does not map", Ns::kRange, kOutside, 0777, false, 0,
       "works", "refused (128)", kRangeRoot},
      {"a container's range, HOME a 0777 folder of a user it does not map, sudo -E", Ns::kRange, kOutside, 0777, true,
       1000, "works", "refused (128)", kAda},
      {"a container's range, HOME a 0777 folder of a user it does not map with the user's store, sudo -E", Ns::kRange,
       kOutside, 0777, true, 1000, "works", "refused (128)", kAda, Layout::kUsersStore},
      {"a container's range, HOME the host's temporary folder (1777), sudo -E", Ns::kRange, 0, 01777, true, 1000,
       "works", "refused (128)", kAda},
      {"a container's range, HOME the host's temporary folder (1777) with the user's store, sudo -E", Ns::kRange, 0,
       01777, true, 1000, "works", "refused (128)", kAda, Layout::kUsersStore},
      {"a container's range, HOME a 0777 folder of a user it does not map with root's own store, sudo -E", Ns::kRange,
       kOutside, 0777, true, 1000, rootsFolder, "refused (128)", 0, Layout::kRootsStore},
      {"a container's range, HOME a 0775 folder of a user it does not map", Ns::kRange, kOutside, 0775, false, 0,
       unmapped, "refused (128)"},
      {"a container's range, HOME the host's temporary folder with a .zrk of a user it does not map", Ns::kRange, 0,
       01777, false, 0, squatted + ": set HOME to a folder of root's", "refused (128)", 0, Layout::kSquatted},
      {"a container's range, HOME the host's temporary folder with a .zrk of a user it does not map, sudo -E",
       Ns::kRange, 0, 01777, true, 1000, notMovable, "refused (128)", 0, Layout::kSquatted},
      {"a container's range, HOME a link of a user it does not map in a 1777 folder", Ns::kRange, kAda, 0777, false, 0,
       theirLink, "refused (128)", 0, Layout::kSharedLink},
      {"the host's root, HOME a link of another user in a 1777 folder", Ns::kHost, kAda, 0777, false, 0,
       " (owned by root (uid 0))" + open, "refused (128)", 0, Layout::kSharedLink},
      {"a container's range, HOME in a folder of a user it does not map in a 1777 folder", Ns::kRange, kAda, 0700,
       false, 0, " (owned by nobody (uid 65534))" + open + rootsRemedy, "refused (128)", 0, Layout::kSharedFolder},
      {"no /proc, sudo -E", Ns::kNoProc, kAda, 0700, true, kAda, "works", "works", kAda},
      {"no /proc, HOME a volume of the user's", Ns::kNoProc, kAda, 0700, false, kAda, "works", "refused (128)", kAda},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = t.Path() / fmt::format("home-{}", &c - cases.data());
    ASSERT_TRUE(fs::create_directories(home / ".git"));
    WriteText(home / ".git" / "HEAD", "ref: refs/heads/main\n");
    ASSERT_TRUE(fs::create_directory(home / ".git" / "objects"));
    ASSERT_TRUE(fs::create_directory(home / ".git" / "refs"));
    testkit::GiveTo(home, c.owner, c.owner);
    fs::permissions(home, static_cast<fs::perms>(c.mode));
    const fs::path store = home / ".zrk";
    if (c.layout == Layout::kSquatted) {
      ASSERT_TRUE(fs::create_directory(store));
      testkit::GiveTo(store, kOutside, kOutside);
      fs::permissions(store, fs::perms(0777));
    }
    if (c.layout == Layout::kUsersStore || c.layout == Layout::kRootsStore) {
      WriteText(store / "config.json", "{\"default\":{\"corvane_url\":\"https://kept.example\"}}");
      WriteText(store / "default" / "refresh.token", "kept");
      const uid_t keeper = c.layout == Layout::kUsersStore ? kAda : kRangeRoot;
      testkit::GiveTo(store, keeper, keeper);
      fs::permissions(store, fs::perms(0700));
    }
    const auto kept = stateOf(store);
    fs::path given = home;  // HOME
    if (c.layout == Layout::kSharedLink || c.layout == Layout::kSharedFolder) {
      const fs::path shared = t.Path() / fmt::format("shared-{}", &c - cases.data());
      ASSERT_TRUE(fs::create_directory(shared));
      fs::permissions(shared, fs::perms(01777));
      given = shared / "x";
      if (c.layout == Layout::kSharedLink) {
        fs::create_directory_symlink(home, given);
        ASSERT_EQ(::lchown(given.c_str(), kOutside, kOutside), 0);
      } else {
        ASSERT_TRUE(fs::create_directory(given));
        ASSERT_EQ(::chown(given.c_str(), kOutside, kOutside), 0);
        given /= "home";
        fs::rename(home, given);
      }
    }
    const fs::path made = given / ".zrk";  // what root makes, where it leads
    const std::string got = InNamespace(c.ns, c.owner, t.Path(), [&]() -> std::string {
      ::setenv("HOME", given.c_str(), 1);
      if (c.sudo) {
        ::setenv("SUDO_UID", std::to_string(c.inside).c_str(), 1);
      } else {
        ::unsetenv("SUDO_UID");
      }
      std::string zrk = "works";
      Status s;
      // config get: their store read, and left as it was.
      if (c.layout == Layout::kUsersStore) {
        const auto before = stateOf(made);
        auto there = StoreFileExists(made / "config.json");
        auto read = there ? ReadStoreFile(made / "config.json") : Expected<std::string>(std::unexpected(there.error()));
        if (!read) s = std::unexpected(read.error());
        if (s && stateOf(made) != before) s = Fail(Error::New("config get changed the store"));
      }
      // config set.
      if (s) s = MakeDirs(made);
      if (s) {
        auto held = Lock::Acquire(made, Context::Background());
        if (!held) s = std::unexpected(held.error());
      }
      if (s) s = WriteFileAtomic(made / "config.json", "{}");
      if (s) {
        auto read = ReadStoreFile(made / "config.json");
        if (!read) s = std::unexpected(read.error());
      }
      if (!s) zrk = s.error().Text();
      return zrk + "\n" + GitStatus(given);
    });
    if (got.starts_with("skip: ")) {
      skipped = got;
      continue;
    }
    const std::string zrk = got.substr(0, got.find('\n'));
    const std::string git = got.find('\n') == std::string::npos ? "" : got.substr(got.find('\n') + 1);
    if (c.zrk == "works") {
      EXPECT_EQ(zrk, "works");
    } else {
      EXPECT_THAT(zrk, ::testing::HasSubstr(c.zrk));
    }
    EXPECT_EQ(git, c.git);
    // The user's own runs, as the namespace's user where it maps a range.
    const auto asUser = [&](const std::function<std::string()>& body) {
      if (c.ns != Ns::kRange) return testkit::RunAs(c.keeper, c.keeper, body);
      return InNamespace(c.ns, c.owner, t.Path(), [&]() -> std::string {
        if (!testkit::Become(c.inside, c.inside)) return "could not become the user: " + ErrnoText(errno);
        return body();
      });
    };
    if (c.zrk != "works") {
      // Nothing made, nor anything put in the .zrk of another's.
      if (c.layout == Layout::kSquatted) {
        EXPECT_TRUE(fs::is_empty(store));
      } else if (c.layout == Layout::kRootsStore) {
        EXPECT_EQ(stateOf(store), kept);
        // Root's store, left by an earlier run, stands in the way of the
        // user's own: their run names what mends it.
        const std::string mine = asUser([&]() -> std::string {
          ::setenv("HOME", home.c_str(), 1);
          auto read = ReadStoreFile(store / "config.json");
          return read ? "read" : WithOwnerHint(read.error(), store / "config.json").Text();
        });
        EXPECT_THAT(mine,
                    ::testing::EndsWith(store.string() + " is owned by root (uid 0); run 'sudo chown -R 1000:1000 " +
                                        store.string() + "'"));
      } else {
        std::error_code ec;
        EXPECT_FALSE(fs::exists(made, ec)) << ec.message();
      }
      continue;
    }
    // What root made is the user's, or root's own, 0700, and never the
    // overflow id's.
    EXPECT_EQ(ModeOf(made) & 07777, 0700u);
    for (const fs::path& p : {made, made / "config.json", made / ".lock"}) {
      struct stat st {};
      EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_uid, c.keeper) << p;
    }
    if (c.keeper == 0 || c.keeper == kRangeRoot) continue;
    // The user goes on with it: config get, then config set.
    const std::string after = asUser([&]() -> std::string {
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("SUDO_UID");
      auto read = ReadStoreFile(store / "config.json");
      if (!read) return "read: " + read.error().Text();
      auto held = Lock::Acquire(store, Context::Background());
      if (!held) return "lock: " + held.error().Text();
      if (Status w = WriteFileAtomic(store / "config.json", "{\"a\":1}"); !w) return "write: " + w.error().Text();
      // git, beside: in a HOME of the user's own.
      if (c.keeper != c.owner) return "";
      return GitStatus(home) == "works" ? "" : "git: " + GitStatus(home);
    });
    EXPECT_EQ(after, "") << "the user after";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A user who runs as the overflow id inside a namespace (a container that
// runs as nobody) is themselves: the owner of what they made shows as the
// id that also stands for owners the namespace does not map, yet their own
// HOME keeps their own store, as the host's nobody's does. git's answer in
// the same home stands beside zrk's.
TEST(Files, NobodyOfANamespaceKeepsItsOwnStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes user namespaces and their maps";
  constexpr uid_t kNobody = 65534;  // inside
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  struct Case {
    const char* name;
    Ns ns;
    uid_t host;  // nobody's uid on the host
  };
  const Case cases[] = {
      {"a container's range", Ns::kRange, 100000 + kNobody},
      {"its maker and a range mapped", Ns::kMapAuto, 200000 + kNobody - 1},
      {"the host", Ns::kHost, kNobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = t.Path() / fmt::format("home-{}", &c - cases);
    ASSERT_TRUE(fs::create_directories(home / ".git"));
    WriteText(home / ".git" / "HEAD", "ref: refs/heads/main\n");
    ASSERT_TRUE(fs::create_directory(home / ".git" / "objects"));
    ASSERT_TRUE(fs::create_directory(home / ".git" / "refs"));
    testkit::GiveTo(home, c.host, c.host);
    fs::permissions(home, fs::perms(0700));
    const fs::path store = home / ".zrk";
    const std::string got = InNamespace(c.ns, 101000, t.Path(), [&]() -> std::string {
      if (!testkit::Become(kNobody, kNobody)) return "could not become nobody: " + ErrnoText(errno);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("SUDO_UID");
      if (Status s = MakeDirs(store); !s) return "mkdir: " + s.error().Text();
      auto held = Lock::Acquire(store, Context::Background());
      if (!held) return "lock: " + held.error().Text();
      if (Status s = WriteFileAtomic(store / "config.json", "{}"); !s) return "write: " + s.error().Text();
      auto read = ReadStoreFile(store / "config.json");
      if (!read) return "read: " + read.error().Text();
      if (*read != "{}") return "read: " + *read;
      return "works\n" + GitStatus(home);
    });
    if (got.starts_with("skip: ")) GTEST_SKIP() << got;
    EXPECT_EQ(got, "works\nworks");
    if (!got.starts_with("works\n")) continue;
    EXPECT_EQ(ModeOf(store) & 07777, 0700u);
    for (const fs::path& p : {store, store / "config.json", store / ".lock"}) {
      struct stat st {};
      EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_uid, c.host) << p;
    }
  }
}

// Where the namespace maps the host's root as its own (the host's root's
// unshare -r --map-auto), an owner it does not map is another user of the
// host, not root: a folder or link of theirs on HOME's way is refused as on
// the host, and nothing is made where it leads. Beside it, the same home
// reached without them.
TEST(Files, RootOfANamespaceOfTheHostsRootTakesNoOtherHostUserForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes user namespaces and their maps";
  constexpr uid_t kOther = 5000;  // a host user the namespace does not map
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  const fs::path place = t.Path() / "place";
  ASSERT_TRUE(fs::create_directory(place));
  fs::permissions(place, fs::perms(0755));
  const fs::path theirs = t.Path() / "theirs";
  ASSERT_TRUE(fs::create_directory(theirs));
  fs::create_directory_symlink(place, theirs / "link");
  ASSERT_TRUE(fs::create_directory(theirs / "home"));
  ASSERT_EQ(::lchown((theirs / "link").c_str(), kOther, kOther), 0);
  testkit::GiveTo(theirs, kOther, kOther);
  fs::permissions(theirs, fs::perms(0755));
  struct Case {
    fs::path home;
    std::string zrk;  // "works", or what the refusal says
  };
  const std::string nobody = " is owned by nobody (uid 65534), not by root";
  const Case cases[] = {
      {theirs / "link", (theirs).string() + nobody},
      {theirs / "home", (theirs).string() + nobody},
      {place, "works"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.string());
    const std::string got = InNamespace(Ns::kMapAuto, 0, t.Path(), [&]() -> std::string {
      ::setenv("HOME", c.home.c_str(), 1);
      ::unsetenv("SUDO_UID");
      Status s = MakeDirs(c.home / ".zrk");
      return s ? "works" : s.error().Text();
    });
    if (got.starts_with("skip: ")) GTEST_SKIP() << got;
    if (c.zrk == "works") {
      EXPECT_EQ(got, "works");
      fs::remove_all(c.home / ".zrk");
    } else {
      EXPECT_THAT(got, ::testing::HasSubstr(c.zrk));
      EXPECT_FALSE(fs::exists(place / ".zrk"));
      EXPECT_FALSE(fs::exists(theirs / "home" / ".zrk"));
    }
  }
}

// HOME not made yet in a sticky folder (HOME=/tmp/x in a CI job before
// anything made it), while a third user renames a folder of theirs,
// holding a .zrk that anyone may write, in and out of that name: the
// user's runs, each opening HOME anew, never read the third user's
// settings nor write among them. HOME is made on its parent's descriptor,
// or the third user's .zrk found there is refused.
TEST(Files, AHomeNotMadeYetLeadsToNoOtherUsersStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kThird = 65533;
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  const fs::path tmp = t.Path() / "tmp";
  ASSERT_TRUE(fs::create_directory(tmp));
  fs::permissions(tmp, fs::perms(01777));
  const fs::path theirs = tmp / "theirs";
  WriteText(theirs / ".zrk" / "config.json", "theirs");
  testkit::GiveTo(theirs, kThird, kThird);
  fs::permissions(theirs / ".zrk", fs::perms(0777));
  fs::permissions(theirs / ".zrk" / "config.json", fs::perms(0644));
  const fs::path home = tmp / "x";

  const pid_t renamer = ::fork();
  if (renamer == 0) {
    if (!testkit::Become(kThird, kThird)) ::_exit(1);
    for (;;) {
      (void)::rename(theirs.c_str(), home.c_str());
      (void)::rename(home.c_str(), theirs.c_str());
    }
  }
  ASSERT_GT(renamer, 0);
  // Each run spells HOME anew ("tmp/./x", "tmp/././x", ...), so that it
  // opens HOME anew, as a process of its own would.
  constexpr int kRuns = 1000;
  const std::string leaks = testkit::RunAsOtherUser([&]() -> std::string {
    int read = 0, written = 0;
    std::string spelled = tmp.string();
    for (int i = 0; i < kRuns; ++i) {
      spelled += "/.";
      const fs::path at = spelled + "/x";
      ::setenv("HOME", at.c_str(), 1);
      if (auto text = ReadStoreFile(at / ".zrk" / "config.json"); text && *text == "theirs") ++read;
      if (i % 2 == 1)
        if (Status s = MakeDirs(at / ".zrk"); s) (void)WriteFileAtomic(at / ".zrk" / "config.json", "mine");
      // What the run made of its own there goes, so that the next meets
      // HOME unmade again.
      struct stat st {};
      if (::lstat(home.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
        std::error_code ec;
        fs::remove_all(home, ec);
      }
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(theirs / ".zrk", ec))
      if (e.path().filename() != "config.json") ++written;
    return read + written == 0
               ? ""
               : fmt::format("{} of {} runs read their settings, {} files written among them", read, kRuns, written);
  });
  ::kill(renamer, SIGKILL);
  ::waitpid(renamer, nullptr, 0);
  if (!fs::exists(theirs)) fs::rename(home, theirs);
  EXPECT_EQ(leaks, "");
  EXPECT_EQ(testkit::ReadText(theirs / ".zrk" / "config.json"), "theirs");
}

// HOME's path in `t`, made a folder other users may enter.
fs::path HomeOthersReach(const TempDir& t) {
  fs::permissions(t.Path(), fs::perms(0755));
  return t.Path() / "home";
}

// With HOME a folder anyone may write, a third user exchanges the user's
// .zrk with another folder of the user's in a tight loop (renameat2 with
// RENAME_EXCHANGE) while the user's commands, each a process of its own,
// add one profile each under the lock: each command opens .zrk once, so
// that its lock, read and write are of one folder, and every profile is
// in one folder or the other.
TEST(Files, AStoreSwappedDuringACommandLosesNoChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir t;
  const fs::path home = HomeOthersReach(t);
  const fs::path zrk = home / ".zrk";
  const fs::path other = home / "other";
  ASSERT_TRUE(fs::create_directory(home));
  fs::permissions(home, fs::perms(0777));
  ASSERT_TRUE(fs::create_directory(zrk));
  ASSERT_TRUE(fs::create_directory(other));
  testkit::GiveTo(zrk);
  testkit::GiveTo(other);
  fs::permissions(zrk, fs::perms(0700));
  fs::permissions(other, fs::perms(0700));
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (!testkit::Become(65533, 65533)) ::_exit(1);  // a third user
    for (;;) (void)::renameat2(AT_FDCWD, zrk.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(swapper, 0);
  constexpr int kCommands = 40;
  std::string failed;
  for (int i = 0; i < kCommands; ++i) {
    failed += testkit::RunAsOtherUser([&]() -> std::string {
      ::setenv("HOME", home.c_str(), 1);
      if (Status s = MakeDirs(zrk); !s) return "mkdir: " + s.error().Text() + "\n";
      auto held = Lock::Acquire(zrk, Context::Background());
      if (!held) return "lock: " + held.error().Text() + "\n";
      auto text = ReadStoreFile(zrk / "config.json");
      if (!text && !IsNotExist(text.error())) return "read: " + text.error().Text() + "\n";
      const std::string now = text.value_or("") + fmt::format("q{}\n", i);
      if (Status s = WriteFileAtomic(zrk / "config.json", now); !s) return "write: " + s.error().Text() + "\n";
      return "";
    });
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(failed, "");
  std::set<std::string> profiles;
  for (const fs::path& dir : {zrk, other}) {
    std::istringstream lines(testkit::ReadExisting(dir / "config.json"));
    for (std::string line; std::getline(lines, line);) profiles.insert(line);
  }
  EXPECT_EQ(profiles.size(), static_cast<std::size_t>(kCommands));
}

// Run as a user, the lock of a store is reached from HOME's descriptor as
// every store file is: once HOME is open, while a third user swaps it, in
// a folder of theirs, with a folder of their own holding a .zrk anyone may
// write, every lock of the user's is held in the user's own .zrk, and none
// makes or takes a lock file in theirs.
TEST(Files, TheLockIsReachedFromHomeAsEveryStoreFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kThird = 65533;
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  const fs::path theirs = t.Path() / "theirs";
  ASSERT_TRUE(MakeDirs(theirs / "decoy" / ".zrk"));
  testkit::GiveTo(theirs, kThird, kThird);
  fs::permissions(theirs, fs::perms(0755));
  fs::permissions(theirs / "decoy", fs::perms(0755));
  fs::permissions(theirs / "decoy" / ".zrk", fs::perms(0777));
  const fs::path home = theirs / "home";
  ASSERT_TRUE(MakeDirs(home / ".zrk"));
  testkit::GiveTo(home);
  struct stat own {};
  ASSERT_EQ(::lstat(home.c_str(), &own), 0);
  // The third user swaps the two, once the user's run has opened HOME: its
  // own. (Processes, not threads: a fork beside a running thread may copy
  // a lock it holds.)
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    char go = 0;
    if (!testkit::Become(kThird, kThird) || ::read(opened[0], &go, 1) != 1) ::_exit(1);
    for (;;) (void)::renameat2(AT_FDCWD, home.c_str(), AT_FDCWD, (theirs / "decoy").c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(swapper, 0);
  const std::string failed = testkit::RunAsOtherUser([&]() -> std::string {
    ::setenv("HOME", home.c_str(), 1);
    for (int i = 0; i < 300; ++i) {
      auto held = Lock::Acquire(home / ".zrk", Context::Background());
      if (!held) return held.error().Text();
      if (i == 0 && ::write(opened[1], "o", 1) != 1) return "not told";
    }
    return "";
  });
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ::close(opened[0]);
  ::close(opened[1]);
  struct stat now {};
  if (::lstat(home.c_str(), &now) == 0 && now.st_ino != own.st_ino) {
    ASSERT_EQ(::renameat2(AT_FDCWD, home.c_str(), AT_FDCWD, (theirs / "decoy").c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_EQ(failed, "");
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(theirs / "decoy" / ".zrk")) made.push_back(e.path().string());
  EXPECT_THAT(made, ::testing::IsEmpty());
}

// Run as root without HOME, in a working folder reached through the user's
// link into a folder of a third user's: no store is made there nor given
// to them, with or without sudo, and what to do instead is named.
TEST(Files, RootKeepsNoStoreInAWorkingFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kThird = 65533;
  TempDir t;
  const fs::path work = t.Path() / "third" / "work";
  ASSERT_TRUE(MakeDirs(work));
  testkit::GiveTo(t.Path() / "third", kThird, kThird);
  ASSERT_TRUE(MakeDirs(t.Path() / "user"));
  fs::create_symlink(work, t.Path() / "user" / "in");
  testkit::GiveTo(t.Path() / "user");
  char* savedHome = ::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  char* savedSudo = ::getenv("SUDO_UID");
  const std::string sudo = savedSudo ? savedSudo : "";
  const fs::path cwd = fs::current_path();
  ASSERT_EQ(::chdir((t.Path() / "user" / "in").c_str()), 0);
  ::unsetenv("HOME");
  struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  for (const bool underSudo : {false, true}) {
    SCOPED_TRACE(underSudo ? "under sudo" : "without sudo");
    if (underSudo) {
      ::setenv("SUDO_UID", std::to_string(testkit::kOtherUid).c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
    Status s = MakeDirs(".zrk");
    if (s) s = WriteFileAtomic(fs::path(".zrk") / "config.json", "{}");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "HOME is not set, and the working folder " + work.string() +
                                    " is not used when run as root: it is owned by uid 65533, not by root" +
                                    (underSudo ? " or nobody (uid 65534)" : "") +
                                    "; set HOME to a folder of root's (HOME=" + root->pw_dir + ")");
  }
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
  if (savedSudo) {
    ::setenv("SUDO_UID", sudo.c_str(), 1);
  } else {
    ::unsetenv("SUDO_UID");
  }
  EXPECT_TRUE(fs::is_empty(work));
}

// A file of a store is read only when it is the user's or root's (run as
// root in a user's store: that user's or root's), as the descriptor read
// shows: a config.json of a third user's in the user's own 0700 .zrk is
// refused, naming it and what mends it, by the read and by the look that
// asks whether it stands.
TEST(Files, AStoreFileIsReadOnlyWhenItIsTheUsersOrRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kThird = 65533;
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  const fs::path home = t.Path() / "home";
  const fs::path file = home / ".zrk" / "config.json";
  ASSERT_TRUE(MakeDirs(home / ".zrk"));
  testkit::GiveTo(home);
  struct Case {
    const char* name;
    bool asRoot;
    uid_t owner;  // of config.json
    std::string refusal;
  };
  const std::string remedy =
      "; zrk reads no file of another user's in its store: remove it ('rm " + file.string() + "')";
  const std::vector<Case> cases = {
      {"the user's, read by the user", false, testkit::kOtherUid, ""},
      {"root's, read by the user", false, 0, ""},
      {"a third user's, read by the user", false, kThird,
       file.string() + " is owned by uid 65533, not by nobody (uid 65534)" + remedy},
      {"the user's, read by root", true, testkit::kOtherUid, ""},
      {"root's, read by root", true, 0, ""},
      {"a third user's, read by root", true, kThird,
       file.string() + " is owned by uid 65533, not by nobody (uid 65534) or root" + remedy},
  };
  testkit::HomeFor base(home);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(file, "{}");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    fs::permissions(file, fs::perms(0644));
    const auto check = [&]() -> std::string {
      auto read = ReadStoreFile(file);
      auto stands = StoreFileExists(file);
      const std::string got = read ? "" : read.error().Text();
      const std::string seen = stands ? "" : stands.error().Text();
      if (got != c.refusal || seen != c.refusal) return "read: " + got + "\nlooked at: " + seen;
      return read && *read != "{}" ? "read " + *read : "";
    };
    EXPECT_EQ(c.asRoot ? check() : testkit::RunAsOtherUser(check), "");
  }
}

// Under sudo, a HOME that root does not use (nested in the user's folders,
// the user's own link, in a folder of root's that a group may write) is
// refused with what works instead, and that works: the user's own run, or
// root's own HOME (sudo -H).
TEST(Files, UnderSudoARefusedHomeNamesWhatWorks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct group* users = ::getgrgid(100);
  if (!users) GTEST_SKIP() << "no group 100";
  TempDir t;
  fs::permissions(t.Path(), fs::perms(0755));
  const fs::path user = t.Path() / "user";
  ASSERT_TRUE(MakeDirs(user / "work"));
  testkit::GiveTo(user);
  fs::create_symlink(user, t.Path() / "link");
  testkit::GiveTo(t.Path() / "link");
  const fs::path shared = t.Path() / "shared";
  ASSERT_TRUE(MakeDirs(shared / "user"));
  testkit::GiveTo(shared / "user");
  ASSERT_EQ(::chown(shared.c_str(), 0, 100), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  const fs::path roots = t.Path() / "root";
  ASSERT_TRUE(MakeDirs(roots));
  const std::vector<std::pair<fs::path, std::string>> homes = {
      {user / "work", user.string() + " is owned by nobody (uid 65534), not by root"},
      {t.Path() / "link", (t.Path() / "link").string() + " is a link of nobody (uid 65534), not of root"},
      {shared / "user", shared.string() + " (owned by root (uid 0)) can be written by other users"},
  };
  char* saved = ::getenv("SUDO_UID");
  const std::string was = saved ? saved : "";
  ::setenv("SUDO_UID", std::to_string(testkit::kOtherUid).c_str(), 1);
  for (const auto& [home, why] : homes) {
    SCOPED_TRACE(home.string());
    {
      testkit::HomeFor base(home);
      Status s = MakeDirs(home / ".zrk");
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), "HOME " + home.string() + " is not used when run as root: " + why +
                                      "; run it without sudo, or keep root's own HOME with 'sudo -H'");
    }
    const std::string mine = testkit::RunAsOtherUser([&]() -> std::string {
      ::setenv("HOME", home.c_str(), 1);
      Status s = MakeDirs(home / ".zrk");
      if (s) s = WriteFileAtomic(home / ".zrk" / "config.json", "{}");
      return s ? "" : "without sudo: " + s.error().Text();
    });
    EXPECT_EQ(mine, "");
    testkit::HomeFor base(roots);
    Status s = MakeDirs(roots / ".zrk");
    if (s) s = WriteFileAtomic(roots / ".zrk" / "config.json", "{}");
    EXPECT_TRUE(s) << "with sudo -H: " << s.error().Text();
  }
  if (saved) {
    ::setenv("SUDO_UID", was.c_str(), 1);
  } else {
    ::unsetenv("SUDO_UID");
  }
}

// Store files are read within a bound: one past it is refused with its
// name and size, before anything is read (a sparse file has no blocks to
// read, only a size).
TEST(Files, StoreFilesAreReadWithinABound) {
  TempDir t;
  const fs::path small = t.Path() / "small";
  WriteText(small, std::string(16, 'x'));
  EXPECT_EQ(ReadStoreFile(small, 16).value_or(""), std::string(16, 'x'));
  auto refused = ReadStoreFile(small, 15);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "read " + small.string() + ": 16 bytes, larger than a store file may be (15 bytes)");
  const fs::path sparse = t.Path() / "access.token";
  WriteText(sparse, "");
  fs::resize_file(sparse, std::uintmax_t{256} << 20);
  const auto start = std::chrono::steady_clock::now();
  refused = ReadStoreFile(sparse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "read " + sparse.string() + ": 268435456 bytes, larger than a store file may be (1 MiB)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A folder that refuses the temporary of a write, or a missing lock file,
// is named as what refused it, after the file written or locked.
TEST(Files, TheFolderThatRefusesATemporaryIsNamed) {
  TempDir t;
  const fs::path dir = t.Path() / ".zrk";
  WriteText(dir / "config.json", "{}");
  testkit::GiveTo(t.Path());
  fs::permissions(dir, fs::perms(0500));
  const std::string failed = testkit::RunAsOtherUser([&]() -> std::string {
    Status s = WriteFileAtomic(dir / "config.json", "{\"x\":1}");
    const std::string want =
        "write " + (dir / "config.json").string() + ": create a file in " + dir.string() + ": permission denied";
    if (s) return "written";
    if (s.error().Text() != want) return "got: " + s.error().Text() + "\nwant: " + want;
    auto held = Lock::Acquire(dir, Context::Background());
    const std::string lockWant =
        "lock " + (dir / kLockName).string() + ": create a file in " + dir.string() + ": permission denied";
    if (held) return "locked";
    return held.error().Text() == lockWant ? "" : "got: " + held.error().Text() + "\nwant: " + lockWant;
  });
  EXPECT_EQ(failed, "");
}

TEST(Files, RemoveFileAndRemoveAll) {
  TempDir t;
  EXPECT_TRUE(RemoveFile(t.Path() / "none"));
  EXPECT_TRUE(RemoveAll(t.Path() / "none"));

  // RemoveAll takes a symbolic link away without entering it.
  fs::create_directories(t.Path() / "outside");
  WriteText(t.Path() / "outside" / "keep", "x");
  fs::create_directories(t.Path() / "tree" / "sub");
  WriteText(t.Path() / "tree" / "sub" / "f", "x");
  fs::create_directory_symlink(t.Path() / "outside", t.Path() / "tree" / "link");
  ASSERT_TRUE(RemoveAll(t.Path() / "tree"));
  EXPECT_FALSE(fs::exists(t.Path() / "tree"));
  EXPECT_TRUE(fs::exists(t.Path() / "outside" / "keep"));
}

// Run as root in a user's store, a folder of a third user there (moved in
// by the user, or swapped in where others may write HOME) is neither
// written into, locked in nor emptied: what that user keeps stays as it was.
TEST(Files, RootChangesNoFolderOfAThirdUserInAUsersStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kThird = 65533;
  TempDir t;
  const fs::path home = HomeOthersReach(t);
  const fs::path zrk = home / ".zrk";
  const fs::path q = zrk / "token_cache" / "q";
  struct Case {
    const char* name;
    fs::path third;  // the third user's folder, with all in it
    std::string refusal;
  };
  // One rule, one text, for a write, a lock and a removal alike.
  const auto refusal = [](const fs::path& at) {
    return at.string() + " is owned by uid 65533, not by nobody (uid 65534) or root; zrk keeps no session in " +
           "another user's folder: move it away ('mv " + at.string() + " " + at.string() + ".uid65533')";
  };
  const std::vector<Case> cases = {
      {"~/.zrk", zrk, refusal(zrk)},
      {"a profile's token folder", q, refusal(q)},
      {"a folder inside it", q / "clusters", refusal(q / "clusters")},
      {"none", {}, ""},
  };
  testkit::HomeFor base(home);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // HOME stays: the process keeps it open.
    std::error_code ec;
    fs::remove_all(zrk, ec);
    WriteText(q / "clusters" / "c" / "access.token", "kept");
    WriteText(zrk / "config.json", "{}");
    testkit::GiveTo(home);
    for (const auto& e : fs::recursive_directory_iterator(home)) testkit::GiveTo(e.path());
    if (!c.third.empty()) {
      testkit::GiveTo(c.third, kThird, kThird);
      for (const auto& e : fs::recursive_directory_iterator(c.third)) testkit::GiveTo(e.path(), kThird, kThird);
    }
    const auto before = c.third.empty() ? std::map<std::string, std::string>{} : stateOf(c.third);
    std::vector<std::string> got;
    const auto refused = [&](const char* what, const Status& s) {
      if (!s) got.push_back(std::string(what) + ": " + s.error().Text());
    };
    refused("remove", RemoveWhole(q));
    if (c.third == zrk) {
      refused("write", WriteFileAtomic(zrk / "active_profile", "q"));
      auto held = Lock::Acquire(zrk, Context::Background());
      refused("lock", held ? Status{} : Status(std::unexpected(held.error())));
    }
    if (c.refusal.empty()) {
      EXPECT_THAT(got, ::testing::IsEmpty());
      EXPECT_FALSE(fs::exists(q));
      continue;
    }
    for (const std::string& g : got) EXPECT_THAT(g, ::testing::EndsWith(c.refusal));
    EXPECT_EQ(got.size(), c.third == zrk ? 3U : 1U);
    EXPECT_EQ(stateOf(c.third), before);
  }
}

}  // namespace
}  // namespace zrk::file
