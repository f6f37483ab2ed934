// cluster inference-endpoint: the model source and request built from
// flags, and the four commands against the loopback cluster service.

#include "cmd/cluster/cluster_inferenceendpoint.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

// The create command and the handles of its flags.
struct Created {
  // Held by pointer so that the Command stays at one address when a Created is returned or moved.
  // The flag handles next to it were defined on that very object, and the tests hand both to the
  // function under test together.
  std::unique_ptr<cli::Command> cmd;
  InferenceCreateFlags flags;
};

// Sets each flag through Lookup and Set and never executes the command, so neither its run
// function nor a check for required flags takes part. That is why a case may leave out name or
// model-id and still reach the mapper it tests.
Created createWith(const std::vector<std::pair<const char*, const char*>>& given) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandSpec{.use = "create"});
  auto flags = defineInferenceCreateFlags(*cmd);
  for (const auto& [flag, value] : given) {
    auto* f = cmd->Flags().Lookup(flag);
    EXPECT_NE(f, nullptr) << flag;
    // EXPECT_NE records a failure but does not return, so a mistyped flag name is reported and
    // then skipped here instead of being called through a null pointer.
    if (f) {
      EXPECT_TRUE(f->Set(value)) << flag;
    }
  }
  return Created{std::move(cmd), flags};
}

// Each source type asks for one flag of its own and passes over those of the others: huggingface
// with an image given yields no container. No type at all means model_registry, an empty model-id
// counts as missing, and the type must match exactly, so "S3" and " s3" are both refused.
TEST(InferenceModelSourceTest, OneShapePerType) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> given;
    std::string want;  // the object, or the error text
  } cases[] = {
      {{}, R"(--model-id is required for model source type "model_registry")"},
      {{{"model-id", "m-1"}}, R"({"model_id":"m-1","type":"model_registry"})"},
      {{{"model-source-type", "huggingface"}, {"model-id", "Qwen/Qwen3"}, {"image", "ignored"}},
       R"({"model_id":"Qwen/Qwen3","type":"huggingface"})"},
      {{{"model-source-type", "huggingface"}, {"model-id", ""}},
       R"(--model-id is required for model source type "huggingface")"},
      {{{"model-source-type", "s3"}, {"model-id", "m"}}, "--storage-uri is required for model source type s3"},
      {{{"model-source-type", "s3"}, {"storage-uri", "s3://b/m"}}, R"({"storage_uri":"s3://b/m","type":"s3"})"},
      {{{"model-source-type", "custom"}}, "--image is required for model source type custom"},
      {{{"model-source-type", "custom"}, {"image", "reg/img:1"}},
       R"({"container":{"image":"reg/img:1"},"type":"custom"})"},
      {{{"model-source-type", "S3"}, {"storage-uri", "s3://b"}},
       R"(unknown model source type "S3" (model_registry, huggingface, s3, custom))"},
      {{{"model-source-type", " s3"}, {"storage-uri", "s3://b"}},
       R"(unknown model source type " s3" (model_registry, huggingface, s3, custom))"},
  };
  for (const auto& c : cases) {
    auto created = createWith(c.given);
    // The result is either the object or an error, and both are compared as text with `want`. The
    // object's members are expected in alphabetical order (model_id before type), so a new member
    // in a case has to be placed that way.
    auto got = inferenceModelSource(*created.cmd, created.flags);
    EXPECT_EQ(got ? json::Marshal(*got) : got.error().Text(), c.want);
  }
}

// A flag counts as given once it is set, even to an empty or zero value: gpu-count 0 yields
// sizing.gpus.num 0 and namespace "" stays in the body. The last case gives framework sklearn and
// expects no framework member, while CreateBodiesByKind expects vllm to be sent when no kind is
// named.
TEST(InferenceRequestObjectTest, OptionalMembersOnlyWhenGiven) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> given;
    std::string want;
  } cases[] = {
      {{{"name", "e1"}}, R"({"model_source":{},"name":"e1"})"},
      {{{"name", "e1"}, {"gpu-count", "0"}}, R"({"model_source":{},"name":"e1","sizing":{"gpus":{"num":0}}})"},
      {{{"name", "e1"}, {"cpu", "2"}, {"memory", "8Gi"}},
       R"({"model_source":{},"name":"e1","sizing":{"cpu":"2","memory":"8Gi"}})"},
      {{{"name", "e1"},
        {"namespace", ""},
        {"size-preset", "small"},
        {"configuration-preset", "cp"},
        {"compute-pool", "ns/pool"},
        {"credentials-secret", "creds"},
        {"framework", "sklearn"}},
       R"({"compute_pool":"ns/pool","configuration_preset":"cp","credentials_secret":"creds","model_source":{},"name":"e1","namespace":"","size_preset":"small"})"},
  };
  for (const auto& c : cases) {
    auto created = createWith(c.given);
    // The model source is passed in ready made. An empty object stands in for it, hence
    // "model_source":{} in each expected text, and these cases do not depend on the rules for
    // source types.
    EXPECT_EQ(json::Marshal(inferenceRequestObject(*created.cmd, created.flags, json::Value::object())), c.want);
  }
}

// ---- the built program against the cluster's service ----------------------

constexpr const char* kTeamID = "0a1b2c3d-0000-4000-8000-00000000abcd";
// The one record that the answers in this fixture carry. The tests look for its uid and url in the
// output, so a change to either has to be made in those checks too.
constexpr const char* kEndpoint =
    R"({"uid":"ie-1","name":"e1","namespace":"team-a","owner":"u","url":"https://e1.example","kind":"predictive","model_source":{"type":"model_registry","model_id":"m-1"},"sizing":{},"status":{"phase":"Ready"},"observability":{},"cost_estimate":{},"created_at":"2026-12-01T10:00:00Z","labels":{},"stopped":false})";

class InferenceEndpointNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // A single record comes wrapped in a data object. The list answers put the same record inside an
  // array, so they build their text themselves.
  std::string data() const { return std::string(R"({"data":)") + kEndpoint + "}"; }
};

TEST_F(InferenceEndpointNetnsTest, CreateBodiesByKind) {
  // Five runs follow: two cases and the --json run post to /kserve/deployments, two cases with
  // --kind llm post to /kserve/deployments/llm. Four answers on each path cover them; a further
  // case may need this count raised.
  for (int i = 0; i < 4; ++i) {
    Answer("POST", "/kserve/deployments", data(), 201);
    Answer("POST", "/kserve/deployments/llm", data(), 201);
  }
  struct Case {
    std::vector<std::string> flags;
    // The question mark is always part of it, as the check below joins path and query with one. A
    // request without a query therefore ends in a bare "?".
    std::string line;  // method, path and query
    std::string body;
  } cases[] = {
      {{"--model-id", "m-1"},
       "POST /tarnwell/kserve/deployments?",
       R"({"model_source":{"model_id":"m-1","type":"model_registry"},"name":"e1"})"},
      {{"--model-source-type", "huggingface", "--model-id", "Qwen/Qwen3", "--framework", "vllm", "--gpu-count", "0",
        "--namespace", "", "--team", kTeamID},
       "POST /tarnwell/kserve/deployments?team=" + std::string(kTeamID),
       R"({"framework":"vllm","model_source":{"model_id":"Qwen/Qwen3","type":"huggingface"},"name":"e1","namespace":"","sizing":{"gpus":{"num":0}}})"},
      {{"--kind", "llm", "--model-source-type", "s3", "--storage-uri", "s3://b/m", "--framework", "vllm", "--cpu", "4",
        "--compute-pool", "shared/gpu"},
       "POST /tarnwell/kserve/deployments/llm?",
       R"({"compute_pool":"shared/gpu","model_source":{"storage_uri":"s3://b/m","type":"s3"},"name":"e1","sizing":{"cpu":"4"}})"},
      {{"--kind", "llm", "--model-source-type", "custom", "--image", "reg/img:1", "--size-preset", "",
        "--credentials-secret", "creds", "--configuration-preset", "cp"},
       "POST /tarnwell/kserve/deployments/llm?",
       R"({"configuration_preset":"cp","credentials_secret":"creds","model_source":{"container":{"image":"reg/img:1"},"type":"custom"},"name":"e1","size_preset":""})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "inference-endpoint", "create", "--name", "e1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Inference Endpoint created successfully");
    EXPECT_NE(r.out.find("https://e1.example"), std::string::npos);
    // Requests add up over the whole test, so the last one belongs to the run just made. The
    // assertion comes first because back() on an empty vector is undefined.
    auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().method + " " + sent.back().path + "?" + sent.back().query, c.line);
    EXPECT_EQ(sent.back().body, c.body);
  }
  // With --json, standard output has to be the record alone: it opens with an indented object and
  // the success line is left out, so that a program can parse it.
  auto js = Run({"cluster", "inference-endpoint", "create", "--name", "e1", "--model-id", "m-1", "--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out.substr(0, 2), "{\n");
  EXPECT_NE(js.out.find("\"uid\": \"ie-1\""), std::string::npos);
  EXPECT_EQ(js.out.find("created successfully"), std::string::npos);
}

// The model source is checked before the kind: with kind "batch" and source type "pvc" both wrong,
// the error is about the source type. "LLM" shows that the kind is matched by exact case.
TEST_F(InferenceEndpointNetnsTest, LocalChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {{}, "Error: --model-id is required for model source type \"model_registry\"\n"},
      {{"--kind", "LLM", "--model-id", "m"}, "Error: unknown endpoint kind \"LLM\" (predictive, llm)\n"},
      {{"--kind", "batch", "--model-source-type", "pvc"},
       "Error: unknown model source type \"pvc\" (model_registry, huggingface, s3, custom)\n"},
      {{"--model-source-type", "s3", "--storage-uri", ""},
       "Error: --storage-uri is required for model source type s3\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "inference-endpoint", "create", "--name", "e1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  auto noName = Run({"cluster", "inference-endpoint", "create", "--model-id", "m"});
  EXPECT_EQ(noName.status, 1);
  EXPECT_EQ(noName.err.substr(0, noName.err.find('\n')), "Error: required flag(s) \"name\" not set");
  auto noArg = Run({"cluster", "inference-endpoint", "get"});
  EXPECT_EQ(noArg.status, 1);
  EXPECT_EQ(noArg.err.substr(0, noArg.err.find('\n')), "Error: accepts 1 arg(s), received 0");
  // Covers every run above at once, the ones with a missing flag or argument included. Sent()
  // holds only requests below /tarnwell, so this says nothing about the cluster look-up.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(InferenceEndpointNetnsTest, ListGetDelete) {
  // These answers have no has_more, so the walk goes by total_pages: page 1 of 2 makes the program
  // ask for page 2, and that one ends it. Answers on one path are used in the order queued, so the
  // first two serve the first list run and the next two serve one run each.
  Answer("GET", "/kserve/deployments",
         R"({"data":[)" + std::string(kEndpoint) +
             R"(],"pagination":{"current_page_size":1,"page_size":1,"total_pages":2}})");
  Answer("GET", "/kserve/deployments",
         R"({"data":[],"pagination":{"current_page_size":0,"page_size":1,"total_pages":2}})");
  Answer("GET", "/kserve/deployments", R"({"data":[],"pagination":{"current_page_size":0,"page_size":20}})");
  Answer("GET", "/kserve/deployments", R"({"data":[],"pagination":{"current_page_size":0,"page_size":20}})");
  Answer("GET", "/kserve/deployments/ie-1", data());
  // Queued on the fake directly, because Answer() would add a JSON content type to a 204 that has
  // no body. The path therefore needs its /tarnwell prefix written out.
  Fake().On("DELETE", "/tarnwell/kserve/deployments/ie-1", testkit::Answer{204, {}, ""});

  // The extra word "stray" is accepted and leaves no trace in the requests checked at the end.
  auto list = Run({"cluster", "inference-endpoint", "list", "stray", "--team", kTeamID});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Inference Endpoints"), std::string::npos);
  EXPECT_LT(list.out.find("Uid"), list.out.find("Name"));
  EXPECT_LT(list.out.find("Name"), list.out.find("Namespace"));
  EXPECT_LT(list.out.find("Namespace"), list.out.find("Status"));
  EXPECT_NE(list.out.find("ie-1"), std::string::npos);
  // An empty list is a success: the notice goes to standard error and standard output stays empty.
  // With -j the output is an empty array instead, so a reader still gets valid JSON.
  auto empty = Run({"cluster", "inference-endpoint", "list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "No inference endpoints found.\n");
  auto emptyJS = Run({"cluster", "inference-endpoint", "list", "-j"});
  EXPECT_EQ(emptyJS.out, "[]\n");
  auto get = Run({"cluster", "inference-endpoint", "get", "ie-1"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("Inference Endpoint"), std::string::npos);
  EXPECT_NE(get.out.find("created at"), std::string::npos);
  auto del = Run({"cluster", "inference-endpoint", "delete", "ie-1"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "Inference Endpoint deleted successfully\n");
  // Here the team follows the page in the query. Only the first list run was given --team, so only
  // its two page requests carry it.
  const std::string team = "&team=" + std::string(kTeamID);
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "GET /tarnwell/kserve/deployments?page=1" + team,
                             "GET /tarnwell/kserve/deployments?page=2" + team,
                             "GET /tarnwell/kserve/deployments?page=1",
                             "GET /tarnwell/kserve/deployments?page=1",
                             "GET /tarnwell/kserve/deployments/ie-1",
                             "DELETE /tarnwell/kserve/deployments/ie-1",
                         }));
}

}  // namespace
}  // namespace zrk::cmd
