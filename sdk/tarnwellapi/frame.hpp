#pragma once
// What every generated operation of the cluster REST client shares: request
// editors, text enumerations, the response record base, and the helpers the
// generated code builds requests and parses responses with.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/base/uuid.hpp"
#include "core/http/http.hpp"
#include "core/json/any.hpp"
#include "core/json/json.hpp"
#include "core/json/time_codec.hpp"

namespace zrk::tarnwellapi {

using HttpRequestDoer = http::HttpRequestDoer;
// Runs before a request is sent; may change it; an error cancels the call.
using RequestEditorFn = std::function<Status(const Context&, http::Request&)>;
using Editors = std::vector<RequestEditorFn>;

// A text enumeration: any text is held; Valid() of the concrete type tells
// whether it is one of the listed values.
struct EnumText {
  std::string value;
  EnumText() = default;
  EnumText(std::string v) : value(std::move(v)) {}  // NOLINT: implicit by design
  EnumText(const char* v) : value(v) {}             // NOLINT
  const std::string& str() const { return value; }
  bool operator==(const EnumText& o) const { return value == o.value; }
  bool operator==(std::string_view s) const { return value == s; }
};

template <class E>
struct EnumCodec {
  static void Encode(json::Writer& w, const E& v) { w.String(v.value); }
  static Status Decode(json::Cursor& c, E& v) { return c.ReadString(v.value); }
  static bool IsEmpty(const E& v) { return v.value.empty(); }
};

// The part every response record shares: the body as read and the
// response it came with (whose own body is then empty).
struct ResponseBase {
  std::string Body;
  std::optional<http::Response> HTTPResponse;

  const std::string& GetBody() const { return Body; }
  // "200 OK"; empty without a response.
  std::string Status() const;
  // 0 without a response.
  int StatusCode() const;
  // First Content-Type value; empty when missing.
  std::string ContentType() const;
};

}  // namespace zrk::tarnwellapi
