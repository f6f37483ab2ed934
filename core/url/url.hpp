#pragma once
// URL text helpers: component escaping, a parsed URL that keeps its path as
// escaped text, relative resolution and an ordered query builder.
//
// Paths, queries and fragments are never decoded here: resolution and
// printing work on the escaped text, so "%2F" inside a segment stays "%2F".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::url {

// Escapes `s` as one query component (key or value): every byte except ASCII
// letters, digits, '-', '_', '.', '~' becomes %XX, and a space becomes '+'.
std::string QueryEscape(std::string_view s);

// Reverses QueryEscape: "+" gives a space, %XX its byte. Fails on a '%' that
// is not followed by two hexadecimal digits.
Expected<std::string> QueryUnescape(std::string_view s);

// Escapes `s` as one path segment: letters, digits and "-_.~$&+:=@" stay,
// every other byte (including '/', '?', ';', ',' and space) becomes %XX.
// A value of exactly "." or ".." is escaped too ("%2E", "%2E%2E"), so that a
// parameter can never act as a dot segment and move the request elsewhere.
std::string PathEscape(std::string_view s);

// `s` with every byte beyond ASCII as %XX and the rest as it stands: a
// link in a form that carries no charset (a QR code), which a browser
// reads back to the same host and path.
std::string EscapeBeyondASCII(std::string_view s);

// A value that cannot stand as one path segment of its own: empty, "." or
// "..". Callers refuse such ids before anything is sent.
bool IsDotSegment(std::string_view s);

// The refusal of a value that is to fill one path segment, or to name what
// later does: `invalid <what> "<value>": it must not be empty, "." or ".."`
// when IsDotSegment(value); success otherwise.
Status CheckPathSegment(std::string_view what, std::string_view value);

struct URL {
  std::string Scheme;                   // lower case, without ':'; empty for a relative reference
  std::optional<std::string> UserInfo;  // escaped text before '@', when there is one
  std::optional<std::string> Host;      // set when the URL has an authority ("//"); IP literals keep their brackets
  std::string Port;                     // decimal digits, empty when absent
  std::string Path;                     // escaped text
  std::optional<std::string> RawQuery;  // text after '?', when there is a '?'
  std::optional<std::string> Fragment;  // escaped text after '#', when there is a '#'

  // The URL as text. A Host that is set gives "//" even when it is empty.
  std::string String() const;

  // Host plus ":" and the port when there is one.
  std::string Authority() const;

  // Sets RawQuery to `encoded`, or removes the query when `encoded` is empty,
  // so that an empty query leaves no '?'.
  void SetRawQuery(std::string encoded);

  bool operator==(const URL&) const = default;
};

// The host names a parse takes. kASCII: those a request can be sent to
// (letters, digits, "-", ".", "_", "~", sub-delims and escapes). kUnicode:
// besides, names with characters beyond ASCII in UTF-8 (internationalised
// names), as a link that a person opens in a browser may hold them: the
// browser, not this program, converts them to their ASCII form.
enum class HostNames { kASCII, kUnicode };

// Parses an absolute URL or a relative reference. Fails on control
// characters, malformed escapes, a bad scheme, host or port, and on a
// relative path whose first segment holds a ':'. Bytes that may not stand in
// a URL (space, '"', '<', '>', '\', '^', '`', '{', '|', '}', non-ASCII) are
// escaped in the path, query, fragment and user info; a host is kept as
// written.
Expected<URL> Parse(std::string_view text, HostNames hosts = HostNames::kASCII);

// A URL as Parse reads it, with the text it was read from and where its host
// stands in that text (HostBegin == HostEnd == 0 without an authority).
struct Written {
  URL Parsed;
  std::string Text;
  std::size_t HostBegin = 0;
  std::size_t HostEnd = 0;

  // Text in the characters a URL is made of, as a browser sends it: its
  // ASCII as written (case and all), a host beyond ASCII in its ASCII form
  // (HostToASCII) and every other byte beyond ASCII as %XX. Parsed again, it
  // gives Parsed with that host. Fails as HostToASCII does.
  Expected<std::string> ASCII() const;
};

// Parse, keeping the text and its host's place.
Expected<Written> ParseWritten(std::string_view text, HostNames hosts = HostNames::kASCII);

// The ASCII form of a host name: an ASCII one as it stands, once its "xn--"
// labels pass the checks below; one beyond ASCII as a browser opens it,
// label by label (labels end at a full stop or one that UTS #46 maps to
// it): UTS #46 non-transitional mapping, then IDNA2008, by libidn2 ("xn--"
// labels), which is opened on first use so that no other command loads it.
// A label that IDNA2008 refuses for a disallowed character (an emoji), or
// that breaks libidn2's bidi rule, takes the transitional form when it
// holds none of the four characters the two forms map differently (ß, ς,
// ZWJ, ZWNJ). Every label that holds a right-to-left character or an
// Arabic digit keeps the bidi rule as a browser checks it, on that label
// alone and whatever its form (looser than RFC 5893). Every "xn--" label,
// in any host, is decoded and held to what its Unicode form is: that bidi
// rule and, when it holds ZWJ or ZWNJ, the conversion (libidn2 checks no
// joiner of an "xn--" label that also holds a disallowed character). Fails
// when libidn2 cannot be loaded, when it refuses a label, when a label
// breaks the bidi rule, when an "xn--" label is no Punycode, when the name
// maps to one that no URL's host holds (a space, a '/'), and when it ends
// in a number but is no IPv4 address (a browser refuses it).
Expected<std::string> HostToASCII(std::string_view host);

// The target of `ref` relative to `base` (resolution of references, with
// dot-segment removal), computed on the escaped text.
URL ResolveReference(const URL& base, const URL& ref);

// Removes "." and ".." segments from an escaped path.
std::string RemoveDotSegments(std::string_view path);

// Query parameters in the order in which they are added; repeated keys are
// kept as separate entries.
class Query {
 public:
  using Entry = std::pair<std::string, std::string>;

  void Add(std::string key, std::string value);
  bool Empty() const { return entries_.empty(); }
  const std::vector<Entry>& Entries() const { return entries_; }

  // "k=v" pairs escaped with QueryEscape, joined by '&', in insertion order.
  std::string Encode() const;
  // Like Encode, with the entries stably sorted by key: the values of one key
  // keep their order.
  std::string EncodeSorted() const;

 private:
  std::vector<Entry> entries_;
};

// Decodes a raw query ("a=1&b=x+y"): pieces split at '&', empty pieces
// skipped, a piece without '=' gives an empty value. Fails on a malformed
// escape.
Expected<Query> ParseQuery(std::string_view raw);

}  // namespace zrk::url
