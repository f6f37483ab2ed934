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
  static constexpr auto fields = std::make_tuple(json::Field("at", &Stamp::At), json::Field("id", &Stamp::ID, OmitEmpty),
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
  for (auto& c : cases) {
    auto v = json::Decode<Stamp>(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().Text();
    EXPECT_EQ(json::Encode(*v), c.out);
  }
}

TEST(JsonCodecs, OtherTextsFailTheDecode) {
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
  EXPECT_EQ(json::Encode(v->Extra), R"({"a":true,"b":[1,"x",null]})");
  Stamp copy = *v;
  EXPECT_TRUE(copy.Extra == v->Extra);
  Stamp none;
  EXPECT_TRUE(none.Extra.is_null());
  EXPECT_EQ(json::Encode(none), R"({"at":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace zrk
