// What the error line of a refused request quotes of the server's answer,
// for the platform's leaves and a cluster's alike, run as the built program:
// the server's text once, cut to a few KiB as the line shows it, with how
// much was left out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"

namespace zrk::cmd {
namespace {

class ErrorLinesNetnsTest : public clustertest::ClusterCommandNetnsTest {};

// The first `shown` bytes of `text`, then what an error line says of the rest.
std::string cut(const std::string& text, std::size_t shown) {
  return text.substr(0, shown) + "… (" + std::to_string(text.size() - shown) + " more bytes left out)";
}

TEST_F(ErrorLinesNetnsTest, AServersLongTextIsQuotedOnceAndCut) {
  const std::string big(10 << 20, 'x');
  std::string escapes, bidi;  // 1 MiB of ESC as JSON escapes; of U+202E as it is
  for (int i = 0; i < (1 << 20); ++i) escapes += "\\u001b";
  for (int i = 0; i < (1 << 20) / 3; ++i) bidi += "\u202e";
  std::string teams;
  for (int i = 0; i < 600; ++i) teams += (i ? ", team-" : "team-") + std::to_string(1000 + i);

  const std::string accounts = "/admin/management/cloud_accounts";
  const std::string refused = "HTTP 500 from GET https://apis.corvane.localhost" + accounts + "?max=1000: ";
  const std::string detail = R"({"detail":")" + big + R"("})";
  const std::string gqlMessage = R"({"errors":[{"message":")" + big + R"("}]})";
  std::string shownEscapes, shownBidi;
  for (int i = 0; i < 1024; ++i) shownEscapes += "\\x1b";
  for (int i = 0; i < 682; ++i) shownBidi += "\\u202e";
  struct Case {
    std::string name;
    std::vector<std::string> args;  // a cluster leaf when it starts with "cluster"
    std::string method, path;
    int status;
    std::string body, err;
  };
  const Case cases[] = {
      {"a platform leaf (REST)",
       {"cloud", "account", "list"},
       "GET",
       accounts,
       500,
       detail,
       "Error: listing cloud accounts: " + refused + cut(detail, 4096) + "\n"},
      {"its body of escapes, quoted as it came",
       {"cloud", "account", "list"},
       "GET",
       accounts,
       500,
       R"({"detail":")" + escapes + R"("})",
       "Error: listing cloud accounts: " + refused + cut(R"({"detail":")" + escapes + R"("})", 4096) + "\n"},
      {"a platform leaf (GraphQL)",
       {"team", "list"},
       "POST",
       "/teams/graphql",
       500,
       gqlMessage,
       "Error: listing teams: GraphQL server error: HTTP 500: " + cut(gqlMessage, 4096) + "\n"},
      {"the GraphQL errors of an answer",
       {"team", "list"},
       "POST",
       "/teams/graphql",
       200,
       gqlMessage,
       "Error: listing teams: GraphQL errors: " + cut("[" + big + "]", 4096) + "\n"},
      {"a cluster leaf",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":"internal","message":")" + big + R"("}})",
       "Error: tarnwell-web: HTTP 500 internal: " + cut(big, 4096) + "\n"},
      {"its message of controls",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":"internal","message":")" + escapes + R"("}})",
       "Error: tarnwell-web: HTTP 500 internal: " + shownEscapes + "… (" + std::to_string((1 << 20) - 1024) +
           " more bytes left out)\n"},
      {"its message of bidirectional controls",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       R"({"error":{"code":"internal","message":")" + bidi + R"("}})",
       "Error: tarnwell-web: HTTP 500 internal: " + shownBidi + "… (" + std::to_string(bidi.size() - 682 * 3) +
           " more bytes left out)\n"},
      {"its detail",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       500,
       detail,
       "Error: tarnwell-web: HTTP 500: " + cut(big, 4096) + "\n"},
      // Read from the whole answer, not from the line's cut quote of it.
      {"the several-teams refusal",
       {"cluster", "compute-pool", "list"},
       "GET",
       "/tarnwell/compute-pools",
       400,
       R"({"detail":"You belong to several teams; pass ?team=<id> to choose one of: )" + teams + R"("})",
       "Error: you belong to several teams; pass --team <name|id> to choose one of: " + cut(teams, 4096) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cluster = c.args.front() == "cluster";
    Fake().On(c.method, c.path, testkit::Answer{c.status, clustertest::kJSONHeaders, c.body});
    auto r = Run(c.args, std::nullopt, cluster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.size(), c.err.size());
    EXPECT_TRUE(r.err == c.err) << r.err.substr(0, 300) << "\n…\n"
                                << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 100));
  }
}

}  // namespace
}  // namespace zrk::cmd
