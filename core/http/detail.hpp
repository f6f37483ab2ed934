#pragma once
// Pieces of the client that are tested on their own.

#include <optional>
#include <string>
#include <string_view>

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

// Equal but for the case of ASCII letters, as field names compare.
bool EqualFold(std::string_view a, std::string_view b);

// Field names are tokens; values hold no control bytes but tab.
bool ValidHeaderName(std::string_view name);
bool ValidHeaderValue(std::string_view value);

// The DER bytes of the first certificate of a PEM text.
std::optional<std::string> PemCertToDer(std::string_view pem);

}  // namespace zrk::http::detail
