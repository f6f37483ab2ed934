// The command-line parser on arbitrary words (one per line of the input),
// over a small tree shaped like the program's: every command line must end
// in a result, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tests/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    args.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (args.size() > 64) args.resize(64);
  zrk::cli::testing::Tree tree;
  auto result = zrk::cli::Execute(tree.root, args, {.ctx = std::nullopt, .streams = {&tree.out, &tree.err}});
  (void)result;  // refused lines are as welcome as accepted ones
  return 0;
}
