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

inline const SysClock::time_point kNow = SysClock::time_point(seconds(1'700'000'000));

inline std::string tokenExpiringIn(std::int64_t s) {
  return jwt({{"exp", 1'700'000'000 + s}, {"organization", {{"acme", {{"id", "o1"}}}}}});
}

using testkit::LogCapture;

// Fixes the time of expiry checks for one test.
struct FixedClock {
  explicit FixedClock(SysClock::time_point t) {
    SetClockForTesting([t] { return t; });
  }
  ~FixedClock() { SetClockForTesting({}); }
};

inline const corvaneerr::AbortError& abortOf(const Error& e) {
  static const corvaneerr::AbortError none{};
  const auto* a = e.Find<corvaneerr::AbortError>();
  EXPECT_NE(a, nullptr) << e.Text();
  return a ? *a : none;
}

inline std::map<std::string, std::string> formOf(const std::string& body) {
  std::map<std::string, std::string> out;
  auto q = url::ParseQuery(body);
  EXPECT_TRUE(q.has_value());
  if (q)
    for (const auto& [k, v] : q->Entries()) out[k] = v;
  return out;
}

inline config::Settings testSettings(std::string corvaneURL = "https://app.corvane.localhost") {
  config::Settings s;
  s.CorvaneURL = std::move(corvaneURL);
  s.OIDCClientID = "zrk-cli";
  s.OIDCMaxPollTime = 300;
  return s;
}

// Virtual time for the polling loop: a wait moves the clock at once.
class VirtualPollTime {
 public:
  VirtualPollTime() {
    SetPollTimerForTesting({[this] { return now_; },
                            [this](const Context& ctx, Context::Clock::duration d) -> Status {
                              if (auto e = ctx.Err()) return Fail(*e);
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
  Context::Clock::time_point now_{};
};

}  // namespace zrk::auth::testutil
