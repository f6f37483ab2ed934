// What a list or a get costs beyond its values when one cell is long: the
// heap that rendering asks for.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "internal/output/output.hpp"
#include "testing/heap_count.hpp"

namespace zrk::output::test {

struct Named {
  std::string ID{};
  std::string Name{};
};

}  // namespace zrk::output::test

template <>
struct zrk::json::Record<zrk::output::test::Named> {
  using T = zrk::output::test::Named;
  static constexpr auto fields = std::make_tuple(json::Field("id", &T::ID), json::Field("name", &T::Name));
};

namespace zrk::output::test {
namespace {

// Counts what it is given and keeps none of it.
class CountingSink final : public Sink {
 public:
  Status Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  size_t bytes = 0;
};

// A cell of 4 MiB: long enough that what its list costs is counted in
// copies of it; a tab near its end takes the escaping way.
std::string LongName() {
  std::string s(size_t{4} << 20, 'x');
  s[s.size() - 2] = '\t';
  return s;
}

TEST(LongCell, ListsHoldItAboutOnceWhetherTableOrJSON) {
  const std::string name = LongName();
  const size_t shown = name.size() + 1;  // the tab as "\t"
  const std::vector<Map> maps = {{{"id", "1"}, {"name", name}}};
  const json::Value doc = json::Value::array({{{"id", "1"}, {"name", name}}});
  const std::vector<Named> records = {{.ID = "1", .Name = name}};

  // The table: columns of 2 and w; four rules of "─" (3 bytes each), the
  // title and header lines padded to the width, and the row. The document:
  // the cell's text and its keys.
  const size_t w = shown;
  const size_t table = 15 * w + 158, document = w + 42;
  struct Case {
    const char* name;
    bool json;
    std::function<Status(const Formatter&)> render;
  };
  const Case cases[] = {
      {"maps", false, [&](const Formatter& f) { return f.RenderList(maps, "T"); }},
      {"document", false, [&](const Formatter& f) { return f.RenderList(doc, "T"); }},
      {"records", false, [&](const Formatter& f) { return f.RenderList(records, "T"); }},
      {"maps --json", true, [&](const Formatter& f) { return f.RenderList(maps, "T"); }},
      {"document --json", true, [&](const Formatter& f) { return f.RenderList(doc, "T"); }},
      {"records --json", true, [&](const Formatter& f) { return f.RenderList(records, "T"); }},
  };
  for (const auto& c : cases) {
    CountingSink out, err;
    const Formatter f{.JSON = c.json, .out = &out, .err = &err, .terminal = Terminal{}};
    Status st;
    const size_t peak = testkit::HeapPeakOf([&] { st = c.render(f); });
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(err.bytes, 0u) << c.name;
    EXPECT_EQ(out.bytes, c.json ? document : table) << c.name;
    // the cell's text once, with some room to spare; nothing drawn is held
    EXPECT_LT(peak, shown * 3 / 2) << c.name << ": " << peak / 1024 << " KiB for a cell of " << shown / 1024 << " KiB";
  }
}

TEST(LongCell, AGetHoldsItAFewTimesAndNothingDrawn) {
  const std::string name = LongName();
  const size_t shown = name.size() + 1;  // the tab as "\t"
  const Map map = {{"id", "1"}, {"name", name}};
  const json::Value doc = {{"id", "1"}, {"name", name}};
  const Named record{.ID = "1", .Name = name};
  // Columns of 5 and w; four rules of "─" (3 bytes each), the title and
  // header lines padded to the width, and the rows.
  const size_t table = 16 * shown + 222;
  struct Case {
    const char* name;
    std::function<Status(const Formatter&)> render;
    size_t bytes;
  };
  const Case cases[] = {
      {"map", [&](const Formatter& f) { return f.RenderGet(map, "T"); }, table},
      {"document", [&](const Formatter& f) { return f.RenderGet(doc, "T"); }, table},
      {"record", [&](const Formatter& f) { return f.RenderGet(record, "T"); }, table},
      // the message's line, then the table without its title row
      {"created", [&](const Formatter& f) { return f.RenderCreate(record, "Named", ""); }, 0},
  };
  for (const auto& c : cases) {
    CountingSink out, err;
    const Formatter f{.out = &out, .err = &err, .terminal = Terminal{}};
    Status st;
    const size_t peak = testkit::HeapPeakOf([&] { st = c.render(f); });
    ASSERT_TRUE(st) << c.name;
    if (c.bytes) {
      EXPECT_EQ(out.bytes, c.bytes) << c.name;
    }
    EXPECT_GT(out.bytes, 10 * shown) << c.name;
    // the value as given, decoded and shown: a few copies, not the table
    EXPECT_LT(peak, shown * 3) << c.name << ": " << peak / 1024 << " KiB for a value of " << shown / 1024 << " KiB";
  }
}

}  // namespace
}  // namespace zrk::output::test

namespace zrk::output::test {
namespace {

// The rows' text grows a little at a time, each step charged: what the rows
// take stays within what they charged, the step that would pass the budget
// refused before it is taken.
TEST(ListRowsHeap, TheirTextTakesWhatItCharged) {
  constexpr size_t kAllowance = size_t{4} << 20;
  for (const size_t cell : {size_t{10}, size_t{100}, size_t{1000}}) {
    SCOPED_TRACE(cell);
    const std::string text(cell, 'x');
    ListRows rows;
    size_t added = 0;
    const size_t peak = testkit::HeapPeakOf([&] {
      json::DecodeScope scope(kAllowance);
      while (!rows.Over() && added < 10000000) {
        rows.AddShown("name", text);
        rows.EndRow();
        ++added;
      }
    });
    EXPECT_TRUE(rows.Over());
    EXPECT_LT(peak, json::FloorOf(kAllowance) + (size_t{64} << 10)) << added << " rows";
  }
}

}  // namespace
}  // namespace zrk::output::test
