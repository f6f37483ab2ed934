#include "cmd/errors.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/output/table.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/team/team.hpp"

namespace zrk::cmd {

namespace {

// One item of a validation answer: {"loc": [...], "msg": "..."}.
struct ValidationItem {
  std::vector<json::Value> Loc;
  std::string Msg;
};

}  // namespace
}  // namespace zrk::cmd

template <>
struct zrk::json::Record<zrk::cmd::ValidationItem> {
  using T = zrk::cmd::ValidationItem;
  static constexpr auto fields = std::make_tuple(json::Field("loc", &T::Loc), json::Field("msg", &T::Msg));
};

namespace zrk::cmd {

namespace {

// These matchers are written out instead of using <regex>: its matcher
// recurses once per character and overflows the stack on long texts, and
// error texts carry server bodies of any length.
//
//   several teams: You belong to several teams\W+pass \?team=<id> to choose one of: ([^"\n]+)
//   team entry:    ^\s*(\S+)(?:\s+\([^)]*\))?\s*$

constexpr std::string_view kSeveralTeams = "You belong to several teams";
constexpr std::string_view kChooseOne = "pass ?team=<id> to choose one of: ";
constexpr std::string_view kHint = "you belong to several teams; pass --team <name|id> to choose one of: ";

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A location element in its default text form: strings as they are,
// numbers in their shortest form (0, 3, 2.5).
std::string locText(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number()) return json::FormatDouble(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "<nil>";
  return json::Marshal(v);
}

std::vector<std::string> validationDetails(const std::string& body) {
  auto members = json::Decode<std::map<std::string, json::RawMessage>>(body);
  if (!members) return {};
  auto it = members->find("detail");
  if (it == members->end() || it->second.empty()) return {};
  const std::string& detail = it->second.text;

  if (auto s = json::Decode<std::string>(detail); s && !s->empty()) return {*s};
  auto items = json::Decode<std::vector<ValidationItem>>(detail);
  if (!items) return {};
  std::vector<std::string> out;
  for (const auto& item : *items) {
    if (!item.Loc.empty()) {
      std::vector<std::string> parts;
      for (const auto& l : item.Loc) parts.push_back(locText(l));
      out.push_back(fmt::format("{}: {}", fmt::join(parts, "."), item.Msg));
    } else if (!item.Msg.empty()) {
      out.push_back(item.Msg);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> findSeveralTeams(std::string_view text) {
  for (auto pos = text.find(kSeveralTeams); pos != std::string_view::npos; pos = text.find(kSeveralTeams, pos + 1)) {
    std::size_t i = pos + kSeveralTeams.size();
    std::size_t j = i;
    while (j < text.size() && !isWordChar(text[j])) ++j;
    if (j == i || text.substr(j).substr(0, kChooseOne.size()) != kChooseOne) continue;
    std::size_t start = j + kChooseOne.size();
    std::size_t end = start;
    while (end < text.size() && text[end] != '"' && text[end] != '\n') ++end;
    if (end > start) return std::string(text.substr(start, end - start));
  }
  return std::nullopt;
}

std::optional<std::string> teamEntryID(std::string_view entry) {
  std::size_t i = 0, n = entry.size();
  while (i < n && isSpace(entry[i])) ++i;
  std::size_t idStart = i;
  while (i < n && !isSpace(entry[i])) ++i;
  if (i == idStart) return std::nullopt;
  std::string id(entry.substr(idStart, i - idStart));

  std::size_t afterID = i;
  while (i < n && isSpace(entry[i])) ++i;
  if (i == n) return id;
  // An optional remark in parentheses, after at least one blank.
  if (i == afterID || entry[i] != '(') return std::nullopt;
  auto close = entry.find(')', i);
  if (close == std::string_view::npos) return std::nullopt;
  i = close + 1;
  while (i < n && isSpace(entry[i])) ++i;
  if (i != n) return std::nullopt;
  return id;
}

namespace {

// `err` with the validation details of its body (decoded once by the
// caller) in place of its status, when it has no message of its own.
Error withDetails(const Error& err, const std::vector<std::string>& details) {
  const auto* api = err.Find<tarnwell::APIError>();
  if (!api || !api->Message.empty() || details.empty()) return err;

  const std::string status = api->Error();
  const std::string& text = err.Text();
  const auto at = text.find(status);
  if (at == std::string::npos) return Error::New(text);
  return corvaneerr::Quoting(fmt::format("{}tarnwell-web: HTTP {}: ", text.substr(0, at), api->StatusCode),
                             fmt::format("{}", fmt::join(details, "; ")), text.substr(at + status.size()));
}

// The validation details of the body of the tarnwell error in `err`.
std::vector<std::string> detailsOf(const Error& err) {
  const auto* api = err.Find<tarnwell::APIError>();
  return api && !api->Body.empty() ? validationDetails(api->Body) : std::vector<std::string>{};
}

}  // namespace

Error validationError(const Error& err) { return withDetails(err, detailsOf(err)); }

namespace {

// The team list of the several-teams refusal, looked for first in the
// server's whole text where the error keeps it: the error's own text
// quotes that text cut, maybe within an entry.
std::optional<std::string> severalTeamsOf(const Error& err, const std::vector<std::string>& details,
                                          const Error& shown) {
  if (const auto* refused = err.Find<client::HTTPStatusError>())
    if (auto teams = findSeveralTeams(refused->Body)) return teams;
  if (const auto* api = err.Find<tarnwell::APIError>()) {
    if (auto teams = findSeveralTeams(api->Message)) return teams;
    for (const auto& detail : details)
      if (auto teams = findSeveralTeams(detail)) return teams;
  }
  return findSeveralTeams(shown.Text());
}

}  // namespace

Error cliError(const Context& ctx, const Error& err, const TeamNamesFunc& names) {
  const std::vector<std::string> details = detailsOf(err);
  Error e = withDetails(err, details);
  auto teams = severalTeamsOf(err, details, e);
  if (!teams) return e;

  TeamNames known;
  if (names) {
    if (auto got = names(ctx)) known = std::move(*got);
  }
  std::vector<std::string> entries;
  std::string_view rest = *teams;
  while (true) {
    auto comma = rest.find(',');
    if (auto id = teamEntryID(rest.substr(0, comma))) {
      auto it = known.find(*id);
      entries.push_back(it != known.end() && !it->second.empty() ? fmt::format("{} ({})", it->second, *id) : *id);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The ids are the server's: a list of any length is cut as its text is.
  return corvaneerr::Quoting(kHint, fmt::format("{}", fmt::join(entries, ", ")));
}

TeamNamesFunc teamNamesFor(const cli::Command& cmd) {
  auto ctx = clicontext::Get(cmd);
  if (!ctx || !ctx->Settings || !ctx->Persona) return {};
  return [settings = *ctx->Settings, persona = ctx->Persona](const Context& c) -> Expected<TeamNames> {
    auto teams = team::NewSDK(settings, persona).ListTeams(c);
    if (!teams) return Fail(teams.error());
    TeamNames names;
    for (const auto& t : *teams) {
      if (!t.is_object()) continue;
      auto id = t.find("id");
      if (id == t.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
      auto name = t.find("name");
      names[id->get<std::string>()] = name != t.end() && name->is_string() ? name->get<std::string>() : "";
    }
    return names;
  };
}

namespace {

// Every error reaches the terminal here, whichever layer quoted server text
// into it (a response body, a tarnwell message, validation details spliced
// in above, a name the user gave): control characters are shown, not
// obeyed, as in table cells.
// Tabs stay: harmless on a terminal, and some messages line columns up.
void appendShown(std::string& out, std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t tab = text.find('\t', start);
    output::AppendShown(out, text.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    out += '\t';
    start = tab + 1;
  }
}

std::string shownText(std::string_view text) {
  std::string shown;
  appendShown(shown, text);
  return shown;
}

// A server's text that the error's line quotes cut: where the excerpt
// stands in the line, and the text whole.
struct Cut {
  std::size_t at = 0, shown = 0;
  std::string_view whole;  // held by the chain's Quoted payload
};

// The cuts of the line of `err`, in order: the Quoted payload of each node
// whose text the line holds as it is, at the end of the text of the node
// before (as a wrapping phrase leaves it). `start`: where err's text starts
// in the line.
std::vector<Cut> cutsOf(const Error& err, std::size_t start = 0) {
  std::vector<Cut> cuts;
  std::size_t offset = start;  // where the node's text starts in the line
  for (std::optional<Error> node = err; node;) {
    std::optional<Error> cause = node->Cause();
    // Find looks from the node inward: this node's own unless its cause finds it too.
    const auto* q = node->Find<corvaneerr::Quoted>();
    if (q && (!cause || cause->Find<corvaneerr::Quoted>() != q) && q->At + q->Shown <= node->Text().size())
      cuts.push_back({offset + q->At, q->Shown, q->Whole()});
    if (!cause || !node->Text().ends_with(cause->Text())) break;
    offset += node->Text().size() - cause->Text().size();
    node = std::move(cause);
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });
  return cuts;
}

// The most of a text shown in one go; its shown form, at most four times
// as long ("\x1b"), is written once it holds as much.
constexpr std::size_t kPieceBytes = 16 << 10;

// The end of the piece of `text` that starts it, at most kPieceBytes long,
// so that no character that it starts runs on past it: the pieces then show
// as the whole text does.
std::size_t pieceEnd(std::string_view text) {
  if (text.size() <= kPieceBytes) return text.size();
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80; };
  // A character is at most four bytes: when the three before the end all
  // continue one, none of them starts one.
  for (std::size_t end = kPieceBytes; end > kPieceBytes - 4; --end)
    if (!continues(end)) return end;
  return kPieceBytes;
}

// The line of `err` with each cut quote in it whole, shown as the line is,
// given to `out` in pieces of some tens of KiB: a text of any length is
// written with no copy of it (nor of its escaped form) in memory.
void writeWhole(std::string_view line, const std::vector<Cut>& cuts, const log::PieceWriter& out) {
  std::string buf;
  auto write = [&](std::string_view text) {
    while (!text.empty()) {
      const std::size_t n = pieceEnd(text);
      appendShown(buf, text.substr(0, n));
      text.remove_prefix(n);
      if (buf.size() >= kPieceBytes) {
        out(buf);
        buf.clear();
      }
    }
  };
  std::size_t at = 0;
  for (const Cut& c : cuts) {
    if (c.at < at) continue;  // within one before it
    write(line.substr(at, c.at - at));
    write(c.whole);
    at = c.at + c.shown;
  }
  write(line.substr(at));
  out(buf);
}

}  // namespace

Status reportError(output::Sink& w, cli::Command* cmd, const Error& err, bool preRun) {
  // Only --verbose lets debug records through: the typed errors' details
  // for logs, which the Error line leaves out, and the error's whole text
  // when the line quotes a server's text cut.
  if (log::Enabled(log::Level::Debug)) {
    for (const corvaneerr::LogDetail& d : corvaneerr::LogDetails(err)) {
      std::vector<Cut> cuts;
      if (d.Cause && d.Text.ends_with(d.Cause->Text())) cuts = cutsOf(*d.Cause, d.Text.size() - d.Cause->Text().size());
      if (cuts.empty())
        log::Debug(output::ShowControls(d.Text));
      else
        log::DebugPieces([&](const log::PieceWriter& out) { writeWhole(d.Text, cuts, out); });
    }
    if (const auto cuts = cutsOf(err); !cuts.empty())
      log::DebugPieces([&](const log::PieceWriter& out) { writeWhole(err.Text(), cuts, out); });
  }
  if (auto s = w.Write(fmt::format("Error: {}\n", shownText(err.Text()))); !s) return s;
  if (!preRun && cmd) return w.Write(cmd->UsageString() + "\n");
  return {};
}

}  // namespace zrk::cmd
