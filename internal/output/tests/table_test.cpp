/*
 * Pins down how cells become a table, down to the exact text. Column widths are measured in
 * display columns after control characters have been made visible, squeezed when a terminal is too
 * narrow, and then used to pad or snip the cells. Rows arrive either as a complete Table for
 * Render or cell by cell through ListRows, where AddShown fills the open row until EndRow keeps it
 * or DropRow discards it; emitTable then hands out the drawn text in chunks. The small helpers for
 * widths, key order and capitals are tested apart.
 */
#include "internal/output/table.hpp"

#include <gtest/gtest.h>

namespace zrk::output {
namespace {

TEST(SqueezeWidths, Cases) {
  struct Case {
    std::vector<int> widths;
    int available;
    std::vector<int> want;
  };
  // In the second case the columns of 10 and 8 leave 46 of 64 for the three widest, which get 15
  // each, with one column unused. In the fourth, the excess of 1 shared by two columns rounds to
  // 0, so 1 is taken from both. In the last, 36 exceeds 20 by 16, and 25 - 16 = 9.
  const Case cases[] = {
      // already fits (small widths raised to 4)
      {{1, 2, 10}, 30, {4, 4, 10}},
      // the widest levelled to the next width, then shared
      {{25, 25, 10, 8, 25}, 64, {15, 15, 10, 8, 15}},
      // no width between 4 and top: down towards 4 by equal shares
      {{25, 25, 25}, 30, {10, 10, 10}},
      // a share below 1 still takes 1 per widest column
      {{10, 10}, 19, {9, 9}},
      // cannot fit: everything ends at 4
      {{20, 20, 20}, 5, {4, 4, 4}},
      // only the single widest column gives
      {{25, 6, 5}, 20, {9, 6, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(squeezeWidths(c.widths, c.available), c.want) << c.available;
  }
}

// Gives one row with cells of the wanted widths and a second row of single letters, so a column's
// width has to come from its widest cell, not from its last.
std::vector<std::vector<std::string>> CellsOfWidths(const std::vector<int>& widths) {
  std::vector<std::string> row;
  for (int w : widths) row.emplace_back(static_cast<size_t>(w), 'x');
  return {row, std::vector<std::string>(widths.size(), "y")};
}

TEST(ApplyColumnWidths, TerminalExamples) {
  // Borders and padding take three columns per table column and one more: 80 - 16 leaves 64 here,
  // and 40 - 10 leaves 30 in the next line, or 10 each. An empty result means that no column needs
  // a limit.
  EXPECT_EQ(applyColumnWidths(CellsOfWidths({36, 40, 10, 8, 30}), 5, 80), (std::vector<int>{15, 15, 10, 8, 15}));
  EXPECT_EQ(applyColumnWidths(CellsOfWidths({30, 30, 30}), 3, 40), (std::vector<int>{10, 10, 10}));
  // available 7, fewer than 4 per column: natural widths stay
  EXPECT_TRUE(applyColumnWidths(CellsOfWidths({30, 30, 30, 30}), 4, 20).empty());
  // fits as it is
  EXPECT_TRUE(applyColumnWidths(CellsOfWidths({30, 30}), 2, 80).empty());
  // counted in display columns: 20 wide characters are 40 columns
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "漢";
  // The frame of one column takes 4 of the 30, leaving 26. Twelve wide characters and the ellipsis
  // fill 25; a thirteenth character would need 27.
  EXPECT_EQ(applyColumnWidths({{wide}}, 1, 30), (std::vector<int>{25}));
  EXPECT_TRUE(applyColumnWidths({{wide}}, 1, 50).empty());
}

TEST(Text, WidthSnipAndCase) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("漢字"), 4);
  EXPECT_EQ(DisplayWidth("e\u0301"), 1);  // combining accent
  // A byte that is not valid UTF-8 counts as one column.
  EXPECT_EQ(DisplayWidth("\xff"), 1);
  EXPECT_EQ(Snip(std::string(36, 'a'), 15), std::string(14, 'a') + "…");
  EXPECT_EQ(Snip("short", 15), "short");
  // Two wide characters and the ellipsis take 5 columns; a third would make 7, so the result stays
  // one below the maximum.
  EXPECT_EQ(Snip("漢字漢字", 6), "漢字…");  // never wider than the maximum
  EXPECT_EQ(Snip("héllo wörld", 6), "héllo…");

  struct Case {
    std::string_view in, out;
  };
  // A letter is raised at the start and after a space, but not after '.', '_' or a digit, and the
  // other letters keep their case. Letters outside ASCII are raised too.
  const Case cases[] = {
      {"created at", "Created At"},
      {"userEmail", "UserEmail"},
      {"id", "Id"},
      {"spec.name", "Spec.Name"},
      {"a_b", "A_b"},
      {"2fa code", "2fa Code"},
      {"énergie x", "Énergie X"},
  };
  for (const auto& c : cases) EXPECT_EQ(TitleCase(c.in), c.out);
}

TEST(CollectKeys, Order) {
  std::vector<Map> rows{{{"name", "a"}, {"zeta", 1}, {"id", "x"}, {"alpha", true}},
                        {{"description", "d"}, {"beta", 2}}};
  // After the preferred keys come id, name and description, as far as some row has them, and then
  // the rest in alphabetical order. A key already placed is not repeated, so name does not return
  // after id.
  EXPECT_EQ(collectKeys(rows, {"name"}),
            (std::vector<std::string>{"name", "id", "description", "alpha", "beta", "zeta"}));
  // preferred once each, shown even when no row has them
  EXPECT_EQ(collectKeys(rows, {"zeta", "missing", "zeta"}),
            (std::vector<std::string>{"zeta", "missing", "id", "name", "description", "alpha", "beta"}));
  // Rows without keys give no columns at all.
  EXPECT_TRUE(collectKeys({Map{}}, {}).empty());
  EXPECT_EQ(formatHeader("created_at-time"), "created at time");
}

// The printable run is found wherever the first other byte falls: within
// a block of eight or sixteen, across blocks, or in the overlapping tail.
TEST(Text, ControlsAndWideCharactersAtEveryPlace) {
  // Lengths up to 40 span several blocks of either size with every possible remainder, and k puts
  // the odd character at each position in turn.
  for (size_t n = 1; n <= 40; ++n) {
    for (size_t k = 0; k < n; ++k) {
      std::string tab(n, 'a'), wide(n, 'a'), del(n, 'a');
      tab[k] = '\t';
      del[k] = '\x7f';
      // One byte gives way to three, and one column to two, so the width is n + 1 while the string
      // has n + 2 bytes.
      wide.replace(k, 1, "漢");
      EXPECT_EQ(ShowControls(tab), std::string(k, 'a') + "\\t" + std::string(n - k - 1, 'a')) << n << " " << k;
      EXPECT_EQ(ShowControls(del), std::string(k, 'a') + "\\x7f" + std::string(n - k - 1, 'a')) << n << " " << k;
      EXPECT_EQ(DisplayWidth(wide), static_cast<int>(n + 1)) << n << " " << k;
      // The raw tab measures 0, yet ShowControls turns it into two visible characters. Cells must
      // therefore be measured after they are made visible, or the borders would not line up.
      EXPECT_EQ(DisplayWidth(tab), static_cast<int>(n - 1)) << n << " " << k;  // a control takes no column
    }
    // '~' is the last printable ASCII character, directly below the \x7f tested above, so the
    // limit is checked from both sides.
    EXPECT_EQ(DisplayWidth(std::string(n, '~')), static_cast<int>(n));
  }
}

TEST(Render, ServerControlsAreShownAndMeasured) {
  // The first name would set a terminal's window title if it were printed raw. Shown, it is 17
  // columns wide and sets the width of its column.
  const std::vector<Map> rows = {{{"name", "\x1b]0;owned\x07job"}, {"id", "1"}},
                                 {{"name", "a\tb\x7f"}, {"id", "22"}},
                                 {{"name", "ab\u202ecd\xff"}, {"id", "é漢"}}};
  EXPECT_EQ(printTable(rows, "", {"name", "id"}, Terminal{}),
            "╭───────────────────┬─────╮\n"
            "│ Name              │ Id  │\n"
            "├───────────────────┼─────┤\n"
            "│ \\x1b]0;owned\\ajob │ 1   │\n"
            "│ a\\tb\\x7f          │ 22  │\n"
            "│ ab\\u202ecd\\xff    │ é漢 │\n"  // measured as shown
            "╰───────────────────┴─────╯\n");
  // Field names are escaped as well as values.
  const std::string kv = printKeyValue({{"na\x1bme", "x\ty"}}, "", Terminal{});
  EXPECT_NE(kv.find("│ na\\x1bme │ x\\ty  │"), std::string::npos) << kv;
  EXPECT_EQ(kv.find('\x1b'), std::string::npos);
  // The value begins with a character cut off after two of its three bytes. Those bytes show one
  // by one, and the direction mark after them is still recognised.
  const std::string bidi = printKeyValue({{"nb\u2066", "\xe6\xbc\u2069"}}, "", Terminal{});
  EXPECT_NE(bidi.find("│ nb\\u2066 │ \\xe6\\xbc\\u2069 │"), std::string::npos) << bidi;
}

TEST(ListRows, KeyOrderChangingBetweenRows) {
  ListRows rows;
  // Adds the cells in the given order and closes the row, so the order of keys can change from one
  // row to the next.
  auto add = [&](std::vector<std::pair<std::string_view, std::string_view>> cells) {
    for (const auto& [k, v] : cells) rows.AddShown(k, v);
    rows.EndRow();
  };
  add({{"id", "1"}, {"name", "a"}});
  add({{"id", "2"}, {"name", "b"}});
  add({{"name", "c"}, {"id", "3"}});
  add({{"id", "4"}, {"zeta", "z"}, {"name", "d"}});
  add({{"name", "e"}});
  // the last of a repeated key is shown and measured
  add({{"id", "a much wider text"}, {"id", "6"}, {"name", "f"}});
  // Keys are numbered by first appearance over the whole list. "zeta" gets 2 although it stands
  // between id and name in its row, and later rows with another order reuse the same numbers.
  EXPECT_EQ(rows.Key("id"), 0);
  EXPECT_EQ(rows.Key("name"), 1);
  EXPECT_EQ(rows.Key("zeta"), 2);
  EXPECT_EQ(rows.Cell(2, rows.Key("id")), "3");
  // A missing cell is distinct from an empty one in the rows; the table draws it as "-".
  EXPECT_EQ(rows.Cell(4, rows.Key("id")), std::nullopt);
  std::string out;
  ASSERT_TRUE(emitTable(rows, "", {}, Terminal{}, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  }));
  EXPECT_EQ(out,
            "╭────┬──────┬──────╮\n"
            "│ Id │ Name │ Zeta │\n"
            "├────┼──────┼──────┤\n"
            "│ 1  │ a    │ -    │\n"
            "│ 2  │ b    │ -    │\n"
            "│ 3  │ c    │ -    │\n"
            "│ 4  │ d    │ z    │\n"
            "│ -  │ e    │ -    │\n"
            "│ 6  │ f    │ -    │\n"
            "╰────┴──────┴──────╯\n");
}

// A row made cell by cell: a key given again replaces its cell, widths and
// all, and a row given up leaves nothing behind.
TEST(ListRows, CellsMadeInPlace) {
  ListRows rows;
  rows.AddShown("id", "a much wider first text");
  rows.AddShown("name", "a\tb");
  // Replaces the first id in the row still open. The column ends up 2 wide, so the width of the
  // replaced text must not be counted.
  rows.AddShown("id", "1");
  rows.EndRow();
  rows.AddShown("id", "never shown, and far too wide");
  rows.AddShown("zeta", "z");
  // Takes back the open row along with its width and its new key: the table has no Zeta column.
  rows.DropRow();
  // A cell given as empty stays blank, whereas the id this row lacks shows as "-".
  rows.AddShown("name", "");
  rows.EndRow();
  EXPECT_EQ(rows.size(), 2u);
  std::string out;
  ASSERT_TRUE(emitTable(rows, "", {}, Terminal{}, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  }));
  EXPECT_EQ(out,
            "╭────┬──────╮\n"
            "│ Id │ Name │\n"
            "├────┼──────┤\n"
            "│ 1  │ a\\tb │\n"
            "│ -  │      │\n"
            "╰────┴──────╯\n");
}

// A cell far wider than a chunk of output, drawn in pieces: rules, padding
// and text come out as one table, plain and in colour.
TEST(Render, CellsWiderThanAChunk) {
  // The first text is 200,000 bytes for 100,000 columns, the second 210,000 bytes for 140,000
  // columns, so neither bytes nor characters can stand in for the width.
  std::string e, wide;
  for (int i = 0; i < 100000; ++i) e += "é";
  for (int i = 0; i < 70000; ++i) wide += "漢";  // 140000 columns
  auto times = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string b = "\x1b[34m", h = "\x1b[1;95m", i = "\x1b[3m", r = "\x1b[0m";
  for (bool color : {false, true}) {
    Table t;
    t.color = color;
    t.title = "T";
    t.header = {"id", "name"};
    t.rows = {{"1", e + "\n" + wide}};
    // Borders, header text and title are coloured and reset piece by piece; body cells and line
    // ends carry no codes.
    auto paint = [&](std::string_view code, std::string_view s) {
      return color ? std::string(code) + std::string(s) + r : std::string(s);
    };
    const std::string bar = paint(b, "│");
    // The title spans the id text (2), the separator with its padding (3) and the name text (w),
    // so w + 5 in all, and w + 4 beside the single "T". In colour half of that goes to the left,
    // 70,002 columns; plain, none does.
    const size_t w = 140000, space = w + 4, left = color ? space / 2 : 0;
    const std::string want = paint(b, "╭" + times("─", w + 7) + "╮") + "\n" + bar + " " +
                             paint(i, std::string(left, ' ') + "T" + std::string(space - left, ' ')) + " " + bar +
                             "\n" + paint(b, "├────┬" + times("─", w + 2) + "┤") + "\n" + bar + " " + paint(h, "Id") +
                             " " + bar + " " + paint(h, "Name" + std::string(w - 4, ' ')) + " " + bar + "\n" +
                             paint(b, "├────┼" + times("─", w + 2) + "┤") + "\n" + bar + " 1  " + bar + " " + e +
                             std::string(w - 100000 + 1, ' ') + bar + "\n" + bar + "    " + bar + " " + wide + " " +
                             bar + "\n" + paint(b, "╰────┴" + times("─", w + 2) + "╯") + "\n";
    const std::string got = Render(t);
    // The sizes are compared first, as they give a readable hint when the long texts differ.
    EXPECT_EQ(got.size(), want.size()) << color;
    EXPECT_TRUE(got == want) << color;  // too long to print
  }
}

TEST(Render, PlainLayout) {
  Table t;
  t.header = {"name", "id"};
  t.rows = {{"a", "1"}, {"bbb", "22"}};
  EXPECT_EQ(Render(t),
            "╭──────┬────╮\n"
            "│ Name │ Id │\n"
            "├──────┼────┤\n"
            "│ a    │ 1  │\n"
            "│ bbb  │ 22 │\n"
            "╰──────┴────╯\n");
}

// The wide text makes the first column 4 wide, and the second stays at 1: the minimum of 4 belongs
// to squeezing, not to drawing.
TEST(Render, TitleRowAndWideText) {
  Table t;
  t.title = "Items";
  t.header = {"k", "v"};
  t.rows = {{"漢字", "x"}};
  EXPECT_EQ(Render(t),
            "╭──────────╮\n"
            "│ Items    │\n"
            "├──────┬───┤\n"
            "│ K    │ V │\n"
            "├──────┼───┤\n"
            "│ 漢字 │ x │\n"
            "╰──────┴───╯\n");
}

// The title needs 6 columns and the only column has 5, so that column is widened and the rules
// stay straight.
TEST(Render, TitleWiderThanColumnsWidensTheLast) {
  Table t;
  t.title = "Groups";
  t.header = {"group"};
  t.rows = {{"a"}};
  EXPECT_EQ(Render(t),
            "╭────────╮\n"
            "│ Groups │\n"
            "├────────┤\n"
            "│ Group  │\n"
            "├────────┤\n"
            "│ a      │\n"
            "╰────────╯\n");
}

TEST(Render, MultiLineCellsAndMaximumWidths) {
  Table t;
  t.header = {"description", "n"};
  t.rows = {{"one\ntwo words", "1"}};
  // A maximum of 0 means no limit. The 6 applies to the header and to each line of a cell
  // separately: "one" stays whole, "two words" is snipped. The shorter cell beside it is filled up
  // with blank lines.
  t.maxWidths = {6, 0};
  EXPECT_EQ(Render(t),
            "╭────────┬───╮\n"
            "│ Descr… │ N │\n"
            "├────────┼───┤\n"
            "│ one    │ 1 │\n"
            "│ two w… │   │\n"
            "╰────────┴───╯\n");
}

TEST(Render, TerminalColours) {
  Table t = newStyledTable(Terminal{true, 80});
  t.title = "T";
  t.header = {"ab", "cd"};
  t.rows = {{"x", "y"}};
  const std::string b = "\x1b[34m", h = "\x1b[1;95m", i = "\x1b[3m", r = "\x1b[0m";
  // The title is centred in 7 columns, 2 + 3 + 2, with its padding inside the italic codes.
  // Newlines stand outside the colour codes, so no colour runs on into the next line.
  EXPECT_EQ(Render(t), b + "╭─────────╮" + r + "\n" + b + "│" + r + " " + i + "   T   " + r + " " + b + "│" + r + "\n" +
                           b + "├────┬────┤" + r + "\n" + b + "│" + r + " " + h + "Ab" + r + " " + b + "│" + r + " " +
                           h + "Cd" + r + " " + b + "│" + r + "\n" + b + "├────┼────┤" + r + "\n" + b + "│" + r +
                           " x  " + b + "│" + r + " y  " + b + "│" + r + "\n" + b + "╰────┴────╯" + r + "\n");
  EXPECT_FALSE(newStyledTable(Terminal{false, 80}).color);
}

}  // namespace
}  // namespace zrk::output
