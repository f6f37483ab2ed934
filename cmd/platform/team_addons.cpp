// team set-add-ons, and the add-on names that users type.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "cmd/handler.hpp"
#include "cmd/platform/team.hpp"
#include "core/base/gostr.hpp"
#include "internal/middleware/middleware.hpp"

namespace zrk::cmd {

namespace {

// Without "-", lower-cased, without "_": "Multi-Kueue" and "multi_kueue"
// both read "multikueue". Only the letters of the known names matter, so
// besides ASCII just the two runes whose lower case is one of them are
// mapped: KELVIN SIGN to "k" and LATIN CAPITAL I WITH DOT ABOVE to "i".
std::string normaliseAddOn(const std::string& entry) {
  std::string out;
  for (size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    // Skipping both separators is what makes "multi-kueue", "multi_kueue" and "multikueue" equal.
    if (c == '-' || c == '_') continue;
    // compare clamps the length at the end of the string, so a sequence cut short there is simply
    // unequal and no bytes beyond the entry are read.
    if (entry.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      // Two here plus the loop's own ++i step over the three bytes of the rune.
      i += 2;
    } else if (entry.compare(i, 2, "\xC4\xB0") == 0) {
      out.push_back('i');
      i += 1;
    } else {
      // The cast is needed because std::tolower is undefined for negative values other than EOF,
      // and a plain char holding a non-ASCII byte may be negative.
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

// Expects the output of normaliseAddOn, so the names here must be written in lower case without
// separators. nullopt means unknown, which parseAddOns turns into an error.
std::optional<team::AddOn> addOnNamed(const std::string& normalised) {
  if (normalised == "kueue") return team::AddOnKueue;
  if (normalised == "quorl") return team::AddOnQuorl;
  if (normalised == "multikueue") return team::AddOnMultiKueue;
  return std::nullopt;
}

Status runTeamSetAddOns(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // Leaving the flag out is an error, while giving it empty or as "none" is a valid request for no
  // add-ons. An empty parsed list could not tell the two apart, so Changed is tested first.
  if (!cmd.Changed("add-on")) return Fail("--add-on is required (use --add-on none to enable none)");
  auto addOns = parseAddOns(cmd.GetStrings("add-on"));
  if (!addOns) return Fail(addOns.error());
  // The list replaces the team's earlier choice, so an empty one switches the choice to no
  // add-ons.
  auto updated = teamService(cmd).SetAddOns(runContext(cmd), args[0], *addOns);
  if (!updated) return Fail(updated.error());
  return Formatter(cmd).RenderUpdate(*updated, "Team", fmt::format("Team '{}' add-ons updated", args[0]));
}

constexpr const char* kSetAddOnsLong =
    "Choose the add-ons a team opts into.\n"
    "\n"
    "  - The given add-ons replace the team's previous choice.\n"
    "  - Only the team's owner may change them.\n"
    "  - Each cluster applies the choice, and holds back turning an add-on off while\n"
    "    the team still has work that uses it.\n"
    "  - MultiKueue needs Kueue. Passing --add-on with an empty value or with none\n"
    "    enables none.";

}  // namespace

Expected<std::vector<team::AddOn>> parseAddOns(const std::vector<std::string>& values) {
  std::vector<team::AddOn> out;
  // splitList has already removed empty pieces and exact repeats, but spellings such as "Kueue"
  // and "kueue" both get this far.
  for (const auto& entry : splitList(values)) {
    const std::string norm = normaliseAddOn(entry);
    // "none" adds nothing and does not cancel other entries: "none,kueue" gives a list with Kueue
    // alone.
    if (norm == "none") continue;
    auto addOn = addOnNamed(norm);
    // The message quotes the entry as typed, not its normalised form, so users recognise their own
    // input. One unknown name fails the whole list.
    if (!addOn) return Failf("unknown add-on {} (valid: kueue, quorl, multikueue, none)", gostr::Quote(entry));
    // The second check for repeats compares add-ons, not text, so "Kueue,kueue" ends up as one
    // entry.
    if (std::find(out.begin(), out.end(), *addOn) == out.end()) out.push_back(std::move(*addOn));
  }
  return out;
}

void attachTeamAddOnCommands(cli::Command& team) {
  auto& setAddOns = team.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "set-add-ons <team-id>",
      .shortHelp = "Choose the add-ons a team opts into",
      .longHelp = kSetAddOnsLong,
      .args = cli::ArgCheck::Exactly(1),
      .run = runTeamSetAddOns,
  }));
  // The default list is empty, and runTeamSetAddOns relies on Changed to notice that the flag was
  // left out.
  setAddOns.Flags().Strings("add-on", 0, {},
                            "add-ons to enable: kueue, quorl, multikueue (repeatable or comma-separated; empty or "
                            "'none' enables none)");
}

}  // namespace zrk::cmd
