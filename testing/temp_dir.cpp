/*
 * Gives tests private directories that live as long as the object owning them, and does the small
 * reads, writes and checks they need inside. The constructor sets the same path in two forms, a
 * filesystem path and a string. ProcessHome keeps one such directory on the heap until an exit
 * handler deletes it.
 */
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zrk::testkit {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp replaces the X's in place, so tmpl holds the real name only after the call.
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    // Nothing sensible can run without it, and an empty path would put the
    // test's files in the working directory.
    std::perror(("mkdtemp " + tmpl).c_str());
    std::abort();
  }
  path_ = tmpl;
  dir_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Entries cannot be removed from a directory without write and search permission. Errors go to
  // ec, since a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {
TempHome* processHome = nullptr;  // removed by the exit handler
}  // namespace

const std::string& ProcessHome() {
  static const std::string& home = []() -> const std::string& {
    processHome = new TempHome("zrk-process-home");
    ::setenv("HOME", processHome->Dir().c_str(), 1);
    std::atexit([] { delete processHome; });
    return processHome->Dir();
  }();
  return home;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadExisting(const fs::path& p) {
  std::error_code ec;
  std::ifstream in(p, std::ios::binary);
  // Opening a directory for reading can succeed on Linux, so the stream's state alone would not
  // tell it from an empty file.
  if (!fs::is_regular_file(p, ec) || !in) return "<unreadable>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void BindSocket(const std::filesystem::path& p) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = p.string();
  // Strictly less, so that the zeroed addr keeps a null after the path.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
}

}  // namespace zrk::testkit
