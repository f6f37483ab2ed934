// What listing cloud accounts costs when one account's name is long: the
// answer is held about twice at most on its way to the accounts, never
// three times.

#include <gtest/gtest.h>

#include <string>

#include "sdk/cloudaccount/cloudaccount.hpp"
#include "testing/heap_count.hpp"
#include "testing/platform_test.hpp"

namespace zrk::cloudaccount {
namespace {

class CloudAccountHeapTest : public testkit::PlatformTest {};

TEST_F(CloudAccountHeapTest, ALongNameIsNotCopiedOnItsWay) {
  const std::string name(size_t{8} << 20, 'n');
  Fake().On("GET", std::string(kCloudAccountsPath),
            testkit::Answer{.body = R"([{"id":1,"provider":"aws","name":")" + name + R"("}])"});
  SDK sdk = NewSDK(settings, persona);
  Expected<std::vector<CloudAccount>> accounts;
  const size_t peak = testkit::HeapPeakOf([&] { accounts = sdk.List(ctx); });
  ASSERT_TRUE(accounts) << accounts.error().Text();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].Name, name);
  // the answer's text and the decoded value, with some room besides
  EXPECT_LT(peak, name.size() * 5 / 2) << peak / 1024 << " KiB for a name of " << name.size() / 1024 << " KiB";
}

}  // namespace
}  // namespace zrk::cloudaccount
