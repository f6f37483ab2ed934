/*
 * Implements a point in time as Unix seconds plus nanoseconds, along with an offset used for
 * display. Calendar dates are computed by integer arithmetic on day counts, and the C library is
 * asked only for the current time and the local offset. Parse and Date turn wall-clock fields into
 * UTC seconds by subtracting the offset, while formatting and Civil add it back before splitting.
 * Nanoseconds are kept from 0 to 999999999, also before 1970, and a flag records whether the
 * offset follows the local zone or stays fixed.
 */
#include "core/base/time.hpp"

#include <ctime>
#include <limits>

namespace zrk {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kBillion = 1'000'000'000;

// Division in C++ rounds toward zero, which would put times before 1970 on the wrong day. Here -1
// / 86400 gives -1, and FloorMod gives 86399, the last second of the day before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. For 29 February the month index is 11, so (153 * 11 + 2)
  // / 5 = 337, and 28 more give 365.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. 1970-01-01 comes to 4 * 146097 + 135080 = 719468, so
  // subtracting that makes it day 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. Day 1460 is the leap day that ends year 3,
  // and (1460 - 1) / 365 gives 3 where a plain division would give 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that the March-based count took them from.
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
// The month indexes the table, so it must be from 1 to 12.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The offset in force at this very instant, daylight saving included, or 0 if the conversion
// fails.
std::int32_t LocalOffset(std::int64_t sec) {
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// Width is a minimum: year 10000 keeps five digits. A minus sign would count toward the width, so
// callers pass the magnitude.
void Pad(std::string& out, std::int64_t v, int width) {
  std::string d = std::to_string(v);
  if (static_cast<int>(d.size()) < width) out.append(width - d.size(), '0');
  out += d;
}

// Quoting of parse errors: non-ASCII and control bytes as \xNN.
std::string QuoteText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative and would index kHex out of bounds.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// Used only in error messages. Parse has the order of the fields written into its code.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

std::string Rfc3339(std::int64_t sec, std::int32_t nsec, std::int32_t offset, int fracDigits, bool trim) {
  // With the offset added, the rest can split the value as if it were UTC.
  std::int64_t wall = sec + offset;
  std::int64_t days = FloorDiv(wall, kDay);
  std::int64_t secOfDay = FloorMod(wall, kDay);
  std::int64_t y;
  int m, d;
  CivilFromDays(days, y, m, d);
  std::string out;
  out.reserve(36);
  if (y < 0) {
    out.push_back('-');
    Pad(out, -y, 4);
  } else {
    Pad(out, y, 4);
  }
  out.push_back('-');
  Pad(out, m, 2);
  out.push_back('-');
  Pad(out, d, 2);
  out.push_back('T');
  Pad(out, secOfDay / 3600, 2);
  out.push_back(':');
  Pad(out, secOfDay / 60 % 60, 2);
  out.push_back(':');
  Pad(out, secOfDay % 60, 2);
  if (fracDigits > 0) {
    std::string frac;
    // Padding to nine digits comes before cutting, or 5 ns would read as .5. Cutting the text
    // truncates: 123999000 with three digits gives 123.
    Pad(frac, nsec, 9);
    frac.resize(fracDigits);
    if (trim) {
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
    }
    if (!frac.empty()) out.append(".").append(frac);
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    int zone = offset / 60;
    // The sign is removed before the split, since -570 minutes would otherwise leave a remainder
    // of -30. This way it prints as -09:30.
    if (zone < 0) {
      out.push_back('-');
      zone = -zone;
    } else {
      out.push_back('+');
    }
    Pad(out, zone / 60, 2);
    out.push_back(':');
    Pad(out, zone % 60, 2);
  }
  return out;
}

}  // namespace

Time Time::Now() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec) {
  // Brings nsec into range before the offset lookup, because the carry can change sec: (0, -1)
  // becomes (-1, 999999999).
  if (nsec < 0 || nsec >= kBillion) {
    sec += FloorDiv(nsec, kBillion);
    nsec = FloorMod(nsec, kBillion);
  }
  return Time(sec, static_cast<std::int32_t>(nsec), LocalOffset(sec), true);
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int nanosecond, int offsetSeconds) {
  // Counting months from 0 lets them carry into the year: month 13 is index 12, one year on and
  // January. Month 0 is December of the year before.
  std::int64_t m0 = std::int64_t(month) - 1;
  std::int64_t y = year + FloorDiv(m0, 12);
  int m = static_cast<int>(FloorMod(m0, 12)) + 1;
  // Days are counted on from the first of the month, so day 0 or day 32 runs into the neighbouring
  // month.
  std::int64_t days = DaysFromCivil(y, m, 1) + (std::int64_t(day) - 1);
  std::int64_t sec = days * kDay + std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 + second +
                     FloorDiv(nanosecond, kBillion) - offsetSeconds;
  return Time(sec, static_cast<std::int32_t>(FloorMod(nanosecond, kBillion)), offsetSeconds, false);
}

Expected<Time> Time::Parse(std::string_view text) {
  // The unread part of the input. num and lit shorten it only when they succeed, so after a
  // failure it still starts at the text to quote in the message.
  std::string_view rest = text;
  auto cannot = [&](std::string_view valueElem, std::string_view layoutElem) {
    return Fail("parsing time " + QuoteText(text) + " as " + QuoteText(kLayout) + ": cannot parse " +
                QuoteText(valueElem) + " as " + QuoteText(layoutElem));
  };
  auto outOfRange = [&](std::string_view what) {
    return Fail("parsing time " + QuoteText(text) + ": " + std::string(what) + " out of range");
  };
  auto num = [&](std::size_t width, int& out) {
    if (rest.size() < width) return false;
    int v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = rest[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    rest.remove_prefix(width);
    return true;
  };
  auto lit = [&](char c) {
    if (rest.empty() || rest[0] != c) return false;
    rest.remove_prefix(1);
    return true;
  };

  int year, month, day, hour, minute, second;
  if (!num(4, year)) return cannot(rest, "2006");
  if (!lit('-')) return cannot(rest, "-");
  if (!num(2, month)) return cannot(rest, "01");
  if (month < 1 || month > 12) return outOfRange("month");
  if (!lit('-')) return cannot(rest, "-");
  if (!num(2, day)) return cannot(rest, "02");
  if (!lit('T')) return cannot(rest, "T");
  if (!num(2, hour)) return cannot(rest, "15");
  if (hour > 23) return outOfRange("hour");
  if (!lit(':')) return cannot(rest, ":");
  if (!num(2, minute)) return cannot(rest, "04");
  if (minute > 59) return outOfRange("minute");
  if (!lit(':')) return cannot(rest, ":");
  if (!num(2, second)) return cannot(rest, "05");
  if (second > 59) return outOfRange("second");

  std::int32_t nsec = 0;
  // A dot without a digit after it is left in place and then fails as a zone.
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    std::size_t n = 1;
    // The scale reaches 0 after nine digits, so further digits add nothing and cannot overflow.
    std::int32_t scale = 100'000'000;
    for (; n < rest.size() && rest[n] >= '0' && rest[n] <= '9'; ++n) {
      nsec += (rest[n] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
    }
    rest.remove_prefix(n);
  }

  std::int32_t offset = 0;
  if (!lit('Z')) {
    // Keeps the text from the sign on, because rest is consumed below while errors quote the whole
    // zone.
    std::string_view zone = rest;
    int zh = 0, zm = 0;
    char sign = rest.empty() ? 0 : rest[0];
    // The size is tested first, which makes reading rest[3] valid. The colon is checked here, so
    // it can be skipped later without another look.
    if (rest.size() < 6 || (sign != '+' && sign != '-') || rest[3] != ':') return cannot(zone, "Z07:00");
    rest.remove_prefix(1);
    if (!num(2, zh)) return cannot(zone, "Z07:00");
    rest.remove_prefix(1);
    if (!num(2, zm)) return cannot(zone, "Z07:00");
    if (zh > 23) return outOfRange("time zone offset hour");
    if (zm > 59) return outOfRange("time zone offset minute");
    offset = (zh * 60 + zm) * 60;
    if (sign == '-') offset = -offset;
  }
  if (!rest.empty()) return Fail("parsing time " + QuoteText(text) + ": extra text: " + QuoteText(rest));
  // The day needs month and year for its limit and is checked last, so trailing text is reported
  // ahead of a bad day.
  if (day < 1 || day > DaysIn(month, year)) return outOfRange("day");

  std::int64_t sec = DaysFromCivil(year, month, day) * kDay + hour * 3600 + minute * 60 + second - offset;
  return Time(sec, nsec, offset, false);
}

std::string Time::Format() const { return Rfc3339(sec_, nsec_, offset_, 9, true); }

std::string Time::FormatMillis() const { return Rfc3339(sec_, nsec_, offset_, 3, false); }

// As nsec_ is not negative, this rounds toward the past: one nanosecond before 1970 gives -1000 +
// 999 = -1.
std::int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }

// The result fits 64 bits only for years from about 1677 to 2262.
std::int64_t Time::UnixNano() const { return sec_ * kBillion + nsec_; }

Time::Fields Time::Civil() const {
  std::int64_t wall = sec_ + offset_;
  std::int64_t secOfDay = FloorMod(wall, kDay);
  std::int64_t y;
  int m, d;
  CivilFromDays(FloorDiv(wall, kDay), y, m, d);
  return Fields{static_cast<int>(y),
                m,
                d,
                static_cast<int>(secOfDay / 3600),
                static_cast<int>(secOfDay / 60 % 60),
                static_cast<int>(secOfDay % 60),
                nsec_};
}

// Changing the zone keeps the instant and replaces only the offset and the flag.
Time Time::UTC() const { return Time(sec_, nsec_, 0, false); }

Time Time::Local() const { return Time(sec_, nsec_, LocalOffset(sec_), true); }

Time Time::In(int offsetSeconds) const { return Time(sec_, nsec_, offsetSeconds, false); }

Time Time::Add(std::chrono::nanoseconds d) const {
  std::int64_t n = d.count();
  std::int64_t sec = sec_ + n / kBillion;
  // The remainder has the sign of n, so the sum lies above -kBillion and below 2 * kBillion, and
  // one carry or borrow is enough.
  std::int64_t nsec = nsec_ + n % kBillion;
  if (nsec >= kBillion) {
    ++sec;
    nsec -= kBillion;
  } else if (nsec < 0) {
    --sec;
    nsec += kBillion;
  }
  // The local offset is looked up for the final second, after the carry, so that a daylight-saving
  // switch in between is seen.
  return Time(sec, static_cast<std::int32_t>(nsec), local_ ? LocalOffset(sec) : offset_, local_);
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  // Seconds times a billion can exceed 64 bits for distant times, so the difference is taken in
  // 128 bits and then limited to about 292 years either way.
  __int128 d = (__int128(sec_) - other.sec_) * kBillion + (nsec_ - other.nsec_);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (d > kMax) d = kMax;
  if (d < kMin) d = kMin;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d));
}

bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

}  // namespace zrk
