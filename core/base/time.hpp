#pragma once
// An instant with the UTC offset it was read or made in. Text form: RFC 3339
// with up to nine fraction digits (trailing zeros dropped), "Z" for UTC.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z; IsZero() is true for it.
  Time() = default;

  // The current time in the local offset.
  static Time Now();
  // Seconds and nanoseconds since 1970-01-01T00:00:00Z, in the local offset.
  static Time FromUnix(std::int64_t sec, std::int64_t nsec = 0);
  // A wall-clock time at the given UTC offset (seconds east of UTC). Values
  // out of their usual range are normalised: month 13 is January of the
  // next year, second 60 the next minute.
  static Time Date(int year, int month, int day, int hour, int minute, int second, int nanosecond, int offsetSeconds);

  // RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional "." with one or more digits
  // (only the first nine count), then "Z" or "+hh:mm"/"-hh:mm". Anything
  // else, or a field out of range, is an error.
  static Expected<Time> Parse(std::string_view text);

  // "2024-03-01T12:30:05.25+02:00"; no fraction when it is zero.
  std::string Format() const;
  // Always three fraction digits, truncated: "2024-03-01T12:30:05.250+02:00".
  std::string FormatMillis() const;

  std::int64_t Unix() const { return sec_; }
  std::int64_t UnixMilli() const;
  std::int64_t UnixNano() const;
  int Nanosecond() const { return nsec_; }
  int OffsetSeconds() const { return offset_; }

  // The wall clock in this time's own offset.
  struct Fields {
    int year, month, day, hour, minute, second, nanosecond;
  };
  Fields Civil() const;

  // The same instant in another offset.
  Time UTC() const;
  Time Local() const;
  Time In(int offsetSeconds) const;

  // A time made by Now/FromUnix/Local keeps following the local zone, so its
  // offset can change across a daylight-saving switch.
  Time Add(std::chrono::nanoseconds d) const;
  // this - other, saturated at the limits of nanoseconds.
  std::chrono::nanoseconds Sub(const Time& other) const;

  bool IsZero() const;
  bool Before(const Time& o) const { return (*this <=> o) < 0; }
  bool After(const Time& o) const { return (*this <=> o) > 0; }
  // The same instant, whatever the offsets.
  bool Equal(const Time& o) const { return (*this <=> o) == 0; }

  // Ordering by instant; equality also needs the same offset.
  friend std::weak_ordering operator<=>(const Time& a, const Time& b) {
    if (a.sec_ != b.sec_) return a.sec_ <=> b.sec_;
    return a.nsec_ <=> b.nsec_;
  }
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_ && a.offset_ == b.offset_;
  }

 private:
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  Time(std::int64_t sec, std::int32_t nsec, std::int32_t offset, bool local)
      : sec_(sec), nsec_(nsec), offset_(offset), local_(local) {}

  std::int64_t sec_ = kZeroUnix;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
  bool local_ = false;
};

}  // namespace zrk
