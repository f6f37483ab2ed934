// Answers that a hostile cluster service shapes, run as the built program
// against the fake cluster service: --json of the leaves whose answers hold
// members kept as the service sent them (one-of values) is UTF-8 as that of
// every other member; an answer whose records would take GBs for a text of
// a few MB is refused.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

class AnswersNetnsTest : public clustertest::ClusterCommandNetnsTest {};

TEST_F(AnswersNetnsTest, InvalidUTF8OfTheServiceIsUFFFDInEveryMember) {
  const std::string bad = "n1\xff\xfe";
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
    if (out.is_discarded()) {
      ADD_FAILURE() << leaf << ": not JSON: " << r.out;
      continue;
    }
    auto at = [&](const std::string& pointer) {
      const json::Value::json_pointer p(pointer);
      return out.contains(p) ? out[p] : json::Value();
    };
    EXPECT_EQ(at(c.kept), repaired) << leaf << ": " << r.out;
    if (!c.typed.empty()) {
      EXPECT_EQ(at(c.typed), repaired) << leaf << ": " << r.out;
    }
  }
}

// `pages` pages of `perPage` records each, the page asked for by its number.
testkit::FakeServer::Responder pagesOf(std::string path, int pages, int perPage,
                                       std::function<std::string(int)> record) {
  return [=](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
    if (r.method != "GET" || r.path != std::string(clustertest::kTarnwell) + path) return std::nullopt;
    int page = 1;
    if (auto at = r.query.find("page="); at != std::string::npos) page = std::stoi(r.query.substr(at + 5));
    std::string items;
    for (int i = 0; i < perPage; ++i) items += (i ? "," : "") + record((page - 1) * perPage + i);
    return testkit::Answer{200, clustertest::kJSONHeaders,
                           R"({"data":[)" + items + R"(],"pagination":{"current_page_size":)" +
                               std::to_string(perPage) + R"(,"page_size":)" + std::to_string(perPage) +
                               R"(,"has_more":)" + (page < pages ? "true" : "false") + "}}"};
  };
}

// A list is shown as it is read, yet all or nothing: a page that fails after
// others were read leaves standard output empty, with the page's one error.
TEST_F(AnswersNetnsTest, AWalkThatFailsPartWayShowsNothing) {
  const auto record = [](int i) { return fmt::format(R"({{"uid":"u{0}","name":"n{0}","namespace":"team-a"}})", i); };
  struct Case {
    const char* what;
    testkit::Answer second;
    std::string error;
  } cases[] = {
      {"a second page of 500",
       {500, {{"Content-Type", "text/html"}}, "<html>down</html>"},
       "Error: tarnwell-web: HTTP 500"},
      {"a second page that is no list",
       {200, clustertest::kJSONHeaders, R"({"data":"nope","pagination":{}})"},
       "Error: decoding TrainjobsList response (HTTP 200): json: "},
      {"a second page whose third record is no record",
       {200, clustertest::kJSONHeaders, R"({"data":[{"uid":"a"},{"uid":"b"},7],"pagination":{}})"},
       "Error: decoding TrainjobsList response (HTTP 200): json: "},
  };
  for (const auto& c : cases) {
    for (const bool asJSON : {false, true}) {
      const std::string what = fmt::format("{}{}", c.what, asJSON ? ", --json" : "");
      auto first = pagesOf("/trainjobs", 2, 500, record);
      Fake().SetResponder([&](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
        if (r.query.find("page=2") != std::string::npos && r.path.ends_with("/trainjobs")) return c.second;
        return first(r);
      });
      std::vector<std::string> args = {"cluster", "trainjob", "list"};
      if (asJSON) args.push_back("--json");
      auto r = Run(args);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_TRUE(r.err.starts_with(c.error)) << what << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    }
  }
}

TEST_F(AnswersNetnsTest, LongListsAreShownAndRecordsThatWouldTakeGBsRefused) {
  const auto small = [](int) { return std::string(R"({"name":"n"})"); };
  const auto empty = [](int) { return std::string("{}"); };
  const auto job = [](int i) {
    return fmt::format(R"({{"uid":"u{0}","name":"job-{0}","namespace":"team-ns","owner":"ann","suspended":false,)"
                       R"("runtime_ref":{{"name":"torch-distributed","kind":"ClusterTrainingRuntime"}},)"
                       R"("created_at":"2025-01-02T03:04:05Z","sizing":{{"nodes":2}},"status":{{"phase":"Running"}},)"
                       R"("observability":{{"dashboard_url":"https://dash/u{0}"}}}})",
                       i);
  };
  const auto pool = [](int i) {
    return fmt::format(R"({{"uid":"p{0}","name":"gpu-{0}","key":"k{0}","namespace":"shared","instance_type":"m1",)"
                       R"("min_size":0,"max_size":3,"gpu_count":1,"shared_teams":["t9"]}})",
                       i);
  };
  // a job whose list of conditions, each "{}", would take GBs for a few MB
  const std::string conditions = [] {
    std::string text = R"({"uid":"u0","status":{"conditions":[{})";
    for (int i = 1; i < 6000000; ++i) text += ",{}";
    return text + "]}}";
  }();
  const auto hostile = [&](int) { return conditions; };
  const auto hostileSecond = [&](int i) { return i == 0 ? small(i) : conditions; };
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::string path;
    int pages, perPage;
    std::function<std::string(int)> record;
    std::string refused;  // the error line it prints; empty when the list is shown
  } cases[] = {
      // a command holds what it shows, each record given up once shown: empty
      // records are shown, the bound of what that holds being the heap
      // tests'
      {"one answer of empty records", {"trainjob", "list"}, "/trainjobs", 1, 5000, empty, ""},
      {"pages of empty records", {"trainjob", "list"}, "/trainjobs", 5, 1000, empty, ""},
      // records of a few members are what a service that leaves empty ones out sends
      {"one answer of small records", {"trainjob", "list"}, "/trainjobs", 1, 20000, small, ""},
      {"one answer of small records", {"compute-pool", "list"}, "/compute-pools", 1, 20000, small, ""},
      {"pages of small records", {"trainjob", "list"}, "/trainjobs", 10, 2000, small, ""},
      {"pages of records with their members", {"trainjob", "list"}, "/trainjobs", 3, 1000, job, ""},
      {"pages of records with their members", {"compute-pool", "list"}, "/compute-pools", 3, 1000, pool, ""},
      // refused part way through the record, before the rest of it is made
      {"a record of empty conditions",
       {"trainjob", "list"},
       "/trainjobs",
       1,
       1,
       hostile,
       "Error: reading the list: json: 1 record (15.9 MiB of JSON) would take more than 896.0 MiB of memory"},
      // (the record shown first is not written either)
      {"a record of empty conditions on a second page",
       {"trainjob", "list"},
       "/trainjobs",
       2,
       1,
       hostileSecond,
       "Error: reading the list: json: 2 records (15.9 MiB of JSON) would take more than 896.0 MiB of memory"},
  };
  for (const auto& c : cases) {
    const std::string what = c.words[0] + ", " + c.what;
    Fake().SetResponder(pagesOf(c.path, c.pages, c.perPage, c.record));
    std::vector<std::string> args = {"--json", "cluster"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = Run(args);
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(parsedJSON(r.out).size(), static_cast<size_t>(c.pages * c.perPage)) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_TRUE(r.out.empty()) << what << ": " << r.out.size() << " bytes of output";
    EXPECT_EQ(r.err, c.refused + "\n") << what;
  }
}

}  // namespace
}  // namespace zrk::cmd
