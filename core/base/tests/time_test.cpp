/*
 * Checks how Time parses and prints timestamps, normalises calendar fields, does arithmetic and
 * follows time zones. Expected values are fixed strings and Unix seconds, and most checks use UTC
 * or a fixed offset so that the zone of the machine does not matter. The last test is the
 * exception: it changes TZ for the whole process and restores it at the end, so it must not
 * overlap with other code that reads local time.
 */
#include "core/base/time.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zrk {
namespace {

using namespace std::chrono_literals;

TEST(Time, ParseAndFormat) {
  struct Case {
    const char* in;
    const char* out;
    std::int64_t unix;
    int nsec;
    int offset;
  };
  // The unix column is the instant in UTC, so 12:30:05+02:00 is 7200 seconds less than 12:30:05Z.
  // Output differs from input where a fraction ends in zeros or a zero offset is spelled as
  // digits. Nanoseconds count forward from the second below, so half a second before 1970 is -1
  // with 500000000.
  const Case cases[] = {
      {"2024-03-01T12:30:05Z", "2024-03-01T12:30:05Z", 1709296205, 0, 0},
      {"2024-03-01T12:30:05.123456789+02:00", "2024-03-01T12:30:05.123456789+02:00", 1709289005, 123456789, 7200},
      {"2024-03-01T12:30:05.120+02:00", "2024-03-01T12:30:05.12+02:00", 1709289005, 120000000, 7200},
      {"2024-03-01T12:30:05.000Z", "2024-03-01T12:30:05Z", 1709296205, 0, 0},
      {"2024-03-01T12:30:05.5Z", "2024-03-01T12:30:05.5Z", 1709296205, 500000000, 0},
      // Digits past the ninth are dropped, not rounded.
      {"2024-03-01T12:30:05.1234567899Z", "2024-03-01T12:30:05.123456789Z", 1709296205, 123456789, 0},
      {"2024-03-01T12:30:05+00:00", "2024-03-01T12:30:05Z", 1709296205, 0, 0},
      {"2024-03-01T12:30:05-00:00", "2024-03-01T12:30:05Z", 1709296205, 0, 0},
      {"2024-03-01T07:00:05-05:30", "2024-03-01T07:00:05-05:30", 1709296205, 0, -19800},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800, 0, 0},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", -1, 500000000, 0},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", -62135596800, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    // The checks below dereference t, so a failed parse has to end the test here.
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->Format(), c.out) << c.in;
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.in;
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.in;
  }
}

TEST(Time, ParseErrors) {
  // The part shared by all "cannot parse" messages. Before it stands the whole input, after it the
  // text left over where parsing stopped and the layout element expected there.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  struct Case {
    const char* in;
    std::string err;
  };
  // A field that fails is not consumed, so for "2024-3-01T12:30:05Z" the message quotes
  // "3-01T12:30:05Z". Zone errors quote everything from the sign on. Month, hour, minute and
  // second ranges are checked as they are read, the day only after the whole text.
  const Case cases[] = {
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"2024-03-01", R"(parsing time "2024-03-01")" + as + R"("" as "T")"},
      {"2024-03-01 12:30:05Z", R"(parsing time "2024-03-01 12:30:05Z")" + as + R"(" 12:30:05Z" as "T")"},
      {"2024-03-01t12:30:05Z", R"(parsing time "2024-03-01t12:30:05Z")" + as + R"("t12:30:05Z" as "T")"},
      {"2024-3-01T12:30:05Z", R"(parsing time "2024-3-01T12:30:05Z")" + as + R"("3-01T12:30:05Z" as "01")"},
      {"2024-03-01T2:30:05Z", R"(parsing time "2024-03-01T2:30:05Z")" + as + R"("2:30:05Z" as "15")"},
      {"2024-03-01T12:30:05z", R"(parsing time "2024-03-01T12:30:05z")" + as + R"("z" as "Z07:00")"},
      {"2024-03-01T12:30:05", R"(parsing time "2024-03-01T12:30:05")" + as + R"("" as "Z07:00")"},
      {"2024-03-01T12:30:05.Z", R"(parsing time "2024-03-01T12:30:05.Z")" + as + R"(".Z" as "Z07:00")"},
      {"2024-03-01T12:30:05+0200", R"(parsing time "2024-03-01T12:30:05+0200")" + as + R"("+0200" as "Z07:00")"},
      {"2024-03-01T12:30:05+02:00:00", R"(parsing time "2024-03-01T12:30:05+02:00:00": extra text: ":00")"},
      {"2024-03-01T12:30:05Z ", R"(parsing time "2024-03-01T12:30:05Z ": extra text: " ")"},
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-04-00T00:00:00Z", R"(parsing time "2024-04-00T00:00:00Z": day out of range)"},
      {"2024-03-01T24:00:00Z", R"(parsing time "2024-03-01T24:00:00Z": hour out of range)"},
      {"2024-03-01T12:60:00Z", R"(parsing time "2024-03-01T12:60:00Z": minute out of range)"},
      {"2024-03-01T12:00:60Z", R"(parsing time "2024-03-01T12:00:60Z": second out of range)"},
      {"2024-03-01T12:00:00+24:00", R"(parsing time "2024-03-01T12:00:00+24:00": time zone offset hour out of range)"},
      {"2024-03-01T12:00:00\xc3\xa9",
       "parsing time \"2024-03-01T12:00:00\\xc3\\xa9\"" + as + R"("\xc3\xa9" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().Text(), c.err) << c.in;
  }
}

TEST(Time, ZeroAndDate) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(), "0001-01-01T00:00:00Z");
  // IsZero looks at the instant and not the offset: 02:00 at +02:00 is midnight UTC.
  EXPECT_TRUE(Time::Parse("0001-01-01T02:00:00+02:00")->IsZero());
  EXPECT_FALSE(Time::Date(2024, 1, 1, 0, 0, 0, 0, 0).IsZero());

  struct Case {
    Time t;
    const char* want;
  };
  // Fields out of range carry over instead of failing. Month 13 of 2023 is January 2024, second -1
  // on 1 March 2024 falls back to the leap day, and 1500000000 nanoseconds add one second and
  // leave half a second.
  const Case cases[] = {
      {Time::Date(2024, 3, 1, 12, 30, 5, 250000000, 3600), "2024-03-01T12:30:05.25+01:00"},
      {Time::Date(2023, 13, 1, 0, 0, 0, 0, 0), "2024-01-01T00:00:00Z"},
      {Time::Date(2024, 3, 1, 0, 0, -1, 0, 0), "2024-02-29T23:59:59Z"},
      {Time::Date(2024, 1, 1, 0, 0, 0, 1500000000, 0), "2024-01-01T00:00:01.5Z"},
      {Time::Date(2024, 1, 1, 0, 0, 0, 0, -(9 * 3600 + 30 * 60)), "2024-01-01T00:00:00-09:30"},
      {Time::Date(10000, 1, 1, 0, 0, 0, 0, 0), "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.Format(), c.want);

  // Civil returns the wall clock at the value's own offset. In UTC this instant is already 1
  // March, 00:04:05.
  auto f = Time::Date(2024, 2, 29, 23, 4, 5, 6, -3600).Civil();
  EXPECT_EQ(f.year, 2024);
  EXPECT_EQ(f.month, 2);
  EXPECT_EQ(f.day, 29);
  EXPECT_EQ(f.hour, 23);
  EXPECT_EQ(f.minute, 4);
  EXPECT_EQ(f.second, 5);
  EXPECT_EQ(f.nanosecond, 6);
}

TEST(Time, FormatMillisTruncatesToThreeDigits) {
  // The fraction .123999 is cut to .123, not rounded to .124. Unlike Format, this form writes .000
  // when there is no fraction.
  EXPECT_EQ(Time::Parse("2024-03-01T12:30:05.123999+02:00")->FormatMillis(), "2024-03-01T12:30:05.123+02:00");
  EXPECT_EQ(Time::Parse("2024-03-01T12:30:05Z")->FormatMillis(), "2024-03-01T12:30:05.000Z");
}

TEST(Time, ArithmeticAndComparison) {
  auto t = *Time::Parse("2024-03-01T23:59:59.9+02:00");
  // The tenths carry into the seconds and on through midnight into the next day.
  EXPECT_EQ(t.Add(200ms).Format(), "2024-03-02T00:00:00.1+02:00");
  EXPECT_EQ(t.Add(-1s).Format(), "2024-03-01T23:59:58.9+02:00");
  EXPECT_EQ(t.Add(-900ms).Format(), "2024-03-01T23:59:59+02:00");
  EXPECT_EQ(t.Add(24h).Sub(t), 24h);
  EXPECT_EQ(t.Sub(t.Add(1500ms)), -1500ms);
  // Nearly ten thousand years do not fit into 64-bit nanoseconds, so the result is held at the
  // smallest value instead of wrapping.
  EXPECT_EQ(Time().Sub(Time::Date(9999, 1, 1, 0, 0, 0, 0, 0)), std::chrono::nanoseconds::min());

  auto a = *Time::Parse("2024-03-01T12:00:00+02:00");
  auto b = *Time::Parse("2024-03-01T10:00:00Z");
  EXPECT_TRUE(a.Equal(b));
  // Ordering compares instants only, while == also takes the offset into account. Two times can
  // therefore be neither before nor after each other and still be unequal.
  EXPECT_TRUE((a <=> b) == 0);
  EXPECT_FALSE(a == b);  // same instant, different offsets
  EXPECT_EQ(a.UTC(), b);
  EXPECT_EQ(b.In(7200), a);
  EXPECT_TRUE(a.Before(a.Add(1ns)));
  EXPECT_TRUE(a.Add(1ns).After(b));
  EXPECT_LT(b, a.Add(1ns));
}

TEST(Time, UnixAndMillis) {
  auto t = Time::FromUnix(1709296205, 123456789);
  // FromUnix gives a time in the local zone, so it is converted to UTC before its text is
  // compared.
  EXPECT_EQ(t.UTC().Format(), "2024-03-01T12:30:05.123456789Z");
  EXPECT_EQ(t.UnixMilli(), 1709296205123);
  EXPECT_EQ(t.UnixNano(), 1709296205123456789);
  // One nanosecond below zero borrows a whole second and leaves 999999999.
  EXPECT_EQ(Time::FromUnix(0, -1).UTC().Format(), "1969-12-31T23:59:59.999999999Z");
  auto now = Time::Now();
  // Only a lower bound is possible for the current time. This one lies in November 2023, so a
  // machine clock set earlier fails the test.
  EXPECT_GT(now.Unix(), 1700000000);
  EXPECT_TRUE(now.Equal(now.UTC()));
}

// Local times follow the local zone, also across a daylight-saving switch.
TEST(Time, LocalFollowsTheZone) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. The optional tells
  // an unset variable from an empty one.
  std::optional<std::string> saved;
  if (old) saved = old;
  // A POSIX rule spelled out in full, so no zone database is needed: one hour ahead of UTC, two
  // from the last Sunday of March to the last Sunday of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library take up the changed TZ.
  tzset();
  // 2024-03-31T00:30:00Z is 01:30 CET; an hour later it is 03:30 CEST.
  auto t = Time::FromUnix(1711845000);
  EXPECT_EQ(t.Format(), "2024-03-31T01:30:00+01:00");
  // A local time looks up its offset again after Add, so one hour later the wall clock has moved
  // by two.
  EXPECT_EQ(t.Add(1h).Format(), "2024-03-31T03:30:00+02:00");
  // A fixed offset stays fixed.
  EXPECT_EQ(t.In(3600).Add(1h).Format(), "2024-03-31T02:30:00+01:00");
  EXPECT_EQ(t.UTC().Local().Format(), "2024-03-31T01:30:00+01:00");
  // Checks above are EXPECT, not ASSERT, so a failure still reaches this cleanup.
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace zrk
