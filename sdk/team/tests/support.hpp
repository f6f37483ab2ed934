#pragma once
// Pieces shared by the service tests: the fake platform with a signed-in
// persona (testkit::PlatformTest), scripted GraphQL answers and the requests
// as sent.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/platform_test.hpp"
#include "testing/text.hpp"

namespace zrk::servicetest {

using testkit::Squeeze;

// One GraphQL request as the server received it.
struct SentDocument {
  std::string query;      // squeezed
  json::Value variables;  // null when none were sent
};

class ServiceTest : public testkit::PlatformTest {
 protected:
  // Queues a 200 answer whose "data" is `data`.
  void AnswerData(const std::string& path, const json::Value& data) {
    Fake().On("POST", path,
              testkit::Answer{200, {{"Content-Type", "application/json"}}, json::Marshal(json::Value{{"data", data}})});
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
      if (body->contains("query") && (*body)["query"].is_string())
        d.query = Squeeze((*body)["query"].get<std::string>());
      if (body->contains("variables")) d.variables = (*body)["variables"];
      out.push_back(std::move(d));
    }
    return out;
  }
};

using testkit::LogCapture;

}  // namespace zrk::servicetest
