// The generated files of a small catalogue (tests/fixture: two areas, each
// response shape, unions, every presence of a member, path, query and cookie
// parameters), compared byte for byte with the ones kept in tests/golden.
// After an intended change of the generator's output, rewrite them with
//   cmake --build --preset dev --target apigen_golden_update
// and review their difference as the change of the generated client.

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emit.hpp"
#include "model.hpp"
#include "testing/temp_dir.hpp"

namespace apigen {
namespace {

namespace fs = std::filesystem;

// The files the build has the generator write for the fixture.
std::vector<std::string> GoldenFiles() {
  std::vector<std::string> out;
  std::stringstream list(ZRK_APIGEN_GOLDEN_FILES);
  for (std::string name; std::getline(list, name, ',');) out.push_back(name);
  return out;
}

// The files of a folder but its hidden ones (the golden folder's .clang-format).
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (auto name = e.path().filename().string(); name[0] != '.') out.insert(name);
  return out;
}

// The first line where the two texts part, or "" when they are equal.
std::string FirstDifference(const std::string& kept, const std::string& emitted) {
  if (kept == emitted) return "";
  std::istringstream a(kept), b(emitted);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool moreA = static_cast<bool>(std::getline(a, la)), moreB = static_cast<bool>(std::getline(b, lb));
    if (!moreA && !moreB) return "the end of the last line";
    if (!moreA || !moreB || la != lb)
      return "line " + std::to_string(line) + ":\n  kept:    " + (moreA ? la : "(end)") +
             "\n  emitted: " + (moreB ? lb : "(end)");
  }
}

TEST(ApigenGolden, EmittedFilesAsKept) {
  const auto files = GoldenFiles();
  zrk::testkit::TempDir dir("zrk-apigen-golden");
  Emit(Load(ZRK_APIGEN_FIXTURE), dir.Path().string(), files);
  const std::set<std::string> listed(files.begin(), files.end());
  EXPECT_EQ(FilesIn(dir.Path()), listed) << "the generator wrote other files than the build lists";
  EXPECT_EQ(FilesIn(ZRK_APIGEN_GOLDEN), listed) << "tests/golden holds other files than the build lists";
  for (const auto& name : files) {
    auto kept = zrk::testkit::ReadText(fs::path(ZRK_APIGEN_GOLDEN) / name);
    auto emitted = zrk::testkit::ReadText(dir.Path() / name);
    if (auto diff = FirstDifference(kept, emitted); !diff.empty())
      ADD_FAILURE() << name << " differs from the one kept in tests/golden at " << diff
                    << "\n(after an intended change: cmake --build --preset dev --target apigen_golden_update)";
  }
}

// The build's list is the one list of generated files: one that does not fit
// the catalogue is refused, and nothing is written.
TEST(ApigenGolden, ListThatDoesNotFitTheCatalogue) {
  const auto cat = Load(ZRK_APIGEN_FIXTURE);
  auto without = [](std::vector<std::string> files, const std::string& name) {
    files.erase(std::find(files.begin(), files.end(), name));
    return files;
  };
  auto with = [](std::vector<std::string> files, const std::string& name) {
    files.push_back(name);
    return files;
  };
  const auto golden = GoldenFiles();
  struct Case {
    std::vector<std::string> files;
    const char* error;
  } cases[] = {
      {without(golden, "things.hpp"),
       "the build does not list things.hpp (it reads x-areas as one line \"  - <file>\" per area)"},
      {without(golden, "common.cpp"),
       "the build does not list common.cpp (it reads x-areas as one line \"  - <file>\" per area)"},
      // Sources are numbered from 0 without a gap.
      {without(golden, "files_0.cpp"),
       "the build does not list files_0.cpp (it reads x-areas as one line \"  - <file>\" per area)"},
      // What a build that read no area would list.
      {{"common.hpp", "client.hpp", "types.hpp", "operations.hpp", "common.cpp"},
       "the build does not list files.hpp (it reads x-areas as one line \"  - <file>\" per area)"},
      {with(golden, "stores.hpp"), "the build lists stores.hpp, which is no file of this catalogue"},
      {with(golden, "things_x.cpp"), "the build lists things_x.cpp, which is no file of this catalogue"},
  };
  for (const auto& c : cases) {
    zrk::testkit::TempDir dir("zrk-apigen-golden");
    const auto out = dir.Path() / "out";
    try {
      Emit(cat, out.string(), c.files);
      ADD_FAILURE() << c.error << ": written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(fs::exists(out)) << c.error;
  }
  // Each area's code may be spread over as many sources as the build lists.
  zrk::testkit::TempDir dir("zrk-apigen-golden");
  const auto one = without(golden, "files_1.cpp");
  Emit(cat, dir.Path().string(), one);
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>(one.begin(), one.end()));
}

}  // namespace
}  // namespace apigen
