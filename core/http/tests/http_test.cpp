/*
 * Checks the HTTP layer's text helpers on literal inputs: form bodies, headers, URL references,
 * origins, certificate text, and the masking of secrets in messages. Nothing here sends a request.
 * Larger groups of inputs sit in tables walked by one loop, while the test of cut proxy texts
 * builds its inputs and works out the wanted output itself. The tests share no state, so they can
 * run alone or in any order.
 */
#include <gtest/gtest.h>

#include "core/http/detail.hpp"
#include "core/http/http.hpp"

namespace zrk::http {
namespace {

// Sorting looks at the key alone and is stable: "b=2" was given before "b=1" and stays before it.
// A blank becomes "+", and "é" is escaped as its two UTF-8 bytes.
TEST(EncodeForm, SortsKeysAndEscapesLikeForms) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"scope", "openid offline_access"}, {"client_id", "zrk"}}, "client_id=zrk&scope=openid+offline_access"},
      {{{"b", "2"}, {"a", "x"}, {"b", "1"}}, "a=x&b=2&b=1"},
      {{{"k y", "a+b&c=d/é~-._"}}, "k+y=a%2Bb%26c%3Dd%2F%C3%A9~-._"},
      {{{"empty", ""}}, "empty="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeForm(c.fields), c.want);
}

TEST(FormPost, BuildsUrlEncodedPost) {
  auto r = FormPost("https://x.localhost/token", {{"grant_type", "refresh_token"}, {"client_id", "c"}});
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://x.localhost/token");
  EXPECT_EQ(r.headers.Get("content-type"), "application/x-www-form-urlencoded");
  // The fields went in with grant_type first; the body has them in key order, as EncodeForm gives
  // them.
  EXPECT_EQ(r.body, "client_id=c&grant_type=refresh_token");
}

// What no quote of an answer may show: the secrets a request names, and
// the credential of its Authorization header whatever its scheme.
TEST(SecretsOf, NamedOnesAndTheAuthorizationCredential) {
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    std::vector<std::string> named, want;
  };
  // The order of want counts, since whole vectors are compared: named secrets first, then the
  // credential as sent, then for Basic the decoded password and the decoded pair. The password
  // stands alone too, because an answer may quote it without the user name.
  const Case cases[] = {
      {"none", std::nullopt, {}, {}},
      {"named only", std::nullopt, {"rt-1", "dc-1"}, {"rt-1", "dc-1"}},
      {"a bearer token beside them", "Bearer tok/1+2", {"tt-1"}, {"tt-1", "tok/1+2"}},
      {"the scheme in any case, blanks after it", "bearer   tok-1", {}, {"tok-1"}},
      // "user:pass word" in base64
      {"Basic credentials as sent and as they read",
       "Basic dXNlcjpwYXNzIHdvcmQ=",
       {},
       {"dXNlcjpwYXNzIHdvcmQ=", "pass word", "user:pass word"}},
      {"Basic credentials that are no base64", "Basic %%%", {}, {"%%%"}},
      {"a credential of no scheme", "tok-1", {}, {"tok-1"}},
      {"a scheme alone", "Bearer ", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    // With nullopt the header is never set, which is a different case from a header that holds a
    // scheme and no credential.
    if (c.authorization) req.headers.Set("Authorization", *c.authorization);
    req.secrets = c.named;
    EXPECT_EQ(SecretsOf(req), c.want);
  }
}

TEST(Headers, CaseInsensitiveAndOrdered) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("X-Id", "7");
  h.Add("set-cookie", "b=2");
  // Get gives the first of several fields with one name, Values gives them all in the order they
  // were added.
  EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(h.Get("Missing").has_value());

  h.Set("SET-COOKIE", "c=3");  // replaces both, in the place of the first
  // An ASSERT, because the next lines index the fields and would read past the end if one were
  // missing.
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0], (std::pair<std::string, std::string>{"SET-COOKIE", "c=3"}));
  EXPECT_EQ(h.Fields()[1].first, "X-Id");

  h.Del("x-id");
  EXPECT_FALSE(h.Has("X-Id"));
  EXPECT_EQ(h.Fields().size(), 1u);
}

TEST(StatusText, CodeAndStandardReason) {
  EXPECT_EQ(detail::StatusText(200), "200 OK");
  EXPECT_EQ(detail::StatusText(404), "404 Not Found");
  EXPECT_EQ(detail::StatusText(503), "503 Service Unavailable");
  // A code without a standard reason gives its number alone, with no blank after it.
  EXPECT_EQ(detail::StatusText(599), "599");
}

TEST(ResolveReference, Rfc3986Examples) {
  // A relative path replaces what follows the last "/" of the base path, so "g" takes the place of
  // "d;p". Steps above the root stop there: "../../../g" gives "/g".
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      // Bytes a URL cannot carry are escaped, not passed on.
      {"/a b/é", "http://a/a%20b/%C3%A9"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(detail::ResolveReference(base, ref), want) << ref;
  // A base without a path still needs a "/" between the port and the reference.
  EXPECT_EQ(detail::ResolveReference("https://h:8443", "x"), "https://h:8443/x");
  EXPECT_FALSE(detail::ResolveReference("not a url", "x").has_value());
}

TEST(Redact, UserInfoAndQueriesOfURLs) {
  // The first "?" or "#" decides where the masking of the tail starts, so a fragment behind a
  // query vanishes with it. User information is masked even when the rest does not parse as a URL.
  const std::pair<const char*, const char*> urls[] = {
      {"https://h/p", "https://h/p"},
      {"https://alice:PW@h:8443/p", "https://***@h:8443/p"},
      {"https://alice@h/p@q", "https://***@h/p@q"},  // an '@' of the path stays
      {"https://h/p?X-Amz-Signature=s&a=1#f", "https://h/p?***"},
      {"https://h/p#token", "https://h/p#***"},
      {"//u:p@h/x", "//***@h/x"},
      {"/relative?sig=1", "/relative?***"},
      {"https://a:b@[bad", "https://***@[bad"},
      {"", ""},
  };
  for (const auto& [in, want] : urls) EXPECT_EQ(detail::RedactURL(in), want) << in;

  // Unlike in a URL, the last "@" ends the user information here, even past a "/", because a proxy
  // password may be written unescaped.
  const std::pair<const char*, const char*> proxies[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://alice:PW@127.0.0.1:99999", "http://***@127.0.0.1:99999"},
      {"http://alice:P W/x@h", "http://***@h"},  // a blank and a '/' in the password
      {"alice:PW@h:3128", "***@h:3128"},         // no scheme
      {"socks5h://a@b@h", "socks5h://***@h"},
      {"alice:x://PW@h:1", "***@h:1"},  // no scheme, a "://" in the password
  };
  for (const auto& [in, want] : proxies) EXPECT_EQ(detail::RedactProxy(in), want) << in;

  EXPECT_EQ(detail::ReplaceEach("in 'http://u:p@h' and 'http://u:p@h/x'",
                                {{"http://u:p@h", "http://***@h"}, {"http://u:p@h/x", "http://***@h/x"}}),
            "in 'http://***@h' and 'http://***@h/x'");
  // Replaced text is not searched again; otherwise the "a" in each new "aa" would be found once
  // more.
  EXPECT_EQ(detail::ReplaceEach("a-a-a", {{"a", "aa"}, {"", "x"}}), "aa-aa-aa");
}

// libcurl writes at most 255 bytes of a text: a long proxy setting is cut
// anywhere, in its password too. Whatever is left of the user information
// is taken out, with or without a scheme, for every length of password.
TEST(Redact, CutProxySettingsShowNoPieceOfTheirCredentials) {
  constexpr size_t kCurlText = 255;
  const std::string quote = "Unsupported proxy syntax in '";
  // The text as shown: up to the user information's start, then "***" and
  // what follows the last '@', when the cut left any of it.
  auto want = [&](const std::string& text, size_t user, size_t at) {
    // The text was cut before the user information began, so there is nothing to mask.
    if (text.size() <= user) return text;
    return text.substr(0, user) + "***" + (text.size() > at ? text.substr(at) : "");
  };
  for (const std::string scheme : {"http://", "HTTPS://", "socks5h://", ""}) {
    for (size_t n = 1; n <= 300; ++n) {
      const std::string proxy = scheme + "alice:" + std::string(n, 'P') + "@127.0.0.1:99999";
      const std::string text = (quote + proxy + "'").substr(0, kCurlText);
      SCOPED_TRACE(scheme + " " + std::to_string(n));
      const std::string shown = detail::RedactProxies(text, {"http://other:1", proxy});
      EXPECT_EQ(shown, want(text, quote.size() + scheme.size(), quote.size() + proxy.rfind('@')));
      EXPECT_EQ(shown.find('P', quote.size() + scheme.size()), std::string::npos);
    }
    // Every cut of a short one, and ones with an '@' or a "://" in the password.
    for (const std::string& proxy : {scheme + "alice:PW@h:1", scheme + "al@ce:P@W@h:1", scheme + "alice:x://P@h:1"}) {
      const std::string full = quote + proxy + "'";
      // Runs up to and including the full size, so the uncut text is checked as well.
      for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(proxy + " cut at " + std::to_string(cut));
        const std::string text = full.substr(0, cut);
        // The last "@" is the one before the host; in "al@ce:P@W@h:1" the earlier two belong to
        // the credentials.
        const size_t at = quote.size() + proxy.rfind('@');
        EXPECT_EQ(detail::RedactProxies(text, {proxy}), want(text, quote.size() + scheme.size(), at));
      }
    }
  }
  // Without a scheme, a cut only counts where libcurl would quote it.
  EXPECT_EQ(detail::RedactProxies("Could not resolve host: x.al", {"alice:PW@h:1"}), "Could not resolve host: x.al");
  // Here "al" is a whole word and the start of the setting, so it is masked; in "x.al" above it is
  // only the end of a host name.
  EXPECT_EQ(detail::RedactProxies("Could not resolve host: al", {"alice:PW@h:1"}), "Could not resolve host: ***");
  EXPECT_EQ(detail::RedactProxies("no proxy here", {"http://h:1", ""}), "no proxy here");
}

TEST(Origin, DefaultPortsAndCase) {
  // The default port is written out, so that URLs with and without it compare equal.
  EXPECT_EQ(detail::Origin("https://API.Example:443/x"), "https://api.example:443");
  EXPECT_EQ(detail::Origin("https://api.example/x"), "https://api.example:443");
  EXPECT_EQ(detail::Origin("http://u:p@h/x"), "http://h:80");
  EXPECT_EQ(detail::Origin("https://[::1]:8443/"), "https://[::1]:8443");
  EXPECT_NE(detail::Origin("https://a.localhost:1"), detail::Origin("https://a.localhost:2"));
  EXPECT_FALSE(detail::Origin("/relative").has_value());
}

TEST(HeaderChecks, RefuseControlBytes) {
  EXPECT_TRUE(detail::ValidHeaderName("X-Api_Key.1"));
  EXPECT_FALSE(detail::ValidHeaderName(""));
  EXPECT_FALSE(detail::ValidHeaderName("X Foo"));
  EXPECT_FALSE(detail::ValidHeaderName("X:Foo"));
  EXPECT_TRUE(detail::ValidHeaderValue("Bearer a.b-c\tdé"));
  // The string with a zero byte is given its length, 3, because a plain literal would end at that
  // byte.
  for (const std::string& bad :
       {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")})
    EXPECT_FALSE(detail::ValidHeaderValue(bad));
}

// Text before the armour is skipped, and the body's lines are joined before decoding.
TEST(PemCertToDer, DecodesBodyAndRefusesJunk) {
  // "hello" in base64 inside certificate armour.
  EXPECT_EQ(detail::PemCertToDer("x\n-----BEGIN CERTIFICATE-----\naGVs\nbG8=\n-----END CERTIFICATE-----\n"), "hello");
  EXPECT_FALSE(detail::PemCertToDer("-----BEGIN CERTIFICATE-----\n*\n-----END CERTIFICATE-----").has_value());
  EXPECT_FALSE(detail::PemCertToDer("no armour").has_value());
}

}  // namespace
}  // namespace zrk::http
