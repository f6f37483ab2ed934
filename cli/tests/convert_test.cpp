/*
 * Table-driven checks of the conversions between text and values: whole numbers, floats, booleans,
 * CSV and single bytes. A table row pairs an input with the expected value or the exact error
 * text, and a null error pointer selects the success branch. Error texts are compared whole, so
 * rewording a message in the converters means changing the tables here too.
 */
#include "cli/convert.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zrk::cli::convert {
namespace {

constexpr const char* kNotWhole = "not a whole number";
constexpr const char* kRange32 = "out of range (-2147483648 to 2147483647)";
constexpr const char* kRange64 = "out of range (-9223372036854775808 to 9223372036854775807)";

// Shared by the ParseInt and ParseDecimal tables. On error rows want is a filler that is not
// compared, and bits is read only by the ParseInt loop.
struct IntCase {
  const char* in;
  int bits;
  std::int64_t want;
  const char* err;  // nullptr: success
};

// The prefix picks the base: 0x1F is 16+15=31, 0o17 and 017 are both 8+7=15, and 08 fails because
// 8 is no octal digit. An underscore may stand between digits or right after a prefix, but neither
// first nor doubled.
TEST(CliConvertTest, ParseInt) {
  // Bad syntax outranks bad range: "3000000000x" is too big for 32 bits, yet it must report
  // kNotWhole.
  const IntCase cases[] = {
      {"42", 64, 42, nullptr},
      {"-42", 64, -42, nullptr},
      {"+7", 64, 7, nullptr},
      {"0x1F", 64, 31, nullptr},
      {"0o17", 64, 15, nullptr},
      {"017", 64, 15, nullptr},
      {"0b101", 64, 5, nullptr},
      {"0", 64, 0, nullptr},
      {"1_000", 64, 1000, nullptr},
      {"0x_1f", 64, 31, nullptr},
      {"2147483647", 32, 2147483647, nullptr},
      {"-2147483648", 32, -2147483648LL, nullptr},
      {"-9223372036854775808", 64, std::numeric_limits<std::int64_t>::min(), nullptr},
      {"x", 64, 0, kNotWhole},
      {"", 64, 0, kNotWhole},
      {"-", 64, 0, kNotWhole},
      {"08", 64, 0, kNotWhole},
      {"1.5", 64, 0, kNotWhole},
      {"_1", 64, 0, kNotWhole},
      {"1__0", 64, 0, kNotWhole},
      {"2147483648", 32, 0, kRange32},
      {"3000000000x", 32, 0, kNotWhole},
      {"-2147483649", 32, 0, kRange32},
      {"99999999999999999999x", 64, 0, kNotWhole},
      {"-9223372036854775809", 64, 0, kRange64},
      {"9223372036854775808", 64, 0, kRange64},
      {"99999999999999999999", 64, 0, kRange64},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in, c.bits);
    if (c.err) {
      // ASSERT leaves the test at once, because reading the error of a successful result would be
      // meaningless.
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

// Base ten only: 017 gives 17 here, where ParseInt gives 15, and prefixes and underscores are
// refused. One leading sign is allowed, so "+-5" fails.
TEST(CliConvertTest, ParseDecimal) {
  const IntCase cases[] = {
      {"12", 64, 12, nullptr},
      {"+7", 64, 7, nullptr},
      {"-7", 64, -7, nullptr},
      {"017", 64, 17, nullptr},
      {"9223372036854775807", 64, std::numeric_limits<std::int64_t>::max(), nullptr},
      {"-9223372036854775808", 64, std::numeric_limits<std::int64_t>::min(), nullptr},
      {"12a", 64, 0, kNotWhole},
      {" 7", 64, 0, kNotWhole},
      {"+", 64, 0, kNotWhole},
      {"", 64, 0, kNotWhole},
      {"+-5", 64, 0, kNotWhole},
      {"0x1F", 64, 0, kNotWhole},
      {"1_000", 64, 0, kNotWhole},
      {"9223372036854775808", 64, 0, kRange64},
      {"-9223372036854775809", 64, 0, kRange64},
  };
  for (const auto& c : cases) {
    auto r = ParseDecimal(c.in);
    if (c.err) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.err) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

// Hex floats need a binary exponent: 0x1.8p1 is 1.5*2=3, while a bare 0x1 is refused. Underflow
// and overflow differ: 1e-400 succeeds as 0, but 1e400 is an error.
TEST(CliConvertTest, ParseFloat) {
  struct Case {
    const char* in;
    double want;
    const char* err;
  };
  const Case cases[] = {
      {"1.5", 1.5, nullptr},
      {"-0.25", -0.25, nullptr},
      {".5", 0.5, nullptr},
      {"5.", 5, nullptr},
      {"1e3", 1000, nullptr},
      {"1E-2", 0.01, nullptr},
      {"1_000.5", 1000.5, nullptr},
      {"0x1p-2", 0.25, nullptr},
      {"0x1.8p1", 3, nullptr},
      {"1e-400", 0, nullptr},
      {"abc", 0, "not a number"},
      {"1e", 0, "not a number"},
      {"0x1", 0, "not a number"},
      {"", 0, "not a number"},
      {"infin", 0, "not a number"},
      {"+nan", 0, "not a number"},
      {"1e400", 0, "out of range (-1.7976931348623157e+308 to 1.7976931348623157e+308)"},
  };
  for (const auto& c : cases) {
    auto r = ParseFloat(c.in);
    if (c.err) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
      // Exact equality is intended: 0.01 has no exact double, so "1E-2" must round to the same
      // double as the literal.
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
  EXPECT_EQ(*ParseFloat("-Inf"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(*ParseFloat("infinity"), std::numeric_limits<double>::infinity());
  // NaN compares unequal even to itself, so EXPECT_EQ cannot be used here.
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
}

TEST(CliConvertTest, ParseBool) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  auto r = ParseBool("yes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "not true or false");
}

// The rows fix where exponent form starts: 123456 stays plain but 1e6 does not, and 0.0001 stays
// plain but 0.00001 does not. Exponents have at least two digits.
TEST(CliConvertTest, FormatFloat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {100, "100"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << v;
}

// Only the first record is returned, after skipping blank lines, and spaces around fields are
// kept. Columns count from 1: in "ab"x the stray closing quote is column 4, and the unclosed "abc
// reports column 5, one past its end.
TEST(CliConvertTest, ReadCSV) {
  using V = std::vector<std::string>;
  struct Case {
    const char* in;
    V want;
    const char* err;
  };
  const Case cases[] = {
      {"a,b,c", V{"a", "b", "c"}, nullptr},
      {"a", V{"a"}, nullptr},
      {" a , b", V{" a ", " b"}, nullptr},
      {"a,,b", V{"a", "", "b"}, nullptr},
      {"a,", V{"a", ""}, nullptr},
      {R"(a,"b,c")", V{"a", "b,c"}, nullptr},
      {R"("say ""hi""",x)", V{R"(say "hi")", "x"}, nullptr},
      {"\"two\nlines\",x", V{"two\nlines", "x"}, nullptr},
      {"a,b\nc,d", V{"a", "b"}, nullptr},
      {"\n\na", V{"a"}, nullptr},
      {R"(a"b)", V{}, R"(parse error on line 1, column 2: bare " in non-quoted field)"},
      {R"("ab"x)", V{}, R"(parse error on line 1, column 4: extraneous or missing " in quoted-field)"},
      {R"("abc)", V{}, R"(parse error on line 1, column 5: extraneous or missing " in quoted-field)"},
      {"\n", V{}, "no value"},
  };
  for (const auto& c : cases) {
    auto r = ReadCSV(c.in);
    if (c.err) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

// A comma, a quote or a leading space forces quoting, and inner quotes are doubled. An empty field
// is written as nothing, which leaves the trailing comma.
TEST(CliConvertTest, WriteCSVQuotesOnlyWhereNeeded) {
  EXPECT_EQ(WriteCSV({}), "");
  EXPECT_EQ(WriteCSV({"a", "b"}), "a,b");
  EXPECT_EQ(WriteCSV({"a,b", R"(say "x")", " lead", ""}), R"("a,b","say ""x"""," lead",)");
}

TEST(CliConvertTest, QuoteByte) {
  EXPECT_EQ(QuoteByte('p'), "'p'");
  EXPECT_EQ(QuoteByte('\''), R"('\'')");
  EXPECT_EQ(QuoteByte('\n'), R"('\n')");
  EXPECT_EQ(QuoteByte(0x01), R"('\x01')");
  EXPECT_EQ(QuoteByte(0xE9), "'\xC3\xA9'");
  EXPECT_EQ(QuoteByte(0x85), R"('\u0085')");
}

}  // namespace
}  // namespace zrk::cli::convert
