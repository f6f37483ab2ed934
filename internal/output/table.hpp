#pragma once
// The tables of the formatter: the list table, the field/value table, the
// rounded box style and the fitting of column widths to the terminal.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/strings.hpp"
#include "internal/output/sink.hpp"
#include "internal/output/value.hpp"

namespace zrk::output {

// ---- text measures ----------------------------------------------------------

// Terminal columns of UTF-8 text: wide characters 2, combining marks and
// controls 0, an invalid byte 1.
int DisplayWidth(std::string_view s);
// The text itself when it is at most `max` columns wide; otherwise its
// longest prefix of at most max-1 columns followed by "…".
std::string Snip(std::string_view s, int max);
// The first letter and every letter that follows a character other than a
// letter, a digit or "_" in upper case.
std::string TitleCase(std::string_view s);
// Cell text made safe for a terminal: zrk::ShowControls and AppendShown,
// which the layers below the formatter use too.
using zrk::AppendShown;
using zrk::ShowControls;

// ---- drawing ----------------------------------------------------------------

struct Table {
  std::string title;                // a row of its own above the header; empty: none
  std::vector<std::string> header;  // shown in TitleCase
  std::vector<std::vector<std::string>> rows;
  // Per column; 0 or missing: no maximum. Longer texts are snipped.
  std::vector<int> maxWidths;
  // Colours and a centred, italic title (on a terminal); otherwise no escape
  // sequences and a left-aligned title.
  bool color = false;
};

// Takes the drawn text chunk by chunk; false stops the drawing.
using Emit = std::function<bool(std::string_view)>;

// An empty table in the program's style for the given standard output.
Table newStyledTable(const Terminal& term);

// The drawn table, one "\n" after each line; empty without columns. A
// column is as wide as its widest text (multi-line texts by their widest
// line); the last one widens when the title needs the room.
std::string Render(const Table& t);

// ---- the formatter's tables ------------------------------------------------

// Column order: the preferred columns, then those of id, name, title,
// status, description that some row has, then every other key in byte order.
std::vector<std::string> collectKeys(const std::vector<Map>& rows, const std::vector<std::string>& preferred);
// "_" and "-" as blanks.
std::string formatHeader(std::string_view key);

// Levels the widest columns down until the sum fits `available` or every
// width is 4; widths below 4 are raised to 4 first.
std::vector<int> squeezeWidths(std::vector<int> widths, int available);
// Maximum widths for the cells (row by row, n columns) on a terminal
// `width` columns wide; empty when the natural widths are kept.
std::vector<int> applyColumnWidths(const std::vector<std::vector<std::string>>& cells, size_t n, int width);

// The rows of a list table as the texts of their cells, added one record at
// a time: a long list costs its cells, not its values.
class ListRows {
 public:
  void Add(const Map& row);
  // A row made a cell at a time: the text goes into the list as shown
  // (controls escaped), with no copy on the way; a key given again in the
  // row replaces its cell. EndRow() ends the row, DropRow() gives it up.
  void AddShown(std::string_view key, std::string_view text);
  void EndRow();
  void DropRow();
  // Room for `rows` rows in all, sized after the rows added so far: a long
  // list is then not copied again and again as it grows.
  void Reserve(size_t rows);
  // What the rows make is charged to the decode's budget (json::Charge):
  // once past it, nothing more is added and this is the error; the rows
  // must then not be drawn.
  Status Check() const;
  bool Over() const { return over_.has_value(); }
  // Past the budget for what the rows were made of (the error has
  // json::OverBudget): nothing more is added.
  void Refuse(Error e) {
    if (!over_) over_ = std::move(e);
  }
  size_t size() const { return rowEnds_.size(); }
  bool empty() const { return rowEnds_.empty(); }
  // The column order of collectKeys.
  std::vector<std::string> Columns(const std::vector<std::string>& preferred) const;
  // The number of a key of some row; -1 for none.
  int Key(std::string_view key) const;
  // The shown text of the row's value under key number `key`; none when the
  // row has none.
  std::optional<std::string_view> Cell(size_t row, int key) const;

 private:
  friend bool emitTable(const ListRows&, std::string_view, const std::vector<std::string>&, const Terminal&,
                        const Emit&);
  friend bool emitKeyValue(const ListRows&, std::string_view, const Terminal&, const Emit&);

  // A cell as kept: its key number, its measures and where its text ends
  // (16 bytes: a long list of records has a cell for every member).
  struct Stored {
    int key;
    int width;  // columns of its widest line
    int lines;
    std::uint32_t end;  // in text_, which room() keeps below 4 GiB
  };
  // What is known of a key, by its number.
  struct KeyInfo {
    std::string name;
    int next = -1;            // the key interned after it last time
    int width = 0;            // columns of its widest cell
    std::size_t rows = 0;     // rows that have it
    std::size_t lastRow = 0;  // the last of them, from 1
  };

  // The number of a key, given on its first use.
  int Intern(std::string_view key);
  std::string_view text(std::size_t cell) const {
    const std::size_t begin = cell == 0 ? 0 : cells_[cell - 1].end;
    return std::string_view(text_).substr(begin, cells_[cell].end - begin);
  }
  std::size_t firstCell(std::size_t row) const { return row == 0 ? 0 : rowEnds_[row - 1]; }
  // The first cell of the row being made.
  std::size_t pending() const { return rowEnds_.empty() ? 0 : rowEnds_.back(); }
  // Room in text_ for `more` bytes; false once past the budget.
  bool room(std::size_t more);
  // text_ with room for `to` bytes, and no more.
  void growText(std::size_t to);
  // json::Charge, the error kept: false once past the budget.
  bool spend(std::size_t bytes, std::size_t held = 0);
  // The cell whose text is text_ from `begin` on.
  void pushCell(int key, std::size_t begin);
  // The row being made without its cell of `key`.
  void dropCell(int key);
  void endRow();

  std::map<std::string, int, std::less<>> keys_;  // every key of a row, numbered
  std::vector<KeyInfo> byNumber_;
  int first_ = -1;    // the key that began the row made last
  int last_ = -1;     // the key interned last in the row being made
  std::string text_;  // every cell's text, one after another
  std::vector<Stored> cells_;
  std::vector<std::size_t> rowEnds_;  // per row, the end of its cells in cells_
  std::optional<Error> over_;
};

// The list table of rows, given to emit in chunks; nothing without columns.
// False when emit refused a chunk.
bool emitTable(const ListRows& rows, std::string_view title, const std::vector<std::string>& preferred,
               const Terminal& term, const Emit& emit);

// The text of the list table of `rows`; empty when there is no column.
std::string printTable(const std::vector<Map>& rows, std::string_view title, const std::vector<std::string>& preferred,
                       const Terminal& term);
// The field/value table of `record` (keys in byte order), given to emit in
// chunks; false when emit refused a chunk. Each value is held once, as
// shown, and nothing drawn is held.
bool emitKeyValue(const Map& record, std::string_view title, const Terminal& term, const Emit& emit);
// The same for the one row of `row`, its cells as they were made.
bool emitKeyValue(const ListRows& row, std::string_view title, const Terminal& term, const Emit& emit);
// Its text.
std::string printKeyValue(const Map& record, std::string_view title, const Terminal& term);

}  // namespace zrk::output
