/*
 * Does the text work of the HTTP client that needs no connection: header lists, form bodies,
 * status texts, URL resolution, redaction for error texts and PEM decoding. Header fields stay in
 * a list in which a name may occur more than once, and lookups compare names with EqualFold. URL
 * resolution cuts its inputs with Split, picks parts from each and puts them together with Join.
 * Redaction works on offsets into the text instead, so that what it does not hide stays byte for
 * byte as it was. ReaderOf stands apart and turns a stream into a body reader.
 */
#include "core/http/http.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <istream>

#include "core/base/base64.hpp"
#include "core/http/detail.hpp"
#include "core/url/url.hpp"

namespace zrk::http {

// The folding is done by hand, so the locale has no influence and bytes from 0x80 on must match
// exactly.
bool detail::EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

using detail::EqualFold;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The first field of that name wins; Values returns them all. The result is a copy, so it stays
// valid when the headers change.
std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) out.push_back(v);
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
}

// Leaves exactly one field of this name, in the new spelling. With "A: 1", "B: 2", "a: 3", setting
// "a" to "9" leaves "a: 9", "B: 2".
void Headers::Set(std::string name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::move(name), std::move(value));
    return;
  }
  // Keep the place of the first field, drop the others.
  it->first = std::move(name);
  it->second = std::move(value);
  // Read back from the field, since `name` has been moved from by now.
  auto key = it->first;
  fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const auto& f) { return EqualFold(f.first, key); }),
                fields_.end());
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

namespace {

// Query-component escaping as HTML forms do it: space becomes '+'.
void QueryEscape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that the shift below gives an index of 0 to 15 for bytes from 0x80 on; a negative
  // char would index before the table. The bytes 0xC3 0xA9 become "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

// Fields are written in the byte order of their names, and those of equal name keep the order
// given: (b, 2), (a, x y), (a, 1) becomes "a=x+y&a=1&b=2". Pointers are sorted, so the strings
// themselves are not copied.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(fields.size());
  for (const auto& f : fields) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* f : sorted) {
    // Even a field with an empty name and value writes a '=', so `out` is empty only before the
    // first field.
    if (!out.empty()) out.push_back('&');
    QueryEscape(out, f->first);
    out.push_back('=');
    QueryEscape(out, f->second);
  }
  return out;
}

// Starts from the request's own list and adds what its Authorization header carries: the
// credential as sent and, for Basic, also the password and the decoded pair. "Basic dTpwdw==" adds
// "dTpwdw==", "pw" and "u:pw".
std::vector<std::string> SecretsOf(const Request& req) {
  std::vector<std::string> out = req.secrets;
  const std::string auth = req.headers.Get("Authorization").value_or("");
  const std::size_t space = auth.find(' ');
  // With no space there is no scheme to split off, so the whole value counts as the credential.
  if (space == std::string::npos) {
    if (!auth.empty()) out.push_back(auth);
    return out;
  }
  const std::string_view scheme = std::string_view(auth).substr(0, space);
  std::string_view credential = std::string_view(auth).substr(space + 1);
  while (credential.starts_with(' ')) credential.remove_prefix(1);
  if (credential.empty()) return out;
  out.emplace_back(credential);
  if (EqualFold(scheme, "Basic")) {
    // Standard base64, read in its URL-safe form.
    std::string urlSafe(credential);
    while (urlSafe.ends_with('=')) urlSafe.pop_back();
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (auto plain = Base64URLDecode(urlSafe)) {
      // Split at the first colon, as a password may hold colons itself: "u:a:b" gives "a:b". This
      // must come before the next line, which moves `plain` away.
      if (const auto colon = plain->find(':'); colon != std::string::npos) out.push_back(plain->substr(colon + 1));
      out.push_back(std::move(*plain));
    }
  }
  return out;
}

Request FormPost(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = EncodeForm(fields);
  return r;
}

namespace detail {

// The views point to string literals and so stay valid for the whole run. 413, 414 and 416 have
// the wording of the older HTTP/1.1 standard.
std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string StatusText(int code) {
  auto reason = ReasonPhrase(code);
  if (reason.empty()) return std::to_string(code);
  return fmt::format("{} {}", code, reason);
}

namespace {

struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

UrlParts Split(std::string_view s) {
  UrlParts p;
  // A colon counts only when it comes before the other delimiters. In "a/b:c" the '/' is found
  // first, so the whole text is path.
  size_t colon = s.find_first_of(":/?#");
  if (colon != std::string_view::npos && s[colon] == ':' && colon > 0 && IsAlpha(s[0]) &&
      std::all_of(s.begin(), s.begin() + colon,
                  [](char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; })) {
    p.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    size_t end = s.find_first_of("/?#");
    p.authority = std::string(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  // The fragment must be cut off before the query is looked for, since a '?' behind a '#' belongs
  // to the fragment: "x#a?b" has no query.
  if (size_t h = s.find('#'); h != std::string_view::npos) {
    p.fragment = std::string(s.substr(h + 1));
    s = s.substr(0, h);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    p.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  p.path = std::string(s);
  return p;
}

std::string Join(const UrlParts& p) {
  std::string out;
  if (p.scheme) out.append(*p.scheme).push_back(':');
  if (p.authority) out.append("//").append(*p.authority);
  out.append(p.path);
  if (p.query) out.append("?").append(*p.query);
  if (p.fragment) out.append("#").append(*p.fragment);
  return out;
}

// A '%' is left alone, so escapes already present are not escaped twice: "a b%20c" becomes
// "a%20b%20c".
std::string EscapeLocation(std::string_view ref) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : ref) {
    if (c <= 0x20 || c >= 0x7f) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ResolveReference(std::string_view base, std::string_view refText) {
  UrlParts b = Split(base);
  if (!b.scheme) return std::nullopt;
  std::string escaped = EscapeLocation(refText);
  UrlParts r = Split(escaped);
  UrlParts t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = url::RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = url::RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      // With no path of its own the reference keeps the base's path, and the base's query too
      // unless it brings one. A bare "#f" thus changes the fragment alone.
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.starts_with('/')) {
          t.path = url::RemoveDotSegments(r.path);
        } else {
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            // Keeps the base path up to and including its last slash, so "/a/b" and "c" make
            // "/a/c".
            size_t slash = b.path.rfind('/');
            merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
          }
          t.path = url::RemoveDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // Taken from the reference even when it has none: the base's fragment is not carried over.
  t.fragment = r.fragment;
  return Join(t);
}

namespace {

// Where the authority of `s` begins (after "scheme://" or "//"), or npos.
size_t AuthorityStart(std::string_view s) {
  size_t at = 0;
  const size_t colon = s.find_first_of(":/?#");
  if (colon != std::string_view::npos && s[colon] == ':' && colon > 0 && IsAlpha(s[0]) &&
      std::all_of(s.begin(), s.begin() + colon,
                  [](char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }))
    at = colon + 1;
  return s.substr(at).starts_with("//") ? at + 2 : std::string_view::npos;
}

}  // namespace

std::string RedactURL(std::string_view url) {
  const size_t start = AuthorityStart(url);
  const size_t tail = url.find_first_of("?#", start == std::string_view::npos ? 0 : start);
  const std::string_view head = url.substr(0, tail);
  std::string out(head);
  if (start != std::string_view::npos) {
    // When no '/' follows, the length is npos - start, which is still more than what is left, and
    // substr takes all of it.
    const std::string_view auth = head.substr(start, head.find('/', start) - start);
    // The last '@' ends the user information, so a password that holds an '@' itself is replaced
    // whole.
    if (size_t at = auth.rfind('@'); at != std::string_view::npos) out.replace(start, at, "***");
  }
  if (tail != std::string_view::npos) out.append(url[tail] == '?' ? "?***" : "#***");
  return out;
}

namespace {

// Where the user information of a proxy setting starts: after its scheme's
// "://", when that comes before `at`, the setting's last '@'. A "://" after
// anything but a scheme is inside the user information ("bob:x://pw@h").
size_t ProxyUserStart(std::string_view proxy, size_t at) {
  const size_t sep = proxy.find("://");
  if (sep == std::string_view::npos || sep > at || sep == 0 || !IsAlpha(proxy[0])) return 0;
  for (char c : proxy.substr(0, sep))
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  return sep + 3;
}

}  // namespace

std::string RedactProxy(std::string_view proxy) {
  const size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  const size_t start = ProxyUserStart(proxy, at);
  std::string out(proxy);
  out.replace(start, at - start, "***");
  return out;
}

std::string RedactProxies(std::string text, const std::vector<std::string>& proxies) {
  std::vector<std::pair<std::string, std::string>> whole;
  for (const std::string& p : proxies) whole.emplace_back(p, RedactProxy(p));
  // Complete settings are replaced first; the loop below then looks for one that the end of the
  // text cuts off.
  text = ReplaceEach(std::move(text), std::move(whole));
  for (const std::string& p : proxies) {
    const size_t at = p.rfind('@');
    if (at == std::string::npos) continue;
    // An '@' was found, so the setting isn't empty and p.size() - 1 below can't wrap.
    const size_t start = ProxyUserStart(p, at);
    // The longest cut of the setting the text ends with, past the start of
    // its user information. Without a scheme before it, the cut must begin
    // the text or follow a quote or a blank, as libcurl quotes a setting.
    for (size_t n = std::min(p.size() - 1, text.size()); n > start; --n) {
      if (!std::string_view(text).ends_with(std::string_view(p).substr(0, n))) continue;
      const size_t from = text.size() - n;
      // Without a scheme a single letter could match by chance. For the setting "bob:pw@h", a text
      // ending in "job" ends with the setting's first letter and would become "jo***".
      if (start == 0 && from > 0 && std::string_view("'\" \t").find(text[from - 1]) == std::string_view::npos) continue;
      text.replace(from + start, n > at ? at - start : std::string::npos, "***");
      break;
    }
  }
  return text;
}

std::string ReplaceEach(std::string text, std::vector<std::pair<std::string, std::string>> pairs) {
  // With "ab" and "abc" both listed, taking "ab" first would break up each "abc" and leave its "c"
  // behind. Equal lengths keep the order given.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [from, to] : pairs) {
    // An empty text is found at every position, so the loop below would go on inserting without
    // end.
    if (from.empty() || from == to) continue;
    // Goes on behind the inserted text, so a replacement that contains its own pattern, such as
    // "a" to "aa", doesn't loop. Later, shorter pairs do search the text inserted by earlier ones.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::optional<std::string> Origin(std::string_view url) {
  UrlParts p = Split(url);
  if (!p.scheme || !p.authority) return std::nullopt;
  std::string scheme;
  for (char c : *p.scheme) scheme.push_back(Lower(c));
  std::string_view auth = *p.authority;
  // Done before the port is looked for, because user information may hold a colon: "u:p@h" would
  // otherwise split into host "u" and port "p@h".
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string_view host = auth, port;
  // An IPv6 address has colons of its own, so the port is looked for only behind the ']':
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (auth.starts_with('[')) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(0, close + 1);
    std::string_view rest = auth.substr(close + 1);
    if (rest.starts_with(':')) port = rest.substr(1);
  } else if (size_t c = auth.rfind(':'); c != std::string_view::npos) {
    host = auth.substr(0, c);
    port = auth.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string out = scheme + "://";
  for (char c : host) out.push_back(Lower(c));
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  if (!port.empty()) out.append(":").append(port);
  return out;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = IsAlpha(c) || IsDigit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  // Unsigned, so that bytes from 0x80 on are accepted instead of comparing below 0x20. CR and LF
  // are refused, so a value can't end its line and begin another field. An empty value passes.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Decodes the base64 between the first BEGIN marker and the next END marker; certificates further
// on are ignored. The bytes are not parsed as DER.
std::optional<std::string> PemCertToDer(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t b = pem.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  size_t e = pem.find(kEnd, b);
  if (e == std::string_view::npos) return std::nullopt;
  std::string_view body = pem.substr(b + kBegin.size(), e - b - kBegin.size());
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  bool padded = false;
  for (char c : body) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      padded = true;
      continue;
    } else if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
      continue;
    else
      return std::nullopt;
    // Once a '=' has been seen, only further '=' and blanks may follow.
    if (padded) return std::nullopt;
    // Bits already written are not cleared: they move off the top of the unsigned value, and the
    // mask below keeps them out of the next byte.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace detail

// The returned function shares ownership of the stream, which therefore lives as long as any copy
// of the reader.
BodyReader ReaderOf(std::shared_ptr<std::istream> in) {
  return [in = std::move(in)](char* buf, std::size_t n) -> Expected<std::size_t> {
    // A stream can be set to throw instead of only setting its state bits; both kinds of failure
    // become an Expected error here.
    try {
      in->read(buf, static_cast<std::streamsize>(n));
      // Only bad() is tested, since a read that meets the end of the input sets the fail bit too.
      // Its short count is still returned, and the next call gives 0.
      if (in->bad()) return Fail("read failed");
      return static_cast<std::size_t>(in->gcount());
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  };
}

}  // namespace zrk::http
