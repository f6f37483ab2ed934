// The JSON reader on arbitrary bytes: decoding must fail cleanly or give a
// value whose encoding reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = zrk::json::Parse(text);
  if (!v) return 0;
  auto text2 = zrk::json::TryMarshal(*v);
  if (text2 && !zrk::json::Parse(*text2)) std::abort();
  return 0;
}
