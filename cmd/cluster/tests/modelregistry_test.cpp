// cluster dataset, checkpoint and model-registry: the model body builder,
// and the commands run as the built program against the loopback cluster
// service.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_modelregistry.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {
namespace {

// Covers the body builder alone, with no program run. A row passes when the source's own field is
// present and the other sources' fields are left out: the first row sets a storage URI too, yet
// its huggingface source has no uri. Unset and empty differ for optional flags: an empty revision
// is sent as "", an unset one is omitted, and an empty description still creates the registry
// object. async is the reverse of the sync flag, so default flags give async true and overwrite
// false.
TEST(ModelCreateBodyTest, SourceByExactTypeAndOptionsAlwaysSent) {
  struct Case {
    // The name is printed when a row fails, since the compared strings alone don't say which flags
    // were set.
    std::string name;
    // Rows that expect a source error leave name and version empty, so they also show that the
    // builder does not complain about those two first.
    ModelCreateFlags f;
    std::string want;  // the body as compact JSON (keys in order), or the error
  } cases[] = {
      {"huggingface with a revision",
       {.name = "m",
        .version = "v1",
        .sourceType = "huggingface",
        .repoID = "org/m",
        .storageURI = "s3://x",
        .revision = "main"},
       R"({"name":"m","options":{"async":true,"overwrite":false},"source":{"repo_id":"org/m","revision":"main","type":"huggingface"},"version":"v1"})"},
      {"huggingface with a token secret, an empty revision, sync and overwrite",
       {.name = "m",
        .version = "v1",
        .sourceType = "huggingface",
        .repoID = "org/m",
        .revision = "",
        .tokenSecretName = "hf-token",
        .overwrite = true,
        .sync = true},
       R"({"name":"m","options":{"async":false,"overwrite":true},"source":{"repo_id":"org/m","revision":"","token_secret_name":"hf-token","type":"huggingface"},"version":"v1"})"},
      {"s3 drops the revision and the token secret",
       {.name = "m",
        .version = "v1",
        .sourceType = "s3",
        .storageURI = "s3://b/m",
        .revision = "main",
        .tokenSecretName = "t",
        .description = "d"},
       R"({"name":"m","options":{"async":true,"overwrite":false},"registry":{"description":"d"},"source":{"type":"s3","uri":"s3://b/m"},"version":"v1"})"},
      {"url",
       {.name = "m", .version = "v", .sourceType = "url", .sourceURL = "https://h/m.bin", .description = ""},
       R"({"name":"m","options":{"async":true,"overwrite":false},"registry":{"description":""},"source":{"type":"url","url":"https://h/m.bin"},"version":"v"})"},
      {"s3 without a URI", {.sourceType = "s3", .sourceURL = "u"}, "--storage-uri is required for source type s3"},
      {"url without a URL", {.sourceType = "url", .storageURI = "s"}, "--source-url is required for source type url"},
      {"huggingface without a repository",
       {.sourceType = "huggingface"},
       "--repo-id is required for source type huggingface"},
      {"capitals",
       {.sourceType = "HuggingFace", .repoID = "r"},
       R"(unknown source type "HuggingFace" (huggingface, s3, url))"},
      {"empty", {}, R"(unknown source type "" (huggingface, s3, url))"},
      {"quoted", {.sourceType = "a\"b"}, R"(unknown source type "a\"b" (huggingface, s3, url))"},
  };
  for (const auto& c : cases) {
    // The result holds either the JSON body or an error, and the test below picks the text to
    // compare accordingly.
    auto got = modelCreateBody(c.f);
    // One column serves both outcomes: a body is dumped, an error gives its text. A row that
    // expects an error therefore fails if a body is built, and the other way round.
    EXPECT_EQ(got ? got->dump() : got.error().Text(), c.want) << c.name;
  }
}

// Pins the help of the three command groups. The paths in the table are relative to the cluster
// command, which the options after the table name once for all rows, together with the shared
// cluster flag. A flag that is added, renamed or reworded in a command needs the same change here.
TEST(ModelRegistryHelpTest, UseLinesShortTextsAndFlags) {
  helptest::ExpectEachHelp(
      {
          {{"dataset", "list"}, "list", "List datasets", {}},
          {{"dataset", "get"}, "get [dataset-id]", "Get a dataset", {}},
          {{"dataset", "create"},
           "create",
           "Create a dataset",
           {{"--name string", "dataset name (required)"},
            {"--version string", "dataset version"},
            {"--source-type string", "source type (required)"},
            {"--source-uri string", "source URI (required)"},
            {"--format string", "dataset format"},
            {"--description string", "dataset description"}}},
          {{"dataset", "update"},
           "update [dataset-id]",
           "Update a dataset",
           {{"--description string", "new dataset description"}}},
          {{"dataset", "delete"}, "delete [dataset-id]", "Delete a dataset", {}},
          {{"checkpoint", "list"},
           "list",
           "List checkpoints for a model",
           {{"--model-id string", "model ID (required)"},
            {"--version string", "only the checkpoints of this model version"}}},
          {{"model-registry", "list"}, "list", "List models", {{"--name string", "filter by model name"}}},
          {{"model-registry", "get"}, "get [model-id]", "Get a model", {}},
          {{"model-registry", "create"},
           "create",
           "Create a model",
           {{"--name string", "model name (required)"},
            {"--version string", "model version (required)"},
            {"--source-type string", "source type: huggingface, s3, or url (required)"},
            {"--repo-id string", "HuggingFace repository ID (for huggingface source)"},
            {"--storage-uri string", "S3 storage URI (for s3 source)"},
            {"--source-url string", "source URL (for url source)"},
            {"--revision string", "model revision"},
            {"--description string", "model description"},
            {"--overwrite", "overwrite existing model"},
            {"--sync", "synchronous download"},
            {"--token-secret-name string", "name of the token secret to use"}}},
          {{"model-registry", "update"},
           "update [model-id]",
           "Update a model",
           {{"--description string", "new model description"}}},
          {{"model-registry", "delete"}, "delete [model-version-id]", "Delete a model version", {}},
      },
      {.under = {"cluster"}, .flags = {helptest::kClusterFlag}});
  // The second half looks at the command tree in process, for properties that the table above has
  // no column for.
  auto root = NewRootCommand();
  for (const auto& [group, text] :
       std::vector<std::pair<std::string, std::string>>{{"dataset", "Manage datasets"},
                                                        {"checkpoint", "Manage checkpoints"},
                                                        {"model-registry", "Manage model registry"}}) {
    cli::Command* g = root->Find({"cluster", group});
    // Stops the test when a group is missing, because the lines below dereference the pointer.
    ASSERT_NE(g, nullptr) << group;
    EXPECT_EQ(g->shortHelp, text);
    // Walks whatever subcommands the group has, so a new one is held to the same rule without
    // being listed: no long help and no example.
    for (auto* c : g->Commands()) {
      EXPECT_TRUE(c->longHelp.empty()) << c->CommandPath();
      EXPECT_TRUE(c->example.empty()) << c->CommandPath();
    }
  }
}

// Pagination of a last page. It has no has_more key, and the list commands then stop asking for
// further pages.
const std::string kModelregistryEnd = R"({"current_page_size":1,"page_size":20})";

// Builds one page of a list answer by pasting strings together. The items must already be JSON,
// with their own commas between them; an empty string gives "data":[], which is an empty list.
// Without a second argument the page is the last one.
std::string modelregistryPage(const std::string& items, const std::string& pagination = kModelregistryEnd) {
  return R"({"data":[)" + items + R"(],"pagination":)" + pagination + "}";
}

// Adds to the cluster fixture a way to look at the requests of a single run, as the tests below
// run many commands against one growing request log.
class ModelRegistryNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // Gives the request lines logged after the first "from" ones: with three lines logged, 2 gives
  // the third alone. The start is clamped to the log's size, so a larger number gives an empty
  // list instead of an iterator past the end.
  std::vector<std::string> SentSince(size_t from) const {
    auto all = SentLines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

// One command, the answer prepared for it, and the single request it should cause.
struct Exchange {
  // The command line without the leading "cluster", which the loop adds.
  std::vector<std::string> words;
  std::string method, path;  // the answered route, below /tarnwell
  std::string answer;        // its body
  // The HTTP status to answer with, not the exit status of the program, which is expected to be 0
  // in each row.
  int status;
  std::string sent;      // the request line
  // Empty for the GET and DELETE rows. An update without flags still sends a body, the empty
  // object {}.
  std::string body;      // its body
  // An empty string matches any output, which is how the get rows leave their output unchecked.
  std::string outStart;  // how standard output starts
};

// Checks the path from flags to request and from answer to confirmation. The expected bodies are
// compared as text, so their keys must stand in sorted order. An optional flag given as "" is sent
// as "", while one not given is left out: compare the two dataset creates on version, and the two
// dataset updates on description.
TEST_F(ModelRegistryNetnsTest, RequestsAndConfirmations) {
  const std::string dataset =
      R"({"data":{"id":"d1","name":"ds","source_type":"s3","source_uri":"s3://b","version":"1"}})";
  const std::string model = R"({"data":{"id":"m1","name":"llama","version":"v1"}})";
  // Creating a model is answered with a job rather than with the model itself.
  const std::string job = R"({"data":{"job_id":"j1","status":"PENDING"}})";
  // The s3 row passes a revision and the url row a token secret name; neither reaches the body, as
  // those keys belong to the huggingface source.
  const Exchange cases[] = {
      {{"dataset", "create", "--name", "ds", "--source-type", "s3", "--source-uri", "s3://b"},
       "POST",
       "/model/datasets",
       dataset,
       201,
       "POST /tarnwell/model/datasets",
       R"({"name":"ds","source_type":"s3","source_uri":"s3://b"})",
       "Dataset created successfully\n"},
      {{"dataset", "create", "--name", "ds", "--source-type", "pvc", "--source-uri", "pvc://v", "--version", "",
        "--format", "parquet", "--description", "d"},
       "POST",
       "/model/datasets",
       dataset,
       201,
       "POST /tarnwell/model/datasets",
       R"({"description":"d","format":"parquet","name":"ds","source_type":"pvc","source_uri":"pvc://v","version":""})",
       "Dataset created successfully\n"},
      {{"dataset", "update", "d1"},
       "PATCH",
       "/model/datasets/d1",
       dataset,
       200,
       "PATCH /tarnwell/model/datasets/d1",
       "{}",
       "Dataset updated successfully\n"},
      {{"dataset", "update", "d1", "--description", ""},
       "PATCH",
       "/model/datasets/d1",
       dataset,
       200,
       "PATCH /tarnwell/model/datasets/d1",
       R"({"description":""})",
       "Dataset updated successfully\n"},
      {{"dataset", "delete", "d1"},
       "DELETE",
       "/model/datasets/d1",
       R"({"data":{"dataset_id":"d1","deleted":true}})",
       200,
       "DELETE /tarnwell/model/datasets/d1",
       "",
       "Dataset deleted successfully\n"},
      {{"dataset", "get", "d1"}, "GET", "/model/datasets/d1", dataset, 200, "GET /tarnwell/model/datasets/d1", "", ""},
      {{"model-registry", "get", "m1"}, "GET", "/model/m1", model, 200, "GET /tarnwell/model/m1", "", ""},
      {{"model-registry", "update", "m1", "--description", "new"},
       "PATCH",
       "/model/m1",
       model,
       200,
       "PATCH /tarnwell/model/m1",
       R"({"description":"new"})",
       "Model updated successfully\n"},
      {{"model-registry", "update", "m1"},
       "PATCH",
       "/model/m1",
       model,
       200,
       "PATCH /tarnwell/model/m1",
       "{}",
       "Model updated successfully\n"},
      {{"model-registry", "delete", "mv1"},
       "DELETE",
       "/model/versions/mv1",
       R"({"data":{"deleted":true,"model_version_id":"mv1"}})",
       200,
       "DELETE /tarnwell/model/versions/mv1",
       "",
       "Model Version deleted successfully\n"},
      {{"model-registry", "create", "--name", "m", "--version", "v1", "--source-type", "huggingface", "--repo-id",
        "org/m", "--revision", "main"},
       "POST",
       "/model",
       job,
       200,
       "POST /tarnwell/model",
       R"({"name":"m","options":{"async":true,"overwrite":false},"source":{"repo_id":"org/m","revision":"main","type":"huggingface"},"version":"v1"})",
       "Model created successfully\n"},
      {{"model-registry", "create", "--name", "m", "--version", "v1", "--source-type", "s3", "--storage-uri",
        "s3://b/m", "--revision", "main", "--sync", "--overwrite", "--description", "d"},
       "POST",
       "/model",
       job,
       200,
       "POST /tarnwell/model",
       R"({"name":"m","options":{"async":false,"overwrite":true},"registry":{"description":"d"},"source":{"type":"s3","uri":"s3://b/m"},"version":"v1"})",
       "Model created successfully\n"},
      {{"model-registry", "create", "--name", "m", "--version", "v1", "--source-type", "url", "--source-url",
        "https://h/m", "--token-secret-name", "t"},
       "POST",
       "/model",
       job,
       200,
       "POST /tarnwell/model",
       R"({"name":"m","options":{"async":true,"overwrite":false},"source":{"type":"url","url":"https://h/m"},"version":"v1"})",
       "Model created successfully\n"},
  };
  for (const auto& c : cases) {
    // The log grows over the whole loop, so its length before the run marks where this row's
    // requests begin.
    const size_t before = SentLines().size();
    // The answer has to be in place before the program starts, as the run below is the one that
    // fetches it.
    Answer(c.method, c.path, c.answer, c.status);
    std::vector<std::string> words = {"cluster"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 0) << c.sent << ": " << r.err;
    // Comparing the whole slice proves that exactly one request was sent. It is an ASSERT because
    // the next line takes the last request, and back() on an empty list is undefined.
    ASSERT_EQ(SentSince(before), (std::vector<std::string>{c.sent})) << c.sent;
    EXPECT_EQ(Sent().back().body, c.body) << c.sent;
    EXPECT_TRUE(r.out.starts_with(c.outStart)) << r.out;
  }
}

// Each row is answered with two pages and must send two requests, with the filter repeated on both
// and only the page number changing. An extra word after "dataset list" is accepted, and an empty
// version filter is dropped from the query, unlike the empty version in a dataset create, which is
// sent.
TEST_F(ModelRegistryNetnsTest, ListsWalkEveryPageWithTheirFilters) {
  // Pagination of a page that has another after it; has_more is what makes the command ask for
  // page 2.
  const std::string more = R"({"current_page_size":1,"page_size":1,"has_more":true})";
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> sent;
  } cases[] = {
      {{"dataset", "list", "extra"},
       "/model/datasets",
       {"GET /tarnwell/model/datasets?page=1", "GET /tarnwell/model/datasets?page=2"}},
      {{"checkpoint", "list", "--model-id", "m1", "--version", "v2"},
       "/model/m1/checkpoints",
       {"GET /tarnwell/model/m1/checkpoints?version=v2&page=1",
        "GET /tarnwell/model/m1/checkpoints?version=v2&page=2"}},
      {{"checkpoint", "list", "--model-id", "m1", "--version", ""},
       "/model/m1/checkpoints",
       {"GET /tarnwell/model/m1/checkpoints?page=1", "GET /tarnwell/model/m1/checkpoints?page=2"}},
      {{"model-registry", "list", "--name", "llama"},
       "/model",
       {"GET /tarnwell/model?name=llama&page=1", "GET /tarnwell/model?name=llama&page=2"}},
      {{"model-registry", "list"}, "/model", {"GET /tarnwell/model?page=1", "GET /tarnwell/model?page=2"}},
  };
  for (const auto& c : cases) {
    const size_t before = SentLines().size();
    // The order of these two answers matters: the page with has_more must be served first, or the
    // walk would end after one request.
    Answer("GET", c.path, modelregistryPage(R"({"id":"first","name":"a"})", more));
    Answer("GET", c.path, modelregistryPage(R"({"id":"second","name":"b"})"));
    std::vector<std::string> words = {"cluster"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
    // An exact comparison, so a third request after the last page fails as well as a missing
    // second one.
    EXPECT_EQ(SentSince(before), c.sent);
    // Items of both pages must be in the output; showing just the last page fetched would fail
    // here.
    EXPECT_NE(r.out.find("first"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second"), std::string::npos) << r.out;
  }

  // A single page with known values, to compare the whole table. The headings come out as words
  // with capitals, such as Source Type for source_type.
  Answer("GET", "/model/datasets",
         modelregistryPage(R"({"id":"d1","name":"ds","source_type":"s3","source_uri":"s3://b","version":"1"})"));
  auto r = Run({"cluster", "dataset", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(╭────────────────────────────────────────────────╮
│ Datasets                                       │
├────┬──────┬─────────────┬────────────┬─────────┤
│ Id │ Name │ Source Type │ Source Uri │ Version │
├────┼──────┼─────────────┼────────────┼─────────┤
│ d1 │ ds   │ s3          │ s3://b     │ 1       │
╰────┴──────┴─────────────┴────────────┴─────────╯
)");

  // With no items the notice goes to standard error and standard output stays empty, so a pipe
  // reading the list receives nothing.
  for (const auto& [words, path, notice] : std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{"cluster", "dataset", "list"}, "/model/datasets", "No datasets found.\n"},
           {{"cluster", "checkpoint", "list", "--model-id", "m"}, "/model/m/checkpoints", "No checkpoints found.\n"},
           {{"cluster", "model-registry", "list"}, "/model", "No models found.\n"}}) {
    Answer("GET", path, modelregistryPage(""));
    r = Run(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, notice);
  }
}

// Compares the JSON output with the plain output, for a create, two deletes and an empty list.
TEST_F(ModelRegistryNetnsTest, OutputsAsJSON) {
  Answer("POST", "/model", R"({"data":{"job_id":"j1","status":"PENDING"}})");
  auto r = Run({"cluster", "model-registry", "create", "--name", "m", "--version", "1", "--source-type", "url",
                "--source-url", "https://h/m", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The JSON is the content of "data" without its wrapper, indented by two spaces, and the
  // "created successfully" line is absent so that the output parses as it stands.
  EXPECT_EQ(r.out, "{\n  \"job_id\": \"j1\",\n  \"status\": \"PENDING\"\n}\n");

  // The same create without the JSON flag, with its answer prepared anew. It prints the
  // confirmation and then a field table.
  Answer("POST", "/model", R"({"data":{"job_id":"j1","status":"PENDING"}})");
  r = Run({"cluster", "model-registry", "create", "--name", "m", "--version", "1", "--source-type", "url",
           "--source-url", "https://h/m"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Underscores in the keys become spaces here, so job_id reads "job id", but the case is kept,
  // unlike in the headings of a list.
  EXPECT_EQ(r.out, R"(Model created successfully
╭────────┬─────────╮
│ Field  │ Value   │
├────────┼─────────┤
│ job id │ j1      │
│ status │ PENDING │
╰────────┴─────────╯
)");

  Answer("DELETE", "/model/versions/mv1", R"({"data":{"deleted":true,"model_version_id":"mv1"}})");
  r = Run({"cluster", "model-registry", "delete", "mv1", "-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A delete does not echo the answer: the command prints its own object with the kind of resource
  // and the status. The id and the deleted flag from the service do not appear.
  EXPECT_EQ(r.out, "{\n  \"resource\": \"Model Version\",\n  \"status\": \"deleted\"\n}\n");

  Answer("DELETE", "/model/datasets/d1", R"({"data":{"dataset_id":"d1","deleted":true}})");
  r = Run({"cluster", "dataset", "delete", "d1", "-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"resource\": \"Dataset\",\n  \"status\": \"deleted\"\n}\n");

  // In JSON form an empty list prints [] on standard output, where the plain form prints just a
  // notice on standard error.
  Answer("GET", "/model/datasets", modelregistryPage(""));
  r = Run({"cluster", "dataset", "list", "-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

// Goes through failures in the order they can occur: bad arguments, bad source flags, then answers
// from the service that mean failure. The first four rows have their required flags and fail in
// the body builder; the other nine stop earlier, on a missing flag or a wrong number of arguments.
// A repository ID given as "" counts as missing, although the flag itself was set.
TEST_F(ModelRegistryNetnsTest, ErrorsBeforeAndFromTheService) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"model-registry", "create", "--name", "m", "--version", "1", "--source-type", "s3", "--source-url", "u"},
       "--storage-uri is required for source type s3"},
      {{"model-registry", "create", "--name", "m", "--version", "1", "--source-type", "url"},
       "--source-url is required for source type url"},
      {{"model-registry", "create", "--name", "m", "--version", "1", "--source-type", "huggingface", "--repo-id", ""},
       "--repo-id is required for source type huggingface"},
      {{"model-registry", "create", "--name", "m", "--version", "1", "--source-type", "HuggingFace", "--repo-id", "r"},
       R"(unknown source type "HuggingFace" (huggingface, s3, url))"},
      {{"model-registry", "create", "--name", "m"}, R"(required flag(s) "source-type", "version" not set)"},
      {{"checkpoint", "list"}, R"(required flag(s) "model-id" not set)"},
      {{"dataset", "create", "--name", "d"}, R"(required flag(s) "source-type", "source-uri" not set)"},
      {{"dataset", "get"}, "accepts 1 arg(s), received 0"},
      {{"dataset", "update", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"dataset", "delete"}, "accepts 1 arg(s), received 0"},
      {{"model-registry", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"model-registry", "update"}, "accepts 1 arg(s), received 0"},
      {{"model-registry", "delete"}, "accepts 1 arg(s), received 0"},
  };
  // No answers are prepared for these runs, as none of them should get as far as a model or
  // dataset request.
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the start is compared, up to the end of the first line, so text printed after the error
    // does not matter.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  // The source checks come after the cluster look-up.
  EXPECT_EQ(fake_->RequestsTo("/cluster/graphql").size(), 4u);
  // None of the rows reached a model or dataset route. This has to be checked here, before the
  // runs below, which do send such requests.
  EXPECT_TRUE(SentLines().empty());

  // An error object with a code and a message: both are printed after the HTTP status, as the text
  // expected below shows.
  Answer("DELETE", "/model/versions/mv1", R"({"error":{"code":"not_found","message":"no version mv1"}})", 404);
  auto r = Run({"cluster", "model-registry", "delete", "mv1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 404 not_found: no version mv1\n");

  // A version the service kept is not reported as deleted.
  Answer("DELETE", "/model/versions/mv2", R"({"data":{"deleted":false,"model_version_id":"mv2"}})");
  r = Run({"cluster", "model-registry", "delete", "mv2"});
  // The failure comes from the "deleted" flag in the body; the answer itself carries no error
  // object or error status.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: model version \"mv2\" was not deleted\n");

  // Another error shape: a list of details, each with a location and a message. The location parts
  // are joined with dots, so "body" and "source_type" become body.source_type, and with no code in
  // the answer the status is followed directly by a colon.
  Answer("POST", "/model/datasets", R"({"detail":[{"loc":["body","source_type"],"msg":"bad value"}]})", 422);
  // Unlike a model create, a dataset create does not check the source type itself: "nfs" is sent
  // on, and the refusal comes from the service.
  r = Run({"cluster", "dataset", "create", "--name", "d", "--source-type", "nfs", "--source-uri", "u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 422: body.source_type: bad value\n");
}

}  // namespace
}  // namespace zrk::cmd
