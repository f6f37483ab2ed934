#pragma once
// Pieces shared by the service tests: a signed-in persona, settings that
// lead to the fake server, scripted GraphQL answers and the requests as sent.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"
#include "testing/fake_server.hpp"

namespace zrk::servicetest {

inline std::string Base64URL(std::string_view in) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int n = 0;
  for (unsigned char ch : in) {
    bits = bits << 8 | ch;
    n += 8;
    while (n >= 6) out += abc[(bits >> (n -= 6)) & 63];
  }
  if (n > 0) out += abc[(bits << (6 - n)) & 63];
  return out;
}

// An unsigned access token valid for an hour, so that no refresh is tried.
inline std::string FreshJWT() {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                       .count();
  return Base64URL(R"({"alg":"none","typ":"JWT"})") + "." + Base64URL(R"({"exp":)" + std::to_string(exp) + "}") +
         ".sig";
}

inline auth::PersonaPtr SignedIn() {
  auto p = std::make_shared<auth::Persona>();
  p->Tokens.AccessToken = FreshJWT();
  return p;
}

// The whitespace of a document collapsed to single blanks.
inline std::string Squeeze(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(ch);
  }
  return out;
}

// One GraphQL request as the server received it.
struct SentDocument {
  std::string query;       // squeezed
  json::Value variables;   // null when none were sent
};

class ServiceTest : public testkit::FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    settings = config::NewSettings();
    settings.CorvaneURL = Fake().Url("app.corvane.localhost");
    persona = SignedIn();
  }

  // Queues a 200 answer whose "data" is `data`.
  void AnswerData(const std::string& path, const json::Value& data) {
    Fake().On("POST", path, testkit::Answer{200, {{"Content-Type", "application/json"}},
                                            json::Marshal(json::Value{{"data", data}})});
  }
  void AnswerJSON(const std::string& method, const std::string& path, int status, const std::string& body) {
    Fake().On(method, path, testkit::Answer{status, {{"Content-Type", "application/json"}}, body});
  }

  std::vector<SentDocument> Documents(std::string_view path) {
    std::vector<SentDocument> out;
    for (const auto& r : Fake().Requests()) {
      if (r.path != path) continue;
      auto body = json::Parse(r.body);
      EXPECT_TRUE(body.has_value()) << r.body;
      if (!body) continue;
      SentDocument d;
      if (body->contains("query") && (*body)["query"].is_string()) d.query = Squeeze((*body)["query"].get<std::string>());
      if (body->contains("variables")) d.variables = (*body)["variables"];
      out.push_back(std::move(d));
    }
    return out;
  }

  config::Settings settings;
  auth::PersonaPtr persona;
};

// Captures the records of the process-wide logger at debug level.
class LogCapture {
 public:
  LogCapture() : saved_(log::GetLevel()) {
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
  std::vector<std::string> With(std::string_view part) const {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.find(part) != std::string::npos) out.push_back(r);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> records_;
  log::Level saved_;
};

}  // namespace zrk::servicetest
