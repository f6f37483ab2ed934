/*
 * Tables of values and expected text pin down the cell form, the plain text form and the JSON form
 * of a value. Decoded inputs go through the JSON parser and FromJSON first, while handler inputs
 * are built straight from C++ values, so the same number can arrive as a double or as an integer.
 */
#include "internal/output/value.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace zrk::output {
namespace {

// `text` must be valid JSON, because the result is dereferenced whatever the expectation finds.
Value Decoded(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return FromJSON(*v);
}

TEST(FormatValue, DecodedValues) {
  struct Case {
    std::string_view json;
    std::string cell;
  };
  // Strings inside an object come out JSON-escaped, while a bare string reaches the cell
  // unchanged.
  const Case cases[] = {
      {"null", "-"},
      {"true", "yes"},
      {"false", "no"},
      {"3", "3"},
      {"3.0", "3"},
      {"-7", "-7"},
      {"2.5", "2.50"},
      {"0.333", "0.33"},
      {"0.125", "0.12"},                    // the binary value rounded half to even
      {"1e19", "10000000000000000000.00"},  // beyond the 64-bit integers
      {"\"\"", "-"},
      {"\"text\"", "text"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({"b":[1,"x"],"a":null})", R"({"a":null,"b":[1,"x"]})"},
      {R"(["a","b"])", R"(["a","b"])"},
      {R"("<&>")", "<&>"},
      {R"({"k":"<&>"})", R"({"k":"\u003c\u0026\u003e"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(Decoded(c.json)), c.cell) << c.json;
}

TEST(FormatValue, HandlerValues) {
  struct Case {
    Value v;
    std::string cell;
  };
  // The smallest 64-bit integer is written as a subtraction because its magnitude does not fit a
  // signed 64-bit literal.
  const Case cases[] = {
      {Value(), "-"},
      {7, "7"},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {2.5, "2.50"},
      {3.0, "3"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {"", "-"},
      {"x", "x"},
      {Strings{"a", "b"}, "[a b]"},
      {Strings{}, "[]"},
      {StringMap{{"b", "2"}, {"a", "1"}}, "map[a:1 b:2]"},
      {std::map<std::string, std::string>{{"k", "v"}}, "map[k:v]"},
      {List{1, "x", true}, R"([1,"x",true])"},
      {Map{{"n", 1}, {"s", Strings{"a"}}}, R"({"n":1,"s":["a"]})"},
      {List{}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.v), c.cell) << c.cell;
}

TEST(FromJSON, KeepsIntegersThatCodePlaced) {
  json::Value doc = {{"n", 3}, {"f", 2.0}, {"l", {1, 2}}};
  Value v = FromJSON(doc);
  const Map* m = v.As<Map>();
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->at("n").kind(), Value::Kind::Int);
  EXPECT_EQ(m->at("f").kind(), Value::Kind::Double);
  // Equality also compares the held kinds, so a list of doubles 1.0 and 2.0 would not match.
  EXPECT_EQ(m->at("l"), Value(List{1, 2}));
  // parsed numbers are doubles
  EXPECT_EQ(Decoded("3").kind(), Value::Kind::Double);
}

TEST(PlainText, Forms) {
  struct Case {
    Value v;
    std::string text;
  };
  // The pairs 1e20 and 1e21, 0.0001 and 0.00001 stand on either side of the switches to exponent
  // form.
  const Case cases[] = {
      {Value(), "<nil>"},
      {true, "true"},
      {42, "42"},
      {2.5, "2.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-3.0, "-3"},
      {"plain", "plain"},
      {Strings{"a", "b"}, "[a b]"},
      {List{1.5, "a"}, "[1.5 a]"},
      {Map{{"b", 1}, {"a", "x"}}, "map[a:x b:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.v), c.text) << c.text;
}

TEST(ValueCodec, WritesThroughTheJSONModule) {
  // Keys are given out of order to show that the output follows the map's order.
  Map m{{"z", 1},       {"a", 2.5},   {"s", "<b>"}, {"l", Strings{"x"}}, {"m", StringMap{{"k", "v"}}},
        {"n", nullptr}, {"e", List{}}};
  EXPECT_EQ(json::Encode(Value(m)), R"({"a":2.5,"e":[],"l":["x"],"m":{"k":"v"},"n":null,"s":"\u003cb\u003e","z":1})");
  EXPECT_EQ(json::EncodeIndent(Value(Map{{"a", 1}})), "{\n  \"a\": 1\n}\n");
}

}  // namespace
}  // namespace zrk::output
