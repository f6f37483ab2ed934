#include "core/file/tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("", "a/b"), "a/b");
  EXPECT_EQ(JoinPath("weights/", "a.bin"), "weights/a.bin");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("x", ""), "x");
}

TEST(WalkTest, DepthFirstInByteOrderWithoutFollowingLinks) {
  TempDir t;
  const fs::path root = t.Path() / "tree";
  WriteText(root / "b.txt", "");
  WriteText(root / "a.txt", "");
  WriteText(root / "b" / "c.txt", "");
  WriteText(root / ".hidden" / "h", "");
  fs::create_directories(t.Path() / "elsewhere");
  WriteText(t.Path() / "elsewhere" / "x", "");
  fs::create_directory_symlink(t.Path() / "elsewhere", root / "link");

  std::vector<std::string> seen;
  auto visit = [&](const std::string& p, bool isDir) -> Status {
    seen.push_back(p.substr(t.Dir().size() + 1) + (isDir ? " dir" : ""));
    return {};
  };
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
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t.Path() / "f").c_str(), times, 0), 0);
  auto owned = Stat((t.Path() / "l").string());
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->perm, 0640u);
  EXPECT_TRUE(owned->ownedByUser);
  EXPECT_EQ(owned->modifiedNs, 1'700'000'000'000'000'005);
  EXPECT_EQ(owned->links, 1u);
  auto dangling = Stat((t.Path() / "dangling").string());
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().Text(), "stat " + (t.Path() / "dangling").string() + ": no such file or directory");

  // LinkStat sees the link itself; Stat the file it leads to.
  auto file = LinkStat((t.Path() / "f").string());
  auto link = LinkStat((t.Path() / "l").string());
  ASSERT_TRUE(file && link);
  EXPECT_FALSE(file->isLink);
  EXPECT_TRUE(link->isLink);
  EXPECT_FALSE(link->isRegular);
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
  const fs::path none = t.Path() / "none", dangling = t.Path() / "dangling", underFile = f / "x";
  fs::create_symlink(none, dangling);

  const struct {
    fs::path path;
    FinalLink final;
    std::string err;  // empty: opened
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
    ASSERT_TRUE(r.error().Has<NotRegular>()) << c.path;
    EXPECT_EQ(r.error().Find<NotRegular>()->found, *c.found) << c.path;
  }
  // The refused link still says what the system said.
  auto refused = Reader::OpenRegular(link.string(), FinalLink::Refuse);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().Has<OSError>());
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

TEST(ReaderTest, RealPathIsWhereTheOpenFileLies) {
  TempDir t;
  const fs::path real = t.Path() / "real";
  const std::string deep = "a-name-long-enough-to-need-more-room-than-a-first-guess-of-the-length";
  WriteText(real / deep / deep / deep / deep / "f", "abc");
  fs::create_directory_symlink(real, t.Path() / "via");
  const fs::path through = t.Path() / "via" / deep / deep / deep / deep / "f";
  auto r = Reader::OpenRegular(through.string(), FinalLink::Refuse);
  ASSERT_TRUE(r) << r.error().Text();
  auto resolved = file::RealPath((real / deep / deep / deep / deep / "f").string());
  ASSERT_TRUE(resolved) << resolved.error().Text();
  auto at = r->RealPath();
  ASSERT_TRUE(at) << at.error().Text();
  EXPECT_EQ(*at, *resolved);
  // The path it was opened by now leads elsewhere; the file stays where it is.
  fs::remove(t.Path() / "via");
  fs::create_directory_symlink(t.Path(), t.Path() / "via");
  at = r->RealPath();
  ASSERT_TRUE(at) << at.error().Text();
  EXPECT_EQ(*at, *resolved);
}

}  // namespace
}  // namespace zrk::file
