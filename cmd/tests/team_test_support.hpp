#pragma once
// The team commands as the built program: a fresh home whose default
// profile is signed in and points at a loopback fake of the platform, the
// fake's scripted GraphQL answers, and the documents the program sent.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tests/run_zrk.hpp"
#include "cmd/tests/signin_support.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd::teamtest {

inline constexpr const char* kTeamsPath = "/teams/graphql";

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

struct Sent {
  std::string query;      // squeezed
  json::Value variables;  // null when none were sent
};

inline json::Value Parsed(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

class TeamE2ETest : public testkit::FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    json::Value cfg = {{"default",
                        {{"supported_clouds", json::Value::array()},
                         {"corvane_url", Fake().Url("app.corvane.localhost")},
                         {"oidc_client_id", "zrk-cli"},
                         {"oidc_max_poll_time", 60}}}};
    testutil::writeFile(home.Zrk() / "config.json", cfg.dump());
    testutil::writeFile(home.Zrk() / "token_cache" / "default" / "access.token", signintest::UserJWT(3600));
  }

  testutil::Result Zrk(const std::vector<std::string>& args) {
    return testutil::runZrk(home.Dir(), args,
                            {.env = {"SSL_CERT_FILE=" + Fake().CaFile(), "http_proxy=", "https_proxy=",
                                     "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY=", "no_proxy=localhost,.localhost",
                                     "NO_PROXY=localhost,.localhost"}});
  }

  // Queues one answer of the teams service whose "data" is `data`.
  void AnswerData(const json::Value& data) {
    Fake().On("POST", kTeamsPath,
              testkit::Answer{200, {{"Content-Type", "application/json"}}, json::Value{{"data", data}}.dump()});
  }
  void AnswerGraphQLError(const std::string& message) {
    Fake().On("POST", kTeamsPath,
              testkit::Answer{200,
                              {{"Content-Type", "application/json"}},
                              json::Value{{"errors", {{{"message", message}}}}}.dump()});
  }

  std::vector<Sent> Documents() const {
    std::vector<Sent> out;
    for (const auto& r : fake_->Requests()) {
      if (r.path != kTeamsPath) continue;
      json::Value body = Parsed(r.body);
      Sent s;
      if (body.is_object() && body.contains("query") && body["query"].is_string())
        s.query = Squeeze(body["query"].get<std::string>());
      if (body.is_object() && body.contains("variables")) s.variables = body["variables"];
      out.push_back(std::move(s));
    }
    return out;
  }
  // The variables of the only document sent.
  json::Value OnlyVariables() const {
    auto docs = Documents();
    EXPECT_EQ(docs.size(), 1u);
    return docs.empty() ? json::Value() : docs[0].variables;
  }

  testutil::TempHome home;
};

}  // namespace zrk::cmd::teamtest
