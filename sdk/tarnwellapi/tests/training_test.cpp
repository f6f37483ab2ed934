// The training area of the generated client: training jobs and runtimes,
// sweeps, the Volcano and KAI schedulers. Only what this area adds to the
// cluster area is tested here: the cookie-less catalogue, boolean queries,
// bodiless POST and PUT, camelCase keys, single-precision members, the one-of
// fields, free-form Kubernetes objects and raw logs.

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"
#include "sdk/tarnwellapi/training.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// Compares the method and the exact URL of each builder. Parameter order is fixed per operation
// and is not alphabetical: the logs row expects n_lines before container, and the catalogue row
// page_size before cursor.
TEST(TarnwellTrainingRequest, RoutesAndQueries) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, want;
  };
  SweepsStreamTrialLogsParams follow;
  follow.Team = "t";
  follow.TailLines = 100;
  follow.Follow = false;  // a false flag is still sent, first
  KaiDeleteQueueParams force;
  force.Force = false;
  // Left empty to contrast with the record above: force=false is sent when the flag was set to
  // false, and the query is missing altogether when it was not set.
  KaiDeleteQueueParams noForce;
  TrainjobsLogsParams logs;
  logs.Container = "main";
  logs.NLines = 50;
  TrainjobsLogsStreamParams stream;
  // Colons in a query value are escaped as %3A, whereas the colon that starts an action in the
  // path, as in trainjobs/j1:export-to-registry, is written as it is.
  stream.Since = "2026-01-02T03:04:05Z";
  stream.Job = "j";
  TrainjobsListRuntimeCatalogParams catalog;
  catalog.Cursor = "c";
  catalog.PageSize = 0;
  SweepsListParams sweeps;
  sweeps.Team = "t";
  sweeps.PageToken = "p";
  sweeps.Status = "Running";
  VolcanoListJobsParams jobs;
  jobs.Page = 2;
  jobs.Namespace = "team-a";
  KaiListQueuesParams queues;
  queues.PageSize = 50;
  queues.Parent = "root";
  // The parameter records above must be complete by now, since the requests are built as this
  // array is initialised.
  Case cases[] = {
      {"trial logs", NewSweepsStreamTrialLogsRequest(kServer, "s1", "t 1", &follow), "GET",
       "sweeps/s1/trials/t%201/logs?follow=false&tail_lines=100&team=t"},
      {"force false", NewKaiDeleteQueueRequest(kServer, "q1", &force), "DELETE", "kai/queues/q1?force=false"},
      {"force unset", NewKaiDeleteQueueRequest(kServer, "q1", &noForce), "DELETE", "kai/queues/q1"},
      {"logs", NewTrainjobsLogsRequest(kServer, "j/1", &logs), "GET", "trainjobs/j%2F1:logs?n_lines=50&container=main"},
      {"stream", NewTrainjobsLogsStreamRequest(kServer, "j1", &stream), "GET",
       "trainjobs/j1/logs/stream?job=j&since=2026-01-02T03%3A04%3A05Z"},
      {"catalogue", NewTrainjobsListRuntimeCatalogRequest(kServer, &catalog), "GET",
       "trainjobs/runtimes/catalog?page_size=0&cursor=c"},
      {"sweeps", NewSweepsListRequest(kServer, &sweeps), "GET", "sweeps?status=Running&page_token=p&team=t"},
      {"volcano jobs", NewVolcanoListJobsRequest(kServer, &jobs), "GET", "volcano/jobs?namespace=team-a&page=2"},
      {"volcano job", NewVolcanoGetJobRequest(kServer, "team-a", "job/1", nullptr), "GET",
       "volcano/jobs/team-a/job%2F1"},
      {"kai queues", NewKaiListQueuesRequest(kServer, &queues), "GET", "kai/queues?parent=root&page_size=50"},
      {"export", NewTrainjobsExportToRegistryRequest(kServer, "j1", nullptr, {}), "POST",
       "trainjobs/j1:export-to-registry"},
      {"compute pools", NewTrainjobsGetComputePoolsRequest(kServer, nullptr), "GET", "trainjobs/compute-pools"},
  };
  for (auto& c : cases) {
    // Stops at the first request that could not be built, naming the row and the error; the lines
    // below dereference the result.
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
  }
}

// Tells at compile time whether a parameter record has an AccessToken member. The test has to
// depend on the template parameter: a missing member then makes the expression false, where the
// same check on a concrete type would not compile.
template <class P>
constexpr bool HasCookie = requires(P p) {
  p.AccessToken;
};

// Passes null parameters throughout, which the builders accept as no query and no cookie. POST and
// PUT actions must then go out with neither a body nor a Content-Type header.
TEST(TarnwellTrainingRequest, BodilessActionsAndTheCookie) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, want;
  } cases[] = {
      {"retry", NewTrainjobsRetryRequest(kServer, "j1", nullptr), "POST", "trainjobs/j1:retry"},
      {"suspend", NewTrainjobsSuspendRequest(kServer, "j1", nullptr), "POST", "trainjobs/j1:suspend"},
      {"pause", NewSweepsPauseRequest(kServer, "s1", nullptr), "POST", "sweeps/s1:pause"},
      {"stop", NewSweepsStopRequest(kServer, "s1", nullptr), "POST", "sweeps/s1:stop"},
      {"enable", NewVolcanoEnableGangSchedulingRequest(kServer, "team-a", nullptr), "PUT",
       "volcano/gang-scheduling/namespaces/team-a"},
      {"disable", NewVolcanoDisableGangSchedulingRequest(kServer, "team-a", nullptr), "DELETE",
       "volcano/gang-scheduling/namespaces/team-a"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name;
    EXPECT_EQ(c.req->method, c.method) << c.name;
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
    // An unset body is required here, not an empty one or an empty JSON object.
    EXPECT_FALSE(c.req->body) << c.name;
    EXPECT_FALSE(c.req->headers.Has("Content-Type")) << c.name;
  }
  // Records with no query member still carry the cookie.
  VolcanoStatusParams st;
  st.AccessToken = "tok";
  auto r = NewVolcanoStatusRequest(kServer, &st);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "volcano/status");
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");
  // The runtime catalogue has no cookie member at all.
  static_assert(!HasCookie<TrainjobsListRuntimeCatalogParams>);
  // The positive check guards the negative one: if the member were renamed, HasCookie would be
  // false for both records and the line above would pass without proving anything.
  static_assert(HasCookie<TrainjobsListRuntimesParams>);
}

// Checks the exact text of encoded records: set optional members are written even when false or 0,
// unset ones are left out, and required ones such as name are written even when empty.
TEST(TarnwellTrainingRequest, BodiesKeepPresence) {
  TrainJobCreateRequest job;
  job.RuntimeRef.Name = "rt";
  // Zero has to survive as ttl_after_finished_seconds:0, since it is a set value and not the same
  // as leaving the member out.
  job.TtlAfterFinishedSeconds = 0;
  SpotPolicy spot;
  spot.Enabled = false;
  KaiQueueCreateRequest queue;
  KaiQueueUpdateRequest update;
  update.Priority = 5;
  KaiQueueResource res;
  // Widened to double, 0.1f is 0.10000000149011612, so encoding it through a double would give
  // that longer text instead of 0.1.
  res.Quota = 0.1f;  // single precision, written in its shortest form
  MetricsCollectorSpec collector;
  TrainingRuntimePatchRequest patch;
  patch.Image = "img";
  // Installed is not set here and still appears as false, while podGroups appears because it is
  // assigned 0 below.
  VolcanoStatus volcano;
  volcano.APIVersions = std::vector<std::string>{"v1beta1"};
  volcano.PodGroups = 0;
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"job", json::Encode(job), R"({"name":"","runtime_ref":{"name":"rt"},"ttl_after_finished_seconds":0})"},
      {"spot", json::Encode(spot), R"({"enabled":false})"},
      {"queue", json::Encode(queue), R"({"name":""})"},
      {"update", json::Encode(update), R"({"priority":5})"},
      {"resource", json::Encode(res), R"({"quota":0.1})"},
      {"collector", json::Encode(collector), "{}"},
      {"patch", json::Encode(patch), R"({"image":"img"})"},
      // camelCase keys, written exactly so
      {"volcano", json::Encode(volcano), R"({"apiVersions":["v1beta1"],"installed":false,"podGroups":0})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // A not-finite single-precision member fails the typed body and sends nothing.
  KaiQueueCreateRequest nan;
  // Each nested level is assigned before the next one is reached through ->, as the levels start
  // out empty.
  nan.Resources = KaiQueueResources{};
  nan.Resources->Gpu = KaiQueueResource{};
  // Infinity has no JSON form, so the encoder has to report an error, and it must pass up from
  // three levels down to the request builder.
  nan.Resources->Gpu->Quota = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(NewKaiCreateQueueRequest(kServer, nullptr, nan));
}

TEST(TarnwellTrainingUnions, OutputSinksAndSources) {
  TrainJobCreateRequest_OutputDestination dest;
  OutputSinkS3 s3;
  s3.Uri = "s3://b/out";
  // The wrong type is set on purpose. FromOutputSinkS3 must write the discriminator itself, so
  // "pvc" goes in and "type":"s3" comes out.
  s3.Type = OutputSinkS3Type("pvc");
  ASSERT_TRUE(dest.FromOutputSinkS3(s3));
  EXPECT_EQ(*dest.MarshalJSON(), R"({"type":"s3","uri":"s3://b/out"})");
  OutputSinkPvc pvc;
  pvc.ClaimName = "c";
  // Merging lays the claim's members over the stored object and sets the discriminator to the
  // claim's kind, which is why the value now resolves to OutputSinkPvc. The uri from the earlier
  // sink is not removed, as the last check shows.
  ASSERT_TRUE(dest.MergeOutputSinkPvc(pvc));
  auto v = dest.ValueByDiscriminator();
  ASSERT_TRUE(v);
  ASSERT_TRUE(std::holds_alternative<OutputSinkPvc>(*v));
  EXPECT_NE(dest.MarshalJSON()->find(R"("uri":"s3://b/out")"), std::string::npos);

  // The dataset source has no model-registry kind; the model source has.
  const std::string registry = R"({"type":"model_registry","model_id":"m","version":2})";
  InitializerSpec_DatasetSource dataset;
  // Storing a kind the union does not know succeeds; the error appears when the discriminator is
  // resolved, and it names the value it found.
  ASSERT_TRUE(dataset.UnmarshalJSON(registry));
  auto dv = dataset.ValueByDiscriminator();
  ASSERT_FALSE(dv);
  EXPECT_EQ(dv.error().Text(), "unknown discriminator value: model_registry");
  InitializerSpec_ModelSource model;
  ASSERT_TRUE(model.UnmarshalJSON(registry));
  auto mv = model.ValueByDiscriminator();
  ASSERT_TRUE(mv) << mv.error().Text();
  ASSERT_TRUE(std::holds_alternative<ModelSourceModelRegistry>(*mv));

  // A response whose output destination holds nothing writes null.
  TrainJobResponse resp;
  std::string out = json::Encode(resp);
  EXPECT_NE(out.find(R"("output_destination":null)"), std::string::npos) << out;
  // In the request an unset destination leaves the key out, in contrast to the null written by the
  // response above.
  TrainJobCreateRequest req;
  EXPECT_EQ(json::Encode(req).find("output_destination"), std::string::npos);
}

// These unions have no discriminator, so a caller finds the alternative by trying the As methods;
// each decodes the held text and fails if the JSON kind does not match.
TEST(TarnwellTrainingUnions, PlainOneOfs) {
  // Processes per node: an integer or the word "auto".
  TrainerSizing_ProcPerNode procs;
  ASSERT_TRUE(procs.UnmarshalJSON(R"("auto")"));
  EXPECT_FALSE(procs.AsTrainerSizingProcPerNode0());
  ASSERT_TRUE(procs.AsTrainerSizingProcPerNode1());
  // Decoding as the word does not prove that the word is a known one, so Valid() is checked
  // separately.
  EXPECT_TRUE(procs.AsTrainerSizingProcPerNode1()->Valid());
  // From replaces the held text completely, so after storing 4 the word can no longer be read.
  ASSERT_TRUE(procs.FromTrainerSizingProcPerNode0(4));
  EXPECT_EQ(*procs.AsTrainerSizingProcPerNode0(), 4);
  EXPECT_FALSE(procs.AsTrainerSizingProcPerNode1());

  // Feasible-space bounds hold their JSON value as written.
  auto space = json::Decode<FeasibleSpace>(R"({"max":8,"min":0.5,"step":"x"})");
  ASSERT_TRUE(space);
  // Alternatives can overlap: 8 reads both as an integer and as a float, while 0.5 below reads
  // only as a float. Code that tells them apart has to try the integer first.
  EXPECT_EQ(*space->Max->AsFeasibleSpaceMax1(), 8);
  EXPECT_EQ(*space->Max->AsFeasibleSpaceMax0(), 8.0f);
  EXPECT_FALSE(space->Min->AsFeasibleSpaceMin1());
  EXPECT_EQ(*space->Min->AsFeasibleSpaceMin0(), 0.5f);
  EXPECT_EQ(*space->Step->AsFeasibleSpaceStep2(), "x");
  // The bounds are written back from the held text, so 8 does not turn into 8.0 and each keeps its
  // own kind.
  EXPECT_EQ(json::Encode(*space), R"({"max":8,"min":0.5,"step":"x"})");
  FeasibleSpace_Min min;
  ASSERT_TRUE(min.FromFeasibleSpaceMin0(0.1f));
  EXPECT_EQ(*min.MarshalJSON(), "0.1");
}

TEST(TarnwellTrainingResponse, StatusesAndRawLogs) {
  const char* job = R"({"data":{"name":"j","uid":"u1","created_at":"2026-01-02T03:04:05Z"},"object":"trainjob"})";
  auto retried = ParseTrainjobsRetryHTTPResponse(Reply(201, job));
  ASSERT_TRUE(retried) << retried.error().Text();
  ASSERT_TRUE(retried->GetJSON201());
  EXPECT_EQ(retried->JSON201->Data.UID, "u1");
  auto retried200 = ParseTrainjobsRetryHTTPResponse(Reply(200, job));
  ASSERT_TRUE(retried200);
  // A retry is documented to answer 201, so the same job under 200 parses but is not offered as a
  // decoded body.
  EXPECT_FALSE(retried200->GetJSON201());

  // The streamed logs are read whole and never decoded, even as JSON.
  auto stream = ParseSweepsStreamTrialLogsHTTPResponse(Reply(200, R"({"line":1})"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetBody(), R"({"line":1})");
  EXPECT_FALSE(stream->GetJSON422());

  // A 422 is a validation list on deletes and logs, an error envelope elsewhere.
  const char* invalid = R"({"detail":[{"loc":["path","uid"],"msg":"m","type":"t"}]})";
  auto del = ParseTrainjobsDeleteHTTPResponse(Reply(422, invalid));
  ASSERT_TRUE(del);
  ASSERT_TRUE(del->GetJSON422());
  // Detail is optional inside the decoded body, so its presence is checked apart from the body
  // itself.
  ASSERT_TRUE(del->JSON422->Detail);
  // An empty 204 must parse without an attempt to decode the body, leaving the 422 getter null.
  auto kai = ParseKaiDeleteQueueHTTPResponse(Reply(204, ""));
  ASSERT_TRUE(kai);
  EXPECT_FALSE(kai->GetJSON422());
  auto stop = ParseSweepsStopHTTPResponse(Reply(422, R"({"error":{"code":"c","message":"m","status":422}})"));
  ASSERT_TRUE(stop);
  ASSERT_TRUE(stop->GetJSON422());
  EXPECT_EQ(stop->JSON422->Error.Code, "c");

  // Presence on reading: absent optional members stay absent.
  auto kaiStatus = ParseKaiGetStatusHTTPResponse(Reply(200, R"({"data":{},"object":"kai"})"));
  ASSERT_TRUE(kaiStatus);
  EXPECT_FALSE(kaiStatus->JSON200->Data.Installed);
  auto volcano = ParseVolcanoStatusHTTPResponse(Reply(200, R"({"data":{"installed":true,"apiVersions":["v1"]}})"));
  ASSERT_TRUE(volcano);
  EXPECT_TRUE(volcano->JSON200->Data.Installed);
  // podGroups is missing from the answer and must stay unset, so that a reader can tell it from a
  // reported 0.
  EXPECT_FALSE(volcano->JSON200->Data.PodGroups);
  ASSERT_TRUE(volcano->JSON200->Data.APIVersions);
}

// The runtime reads and the change decode every error status of the area.
template <class R>
const ErrorResponse* ErrorOf(const R& r, int status) {
  // Instantiating this for a response type needs all seven getters, so a type lacking one of them
  // fails to compile before any check runs.
  switch (status) {
    case 400:
      return r.GetJSON400();
    case 401:
      return r.GetJSON401();
    case 403:
      return r.GetJSON403();
    case 404:
      return r.GetJSON404();
    case 422:
      return r.GetJSON422();
    case 500:
      return r.GetJSON500();
    case 503:
      return r.GetJSON503();
  }
  // A status outside the list gives null, which the caller's null check then reports.
  return nullptr;
}

TEST(TarnwellTrainingResponse, RuntimeErrorsAreDecoded) {
  // The status inside the envelope is 0 on purpose: the getter that gets filled must follow the
  // HTTP status of the reply and not this number.
  const std::string body = R"({"error":{"code":"runtime_missing","message":"m","status":0},"object":"error"})";
  for (int status : {400, 401, 403, 404, 422, 500, 503}) {
    auto get = ParseTrainjobsGetRuntimeHTTPResponse(Reply(status, body));
    auto patch = ParseTrainjobsPatchRuntimeHTTPResponse(Reply(status, body));
    auto catalog = ParseTrainjobsListRuntimeCatalogHTTPResponse(Reply(status, body));
    // All three results are dereferenced next, so one failed parse has to stop the test here.
    ASSERT_TRUE(get && patch && catalog) << status;
    // These pointers refer to data owned by the three results above and are valid for this pass of
    // the loop.
    const ErrorResponse* errors[] = {ErrorOf(*get, status), ErrorOf(*patch, status), ErrorOf(*catalog, status)};
    for (auto* e : errors) {
      ASSERT_NE(e, nullptr) << status;
      EXPECT_EQ(e->Error.Code, "runtime_missing") << status;
    }
    EXPECT_FALSE(get->GetJSON200());
  }
  // An error body that is no envelope fails the answer, as elsewhere.
  EXPECT_FALSE(ParseTrainjobsGetRuntimeHTTPResponse(Reply(404, R"({"error":"gone"})")));
}

TEST(TarnwellTrainingResponse, KubernetesObjects) {
  const char* body =
      R"({"data":[{"metadata":{"name":"q1"},"spec":{"weight":1}}],"object":"list","pagination":{"current_page_size":1,"page_size":50}})";
  auto r = ParseVolcanoListQueuesHTTPResponse(Reply(200, body));
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->JSON200->Data);
  // The size is asserted because the next line takes the first element without a bounds check.
  ASSERT_EQ(r->JSON200->Data->size(), 1u);
  auto& q = (*r->JSON200->Data)[0];
  ASSERT_TRUE(q.Metadata);
  EXPECT_EQ(q.Metadata->at("name").value(), "q1");
  // The queue in the body has metadata and spec but no status, and the missing one must stay unset
  // rather than become an empty object.
  EXPECT_FALSE(q.Status);
  // A typed member that is no object fails the whole answer.
  auto bad = ParseVolcanoGetJobHTTPResponse(Reply(200, R"({"data":{"metadata":"x"}})"));
  EXPECT_FALSE(bad);
}

// Members other than metadata, spec and status are kept beside the typed ones,
// once records with typed and extra members are generated whole.
TEST(TarnwellTrainingResponse, KubernetesObjectsKeepOtherMembers) {
  auto r = ParseVolcanoGetJobHTTPResponse(Reply(200, R"({"data":{"kind":"Job","metadata":{"name":"j"},"spec":{}}})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(json::Encode(r->JSON200->Data), R"({"kind":"Job","metadata":{"name":"j"},"spec":{}})");
}

}  // namespace
}  // namespace zrk::tarnwellapi
