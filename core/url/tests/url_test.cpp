#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/strings.hpp"
#include "core/process/process.hpp"

namespace zrk::url {
namespace {

std::string Hex(unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  return {'%', kHex[c >> 4], kHex[c & 0x0F]};
}

// Every byte, checked against the set of bytes that each escaper keeps.
TEST(Escape, EveryByteFollowsItsTable) {
  const std::string_view alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string query_keep = std::string(alnum) + "-_.~";
  const std::string path_keep = std::string(alnum) + "-_.~$&+:=@";
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<unsigned char>(i);
    // Wrapped in letters so a lone "." is not the whole value.
    const std::string in = std::string("a") + static_cast<char>(c) + "b";
    std::string q = query_keep.find(static_cast<char>(c)) != std::string::npos ? std::string(1, static_cast<char>(c))
                    : c == ' '                                                 ? "+"
                                                                               : Hex(c);
    std::string p =
        path_keep.find(static_cast<char>(c)) != std::string::npos ? std::string(1, static_cast<char>(c)) : Hex(c);
    EXPECT_EQ(QueryEscape(in), "a" + q + "b") << "byte " << i;
    EXPECT_EQ(PathEscape(in), "a" + p + "b") << "byte " << i;
  }
}

TEST(Escape, Examples) {
  struct Case {
    std::string_view in, query, path;
  };
  const Case cases[] = {
      {"a b&c", "a+b%26c", "a%20b&c"},
      {"ns/x", "ns%2Fx", "ns%2Fx"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10%3A00%3A00Z", "2024-05-01T10:00:00Z"},
      {"a?b;c,d", "a%3Fb%3Bc%2Cd", "a%3Fb%3Bc%2Cd"},
      {"", "", ""},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"100%", "100%25", "100%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
}

TEST(Escape, DotSegmentsCannotBeInjectedThroughPathParameters) {
  EXPECT_EQ(PathEscape("."), "%2E");
  EXPECT_EQ(PathEscape(".."), "%2E%2E");
  EXPECT_EQ(PathEscape("..."), "...");
  EXPECT_EQ(PathEscape(".x"), ".x");

  auto base = Parse("https://h.example/tarnwell/");
  ASSERT_TRUE(base);
  auto ref = Parse("./namespace/" + PathEscape(".."));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ResolveReference(*base, *ref).String(), "https://h.example/tarnwell/namespace/%2E%2E");
}

TEST(CheckPathSegment, RefusesOnlyEmptyAndDotValues) {
  struct Case {
    std::string_view value;
    std::string_view err;  // empty: accepted
  } cases[] = {
      {"", R"(invalid name "": it must not be empty, "." or "..")"},
      {".", R"(invalid name ".": it must not be empty, "." or "..")"},
      {"..", R"(invalid name "..": it must not be empty, "." or "..")"},
      {"a", ""},
      {"...", ""},
      {"..a", ""},
      {".a", ""},
      // Escaped as one segment, so a slash cannot leave it.
      {"a/b", ""},
      {" ", ""},
  };
  for (const auto& c : cases) {
    auto s = CheckPathSegment("name", c.value);
    if (c.err.empty()) {
      EXPECT_TRUE(s) << c.value;
    } else {
      ASSERT_FALSE(s) << c.value;
      EXPECT_EQ(s.error().Text(), c.err);
    }
  }
}

TEST(Escape, QueryUnescape) {
  EXPECT_EQ(QueryUnescape("a+b%26c").value(), "a b&c");
  EXPECT_EQ(QueryUnescape("%c3%A9").value(), "\xC3\xA9");
  for (std::string_view bad : {"%", "%4", "%zz", "a%G1"}) {
    auto r = QueryUnescape(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().Text().find("invalid URL escape"), std::string::npos);
  }
}

TEST(Parse, Components) {
  struct Case {
    std::string_view in;
    URL want;
  };
  const Case cases[] = {
      {"https://user:pw@Host.example:8443/a/b%2Fc?x=1&y#frag",
       {"https", "user:pw", "Host.example", "8443", "/a/b%2Fc", "x=1&y", "frag"}},
      {"HTTP://h", {"http", std::nullopt, "h", "", "", std::nullopt, std::nullopt}},
      {"http://[::1]:8080/p", {"http", std::nullopt, "[::1]", "8080", "/p", std::nullopt, std::nullopt}},
      {"file:///etc/x", {"file", std::nullopt, "", "", "/etc/x", std::nullopt, std::nullopt}},
      {"mailto:someone@h", {"mailto", std::nullopt, std::nullopt, "", "someone@h", std::nullopt, std::nullopt}},
      {"./deploy", {"", std::nullopt, std::nullopt, "", "./deploy", std::nullopt, std::nullopt}},
      {"//g/x", {"", std::nullopt, "g", "", "/x", std::nullopt, std::nullopt}},
      {"?", {"", std::nullopt, std::nullopt, "", "", "", std::nullopt}},
      {"", {}},
      // Bytes that may not stand raw are escaped; valid escapes stay.
      {"http://h/a b?q=a b#f g", {"http", std::nullopt, "h", "", "/a%20b", "q=a%20b", "f%20g"}},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Text();
    EXPECT_EQ(*u, c.want) << c.in;
  }
}

TEST(Parse, Errors) {
  struct Case {
    std::string_view in, message;
  };
  const Case cases[] = {
      {"http://h/a%zzb", "invalid URL escape \"%zz\""},
      {"http://h/a%2", "invalid URL escape \"%2\""},
      {"http://h:abc/", "invalid port \":abc\" after host"},
      {"http://h/\n", "invalid control character in URL"},
      {"http://h\x7F", "invalid control character in URL"},
      {"://h", "missing protocol scheme"},
      {"1a:b", "first path segment in URL cannot contain colon"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"http://[::1/", "missing ']' in host"},
      {"http://[::1]x/", "invalid text \"x\" after host"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().Text(), "parse URL: " + std::string(c.message)) << c.in;
  }
}

// A host written in Unicode is taken only where a person's browser opens
// the link; a request's host stays ASCII. Either way the host is kept as
// written, while the rest is escaped.
TEST(Parse, UnicodeHostNames) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> host;  // with kUnicode; none: refused with `message`
    std::string_view message;
  };
  const Case cases[] = {
      {"https://bücher.example/d?c=é", "bücher.example", ""},
      {"https://例え.テスト:8443/", "例え.テスト", ""},
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example", ""},
      {"https://b\xfcrger.example/", std::nullopt, "invalid UTF-8 (byte 0xfc) in host name"},
      {"https://bü\xbcrger.example/", std::nullopt, "invalid UTF-8 (byte 0xbc) in host name"},
      {"https://\xed\xa0\x80.example/", std::nullopt, "invalid UTF-8 (byte 0xed) in host name"},
      {"https://[::ü]/", std::nullopt, "invalid character \"\xc3\" in host name"},
      {"https://bü cher.example/", std::nullopt, "invalid character \" \" in host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Parse(c.in, HostNames::kUnicode);
    if (c.host) {
      ASSERT_TRUE(u) << u.error().Text();
      EXPECT_EQ(u->Host, std::string(*c.host));
      EXPECT_EQ(u->String().substr(0, 8 + c.host->size()), "https://" + std::string(*c.host));
    } else {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error().Text(), "parse URL: " + std::string(c.message));
    }
    if (c.host && c.host->starts_with("xn--")) continue;
    auto ascii = Parse(c.in);
    ASSERT_FALSE(ascii);
    EXPECT_EQ(ascii.error().Text().rfind("parse URL: invalid character \"", 0), 0u) << ascii.error().Text();
  }
}

// Links as a sign-in answer may send them. `ascii` is the form shown, or
// empty when the link is refused with `message`. A browser opens the host
// shown and refuses the links refused here, except where `browser` names
// the host it opens: there the conversion a browser makes is not to be had
// from libidn2, and a refusal is the one answer that names no other host.
struct Link {
  std::string_view in;
  std::string_view ascii;
  std::string_view message = "";
  std::string_view browser = "";
};

constexpr std::string_view kDisallowed = "libidn2 refuses it: string contains a disallowed character";
constexpr std::string_view kContextJ = "libidn2 refuses it: string contains a forbidden context-j character";
constexpr std::string_view kBidi = "libidn2 refuses it: string has forbidden bi-directional properties";

constexpr Link kLinks[] = {
    {"HTTPS://Auth.X:8443/d?c=AB|CD&e=%7C#top", "HTTPS://Auth.X:8443/d?c=AB|CD&e=%7C#top"},
    {"https://auth.x/été?hint=Jane\u00a0Doe#ü", "https://auth.x/%C3%A9t%C3%A9?hint=Jane%C2%A0Doe#%C3%BC"},
    {"https://u\u00e9@auth.x/", "https://u%C3%A9@auth.x/"},
    {"https://Bücher.Example:8443/d", "https://xn--bcher-kva.example:8443/d"},
    {"https://münchen.de/", "https://xn--mnchen-3ya.de/"},
    {"https://\u0430uth.localhost/d", "https://xn--uth-5cd.localhost/d"},
    {"https://auth\uff0elocalhost/d", "https://auth.localhost/d"},
    {"https://\uff11\uff12\uff17\uff0e\uff10\uff0e\uff10\uff0e\uff11/", "https://127.0.0.1/"},
    {"https://مثال.إختبار/", "https://xn--mgbh0fb.xn--kgbechtv/"},
    {"https://בדיקה.ישראל/", "https://xn--5dbedt4e.xn--4dbrk0ce/"},
    {"https://\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645.ir/", "https://xn--mgbn2ecje63gr19l.ir/"},  // a ZWNJ
    {"https://straße.de/", "https://xn--strae-oqa.de/"},                                // non-transitional: ß is kept
    {"https://\u0915\u094d\u200d\u0937.example/", "https://xn--11b2ezcw70k.example/"},  // and a ZWJ after a virama
    // Refused by the non-transitional conversion, taken by the transitional one.
    {"https://\U0001f511.example/device?user_code=AB", "https://xn--kv8h.example/device?user_code=AB"},
    {"https://a\u2800b.example/", "https://xn--ab-10y.example/"},
    {"https://\U0001f511.مثال/", "https://xn--kv8h.xn--mgbh0fb/"},
    // Beside such a label, every other one keeps its non-transitional form...
    {"https://\U0001f511.straße.de/device?user_code=AB", "https://xn--kv8h.xn--strae-oqa.de/device?user_code=AB"},
    {"https://straße.\U0001f511.de/", "https://xn--strae-oqa.xn--kv8h.de/"},
    {"https://\u2615.straße.de/", "https://xn--53h.xn--strae-oqa.de/"},
    {"https://\U0001f511.ςοφία.gr/", "https://xn--kv8h.xn--kxae4blv.gr/"},
    {"https://\U0001f511.\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645.ir/",
     "https://xn--kv8h.xn--mgbn2ecje63gr19l.ir/"},
    {"https://\U0001f511.\u0915\u094d\u200d\u0937.example/", "https://xn--kv8h.xn--11b2ezcw70k.example/"},
    {"https://a\u2800b.\u0915\u094d\u200c\u0937.in/", "https://xn--ab-10y.xn--11b2ezcs70k.in/"},
    // ...or its refusal: a joiner out of place, the bidi rule broken.
    {"https://\U0001f511.pay\u200dpal.com/", "", kContextJ},
    {"https://pay\u200dpal.\U0001f511.com/", "", kContextJ},
    {"https://\U0001f511.pay\u200cpal.com/", "", kContextJ},
    {"https://\U0001f511.\u05d0a.com/", "", "its label \"xn--a-zhc\" breaks the bidi rule"},
    {"https://\U0001f511.\u0645\u062b\u0627\u0644a.com/", "", "its label \"xn--a-ymcl5hc\" breaks the bidi rule"},
    // A label that holds ß, ς or a joiner has no transitional form that a
    // browser opens.
    {"https://straße\U0001f511.de/", "", kDisallowed, "xn--strae-oqa56470g.de"},
    {"https://straße\u2800.de/", "", kDisallowed, "xn--strae-oqa4321e.de"},
    {"https://\U0001f511\u200d.com/", "", kDisallowed},
    {"https://\u00df\u05d0.com/", "", kBidi, "xn--zca44w.com"},
    // The bidi rule as a browser checks it, on every label whatever its
    // conversion; looser than the one libidn2 refuses these for.
    {"https://\U0001f511.\u0661/", "https://xn--kv8h.xn--9hb/"},
    {"https://\U0001f511\u05d0.com/", "https://xn--4db3864w.com/"},
    {"https://\U0001f511\u0661.com/", "https://xn--9hb3934w.com/"},
    {"https://a\u05d0.com/", "https://xn--a-0hc.com/"},
    {"https://\u05d0a.com/", "", "its label \"xn--a-zhc\" breaks the bidi rule"},
    {"https://a\u05d0a.com/", "", "its label \"xn--aa-vld\" breaks the bidi rule"},
    {"https://\u05d01\u0661.com/", "", "its label \"xn--1-zhc05b\" breaks the bidi rule"},
    {"https://\u05d0\U0001f511.com/", "", "its label \"xn--4db4864w\" breaks the bidi rule"},
    {"https://\u05d0\u2800.\U0001f511/", "", "its label \"xn--4db816o\" breaks the bidi rule"},
    // A label written as "xn--" is held, decoded, to the rules its Unicode
    // form is: its joiners as the conversion takes them, the bidi rule.
    {"https://xn--mnchen-3ya.de/", "https://xn--mnchen-3ya.de/"},
    {"https://XN--Bcher-kva.example/", "https://XN--Bcher-kva.example/"},
    {"https://xn--mgbh0fb.xn--kgbechtv/", "https://xn--mgbh0fb.xn--kgbechtv/"},
    {"https://xn--mgbn2ecje63gr19l.ir/", "https://xn--mgbn2ecje63gr19l.ir/"},  // a ZWNJ between joining letters
    {"https://xn--11b2ezcs70k.in/", "https://xn--11b2ezcs70k.in/"},            // a ZWNJ after a virama
    {"https://\U0001f511.xn--11b2ezcw70k.example/",                            // a ZWJ after a virama
     "https://xn--kv8h.xn--11b2ezcw70k.example/"},
    {"https://xn--auth-676a.example/", "",
     "its label \"xn--auth-676a\" holds a joiner: libidn2 refuses it: string contains a forbidden context-j character"},
    {"https://\U0001f511.xn--auth-676a15342a.example/", "",
     "its label \"xn--auth-676a15342a\" holds a joiner: libidn2 refuses it: string contains a disallowed character"},
    {"https://xn--1uga80807abag.example/", "",  // a ZWJ emoji sequence
     "its label \"xn--1uga80807abag\" holds a joiner: libidn2 refuses it: string contains a disallowed character"},
    {"https://xn--a-ymcl5hc.example/", "", "its label \"xn--a-ymcl5hc\" breaks the bidi rule"},
    // A character newer than the browser's bidi classes is a left-to-right
    // letter to it; one that Unicode 14 made a letter is still a mark.
    {"https://a\u061db\U0001f511.example/", "https://xn--ab-hsd74971c.example/"},
    {"https://\U0001f511\u061d\u05d0.com/", "", "its label \"xn--4db7mr291l\" breaks the bidi rule"},
    {"https://\u05d0\u1734.com/", "https://xn--4db810g.com/"},
    {"https://ü:/", "https://xn--tda:/"},
    {"https://[::1]/é", "https://[::1]/%C3%A9"},
    {"mailto:é@x", "mailto:%C3%A9@x"},
    {"https://a\u202eb.example/", "", kDisallowed},
    {"https://a\u3164b.example/", "", kDisallowed},
    // A ZWJ out of place is no disallowed character: not tried again.
    {"https://a\u200db.example/", "", kContextJ},
    {"https://ü.\u00a0/", "", "its ASCII form \"xn--tda. \" is no host name"},
    {"https://\u00ad/", "", "its ASCII form \"\" is no host name"},
    {"https://ü.1/", "", "its ASCII form \"xn--tda.1\" ends in a number and is no IPv4 address"},
    {"https://ü.0x1F./", "", "its ASCII form \"xn--tda.0x1f.\" ends in a number and is no IPv4 address"},
};

// A link in the characters a URL is made of: its ASCII as written, a host
// beyond ASCII in its lookup form, every other byte beyond ASCII escaped;
// read again, it is the URL that was parsed, with that host. A host that
// has no such form is refused.
TEST(Written, ASCIIForm) {
  auto check = [](const Link& c) {
    auto w = ParseWritten(c.in, HostNames::kUnicode);
    ASSERT_TRUE(w) << w.error().Text();
    EXPECT_EQ(w->Parsed, *Parse(c.in, HostNames::kUnicode));
    auto ascii = w->ASCII();
    if (c.ascii.empty()) {
      ASSERT_FALSE(ascii) << *ascii;
      EXPECT_EQ(ascii.error().Text(), c.message);
      return;
    }
    ASSERT_TRUE(ascii) << ascii.error().Text();
    EXPECT_EQ(*ascii, c.ascii);
    auto again = Parse(*ascii);
    ASSERT_TRUE(again) << again.error().Text();
    URL want = w->Parsed;
    if (want.Host) want.Host = *HostToASCII(*want.Host);
    EXPECT_EQ(*again, want);
  };
  for (const Link& c : kLinks) {
    SCOPED_TRACE(c.in);
    check(c);  // one row's failure does not hide the next
  }
}

// Every link of the table beside the host that node's WHATWG URL parser
// gives for it, as a browser opens it.
TEST(Written, ASCIIFormNamesTheHostABrowserOpens) {
  if (!process::LookPath("node")) GTEST_SKIP() << "node is not installed: scripts/setup installs it";
  std::string links;
  for (const Link& c : kLinks) links.append(c.in).append("\n");
  const process::Command node{
      .program = "node",
      .args = {"-e",
               "for (const l of require('fs').readFileSync(0, 'utf8').split('\\n').slice(0, -1)) {"
               "  try { console.log(new URL(l).hostname || '(none)'); } catch { console.log('(refused)'); } }"},
      .stdinText = links};
  auto run = process::Run(Context::Background(), node);
  ASSERT_TRUE(run) << run.error().Text();
  std::vector<std::string> hosts;
  for (std::string_view out = run->out; !out.empty();) {
    const size_t end = out.find('\n');
    hosts.emplace_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  ASSERT_EQ(hosts.size(), std::size(kLinks)) << run->out;
  for (size_t i = 0; i < std::size(kLinks); ++i) {
    const Link& c = kLinks[i];
    SCOPED_TRACE(c.in);
    std::string shown = "(refused)";
    if (!c.ascii.empty()) shown = Parse(c.ascii)->Host.value_or("(none)");
    if (!c.browser.empty()) shown = c.browser;
    EXPECT_EQ(LowerASCII(shown), hosts[i]);
  }
}

TEST(Parse, StringRoundTrips) {
  for (std::string_view in : {"https://user:pw@h.example:8443/a/b%2Fc?x=1&y#frag", "http://h", "http://h/",
                              "http://[::1]:80/", "file:///etc/x", "mailto:a@b", "./deploy", "//g", "http://h?",
                              "http://h/p?q#", "g:h", "/tarnwell/namespace/"}) {
    auto u = Parse(in);
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(u->String(), in);
  }
}

TEST(URL, StringKeepsPathsFromBeingMisread) {
  URL noauth;
  noauth.Scheme = "x";
  noauth.Path = "//p";
  EXPECT_EQ(noauth.String(), "x:/.//p");
  URL colon;
  colon.Path = "a:b/c";
  EXPECT_EQ(colon.String(), "./a:b/c");
  URL rootless;
  rootless.Scheme = "http";
  rootless.Host = "h";
  rootless.Path = "p";
  EXPECT_EQ(rootless.String(), "http://h/p");
}

TEST(URL, SetRawQueryLeavesNoQuestionMarkWhenEmpty) {
  auto u = Parse("https://h/p?old=1");
  ASSERT_TRUE(u);
  u->SetRawQuery("");
  EXPECT_EQ(u->String(), "https://h/p");
  u->SetRawQuery("a=1");
  EXPECT_EQ(u->String(), "https://h/p?a=1");
}

// The examples of reference resolution against http://a/b/c/d;p?q.
TEST(ResolveReference, StandardExamples) {
  struct Case {
    std::string_view ref, want;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  auto base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  for (const auto& c : cases) {
    auto ref = Parse(c.ref);
    ASSERT_TRUE(ref) << c.ref;
    EXPECT_EQ(ResolveReference(*base, *ref).String(), c.want) << "ref " << c.ref;
  }
}

// Operation paths are resolved as "." + path, below the server URL's path.
TEST(ResolveReference, OperationPathsStayBelowTheServerPath) {
  struct Case {
    std::string_view server, path, want;
  };
  const Case cases[] = {
      {"https://c1.example/tarnwell/", "/deploy", "https://c1.example/tarnwell/deploy"},
      {"https://c1.example/tarnwell/", "/status", "https://c1.example/tarnwell/status"},
      {"https://c1.example:8443/a/b%2Fc/", "/status", "https://c1.example:8443/a/b%2Fc/status"},
      {"https://c1.example/", "/status", "https://c1.example/status"},
      {"https://c1.example", "/status", "https://c1.example/status"},
      {"https://c1.example/tarnwell/", "/namespace/", "https://c1.example/tarnwell/namespace/"},
      {"https://c1.example/tarnwell/", "/namespace/ns%2Fx", "https://c1.example/tarnwell/namespace/ns%2Fx"},
      {"https://c1.example/tarnwell/", "/x/a%20b&c", "https://c1.example/tarnwell/x/a%20b&c"},
      {"https://c1.example/tarnwell/?keep=1", "/status", "https://c1.example/tarnwell/status"},
  };
  for (const auto& c : cases) {
    auto base = Parse(c.server);
    ASSERT_TRUE(base) << c.server;
    auto ref = Parse("." + std::string(c.path));
    ASSERT_TRUE(ref) << c.path;
    EXPECT_EQ(ResolveReference(*base, *ref).String(), c.want) << c.server << " + " << c.path;
  }
}

TEST(RemoveDotSegments, Examples) {
  EXPECT_EQ(RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
  EXPECT_EQ(RemoveDotSegments("mid/content=5/../6"), "mid/6");
  EXPECT_EQ(RemoveDotSegments("/a/%2E%2E/b"), "/a/%2E%2E/b");
  EXPECT_EQ(RemoveDotSegments(""), "");
}

TEST(Query, EncodeKeepsDeclaredOrderAndRepeats) {
  Query q;
  q.Add("namespace", "ns1");
  q.Add("page", "2");
  q.Add("cursor", "c1");
  EXPECT_EQ(q.Encode(), "namespace=ns1&page=2&cursor=c1");

  Query rep;
  rep.Add("label", "b");
  rep.Add("force", "false");
  rep.Add("label", "a");
  rep.Add("q", "a b&c");
  rep.Add("since", "2024-05-01T10:00:00Z");
  EXPECT_EQ(rep.Encode(), "label=b&force=false&label=a&q=a+b%26c&since=2024-05-01T10%3A00%3A00Z");
  EXPECT_EQ(rep.EncodeSorted(), "force=false&label=b&label=a&q=a+b%26c&since=2024-05-01T10%3A00%3A00Z");

  EXPECT_TRUE(Query().Empty());
  EXPECT_EQ(Query().Encode(), "");
}

TEST(Query, ParseQuery) {
  auto q = ParseQuery("b=x+y&&a=%26&b=&c");
  ASSERT_TRUE(q);
  const std::vector<Query::Entry> want = {{"b", "x y"}, {"a", "&"}, {"b", ""}, {"c", ""}};
  EXPECT_EQ(q->Entries(), want);
  EXPECT_EQ(q->EncodeSorted(), "a=%26&b=x+y&b=&c=");

  auto bad = ParseQuery("a=%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid URL escape \"%zz\"");
}

}  // namespace
}  // namespace zrk::url
