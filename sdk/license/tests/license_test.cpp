/*
 * Checks that the licence services send the right requests under "/lm" and pass results and errors
 * back as the shared REST code does. A fake server answers and records the calls, and tables of
 * lambdas let one loop run several services. The loops look at the latest recorded request, so a
 * row must be checked before the next call is made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sdk/license/license.hpp"
#include "testing/fake_server.hpp"
#include "testing/platform_test.hpp"

namespace zrk::license {
namespace {

using testkit::Answer;

using LicenseServiceTest = testkit::PlatformTest;

TEST_F(LicenseServiceTest, EveryServiceListsItsCollection) {
  // One answer fits all the rows because they differ only in the path asked for.
  Fake().SetDefault(Answer{.status = 200, .body = "[]"});
  struct Case {
    std::function<Expected<std::string>()> list;
    std::string path;
  };
  // Built before the table and kept in named variables, since its lambdas hold references to them.
  auto servers = NewLicenseServerSDK(settings, persona);
  auto features = NewLicenseFeatureSDK(settings, persona);
  auto products = NewLicenseProductSDK(settings, persona);
  auto configurations = NewLicenseConfigurationSDK(settings, persona);
  auto bookings = NewLicenseBookingSDK(settings, persona);
  auto deployments = NewLicenseDeploymentSDK(settings, persona);
  const Case cases[] = {
      {[&] { return servers.List(ctx); }, "/lm/license_servers"},
      {[&] { return features.List(ctx); }, "/lm/features"},
      {[&] { return products.List(ctx); }, "/lm/products"},
      {[&] { return configurations.List(ctx); }, "/lm/configurations"},
      {[&] { return bookings.List(ctx); }, "/lm/bookings"},
      {[&] { return deployments.List(ctx); }, "/lm/deployments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = c.list();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, "[]");
    // Copied out, so the checks below do not depend on how long the list returned by Requests()
    // lives.
    auto r = Fake().Requests().back();
    EXPECT_EQ(r.method, "GET");
    // Comparing the whole URL also pins the host, which a check of the path alone would miss.
    EXPECT_EQ(r.url, apis + c.path);  // no query
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + accessToken);
  }
}

TEST_F(LicenseServiceTest, RecordOperationsSendTheirRequests) {
  // The space after the colon would vanish if the answer were parsed and written again, so
  // equality shows that the raw text is returned.
  const std::string answer = R"({"id": "9"})";
  Fake().SetDefault(Answer{.status = 200, .body = answer});
  auto features = NewLicenseFeatureSDK(settings, persona);
  auto servers = NewLicenseServerSDK(settings, persona);
  auto bookings = NewLicenseBookingSDK(settings, persona);
  struct Case {
    const char* name;
    std::function<Expected<std::string>()> call;
    std::string method, path, body;
  };
  const Case cases[] = {
      {"create",
       [&] {
         return features.Create(ctx, {{"name", "f1"}});
       },
       "POST", "/lm/features", R"({"name":"f1"})"},
      {"get", [&] { return servers.Get(ctx, "4"); }, "GET", "/lm/license_servers/4", ""},
      {"update",
       [&] {
         // A number in the body stays a number: 8080 is sent without quotes.
         return servers.Update(ctx, "4", {{"port", 8080}});
       },
       "PUT", "/lm/license_servers/4", R"({"port":8080})"},
      {"delete", [&] { return bookings.Delete(ctx, "3"); }, "DELETE", "/lm/bookings/3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows span three services, yet the checks are the same, as the operations come from one
    // base class.
    auto got = c.call();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, answer);
    auto r = Fake().Requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.url, apis + c.path);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(LicenseServiceTest, FailuresNameTheOperationAndTheResourcePath) {
  auto bookings = NewLicenseBookingSDK(settings, persona);
  auto products = NewLicenseProductSDK(settings, persona);
  struct Case {
    const char* name;
    std::string method, path;
    std::function<Expected<std::string>()> call;
    std::string want;
  };
  // The wanted texts name the path twice: without "/lm" after the operation, and in full inside
  // the URL. So products.Get with "7" gives "getting /products/7: " and then the URL ending in
  // /lm/products/7.
  const Case cases[] = {
      {"delete", "DELETE", "/lm/bookings/3", [&] { return bookings.Delete(ctx, "3"); },
       "deleting /bookings/3: HTTP 404 from DELETE " + apis + "/lm/bookings/3: gone"},
      {"list", "GET", "/lm/products", [&] { return products.List(ctx); },
       "listing /products: HTTP 404 from GET " + apis + "/lm/products: gone"},
      {"get", "GET", "/lm/products/7", [&] { return products.Get(ctx, "7"); },
       "getting /products/7: HTTP 404 from GET " + apis + "/lm/products/7: gone"},
      {"create", "POST", "/lm/bookings",
       [&] {
         return bookings.Create(ctx, {{"name", "b1"}});
       },
       "creating /bookings: HTTP 404 from POST " + apis + "/lm/bookings: gone"},
      {"update", "PUT", "/lm/bookings/3",
       [&] {
         return bookings.Update(ctx, "3", {{"quantity", 2}});
       },
       "updating /bookings/3: HTTP 404 from PUT " + apis + "/lm/bookings/3: gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered inside the loop, for the row's own method and path; "gone" must come back at the
    // end of the error text.
    Fake().On(c.method, c.path, Answer{.status = 404, .body = "gone"});
    auto got = c.call();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST_F(LicenseServiceTest, IdsStayInsideTheirCollection) {
  Fake().SetDefault(Answer{.status = 200, .body = "{}"});
  auto deployments = NewLicenseDeploymentSDK(settings, persona);
  // Sent as it stands, this id would step out of /lm/deployments through its "..". With each slash
  // written as %2F it remains a single segment, and the delete is still sent as for an ordinary
  // id.
  ASSERT_TRUE(deployments.Delete(ctx, "1/../../skerrow/job-scripts/3"));
  EXPECT_EQ(Fake().Requests().back().path, "/lm/deployments/1%2F..%2F..%2Fskerrow%2Fjob-scripts%2F3");

  // Taken after the accepted delete above, so that request is not counted against the refused
  // ones.
  const size_t before = Fake().RequestCount();
  // Declared as std::string because the list holds plain literals, and the expected message below
  // is joined with "+".
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    auto del = deployments.Delete(ctx, id);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().Text(),
              "deleting /deployments/" + id + ": invalid id \"" + id + "\": it must not be empty, \".\" or \"..\"");
    EXPECT_FALSE(deployments.Get(ctx, id));
    EXPECT_FALSE(deployments.Update(ctx, id, {{"name", "x"}}));
  }
  // Three ids times three operations make nine refusals, and none of them may have reached the
  // server.
  EXPECT_EQ(Fake().RequestCount(), before);
}

}  // namespace
}  // namespace zrk::license
