/*
 * Builds the HTTP requests of the client's operations and handles the JSON texts of their records
 * and unions. Path values pass through PathParam into a path, OperationURL places that path under
 * the server address, and MakeRequest adds the joined Query fragments, body and content type.
 * Failures travel back as Expected or Status values, or are recorded on the json::Writer. Unions
 * are held as raw JSON text, so tagging, merging and overlaying fixed members all go through
 * json::MergeExact, where the patch wins over the text it is laid on.
 */
#include <algorithm>
#include <charconv>

#include "core/url/url.hpp"
#include "sdk/tarnwellapi/codec_support.hpp"

namespace zrk::tarnwellapi {

std::string ResponseBase::Status() const { return HTTPResponse ? HTTPResponse->statusText : std::string(); }
int ResponseBase::StatusCode() const { return HTTPResponse ? HTTPResponse->status : 0; }
std::string ResponseBase::ContentType() const {
  if (!HTTPResponse) return {};
  return HTTPResponse->headers.Get("Content-Type").value_or("");
}

namespace detail {

// The check runs on the raw value, before escaping, so a segment such as ".." is refused instead
// of changing which path the URL reaches.
Expected<std::string> PathParam(std::string_view name, std::string_view value) {
  if (auto s = url::CheckPathSegment(name, value); !s) return Fail(s.error());
  return url::PathEscape(value);
}

Expected<std::string> OperationURL(std::string_view server, std::string_view path) {
  auto base = url::Parse(server);
  if (!base) return Fail(base.error());
  std::string rel(path);
  if (!rel.empty() && rel.front() == '/') rel.insert(0, ".");
  auto ref = url::Parse(rel);
  if (!ref) return Fail(ref.error());
  return url::ResolveReference(*base, *ref).String();
}

void Query::Add(std::string_view name, std::string_view v) {
  fragments_.push_back(url::QueryEscape(name) + "=" + url::QueryEscape(v));
}
void Query::Add(std::string_view name, std::int64_t v) { Add(name, std::string_view(std::to_string(v))); }
namespace {
// The shortest digits that read back as the same value, written without an
// exponent (1e21 as 1000000000000000000000, 1e-7 as 0.0000001).
template <class F>
std::string FixedShortest(F v) {
  // The shortest scientific form of a double takes at most 24 characters, so the buffer is large
  // enough and the error code in r is not consulted.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  if (e == std::string_view::npos) return std::string(buf, r.ptr);  // inf, nan
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits.push_back(ch);
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  // For 1234.5 the text is 1.2345e+03: digits "12345", point 4, giving 1234.5. For 1.5e-07 point
  // is -6, so six zeros go between "0." and "15". For 1500 the digits are "15" and point is 4, so
  // two zeros are appended.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits + std::string(point - digits.size(), '0');
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}
}  // namespace

void Query::Add(std::string_view name, float v) { Add(name, std::string_view(FixedShortest(v))); }
void Query::Add(std::string_view name, double v) { Add(name, std::string_view(FixedShortest(v))); }
// The explicit string_view matters: a bare char pointer converts to bool in preference to
// string_view, and this overload would call itself without end.
void Query::Add(std::string_view name, bool v) { Add(name, std::string_view(v ? "true" : "false")); }
void Query::Add(std::string_view name, const Time& v) { Add(name, std::string_view(v.Format())); }
void Query::Add(std::string_view name, const Uuid& v) { Add(name, std::string_view(v.String())); }
void Query::Add(std::string_view name, const std::vector<std::string>& v) {
  // An empty list is still sent: the name with an empty value.
  if (v.empty()) Add(name, std::string_view());
  // Each element becomes its own pair, so {"a", "b"} under "tag" is sent as tag=a&tag=b.
  for (auto& e : v) Add(name, std::string_view(e));
}

Expected<http::Request> MakeRequest(std::string_view method, std::string target, const Query& q,
                                    std::optional<std::string> body, std::string_view contentType) {
  auto u = url::Parse(target);
  if (!u) return Fail(u.error());
  std::vector<std::string> frags = q.Fragments();
  // A query the resolved URL already carries goes last, keys sorted.
  if (u->RawQuery && !u->RawQuery->empty()) {
    // The URL's own query is parsed, not copied, so a malformed one fails the request. A target
    // ending in "?b=2&a=1" with the fragment c=3 ends up with c=3&a=1&b=2.
    auto own = url::ParseQuery(*u->RawQuery);
    if (!own) return Fail(own.error());
    frags.push_back(own->EncodeSorted());
  }
  std::string joined;
  for (size_t i = 0; i < frags.size(); ++i) {
    if (i) joined += '&';
    joined += frags[i];
  }
  u->SetRawQuery(joined);
  http::Request req;
  req.method = std::string(method);
  req.url = u->String();
  req.body = std::move(body);
  if (!contentType.empty()) req.headers.Set("Content-Type", std::string(contentType));
  return req;
}

Expected<http::Request> NewRequest(std::string_view method, std::string_view server, std::string_view path,
                                   const Query& q, std::optional<std::string> body, std::string_view contentType) {
  auto url = OperationURL(server, path);
  if (!url) return Fail(url.error());
  return MakeRequest(method, std::move(*url), q, std::move(body), contentType);
}

void AddCookie(http::Request& req, std::string_view name, std::string_view value) {
  std::string c = std::string(name) + "=" + std::string(value);
  // Set replaces the header, so earlier cookies are joined in first, as in "a=1; b=2". Name and
  // value are written without escaping.
  if (auto old = req.headers.Get("Cookie")) c = *old + "; " + c;
  req.headers.Set("Cookie", c);
  // The catalogue's cookies are credentials (an access token).
  req.secrets.emplace_back(value);
}

void AttachStream(http::Request& req, http::BodyReader body, std::uint64_t length) {
  // A request carries either a body text or a stream, so the text is dropped here. The reader is
  // only stored, not called.
  req.body.reset();
  req.stream = std::make_shared<http::BodyStream>(http::BodyStream{std::move(body), length});
}

void TakeResponse(ResponseBase& r, http::Response rsp) {
  r.Body = std::move(rsp.body);
  // A moved-from string has unspecified content; clearing it keeps the rule that the stored
  // response's own body is empty.
  rsp.body.clear();
  r.HTTPResponse = std::move(rsp);
}

// A substring test, so "application/problem+json" counts too. Without a response the type is empty
// and the answer is false.
bool IsJSON(const ResponseBase& r) { return r.ContentType().find("json") != std::string::npos; }
bool IsJSON(const http::Headers& h) { return h.Get("Content-Type").value_or("").find("json") != std::string::npos; }

Status MergeInto(json::RawMessage& u, std::string_view patch) {
  auto merged = json::MergeExact(u.text, patch);
  if (!merged) return Fail(merged.error());
  // Assigned only after the merge succeeded, so a failure leaves the held text as it was.
  u.text = std::move(*merged);
  return {};
}

// The pair is the patch, so it replaces a member of the same name: {"type":"pvc"} tagged with type
// and s3 gives {"type":"s3"}.
Expected<std::string> Tagged(std::string_view encoded, std::string_view key, std::string_view value) {
  std::string patch;
  json::Writer w(patch);
  w.BeginObject();
  w.Key(key);
  w.String(value);
  w.EndObject();
  return json::MergeExact(encoded, patch);
}

Expected<std::string> UnionDiscriminator(const json::RawMessage& u, std::string_view key) {
  std::string out;
  const std::string_view keys[] = {key};
  // An empty union is no JSON, and fails as such.
  Status s = json::detail::DecodeText(u.text, [&](json::Cursor& c) -> Status {
    // A null, like an object without the key, succeeds with an empty string, which callers must
    // treat as no known value.
    if (c.TakeNull()) return {};
    return c.ReadObject([&](std::string_view k) -> Status {
      if (c.MatchKey(k, keys) == 0) return DecodeField(c, key, out);
      return c.Skip();
    });
  });
  if (!s) return Fail(s.error());
  return out;
}

void EncodeUnionObject(json::Writer& w, const json::RawMessage& u, json::FunctionRef<void(json::Writer&)> fixed) {
  std::string members;
  json::Writer fw(members);
  fw.BeginObject();
  fixed(fw);
  fw.EndObject();
  if (!fw.ok()) {
    w.Fail(*fw.error());
    w.Null();
    return;
  }
  std::string_view held = u.text;
  // Leading JSON white space is removed so that the first character tells what kind of value is
  // held.
  while (!held.empty() && (held.front() == ' ' || held.front() == '\t' || held.front() == '\n' || held.front() == '\r'))
    held.remove_prefix(1);
  if (!held.empty() && held.front() != '{' && held.substr(0, 4) != "null") {
    w.Fail(Error::Format("union value is not a JSON object: {}", u.text));
    w.Null();
    return;
  }
  // Merging into null would leave null and lose the fixed members, so a held null is passed as
  // empty text and the result is the fixed members alone.
  auto merged = json::MergeExact(held.substr(0, 4) == "null" ? std::string_view() : held, members);
  if (!merged) {
    w.Fail(merged.error());
    w.Null();
    return;
  }
  w.Raw(*merged);
}

Status DecodeUnionObject(json::Cursor& c, json::RawMessage& u, json::FunctionRef<Status(json::Cursor&)> fixed) {
  if (c.Peek() != json::Kind::Object) return c.Mismatch("object");
  std::string text;
  if (auto s = c.ReadRaw(text); !s) return s;
  // The object is read twice: once as raw text, which moves c past it, and once by fixed. The
  // union changes only if both succeed, and its text still includes the fixed members.
  if (auto s = json::detail::DecodeText(text, fixed); !s) return s;
  u.text = std::move(text);
  return {};
}

Status RawMembers::Read(json::Cursor& c) {
  cursor_ = &c;
  return c.ReadObject([&](std::string_view key) -> Status {
    // Charged before the map grows, so a refused charge ends the read first. A repeated key is
    // charged again.
    if (auto s = c.Charge(json::kEntryBytes<decltype(members_)::value_type>); !s) return s;
    auto& text = members_[std::string(key)];  // a repeated key keeps the later value
    text.clear();
    return c.ReadRaw(text);
  });
}

Status RawMembers::TakeRaw(std::string_view key, json::RawMessage& field) {
  auto it = members_.find(key);
  if (it == members_.end()) return {};
  field.text = std::move(it->second);
  // Taking a member removes it, so what is left in members_ is what no field has claimed. An
  // absent key is no error and leaves the field untouched.
  members_.erase(it);
  return {};
}

void Members::WriteTo(json::Writer& w) const {
  if (error_) {
    w.Fail(*error_);
    w.Null();
    return;
  }
  w.BeginObject();
  for (const auto& [k, text] : texts_) {
    w.Key(k);
    w.Raw(text);
  }
  w.EndObject();
}

Expected<std::string> UnionMarshal(const json::RawMessage& u) { return u.text.empty() ? std::string("null") : u.text; }

// The text is stored unparsed, so malformed JSON is accepted here and shows up only when the union
// is later read or merged.
Status UnionUnmarshal(json::RawMessage& u, std::string_view b) {
  u.text.assign(b);
  return {};
}

}  // namespace detail
}  // namespace zrk::tarnwellapi
