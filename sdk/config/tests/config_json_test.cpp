#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "sdk/config/config.hpp"

namespace zrk::config {
namespace {

TEST(SettingsJSON, EncodesFourMembersInOrder) {
  Settings s = NewSettings();
  s.CorvaneURL = "https://app.example.com";
  EXPECT_EQ(json::Encode(s),
            "{\"supported_clouds\":[\"maas\",\"localhost\",\"lxd\",\"aws\",\"gcp\",\"azure\",\"on-premises\",\"k8s\"],"
            "\"corvane_url\":\"https://app.example.com\",\"oidc_client_id\":\"default\",\"oidc_max_poll_time\":300}");
  EXPECT_EQ(json::Encode(Settings{}),
            "{\"supported_clouds\":[],\"corvane_url\":\"\",\"oidc_client_id\":\"\",\"oidc_max_poll_time\":0}");
}

TEST(SettingsJSON, RoundTrips) {
  const Settings s = NewSettings();
  auto back = json::Decode<Settings>(json::Encode(s));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, s);
}

TEST(SettingsJSON, MissingMembersStayEmpty) {
  auto s = json::Decode<Settings>("{\"corvane_url\":\"https://app.x.example\",\"extra\":{\"a\":1}}");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->CorvaneURL, "https://app.x.example");
  EXPECT_TRUE(s->SupportedClouds.empty());
  EXPECT_EQ(s->OIDCClientID, "");
  EXPECT_EQ(s->OIDCMaxPollTime, 0);
}

TEST(SettingsJSON, WrongKindsFail) {
  for (const char* text : {"{\"oidc_max_poll_time\":\"300\"}", "{\"oidc_max_poll_time\":1.5}",
                           "{\"supported_clouds\":\"aws\"}", "[]", "{\"corvane_url\":"}) {
    EXPECT_FALSE(json::Decode<Settings>(text)) << text;
  }
}

}  // namespace
}  // namespace zrk::config
