// The team label of namespaces: the team of a namespace, the namespaces of a
// team, the one namespace of a team and the team a request acts for.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_namespace_team.hpp"

namespace zrk::cmd {
namespace {

using Labels = std::map<std::string, std::string>;

// Leaves the labels optional as they come: std::nullopt stands for a response with no label map at
// all, which the tests keep apart from a map that merely lacks the team key. Fields other than the
// name and the labels keep their defaults.
tarnwellapi::NamespaceResponse namespaceTeamNs(std::string name, std::optional<Labels> labels) {
  tarnwellapi::NamespaceResponse r;
  r.Name = std::move(name);
  r.Labels = std::move(labels);
  return r;
}

// Reduces responses to their names in the order given, so that one comparison checks both which
// namespaces were picked and their order.
std::vector<std::string> names(const std::vector<tarnwellapi::NamespaceResponse>& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n.Name);
  return out;
}

TEST(TeamLabel, KeyIsTheLabelDomainThenTeamID) {
  EXPECT_FALSE(labelDomain().empty());
  EXPECT_EQ(teamLabelKey(), std::string(labelDomain()) + "/team-id");
}

TEST(TeamOfNamespaceTest, OnlyANonEmptyTeamLabelNamesATeam) {
  const std::string key = teamLabelKey();
  // The key must match in full, so a bare "team-id" without the domain names no team. An empty
  // value counts as no label, while " t2" comes back with its space: values are not trimmed.
  const struct {
    std::optional<Labels> labels;
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {Labels{{"app", "x"}}, std::nullopt},
      {Labels{{"team-id", "t1"}}, std::nullopt},
      {Labels{{key, ""}}, std::nullopt},
      {Labels{{key, "t1"}, {"x", "y"}}, "t1"},
      {Labels{{key, " t2"}}, " t2"},
  };
  for (const auto& c : cases) EXPECT_EQ(teamOfNamespace(namespaceTeamNs("n", c.labels)), c.want);
}

TEST(NamespacesOfTeamTest, KeepsOnlyAnExactTeamLabelInOrder) {
  const std::string key = teamLabelKey();
  // "b" stands before "a" on purpose: the expected {"b", "a"} can only come from keeping the input
  // order, not from sorting. "T1" is there to show that the team is compared case-sensitively.
  const std::vector<tarnwellapi::NamespaceResponse> all = {
      namespaceTeamNs("b", Labels{{key, "t1"}}),    namespaceTeamNs("bare", std::nullopt),
      namespaceTeamNs("case", Labels{{key, "T1"}}), namespaceTeamNs("other-key", Labels{{"team-id", "t1"}}),
      namespaceTeamNs("empty", Labels{{key, ""}}),  namespaceTeamNs("a", Labels{{key, "t1"}, {"x", "y"}}),
  };
  EXPECT_EQ(names(namespacesOfTeam(all, "t1")), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(namespacesOfTeam(all, "t2").empty());
  // An empty label names no team, so no team "" owns it.
  EXPECT_TRUE(namespacesOfTeam(all, "").empty());
}

TEST(OnlyNamespaceOfTeamTest, PicksTheOneNamespaceLabelledWithTheTeam) {
  const std::string key = teamLabelKey();
  // For t2 the list holds two near misses, "T2" and " t2", so the expected answer is that no
  // namespace was found. Only t3 has two owners, which makes the choice ambiguous.
  const std::vector<tarnwellapi::NamespaceResponse> cluster = {
      namespaceTeamNs("bare", std::nullopt),     namespaceTeamNs("other", Labels{{"app", "x"}}), namespaceTeamNs("empty", Labels{{key, ""}}),
      namespaceTeamNs("a", Labels{{key, "t1"}}), namespaceTeamNs("case", Labels{{key, "T2"}}),   namespaceTeamNs("blank", Labels{{key, " t2"}}),
      namespaceTeamNs("b", Labels{{key, "t3"}}), namespaceTeamNs("c", Labels{{key, "t3"}}),
  };
  // The flag listed says whether the lister must have run. An empty team is refused before the
  // cluster is asked, so it is false in that case alone.
  struct Case {
    std::string team;
    std::string want;  // the name, or the error text
    bool listed;
  } cases[] = {
      {"t1", "a", true},
      {"t2", "team t2 has no namespace on this cluster (is the team added to it?)", true},
      {"t3", "team t3 owns several namespaces (b, c): pass --namespace", true},
      {"", "no team given: pass --team or --namespace", false},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a call made for one case can't count for the next. The
    // lister captures it by reference and is used only within the same pass.
    bool called = false;
    NamespaceLister list = [&](const Context&) -> Expected<std::vector<tarnwellapi::NamespaceResponse>> {
      called = true;
      return cluster;
    };
    auto got = onlyNamespaceOfTeam(Context::Background(), list, c.team);
    // Folds success and failure into one string, so an unexpected error shows its text in the
    // mismatch instead of being dereferenced.
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.team;
    EXPECT_EQ(called, c.listed) << c.team;
  }
}

TEST(OnlyNamespaceOfTeamTest, AFailedListIsWrapped) {
  NamespaceLister list = [](const Context&) -> Expected<std::vector<tarnwellapi::NamespaceResponse>> {
    // The lister's own text must survive unchanged behind the prefix "listing namespaces: ", so
    // the user still sees the HTTP status.
    return Fail("tarnwell-web: HTTP 500 Internal Server Error: boom");
  };
  auto got = onlyNamespaceOfTeam(Context::Background(), list, "t1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "listing namespaces: tarnwell-web: HTTP 500 Internal Server Error: boom");
}

// A namespace look-up that answers from a table and counts its calls.
struct Namespaces {
  std::map<std::string, tarnwellapi::NamespaceResponse> known;
  // Grows over the whole table of cases. Of the ten cases the first two have no namespace, which
  // leaves the eight look-ups checked at the end.
  int calls = 0;
  // The returned function holds a pointer to this object, so the object must outlive it. Functions
  // from separate calls share the same table and counter.
  NamespaceLookup fn() {
    return [this](const Context&, const std::string& name) -> Expected<tarnwellapi::NamespaceResponse> {
      ++calls;
      auto it = known.find(name);
      if (it == known.end()) return Fail("tarnwell-web: HTTP 404 not_found: namespace " + name);
      return it->second;
    };
  }
};

TEST(ActingTeamTest, Cases) {
  const std::string key = teamLabelKey();
  Namespaces lookUp;
  lookUp.known = {
      {"ns-t", namespaceTeamNs("ns-t", Labels{{key, "T"}, {"other", "x"}})},
      {"ns-empty", namespaceTeamNs("ns-empty", Labels{{key, ""}})},
      {"ns-other-label", namespaceTeamNs("ns-other-label", Labels{{"team-id", "T"}})},
      {"ns-none", namespaceTeamNs("ns-none", std::nullopt)},
  };
  const Context ctx = Context::Background();
  // An empty err means success is expected, even when want is empty too: with neither a team nor a
  // namespace the result is an empty team, not an error. Given both, the label must equal the team
  // exactly, so "t" against "T" fails.
  struct Case {
    std::string team, ns, want, err;
  } cases[] = {
      {"", "", "", ""},
      {"T2", "", "T2", ""},
      {"", "ns-t", "T", ""},
      {"T", "ns-t", "T", ""},
      {"T2", "ns-t", "", "namespace \"ns-t\" belongs to team T, not the team T2 given with --team"},
      {"t", "ns-t", "", "namespace \"ns-t\" belongs to team T, not the team t given with --team"},
      {"", "ns-empty", "", "namespace \"ns-empty\" does not belong to a team (no " + key + " label)"},
      {"", "ns-other-label", "", "namespace \"ns-other-label\" does not belong to a team (no " + key + " label)"},
      {"T", "ns-none", "", "namespace \"ns-none\" does not belong to a team (no " + key + " label)"},
      {"", "gone", "", "looking up namespace \"gone\": tarnwell-web: HTTP 404 not_found: namespace gone"},
  };
  for (const auto& c : cases) {
    auto got = actingTeam(ctx, lookUp.fn(), c.team, c.ns);
    if (c.err.empty()) {
      // The error text is only evaluated when the check fails, which is the one time there is an
      // error to read. The assertion also ends the test before the next line could dereference a
      // failed result.
      ASSERT_TRUE(got) << c.ns << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.ns;
    } else {
      ASSERT_FALSE(got) << c.ns;
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  // Only the cases with a namespace asked for it.
  EXPECT_EQ(lookUp.calls, 8);
}

}  // namespace
}  // namespace zrk::cmd
