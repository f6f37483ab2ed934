#include "internal/output/table.hpp"

#include <algorithm>
#include <deque>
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
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t r) { return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND; }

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
  // Printable ASCII, the usual cell text, is one column a byte.
  int w = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x7f) break;
    ++w;
  }
  EachRune(s.substr(i), [&](char32_t r, std::string_view, bool valid) { w += RuneWidth(r, valid); });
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
  if (std::all_of(s.begin(), s.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\n'; }))
    return std::string(s);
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
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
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

constexpr std::string_view kBorder = "34";    // blue
constexpr std::string_view kHeader = "1;95";  // bold, bright magenta
constexpr std::string_view kTitle = "3";      // italic

// Paint(on, code, s) appended to out.
void PaintTo(std::string& out, bool on, std::string_view code, std::string_view s) {
  if (!on) {
    out.append(s);
    return;
  }
  out.append("\x1b[").append(code).append("m").append(s).append("\x1b[0m");
}

std::string Paint(bool on, std::string_view code, std::string_view s) {
  if (!on) return std::string(s);
  std::string out = "\x1b[";
  out.append(code).append("m").append(s).append("\x1b[0m");
  return out;
}

// Calls fn(line) for each line of a cell.
template <class F>
void EachLine(std::string_view text, F&& fn) {
  for (;;) {
    size_t nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// A cell as its lines, each cut to the column's maximum.
std::vector<std::string> CellLines(std::string_view text, int max) {
  std::vector<std::string> lines;
  EachLine(text, [&](std::string_view l) { lines.push_back(max > 0 ? Snip(l, max) : std::string(l)); });
  return lines;
}

// Output is handed on in chunks of about this size.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

Table newStyledTable(const Terminal& term) {
  Table t;
  t.color = term.isTerminal;
  return t;
}

bool renderGrid(std::string_view title, const std::vector<std::string>& header, const CellGrid& grid,
                const std::vector<int>& maxWidths, bool color, const Emit& emit) {
  const size_t n = header.size();
  if (n == 0) return true;
  auto maxOf = [&](size_t i) { return i < maxWidths.size() ? maxWidths[i] : 0; };

  std::vector<std::vector<std::string>> head(n);
  for (size_t i = 0; i < n; ++i) head[i] = CellLines(TitleCase(header[i]), maxOf(i));

  std::vector<int> w(n, 0);
  for (size_t i = 0; i < n; ++i)
    for (const auto& l : head[i]) w[i] = std::max(w[i], DisplayWidth(l));
  for (size_t r = 0; r < grid.rows; ++r) {
    for (size_t i = 0; i < n; ++i) {
      const int max = maxOf(i);
      EachLine(grid.cell(r, i), [&](std::string_view l) {
        w[i] = std::max(w[i], max > 0 ? DisplayWidth(Snip(l, max)) : DisplayWidth(l));
      });
    }
  }

  std::vector<std::string> titleLines;
  int titleArea = std::accumulate(w.begin(), w.end(), 0) + 3 * static_cast<int>(n) - 3;
  if (!title.empty()) {
    titleLines = SplitLines(title);
    int tw = 0;
    for (const auto& l : titleLines) tw = std::max(tw, DisplayWidth(l));
    if (tw > titleArea) {
      w[n - 1] += tw - titleArea;
      titleArea = tw;
    }
  }

  const bool c = color;
  std::string out;
  auto flush = [&](bool last) {
    if (out.empty() || (!last && out.size() < kChunk)) return true;
    const bool ok = emit(out);
    out.clear();
    return ok;
  };
  auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
    std::string line(left);
    for (size_t i = 0; i < n; ++i) {
      line += Repeat("─", static_cast<size_t>(w[i]) + 2);
      line += i + 1 < n ? mid : right;
    }
    out += Paint(c, kBorder, line);
    out += '\n';
  };
  auto pad = [&](std::string_view text, int width) {
    out.append(text);
    out.append(static_cast<size_t>(std::max(0, width - DisplayWidth(text))), ' ');
  };
  auto rows = [&](const std::vector<std::vector<std::string_view>>& cells, bool header) {
    size_t height = 1;
    for (const auto& lines : cells) height = std::max(height, lines.size());
    for (size_t k = 0; k < height; ++k) {
      PaintTo(out, c, kBorder, "│");
      for (size_t i = 0; i < n; ++i) {
        const std::string_view text = k < cells[i].size() ? cells[i][k] : "";
        out += ' ';
        if (header)
          out += Paint(c, kHeader, Pad(text, w[i]));
        else
          pad(text, w[i]);
        out += ' ';
        PaintTo(out, c, kBorder, "│");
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
      std::string text =
          std::string(static_cast<size_t>(left), ' ') + l + std::string(static_cast<size_t>(space - left), ' ');
      out += Paint(c, kBorder, "│");
      out += ' ';
      out += Paint(c, kTitle, text);
      out += ' ';
      out += Paint(c, kBorder, "│");
      out += '\n';
    }
    rule("├", "┬", "┤");
  }
  std::vector<std::vector<std::string_view>> lines(n);
  for (size_t i = 0; i < n; ++i) lines[i].assign(head[i].begin(), head[i].end());
  rows(lines, true);
  rule("├", "┼", "┤");
  // Snipped lines of the row being drawn; stable while it is.
  std::deque<std::string> snipped;
  for (size_t r = 0; r < grid.rows; ++r) {
    snipped.clear();
    for (size_t i = 0; i < n; ++i) {
      lines[i].clear();
      const int max = maxOf(i);
      EachLine(grid.cell(r, i), [&](std::string_view l) {
        lines[i].push_back(max > 0 ? std::string_view(snipped.emplace_back(Snip(l, max))) : l);
      });
    }
    rows(lines, false);
    if (!flush(false)) return false;
  }
  rule("╰", "┴", "╯");
  return flush(true);
}

std::string Render(const Table& t) {
  std::string out;
  const CellGrid grid{t.rows.size(), [&](size_t r, size_t i) -> std::string_view {
                        return i < t.rows[r].size() ? std::string_view(t.rows[r][i]) : std::string_view();
                      }};
  (void)renderGrid(t.title, t.header, grid, t.maxWidths, t.color, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  return out;
}

// ---- the formatter's tables ------------------------------------------------

std::vector<std::string> collectKeys(const std::vector<Map>& rows, const std::vector<std::string>& preferred) {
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
      if (x == top)
        ++k;
      else if (x > next)
        next = x;
    }
    long excess = sum - available;
    long step = top - next;
    if (k * step > excess) step = std::max(1L, excess / k);
    for (auto& x : widths)
      if (x == top) x = static_cast<int>(std::max<long>(kMin, x - step));
  }
  return widths;
}

std::vector<int> applyColumnWidths(const CellGrid& grid, size_t n, int width) {
  const int cols = static_cast<int>(n);
  const int available = width - 3 * cols - 1;
  if (available < 4 * cols) return {};
  std::vector<int> natural(n, 0);
  for (size_t r = 0; r < grid.rows; ++r)
    for (size_t i = 0; i < n; ++i)
      EachLine(grid.cell(r, i), [&](std::string_view l) { natural[i] = std::max(natural[i], DisplayWidth(l)); });
  if (std::accumulate(natural.begin(), natural.end(), 0L) <= available) return {};
  for (auto& x : natural) x = std::min(x, 25);
  return squeezeWidths(std::move(natural), available);
}

std::vector<int> applyColumnWidths(const std::vector<std::vector<std::string>>& cells, size_t n, int width) {
  const CellGrid grid{cells.size(), [&](size_t r, size_t i) -> std::string_view {
                        return i < cells[r].size() ? std::string_view(cells[r][i]) : std::string_view();
                      }};
  return applyColumnWidths(grid, n, width);
}

int ListRows::Intern(std::string_view key) {
  auto it = keys_.find(key);
  if (it == keys_.end()) it = keys_.emplace(key, static_cast<int>(keys_.size())).first;
  return it->second;
}

void ListRows::Add(const Map& row) {
  Cells cells;
  cells.reserve(row.size());
  // Keys and values may come from a server: shown with their controls
  // escaped, and measured as shown.
  for (const auto& [k, v] : row) cells.emplace_back(Intern(k), ShowControls(formatValue(v)));
  Add(std::move(cells));
}

void ListRows::Add(Cells cells) {
  Row& r = rows_.emplace_back();
  size_t size = 0;
  for (const auto& c : cells) size += c.second.size();
  r.text.reserve(size);
  r.cells.reserve(cells.size());
  for (const auto& [key, text] : cells) {
    r.text += text;
    r.cells.push_back({key, static_cast<std::uint32_t>(r.text.size())});
  }
}

std::vector<std::string> ListRows::Columns(const std::vector<std::string>& preferred) const {
  std::vector<std::string> cols;
  std::set<std::string, std::less<>> seen;
  for (const auto& p : preferred)
    if (seen.insert(p).second) cols.push_back(p);
  for (std::string_view k : {"id", "name", "title", "status", "description"}) {
    if (seen.contains(k) || !keys_.contains(k)) continue;
    seen.emplace(k);
    cols.emplace_back(k);
  }
  for (const auto& [k, id] : keys_)
    if (!seen.contains(k)) cols.push_back(k);
  return cols;
}

int ListRows::Key(std::string_view key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? -1 : it->second;
}

std::optional<std::string_view> ListRows::Cell(size_t row, int key) const {
  const Row& r = rows_[row];
  std::uint32_t begin = 0;
  for (const auto& [id, end] : r.cells) {
    if (id == key) return std::string_view(r.text).substr(begin, end - begin);
    begin = end;
  }
  return std::nullopt;
}

bool emitTable(const ListRows& rows, std::string_view title, const std::vector<std::string>& preferred,
               const Terminal& term, const Emit& emit) {
  const std::vector<std::string> cols = rows.Columns(preferred);
  if (cols.empty()) return true;
  std::vector<std::string> header;
  std::vector<int> keys;
  for (const auto& c : cols) {
    header.push_back(ShowControls(formatHeader(c)));
    keys.push_back(rows.Key(c));
  }
  const CellGrid grid{rows.size(),
                      [&](size_t r, size_t i) -> std::string_view { return rows.Cell(r, keys[i]).value_or("-"); }};
  std::vector<int> maxWidths;
  if (term.isTerminal) maxWidths = applyColumnWidths(grid, cols.size(), term.width);
  return renderGrid(title, header, grid, maxWidths, term.isTerminal, emit);
}

std::string printTable(const std::vector<Map>& rows, std::string_view title, const std::vector<std::string>& preferred,
                       const Terminal& term) {
  ListRows cells;
  for (const auto& r : rows) cells.Add(r);
  std::string out;
  (void)emitTable(cells, title, preferred, term, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  return out;
}

std::string printKeyValue(const Map& record, std::string_view title, const Terminal& term) {
  Table t = newStyledTable(term);
  t.title = std::string(title);
  t.header = {"Field", "Value"};
  for (const auto& [k, v] : record) t.rows.push_back({ShowControls(formatHeader(k)), ShowControls(formatValue(v))});
  return Render(t);
}

}  // namespace zrk::output
