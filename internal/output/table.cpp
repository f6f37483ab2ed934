#include "internal/output/table.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include <utf8proc.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"

namespace zrk::output {

// ---- text measures ----------------------------------------------------------

namespace {

// Calls fn(rune, bytes, valid) for each rune of s.
template <class F>
void EachRune(std::string_view s, F&& fn) {
  while (!s.empty()) {
    gostr::Rune r = gostr::DecodeRune(s);
    bool valid = !(r.rune == gostr::kRuneError && r.width == 1);
    fn(r.rune, s.substr(0, r.width), valid);
    s.remove_prefix(r.width);
  }
}

int RuneWidth(char32_t r, bool valid) {
  if (!valid) return 1;
  return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(r)));
}

bool IsLetter(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

bool IsDigit(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(s.substr(start));
      return lines;
    }
    lines.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

std::string Pad(std::string_view s, int width) {
  std::string out(s);
  out.append(static_cast<size_t>(std::max(0, width - DisplayWidth(s))), ' ');
  return out;
}

}  // namespace

int DisplayWidth(std::string_view s) {
  int w = 0;
  EachRune(s, [&](char32_t r, std::string_view, bool valid) { w += RuneWidth(r, valid); });
  return w;
}

std::string Snip(std::string_view s, int max) {
  if (DisplayWidth(s) <= max) return std::string(s);
  std::string out;
  int w = 0;
  bool full = false;
  EachRune(s, [&](char32_t r, std::string_view bytes, bool valid) {
    if (full) return;
    int rw = RuneWidth(r, valid);
    if (w + rw > max - 1) {
      full = true;
      return;
    }
    w += rw;
    out.append(bytes);
  });
  out += "…";
  return out;
}

std::string TitleCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool afterSeparator = true;
  EachRune(s, [&](char32_t r, std::string_view bytes, bool valid) {
    bool letter = valid && IsLetter(r);
    if (letter && afterSeparator)
      AppendUTF8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r))));
    else
      out.append(bytes);
    afterSeparator = !(letter || (valid && IsDigit(r)) || r == U'_');
  });
  return out;
}

std::string ShowControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  EachRune(s, [&](char32_t r, std::string_view bytes, bool valid) {
    if (!valid) {
      const auto b = static_cast<unsigned char>(bytes[0]);
      if (b >= 0x80 && b <= 0x9f) {
        out += fmt::format("\\x{:02x}", b);
      } else {
        out.append(bytes);
      }
      return;
    }
    if (r == U'\n' || (r >= 0x20 && r < 0x7f) || r > 0x9f) {
      out.append(bytes);
      return;
    }
    switch (r) {
      case U'\a': out += "\\a"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\v': out += "\\v"; break;
      default:
        if (r < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        }
    }
  });
  return out;
}

// ---- drawing ----------------------------------------------------------------

namespace {

constexpr std::string_view kBorder = "34";      // blue
constexpr std::string_view kHeader = "1;95";    // bold, bright magenta
constexpr std::string_view kTitle = "3";        // italic

std::string Paint(bool on, std::string_view code, std::string_view s) {
  if (!on) return std::string(s);
  std::string out = "\x1b[";
  out.append(code).append("m").append(s).append("\x1b[0m");
  return out;
}

// A cell as its lines, each cut to the column's maximum.
std::vector<std::string> CellLines(std::string_view text, int max) {
  std::vector<std::string> lines = SplitLines(text);
  if (max > 0)
    for (auto& l : lines) l = Snip(l, max);
  return lines;
}

}  // namespace

Table newStyledTable(const Terminal& term) {
  Table t;
  t.color = term.isTerminal;
  return t;
}

std::string Render(const Table& t) {
  const size_t n = t.header.size();
  if (n == 0) return "";
  auto maxOf = [&](size_t i) { return i < t.maxWidths.size() ? t.maxWidths[i] : 0; };

  std::vector<std::vector<std::string>> head(n);
  for (size_t i = 0; i < n; ++i) head[i] = CellLines(TitleCase(t.header[i]), maxOf(i));
  std::vector<std::vector<std::vector<std::string>>> body;
  body.reserve(t.rows.size());
  for (const auto& row : t.rows) {
    auto& cells = body.emplace_back(n);
    for (size_t i = 0; i < n; ++i) cells[i] = CellLines(i < row.size() ? row[i] : "", maxOf(i));
  }

  std::vector<int> w(n, 0);
  auto widen = [&](const std::vector<std::vector<std::string>>& cells) {
    for (size_t i = 0; i < n; ++i)
      for (const auto& l : cells[i]) w[i] = std::max(w[i], DisplayWidth(l));
  };
  widen(head);
  for (const auto& cells : body) widen(cells);

  std::vector<std::string> titleLines;
  int titleArea = std::accumulate(w.begin(), w.end(), 0) + 3 * static_cast<int>(n) - 3;
  if (!t.title.empty()) {
    titleLines = SplitLines(t.title);
    int tw = 0;
    for (const auto& l : titleLines) tw = std::max(tw, DisplayWidth(l));
    if (tw > titleArea) {
      w[n - 1] += tw - titleArea;
      titleArea = tw;
    }
  }

  const bool c = t.color;
  std::string out;
  auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
    std::string line(left);
    for (size_t i = 0; i < n; ++i) {
      line += Repeat("─", static_cast<size_t>(w[i]) + 2);
      line += i + 1 < n ? mid : right;
    }
    out += Paint(c, kBorder, line);
    out += '\n';
  };
  auto rows = [&](const std::vector<std::vector<std::string>>& cells, bool header) {
    size_t height = 1;
    for (const auto& lines : cells) height = std::max(height, lines.size());
    for (size_t k = 0; k < height; ++k) {
      out += Paint(c, kBorder, "│");
      for (size_t i = 0; i < n; ++i) {
        std::string text = Pad(k < cells[i].size() ? cells[i][k] : "", w[i]);
        out += ' ';
        out += header ? Paint(c, kHeader, text) : text;
        out += ' ';
        out += Paint(c, kBorder, "│");
      }
      out += '\n';
    }
  };

  if (titleLines.empty()) {
    rule("╭", "┬", "╮");
  } else {
    out += Paint(c, kBorder, "╭" + Repeat("─", static_cast<size_t>(titleArea) + 2) + "╮");
    out += '\n';
    for (const auto& l : titleLines) {
      int space = titleArea - DisplayWidth(l);
      int left = c ? space / 2 : 0;
      std::string text = std::string(static_cast<size_t>(left), ' ') + l +
                         std::string(static_cast<size_t>(space - left), ' ');
      out += Paint(c, kBorder, "│");
      out += ' ';
      out += Paint(c, kTitle, text);
      out += ' ';
      out += Paint(c, kBorder, "│");
      out += '\n';
    }
    rule("├", "┬", "┤");
  }
  rows(head, true);
  rule("├", "┼", "┤");
  for (const auto& cells : body) rows(cells, false);
  rule("╰", "┴", "╯");
  return out;
}

// ---- the formatter's tables ------------------------------------------------

std::vector<std::string> collectKeys(const std::vector<Map>& rows,
                                     const std::vector<std::string>& preferred) {
  std::vector<std::string> cols;
  std::set<std::string, std::less<>> seen;
  for (const auto& p : preferred)
    if (seen.insert(p).second) cols.push_back(p);
  for (std::string_view k : {"id", "name", "title", "status", "description"}) {
    if (seen.contains(k)) continue;
    bool present = std::any_of(rows.begin(), rows.end(), [&](const Map& r) { return r.contains(k); });
    if (present) {
      seen.emplace(k);
      cols.emplace_back(k);
    }
  }
  std::set<std::string, std::less<>> others;
  for (const auto& r : rows)
    for (const auto& [k, v] : r)
      if (!seen.contains(k)) others.insert(k);
  cols.insert(cols.end(), others.begin(), others.end());
  return cols;
}

std::string formatHeader(std::string_view key) {
  std::string s(key);
  std::replace(s.begin(), s.end(), '_', ' ');
  std::replace(s.begin(), s.end(), '-', ' ');
  return s;
}

std::vector<int> squeezeWidths(std::vector<int> widths, int available) {
  constexpr int kMin = 4;
  for (auto& x : widths) x = std::max(x, kMin);
  for (;;) {
    long sum = std::accumulate(widths.begin(), widths.end(), 0L);
    if (sum <= available) break;
    int top = *std::max_element(widths.begin(), widths.end());
    if (top <= kMin) break;
    int k = 0;
    int next = kMin;
    for (int x : widths) {
      if (x == top) ++k;
      else if (x > next) next = x;
    }
    long excess = sum - available;
    long step = top - next;
    if (k * step > excess) step = std::max(1L, excess / k);
    for (auto& x : widths)
      if (x == top) x = static_cast<int>(std::max<long>(kMin, x - step));
  }
  return widths;
}

std::vector<int> applyColumnWidths(const std::vector<std::vector<std::string>>& cells, size_t n,
                                   int width) {
  const int cols = static_cast<int>(n);
  const int available = width - 3 * cols - 1;
  if (available < 4 * cols) return {};
  std::vector<int> natural(n, 0);
  for (const auto& row : cells)
    for (size_t i = 0; i < n && i < row.size(); ++i)
      for (const auto& l : SplitLines(row[i])) natural[i] = std::max(natural[i], DisplayWidth(l));
  if (std::accumulate(natural.begin(), natural.end(), 0L) <= available) return {};
  for (auto& x : natural) x = std::min(x, 25);
  return squeezeWidths(std::move(natural), available);
}

std::string printTable(const std::vector<Map>& rows, std::string_view title,
                       const std::vector<std::string>& preferred, const Terminal& term) {
  std::vector<std::string> cols = collectKeys(rows, preferred);
  if (cols.empty()) return "";
  Table t = newStyledTable(term);
  t.title = std::string(title);
  // Keys and values may come from a server: shown with their controls
  // escaped, and measured as shown.
  for (const auto& c : cols) t.header.push_back(ShowControls(formatHeader(c)));
  for (const auto& r : rows) {
    auto& cells = t.rows.emplace_back();
    for (const auto& c : cols) {
      auto it = r.find(c);
      cells.push_back(it == r.end() ? "-" : ShowControls(formatValue(it->second)));
    }
  }
  if (term.isTerminal) t.maxWidths = applyColumnWidths(t.rows, cols.size(), term.width);
  return Render(t);
}

std::string printKeyValue(const Map& record, std::string_view title, const Terminal& term) {
  Table t = newStyledTable(term);
  t.title = std::string(title);
  t.header = {"Field", "Value"};
  for (const auto& [k, v] : record) t.rows.push_back({ShowControls(formatHeader(k)), ShowControls(formatValue(v))});
  return Render(t);
}

}  // namespace zrk::output
