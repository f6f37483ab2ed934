// The models area of the generated client: registry, imports with their
// source and destination unions, datasets, import jobs, the Hugging Face
// catalogue, search and preflight, NGC containers.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// The requirement holds when t.AccessToken compiles, which lets a test state that a record lacks a
// member. Ordinary code could not, since naming a missing member would not build.
template <class T>
concept HasAccessToken = requires(T t) {
  t.AccessToken;
};
// The same compile-time probe for the Team member, used to show that a record offers no team
// scope.
template <class T>
concept HasTeam = requires(T t) {
  t.Team;
};

TEST(TarnwellModels, RequestLines) {
  // Members are set in another order than they leave: Team comes first here but last in the URL,
  // after name and page. The builder, not the caller, fixes the order.
  ModelListParams list;
  list.Team = "t1";
  list.Page = 1;
  list.Name = "m1";
  ModelListCheckpointsParams ckpt;
  ckpt.Page = 3;
  ckpt.Version = "rev2";
  ModelJobLogsParams logs;
  logs.Team = "t1";
  // NLines travels as n_lines. In the path the colon of j-1:logs belongs to the route and stays as
  // it is, while a slash inside an identifier is escaped, as in j%2F1.
  logs.NLines = 100;
  ModelListDatasetsParams ds;
  ds.Team = "t1";
  ds.Page = 2;
  ds.PageSize = 50;
  NgcListContainersParams ngc;
  ngc.Page = 1;
  // The purpose is a wrapper built from any text and is written to the query as that text.
  ngc.Purpose = NgcListContainersParamsPurpose("training");
  HfListCatalogParams hf;
  hf.Sort = "likes";
  // A space in a query value becomes a plus sign, so this leaves as task=text+generation.
  hf.Task = "text generation";
  ModelSearchParams search;
  search.Limit = 5;
  // The number is signed, and the minus needs no escaping: direction=-1.
  search.Direction = -1;
  ModelPreflightParams empty;  // the required repo_id goes out even when empty
  ModelPreflightParams pre;
  pre.RepoID = "org/m";
  // A list repeats its key once per element, giving compute_pools=p1&compute_pools=p2, rather than
  // joining the elements into one value.
  pre.ComputePools = std::vector<std::string>{"p1", "p2"};
  pre.Pipeline = 2;
  ModelPreflightParams noPools;
  noPools.RepoID = "a";
  // A list that is set but empty still sends the key once with no value, as compute_pools=. An
  // unset list sends nothing, as the record called empty shows.
  noPools.ComputePools = std::vector<std::string>{};
  // Each case holds a finished request or its error, so the records above must be filled before
  // the array is initialised.
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, url;
  } cases[] = {
      {"models", NewModelListRequest(kServer, &list), "GET", "model?name=m1&page=1&team=t1"},
      {"versions", NewModelListVersionsRequest(kServer, "m/1", nullptr), "GET", "model/m%2F1/versions"},
      {"version delete", NewModelDeleteVersionRequest(kServer, "mv-1", nullptr), "DELETE", "model/versions/mv-1"},
      {"checkpoints", NewModelListCheckpointsRequest(kServer, "m1", &ckpt), "GET",
       "model/m1/checkpoints?version=rev2&page=3"},
      {"job logs", NewModelJobLogsRequest(kServer, "j-1", &logs), "GET", "model/jobs/j-1:logs?n_lines=100&team=t1"},
      {"job cancel", NewModelCancelJobRequest(kServer, "j/1", nullptr), "DELETE", "model/jobs/j%2F1"},
      {"datasets", NewModelListDatasetsRequest(kServer, &ds), "GET", "model/datasets?page_size=50&page=2&team=t1"},
      {"containers", NewNgcListContainersRequest(kServer, &ngc), "GET", "ngc/containers?purpose=training&page=1"},
      {"container", NewNgcGetContainerRequest(kServer, "a/b", nullptr), "GET", "ngc/containers/a%2Fb"},
      {"catalogue", NewHfListCatalogRequest(kServer, &hf), "GET", "hf/catalog?task=text+generation&sort=likes"},
      {"catalogue entry", NewHfGetDeploymentSchemaRequest(kServer, "org", "m", nullptr), "GET",
       "hf/catalog/org/m/deployment-schema"},
      {"search", NewModelSearchRequest(kServer, &search), "GET", "model/search?direction=-1&limit=5"},
      {"preflight, empty repo", NewModelPreflightRequest(kServer, &empty), "GET", "model/preflight?repo_id="},
      {"preflight", NewModelPreflightRequest(kServer, &pre), "GET",
       "model/preflight?repo_id=org%2Fm&compute_pools=p1&compute_pools=p2&pipeline=2"},
      {"preflight, empty pool list", NewModelPreflightRequest(kServer, &noPools), "GET",
       "model/preflight?repo_id=a&compute_pools="},
      // Without a record nothing goes into the query, the required member included.
      {"preflight, no record", NewModelPreflightRequest(kServer, nullptr), "GET", "model/preflight"},
  };
  for (auto& c : cases) {
    // A failed builder ends the test here with its name and error text, before the next lines
    // dereference the request.
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    EXPECT_EQ(c.req->url, kServer + c.url) << c.name;
  }
  // The search never carries the cookie: its record has no member for it.
  static_assert(!HasAccessToken<ModelSearchParams>);
  // This positive case keeps the negative one above meaningful: if the concept were never
  // satisfied, for instance after a renaming, this line would stop compiling.
  static_assert(HasAccessToken<ModelPreflightParams>);
  // The Hugging Face operations are not scoped to a team.
  static_assert(!HasTeam<HfListCatalogParams> && !HasTeam<HfGetIntegrationParams>);
  // Lacking a team does not mean lacking a login: the record for deleting the integration still
  // carries the token.
  static_assert(HasAccessToken<HfDeleteIntegrationParams>);
}

TEST(TarnwellModels, BodiesAndBodilessPosts) {
  auto sync = NewHfSyncCatalogRequest(kServer, nullptr);
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->method, "POST");
  // With no body there must be no content type either. The null argument stands for the params
  // record, not for an empty body.
  EXPECT_FALSE(sync->body);
  EXPECT_FALSE(sync->headers.Has("Content-Type"));

  auto put = NewHfPutIntegrationRequest(kServer, nullptr, HfIntegrationRequest{});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->method, "PUT");
  EXPECT_EQ(put->headers.Get("Content-Type"), "application/json");
  // The token is a required text, so a default record sends it empty instead of leaving it out.
  EXPECT_EQ(*put->body, R"({"token":""})");

  // A default record shows which members are required: the policy writes false and the catalogue
  // entry an empty model_id, while the update has only optional members and shrinks to {}.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"policy", json::Encode(HfEntryPolicyRequest{}), R"({"blocked":false})"},
      {"catalogue add", json::Encode(HfCatalogAddRequest{}), R"({"model_id":""})"},
      {"model update", json::Encode(ModelUpdateRequest{}), "{}"},
      {"dataset",
       [] {
         // The function is called on the spot, so the record can be filled member by member inside
         // the table and only its encoded text is kept.
         DatasetCreateRequest d;
         d.Name = "d";
         d.SourceType = DatasetSourceType("gcs");  // any text goes out unchecked
         d.Labels = std::map<std::string, std::string>{};
         d.SourceUri = "s3://b/d";
         return json::Encode(d);
       }(),
       R"({"labels":{},"name":"d","source_type":"gcs","source_uri":"s3://b/d"})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TarnwellModels, ImportSourceAndDestinationUnions) {
  // The same record is used through the following steps, and each From or Unmarshal call on its
  // Source replaces what the step before left there.
  ModelCreateRequest req;
  req.Name = "m";
  req.Version = "v1";
  // A source never set is written as null.
  EXPECT_EQ(json::Encode(req), R"({"name":"m","source":null,"version":"v1"})");

  URLSource url;
  url.URL = "https://h.example.com/m.bin";
  // The source's own Type was not set, yet the stored object says "type":"url": choosing the
  // variant writes the discriminator.
  ASSERT_TRUE(req.Source.FromURLSource(url));
  auto r = NewModelCreateRequest(kServer, nullptr, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->body, R"({"name":"m","source":{"type":"url","url":"https://h.example.com/m.bin"},"version":"v1"})");

  // The discriminator always takes the variant's own value.
  S3Source s3;
  // Type is given the wrong value on purpose. The stored text must still say "s3", and nothing of
  // the earlier URL source may remain.
  s3.Uri = "s3://b/k";
  s3.Type = S3SourceType("url");
  ASSERT_TRUE(req.Source.FromS3Source(s3));
  EXPECT_EQ(*req.Source.MarshalJSON(), R"({"type":"s3","uri":"s3://b/k"})");
  auto alt = req.Source.ValueByDiscriminator();
  ASSERT_TRUE(alt);
  // The lookup reads "type" from the stored text and returns a std::variant. The alternative is
  // checked first because std::get throws when another one is held.
  ASSERT_TRUE(std::holds_alternative<S3Source>(*alt));
  EXPECT_EQ(std::get<S3Source>(*alt).Uri, "s3://b/k");

  // A merge writes required members even when empty.
  ASSERT_TRUE(req.Source.UnmarshalJSON(R"({"repo_id":"r1","revision":"dev","type":"huggingface"})"));
  HuggingFaceSource hf;
  // RepoID is left empty on purpose. Merging writes it anyway, so the stored "r1" becomes "",
  // while the revision changes from "dev" to "main". A caller who wants to change one member must
  // first fill in the required ones.
  hf.Revision = "main";
  ASSERT_TRUE(req.Source.MergeHuggingFaceSource(hf));
  EXPECT_EQ(*req.Source.MarshalJSON(), R"({"repo_id":"","revision":"main","type":"huggingface"})");

  // Values of the other union are not variants of this one.
  struct Bad {
    std::string text, error;
  } bad[] = {
      {R"({"type":"pvc"})", "unknown discriminator value: pvc"},
      {R"({"path":"/x"})", "unknown discriminator value: "},
      {R"({"type":"gcs"})", "unknown discriminator value: gcs"},
  };
  for (auto& b : bad) {
    ModelCreateRequest_Source s;
    // Storing succeeds for each of these texts because no variant is chosen yet; the unknown type
    // surfaces only in ValueByDiscriminator.
    ASSERT_TRUE(s.UnmarshalJSON(b.text));
    auto v = s.ValueByDiscriminator();
    ASSERT_FALSE(v) << b.text;
    EXPECT_EQ(v.error().Text(), b.error);
  }
  // Nothing stored names no variant.
  EXPECT_FALSE(ModelCreateRequest_Source{}.ValueByDiscriminator());

  // Merging into what is stored: null stays null, nothing stored counts as {},
  // and stored text that is no JSON fails the merge and leaves nothing.
  ModelCreateRequest_Source held;
  ASSERT_TRUE(held.UnmarshalJSON("null"));
  // The merge reports success although null stays null, so the result alone does not show that the
  // members were taken over.
  ASSERT_TRUE(held.MergeLocalSource(LocalSource{}));
  EXPECT_EQ(*held.MarshalJSON(), "null");
  ModelCreateRequest_Source fresh;
  LocalSource local;
  local.Path = "/m";
  ASSERT_TRUE(fresh.MergeLocalSource(local));
  EXPECT_EQ(*fresh.MarshalJSON(), R"({"path":"/m","type":"local"})");
  ModelCreateRequest_Source broken;
  // Storing does not parse, so even a lone brace is accepted. The fault appears at the merge, the
  // first step that has to read the text as an object.
  ASSERT_TRUE(broken.UnmarshalJSON("{"));
  auto merged = broken.MergeLocalSource(local);
  ASSERT_FALSE(merged);
  EXPECT_EQ(broken.MarshalJSON().value_or("?"), "{");

  ModelCreateRequest_Destination dest;
  ASSERT_TRUE(dest.FromPVCDestination(PVCDestination{}));
  // A destination with nothing set consists of its discriminator only, so this variant has no
  // required members.
  EXPECT_EQ(*dest.MarshalJSON(), R"({"type":"pvc"})");
  ASSERT_TRUE(dest.UnmarshalJSON(R"({"bucket":"b","type":"s3"})"));
  auto d = dest.ValueByDiscriminator();
  ASSERT_TRUE(d);
  ASSERT_TRUE(std::holds_alternative<S3Destination>(*d));
  EXPECT_EQ(std::get<S3Destination>(*d).Bucket, "b");
  // This type names a source, not a destination. Each union knows only its own variants, just as
  // "pvc" was refused as a source above.
  ASSERT_TRUE(dest.UnmarshalJSON(R"({"type":"url"})"));
  EXPECT_FALSE(dest.ValueByDiscriminator());
}

TEST(TarnwellModels, AnswersByOperation) {
  // Job logs: the text stays raw; only a JSON 422 is decoded.
  struct Logs {
    // The want422 column says whether a typed validation error is expected; the body must come
    // back unchanged in each case, even when it happens to be JSON under 200.
    int status;
    std::string body, contentType;
    bool want422;
  } logs[] = {
      {200, "line 1\nline 2\n", "text/plain", false},
      {200, R"({"not":"decoded"})", "application/json", false},
      {404, R"({"error":{"code":"nf","message":"m","status":404}})", "application/json", false},
      {422, R"({"detail":[{"loc":["query","n_lines"],"msg":"m","type":"t"}]})", "application/json", true},
  };
  for (auto& c : logs) {
    auto r = ParseModelJobLogsHTTPResponse(Reply(c.status, c.body, c.contentType));
    ASSERT_TRUE(r) << c.status;
    // The getter returns a pointer, and comparing it with nullptr turns it into the bool that the
    // table holds.
    EXPECT_EQ(r->GetJSON422() != nullptr, c.want422) << c.status;
    EXPECT_EQ(r->GetBody(), c.body);
  }
  // Removals that answer 204 and document only a validation body.
  auto removed = ParseHfRemoveCatalogEntryHTTPResponse(Reply(204, ""));
  // An error envelope under 500 is not declared for this operation: parsing succeeds, nothing is
  // decoded, and the status code is what tells the caller.
  auto gone = ParseHfDeleteIntegrationHTTPResponse(Reply(500, R"({"error":{"code":"x","message":"m","status":500}})"));
  ASSERT_TRUE(removed);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(removed->GetJSON422());
  EXPECT_FALSE(gone->GetJSON422());
  EXPECT_EQ(gone->StatusCode(), 500);

  // The import answers 200; the dataset and catalogue creates 201.
  const std::string job = R"({"data":{"job_id":"j1","status":"succeeded"},"object":"model"})";
  auto imported = ParseModelCreateHTTPResponse(Reply(200, job));
  ASSERT_TRUE(imported);
  ASSERT_TRUE(imported->GetJSON200());
  EXPECT_EQ(imported->JSON200->Data.JobID, "j1");
  // The answer's status "succeeded" is not one of the known values. Decoding keeps it and leaves
  // the judgement to Valid, which also minds capitals: COMPLETED passes, completed does not.
  EXPECT_FALSE(imported->JSON200->Data.Status.Valid());
  EXPECT_TRUE(ModelJobStatus("COMPLETED").Valid());
  EXPECT_FALSE(ModelJobStatus("completed").Valid());
  auto imported201 = ParseModelCreateHTTPResponse(Reply(201, job));
  ASSERT_TRUE(imported201);
  // The same text under the other success status stays undecoded; the dataset checks below show
  // the reverse, with 201 filled and 200 left empty.
  EXPECT_FALSE(imported201->GetJSON200());
  const std::string dataset =
      R"({"data":{"id":"d1","name":"n","source_type":"ftp","source_uri":"u","version":"1"},"object":"dataset"})";
  auto ds = ParseModelCreateDatasetHTTPResponse(Reply(201, dataset));
  ASSERT_TRUE(ds);
  ASSERT_TRUE(ds->GetJSON201());
  EXPECT_EQ(ds->JSON201->Data.SourceType, "ftp");  // plain text in answers
  EXPECT_EQ(ds->JSON201->Data.SourceUri, "u");
  auto ds200 = ParseModelCreateDatasetHTTPResponse(Reply(200, dataset));
  ASSERT_TRUE(ds200);
  EXPECT_FALSE(ds200->GetJSON201());

  // Checkpoints: "uri" is no initialism of the rule.
  auto ckpt = ParseModelListCheckpointsHTTPResponse(
      Reply(200, R"({"data":[{"artifact_uri":"s3://b/c","id":"c1","model_id":"m","model_version":"1"}],)"
                 R"("object":"list","pagination":{"page_size":1}})"));
  ASSERT_TRUE(ckpt) << ckpt.error().Text();
  ASSERT_TRUE(ckpt->JSON200->Data);
  // The size is asserted before indexing, since reading an element of an empty vector would be
  // undefined.
  ASSERT_EQ(ckpt->JSON200->Data->size(), 1u);
  EXPECT_EQ((*ckpt->JSON200->Data)[0].ArtifactUri, "s3://b/c");

  // One key, two shapes: strings in catalogue entries, records in schemas.
  auto schema = ParseHfGetDeploymentSchemaHTTPResponse(
      Reply(200, R"({"data":{"endpoint":"e","id":"org/m","revisions":["main"],"request_schema":{"a":{"b":[1]}},)"
                 R"("suggested_runtimes":[{"installed":true,"kind":"llm","name":"vllm","reason":"r"}]}})"));
  ASSERT_TRUE(schema) << schema.error().Text();
  ASSERT_TRUE(schema->JSON200->Data.SuggestedRuntimes);
  EXPECT_EQ((*schema->JSON200->Data.SuggestedRuntimes)[0].Name, "vllm");
  // Here the key must hold strings, so a record inside the list makes the whole parse fail. That
  // differs from an undeclared status, which succeeds with nothing decoded.
  EXPECT_FALSE(ParseHfGetCatalogEntryHTTPResponse(
      Reply(200, R"({"data":{"id":"i","name":"n","suggested_runtimes":[{"name":"vllm"}]}})")));
  EXPECT_TRUE(HfCatalogEntryStatus("token-required").Valid());
  EXPECT_FALSE(HfCatalogEntryStatus("token_required").Valid());

  // Preflight: a map of integers; a candidate's fit and target are plain members.
  auto pre = ParseModelPreflightHTTPResponse(
      Reply(200, R"({"data":{"repo_id":"r","source_dtypes":{"BF16":7,"F32":2},"candidates":[{"warnings":null}]}})"));
  ASSERT_TRUE(pre) << pre.error().Text();
  // This is a reference into the parsed answer, so it is usable only as long as pre lives and is
  // not assigned again.
  auto& data = pre->JSON200->Data;
  ASSERT_TRUE(data.SourceDtypes);
  EXPECT_EQ(data.SourceDtypes->at("BF16"), 7);
  ASSERT_TRUE(data.Candidates);
  // The candidate had no fit at all. Being a plain member, it reads as a default record with an
  // empty status, so absence cannot be told from empty. The null warnings, in contrast, leave an
  // unset optional.
  EXPECT_EQ((*data.Candidates)[0].Fit.Status, "");
  EXPECT_FALSE((*data.Candidates)[0].Warnings);
  // A fraction in the map of integers is refused instead of being cut to 1, and the failure takes
  // the whole answer with it.
  EXPECT_FALSE(ParseModelPreflightHTTPResponse(Reply(200, R"({"data":{"source_dtypes":{"BF16":1.5}}})")));
}

}  // namespace
}  // namespace zrk::tarnwellapi
