#include "internal/output/table.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>

#include <utf8proc.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/json.hpp"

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

// The longest prefix of s at most `max` columns wide: its bytes and columns.
struct Prefix {
  size_t bytes = 0;
  int width = 0;
};

Prefix PrefixWithin(std::string_view s, int max) {
  const size_t ascii = PrintableASCIIPrefix(s);
  const size_t within = static_cast<size_t>(std::max(0, max));
  // the next byte is one more column
  if (ascii > within) return {within, static_cast<int>(within)};
  Prefix p{ascii, static_cast<int>(ascii)};
  while (p.bytes < s.size()) {
    const gostr::Rune r = gostr::DecodeRune(s.substr(p.bytes));
    const int rw = RuneWidth(r.rune, !(r.rune == gostr::kRuneError && r.width == 1));
    if (p.width + rw > max) break;
    p.width += rw;
    p.bytes += r.width;
  }
  return p;
}

constexpr std::string_view kEllipsis = "…";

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

}  // namespace

int DisplayWidth(std::string_view s) {
  const size_t ascii = PrintableASCIIPrefix(s);
  int w = static_cast<int>(ascii);
  EachRune(s.substr(ascii), [&](char32_t r, std::string_view, bool valid) { w += RuneWidth(r, valid); });
  return w;
}

std::string Snip(std::string_view s, int max) {
  if (DisplayWidth(s) <= max) return std::string(s);
  std::string out(s.substr(0, PrefixWithin(s, max - 1).bytes));
  out += kEllipsis;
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

// ---- drawing ----------------------------------------------------------------

namespace {

constexpr std::string_view kBorder = "34";    // blue
constexpr std::string_view kHeader = "1;95";  // bold, bright magenta
constexpr std::string_view kTitle = "3";      // italic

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

// A cell's text with the columns of its widest line, measured once.
struct CellText {
  std::string_view text;
  int width = 0;
  int lines = 1;
};

CellText Measure(std::string_view text) {
  const size_t ascii = PrintableASCIIPrefix(text);
  if (ascii == text.size()) return {text, static_cast<int>(ascii), 1};
  CellText c{text, 0, 0};
  EachLine(text, [&](std::string_view l) {
    c.width = std::max(c.width, DisplayWidth(l));
    ++c.lines;
  });
  return c;
}

// The maximum width of column i; 0 for none.
int MaxOf(const std::vector<int>& maxWidths, size_t i) { return i < maxWidths.size() ? maxWidths[i] : 0; }

// The columns of kEllipsis.
int EllipsisWidth() {
  static const int width = DisplayWidth(kEllipsis);
  return width;
}

// The columns of a line `width` wide once cut to `max` (0: no maximum).
int ShownWidth(std::string_view line, int width, int max) {
  if (max <= 0 || width <= max) return width;
  return PrefixWithin(line, max - 1).width + EllipsisWidth();
}

// The columns of the cell's widest line as shown.
int ShownWidth(const CellText& c, int max) {
  if (max <= 0 || c.width <= max) return c.width;
  if (c.lines == 1) return ShownWidth(c.text, c.width, max);
  int w = 0;
  EachLine(c.text, [&](std::string_view l) { w = std::max(w, ShownWidth(l, DisplayWidth(l), max)); });
  return w;
}

// Line k of a cell whose lines from k on are `rest`: its text and columns;
// an empty line past the cell's last.
std::pair<std::string_view, int> LineOf(const CellText& c, std::string_view& rest, size_t k) {
  if (c.lines == 1) return k == 0 ? std::pair{c.text, c.width} : std::pair{std::string_view(), 0};
  if (k >= static_cast<size_t>(c.lines)) return {};
  const size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return {line, DisplayWidth(line)};
}

// Output is handed on in chunks of this size.
constexpr size_t kChunk = 64 * 1024;

// The drawn text on its way out, gathered into chunks that are handed on
// as they fill. Long runs (a rule, the padding of a wide column, a long
// cell) go in pieces: neither the table nor any line of it is ever held
// whole, so one long cell costs its own size and no more.
class Chunks {
 public:
  explicit Chunks(const Emit& emit) : emit_(emit), buf_(new char[kChunk]) {}

  // False once a chunk was refused; what follows is dropped.
  bool ok() const { return ok_; }

  void Add(std::string_view s) {
    if (s.size() <= kChunk - used_) {
      if (!s.empty()) std::memcpy(buf_.get() + used_, s.data(), s.size());
      used_ += s.size();
      return;
    }
    while (!s.empty() && ok_) {
      const size_t k = std::min(s.size(), kChunk - used_);
      std::memcpy(buf_.get() + used_, s.data(), k);
      used_ += k;
      s.remove_prefix(k);
      if (used_ == kChunk) Flush();
    }
  }

  // `unit` `count` times, in whole units.
  void Repeat(std::string_view unit, size_t count) {
    while (count > 0 && ok_) {
      const size_t k = std::min(count, (kChunk - used_) / unit.size());
      if (k == 0) {
        Flush();
        continue;
      }
      char* at = buf_.get() + used_;
      if (unit.size() == 1) {
        std::memset(at, unit[0], k);
      } else {
        // one unit, then doubled
        std::memcpy(at, unit.data(), unit.size());
        for (size_t done = 1; done < k;) {
          const size_t more = std::min(done, k - done);
          std::memcpy(at + done * unit.size(), at, more * unit.size());
          done += more;
        }
      }
      used_ += k * unit.size();
      count -= k;
    }
  }
  void Spaces(int count) { Repeat(" ", static_cast<size_t>(std::max(0, count))); }

  // Hands on what is gathered; false once a chunk was refused.
  bool Flush() {
    if (used_ > 0 && ok_) ok_ = emit_(std::string_view(buf_.get(), used_));
    used_ = 0;
    return ok_;
  }

 private:
  const Emit& emit_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  bool ok_ = true;
};

// The table of `rows` rows whose cells fill(r, cells) gives for row r, one
// per column; w holds the columns of each column's widest cell as shown.
template <class Fill>
bool Draw(std::string_view title, const std::vector<std::string>& header, std::vector<int> w, size_t rows,
          const Fill& fill, const std::vector<int>& maxWidths, bool color, const Emit& emit) {
  const size_t n = header.size();
  if (n == 0) return true;

  std::vector<std::vector<std::string>> head(n);
  for (size_t i = 0; i < n; ++i) {
    head[i] = CellLines(TitleCase(header[i]), MaxOf(maxWidths, i));
    for (const auto& l : head[i]) w[i] = std::max(w[i], DisplayWidth(l));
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
  const std::string bar = Paint(c, kBorder, "│");
  Chunks out(emit);
  // The colour of what follows, up to close().
  auto open = [&](std::string_view code) {
    if (!c) return;
    out.Add("\x1b[");
    out.Add(code);
    out.Add("m");
  };
  auto close = [&] {
    if (c) out.Add("\x1b[0m");
  };
  auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
    open(kBorder);
    out.Add(left);
    for (size_t i = 0; i < n; ++i) {
      out.Repeat("─", static_cast<size_t>(w[i]) + 2);
      out.Add(i + 1 < n ? mid : right);
    }
    close();
    out.Add("\n");
  };

  if (titleLines.empty()) {
    rule("╭", "┬", "╮");
  } else {
    open(kBorder);
    out.Add("╭");
    out.Repeat("─", static_cast<size_t>(titleArea) + 2);
    out.Add("╮");
    close();
    out.Add("\n");
    for (const auto& l : titleLines) {
      int space = titleArea - DisplayWidth(l);
      int left = c ? space / 2 : 0;
      out.Add(bar);
      out.Add(" ");
      open(kTitle);
      out.Spaces(left);
      out.Add(l);
      out.Spaces(space - left);
      close();
      out.Add(" ");
      out.Add(bar);
      out.Add("\n");
    }
    rule("├", "┬", "┤");
  }
  size_t headHeight = 1;
  for (const auto& lines : head) headHeight = std::max(headHeight, lines.size());
  for (size_t k = 0; k < headHeight; ++k) {
    out.Add(bar);
    for (size_t i = 0; i < n; ++i) {
      const std::string_view text = k < head[i].size() ? std::string_view(head[i][k]) : std::string_view();
      out.Add(" ");
      open(kHeader);
      out.Add(text);
      out.Spaces(w[i] - DisplayWidth(text));
      close();
      out.Add(" ");
      out.Add(bar);
    }
    out.Add("\n");
  }
  rule("├", "┼", "┤");

  std::vector<CellText> cells(n);
  std::vector<std::string_view> rest(n);  // the lines of a cell still to draw
  for (size_t r = 0; r < rows; ++r) {
    fill(r, cells);
    size_t height = 1;
    for (size_t i = 0; i < n; ++i) {
      height = std::max(height, static_cast<size_t>(cells[i].lines));
      rest[i] = cells[i].text;
    }
    for (size_t k = 0; k < height; ++k) {
      out.Add(bar);
      out.Add(" ");
      for (size_t i = 0; i < n; ++i) {
        auto [line, width] = LineOf(cells[i], rest[i], k);
        const int max = MaxOf(maxWidths, i);
        if (max > 0 && width > max) {
          const Prefix p = PrefixWithin(line, max - 1);
          out.Add(line.substr(0, p.bytes));
          out.Add(kEllipsis);
          width = p.width + EllipsisWidth();
        } else {
          out.Add(line);
        }
        // the padding up to the column's end, the border and the next
        // column's blank or the line's end
        out.Spaces(w[i] + 1 - std::clamp(width, 0, w[i]));
        out.Add(bar);
        out.Add(i + 1 < n ? " " : "\n");
      }
    }
    if (!out.ok()) return false;
  }
  rule("╰", "┴", "╯");
  return out.Flush();
}

// Maximum widths for columns of these natural widths on a terminal `width`
// columns wide; empty when they are kept.
std::vector<int> FitWidths(std::vector<int> natural, int width) {
  const int cols = static_cast<int>(natural.size());
  const int available = width - 3 * cols - 1;
  if (available < 4 * cols) return {};
  if (std::accumulate(natural.begin(), natural.end(), 0L) <= available) return {};
  for (auto& x : natural) x = std::min(x, 25);
  return squeezeWidths(std::move(natural), available);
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
  std::vector<CellText> cells;  // row by row
  cells.reserve(t.rows.size() * n);
  std::vector<int> w(n, 0);
  for (const auto& row : t.rows) {
    for (size_t i = 0; i < n; ++i) {
      cells.push_back(Measure(i < row.size() ? std::string_view(row[i]) : ""));
      w[i] = std::max(w[i], ShownWidth(cells.back(), MaxOf(t.maxWidths, i)));
    }
  }
  auto fill = [&](size_t r, std::vector<CellText>& row) { std::copy_n(cells.begin() + r * n, n, row.begin()); };
  std::string out;
  (void)Draw(t.title, t.header, std::move(w), t.rows.size(), fill, t.maxWidths, t.color, [&](std::string_view chunk) {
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

std::vector<int> applyColumnWidths(const std::vector<std::vector<std::string>>& cells, size_t n, int width) {
  std::vector<int> natural(n, 0);
  for (const auto& row : cells)
    for (size_t i = 0; i < n && i < row.size(); ++i) natural[i] = std::max(natural[i], Measure(row[i]).width);
  return FitWidths(std::move(natural), width);
}

int ListRows::Intern(std::string_view key) {
  // Records of one kind give their keys in one order: the key that followed
  // the previous one last time is tried before the lookup.
  int id = last_ < 0 ? first_ : byNumber_[static_cast<size_t>(last_)].next;
  if (id < 0 || byNumber_[static_cast<size_t>(id)].name != key) {
    auto it = keys_.find(key);
    if (it == keys_.end()) {
      // the key twice (its entry and its name) with the nodes that hold it
      if (!spend(2 * (key.size() + json::kBlockBytes) + json::kNodeBytes + sizeof(KeyInfo) + 32)) return -1;
      it = keys_.emplace(key, static_cast<int>(byNumber_.size())).first;
      byNumber_.push_back({.name = std::string(key)});
    }
    id = it->second;
    (last_ < 0 ? first_ : byNumber_[static_cast<size_t>(last_)].next) = id;
  }
  last_ = id;
  return id;
}

void ListRows::Add(const Map& row) {
  // Keys and values may come from a server: shown with their controls
  // escaped, and measured as shown.
  for (const auto& [k, v] : row) {
    // a string's text is itself (formatValue's copy of it is not needed)
    if (const std::string* s = v.As<std::string>(); s && !s->empty())
      AddShown(k, *s);
    else
      AddShown(k, formatValue(v));
  }
  EndRow();
}

void ListRows::AddShown(std::string_view key, std::string_view text) {
  if (over_) return;
  const int id = Intern(key);
  if (id < 0 || !room(text.size()) ||
      !json::detail::RoomForOneMore(cells_, [&](size_t b, size_t h) { return spend(b, h); }))
    return;
  KeyInfo& k = byNumber_[static_cast<size_t>(id)];
  if (const size_t row = rowEnds_.size() + 1; k.lastRow == row) {
    dropCell(id);
  } else {
    k.lastRow = row;
    ++k.rows;
  }
  const size_t begin = text_.size(), capacity = text_.capacity();
  AppendShown(text_, text);
  // escapes that outgrew the room made for the text as it came
  if (text_.capacity() > capacity) (void)spend(text_.capacity() - capacity);  // over_ then says so
  pushCell(id, begin);
}

void ListRows::EndRow() {
  if (over_ || !json::detail::RoomForOneMore(rowEnds_, [&](size_t b, size_t h) { return spend(b, h); })) return;
  // measured once the row's cells are final
  for (size_t c = pending(); c < cells_.size(); ++c) {
    KeyInfo& k = byNumber_[static_cast<size_t>(cells_[c].key)];
    k.width = std::max(k.width, cells_[c].width);
  }
  endRow();
}

void ListRows::DropRow() {
  if (over_) return;
  const size_t first = pending(), row = rowEnds_.size() + 1;
  for (size_t c = first; c < cells_.size(); ++c) {
    KeyInfo& k = byNumber_[static_cast<size_t>(cells_[c].key)];
    if (k.lastRow != row) continue;
    k.lastRow = 0;
    --k.rows;
  }
  text_.resize(first == 0 ? 0 : cells_[first - 1].end);
  cells_.resize(first);
  last_ = -1;
}

bool ListRows::room(size_t more) {
  const size_t need = text_.size() + more;
  if (need > UINT32_MAX) {
    if (!over_) over_ = Error::New("its cells would hold more than 4 GiB of text");
    return false;
  }
  // A long text gets some room to spare, so that the short cells after it
  // do not move it again: while it moves, it is held twice.
  if (need <= text_.capacity()) return true;
  const size_t to = need + need / 8;
  if (!spend(to - text_.capacity(), text_.capacity())) return false;
  growText(to);
  return true;
}

void ListRows::growText(size_t to) {
  // A string's reserve takes twice its room when asked for less, past what
  // was charged: a new string's room is what it is asked for.
  std::string grown;
  grown.reserve(to);
  grown.append(text_);
  text_.swap(grown);
}

bool ListRows::spend(size_t bytes, size_t held) {
  if (over_) return false;
  if (auto s = json::Charge(bytes, held); !s) {
    over_ = s.error();
    return false;
  }
  return true;
}

Status ListRows::Check() const {
  if (over_) return Fail(*over_);
  return {};
}

void ListRows::pushCell(int key, size_t begin) {
  const CellText m = Measure(std::string_view(text_).substr(begin));
  cells_.push_back({key, m.width, m.lines, static_cast<std::uint32_t>(text_.size())});
}

void ListRows::dropCell(int key) {
  size_t c = pending();
  while (cells_[c].key != key) ++c;
  const size_t begin = c == 0 ? 0 : cells_[c - 1].end, n = cells_[c].end - begin;
  text_.erase(begin, n);
  for (size_t later = c + 1; later < cells_.size(); ++later) cells_[later].end -= static_cast<std::uint32_t>(n);
  cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(c));
}

void ListRows::endRow() {
  rowEnds_.push_back(cells_.size());
  last_ = -1;
}

void ListRows::Reserve(size_t rows) {
  const size_t have = rowEnds_.size();
  if (have == 0 || rows <= have) return;
  // a little over the average, for rows somewhat longer than the first; a
  // first row of long texts says little of the others, which are left to
  // grow the text as they come
  // grow to it, each guess charged as the rows grow (one past the budget
  // is left to the growing, which then says so)
  constexpr size_t kMaxGuess = size_t{64} << 20;
  auto fits = [](size_t bytes, size_t held) { return json::Charge(bytes, held).has_value(); };
  const size_t guess = text_.size() / have * rows * 9 / 8;
  if (guess <= kMaxGuess && guess > text_.capacity() && fits(guess - text_.capacity(), text_.capacity()))
    growText(guess);
  // the same for the cells: a first record of many members says little of
  // how many the others have
  const size_t cells = cells_.size() / have * rows + rows / 8;
  if (cells <= kMaxGuess / sizeof(Stored)) (void)json::detail::ReserveCharged(cells_, cells, fits);
  (void)json::detail::ReserveCharged(rowEnds_, rows, fits);
}

std::vector<std::string> ListRows::Columns(const std::vector<std::string>& preferred) const {
  std::vector<std::string> cols;
  std::set<std::string, std::less<>> seen;
  for (const auto& p : preferred)
    if (seen.insert(p).second) cols.push_back(p);
  // the keys that some row has (not those of a row given up)
  auto held = [&](std::string_view k) {
    const int id = Key(k);
    return id >= 0 && byNumber_[static_cast<size_t>(id)].rows > 0;
  };
  for (std::string_view k : {"id", "name", "title", "status", "description"}) {
    if (seen.contains(k) || !held(k)) continue;
    seen.emplace(k);
    cols.emplace_back(k);
  }
  for (const auto& [k, id] : keys_)
    if (!seen.contains(k) && byNumber_[static_cast<size_t>(id)].rows > 0) cols.push_back(k);
  return cols;
}

int ListRows::Key(std::string_view key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? -1 : it->second;
}

std::optional<std::string_view> ListRows::Cell(size_t row, int key) const {
  for (size_t c = firstCell(row); c < rowEnds_[row]; ++c)
    if (cells_[c].key == key) return text(c);
  return std::nullopt;
}

bool emitTable(const ListRows& rows, std::string_view title, const std::vector<std::string>& preferred,
               const Terminal& term, const Emit& emit) {
  const std::vector<std::string> cols = rows.Columns(preferred);
  if (cols.empty()) return true;
  std::vector<std::string> header;
  // The column of each key number; -1 for a key not shown.
  std::vector<int> colOf(rows.byNumber_.size(), -1);
  // The columns of each column's widest cell, "-" for a row without the key.
  std::vector<int> w(cols.size(), 0);
  for (size_t i = 0; i < cols.size(); ++i) {
    header.push_back(ShowControls(formatHeader(cols[i])));
    size_t present = 0;
    if (const int key = rows.Key(cols[i]); key >= 0) {
      colOf[static_cast<size_t>(key)] = static_cast<int>(i);
      w[i] = rows.byNumber_[static_cast<size_t>(key)].width;
      present = rows.byNumber_[static_cast<size_t>(key)].rows;
    }
    if (present < rows.size()) w[i] = std::max(w[i], 1);
  }
  // A stored cell's column; -1 for none shown.
  auto colOfCell = [&](const ListRows::Stored& s) {
    return s.key >= 0 && static_cast<size_t>(s.key) < colOf.size() ? colOf[static_cast<size_t>(s.key)] : -1;
  };
  auto fill = [&](size_t r, std::vector<CellText>& cells) {
    std::fill(cells.begin(), cells.end(), CellText{"-", 1, 1});
    for (size_t c = rows.firstCell(r); c < rows.rowEnds_[r]; ++c) {
      const ListRows::Stored& s = rows.cells_[c];
      if (const int col = colOfCell(s); col >= 0) cells[static_cast<size_t>(col)] = {rows.text(c), s.width, s.lines};
    }
  };
  std::vector<int> maxWidths;
  if (term.isTerminal) maxWidths = FitWidths(w, term.width);
  if (!maxWidths.empty()) {
    // the widths as drawn, each cell cut to its column's maximum
    std::fill(w.begin(), w.end(), 0);
    std::vector<CellText> cells(cols.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      fill(r, cells);
      for (size_t i = 0; i < cells.size(); ++i) w[i] = std::max(w[i], ShownWidth(cells[i], maxWidths[i]));
    }
  }
  return Draw(title, header, std::move(w), rows.size(), fill, maxWidths, term.isTerminal, emit);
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

namespace {

// The field/value table of these cells, field and value in turn.
bool emitFieldCells(const std::vector<CellText>& cells, std::string_view title, const Terminal& term,
                    const Emit& emit) {
  std::vector<int> w(2, 0);
  for (size_t c = 0; c < cells.size(); ++c) w[c % 2] = std::max(w[c % 2], ShownWidth(cells[c], 0));
  auto fill = [&](size_t r, std::vector<CellText>& row) { std::copy_n(cells.begin() + 2 * r, 2, row.begin()); };
  const Table style = newStyledTable(term);
  return Draw(title, {"Field", "Value"}, std::move(w), cells.size() / 2, fill, {}, style.color, emit);
}

}  // namespace

bool emitKeyValue(const Map& record, std::string_view title, const Terminal& term, const Emit& emit) {
  // field and value in turn, as shown, each measured once
  std::vector<std::string> shown;
  shown.reserve(record.size() * 2);
  for (const auto& [k, v] : record) {
    shown.push_back(ShowControls(formatHeader(k)));
    // a string's text is itself (formatValue's copy of it is not needed)
    std::string& value = shown.emplace_back();
    if (const std::string* s = v.As<std::string>(); s && !s->empty())
      AppendShown(value, *s);
    else
      AppendShown(value, formatValue(v));
  }
  std::vector<CellText> cells;
  cells.reserve(shown.size());
  for (const auto& text : shown) cells.push_back(Measure(text));
  return emitFieldCells(cells, title, term, emit);
}

bool emitKeyValue(const ListRows& row, std::string_view title, const Terminal& term, const Emit& emit) {
  // the keys in byte order, as a record's map has them
  std::vector<std::string> fields;
  std::vector<CellText> cells;
  for (const auto& [k, id] : row.keys_)
    if (row.byNumber_[static_cast<size_t>(id)].rows > 0) fields.push_back(ShowControls(formatHeader(k)));
  cells.reserve(fields.size() * 2);
  size_t f = 0;
  for (const auto& [k, id] : row.keys_) {
    if (row.byNumber_[static_cast<size_t>(id)].rows == 0) continue;
    cells.push_back(Measure(fields[f++]));
    for (size_t c = row.firstCell(0); c < row.rowEnds_[0]; ++c)
      if (row.cells_[c].key == id) cells.push_back({row.text(c), row.cells_[c].width, row.cells_[c].lines});
  }
  return emitFieldCells(cells, title, term, emit);
}

std::string printKeyValue(const Map& record, std::string_view title, const Terminal& term) {
  std::string out;
  (void)emitKeyValue(record, title, term, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  return out;
}

}  // namespace zrk::output
