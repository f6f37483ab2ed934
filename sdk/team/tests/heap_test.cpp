// What listing teams costs when one team's name is long: the answer is
// held about twice at most on its way to the teams, never three times.

#include <gtest/gtest.h>

#include <string>

#include "sdk/team/team.hpp"
#include "sdk/team/tests/support.hpp"
#include "testing/heap_count.hpp"

namespace zrk::team {
namespace {

class TeamHeapTest : public servicetest::ServiceTest {};

TEST_F(TeamHeapTest, ALongNameIsNotCopiedOnItsWay) {
  const std::string name(size_t{8} << 20, 'n');
  AnswerData("/teams/graphql", {{"teams", {{"edges", {{{"node", {{"id", "t-1"}, {"name", name}}}}}}}}});
  SDK sdk = NewSDK(settings, persona);
  Expected<std::vector<json::Value>> teams;
  const size_t peak = testkit::HeapPeakOf([&] { teams = sdk.ListTeams(ctx); });
  ASSERT_TRUE(teams) << teams.error().Text();
  ASSERT_EQ(teams->size(), 1u);
  EXPECT_EQ((*teams)[0]["name"].get_ref<const std::string&>().size(), name.size());
  // the answer's text and the decoded value, with some room besides
  EXPECT_LT(peak, name.size() * 5 / 2) << peak / 1024 << " KiB for a name of " << name.size() / 1024 << " KiB";
}

}  // namespace
}  // namespace zrk::team
