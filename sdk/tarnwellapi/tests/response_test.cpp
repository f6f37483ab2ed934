// Response parsing of the generated client: status and content-type
// matching, tolerant decoding, enumerations and the loc union.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/operations.hpp"

namespace zrk::tarnwellapi {
namespace {

http::Response Reply(int status, std::string body, std::optional<std::string> contentType = "application/json") {
  http::Response r;
  r.status = status;
  r.statusText = std::to_string(status);
  if (contentType) r.headers.Set("Content-Type", *contentType);
  r.body = std::move(body);
  return r;
}

const char* kNamespace = R"({"data":{"name":"ns1","status":"Active","kind":"team"},"object":"namespace"})";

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
    std::string body = c.status == 404 ? R"({"error":{"code":"not_found","message":"x","status":404}})" : kNamespace;
    auto r = ParseNamespaceGetHTTPResponse(Reply(c.status, body, c.contentType));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->GetJSON200() != nullptr, c.want200) << c.status << " " << c.contentType.value_or("-");
    EXPECT_EQ(r->GetJSON404() != nullptr, c.want404);
    EXPECT_EQ(r->GetBody(), body);
    EXPECT_EQ(r->StatusCode(), c.status);
    EXPECT_TRUE(r->HTTPResponse->body.empty());
  }
  auto r = ParseNamespaceGetHTTPResponse(Reply(404, R"({"error":{"code":"not_found","message":"x","status":404}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->JSON404->Error.Code, "not_found");
  EXPECT_EQ(r->ContentType(), "application/json");
}

TEST(TarnwellResponse, CreatedAcceptedNoContentAndRawBodies) {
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
  auto invalid = ParseKubeconfigGetHTTPResponse(Reply(422, R"({"detail":[{"loc":["query",0],"msg":"m","type":"t"}]})"));
  ASSERT_TRUE(invalid);
  ASSERT_TRUE(invalid->GetJSON422());
  ASSERT_TRUE(invalid->JSON422->Detail);
  ASSERT_EQ(invalid->JSON422->Detail->size(), 1u);
}

TEST(TarnwellResponse, DecodingFailuresNameTheOperation) {
  for (std::string body : {"", "   ", "{", R"({"data":{"name":5}})", R"({"data":{}} x)"}) {
    auto r = ParseNamespaceGetHTTPResponse(Reply(200, body));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().Text().rfind("decoding NamespaceGet response (HTTP 200): ", 0), 0u) << r.error().Text();
  }
  // A 422 of the common variant with a validation list decodes as an ErrorResponse.
  auto r = ParseNamespaceGetHTTPResponse(Reply(422, R"({"detail":[{"loc":["body"],"msg":"m","type":"t"}]})"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->GetJSON422());
  EXPECT_EQ(r->JSON422->Error.Code, "");
  EXPECT_EQ(r->JSON422->Error.Status, 0);
}

TEST(TarnwellResponse, TolerantDecodingAndEnumerations) {
  auto r = ParseNamespaceGetHTTPResponse(Reply(
      200, R"({"Data":{"NAME":"a","name":"b","status":"s","kind":"galaxy","extra":[1,2]},"OBJECT":"other","data2":1})"));
  ASSERT_TRUE(r) << r.error().Text();
  auto& d = r->JSON200->Data;
  EXPECT_EQ(d.Name, "b");  // a repeated member is decoded over the earlier one
  ASSERT_TRUE(d.Kind);
  EXPECT_EQ(d.Kind->value, "galaxy");
  EXPECT_FALSE(d.Kind->Valid());
  EXPECT_TRUE(NamespaceResponseKindTeam.Valid());
  EXPECT_FALSE(NamespaceResponseKind("Team").Valid());
  ASSERT_TRUE(r->JSON200->Object);
  EXPECT_EQ(r->JSON200->Object->value, "other");
  // Written back in key order, with the unknown enumeration value kept.
  EXPECT_EQ(json::Encode(*r->JSON200), R"({"data":{"kind":"galaxy","name":"b","status":"s"},"object":"other"})");
  // A null leaves an optional member unset and a required one as it was.
  auto n = ParseNamespaceGetHTTPResponse(Reply(200, R"({"data":{"name":null,"kind":null,"status":"x"}})"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->JSON200->Data.Name, "");
  EXPECT_FALSE(n->JSON200->Data.Kind);
}

TEST(TarnwellResponse, RequiredListsAreNullUntilSet) {
  ValidationError v;
  EXPECT_EQ(json::Encode(v), R"({"loc":null,"msg":"","type":""})");
  auto back = json::Decode<ValidationError>(R"({"loc":[],"msg":"m","type":"t","input":{"b":1.50,"a":null}})");
  ASSERT_TRUE(back);
  EXPECT_EQ(json::Encode(*back), R"({"input":{"a":null,"b":1.5},"loc":[],"msg":"m","type":"t"})");
}

TEST(TarnwellResponse, LocUnion) {
  ValidationError_Loc_Item item;
  EXPECT_EQ(*item.MarshalJSON(), "null");
  ASSERT_TRUE(item.FromValidationErrorLoc1(3));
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
  auto v = json::Decode<ValidationError>(R"({"loc":["body", 12 ,{"x":1}],"msg":"m","type":"t"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Loc->size(), 3u);
  EXPECT_EQ((*v->Loc)[0].union_.text, R"("body")");
  EXPECT_EQ((*v->Loc)[1].union_.text, "12");
  EXPECT_EQ(*(*v->Loc)[0].AsValidationErrorLoc0(), "body");
  EXPECT_EQ(*(*v->Loc)[1].AsValidationErrorLoc1(), 12);
  EXPECT_EQ(json::Encode(*v), R"({"loc":["body",12,{"x":1}],"msg":"m","type":"t"})");
}

}  // namespace
}  // namespace zrk::tarnwellapi
