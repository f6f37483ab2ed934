// cluster slurm: the partition specifications, and the deploy answers of
// create, update and delete.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_slurm.hpp"
#include "cmd/cluster/tests/infra_test_support.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {
namespace {

using infratest::Data;
using infratest::FirstLine;
using infratest::InfraNetnsTest;
using infratest::kTeam1;
using infratest::Page;

// Each outcome is reduced to one string, the encoded partitions or the error text, so a row needs
// a single expected value. The rows fix the order of decisions: outer whitespace is dropped, a
// spec that then opens with a brace is read as a JSON object, and other text splits at its first
// equals sign into a name and a pool that must both be non-empty.
TEST(PartitionSpecsTest, NamePoolPairsAndObjects) {
  struct Case {
    std::vector<std::string> specs;
    std::string want;  // the partitions as JSON, or the error text
  } cases[] = {
      {{}, "[]"},
      {{"  gpu=pool-a \t"}, R"([{"compute_pool":"pool-a","name":"gpu"}])"},
      {{"a=b=c"}, R"([{"compute_pool":"b=c","name":"a"}])"},
      {{"gpu = pool"}, R"([{"compute_pool":" pool","name":"gpu "}])"},
      {{"x=1,y=2", "z=3"}, R"([{"compute_pool":"1,y=2","name":"x"},{"compute_pool":"3","name":"z"}])"},
      {{R"( {"name":"p","compute_pool":"c","max_time":"1:00:00","default":true} )"},
       R"([{"compute_pool":"c","default":true,"max_time":"1:00:00","name":"p"}])"},
      {{R"({"compute_pool":"c"})"}, R"([{"compute_pool":"c","name":""}])"},
      {{"nopool"}, R"(invalid partition spec "nopool": want NAME=COMPUTE_POOL or a JSON object)"},
      {{"=pool"}, R"(invalid partition spec "=pool": want NAME=COMPUTE_POOL or a JSON object)"},
      {{"ok=p", " name= "}, R"(invalid partition spec "name=": want NAME=COMPUTE_POOL or a JSON object)"},
      {{"   "}, R"(invalid partition spec "": want NAME=COMPUTE_POOL or a JSON object)"},
  };
  // Splitting at the first equals sign turns "a=b=c" into name "a" and pool "b=c". Spaces around
  // that sign are kept, so "gpu = pool" gives "gpu " and " pool".
  for (const auto& c : cases) {
    // The list succeeds or fails as a whole: the valid "ok=p" is lost once " name= " follows it.
    // The error quotes the trimmed spec, hence "name=".
    auto got = parsePartitionSpecs(c.specs);
    // Keys come out in alphabetical order whatever order the spec used. A missing name is encoded
    // as an empty string, while a missing pool is left out, as the cpu partition in CreateBodies
    // shows.
    EXPECT_EQ(got ? json::Encode(*got) : got.error().Text(), c.want);
  }
}

TEST(PartitionSpecsTest, ObjectsThatDoNotParseOrFit) {
  // The three inputs fail differently: broken syntax, a string where the field does not accept
  // one, and text after a complete object. All open with a brace, so none falls back to the
  // NAME=COMPUTE_POOL form.
  for (std::string bad : {"{name", R"({"name":"p","external_max_nodes":"many"})", "{} x"}) {
    auto got = parsePartitionSpecs({bad});
    // Stops the test here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().Text().starts_with("invalid JSON for --partition-specs: ")) << got.error().Text();
  }
}

class SlurmNetnsTest : public InfraNetnsTest {};

// Serves as the accepted answer for create, update and delete alike. Its message must keep
// "deploying s1", which the create test looks for in the output.
const std::string kDeploy = R"({"success":true,"message":"deploying s1","details":{"release":"s1"}})";

// A flag that is not given leaves its field out, while a given one is sent even when false or
// empty: --slurmdbd-lb-ip "" becomes "slurmdbd_lb_ip":"". Partitions are the exception and go out
// as an empty list without any spec.
TEST_F(SlurmNetnsTest, CreateBodies) {
  struct Case {
    std::vector<std::string> flags;
    std::string query;
    std::string body;
  } cases[] = {
      {{}, "", R"({"control_node_group":"ctl","name":"s1","partitions":[]})"},
      {{"--partition-specs", "gpu=pool-a", "--partition-specs", R"({"name":"cpu","pyxis":true})", "--exposed=false",
        "--tls-enabled", "--profiling", "--bridge=false", "--slurmctld-lb-ip", "10.0.0.1", "--slurmdbd-lb-ip", "",
        "--slurmrestd-lb-ip", "10.0.0.3", "--influxdb-lb-ip", "10.0.0.4", "--team", kTeam1},
       "team=" + kTeam1,
       R"({"bridge_enabled":false,"control_node_group":"ctl","exposed":false,"influxdb_lb_ip":"10.0.0.4","name":"s1",)"
       R"("partitions":[{"compute_pool":"pool-a","name":"gpu"},{"name":"cpu","pyxis":true}],)"
       R"("profiling_enabled":true,"slurmctld_lb_ip":"10.0.0.1","slurmdbd_lb_ip":"","slurmrestd_lb_ip":"10.0.0.3",)"
       R"("tls_enabled":true})"},
  };
  for (const auto& c : cases) {
    // Taken before the run so that Since(mark) returns this row's request without those of earlier
    // rows.
    const auto mark = Mark();
    Answer("POST", "/slurm-cluster", Data(kDeploy, "deploy"));
    std::vector<std::string> args = {"cluster", "slurm", "create", "--name", "s1", "--control-compute-pool", "ctl"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto sent = Since(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path, "POST /tarnwell/slurm-cluster");
    // The team travels in the query and does not appear in the body.
    EXPECT_EQ(sent[0].query, c.query);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(FirstLine(r.out), "Slurm cluster deployment started");
    EXPECT_NE(r.out.find("deploying s1"), std::string::npos) << r.out;
  }
  Answer("POST", "/slurm-cluster", Data(kDeploy, "deploy"));
  // With --json the output is the deploy object alone, without the "deployment started" line that
  // the text form prints first.
  auto json = Run({"cluster", "slurm", "create", "--name", "s1", "--control-compute-pool", "ctl", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"details\": {\n    \"release\": \"s1\"\n  },\n  \"message\": \"deploying s1\",\n"
            "  \"success\": true\n}\n");
}

TEST_F(SlurmNetnsTest, ABadPartitionSendsNothingToTheSlurmAPI) {
  for (std::string bad : {"gpu", R"({"name":)"}) {
    // The good spec comes before the bad one, so this also shows that the specs are all checked
    // before a request goes out.
    auto r = Run({"cluster", "slurm", "create", "--name", "s1", "--control-compute-pool", "ctl", "--partition-specs",
                  "ok=p", "--partition-specs", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(bad == "gpu" ? "Error: invalid partition spec \"gpu\": want NAME=COMPUTE_POOL"
                                               : "Error: invalid JSON for --partition-specs: "))
        << r.err;
    // One line break means the error is a single line with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SlurmNetnsTest, ListGetUpdateDelete) {
  const std::string s1 = R"({"uid":"s-1","name":"s1","namespace":"ns-a","status":"Running"})";
  Answer("GET", "/slurm-cluster", Page("[" + s1 + "]"));
  Answer("GET", "/slurm-cluster/s1", Data(s1, "slurm_cluster"));
  // Update runs twice below, so two PUT answers are queued.
  Answer("PUT", "/slurm-cluster/s1", Data(kDeploy, "deploy"));
  Answer("PUT", "/slurm-cluster/s1", Data(kDeploy, "deploy"));
  Answer("DELETE", "/slurm-cluster/s1", Data(kDeploy, "deploy"));

  auto list = Run({"cluster", "slurm", "list", "--team", kTeam1});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Slurm Clusters"), std::string::npos);
  EXPECT_NE(list.out.find("Running"), std::string::npos);
  auto get = Run({"cluster", "slurm", "get", "s1"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("Slurm Cluster"), std::string::npos);
  // An update without flags is not refused: it still sends a PUT, with an empty object as its
  // body.
  auto none = Run({"cluster", "slurm", "update", "s1"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(FirstLine(none.out), "Slurm Cluster updated successfully");
  auto some = Run({"cluster", "slurm", "update", "s1", "--exposed", "--bridge=false"});
  ASSERT_EQ(some.status, 0) << some.err;
  auto del = Run({"cluster", "slurm", "delete", "s1"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "Slurm Cluster deleted successfully\n");

  auto sent = Sent();
  // Must hold before sent[2] to sent[4] are indexed below.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/slurm-cluster?page=1&team=" + kTeam1,
                                      "GET /tarnwell/slurm-cluster/s1", "PUT /tarnwell/slurm-cluster/s1",
                                      "PUT /tarnwell/slurm-cluster/s1", "DELETE /tarnwell/slurm-cluster/s1"}));
  EXPECT_EQ(sent[2].body, "{}");
  // A bare --exposed counts as true, and --bridge=false is sent as false instead of being dropped.
  EXPECT_EQ(sent[3].body, R"({"bridge_enabled":false,"exposed":true})");
  // Delete carries a body too, with an empty settings object, unlike the plain empty object of an
  // update without flags.
  EXPECT_EQ(sent[4].body, R"({"settings":{}})");
}

TEST_F(SlurmNetnsTest, RefusedDeploymentsFail) {
  // The refusal sits inside a well-formed answer, so the command has to look at the success field;
  // its message then becomes the end of the error line.
  const std::string refused = Data(R"({"success":false,"message":"pool ctl not found"})", "deploy");
  Answer("POST", "/slurm-cluster", refused);
  Answer("DELETE", "/slurm-cluster/s1", refused);
  auto create = Run({"cluster", "slurm", "create", "--name", "s1", "--control-compute-pool", "ctl"});
  EXPECT_EQ(create.status, 1);
  EXPECT_EQ(create.out, "");
  EXPECT_EQ(FirstLine(create.err), "Error: Slurm cluster creation failed: pool ctl not found");
  auto del = Run({"cluster", "slurm", "delete", "s1"});
  EXPECT_EQ(del.status, 1);
  EXPECT_EQ(FirstLine(del.err), "Error: Slurm cluster deletion failed: pool ctl not found");
}

// These are refused from the command line alone: argument count, a missing required flag, a bad
// boolean and a name that cannot be used. The name becomes a path segment, as in
// /slurm-cluster/s1, where ".." would point at another path.
TEST_F(SlurmNetnsTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string firstLine;
  } cases[] = {
      {{"get"}, "Error: accepts 1 arg(s), received 0"},
      {{"update", "a", "b"}, "Error: accepts 1 arg(s), received 2"},
      {{"create", "--name", "s1"}, "Error: required flag(s) \"control-compute-pool\" not set"},
      {{"create", "--name", "s1", "--control-compute-pool", "c", "--exposed=maybe"},
       "Error: invalid argument \"maybe\" for \"--exposed\" flag: not true or false"},
      {{"delete", ".."}, "Error: invalid name \"..\": it must not be empty, \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "slurm"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << c.firstLine;
    EXPECT_EQ(FirstLine(r.err), c.firstLine);
  }
  // Checked after the loop, so it covers every row.
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace zrk::cmd
