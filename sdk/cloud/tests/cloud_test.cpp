/*
 * Checks the built-in provider table through the public SDK calls: its full contents, filtering by
 * label, lookup by ID and the JSON form.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/cloud/cloud.hpp"

namespace zrk::cloud {
namespace {

// Sorted so that comparisons do not depend on the order in which List returns providers.
std::vector<std::string> IDs(std::vector<Cloud> cs) {
  std::vector<std::string> ids;
  for (auto& c : cs) ids.push_back(c.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(CloudSDKTest, NewSDKHoldsTheFiveProvidersEnabled) {
  auto all = NewSDK().List(false);
  ASSERT_EQ(all.size(), 5u);
  auto find = [&](std::string_view id) {
    // The result is dereferenced unchecked, so only IDs known to be in the table may be passed.
    return *std::find_if(all.begin(), all.end(), [&](auto& c) { return c.ID == id; });
  };
  EXPECT_EQ(find("aws"), (Cloud{"aws", "AWS", {"ec2", "eks"}, true}));
  EXPECT_EQ(find("gcp"), (Cloud{"gcp", "GCP", {"gce", "gke"}, true}));
  EXPECT_EQ(find("azure"), (Cloud{"azure", "Azure", {"azure-vm", "aks"}, true}));
  EXPECT_EQ(find("on_prem"), (Cloud{"on_prem", "On-Prem", {"bare-metal", "k8s"}, true}));
  EXPECT_EQ(find("lxd"), (Cloud{"lxd", "On-Prem", {"lxd"}, true}));
  EXPECT_EQ(NewSDK().List(true).size(), 5u);
}

TEST(CloudSDKTest, ListFiltersByLabelUnderCaseFolding) {
  struct Case {
    std::optional<std::string_view> label;
    std::vector<std::string> want;
  };
  // "on-prem" finds two providers because they share that label. An empty label matches nothing,
  // whereas nullopt turns the filter off.
  const Case cases[] = {
      {"on-prem", {"lxd", "on_prem"}},
      {"gcp", {"gcp"}},
      {"Google Cloud", {}},
      {"", {}},
      {std::nullopt, {"aws", "azure", "gcp", "lxd", "on_prem"}},
  };
  auto sdk = NewSDK();
  for (const auto& c : cases) {
    // Both calls expect the same result because every provider is enabled; a disabled one would
    // need separate expectations.
    EXPECT_EQ(IDs(sdk.List(true, c.label)), c.want) << c.label.value_or("(none)");
    EXPECT_EQ(IDs(sdk.List(false, c.label)), c.want) << c.label.value_or("(none)");
  }
}

TEST(CloudSDKTest, GetFoldsCase) {
  auto sdk = NewSDK();
  ASSERT_TRUE(sdk.Get("AWS"));
  EXPECT_EQ(sdk.Get("AWS")->ID, "aws");
  EXPECT_EQ(sdk.Get("On_Prem")->ID, "on_prem");
  EXPECT_FALSE(sdk.Get("google"));
  EXPECT_FALSE(sdk.Get(""));
}

TEST(CloudSDKTest, EncodesWithItsJSONKeys) {
  Cloud c{"lxd", "On-Prem", {"lxd"}, true};
  // The text is compared exactly, so reordering the fields in Cloud's Record breaks this test.
  EXPECT_EQ(json::Encode(c), R"({"id":"lxd","corvaneProviderLabel":"On-Prem","substrates":["lxd"],"enabled":true})");
}

}  // namespace
}  // namespace zrk::cloud
