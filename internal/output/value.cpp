/*
 * Converts JSON documents into values and renders values in three ways: as a table cell, as plain
 * text and as JSON. Each renderer switches on the kind and then reads the matching alternative, so
 * the pointer it dereferences is not null. Lists and maps of values recurse; in a table cell they
 * go through the JSON codec at the end, which calls itself for nested values.
 */
#include "internal/output/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/json/value.hpp"

namespace zrk::output {

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

Value FromJSON(const json::Value& v) {
  using T = json::Value::value_t;
  switch (v.type()) {
    case T::boolean:
      return v.get<bool>();
    case T::number_integer:
      return v.get<int64_t>();
    case T::number_unsigned: {
      auto u = v.get<uint64_t>();
      // 9223372036854775807 still becomes an integer; 9223372036854775808 would not fit and
      // becomes a double, which may round larger numbers.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return static_cast<double>(u);
    }
    case T::number_float:
      return v.get<double>();
    case T::string:
      return v.get<std::string>();
    case T::array: {
      List l;
      l.reserve(v.size());
      for (const auto& e : v) l.push_back(FromJSON(e));
      return l;
    }
    case T::object: {
      Map m;
      for (const auto& [k, e] : v.items()) m.emplace(k, FromJSON(e));
      return m;
    }
    default:
      return {};
  }
}

namespace {

// Whole numbers within the 64-bit range, which print as integers.
bool AsWholeInt(double d, int64_t& out) {
  // The upper bound is exclusive because 2^63 is a double but no int64_t. Writing the test negated
  // also turns NaN away, and it must precede the cast, which is undefined out of range.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  if (std::trunc(d) != d) return false;
  out = static_cast<int64_t>(d);
  return true;
}

std::string JoinStringMap(const StringMap& m) {
  std::string s = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) s += ' ';
    first = false;
    s += k;
    s += ':';
    s += v;
  }
  s += ']';
  return s;
}

// Shortest decimal of a double, in exponent form below 1e-4 and from 1e21 on.
std::string ShortestFloat(double d) {
  // NaN and the infinities leave first, as their text has no exponent to split off below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 21) return sci;
  std::string mant = sci.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  std::string digits;
  // Drops sign and point, so -2.5 leaves the digits 25 with exponent 0.
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
  std::string out = neg ? "-" : "";
  if (exp < 0) {
    out += "0.";
    // 0.0001 has digit 1 and exponent -4, so three zeros go between the point and the digit.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // Count of digits before the point: 1e20 needs 21, so 20 zeros follow its 1, while 2.5 needs one
  // and splits into 2 and 5.
  auto whole = static_cast<size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
  return out;
}

}  // namespace

std::string formatValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "-";
    case Value::Kind::Bool:
      return *v.As<bool>() ? "yes" : "no";
    case Value::Kind::Int:
      return fmt::format("{}", *v.As<int64_t>());
    case Value::Kind::Double: {
      double d = *v.As<double>();
      int64_t i;
      // A double such as 3.0 prints as 3, and negative zero as 0.
      if (AsWholeInt(d, i)) return fmt::format("{}", i);
      // Fractions, whole numbers beyond 64 bits, NaN and the infinities all end up here.
      return gostr::Fixed(d, 2);
    }
    case Value::Kind::String: {
      const auto& s = *v.As<std::string>();
      return s.empty() ? "-" : s;
    }
    case Value::Kind::List:
    case Value::Kind::Map:
      return json::Encode(v, json::Form::Shown);
    case Value::Kind::Strings:
      return gostr::List(*v.As<Strings>());
    case Value::Kind::StringMap:
      return JoinStringMap(*v.As<StringMap>());
  }
  return "-";
}

std::string PlainText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "<nil>";
    case Value::Kind::Bool:
      return *v.As<bool>() ? "true" : "false";
    case Value::Kind::Int:
      return fmt::format("{}", *v.As<int64_t>());
    case Value::Kind::Double:
      return ShortestFloat(*v.As<double>());
    case Value::Kind::String:
      return *v.As<std::string>();
    case Value::Kind::List: {
      std::vector<std::string> parts;
      // Elements are rendered by this same function, so strings inside a list stay unquoted and
      // nested lists keep their own brackets.
      for (const auto& e : *v.As<List>()) parts.push_back(PlainText(e));
      return gostr::List(parts);
    }
    case Value::Kind::Map: {
      StringMap m;
      for (const auto& [k, e] : *v.As<Map>()) m.emplace(k, PlainText(e));
      return JoinStringMap(m);
    }
    case Value::Kind::Strings:
      return gostr::List(*v.As<Strings>());
    case Value::Kind::StringMap:
      return JoinStringMap(*v.As<StringMap>());
  }
  return "";
}

}  // namespace zrk::output

// Begin and end calls must pair up around the recursion, and each key must come directly before
// its value. Lists and maps of strings produce the same JSON as lists and maps of values holding
// those strings.
void zrk::json::Codec<zrk::output::Value>::Encode(Writer& w, const zrk::output::Value& v) {
  using K = zrk::output::Value::Kind;
  namespace o = zrk::output;
  switch (v.kind()) {
    case K::Null:
      w.Null();
      return;
    case K::Bool:
      w.Bool(*v.As<bool>());
      return;
    case K::Int:
      w.Int(*v.As<int64_t>());
      return;
    case K::Double:
      w.Double(*v.As<double>());
      return;
    case K::String:
      w.String(*v.As<std::string>());
      return;
    case K::List:
      w.BeginArray();
      for (const auto& e : *v.As<o::List>()) Encode(w, e);
      w.EndArray();
      return;
    case K::Map:
      w.BeginObject();
      for (const auto& [k, e] : *v.As<o::Map>()) {
        w.Key(k);
        Encode(w, e);
      }
      w.EndObject();
      return;
    case K::Strings:
      w.BeginArray();
      for (const auto& s : *v.As<o::Strings>()) w.String(s);
      w.EndArray();
      return;
    case K::StringMap:
      w.BeginObject();
      for (const auto& [k, s] : *v.As<o::StringMap>()) {
        w.Key(k);
        w.String(s);
      }
      w.EndObject();
      return;
  }
}
