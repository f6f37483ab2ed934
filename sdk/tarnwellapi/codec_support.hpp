#pragma once
// Helpers of the generated sources only (request building, decoding,
// unions). Not part of the client's public surface.

#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "sdk/tarnwellapi/frame.hpp"

namespace zrk::tarnwellapi::detail {

// One path parameter, escaped as one segment. Empty, "." and ".." are
// refused: they would move the request onto another resource.
Expected<std::string> PathParam(std::string_view name, std::string_view value);

// "." + path resolved against the server URL, so the operation lands below
// the server's own path.
Expected<std::string> OperationURL(std::string_view server, std::string_view path);

// Query fragments in the order they are added (form style, exploded).
class Query {
 public:
  void Add(std::string_view name, std::string_view v);
  void Add(std::string_view name, const std::string& v) { Add(name, std::string_view(v)); }
  void Add(std::string_view name, const char* v) { Add(name, std::string_view(v)); }
  void Add(std::string_view name, std::int64_t v);
  void Add(std::string_view name, float v);
  void Add(std::string_view name, double v);
  void Add(std::string_view name, bool v);
  void Add(std::string_view name, const Time& v);
  void Add(std::string_view name, const Uuid& v);
  void Add(std::string_view name, const EnumText& v) { Add(name, std::string_view(v.value)); }
  void Add(std::string_view name, const std::vector<std::string>& v);
  const std::vector<std::string>& Fragments() const { return fragments_; }

 private:
  std::vector<std::string> fragments_;
};

// The request with its query; a content type is set when given.
Expected<http::Request> MakeRequest(std::string_view method, std::string url, const Query& q,
                                    std::optional<std::string> body, std::string_view contentType);
// OperationURL, then MakeRequest.
Expected<http::Request> NewRequest(std::string_view method, std::string_view server, std::string_view path,
                                   const Query& q, std::optional<std::string> body, std::string_view contentType);
void AddCookie(http::Request& req, std::string_view name, std::string_view value);

template <class T>
Expected<std::string> EncodeBody(const T& body) {
  return json::TryEncode(body);
}

void TakeResponse(ResponseBase& r, http::Response rsp);
// The Content-Type holds "json" (case counts).
bool IsJSON(const ResponseBase& r);

template <class T>
Status DecodeBody(std::string_view stem, int status, const std::string& body, T& out) {
  Status s = json::DecodeInto(body, out);
  if (!s) return WrapFail(fmt::format("decoding {} response (HTTP {})", stem, status), s.error());
  return {};
}

// Index of the member a key names: exact match first, then case-insensitive;
// -1 for none.
int MatchKey(std::string_view key, std::span<const std::string_view> keys);

template <class T>
Status DecodeField(json::Cursor& c, std::string_view key, T& field) {
  c.PushField(key);
  Status s = json::detail::DecodeValue(c, field);
  c.PopField();
  return s;
}
// A union member keeps a null as its text.
inline Status DecodeField(json::Cursor& c, std::string_view key, json::RawMessage& raw) {
  c.PushField(key);
  Status s = c.ReadRaw(raw.text);
  c.PopField();
  return s;
}

// ---- one-of unions over their JSON text ----

// A union that holds nothing reads as no variant: its empty text fails to
// decode, rather than giving a variant's zero value.
template <class T>
Expected<T> UnionAs(const json::RawMessage& u) {
  return json::Decode<T>(std::string_view(u.text));
}

template <class T>
Status UnionFrom(json::RawMessage& u, const T& v) {
  auto b = json::TryEncode(v);
  if (!b) {
    u.text.clear();
    return Fail(b.error());
  }
  u.text = std::move(*b);
  return {};
}

Status MergeInto(json::RawMessage& u, const std::string& patch);

template <class T>
Status UnionMerge(json::RawMessage& u, const T& v) {
  auto b = json::TryEncode(v);
  if (!b) return Fail(b.error());
  return MergeInto(u, *b);
}

Expected<std::string> UnionDiscriminator(const json::RawMessage& u, std::string_view key);
Expected<std::string> UnionMarshal(const json::RawMessage& u);
Status UnionUnmarshal(json::RawMessage& u, std::string_view b);

}  // namespace zrk::tarnwellapi::detail
