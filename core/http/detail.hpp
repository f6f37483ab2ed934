#pragma once
// Pieces of the client that are tested on their own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zrk::http::detail {

// The reason phrase of a standard status code, or "" for an unknown one.
std::string_view ReasonPhrase(int code);
// "200 OK"; just the code when the reason is unknown.
std::string StatusText(int code);

// Resolves a Location value against the URL it came from (RFC 3986 section
// 5.2). Bytes a URL may not hold (controls, space, non-ASCII) are
// percent-encoded first. Nullopt when the base has no scheme.
std::optional<std::string> ResolveReference(std::string_view base, std::string_view ref);

// "scheme://host:port" with the default port filled in and the host in lower
// case; nullopt when `url` has no scheme or host.
std::optional<std::string> Origin(std::string_view url);

// For error texts, on text that may not parse: `url` with the user
// information before its host replaced by "***", and its query (a signed
// URL's credential) or fragment (where a token may be handed over) too.
std::string RedactURL(std::string_view url);

// The same for a proxy setting, with or without a scheme: all before its
// last '@' is user information, so that a password with a blank or a '/' in
// it, which makes the setting unusable, is not shown either.
std::string RedactProxy(std::string_view proxy);

// A libcurl error text without the user information of the proxy settings
// it may quote: each setting is shown as RedactProxy shows it, and where the
// text ends inside a setting (libcurl cuts its texts at 255 bytes), the rest
// of it from its user information on is "***".
std::string RedactProxies(std::string text, const std::vector<std::string>& proxies);

// `text` with every occurrence of each first member replaced by the second,
// longer ones first.
std::string ReplaceEach(std::string text, std::vector<std::pair<std::string, std::string>> pairs);

// Equal but for the case of ASCII letters, as field names compare.
bool EqualFold(std::string_view a, std::string_view b);

// Field names are tokens; values hold no control bytes but tab.
bool ValidHeaderName(std::string_view name);
bool ValidHeaderValue(std::string_view value);

// The DER bytes of the first certificate of a PEM text.
std::optional<std::string> PemCertToDer(std::string_view pem);

}  // namespace zrk::http::detail
