// Every list leaf of the cluster's commands, and the platform's lists and
// gets of many records, run in the program's own tree against a loopback
// fake whose answers hold many records that cost far more than their text:
// empty ones, and ones of one short member, in one answer and in pages.
// Each is refused in one line, or shown within what the decode's budget
// allows for its text, whatever the leaf makes of its records after the
// decode (joined pages, converted records, rows, --json). The budget is
// given a test's size in place of 512 MiB: the same rules, reached sooner.

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/platform/tests/signin_support.hpp"
#include "cmd/root.hpp"
#include "cmd/tests/heap/records.hpp"
#include "core/json/json.hpp"
#include "internal/cache/cache.hpp"
#include "internal/profile/profile.hpp"
#include "testing/fake_server.hpp"
#include "testing/heap_count.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::cmd {
namespace {

// The program reads $HOME once: the runs share one home.
const bool kHomeSet = !testkit::ProcessHome().empty();

// The hostile shapes' allowance: a command that shows as it reads makes all
// it may of them before it is refused, so a small one keeps their runs short.
constexpr std::size_t kAllowance = std::size_t{256} << 10;
// Honest lists are run with an allowance that stands to 512 MiB as 1 to
// 128, their lengths scaled alike.
constexpr std::size_t kScale = 128;
constexpr std::size_t kHonestAllowance = (std::size_t{512} << 20) / kScale;
// Records of an answer: tens of MiB of records for a few hundred KiB of text.
constexpr std::size_t kRecords = 20000;
const testkit::Fields kJSON = {{"Content-Type", "application/json"}};

// What the fake answers: `total` records, `per` to a page (0: one answer),
// each `rec`; `envelope` holds them at @ITEMS@ (empty: the cluster's pages).
// clusters: the platform's cluster records are these.
struct Records {
  std::size_t total = 0, per = 0;
  std::string rec, envelope;
  bool clusters = false;
};

// The words of the leaves below `path` whose name is list or list-…
void listLeaves(const cli::Command& c, std::vector<std::string> path, std::vector<std::vector<std::string>>& out) {
  for (const auto& sub : c.Commands()) {
    auto words = path;
    words.emplace_back(sub->Name());
    if (sub->Commands().empty()) {
      if (sub->Name() == "list" || sub->Name().starts_with("list-")) out.push_back(words);
    } else {
      listLeaves(*sub, words, out);
    }
  }
}

class LeavesHeapNetnsTest : public testkit::OnPort443<testkit::FakeServerTest> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHomeSet);
    OnPort443::SetUp();
    if (IsSkipped()) return;
    config::Settings settings = config::NewSettings();
    settings.CorvaneURL = Fake().Url("app.corvane.localhost");
    settings.OIDCClientID = "zrk-cli";
    ASSERT_TRUE(profile::Store().SaveSettings("default", settings));
    ASSERT_TRUE(cache::TokenFiles().SaveTokens("default", {signintest::UserJWT(3600), "r-1", ""}));
    Fake().SetResponder([this](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
      if (r.path == "/cluster/graphql" && !records.clusters)
        return testkit::Answer{200, kJSON, signintest::ClusterEdges("c1", "c1-id")};
      if (r.path == "/cluster/clusters/c1-id/token")
        return testkit::Answer{200, kJSON, signintest::BrokerBody(signintest::UserJWT(3600, "cluster"))};
      return answer(r);
    });
  }

  std::optional<testkit::Answer> answer(const testkit::RecordedRequest& r) const {
    const Records& recs = records;
    if (!recs.envelope.empty()) {
      std::string body = recs.envelope;
      body.replace(body.find("@ITEMS@"), 7, heaptest::Records(recs.total, recs.rec));
      return testkit::Answer{200, kJSON, body};
    }
    if (!r.path.starts_with("/tarnwell/")) return std::nullopt;
    std::size_t page = 1;
    if (auto at = r.query.find("page="); at != std::string::npos) page = std::stoul(r.query.substr(at + 5));
    const std::size_t per = recs.per ? recs.per : recs.total;
    const std::size_t from = std::min((page - 1) * per, recs.total), to = std::min(page * per, recs.total);
    return testkit::Answer{
        200, kJSON,
        fmt::format(R"({{"data":[{}],"object":"list","pagination":{{"has_more":{},"page":{},"page_size":{}}}}})",
                    heaptest::Records(to - from, recs.rec), to < recs.total ? "true" : "false", page, per)};
  }

  // The leaf run as the program runs it, its output thrown away; the heap
  // its thread took at the most.
  struct Run {
    Status status;
    std::size_t peak = 0;
    std::size_t shown = 0;  // the bytes written to standard output
    std::string out;        // what they were, when kept
  };
  Run run(std::vector<std::string> words, bool asJSON, std::size_t allowance, bool keepOut = false) {
    if (asJSON) words.push_back("--json");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int shown = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int out = ::dup(1), err = ::dup(2);
    ::dup2(shown, 1);
    ::dup2(null, 2);
    Run r;
    auto root = NewRootCommand();  // (a tree of its own: flags keep what a run gave them)
    r.peak = testkit::HeapPeakOf([&] {
      json::DecodeScope command(allowance);
      r.status = Execute(*root, words, Context::Background());
    });
    ::dup2(out, 1);
    ::dup2(err, 2);
    r.shown = static_cast<std::size_t>(::lseek(shown, 0, SEEK_END));
    if (keepOut) {
      r.out.resize(r.shown);
      EXPECT_EQ(::pread(shown, r.out.data(), r.out.size(), 0), static_cast<ssize_t>(r.out.size()));
    }
    for (int fd : {null, shown, out, err}) ::close(fd);
    return r;
  }

  // Refused in one line, or within the budget for the text with the text,
  // as a table and with --json; `taken`: an honest list, shown as a table.
  void expectBounded(const std::vector<std::string>& words, std::size_t text, bool taken = false,
                     std::size_t allowance = kAllowance) {
    for (bool asJSON : {false, true}) {
      if (taken && asJSON) continue;  // (--json makes less of the same records)
      const Run r = run(words, asJSON, allowance);
      const std::string what = fmt::format("zrk {}{}", fmt::join(words, " "), asJSON ? " --json" : "");
      if (!r.status && r.status.error().Text() == "not yet implemented") return;  // a leaf still to come
      if (taken) {
        EXPECT_TRUE(r.status) << what << ": " << r.status.error().Text();
      }
      if (!r.status) {
        // what was being made, and the records it read
        const std::string line = r.status.error().Text();
        EXPECT_THAT(line, testing::MatchesRegex(".*: json: ([0-9,]+ records \\([0-9.]+ MiB of JSON\\)|decoding "
                                                "[0-9.]+ MiB of JSON) would take more than [0-9.]+ MiB of memory"))
            << what;
        if (asJSON) {
          EXPECT_EQ(line.find("making the table"), std::string::npos) << what << ": " << line;
        }
        EXPECT_EQ(line.find('\n'), std::string::npos) << what;
      }
      // (a list read in blocks is joined into a block reserved whole and
      // filled as it is charged: its room, which takes no memory until
      // filled, is counted here as the records a second time)
      const std::size_t allowed = std::max(allowance + json::kDecodeTimes * text, allowance / 4 * 7);
      EXPECT_LT(r.peak, 2 * allowed + 2 * text + (std::size_t{2} << 20))
          << what << ": " << r.peak / 1024 << " KiB for " << text / 1024 << " KiB of answers";
    }
  }

  Records records;
  testkit::TempDir dir;
};

// What a leaf needs to list anything.
std::vector<std::string> wordsOf(std::vector<std::string> leaf) {
  const std::string joinedWords = fmt::format("{}", fmt::join(leaf, " "));
  if (joinedWords == "cluster checkpoint list") leaf.insert(leaf.end(), {"--model-id", "m1"});
  if (joinedWords == "cluster kfp pipeline list-versions") leaf.push_back("p1");
  if (joinedWords == "cluster kueue workload list") leaf.insert(leaf.end(), {"--namespace", "team-a"});
  leaf.insert(leaf.end(), {"-c", "c1"});
  return leaf;
}

// Every list leaf of the cluster's commands.
std::vector<std::vector<std::string>> clusterListLeaves() {
  auto root = NewRootCommand();
  std::vector<std::vector<std::string>> leaves;
  for (const char* group : {"cluster", "storage", "network"}) {
    for (const auto& sub : root->Commands())
      if (sub->Name() == group) listLeaves(*sub, {group}, leaves);
  }
  std::erase(leaves, std::vector<std::string>{"cluster", "list"});  // the platform's cluster records
  return leaves;
}

// The leaves whose list is one record's (the ingresses'), not pages.
bool oneAnswer(const std::vector<std::string>& leaf) {
  return leaf.size() > 1 && leaf[1].starts_with("corvane-ingress");
}

TEST_F(LeavesHeapNetnsTest, EveryClusterListLeafStaysWithinTheBudget) {
  const auto leaves = clusterListLeaves();
  ASSERT_GT(leaves.size(), 40u);
  for (const auto& leaf : leaves) {
    const auto words = wordsOf(leaf);
    for (const std::string rec : {"{}", R"({"name":"n"})"}) {
      for (std::size_t per : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(fmt::format("{}, {} a page, {}", fmt::join(words, " "), per, rec));
        const bool ingress = oneAnswer(leaf);
        records = {.total = kRecords,
                   .per = ingress ? 0 : per,
                   .rec = rec,
                   .envelope = ingress ? R"({"data":{"items":[@ITEMS@]},"object":"corvane_ingress"})" : ""};
        expectBounded(words, records.total * (rec.size() + 1));
      }
    }
    // Honest lists of records of a few short members, as a service that
    // leaves empty members out sends them: 450,000, scaled, past what a
    // command could hold of their records (longer ones below).
    const std::string few = R"({"uid":"u-000001","name":"name-000001","namespace":"team-a"})";
    for (std::size_t total : {450000 / kScale}) {
      // (pages of 125: a walk of some dozens of pages, whose requests a
      // scaled page of 8 records would multiply)
      for (std::size_t per : {std::size_t{0}, std::size_t{125}}) {
        SCOPED_TRACE(fmt::format("{}, {} a page, {} of {}", fmt::join(words, " "), per, total, few));
        const bool ingress = oneAnswer(leaf);
        records = {.total = total,
                   .per = ingress ? 0 : per,
                   .rec = few,
                   .envelope = ingress ? R"({"data":{"items":[@ITEMS@]},"object":"corvane_ingress"})" : ""};
        expectBounded(words, records.total * (few.size() + 1), true, kHonestAllowance);
      }
    }
  }
}

// A page, or the one answer of a list, whose list key is repeated is read as
// the JSON reader and the other clients read it: the later member alone, as
// a table and with --json, none of the earlier one's records shown, none
// twice.
TEST_F(LeavesHeapNetnsTest, ARepeatedListKeyIsItsLaterMember) {
  const std::string a = R"({"uid":"u-a","name":"name-a","namespace":"team-a"})";
  const std::string b = R"({"uid":"u-b","name":"name-b","namespace":"team-b"})";
  const std::string end = R"(,"object":"list","pagination":{"has_more":false}})";
  struct Shape {
    std::string repeated, alone;  // the answer, and one with the later member alone (its records at @ITEMS@)
  };
  const Shape pages[] = {
      {R"({"data":[@ITEMS@],"data":[)" + b + "]" + end, R"({"data":[@ITEMS@])" + end},
      {R"({"data":[@ITEMS@],"data":null)" + end, R"({"data":null,"x":[@ITEMS@])" + end},
  };
  const Shape answers[] = {
      {R"({"data":{"items":[@ITEMS@],"items":[)" + b + R"(]},"object":"corvane_ingress"})",
       R"({"data":{"items":[@ITEMS@]},"object":"corvane_ingress"})"},
      {R"({"data":{"items":[@ITEMS@],"items":null},"object":"corvane_ingress"})",
       R"({"data":{"items":null,"x":[@ITEMS@]},"object":"corvane_ingress"})"},
  };
  const auto leaves = clusterListLeaves();
  ASSERT_GT(leaves.size(), 40u);
  for (const auto& leaf : leaves) {
    const auto words = wordsOf(leaf);
    for (const Shape& shape : oneAnswer(leaf) ? std::span<const Shape>(answers) : std::span<const Shape>(pages)) {
      for (bool asJSON : {false, true}) {
        const std::string what =
            fmt::format("zrk {}{}: {}", fmt::join(words, " "), asJSON ? " --json" : "", shape.repeated);
        records = {.total = 1, .rec = a, .envelope = shape.repeated};
        const Run repeated = run(words, asJSON, kHonestAllowance, true);
        if (!repeated.status && repeated.status.error().Text() == "not yet implemented") break;  // a leaf still to come
        records = {.total = 1, .rec = b, .envelope = shape.alone};
        const Run alone = run(words, asJSON, kHonestAllowance, true);
        ASSERT_TRUE(alone.status) << what << ": " << alone.status.error().Text();
        ASSERT_TRUE(repeated.status) << what << ": " << repeated.status.error().Text();
        EXPECT_EQ(repeated.out, alone.out) << what;
        EXPECT_EQ(repeated.out.find("name-a"), std::string::npos) << what;
      }
    }
  }
}

// Honest lists of records of a few short members past what a command could
// hold of their records, scaled: 1,200,000 in one answer and in pages, and
// three times that in pages, as a table and with --json (every leaf lists
// 450,000 as a table above). A command holds what it shows, not the records:
// the table's cells (a few times the table's text: a cell of every member,
// each measured) or the --json text, beside one answer.
TEST_F(LeavesHeapNetnsTest, LongHonestListsAreHeldAsWhatTheyShow) {
  const std::string few = R"({"uid":"u-000001","name":"name-000001","namespace":"team-a"})";
  struct Case {
    std::vector<std::string> leaf;
    std::size_t total, per;
  };
  std::vector<Case> cases;
  for (const auto& leaf :
       {std::vector<std::string>{"cluster", "trainjob", "list"}, {"cluster", "inference-endpoint", "list"}}) {
    cases.push_back({leaf, 1200000 / kScale, 0});
    cases.push_back({leaf, 1200000 / kScale, 1000 / 8});
  }
  // (a table of a wider record makes a cell of every member: three times the
  // sizes named are judged on the training jobs' rows)
  cases.push_back({{"cluster", "trainjob", "list"}, 3 * 1200000 / kScale, 1000 / 8});
  for (const Case& c : cases) {
    const auto words = wordsOf(c.leaf);
    for (bool asJSON : {false, true}) {
      const std::string what = fmt::format("zrk {}{}, {} of {}, {} a page", fmt::join(words, " "),
                                           asJSON ? " --json" : "", c.total, few, c.per);
      const bool ingress = oneAnswer(c.leaf);
      records = {.total = c.total,
                 .per = ingress ? 0 : c.per,
                 .rec = few,
                 .envelope = ingress ? R"({"data":{"items":[@ITEMS@]},"object":"corvane_ingress"})" : ""};
      const Run r = run(words, asJSON, kHonestAllowance);
      if (!r.status && r.status.error().Text() == "not yet implemented") break;  // a leaf still to come
      if (!r.status) {
        ADD_FAILURE() << what << ": " << r.status.error().Text();
        continue;
      }
      // one answer's text, and what is made of it while it is read
      const std::size_t answer = (records.per ? records.per : records.total) * (few.size() + 1);
      EXPECT_LT(r.peak, 3 * r.shown + 3 * answer + (std::size_t{1} << 20))
          << what << ": " << r.peak / 1024 << " KiB for " << r.shown / 1024 << " KiB shown";
    }
  }
}

// The platform's lists, honest and long (1,200,000 records of a few short
// members, scaled, in their one answer), are held as what they show: the
// answer's text once, and the table's cells or the --json text.
TEST_F(LeavesHeapNetnsTest, ThePlatformsLongHonestListsAreHeldAsWhatTheyShow) {
  const std::string few = R"({"id":"u-000001","name":"name-000001","status":"team-a"})";
  struct Leaf {
    std::vector<std::string> words;
    std::string envelope, wrap;  // wrap: a record around the record, at @REC@
  };
  const std::vector<Leaf> leaves = {
      {{"team", "list"}, R"({"data":{"teams":{"edges":[@ITEMS@]}}})", R"({"node":@REC@})"},
      {{"team", "list-members", "t1"}, R"({"data":{"team":{"id":"t1","userAssociations":[@ITEMS@]}}})", ""},
      {{"cluster", "list"}, R"({"data":{"clusters":{"edges":[@ITEMS@]}}})", R"({"node":@REC@})"},
      {{"cloud", "account", "list"}, "[@ITEMS@]", ""},
      {{"support-ticket", "list"}, R"({"data":{"supportTickets":[@ITEMS@]}})", ""},
      {{"license", "server", "list"}, "[@ITEMS@]", ""},
      {{"job", "script", "list"}, "[@ITEMS@]", ""},
  };
  for (const auto& leaf : leaves) {
    std::string rec = few;
    if (!leaf.wrap.empty()) rec = std::string(leaf.wrap).replace(leaf.wrap.find("@REC@"), 5, few);
    records = {
        .total = 1200000 / kScale, .rec = rec, .envelope = leaf.envelope, .clusters = leaf.words[0] == "cluster"};
    for (bool asJSON : {false, true}) {
      const std::string what = fmt::format("zrk {}{}", fmt::join(leaf.words, " "), asJSON ? " --json" : "");
      const Run r = run(leaf.words, asJSON, kHonestAllowance);
      if (!r.status) {
        ADD_FAILURE() << what << ": " << r.status.error().Text();
        continue;
      }
      const std::size_t answer = records.total * (rec.size() + 1);
      EXPECT_LT(r.peak, 3 * r.shown + 3 * answer + (std::size_t{1} << 20))
          << what << ": " << r.peak / 1024 << " KiB for " << r.shown / 1024 << " KiB shown";
    }
  }
}

TEST_F(LeavesHeapNetnsTest, ThePlatformsListsAndGetsStayWithinTheBudget) {
  struct Leaf {
    std::vector<std::string> words;
    std::string envelope, wrap;  // wrap: a record around the record, at @REC@
  };
  const std::vector<Leaf> leaves = {
      {{"cloud", "account", "list"}, "[@ITEMS@]", ""},
      {{"team", "list"}, R"({"data":{"teams":{"edges":[@ITEMS@]}}})", R"({"node":@REC@})"},
      {{"team", "get", "t1"}, R"({"data":{"team":{"id":"t1","userAssociations":[@ITEMS@]}}})", ""},
      {{"team", "list-members", "t1"}, R"({"data":{"team":{"id":"t1","userAssociations":[@ITEMS@]}}})", ""},
      {{"support-ticket", "list"}, R"({"data":{"supportTickets":[@ITEMS@]}})", ""},
      {{"license", "server", "list"}, "[@ITEMS@]", ""},
      {{"license", "server", "get", "s1"}, R"({"id":"s1","features":[@ITEMS@]})", ""},
      {{"job", "script", "list"}, "[@ITEMS@]", ""},
      {{"job", "script", "get", "7"}, R"({"id":7,"files":[@ITEMS@]})", ""},
  };
  for (const auto& leaf : leaves) {
    for (std::string rec : {"{}", R"({"name":"n"})"}) {
      SCOPED_TRACE(fmt::format("{}, {}", fmt::join(leaf.words, " "), rec));
      if (!leaf.wrap.empty()) rec = std::string(leaf.wrap).replace(leaf.wrap.find("@REC@"), 5, rec);
      records = {.total = kRecords, .rec = rec, .envelope = leaf.envelope};
      expectBounded(leaf.words, records.total * (rec.size() + 1));
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
