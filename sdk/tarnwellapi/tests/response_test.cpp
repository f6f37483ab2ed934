// Response parsing of the generated client: status and content-type
// matching, tolerant decoding, enumerations and the loc union.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/inference.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"
#include "sdk/tarnwellapi/kueue.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/nemo.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/presets.hpp"
#include "sdk/tarnwellapi/storage.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"
#include "sdk/tarnwellapi/training.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::Reply;
using testing::RoundTrip;

// This is a complete namespace answer that decodes without error. The tests reuse it for 200 and
// 201 and for replies that must not be decoded at all.
const char* kNamespace = R"({"data":{"name":"ns1","status":"Active","kind":"team"},"object":"namespace"})";

// A typed member is filled only when both the exact status and the content type match. The
// accepted types fit a search for lower-case "json" anywhere in the value, which is why
// "application/problem+json" and "application/x-ndjson" pass too. A reply that matches nothing is
// still a success, with its body kept.
TEST(TarnwellResponse, ContentTypeAndStatusMatching) {
  struct Case {
    int status;
    std::optional<std::string> contentType;
    bool want200, want404;
  } cases[] = {
      {200, "application/json", true, false},
      {200, "application/json; charset=utf-8", true, false},
      {200, "application/problem+json", true, false},
      {200, "application/x-ndjson", true, false},
      {200, "APPLICATION/JSON", false, false},  // the match is case-sensitive
      {200, "text/plain", false, false},
      {200, std::nullopt, false, false},
      {201, "application/json", false, false},  // undeclared status
      {404, "application/json", false, true},
  };
  for (auto& c : cases) {
    // The body always suits the status, so a null typed member can only come from the matching and
    // not from a failed decode.
    std::string body = c.status == 404 ? R"({"error":{"code":"not_found","message":"x","status":404}})" : kNamespace;
    auto r = ParseNamespaceGetHTTPResponse(Reply(c.status, body, c.contentType));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->GetJSON200() != nullptr, c.want200) << c.status << " " << c.contentType.value_or("-");
    EXPECT_EQ(r->GetJSON404() != nullptr, c.want404);
    EXPECT_EQ(r->GetBody(), body);
    EXPECT_EQ(r->StatusCode(), c.status);
    // Parsing moves the body out of the HTTP response into the record. Callers must read it
    // through GetBody, since the inner response no longer holds it.
    EXPECT_TRUE(r->HTTPResponse->body.empty());
  }
  auto r = ParseNamespaceGetHTTPResponse(Reply(404, R"({"error":{"code":"not_found","message":"x","status":404}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->JSON404->Error.Code, "not_found");
  EXPECT_EQ(r->ContentType(), "application/json");
}

TEST(TarnwellResponse, CreatedAcceptedNoContentAndRawBodies) {
  // The same envelope arrives with 201 here and has to land in JSON201, because each declared
  // status has its own member.
  auto created = ParseNamespaceCreateHTTPResponse(Reply(201, kNamespace));
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->GetJSON201());
  EXPECT_EQ(created->JSON201->Data.Name, "ns1");

  auto accepted = ParseDisableServiceRootHTTPResponse(Reply(
      202, R"({"data":{"job_id":"j1","logs_url":"/l","message":"m","status_url":"/s"},"object":"service_disable"})"));
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(accepted->GetJSON202());
  EXPECT_EQ(accepted->JSON202->Data.JobID, "j1");

  // No content: nothing decoded, even with a JSON type and an empty body.
  auto paused = ParseWorkspacesPauseHTTPResponse(Reply(204, ""));
  ASSERT_TRUE(paused);
  EXPECT_FALSE(paused->GetJSON422());
  EXPECT_EQ(paused->StatusCode(), 204);

  // A raw text body is kept and never decoded.
  auto kube = ParseKubeconfigGetHTTPResponse(Reply(200, "apiVersion: v1\n", "application/json"));
  ASSERT_TRUE(kube);
  EXPECT_EQ(kube->GetBody(), "apiVersion: v1\n");
  // Only the 200 answer is raw. A 422 of the same operation is decoded as usual, with a loc that
  // mixes a text and a number.
  auto invalid = ParseKubeconfigGetHTTPResponse(Reply(422, R"({"detail":[{"loc":["query",0],"msg":"m","type":"t"}]})"));
  ASSERT_TRUE(invalid);
  ASSERT_TRUE(invalid->GetJSON422());
  ASSERT_TRUE(invalid->JSON422->Detail);
  ASSERT_EQ(invalid->JSON422->Detail->size(), 1u);
}

TEST(TarnwellResponse, DecodingFailuresNameTheOperation) {
  // The bodies are, in turn, empty, blank, cut off, of the wrong type for a member, and complete
  // but followed by extra text. The last one shows that the decoder insists on reaching the end of
  // the input.
  for (std::string body : {"", "   ", "{", R"({"data":{"name":5}})", R"({"data":{}} x)"}) {
    auto r = ParseNamespaceGetHTTPResponse(Reply(200, body));
    ASSERT_FALSE(r) << body;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The decoder's own reason follows the prefix and is left open.
    EXPECT_EQ(r.error().Text().rfind("decoding NamespaceGet response (HTTP 200): ", 0), 0u) << r.error().Text();
  }
  // A 422 of the common variant with a validation list decodes as an ErrorResponse.
  auto r = ParseNamespaceGetHTTPResponse(Reply(422, R"({"detail":[{"loc":["body"],"msg":"m","type":"t"}]})"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->GetJSON422());
  // The body has no "error" member, so the unknown "detail" is skipped and the error keeps its
  // initial values. Code that handles a 422 cannot count on a filled error code.
  EXPECT_EQ(r->JSON422->Error.Code, "");
  EXPECT_EQ(r->JSON422->Error.Status, 0);
}

TEST(TarnwellResponse, TolerantDecodingAndEnumerations) {
  // Member names are matched without regard to case, so "Data", "NAME" and "OBJECT" are all taken,
  // while "extra" and "data2" are skipped. "NAME" and "name" are the same member here, which makes
  // "b" the later value that wins.
  auto r = ParseNamespaceGetHTTPResponse(Reply(
      200,
      R"({"Data":{"NAME":"a","name":"b","status":"s","kind":"galaxy","extra":[1,2]},"OBJECT":"other","data2":1})"));
  ASSERT_TRUE(r) << r.error().Text();
  auto& d = r->JSON200->Data;
  EXPECT_EQ(d.Name, "b");  // a repeated member is decoded over the earlier one
  ASSERT_TRUE(d.Kind);
  EXPECT_EQ(d.Kind->value, "galaxy");
  // An unknown value is kept and does not fail the decode. Code that switches on the kind has to
  // call Valid or handle other texts itself.
  EXPECT_FALSE(d.Kind->Valid());
  EXPECT_TRUE(NamespaceResponseKindTeam.Valid());
  // Enumeration values, unlike member names, are compared with exact case.
  EXPECT_FALSE(NamespaceResponseKind("Team").Valid());
  ASSERT_TRUE(r->JSON200->Object);
  EXPECT_EQ(r->JSON200->Object->value, "other");
  // Written back in key order, with the unknown enumeration value kept.
  EXPECT_EQ(json::Encode(*r->JSON200), R"({"data":{"kind":"galaxy","name":"b","status":"s"},"object":"other"})");
  // A null leaves an optional member unset and a required one as it was.
  auto n = ParseNamespaceGetHTTPResponse(Reply(200, R"({"data":{"name":null,"kind":null,"status":"x"}})"));
  ASSERT_TRUE(n);
  // The name was still empty when the null was read, so empty is what stays. A required member
  // therefore cannot tell a null from an empty text.
  EXPECT_EQ(n->JSON200->Data.Name, "");
  EXPECT_FALSE(n->JSON200->Data.Kind);
}

TEST(TarnwellResponse, RecordWithoutResponse) {
  // A record made by hand holds no HTTP response. The getters have to check for that and return 0,
  // empty texts or null instead of following a null pointer.
  WorkspacesGetHTTPResponse r;
  EXPECT_EQ(r.StatusCode(), 0);
  EXPECT_EQ(r.Status(), "");
  EXPECT_EQ(r.ContentType(), "");
  EXPECT_EQ(r.GetBody(), "");
  EXPECT_FALSE(r.GetJSON200());

  // With a response: its status text and the first Content-Type value.
  http::Response rsp = Reply(200, kNamespace);
  rsp.statusText = "200 OK";
  // Add keeps the value Reply has already set and puts a second one behind it. Using the last
  // value would give "text/plain" and leave JSON200 unset.
  rsp.headers.Add("Content-Type", "text/plain");
  auto got = ParseNamespaceGetHTTPResponse(std::move(rsp));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status(), "200 OK");
  EXPECT_EQ(got->ContentType(), "application/json");
  ASSERT_TRUE(got->GetJSON200());
  // One answer fills at most the member of its own status, so all the error members of a 200 have
  // to be null.
  for (auto* e : {got->GetJSON400(), got->GetJSON401(), got->GetJSON403(), got->GetJSON404(), got->GetJSON422(),
                  got->GetJSON500(), got->GetJSON503()})
    EXPECT_FALSE(e);
}

// Answers every request with one fixed result.
struct FixedDoer : http::HttpRequestDoer {
  // The result is either a response or an error, so one type serves both the transport failure and
  // the 404 cases.
  Expected<http::Response> result;
  // The count lets a test see whether a call was repeated.
  int calls = 0;
  explicit FixedDoer(Expected<http::Response> r) : result(std::move(r)) {}
  Expected<http::Response> Do(const Context&, const http::Request&) override {
    ++calls;
    // This returns a copy. The parser moves the body out of the response it gets, so a second call
    // would find an empty body if the stored one were handed out.
    return result;
  }
};

TEST(TarnwellResponse, WithResponseKeepsStatusesAndTransportErrors) {
  struct Transport {
    // This type exists only in this test, so finding it again proves that the error's payload was
    // carried through and not rebuilt from its text.
    int code;
  };
  // A transport error must pass through with its text and typed payload unchanged, without the
  // operation prefix that decoding errors get.
  auto down = std::make_shared<FixedDoer>(Fail(Error::Typed("connection refused", Transport{7})));
  auto cl = NewClientWithResponses("https://h/tarnwell/", {WithHTTPClient(down)});
  ASSERT_TRUE(cl);
  auto r = cl->WorkspacesGetWithResponse(Context::Background(), "w1", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "connection refused");
  ASSERT_TRUE(r.error().Find<Transport>());
  EXPECT_EQ(r.error().Find<Transport>()->code, 7);
  // A failed call is not retried: the transport is asked exactly once.
  EXPECT_EQ(down->calls, 1);

  // A 4xx answer is a record, not an error.
  auto notFound = std::make_shared<FixedDoer>(Reply(404, R"({"error":{"code":"nf","message":"gone","status":404}})"));
  auto c2 = NewClientWithResponses("https://h/tarnwell/", {WithHTTPClient(notFound)});
  ASSERT_TRUE(c2);
  auto w = c2->WorkspacesGetWithResponse(Context::Background(), "w1", nullptr);
  // Success here only means that an answer arrived and was readable. Callers still have to look at
  // the status or the typed members.
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_EQ(w->StatusCode(), 404);
  ASSERT_TRUE(w->GetJSON404());
  EXPECT_EQ(w->JSON404->Error.Message, "gone");
  // Variant D documents no 404: the envelope stays in the body only.
  auto d = c2->WorkspacesDeleteWithResponse(Context::Background(), "w1", nullptr);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->GetJSON422());
  EXPECT_EQ(d->GetBody(), R"({"error":{"code":"nf","message":"gone","status":404}})");
}

// Each row decodes a text into its type and encodes it again, or gives "error" when the decode
// fails. This shows how absence is treated: a nullable member is written as null even if the input
// lacked it, like started_at, an optional one is left out, and a required one appears with its
// zero value.
TEST(TarnwellResponse, PresenceOnReadAndWrite) {
  struct Case {
    // A required list that was missing comes back as null, while an empty one stays []. The name
    // must match apart from case, so "class" does not fill "class_" and is dropped. Types are not
    // converted: the number 2 is refused for a text, 1.5 for an integer, and 1e39 for a float,
    // whose largest value is about 3.4e38. Event times have to be RFC 3339 and keep their fraction
    // and offset, so "+02:00" is not turned into UTC.
    std::string name, got, want;
  } cases[] = {
      {"nullable members read null as unset and write it back",
       RoundTrip<DisableServiceStatus>(
           R"({"error":null,"finished_at":null,"report":null,"state":"running","job_id":"j"})"),
       R"({"error":null,"finished_at":null,"job_id":"j","report":null,"started_at":null,"state":"running"})"},
      {"unknown cost", RoundTrip<CostEstimate>(R"({"hourly_usd":null,"elapsed_seconds":3})"),
       R"({"elapsed_seconds":3,"hourly_usd":null,"total_usd":null})"},
      {"required list missing", RoundTrip<PvcSummary>(R"({"name":"p","namespace":"n","size":"1Gi"})"),
       R"({"access_modes":null,"name":"p","namespace":"n","size":"1Gi","storage_class":null})"},
      {"required list empty", RoundTrip<PvcSummary>(R"({"access_modes":[],"name":"p","namespace":"n","size":"1Gi"})"),
       R"({"access_modes":[],"name":"p","namespace":"n","size":"1Gi","storage_class":null})"},
      {"free-form spec",
       RoundTrip<CorvaneIngressResponse>(
           R"({"uid":"u","name":"a","namespace":"n","spec":{"port":8080,"x":[1.5,null,{"y":true}],"z":null}})"),
       R"({"name":"a","namespace":"n","spec":{"port":8080,"x":[1.5,null,{"y":true}],"z":null},"uid":"u"})"},
      {"list without items", RoundTrip<CorvaneIngressListResponse>("{}"), R"({"items":null})"},
      {"preset without auth", RoundTrip<IngressPreset>(R"({"name":"p","type":"public","uid":"u"})"),
       R"({"auth":{},"name":"p","type":"public","uid":"u"})"},
      {"missing integer", RoundTrip<ServiceSuccessResponse>(R"({"message":"m"})"),
       R"({"message":"m","success":false})"},
      {"missing boolean", RoundTrip<StatusResponse>(R"({"auth_mode":"a","status":"ok"})"),
       R"({"auth_mode":"a","deploy_running":false,"destroy_running":false,"in_cluster":false,"status":"ok"})"},
      {"class without underscore", RoundTrip<IngressSummary>(R"({"name":"i","namespace":"n","class":"nginx"})"),
       R"({"name":"i","namespace":"n"})"},
      {"class_", RoundTrip<IngressSummary>(R"({"name":"i","namespace":"n","class_":"nginx"})"),
       R"({"class_":"nginx","name":"i","namespace":"n"})"},
      {"replicas is a text", RoundTrip<IngressDetail>(R"({"name":"i","namespace":"n","replicas":2})"), "error"},
      {"target_port is a text", RoundTrip<PortSummary>(R"({"port":80,"target_port":8080})"), "error"},
      {"event time",
       RoundTrip<ResourceEvent>(
           R"({"message":"m","reason":"r","type":"Odd","first_timestamp":"2024-01-02T03:04:05.5+02:00"})"),
       R"({"first_timestamp":"2024-01-02T03:04:05.5+02:00","message":"m","reason":"r","type":"Odd"})"},
      {"event time not RFC 3339",
       RoundTrip<ResourceEvent>(R"({"message":"m","reason":"r","type":"Normal","first_timestamp":"yesterday"})"),
       "error"},
      {"float out of range", RoundTrip<CostEstimate>(R"({"elapsed_seconds":1,"hourly_usd":1e39})"), "error"},
      {"fraction for an integer", RoundTrip<ServiceResponse>(R"({"replicas":1.5})"), "error"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TarnwellResponse, RequiredListsAreNullUntilSet) {
  // A list starts out unset, which differs from empty, so a record that is only declared writes
  // null. Callers that mean "no entries" have to assign an empty list.
  ValidationError v;
  EXPECT_EQ(json::Encode(v), R"({"loc":null,"msg":"","type":""})");
  // The free-form input is parsed and written anew: its keys are sorted and 1.50 becomes 1.5, so
  // the original spelling is not kept.
  auto back = json::Decode<ValidationError>(R"({"loc":[],"msg":"m","type":"t","input":{"b":1.50,"a":null}})");
  ASSERT_TRUE(back);
  EXPECT_EQ(json::Encode(*back), R"({"input":{"a":null,"b":1.5},"loc":[],"msg":"m","type":"t"})");
}

TEST(TarnwellResponse, LocUnion) {
  ValidationError_Loc_Item item;
  // A union item holds JSON text. One that was never assigned is written as null and not as an
  // empty text, which would not be valid JSON.
  EXPECT_EQ(*item.MarshalJSON(), "null");
  ASSERT_TRUE(item.FromValidationErrorLoc1(3));
  // The As methods decode the held text as the requested type. The number 3 is no string, so
  // asking for the text alternative is an error and leaves the item usable.
  EXPECT_FALSE(item.AsValidationErrorLoc0());
  ASSERT_TRUE(item.AsValidationErrorLoc1());
  EXPECT_EQ(*item.AsValidationErrorLoc1(), 3);
  // Merging a text or a number into a held value changes nothing.
  ASSERT_TRUE(item.MergeValidationErrorLoc0("x"));
  EXPECT_EQ(*item.AsValidationErrorLoc1(), 3);
  // An empty item merged becomes {}.
  ValidationError_Loc_Item empty;
  ASSERT_TRUE(empty.MergeValidationErrorLoc1(7));
  EXPECT_EQ(*empty.MarshalJSON(), "{}");
  // Unmarshal keeps the bytes exactly; the record decode does the same.
  ASSERT_TRUE(item.UnmarshalJSON(R"( "body" )"));
  EXPECT_EQ(*item.MarshalJSON(), R"( "body" )");
  // The third element is an object and fits neither alternative. Decoding still accepts it, since
  // the alternatives are tried only when an As method is called.
  auto v = json::Decode<ValidationError>(R"({"loc":["body", 12 ,{"x":1}],"msg":"m","type":"t"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Loc->size(), 3u);
  EXPECT_EQ((*v->Loc)[0].union_.text, R"("body")");
  // Blanks between array elements belong to the array, so the stored text is "12" and not " 12 ".
  EXPECT_EQ((*v->Loc)[1].union_.text, "12");
  EXPECT_EQ(*(*v->Loc)[0].AsValidationErrorLoc0(), "body");
  EXPECT_EQ(*(*v->Loc)[1].AsValidationErrorLoc1(), 12);
  EXPECT_EQ(json::Encode(*v), R"({"loc":["body",12,{"x":1}],"msg":"m","type":"t"})");
}

// An answer of 10,000 records that hold only a few short members, as a
// service that leaves empty members out sends them: it is listed whatever
// the record type's own size, for every list answer of the catalogue.
template <class... List>
void ExpectFewMemberRecordsListed(const std::string& answer) {
  (
      [&] {
        // The fold runs this lambda once per list type. A failing ASSERT returns from the lambda
        // only, so the remaining types are still checked.
        auto page = json::Decode<List>(answer);
        // The operand of sizeof is not evaluated, so the empty Data of the temporary is never
        // followed. The record size tells which type failed.
        ASSERT_TRUE(page) << sizeof(*List{}.Data->data()) << "-byte records: " << page.error().Text();
        ASSERT_TRUE(page->Data);
        // The full count is checked, so a list cut short at some limit would fail as well.
        EXPECT_EQ(page->Data->size(), 10000u);
      }(),
      ...);
}

TEST(TarnwellResponse, ListsOfRecordsOfAFewMembersAreTaken) {
  // The text is built once and decoded as every list type. That works because members a record
  // does not know are skipped and those it lacks keep their initial values.
  std::string answer = R"({"data":[)";
  // Doubled braces are literal braces in fmt, and the padding to five digits gives all records the
  // same length of 58 bytes. For i = 7 this appends a comma and
  // {"uid":"u-00007","name":"name-00007","namespace":"team-a"}. The first record gets no comma,
  // and the whole answer comes to about 590 KB.
  for (int i = 0; i < 10000; ++i)
    answer += fmt::format(R"({}{{"uid":"u-{:05}","name":"name-{:05}","namespace":"team-a"}})", i ? "," : "", i, i);
  answer += R"(],"object":"list"})";
  // A new list answer has to be added here by hand, since nothing in this test finds the types by
  // itself.
  ExpectFewMemberRecordsListed<
      ListResponseApplicationResponse, ListResponseIngressClass, ListResponseIngressSummary,
      ListResponseIngressTypeInfo, ListResponseMetalLBPoolInfo, ListResponseNamespaceResponse,
      ListResponsePodDefaultSummary, ListResponsePvcSummary, ListResponseResourceEvent, ListResponseServiceResponse,
      ListResponseServiceSummary, ListResponseWorkspaceComputePoolOption, ListResponseWorkspaceKindResponse,
      ListResponseWorkspaceResponse, ListResponseComputePoolOption, ListResponseCorvaneInferenceDeploymentResponse,
      ListResponseDynamoDeploymentResponse, ListResponseInferenceResponse, ListResponseKservePodDefaultSummary,
      ListResponseNimCatalogEntry, ListResponseNimDeploymentResponse, ListResponseRuntimeDetail,
      ListResponseComputePoolResponse, ListResponseInstanceTypeResponse, ListResponseInternalNetworkResponse,
      ListResponseNetworkPolicySummary, ListResponseNetworkResponse, ListResponseNodeInfo,
      ListResponseSlurmClusterResponse, ListResponseSlurmFederationListItem, ListResponseClusterQueueResponse,
      ListResponseKueueEvent, ListResponseLocalQueueResponse, ListResponsePendingWorkloadItem,
      ListResponseResourceFlavorResponse, ListResponseResourceUsageEntry, ListResponseWorkloadPodInfo,
      ListResponseWorkloadPriorityClassResponse, ListResponseWorkloadResponse, ListResponseCheckpointResponse,
      ListResponseDatasetResponse, ListResponseHfCatalogEntry, ListResponseHuggingFaceSearchHit,
      ListResponseModelGetResponse, ListResponseNgcContainerEntry, ListResponseNemoAdapterResponse,
      ListResponseNemoDatasetFile, ListResponseNemoDatasetResponse, ListResponseNemoEvaluationRunResponse,
      ListResponseNemoExecutionProfile, ListResponseNemoJobLogEntry, ListResponseNemoJobResult,
      ListResponseNemoMetricResponse, ListResponseNemoModelResponse, ListResponseNemoProjectResponse,
      ListResponseNemoTrainingRunResponse, ListResponseKfpArtifactResponse, ListResponseKfpExperimentResponse,
      ListResponseKfpPipelineResponse, ListResponseKfpPipelineVersionResponse, ListResponseKfpRecurringRunResponse,
      ListResponseKfpRunResponse, ListResponseRayClusterResponse, ListResponseRayJobResponse,
      ListResponseBlueprintCatalogEntry, ListResponseSizePreset, ListResponseCephFSResponse, ListResponseExposeResponse,
      ListResponseNFSResponse, ListResponseObjectStorageBucketResponse, ListResponsePVCResponse,
      ListResponseSecretResponse, ListResponseStorageClassResponse, ListResponseAlgorithmSummary,
      ListResponseGangSchedulingNamespace, ListResponseKaiQueueResponse, ListResponseKubernetesResource,
      ListResponseSweepSummary, ListResponseTrainJobResponse, ListResponseTrainingRuntimeResponse,
      ListResponseTrialSummary>(answer);
}

}  // namespace
}  // namespace zrk::tarnwellapi
