#pragma once
// Shared pieces of the client tests: unsigned JWTs, captured log records and
// settings that point at the fake server.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"
#include "core/http/http.hpp"
#include "sdk/config/config.hpp"
#include "testing/fake_server.hpp"

namespace zrk::client::testsupport {

inline std::string Base64URL(std::string_view in) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
    out += abc[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
  }
  return out;
}

// An unsigned JWT that expires `in` from now; `tag` keeps tokens apart.
inline std::string JWT(std::chrono::seconds in, std::string_view tag = "a") {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       (std::chrono::system_clock::now() + in).time_since_epoch())
                       .count();
  const std::string payload = "{\"exp\":" + std::to_string(exp) + ",\"sub\":\"" + std::string(tag) + "\"}";
  return Base64URL("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + Base64URL(payload) + ".sig";
}

// Captures the records of the process-wide logger at debug level.
class LogCapture {
 public:
  LogCapture() {
    saved_ = log::GetLevel();
    log::SetLevel(log::Level::Debug);
    log::Default().SetSink([this](std::string_view r) {
      std::lock_guard lk(m_);
      records_.emplace_back(r);
    });
  }
  ~LogCapture() {
    log::Default().SetSink({});
    log::SetLevel(saved_);
  }
  std::vector<std::string> Records() const {
    std::lock_guard lk(m_);
    return records_;
  }
  // Records whose text holds `part`.
  std::vector<std::string> With(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& r : Records())
      if (r.find(part) != std::string::npos) out.push_back(r);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> records_;
  log::Level saved_;
};

// Settings whose hosts all lead to `fake` ("apis.", "auth." ...).
inline config::Settings SettingsFor(const testkit::FakeServer& fake) {
  config::Settings s = config::NewSettings();
  s.CorvaneURL = fake.Url("app.corvane.localhost");
  s.OIDCClientID = "zrk-cli";
  return s;
}

// The refresh grant goes through the process-wide client, whose kept-alive
// connection would hold a stopping fake server for seconds: declare one of
// these after the server, so that it is dropped first.
struct DropIdleConnections {
  ~DropIdleConnections() { http::DefaultClient()->CloseIdleConnections(); }
};

inline constexpr const char* kTokenPath = "/realms/corvane/protocol/openid-connect/token";

}  // namespace zrk::client::testsupport
