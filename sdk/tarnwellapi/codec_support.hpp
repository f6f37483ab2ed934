#pragma once
// Helpers of the generated sources only (request building, decoding,
// unions). Not part of the client's public surface.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "sdk/tarnwellapi/frame.hpp"

namespace zrk::tarnwellapi::detail {

// One path parameter, escaped as one segment. Empty, "." and ".." are
// refused (url::CheckPathSegment, naming the parameter): they would move the
// request onto another resource.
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
// A cookie of the request; its value, a credential, is one of the request's secrets.
void AddCookie(http::Request& req, std::string_view name, std::string_view value);
// The body is read from `body` while the request is sent.
void AttachStream(http::Request& req, http::BodyReader body, std::uint64_t length);

template <class T>
Expected<std::string> EncodeBody(const T& body) {
  return json::TryEncode(body);
}

void TakeResponse(ResponseBase& r, http::Response rsp);
// The Content-Type holds "json" (case counts).
bool IsJSON(const ResponseBase& r);
bool IsJSON(const http::Headers& h);

template <class T>
Status DecodeBody(std::string_view stem, int status, const std::string& body, T& out) {
  Status s = json::DecodeInto(body, out);
  if (!s) return WrapFail(fmt::format("decoding {} response (HTTP {})", stem, status), s.error());
  return {};
}

// DecodeBody, the list at `path` of the body handed to each as its elements
// are decoded (json::DecodeEach); a failure of each is returned as it is.
template <class T, class E>
Status DecodeBodyEach(std::string_view stem, int status, const std::string& body, T& out,
                      std::span<const std::string_view> path, json::FunctionRef<Status(E&)> each) {
  bool taken = false;
  Status s = json::DecodeEach<E>(body, out, path, [&](E& e) -> Status {
    Status t = each(e);
    taken = !t;
    return t;
  });
  if (!s && !taken) return WrapFail(fmt::format("decoding {} response (HTTP {})", stem, status), s.error());
  return s;
}

// The parser of a list operation's answer whose 200 is a JSON list (at
// `path`): as parse(rsp) parses it, except that the records of a 200 JSON
// answer are handed to each as they are decoded, none kept (the list is left
// empty).
template <class R, class E>
Expected<R> ParseEach(http::Response rsp, std::string_view stem, std::span<const std::string_view> path,
                      json::FunctionRef<Status(E&)> each, Expected<R> (*parse)(http::Response)) {
  if (rsp.status != 200 || !IsJSON(rsp.headers)) return parse(std::move(rsp));
  R r;
  TakeResponse(r, std::move(rsp));
  if (auto s = DecodeBodyEach(stem, 200, r.Body, r.JSON200.emplace(), path, each); !s) return Fail(s.error());
  return r;
}

// A member that may be null (an optional of an optional) holds a null read
// as an explicit null; every other member reads null as the module does.
template <class T>
struct HoldsNull : std::false_type {};
template <class T>
struct HoldsNull<std::optional<std::optional<T>>> : std::true_type {};

template <class T>
Status DecodeField(json::Cursor& c, std::string_view key, T& field) {
  if constexpr (HoldsNull<T>::value) {
    if (c.TakeNull()) {
      field.emplace();
      return {};
    }
  }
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

// ---- records that keep their unlisted members ----
// Listed keys bind exactly (a key differing in case is an unlisted one);
// a member that does not fit fails the whole decoding; the output holds
// listed and unlisted members together in byte order of their keys.

// The members of one object, each as its raw JSON text. Each entry it
// makes, and each that Rest makes, is charged to the decode of `c`, which
// must outlive it.
class RawMembers {
 public:
  Status Read(json::Cursor& c);

  template <class T>
  Status Take(std::string_view key, T& field) {
    auto it = members_.find(key);
    if (it == members_.end()) return {};
    Status s = json::detail::DecodeText(it->second, [&](json::Cursor& c) -> Status {
      if constexpr (HoldsNull<T>::value) {
        if (c.TakeNull()) {
          field.emplace();
          return {};
        }
      }
      return json::detail::DecodeValue(c, field);
    });
    if (!s) return WrapFail(fmt::format("error reading '{}'", key), s.error());
    members_.erase(it);
    return {};
  }
  // A union held by value keeps the member's text, null included.
  Status TakeRaw(std::string_view key, json::RawMessage& field);

  // The members no listed key took, into a new map; none leaves `extra` as it was.
  template <class T>
  Status Rest(std::optional<std::map<std::string, T>>& extra) {
    if (members_.empty()) return {};
    extra.emplace();
    for (auto& [k, text] : members_) {
      if (auto s = cursor_->Charge(json::kEntryBytes<std::pair<const std::string, T>>); !s) return s;
      T v{};
      Status s = json::detail::DecodeText(text, [&](json::Cursor& c) { return json::detail::DecodeValue(c, v); });
      if (!s) return WrapFail(fmt::format("error unmarshaling field {}", k), s.error());
      (*extra)[k] = std::move(v);
    }
    return {};
  }

 private:
  std::map<std::string, std::string, std::less<>> members_;
  json::Cursor* cursor_ = nullptr;
};

// Encoded members by key; a later Put of a key replaces the earlier one.
class Members {
 public:
  template <class T>
  bool Put(std::string_view key, const T& v) {
    auto b = json::TryEncode(v);
    if (!b) {
      error_ = Error::Wrap(fmt::format("error marshaling '{}'", key), b.error());
      return false;
    }
    texts_[std::string(key)] = std::move(*b);
    return true;
  }
  // The object, or the first failure (then null) when a Put failed.
  void WriteTo(json::Writer& w) const;

 private:
  std::map<std::string, std::string> texts_;
  std::optional<Error> error_;
};

// ---- one-of unions over their JSON text ----
// A failed From or Merge leaves the held text as it was.

// An empty union is no JSON: reading it fails.
template <class T>
Expected<T> UnionAs(const json::RawMessage& u) {
  return json::Decode<T>(u.text);
}

template <class T>
Status UnionFrom(json::RawMessage& u, const T& v) {
  auto b = json::TryEncode(v);
  if (!b) return Fail(b.error());
  u.text = std::move(*b);
  return {};
}

// Merges patch into the held text (keys sorted, number texts kept).
Status MergeInto(json::RawMessage& u, std::string_view patch);
// The encoded variant with the discriminator member set to its value.
Expected<std::string> Tagged(std::string_view encoded, std::string_view key, std::string_view value);

template <class T>
Status UnionMerge(json::RawMessage& u, const T& v) {
  auto b = json::TryEncode(v);
  if (!b) return Fail(b.error());
  return MergeInto(u, *b);
}

// Discriminated forms: the variant's value is merged in as the
// discriminator, whatever the variant's own member holds or whether it has one.
template <class T>
Status UnionFrom(json::RawMessage& u, const T& v, std::string_view key, std::string_view value) {
  auto b = json::TryEncode(v);
  if (!b) return Fail(b.error());
  auto t = Tagged(*b, key, value);
  if (!t) return Fail(t.error());
  u.text = std::move(*t);
  return {};
}

template <class T>
Status UnionMerge(json::RawMessage& u, const T& v, std::string_view key, std::string_view value) {
  auto b = json::TryEncode(v);
  if (!b) return Fail(b.error());
  auto t = Tagged(*b, key, value);
  if (!t) return Fail(t.error());
  return MergeInto(u, *t);
}

// An object one-of with fixed members: the held variant object with the
// fixed members (written by `fixed`) laid over it, keys sorted.
void EncodeUnionObject(json::Writer& w, const json::RawMessage& u, json::FunctionRef<void(json::Writer&)> fixed);
// Keeps the whole object as the held text and reads the fixed members from it.
Status DecodeUnionObject(json::Cursor& c, json::RawMessage& u, json::FunctionRef<Status(json::Cursor&)> fixed);

Expected<std::string> UnionDiscriminator(const json::RawMessage& u, std::string_view key);
Expected<std::string> UnionMarshal(const json::RawMessage& u);
Status UnionUnmarshal(json::RawMessage& u, std::string_view b);

}  // namespace zrk::tarnwellapi::detail
