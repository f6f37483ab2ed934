// cluster nim and cluster dynamo: the create requests built from flags, and
// the four commands of each group against the loopback cluster service.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_dynamo.hpp"
#include "cmd/cluster/cluster_nim.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {
namespace {

// Checks the nim and dynamo commands at two levels. The first tests declare a create command's
// flags in process, set them from typed text and compare the encoded request, or the refusal, with
// a table row. The later tests run the built program against the fake service and check its output
// and the requests logged. In those, replies must be queued before the run that takes them, and
// the log adds up over the test.
struct FlagCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> given;  // flag, value as typed
  // The test for out-of-range rates stores something else here: the rate as the error message
  // prints it, such as 1e+39.
  std::string want;                                        // the body
};

// A create command with only its own flags, and the handles its flags'
// declaration gave.
template <class Flags>
struct NimDynamoCreated {
  // Owned here so that the command lives as long as the handles beside it. Moving the pointer
  // leaves the command itself at the same address.
  std::unique_ptr<cli::Command> cmd;
  Flags flags;
};

// The create command with the flags of c given as on a command line.
template <class Define>
auto nimDynamoCreateWith(Define define, const FlagCase& c) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandSpec{.use = "create"});
  // Has to come before the loop, since it declares the flags that Lookup then finds.
  auto flags = define(*cmd);
  for (const auto& [flag, value] : c.given) {
    auto* f = cmd->Flags().Lookup(flag);
    EXPECT_NE(f, nullptr) << flag;
    // A misspelt flag is recorded as a failure and skipped instead of being dereferenced.
    // ASSERT_NE would not compile here, because gtest's fatal macros return without a value and
    // this function returns one.
    if (f) {
      EXPECT_TRUE(f->Set(value)) << flag;
    }
  }
  return NimDynamoCreated<decltype(flags)>{std::move(cmd), flags};
}

TEST(NimCreateRequestTest, AlwaysSentAndGivenMembers) {
  // Members in the record's key order; name and version around the rest.
  const std::string head = R"({"catalog_id":"meta-llama3",)";
  // The bodies are compared as text with their keys in alphabetical order, so the pieces are cut
  // where a case adds members. For example, storage falls between replicas and version, which is
  // why each row writes the version itself.
  const std::string ingress = R"("ingress":{"auth":{"mode":"user-token"},"type":"public"},"name":"llm1",)";
  const std::string fixed =
      ingress + R"("pin_digest":false,"platform":"standalone","precache":false,"replicas":{"maximum":1,"minimum":1})";
  const std::vector<std::pair<const char*, const char*>> base = {
      {"catalog-id", "meta-llama3"}, {"version", "1.2"}, {"name", "llm1"}};
  // Adds the flags of one case after the three required ones, working on a copy so that base stays
  // the same for the next row.
  auto with = [&](std::vector<std::pair<const char*, const char*>> more) {
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Ingress, pin_digest, platform, precache and replicas are sent even when no flag sets them. The
  // storage object appears once either of its flags is typed and holds only those typed, an empty
  // cache size included. A typed zero is kept too: --replicas-min 0 gives "minimum":0.
  const FlagCase cases[] = {
      {"required only", base, head + fixed + R"(,"version":"1.2"})"},
      {"storage class alone", with({{"storage-class", "fast"}}),
       head + fixed + R"(,"storage":{"storage_class":"fast"},"version":"1.2"})"},
      {"both storage members, empty cache size", with({{"cache-size", ""}, {"storage-class", "fast"}}),
       head + fixed + R"(,"storage":{"cache_size":"","storage_class":"fast"},"version":"1.2"})"},
      {"precache, pin digest false", with({{"precache", "true"}, {"pin-digest", "false"}}),
       head + ingress +
           R"("pin_digest":false,"platform":"standalone","precache":true,"replicas":{"maximum":1,"minimum":1},"version":"1.2"})"},
      {"everything",
       with({{"platform", "kserve"},
             {"replicas-min", "0"},
             {"replicas-max", "3"},
             {"ingress-type", "metallb"},
             {"ingress-auth", "none"},
             {"pin-digest", "true"},
             {"namespace", ""},
             {"profile", "tp2"},
             {"compute-pool", "shared/gpu"},
             {"cache-size", "50Gi"}}),
       R"({"catalog_id":"meta-llama3","compute_pool":"shared/gpu","ingress":{"auth":{"mode":"none"},"type":"metallb"},"name":"llm1","namespace":"","pin_digest":true,"platform":"kserve","precache":false,"profile":"tp2","replicas":{"maximum":3,"minimum":0},"storage":{"cache_size":"50Gi"},"version":"1.2"})"},
  };
  for (const auto& c : cases) {
    auto created = nimDynamoCreateWith(defineNimCreateFlags, c);
    EXPECT_EQ(json::Encode(nimCreateFromFlags(*created.cmd, created.flags)), c.want) << c.name;
  }
}

TEST(DynamoCreateRequestTest, AlwaysSentAndGivenMembers) {
  // Four members are always sent: auto_apply, backend, name and search_strategy. The sla and
  // workload objects appear only when one of their own flags is typed, so --ttft 0 gives
  // "sla":{"ttft":0} and not a missing object. The router mode keeps its capitals.
  const FlagCase cases[] = {
      {"name only", {{"name", "d1"}}, R"({"auto_apply":false,"backend":"auto","name":"d1","search_strategy":"rapid"})"},
      {"ttft zero",
       {{"name", "d1"}, {"ttft", "0"}},
       R"({"auto_apply":false,"backend":"auto","name":"d1","search_strategy":"rapid","sla":{"ttft":0}})"},
      {"request rate alone",
       {{"name", "d1"}, {"request-rate", "2.5"}},
       R"({"auto_apply":false,"backend":"auto","name":"d1","search_strategy":"rapid","workload":{"request_rate":2.5}})"},
      {"router mode as typed",
       {{"name", "d1"}, {"router-mode", "Round-Robin"}},
       R"({"auto_apply":false,"backend":"auto","name":"d1","router_mode":"Round-Robin","search_strategy":"rapid"})"},
      {"everything",
       {{"name", "d1"},
        {"model", "Qwen/Qwen3-0.6B"},
        {"backend", "vllm"},
        {"search-strategy", "thorough"},
        {"auto-apply", "true"},
        {"namespace", "ns1"},
        {"ttft", "200"},
        {"itl", "20"},
        {"isl", "1024"},
        {"osl", "256"},
        {"request-rate", "0.5"},
        {"concurrency", "8"},
        {"configuration-preset", "p1"},
        {"compute-pool", "gpu"},
        {"frontend-compute-pool", "cpu"},
        {"router-mode", "kv"}},
       R"({"auto_apply":true,"backend":"vllm","compute_pool":"gpu","configuration_preset":"p1","frontend_compute_pool":"cpu","model":"Qwen/Qwen3-0.6B","name":"d1","namespace":"ns1","router_mode":"kv","search_strategy":"thorough","sla":{"itl":20,"ttft":200},"workload":{"concurrency":8,"isl":1024,"osl":256,"request_rate":0.5}})"},
  };
  for (const auto& c : cases) {
    auto created = nimDynamoCreateWith(defineDynamoCreateFlags, c);
    auto req = dynamoCreateFromFlags(*created.cmd, created.flags);
    // The dynamo builder can refuse its flags, unlike the nim one, which returns the request
    // directly. The result has to be checked before it is dereferenced below.
    ASSERT_TRUE(req) << c.name << ": " << req.error().Text();
    EXPECT_EQ(json::Encode(*req), c.want) << c.name;
  }
}

// A rate a 32-bit float cannot hold is refused, named as the flag shows it.
TEST(DynamoCreateRequestTest, RequestRateOutOfFloatRange) {
  // A double can hold 1e39, so setting the flag succeeds and the refusal has to come when the
  // request is built. The printed limits are those of a finite 32-bit float, and -3.5e38 lies just
  // beyond the lower one. The number is shown in a normal form, not as typed: inf becomes +Inf.
  const FlagCase cases[] = {
      {"huge", {{"name", "d1"}, {"request-rate", "1e39"}}, "1e+39"},
      {"huge negative", {{"name", "d1"}, {"request-rate", "-3.5e38"}}, "-3.5e+38"},
      {"infinite", {{"name", "d1"}, {"request-rate", "inf"}}, "+Inf"},
      {"not a number", {{"name", "d1"}, {"request-rate", "NaN"}}, "NaN"},
  };
  for (const auto& c : cases) {
    auto created = nimDynamoCreateWith(defineDynamoCreateFlags, c);
    auto refused = dynamoCreateFromFlags(*created.cmd, created.flags);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().Text(), "invalid argument \"" + c.want +
                                          "\" for \"--request-rate\" flag: "
                                          "out of range (-3.4028234663852886e+38 to 3.4028234663852886e+38)")
        << c.name;
  }
}

// ---- the built program against the cluster's service ----------------------

constexpr const char* kNimDynamoTeamID = "0a1b2c3d-0000-4000-8000-00000000abcd";
// One bare record, which the tests wrap either in page() for a list or in a data member for get
// and create.
constexpr const char* kNim =
    R"({"uid":"n-1","name":"llm1","namespace":"team-a","catalog_id":"meta-llama3","image":"nvcr.io/nim/llama3","version":"1.2","replicas":{"minimum":1,"maximum":1},"ready":true})";
constexpr const char* kDynamo =
    R"({"uid":"d-1","name":"d1","namespace":"team-a","model":"Qwen/Qwen3-0.6B","backend":"vllm","phase":"Profiling","search_strategy":"rapid","auto_apply":false})";

// Inserts items unchanged between the brackets: an empty string gives an empty data array, and
// several records would need their own commas. The more flag becomes has_more, which decides
// whether the command asks for another page.
std::string page(const std::string& items, bool more, int n) {
  return R"({"data":[)" + items + R"(],"pagination":{"current_page_size":1,"has_more":)" + (more ? "true" : "false") +
         R"(,"page":)" + std::to_string(n) + R"(,"page_size":1}})";
}

class DeploymentsNetnsTest : public clustertest::ClusterCommandNetnsTest {};

TEST_F(DeploymentsNetnsTest, NimListWalksEveryPage) {
  Answer("GET", "/nim/deployments", page(kNim, true, 1));
  // This record lacks ready and has an empty replicas object, so the table also has to cope with
  // rows whose members differ.
  Answer(
      "GET", "/nim/deployments",
      page(
          R"({"uid":"n-2","name":"llm2","namespace":"team-b","catalog_id":"c","image":"i","version":"2","replicas":{}})",
          false, 2));
  // The extra word "stray" does no harm: the list still succeeds, and the word shows up in neither
  // request below.
  auto r = Run({"cluster", "nim", "list", "--team", kNimDynamoTeamID, "stray"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The team goes to the service as a query parameter, after the page, and has to be repeated on
  // the second page.
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/nim/deployments?page=1&team=" + std::string(kNimDynamoTeamID),
                                      "GET /tarnwell/nim/deployments?page=2&team=" + std::string(kNimDynamoTeamID)}));
  EXPECT_NE(r.out.find("NIM Deployments"), std::string::npos);
  // The preferred columns lead: uid, name, namespace.
  const auto header = r.out.find("Uid");
  ASSERT_NE(header, std::string::npos) << r.out;
  EXPECT_LT(header, r.out.find("Name"));
  EXPECT_LT(r.out.find("Name"), r.out.find("Namespace"));
  // The key catalog_id becomes the heading Catalog Id. It would come first in alphabetical order,
  // so this shows that the preferred columns really are moved ahead.
  EXPECT_LT(r.out.find("Namespace"), r.out.find("Catalog Id"));
  for (const char* want : {"n-1", "llm1", "team-a", "n-2", "llm2", "team-b"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want;
}

TEST_F(DeploymentsNetnsTest, EmptyListsAndJSON) {
  Answer("GET", "/nim/deployments", page("", false, 1));
  // Two replies wait on the dynamo path: the empty page goes to the --json run and the next one,
  // with a record, to the table run. The nim reply has its own path and does not disturb that
  // order.
  Answer("GET", "/dynamo/deployments", page("", false, 1));
  Answer("GET", "/dynamo/deployments", page(kDynamo, false, 1));
  auto nim = Run({"cluster", "nim", "list"});
  ASSERT_EQ(nim.status, 0) << nim.err;
  EXPECT_EQ(nim.out, "");
  // An empty list is a success. The notice goes to standard error, and the --json run below prints
  // an empty array instead.
  EXPECT_EQ(nim.err, "No nim deployments found.\n");
  auto dyn = Run({"cluster", "dynamo", "list", "--json"});
  ASSERT_EQ(dyn.status, 0) << dyn.err;
  EXPECT_EQ(dyn.out, "[]\n");
  auto one = Run({"cluster", "dynamo", "list"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_LT(one.out.find("Uid"), one.out.find("Name"));
  // Alphabetical order would put Auto Apply first, so finding it after Name shows the preferred
  // columns at work here too.
  EXPECT_LT(one.out.find("Name"), one.out.find("Auto Apply"));
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/nim/deployments?page=1", "GET /tarnwell/dynamo/deployments?page=1",
                                      "GET /tarnwell/dynamo/deployments?page=1"}));
}

TEST_F(DeploymentsNetnsTest, GetAndDelete) {
  Answer("GET", "/nim/deployments/n-1", std::string(R"({"data":)") + kNim + "}");
  Answer("GET", "/dynamo/deployments/d-1", std::string(R"({"data":)") + kDynamo + "}");
  // On takes the full path, including the /tarnwell prefix that Answer puts in front by itself.
  Fake().On("DELETE", "/tarnwell/nim/deployments/n-1", testkit::Answer{204, {}, ""});
  Fake().On("DELETE", "/tarnwell/dynamo/deployments/d-1", testkit::Answer{204, {}, ""});
  auto nim = Run({"cluster", "nim", "get", "n-1"});
  ASSERT_EQ(nim.status, 0) << nim.err;
  EXPECT_NE(nim.out.find("NIM Deployment"), std::string::npos);
  // The view of a single record writes its labels in lower case, whereas the list has the heading
  // "Catalog Id".
  EXPECT_NE(nim.out.find("catalog id"), std::string::npos);
  EXPECT_NE(nim.out.find("nvcr.io/nim/llama3"), std::string::npos);
  // The short -j asks for the same JSON output as --json. The space after the colon in the text
  // searched for shows that the output is laid out for reading, not compact.
  auto dyn = Run({"cluster", "dynamo", "get", "d-1", "-j"});
  ASSERT_EQ(dyn.status, 0) << dyn.err;
  EXPECT_NE(dyn.out.find("\"phase\": \"Profiling\""), std::string::npos) << dyn.out;
  auto delNim = Run({"cluster", "nim", "delete", "n-1"});
  // The 204 reply carries no body, so this line cannot come from the service.
  EXPECT_EQ(delNim.out, "NIM Deployment deleted successfully\n");
  auto delDyn = Run({"cluster", "dynamo", "delete", "d-1", "--team", kNimDynamoTeamID});
  EXPECT_EQ(delDyn.out, "Dynamo Deployment deleted successfully\n");
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/nim/deployments/n-1", "GET /tarnwell/dynamo/deployments/d-1",
                                      "DELETE /tarnwell/nim/deployments/n-1",
                                      "DELETE /tarnwell/dynamo/deployments/d-1?team=" + std::string(kNimDynamoTeamID)}));

  // Counts and required flags are the parser's; nothing is sent.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // False runs the command without a cluster; one row below needs that to get its error.
    bool cluster = true;
  } refused[] = {
      {{"cluster", "nim", "get"}, "Error: accepts 1 arg(s), received 0"},
      {{"cluster", "dynamo", "delete"}, "Error: accepts 1 arg(s), received 0"},
      {{"cluster", "nim", "delete", "a", "b"}, "Error: accepts 1 arg(s), received 2"},
      {{"cluster", "nim", "create", "--name", "x"}, "Error: required flag(s) \"catalog-id\", \"version\" not set"},
      {{"cluster", "dynamo", "create"}, "Error: required flag(s) \"name\" not set"},
      {{"cluster", "dynamo", "list"}, "Error: required flag(s) \"cluster\" not set", false},
      {{"cluster", "dynamo", "create", "--name", "x", "--ttft", "fast"},
       "Error: invalid argument \"fast\" for \"--ttft\" flag: not a whole number"},
  };
  for (const auto& c : refused) {
    auto r = Run(c.args, std::nullopt, c.cluster);
    EXPECT_EQ(r.status, 1) << c.err;
    // Compares the first line alone, so any text after the error does not matter. Without a
    // newline find returns npos, and substr then takes the whole string.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
  }
  // The two gets and two deletes above make 4; the refused commands added nothing.
  EXPECT_EQ(Sent().size(), 4u);
}

TEST_F(DeploymentsNetnsTest, CreateSendsTheBodyAndRendersTheResult) {
  Answer("POST", "/nim/deployments", std::string(R"({"data":)") + kNim + "}", 201);
  // Queued twice because two dynamo creates follow, one shown as text and one as JSON.
  Answer("POST", "/dynamo/deployments", std::string(R"({"data":)") + kDynamo + "}", 201);
  Answer("POST", "/dynamo/deployments", std::string(R"({"data":)") + kDynamo + "}", 201);
  auto nim = Run({"cluster", "nim", "create", "--catalog-id", "meta-llama3", "--version", "1.2", "--name", "llm1",
                  "--team", kNimDynamoTeamID});
  ASSERT_EQ(nim.status, 0) << nim.err;
  EXPECT_EQ(nim.out.substr(0, nim.out.find('\n')), "NIM Deployment created successfully");
  EXPECT_NE(nim.out.find("nvcr.io/nim/llama3"), std::string::npos);
  auto dyn = Run({"cluster", "dynamo", "create", "--name", "d1", "--request-rate", "2.5"});
  ASSERT_EQ(dyn.status, 0) << dyn.err;
  EXPECT_EQ(dyn.out.substr(0, dyn.out.find('\n')), "Dynamo Deployment created successfully");
  auto js = Run({"cluster", "dynamo", "create", "--name", "d1", "-j"});
  ASSERT_EQ(js.status, 0) << js.err;
  // With -j the JSON object has to start at the first character, with no success line before it,
  // so that the output can be parsed as it stands.
  EXPECT_EQ(js.out.substr(0, 2), "{\n");
  EXPECT_EQ(js.out.find("created successfully"), std::string::npos);

  auto sent = Sent();
  // The entries below are read by index in the order of the runs: 0 is the nim create and 1 the
  // first dynamo create. A wrong count therefore has to stop the test first.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method + " " + sent[0].path + "?" + sent[0].query,
            "POST /tarnwell/nim/deployments?team=" + std::string(kNimDynamoTeamID));
  EXPECT_EQ(
      sent[0].body,
      R"({"catalog_id":"meta-llama3","ingress":{"auth":{"mode":"user-token"},"type":"public"},"name":"llm1","pin_digest":false,"platform":"standalone","precache":false,"replicas":{"maximum":1,"minimum":1},"version":"1.2"})");
  // The question mark is added by the test itself, so a request without a query ends in a bare
  // one. No --team was typed, and so no team was sent.
  EXPECT_EQ(sent[1].path + "?" + sent[1].query, "/tarnwell/dynamo/deployments?");
  EXPECT_EQ(
      sent[1].body,
      R"({"auto_apply":false,"backend":"auto","name":"d1","search_strategy":"rapid","workload":{"request_rate":2.5}})");
}

// --profile of nim create is the NIM profile; the configuration profile
// stays the active one.
TEST_F(DeploymentsNetnsTest, NimProfileIsNoConfigurationProfile) {
  Answer("POST", "/nim/deployments", std::string(R"({"data":)") + kNim + "}", 201);
  auto r =
      Run({"cluster", "nim", "create", "--catalog-id", "c", "--version", "1", "--name", "llm1", "--profile", "tp2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The check looks at the body sent, because the prepared reply has no profile member and the
  // output could not show whether the flag arrived.
  EXPECT_NE(Only().body.find(R"("profile":"tp2")"), std::string::npos);
}

// A uid that cannot be a path segment is refused as every other family
// refuses it: before the cluster is looked up, so nothing reaches the fake.
TEST_F(DeploymentsNetnsTest, DotPathArgumentsAreRefusedBeforeTheClusterLookUp) {
  // Taken as a starting point, so that the comparison at the end holds whatever requests came
  // before. An equal count also rules out a request made just to find the cluster.
  const size_t before = fake_->RequestCount();
  for (const char* uid : {"..", ".", ""}) {
    const std::string want = "Error: invalid uid \"" + std::string(uid) + "\": it must not be empty, \".\" or \"..\"\n";
    EXPECT_EQ(Run({"cluster", "compute-pool", "get", uid}).err, want);  // the refusal the others give
    for (const char* family : {"nim", "dynamo", "inference-endpoint"}) {
      // Three uids, three families and two verbs make 18 runs, each of which must give the same
      // text as the compute-pool command.
      for (const char* verb : {"get", "delete"}) {
        // Names the family, verb and uid when a check fails, as the expectations below do not
        // print them.
        SCOPED_TRACE(std::string(family) + " " + verb + " \"" + uid + "\"");
        auto r = Run({"cluster", family, verb, uid});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out, "");
      }
    }
  }
  EXPECT_EQ(fake_->RequestCount(), before);
}

TEST_F(DeploymentsNetnsTest, ServiceErrorsReachTheUser) {
  // Two shapes of error body are covered. An error object adds its code after the status, as in
  // "HTTP 409 conflict: name taken", while a plain detail string follows the status directly.
  Answer("POST", "/nim/deployments", R"({"error":{"code":"conflict","message":"name taken"}})", 409);
  Answer("GET", "/dynamo/deployments/d-9", R"({"detail":"Deployment not found"})", 404);
  // No status is given, so the reply goes out as 200, as the message checked at the end shows. The
  // failure is therefore one of decoding, not an HTTP error.
  Answer("GET", "/nim/deployments", "{not json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cluster", "nim", "create", "--catalog-id", "c", "--version", "1", "--name", "llm1"},
       "Error: tarnwell-web: HTTP 409 conflict: name taken\n"},
      {{"cluster", "dynamo", "get", "d-9"}, "Error: tarnwell-web: HTTP 404: Deployment not found\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  auto garbled = Run({"cluster", "nim", "list"});
  EXPECT_EQ(garbled.status, 1);
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test. The wording after the prefix is left open, but it must not run over several lines.
  EXPECT_EQ(garbled.err.rfind("Error: decoding NimListDeployments response (HTTP 200): ", 0), 0u) << garbled.err;
  EXPECT_EQ(std::count(garbled.err.begin(), garbled.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace zrk::cmd
