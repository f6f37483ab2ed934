#pragma once
// The values that the formatter shows: a small variant of its own.
//
// Two sources meet here and are kept apart. Values decoded from JSON (SDK
// records after their round trip, json::Value documents) only ever hold
// null, bools, doubles, strings, lists of values and maps of values. Values
// built by handlers may also hold integers, lists of strings and maps of
// strings, which keep their own plain text form in a table cell (an integer
// 3 prints 3, a list of strings prints [a b]), where a decoded number prints
// by the floating-point rules and a decoded list as JSON.
//
//   output::Map row{{"name", "x"}, {"active", true}, {"id", 7}};

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace zrk::output {

class Value;
// A list of values (shown as JSON in a cell).
using List = std::vector<Value>;
// A map of values, keys in byte order (shown as JSON in a cell).
using Map = std::map<std::string, Value, std::less<>>;
// Plain lists and maps of strings (shown as [a b] and map[k:v]).
using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string, std::less<>>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, List, Map, Strings, StringMap };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(Strings s) : v_(std::move(s)) {}
  Value(StringMap m) : v_(std::move(m)) {}
  Value(const std::map<std::string, std::string>& m) : v_(StringMap(m.begin(), m.end())) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  // The held alternative, or null: v.As<std::string>(), v.As<Map>().
  template <class T>
  const T* As() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* As() {
    return std::get_if<T>(&v_);
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Order matches Kind.
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Map, Strings, StringMap> v_;
};

// A JSON document as a value: objects become maps, arrays lists; numbers
// stay doubles, except integers that code placed in the document.
Value FromJSON(const json::Value& v);

// The text of a value in a table cell.
std::string formatValue(const Value& v);

// The plain text form of a value, for what cannot be shown as a record:
// strings as they are, numbers as the shortest decimal, lists as [a b],
// maps as map[k:v], null as <nil>.
std::string PlainText(const Value& v);

}  // namespace zrk::output

// Values are written as JSON like the documents they stand for: integers
// as integers, maps in key order.
template <>
struct zrk::json::Codec<zrk::output::Value> {
  static void Encode(Writer& w, const zrk::output::Value& v);
};
