#pragma once
// The fixture of the SDK's service tests: the fake platform, settings whose
// hosts all lead to it and a signed-in persona. Header only: it needs the
// SDK's settings and persona, which only the tests that include it link.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/http/http.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"

namespace zrk::testkit {

// Settings whose hosts all lead to `fake` ("app.", "apis.", "auth." ...).
inline config::Settings PlatformSettings(const FakeServer& fake) {
  config::Settings s = config::NewSettings();
  s.CorvaneURL = fake.Url("app.corvane.localhost");
  return s;
}

// A persona that holds only these tokens.
inline auth::PersonaPtr PersonaWith(std::string access, std::string refresh = "") {
  auto p = std::make_shared<auth::Persona>();
  p->Tokens.AccessToken = std::move(access);
  p->Tokens.RefreshToken = std::move(refresh);
  return p;
}

// A sender that hands the requests for the cluster `clusterID`'s host,
// which has no port, to `fake`.
inline std::shared_ptr<http::HttpRequestDoer> ClusterToFake(const FakeServer& fake, std::string_view clusterID) {
  struct ToFake final : http::HttpRequestDoer {
    std::string from, to;
    std::shared_ptr<http::HttpRequestDoer> inner = http::NewClient();
    Expected<http::Response> Do(const Context& ctx, const http::Request& req) override {
      http::Request sent = req;
      if (sent.url.starts_with(from)) sent.url.replace(0, from.size(), to);
      return inner->Do(ctx, sent);
    }
  };
  auto doer = std::make_shared<ToFake>();
  const std::string host = std::string(clusterID) + ".clusters.corvane.localhost";
  doer->from = "https://" + host + "/";
  doer->to = fake.Url(host) + "/";
  return doer;
}

class PlatformTest : public FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    settings = PlatformSettings(Fake());
    apis = Fake().Url("apis.corvane.localhost");
    persona = PersonaWith(accessToken);
  }
  // Requests go through the process-wide client, whose kept-alive
  // connection would hold the stopping fake for seconds.
  void TearDown() override {
    http::DefaultClient()->CloseIdleConnections();
    FakeServerTest::TearDown();
  }

  // Valid for an hour, so that no refresh is tried.
  const std::string accessToken = UnsignedJWT({{"exp", UnixIn(std::chrono::hours(1))}});
  config::Settings settings;
  std::string apis;  // where the services answer
  auth::PersonaPtr persona;
  Context ctx = Context::Background();
};

}  // namespace zrk::testkit
