/*
 * Builds inputs for auth tests and takes control of two clocks. Token expiry is counted from one
 * fixed instant, so a test that also pins the clock there gets the same result on any day.
 * FixedClock and VirtualPollTime install a hook when constructed and clear it when destroyed, so a
 * test keeps the object in scope while the code under test runs. The two are separate: a wait that
 * moves the polling time leaves the expiry clock where it was. The readers of errors and form
 * bodies record a test failure and still return a value.
 */
#pragma once
// Helpers shared by the tests of the auth package.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/auth/internal.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "testing/jwt.hpp"
#include "testing/log_capture.hpp"

namespace zrk::auth::testutil {

using std::chrono::seconds;
using SysClock = std::chrono::system_clock;

// ---- helpers --------------------------------------------------------------

inline std::string segment(const std::string& text) { return Base64URLEncode(text); }

// Unsigned tokens with the given claims; the signature is never read.
inline std::string jwtRaw(const std::string& claims) { return testkit::RawJWT(testkit::kJWTHeader, claims); }
inline std::string jwt(const json::Value& claims) { return testkit::UnsignedJWT(claims); }

// The instant that tokenExpiringIn counts from. The number is written out in both places, so the
// two must change together.
inline const SysClock::time_point kNow = SysClock::time_point(seconds(1'700'000'000));

// A negative s gives a token that has already expired at kNow: -1 sets exp to 1699999999, and 60
// sets it to 1700000060.
inline std::string tokenExpiringIn(std::int64_t s) {
  return jwt({{"exp", 1'700'000'000 + s}, {"organization", {{"acme", {{"id", "o1"}}}}}});
}

using testkit::LogCapture;

// Fixes the time of expiry checks for one test.
struct FixedClock {
  explicit FixedClock(SysClock::time_point t) {
    SetClockForTesting([t] { return t; });
  }
  // Clears the hook rather than putting back an earlier one, so two of these must not overlap: the
  // end of the inner one would also end the outer one's fixed time.
  ~FixedClock() { SetClockForTesting({}); }
};

// A missing AbortError fails the test through EXPECT_NE, which does not stop it, so something must
// still be returned. The fallback is static because the result is a reference, and a plain local
// would be gone before the caller reads it.
inline const corvaneerr::AbortError& abortOf(const Error& e) {
  static const corvaneerr::AbortError none{};
  const auto* a = e.Find<corvaneerr::AbortError>();
  EXPECT_NE(a, nullptr) << e.Text();
  return a ? *a : none;
}

// A key that occurs twice keeps its last value: a=1&a=2 gives one entry, a with 2. A body that
// does not parse records a failure and gives an empty map.
inline std::map<std::string, std::string> formOf(const std::string& body) {
  std::map<std::string, std::string> out;
  auto q = url::ParseQuery(body);
  EXPECT_TRUE(q.has_value());
  if (q)
    for (const auto& [k, v] : q->Entries()) out[k] = v;
  return out;
}

// Returned by value, so a test can change its settings without touching another's.
inline config::Settings testSettings(std::string corvaneURL = "https://app.corvane.localhost") {
  config::Settings s;
  s.CorvaneURL = std::move(corvaneURL);
  s.OIDCClientID = "zrk-cli";
  s.OIDCMaxPollTime = 300;
  return s;
}

// The provider's answers of a token set, each token held to the rule of
// its kind, as the sign-in and the refresh grant take them alike.
struct TokenRuleCase {
  std::string name;
  json::Value answer;  // holds "access_token"
  std::string err;     // after the caller's prefix; empty: taken as sent
};
inline std::vector<TokenRuleCase> tokenRuleCases() {
  // 65536 bytes, the greatest length taken. One character more makes the 65537 that the messages
  // name, and since the added character is valid for its token, length is the only rule broken.
  const std::string longest(64 << 10, 'a');
  const std::string id = jwtRaw(R"({"sub":"u"})");
  std::string visible;  // every visible ASCII character
  // Runs from 0x21 to 0x7e, 94 characters. The loop leaves c at 0x7f, which still fits a signed
  // char, so the condition can turn false.
  for (char c = '!'; c <= '~'; ++c) visible += c;
  const std::string notBearer = "access_token holds a character that no bearer token holds";
  const std::string notVisible = "refresh_token holds a character that is not visible ASCII";
  const std::string notJWT = "id_token holds a character that no JWT holds";
  // An offset counts from 0 and names the first byte refused. In a=b the sign at offset 1 begins
  // the padding, so the b at offset 2 is refused; in == it is offset 0, as padding needs a
  // character before it. The refresh and ID token cases send a valid access token as well, so that
  // the error comes from the token under test.
  return {
      // the access token: a bearer token (b64token)
      {"every character a bearer token has", {{"access_token", "AZaz09-._~+/=="}}, ""},
      {"an access token of a header line",
       {{"access_token", "at\r\nX-Injected: 1"}},
       notBearer + " (byte 0x0d at offset 2)"},
      {"an access token of terminal controls",
       {{"access_token", "not-a-jwt\x1b[2J"}},
       notBearer + " (byte 0x1b at offset 9)"},
      {"an access token with a space", {{"access_token", "a t"}}, notBearer + " (byte 0x20 at offset 1)"},
      {"an access token with what a refresh token may hold",
       {{"access_token", "at!"}},
       notBearer + " (byte 0x21 at offset 2)"},
      {"padding alone", {{"access_token", "=="}}, notBearer + " (byte 0x3d at offset 0)"},
      {"padding inside", {{"access_token", "a=b"}}, notBearer + " (byte 0x62 at offset 2)"},
      {"an access token longer than a token",
       {{"access_token", longest + "a"}},
       "access_token is 65537 bytes long, more than a token's 64 KiB"},
      // the refresh token: visible ASCII
      {"every visible character in the refresh token", {{"access_token", "at"}, {"refresh_token", visible}}, ""},
      {"the longest refresh token", {{"access_token", "at"}, {"refresh_token", longest}}, ""},
      {"a refresh token with a space",
       {{"access_token", "at"}, {"refresh_token", "rt 2"}},
       notVisible + " (byte 0x20 at offset 2)"},
      {"a refresh token of a header line",
       {{"access_token", "at"}, {"refresh_token", "r-2\r\nX-Injected: 1"}},
       notVisible + " (byte 0x0d at offset 3)"},
      {"a refresh token with DEL",
       {{"access_token", "at"}, {"refresh_token", "rt\x7f"}},
       notVisible + " (byte 0x7f at offset 2)"},
      {"a refresh token beyond ASCII",
       {{"access_token", "at"}, {"refresh_token", "r\xc3\xa9"}},
       notVisible + " (byte 0xc3 at offset 1)"},
      {"a refresh token longer than a token",
       {{"access_token", "at"}, {"refresh_token", longest + "!"}},
       "refresh_token is 65537 bytes long, more than a token's 64 KiB"},
      // the ID token: a JWT
      {"a JWT", {{"access_token", "at"}, {"id_token", id}}, ""},
      {"an unsecured JWT", {{"access_token", "at"}, {"id_token", "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1In0."}}, ""},
      {"an ID token with a space", {{"access_token", "at"}, {"id_token", "i 2"}}, notJWT + " (byte 0x20 at offset 1)"},
      {"an ID token with a C1 control",
       {{"access_token", "at"}, {"id_token", "it\xc2\x9b"}},
       notJWT + " (byte 0xc2 at offset 2)"},
      {"an ID token in base64, not base64url",
       {{"access_token", "at"}, {"id_token", "a+b.c/d.e"}},
       notJWT + " (byte 0x2b at offset 1)"},
      {"an ID token padded", {{"access_token", "at"}, {"id_token", "ab.cd.e="}}, notJWT + " (byte 0x3d at offset 7)"},
      {"an ID token of one part",
       {{"access_token", "at"}, {"id_token", "i2"}},
       "id_token is not a JWT of three or five dot-separated parts (it has 1)"},
      {"an ID token of four parts",
       {{"access_token", "at"}, {"id_token", "a.b.c.d"}},
       "id_token is not a JWT of three or five dot-separated parts (it has 4)"},
      // encrypted for the client: header, key, vector, ciphertext, tag; the
      // key is empty under direct encryption
      {"an encrypted ID token", {{"access_token", "at"}, {"id_token", "eyJhbGciOiJkaXIifQ..aXY.Y3Q.dGFn"}}, ""},
      {"an encrypted ID token with a key", {{"access_token", "at"}, {"id_token", "a.b.c.d.e"}}, ""},
      {"an encrypted ID token without a ciphertext",
       {{"access_token", "at"}, {"id_token", "a.b.c..e"}},
       "id_token is not a JWT: its ciphertext is empty"},
      {"an encrypted ID token without a header",
       {{"access_token", "at"}, {"id_token", ".b.c.d.e"}},
       "id_token is not a JWT: its header is empty"},
      {"an ID token without a header",
       {{"access_token", "at"}, {"id_token", ".b.c"}},
       "id_token is not a JWT: its header is empty"},
      {"an ID token without claims",
       {{"access_token", "at"}, {"id_token", "a..c"}},
       "id_token is not a JWT: its claims are empty"},
      {"an ID token longer than a token",
       {{"access_token", "at"}, {"id_token", id + longest}},
       "id_token is " + std::to_string(id.size() + longest.size()) + " bytes long, more than a token's 64 KiB"},
  };
}

// Virtual time for the polling loop: a wait moves the clock at once.
class VirtualPollTime {
 public:
  // Both closures hold this, so the object must stay where it is and outlive the polling it
  // drives.
  VirtualPollTime() {
    SetPollTimerForTesting({[this] { return now_; },
                            [this](const Context& ctx, Context::Clock::duration d) -> Status {
                              // A context that has ended fails the wait before anything is
                              // recorded or the time moves, so waits lists only those carried out.
                              if (auto e = ctx.Err()) return Fail(*e);
                              // Cut to whole seconds: a wait of 1.5 s is listed as 1 s while now_
                              // moves by the full 1.5 s, so Elapsed can exceed the sum of waits.
                              waits.push_back(std::chrono::duration_cast<seconds>(d));
                              now_ += d;
                              return {};
                            }});
  }
  ~VirtualPollTime() { SetPollTimerForTesting({}); }
  std::vector<seconds> waits;
  // The time the waits took in all.
  Context::Clock::duration Elapsed() const { return now_ - Context::Clock::time_point{}; }

 private:
  // Starts at the clock's zero point, the same value Elapsed subtracts.
  Context::Clock::time_point now_{};
};

}  // namespace zrk::auth::testutil
