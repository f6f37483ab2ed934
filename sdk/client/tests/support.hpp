#pragma once
// Shared pieces of the client tests: unsigned JWTs and settings that point
// at the fake server.

#include <chrono>
#include <string>
#include <string_view>

#include "core/http/http.hpp"
#include "sdk/config/config.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"
#include "testing/log_capture.hpp"
#include "testing/platform_test.hpp"

namespace zrk::client::testsupport {

// An unsigned JWT that expires `in` from now; `tag` keeps tokens apart.
inline std::string JWT(std::chrono::seconds in, std::string_view tag = "a") {
  return testkit::UnsignedJWT({{"exp", testkit::UnixIn(in)}, {"sub", std::string(tag)}});
}

using testkit::LogCapture;

// Settings whose hosts all lead to `fake` ("apis.", "auth." ...), with the
// command line's client id.
inline config::Settings SettingsFor(const testkit::FakeServer& fake) {
  config::Settings s = testkit::PlatformSettings(fake);
  s.OIDCClientID = "zrk-cli";
  return s;
}

// The fake platform, with settings as SettingsFor makes them.
class ClientTest : public testkit::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    settings = SettingsFor(Fake());
  }
};

// The refresh grant goes through the process-wide client, whose kept-alive
// connection would hold a stopping fake server for seconds: declare one of
// these after the server, so that it is dropped first.
struct DropIdleConnections {
  ~DropIdleConnections() { http::DefaultClient()->CloseIdleConnections(); }
};

inline constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";

}  // namespace zrk::client::testsupport
