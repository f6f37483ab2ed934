// cluster corvane-ingress, user-service and service: the request bodies the
// create flags make, and the commands run against the fake cluster service.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cmd/cluster/cluster_ingress_service.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;

// Checks the ingress and user-service commands at two levels. The request tests define the create
// flags on a command, pass an argument list through clustertest::bodyFrom and compare the
// resulting JSON text, or the error, with a literal. The fixture tests set canned replies with
// Answer, run a whole command line with Run, and compare exit status, output and the requests the
// fake service recorded. A reply has to be set before the run that needs it, and recorded requests
// add up within one test, so later checks look at the last entry or at the full list.
constexpr const char* kIngressServiceTeam = "0f0f0f0f-1111-2222-3333-444444444444";

using clustertest::bodyFrom;

// Whether a member is sent depends on the flag having been given, not on its value. Nested objects
// follow suit: auth appears once --auth-mode or the secret pair is given, metallb once either of
// its flags is. Bodies are compared as whole text, so an uninvited member fails the row, and the
// literals must keep their members in alphabetical order, with auth before name and type after
// target_service.
TEST(IngressCreateRequestTest, OnlyGivenFlagsAreSent) {
  const cli::Args required = {"--name", "web", "--target-service", "svc", "--target-port", "8080"};
  struct Case {
    cli::Args extra;
    // Either the body or, for refused flags, "error: " and the message, so one string comparison
    // covers both outcomes. The pair check also goes by presence: an empty name and an empty key
    // together are sent as they are, while an empty name alone is refused.
    std::string want;
  } cases[] = {
      {{}, R"({"name":"web","target_port":8080,"target_service":"svc"})"},
      {{"--auth-mode", "none"}, R"({"auth":{"mode":"none"},"name":"web","target_port":8080,"target_service":"svc"})"},
      {{"--api-key-secret-name", "s", "--api-key-secret-key", "k"},
       R"({"auth":{"api_key_secret_ref":{"key":"k","name":"s"}},"name":"web","target_port":8080,"target_service":"svc"})"},
      {{"--auth-mode", "api-key", "--api-key-secret-name", "", "--api-key-secret-key", ""},
       R"({"auth":{"api_key_secret_ref":{"key":"","name":""},"mode":"api-key"},"name":"web","target_port":8080,"target_service":"svc"})"},
      {{"--api-key-secret-key", "k"}, "error: --api-key-secret-name and --api-key-secret-key must be given together"},
      {{"--api-key-secret-name", ""}, "error: --api-key-secret-name and --api-key-secret-key must be given together"},
      {{"--metallb-address-pool", "pool-a"},
       R"({"metallb":{"address_pool":"pool-a"},"name":"web","target_port":8080,"target_service":"svc"})"},
      {{"--metallb-address", "10.0.0.5", "--metallb-address-pool", ""},
       R"({"metallb":{"address":"10.0.0.5","address_pool":""},"name":"web","target_port":8080,"target_service":"svc"})"},
      {{"--auth-ports", "80,443", "--auth-ports", "8443"},
       R"({"auth_ports":["80","443","8443"],"name":"web","target_port":8080,"target_service":"svc"})"},
      // Values the service judges pass unchanged; an empty given value is sent.
      {{"--ingress-type", "sideways", "--preset", ""},
       R"({"name":"web","preset":"","target_port":8080,"target_service":"svc","type":"sideways"})"},
  };
  // The flag handles come into being when define runs on a command, hence the optional. Both
  // lambdas capture it by reference: define fills it and map dereferences it, so define has to run
  // first. Each case passes through define again, which replaces the handles of the previous
  // case's command.
  std::optional<IngressCreateFlags> flags;
  auto define = [&](cli::Command& cmd) { flags = ingressCreateFlags(cmd); };
  auto map = [&](const cli::Command& cmd) { return ingressCreateFromFlags(cmd, *flags); };
  for (const auto& c : cases) {
    cli::Args args = required;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(bodyFrom<tarnwellapi::CorvaneIngressCreateRequest>(define, args, map), c.want)
        << ::testing::PrintToString(c.extra);
  }
}

// The name and the preset sit at the top level of the body, while image and resolution go into a
// nested options object that is left out when neither flag is given. An empty --image still counts
// as given and yields "options":{"image":""}. The workload "anything" shows that the mapping does
// not check the kind.
TEST(UserServiceCreateRequestTest, OptionsOnlyWhenImageOrResolutionIsGiven) {
  std::optional<UserServiceCreateFlags> flags;
  auto define = [&](cli::Command& cmd) { flags = userServiceCreateFlags(cmd, "workload"); };
  // The return type is written out so that the result reaches bodyFrom as an Expected, the form
  // that can carry either a request or an error.
  auto map = [&](const cli::Command& cmd) -> Expected<tarnwellapi::ServiceCreateRequest> {
    return userServiceCreateFromFlags(cmd, *flags);
  };
  struct Case {
    cli::Args args;
    std::string want;
  } cases[] = {
      {{"--workload", "cloud-shell"}, R"({"workload":"cloud-shell"})"},
      {{"--workload", "anything"}, R"({"workload":"anything"})"},
      {{"--workload", "remote-desktop", "--resolution", "1920x1080"},
       R"({"options":{"resolution":"1920x1080"},"workload":"remote-desktop"})"},
      {{"--workload", "pvc-viewer", "--image", "", "--name", "v", "--configuration-preset", "small"},
       R"({"configuration_preset":"small","name":"v","options":{"image":""},"workload":"pvc-viewer"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bodyFrom<tarnwellapi::ServiceCreateRequest>(define, c.args, map), c.want)
        << ::testing::PrintToString(c.args);
}

// ---- end to end ----

class IngressServiceNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // Requests of the program to anything at all.
  size_t AllRequests() const { return fake_->Requests().size(); }
};

// The bare record, which each test wraps in the envelope its call needs: inside data.items for a
// list, directly under data for get and create. The user-service lists further down differ, with
// an array directly under data and a pagination block beside it.
const std::string kIngress =
    R"({"uid":"ing-1","name":"web","namespace":"team-a","spec":{"target_port":8080},"status":{"phase":"Ready"}})";

TEST_F(IngressServiceNetnsTest, IngressListSendsTheScopeOnceAndRendersRows) {
  Answer("GET", "/corvane-ingress", R"({"data":{"items":[)" + kIngress + "]}}");
  auto r = Run({"cluster", "corvane-ingress", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the full list, not just its last entry, also catches a repeated request. Without
  // --namespace or --team the query has to be absent altogether.
  EXPECT_EQ(SentLines(), std::vector<std::string>{"GET /tarnwell/corvane-ingress"});
  EXPECT_THAT(r.out, HasSubstr("Corvane Ingress"));
  EXPECT_THAT(r.out, HasSubstr("ing-1"));
  EXPECT_THAT(r.out, HasSubstr("team-a"));

  Answer("GET", "/corvane-ingress", R"({"data":{"items":[]}})");
  r = Run({"cluster", "corvane-ingress", "list", "--namespace", "ns1", "--team", kIngressServiceTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first run's request is still recorded, so just the newest line is compared. Namespace
  // comes before team in the query.
  EXPECT_EQ(SentLines().back(), std::string("GET /tarnwell/corvane-ingress?namespace=ns1&team=") + kIngressServiceTeam);
  EXPECT_EQ(r.out, "");
  // The notice for an empty list goes to the error stream and leaves standard output empty, so a
  // pipe receives no prose. With --json, as the next run shows, the same empty answer prints an
  // empty array on standard output and remains parseable.
  EXPECT_EQ(r.err, "No corvane ingress found.\n");

  Answer("GET", "/corvane-ingress", R"({"data":{"items":[]}})");
  r = Run({"cluster", "corvane-ingress", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(IngressServiceNetnsTest, IngressCreateSendsTheBodyAndShowsTheRecord) {
  Answer("POST", "/corvane-ingress", R"({"data":)" + kIngress + "}", 201);
  auto r = Run({"cluster", "corvane-ingress", "create", "--name", "web", "--target-service", "svc", "--target-port",
                "8080", "--auth-mode", "api-key", "--api-key-secret-name", "keys", "--api-key-secret-key", "k1",
                "--auth-ports", "80,443", "--namespace", "team-a"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = Only();
  EXPECT_EQ(sent.method + " " + sent.path + "?" + sent.query, "POST /tarnwell/corvane-ingress?namespace=team-a");
  // The ports of --auth-ports travel as strings while --target-port becomes a number. The
  // namespace is absent from the body because it goes into the query.
  EXPECT_EQ(sent.body,
            R"({"auth":{"api_key_secret_ref":{"key":"k1","name":"keys"},"mode":"api-key"},"auth_ports":["80","443"],)"
            R"("name":"web","target_port":8080,"target_service":"svc"})");
  EXPECT_THAT(r.out, testing::StartsWith("Corvane Ingress created successfully\n"));
  EXPECT_THAT(r.out, HasSubstr("ing-1"));
}

TEST_F(IngressServiceNetnsTest, IngressCreateWithHalfASecretPairSendsNothingToTheCluster) {
  auto r = Run({"cluster", "corvane-ingress", "create", "--name", "web", "--target-service", "svc", "--target-port",
                "8080", "--api-key-secret-key", "k1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: --api-key-secret-name and --api-key-secret-key must be given together\n");
  // The refusal has to come before the create request is sent, so the fake must have recorded
  // nothing. No reply is set for this test because none should be needed.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(IngressServiceNetnsTest, IngressGetAndDelete) {
  Answer("GET", "/corvane-ingress/ing-1", R"({"data":)" + kIngress + "}");
  // A 204 reply has no body, so the success line of the delete has to come from the program itself
  // and not from a returned record.
  Answer("DELETE", "/corvane-ingress/ing-1", "", 204);
  auto got = Run({"cluster", "corvane-ingress", "get", "ing-1", "--json"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_THAT(got.out, HasSubstr("\"uid\": \"ing-1\""));
  auto del = Run({"cluster", "corvane-ingress", "delete", "ing-1", "--namespace", "team-a"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "Corvane Ingress deleted successfully\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/corvane-ingress/ing-1",
                                                   "DELETE /tarnwell/corvane-ingress/ing-1?namespace=team-a"}));
}

TEST_F(IngressServiceNetnsTest, ServiceErrorsReachTheUser) {
  Answer("GET", "/corvane-ingress/ing-9", R"({"error":{"code":"not_found","message":"no such ingress"}})", 404);
  auto r = Run({"cluster", "corvane-ingress", "get", "ing-9"});
  EXPECT_EQ(r.status, 1);
  // The message joins the HTTP status with the code and the message of the service's error
  // envelope, and the exit status is 1.
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 404 not_found: no such ingress\n");
}

// The uid and the workload become path segments, as in /user-service/cloud-shell/u1. An empty uid
// would turn a delete of one ingress into a request on the collection, and ".." would climb to the
// parent path, so both are refused before a request is made.
TEST_F(IngressServiceNetnsTest, PathValuesThatWouldLeaveTheResourceAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cluster", "corvane-ingress", "get", ".."},
       "Error: invalid uid \"..\": it must not be empty, \".\" or \"..\"\n"},
      {{"cluster", "corvane-ingress", "delete", ""},
       "Error: invalid uid \"\": it must not be empty, \".\" or \"..\"\n"},
      {{"cluster", "user-service", "get", "u1", "--workload", "."},
       "Error: invalid workload \".\": it must not be empty, \".\" or \"..\"\n"},
      {{"cluster", "service", "delete", "..", "--workload", "cloud-shell"},
       "Error: invalid uid \"..\": it must not be empty, \".\" or \"..\"\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once after the loop, which covers every run in it because recorded requests add up.
  EXPECT_TRUE(Sent().empty());
}

const std::string kService =
    R"({"uid":"u1","id":"u1","name":"shell","namespace":"team-a","workload":"cloud-shell","status":"Running",)"
    R"("deployment_name":"d","username":"ann","replicas":1,"ready_replicas":1})";
// With has_more false the listing stops after its first page, which is why the expected lines
// below hold a single page=1 request for each run.
const std::string kLastPage = R"("pagination":{"current_page_size":1,"page_size":20,"has_more":false})";

// Both group names lead to the same /user-service resource and print the same title, so the same
// team request is expected twice in a row. The last run shows that an unknown workload is passed
// to the service as a filter, not refused by the command.
TEST_F(IngressServiceNetnsTest, ServiceAndUserServiceListAlike) {
  for (const char* group : {"user-service", "service"}) {
    Answer("GET", "/user-service", R"({"data":[)" + kService + "]," + kLastPage + "}");
    auto r = Run({"cluster", group, "list", "--team", kIngressServiceTeam});
    ASSERT_EQ(r.status, 0) << group << r.err;
    EXPECT_THAT(r.out, HasSubstr("User Services")) << group;
    EXPECT_THAT(r.out, HasSubstr("cloud-shell")) << group;
  }
  Answer("GET", "/user-service", R"({"data":[],)" + kLastPage + "}");
  auto r = Run({"cluster", "user-service", "list", "--workload", "not-a-kind"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "No user services found.\n");
  const std::string teamList = std::string("GET /tarnwell/user-service?team=") + kIngressServiceTeam + "&page=1";
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{teamList, teamList, "GET /tarnwell/user-service?workload=not-a-kind&page=1"}));
}

TEST_F(IngressServiceNetnsTest, UserServiceGetCreateDelete) {
  Answer("GET", "/user-service/cloud-shell/u1", R"({"data":)" + kService + "}");
  Answer("POST", "/user-service", R"({"data":)" + kService + "}", 201);
  Answer("DELETE", "/user-service/cloud-shell/u1", "", 204);
  auto got = Run({"cluster", "user-service", "get", "u1", "--workload", "cloud-shell", "--team", kIngressServiceTeam});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_THAT(got.out, HasSubstr("User Service"));
  EXPECT_THAT(got.out, HasSubstr("ann"));
  // Created through "service" while the get and the delete go through "user-service", so the test
  // also exercises the two groups against one resource.
  auto made = Run(
      {"cluster", "service", "create", "--workload", "remote-desktop", "--resolution", "1280x720", "--team", kIngressServiceTeam});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, testing::StartsWith("User Service created successfully\n"));
  auto del = Run({"cluster", "user-service", "delete", "u1", "--workload", "cloud-shell", "--team", kIngressServiceTeam, "--json"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "{\n  \"resource\": \"User Service\",\n  \"status\": \"deleted\"\n}\n");
  // All three runs pass --team, yet just the create carries it in its query. The get and the
  // delete name their target by workload and uid in the path, and a team appearing there would
  // fail this comparison.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/user-service/cloud-shell/u1",
                                                   std::string("POST /tarnwell/user-service?team=") + kIngressServiceTeam,
                                                   "DELETE /tarnwell/user-service/cloud-shell/u1"}));
  // Index 1 is the create, the second of the three runs, so reordering the runs above means
  // changing this index too.
  EXPECT_EQ(Sent()[1].body, R"({"options":{"resolution":"1280x720"},"workload":"remote-desktop"})");
}

TEST_F(IngressServiceNetnsTest, PlaceholdersFailWithoutAnyTraffic) {
  for (const char* verb : {"update", "enable", "disable"}) {
    // The count is taken anew for each verb and compared afterwards, not expected to be zero, so
    // requests made before this run do not matter. It covers requests to any destination, which is
    // stricter than an empty Sent().
    const size_t before = AllRequests();
    auto r = Run({"cluster", "service", verb, "u1"});
    EXPECT_EQ(r.status, 1) << verb;
    EXPECT_EQ(r.err, "Error: not yet implemented\n") << verb;
    EXPECT_EQ(AllRequests(), before) << verb;
  }
}

TEST_F(IngressServiceNetnsTest, ParserRefusals) {
  struct Case {
    std::vector<std::string> args;
    // Tells Run whether to supply the cluster; the one row with false expects the complaint that
    // the flag is missing.
    bool cluster;
    // Just the text up to the first newline is compared, so whatever follows the error does not
    // matter. Several missing flags are named in one line, target-port before target-service.
    std::string firstLine;
  } cases[] = {
      {{"cluster", "user-service", "get", "u1"}, true, "Error: required flag(s) \"workload\" not set"},
      {{"cluster", "service", "create"}, true, "Error: required flag(s) \"workload\" not set"},
      {{"cluster", "corvane-ingress", "create", "--name", "x"},
       true,
       "Error: required flag(s) \"target-port\", \"target-service\" not set"},
      {{"cluster", "corvane-ingress", "list"}, false, "Error: required flag(s) \"cluster\" not set"},
      {{"cluster", "service", "enable"}, true, "Error: accepts 1 arg(s), received 0"},
      {{"cluster", "corvane-ingress", "get", "a", "b"}, true, "Error: accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args, std::nullopt, c.cluster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
  }
  // A port that is not a number also has to fail before a request is sent. Just the "Error: "
  // prefix is fixed, which leaves the wording of the number error free to change.
  auto port =
      Run({"cluster", "corvane-ingress", "create", "--name", "x", "--target-service", "s", "--target-port", "eighty"});
  EXPECT_EQ(port.status, 1);
  EXPECT_THAT(port.err, testing::StartsWith("Error: "));
  EXPECT_TRUE(Sent().empty());
}

// A spot check: without the onlyTheseFlags option the create entry names a few of its flags and
// leaves out others, such as --name and --auth-mode.
TEST(IngressServiceHelpTest, HelpShowsTheFlags) {
  helptest::ExpectEachHelp({
      {.words = {"cluster", "corvane-ingress", "create"},
       .flags = {{"--auth-ports strings", "ports requiring auth (comma-separated or repeated)"},
                 {"--target-port int", "target service port (required)"},
                 helptest::kClusterFlag},
       .first = "Create a Corvane ingress resource"},
      {.words = {"cluster", "service", "list"}, .more = {"filter by workload type\n"}},
  });
}

}  // namespace
}  // namespace zrk::cmd
