// The storage area of the generated client: volume claims, NFS and CephFS
// shares, exposure, secrets (with their string-or-object value) and buckets.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/storage.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// Each row pairs a built request with the method and the URL it must have. The comparison is on
// the whole string, so the order of the query parameters is checked too, and it does not follow
// the order of assignment: Team is set before Page here, yet the first URL reads page=2&team=t1.
TEST(TarnwellStorage, RequestLines) {
  StorageListPvcsParams pvcs;
  pvcs.Team = "t1";
  pvcs.Page = 2;
  StorageListExposesParams exposes;
  exposes.StorageType = "";  // set, though empty: sent with an empty value
  // Zero counts as set, just as the empty string above does, so the exposures row expects
  // page_size=0 rather than a missing parameter.
  exposes.PageSize = 0;
  SecretsListParams secrets;
  secrets.Team = "t";
  secrets.Page = 1;
  secrets.Type = SecretsListParamsTypeS3;
  ObjectStorageListBucketsParams buckets;
  buckets.Team = "t";
  // A space is written differently by position: this query value becomes cursor=c+1, while the
  // path segment "team a" in the table becomes team%20a.
  buckets.Cursor = "c 1";
  buckets.Namespace = "n";
  ObjectStorageGetBucketParams bucket;
  bucket.Team = "t";
  bucket.Namespace = "n";
  StorageGetExposeMountCommandsParams mount;
  mount.StorageType = "cephfs";
  // The builders run while the table is initialised, so the parameter records must be filled in
  // before this point; a later change to them would not reach the requests.
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, url;
  } cases[] = {
      {"claims", NewStorageListPvcsRequest(kServer, &pvcs), "GET", "storage/pvc?page=2&team=t1"},
      {"storage classes", NewStorageListClassesRequest(kServer, nullptr), "GET", "storage/pvc/storage-classes"},
      // Two path parameters, each escaped as one segment.
      {"claim", NewStorageGetPvcRequest(kServer, "team a", "data/1", nullptr), "GET", "storage/pvc/team%20a/data%2F1"},
      {"claim delete", NewStorageDeletePvcRequest(kServer, "n", "c", nullptr), "DELETE", "storage/pvc/n/c"},
      {"nfs mount info", NewStorageGetNfsMountInfoRequest(kServer, "n", "s", nullptr), "GET",
       "storage/nfs/n/s/mount-info"},
      {"cephfs config", NewStorageGetCephfsConfigRequest(kServer, "n", "s", nullptr), "GET",
       "storage/cephfs/n/s/config"},
      {"exposures", NewStorageListExposesRequest(kServer, &exposes), "GET", "storage/expose?storage_type=&page_size=0"},
      {"exposure mount commands", NewStorageGetExposeMountCommandsRequest(kServer, "e1", &mount), "GET",
       "storage/expose/e1/mount-commands?storage_type=cephfs"},
      {"secrets", NewSecretsListRequest(kServer, &secrets), "GET", "secrets?type=s3&page=1&team=t"},
      {"buckets", NewObjectStorageListBucketsRequest(kServer, &buckets), "GET",
       "object-storage/bucket?namespace=n&cursor=c+1&team=t"},
      {"bucket", NewObjectStorageGetBucketRequest(kServer, "u1", &bucket), "GET",
       "object-storage/bucket/u1?namespace=n&team=t"},
  };
  for (auto& c : cases) {
    // The check must come before the uses of -> below, because a failed build holds an error and
    // no request. A fatal failure also leaves the test, so the remaining rows are not run.
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    // The expected paths have no leading slash; they are appended to kServer exactly as they
    // stand.
    EXPECT_EQ(c.req->url, kServer + c.url) << c.name;
  }
}

TEST(TarnwellStorage, CookieOnlyRecordsAndBodilessPosts) {
  // The exposure create and the credentials read take no query at all.
  StorageCreateExposeParams create;
  create.AccessToken = "tok";
  // Name and StorageType are left alone and still appear in the expected body as empty strings,
  // because required members are written whatever they hold. The two optional members below appear
  // because they were set, even though their values are false and 0.
  ExposeCreateRequest body;
  body.ExposeMonitors = false;
  body.Msgr1NodePort = 0;
  auto r = NewStorageCreateExposeRequest(kServer, &create, body);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->url, kServer + "storage/expose");
  // The token travels as a Cookie header; the exact URL check above shows that it does not leak
  // into the query.
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");
  EXPECT_EQ(*r->body, R"({"expose_monitors":false,"msgr1_node_port":0,"name":"","storage_type":""})");
  StorageGetExposeCredentialsParams creds;
  creds.AccessToken = "tok";
  r = NewStorageGetExposeCredentialsRequest(kServer, "e1", &creds);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "storage/expose/e1/credentials");

  // Setting the default and testing a secret are POSTs without a body.
  SecretsSetDefaultParams team;
  team.Team = "t1";
  // The slash in the name is escaped, so "s/1" stays one path segment, s%2F1, and the action name
  // follows it.
  auto def = NewSecretsSetDefaultRequest(kServer, "s/1", &team);
  auto test = NewSecretsTestRequest(kServer, "s1", nullptr);
  ASSERT_TRUE(def);
  ASSERT_TRUE(test);
  EXPECT_EQ(def->url, kServer + "secrets/s%2F1/default?team=t1");
  EXPECT_EQ(test->url, kServer + "secrets/s1/test");
  // The loop takes pointers to the requests inside the two results, which is why both are asserted
  // first.
  for (auto* q : {&*def, &*test}) {
    EXPECT_EQ(q->method, "POST");
    EXPECT_FALSE(q->body);
    // With no body there must be no Content-Type header either, so the two are checked together.
    EXPECT_FALSE(q->headers.Has("Content-Type"));
  }
}

// Compares exact JSON text to pin down which members are written. Optional members appear once
// set, even to an empty or zero value, and required ones appear regardless: the secret update with
// nothing set still carries its value member, as an empty object. Rows that need a filled record
// build it in a lambda that is called on the spot.
TEST(TarnwellStorage, BodiesByPresence) {
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"claim with empty access modes",
       [] {
         PVCCreateRequest b;
         // A list that is set but empty is written as [], which differs from leaving the member
         // unset, where the key is missing.
         b.AccessModes = std::vector<std::string>{};
         return json::Encode(b);
       }(),
       R"({"access_modes":[],"name":""})"},
      {"nfs import",
       [] {
         NFSCreateRequest b;
         b.Name = "n";
         return json::Encode(b);
       }(),
       R"({"name":"n","source":""})"},
      {"cephfs update", json::Encode(CephFSUpdateRequest{}), "{}"},
      {"secret update with nothing set", json::Encode(SecretUpdateRequest{}), R"({"value":{}})"},
      {"bucket update",
       [] {
         ObjectStorageBucketUpdate b;
         // A quota of 0 is a set value and must reach the body; testing the number for truth
         // instead of presence would drop it.
         b.QuotaBytes = 0;
         b.AccessPolicy = ObjectStorageBucketUpdateAccessPolicy("public-read");
         return json::Encode(b);
       }(),
       R"({"access_policy":"public-read","quota_bytes":0})"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The value member keeps raw JSON text. The From methods replace that text, the As methods decode
// it into one alternative and fail if it does not fit, the Merge methods combine an object with
// what is held, and MarshalJSON and UnmarshalJSON move the text out and in.
TEST(TarnwellStorage, SecretValueIsStringOrObject) {
  SecretCreateRequest req;
  req.Name = "hf";
  req.Type = SecretCreateRequestTypeHuggingface;
  // Nothing held: written as null.
  EXPECT_EQ(json::Encode(req), R"({"name":"hf","type":"huggingface","value":null})");

  ASSERT_TRUE(req.Value.FromSecretCreateRequestValue0("tok<1>"));
  auto r = NewSecretsCreateRequest(kServer, nullptr, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->body, R"({"name":"hf","type":"huggingface","value":"tok\u003c1\u003e"})");
  EXPECT_EQ(*req.Value.AsSecretCreateRequestValue0(), "tok<1>");
  // A JSON string cannot be decoded as the credentials object, so asking for the wrong alternative
  // yields an error and not an empty record.
  EXPECT_FALSE(req.Value.AsS3CredentialPayload());
  // Merging anything into a held string leaves it.
  ASSERT_TRUE(req.Value.MergeS3CredentialPayload(S3CredentialPayload{}));
  EXPECT_EQ(*req.Value.MarshalJSON(), R"("tok\u003c1\u003e")");

  // The optional endpoint is left unset here, so its key is missing from the text expected below.
  S3CredentialPayload s3;
  s3.AccessKeyID = "AK";
  s3.SecretAccessKey = "SK";
  s3.Region = "eu";
  SecretCreateRequest_Value v;
  ASSERT_TRUE(v.FromS3CredentialPayload(s3));
  EXPECT_EQ(*v.MarshalJSON(), R"({"access_key_id":"AK","region":"eu","secret_access_key":"SK"})");
  EXPECT_FALSE(v.AsSecretCreateRequestValue0());
  // A merge overwrites the required members, adds the endpoint, keeps other keys.
  ASSERT_TRUE(v.UnmarshalJSON(R"({"access_key_id":"old","extra":1,"region":"us"})"));
  // Region and SecretAccessKey stay empty on purpose. They are required, so the merge writes them
  // as "" and the stored "us" is lost, while "extra", which the record does not know, survives.
  S3CredentialPayload next;
  next.AccessKeyID = "AK2";
  next.EndpointURL = "https://s3.example.com";
  ASSERT_TRUE(v.MergeS3CredentialPayload(next));
  EXPECT_EQ(
      *v.MarshalJSON(),
      R"({"access_key_id":"AK2","endpoint_url":"https://s3.example.com","extra":1,"region":"","secret_access_key":""})");
  auto back = v.AsS3CredentialPayload();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AccessKeyID, "AK2");

  // A string merged into nothing stored leaves an empty object.
  SecretCreateRequest_Value fresh;
  ASSERT_TRUE(fresh.MergeSecretCreateRequestValue0("tok"));
  EXPECT_EQ(*fresh.MarshalJSON(), "{}");

  // Held text that is no JSON is never sent.
  SecretCreateRequest broken;
  // Storing the truncated text succeeds, since UnmarshalJSON does not check it; the error surfaces
  // when the request body is built.
  ASSERT_TRUE(broken.Value.UnmarshalJSON("{\"region\":"));
  EXPECT_FALSE(NewSecretsCreateRequest(kServer, nullptr, broken));

  // What is read is kept verbatim, whichever alternative it is.
  for (std::string text : {R"("abc")", R"({"region":"x","z":[1]})", "null"}) {
    SecretCreateRequest_Value u;
    ASSERT_TRUE(u.UnmarshalJSON(text));
    // The texts must come back character for character, including the key "z", which the
    // credentials record does not have, and the bare null.
    EXPECT_EQ(*u.MarshalJSON(), text);
  }
}

TEST(TarnwellStorage, AnswersByOperation) {
  // The secret removals answer 204 and document only a 422 validation body.
  struct Case {
    int status;
    std::string body, contentType;
    // True just for a 422 with a JSON content type. The plain-text 422 must still parse, but with
    // no decoded body.
    bool want422;
  } cases[] = {
      {204, "", "application/json", false},
      {422, R"({"detail":[{"loc":["path","name"],"msg":"m","type":"t"}]})", "application/json", true},
      {404, R"({"error":{"code":"nf","message":"gone","status":404}})", "application/json", false},
      {422, "bad", "text/plain", false},
  };
  for (auto& c : cases) {
    auto del = ParseSecretsDeleteHTTPResponse(Reply(c.status, c.body, c.contentType));
    auto def = ParseSecretsSetDefaultHTTPResponse(Reply(c.status, c.body, c.contentType));
    ASSERT_TRUE(del) << c.status;
    ASSERT_TRUE(def) << c.status;
    // The getter returns a null pointer when that status was not decoded, so comparing with
    // nullptr covers both outcomes in one line.
    EXPECT_EQ(del->GetJSON422() != nullptr, c.want422) << c.status;
    EXPECT_EQ(def->GetJSON422() != nullptr, c.want422) << c.status;
    EXPECT_EQ(del->StatusCode(), c.status);
    // The raw body is kept whether or not it was decoded, so a caller can still read "bad" or the
    // 404 envelope.
    EXPECT_EQ(del->GetBody(), c.body);
  }

  // Creates succeed with 201 only.
  const std::string claim = R"({"data":{"name":"c","namespace":"n","status":"Bound"},"object":"pvc"})";
  auto created = ParseStorageCreatePvcHTTPResponse(Reply(201, claim));
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->GetJSON201());
  EXPECT_EQ(created->JSON201->Data.Status, "Bound");
  // The same body under status 200 parses without error, but the 201 getter stays null: the status
  // picks the decoder, not the shape of the body.
  auto as200 = ParseStorageCreatePvcHTTPResponse(Reply(200, claim));
  ASSERT_TRUE(as200);
  EXPECT_FALSE(as200->GetJSON201());

  // The storage deletes answer a success record; the bucket delete a deploy result.
  auto nfs = ParseStorageDeleteNfsHTTPResponse(
      Reply(200, R"({"data":{"message":"removed","success":true},"object":"other"})"));
  ASSERT_TRUE(nfs);
  ASSERT_TRUE(nfs->GetJSON200());
  EXPECT_TRUE(nfs->JSON200->Data.Success);
  ASSERT_TRUE(nfs->JSON200->Object);
  // Decoding does not reject an unknown enumeration value. "other" is stored as it came, and a
  // caller has to ask Valid() to find out.
  EXPECT_FALSE(nfs->JSON200->Object->Valid());
  EXPECT_TRUE(ObjectResponseNfsShareStorageSuccessResponseObject("nfs_share").Valid());
  auto bucket = ParseObjectStorageDeleteBucketHTTPResponse(
      Reply(200, R"({"data":{"message":"m","success":false,"details":{"k":[1]}},"object":"object_storage_bucket"})"));
  ASSERT_TRUE(bucket);
  ASSERT_TRUE(bucket->GetJSON200());
  // A reported failure inside a 200 answer is plain data; it does not turn the parse into an
  // error.
  EXPECT_FALSE(bucket->JSON200->Data.Success);
  EXPECT_TRUE(bucket->JSON200->Object->Valid());

  // Enumerations of the bucket records are separate types with the same values.
  EXPECT_TRUE(ObjectStorageBucketCreateBucketRole("training-output").Valid());
  EXPECT_TRUE(ObjectStorageBucketResponseAccessPolicy("shared-read").Valid());
  EXPECT_FALSE(ObjectStorageBucketResponsePhase("bound").Valid());
  EXPECT_TRUE(ObjectStorageBucketResponsePhase("Pending").Valid());
  // Creating and reading use different sets of secret types: "api-key" can be read back but is not
  // a valid type to create with, so the two enumerations must not be merged.
  EXPECT_FALSE(SecretCreateRequestType("api-key").Valid());
  EXPECT_TRUE(SecretResponseType("api-key").Valid());

  // A list whose data is no list is a decoding failure.
  EXPECT_FALSE(ParseStorageListExposesHTTPResponse(Reply(200, R"({"data":{},"pagination":{}})")));
}

}  // namespace
}  // namespace zrk::tarnwellapi
