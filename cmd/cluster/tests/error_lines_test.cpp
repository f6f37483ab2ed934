// What the error line of a refused request quotes of the server's answer,
// for the platform's leaves and a cluster's alike, run as the built program:
// the server's text once, whole up to 64 KiB as the line shows it, else cut
// there with how much was left out; --verbose then logs the whole text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::cmd {
namespace {

using corvaneerr::kExcerptBytes;

class ErrorLinesNetnsTest : public clustertest::ClusterCommandNetnsTest {};

// The first `shown` bytes of `text`, then what an error line says of the rest.
std::string cut(const std::string& text, std::size_t shown) {
  return text.substr(0, shown) + "… (" + std::to_string(text.size() - shown) + " more bytes left out)";
}

// The record that --verbose writes last before the Error line `line`, from
// its level on ("DEBUG …\n"); empty when `err` does not end with `line`.
std::string lastRecordBefore(const std::string& err, const std::string& line) {
  if (!err.ends_with(line)) return "";
  const std::string before = err.substr(0, err.size() - line.size());
  if (before.empty()) return "";
  const std::string last = before.substr(before.rfind('\n', before.size() - 2) + 1);
  const auto level = last.find("DEBUG ");
  return level == std::string::npos ? last : last.substr(level);
}

const std::string kAccounts = "/admin/management/cloud_accounts";
const std::string kRefused = "HTTP 500 from GET https://apis.corvane.localhost" + kAccounts + "?max=1000: ";

TEST_F(ErrorLinesNetnsTest, AServersLongTextIsQuotedOnceAndCut) {
  const std::size_t k = kExcerptBytes;
  const std::string big(10 << 20, 'x');
  std::string escapes, bidi;  // 1 MiB of ESC as JSON escapes; of U+202E as it is
  for (int i = 0; i < (1 << 20); ++i) escapes += "\\u001b";
  for (int i = 0; i < (1 << 20) / 3; ++i) bidi += "\u202e";
  std::string teams;
  for (int i = 0; i < 9000; ++i) teams += (i ? ", team-" : "team-") + std::to_string(1000 + i);

  const std::string detail = R"({"detail":")" + big + R"("})";
  const std::string gqlMessage = R"({"errors":[{"message":")" + big + R"("}]})";
  // After "internal: ", each ESC is shown as four bytes, each U+202E as six.
  const std::size_t nEscapes = (k - 10) / 4, nBidi = (k - 10) / 6;
  std::string shownEscapes, shownBidi;
  for (std::size_t i = 0; i < nEscapes; ++i) shownEscapes += "\\x1b";
  for (std::size_t i = 0; i < nBidi; ++i) shownBidi += "\\u202e";
  struct Case {
    std::string name;
    std::vector<std::string> args;  // a cluster leaf when it starts with "cluster"
    std::string method, path;
    int status;
    std::string body, err;
    std::string whole;  // the debug record of --verbose, the error's whole text; none when empty
  };
  const Case cases[] = {
      {"a platform leaf (REST)",
       {"cloud", "account", "list"},
       "GET",
       kAccounts,
       500,
       detail,
       "Error: listing cloud accounts: " + kRefused + cut(detail, k) + "\n",
       "listing cloud accounts: " + kRefused + detail},
      {"its body of escapes, quoted as it came",
       {"cloud", "account", "list"},
       "GET",
       kAccounts,
       500,
       R"({"detail":")" + escapes + R"("})",
       "Error: listing cloud accounts: " + kRefused + cut(R"({"detail":")" + escapes + R"("})", k) + "\n",
       ""},
      {"a platform leaf (GraphQL)",
       {"team", "list"},
       "POST",
       "/teams/graphql",
       500,
       gqlMessage,
       "Error: listing teams: GraphQL server error: HTTP 500: " + cut(gqlMessage, k) + "\n",
       "listing teams: GraphQL server error: HTTP 500: " + gqlMessage},
      {"the GraphQL errors of an answer",
       {"team", "list"},
       "POST",
       "/teams/graphql",
       200,
       gqlMessage,
       "Error: listing teams: GraphQL errors: " + cut("[" + big + "]", k) + "\n",
       "listing teams: GraphQL errors: [" + big + "]"},
      {"a cluster leaf",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":"internal","message":")" + big + R"("}})",
       "Error: tarnwell-web: HTTP 500 " + cut("internal: " + big, k) + "\n",
       "tarnwell-web: HTTP 500 internal: " + big},
      {"its code and message, one cut for both",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":")" + big + R"(","message":"m"}})",
       "Error: tarnwell-web: HTTP 500 " + cut(big + ": m", k) + "\n",
       "tarnwell-web: HTTP 500 " + big + ": m"},
      {"its message of controls",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":"internal","message":")" + escapes + R"("}})",
       "Error: tarnwell-web: HTTP 500 internal: " + shownEscapes + "… (" + std::to_string((1 << 20) - nEscapes) +
           " more bytes left out)\n",
       ""},
      {"its message of bidirectional controls",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":"internal","message":")" + bidi + R"("}})",
       "Error: tarnwell-web: HTTP 500 internal: " + shownBidi + "… (" + std::to_string(bidi.size() - nBidi * 3) +
           " more bytes left out)\n",
       ""},
      {"its detail",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       detail,
       "Error: tarnwell-web: HTTP 500: " + cut(big, k) + "\n",
       "tarnwell-web: HTTP 500: " + big},
      {"tarnwell-web status",
       {"tarnwell-web", "status", "c1"},
       "GET",
       "/tarnwell/status",
       500,
       big,
       "Error: status request failed (status 500): " + cut(big, k) + "\n",
       "status request failed (status 500): " + big},
      // Read from the whole answer, not from the line's cut quote of it.
      {"the several-teams refusal",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       400,
       R"({"detail":"You belong to several teams; pass ?team=<id> to choose one of: )" + teams + R"("})",
       "Error: you belong to several teams; pass --team <name|id> to choose one of: " + cut(teams, k) + "\n",
       "you belong to several teams; pass --team <name|id> to choose one of: " + teams},
  };
  ASSERT_GT(teams.size(), k);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cluster = c.args.front() == "cluster";
    Fake().On(c.method, c.path, testkit::Answer{c.status, clustertest::kJSONHeaders, c.body});
    auto r = Run(c.args, std::nullopt, cluster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.size(), c.err.size());
    EXPECT_TRUE(r.err == c.err) << r.err.substr(0, 300) << "\n…\n"
                                << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 100));
    if (c.whole.empty()) continue;
    // With --verbose, the same line after a record of the whole text.
    Fake().On(c.method, c.path, testkit::Answer{c.status, clustertest::kJSONHeaders, c.body});
    std::vector<std::string> verbose = c.args;
    verbose.push_back("-v");
    r = Run(verbose, std::nullopt, cluster);
    EXPECT_EQ(r.status, 1);
    const std::string record = lastRecordBefore(r.err, c.err);
    EXPECT_EQ(record.size(), c.whole.size() + 7);
    EXPECT_TRUE(record == "DEBUG " + c.whole + "\n") << record.substr(0, 300);
  }
}

// An honest long answer: 120 validation problems, about 16 KB, are printed
// whole in each of the shapes a server gives them, with --verbose or not,
// and --verbose logs no second copy of them.
TEST_F(ErrorLinesNetnsTest, AnHonestLongListOfProblemsIsPrintedWhole) {
  std::vector<std::string> problems;
  for (int i = 0; i < 120; ++i)
    problems.push_back("items." + std::to_string(i) + ".name: must be a DNS label of at most 63 characters, not '" +
                       std::string(66, 'a' + i % 26) + "'");
  std::string joined, list, items, messages;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    joined += (i ? "; " : "") + problems[i];
    list += (i ? " " : "") + problems[i];
    items += std::string(i ? "," : "") + R"({"loc":["body","items",)" + std::to_string(i) + R"(,"name"],"msg":")" +
             problems[i].substr(problems[i].find(": ") + 2) + R"("})";
    messages += std::string(i ? "," : "") + R"({"message":")" + problems[i] + R"("})";
  }
  const std::string detail = R"({"detail":")" + joined + R"("})";
  std::string validation;
  for (std::size_t i = 0; i < problems.size(); ++i) validation += (i ? "; body." : "body.") + problems[i];
  struct Case {
    std::string name;
    std::vector<std::string> args;  // a cluster leaf when it starts with "cluster"
    std::string method, path;
    int status;
    std::string body, err;
  };
  const Case cases[] = {
      {"a REST detail",
       {"cloud", "account", "list"},
       "GET",
       kAccounts,
       422,
       detail,
       "Error: listing cloud accounts: HTTP 422 from GET https://apis.corvane.localhost" + kAccounts +
           "?max=1000: " + detail + "\n"},
      {"a tarnwell error message",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       422,
       R"({"error":{"code":"invalid","message":")" + joined + R"("}})",
       "Error: tarnwell-web: HTTP 422 invalid: " + joined + "\n"},
      {"tarnwell validation details",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       422,
       R"({"detail":[)" + items + "]}",
       "Error: tarnwell-web: HTTP 422: " + validation + "\n"},
      {"GraphQL errors",
       {"team", "list"},
       "POST",
       "/teams/graphql",
       200,
       R"({"errors":[)" + messages + "]}",
       "Error: listing teams: GraphQL errors: [" + list + "]\n"},
  };
  ASSERT_GT(joined.size(), 16000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cluster = c.args.front() == "cluster";
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(verbose ? "--verbose" : "quiet");
      Fake().On(c.method, c.path, testkit::Answer{c.status, clustertest::kJSONHeaders, c.body});
      std::vector<std::string> args = c.args;
      if (verbose) args.push_back("-v");
      auto r = Run(args, std::nullopt, cluster);
      EXPECT_EQ(r.status, 1);
      if (!verbose) {
        EXPECT_EQ(r.err, c.err);
        continue;
      }
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 300));
      EXPECT_EQ(r.err.find(problems.back()), r.err.size() - c.err.size() + c.err.find(problems.back()));
    }
  }
}

}  // namespace
}  // namespace zrk::cmd
