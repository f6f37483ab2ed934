// The helpers of the team commands: list flags, add-on names, role lists,
// the cluster reference and the report of a permission-group write.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/platform/team.hpp"
#include "cmd/platform/team_permission_groups.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cmd {
namespace {

using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// Pieces are split at commas, trimmed, and dropped when empty; a repeat keeps only its first
// place. For " b , a" followed by "b,a , c", the second b and a are dropped and the result is b,
// a, c. Case counts, so A and a both stay.
TEST(SplitList, NormalisesRepeatableListFlags) {
  struct Case {
    Strings in, want;
  };
  const Case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{" , ,"}, {}},
      {{"a,b", "c"}, {"a", "b", "c"}},
      {{" b , a", "b,a , c"}, {"b", "a", "c"}},
      {{"A", "a"}, {"A", "a"}},
      {{"x y, x y"}, {"x y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(splitList(c.in), c.want);
  }
}

// Unlike splitList, a piece's position matters here: "a,,b" gives three pieces with an empty one
// in the middle, and the trailing comma of " a ,a," gives a last empty piece. Pieces are still
// trimmed.
TEST(SplitRoles, KeepsEmptyPiecesAndRepeats) {
  struct Case {
    std::string in;
    Strings want;
  };
  const Case cases[] = {
      {"a", {"a"}},
      {"a, b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {" a ,a,", {"a", "a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitRoles(c.in), c.want);
  }
}

// Case, hyphens and underscores don't count when a name is matched, so all three spellings in the
// multikueue row give one MULTIKUEUE. The name none adds nothing, even between real names, and the
// result keeps the order of first appearance.
TEST(ParseAddOns, NamesAreNormalisedAndDeduplicated) {
  struct Case {
    Strings in, want;
  };
  const Case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"none"}, {}},
      {{"NONE,-none_"}, {}},
      {{"Multi-Kueue", "multi_kueue", "MULTIKUEUE"}, {"MULTIKUEUE"}},
      {{"kueue,none,quorl"}, {"KUEUE", "QUORL"}},
      {{"quorl", " Kueue ", "quorl"}, {"QUORL", "KUEUE"}},
      // Runes outside ASCII whose lower case is a letter of a known name.
      {{"\u212AUEUE", "MULT\u0130KUEUE"}, {"KUEUE", "MULTIKUEUE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    auto got = parseAddOns(c.in);
    // Must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// One unknown name fails the whole list, even after a valid one. The name is trimmed and then
// quoted with its case kept and quotes and tabs escaped. An inner space is not ignored as a hyphen
// is, so "Multi Kueue" is unknown.
TEST(ParseAddOns, UnknownNameIsQuotedAsTyped) {
  struct Case {
    Strings in;
    std::string error;
  };
  const Case cases[] = {
      {{"kueue", "slurm"}, "unknown add-on \"slurm\" (valid: kueue, quorl, multikueue, none)"},
      {{" Multi Kueue "}, "unknown add-on \"Multi Kueue\" (valid: kueue, quorl, multikueue, none)"},
      {{"k\"ue\tue"}, "unknown add-on \"k\\\"ue\\tue\" (valid: kueue, quorl, multikueue, none)"},
  };
  for (const auto& c : cases) {
    auto got = parseAddOns(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(ClusterRefFromFlags, TrimsAndNeedsOneOfTheTwo) {
  struct Case {
    std::string cluster, clientId;  // "-": not given
    std::string wantName, wantId, error;
  };
  const Case cases[] = {
      {" c1 ", "-", "c1", "", ""},
      {"-", "cid", "", "cid", ""},
      {"c1", " cid\t", "c1", "cid", ""},
      {"   ", "-", "", "", "--cluster is required"},
      {"-", "-", "", "", "--cluster is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster + "|" + c.clientId);
    // A new command for each case, so that no flag set by an earlier row carries over.
    cli::Command cmd(cli::CommandSpec{.use = "list"});
    const ClusterRefFlags flags = clusterRefFlags(cmd);
    // Leaving a flag unset and setting it to blanks are separate inputs; the rows "-" and "   "
    // check that both end in the same error.
    if (c.cluster != "-") {
      ASSERT_TRUE(cmd.Flags().Lookup("cluster")->Set(c.cluster));
    }
    if (c.clientId != "-") {
      ASSERT_TRUE(cmd.Flags().Lookup("cluster-client-id")->Set(c.clientId));
    }
    auto ref = clusterRefFromFlags(cmd, flags);
    // An empty error text marks a row that must succeed.
    if (!c.error.empty()) {
      ASSERT_FALSE(ref.has_value());
      EXPECT_EQ(ref.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(ref.has_value()) << ref.error().Text();
    EXPECT_EQ(ref->ClusterName, c.wantName);
    EXPECT_EQ(ref->ClientID, c.wantId);
  }
}

// The message "m" is in no expected text: only the two name lists are printed, and an empty list
// gets no line.
TEST(DescribePermissionGroupResult, ListsOnlyWhatIsThere) {
  struct Case {
    Strings applied, rejected;
    std::string want;
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{"a", "b"}, {}, "  applied:  a, b\n"},
      {{}, {"c"}, "  rejected: c\n"},
      {{"a"}, {"b", "c"}, "  applied:  a\n  rejected: b, c\n"},
  };
  for (const auto& c : cases) {
    team::PermissionGroupResult r{.Success = true, .Message = "m", .Applied = c.applied, .Rejected = c.rejected};
    EXPECT_EQ(describePermissionGroupResult(r), c.want);
  }
}

// Both formatters point at the fixture's own sinks, so text piles up over the calls within one
// test until it is cleared.
class FinishWrite : public ::testing::Test {
 protected:
  output::Formatter Text() { return {.JSON = false, .out = &out, .err = &err, .terminal = output::Terminal{}}; }
  output::Formatter JSON() { return {.JSON = true, .out = &out, .err = &err, .terminal = output::Terminal{}}; }
  output::StringSink out, err;
};

TEST_F(FinishWrite, SuccessWarnsAboutRejectedNamesInTextOnly) {
  // The empty message makes text output fall back to the default headline, while JSON keeps it
  // empty.
  const team::PermissionGroupResult r{.Success = true, .Message = "", .Applied = {"a"}, .Rejected = {"b", "c"}};
  ASSERT_TRUE(finishPermissionGroupWrite(Text(), r, "Granted to team 't'"));
  EXPECT_EQ(err.text, "Warning: not applied: b, c\n");
  EXPECT_THAT(out.text, StartsWith("Granted to team 't'\n"));

  out.text.clear();
  err.text.clear();
  ASSERT_TRUE(finishPermissionGroupWrite(JSON(), r, "Granted to team 't'"));
  EXPECT_EQ(err.text, "");
  EXPECT_EQ(out.text,
            "{\n  \"applied\": [\n    \"a\"\n  ],\n  \"message\": \"\",\n  \"rejected\": [\n    \"b\",\n    \"c\"\n  "
            "],\n  \"success\": true\n}\n");
}

TEST_F(FinishWrite, TheServicesMessageWinsOverTheDefault) {
  const team::PermissionGroupResult r{.Success = true, .Message = "done", .Applied = {}, .Rejected = {}};
  ASSERT_TRUE(finishPermissionGroupWrite(Text(), r, "Permission group 'g' created"));
  EXPECT_THAT(out.text, StartsWith("done\n"));
  EXPECT_EQ(err.text, "");
}

TEST_F(FinishWrite, RefusalShowsTheResultThenFailsWithItsMessage) {
  const team::PermissionGroupResult r{.Success = false, .Message = "nope", .Applied = {"a"}, .Rejected = {"b"}};
  // The result sits inside a wrapped error, so it has to be found through the "granting" layer.
  const Error refused = Error::Wrap("granting", team::ToError(team::PermissionGroupError{r}));
  auto st = finishPermissionGroupWrite(Text(), Expected<team::PermissionGroupResult>(std::unexpected(refused)), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(refused));
  EXPECT_EQ(out.text, "");
  // The lists go to the error sink in text mode, but "nope" is not printed here; it stays with the
  // returned error.
  EXPECT_EQ(err.text, "  applied:  a\n  rejected: b\n");

  err.text.clear();
  st = finishPermissionGroupWrite(JSON(), Expected<team::PermissionGroupResult>(std::unexpected(refused)), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(err.text, "");
  // The key order differs from the success document, whose keys are alphabetical; the exact text
  // pins both.
  EXPECT_EQ(out.text,
            "{\n  \"success\": false,\n  \"message\": \"nope\",\n  \"applied\": [\n    \"a\"\n  ],\n  \"rejected\": "
            "[\n    \"b\"\n  ]\n}\n");
}

TEST_F(FinishWrite, OtherErrorsPrintNothing) {
  const Error broken = Error::New("transport down");
  for (bool json : {false, true}) {
    auto st = finishPermissionGroupWrite(json ? JSON() : Text(),
                                         Expected<team::PermissionGroupResult>(std::unexpected(broken)), "x");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(broken));
  }
  // Checked once after the loop, since nothing clears the sinks between the two modes.
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "");
}

}  // namespace
}  // namespace zrk::cmd
