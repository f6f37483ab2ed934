// The NeMo area of the generated client: the rules this area adds to those
// the cluster area already proves.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/nemo.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::FakeDoer;
using testing::kServer;
using testing::Reply;

TEST(NemoRequest, QueriesInTheRecordsOrder) {
  NemoGetTrainingRunLogsParams logs;
  // An empty text that was set is still sent, here as a trailing cursor= in the URL. Only a member
  // left unset disappears.
  logs.Cursor = "";
  logs.Namespace = "ns";
  logs.Tail = 20;
  logs.Limit = 100;
  NemoGetEvaluationRunLogsParams evalLogs;
  evalLogs.Team = "t";
  // The evaluation logs take two separate cursors. Both are sent under their own names,
  // page_cursor before cursor, and neither replaces the other.
  evalLogs.PageCursor = "pc";
  evalLogs.Cursor = "c";
  NemoListTrainingRunsParams runs;
  runs.Team = "t";
  runs.Page = 2;
  runs.Project = "p1";
  NemoGetTrainingRunResultParams result;
  result.Team = "t";
  result.Namespace = "ns";
  NemoListExecutionProfilesParams profiles;
  // Zero is a value like any other once set, so page_size=0 goes out. Treating zero as unset would
  // silently drop the caller's choice.
  profiles.PageSize = 0;
  profiles.Page = 1;
  NemoListDatasetFilesParams files;
  files.Team = "t";
  files.Path = "dir/";
  NemoListMetricsParams metrics;
  metrics.Cursor = "c";
  metrics.MetricType = "bleu";
  NemoListAdaptersParams adapters;
  // These values hold characters with a meaning in queries. Without escaping, the ampersand would
  // start a new parameter and the equals sign would blur name and value; they leave as a+b%26c and
  // m%3D1.
  adapters.Namespace = "a b&c";
  adapters.Model = "m=1";
  // The same space is written in two ways: %20 in a path segment, a plus sign in a query value.
  // The run named "a/b c" gives a%2Fb%20c and so remains a single segment.
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string want;
  } cases[] = {
      {"logs", NewNemoGetTrainingRunLogsRequest(kServer, "r1", &logs),
       "nemo/training-runs/r1/logs?limit=100&tail=20&namespace=ns&cursor="},
      {"two cursors", NewNemoGetEvaluationRunLogsRequest(kServer, "e1", &evalLogs),
       "nemo/evaluation-runs/e1/logs?page_cursor=pc&cursor=c&team=t"},
      {"runs", NewNemoListTrainingRunsRequest(kServer, &runs), "nemo/training-runs?project=p1&page=2&team=t"},
      {"one result", NewNemoGetTrainingRunResultRequest(kServer, "r1", "out.json", &result),
       "nemo/training-runs/r1/results/out.json?namespace=ns&team=t"},
      {"result of a slashed run", NewNemoGetEvaluationRunResultRequest(kServer, "a/b c", "x y", nullptr),
       "nemo/evaluation-runs/a%2Fb%20c/results/x%20y"},
      {"profiles", NewNemoListExecutionProfilesRequest(kServer, &profiles),
       "nemo/execution-profiles?page=1&page_size=0"},
      {"files", NewNemoListDatasetFilesRequest(kServer, "d1", &files), "nemo/datasets/d1/files?path=dir%2F&team=t"},
      {"metrics", NewNemoListMetricsRequest(kServer, &metrics), "nemo/metrics?metric_type=bleu&cursor=c"},
      {"adapters", NewNemoListAdaptersRequest(kServer, &adapters), "nemo/adapters?model=m%3D1&namespace=a+b%26c"},
      {"status", NewNemoGetTrainingRunStatusRequest(kServer, "a/b c", nullptr), "nemo/training-runs/a%2Fb%20c/status"},
  };
  for (auto& c : cases) {
    // The request is dereferenced just below, so a builder that failed must end the test here,
    // with the case name and its error text.
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
    EXPECT_EQ(c.req->method, "GET") << c.name;
  }
}

TEST(NemoRequest, CancelIsAPostWithoutBody) {
  NemoCancelTrainingRunParams p;
  p.Namespace = "ns";
  // The token is set together with a query member to show where each goes: the namespace into the
  // URL, the token into the Cookie header.
  p.AccessToken = "tok";
  auto t = NewNemoCancelTrainingRunRequest(kServer, "r1", &p);
  auto e = NewNemoCancelEvaluationRunRequest(kServer, "e1", nullptr);
  ASSERT_TRUE(t);
  ASSERT_TRUE(e);
  EXPECT_EQ(t->url, kServer + "nemo/training-runs/r1/cancel?namespace=ns");
  EXPECT_EQ(t->headers.Get("Cookie"), "access_token=tok");
  EXPECT_EQ(e->url, kServer + "nemo/evaluation-runs/e1/cancel");
  // The loop runs over pointers to the two requests, so nothing is copied and both share the same
  // checks. The content type must be missing as well, since there is no body for it to describe.
  for (auto* r : {&*t, &*e}) {
    EXPECT_EQ(r->method, "POST");
    EXPECT_FALSE(r->body);
    EXPECT_FALSE(r->headers.Has("Content-Type"));
  }
}

// The bytes a streamed body sends, read out to the end.
std::string Drain(const http::Request& r) {
  // A request without a stream yields an empty text, so comparing the result with non-empty bytes
  // also shows that a stream was there.
  if (!r.stream) return {};
  // The buffer takes its size from the length the request declares, not from the stream. Bytes
  // beyond that length are not read.
  std::string out(r.stream->length, '\0');
  size_t at = 0;
  // A single read may deliver fewer bytes than asked for, so the loop goes on at the position
  // reached and asks only for the rest.
  while (at < out.size()) {
    auto n = r.stream->read(out.data() + at, out.size() - at);
    // A failed read or one of zero bytes ends the loop; otherwise a stream shorter than its
    // declared length would keep it running forever. The failure is tested first because the count
    // can be read only on success.
    if (!n || *n == 0) break;
    at += *n;
  }
  // Cutting the text to what was really read makes a short stream visible as a difference in
  // length, instead of hiding it behind zero bytes left over from the buffer.
  out.resize(at);
  return out;
}

// The string stream copies the text, so the reader does not depend on the caller's string. Reading
// moves the stream forward, which is why each request below gets a reader of its own.
http::BodyReader ReaderOver(const std::string& text) {
  return http::ReaderOf(std::make_shared<std::istringstream>(text));
}

TEST(NemoRequest, UploadSendsTheCallersBytesUnderItsContentType) {
  // The length is given because the first byte is a zero, at which a plain C string would end. It
  // counts 1 + 1 + 10 + 2 = 14 bytes. They are neither JSON nor valid UTF-8, so re-encoding on the
  // way could not leave them unchanged.
  const std::string bytes("\x00\xff{not json}\r\n", 14);
  NemoUploadDatasetFileParams p;
  p.Path = "train/a b.jsonl";
  p.Team = "t";
  // The size is passed beside the reader, since a reader alone cannot tell how much it will
  // deliver.
  auto r = NewNemoUploadDatasetFileRequestWithBody(kServer, "d1", &p, "application/octet-stream", ReaderOver(bytes),
                                                   bytes.size());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->method, "PUT");
  // The path is a query value here, not part of the route, so its slash becomes %2F and its space
  // a plus sign.
  EXPECT_EQ(r->url, kServer + "nemo/datasets/d1/files?path=train%2Fa+b.jsonl&team=t");
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/octet-stream");
  // Draining uses the stream up, so this has to be the last look at this request's body.
  EXPECT_EQ(Drain(*r), bytes);

  // The path goes out whenever a record is given, empty too; no record, no query.
  NemoUploadDatasetFileParams empty;
  // The size matches the four characters a, comma, b and newline. The params record is default,
  // which leaves an empty path= in the query.
  r = NewNemoUploadDatasetFileRequestWithBody(kServer, "d1", &empty, "text/csv", ReaderOver("a,b\n"), 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "nemo/datasets/d1/files?path=");
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/csv");
  r = NewNemoUploadDatasetFileRequestWithBody(kServer, "d1", nullptr, "text/csv", ReaderOver("a,b\n"), 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "nemo/datasets/d1/files");

  // Through the client: the stored file comes back under 200.
  auto doer = std::make_shared<FakeDoer>();
  // The fake keeps one prepared answer and records the requests it is given in seen, so the test
  // can check both what was sent and how the reply was decoded.
  doer->answer.status = 200;
  doer->answer.headers.Set("Content-Type", "application/json");
  doer->answer.body = R"({"data":{"path":"train/a b.jsonl","size":14,"cache_status":{"state":"pending"}},)"
                      R"("object":"nemo_dataset_file"})";
  auto cl = NewClientWithResponses(kServer, {WithHTTPClient(doer)});
  ASSERT_TRUE(cl);
  // The call goes through the same record and bytes as the first request, but needs a new reader
  // because the earlier one is already read out.
  auto up = cl->NemoUploadDatasetFileWithBodyWithResponse(Context::Background(), "d1", &p, "application/octet-stream",
                                                          ReaderOver(bytes), bytes.size());
  ASSERT_TRUE(up) << up.error().Text();
  ASSERT_TRUE(up->GetJSON200());
  EXPECT_EQ(up->JSON200->Data.Path, "train/a b.jsonl");
  EXPECT_EQ(up->JSON200->Data.Size, 14);
  ASSERT_TRUE(up->JSON200->Data.CacheStatus);
  // The cache status arrived as an object, so reading it as the text variant must fail rather than
  // produce an empty text.
  EXPECT_FALSE(up->JSON200->Data.CacheStatus->AsNemoDatasetFileCacheStatus0());
  ASSERT_EQ(doer->seen.size(), 1u);
  // Comparing the bytes at the far end shows that the client passed the stream on whole. The size
  // is checked first, so that seen[0] exists.
  EXPECT_EQ(Drain(doer->seen[0]), bytes);
  EXPECT_TRUE(ObjectResponseNemoDatasetFileNemoDatasetFileObject(up->JSON200->Object->value).Valid());
  // 201 is not the upload's success status.
  doer->answer.status = 201;
  up = cl->NemoUploadDatasetFileWithBodyWithResponse(Context::Background(), "d1", &p, "application/octet-stream",
                                                     ReaderOver(bytes), bytes.size());
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->GetJSON200());
}

TEST(NemoRequest, BodiesByPresence) {
  // Outputs and Payload are left unset on purpose. They are written as null in this record, unlike
  // ordinary optional members, which would be left out.
  NemoMetricCreate metric;
  metric.Name = "m";
  metric.MetricType = "t";
  NemoAdapterUpdate disable;
  disable.Enabled = false;
  NemoTrainingRunCreate described;
  // An empty description and an empty map are both present once set, so they are sent. A caller
  // can clear a text this way, while leaving it unset sends nothing.
  described.Description = "";
  described.CustomFields = std::map<std::string, json::Any>{};
  NemoModelUpdate model;
  model.Description = "d";
  NemoTrainingOptimizer opt;
  // Widened to double, this float would print as about 0.0000999999975. The encoder must pick the
  // shortest text that gives the same float back, 0.0001.
  opt.LearningRate = 0.0001f;
  // The copy is taken before the lists are set, so the original remains the unset case and the two
  // rows differ only in null against [] and {}.
  NemoMetricCreate withOutputs = metric;
  withOutputs.Outputs = std::vector<NemoMetricOutput>{};
  withOutputs.Payload = std::map<std::string, json::Any>{};
  // Required members are written at each depth: a training run with nothing set still sends spec,
  // within it dataset, model and training, and within dataset an empty training text.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"metric lists and objects are null while unset", json::Encode(metric),
       R"({"metric_type":"t","name":"m","outputs":null,"payload":null})"},
      {"metric lists and objects set empty", json::Encode(withOutputs),
       R"({"metric_type":"t","name":"m","outputs":[],"payload":{}})"},
      {"adapter required texts", json::Encode(NemoAdapterCreate{}),
       R"({"fileset":"","finetuning_type":"","model":"","name":""})"},
      {"adapter disabled", json::Encode(disable), R"({"enabled":false})"},
      {"project change", json::Encode(NemoProjectUpdate{}), "{}"},
      {"dataset", json::Encode(NemoDatasetCreate{}), R"({"name":""})"},
      {"model change", json::Encode(model), R"({"description":"d"})"},
      {"training run", json::Encode(NemoTrainingRunCreate{}),
       R"({"spec":{"dataset":{"training":""},"model":"","training":{}}})"},
      {"empty texts are sent", json::Encode(described),
       R"({"custom_fields":{},"description":"","spec":{"dataset":{"training":""},"model":"","training":{}}})"},
      {"float32 shortest", json::Encode(opt), R"({"learning_rate":0.0001})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  auto r = NewNemoCreateMetricRequest(kServer, nullptr, metric);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "nemo/metrics");
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
  // The request must carry what the encoder gives for the record, the nulls included; the builder
  // adds and removes nothing.
  EXPECT_EQ(r->body, json::Encode(metric));
}

TEST(NemoUnion, TextOrObjectKeepsItsText) {
  // Never set: written as null, and no variant reads it.
  NemoEvaluationSpec_PromptTemplate empty;
  // Null means here that nothing was stored. Neither variant may accept it, or an unset template
  // could pass for an empty text or object.
  EXPECT_EQ(*empty.MarshalJSON(), "null");
  EXPECT_FALSE(empty.AsNemoEvaluationSpecPromptTemplate0());
  EXPECT_FALSE(empty.AsNemoEvaluationSpecPromptTemplate1());

  NemoEvaluationSpec_PromptTemplate abc;
  ASSERT_TRUE(abc.FromNemoEvaluationSpecPromptTemplate0("abc"));
  // The union stores JSON, so the text is held with its quotes; the variant's reader takes them
  // off again.
  EXPECT_EQ(*abc.MarshalJSON(), R"("abc")");
  EXPECT_FALSE(abc.AsNemoEvaluationSpecPromptTemplate1());
  EXPECT_EQ(*abc.AsNemoEvaluationSpecPromptTemplate0(), "abc");

  // Unmarshal keeps any text exactly, whether or not a variant reads it.
  for (std::string text : {R"( "x" )", R"({"b":1, "a":2})", "[1,2]", "3.50", "null"}) {
    // Parsing and encoding again would lose the spaces around "x", the order of b before a, and
    // the last zero of 3.50. Equal text shows that the union stores the input as it came.
    NemoDatasetFile_CacheStatus u;
    ASSERT_TRUE(u.UnmarshalJSON(text));
    EXPECT_EQ(*u.MarshalJSON(), text);
  }

  // Merging a text or the list variant changes nothing held; into nothing it leaves {}.
  NemoDatasetFile_CacheStatus cs;
  // The merge succeeds, yet the text "cached" is lost. Only objects can be merged; to store a
  // text, the From function has to be used.
  ASSERT_TRUE(cs.MergeNemoDatasetFileCacheStatus0("cached"));
  EXPECT_EQ(*cs.MarshalJSON(), "{}");
  NemoEvaluationSpec_Dataset ds;
  ASSERT_TRUE(ds.FromNemoEvaluationSpecDataset0("squad"));
  // The held text "squad" survives the merge with a list, although the call reports success.
  ASSERT_TRUE(ds.MergeNemoEvaluationSpecDataset1({{{"q", json::Value("a")}}}));
  EXPECT_EQ(*ds.AsNemoEvaluationSpecDataset0(), "squad");
  NemoEvaluationSpec_Dataset none;
  ASSERT_TRUE(none.MergeNemoEvaluationSpecDataset1({}));
  EXPECT_EQ(*none.MarshalJSON(), "{}");
  // Unlike a merge, this call replaces what is stored, so the {} left by the merge before gives
  // way to the list.
  ASSERT_TRUE(none.FromNemoEvaluationSpecDataset1({{{"q", json::Value("a")}}}));
  EXPECT_EQ(*none.MarshalJSON(), R"([{"q":"a"}])");

  // Objects merge member by member, recursively.
  NemoTrainingSpec_DeploymentConfig dc;
  // The first merge starts from nothing, which counts as an empty object, so the result is exactly
  // the members given.
  ASSERT_TRUE(dc.MergeNemoTrainingSpecDeploymentConfig1(
      {{"image", json::Value("a")}, {"nested", json::Value::parse(R"({"x":1,"y":2})")}}));
  EXPECT_EQ(*dc.MarshalJSON(), R"({"image":"a","nested":{"x":1,"y":2}})");
  // The second merge shows three rules at once. A null is stored as a value and does not remove
  // image. Nested objects are joined, so x stays 1, y goes from 2 to 3 and z is added. A new key
  // such as gpus is simply appended.
  ASSERT_TRUE(dc.MergeNemoTrainingSpecDeploymentConfig1(
      {{"image", json::Value(nullptr)}, {"nested", json::Value::parse(R"({"y":3,"z":4})")}, {"gpus", json::Value(2)}}));
  auto merged = dc.AsNemoTrainingSpecDeploymentConfig1();
  ASSERT_TRUE(merged);
  EXPECT_EQ(json::Encode(*merged), R"({"gpus":2,"image":null,"nested":{"x":1,"y":3,"z":4}})");

  // In a record: a file list whose entries hold a text and an object.
  auto files = json::Decode<ListResponseNemoDatasetFile>(
      R"({"data":[{"path":"a","cache_status":"cached"},{"path":"b","cache_status":{"state":"partial"},"size":3}],)"
      R"("pagination":{"current_page_size":2,"page_size":10}})");
  ASSERT_TRUE(files) << files.error().Text();
  // Both entries are indexed below, so the count is asserted first.
  ASSERT_EQ(files->Data->size(), 2u);
  // Within one list the same member can hold either form: the first entry reads as a text, the
  // second as an object. The size missing from the first entry stays unset and does not become 0.
  EXPECT_EQ(*(*files->Data)[0].CacheStatus->AsNemoDatasetFileCacheStatus0(), "cached");
  EXPECT_FALSE((*files->Data)[0].Size);
  auto obj = (*files->Data)[1].CacheStatus->AsNemoDatasetFileCacheStatus1();
  ASSERT_TRUE(obj);
  EXPECT_EQ(json::Encode(*obj), R"({"state":"partial"})");
}

TEST(NemoResponse, DeletesCancelsAndLogs) {
  auto del = ParseNemoDeleteProjectHTTPResponse(
      Reply(200, R"({"data":{"message":"gone","success":true},"object":"nemo_project"})"));
  ASSERT_TRUE(del);
  ASSERT_TRUE(del->GetJSON200());
  EXPECT_EQ(del->JSON200->Data.Message, "gone");
  // The delete answer is a short message record, but its kind is that of the deleted resource,
  // nemo_project.
  EXPECT_TRUE(ObjectResponseNemoProjectDeployResponseObject(del->JSON200->Object->value).Valid());
  auto broken = ParseNemoDeleteMetricHTTPResponse(Reply(200, R"({"data":{"message":"m","success":"yes"}})"));
  // The text "yes" is not a boolean, and a declared status with JSON that does not fit fails the
  // whole parse. The caller gets an error here, not an empty JSON200.
  EXPECT_FALSE(broken);

  auto cancel = ParseNemoCancelTrainingRunHTTPResponse(
      Reply(200, R"({"data":{"name":"r1","status":"cancelled","spec":{"model":"m","dataset":{"training":"t"}}},)"
                 R"("object":"nemo_training_run"})"));
  ASSERT_TRUE(cancel) << cancel.error().Text();
  // Cancelling answers with the run itself. Its spec came without the training member, and that
  // alone does not make decoding fail.
  ASSERT_TRUE(cancel->GetJSON200());
  EXPECT_EQ(cancel->JSON200->Data.Name, "r1");
  ASSERT_TRUE(cancel->JSON200->Data.Spec);
  EXPECT_EQ(cancel->JSON200->Data.Spec->Model, "m");

  // Logs are a JSON list of entries, paged like any list.
  auto logs = ParseNemoGetEvaluationRunLogsHTTPResponse(
      Reply(200, R"({"data":[{"message":"step 1","timestamp":"t1"},{"job_step":"s"}],"object":"list",)"
                 R"("pagination":{"current_page_size":2,"page_size":2,"has_more":true,"next_cursor":"c2"}})"));
  ASSERT_TRUE(logs);
  ASSERT_TRUE(logs->GetJSON200());
  ASSERT_EQ(logs->JSON200->Data->size(), 2u);
  EXPECT_EQ((*logs->JSON200->Data)[0].Message, "step 1");
  // The next cursor sits in the pagination record beside the entries; a caller fetching further
  // pages has to take it from there.
  EXPECT_EQ(logs->JSON200->Pagination.NextCursor, "c2");

  // An evaluation run's spec is free-form: any members, but an object.
  auto run = json::Decode<NemoEvaluationRunResponse>(R"({"name":"e","spec":{"training":{"x":1},"model":"m"}})");
  ASSERT_TRUE(run);
  EXPECT_EQ(json::Encode(*run), R"({"name":"e","spec":{"model":"m","training":{"x":1}}})");
  // Free-form covers the members, not the type: a plain text in place of the object is refused.
  EXPECT_FALSE(json::Decode<NemoEvaluationRunResponse>(R"({"name":"e","spec":"text"})"));
  // A null spec is read as absent and is not written back. The missing name causes no error
  // either, but being required it appears as an empty text on encoding.
  auto unnamed = json::Decode<NemoEvaluationRunResponse>(R"({"spec":null})");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(json::Encode(*unnamed), R"({"name":""})");
}

TEST(NemoResponse, EnvelopeKindsHaveOneValidValue) {
  // Kinds are compared as whole texts, so neither "List" nor "lists" passes, and closely related
  // kinds such as nemo_dataset and nemo_dataset_file do not stand in for each other.
  struct Case {
    bool got, want;
    const char* name;
  } cases[] = {
      {ListResponseNemoJobLogEntryObject("list").Valid(), true, "list"},
      {ListResponseNemoJobLogEntryObject("List").Valid(), false, "capital"},
      {ListResponseNemoJobLogEntryObject("lists").Valid(), false, "plural"},
      {ListResponseNemoJobLogEntryObject("").Valid(), false, "empty"},
      {ObjectResponseNemoDatasetFileNemoDatasetFileObject("nemo_dataset").Valid(), false, "dataset for a file"},
      {ObjectResponseNemoDatasetNemoDatasetResponseObject("nemo_dataset_file").Valid(), false, "file for a dataset"},
      {ObjectResponseNemoModelDeployResponseObject("nemo_model").Valid(), true, "delete takes the resource's kind"},
      {ObjectResponseNemoJobStatusNemoJobStatusResponseObject("nemo_job_status").Valid(), true, "status"},
      {ObjectResponseNemoJobResultNemoJobResultObject("nemo_job_result").Valid(), true, "result"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  auto odd =
      ParseNemoGetModelHTTPResponse(Reply(200, R"({"data":{"name":"m","adapters":[{"name":"a"}]},"object":"other"})"));
  ASSERT_TRUE(odd);
  ASSERT_TRUE(odd->GetJSON200());
  // An unknown kind does not stop decoding: the data is filled as usual and the text remains
  // available for the caller to judge.
  EXPECT_EQ(odd->JSON200->Object->value, "other");
  ASSERT_TRUE(odd->JSON200->Data.Adapters);
  // The adapter came without this member. Unset has to stay distinct from false, which would mean
  // disabled.
  EXPECT_FALSE((*odd->JSON200->Data.Adapters)[0].Enabled);
}

// Decodes and encodes again like RoundTrip, but on failure returns the error's own text after
// "error: ", so that a case can check the reason as well.
template <class T>
std::string RoundTripOrWhy(std::string_view in) {
  auto v = json::Decode<T>(in);
  return v ? json::Encode(*v) : "error: " + v.error().Text();
}

// The spec records keep every member they do not name, at their
// own level, and match their named keys exactly; some required members are
// written only once set. Enabled once the generator carries typed members
// and additional properties together.
TEST(NemoSpecRecords, KeepMembersTheyDoNotName) {
  // Keys are matched with their capitals, so Model is kept as an extra member beside model, and
  // capitals sort first on output. A named member that is null counts as unset and is dropped,
  // while an unnamed null is kept. An unset dataset is written as null, but metrics appears only
  // once set.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"empty training spec", RoundTripOrWhy<NemoTrainingSpec>("{}"),
       R"({"dataset":{"training":""},"model":"","training":{}})"},
      {"unnamed members stay at their level",
       RoundTripOrWhy<NemoTrainingSpec>(
           R"({"model":"m","Model":"x","training":{"lora":{"rank":8,"q":true},"foo":1},"z":[1]})"),
       R"({"Model":"x","dataset":{"training":""},"model":"m","training":{"foo":1,"lora":{"q":true,"rank":8}},"z":[1]})"},
      {"unnamed null is kept", RoundTripOrWhy<NemoTrainingBatch>(R"({"micro_batch_size":null,"extra":null})"),
       R"({"extra":null})"},
      {"evaluation spec with nothing set", RoundTripOrWhy<NemoEvaluationSpec>("{}"), R"({"dataset":null})"},
      {"metrics set empty", RoundTripOrWhy<NemoEvaluationSpec>(R"({"metrics":[]})"), R"({"dataset":null,"metrics":[]})"},
      {"metrics null", RoundTripOrWhy<NemoEvaluationSpec>(R"({"metrics":null,"dataset":"d"})"), R"({"dataset":"d"})"},
      {"metric output", RoundTripOrWhy<NemoMetricOutput>("{}"), R"({"name":""})"},
      {"metric output schema", RoundTripOrWhy<NemoMetricOutput>(R"({"value_json_schema":{}})"),
       R"({"name":"","value_json_schema":{}})"},
      {"labels beside Labels", RoundTripOrWhy<NemoMetricMetadata>(R"({"labels":{"a":"b"},"Labels":1})"),
       R"({"Labels":1,"labels":{"a":"b"}})"},
      {"fraction for epochs", RoundTripOrWhy<NemoTrainingSchedule>(R"({"epochs":2.5})").substr(0, 30),
       "error: error reading 'epochs':"},
  };
  // The epochs case compares just the first 30 characters, which end exactly at the colon after
  // 'epochs'. This fixes the key that is named but not the wording of the reason that follows.
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace zrk::tarnwellapi
