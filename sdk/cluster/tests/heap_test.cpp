// What creating a cluster or saving its settings costs when the settings
// are long: the request's body is written once and is the one copy of them
// that is made.

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/team/tests/support.hpp"
#include "testing/heap_count.hpp"

namespace zrk::cluster {
namespace {

class ClusterHeapTest : public servicetest::ServiceTest {};

TEST_F(ClusterHeapTest, LongSettingsAreWrittenIntoTheBodyOnce) {
  std::string text = R"({"k":[)";
  for (int i = 0; text.size() < (std::size_t{8} << 20); ++i) text += R"("item-0000000",)";
  text += R"("last"]})";
  AnswerData("/cluster/graphql", {{"createCluster", {{"name", "c1"}, {"clientId", "c1-id"}}}});
  SDK sdk = NewSDK(settings, persona);
  Map input;
  input["name"] = "c1";
  input["settings"] = json::RawValue(text);
  Expected<Cluster> created;
  const std::size_t peak = testkit::HeapPeakOf([&] { created = sdk.Create(ctx, std::move(input)); });
  ASSERT_TRUE(created) << created.error().Text();
  const auto sent = Fake().RequestsTo("/cluster/graphql");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("settings":)" + text), std::string::npos);
  EXPECT_LT(peak, text.size() * 3 / 2) << peak / 1024 << " KiB for settings of " << text.size() / 1024 << " KiB";
}

// Settings lent as their text are written into the body, the one copy.
TEST_F(ClusterHeapTest, LentSettingsAreWrittenIntoTheBodyOnce) {
  std::string text = R"({"k":[)";
  for (int i = 0; text.size() < (std::size_t{8} << 20); ++i) text += R"("item-0000000",)";
  text += R"("last"]})";
  AnswerData("/cluster/graphql", {{"updateClusterSettings", {{"__typename", "UpdateClusterSettingsSuccess"}}}});
  SDK sdk = NewSDK(settings, persona);
  Status saved;
  const std::size_t peak = testkit::HeapPeakOf([&] { saved = sdk.UpdateSettingsValue(ctx, "c1", json::RawRef(text)); });
  ASSERT_TRUE(saved) << saved.error().Text();
  const auto sent = Fake().RequestsTo("/cluster/graphql");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("settings":)" + text), std::string::npos);
  EXPECT_LT(peak, text.size() * 3 / 2) << peak / 1024 << " KiB for settings of " << text.size() / 1024 << " KiB";
}

}  // namespace
}  // namespace zrk::cluster
