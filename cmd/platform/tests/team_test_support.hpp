#pragma once
// The team commands as the built program: a fresh home whose default
// profile is signed in and points at a loopback fake of the platform, the
// fake's scripted GraphQL answers, and the documents the program sent.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/platform/tests/profile_support.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/text.hpp"

namespace zrk::cmd::teamtest {

inline constexpr const char* kTeamsPath = "/teams/graphql";

struct Sent {
  std::string query;      // squeezed
  json::Value variables;  // null when none were sent
};

using testkit::Parsed;
using testkit::Squeeze;

class TeamE2ETest : public testutil::PlatformHomeTest {
 protected:
  void SetUp() override {
    PlatformHomeTest::SetUp();
    SignIn();
  }

  // Queues one answer of the teams service whose "data" is `data`.
  void AnswerData(const json::Value& data) {
    Fake().On("POST", kTeamsPath,
              testkit::Answer{200, {{"Content-Type", "application/json"}}, json::Value{{"data", data}}.dump()});
  }
  void AnswerGraphQLError(const std::string& message) {
    Fake().On(
        "POST", kTeamsPath,
        testkit::Answer{
            200, {{"Content-Type", "application/json"}}, json::Value{{"errors", {{{"message", message}}}}}.dump()});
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
};

}  // namespace zrk::cmd::teamtest
