// cluster compute-pool: the team of a request from --namespace and --team,
// the bodies of create and update, the deploy answer of delete, sharing.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/infra_test_support.hpp"

namespace zrk::cmd {
namespace {

using infratest::Data;
using infratest::ErrorBody;
using infratest::FirstLine;
using infratest::InfraNetnsTest;
using infratest::kTeam1;
using infratest::kTeam2;
using infratest::Namespace;
using infratest::Page;

// Pins how the compute-pool commands pick the team of a request, build its query and body, and
// report the answer. With --namespace the program first fetches that namespace, takes its team and
// checks it against --team; only then does it send the pool request, so a bad namespace ends the
// run after one request. Tests register replies in the order they will be used, run the program
// and compare output and requests. Those that loop over cases take a Mark first where they need
// the requests of one turn. kPool is the record that list, get, create, update and sharing get
// back, whatever was sent.
const std::string kPool = R"({"uid":"u1","name":"gpu-a","namespace":"ns-a","key":"ns-a-gpu-a","shared_teams":["t9"],)"
                          R"("instance_type":"m1","min_size":0,"max_size":3,"gpu_count":1})";

class ComputePoolNetnsTest : public InfraNetnsTest {};

TEST_F(ComputePoolNetnsTest, ListTakesTheTeamOfTheNamespaceAndWalksEveryPage) {
  // The lookup reply is needed first, since the team it names goes into both page requests.
  Answer("GET", "/namespace/ns-a", Namespace("ns-a", kTeam1));
  // The true says another page follows; the next reply leaves it out and so ends the walk.
  Answer("GET", "/compute-pools", Page("[" + kPool + "]", true));
  Answer("GET", "/compute-pools", Page(R"([{"uid":"u2","name":"cpu-b","key":"k2"}])"));
  auto r =
      Run({"cluster", "compute-pool", "list", "--namespace", "ns-a", "--workload", "general", "--scoped-team", "t9"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The team comes from the namespace, as no --team is given. --scoped-team is a separate filter
  // with its own parameter and does not replace it.
  const std::string q = "workload=general&scoped_team=t9&team=" + kTeam1;
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/namespace/ns-a", "GET /tarnwell/compute-pools?" + q + "&page=1",
                                      "GET /tarnwell/compute-pools?" + q + "&page=2"}));
  // The preferred columns lead, in their order, then the rest by key.
  const std::vector<std::string> order = {"Uid",           "Name",     "Namespace", "Key",      "Shared Teams",
                                          "Instance Type", "Min Size", "Max Size",  "Gpu Count"};
  // Each heading is searched from the end of the one before, which checks presence and order
  // together. Name is also the start of Namespace: if the Name column were missing, the search
  // would match inside Namespace and then fail to find Namespace itself. Gpu Count comes last
  // although its key sorts before all the others, which shows that the preferred columns really
  // lead.
  std::size_t at = 0;
  for (const auto& h : order) {
    auto found = r.out.find(h, at);
    ASSERT_NE(found, std::string::npos) << h << "\n" << r.out;
    at = found + h.size();
  }
  EXPECT_NE(r.out.find("Compute Pools"), std::string::npos);
  EXPECT_NE(r.out.find("cpu-b"), std::string::npos);
  // A cell holding an array is shown as compact JSON.
  EXPECT_NE(r.out.find(R"(["t9"])"), std::string::npos) << r.out;
}

// Without --namespace there is no lookup. A given --team goes straight into the query, and with
// neither flag the request carries no team at all.
TEST_F(ComputePoolNetnsTest, ListWithoutNamespaceSendsOnlyTheGivenTeam) {
  Answer("GET", "/compute-pools", Page("[]"));
  Answer("GET", "/compute-pools", Page("[]"));
  auto plain = Run({"cluster", "compute-pool", "list"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // As a table, an empty list prints its notice on standard error only; the --json run below
  // prints [] on standard output instead.
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "No compute pools found.\n");
  auto json = Run({"cluster", "compute-pool", "list", "--team", kTeam2, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/compute-pools?page=1",
                                                   "GET /tarnwell/compute-pools?team=" + kTeam2 + "&page=1"}));
}

TEST_F(ComputePoolNetnsTest, ANamespaceOfAnotherTeamFailsBeforeThePoolRequest) {
  // A list, a read and a write, to show that the team check comes first in each. The create row
  // carries its two required flags, since without them it would fail before the lookup.
  const std::vector<std::vector<std::string>> commands = {
      {"cluster", "compute-pool", "list"},
      {"cluster", "compute-pool", "get", "u1"},
      {"cluster", "compute-pool", "create", "--name", "p", "--instance-type", "m1"},
  };
  for (const auto& words : commands) {
    // Remembers where the request log stands, so that LinesSince returns this turn's lines and not
    // those of the commands before.
    const auto mark = Mark();
    Answer("GET", "/namespace/ns-a", Namespace("ns-a", kTeam1));
    auto args = words;
    args.insert(args.end(), {"--namespace", "ns-a", "--team", kTeam2});
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << words[2];
    EXPECT_EQ(r.err, "Error: namespace \"ns-a\" belongs to team " + kTeam1 + ", not the team " + kTeam2 +
                         " given with --team\n")
        << words[2];
    // The lookup is the single request: a conflict stops the command before a pool is read or
    // created.
    EXPECT_EQ(LinesSince(mark), std::vector<std::string>{"GET /tarnwell/namespace/ns-a"}) << words[2];
  }
}

TEST_F(ComputePoolNetnsTest, NamespaceErrorsAreReported) {
  // The empty team stands for a namespace without the team label. That is an error and not a
  // fallback to a request without a team, which would reach beyond the namespace asked for.
  Answer("GET", "/namespace/bare", Namespace("bare", ""));
  auto r = Run({"cluster", "compute-pool", "list", "--namespace", "bare"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: namespace \"bare\" does not belong to a team (no " + teamLabelKey() + " label)\n");

  // The service's 404 is wrapped in the namespace's name, so it can't be mistaken for a missing
  // pool u1.
  Answer("GET", "/namespace/gone", R"({"detail":"no such namespace"})", 404);
  auto missing = Run({"cluster", "compute-pool", "get", "u1", "--namespace", "gone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: looking up namespace \"gone\": tarnwell-web: HTTP 404: no such namespace\n");
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/namespace/bare", "GET /tarnwell/namespace/gone"}));
}

TEST_F(ComputePoolNetnsTest, GetSendsTheNamespaceTeam) {
  Answer("GET", "/namespace/ns-a", Namespace("ns-a", kTeam1));
  Answer("GET", "/compute-pools/u1", Data(kPool, "compute_pool"));
  // Giving both flags is fine when they agree, and the team is then sent once.
  auto r = Run({"cluster", "compute-pool", "get", "u1", "--namespace", "ns-a", "--team", kTeam1});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/namespace/ns-a",
                                                   "GET /tarnwell/compute-pools/u1?team=" + kTeam1}));
  EXPECT_NE(r.out.find("Compute Pool"), std::string::npos);
  // A single record labels its rows with the lower-case key, instance type, where the list has the
  // heading Instance Type.
  EXPECT_NE(r.out.find("instance type"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ns-a-gpu-a"), std::string::npos);
}

TEST_F(ComputePoolNetnsTest, CreateBodiesAndTeams) {
  // The two sizes and gpu_count are sent in each row, by default 0, 1 and 0. The other members
  // appear only when their flag is given, even with a false or zero value: --gpu=false sends
  // is_gpu false and --root-disk-size 0 sends 0. --shared-team is repeated and not split at
  // commas, so "a,b" and "c" make two entries. A namespace never enters the body; it shows only as
  // the team in the query.
  struct Case {
    std::vector<std::string> flags;
    // Decides whether a namespace reply is registered and whether two requests or one are
    // expected.
    bool namespaceLookup;
    std::string query;
    std::string body;
  } cases[] = {
      // A cluster pool: no team, no workload, the sizes always sent.
      {{}, false, "", R"({"gpu_count":0,"instance_type":"m1","max_size":1,"min_size":0,"name":"p1"})"},
      {{"--gpu=false", "--control-plane", "--root-disk-size", "0", "--min-size", "2", "--max-size", "4", "--gpu-count",
        "8"},
       false,
       "",
       R"({"gpu_count":8,"instance_type":"m1","is_control_plane":true,"is_gpu":false,"max_size":4,"min_size":2,)"
       R"("name":"p1","root_disk_size":0})"},
      {{"--namespace", "ns-a", "--workload", "general", "--shared-team", "a,b", "--shared-team", "c", "--gpu"},
       true,
       "workload=general&team=" + kTeam1,
       R"({"gpu_count":0,"instance_type":"m1","is_gpu":true,"max_size":1,"min_size":0,"name":"p1",)"
       R"("shared_teams":["a,b","c"]})"},
      {{"--team", kTeam1},
       false,
       "team=" + kTeam1,
       R"({"gpu_count":0,"instance_type":"m1","max_size":1,"min_size":0,"name":"p1"})"},
  };
  for (const auto& c : cases) {
    const auto mark = Mark();
    if (c.namespaceLookup) Answer("GET", "/namespace/ns-a", Namespace("ns-a", kTeam1));
    Answer("PUT", "/compute-pools", Data(kPool, "compute_pool"));
    std::vector<std::string> args = {"cluster", "compute-pool", "create", "--name", "p1", "--instance-type", "m1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto sent = Since(mark);
    // Pins the number of requests, so a needless lookup fails here, and also guards the calls to
    // back() below against an empty list.
    ASSERT_EQ(sent.size(), c.namespaceLookup ? 2u : 1u) << c.body;
    // Create is a PUT on the collection path, not a POST.
    EXPECT_EQ(sent.back().method + " " + sent.back().path, "PUT /tarnwell/compute-pools");
    EXPECT_EQ(sent.back().query, c.query);
    // Compared as raw text, so the sorted member order counts: a new member must be put in its
    // place in the expected string.
    EXPECT_EQ(sent.back().body, c.body);
    EXPECT_EQ(FirstLine(r.out), "Compute Pool created successfully");
    // This key occurs in the reply alone, so finding it shows that the service's record is printed
    // and not the flags.
    EXPECT_NE(r.out.find("ns-a-gpu-a"), std::string::npos);
  }
}

TEST_F(ComputePoolNetnsTest, UpdateSendsOnlyTheGivenMembers) {
  // A member is sent when its flag is given, even as 0 or an empty string, and with no flags the
  // PATCH still goes out with {}. The GPU type and memory travel as labels, whose values are
  // strings: 24576 becomes "24576", while gpu_count stays a number and a member of its own.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{"--gpu-vram-mb", "24576"}, R"({"labels":{"kx.gpu.vram-mb":"24576"}})"},
      {{"--gpu-count", "0", "--gpu-product-id", "", "--gpu-type", "nvidia-rtx-5090", "--gpu-vram-mb", "0"},
       R"({"gpu_count":0,"gpu_product_id":"","labels":{"kx.gpu.type":"nvidia-rtx-5090","kx.gpu.vram-mb":"0"}})"},
  };
  for (const auto& c : cases) {
    const auto mark = Mark();
    Answer("PATCH", "/compute-pools/u1", Data(kPool, "compute_pool"));
    std::vector<std::string> args = {"cluster", "compute-pool", "update", "u1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto sent = Since(mark);
    ASSERT_EQ(sent.size(), 1u);
    // The query is appended without a question mark, so any query at all would break the equality.
    EXPECT_EQ(sent[0].method + " " + sent[0].path + sent[0].query, "PATCH /tarnwell/compute-pools/u1");
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(FirstLine(r.out), "Compute Pool updated successfully");
  }
}

TEST_F(ComputePoolNetnsTest, DeleteShowsTheDeployAnswer) {
  // Delete is answered with the state of a job and not with the pool, hence the wording "deletion
  // started" and no claim that the pool is gone.
  const std::string deploy = R"({"success":true,"message":"deleting gpu-a","details":{"job":"j1"}})";
  // One reply for each of the two runs below, table and --json.
  Answer("DELETE", "/compute-pools/u1", Data(deploy, "deploy"));
  Answer("DELETE", "/compute-pools/u1", Data(deploy, "deploy"));
  auto table = Run({"cluster", "compute-pool", "delete", "u1"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(FirstLine(table.out), "Compute Pool deletion started");
  EXPECT_NE(table.out.find("deleting gpu-a"), std::string::npos) << table.out;
  auto json = Run({"cluster", "compute-pool", "delete", "u1", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The members come out sorted, details before message before success, although the reply had
  // them the other way round; the indent is two spaces and no heading is printed.
  EXPECT_EQ(json.out,
            "{\n  \"details\": {\n    \"job\": \"j1\"\n  },\n  \"message\": \"deleting gpu-a\",\n"
            "  \"success\": true\n}\n");
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"DELETE /tarnwell/compute-pools/u1", "DELETE /tarnwell/compute-pools/u1"}));
}

TEST_F(ComputePoolNetnsTest, ARefusedDeleteFails) {
  // No error status is set here: the refusal is told by success being false in the body. The
  // command must still exit with 1 and put the message on standard error.
  Answer("DELETE", "/compute-pools/u1", Data(R"({"success":false,"message":"pool in use"})", "deploy"));
  auto r = Run({"cluster", "compute-pool", "delete", "u1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(FirstLine(r.err), "Error: compute pool deletion failed: pool in use");
}

TEST_F(ComputePoolNetnsTest, SharedTeamsAddAndRemove) {
  Answer("PUT", "/compute-pools/u1/shared-teams/t2", Data(kPool, "compute_pool"));
  Answer("DELETE", "/compute-pools/u1/shared-teams/t2", Data(kPool, "compute_pool"));
  // Both verbs use the same path and differ in the method alone: add is a PUT, remove a DELETE.
  // Each gets the pool back and reports an update.
  for (const char* verb : {"add", "remove"}) {
    auto r = Run({"cluster", "compute-pool", "shared-teams", verb, "u1", "t2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FirstLine(r.out), "Compute Pool updated successfully");
  }
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"PUT /tarnwell/compute-pools/u1/shared-teams/t2",
                                                   "DELETE /tarnwell/compute-pools/u1/shared-teams/t2"}));
}

TEST_F(ComputePoolNetnsTest, CommandLineErrors) {
  // Missing flags are named together in one line and in alphabetical order, so instance-type
  // precedes name. Path arguments are checked under their own names: the last row faults the
  // team-id although its uid is valid.
  struct Case {
    std::vector<std::string> words;
    std::string firstLine;
  } cases[] = {
      {{"get"}, "Error: accepts 1 arg(s), received 0"},
      {{"delete", "a", "b"}, "Error: accepts 1 arg(s), received 2"},
      {{"shared-teams", "add", "u1"}, "Error: accepts 2 arg(s), received 1"},
      {{"create", "--name", "p"}, "Error: required flag(s) \"instance-type\" not set"},
      {{"create"}, "Error: required flag(s) \"instance-type\", \"name\" not set"},
      {{"create", "--name", "p", "--instance-type", "m", "--min-size", "x"},
       "Error: invalid argument \"x\" for \"--min-size\" flag: not a whole number"},
      {{"get", ".."}, "Error: invalid uid \"..\": it must not be empty, \".\" or \"..\""},
      {{"update", ""}, "Error: invalid uid \"\": it must not be empty, \".\" or \"..\""},
      {{"shared-teams", "remove", "u1", "."}, "Error: invalid team-id \".\": it must not be empty, \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "compute-pool"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << c.firstLine;
    // Only the first line is compared; what may follow it is left open.
    EXPECT_EQ(FirstLine(r.err), c.firstLine);
  }
  // Sent covers the whole test, so one check here speaks for all rows.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ComputePoolNetnsTest, AServiceErrorIsReported) {
  // With an error body that has a code, the code stands between the status and the message; a
  // reply with just a detail, as in the namespace test, has the colon right after the status.
  Answer("GET", "/compute-pools/u1", ErrorBody("forbidden", "needs compute-pools:admin"), 403);
  auto r = Run({"cluster", "compute-pool", "get", "u1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 403 forbidden: needs compute-pools:admin\n");

  // A garbled answer is one error line, for a record and for a page (the
  // generated parser names the operation).
  Answer("GET", "/compute-pools/u1", R"({"data":{"uid":)");
  Answer("GET", "/compute-pools", "<html>");
  // Both replies have status 200, so the failure comes from reading them: the first breaks off
  // inside the record, the second is no JSON at all.
  for (const auto& [words, prefix] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"cluster", "compute-pool", "get", "u1"}, "Error: decoding ComputePoolsGet response (HTTP 200): "},
           {{"cluster", "compute-pool", "list"}, "Error: decoding ComputePoolsList response (HTTP 200): "}}) {
    auto bad = Run(words);
    EXPECT_EQ(bad.status, 1);
    // The text after the prefix is the parser's own and is not pinned, but the whole message must
    // stay on one line.
    EXPECT_TRUE(bad.err.starts_with(prefix)) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
}

}  // namespace
}  // namespace zrk::cmd
