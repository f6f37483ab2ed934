// The walk of a list's records: each record handed on, all of them, some of
// them, and the failures of the walk and of what takes the records.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/elements.hpp"

namespace zrk::json {
namespace {

struct Rec {
  std::string name;
  std::vector<std::string> tags;
};

}  // namespace

template <>
struct Record<Rec> {
  static constexpr auto fields = std::make_tuple(Field("name", &Rec::name), Field("tags", &Rec::tags));
};

namespace {

// A walk of the records named, read one at a time; one named "fail" is a
// failure of the walk there, its text "reading <name before>: broken".
Elements<Rec> walkOf(std::vector<std::string> names, int* read = nullptr) {
  return Elements<Rec>([names, read](FunctionRef<Status(Rec&)> each) -> Status {
    for (const auto& n : names) {
      if (n == "fail") return Fail("reading the page: broken");
      Rec r{n, {n, n}};
      if (read) ++*read;
      // (a walker may wrap what fails under it: the function's own failure
      // is given as it was)
      if (auto s = each(r); !s) return WrapFail("reading the page", s.error());
    }
    return {};
  });
}

std::vector<std::string> namesOf(const std::vector<Rec>& recs) {
  std::vector<std::string> out;
  for (const auto& r : recs) out.push_back(r.name);
  return out;
}

TEST(Elements, EachAllAndWhere) {
  std::vector<std::string> seen;
  ASSERT_TRUE(walkOf({"a", "b", "c"}).Each([&](Rec& r) -> Status {
    seen.push_back(r.name);
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

  auto all = walkOf({"a", "b", "c"}).All();
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(namesOf(*all), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ((*all)[2].tags, (std::vector<std::string>{"c", "c"}));

  // filters compose, for Each and All alike
  auto notB = [](const Rec& r) { return r.name != "b"; };
  auto notD = [](const Rec& r) { return r.name != "d"; };
  seen.clear();
  ASSERT_TRUE(walkOf({"a", "b", "c", "d"}).Where(notB).Where(notD).Each([&](Rec& r) -> Status {
    seen.push_back(r.name);
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  auto kept = walkOf({"a", "b", "c", "d"}).Where(notB).Where(notD).All();
  ASSERT_TRUE(kept);
  EXPECT_EQ(namesOf(*kept), (std::vector<std::string>{"a", "c"}));

  auto none = Elements<Rec>::Of({}).All();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Elements, FailuresAreGivenAsTheyAre) {
  // a walk that cannot start gives its error, and reads nothing
  const Elements<Rec> failed = std::unexpected(Error::New("listing things: no cluster"));
  int called = 0;
  const Status each = Elements<Rec>(failed).Each([&](Rec&) -> Status {
    ++called;
    return {};
  });
  ASSERT_FALSE(each);
  EXPECT_EQ(each.error().Text(), "listing things: no cluster");
  EXPECT_EQ(called, 0);
  auto all = Elements<Rec>(failed).All();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "listing things: no cluster");

  // the walk's failure part way, as the walker gives it, after what it read
  std::vector<std::string> seen;
  const Status partWay = walkOf({"a", "b", "fail", "c"}).Each([&](Rec& r) -> Status {
    seen.push_back(r.name);
    return {};
  });
  ASSERT_FALSE(partWay);
  EXPECT_EQ(partWay.error().Text(), "reading the page: broken");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  auto allPartWay = walkOf({"a", "fail"}).All();
  ASSERT_FALSE(allPartWay);
  EXPECT_EQ(allPartWay.error().Text(), "reading the page: broken");

  // the function's failure ends the walk as it is, whatever the walker wraps
  int read = 0;
  const Status stopped = walkOf({"a", "b", "c"}, &read).Each([&](Rec& r) -> Status {
    if (r.name == "b") return Fail("writing output: broken pipe");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "writing output: broken pipe");
  EXPECT_EQ(read, 2);
}

// Pages of records of many empty tags (a few bytes of text making a list
// block each), read as a list command reads its pages.
Elements<Rec> pagesOf(int pages) {
  std::string page = "[";
  for (int i = 0; i < 100; ++i) {
    page += std::string(i ? "," : "") + R"({"name":"r","tags":[)";
    for (int t = 0; t < 1000; ++t) page += t ? ",\"\"" : "\"\"";
    page += "]}";
  }
  page += "]";
  return Elements<Rec>([page, pages](FunctionRef<Status(Rec&)> each) -> Status {
    CountRecordsFromHere();
    for (int p = 0; p < pages; ++p) {
      std::vector<Rec> none;
      if (auto s = DecodeEach<Rec>(page, none, {}, each); !s) return s;
    }
    return {};
  });
}

// All keeps the records, charged as a decoded list's are: past the budget,
// the refusal names the records read; Each gives back what each record made
// once it is handed on, so that a walk of any length holds one record.
TEST(Elements, AllIsRefusedPastTheBudgetAndEachHoldsOneRecord) {
  {
    DecodeScope budget(std::size_t{1} << 20);
    auto all = pagesOf(6).All();
    ASSERT_FALSE(all);
    EXPECT_THAT(all.error().Text(), testing::MatchesRegex("reading the list: json: [0-9]+ records \\([0-9.]+ MiB of "
                                                          "JSON\\) would take more than [0-9.]+ MiB of memory"));
  }
  {
    DecodeScope budget(std::size_t{1} << 20);
    std::size_t seen = 0;
    const Status each = pagesOf(6).Each([&](Rec& r) -> Status {
      seen += r.tags.size() == 1000;
      return {};
    });
    ASSERT_TRUE(each) << each.error().Text();
    EXPECT_EQ(seen, 600u);
  }
}

}  // namespace
}  // namespace zrk::json
