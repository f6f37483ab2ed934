// What an answer costs a command past its decode: the records a walk joins,
// the rows of a table, the text of --json. All of it is charged to the one
// budget of the command's decodes, so that an answer of many records
// costing more than their text allows is refused in one line before the
// memory is taken, and an honest one is shown as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/tests/heap/records.hpp"
#include "core/json/json.hpp"
#include "internal/output/output.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/training.hpp"
#include "testing/heap_count.hpp"

namespace zrk::cmd {
namespace {

namespace api = tarnwellapi;

// The allowance the tests give in place of 512 MiB: the same rules at a
// size a test can reach.
constexpr std::size_t kAllowance = std::size_t{16} << 20;
// What a command may make of `text` bytes of answers: their times and the
// allowance, never less than the floor (as 896 MiB is to 512 MiB).
std::size_t Allowed(std::size_t text) { return std::max(kAllowance + json::kDecodeTimes * text, kAllowance / 4 * 7); }

// A page as the generated client answers it.
struct Answer {
  std::string body;
  std::string_view GetBody() const { return body; }
  int StatusCode() const { return 200; }
};

// Output that is counted, not kept: the test's heap is the command's alone.
struct Counting final : output::Sink {
  std::size_t bytes = 0, most = 0;
  Status Write(std::string_view data) override {
    bytes += data.size();
    most = std::max(most, data.size());
    return {};
  }
};

std::string page(std::size_t n, std::string_view rec, bool more) {
  return fmt::format(R"({{"data":[{}],"pagination":{{"has_more":{}}}}})", heaptest::Records(n, rec),
                     more ? "true" : "false");
}

// What one command does with a walk of `pages` pages of `per` records:
// joins them, then shows them as a table, or as --json.
Status listed(std::size_t pages, std::size_t per, std::string_view rec, bool asJSON) {
  auto all = tarnwell::Pages<api::TrainJobResponse>(
                 Context::Background(),
                 [&](const Context&, std::int64_t n, json::FunctionRef<Status(api::TrainJobResponse&)> each) {
                   const Expected<Answer> answer(Answer{page(per, rec, n < static_cast<std::int64_t>(pages))});
                   return tarnwell::PageOf<api::TrainJobResponse>(answer, each);
                 })
                 .All();
  if (!all) return Fail(all.error());
  Counting out, err;
  return output::Formatter{.JSON = asJSON, .out = &out, .err = &err}.RenderList(*all, "TrainJobs");
}

struct Shape {
  const char* name;
  std::size_t pages, per;
  std::string rec;
  bool taken;  // an honest list; otherwise one that costs far past its text
};

TEST(AnswersHeap, WhatAnAnswerMakesPastItsDecodeStaysWithinTheBudget) {
  const std::string few = R"({"uid":"u-1","name":"job-1","namespace":"team-a"})";
  const std::vector<Shape> shapes = {
      {"honest, one answer", 1, 2000, few, true},
      {"honest, in pages", 20, 100, few, true},
      {"empty records, one answer", 1, 200000, "{}", false},
      {"empty records, in pages", 200, 1000, "{}", false},
      {"one short member, in pages", 100, 2000, R"({"name":"n"})", false},
  };
  for (const auto& s : shapes) {
    for (bool asJSON : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", s.name, asJSON ? ", --json" : ""));
      const std::size_t text = s.pages * page(s.per, s.rec, true).size();
      Status got;
      const std::size_t peak = testkit::HeapPeakOf([&] {
        json::DecodeScope command(kAllowance);
        got = listed(s.pages, s.per, s.rec, asJSON);
      });
      if (s.taken) {
        EXPECT_TRUE(got) << got.error().Text();
      } else if (!got) {
        // refused in one line, naming the records read and what was being made
        EXPECT_THAT(got.error().Text(), testing::MatchesRegex(fmt::format(
                                            "({}): json: [0-9,]+ records \\([0-9.]+ MiB of JSON\\) would "
                                            "take more than [0-9.]+ MiB of memory",
                                            asJSON ? "reading the list" : "reading the list|making the table")));
      }
      // within the allowance and the text's times, with the text itself (and
      // the room of the block a list read in blocks is joined into, which
      // takes no memory until it is filled and charged)
      EXPECT_LT(peak, 2 * Allowed(text) + 2 * text + (std::size_t{1} << 20))
          << peak / 1024 << " KiB for " << text / 1024 << " KiB of answers";
    }
  }
}

// --json is written as it is made: the text of a long list is never held.
TEST(AnswersHeap, JSONOutputIsWrittenInPieces) {
  std::vector<api::TrainJobResponse> jobs(20000);
  for (auto& j : jobs) j.Name = "job";
  Counting out, err;
  Status got;
  const std::size_t peak = testkit::HeapPeakOf(
      [&] { got = output::Formatter{.JSON = true, .out = &out, .err = &err}.RenderList(jobs, "TrainJobs"); });
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_GT(out.bytes, std::size_t{8} << 20);
  EXPECT_LT(out.most, std::size_t{256} << 10);
  EXPECT_LT(peak, out.bytes / 16) << peak / 1024 << " KiB for " << out.bytes / 1024 << " KiB of output";
}

// A command's rows of its own, made of decoded records, are charged too,
// and their refusal says what they were made for.
TEST(AnswersHeap, RowsACommandMakesAreCharged) {
  for (bool asJSON : {false, true}) {
    json::DecodeScope command(std::size_t{1} << 20);
    std::vector<output::Map> rows;
    Status got;
    for (int i = 0; i < 100000 && got; ++i)
      got = output::AddRow(output::Formatter{.JSON = asJSON}, rows,
                           output::Map{{"name", std::string(100, 'n')}, {"status", "Running"}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with(asJSON ? "making the JSON output: json: decoding"
                                                      : "making the table: json: decoding"))
        << got.error().Text();
    EXPECT_LT(rows.size(), 10000u);
  }
}

}  // namespace
}  // namespace zrk::cmd
