// cluster secret and cluster object-storage: secret values go out in the
// body only, bucket members only when given, lists added up over uses.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/infra_test_support.hpp"

namespace zrk::cmd {
namespace {

using infratest::Data;
using infratest::ErrorBody;
using infratest::FirstLine;
using infratest::InfraNetnsTest;
using infratest::kTeam1;
using infratest::Page;

// Checks the secret and object-storage commands against a fake server: the requests they send, the
// text they print and the input they refuse. Replies are queued, the command is run, and the
// recorded requests are compared with literal text. Secret values in the tests contain the marker
// SEKRIT, so a search of the output for that one word finds a leak. The JSON constants here are
// the server's view of a secret and a bucket, and the secret one has no value in it.
const std::string kSecret = R"({"name":"hf","namespace":"ns-a","type":"huggingface","owner":"ada"})";
// The uid b-1 differs from both names, so a request path ending in b-1 shows that buckets are
// addressed by uid.
const std::string kBucket =
    R"({"uid":"b-1","name":"data","namespace":"ns-a","bucket_name":"ns-a-data","phase":"Bound",)"
    R"("access_policy":"private","bucket_role":"datasets"})";

// An empty fixture that keeps the secret tests in a suite of their own.
class SecretNetnsTest : public InfraNetnsTest {};

// The type decides the shape of value. For s3 it is an object built from the key flags that were
// given, {} when there are none, with an empty region kept. For huggingface it is a plain string,
// "" when --value is absent. Flags of the other type are accepted but not sent: --value is dropped
// for s3 and --access-key-id for huggingface.
TEST_F(SecretNetnsTest, CreateBodiesCarryTheValueOnlyThere) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--type", "s3", "--access-key-id", "AKIA-SEKRIT-1", "--region", "eu-1", "--value", "ignored-SEKRIT-2"},
       R"({"name":"s","type":"s3","value":{"access_key_id":"AKIA-SEKRIT-1","region":"eu-1"}})"},
      {{"--type", "s3"}, R"({"name":"s","type":"s3","value":{}})"},
      {{"--type", "s3", "--access-key-id", "a", "--secret-access-key", "SEKRIT-3", "--region", "", "--endpoint-url",
        "https://s3.example"},
       R"({"name":"s","type":"s3","value":{"access_key_id":"a","endpoint_url":"https://s3.example","region":"",)"
       R"("secret_access_key":"SEKRIT-3"}})"},
      {{"--type", "huggingface"}, R"({"name":"s","type":"huggingface","value":""})"},
      {{"--type", "huggingface", "--value", "hf_SEKRIT-4", "--access-key-id", "x"},
       R"({"name":"s","type":"huggingface","value":"hf_SEKRIT-4"})"},
  };
  for (const auto& c : cases) {
    // Plain and JSON output are printed differently, so each case is run both ways to look for
    // leaks in both.
    for (bool json : {false, true}) {
      const auto mark = Mark();
      Answer("POST", "/secrets", Data(kSecret, "secret"));
      std::vector<std::string> args = {"cluster", "secret", "create", "--name", "s", "--team", kTeam1};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      if (json) args.push_back("--json");
      auto r = Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      auto sent = Since(mark);
      ASSERT_EQ(sent.size(), 1u);
      // The team travels in the query, which is why it is missing from the expected bodies.
      EXPECT_EQ(sent[0].method + " " + sent[0].path + "?" + sent[0].query, "POST /tarnwell/secrets?team=" + kTeam1);
      EXPECT_EQ(sent[0].body, c.body);
      if (!json) {
        EXPECT_EQ(FirstLine(r.out), "Secret created successfully");
      }
      // The queued reply holds no marker, so a hit here could come just from the command's own
      // arguments or request.
      EXPECT_EQ(r.out.find("SEKRIT"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("SEKRIT"), std::string::npos) << r.err;
    }
  }
}

// A create answered with 307 or 308 to another host, which would take the
// body again, is not sent there: the body holds the secret.
TEST_F(SecretNetnsTest, ARedirectToAnotherHostGetsNoSecret) {
  // These two statuses tell a client to repeat the same method and body at the new address, which
  // is what would carry the secret along.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    Fake().On("POST", "/tarnwell/secrets", {status, {{"Location", "https://other.localhost/stolen"}}, ""});
    // A valid success reply, so that a redirect that was followed to it would end in status 0 and
    // fail the checks below.
    Fake().On("POST", "/stolen", {200, clustertest::kJSONHeaders, Data(kSecret, "secret")});
    auto r = Run({"cluster", "secret", "create", "--name", "s", "--type", "huggingface", "--value", "hf_SEKRIT",
                  "--team", kTeam1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(FirstLine(r.err),
              "Error: redirect to other.localhost not followed: its body is not sent again to another host");
    EXPECT_EQ(r.out, "");
  }
  // Stands after the loop and so covers both statuses.
  EXPECT_EQ(Fake().RequestsTo("/stolen").size(), 0u);
}

// Types are matched exactly, so S3 in capitals is refused. An empty --type still counts as set and
// gets this error, not the one for a missing flag.
TEST_F(SecretNetnsTest, AnUnknownTypeSendsNothing) {
  for (std::string type : {"S3", "api-key", ""}) {
    auto r = Run({"cluster", "secret", "create", "--name", "s", "--type", type, "--value", "SEKRIT"});
    EXPECT_EQ(r.status, 1);
    // Compares the whole of stderr, which also proves that the value given on the command line is
    // not repeated in the error.
    EXPECT_EQ(r.err, "Error: unknown secret type \"" + type + "\" (huggingface, s3)\n");
  }
  EXPECT_TRUE(Sent().empty());
}

// The two replies for /secrets are used in order: the first serves the filtered list, the second
// the empty one.
TEST_F(SecretNetnsTest, ListGetDelete) {
  Answer("GET", "/secrets", Page("[" + kSecret + "]"));
  Answer("GET", "/secrets", Page("[]"));
  Answer("GET", "/secrets/hf", Data(kSecret, "secret"));
  Answer("DELETE", "/secrets/hf", "", 204);
  auto list = Run({"cluster", "secret", "list", "--type", "huggingface"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Secrets"), std::string::npos);
  EXPECT_NE(list.out.find("huggingface"), std::string::npos);
  auto empty = Run({"cluster", "secret", "list", "--team", kTeam1});
  ASSERT_EQ(empty.status, 0) << empty.err;
  // An empty list is a success; the notice goes to stderr.
  EXPECT_EQ(empty.err, "No secrets found.\n");
  auto get = Run({"cluster", "secret", "get", "hf"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("ada"), std::string::npos);
  auto del = Run({"cluster", "secret", "delete", "hf", "--json"});
  ASSERT_EQ(del.status, 0) << del.err;
  // The 204 reply has no body, so the command has to make this JSON itself.
  EXPECT_EQ(del.out, "{\n  \"resource\": \"Secret\",\n  \"status\": \"deleted\"\n}\n");
  // The order of the query is part of the check: the type filter stands before page, the team
  // after it.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/secrets?type=huggingface&page=1",
                                                   "GET /tarnwell/secrets?page=1&team=" + kTeam1,
                                                   "GET /tarnwell/secrets/hf", "DELETE /tarnwell/secrets/hf"}));
}

// Input that must be refused before anything is sent: a missing required flag, a missing argument
// and a name that cannot be used in a path.
TEST_F(SecretNetnsTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string firstLine;
  } cases[] = {
      {{"create", "--name", "s"}, "Error: required flag(s) \"type\" not set"},
      {{"get"}, "Error: accepts 1 arg(s), received 0"},
      {{"delete", ".."}, "Error: invalid name \"..\": it must not be empty, \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "secret"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << c.firstLine;
    EXPECT_EQ(FirstLine(r.err), c.firstLine);
  }
  EXPECT_TRUE(Sent().empty());
}

// Separate from the secret fixture so that bucket tests report under their own suite name.
class ObjectStorageNetnsTest : public InfraNetnsTest {};

// Flags that were not given stay out of the body, and those given go out unchecked, such as the
// policy "odd" or an empty role. Lists add up over uses: "a,b" and then "c" give ["a","b","c"]. A
// quoted field keeps its comma, so "x,y",z gives two users, and an empty --tags sends []. An
// update without flags sends {}, unlike the network update, which fails. The quota 10737418240 is
// larger than 32 bits can hold, so it must pass through as a 64-bit number.
TEST_F(ObjectStorageNetnsTest, CreateAndUpdateBodies) {
  struct Case {
    std::vector<std::string> words;
    std::string method, path, body, firstLine;
  } cases[] = {
      {{"create", "--name", "data", "--access-policy", "private", "--bucket-role", "datasets"},
       "POST",
       "/tarnwell/object-storage/bucket",
       R"({"access_policy":"private","bucket_role":"datasets","name":"data"})",
       "Object Storage Bucket created successfully"},
      {{"create", "--name", "data", "--access-policy", "odd", "--bucket-role", "", "--quota-bytes", "0", "--tags",
        "a,b", "--tags", "c", "--allowed-users", "ada", "--storage-class", "fast"},
       "POST",
       "/tarnwell/object-storage/bucket",
       R"({"access_policy":"odd","allowed_users":["ada"],"bucket_role":"","name":"data","quota_bytes":0,)"
       R"("storage_class":"fast","tags":["a","b","c"]})",
       "Object Storage Bucket created successfully"},
      {{"update", "b-1"},
       "PATCH",
       "/tarnwell/object-storage/bucket/b-1",
       "{}",
       "Object Storage Bucket updated successfully"},
      {{"update", "b-1", "--quota-bytes", "10737418240", "--access-policy", "public-read", "--tags", "",
        "--allowed-users", "\"x,y\",z"},
       "PATCH",
       "/tarnwell/object-storage/bucket/b-1",
       R"({"access_policy":"public-read","allowed_users":["x,y","z"],"quota_bytes":10737418240,"tags":[]})",
       "Object Storage Bucket updated successfully"},
  };
  for (const auto& c : cases) {
    const auto mark = Mark();
    // Answer takes the path without the prefix /tarnwell, which is 9 characters long:
    // /tarnwell/object-storage/bucket becomes /object-storage/bucket.
    Answer(c.method, c.path.substr(9), Data(kBucket, "bucket"));
    std::vector<std::string> args = {"cluster", "object-storage"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err << c.body;
    auto sent = Since(mark);
    // Guards the sent[0] accesses below.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path + sent[0].query, c.method + " " + c.path);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(FirstLine(r.out), c.firstLine);
  }
}

// Also pins the order of the columns and the two outcomes of delete: the empty 204 reply for b-1
// is a success, while success false for b-2 is a failure that shows the server's message.
TEST_F(ObjectStorageNetnsTest, ListGetDelete) {
  Answer("GET", "/object-storage/bucket", Page("[" + kBucket + "]"));
  Answer("GET", "/object-storage/bucket/b-1", Data(kBucket, "bucket"));
  Answer("DELETE", "/object-storage/bucket/b-1", "", 204);
  Answer("DELETE", "/object-storage/bucket/b-2", Data(R"({"success":false,"message":"bucket not empty"})", "x"));
  auto list = Run({"cluster", "object-storage", "list", "--team", kTeam1});
  ASSERT_EQ(list.status, 0) << list.err;
  // uid and name first, then the standard order: status would come next,
  // then the other keys by name.
  const auto uid = list.out.find("Uid"), name = list.out.find("Name", uid), access = list.out.find("Access Policy"),
             phase = list.out.find("Phase");
  // Checked first because the search for Name starts at uid, and the comparisons below build on
  // both positions.
  ASSERT_NE(uid, std::string::npos) << list.out;
  EXPECT_LT(uid, name);
  EXPECT_LT(name, access);
  EXPECT_LT(access, phase);
  auto get = Run({"cluster", "object-storage", "get", "b-1", "--json"});
  ASSERT_EQ(get.status, 0) << get.err;
  // The space after the colon is not in kBucket, so the command formatted this JSON itself.
  EXPECT_NE(get.out.find("\"bucket_name\": \"ns-a-data\""), std::string::npos) << get.out;
  auto del = Run({"cluster", "object-storage", "delete", "b-1"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "Object Storage Bucket deleted successfully\n");
  auto refused = Run({"cluster", "object-storage", "delete", "b-2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: bucket deletion failed: bucket not empty\n");
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{
                "GET /tarnwell/object-storage/bucket?page=1&team=" + kTeam1, "GET /tarnwell/object-storage/bucket/b-1",
                "DELETE /tarnwell/object-storage/bucket/b-1", "DELETE /tarnwell/object-storage/bucket/b-2"}));
}

// Mixes one server error with four that are found locally. The --tags value is an opening quote
// that is not closed, which breaks the CSV rules; its expected text stops before the parser's own
// words, hence the prefix match below.
TEST_F(ObjectStorageNetnsTest, Failures) {
  Answer("GET", "/object-storage/bucket/b-9", ErrorBody("not_found", "no bucket b-9"), 404);
  struct Case {
    std::vector<std::string> words;
    std::string firstLine;
  } cases[] = {
      {{"get", "b-9"}, "Error: tarnwell-web: HTTP 404 not_found: no bucket b-9"},
      {{"create", "--name", "d"}, "Error: required flag(s) \"access-policy\", \"bucket-role\" not set"},
      {{"update", "b-1", "--tags", "\"a"}, "Error: invalid argument \"\\\"a\" for \"--tags\" flag: "},
      {{"update"}, "Error: accepts 1 arg(s), received 0"},
      {{"get", "."}, "Error: invalid uid \".\": it must not be empty, \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cluster", "object-storage"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 1) << c.firstLine;
    EXPECT_TRUE(FirstLine(r.err).starts_with(c.firstLine)) << r.err;
  }
  // Only the get of b-9 may reach the server.
  EXPECT_EQ(SentLines(), std::vector<std::string>{"GET /tarnwell/object-storage/bucket/b-9"});
}

}  // namespace
}  // namespace zrk::cmd
