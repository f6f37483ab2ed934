// The license commands as the built program against a loopback licence
// manager: the bodies sent, the refusals of empty updates, and what is
// printed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "cmd/platform/tests/job_test_support.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to its base, whose SetUp signs in, so each test starts with a usable session. The
// usual path through a test is to register a reply with Answer or Fake().On, run the program with
// Zrk, then read back what it sent through Sent or Only.
class LicenseCommandsE2E : public jobtest::PlatformE2ETest {};

TEST_F(LicenseCommandsE2E, CreateSendsNameAndTheFlagsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    json::Value body;
    std::string message;
  };
  // A flag left out must be absent from the body, while one given an empty value, as with
  // --description "", must still be sent. The rows also fix the JSON types: --quantity 1 and
  // --port 27000 become numbers, but --feature-id 9 and --product-id 3 stay strings.
  const std::vector<Case> cases = {
      {{"license", "booking", "create", "--name", "b1"},
       "/lm/bookings",
       {{"name", "b1"}},
       "License booking 'b1' created successfully"},
      {{"license", "booking", "create", "--name", "b1", "--quantity", "1", "--feature-id", "9"},
       "/lm/bookings",
       {{"name", "b1"}, {"quantity", 1}, {"feature_id", "9"}},
       "License booking 'b1' created successfully"},
      {{"license", "feature", "create", "--name", "f1", "--description", ""},
       "/lm/features",
       {{"name", "f1"}, {"description", ""}},
       "License feature 'f1' created successfully"},
      {{"license", "deployment", "create", "--name", "d", "--product-id", "3", "--environment", "qa"},
       "/lm/deployments",
       {{"name", "d"}, {"product_id", "3"}, {"environment", "qa"}},
       "License deployment 'd' created successfully"},
      {{"license", "server", "create", "--name", "s", "--host", "lic.example", "--port", "27000"},
       "/lm/license_servers",
       {{"name", "s"}, {"host", "lic.example"}, {"port", 27000}},
       "License server 's' created successfully"},
      {{"license", "configuration", "create", "--name", "c"},
       "/lm/configurations",
       {{"name", "c"}},
       "License configuration 'c' created successfully"},
      {{"license", "product", "create", "--name", "p", "--description", "cad"},
       "/lm/products",
       {{"name", "p"}, {"description", "cad"}},
       "License product 'p' created successfully"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Answer("POST", c.path, R"({"id":1,"name":"answer-name"})");
    // The fake keeps its requests for the whole test and two rows post to /lm/bookings, so the
    // check is on growth: the second booking finds one request before its run and must leave two.
    const size_t before = Sent(c.path).size();
    auto r = Zrk(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto sent = Sent(c.path);
    // This has to be an ASSERT, since back() on an empty vector below would be undefined.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, "POST");
    // Comparing parsed values keeps key order and spacing out of the test.
    EXPECT_EQ(jobtest::Parsed(sent.back().body), c.body);
    EXPECT_THAT(r.out, StartsWith(c.message + "\n"));
    // No flag carries this name, so finding it shows that the record printed comes from the
    // server's reply and not from the arguments.
    EXPECT_THAT(r.out, HasSubstr("answer-name"));
  }

  auto r = Zrk({"license", "server", "create", "--host", "h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: required flag(s) \"name\" not set\n"));
}

TEST_F(LicenseCommandsE2E, UpdateSendsOnlyTheFlagsGiven) {
  Answer("PUT", "/lm/license_servers/4", R"({"id":4,"port":8080})");
  auto r = Zrk({"license", "server", "update", "4", "--port", "8080"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("License server '4' updated successfully\n"));
  // Only also expects that exactly one request went to a path with this prefix, so a lookup or
  // retry on the same path would fail here.
  auto sent = Only("/lm/license_servers/4");
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(jobtest::Parsed(sent.body), jobtest::Parsed(R"({"port":8080})"));

  Answer("PUT", "/lm/bookings/2", "{}");
  // Zero and the empty string are real values to send. An update that judged a flag by its value
  // instead of by its presence would drop both and be refused as empty.
  r = Zrk({"license", "booking", "update", "2", "--quantity", "0", "--name", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(jobtest::Parsed(Only("/lm/bookings/2").body), jobtest::Parsed(R"({"name":"","quantity":0})"));
}

TEST_F(LicenseCommandsE2E, EmptyUpdatesSendNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"booking", "no update fields specified; use --name or --quantity"},
      {"configuration", "no update fields specified; use --name or --description"},
      {"deployment", "no update fields specified; use --name, --environment, or --description"},
      {"feature", "no update fields specified; use --name or --description"},
      {"product", "no update fields specified; use --name or --description"},
      {"server", "no update fields specified; use --name, --description, --host, or --port"},
  };
  for (const auto& [group, message] : cases) {
    SCOPED_TRACE(group);
    auto r = Zrk({"license", group, "update", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  // The count covers the whole test, so one check after the loop is enough for every group. It
  // also relies on the sign-in in SetUp leaving no request at the fake.
  EXPECT_EQ(fake_->RequestCount(), 0u);
}

TEST_F(LicenseCommandsE2E, DeleteAsksNothing) {
  Fake().On("DELETE", "/lm/products/7", {204, {}, ""});
  // The "n" waits on standard input as a refusal: if the command did ask for confirmation it would
  // read this and stop, and the checks below would fail.
  auto r = Zrk({"license", "product", "delete", "7"}, "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "License product '7' deleted successfully\n");
  // This must come before the second delete, because Only expects a single request and the next
  // run sends another to the same path.
  EXPECT_EQ(Only("/lm/products/7").method, "DELETE");

  Fake().On("DELETE", "/lm/products/7", {204, {}, ""});
  r = Zrk({"license", "product", "delete", "7", "--json"});
  EXPECT_EQ(jobtest::Parsed(r.out), jobtest::Parsed(R"({"resource":"License Product","status":"deleted"})"));

  // With no question to skip there is no --yes flag either, and passing it is an error.
  r = Zrk({"license", "product", "delete", "7", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: unknown flag: --yes\n"));

  Fake().On("DELETE", "/lm/bookings/3", {404, {}, "gone"});
  r = Zrk({"license", "booking", "delete", "3"});
  EXPECT_EQ(r.status, 1);
  // The message names the path twice, first as the command knows it, without /lm, and then as the
  // full address requested. The body of the reply, "gone", closes it.
  EXPECT_EQ(r.err, "Error: deleting /bookings/3: HTTP 404 from DELETE " + Fake().Url("apis.corvane.localhost") +
                       "/lm/bookings/3: gone\n");
}

// The preferred columns lead, also when no row has them; the others follow.
TEST_F(LicenseCommandsE2E, ListTitlesAndPreferredColumns) {
  // Each " +" takes up the padding of a cell, so column widths don't matter. The row served below
  // has no name or status, yet both headers must appear in their places, with Alpha and
  // Environment after the preferred four. Deployments differ in that Environment is itself
  // preferred and comes before Description.
  const std::string common = "Id +│ Name +│ Status +│ Description +│ Alpha +│ Environment +│";
  struct Case {
    std::string group, path, title, header;
  };
  const Case cases[] = {
      {"booking", "/lm/bookings", "License Bookings", common},
      {"configuration", "/lm/configurations", "License Configurations", common},
      {"deployment", "/lm/deployments", "License Deployments",
       "Id +│ Name +│ Status +│ Environment +│ Description +│ Alpha +│"},
      {"feature", "/lm/features", "License Features", common},
      {"product", "/lm/products", "License Products", common},
      {"server", "/lm/license_servers", "License Servers", common},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    Answer("GET", c.path, R"([{"alpha":1,"id":7,"environment":"prod","description":"d"}])");
    auto r = Zrk({"license", c.group, "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The leading newline and border tie the title to the start of a table line, so the same words
    // elsewhere in the output don't count.
    EXPECT_THAT(r.out, HasSubstr("\n│ " + c.title + " "));
    EXPECT_TRUE(std::regex_search(r.out, std::regex("│ " + c.header))) << r.out;
  }
}

TEST_F(LicenseCommandsE2E, ListAndGet) {
  fake_->SetDefault({200, jobtest::kJSONHeaders, R"([{"id":1,"name":"eu","environment":"prod","status":"up"}])"});
  // The list command accepts stray arguments and ignores them: the request below still goes to the
  // plain path with an empty query.
  auto r = Zrk({"license", "deployment", "list", "extra", "words"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("License Deployments"));
  EXPECT_LT(r.out.find("Status"), r.out.find("Environment"));
  auto sent = Only("/lm/deployments");
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.query, "");

  // A JSON null in place of a list counts as no rows. The plain form then says so on standard
  // error, while -j prints an empty array so that a reader of the output still gets valid JSON.
  fake_->SetDefault({200, jobtest::kJSONHeaders, "null"});
  r = Zrk({"license", "feature", "list"});
  EXPECT_EQ(r.err, "No license features found.\n");
  r = Zrk({"license", "feature", "list", "-j"});
  EXPECT_EQ(r.out, "[]\n");

  // The space in the id must be percent-encoded in the request path, so "s 1" is served under
  // s%201.
  Answer("GET", "/lm/license_servers/s%201", R"({"id":"s 1","host":"h"})");
  r = Zrk({"license", "server", "get", "s 1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(jobtest::Parsed(r.out), jobtest::Parsed(R"({"id":"s 1","host":"h"})"));

  // Unlike list, get checks its argument count and fails when no id is given.
  r = Zrk({"license", "server", "get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: accepts 1 arg(s), received 0\n"));
}

}  // namespace
}  // namespace zrk::cmd
