// The pipelines area of the generated client: Kubeflow Pipelines pipelines,
// experiments, runs, recurring runs and artifacts, the Kubeflow installation,
// Ray jobs and clusters.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// Whole URLs are compared as text because the list operations share no query order: experiments
// writes page_size before page, Ray clusters writes page first. Neither the order of assignment
// nor alphabetical order gives the expected lines, so sorting the parameters in the client would
// break this test.
TEST(TarnwellPipelines, ListQueriesInTheirOwnOrder) {
  KfpListRunsParams runs;
  runs.Team = "t1";
  runs.Page = 2;
  runs.ExperimentID = "e1";
  // The space becomes +, = becomes %3D and & becomes %26; a bare & would cut the value to "state =
  // a" and start a parameter named b.
  runs.Filter = "state = a&b";
  KfpListPipelineVersionsParams versions;
  versions.Team = "t";
  versions.Cursor = "c";
  // Zero is a set value, so page_size=0 has to be sent and not dropped as if it were unset.
  versions.PageSize = 0;
  KfpListExperimentsParams experiments;
  experiments.Team = "t1";
  experiments.Page = 1;
  experiments.PageSize = 20;
  experiments.SortBy = "created_at";
  RayListClustersParams clusters;
  clusters.Team = "t";
  clusters.Cursor = "c";
  clusters.Sort = "s";
  clusters.PageSize = 5;
  clusters.Page = 1;
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string url;
  } cases[] = {
      {"runs", NewKfpListRunsRequest(kServer, &runs),
       "kfp/runs?filter=state+%3D+a%26b&experiment_id=e1&page=2&team=t1"},
      {"versions", NewKfpListPipelineVersionsRequest(kServer, "p1", &versions),
       "kfp/pipelines/p1/versions?page_size=0&cursor=c&team=t"},
      {"experiments", NewKfpListExperimentsRequest(kServer, &experiments),
       "kfp/experiments?page_size=20&sort_by=created_at&page=1&team=t1"},
      {"Ray clusters", NewRayListClustersRequest(kServer, &clusters),
       "ray/clusters?page=1&page_size=5&sort=s&cursor=c&team=t"},
      {"recurring run", NewKfpGetRecurringRunRequest(kServer, "a/b", nullptr), "kfp/recurring-runs/a%2Fb"},
      {"artifact", NewKfpGetArtifactRequest(kServer, "x y", nullptr), "kfp/artifacts/x%20y"},
  };
  // The last two cases check path arguments, which are escaped differently from query values: the
  // slash in "a/b" becomes %2F to stay in one segment, and the space in "x y" becomes %20, not +
  // as in the runs filter.
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, "GET") << c.name;
    EXPECT_EQ(c.req->url, kServer + c.url) << c.name;
  }
}

// The id and the verb are path segments here, and Team, when given, goes to the query. Passing
// nullptr for the parameters gives a URL with no question mark.
TEST(TarnwellPipelines, BodilessPostsAndTheKubeflowInstallation) {
  KfpArchiveExperimentParams team;
  team.Team = "t1";
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string url;
  } posts[] = {
      {"archive", NewKfpArchiveExperimentRequest(kServer, "e1", &team), "kfp/experiments/e1/archive?team=t1"},
      {"unarchive", NewKfpUnarchiveExperimentRequest(kServer, "e1", nullptr), "kfp/experiments/e1/unarchive"},
      {"retry", NewKfpRetryRunRequest(kServer, "r1", nullptr), "kfp/runs/r1/retry"},
      {"terminate", NewKfpTerminateRunRequest(kServer, "r1", nullptr), "kfp/runs/r1/terminate"},
  };
  for (auto& c : posts) {
    ASSERT_TRUE(c.req) << c.name;
    EXPECT_EQ(c.req->method, "POST") << c.name;
    EXPECT_EQ(c.req->url, kServer + c.url) << c.name;
    // An absent body is different from an empty one, so the optional itself is tested. With
    // nothing to describe, the Content-Type header has to be missing as well.
    EXPECT_FALSE(c.req->body) << c.name;
    EXPECT_FALSE(c.req->headers.Has("Content-Type")) << c.name;
  }

  // The installation takes no parameters at all: no query, no cookie.
  auto status = NewKubeflowGetStatusRequest(kServer);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->method, "GET");
  EXPECT_EQ(status->url, kServer + "kubeflow");
  EXPECT_FALSE(status->body);
  // This DELETE carries a JSON body. Settings is set to an empty map, which counts as present and
  // is written as {}. The default deploy record below sets nothing, yet its bare {} is still sent
  // as a body.
  KubeflowRemoveRequest remove;
  remove.Settings = std::map<std::string, json::Any>{};
  auto del = NewKubeflowRemoveRequest(kServer, remove);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->method, "DELETE");
  EXPECT_EQ(del->url, kServer + "kubeflow");
  EXPECT_EQ(del->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(*del->body, R"({"settings":{}})");
  auto deploy = NewKubeflowDeployRequest(kServer, KubeflowDeployRequest{});
  ASSERT_TRUE(deploy);
  EXPECT_EQ(deploy->method, "POST");
  EXPECT_EQ(*deploy->body, "{}");
  EXPECT_FALSE(deploy->headers.Has("Cookie"));
}

// Required members are written even when untouched, such as display_name as an empty string, while
// optional ones appear once they are assigned. Keys come out in alphabetical order at each level,
// which lets the cases compare plain text.
TEST(TarnwellPipelines, BodiesByPresence) {
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"run", json::Encode(KfpRunCreateRequest{}), R"({"display_name":""})"},
      {"experiment with empty description",
       [] {
         KfpExperimentCreateRequest e;
         e.Description = "";
         e.DisplayName = "x";
         return json::Encode(e);
       }(),
       R"({"description":"","display_name":"x"})"},
      {"recurring run",
       [] {
         KfpRecurringRunCreateRequest r;
         // Zero and the empty map on the next line are both written, because being set is what
         // counts, not having content. Leaving them out would tell the server that the caller had
         // said nothing about them.
         r.MaxConcurrency = 0;
         r.Trigger = std::map<std::string, json::Any>{};
         r.PipelineVersionReference = std::map<std::string, std::string>{{"pipeline_id", "p"}};
         return json::Encode(r);
       }(),
       R"({"display_name":"","max_concurrency":0,"pipeline_version_reference":{"pipeline_id":"p"},"trigger":{}})"},
      {"Ray job with overrides",
       [] {
         RayJobCreateRequest j;
         j.Name = "j";
         j.Namespace = "";
         CorvaneRayJobConfigurationOptions o;
         o.TTLSecondsAfterFinished = 60;  // spelled so, against the rule
         o.ShutdownAfterJobFinishes = false;
         RayModelEndpointRef ref;
         // Deployment is left untouched and still appears as an empty string in the expected text.
         ref.Name = "llm";
         ref.Platform = RayModelEndpointRefPlatform("nim");
         o.ModelEndpoints = std::vector<RayModelEndpointRef>{ref};
         j.Overrides = o;
         return json::Encode(j);
       }(),
       R"({"entrypoint":"","name":"j","namespace":"","overrides":{"model_endpoints":[{"deployment":"","name":"llm",)"
       R"("platform":"nim"}],"shutdown_after_job_finishes":false,"ttl_seconds_after_finished":60}})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Valid compares the exact text, so case and a trailing space matter. Constructing the value
  // does not check it: "NIM" can be held until the caller asks.
  EXPECT_TRUE(RayModelEndpointRefPlatform("kserve").Valid());
  EXPECT_FALSE(RayModelEndpointRefPlatform("NIM").Valid());
  EXPECT_FALSE(RayModelEndpointRefPlatform("kserve ").Valid());
}

TEST(TarnwellPipelines, AnswersByOperation) {
  // The deletes answer 204 and document only a validation body.
  struct Case {
    int status;
    std::string body;
    bool want422;
  } cases[] = {
      {204, "", false},
      {404, R"({"error":{"code":"nf","message":"m","status":404}})", false},
      {422, R"({"detail":[{"loc":["path","run_id"],"msg":"m","type":"t"}]})", true},
  };
  // The same reply goes through four delete parsers, which must agree. A 404 parses without error,
  // since an error status is still an answer, but its JSON is not taken for a validation list;
  // that is decoded for 422.
  for (auto& c : cases) {
    auto run = ParseKfpDeleteRunHTTPResponse(Reply(c.status, c.body));
    auto pipe = ParseKfpDeletePipelineHTTPResponse(Reply(c.status, c.body));
    auto rec = ParseKfpDeleteRecurringRunHTTPResponse(Reply(c.status, c.body));
    auto ray = ParseRayDeleteJobHTTPResponse(Reply(c.status, c.body));
    ASSERT_TRUE(run && pipe && rec && ray) << c.status;
    EXPECT_EQ(run->GetJSON422() != nullptr, c.want422) << c.status;
    EXPECT_EQ(pipe->GetJSON422() != nullptr, c.want422) << c.status;
    EXPECT_EQ(rec->GetJSON422() != nullptr, c.want422) << c.status;
    EXPECT_EQ(ray->GetJSON422() != nullptr, c.want422) << c.status;
  }

  // A run keeps its free-form members; a number for its id fails the answer.
  auto run = ParseKfpGetRunHTTPResponse(
      Reply(200, R"({"data":{"display_name":"d","run_id":"r1","state_history":[{"state":"RUNNING","t":1}],)"
                 R"("runtime_config":{"parameters":{"lr":0.1}}},"object":"kfp_run"})"));
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->JSON200->Data.StateHistory);
  ASSERT_EQ(run->JSON200->Data.StateHistory->size(), 1u);
  // Encoding the decoded record again shows that the free-form members survive, down to 0.1 and
  // the number under t. Only the order differs from the input: runtime_config now comes before
  // state_history.
  EXPECT_EQ(json::Encode(*run->JSON200),
            R"({"data":{"display_name":"d","run_id":"r1","runtime_config":{"parameters":{"lr":0.1}},)"
            R"("state_history":[{"state":"RUNNING","t":1}]},"object":"kfp_run"})");
  EXPECT_TRUE(run->JSON200->Object->Valid());
  EXPECT_FALSE(ParseKfpGetRunHTTPResponse(Reply(200, R"({"data":{"run_id":5}})")));

  // Creates succeed with 201 only; an archive answers the experiment with 200.
  const std::string exp = R"({"data":{"display_name":"e","experiment_id":"e1"},"object":"kfp_experiment"})";
  auto created = ParseKfpCreateExperimentHTTPResponse(Reply(201, exp));
  // The same body under 200 still parses, but the create operation does not decode it, so a caller
  // that checks just the parse result would miss that JSON201 is empty.
  auto created200 = ParseKfpCreateExperimentHTTPResponse(Reply(200, exp));
  auto archived = ParseKfpArchiveExperimentHTTPResponse(Reply(200, exp));
  ASSERT_TRUE(created && created200 && archived);
  EXPECT_TRUE(created->GetJSON201());
  EXPECT_FALSE(created200->GetJSON201());
  ASSERT_TRUE(archived->GetJSON200());
  EXPECT_EQ(archived->JSON200->Data.ExperimentID, "e1");
  // An empty body fails here, though the deletes above accept one with 204, because a 200 from
  // this operation has to be decoded as JSON.
  EXPECT_FALSE(ParseKfpArchiveExperimentHTTPResponse(Reply(200, "")));

  // The installation: a map of booleans, and one envelope for deploy and remove.
  auto st = ParseKubeflowGetStatusHTTPResponse(
      Reply(200, R"({"data":{"components":{"pipelines":true,"katib":false},"pod_count":12},"object":"kubeflow"})"));
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(st->JSON200->Data.Components);
  // at throws on a missing key, so this shows that false was read from the answer; a lookup that
  // defaults to false would pass for an absent component too.
  EXPECT_FALSE(st->JSON200->Data.Components->at("katib"));
  EXPECT_EQ(*st->JSON200->Data.PodCount, 12);
  const std::string done = R"({"data":{"message":"started","success":true},"object":"kubeflow"})";
  auto deployed = ParseKubeflowDeployHTTPResponse(Reply(200, done));
  auto removed = ParseKubeflowRemoveHTTPResponse(Reply(200, done));
  auto accepted = ParseKubeflowDeployHTTPResponse(Reply(202, done));
  ASSERT_TRUE(deployed && removed && accepted);
  // Checked while compiling: two separate envelope types with the same members would still pass
  // the checks at run time.
  static_assert(std::is_same_v<decltype(deployed->JSON200), decltype(removed->JSON200)>);
  EXPECT_EQ(removed->JSON200->Data.Message, "started");
  EXPECT_FALSE(accepted->GetJSON200());

  // An artifact's "uri" member is spelled URI.
  auto artifact = ParseKfpGetArtifactHTTPResponse(
      Reply(200, R"({"data":{"artifact_id":"a1","uri":"minio://b/a1"},"object":"kfp_artifact"})"));
  ASSERT_TRUE(artifact) << artifact.error().Text();
  EXPECT_EQ(artifact->JSON200->Data.URI.value_or(""), "minio://b/a1");

  // Ray answers: model endpoints resolved, workers as a number only.
  auto job = ParseRayGetJobHTTPResponse(
      Reply(200, R"({"data":{"name":"j","namespace":"n","model_endpoints":[{"deployment":"d","env_var":"E",)"
                 R"("name":"m","platform":"vllm","url":"http://m"}]},"object":"ray_job"})"));
  ASSERT_TRUE(job) << job.error().Text();
  ASSERT_TRUE(job->JSON200->Data.ModelEndpoints);
  EXPECT_EQ((*job->JSON200->Data.ModelEndpoints)[0].Platform, "vllm");
  // The digits are quoted, and the client does not convert them: a string in a number's place
  // fails the whole answer.
  EXPECT_FALSE(ParseRayGetJobHTTPResponse(Reply(200, R"({"data":{"name":"j","workers":"3"}})")));
  // The envelope lacks the object member that the job answer above has, and still decodes.
  auto created201 = ParseRayCreateJobHTTPResponse(Reply(201, R"({"data":{"name":"j","namespace":"n"}})"));
  ASSERT_TRUE(created201);
  EXPECT_TRUE(created201->GetJSON201());
}

}  // namespace
}  // namespace zrk::tarnwellapi
