/*
 * Tests the SDK's cluster permission group calls from both sides: the GraphQL request that goes
 * out, and what the caller gets back for a given answer. A test scripts an answer on the fake
 * server, makes one call through an SDK built from the fixture's settings and persona, then reads
 * either the recorded request or the returned value. The fake server belongs to the fixture and
 * remembers earlier requests, so the table-driven request test compares counts before and after a
 * call. The answer tests separate four outcomes: decoded data, an answer without the expected
 * member, a member of the wrong shape, and a mutation the service refused.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/team/team.hpp"
#include "sdk/team/tests/support.hpp"

namespace zrk::team {
namespace {

using json::Value;

// Answers are scripted on this path and recorded requests are filtered by it, so the two uses have
// to agree.
constexpr const char* kPath = "/teams/graphql";

class PermissionGroupTest : public servicetest::ServiceTest {
 protected:
  // Builds a new SDK on each call. Some tests call it inline and use the result after that
  // temporary SDK is gone, so results must not refer back into the SDK.
  SDK Service() { return NewSDK(settings, persona); }
};

// Builds the expected squeezed text of a mutation. The five mutations differ in member name and
// input type but select the same four result fields. The "!" is added here, so callers pass the
// bare type: "DeleteClusterPermissionGroupInput" becomes "$input:
// DeleteClusterPermissionGroupInput!".
std::string mutationDocument(const std::string& member, const std::string& input) {
  return "mutation " + member + "($input: " + input + "!) { " + member +
         "(input: $input) { success message applied rejected } }";
}

TEST_F(PermissionGroupTest, SendsDocumentsAndVariables) {
  struct Case {
    const char* name;
    std::function<void(SDK&, const Context&)> call;
    std::string document;  // squeezed; empty: not checked
    Value variables;
  };
  // The three ways to point at a cluster. A blank field must not be sent at all: byName yields
  // only clusterName, byID only clientId, and both yields the two together. The lambdas below
  // capture these by reference, so they have to stay in scope as long as the table.
  const ClusterRef byName{"", "c1"}, byID{"cid", ""}, both{"cid", "c1"};
  // Variables are compared whole, so a stray key fails a case just as a wrong value does. The
  // table fixes what counts as absent: a description of nullopt is left out of the input while an
  // empty one is sent as "", and empty permission or group lists are sent as [] rather than
  // dropped. Grant and revoke share one input type.
  const Case cases[] = {
      {"groups by name",
       [&](SDK& s, const Context& c) { (void)s.ClusterPermissionGroups(c, byName); },
       "query clusterPermissionGroups($clientId: String, $clusterName: String) { clusterPermissionGroups(clientId: "
       "$clientId, clusterName: $clusterName) { name description kind editable roles { permissionRoles "
       "applicationRoles } } }",
       {{"clusterName", "c1"}}},
      {"groups by client id",
       [&](SDK& s, const Context& c) { (void)s.ClusterPermissionGroups(c, byID); },
       "",
       {{"clientId", "cid"}}},
      {"groups by both",
       [&](SDK& s, const Context& c) { (void)s.ClusterPermissionGroups(c, both); },
       "",
       {{"clientId", "cid"}, {"clusterName", "c1"}}},
      {"team groups",
       [&](SDK& s, const Context& c) { (void)s.TeamClusterPermissionGroups(c, "t-1", byName); },
       "query teamClusterPermissionGroups($teamId: String!, $clientId: String, $clusterName: String) { "
       "teamClusterPermissionGroups(teamId: $teamId, clientId: $clientId, clusterName: $clusterName) }",
       {{"teamId", "t-1"}, {"clusterName", "c1"}}},
      {"assignable",
       [&](SDK& s, const Context& c) { (void)s.AssignableClusterPermissions(c, byID); },
       "query assignableClusterPermissions($clientId: String, $clusterName: String) { "
       "assignableClusterPermissions(clientId: $clientId, clusterName: $clusterName) { permissionRoles { name "
       "description clientRole } applicationRoles { name description clientRole } } }",
       {{"clientId", "cid"}}},
      {"create without description",
       [&](SDK& s, const Context& c) {
         (void)s.CreateClusterPermissionGroup(c, byName, "trainers", {"trainjobs:read"}, std::nullopt);
       },
       mutationDocument("createClusterPermissionGroup", "CreateClusterPermissionGroupInput"),
       {{"input", {{"name", "trainers"}, {"permissions", Value::array({"trainjobs:read"})}, {"clusterName", "c1"}}}}},
      {"create with empty description",
       [&](SDK& s, const Context& c) { (void)s.CreateClusterPermissionGroup(c, byID, "g", {}, ""); },
       "",
       {{"input", {{"name", "g"}, {"permissions", Value::array()}, {"clientId", "cid"}, {"description", ""}}}}},
      {"update",
       [&](SDK& s, const Context& c) {
         (void)s.UpdateClusterPermissionGroup(c, both, "g", {"a", "b"}, "d");
       },
       mutationDocument("updateClusterPermissionGroup", "UpdateClusterPermissionGroupInput"),
       {{"input",
         {{"name", "g"},
          {"permissions", Value::array({"a", "b"})},
          {"clientId", "cid"},
          {"clusterName", "c1"},
          {"description", "d"}}}}},
      {"delete",
       [&](SDK& s, const Context& c) { (void)s.DeleteClusterPermissionGroup(c, byName, "g"); },
       mutationDocument("deleteClusterPermissionGroup", "DeleteClusterPermissionGroupInput"),
       {{"input", {{"name", "g"}, {"clusterName", "c1"}}}}},
      {"grant with no groups",
       [&](SDK& s, const Context& c) { (void)s.GrantTeamClusterPermissionGroups(c, "t-1", {}, byName); },
       mutationDocument("grantTeamClusterPermissionGroups", "TeamClusterPermissionGroupsInput"),
       {{"input", {{"teamId", "t-1"}, {"groups", Value::array()}, {"clusterName", "c1"}}}}},
      {"revoke",
       [&](SDK& s, const Context& c) { (void)s.RevokeTeamClusterPermissionGroups(c, "t-1", {"g"}, byID); },
       mutationDocument("revokeTeamClusterPermissionGroups", "TeamClusterPermissionGroupsInput"),
       {{"input", {{"teamId", "t-1"}, {"groups", Value::array({"g"})}, {"clientId", "cid"}}}}},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty data object is enough here, because the call's result is thrown away and only the
    // request it sent is examined.
    AnswerData(kPath, Value::object());
    // Requests from earlier cases are still recorded, so the count is taken just before the call.
    // In the third case it is 2, and exactly 3 are expected afterwards.
    const size_t before = Documents(kPath).size();
    c.call(s, ctx);
    auto docs = Documents(kPath);
    // Has to stop the test on failure: if nothing was sent, back() below would read the previous
    // case's request, or an empty vector in the first case.
    ASSERT_EQ(docs.size(), before + 1);
    if (!c.document.empty()) {
      EXPECT_EQ(docs.back().query, c.document);
    }
    EXPECT_EQ(docs.back().variables, c.variables) << docs.back().variables.dump();
  }
}

// A reference with neither client id nor name is rejected locally by queries and mutations alike,
// with one shared text and no operation prefix in front of it.
TEST_F(PermissionGroupTest, ReferenceWithoutClusterIsRefusedBeforeSending) {
  const ClusterRef none{};
  // Generic because the calls return different result types. A call that wrongly succeeds gives
  // "success", which then shows up in the comparison instead of error() being read from a good
  // result.
  auto text = [](const auto& r) { return r ? std::string("success") : r.error().Text(); };
  SDK s = Service();
  const std::vector<std::string> got = {
      text(s.ClusterPermissionGroups(ctx, none)),
      text(s.TeamClusterPermissionGroups(ctx, "t-1", none)),
      text(s.AssignableClusterPermissions(ctx, none)),
      text(s.CreateClusterPermissionGroup(ctx, none, "g", {"p"}, std::nullopt)),
      text(s.UpdateClusterPermissionGroup(ctx, none, "g", {"p"}, std::nullopt)),
      text(s.DeleteClusterPermissionGroup(ctx, none, "g")),
      text(s.GrantTeamClusterPermissionGroups(ctx, "t-1", {"g"}, none)),
      text(s.RevokeTeamClusterPermissionGroups(ctx, "t-1", {"g"}, none)),
  };
  for (const auto& g : got) EXPECT_EQ(g, "a cluster client id or cluster name is required");
  // No answer was scripted in this test, and a count of zero shows that the refusal came before
  // any traffic.
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

TEST_F(PermissionGroupTest, DecodesGroups) {
  // Two groups that differ in every field, one with a null description and an empty role list, so
  // that a default value cannot pass for a decoded one.
  AnswerData(
      kPath,
      {{"clusterPermissionGroups",
        {{{"name", "viewers"},
          {"description", nullptr},
          {"kind", "DEFAULT"},
          {"editable", false},
          {"roles", {{"permissionRoles", Value::array({"trainjobs:read"})}, {"applicationRoles", Value::array()}}}},
         {{"name", "trainers"},
          {"description", "train"},
          {"kind", "CUSTOM"},
          {"editable", true},
          {"roles", {{"permissionRoles", {"a", "b"}}, {"applicationRoles", Value::array({"grafana"})}}}}}}});
  auto groups = Service().ClusterPermissionGroups(ctx, {"", "c1"});
  ASSERT_TRUE(groups) << groups.error().Text();
  // The initializers follow the struct's member order, in which roles come before editable, unlike
  // the answer above. Inside roles, the permission roles come first and the application roles
  // second.
  const std::vector<ClusterPermissionGroup> want = {
      {"viewers", std::nullopt, "DEFAULT", {{"trainjobs:read"}, {}}, false},
      {"trainers", "train", "CUSTOM", {{"a", "b"}, {"grafana"}}, true},
  };
  EXPECT_EQ(*groups, want);
}

// A null member and an absent one give the same "unexpected" error; neither is read as an empty
// list. A member that is present but has the wrong type gives a "decoding" error instead, even
// when the fault lies deep inside, such as a clientRole that is text.
TEST_F(PermissionGroupTest, QueryAnswersThatDoNotFit) {
  struct Case {
    const char* name;
    const char* member;
    Value value;  // the member's value; null with absent = true leaves it out
    bool absent;
    std::string err;  // whole text, or the prefix when it ends in ": "
  };
  const Case cases[] = {
      {"groups null", "clusterPermissionGroups", nullptr, false, "unexpected clusterPermissionGroups response"},
      {"groups missing", "clusterPermissionGroups", nullptr, true, "unexpected clusterPermissionGroups response"},
      {"groups an object",
       "clusterPermissionGroups",
       {{"name", "x"}},
       false,
       "decoding clusterPermissionGroups response: "},
      {"editable mistyped", "clusterPermissionGroups", Value::array({{{"name", "x"}, {"editable", "yes"}}}), false,
       "decoding clusterPermissionGroups response: "},
      {"team groups null", "teamClusterPermissionGroups", nullptr, false,
       "unexpected teamClusterPermissionGroups response"},
      {"team group not text", "teamClusterPermissionGroups", Value::array({"a", 1}), false,
       "decoding teamClusterPermissionGroups response: "},
      {"assignable missing", "assignableClusterPermissions", nullptr, true,
       "unexpected assignableClusterPermissions response"},
      {"assignable role mistyped",
       "assignableClusterPermissions",
       {{"permissionRoles", Value::array({{{"name", "a"}, {"clientRole", "no"}}})}},
       false,
       "decoding assignableClusterPermissions response: "},
  };
  const ClusterRef ref{"cid", ""};
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value data = Value::object();
    // For an absent case data stays {}, while "groups null" sends {"clusterPermissionGroups":
    // null}. Both shapes are worth sending because a lookup could treat them differently.
    if (!c.absent) data[c.member] = c.value;
    AnswerData(kPath, data);
    std::optional<Error> err;
    // Held as a std::string so that == below compares the text and not two pointers.
    const std::string member = c.member;
    if (member == "clusterPermissionGroups") {
      if (auto r = s.ClusterPermissionGroups(ctx, ref); !r) err = r.error();
    } else if (member == "teamClusterPermissionGroups") {
      if (auto r = s.TeamClusterPermissionGroups(ctx, "t-1", ref); !r) err = r.error();
    } else {
      // Takes every member name not matched above, so a case for another query needs its own
      // branch or it would silently exercise this one.
      if (auto r = s.AssignableClusterPermissions(ctx, ref); !r) err = r.error();
    }
    ASSERT_TRUE(err.has_value());
    // Decoding errors carry the decoder's own words after the prefix, so only the prefix is fixed
    // here. The length check makes sure some reason follows it, and the cause must remain
    // reachable.
    if (c.err.ends_with(": ")) {
      EXPECT_TRUE(err->Text().starts_with(c.err)) << err->Text();
      EXPECT_GT(err->Text().size(), c.err.size());
      EXPECT_TRUE(err->Cause().has_value());
    } else {
      EXPECT_EQ(err->Text(), c.err);
    }
  }
}

TEST_F(PermissionGroupTest, TeamGroupsKeepTheServiceOrder) {
  // These names are in neither ascending nor descending order, so sorting on the way through would
  // be noticed.
  AnswerData(kPath, {{"teamClusterPermissionGroups", Value::array({"zeta", "alpha", "mid"})}});
  auto names = Service().TeamClusterPermissionGroups(ctx, "t-1", {"", "c1"});
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

TEST_F(PermissionGroupTest, AssignableRoles) {
  // The first role has no description key at all and must decode to nullopt, the same result that
  // an explicit null gives for a group.
  AnswerData(kPath,
             {{"assignableClusterPermissions",
               {{"permissionRoles", Value::array({{{"name", "trainjobs:read"}, {"clientRole", true}}})},
                {"applicationRoles",
                 Value::array({{{"name", "grafana"}, {"description", "dashboards"}, {"clientRole", false}}})}}}});
  auto roles = Service().AssignableClusterPermissions(ctx, {"cid", ""});
  ASSERT_TRUE(roles) << roles.error().Text();
  const AssignableClusterRoles want{{{"trainjobs:read", std::nullopt, true}}, {{"grafana", "dashboards", false}}};
  EXPECT_EQ(*roles, want);
}

TEST_F(PermissionGroupTest, MutationResults) {
  const ClusterRef ref{"", "c1"};
  using Call = std::function<Expected<PermissionGroupResult>(SDK&, const Context&)>;
  // The member name serves twice: as the key of the scripted answer and as part of the expected
  // error texts. Every mutation is run through the same four answers, since all five return the
  // same result type.
  const std::vector<std::pair<std::string, Call>> ops = {
      {"createClusterPermissionGroup",
       [&](SDK& s, const Context& c) { return s.CreateClusterPermissionGroup(c, ref, "g", {"p"}, std::nullopt); }},
      {"updateClusterPermissionGroup",
       [&](SDK& s, const Context& c) { return s.UpdateClusterPermissionGroup(c, ref, "g", {"p"}, std::nullopt); }},
      {"deleteClusterPermissionGroup",
       [&](SDK& s, const Context& c) { return s.DeleteClusterPermissionGroup(c, ref, "g"); }},
      {"grantTeamClusterPermissionGroups",
       [&](SDK& s, const Context& c) {
         return s.GrantTeamClusterPermissionGroups(c, "t-1", {"a", "b"}, ref);
       }},
      {"revokeTeamClusterPermissionGroups",
       [&](SDK& s, const Context& c) {
         return s.RevokeTeamClusterPermissionGroups(c, "t-1", {"a", "b"}, ref);
       }},
  };
  SDK s = Service();
  for (const auto& [member, call] : ops) {
    SCOPED_TRACE(member);

    // A null rejected list decodes to an empty one. The applied list comes from the answer and not
    // from the arguments: create passes only "p", yet a and b are expected.
    AnswerData(kPath,
               {{member, {{"success", true}, {"message", "ok"}, {"applied", {"a", "b"}}, {"rejected", nullptr}}}});
    auto ok = call(s, ctx);
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(*ok, (PermissionGroupResult{true, "ok", {"a", "b"}, {}}));

    // A refusal is an error even though the answer itself is well formed. Its text is the
    // service's message with nothing added, and the partial outcome, a applied and b rejected,
    // travels inside the error.
    AnswerData(kPath, {{member,
                        {{"success", false},
                         {"message", "group b is not on this cluster"},
                         {"applied", Value::array({"a"})},
                         {"rejected", Value::array({"b"})}}}});
    auto refused = call(s, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "group b is not on this cluster");
    const auto* pge = refused.error().Find<PermissionGroupError>();
    // Stops here on null, because the next check dereferences the pointer.
    ASSERT_NE(pge, nullptr);
    EXPECT_EQ(pge->Result, (PermissionGroupResult{false, "group b is not on this cluster", {"a"}, {"b"}}));
    // Still found when a caller wraps it.
    EXPECT_NE(Error::Wrap("granting", refused.error()).Find<PermissionGroupError>(), nullptr);

    AnswerData(kPath, {{member, nullptr}});
    auto null = call(s, ctx);
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().Text(), "unexpected " + member + " response");

    // An answer that cannot be decoded must not look like a refusal, so no PermissionGroupError
    // may be found in it. Callers can thus tell a verdict of the service from a broken answer.
    AnswerData(kPath, {{member, {{"success", "yes"}}}});
    auto mistyped = call(s, ctx);
    ASSERT_FALSE(mistyped);
    EXPECT_TRUE(mistyped.error().Text().starts_with("decoding " + member + " response: ")) << mistyped.error().Text();
    EXPECT_EQ(mistyped.error().Find<PermissionGroupError>(), nullptr);
  }
}

}  // namespace
}  // namespace zrk::team
