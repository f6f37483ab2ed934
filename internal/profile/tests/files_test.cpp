/*
 * Exercises the profile file helpers against the real file system: private directories, whole-file
 * reads, atomic replacement and removal. Tests that touch the disk work in a TempDir of their own,
 * provoke real failures (a size limit, permission bits, a directory in the way) and compare the
 * exact error text, which names the failed step and its path. Several also list the directory
 * after a write, because a leftover temporary file would show there.
 */
#include "internal/profile/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace zrk::profile {
namespace {

namespace fs = std::filesystem;

using testkit::ModeOf;
using testkit::TempDir;
using testkit::WriteText;

// Bare file names, in a set because directory_iterator promises no order.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A failed read is recorded and yields an empty string, so the caller's comparison still runs. The
// error is touched only in the failure branch of the expectation.
std::string readPlain(const fs::path& p) {
  auto r = ReadFile(p);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : "";
}

TEST(Files, BaseDir) {
  EXPECT_EQ(BaseDir(""), fs::path(".zrk"));
  EXPECT_EQ(BaseDir("/home/u"), fs::path("/home/u/.zrk"));
}

TEST(Files, MakeDirsCreatesPrivateParents) {
  TempDir t;
  fs::path deep = t.Path() / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirs(deep));
  // The parents made on the way must be private too, not just the last directory.
  for (const auto& d : {t.Path() / "a", t.Path() / "a" / "b", deep}) EXPECT_EQ(ModeOf(d), 0700u) << d;

  // An existing directory is accepted as it is.
  fs::create_directory(t.Path() / "open");
  // Set explicitly, since the umask decides what create_directory leaves.
  fs::permissions(t.Path() / "open", fs::perms(0755));
  ASSERT_TRUE(MakeDirs(t.Path() / "open"));
  EXPECT_EQ(ModeOf(t.Path() / "open"), 0755u);

  // A file in the way.
  WriteText(t.Path() / "file", "x");
  auto s = MakeDirs(t.Path() / "file" / "sub");
  ASSERT_FALSE(s);
  // The error names the component that blocks the way, not the "sub" that was asked for.
  EXPECT_EQ(s.error().Text(), "mkdir " + (t.Path() / "file").string() + ": not a directory");
}

TEST(Files, ReadMissingFile) {
  TempDir t;
  auto r = ReadFile(t.Path() / "none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_EQ(r.error().Text(), "open " + (t.Path() / "none").string() + ": no such file or directory");

  // Opening a directory for reading works and the read then fails, hence "read" instead of "open",
  // and an error that does not count as a missing file.
  auto d = ReadFile(t.Path());
  ASSERT_FALSE(d);
  EXPECT_FALSE(IsNotExist(d.error()));
  EXPECT_EQ(d.error().Text(), "read " + t.Path().string() + ": is a directory");
}

TEST(Files, AtomicWriteModes) {
  struct Case {
    const char* name;
    int oldMode;  // -1: no old file
    FileMode mode;
    unsigned want;
  };
  const Case cases[] = {
      {"new private", -1, FileMode::Private, 0600},
      {"new keep", -1, FileMode::KeepMode, 0600},
      {"replace private", 0644, FileMode::Private, 0600},
      {"replace keep", 0640, FileMode::KeepMode, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path p = t.Path() / "f.txt";
    if (c.oldMode >= 0) {
      // Longer than "new", so an overwrite in place without truncation would leave a visible tail.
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
  struct sigaction ign {}, old {};
  // By default SIGXFSZ kills the process; ignored, it lets the write return an error instead.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ign, &old);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Just the soft limit is lowered, so an unprivileged process can raise it again afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 64 KiB against a limit of 1 KiB: the failure comes after part of the data is written. Limit
  // and signal action are restored before the assertions, which may return early.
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
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(entries(t.Path()), (std::set<std::string>{"config.json", "dir"}));

  // No directory to write in.
  s = WriteFileAtomic(t.Path() / "none" / "f", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "open " + (t.Path() / "none" / "f").string() + ": no such file or directory");
}

TEST(Files, FailedWriteInReadOnlyDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  TempDir t;
  fs::path p = t.Path() / "f";
  WriteText(p, "old");
  fs::permissions(t.Path(), fs::perms(0500));
  auto s = WriteFileAtomic(p, "new");
  // Restored before the first assertion, so that an early return does not leave the directory
  // unwritable.
  fs::permissions(t.Path(), fs::perms(0700));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "open " + p.string() + ": permission denied");
  EXPECT_EQ(readPlain(p), "old");
}

TEST(Files, ConcurrentWritersNeverTearTheFile) {
  TempDir t;
  fs::path p = t.Path() / "config.json";
  // Equal lengths and one letter each: a mixture of two writes matches neither string, and a short
  // read fails the comparison as well.
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(WriteFileAtomic(p, a));

  std::atomic<bool> failed{false};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i)
      if (!WriteFileAtomic(p, text)) failed = true;
  };
  // The strings are passed by reference, and both threads are joined before these go out of scope.
  std::thread w1(writer, std::cref(a)), w2(writer, std::cref(b));
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    auto r = ReadFile(p);
    // A failed read counts as torn too: the path must hold a complete file at the moment of each
    // read.
    if (!r || (*r != a && *r != b)) ++torn;
  }
  w1.join();
  w2.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entries(t.Path()), std::set<std::string>{"config.json"});
}

TEST(Files, RemoveFileAndRemoveAll) {
  TempDir t;
  // Removing what is not there is a success for both functions.
  EXPECT_TRUE(RemoveFile(t.Path() / "none"));
  EXPECT_TRUE(RemoveAll(t.Path() / "none"));

  // RemoveAll takes a symbolic link away without entering it.
  fs::create_directories(t.Path() / "outside");
  WriteText(t.Path() / "outside" / "keep", "x");
  fs::create_directories(t.Path() / "tree" / "sub");
  WriteText(t.Path() / "tree" / "sub" / "f", "x");
  // Were the link followed, "keep" in the outside directory would be deleted with the tree.
  fs::create_directory_symlink(t.Path() / "outside", t.Path() / "tree" / "link");
  ASSERT_TRUE(RemoveAll(t.Path() / "tree"));
  EXPECT_FALSE(fs::exists(t.Path() / "tree"));
  EXPECT_TRUE(fs::exists(t.Path() / "outside" / "keep"));
}

}  // namespace
}  // namespace zrk::profile
