// Points in time, UUIDs and any-values as record members.

#include <gtest/gtest.h>

#include "core/json/any.hpp"
#include "core/json/time_codec.hpp"
#include "core/json/value.hpp"

namespace zrk {
namespace {

struct Stamp {
  Time At;
  std::optional<Uuid> ID;
  json::Any Extra;
};

}  // namespace
}  // namespace zrk

template <>
struct zrk::json::Record<zrk::Stamp> {
  // Only id and extra carry OmitEmpty. A zero time is therefore still written, which is why an
  // untouched Stamp encodes with nothing but its at member further down.
  static constexpr auto fields =
      std::make_tuple(json::Field("at", &Stamp::At), json::Field("id", &Stamp::ID, OmitEmpty),
                      json::Field("extra", &Stamp::Extra, OmitEmpty));
};

namespace zrk {
namespace {

TEST(JsonCodecs, TimesKeepTheirOffsetAndFraction) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"at":"2024-05-01T10:00:00Z"})", R"({"at":"2024-05-01T10:00:00Z"})"},
      {R"({"at":"2024-05-01T10:00:00.500+02:00"})", R"({"at":"2024-05-01T10:00:00.5+02:00"})"},
      {R"({"at":"2024-05-01T10:00:00.123456789Z","id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
       R"({"at":"2024-05-01T10:00:00.123456789Z","id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
  };
  // The time comes back with its own offset and without trailing zeros in the fraction: .500+02:00
  // becomes .5+02:00 and is not moved to UTC. The third row keeps all nine digits, and its
  // upper-case UUID comes out in lower case.
  for (auto& c : cases) {
    auto v = json::Decode<Stamp>(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().Text();
    EXPECT_EQ(json::Encode(*v), c.out);
  }
}

TEST(JsonCodecs, OtherTextsFailTheDecode) {
  // The second text has a space where the T belongs and the third a number where a string does. In
  // the last the time is fine, so the id alone must fail the record.
  for (std::string in : {R"({"at":"yesterday"})", R"({"at":"2024-05-01 10:00:00Z"})", R"({"at":5})",
                         R"({"at":"2024-05-01T10:00:00Z","id":"not-a-uuid"})"}) {
    EXPECT_FALSE(json::Decode<Stamp>(in)) << in;
  }
  // null leaves the time as it was
  auto v = json::Decode<Stamp>(R"({"at":null})");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->At.IsZero());
}

TEST(JsonCodecs, AnyKeepsWhatWasSent) {
  auto v = json::Decode<Stamp>(R"({"at":"2024-05-01T10:00:00Z","extra":{"b":[1,"x",null],"a":true}})");
  ASSERT_TRUE(v);
  // Members come back in key order, a before b, though sent the other way round; list elements
  // stay where they were.
  EXPECT_EQ(json::Encode(v->Extra), R"({"a":true,"b":[1,"x",null]})");
  Stamp copy = *v;
  EXPECT_TRUE(copy.Extra == v->Extra);
  Stamp none;
  EXPECT_TRUE(none.Extra.is_null());
  EXPECT_EQ(json::Encode(none), R"({"at":"0001-01-01T00:00:00Z"})");
}

TEST(JsonCodecs, AnyKeepsWholeNumbersExact) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"9007199254740993", "9007199254740993"},          // past 2^53
      {"-9223372036854775808", "-9223372036854775808"},  // int64 min
      {"18446744073709551615", "18446744073709551615"},  // uint64 max
      {"18446744073709551616", "18446744073709552000"},  // past 64 bits: a double
      {"-9223372036854775809", "-9223372036854776000"},
      {"1.50", "1.5"},  // other numbers: doubles
      {"1e3", "1000"},
      {"-0", "-0"},
      {R"({"n":[12345678901234567890,{"m":-1}]})", R"({"n":[12345678901234567890,{"m":-1}]})"},
  };
  // Whole numbers from int64 min to uint64 max stay integers. One past either end becomes a double
  // and prints its shortest digits filled up with zeros, so 18446744073709551616 gives
  // 18446744073709552000. -0 keeps its sign, which an integer zero could not hold.
  for (const auto& c : cases) {
    auto v = json::Decode<json::Any>(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(json::Encode(*v), c.out) << c.in;
  }
  // Inside free-form objects too.
  auto m = json::Decode<std::map<std::string, json::Any>>(R"({"id":9007199254740993})");
  ASSERT_TRUE(m);
  EXPECT_EQ(json::Encode(*m), R"({"id":9007199254740993})");
}

}  // namespace
}  // namespace zrk
