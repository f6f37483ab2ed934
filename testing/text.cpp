/*
 * Normalises layout and parses JSON, so that tests compare content rather than formatting.
 */
#include "testing/text.hpp"

#include <gtest/gtest.h>

namespace zrk::testkit {

std::string Squeeze(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
      // A run is only noted here and written before the next visible character, so " a\n b "
      // becomes "a b" with no blank at either end.
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(ch);
  }
  return out;
}

json::Value Parsed(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

}  // namespace zrk::testkit
