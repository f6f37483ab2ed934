// The one namespace of a team, found by its team label.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/tarnwell_team.hpp"

namespace zrk::cmd {
namespace {

tarnwellapi::NamespaceResponse ns(std::string name, std::optional<std::map<std::string, std::string>> labels) {
  tarnwellapi::NamespaceResponse r;
  r.Name = std::move(name);
  r.Labels = std::move(labels);
  return r;
}

TEST(NamespaceOfTeamTest, PicksTheOneNamespaceLabelledWithTheTeam) {
  const std::string key = teamLabelKey();
  const std::vector<tarnwellapi::NamespaceResponse> cluster = {
      ns("bare", std::nullopt),
      ns("other", std::map<std::string, std::string>{{"app", "x"}}),
      ns("empty", std::map<std::string, std::string>{{key, ""}}),
      ns("a", std::map<std::string, std::string>{{key, "t1"}}),
      ns("case", std::map<std::string, std::string>{{key, "T2"}}),
      ns("blank", std::map<std::string, std::string>{{key, " t2"}}),
      ns("b", std::map<std::string, std::string>{{key, "t3"}}),
      ns("c", std::map<std::string, std::string>{{key, "t3"}}),
  };
  struct Case {
    std::string team;
    std::string want;  // the name, or the error text
    bool listed;
  } cases[] = {
      {"t1", "a", true},
      {"t2", "team t2 has no namespace on this cluster (is the team added to it?)", true},
      {"t3", "team t3 owns several namespaces (b, c): pass --namespace", true},
      {"", "no team given: pass --team or --namespace", false},
  };
  for (const auto& c : cases) {
    bool called = false;
    NamespaceLister list = [&](const Context&) -> Expected<std::vector<tarnwellapi::NamespaceResponse>> {
      called = true;
      return cluster;
    };
    auto got = namespaceOfTeam(Context::Background(), list, c.team);
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.team;
    EXPECT_EQ(called, c.listed) << c.team;
  }
}

TEST(NamespaceOfTeamTest, AFailedListIsWrapped) {
  NamespaceLister list = [](const Context&) -> Expected<std::vector<tarnwellapi::NamespaceResponse>> {
    return Fail("tarnwell-web: HTTP 500 Internal Server Error: boom");
  };
  auto got = namespaceOfTeam(Context::Background(), list, "t1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "listing namespaces: tarnwell-web: HTTP 500 Internal Server Error: boom");
}

}  // namespace
}  // namespace zrk::cmd
