#pragma once
// The built program in a fresh home whose default profile points at a
// started loopback fake of the platform, signed in when a test asks.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/platform/tests/signin_support.hpp"
#include "cmd/tests/run_zrk.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd::testutil {

// The paths of the identity provider's realm on the loopback fake.
inline constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";
inline constexpr const char* kDevicePath = "/realms/corvane/device";

// The token endpoint's answer holding a whole set.
inline std::string TokenAnswer(const std::string& access, const std::string& refresh, const std::string& id) {
  return json::Value{{"access_token", access}, {"refresh_token", refresh}, {"id_token", id}}.dump();
}

// The configuration of `home` with one profile, "default", whose platform
// is at `corvaneURL` and whose sign-in waits up to `maxPollSeconds`.
inline void WriteProfile(const std::filesystem::path& home, const std::string& corvaneURL, int maxPollSeconds = 60) {
  json::Value cfg = {{"default",
                      {{"supported_clouds", json::Value::array()},
                       {"corvane_url", corvaneURL},
                       {"oidc_client_id", "zrk-cli"},
                       {"oidc_max_poll_time", maxPollSeconds}}}};
  WriteText(home / ".zrk" / "config.json", cfg.dump());
}

// The stored tokens of the default profile; empty ones are not written.
inline void WriteTokens(const std::filesystem::path& home, const std::string& access, const std::string& refresh = "",
                        const std::string& id = "") {
  const auto dir = home / ".zrk" / "token_cache" / "default";
  WriteText(dir / "access.token", access);
  if (!refresh.empty()) WriteText(dir / "refresh.token", refresh);
  if (!id.empty()) WriteText(dir / "id.token", id);
}

class PlatformHomeTest : public testkit::FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    WriteProfile(home.Path(), Fake().Url("app.corvane.localhost"));
  }

  void SignIn(const std::string& access = signintest::UserJWT(3600), const std::string& refresh = "",
              const std::string& id = "") {
    WriteTokens(home.Path(), access, refresh, id);
  }
  std::filesystem::path ProfileDir() const { return home.TokenCache() / "default"; }

  // The fake's CA, then extraEnv.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"SSL_CERT_FILE=" + fake_->CaFile()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }
  Result Zrk(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    return runZrk(home.Dir(), args, {.env = Env(), .input = std::move(input)});
  }

  TempHome home;
  std::vector<std::string> extraEnv;
};

}  // namespace zrk::cmd::testutil
