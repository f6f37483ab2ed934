// cluster namespace and workspace, run as the built program against the
// fake cluster service.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

using clustertest::ClusterCommandNetnsTest;

// Runs the built program's namespace and workspace commands and checks exit status, both output
// streams and the requests that reached the fake service. A test queues replies with Answer, calls
// Run, then compares SentLines or Sent with what the command should have asked. Replies for one
// method and path are used in the order queued, so a two-page list needs two of them before its
// run. The request log adds up over a whole test, so later counts include the earlier runs.
constexpr const char* kNamespaceWorkspaceTeam = "0d7a1c2e-4b5f-4a6b-9c8d-112233445566";
// Differs from the team's id in the first group alone, so a comparison that looked only at the
// tail would take it for the same team.
constexpr const char* kOther = "99999999-4b5f-4a6b-9c8d-112233445566";
// The team's id with its letters in upper case, to show that ids are matched exactly as text.
constexpr const char* kTeamUpper = "0D7A1C2E-4B5F-4A6B-9C8D-112233445566";

// Joins plain strings, so name and team must not need JSON escaping. An empty team drops the whole
// labels member instead of sending an empty label: ns("plain", "") gives
// {"name":"plain","status":"Active"}.
std::string ns(const std::string& name, const std::string& team) {
  std::string labels = team.empty() ? "" : R"(,"labels":{"corvane.example/team-id":")" + team + R"("})";
  return R"({"name":")" + name + R"(","status":"Active")" + labels + "}";
}

class NamespaceNetnsTest : public ClusterCommandNetnsTest {};

TEST_F(NamespaceNetnsTest, ListKeepsTheTeamsNamespacesOrEveryOne) {
  // Queues both pages of one listing. The true on the first page says that more follow, which
  // makes the command ask for the second. It has to be called again before each run, since each
  // run takes both replies.
  auto answerTwoPages = [&] {
    Answer("GET", "/namespace", listPage(ns("a", kNamespaceWorkspaceTeam) + "," + ns("plain", ""), true));
    Answer("GET", "/namespace", listPage(ns("b", kTeamUpper) + "," + ns("c", kNamespaceWorkspaceTeam), false));
  };
  answerTwoPages();
  auto all = Run({"cluster", "namespace", "list"});
  ASSERT_EQ(all.status, 0) << all.err;
  // The spaces around b and c make the search hit a table cell. A bare c would already be found in
  // the title "Namespaces".
  for (const char* name : {"Namespaces", "plain", " b ", " c "})
    EXPECT_NE(all.out.find(name), std::string::npos) << name;

  // The service answers this run with the same four namespaces as before, so dropping two of them
  // is the program's own work.
  answerTwoPages();
  auto mine = Run({"--json", "--team", kNamespaceWorkspaceTeam, "cluster", "namespace", "list"});
  ASSERT_EQ(mine.status, 0) << mine.err;
  auto got = parsedJSON(mine.out);
  // One match comes from each page, a from the first and c from the second, so the filter has to
  // cover the whole listing. The namespace "plain" drops out because it has no team label.
  ASSERT_EQ(got.size(), 2u) << mine.out;
  EXPECT_EQ(got[0]["name"], "a");
  EXPECT_EQ(got[1]["name"], "c");  // "b" differs only in case: not this team's

  // Finding nothing is still a success with status 0. With --json an empty array goes to standard
  // output and nothing to standard error; without it the notice goes to standard error, so
  // standard output carries data alone.
  for (bool asJSON : {false, true}) {
    answerTwoPages();
    auto none = Run(withWords(asJSON ? std::vector<std::string>{"--json"} : std::vector<std::string>{},
                              {"--team", kOther, "cluster", "namespace", "list"}));
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, asJSON ? "[]\n" : "");
    EXPECT_EQ(none.err, asJSON ? "" : "No namespaces found.\n");
  }
  for (const auto& line : SentLines()) EXPECT_TRUE(line.starts_with("GET /tarnwell/namespace?page=")) << line;
  // Four runs (no team, the team, and the other id twice) fetch two pages each: 4 * 2 = 8.
  EXPECT_EQ(SentLines().size(), 8u);
}

TEST_F(NamespaceNetnsTest, GetByNameNeverConsultsTheTeam) {
  // The reply is labelled with the other team's id while --team names this one, so a get that
  // compared the two would fail here.
  Answer("GET", "/namespace/named", R"({"data":)" + ns("named", kOther) + "}");
  auto r = Run({"--team", kNamespaceWorkspaceTeam, "cluster", "namespace", "get", "named"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Namespace"), std::string::npos);
  EXPECT_NE(r.out.find("named"), std::string::npos);
  EXPECT_EQ(SentLines(), std::vector<std::string>{"GET /tarnwell/namespace/named"});

  auto two = Run({"cluster", "namespace", "get", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(firstLineOf(two.err), "Error: accepts at most 1 arg(s), received 2");
  // The count is still 1 from the first get, so the surplus argument was refused before any
  // request.
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(NamespaceNetnsTest, GetWithoutANameFindsTheTeamsOneNamespace) {
  // The match is already on the first page, yet the second must still be read: another match there
  // would make the choice ambiguous, which is an error of its own.
  Answer("GET", "/namespace", listPage(ns("other", kOther) + "," + ns("team-a", kNamespaceWorkspaceTeam), true));
  Answer("GET", "/namespace", listPage(ns("plain", ""), false));
  // The name found in the listing is then fetched by its own path, so a get without a name costs
  // three requests here.
  Answer("GET", "/namespace/team-a", R"({"data":)" + ns("team-a", kNamespaceWorkspaceTeam) + "}");
  auto r = Run({"--json", "--team", kNamespaceWorkspaceTeam, "cluster", "namespace", "get"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parsedJSON(r.out)["name"], "team-a");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/namespace?page=1", "GET /tarnwell/namespace?page=2",
                                                   "GET /tarnwell/namespace/team-a"}));
}

TEST_F(NamespaceNetnsTest, GetWithoutANameReportsWhyNoNamespaceIsTheTeams) {
  struct Case {
    std::vector<std::string> team;
    // Empty also means that the run has to fail before it sends anything, so no reply is queued
    // for it.
    std::string listing;  // the page answered, or empty for none
    int status;
    std::string err;
  } cases[] = {
      {{}, "", 200, "Error: no team given: pass --team or --namespace\n"},
      {{"--team", kNamespaceWorkspaceTeam},
       listPage(ns("x", kOther), false),
       200,
       std::string("Error: team ") + kNamespaceWorkspaceTeam + " has no namespace on this cluster (is the team added to it?)\n"},
      {{"--team", kNamespaceWorkspaceTeam},
       listPage(ns("x", kNamespaceWorkspaceTeam) + "," + ns("y", kNamespaceWorkspaceTeam), false),
       200,
       std::string("Error: team ") + kNamespaceWorkspaceTeam + " owns several namespaces (x, y): pass --namespace\n"},
      {{"--team", kNamespaceWorkspaceTeam}, R"({"detail":"broken"})", 500, "Error: listing namespaces: tarnwell-web: HTTP 500: broken\n"},
  };
  // Counts the cases that should reach the service, 3 of the 4. The expected log is that many
  // copies of the page 1 request, so a request from the case without a team would make it too
  // long.
  size_t lists = 0;
  for (const auto& c : cases) {
    if (!c.listing.empty()) {
      Answer("GET", "/namespace", c.listing, c.status);
      ++lists;
    }
    auto r = Run(withWords(c.team, {"cluster", "namespace", "get"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Only the lists went out, never a get.
  EXPECT_EQ(SentLines(), std::vector<std::string>(lists, "GET /tarnwell/namespace?page=1"));
}

TEST_F(NamespaceNetnsTest, CreateSendsTheNameAloneAndDeleteNeverForces) {
  Answer("POST", "/namespace", R"({"data":)" + ns("n1", "") + "}", 201);
  auto c = Run({"cluster", "namespace", "create", "--name", "n1"});
  ASSERT_EQ(c.status, 0) << c.err;
  // The body is compared whole, so one extra member would fail the test.
  EXPECT_EQ(Sent().back().body, R"({"name":"n1"})");
  EXPECT_EQ(firstLineOf(c.out), "Namespace created successfully");
  EXPECT_NE(c.out.find("Active"), std::string::npos);

  Answer("DELETE", "/namespace/n1", R"({"data":{"success":true,"message":"queued"}})");
  auto d = Run({"cluster", "namespace", "delete", "n1"});
  ASSERT_EQ(d.status, 0) << d.err;
  // The output is the command's fixed line; the service's own message, "queued", does not appear
  // in it.
  EXPECT_EQ(d.out, "Namespace deleted successfully\n");

  // This refusal arrives with a successful HTTP status, so the command has to read the success
  // member to know that it failed. The message then goes to standard error and no success line is
  // printed.
  Answer("DELETE", "/namespace/n1", R"({"data":{"success":false,"message":"namespace holds running workloads"}})");
  auto refused = Run({"cluster", "namespace", "delete", "n1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(firstLineOf(refused.err).find("namespace holds running workloads") != std::string::npos, true)
      << refused.err;
  // Logged lines include the query when there is one, so the bare delete paths show that no force
  // parameter was added, not even after the refusal.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"POST /tarnwell/namespace", "DELETE /tarnwell/namespace/n1",
                                                   "DELETE /tarnwell/namespace/n1"}));

  auto noName = Run({"cluster", "namespace", "create"});
  EXPECT_EQ(firstLineOf(noName.err), R"(Error: required flag(s) "name" not set)");
  auto bad = Run({"cluster", "namespace", "delete", ".."}, std::nullopt, true);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: invalid name \"..\": it must not be empty, \".\" or \"..\"\n");
  // One create and two deletes make 3; neither the missing flag nor the invalid name added a
  // request.
  EXPECT_EQ(Sent().size(), 3u);
}

class WorkspaceNetnsTest : public ClusterCommandNetnsTest {};

TEST_F(WorkspaceNetnsTest, CreateSendsOptionalMembersOnlyWhenGiven) {
  // Holds the four required flags, so each case below adds optional ones alone.
  const std::vector<std::string> base = {"cluster", "workspace",      "create", "--name",       "w",    "--kind",
                                         "jupyter", "--image-config", "img",    "--pod-config", "small"};
  // What counts is whether a flag was typed, not its value: --paused=false and an empty
  // --namespace are still sent, as "paused":false and "namespace":"". Keys come in alphabetical
  // order, so the bodies can be compared as text.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, R"({"image_config":"img","kind":"jupyter","name":"w","pod_config":"small"})"},
      {{"--paused=false", "--namespace", ""},
       R"({"image_config":"img","kind":"jupyter","name":"w","namespace":"","paused":false,"pod_config":"small"})"},
      {{"--paused", "--namespace", "ns1", "--home-pvc", "home", "--slurm-cluster", "s1"},
       R"({"home_pvc":"home","image_config":"img","kind":"jupyter","name":"w","namespace":"ns1","paused":true,"pod_config":"small","slurm_cluster":"s1"})"},
  };
  for (const auto& c : cases) {
    Answer("POST", "/workspaces", R"({"data":{"uid":"w1","name":"w","phase":"Pending"}})", 201);
    auto r = Run(withWords(base, c.flags));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SentLines().back(), "POST /tarnwell/workspaces");
    EXPECT_EQ(Sent().back().body, c.body);
    EXPECT_EQ(firstLineOf(r.out), "Workspace created successfully");
    EXPECT_NE(r.out.find("Pending"), std::string::npos);
  }
  auto missing = Run({"cluster", "workspace", "create", "--name", "w"});
  EXPECT_EQ(missing.status, 1);
  // All the missing flags are named in one message, in alphabetical order; --name was given and so
  // is not among them.
  EXPECT_EQ(firstLineOf(missing.err), R"(Error: required flag(s) "image-config", "kind", "pod-config" not set)");
}

TEST_F(WorkspaceNetnsTest, EveryRequestCarriesTheTeamOnlyWhenGivenAndNeverANamespace) {
  // Each pass queues five replies for four commands, because the list takes two pages.
  for (bool team : {false, true}) {
    Answer("GET", "/workspaces",
           listPage(R"({"uid":"w1","name":"w","kind":"k","phase":"Running","namespace":"n","extra":"e"})", true));
    Answer("GET", "/workspaces", listPage(R"({"uid":"w2","name":"v"})", false));
    Answer("GET", "/workspaces/w1", R"({"data":{"uid":"w1","name":"w"}})");
    Answer("POST", "/workspaces", R"({"data":{"uid":"w1"}})", 201);
    Answer("DELETE", "/workspaces/w1", "", 204);
    const auto pre = team ? std::vector<std::string>{"--team", kNamespaceWorkspaceTeam} : std::vector<std::string>{};
    auto list = Run(withWords(pre, {"cluster", "workspace", "list"}));
    auto get = Run(withWords(pre, {"cluster", "workspace", "get", "w1"}));
    // The namespace is typed here so that the request lines below can show it stays out of the
    // query.
    auto create = Run(withWords(pre, {"cluster", "workspace", "create", "--name", "w", "--kind", "k", "--image-config",
                                      "i", "--pod-config", "p", "--namespace", "n"}));
    auto del = Run(withWords(pre, {"cluster", "workspace", "delete", "w1"}));
    for (auto* r : {&list, &get, &create, &del}) ASSERT_EQ(r->status, 0) << r->err;
    EXPECT_NE(list.out.find("Workspaces"), std::string::npos);
    auto at = [&](const char* col) { return list.out.find(col); };
    // In alphabetical order Extra would lead. Instead the five known columns come first and a
    // member the table has no set place for follows them.
    EXPECT_LT(at("Uid"), at("Name"));
    EXPECT_LT(at("Name"), at("Kind"));
    EXPECT_LT(at("Kind"), at("Phase"));
    EXPECT_LT(at("Phase"), at("Namespace"));
    EXPECT_LT(at("Namespace"), at("Extra"));
    EXPECT_NE(get.out.find("Workspace"), std::string::npos);
    EXPECT_EQ(del.out, "Workspace deleted successfully\n");
    const std::string q = team ? std::string("team=") + kNamespaceWorkspaceTeam : "";
    // The page comes before the team.
    auto withQ = [&](std::string line, std::string more = "") {
      std::string all = more;
      if (!q.empty()) all += (all.empty() ? "" : "&") + q;
      return all.empty() ? line : line + "?" + all;
    };
    auto lines = SentLines();
    // The log still holds the first pass during the second, so only the last five lines belong to
    // this one.
    std::vector<std::string> last(lines.end() - 5, lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{withQ("GET /tarnwell/workspaces", "page=1"),
                                              withQ("GET /tarnwell/workspaces", "page=2"),
                                              withQ("GET /tarnwell/workspaces/w1"), withQ("POST /tarnwell/workspaces"),
                                              withQ("DELETE /tarnwell/workspaces/w1")}));
  }
  Answer("GET", "/workspaces", listPage("", false));
  auto empty = Run({"--json", "cluster", "workspace", "list"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");
  Answer("DELETE", "/workspaces/w1", "", 204);
  auto j = Run({"--json", "cluster", "workspace", "delete", "w1"});
  // A 204 reply has no body, so this JSON is made by the command itself.
  EXPECT_EQ(parsedJSON(j.out), parsedJSON(R"({"resource":"Workspace","status":"deleted"})"));
}

TEST_F(WorkspaceNetnsTest, FailuresAreOneErrorLine) {
  // The detail is a list here: the parts of loc are joined with a dot and put before msg, giving
  // "path.uid: not found".
  Answer("GET", "/workspaces/w9", R"({"detail":[{"loc":["path","uid"],"msg":"not found"}]})", 404);
  auto r = Run({"cluster", "workspace", "get", "w9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 404: path.uid: not found\n");
  EXPECT_EQ(r.out, "");
  // The status is a success but the body is not JSON, so the failure comes from decoding. Only the
  // start of the message is fixed, along with the rule that it stays on one line.
  Answer("GET", "/workspaces/w9", "{garbled", 200);
  auto garbled = Run({"cluster", "workspace", "get", "w9"});
  EXPECT_EQ(garbled.status, 1);
  EXPECT_TRUE(garbled.err.starts_with("Error: decoding ")) << garbled.err;
  EXPECT_EQ(std::count(garbled.err.begin(), garbled.err.end(), '\n'), 1);

  // The final false runs the command without a cluster, which is what brings up this error.
  auto unknown = Run({"cluster", "workspace", "get", "w1"}, std::nullopt, false);
  EXPECT_EQ(firstLineOf(unknown.err), R"(Error: required flag(s) "cluster" not set)");
}

// Help needs no service, hence a plain TEST without the fixture.
TEST(WorkspaceHelpTest, NamespaceGetAndWorkspaceCreate) {
  helptest::ExpectEachHelp({
      {.words = {"cluster", "namespace", "get"}, .use = "get [name]", .more = {"--team"}},
      {.words = {"cluster", "workspace", "create"},
       .flags = {{"--image-config string", "image option id from the workspace kind (required)"},
                 {"--paused", "create workspace in paused state"},
                 {"--slurm-cluster string", "associated Slurm cluster name"},
                 {"--namespace string", "Kubernetes namespace"}},
       .more = {"Create a workspace"}},
  });
}

}  // namespace
}  // namespace zrk::cmd
