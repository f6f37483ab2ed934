// The presets area: configuration presets with their kind unions, size
// presets and the blueprint catalogue.

#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/presets.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// Each case fixes the method, the whole URL and whether a Cookie header is present. AccessToken is
// what brings the cookie and must stay out of the query, so the expected list URL has kind, page
// and sort but no token.
TEST(TarnwellPresets, RequestLines) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, url;
    bool cookie;
  };
  ConfigurationPresetListParams list;
  list.Sort = "";  // set first, sent last; present but empty
  list.Page = 0;
  list.Kind = ConfigurationPresetListParamsKind("nim-kserve");
  list.AccessToken = "tok";
  ConfigurationPresetListKindsParams kinds;
  kinds.PageSize = 5;
  BlueprintsListParams bp;
  bp.Page = 2;
  bp.Status = BlueprintsListParamsStatus("roadmap");
  SizePresetListParams sp;
  sp.Page = 2;
  sp.Workload = SizePresetListParamsWorkload("ray");
  ConfigurationPresetResolveParams resolve;
  resolve.AccessToken = "tok";
  // Passing nullptr for the parameters gives neither a query nor a cookie, as in "list without
  // record". Where a filter and a page are both set, the filter comes first: status=roadmap before
  // page=2, workload=ray before page=2.
  Case cases[] = {
      {"list", NewConfigurationPresetListRequest(kServer, &list), "GET",
       "configuration-preset?kind=nim-kserve&page=0&sort=", true},
      {"list without record", NewConfigurationPresetListRequest(kServer, nullptr), "GET", "configuration-preset",
       false},
      // The kinds list takes no cookie: its record has only the page members.
      {"kinds", NewConfigurationPresetListKindsRequest(kServer, &kinds), "GET",
       "configuration-preset/kinds?page_size=5", false},
      // The verb stays in the uid's segment, after the escaped slash.
      {"resolve", NewConfigurationPresetResolveRequest(kServer, "a/1", &resolve, ConfigurationPresetResolveRequest{}),
       "POST", "configuration-preset/a%2F1:resolve", true},
      {"blueprints", NewBlueprintsListRequest(kServer, &bp), "GET", "blueprints?status=roadmap&page=2", false},
      {"blueprint", NewBlueprintsGetRequest(kServer, "rag/v1", nullptr), "GET", "blueprints/rag%2Fv1", false},
      {"size presets", NewSizePresetListRequest(kServer, &sp), "GET", "size-preset?workload=ray&page=2", false},
      {"size preset delete", NewSizePresetDeleteRequest(kServer, "a b", nullptr), "DELETE", "size-preset/a%20b", false},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    EXPECT_EQ(c.req->url, kServer + c.url) << c.name;
    EXPECT_EQ(c.req->headers.Has("Cookie"), c.cookie) << c.name;
  }
}

TEST(TarnwellPresets, SpecBodiesCarryTheirKind) {
  // The union writes the member's kind over whatever the record holds, and
  // create and replace send the same text.
  struct Case {
    std::string name;
    // The cases call different From methods, so each brings its own function to fill the body. The
    // returned Status lets a failed conversion stop the test before the body is encoded.
    std::function<Status(ConfigurationPresetCreateBody&)> fill;
    std::string want;
  } cases[] = {
      {"kserve",
       [](auto& b) {
         KServeConfigurationPresetSpec s;
         s.Name = "a";
         s.Kind = KServeConfigurationPresetSpecKind("nim");
         return b.FromKServeConfigurationPresetSpec(s);
       },
       R"({"kind":"kserve","name":"a"})"},
      // Options are part of the train and rag records: always written.
      {"trainjob", [](auto& b) { return b.FromTrainJobConfigurationPresetSpec({}); },
       R"({"kind":"trainjob","name":"","options":{"runtime_ref":{"name":""}}})"},
      {"rag", [](auto& b) { return b.FromRagConfigurationPresetSpec({}); },
       R"({"kind":"rag","name":"","options":{"embedder":{"catalog_id":""},"llm":{"catalog_id":""}}})"},
      // The session member has no Spec in its name.
      {"session",
       [](auto& b) {
         SessionConfigurationPreset s;
         s.Hidden = false;
         s.Options.emplace().IdeType = IdeType("rstudio");
         return b.FromSessionConfigurationPreset(s);
       },
       R"({"hidden":false,"kind":"session","name":"","options":{"ide_type":"rstudio"}})"},
      {"dynamo",
       [](auto& b) {
         DynamoConfigurationPresetSpec s;
         // Options is emplaced once and reached with -> afterwards: a second emplace would replace
         // it and drop the workload. The rate is held as a float and must be written as 0.1, not
         // as 0.10000000149011612, which is what it becomes when widened to double.
         s.Options.emplace().Workload.emplace().RequestRate = 0.1f;
         s.Options->SLA.emplace().Ttft = 0;
         s.Options->SLA->E2ELatency = 900;
         return b.FromDynamoConfigurationPresetSpec(s);
       },
       R"({"kind":"dynamo","name":"","options":{"sla":{"e2e_latency":900,"ttft":0},"workload":{"request_rate":0.1}}})"},
  };
  for (auto& c : cases) {
    ConfigurationPresetCreateBody body;
    ASSERT_TRUE(c.fill(body)) << c.name;
    auto create = NewConfigurationPresetCreateRequest(kServer, nullptr, body);
    ASSERT_TRUE(create) << c.name << ": " << create.error().Text();
    EXPECT_EQ(create->method, "POST");
    EXPECT_EQ(create->headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(*create->body, c.want) << c.name;
    ConfigurationPresetReplaceBody same;
    // Create and replace have body types of their own, so the content is carried across as JSON
    // text. Equal output then shows that the trip changes neither the key order nor the kind.
    ASSERT_TRUE(same.UnmarshalJSON(*body.MarshalJSON()));
    auto replace = NewConfigurationPresetReplaceRequest(kServer, "u1", nullptr, same);
    ASSERT_TRUE(replace);
    EXPECT_EQ(replace->method, "PUT");
    EXPECT_EQ(*replace->body, c.want) << c.name;
  }
}

// The body keeps the JSON text it was given rather than a decoded record, so MarshalJSON returns
// the input with its spaces and key order. Records are made from that text on request, and a merge
// writes a new text in compact form with sorted keys.
TEST(TarnwellPresets, SpecUnionKeepsTextAndDispatchesByKind) {
  ConfigurationPresetCreateBody body;
  ASSERT_TRUE(body.UnmarshalJSON(R"({ "name": "n", "kind": "ray", "options": {"workers": 2} })"));
  EXPECT_EQ(*body.MarshalJSON(), R"({ "name": "n", "kind": "ray", "options": {"workers": 2} })");
  auto v = body.ValueByDiscriminator();
  ASSERT_TRUE(v) << v.error().Text();
  ASSERT_TRUE(std::holds_alternative<RayConfigurationPresetSpec>(*v));
  EXPECT_EQ(std::get<RayConfigurationPresetSpec>(*v).Options->Workers, 2);
  // Any member view can be taken of any text.
  auto asKServe = body.AsKServeConfigurationPresetSpec();
  ASSERT_TRUE(asKServe);
  // The view decodes without comparing kinds, so the KServe record now says "ray". Code that needs
  // the matching type has to go through ValueByDiscriminator or look at the kind first.
  EXPECT_EQ(asKServe->Kind->value, "ray");

  // Merge keeps what the record leaves unset and takes the kind of the member.
  KServeConfigurationPresetSpec k;
  k.Name = "m";
  // Here name goes from n to m and kind from ray to kserve, while options is unset in k and stays
  // {"workers":2}, although it came from a Ray preset. Merging does not clear what belonged to the
  // former kind.
  ASSERT_TRUE(body.MergeKServeConfigurationPresetSpec(k));
  EXPECT_EQ(*body.MarshalJSON(), R"({"kind":"kserve","name":"m","options":{"workers":2}})");

  // A held text that is not JSON fails the merge and leaves the body as it was.
  ConfigurationPresetCreateBody broken;
  // UnmarshalJSON accepts the text without parsing it, so bad JSON comes to light in a later call
  // that has to read it.
  ASSERT_TRUE(broken.UnmarshalJSON("{not json"));
  auto merged = broken.MergeNimConfigurationPresetSpec({});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().Text().rfind("error in data JSON: ", 0), 0u) << merged.error().Text();
  EXPECT_EQ(broken.MarshalJSON().value_or("?"), "{not json");
  // A new body holds nothing: it writes null and has no kind to read.
  ConfigurationPresetCreateBody fresh;
  EXPECT_EQ(*fresh.MarshalJSON(), "null");
  auto kind = fresh.Discriminator();
  auto value = fresh.ValueByDiscriminator();
  ASSERT_FALSE(kind);
  ASSERT_FALSE(value);
  EXPECT_NE(kind.error().Text().find("unexpected end of JSON input"), std::string::npos) << kind.error().Text();
  EXPECT_EQ(value.error().Text(), kind.error().Text());

  // The match is case sensitive, so "Nim" is unknown. A missing kind and the text null both read
  // as an empty kind, which is why those messages end after the colon and space. The fresh body
  // above differs: it writes null but holds no text, so it fails in the parser.
  struct Case {
    std::string text, error;
  } failures[] = {
      {R"({"kind":"Nim"})", "unknown discriminator value: Nim"},
      {R"({"name":"x"})", "unknown discriminator value: "},
      {"null", "unknown discriminator value: "},
  };
  for (auto& c : failures) {
    ConfigurationPresetReplaceBody b;
    ASSERT_TRUE(b.UnmarshalJSON(c.text));
    auto got = b.ValueByDiscriminator();
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.error) << c.text;
  }
}

// Shared by the envelope and status tests below, which check its uid u1 and pvc_name p and compare
// one answer with it as text, so a change here has to be matched there.
const char* kStoredSession =
    R"({"kind":"session","name":"s","uid":"u1","options":{"data_pvcs":[{"mount_path":"/d","pvc_name":"p"}]}})";

TEST(TarnwellPresets, StoredPresetsInEnvelopes) {
  auto list = ParseConfigurationPresetListHTTPResponse(
      Reply(200, std::string(R"({"data":[)") + kStoredSession + R"(,{"kind":"trainjob","name":"t","uid":"u2"}],)" +
                     R"("object":"list","pagination":{"current_page_size":2,"page_size":20}})"));
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_TRUE(list->GetJSON200());
  ASSERT_EQ(list->JSON200->Data->size(), 2u);
  // The stored session record carries the uid; the request-side record never appears.
  auto first = (*list->JSON200->Data)[0].ValueByDiscriminator();
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(std::holds_alternative<StoredSessionConfigurationPreset>(*first));
  auto& session = std::get<StoredSessionConfigurationPreset>(*first);
  EXPECT_EQ(session.UID, "u1");
  ASSERT_TRUE(session.Options && session.Options->DataPvcs);
  EXPECT_EQ((*session.Options->DataPvcs)[0].PvcName, "p");
  // Taken directly as the train job record instead of by kind. The entry has no options and still
  // decodes, although the request record of that kind writes them even when untouched.
  auto second = (*list->JSON200->Data)[1].AsTrainJobConfigurationPreset();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->UID, "u2");
  EXPECT_EQ(list->JSON200->Pagination.PageSize, 20);

  // Get, create and replace share the single-object envelope.
  auto get = ParseConfigurationPresetGetHTTPResponse(Reply(200, std::string(R"({"data":)") + kStoredSession + "}"));
  ASSERT_TRUE(get && get->GetJSON200());
  EXPECT_EQ(*get->JSON200->Data.MarshalJSON(), kStoredSession);
  StoredSessionConfigurationPreset fresh;
  ObjectResponseConfigurationPresetAnnotated_Data data;
  ASSERT_TRUE(data.FromStoredSessionConfigurationPreset(fresh));
  // The union supplies the kind; name and uid are written though empty, and the unset options are
  // left out.
  EXPECT_EQ(*data.MarshalJSON(), R"({"kind":"session","name":"","uid":""})");
}

TEST(TarnwellPresets, SuccessStatusesPerOperation) {
  const std::string stored = std::string(R"({"data":)") + kStoredSession + "}";
  auto created = ParseConfigurationPresetCreateHTTPResponse(Reply(201, stored));
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->GetJSON201());
  // Create succeeds with 201 only, the others with 200 only.
  auto create200 = ParseConfigurationPresetCreateHTTPResponse(Reply(200, stored));
  // An unexpected success status is no parse failure: the answer is there and its typed member
  // stays empty. Callers have to test GetJSON201 and not just the result.
  ASSERT_TRUE(create200);
  EXPECT_FALSE(create200->GetJSON201());
  auto replace201 = ParseConfigurationPresetReplaceHTTPResponse(Reply(201, stored));
  ASSERT_TRUE(replace201);
  EXPECT_FALSE(replace201->GetJSON200());

  // Deletes answer 204 without a body and decode only a 422 validation list.
  auto gone = ParseConfigurationPresetDeleteHTTPResponse(Reply(204, ""));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->StatusCode(), 204);
  EXPECT_FALSE(gone->GetJSON422());
  auto invalid =
      ParseSizePresetDeleteHTTPResponse(Reply(422, R"({"detail":[{"loc":["path","uid"],"msg":"m","type":"t"}]})"));
  ASSERT_TRUE(invalid && invalid->GetJSON422());
  EXPECT_EQ(invalid->JSON422->Detail->size(), 1u);
  auto notFound = ParseSizePresetDeleteHTTPResponse(Reply(404, R"({"error":{"code":"x","message":"m","status":404}})"));
  ASSERT_TRUE(notFound);
  EXPECT_FALSE(notFound->GetJSON422());
  // The 404 text is not decoded, yet it is kept unchanged, so a caller can still read the code and
  // message through GetBody.
  EXPECT_EQ(notFound->GetBody(), R"({"error":{"code":"x","message":"m","status":404}})");

  auto resolved = ParseConfigurationPresetResolveHTTPResponse(
      Reply(200, R"({"data":{"kind":"kserve","name":"p","options":{"min_replicas":1},"sizing":{"gpu":{"count":2}}},)"
                 R"("object":"configuration_preset"})"));
  ASSERT_TRUE(resolved && resolved->GetJSON200());
  EXPECT_EQ(resolved->JSON200->Data.Sizing->Gpu->Count, 2);
  EXPECT_TRUE(resolved->JSON200->Object->Valid());
}

// The overrides of a resolve are left out, sent as an object, or sent as an
// explicit null; a null read back is held as that null.
TEST(TarnwellPresets, ResolveOverridesMayBeNull) {
  // Overrides is an optional inside an optional. The outer one says whether the key is there, the
  // inner one whether it holds an object or null. Emplacing just the outer one, as the next record
  // does, gives null.
  ConfigurationPresetResolveRequest unset;
  ConfigurationPresetResolveRequest null;
  null.Overrides.emplace();
  ConfigurationPresetResolveRequest object;
  // The first emplace makes the key present, the second puts an empty map in it, and the index
  // then adds replicas.
  object.Overrides.emplace().emplace()["replicas"] = json::Any(json::Value(3));
  object.SizePreset = "";
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"unset", json::Encode(unset), "{}"},
      {"null", json::Encode(null), R"({"overrides":null})"},
      {"object", json::Encode(object), R"({"overrides":{"replicas":3},"size_preset":""})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  auto read = json::Decode<ConfigurationPresetResolveRequest>(R"({"overrides":null})");
  ASSERT_TRUE(read);
  // The outer level is set and the inner one is empty, which tells null from absent. Collapsing
  // the two would turn an explicit null into {} when the record is encoded again.
  ASSERT_TRUE(read->Overrides);
  EXPECT_FALSE(*read->Overrides);
  EXPECT_EQ(json::Encode(*read), R"({"overrides":null})");
  auto absent = json::Decode<ConfigurationPresetResolveRequest>("{}");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->Overrides);
  auto wrong = json::Decode<ConfigurationPresetResolveRequest>(R"({"overrides":[1]})");
  EXPECT_FALSE(wrong);
}

TEST(TarnwellPresets, SizePresetBodies) {
  struct Case {
    std::string name;
    SizePresetSpec spec;
    std::string want;
  };
  SizePresetSpec withGpu;
  withGpu.Name = "g";
  withGpu.Hidden = false;
  // Emplacing Gpu with no count gives {"count":0}, since the count is written whenever the gpu
  // object exists. Without Gpu, sizing is still written, as the {} in the first case shows.
  withGpu.Sizing.Gpu.emplace();
  Case cases[] = {
      {"name only", SizePresetSpec{}, R"({"name":"","sizing":{}})"},
      {"gpu count always written", withGpu, R"({"hidden":false,"name":"g","sizing":{"gpu":{"count":0}}})"},
  };
  for (auto& c : cases) {
    auto r = NewSizePresetCreateRequest(kServer, nullptr, c.spec);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r->body, c.want) << c.name;
  }
  // A stored preset of a workload outside the enumeration decodes.
  auto got = ParseSizePresetGetHTTPResponse(
      Reply(200, R"({"data":{"name":"n","sizing":{},"uid":"u","workload":"quorl"},"object":"size_preset"})"));
  ASSERT_TRUE(got && got->GetJSON200());
  // An unknown workload is kept as text and does not fail the answer; Valid is the separate check.
  // A client can thus read presets whose workload it does not know.
  EXPECT_EQ(got->JSON200->Data.Workload.value, "quorl");
  EXPECT_FALSE(got->JSON200->Data.Workload.Valid());
  EXPECT_TRUE(SizePresetWorkload("stateful-services").Valid());
}

TEST(TarnwellPresets, BlueprintEntries) {
  auto r = ParseBlueprintsListHTTPResponse(Reply(
      200,
      R"({"data":[{"category":"c","id":"rag","name":"RAG","status":"beta","components":[{"catalog_id":"x","role":"llm"}]}],)"
      R"("pagination":{"current_page_size":1,"page_size":1}})"));
  // The error is read just when r failed, since a successful Expected has none; if the parse
  // worked but JSON200 is missing, the message stays empty.
  ASSERT_TRUE(r && r->GetJSON200()) << (r ? "" : r.error().Text());
  auto& e = r->JSON200->Data->at(0);
  EXPECT_EQ(e.ID, "rag");
  EXPECT_EQ(e.Status->value, "beta");
  EXPECT_FALSE(e.Status->Valid());
  // The component gives a catalog_id without the expanded entry, so Catalog stays unset instead of
  // holding an empty record.
  EXPECT_FALSE(e.Components->at(0).Catalog);
  EXPECT_FALSE(e.DocsURL);
}

}  // namespace
}  // namespace zrk::tarnwellapi
