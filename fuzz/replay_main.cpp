// Replays a seed corpus through a fuzz target without libFuzzer: every file
// of the directories (or the files) named on the command line is fed to
// LLVMFuzzerTestOneInput once. A crash or sanitizer report fails the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int feed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());  // result unused by libFuzzer too
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0, fed = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::filesystem::path p(argv[i]);
      if (std::filesystem::is_directory(p)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
          if (!e.is_regular_file()) continue;
          failed += feed(e.path());
          ++fed;
        }
      } else {
        failed += feed(p);
        ++fed;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 1;
  }
  if (fed == 0) {
    std::fprintf(stderr, "replay: no input\n");
    return 1;
  }
  std::printf("replay: %d inputs\n", fed);
  return failed == 0 ? 0 : 1;
}
