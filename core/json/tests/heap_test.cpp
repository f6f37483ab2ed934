// What decoding an answer costs: a few times its text and an allowance at
// most, whatever its shape, where "{}" made a whole record and a text of
// small records took a hundred times its size.

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/any.hpp"
#include "core/json/value.hpp"
#include "testing/heap_count.hpp"

namespace zrk::json {
namespace {

// A record of many members, as the cluster service's are: its size whatever
// the text gives of it.
struct Wide {
  std::array<char, 1024> pad{};
  std::string Name;
};

// A record with its members, as an answer of the platform holds it.
struct Job {
  std::string UID, Name, Namespace, Owner;
  bool Suspended = false;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> Args;
  std::int64_t TTL = 0;
};

// A value kept as its text and decoded again from it, as one-of members and
// records with members of their own are.
struct Relisted {
  std::vector<Wide> Items;
};

}  // namespace

template <>
struct Record<Wide> {
  static constexpr auto fields = std::make_tuple(Field("name", &Wide::Name));
};
template <>
struct Record<Job> {
  static constexpr auto fields =
      std::make_tuple(Field("uid", &Job::UID), Field("name", &Job::Name), Field("namespace", &Job::Namespace),
                      Field("owner", &Job::Owner), Field("suspended", &Job::Suspended), Field("labels", &Job::Labels),
                      Field("args", &Job::Args), Field("ttl", &Job::TTL));
};
template <>
struct Codec<Relisted> {
  static void Encode(Writer& w, const Relisted&) { w.Null(); }
  static Status Decode(Cursor& c, Relisted& v) {
    std::string text;
    if (auto s = c.ReadRaw(text); !s) return s;
    return DecodeInto(text, v.Items);
  }
};

namespace {

// `item(i)`, joined with commas inside `open` and `close`, until the text is
// about `size` long.
std::string Repeated(std::size_t size, const char* open, const std::function<std::string(int)>& item,
                     const char* close) {
  std::string text = open;
  for (int i = 0; text.size() < size; ++i) text += (i ? "," : "") + item(i);
  return text + close;
}

// What the tests of the budget's rules give a decode in place of
// kDecodeBytes, whose hundreds of MiB they would otherwise make first.
constexpr std::size_t kAllowance = std::size_t{8} << 20;
std::size_t Budget(std::size_t text, std::size_t allowance = kAllowance) {
  // never below the floor, which stands to kDecodeBytes as it does to the allowance
  return std::max(kDecodeTimes * text + allowance, allowance / 4 * 7);
}

struct Shape {
  const char* name;
  std::string text;
  std::function<Status(std::string_view)> decode;
  const char* refused = "";  // the refusal's line, where it is refused
};

Status Parsed(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  return {};
}

template <class T>
std::function<Status(std::string_view)> Into() {
  return [](std::string_view text) {
    T out;
    return DecodeInto(text, out);
  };
}

TEST(JsonHeap, WhatWouldTakeFarMoreThanItsTextIsRefusedBeforeItIsMade) {
  constexpr std::size_t kSize = 1 << 20;
  const auto small = [](int) { return std::string(R"({"name":"n"})"); };
  // the records of a list it read, or the text alone, and the text read up
  // to the refusal, of a MiB in all
  const Shape shapes[] = {
      {"records", Repeated(kSize, "[", small, "]"), Into<std::vector<Wide>>(),
       "json: 15,873 records (0.2 MiB of JSON) would take more than 16.0 MiB of memory"},
      {"records by key",
       Repeated(
           kSize, "{", [](int i) { return fmt::format(R"("{}":{{}})", i); }, "}"),
       Into<std::map<std::string, Wide>>(), "json: decoding 0.1 MiB of JSON would take more than 16.0 MiB of memory"},
      {"lists in a value",
       Repeated(
           kSize, "[", [](int) { return std::string("[]"); }, "]"),
       Parsed, "json: decoding 0.8 MiB of JSON would take more than 16.0 MiB of memory"},
      {"objects in values",
       Repeated(
           kSize, "[", [](int) { return std::string(R"({"n":"x"})"); }, "]"),
       Into<std::vector<Any>>(), "json: 67,448 records (0.6 MiB of JSON) would take more than 16.0 MiB of memory"},
      // each text read again is small, and all share the budget of the one around them
      {"records read again",
       Repeated(
           kSize, "[", [&](int) { return Repeated(4 << 10, "[", small, "]"); }, "]"),
       Into<std::vector<Relisted>>(), "json: 50 records (0.2 MiB of JSON) would take more than 16.0 MiB of memory"},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    Status result;
    const std::size_t peak = testkit::HeapPeakOf([&] {
      DecodeScope scope(kAllowance);
      result = s.decode(s.text);
    });
    // Only the texts read again are held besides.
    EXPECT_LT(peak, Budget(s.text.size()) + s.text.size());
    if (result) {
      ADD_FAILURE() << "decoded";
      continue;
    }
    EXPECT_EQ(result.error().Text(), s.refused);
  }
}

// A record as wide as the cluster service's widest.
struct Widest {
  std::array<char, 2048> pad{};
  std::string Name;
};

}  // namespace
template <>
struct Record<Widest> {
  static constexpr auto fields = std::make_tuple(Field("name", &Widest::Name));
};
namespace {

TEST(JsonHeap, AMillionEmptyRecordsOfAWideTypeAreRefused) {
  std::string text = "[{}";
  for (int i = 1; i < 1000000; ++i) text += ",{}";
  text += "]";
  Status result;
  const std::size_t peak = testkit::HeapPeakOf([&] { result = Into<std::vector<Widest>>()(text); });
  ASSERT_FALSE(result);
  // (of a list read in blocks, one of them not yet full) the records and
  // the text read up to the refusal, three bytes a record
  EXPECT_EQ(result.error().Text(), "json: 450,561 records (1.3 MiB of JSON) would take more than 896.0 MiB of memory");
  EXPECT_LT(peak, Budget(text.size(), kDecodeBytes));
  EXPECT_LT(peak, std::size_t{1} << 30);
}

TEST(JsonHeap, RecordsWithTheirMembersStayWithinTheBudget) {
  constexpr std::size_t kSize = 4 << 20;
  const Shape shapes[] = {
      {"records",
       Repeated(
           kSize, "[",
           [](int i) {
             return fmt::format(
                 R"({{"uid":"u{:06}","name":"job-{:06}","namespace":"team-a","owner":"ann@acme.test",)"
                 R"("suspended":false,"labels":{{"app":"train"}},"args":["train.py","--lr=0.1"],"ttl":3600}})",
                 i, i);
           },
           "]"),
       Into<std::vector<Job>>()},
      {"nodes in a value",
       Repeated(
           kSize, R"({"teams":{"edges":[)",
           [](int i) {
             return fmt::format(
                 R"({{"node":{{"id":"0d7a1c2e-4b5f-4a6b-9c8d-{:012}","name":"team-{:06}","description":"a team",)"
                 R"("createdBy":"ann@acme.test","sudoEnabled":false,"enabledAddOns":["jupyter"]}}}})",
                 i, i);
           },
           "]}}"),
       Parsed},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    Status result;
    const std::size_t peak = testkit::HeapPeakOf([&] { result = s.decode(s.text); });
    ASSERT_TRUE(result) << result.error().Text();
    // within the times alone
    EXPECT_LT(peak, kDecodeTimes * s.text.size());
  }
}

TEST(JsonHeap, ThePagesOfOneListShareOneBudget) {
  // Each page alone is within its own budget; a hundred of them are not.
  const std::string page = Repeated(
      16 << 10, "[", [](int) { return std::string(R"({"name":"n"})"); }, "]");
  {
    DecodeScope one(kAllowance);
    ASSERT_TRUE(Decode<std::vector<Wide>>(page));
  }
  std::size_t read = 0;
  Status failed;
  const std::size_t peak = testkit::HeapPeakOf([&] {
    DecodeScope pages(kAllowance);
    std::vector<Wide> all;
    for (int i = 0; i < 100 && failed; ++i) {
      auto items = Decode<std::vector<Wide>>(page);
      if (!items) {
        failed = std::unexpected(items.error());
        break;
      }
      read += page.size();
      all.insert(all.end(), std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
    }
  });
  ASSERT_FALSE(failed);
  EXPECT_LT(read, 100 * page.size());
  EXPECT_THAT(failed.error().Text(),
              testing::MatchesRegex("json: [0-9,]+ records \\([0-9.]+ MiB of JSON\\) would take .*"));
  // The pages kept, as one list and as the page that grew it, and the page read last.
  EXPECT_LT(peak, 3 * Budget(read + page.size()));
}

}  // namespace
}  // namespace zrk::json
