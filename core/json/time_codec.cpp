/*
 * Turns times and UUIDs into JSON strings and back. Decoding checks the kind, reads the string,
 * parses it and assigns the target last, so a failure at one of these steps leaves the caller's
 * value unassigned.
 */
#include "core/json/time_codec.hpp"

namespace zrk::json {

void Codec<Time>::Encode(Writer& w, const Time& v) { w.String(v.Format()); }

Status Codec<Time>::Decode(Cursor& c, Time& v) {
  if (c.Peek() != Kind::String) return c.Mismatch("time.Time");
  std::string s;
  if (auto r = c.ReadString(s); !r) return r;
  auto t = Time::Parse(s);
  if (!t) return Fail(t.error());
  v = *t;
  return {};
}

void Codec<Uuid>::Encode(Writer& w, const Uuid& v) { w.String(v.String()); }

Status Codec<Uuid>::Decode(Cursor& c, Uuid& v) {
  if (c.Peek() != Kind::String) return c.Mismatch("uuid.UUID");
  std::string s;
  if (auto r = c.ReadString(s); !r) return r;
  auto u = Uuid::Parse(s);
  if (!u) return Fail(u.error());
  v = *u;
  return {};
}

}  // namespace zrk::json
