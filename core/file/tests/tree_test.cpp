/*
 * Exercises path cleaning and joining, directory walks, stat calls and file opening on real
 * entries in temporary directories. Expected error texts are compared whole, operation and path
 * included, so rewording an error breaks these tests. The opening tests also look inside the error
 * for its NotRegular and OSError details. For opens beneath a directory, beneathTree builds the
 * entries and beneathOutcomes turns the results into lines of text, which lets the last test
 * compare one expected list twice: in this process, and in a forked child where openat2 fails,
 * whose lines come back through a pipe.
 */
#include "core/file/tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/file/file.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::file {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::WriteText;

// Cleaning works on the text alone; no file is looked up. A ".." cancels the name before it, stays
// when a relative path has none left, and is dropped at the root: "a/../.." first loses "a/..",
// which leaves "..", while "/../a" becomes "/a". A path that cancels out entirely gives ".", and
// "..a" is an ordinary name.
TEST(CleanPathTest, LexicalRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"a/b", "a/b"},
      {"a//b/", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/b/..", "a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"/", "/"},
      {"//a", "/a"},
      {"weights/sub/../b.bin", "weights/b.bin"},
      {"..a/.b", "..a/.b"},
      {"a/..", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  // An empty side adds no slash, and a slash already ending the left side is not doubled. Unlike
  // CleanPath, joining two empty strings stays empty instead of giving ".".
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("", "a/b"), "a/b");
  EXPECT_EQ(JoinPath("weights/", "a.bin"), "weights/a.bin");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("x", ""), "x");
}

// Order is by name within one directory, and a directory's contents come right after it. So "b"
// precedes "b.txt" and "b/c.txt" lands between them; sorting whole paths would put "b.txt" first,
// since '.' (0x2e) is below '/' (0x2f).
TEST(WalkTest, DepthFirstInByteOrderWithoutFollowingLinks) {
  TempDir t;
  const fs::path root = t.Path() / "tree";
  WriteText(root / "b.txt", "");
  WriteText(root / "a.txt", "");
  WriteText(root / "b" / "c.txt", "");
  WriteText(root / ".hidden" / "h", "");
  fs::create_directories(t.Path() / "elsewhere");
  WriteText(t.Path() / "elsewhere" / "x", "");
  // The target lies outside the walked tree and holds a file, so a walk that followed the link
  // would show an extra "tree/link/x".
  fs::create_directory_symlink(t.Path() / "elsewhere", root / "link");

  std::vector<std::string> seen;
  auto visit = [&](const std::string& p, bool isDir) -> Status {
    // Cuts the temporary directory and the slash after it, which leaves paths starting at "tree";
    // " dir" records the flag the visitor was given.
    seen.push_back(p.substr(t.Dir().size() + 1) + (isDir ? " dir" : ""));
    return {};
  };
  // The root is reported as it was passed, trailing slash included, hence "tree/ dir"; the entries
  // below it still get a single slash.
  ASSERT_TRUE(Walk(root.string() + "/", visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"tree/ dir", "tree/.hidden dir", "tree/.hidden/h", "tree/a.txt",
                                            "tree/b dir", "tree/b/c.txt", "tree/b.txt", "tree/link"}));

  // A root that is itself a link is one entry, unless "/" resolves it.
  seen.clear();
  ASSERT_TRUE(Walk((root / "link").string(), visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"tree/link"}));
  seen.clear();
  ASSERT_TRUE(Walk((root / "link").string() + "/", visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"tree/link/ dir", "tree/link/x"}));

  // The visitor's failure ends the walk.
  seen.clear();
  // Fails before recording "a.txt", so the last entry seen is the one visited just before it,
  // "tree/.hidden/h". An entry after that would mean the walk went on past the failure.
  auto Stop = [&](const std::string& p, bool isDir) -> Status {
    if (p.ends_with("a.txt")) return Fail("stop here");
    return visit(p, isDir);
  };
  auto s = Walk(root.string(), Stop);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "stop here");
  EXPECT_EQ(seen.back(), "tree/.hidden/h");
}

TEST(WalkTest, AMissingRootIsAnError) {
  TempDir t;
  auto s = Walk((t.Path() / "none").string(), [](const std::string&, bool) -> Status { return {}; });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "lstat " + (t.Path() / "none").string() + ": no such file or directory");
}

TEST(WalkTest, AnUnreadableDirectoryIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  TempDir t;
  fs::create_directories(t.Path() / "closed");
  ::chmod((t.Path() / "closed").c_str(), 0);
  // The mode is put back straight after the walk, ahead of the assertions, because a failing
  // ASSERT returns from the test and would leave the directory closed.
  auto s = Walk(t.Dir(), [](const std::string&, bool) -> Status { return {}; });
  ::chmod((t.Path() / "closed").c_str(), 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "open " + (t.Path() / "closed").string() + ": permission denied");
}

TEST(StatTest, FollowsLinks) {
  TempDir t;
  WriteText(t.Path() / "f", "12345");
  fs::create_symlink(t.Path() / "f", t.Path() / "l");
  fs::create_symlink(t.Path() / "gone", t.Path() / "dangling");
  auto f = Stat((t.Path() / "l").string());
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_TRUE(f->isRegular);
  EXPECT_FALSE(f->isDir);
  EXPECT_EQ(f->size, 5);
  auto d = Stat(t.Dir());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isDir);
  // Owner, permission bits and modification time, as checks of private files need them.
  ASSERT_EQ(::chmod((t.Path() / "f").c_str(), 0640), 0);
  // The first element is the access time, left as it is by UTIME_OMIT; the second is the
  // modification time. 1'700'000'000 s and 5 ns must come back as 1'700'000'000 * 10^9 + 5, so a
  // result rounded to seconds or microseconds fails.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t.Path() / "f").c_str(), times, 0), 0);
  auto owned = Stat((t.Path() / "l").string());
  ASSERT_TRUE(owned);
  // Just the permission bits: the file type bits that st_mode also carries must be masked off.
  EXPECT_EQ(owned->perm, 0640u);
  EXPECT_TRUE(owned->ownedByUser);
  EXPECT_EQ(owned->modifiedNs, 1'700'000'000'000'000'005);
  // Counts hard links, so the symbolic link "l" does not add to it.
  EXPECT_EQ(owned->links, 1u);
  auto dangling = Stat((t.Path() / "dangling").string());
  ASSERT_FALSE(dangling);
  // The error names the path that was asked for, not the missing target "gone".
  EXPECT_EQ(dangling.error().Text(), "stat " + (t.Path() / "dangling").string() + ": no such file or directory");

  // LinkStat sees the link itself; Stat the file it leads to.
  auto file = LinkStat((t.Path() / "f").string());
  auto link = LinkStat((t.Path() / "l").string());
  ASSERT_TRUE(file && link);
  EXPECT_FALSE(file->isLink);
  EXPECT_TRUE(link->isLink);
  EXPECT_FALSE(link->isRegular);
  // f was read through the link, and before the mode and modification time changed, yet its id
  // still matches. The id therefore stands for the file itself, not for the path used or for those
  // attributes.
  EXPECT_EQ(f->id, file->id);
  EXPECT_NE(link->id, file->id);
  EXPECT_FALSE(f->isLink);
  auto danglingLink = LinkStat((t.Path() / "dangling").string());
  ASSERT_TRUE(danglingLink);
  EXPECT_TRUE(danglingLink->isLink);
  auto none = LinkStat((t.Path() / "none").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "lstat " + (t.Path() / "none").string() + ": no such file or directory");
}

TEST(ReaderTest, ReadsPieceByPiece) {
  TempDir t;
  WriteText(t.Path() / "f", "abcdef");
  auto r = Reader::Open((t.Path() / "f").string());
  ASSERT_TRUE(r) << r.error().Text();
  // Smaller than the six bytes of content, so at least two reads are needed before the zero that
  // marks the end.
  char buf[4];
  std::string got;
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "abcdef");
  auto missing = Reader::Open((t.Path() / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (t.Path() / "none").string() + ": no such file or directory");
}

TEST(ReaderTest, OpenRegularOpensOnlyARegularFile) {
  TempDir t;
  const fs::path f = t.Path() / "f", link = t.Path() / "link", fifo = t.Path() / "fifo", dir = t.Path() / "dir";
  WriteText(f, "abc");
  fs::create_symlink(f, link);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir);
  const fs::path socket = t.Path() / "socket";
  testkit::BindSocket(socket);
  const fs::path none = t.Path() / "none", dangling = t.Path() / "dangling", underFile = f / "x";
  fs::create_symlink(none, dangling);

  const struct {
    fs::path path;
    FinalLink final;
    std::string err;  // empty: opened
    // Must be set in each row that has an error text, as the loop dereferences it there.
    std::optional<Found> found = std::nullopt;
  } cases[] = {
      {f, FinalLink::Refuse, ""},
      {f, FinalLink::Follow, ""},
      {link, FinalLink::Follow, ""},
      {link, FinalLink::Refuse, "open " + link.string() + ": is a symbolic link", Found::Link},
      {none, FinalLink::Refuse, "open " + none.string() + ": no such file or directory", Found::Nothing},
      {dangling, FinalLink::Follow, "open " + dangling.string() + ": no such file or directory", Found::Nothing},
      {underFile, FinalLink::Refuse, "open " + underFile.string() + ": not a directory", Found::Nothing},
      {dir, FinalLink::Refuse, "open " + dir.string() + ": is a directory", Found::Directory},
      // Not waited on for a writer.
      {fifo, FinalLink::Refuse, "open " + fifo.string() + ": not a regular file", Found::Other},
      {"/dev/null", FinalLink::Follow, "open /dev/null: not a regular file", Found::Other},
      // No open reads it.
      {socket, FinalLink::Refuse, "open " + socket.string() + ": not a regular file", Found::Other},
  };
  for (const auto& c : cases) {
    auto r = Reader::OpenRegular(c.path.string(), c.final);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().Text();
      char buf[8];
      auto n = r->Read(buf, sizeof buf);
      ASSERT_TRUE(n);
      EXPECT_EQ(std::string(buf, *n), "abc") << c.path;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.err);
    // NotRegular is attached even when nothing was there to open, as for a missing name or a name
    // under a regular file; found then says Nothing.
    ASSERT_TRUE(r.error().Has<NotRegular>()) << c.path;
    EXPECT_EQ(r.error().Find<NotRegular>()->found, *c.found) << c.path;
  }
  // The refused link still says what the system said.
  auto refused = Reader::OpenRegular(link.string(), FinalLink::Refuse);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().Has<OSError>());
  // ELOOP is what open gives for a final symbolic link under O_NOFOLLOW. One error thus carries
  // both the classification and the system's errno.
  EXPECT_EQ(refused.error().Find<OSError>()->errnum, ELOOP);

  // A file renamed over the one there before is a regular file all the same.
  WriteText(t.Path() / "copy", "new");
  fs::rename(t.Path() / "copy", f);
  auto replaced = Reader::OpenRegular(f.string(), FinalLink::Refuse);
  ASSERT_TRUE(replaced) << replaced.error().Text();
  char buf[8];
  auto n = replaced->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "new");
}

// What an open beneath a directory gives for each kind of entry, as the
// outcome's text: "read: <content>" or "<error> [<found>]".
std::vector<std::string> beneathOutcomes(const fs::path& root) {
  // If the root cannot be opened, its error becomes the single line returned, so the comparison
  // fails with the reason in view.
  auto dir = Dir::Open(root.string());
  if (!dir) return {dir.error().Text()};
  std::vector<std::string> out;
  // The order here must match the expected list in the test, which is compared line by line.
  for (const std::string rel : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "filelink", "dirlink/x", "sub/uplink/x", "none",
                                "a.txt/x", "sub", "fifo", "socket", "../out/x", "sub/./b.txt", ""}) {
    // The third argument is the name shown in errors. Angle brackets set it apart from the real
    // path, so the expected texts show which of the two each message uses.
    auto r = Reader::OpenBeneath(*dir, rel, "<" + rel + ">");
    if (!r) {
      // Null for paths rejected by their form, such as "../out/x", "sub/./b.txt" and the empty
      // one; their lines carry no bracketed number.
      const auto* found = r.error().Find<NotRegular>();
      out.push_back(rel + ": " + r.error().Text() +
                    (found ? " [" + std::to_string(static_cast<int>(found->found)) + "]" : ""));
      continue;
    }
    char buf[16];
    auto n = r->Read(buf, sizeof buf);
    out.push_back(rel + ": read " + (n ? std::string(buf, *n) : n.error().Text()) + " size " +
                  std::to_string(r->Size()));
  }
  return out;
}

// The tree of beneathOutcomes: regular files, links to a file and to
// directories inside and out, a pipe and a socket.
fs::path beneathTree(const fs::path& base) {
  const fs::path root = base / "root";
  WriteText(root / "a.txt", "a");
  WriteText(root / "sub" / "b.txt", "bb");
  WriteText(root / "sub" / "deep" / "c.txt", "ccc");
  WriteText(base / "out" / "x", "secret");
  fs::create_symlink(root / "a.txt", root / "filelink");
  fs::create_directory_symlink(base / "out", root / "dirlink");
  // Leads from "sub" back to the root, so its target is inside the tree. It is refused all the
  // same: the rule is no links on the way, not merely no escape.
  fs::create_directory_symlink("..", root / "sub" / "uplink");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a path.
  EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  testkit::BindSocket(root / "socket");
  return root;
}

TEST(ReaderTest, OpenBeneathOpensOnlyARegularFileInsideWithoutLinks) {
  TempDir t;
  const fs::path root = beneathTree(t.Path());
  const std::string r = root.string();
  // Found: 0 nothing, 1 directory, 2 link, 3 other.
  const std::vector<std::string> want = {
      "a.txt: read a size 1",
      "sub/b.txt: read bb size 2",
      "sub/deep/c.txt: read ccc size 3",
      "filelink: open <filelink>: is a symbolic link [2]",
      "dirlink/x: open <dirlink/x>: " + r + "/dirlink is a symbolic link [2]",
      "sub/uplink/x: open <sub/uplink/x>: " + r + "/sub/uplink is a symbolic link [2]",
      "none: open <none>: no such file or directory [0]",
      "a.txt/x: open <a.txt/x>: not a directory [0]",
      "sub: open <sub>: is a directory [1]",
      "fifo: open <fifo>: not a regular file [3]",  // not waited on for a writer
      "socket: open <socket>: not a regular file [3]",
      "../out/x: open <../out/x>: ../out/x is not a path below " + r,
      "sub/./b.txt: open <sub/./b.txt>: sub/./b.txt is not a path below " + r,
      ": open <>:  is not a path below " + r,
  };
  EXPECT_EQ(beneathOutcomes(root), want);

  // The same where the kernel has no openat2 (or a filter refuses it): name
  // by name. Checked in a child, whose filter stays with it.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Loads the system call number and compares it with openat2. On a match the jump skips 0
    // instructions and reaches the ENOSYS return; otherwise it skips 1 and reaches the allow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it has to
    // be set first.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(2);
    // Proves the filter is in force: a kernel that has openat2 would reject this size of 0 with
    // another error. Exit codes 2 and 3 tell a failed setup from an ineffective filter.
    if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS) ::_exit(3);
    std::string text;
    for (const auto& line : beneathOutcomes(root)) text += line + "\n";
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);  // no exit handlers of the parent's in the child
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Ends when no write end is open any more, which is why the parent closes its own copy first.
  // Reading comes before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  // On failure the raw status is printed; exit code 2 shows as 512 and 3 as 768, the code being
  // held in the second byte.
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  std::string joined;
  for (const auto& line : want) joined += line + "\n";
  EXPECT_EQ(text, joined);
}

}  // namespace
}  // namespace zrk::file
