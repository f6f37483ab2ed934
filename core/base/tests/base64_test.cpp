/*
 * Checks the unpadded URL-safe base64 pair with two tables: round trips through both functions,
 * then texts the decoder must refuse with an exact message.
 */
#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zrk {
namespace {

TEST(Base64URL, EncodesAndDecodesWithoutPadding) {
  struct Case {
    // A std::string rather than a C string, because one case holds a NUL byte that would end it
    // early.
    std::string raw;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xfe", 3), "-__-"},  // the URL-safe digits
      {std::string("\0\xff", 2), "AP8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64URLEncode(c.raw), c.text) << c.text;
    auto back = Base64URLDecode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.raw) << c.text;
  }
}

TEST(Base64URL, DecodeRejectsOtherForms) {
  struct Case {
    const char* text;
    const char* err;
  };
  // A bad character is reported by its zero-based offset, while "Zm9vY" has only good ones but
  // leaves one digit after a group of four: 6 bits, too few for a byte.
  const Case cases[] = {
      {"Zm8=", "illegal base64 data at input byte 3"},  // padding
      {"+/8", "illegal base64 data at input byte 0"},   // standard alphabet
      {"Zm 8", "illegal base64 data at input byte 2"}, {"Zm9vY", "illegal base64 data: bad length"},
      {"Z", "illegal base64 data: bad length"},
  };
  for (const auto& c : cases) {
    auto r = Base64URLDecode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), c.err) << c.text;
  }
}

}  // namespace
}  // namespace zrk
