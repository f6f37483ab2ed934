#pragma once
// JSON forms of points in time (RFC 3339 texts) and UUIDs (36-character
// texts). A text of another form fails the decode.

#include "core/base/time.hpp"
#include "core/base/uuid.hpp"
#include "core/json/json.hpp"

namespace zrk::json {

template <>
struct Codec<Time> {
  static void Encode(Writer& w, const Time& v);
  static Status Decode(Cursor& c, Time& v);
};

template <>
struct Codec<Uuid> {
  static void Encode(Writer& w, const Uuid& v);
  static Status Decode(Cursor& c, Uuid& v);
};

}  // namespace zrk::json
