/*
 * Keeps a JSON value behind an owning pointer, with copies that are deep; the members that make or
 * destroy it are defined here, where Value is a complete type.
 */
#include "core/json/any.hpp"

#include "core/json/value.hpp"

namespace zrk::json {

Any::Any() = default;
Any::Any(const Value& v) : v_(v.is_null() ? nullptr : std::make_unique<Value>(v)) {}
Any::Any(Value&& v) : v_(v.is_null() ? nullptr : std::make_unique<Value>(std::move(v))) {}
Any::Any(const Any& o) : v_(o.v_ ? std::make_unique<Value>(*o.v_) : nullptr) {}
Any::Any(Any&& o) noexcept = default;
Any& Any::operator=(const Any& o) {
  if (this != &o) v_ = o.v_ ? std::make_unique<Value>(*o.v_) : nullptr;
  return *this;
}
Any& Any::operator=(Any&& o) noexcept = default;
Any::~Any() = default;

bool Any::is_null() const { return !v_ || v_->is_null(); }

const Value& Any::value() const {
  // Shared by all empty objects, so reading or comparing one allocates nothing.
  static const Value null;
  return v_ ? *v_ : null;
}
Value& Any::value() {
  // Afterwards the pointer is set though the value may still be null, hence the double test in
  // is_null.
  if (!v_) v_ = std::make_unique<Value>();
  return *v_;
}

bool operator==(const Any& a, const Any& b) { return a.value() == b.value(); }

void Codec<Any>::Encode(Writer& w, const Any& v) { w.Any(v.value()); }
// The charge comes first, so a refused one allocates nothing.
Status Codec<Any>::Decode(Cursor& c, Any& v) {
  // the value's own block
  if (auto s = c.Charge(sizeof(Value) + kBlockBytes); !s) return s;
  return c.ReadAnyExact(v.value());
}

}  // namespace zrk::json
