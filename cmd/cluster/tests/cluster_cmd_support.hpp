#pragma once
// Commands that work inside a cluster, run as the built program: a signed-in
// default profile, the platform fake answering the cluster look-up ("c1",
// client id "c1-id") and the token broker, and the cluster's tarnwell
// service at https://c1-id.clusters.corvane.localhost/tarnwell, all on one
// loopback fake that owns port 443. Such tests run only inside a private
// network namespace (testing/netns-run): name their fixtures *NetnsTest.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cmd/platform/tests/profile_support.hpp"
#include "cmd/platform/tests/signin_support.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"

namespace zrk::cmd::clustertest {

// For the pure flags-to-body mappers: the JSON of map(cmd) for a command
// with the flags of `define`, given `args`.
template <class T>
std::string bodyFrom(const std::function<void(cli::Command&)>& define, const cli::Args& args,
                     const std::function<Expected<T>(const cli::Command&)>& map) {
  std::string out;
  cli::Command cmd(cli::CommandSpec{.use = "t", .run = [&](cli::Command& c, const cli::Args&) -> Status {
                                      auto req = map(c);
                                      out = req ? json::Encode(*req) : "error: " + req.error().Text();
                                      return {};
                                    }});
  define(cmd);
  auto r = cli::Execute(cmd, args);
  if (!r.status) return "parse error: " + r.status.error().Text();
  return out;
}

inline const testkit::Fields kJSONHeaders = {{"Content-Type", "application/json"}};
inline constexpr std::string_view kTarnwell = "/tarnwell";
inline constexpr const char* kClusterToken = "cluster-token-1";

class ClusterCommandNetnsTest : public testkit::OnPort443<testutil::PlatformHomeTest> {
 protected:
  void SetUp() override {
    OnPort443::SetUp();
    if (IsSkipped()) return;
    SignIn();
    // Every run looks the cluster up once and may exchange a token once.
    Fake().SetDefault({404, kJSONHeaders, R"({"detail":"Not Found"})"});
    for (int i = 0; i < 64; ++i) {
      Fake().On("POST", "/cluster/graphql", {200, kJSONHeaders, signintest::ClusterEdges("c1", "c1-id")});
      Fake().On("POST", "/cluster/clusters/c1-id/token", {200, kJSONHeaders, signintest::BrokerBody(kClusterToken)});
    }
  }

  // Queues an answer of the cluster's service; `path` is below /tarnwell
  // ("/compute-pools"), without the query.
  void Answer(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
    Fake().On(method, std::string(kTarnwell) + path, testkit::Answer{status, kJSONHeaders, body});
  }

  // The requests the program sent to the cluster's service, in order.
  std::vector<testkit::RecordedRequest> Sent() const {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : fake_->Requests())
      if (std::string_view(r.path).starts_with(kTarnwell)) out.push_back(r);
    return out;
  }
  // "GET /tarnwell/compute-pools?page=1" for each of them: the shape of a
  // whole exchange in one comparison.
  std::vector<std::string> SentLines() const {
    std::vector<std::string> out;
    for (auto& r : Sent()) out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
  // The only request to the cluster's service.
  testkit::RecordedRequest Only() const {
    auto all = Sent();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? testkit::RecordedRequest{} : all.back();
  }

  // One page of a list answer of the cluster's service: `items` are the
  // records' JSON, joined with commas.
  static std::string listPage(const std::string& items, bool more) {
    return R"({"data":[)" + items + R"(],"pagination":{"current_page_size":1,"page_size":1,"has_more":)" +
           (more ? "true" : "false") + "}}";
  }
  static json::Value parsedJSON(const std::string& text) { return json::Value::parse(text); }
  static std::string firstLineOf(const std::string& s) { return s.substr(0, s.find('\n')); }
  // `a`, then `b`: the words of a run with more words after them.
  static std::vector<std::string> withWords(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // zrk with the words, and "-c c1" after them unless `cluster` is false.
  testutil::Result Run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                       bool cluster = true) {
    if (cluster) args.insert(args.end(), {"-c", "c1"});
    return Zrk(args, std::move(input));
  }
};

}  // namespace zrk::cmd::clustertest
