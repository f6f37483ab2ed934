// --json of the leaves whose answers hold members kept as the service sent
// them (one-of values), run as the built program against the fake cluster
// service: their output is UTF-8 as that of every other member.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

// Runs each listed leaf with --json on a record whose strings hold invalid bytes, and expects
// replacement characters in the printed JSON. A table row gives the command words, the reply of
// the fake service and the JSON pointers to look up in the output. The loop sets the reply, runs
// the command, parses what it printed and compares the members at those pointers with the repaired
// text.
class JSONOutputNetnsTest : public clustertest::ClusterCommandNetnsTest {};

TEST_F(JSONOutputNetnsTest, InvalidUTF8OfTheServiceIsUFFFDInEveryMember) {
  const std::string bad = "n1\xff\xfe";
  // The bytes FF and FE never occur in UTF-8, so each is replaced by a U+FFFD of its own, encoded
  // EF BF BD. The four bytes of the bad text thus become eight: "n1" and twice three bytes.
  const std::string repaired = "n1\xef\xbf\xbd\xef\xbf\xbd";
  const std::string preset = R"({"uid":"u1","kind":"nim","name":")" + bad + R"("})";
  const std::string endpoint = R"({"uid":"ie-1","name":")" + bad + R"(","model_source":{"type":"model_registry",)" +
                               R"("model_id":")" + bad + R"("}})";
  const std::string file = R"({"path":")" + bad + R"(","cache_status":")" + bad + R"("})";
  const std::string job =
      R"({"uid":"u1","name":")" + bad + R"(","output_destination":{"type":"s3","uri":")" + bad + R"("}})";
  auto one = [](const std::string& rec) { return R"({"data":)" + rec + "}"; };
  struct Case {
    std::vector<std::string> words;
    std::string method, path, answer;
    // The HTTP status of the reply, 201 for the create and retry rows; the exit status is expected
    // to be 0 in every row.
    int status;
    std::string kept;   // the member kept as sent
    std::string typed;  // a member decoded into its field, when the record has one
  } cases[] = {
      {{"configuration-preset", "list"}, "GET", "/configuration-preset", listPage(preset, false), 200, "/0/name", ""},
      {{"configuration-preset", "create", "--body", R"({"kind":"nim"})"},
       "POST",
       "/configuration-preset",
       one(preset),
       201,
       "/name",
       ""},
      {{"configuration-preset", "get", "u1"}, "GET", "/configuration-preset/u1", one(preset), 200, "/name", ""},
      {{"configuration-preset", "update", "u1", "--body", R"({"kind":"nim"})"},
       "PUT",
       "/configuration-preset/u1",
       one(preset),
       200,
       "/name",
       ""},
      {{"inference-endpoint", "create", "--name", "e1", "--model-id", "m-1"},
       "POST",
       "/kserve/deployments",
       one(endpoint),
       201,
       "/model_source/model_id",
       "/name"},
      {{"inference-endpoint", "get", "ie-1"},
       "GET",
       "/kserve/deployments/ie-1",
       one(endpoint),
       200,
       "/model_source/model_id",
       "/name"},
      {{"inference-endpoint", "list"},
       "GET",
       "/kserve/deployments",
       listPage(endpoint, false),
       200,
       "/0/model_source/model_id",
       "/0/name"},
      {{"nemo", "fileset", "files", "f1"},
       "GET",
       "/nemo/datasets/f1/files",
       listPage(file, false),
       200,
       "/0/cache_status",
       "/0/path"},
      {{"trainjob", "create", "--name", "hello", "--runtime", "r"},
       "POST",
       "/trainjobs",
       one(job),
       201,
       "/output_destination/uri",
       "/name"},
      {{"trainjob", "get", "u1"}, "GET", "/trainjobs/u1", one(job), 200, "/output_destination/uri", "/name"},
      {{"trainjob", "list"}, "GET", "/trainjobs", listPage(job, false), 200, "/0/output_destination/uri", "/0/name"},
      {{"trainjob", "retry", "u1"}, "POST", "/trainjobs/u1:retry", one(job), 201, "/output_destination/uri", "/name"},
  };
  for (const auto& c : cases) {
    Answer(c.method, c.path, c.answer, c.status);
    std::vector<std::string> args = {"--json", "cluster"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    const std::string leaf = c.words[0] + " " + c.words[1];
    ASSERT_EQ(r.status, 0) << leaf << ": " << r.err;
    // A strict reader takes it (it refuses a text that is not UTF-8).
    auto out = json::Value::parse(r.out, nullptr, false);
    // Parsing is told not to throw and hands back a discarded value instead, so one bad leaf is
    // reported and the loop goes on to the next.
    if (out.is_discarded()) {
      ADD_FAILURE() << leaf << ": not JSON: " << r.out;
      continue;
    }
    // A missing member yields null, which differs from the repaired text and so fails the
    // comparison with the output shown. List output is an array, hence pointers such as /0/name.
    auto at = [&](const std::string& pointer) {
      const json::Value::json_pointer p(pointer);
      return out.contains(p) ? out[p] : json::Value();
    };
    EXPECT_EQ(at(c.kept), repaired) << leaf << ": " << r.out;
    // The configuration-preset rows leave this pointer empty, so they check just the one member.
    if (!c.typed.empty()) {
      EXPECT_EQ(at(c.typed), repaired) << leaf << ": " << r.out;
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
