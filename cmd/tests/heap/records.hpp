#pragma once
// The answers of many records that the heap tests of the commands send.

#include <cstddef>
#include <string>
#include <string_view>

namespace zrk::cmd::heaptest {

// `n` records, each `rec`, joined by commas: the items of a list answer.
inline std::string Records(std::size_t n, std::string_view rec) {
  std::string out;
  out.reserve(n * (rec.size() + 1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += rec;
  }
  return out;
}

}  // namespace zrk::cmd::heaptest
