/*
 * Pins the exact text the zrk::gostr helpers give when they quote strings, join lists, print
 * floating-point numbers and durations, and fold letter case. The larger tests walk a table that
 * pairs an input with its expected text, while the small ones check single calls. They share no
 * state, so they can run in any order.
 */
#include "core/base/gostr.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zrk::gostr {
namespace {

using namespace std::chrono_literals;

TEST(GoStr, Quote) {
  struct Case {
    std::string in, want;
  };
  // Raw string literals show the backslashes as they appear in the output. The input with a NUL
  // passes its length, because building a std::string from a plain literal stops at the first NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\there\nnext", R"("tab\there\nnext")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string("\0\x1b", 2), R"("\x00\x1b")"},
      {"\x7f", R"("\x7f")"},
      // Invalid UTF-8: a stray byte, a truncated sequence, an overlong form,
      // an encoded surrogate, a value above U+10FFFF; each byte on its own.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x82x", R"("\xe2\x82x")"},
      // Printable non-ASCII stays: letters, combining marks, emoji, U+FFFD.
      {"h\u00e9llo \u65e5\u672c", "\"h\u00e9llo \u65e5\u672c\""},
      {"e\u0301", "\"e\u0301\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      // Non-printable runes: C1 control, blanks other than U+0020, format
      // characters, line separator, private use, non-BMP ones.
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(GoStr, DecodeRune) {
  // Width 0 is kept for empty input. A bad sequence has width 1, so a loop that steps by the width
  // still moves on.
  EXPECT_EQ(DecodeRune("").width, 0u);
  // The trailing x shows that decoding stops after the four bytes of the first rune.
  auto r = DecodeRune("\U0001F600x");
  EXPECT_EQ(r.rune, U'\U0001F600');
  EXPECT_EQ(r.width, 4u);
  r = DecodeRune("\xe0\x80\x80");  // overlong three-byte form
  EXPECT_EQ(r.rune, kRuneError);
  EXPECT_EQ(r.width, 1u);
}

TEST(GoStr, List) {
  EXPECT_EQ(List({}), "[]");
  EXPECT_EQ(List({"a"}), "[a]");
  // Elements are joined with one space and not quoted, so "b c" looks like two elements and an
  // empty last one leaves a space before the bracket.
  EXPECT_EQ(List({"a", "b c", ""}), "[a b c ]");
}

TEST(GoStr, FixedRoundsTheExactValueHalfToEven) {
  struct Case {
    double v;
    int prec;
    const char* want;
  };
  // What counts is the stored double, not its decimal spelling. 0.25 is an exact tie and goes to
  // the even 0.2, while 2.675 is stored slightly lower and gives 2.67. A negative value that
  // rounds to zero keeps its sign.
  const Case cases[] = {
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.5, 0, "-0"},
      {-1.5, 0, "-2"},
      {-0.0, 0, "-0"},
      {0.0, 0, "0"},
      {2.4999999999999996, 0, "2"},
      {7.0 / 2, 0, "4"},
      {1e21, 0, "1000000000000000000000"},
      {0.25, 1, "0.2"},
      {0.35, 1, "0.3"},  // the double is just below 0.35
      {1.05, 1, "1.1"},  // just above 1.05
      {2.675, 2, "2.67"},
      {1536.0 / 1024, 1, "1.5"},
      {std::nan(""), 0, "NaN"},
      {std::numeric_limits<double>::infinity(), 1, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 0, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fixed(c.v, c.prec), c.want) << c.v << " ." << c.prec;
  EXPECT_EQ(RoundHalfEven0(2.5), "2");
  EXPECT_EQ(RoundHalfEven0(15), "15");
}

TEST(GoStr, Duration) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Below one second a single unit is used, with a fraction if needed. From one second up the
  // smaller units stay even when zero, as in 5m0s. The minimum count has no positive counterpart
  // in 64 bits, so its magnitude cannot be had by plain negation.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {100ms, "100ms"},
      {1s, "1s"},
      {1s + 1ns, "1.000000001s"},
      {90s, "1m30s"},
      {300s, "5m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {-2s, "-2s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.d), c.want) << c.d.count();
}

TEST(GoStr, UnicodeCaseMapping) {
  // The Kelvin sign takes three bytes and K takes one, so strings of different byte length can
  // still be equal.
  EXPECT_TRUE(EqualFold("Kelvin", "\u212Aelvin"));  // Kelvin sign
  EXPECT_TRUE(EqualFold("\u017Ftop", "STOP"));      // long s
  EXPECT_TRUE(EqualFold("ÄRGER", "ärger"));
  EXPECT_TRUE(EqualFold("\u01C4", "\u01C6"));  // a digraph and its lower case
  EXPECT_FALSE(EqualFold("aws", "aw"));
  EXPECT_FALSE(EqualFold("aws", "awz"));
  EXPECT_EQ(ToLower("ÄWS"), "äws");
  EXPECT_EQ(ToUpper("lxd-ä"), "LXD-Ä");
  // An invalid byte is replaced by U+FFFD here, not passed through.
  EXPECT_EQ(ToUpper("a\xff"), "A\uFFFD");
}

}  // namespace
}  // namespace zrk::gostr
