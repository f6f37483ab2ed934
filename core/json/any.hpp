#pragma once
// json::Any: a member that holds any JSON value, without putting the full
// value type into the headers that declare such members. Null by default.

#include <memory>

#include "core/json/json.hpp"

namespace zrk::json {

class Any {
 public:
  Any();
  Any(const Value& v);  // NOLINT: implicit, like the value it holds
  Any(Value&& v);       // NOLINT
  Any(const Any& o);
  Any(Any&& o) noexcept;
  Any& operator=(const Any& o);
  Any& operator=(Any&& o) noexcept;
  ~Any();

  bool is_null() const;
  // The held value (a null value when nothing is held).
  const Value& value() const;
  Value& value();
  friend bool operator==(const Any& a, const Any& b);

 private:
  std::unique_ptr<Value> v_;  // empty means null
};

template <>
struct Codec<Any> {
  static void Encode(Writer& w, const Any& v);
  static Status Decode(Cursor& c, Any& v);
  static bool IsEmpty(const Any& v) { return v.is_null(); }
};

}  // namespace zrk::json
