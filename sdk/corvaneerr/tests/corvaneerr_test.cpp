#include "sdk/corvaneerr/corvaneerr.hpp"

#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/json/value.hpp"

namespace zrk::corvaneerr {
namespace {

struct Inner {
  int code;
};

TEST(CorvaneErr, TextIsTheMessageAlone) {
  const zrk::Error abort =
      NewAbortError("access token is empty, please log in again", "Empty access token", "empty access token");
  const zrk::Error auth =
      NewAuthenticationError("authentication failed: HTTP 401", "Authentication Failed", "{\"detail\":\"bad token\"}");
  EXPECT_EQ(abort.Text(), "access token is empty, please log in again");
  EXPECT_EQ(auth.Text(), "authentication failed: HTTP 401");

  const AbortError* a = abort.Find<AbortError>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Subject, "Empty access token");
  EXPECT_EQ(a->LogMessage, "empty access token");
  EXPECT_FALSE(a->WarnOnly);
  EXPECT_FALSE(a->OriginalError.has_value());

  const AuthenticationError* e = auth.Find<AuthenticationError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message, "authentication failed: HTTP 401");
  EXPECT_EQ(e->Subject, "Authentication Failed");
  EXPECT_EQ(e->LogMessage, "{\"detail\":\"bad token\"}");
}

TEST(CorvaneErr, AbortWithoutCauseEndsTheChain) {
  const zrk::Error abort = NewAbortError("cloud account 7 not found", "Not Found", "cloud account 7 not found");
  EXPECT_FALSE(abort.Cause().has_value());
  EXPECT_EQ(abort.Find<Inner>(), nullptr);
}

TEST(CorvaneErr, AbortWithCauseIsTransparentToTheChainSearch) {
  const zrk::Error original = zrk::Error::Typed("dial tcp: refused", Inner{42});
  const zrk::Error abort = ToError(AbortError{"could not obtain cluster token for c1", "Cluster Token Exchange Failed",
                                              "token broker denied exchange or cluster unreachable", true, original});
  EXPECT_EQ(abort.Text(), "could not obtain cluster token for c1");
  ASSERT_TRUE(abort.Cause().has_value());
  EXPECT_EQ(abort.Cause()->Text(), "dial tcp: refused");
  EXPECT_TRUE(abort.Is(original));
  const Inner* inner = zrk::Error::Wrap("listing clusters", abort).Find<Inner>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->code, 42);
  EXPECT_TRUE(abort.Find<AbortError>()->WarnOnly);
}

TEST(CorvaneErr, IsAuthenticationErrorSearchesTheChain) {
  const zrk::Error auth =
      NewAuthenticationError("no access token available", "Authentication Required", "empty access token");
  const zrk::Error wrapped = zrk::Error::Wrap("running query", zrk::Error::Wrap("login failed", auth));
  EXPECT_EQ(wrapped.Text(), "running query: login failed: no access token available");
  EXPECT_TRUE(IsAuthenticationError(auth));
  EXPECT_TRUE(IsAuthenticationError(wrapped));
  EXPECT_TRUE(IsAuthenticationError(ToError(AbortError{"m", "s", "l", false, wrapped})));

  EXPECT_FALSE(IsAuthenticationError(zrk::Error::New("no access token available")));
  EXPECT_FALSE(IsAuthenticationError(
      NewAbortError("missing access token", "Authentication Required", "no access token in persona")));
  EXPECT_EQ(auth.Find<AbortError>(), nullptr);
}

// Each typed node's LogMessage once, outermost first; plain nodes and empty
// messages give none.
TEST(CorvaneErr, LogMessagesFollowTheChain) {
  const zrk::Error auth = NewAuthenticationError("authentication failed: HTTP 401", "Authentication Failed", "");
  const zrk::Error inner = zrk::Error::Wrap("GraphQL request", auth);
  const zrk::Error abort =
      ToError(AbortError{"your authentication session has expired, please log in again", "Authentication Required",
                         "token refresh failed: HTTP 400", false,
                         zrk::Error::Wrap("refreshing", NewAbortError("m", "s", "JWT parse error: x"))});
  EXPECT_EQ(LogMessages(zrk::Error::Wrap("login failed", abort)),
            (std::vector<std::string>{"token refresh failed: HTTP 400", "JWT parse error: x"}));
  EXPECT_TRUE(LogMessages(inner).empty());
  EXPECT_TRUE(LogMessages(zrk::Error::New("plain")).empty());
}

TEST(CorvaneErr, CutAnswerKeepsOnlyTheOAuthErrorOfABody) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"a token answer quoted after a phrase",
       R"(token refresh failed with status 400: {"access_token":"secret","error":"invalid_grant","error_description":"expired"})",
       R"(token refresh failed with status 400: {"error":"invalid_grant","error_description":"expired"})"},
      {"the body alone, neither member", R"({"refresh_token":"secret","detail":"bad token"})", "{}"},
      {"members that are not strings", R"({"error":{"access_token":"secret"},"error_description":7})", "{}"},
      {"a brace in the phrase before the body",
       R"(device code {x} request failed: HTTP 500: {"error":"e","device_code":"s"})",
       R"(device code {x} request failed: HTTP 500: {"error":"e"})"},
      {"text that is not JSON", "device code request failed: HTTP 500: oops",
       "device code request failed: HTTP 500: oops"},
      {"an object followed by text is not a body", R"({"a":1} and more)", R"({"a":1} and more)"},
      {"a list", R"(answer: [{"access_token":"x"}])", R"(answer: [{"access_token":"x"}])"},
      {"the description first, keys escaped, blanks",
       R"({ "error_description" : "d \"q\"", "id_token":{"a":["}"]}, "\u0065rror" : "e" })",
       R"({"error":"e","error_description":"d \"q\""})"},
      {"a key given twice keeps its later value", R"({"error":"a","error_description":"d","error":7})",
       R"({"error_description":"d"})"},
      {"written anew as zrk writes JSON", R"({"error_description":"a <b> \/ \u00e9","error":"e"})",
       R"({"error":"e","error_description":"a \u003cb\u003e / é"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutAnswer(c.text), c.want);
  }
}

// The cut as it was made by trying each of the first 16 braces in turn.
std::string cutByEachStart(std::string text) {
  std::size_t at = text.find('{');
  for (int tries = 0; at != std::string::npos && tries < 16; ++tries) {
    if (json::KeepStringMembers(text, at, "error", "error_description")) break;
    at = text.find('{', at + 1);
  }
  return text;
}

// A JSON value at random, its strings holding brackets, quotes escaped and
// backslashes.
std::string randomValue(std::mt19937& rng, int depth) {
  static const char* const kStrings[] = {
      R"("error")", R"("error_description")", R"("e \" {")", R"("}")", R"("\\")",  R"("\\\"]")",
      R"("[\"")",   R"("\u0065rror")",        R"("")",       R"("x")", R"("{\\")", R"("\"\\\"}")",
  };
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::size_t kind = depth > 3 ? pick(3) : pick(6);
  if (kind == 0) return kStrings[pick(std::size(kStrings))];
  if (kind == 1) return "1";
  if (kind == 2) return "true";
  const bool object = kind != 3;
  std::string out = object ? "{" : "[";
  for (std::size_t k = pick(4); k > 0; --k) {
    if (out.size() > 1) out += pick(4) ? "," : ", ";
    if (object) out += std::string(kStrings[pick(std::size(kStrings))]) + (pick(3) ? ":" : " : ");
    out += randomValue(rng, depth + 1);
  }
  return out + (object ? "}" : "]");
}

// A text made of JSON pieces at random: values after a phrase with
// brackets and quotes of its own, values followed by more, lists never
// closed, brackets of the other kind, more than 16 braces.
std::string randomAnswer(std::mt19937& rng) {
  static const char* const kPieces[] = {"{", "}", "[", "]", "\"", "\\", ":", ",", " ", "\n", "x", "{}"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::string text;
  for (std::size_t k = pick(3) ? pick(8) : pick(24); k > 0; --k) text += kPieces[pick(std::size(kPieces))];
  for (std::size_t k = pick(3); k > 0; --k) text += randomValue(rng, 0);
  for (std::size_t k = pick(3) ? 0 : pick(3); k > 0; --k) text += kPieces[pick(std::size(kPieces))];
  return text;
}

// The one object that may end the text is found in one reading of it, and
// the cut is the one each start's trial made.
TEST(CorvaneErr, CutAnswerChoosesTheObjectEachStartsTrialChose) {
  std::mt19937 rng(7);
  int cut = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string text = randomAnswer(rng);
    const std::string want = cutByEachStart(text);
    ASSERT_EQ(CutAnswer(text), want) << text;
    cut += want != text;
  }
  EXPECT_GT(cut, 1000);  // the pieces make answers to cut often enough
  const std::string braces(16, '{');
  EXPECT_EQ(CutAnswer(braces + R"({"error":"e","x":1})"), braces + R"({"error":"e","x":1})");
  EXPECT_EQ(CutAnswer(braces.substr(1) + R"({"error":"e","x":1})"), braces.substr(1) + R"({"error":"e"})");
}

// A refusal of any length with many object starts costs what one with a
// single start does.
TEST(CorvaneErr, CutAnswerReadsALongRefusalOnce) {
  const std::size_t size = 16 << 20;
  auto answer = [&](int starts) {
    std::string text = "token refresh failed with status 400: ";
    for (int i = 1; i < starts; ++i) text += R"({"a":)";
    text += R"({"error":"invalid_grant","list":[)";
    while (text.size() < size) text += "1,1,1,1,1,1,1,1,";
    text.append(static_cast<std::size_t>(starts), '}');
    return text;
  };
  std::string honest = "token refresh failed with status 400: {\"error\":\"invalid_grant\",\"error_description\":\"";
  honest.append(size, 'd');
  honest += "\"}";
  auto seconds = [](const std::string& text) {
    std::string cut = text;
    const auto from = std::chrono::steady_clock::now();
    CutAnswerInPlace(cut);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  const std::string one = answer(1), twenty = answer(20);
  double plain = 1e9, many = 1e9, whole = 1e9;
  for (int i = 0; i < 2; ++i) {  // in turns, the least of each
    plain = std::min(plain, seconds(one));
    many = std::min(many, seconds(twenty));
    whole = std::min(whole, seconds(honest));
  }
  EXPECT_LT(many, 2 * plain) << "one start " << plain << " s, twenty " << many << " s";
  EXPECT_LT(many, 2 * whole) << "an honest refusal " << whole << " s, twenty starts " << many << " s";
}

// Every spelling of a secret that an echo of the request holds is marked,
// and nothing shorter than a secret may be.
TEST(CorvaneErr, RedactMarksEachSpellingOfASecret) {
  const std::string token = "r/t+0123=";  // changed by a form's and a JSON's escapes
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"as sent", "token " + token + " was " + token, "token **** was ****"},
      {"form-encoded", "grant_type=refresh_token&refresh_token=r%2Ft%2B0123%3D&x=1",
       "grant_type=refresh_token&refresh_token=****&x=1"},
      {"JSON-escaped, with and without its slash", R"({"a":"r\/t+0123=","b":"r/t+0123="})",
       R"({"a":"****","b":"****"})"},
      {"no secret", "nothing here", "nothing here"},
  };
  const std::string_view secrets[] = {token, "short"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    Redact(text, secrets);
    EXPECT_EQ(text, c.want);
  }
  std::string words = "a short text";
  Redact(words, secrets);
  EXPECT_EQ(words, "a short text");
}

// The cut counts what the error line shows, so that no content makes the
// line longer than tens of KiB, never splits a character, and leaves an
// honest long answer whole.
TEST(CorvaneErr, ExcerptCutsAServersTextAsItIsShown) {
  const std::size_t k = kExcerptBytes;
  const std::string bidi = "\u202e";  // three bytes, shown as six
  auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto leftOut = [](std::size_t n) {
    return "… (" + std::to_string(n) + (n == 1 ? " more byte" : " more bytes") + " left out)";
  };
  std::string problems;  // 120 validation problems, about 16 KB
  for (int i = 0; i < 120; ++i)
    problems += (i ? "; " : "") + ("body.items." + std::to_string(i) + ".name: " + std::string(120, 'm'));
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"16 KB of 120 problems", problems, problems},
      {"as long as may be shown", std::string(k, 'x'), std::string(k, 'x')},
      {"one byte more", std::string(k + 1, 'x'), std::string(k, 'x') + leftOut(1)},
      {"10 MiB", std::string(10 << 20, 'x'), std::string(k, 'x') + leftOut((10 << 20) - k)},
      {"controls, each shown as four bytes", std::string(k, '\x1b'), std::string(k / 4, '\x1b') + leftOut(k - k / 4)},
      {"bytes of no character", std::string(k, '\xff'), std::string(k / 4, '\xff') + leftOut(k - k / 4)},
      {"bidirectional controls, whole", times(bidi, k / 6), times(bidi, k / 6)},
      {"bidirectional controls, cut between them", times(bidi, k / 6 + 1), times(bidi, k / 6) + leftOut(3)},
      {"a character up to the point", std::string(k - 2, 'x') + "é", std::string(k - 2, 'x') + "é"},
      {"a character across the point, whole or not at all", std::string(k - 1, 'x') + "é",
       std::string(k - 1, 'x') + leftOut(2)},
      {"line breaks count as one", std::string(k, '\n') + "x", std::string(k, '\n') + leftOut(1)},
  };
  ASSERT_GT(problems.size(), 16000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Excerpt(c.text), c.want);
    EXPECT_EQ(ExcerptCuts(c.text), c.want != c.text);
  }
}

// A refused request's record, a payload that keeps the server's text.
struct Refusal {
  int Status = 0;
  std::string Body;
};

// An error quoting a server's text keeps it whole only where it was cut,
// with the place of its excerpt in the error's text; a typed error keeps
// its payload, the text once in it.
TEST(CorvaneErr, QuotingKeepsTheWholeTextOfACut) {
  const std::string big(kExcerptBytes + 10, 'x');
  const std::string want = "failed (" + Excerpt(big) + ")";
  struct Case {
    std::string name;
    zrk::Error err;
    bool ownsText;  // the Quoted keeps the text, not the record
  };
  const Case cases[] = {
      {"text", Quoting("failed (", big, ")"), true},
      {"record", Quoting("failed (", Refusal{500, big}, &Refusal::Body, ")"), false},
      {"record beside the text", Quoting("failed (", big, ")", Refusal{500, "b"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Text(), want);
    const auto* q = c.err.Find<Quoted>();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(c.err.Text().substr(q->At, q->Shown), Excerpt(big));
    EXPECT_EQ(q->Whole(), big);
    EXPECT_EQ(q->Own.empty(), !c.ownsText);
    if (c.name != "text") {
      ASSERT_NE(c.err.Find<Refusal>(), nullptr);
      EXPECT_EQ(c.err.Find<Refusal>()->Status, 500);
      EXPECT_EQ(c.err.Cause()->Text(), want);
    }
  }
  const auto* held = cases[1].err.Find<Quoted>();
  EXPECT_EQ(held->Whole().data(), cases[1].err.Find<Refusal>()->Body.data());

  for (const zrk::Error& whole :
       {Quoting("failed: ", "short"), Quoting("failed: ", Refusal{400, "short"}, &Refusal::Body),
        Quoting("failed: ", "short", "", Refusal{400, "b"})}) {
    EXPECT_EQ(whole.Text(), "failed: short");
    EXPECT_EQ(whole.Find<Quoted>(), nullptr);
    EXPECT_FALSE(whole.Cause());
  }
}

// "<lead><whole>" quoted from its two parts reads as the two joined: the
// same cut (the lead's escapes count against it), and the text whole again
// where the Quoted node stands, also when the cut falls in the lead.
TEST(CorvaneErr, QuotingALeadAndARecordCutsThemAsOne) {
  struct Case {
    std::string name, lead, whole;
  };
  const Case cases[] = {
      {"a short lead", "boom: ", std::string(kExcerptBytes + 10, 'x')},
      {"a lead of escapes", std::string(100, '\x1b') + ": ", std::string(kExcerptBytes, 'x')},
      {"the lead fills the excerpt", std::string(kExcerptBytes, 'c') + ": ", "message"},
      {"no cut", "boom: ", "short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string joined = c.lead + c.whole;
    const zrk::Error err = Quoting("failed (", c.lead, Refusal{500, c.whole}, &Refusal::Body, ")");
    EXPECT_EQ(err.Text(), "failed (" + Excerpt(joined) + ")");
    ASSERT_NE(err.Find<Refusal>(), nullptr);
    const auto* q = err.Find<Quoted>();
    ASSERT_EQ(q != nullptr, ExcerptCuts(joined));
    if (!q) continue;
    std::string verbose = err.Text();
    verbose.replace(q->At, q->Shown, q->Whole());
    EXPECT_EQ(verbose, "failed (" + joined + ")");
  }
}

// A log record quotes a body whole, once its tokens are dropped: it is
// what --verbose is for.
TEST(CorvaneErr, LogMessagesAreWholeOnceTheirTokensGo) {
  const std::string x(1 << 20, 'x');
  const std::string body = R"({"access_token":"secret","error_description":")" + x + R"("})";
  const auto logs = LogMessages(NewAuthenticationError("authentication failed: HTTP 401", "s", body));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], R"({"error_description":")" + x + R"("})");
}

}  // namespace
}  // namespace zrk::corvaneerr
