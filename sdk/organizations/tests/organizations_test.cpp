/*
 * Feeds a table of canned answers to GetExtraAttributes through a fake server, compares each
 * result with the wanted map or nullopt, then checks the recorded requests.
 */
#include "sdk/organizations/organizations.hpp"

#include <gtest/gtest.h>

#include "sdk/team/tests/support.hpp"

namespace zrk::organizations {
namespace {

using json::Value;

constexpr const char* kPath = "/admin/management/organizations/extra-attributes";

class ExtraAttributesTest : public servicetest::ServiceTest {};

TEST_F(ExtraAttributesTest, AnObjectOrNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::map<std::string, Value>> want;
  };
  // The empty object wants an engaged but empty map, which is distinct from the nullopt wanted for
  // a list, null, broken JSON or an error status.
  const Case cases[] = {
      {"object", 200, R"({"sssd_binder_password":"pw","n":1})",
       std::map<std::string, Value>{{"sssd_binder_password", "pw"}, {"n", 1.0}}},
      {"empty object", 200, "{}", std::map<std::string, Value>{}},
      {"list", 200, "[]", std::nullopt},
      {"null", 200, "null", std::nullopt},
      {"not JSON", 200, "<html>", std::nullopt},
      {"refused", 403, R"({"detail":"no"})", std::nullopt},
      {"server error", 500, "", std::nullopt},
  };
  auto rest = client::NewRestClient(settings, persona);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerJSON("GET", kPath, c.status, c.body);
    EXPECT_EQ(GetExtraAttributes(Context::Background(), settings, persona, rest), c.want);
  }
  auto reqs = Fake().Requests();
  // Seven cases must leave seven requests, so a 403 or 500 is not retried. It asserts because
  // reqs[0] is read next.
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, kPath);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + persona->Tokens.AccessToken);
}

}  // namespace
}  // namespace zrk::organizations
