/*
 * Renders the same values by different routes and compares the text, checking that tables, JSON,
 * notices and messages from a Formatter agree whatever form the input takes. A Formatter writes
 * results to its out sink and the empty-list notice to err; StringSink captures both, while other
 * sinks refuse writes or keep them apart. Lists pass through ListRows, whose cells may come from
 * encoded text or straight from a json::Writer, so both are dumped and compared. The last tests
 * leave the string sinks for real descriptors: pipes, a full device, standard output and a
 * pseudo-terminal, whose state they restore or close themselves.
 */
#include "internal/output/output.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/gostr.hpp"
#include "core/json/elements.hpp"
#include "core/json/value.hpp"
#include "internal/output/table.hpp"

namespace zrk::output::test {

// The members stand in a different order here (ID first) than in the json::Record below (title
// first), so the JSON tests can tell record order from declaration order.
struct Ticket {
  int64_t ID = 0;
  std::string Title{};
  std::string Status{};
  double Score = 0;
  std::vector<std::string> Tags{};
  std::optional<std::string> Note{};
};

// Members of every form a record can write.
struct Odd {
  std::string S{};
  json::RawMessage Raw{};
  json::Value Any{};
  std::optional<std::string> Opt{};
  std::map<std::string, int> M{};
};

}  // namespace zrk::output::test

// A specialisation of zrk::json::Record must be declared in a namespace that encloses the
// template, which is why zrk::output::test is closed before it and opened again afterwards. It
// must also come before the first use of the type as a record.
template <>
struct zrk::json::Record<zrk::output::test::Odd> {
  using T = zrk::output::test::Odd;
  static constexpr auto fields =
      std::make_tuple(json::Field("s", &T::S), json::Field("raw", &T::Raw, json::OmitEmpty),
                      json::Field("any", &T::Any), json::Field("opt", &T::Opt), json::Field("m", &T::M));
};

template <>
struct zrk::json::Record<zrk::output::test::Ticket> {
  using T = zrk::output::test::Ticket;
  // This order is what JSON output keeps; tables sort the names instead. With OmitEmpty an unset
  // note leaves no key at all, so the expected texts below have no "note" and a list without notes
  // has no such column.
  static constexpr auto fields = std::make_tuple(
      json::Field("title", &T::Title), json::Field("id", &T::ID), json::Field("status", &T::Status),
      json::Field("score", &T::Score), json::Field("tags", &T::Tags), json::Field("note", &T::Note, json::OmitEmpty));
};

namespace zrk::output::test {
namespace {

// The text has no prefix here, so the "writing output: " seen in the failure test must come from
// the Formatter.
class FailingSink final : public Sink {
 public:
  Status Write(std::string_view) override { return Fail("broken pipe"); }
};

// The Formatter from Make points at this fixture's sinks, so the fixture must outlive it. The
// sinks append: several renders on one fixture give one joined text, unless a test clears it in
// between. The default Terminal{} yields plain tables without colour.
struct Fixture {
  StringSink out, err;
  Formatter Make(bool json, Terminal term = {}) {
    return Formatter{.JSON = json, .out = &out, .err = &err, .terminal = term};
  }
};

// Lines of a text without its escape sequences.
std::vector<std::string> VisibleLines(const std::string& s) {
  // Starts with one empty line so that back() is valid before the first character.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    // Skips up to the 'm' that ends a colour sequence, and the loop's own ++i then steps past it.
    // Other kinds of escape sequence would swallow text up to the next 'm', so this suits colour
    // codes alone.
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
    } else if (s[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += s[i];
    }
  }
  // The text is expected to end in a newline, which has just opened an empty line; that one is
  // dropped. Text without a final newline would lose its last line here.
  lines.pop_back();
  return lines;
}

// A null pointer, an empty vector, an unset optional, an empty List and a null document must not
// show as "null", so that a reader of the JSON gets a list in each case. The notice for empty
// lists stays away too.
TEST(RenderList, JSONOfNothingIsAnEmptyList) {
  Fixture fx;
  auto f = fx.Make(true);
  ASSERT_TRUE(f.RenderList(nullptr, "Teams"));
  ASSERT_TRUE(f.RenderList(std::vector<Ticket>{}, "Teams"));
  ASSERT_TRUE(f.RenderList(std::optional<std::vector<Ticket>>{}, "Teams"));
  ASSERT_TRUE(f.RenderList(List{}, "Teams"));
  ASSERT_TRUE(f.RenderList(json::Value(), "Teams"));
  EXPECT_EQ(fx.out.text, "[]\n[]\n[]\n[]\n[]\n");
  EXPECT_EQ(fx.err.text, "");
}

TEST(RenderList, JSONKeepsRecordOrderAndEscapes) {
  Fixture fx;
  Ticket t{.ID = 7, .Title = "<b> & c", .Status = "open", .Score = 2.5, .Tags = {"x"}};
  // The preferred column "id" has no effect on JSON: title still comes first, as in the record.
  ASSERT_TRUE(fx.Make(true).RenderList(std::vector<Ticket>{t}, "Tickets", {"id"}));
  EXPECT_EQ(fx.out.text,
            "[\n"
            "  {\n"
            "    \"title\": \"\\u003cb\\u003e \\u0026 c\",\n"
            "    \"id\": 7,\n"
            "    \"status\": \"open\",\n"
            "    \"score\": 2.5,\n"
            "    \"tags\": [\n"
            "      \"x\"\n"
            "    ]\n"
            "  }\n"
            "]\n");
  // The sink appends, so the first document has to go before the second is compared.
  fx.out.text.clear();
  // A Map is sorted by key, so "a" precedes "b" although "b" is given first. An empty Strings is
  // written as [] rather than null.
  ASSERT_TRUE(fx.Make(true).RenderList(std::vector<Map>{{{"b", 1}, {"a", Strings{}}}}, "Rows"));
  EXPECT_EQ(fx.out.text, "[\n  {\n    \"a\": [],\n    \"b\": 1\n  }\n]\n");
}

// A walk of a document's elements is shown as the document is, as a table
// (whatever kinds its elements are) and with --json.
TEST(RenderList, AWalkOfADocumentsElementsShowsAsTheDocument) {
  // The texts cover an empty list, nested values with an escape character and a very large number,
  // elements that are not objects, and objects whose keys differ from one another.
  const std::string docs[] = {
      "[]",
      R"([{"id":"a","n":1,"e":"","z":null,"l":[1,"x"],"o":{"k":true}},{"id":"\u001b[31mb","w":1.5e300}])",
      R"([1,{"id":"a"},null,"s",[2],{}])",
      R"([{"b":2,"a":1},{"c":"<&>"},{"a":"only"}])",
  };
  for (const auto& text : docs) {
    SCOPED_TRACE(text);
    const json::Value doc = *json::Parse(text);
    for (bool asJSON : {false, true}) {
      Fixture whole, walked;
      ASSERT_TRUE(whole.Make(asJSON).RenderList(doc, "Teams", {"id"}));
      // The callback receives a mutable reference, while doc is const, so the loop copies each
      // element. An error from the callback ends the walk at once and is handed back. The lambda
      // refers to doc, which therefore must live until the render is done.
      json::Elements<json::Value> elements([&](json::FunctionRef<Status(json::Value&)> each) -> Status {
        for (json::Value e : doc)
          if (auto s = each(e); !s) return s;
        return {};
      });
      ASSERT_TRUE(walked.Make(asJSON).RenderList(std::move(elements), "Teams", {"id"}));
      EXPECT_EQ(walked.out.text, whole.out.text);
      EXPECT_EQ(walked.err.text, whole.err.text);
    }
  }
}

TEST(RenderList, NoRowsIsANoticeOnStandardError) {
  struct Case {
    std::string title;
    std::function<Status(const Formatter&, std::string_view)> render;
  };
  const Case cases[] = {
      {"Profiles", [](const Formatter& f, std::string_view t) { return f.RenderList(List{}, t); }},
      {"Support Tickets",
       [](const Formatter& f, std::string_view t) { return f.RenderList(std::vector<Ticket>{}, t); }},
      {"Team Members", [](const Formatter& f, std::string_view t) { return f.RenderList(nullptr, t); }},
      // no element is a map
      {"Items",
       [](const Formatter& f, std::string_view t) {
         return f.RenderList(List{1, "x"}, t);
       }},
      // a single record is not a list
      {"Items", [](const Formatter& f, std::string_view t) { return f.RenderList(Ticket{}, t); }},
  };
  for (const auto& c : cases) {
    Fixture fx;
    // Success is expected although nothing was shown: an empty list is no error, and standard
    // output stays empty so that a pipe receives nothing.
    ASSERT_TRUE(c.render(fx.Make(false), c.title));
    EXPECT_EQ(fx.out.text, "");
    EXPECT_EQ(fx.err.text, "No " + gostr::ToLower(c.title) + " found.\n");
  }
  Fixture fx;
  // The loop builds its expected text with gostr::ToLower; this one is spelled out, so it does not
  // depend on that function.
  ASSERT_TRUE(fx.Make(false).RenderList(List{}, "Support Tickets"));
  EXPECT_EQ(fx.err.text, "No support tickets found.\n");
}

TEST(RenderList, ColumnOrderHeadersAndCells) {
  Fixture fx;
  // The preferred columns come first, even "owner", which no row has and which therefore shows
  // "-". Then "id" goes ahead of the rest, which follow in alphabetical order: alpha, zeta. The
  // string element has no keys and gives no row.
  List rows{Map{{"name", "a"}, {"zeta", 1}, {"id", "x"}, {"alpha", true}}, "not a row"};
  ASSERT_TRUE(fx.Make(false).RenderList(rows, "Things", {"name", "owner"}));
  EXPECT_EQ(fx.out.text,
            "╭──────────────────────────────────╮\n"
            "│ Things                           │\n"
            "├──────┬───────┬────┬───────┬──────┤\n"
            "│ Name │ Owner │ Id │ Alpha │ Zeta │\n"
            "├──────┼───────┼────┼───────┼──────┤\n"
            "│ a    │ -     │ x  │ yes   │ 1    │\n"
            "╰──────┴───────┴────┴───────┴──────╯\n");
  EXPECT_EQ(fx.err.text, "");
}

TEST(RenderList, RecordsAndHandlerRowsShowTheirOwnForms) {
  Fixture fx;
  auto f = fx.Make(false);
  // SDK records go through JSON: the list of tags becomes a JSON list
  ASSERT_TRUE(f.RenderList(std::vector<Ticket>{{.ID = 7, .Title = "t", .Score = 3, .Tags = {"a", "b"}}}, "T"));
  // handler rows keep their plain values
  ASSERT_TRUE(f.RenderList(std::vector<Map>{{{"tags", Strings{"a", "b"}}, {"score", 2.5}, {"id", 7}}}, "T"));
  auto lines = VisibleLines(fx.out.text);
  // Each table takes seven lines: top rule, title, rule, header, rule, one row, bottom rule. The
  // second table thus starts at index 7, with its header at 10 and its row at 12.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[3], "│ Id │ Title │ Status │ Score │ Tags      │");
  // The double 3 went through JSON and came back as a whole number, so it shows as 3, while 2.5
  // shows with two decimals as 2.50 in the second table. The empty status shows as "-".
  EXPECT_EQ(lines[5], "│ 7  │ t     │ -      │ 3     │ [\"a\",\"b\"] │");
  EXPECT_EQ(lines[10], "│ Id │ Score │ Tags  │");
  EXPECT_EQ(lines[12], "│ 7  │ 2.50  │ [a b] │");
}

// Keeps each write; fails every write from number `failFrom` (counted from 1) on.
class ChunkSink final : public Sink {
 public:
  explicit ChunkSink(size_t failFrom = 0) : failFrom_(failFrom) {}
  Status Write(std::string_view data) override {
    // Refused writes are not kept, so chunks.size() + 1 is the number of the present write. With
    // failFrom 2 the first write gives 1 and is kept; the second gives 2 and is refused, as are
    // later ones, because the count stays at 1. Zero means no failure.
    if (failFrom_ != 0 && chunks.size() + 1 >= failFrom_) return Fail("broken pipe");
    chunks.emplace_back(data);
    return {};
  }
  std::vector<std::string> chunks;

 private:
  size_t failFrom_;
};

TEST(RenderList, LongListsOfRecordsAreWrittenInChunksAsTheirDocument) {
  std::vector<Ticket> tickets;
  for (int i = 0; i < 1000; ++i) {  // some 90 kB of table
    // The fields vary with different periods (7, 2 and 5), so tabs, wide characters, empty
    // statuses and absent notes meet in many combinations, and the widths vary from row to row.
    tickets.push_back({.ID = i,
                       .Title = i % 7 == 0 ? "tab\there 漢字" : fmt::format("ticket {}", i),
                       .Status = i % 2 ? "open" : "",
                       .Score = i / 3.0,
                       .Tags = {"a"},
                       .Note = i % 5 ? std::optional<std::string>("n") : std::nullopt});
  }
  auto text = json::TryEncode(tickets);
  ASSERT_TRUE(text);
  auto doc = json::Parse(*text);
  ASSERT_TRUE(doc);
  StringSink want, err;
  // The expected table takes the detour through encoded and parsed text. The extra parentheses are
  // needed because the macro would otherwise split its argument at the commas inside the braces.
  ASSERT_TRUE((Formatter{.out = &want, .err = &err, .terminal = Terminal{}}.RenderList(*doc, "Tickets")));

  ChunkSink got;
  ASSERT_TRUE((Formatter{.out = &got, .err = &err, .terminal = Terminal{}}.RenderList(tickets, "Tickets")));
  // Without this check the comparison below would also pass if the table were written in one
  // piece.
  EXPECT_GT(got.chunks.size(), 1u);
  std::string joined;
  for (const auto& p : got.chunks) joined += p;
  EXPECT_EQ(joined, want.text);
  EXPECT_EQ(err.text, "");

  // The first refused chunk ends the table with the write error.
  ChunkSink refusing(2);
  Status st = Formatter{.out = &refusing, .err = &err, .terminal = Terminal{}}.RenderList(tickets, "Tickets");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "writing output: broken pipe");
  // One kept chunk shows that the first write went out before the second was refused; the part
  // already written is not taken back.
  EXPECT_EQ(refusing.chunks.size(), 1u);
}

// Every row's cells under every column, and whether the element was taken.
std::string Dump(const ListRows& rows, bool taken) {
  // The taken flag is part of the text, so two dumps are equal only if both routes also agree on
  // whether the element makes a row.
  std::string out = taken ? "taken\n" : "refused\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const auto& col : rows.Columns({})) {
      // The {:?} form quotes and escapes the cell, which keeps an empty cell ("") apart from a
      // missing one (none) and makes control characters visible in a failure message.
      auto cell = rows.Cell(r, rows.Key(col));
      out += fmt::format("{}={} ", col, cell ? fmt::format("{:?}", *cell) : "none");
    }
    out += "\n";
  }
  return out;
}

// A record's members handed over as written give the cells its text gives.
TEST(AddRecord, MembersAsWrittenShowWhatTheTextShows) {
  // The strings hold ill-formed UTF-8, escape codes, characters JSON may escape, and sequences cut
  // off at the end; Raw holds valid JSON of several kinds, nothing, and text that is not JSON.
  const std::vector<Odd> odds = {
      {},
      {.S = "plain", .Raw = {R"("raw text")"}, .Any = 3, .Opt = "o", .M = {{"k", 1}}},
      {.S = "bad \xff\xc3 utf-8", .Raw = {R"({"x":[1,2]})"}, .Any = json::Value::array({1, "a"})},
      {.S = "\x1b[31mred\x1b[0m\ttab", .Raw = {"2.50"}, .Any = {{"b", nullptr}, {"a", 1.5}}},
      {.S = "<&> \u2028 漢字", .Raw = {"null"}, .Any = "", .Opt = ""},
      {.S = "", .Raw = {"not json"}, .Any = true},
      // cut short: within the first eight bytes, and past the last eight
      {.S = "a\xc3", .Opt = "\xe2\x82"},
      {.S = "sixteen bytes and then\xe2\x82", .Opt = "\xf0\x9f\x98\x80 fine, then \xed\xa0\x80"},
  };
  for (const auto& o : odds) {
    ListRows viaText, viaMembers;
    // One route encodes the record to JSON text first, the other lets the record write its members
    // into the row directly. The text route sets the expectation.
    const bool text = detail::AddRecord(viaText, json::TryEncode(o));
    const bool members = detail::AddRecord(viaMembers, [&](json::Writer& w) { json::Write(w, o); });
    EXPECT_EQ(Dump(viaMembers, members), Dump(viaText, text)) << o.S;
  }

  // Elements that are no record, or a null one, take the text's way.
  auto doc = json::Parse(R"([{"id":1,"n":{"a":[]}},null,2,"s",[1],{}])");
  ASSERT_TRUE(doc);
  for (const auto& e : *doc) {
    ListRows viaText, viaMembers;
    const bool text = detail::AddRecord(viaText, json::TryEncode(e));
    const bool members = detail::AddRecord(viaMembers, [&](json::Writer& w) { w.Any(e); });
    EXPECT_EQ(Dump(viaMembers, members), Dump(viaText, text)) << e.dump();
  }
  ListRows raw;
  // An object written through w.Raw arrives as one piece of text instead of member by member, and
  // must still be split into cells.
  EXPECT_TRUE(detail::AddRecord(raw, [](json::Writer& w) { w.Raw(R"({"id":"r"})"); }));
  EXPECT_EQ(Dump(raw, true), "taken\nid=\"r\" \n");
}

// The address space the process has mapped now, in bytes.
size_t MappedBytes() {
  // The first number in statm is the total program size in pages, hence the multiplication by the
  // page size. If it cannot be read, pages stays 0.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Whether `fn` succeeds in a child whose address space may grow by `room`
// at most: a reservation beyond it fails there (or ends the child).
bool SucceedsWithin(size_t room, const std::function<bool()>& fn) {
  // The limit is set in a child process, since a lowered hard limit could not be raised again by
  // an ordinary process and would hamper the tests that follow.
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes output buffers inherited from the parent. Code 1 means fn returned false, 2 that an
  // allocation failed, 3 that the limit could not be set; the caller sees plain false for these.
  if (pid == 0) {
    const rlimit limit{MappedBytes() + room, MappedBytes() + room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      ::_exit(fn() ? 0 : 1);
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    }
  }
  int ws = 0;
  return ::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

TEST(RenderList, AFirstRecordOfManyMembersDoesNotSizeTheOthers) {
  // 5,000 members, then 10,000 records of two: well under a megabyte of
  // cells, but 1.2 GB when every record is taken to be like the first.
  json::Value first = json::Value::object();
  // 5,000 columns times 10,001 rows would be some 50 million cells, nearly all of them empty.
  for (int i = 0; i < 5000; ++i) first[fmt::format("member{:04}", i)] = "v";
  json::Value doc = json::Value::array({first});
  std::vector<json::Value> records = {first};
  for (int i = 0; i < 10000; ++i) {
    doc.push_back({{"id", "i"}, {"name", "n"}});
    records.push_back({{"id", "i"}, {"name", "n"}});
  }
  // The same data once as one document and once as a vector of values, as ToListRows takes the two
  // by different overloads or instantiations.
  const struct {
    const char* what;
    std::function<ListRows()> rows;
  } cases[] = {
      {"document", [&] { return detail::ToListRows(doc); }},
      {"records", [&] { return detail::ToListRows(records); }},
  };
  for (const auto& c : cases) {
    // Both inputs exist before the fork and so count as already mapped; the 512 MiB of room is for
    // the rows built inside the lambda. It lies far above what the real cells need and below the
    // 1.2 GB of the full grid.
    EXPECT_TRUE(SucceedsWithin(size_t{512} << 20, [&] {
      const ListRows rows = c.rows();
      // Index 10000 is the last row, as the wide record takes index 0. Reading it shows that
      // "name", first seen after 5,000 other keys, is still found.
      return rows.size() == 10001 && rows.Cell(10000, rows.Key("name")) == "n";
    })) << c.what;
  }
}

TEST(RenderList, JSONDocumentsKeepTheirMaps) {
  Fixture fx;
  auto doc = json::Parse(R"([{"id":1,"nested":{"a":1}},2,{"id":2.5}])");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(fx.Make(false).RenderList(*doc, "Docs"));
  auto lines = VisibleLines(fx.out.text);
  // Five lines of head, two rows and the bottom rule: the bare 2 in the middle of the document
  // makes no row.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], "│ 1    │ {\"a\":1} │");
  EXPECT_EQ(lines[6], "│ 2.50 │ -       │");
}

// One row with natural widths 36, 40, 10, 8 and 30, together 124. Borders and padding of five
// columns add 16, so the unfitted table is 140 columns wide.
std::vector<Map> WideRows() {
  return {{{"a", std::string(36, 'a')},
           {"b", std::string(40, 'b')},
           {"c", std::string(10, 'c')},
           {"d", std::string(8, 'd')},
           {"e", std::string(30, 'e')}}};
}

TEST(RenderList, FitsTheTerminalWidth) {
  Fixture fx;
  ASSERT_TRUE(fx.Make(false, Terminal{true, 80}).RenderList(WideRows(), "Wide"));
  EXPECT_NE(fx.out.text.find("\x1b["), std::string::npos);
  auto lines = VisibleLines(fx.out.text);
  ASSERT_EQ(lines.size(), 7u);
  // At 80 columns the frame leaves 64. The columns of 10 and 8 are kept, and the remaining 46 are
  // shared by three at 15 each: 14 letters and the ellipsis. The lines come out 79 wide, one short
  // of the limit.
  EXPECT_EQ(lines[5], "│ " + std::string(14, 'a') + "… │ " + std::string(14, 'b') + "… │ " + std::string(10, 'c') +
                          " │ " + std::string(8, 'd') + " │ " + std::string(14, 'e') + "… │");
  for (const auto& l : lines) EXPECT_LE(DisplayWidth(l), 80) << l;
  // the title is centred
  EXPECT_EQ(lines[1], "│" + std::string(36, ' ') + "Wide" + std::string(37, ' ') + "│");
}

TEST(RenderList, RedirectedOutputIsNeitherColouredNorFitted) {
  Fixture fx;
  ASSERT_TRUE(fx.Make(false, Terminal{false, 80}).RenderList(WideRows(), "Wide"));
  EXPECT_EQ(fx.out.text.find('\x1b'), std::string::npos);
  EXPECT_EQ(fx.out.text.find("…"), std::string::npos);
  EXPECT_NE(fx.out.text.find(std::string(40, 'b')), std::string::npos);
  // Here rfind with position 0 is a test for the start of the line: without a terminal the title
  // stands at the left instead of centred.
  EXPECT_EQ(VisibleLines(fx.out.text)[1].rfind("│ Wide  ", 0), 0u);
}

TEST(RenderGet, FieldValueTable) {
  Fixture fx;
  // Rows follow the map's sorted keys. Field names get spaces for '_' and '-' but keep their case,
  // unlike the column headers of a list, and the empty value shows as "-".
  Map rec{{"profile", "default"}, {"oidc_max_poll_time", 30}, {"userEmail", "u@x"}, {"corvane-url", ""}};
  ASSERT_TRUE(fx.Make(false).RenderGet(rec, "Configuration"));
  EXPECT_EQ(fx.out.text,
            "╭──────────────────────────────╮\n"
            "│ Configuration                │\n"
            "├────────────────────┬─────────┤\n"
            "│ Field              │ Value   │\n"
            "├────────────────────┼─────────┤\n"
            "│ corvane url        │ -       │\n"
            "│ oidc max poll time │ 30      │\n"
            "│ profile            │ default │\n"
            "│ userEmail          │ u@x     │\n"
            "╰────────────────────┴─────────╯\n");
}

// The field/value table as the general renderer draws it from the record's
// map: what a get printed before it was drawn in chunks.
std::string KeyValueAsTable(const Map& record, std::string_view title, const Terminal& term) {
  Table t = newStyledTable(term);
  t.title = std::string(title);
  t.header = {"Field", "Value"};
  for (const auto& [k, v] : record) t.rows.push_back({ShowControls(formatHeader(k)), ShowControls(formatValue(v))});
  return Render(t);
}

TEST(RenderGet, DrawsWhatTheGeneralRendererDraws) {
  // The combining accent takes no column of its own, so "é" written as two code points is one
  // column wide, while the wide characters take two each.
  const std::string wide = "漢字かな", combining = "e\u0301te\u0301";
  // The "c1" value is split after \x9b because a hex escape takes as many hex digits as follow,
  // and would otherwise absorb the 3 and the 1.
  const Map maps[] = {
      {},
      {{"a", "b"}},
      {{"name", ""}, {"null", nullptr}, {"n", 3}, {"x", 1.5}, {"ok", true}},
      {{"description", "one\ntwo lines\n\nand more"}, {"id", "1"}},
      {{wide, wide + wide}, {"ascii", std::string(300, 'x')}, {"e", combining}},
      {{"ctl\x1b", "tab\there\x7f"},
       {"c1",
        "\xc2\x9b"
        "31m"},
       {"bad", "\xff\xfe"}},
      {{"list", List{1, "a", nullptr}}, {"map", Map{{"k", "v"}}}, {"strings", Strings{"x", "y"}}},
      {{"first_key", std::string(5000, 'w')}, {"z", "short"}},  // a wide first row
  };
  const Terminal terms[] = {Terminal{}, Terminal{true, 80}, Terminal{true, 20}};
  for (const auto& term : terms) {
    for (const std::string title : {"", "Record", "A title wider than any of the columns below it"}) {
      for (const auto& m : maps) {
        Fixture fx;
        ASSERT_TRUE(fx.Make(false, term).RenderGet(m, title));
        EXPECT_EQ(fx.out.text, KeyValueAsTable(m, title, term)) << title;
        // the same record as a document
        const json::Value doc = json::Parse(json::Encode(Value(m))).value();
        Fixture fromDoc;
        ASSERT_TRUE(fromDoc.Make(false, term).RenderGet(doc, title));
        EXPECT_EQ(fromDoc.out.text, KeyValueAsTable(*detail::ToRecord(doc), title, term)) << title;
      }
    }
    // records, their members taken as written
    const Ticket tickets[] = {{},
                              {.ID = 7, .Title = "漢字 title", .Status = "", .Score = 2.5, .Tags = {"a", "b"}},
                              {.ID = -1, .Title = "multi\nline", .Note = "x\ty"}};
    for (const auto& t : tickets) {
      Fixture fx;
      ASSERT_TRUE(fx.Make(false, term).RenderGet(t, "Ticket"));
      EXPECT_EQ(fx.out.text, KeyValueAsTable(*detail::ToRecord(t), "Ticket", term));
      Fixture created;
      ASSERT_TRUE(created.Make(false, term).RenderCreate(t, "Ticket", ""));
      // An empty message stands for the default "... created successfully", and the table after it
      // has no title row, hence the "" passed to the general renderer.
      EXPECT_EQ(created.out.text, "Ticket created successfully\n" + KeyValueAsTable(*detail::ToRecord(t), "", term));
    }
    const Odd odds[] = {
        {.S = "plain", .Raw = {R"("raw text")"}, .Any = 3, .Opt = "o", .M = {{"k", 1}}},
        {.S = "bad \xff\xc3 utf-8", .Raw = {R"({"x":[1,2]})"}, .Any = json::Value::array({1, "a"})},
        {.S = "\x1b[31mred\x1b[0m\ttab", .Raw = {"2.50"}, .Any = {{"b", nullptr}, {"a", 1.5}}},
        {.S = "<&> \u2028 漢字", .Raw = {"null"}, .Any = "", .Opt = ""},
        {.S = "sixteen bytes and then\xe2\x82", .Opt = "\xf0\x9f\x98\x80 fine, then \xed\xa0\x80"},
    };
    // The * on ToRecord needs a value that does make a record, so new entries for this list must
    // encode to a JSON object.
    for (const auto& o : odds) {
      Fixture fx;
      ASSERT_TRUE(fx.Make(false, term).RenderGet(o, "Odd"));
      EXPECT_EQ(fx.out.text, KeyValueAsTable(*detail::ToRecord(o), "Odd", term)) << o.S;
    }
  }
}

TEST(RenderGet, NonRecordsPrintPlainly) {
  struct Case {
    std::function<Status(const Formatter&)> render;
    std::string out;
  };
  // Values without fields are printed on one line, without the title, and lists appear in brackets
  // separated by spaces.
  const Case cases[] = {
      {[](const Formatter& f) { return f.RenderGet("just text", "T"); }, "just text\n"},
      {[](const Formatter& f) { return f.RenderGet(std::string("s"), "T"); }, "s\n"},
      {[](const Formatter& f) { return f.RenderGet(5, "T"); }, "5\n"},
      {[](const Formatter& f) {
         return f.RenderGet(Strings{"a", "b"}, "T");
       },
       "[a b]\n"},
      {[](const Formatter& f) {
         return f.RenderGet(std::vector<int>{1, 2}, "T");
       },
       "[1 2]\n"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    ASSERT_TRUE(c.render(fx.Make(false)));
    EXPECT_EQ(fx.out.text, c.out);
  }
}

TEST(RenderGet, JSON) {
  Fixture fx;
  auto f = fx.Make(true);
  ASSERT_TRUE(f.RenderGet(Map{{"version", "1.2"}, {"a", 1}}, "Version"));
  ASSERT_TRUE(f.RenderGet(Ticket{.ID = 1}, "Ticket"));
  // The Map comes out sorted by key, the Ticket in record order. Zero and empty members are
  // written, an unset Tags as [], and just the OmitEmpty note is left out.
  EXPECT_EQ(fx.out.text,
            "{\n  \"a\": 1,\n  \"version\": \"1.2\"\n}\n"
            "{\n  \"title\": \"\",\n  \"id\": 1,\n  \"status\": \"\",\n  \"score\": 0,\n  \"tags\": []\n}\n");
}

TEST(RenderCreate, MessageThenRecord) {
  Fixture fx;
  auto f = fx.Make(false);
  ASSERT_TRUE(f.RenderCreate(Ticket{.ID = 3, .Title = "Help"}, "Support Ticket", ""));
  auto lines = VisibleLines(fx.out.text);
  // The message, three lines of head, five fields and the bottom rule. The fields are sorted by
  // name (id, score, status, tags, title), so title is at index 8 although the record writes it
  // first.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Support Ticket created successfully");
  EXPECT_EQ(lines[1], "╭────────┬───────╮");  // no title row
  EXPECT_EQ(lines[2], "│ Field  │ Value │");
  EXPECT_EQ(lines[4], "│ id     │ 3     │");
  EXPECT_EQ(lines[8], "│ title  │ Help  │");

  struct Case {
    std::function<Status(const Formatter&)> render;
    std::string out;
  };
  // An empty map and values that are not records have no fields to show, so the message stands
  // alone; a given message replaces the default one.
  const Case cases[] = {
      {[](const Formatter& f) { return f.RenderCreate(Map{}, "Team", "Team 'x' created"); }, "Team 'x' created\n"},
      {[](const Formatter& f) { return f.RenderCreate("text", "Team", ""); }, "Team created successfully\n"},
      {[](const Formatter& f) { return f.RenderUpdate(nullptr, "Team", ""); }, "Team updated successfully\n"},
      {[](const Formatter& f) { return f.RenderUpdate(List{1}, "Team", "done"); }, "done\n"},
  };
  for (const auto& c : cases) {
    Fixture fx2;
    ASSERT_TRUE(c.render(fx2.Make(false)));
    EXPECT_EQ(fx2.out.text, c.out);
  }

  Fixture js;
  ASSERT_TRUE(js.Make(true).RenderUpdate(Map{{"profile", "p"}}, "Configuration", "Configuration updated"));
  // With JSON the message is left out, which keeps the output a single document that can be
  // parsed.
  EXPECT_EQ(js.out.text, "{\n  \"profile\": \"p\"\n}\n");
}

TEST(RenderDelete, TableAndJSON) {
  Fixture fx;
  ASSERT_TRUE(fx.Make(false).RenderDelete("Profile", "Profile 'x' deleted"));
  ASSERT_TRUE(fx.Make(false).RenderDelete("Expose", ""));
  EXPECT_EQ(fx.out.text, "Profile 'x' deleted\nExpose deleted successfully\n");

  Fixture js;
  ASSERT_TRUE(js.Make(true).RenderDelete("Profile", "Profile 'x' deleted"));
  // The custom message does not appear in JSON either; a deleted resource has no record, so its
  // name and a status take that place.
  EXPECT_EQ(js.out.text, "{\n  \"resource\": \"Profile\",\n  \"status\": \"deleted\"\n}\n");
}

TEST(Formatter, WriteFailuresAreReported) {
  FailingSink bad;
  StringSink err;
  for (bool json : {false, true}) {
    Formatter f{.JSON = json, .out = &bad, .err = &err, .terminal = Terminal{}};
    // One Formatter serves all six calls, so a failed write must not keep the next call from
    // reporting its own failure.
    std::vector<Status> results{
        f.RenderList(List{Map{{"id", 1}}}, "T"), f.RenderGet(Map{{"id", 1}}, "T"),  f.RenderGet("text", "T"),
        f.RenderCreate(Map{}, "Team", ""),       f.RenderUpdate(Map{}, "Team", ""), f.RenderDelete("Team", ""),
    };
    for (const auto& r : results) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "writing output: broken pipe");
    }
  }
  // the empty-list notice is no result: a lost notice does not fail the command
  Formatter f{.JSON = false, .out = &bad, .err = &bad, .terminal = Terminal{}};
  EXPECT_TRUE(f.RenderList(List{}, "Teams"));
}

TEST(FdSink, ReportsWriteErrors) {
  // Writes to this device fail as if the disk were full. Where it does not exist, the part is
  // passed over.
  int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    FdSink s(full);
    auto r = s.Write("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no space left on device");
    ::close(full);
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignored,
  // it turns the write into an ordinary error that the sink can report.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  StringSink unused;
  FdSink s(fds[1]);
  Formatter f{.JSON = true, .out = &s, .err = &unused, .terminal = Terminal{}};
  auto r = f.RenderDelete("Team", "");
  // Restored before the assertions, as a failed one returns from the test and would leave the
  // signal ignored for the others.
  std::signal(SIGPIPE, old);
  ::close(fds[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "writing output: broken pipe");
}

TEST(Stdout, KeepsTheOrderOfBufferedOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Anything still buffered must reach the real output now, or it would end up in the pipe and in
  // the compared text.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  std::fputs("first ", stdout);
  std::cout << "second ";
  // The two pieces before may still sit in a buffer, while this one goes through the sink. The
  // order holds only if the sink lets the buffered text out first.
  auto r = Stdout().Write("third\n");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  // Checked after standard output is back in place, so that a failure message does not go into the
  // pipe. By then the write ends are closed as well, so the read below cannot wait for more data.
  ASSERT_TRUE(r);
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "first second third\n");
}

TEST(ProbeTerminal, WidthFromTheTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Terminal t = ProbeTerminal(fds[1]);
  // A pipe is no terminal and has no size, so the width falls back to 80.
  EXPECT_FALSE(t.isTerminal);
  EXPECT_EQ(t.width, 80);
  ::close(fds[0]);
  ::close(fds[1]);

  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  // The slave side can be opened after grantpt and unlockpt have succeeded.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // A terminal may report 0 columns when its size was not set; it still counts as a terminal, but
  // gets the width of 80.
  for (unsigned short cols : {132, 0}) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = 24;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
    t = ProbeTerminal(slave);
    EXPECT_TRUE(t.isTerminal);
    EXPECT_EQ(t.width, cols == 0 ? 80 : 132);
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace zrk::output::test
