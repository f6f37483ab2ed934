/*
 * Converts between 16 raw bytes and the hyphenated text form. One offset table serves both
 * directions, so reading and writing agree on where each byte's digits stand.
 */
#include "core/base/uuid.hpp"

namespace zrk {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Where each byte's two digits start in the text form.
constexpr int kOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
}  // namespace

Expected<Uuid> Uuid::Parse(std::string_view text) {
  // Comes first because the fixed indexes below, up to 35, rely on it.
  if (text.size() != 36) return Failf("invalid UUID length: {}", text.size());
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return Fail("invalid UUID format");
  Bytes b{};
  for (int i = 0; i < 16; ++i) {
    int hi = HexValue(text[kOffsets[i]]);
    int lo = HexValue(text[kOffsets[i] + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid UUID format");
    // The digits '1' and '2' give 1 << 4 | 2 = 0x12.
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return Uuid(b);
}

std::string Uuid::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  // The loop fills only the 32 digit places, so 8, 13, 18 and 23 stay hyphens.
  std::string out(36, '-');
  for (int i = 0; i < 16; ++i) {
    out[kOffsets[i]] = kHex[bytes_[i] >> 4];
    out[kOffsets[i] + 1] = kHex[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace zrk
