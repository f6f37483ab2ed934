// cluster kubeflow get|create|delete and cluster ray list|get|create|delete,
// run end to end.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"

namespace zrk::cmd {
namespace {

// Runs the kubeflow and ray commands end to end against the loopback service, after a check of
// their help pages. Each test queues replies with Answer, runs the program, and checks both what
// was sent and what was printed. Kubeflow install and removal report their result inside the reply
// body, so a delivered reply can still mean failure. The ray commands handle records by name and
// walk pages for the list.
TEST(KubeflowRayHelpTest, EveryCommand) {
  // The flag list shared by the commands that take nothing beyond the cluster. The ray create row
  // spells out its own list, which repeats this entry.
  const std::vector<helptest::FlagText> cluster = {{"--cluster", "cluster name (required)"}};
  helptest::ExpectEachHelp({
      {.words = {"cluster", "kubeflow"},
       .first = "Manage Kubeflow on a cluster",
       .usage = "zrk cluster kubeflow [command]"},
      {.words = {"cluster", "kubeflow", "get"},
       .flags = cluster,
       .first = "Get Kubeflow status",
       .usage = "zrk cluster kubeflow get [flags]"},
      {.words = {"cluster", "kubeflow", "create"},
       .flags = cluster,
       .first = "Install Kubeflow on a cluster",
       .usage = "zrk cluster kubeflow create [flags]"},
      {.words = {"cluster", "kubeflow", "delete"},
       .flags = cluster,
       .first = "Uninstall Kubeflow from a cluster",
       .usage = "zrk cluster kubeflow delete [flags]"},
      {.words = {"cluster", "ray"}, .first = "Manage Ray jobs on a cluster", .usage = "zrk cluster ray [command]"},
      {.words = {"cluster", "ray", "list"},
       .flags = cluster,
       .first = "List Ray jobs",
       .usage = "zrk cluster ray list [flags]"},
      {.words = {"cluster", "ray", "get"},
       .flags = cluster,
       .first = "Get details of a Ray job",
       .usage = "zrk cluster ray get [name] [flags]"},
      {.words = {"cluster", "ray", "create"},
       .flags = {{"--cluster", "cluster name (required)"},
                 {"--name", "job name (required)"},
                 {"--entrypoint", "job entrypoint command (required)"},
                 {"--namespace", "Kubernetes namespace"},
                 {"--configuration-preset", "configuration preset"},
                 {"--size-preset", "size preset"}},
       .first = "Create a Ray job",
       .usage = "zrk cluster ray create [flags]"},
      {.words = {"cluster", "ray", "delete"},
       .flags = cluster,
       .first = "Delete a Ray job",
       .usage = "zrk cluster ray delete [name] [flags]"},
  });
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class KubeflowRayNetnsTest : public clustertest::ClusterCommandNetnsTest {};

TEST_F(KubeflowRayNetnsTest, KubeflowStatus) {
  Answer(
      "GET", "/kubeflow",
      R"({"data":{"deployed":true,"namespace":"kubeflow","pod_count":12,"status":"ready","components":{"pipelines":true}}})");
  // The extra word is there on purpose: the command accepts it, and the request must be the same
  // as without it.
  auto r = Run({"cluster", "kubeflow", "get", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/kubeflow"}));
  EXPECT_NE(r.out.find("Kubeflow"), std::string::npos);
  // Keys are shown with spaces for underscores, so pod_count is looked for as "pod count".
  EXPECT_NE(r.out.find("pod count"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("12"), std::string::npos);
  // A nested object does not get rows of its own; it is printed as compact JSON in a single cell.
  EXPECT_NE(r.out.find(R"({"pipelines":true})"), std::string::npos) << r.out;
}

TEST_F(KubeflowRayNetnsTest, KubeflowInstallAndRemovalSendEmptySettings) {
  // A reply with success true prints a "started" line first and then the reply's message, since
  // the work goes on after the command returns.
  Answer("POST", "/kubeflow", R"({"data":{"success":true,"message":"queued"}})");
  auto c = Run({"cluster", "kubeflow", "create"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(c.out.starts_with("Kubeflow deployment started\n")) << c.out;
  EXPECT_NE(c.out.find("queued"), std::string::npos);

  Answer("DELETE", "/kubeflow", R"({"data":{"success":true,"message":"removing"}})");
  auto d = Run({"cluster", "kubeflow", "delete"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(d.out.starts_with("Kubeflow removal started\n")) << d.out;
  EXPECT_NE(d.out.find("removing"), std::string::npos);

  // JSON mode prints the reply's data alone, with sorted keys and without the "removal started"
  // line.
  Answer("DELETE", "/kubeflow", R"({"data":{"success":true,"message":"removing"}})");
  auto j = Run({"cluster", "kubeflow", "delete", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"message\": \"removing\",\n  \"success\": true\n}\n");

  const auto sent = Sent();
  // The loop below would pass on an empty log, so the count is fixed first: one install and two
  // removals.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    // Both operations must send an empty settings object, the DELETE included, rather than no body
    // at all.
    EXPECT_EQ(s.body, R"({"settings":{}})") << s.path;
    EXPECT_EQ(s.query, "");
  }
}

// The HTTP exchange succeeds here, but success is false in the body. The command has to turn that
// into exit status 1, with the service's message on stderr and nothing on stdout.
TEST_F(KubeflowRayNetnsTest, ARefusedInstallOrRemovalFailsTheCommand) {
  const struct {
    std::string verb, method, err;
  } cases[] = {{"create", "POST", "Error: Kubeflow deployment failed: helm release is locked\n"},
               {"delete", "DELETE", "Error: Kubeflow removal failed: helm release is locked\n"}};
  for (const auto& c : cases) {
    Answer(c.method, "/kubeflow", R"({"data":{"success":false,"message":"helm release is locked"}})");
    auto r = Run({"cluster", "kubeflow", c.verb});
    EXPECT_EQ(r.status, 1) << c.verb;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(KubeflowRayNetnsTest, RayListWalksEveryPage) {
  // Replies for the two pages, queued in page order. The has_more of the first causes the second
  // request.
  Answer("GET", "/ray/jobs",
         R"({"data":[{"name":"r1","namespace":"ns","status":"RUNNING"}],)"
         R"("pagination":{"current_page_size":1,"page_size":1,"has_more":true,"page":1,"total_pages":2}})");
  Answer("GET", "/ray/jobs",
         R"({"data":[{"name":"r2","namespace":"ns","status":"SUCCEEDED"}],)"
         R"("pagination":{"current_page_size":1,"page_size":1,"has_more":false,"page":2,"total_pages":2}})");
  // The team goes to the service as a query parameter on each page request, after the page number.
  const std::string team = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  auto r = Run({"cluster", "ray", "list", "--team", team});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/ray/jobs?page=1&team=" + team,
                                                   "GET /tarnwell/ray/jobs?page=2&team=" + team}));
  EXPECT_NE(r.out.find("Ray Jobs"), std::string::npos);
  EXPECT_NE(r.out.find("r1"), std::string::npos);
  EXPECT_NE(r.out.find("r2"), std::string::npos);

  // The empty list in both forms: a notice on stderr for the table, and an empty array on stdout
  // for JSON.
  Answer("GET", "/ray/jobs", R"({"data":[],"pagination":{"current_page_size":0,"page_size":20}})");
  auto none = Run({"cluster", "ray", "list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No ray jobs found.\n");
  Answer("GET", "/ray/jobs", R"({"data":[],"pagination":{"current_page_size":0,"page_size":20}})");
  auto empty = Run({"cluster", "ray", "list", "--json"});
  EXPECT_EQ(empty.out, "[]\n");

  // Page one arrives and page two fails. The row already received must not be printed, so that a
  // partial list cannot pass for a full one.
  Answer(
      "GET", "/ray/jobs",
      R"({"data":[{"name":"r1","namespace":"ns"}],"pagination":{"current_page_size":1,"page_size":1,"has_more":true}})");
  Answer("GET", "/ray/jobs", R"({"error":{"code":"boom","message":"page two failed","status":500}})", 500);
  auto broken = Run({"cluster", "ray", "list"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "Error: tarnwell-web: HTTP 500 boom: page two failed\n");
}

// An optional flag appears in the body when it was given, even with an empty value: --namespace ""
// sends "namespace":"", while leaving the flag out sends no such member.
TEST_F(KubeflowRayNetnsTest, RayCreateSendsOnlyTheFlagsGiven) {
  const struct {
    std::vector<std::string> more;
    // Exact text with keys in sorted order, so configuration_preset comes before entrypoint
    // whatever the order of the flags.
    std::string body;
  } cases[] = {
      {{}, R"({"entrypoint":"python run.py","name":"r1"})"},
      {{"--namespace", ""}, R"({"entrypoint":"python run.py","name":"r1","namespace":""})"},
      {{"--namespace", "ns", "--configuration-preset", "cp", "--size-preset", "sp"},
       R"({"configuration_preset":"cp","entrypoint":"python run.py","name":"r1","namespace":"ns","size_preset":"sp"})"},
  };
  for (const auto& c : cases) {
    Answer("POST", "/ray/jobs", R"({"data":{"name":"r1","namespace":"ns","status":"PENDING"}})", 201);
    std::vector<std::string> words = {"cluster", "ray", "create", "--name", "r1", "--entrypoint", "python run.py"};
    words.insert(words.end(), c.more.begin(), c.more.end());
    auto r = Run(words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Ray Job created successfully\n")) << r.out;
    EXPECT_EQ(Sent().back().body, c.body);
    EXPECT_EQ(Sent().back().query, "");
  }
  // The name is given, so the message must list entrypoint alone.
  auto missing = Run({"cluster", "ray", "create", "--name", "r1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: required flag(s) \"entrypoint\" not set\n");
}

TEST_F(KubeflowRayNetnsTest, RayGetAndDelete) {
  Answer("GET", "/ray/jobs/r1", R"({"data":{"name":"r1","namespace":"ns","entrypoint":"python x.py"}})");
  auto g = Run({"cluster", "ray", "get", "r1"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_NE(g.out.find("Ray Job"), std::string::npos);
  EXPECT_NE(g.out.find("python x.py"), std::string::npos);

  // A 204 without a body counts as success, and the command supplies the text itself, as a
  // sentence here and as an object with --json below.
  Answer("DELETE", "/ray/jobs/r1", "", 204);
  auto d = Run({"cluster", "ray", "delete", "r1"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "Ray Job deleted successfully\n");
  Answer("DELETE", "/ray/jobs/r1", "", 204);
  auto dj = Run({"cluster", "ray", "delete", "r1", "--json"});
  EXPECT_EQ(dj.out, "{\n  \"resource\": \"Ray Job\",\n  \"status\": \"deleted\"\n}\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/ray/jobs/r1", "DELETE /tarnwell/ray/jobs/r1",
                                                   "DELETE /tarnwell/ray/jobs/r1"}));

  // The first entry spells out its type so that the element type of the braced list can be
  // deduced; the others then convert to it. Both commands are tried with no name and with two.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"get"}, {"get", "a", "b"}, {"delete"}, {"delete", "a", "b"}}) {
    std::vector<std::string> full = {"cluster", "ray"};
    full.insert(full.end(), words.begin(), words.end());
    auto r = Run(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: accepts 1 arg(s), received ")) << r.err;
  }
  // Still the three requests made above, so none of the four wrong calls reached the service.
  EXPECT_EQ(Sent().size(), 3u);
}

}  // namespace
}  // namespace zrk::cmd
