#pragma once
// Envelopes and small readers shared by the infrastructure families' tests.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"

namespace zrk::cmd::infratest {

// Teams shaped like ids, so --team is taken as it is (no team look-up).
inline const std::string kTeam1 = "11111111-1111-4111-8111-111111111111";
inline const std::string kTeam2 = "22222222-2222-4222-8222-222222222222";

// {"data": <item>, "object": <object>}
inline std::string Data(const std::string& item, const std::string& object = "item") {
  return R"({"data":)" + item + R"(,"object":")" + object + R"("})";
}

// One page of a list envelope.
inline std::string Page(const std::string& items, bool hasMore = false) {
  return R"({"data":)" + items + R"(,"object":"list","pagination":{"current_page_size":1,"page_size":50,"has_more":)" +
         (hasMore ? "true" : "false") + "}}";
}

// A namespace whose team label holds `team` (no label when empty).
inline std::string Namespace(const std::string& name, const std::string& team) {
  std::string labels = team.empty() ? R"({"app":"x"})" : R"({")" + teamLabelKey() + R"(":")" + team + R"("})";
  return Data(R"({"name":")" + name + R"(","labels":)" + labels + "}", "namespace");
}

// The requests of one run among several: Mark() before it, then Since().
class InfraNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  std::size_t Mark() const { return Sent().size(); }
  std::vector<testkit::RecordedRequest> Since(std::size_t mark) const {
    auto all = Sent();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  std::vector<std::string> LinesSince(std::size_t mark) const {
    std::vector<std::string> out;
    for (auto& r : Since(mark)) out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
};

// The tarnwell error envelope.
inline std::string ErrorBody(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("},"object":"error"})";
}

// The first line of a text.
inline std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

}  // namespace zrk::cmd::infratest
