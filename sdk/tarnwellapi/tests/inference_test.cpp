// The inference area of the generated client: NIM, KServe, Dynamo and the
// cross-kind views. Only what this area adds to the cluster area is tested
// here: bodiless POSTs, the required query parameter, operations without a
// parameter record, the model-source and preset unions, nullable and
// single-precision members and its special statuses.

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/inference.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// Checks both ends of the generated client without sending anything. Builders turn parameter
// records and body structs into an http::Request, whose method, URL, headers and body are compared
// with literal text. Parsers take a canned reply and expose typed members, while the union tests
// in between store JSON in a wrapper and read it back by type. Most tests are tables whose rows
// call the builder or encoder while the table is initialised, so the records must be filled in
// before it. Results are asserted before they are dereferenced, because a failed one has no value
// to look at.
TEST(TarnwellInferenceRequest, RoutesAndQueries) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, want;
  };
  KserveInferenceLogsParams logs;
  logs.NLines = 100;
  InferenceListDeploymentsParams views;
  views.Team = "t1";
  views.Kind = InferenceListDeploymentsParamsKindNim;
  InferenceGetSuggestedConfigurationsParams onlyModel;
  onlyModel.Model = "m1";
  // Left untouched, so Model is its default empty text. A record that exists yields "?model=",
  // while the null pointer in the "no record" row yields no query at all.
  InferenceGetSuggestedConfigurationsParams emptyModel;
  // The URL lists model, revision, kind, the reverse of the assignments here, so the order comes
  // from the builder. The model text also pins query escaping: "org/m 1" becomes org%2Fm+1,
  // whereas a space in a path segment becomes %20, as in llama%203.
  InferenceGetSuggestedConfigurationsParams full;
  full.Kind = InferenceGetSuggestedConfigurationsParamsKind("dynamo");
  full.Revision = "r1";
  full.Model = "org/m 1";
  KserveListRuntimeCatalogParams catalog;
  catalog.Cursor = "c1";
  catalog.Page = 2;
  DynamoListDeploymentsParams dyn;
  dyn.Team = "t1";
  dyn.Cursor = "c1";
  dyn.Page = 2;
  // The builders read the records through pointers while this table is being initialised. A member
  // assigned after this point would not reach any URL.
  Case cases[] = {
      {"logs", NewKserveInferenceLogsRequest(kServer, "u1", &logs), "GET", "kserve/deployments/u1:logs?n_lines=100"},
      {"views", NewInferenceListDeploymentsRequest(kServer, &views), "GET", "inference/deployments?kind=nim&team=t1"},
      // The required model goes first whenever a record is given, also when empty.
      {"model only", NewInferenceGetSuggestedConfigurationsRequest(kServer, &onlyModel), "GET",
       "inference/suggested-configurations?model=m1"},
      {"empty model", NewInferenceGetSuggestedConfigurationsRequest(kServer, &emptyModel), "GET",
       "inference/suggested-configurations?model="},
      {"full", NewInferenceGetSuggestedConfigurationsRequest(kServer, &full), "GET",
       "inference/suggested-configurations?model=org%2Fm+1&revision=r1&kind=dynamo"},
      {"no record", NewInferenceGetSuggestedConfigurationsRequest(kServer, nullptr), "GET",
       "inference/suggested-configurations"},
      {"runtime catalogue", NewKserveListRuntimeCatalogRequest(kServer, &catalog), "GET",
       "kserve/runtimes/catalog?page=2&cursor=c1"},
      {"dynamo list", NewDynamoListDeploymentsRequest(kServer, &dyn), "GET",
       "dynamo/deployments?page=2&cursor=c1&team=t1"},
      {"two path segments", NewNimSetVersionPolicyRequest(kServer, "nv/idia", "llama 3", "1.0", nullptr, {}), "POST",
       "nim/catalog/nv%2Fidia/llama%203/versions/1.0/policy"},
      {"promote", NewKservePromoteInferenceRequest(kServer, "a/b", nullptr, {}), "POST",
       "kserve/deployments/a%2Fb:promote"},
  };
  for (auto& c : cases) {
    // The error text is evaluated only when the assertion fails, so a successful result is never
    // asked for an error. A failure here ends the whole test, which keeps the dereferences below
    // valid.
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    // The whole text is compared, so parameter order and escaping count as much as the values. The
    // expected paths have no leading slash and are appended directly to kServer.
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
  }
}

TEST(TarnwellInferenceRequest, PostsWithoutBodyAndOperationsWithoutRecord) {
  // POSTs that carry nothing: no body and no Content-Type.
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string want;
  } bodiless[] = {
      {"sync", NewNimSyncCatalogRequest(kServer, nullptr), "nim/catalog/sync"},
      {"rollback", NewKserveRollbackInferenceRequest(kServer, "u/1", nullptr), "kserve/deployments/u%2F1:rollback"},
      {"start", NewKserveStartInferenceRequest(kServer, "u1", nullptr), "kserve/deployments/u1:start"},
      {"stop", NewKserveStopInferenceRequest(kServer, "u1", nullptr), "kserve/deployments/u1:stop"},
  };
  for (auto& c : bodiless) {
    ASSERT_TRUE(c.req) << c.name;
    EXPECT_EQ(c.req->method, "POST") << c.name;
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
    // The body is optional, and absent is not the same as empty: these POSTs have none, while the
    // DELETE further down has one holding "{}".
    EXPECT_FALSE(c.req->body) << c.name;
    EXPECT_FALSE(c.req->headers.Has("Content-Type")) << c.name;
  }

  // The Dynamo installation operations take no record, so no query and no cookie.
  auto status = NewDynamoGetStatusRequest(kServer);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->method, "GET");
  EXPECT_EQ(status->url, kServer + "dynamo");
  EXPECT_FALSE(status->headers.Has("Cookie"));
  EXPECT_FALSE(status->body);

  // A DELETE with a body: an unset settings object still sends {}.
  auto remove = NewDynamoRemoveRequest(kServer, DynamoRemoveRequest{});
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->method, "DELETE");
  EXPECT_EQ(remove->url, kServer + "dynamo");
  // Asserted rather than expected, since the next line dereferences the body.
  ASSERT_TRUE(remove->body);
  EXPECT_EQ(*remove->body, "{}");
  EXPECT_EQ(remove->headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(remove->headers.Has("Cookie"));

  DynamoDeployRequest deploy;
  // Settings holds free-form values, so the number is wrapped in a json::Value and then a
  // json::Any. The wrapping leaves no trace in the output, where 2 appears as a bare number.
  deploy.Settings = std::map<std::string, json::Any>{{"replicas", json::Any(json::Value(2))}};
  auto dep = NewDynamoDeployRequest(kServer, deploy);
  ASSERT_TRUE(dep);
  EXPECT_EQ(*dep->body, R"({"settings":{"replicas":2}})");
}

// Required members are written even when never set, with their default value. Optional ones are
// left out until assigned, and then written even when false, zero or empty: Precache = false gives
// "precache":false and an empty Env gives "env":{}.
TEST(TarnwellInferenceRequest, BodiesKeepPresence) {
  NimDeploymentCreateRequest nimOnlyRequired;
  NimDeploymentCreateRequest nim;
  nim.Name = "n";
  nim.Precache = false;
  nim.Env = std::map<std::string, std::string>{};
  // Replicas has to be given a value before its members can be reached. Only Minimum is set
  // afterwards, so the nested object is written as {"minimum":1}.
  nim.Replicas = NimReplicas{};
  nim.Replicas->Minimum = 1;
  // Both policies are encoded untouched and differ: the entry policy writes "blocked":false
  // because that member is required, while the version policy has nothing required and becomes {}.
  NimEntryPolicyRequest blocked;
  NimVersionPolicyRequest nothing;
  NgcIntegrationRequest ngc;
  ngc.ServiceKey = "k";
  DynamoDeploymentCreateRequest dyn;
  dyn.Name = "d";
  dyn.AutoApply = false;
  dyn.Workload = DynamoWorkloadHints{};
  // Widening 0.1f to double before printing would give 0.10000000149011612 instead of 0.1.
  dyn.Workload->RequestRate = 0.1f;  // single precision, written in its shortest form
  // emplace creates the nested object and returns a reference to it, so the latency can be set in
  // the same statement. The zero counts as set and is written.
  dyn.Sla.emplace().E2ELatency = 0;
  ServingRuntimePatchRequest patch;
  patch.Args = std::vector<std::string>{};
  PredictiveInferenceCreateRequest predictive;
  predictive.Name = "p";
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"nim required", json::Encode(nimOnlyRequired), R"({"catalog_id":"","name":"","version":""})"},
      {"nim set", json::Encode(nim),
       R"({"catalog_id":"","env":{},"name":"n","precache":false,"replicas":{"minimum":1},"version":""})"},
      {"entry policy", json::Encode(blocked), R"({"blocked":false})"},
      {"version policy", json::Encode(nothing), "{}"},
      {"ngc", json::Encode(ngc), R"({"service_key":"k"})"},
      {"dynamo", json::Encode(dyn),
       R"({"auto_apply":false,"name":"d","sla":{"e2e_latency":0},"workload":{"request_rate":0.1}})"},
      {"patch", json::Encode(patch), R"({"args":[]})"},
      // A model source never set is written as null: the member is required.
      {"predictive", json::Encode(predictive), R"({"model_source":null,"name":"p"})"},
  };
  // The comparison is on text, so key order matters. The encoder writes keys alphabetically, as in
  // catalog_id, env, name, precache, replicas, version.
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The same src object goes through From, ValueByDiscriminator and Merge in turn, and each step
// sees what the one before left in it, so these steps cannot be reordered.
TEST(TarnwellInferenceUnions, ModelSourcesAreToldByType) {
  // From writes the kind's own type, whatever the record holds.
  PredictiveInferenceCreateRequest_ModelSource src;
  ModelSourceS3 s3;
  s3.StorageUri = "s3://b/m";
  // A type that contradicts the record. The JSON below still says "s3", which shows that From
  // overrides this member.
  s3.Type = ModelSourceS3Type("pvc");
  ASSERT_TRUE(src.FromModelSourceS3(s3));
  EXPECT_EQ(*src.MarshalJSON(), R"({"storage_uri":"s3://b/m","type":"s3"})");
  auto v = src.ValueByDiscriminator();
  ASSERT_TRUE(v) << v.error().Text();
  ASSERT_TRUE(std::holds_alternative<ModelSourceS3>(*v));

  // Merging a volume claim keeps the S3 member and takes the new type.
  ModelSourcePvc pvc;
  pvc.ClaimName = "c1";
  // The claim's own Type is never set here, yet the discriminator then reads "pvc", so Merge
  // writes the kind just as From does.
  ASSERT_TRUE(src.MergeModelSourcePvc(pvc));
  EXPECT_EQ(*src.Discriminator(), "pvc");
  auto merged = src.AsModelSourcePvc();
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->ClaimName, "c1");
  // Searches for the one S3 member instead of comparing the whole object, so the check does not
  // depend on what else the merge wrote.
  EXPECT_NE(src.MarshalJSON()->find(R"("storage_uri":"s3://b/m")"), std::string::npos);

  struct Case {
    std::string json;
    bool ok;
    std::string error;
  } cases[] = {
      {R"({"type":"custom","container":{"image":"i"}})", true, ""},
      {R"({"type":"gcs"})", false, "unknown discriminator value: gcs"},
      {R"({"storage_uri":"x"})", false, "unknown discriminator value: "},
  };
  for (auto& c : cases) {
    InferenceResponse_ModelSource u;
    // Storing succeeds for every row, including the unknown and the missing type. The kind is
    // judged later, in ValueByDiscriminator; with no type the message ends in an empty name after
    // the colon.
    ASSERT_TRUE(u.UnmarshalJSON(c.json));
    auto got = u.ValueByDiscriminator();
    EXPECT_EQ(bool(got), c.ok) << c.json;
    if (!got) {
      EXPECT_EQ(got.error().Text(), c.error) << c.json;
    }
  }
  // A custom container's model may be any kind but custom.
  CustomContainer_Model model;
  // InferenceResponse_ModelSource resolved the same kind in the table above, so the refusal here
  // comes from this union's own list of kinds and not from the text.
  ASSERT_TRUE(model.UnmarshalJSON(R"({"type":"custom"})"));
  auto notCustom = model.ValueByDiscriminator();
  ASSERT_FALSE(notCustom);
  EXPECT_EQ(notCustom.error().Text(), "unknown discriminator value: custom");

  // A registry version is a string or an integer; each As reads only its own kind.
  ModelSourceModelRegistry_Version ver;
  ASSERT_TRUE(ver.UnmarshalJSON("3"));
  ASSERT_TRUE(ver.AsModelSourceModelRegistryVersion1());
  EXPECT_EQ(*ver.AsModelSourceModelRegistryVersion1(), 3);
  EXPECT_FALSE(ver.AsModelSourceModelRegistryVersion0());
  // The second UnmarshalJSON replaces the stored 3 with a quoted "3", and the two readers swap
  // roles. Neither converts: digits in quotes are not accepted as an integer, nor a bare number as
  // text.
  ASSERT_TRUE(ver.UnmarshalJSON(R"("3")"));
  EXPECT_EQ(*ver.AsModelSourceModelRegistryVersion0(), "3");
  EXPECT_FALSE(ver.AsModelSourceModelRegistryVersion1());
  // A record encoded on its own keeps its Type as it stands, here the empty default; the kind is
  // filled in by a union's From or Merge. The version is copied through from ver, still quoted.
  ModelSourceModelRegistry reg;
  reg.ModelID = "m";
  reg.Version = ver;
  EXPECT_EQ(json::Encode(reg), R"({"model_id":"m","type":"","version":"3"})");
}

TEST(TarnwellInferenceUnions, PresetsAreToldByKind) {
  struct Case {
    std::string json;
    // Zero doubles as the failure mark, so a row cannot expect the first alternative. The kinds
    // listed here sit at positions 1, 3 and 4.
    int index;  // alternative, 0 when it fails
    std::string error;
  } cases[] = {
      {R"({"kind":"kserve","name":"a","uid":"1"})", 1, ""},
      {R"({"kind":"nim-kserve","name":"a","uid":"1"})", 3, ""},
      {R"({"kind":"dynamo","name":"a","uid":"1"})", 4, ""},
      {R"({"kind":"Dynamo","name":"a"})", 0, "unknown discriminator value: Dynamo"},
      {R"({"name":"a"})", 0, "unknown discriminator value: "},
  };
  for (auto& c : cases) {
    KindConfigurationSuggestions_SuggestedConfigurationPresets_Item item;
    // Here too the JSON is accepted whatever its kind. Matching is case-sensitive and happens
    // afterwards, so "Dynamo" is stored but not resolved, while "dynamo" is.
    ASSERT_TRUE(item.UnmarshalJSON(c.json));
    auto v = item.ValueByDiscriminator();
    if (c.index) {
      ASSERT_TRUE(v) << c.json << ": " << v.error().Text();
      // index() returns an unsigned size; the cast lets it be compared with the int in the table
      // without a sign mismatch.
      EXPECT_EQ(int(v->index()), c.index) << c.json;
    } else {
      ASSERT_FALSE(v) << c.json;
      EXPECT_EQ(v.error().Text(), c.error);
    }
  }
  // A proposed size: From writes the kind; As reads whatever the kind says.
  ProposedConfigurationPresets proposed;
  // Small is empty in a new record and must hold a value before From can be called on it.
  proposed.Small = ProposedConfigurationPresets_Small{};
  DynamoConfigurationPresetSpec spec;
  spec.Name = "s";
  ASSERT_TRUE(proposed.Small->FromDynamoConfigurationPresetSpec(spec));
  EXPECT_EQ(json::Encode(proposed), R"({"small":{"kind":"dynamo","name":"s"}})");
  // The stored kind is dynamo, so a successful As says nothing about the kind. Code that depends
  // on it has to go through Discriminator or ValueByDiscriminator.
  auto asNim = proposed.Small->AsNimConfigurationPresetSpec();
  ASSERT_TRUE(asNim);
  EXPECT_EQ(asNim->Name, "s");
}

// A parse result has two levels. The outer one fails when decoding fails; the inner typed pointer
// is null when the status is not the one that member belongs to, which is not an error.
TEST(TarnwellInferenceResponse, SpecialStatusesAndRawLogs) {
  auto mirror = ParseNimMirrorCatalogImageHTTPResponse(
      Reply(202, R"({"data":{"destination":"d","job_name":"j","namespace":"n","source":"s"},"object":"nim"})"));
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(mirror->GetJSON202());
  EXPECT_EQ(mirror->JSON202->Data.JobName, "j");
  auto mirror200 = ParseNimMirrorCatalogImageHTTPResponse(Reply(200, R"({"data":{}})"));
  ASSERT_TRUE(mirror200);
  EXPECT_FALSE(mirror200->GetJSON202());

  // Logs: the text stays raw; only a JSON 422 is typed, as a validation error.
  auto logs = ParseKserveInferenceLogsHTTPResponse(Reply(200, "line 1\nline 2\n", "text/plain"));
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->GetBody(), "line 1\nline 2\n");
  EXPECT_FALSE(logs->GetJSON422());
  // A JSON body with status 200 gets no special treatment either: the log operation hands it back
  // unchanged through GetBody.
  auto jsonLogs = ParseKserveInferenceLogsHTTPResponse(Reply(200, R"({"lines":[]})"));
  ASSERT_TRUE(jsonLogs);
  EXPECT_EQ(jsonLogs->GetBody(), R"({"lines":[]})");
  auto invalid = ParseKserveInferenceLogsHTTPResponse(
      Reply(422, R"({"detail":[{"loc":["query","n_lines"],"msg":"m","type":"t"}]})"));
  ASSERT_TRUE(invalid);
  ASSERT_TRUE(invalid->GetJSON422());
  ASSERT_TRUE(invalid->JSON422->Detail);

  // Deletes: 204 decodes nothing; an error status stays raw.
  auto del = ParseKserveDeleteInferenceHTTPResponse(Reply(204, ""));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->StatusCode(), 204);
  auto gone =
      ParseDynamoDeleteDeploymentHTTPResponse(Reply(404, R"({"error":{"code":"x","message":"m","status":404}})"));
  // Parsing an error status succeeds, so a true result does not mean that the call worked. Callers
  // have to look at StatusCode.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->GetJSON422());
  EXPECT_EQ(gone->StatusCode(), 404);

  // Creates answer 201; a 200 fills nothing.
  auto created = ParseDynamoCreateDeploymentHTTPResponse(Reply(200, R"({"data":{}})"));
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->GetJSON201());
}

// Both arguments are spliced in as raw JSON, so a text must arrive with its quotes, as in
// R"("team/p1")", and an absent pool as the bare word null. The rest of the body is fixed, which
// ties any difference between calls to these two members.
std::string InferenceBody(std::string computePool, std::string createdAt) {
  return R"({"data":{"compute_pool":)" + computePool +
         R"(,"cost_estimate":{"elapsed_seconds":1,"hourly_usd":null,"total_usd":null},)" + R"("created_at":)" +
         createdAt + R"(,"kind":"llm","labels":{},"model_source":{"type":"huggingface","model_id":"m"},)" +
         R"("name":"n","namespace":"ns","observability":{"dashboard_url":"u"},"owner":"o","sizing":{},)" +
         R"("status":{"available_replicas":1,"conditions":[],"phase":"running","ready_replicas":1},"stopped":false,"uid":"u1","url":"x"}})";
}

TEST(TarnwellInferenceResponse, DeploymentRecord) {
  auto r = ParseKserveGetInferenceHTTPResponse(Reply(200, InferenceBody("null", R"("2026-01-02T03:04:05Z")")));
  ASSERT_TRUE(r) << r.error().Text();
  // A reference into r, valid only as long as r lives.
  auto& d = r->JSON200->Data;
  // An explicit null and a key missing from the body look the same after decoding: compute_pool is
  // sent as null, llm and predictive are not sent at all, and all three are empty.
  EXPECT_FALSE(d.ComputePool);
  EXPECT_FALSE(d.Llm);
  EXPECT_FALSE(d.Predictive);
  EXPECT_EQ(*d.ModelSource.Discriminator(), "huggingface");
  // Enumerations are exact: "running" is kept but is not a phase.
  EXPECT_EQ(d.Status.Phase.value, "running");
  EXPECT_FALSE(d.Status.Phase.Valid());
  EXPECT_TRUE(InferenceStatusPhaseRunning.Valid());
  EXPECT_FALSE(InferenceConditionStatus("true").Valid());
  // A nullable member is written back as null.
  std::string out = json::Encode(d);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  // compute_pool is the first key written, so the rest of the object need not be spelled out.
  EXPECT_EQ(out.rfind(R"({"compute_pool":null,)", 0), 0u) << out;

  auto pool =
      ParseKserveGetInferenceHTTPResponse(Reply(200, InferenceBody(R"("team/p1")", R"("2026-01-02T03:04:05Z")")));
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->JSON200->Data.ComputePool.value_or(""), "team/p1");

  // The creation time is strict RFC 3339.
  auto bad = ParseKserveGetInferenceHTTPResponse(Reply(200, InferenceBody("null", R"("yesterday")")));
  // One malformed member fails the whole parse instead of leaving JSON200 empty. Only the start of
  // the message is compared, up to the operation name and status, so the decoder's own wording may
  // vary.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("decoding KserveGetInference response (HTTP 200): ", 0), 0u) << bad.error().Text();
}

TEST(TarnwellInferenceResponse, FrameworksAreTexts) {
  auto r = ParseKserveListFrameworksHTTPResponse(Reply(
      200, R"({"data":["pytorch","sklearn"],"object":"list","pagination":{"current_page_size":2,"page_size":50}})"));
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->JSON200->Data);
  // Asserted so that index 1 exists on the next line.
  ASSERT_EQ(r->JSON200->Data->size(), 2u);
  EXPECT_EQ((*r->JSON200->Data)[1], "sklearn");
  EXPECT_TRUE(r->JSON200->Object->Valid());
}

}  // namespace
}  // namespace zrk::tarnwellapi
