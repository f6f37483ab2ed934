/*
 * Checks how records are turned into text and how a Logger filters them by level and hands them to
 * its sink. Each test logger gets a lambda as sink, which collects output in a local variable, and
 * a clock fixed at kNow, so the head of every record is known beforehand. One test works on the
 * process-wide logger instead and has to put its sink, clock and level back for whatever runs
 * later in the same process.
 */
#include "core/base/log.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zrk::log {
namespace {

using namespace std::chrono_literals;

// The offset is one hour, so the wall clock reads 09:05:07 while UTC is 08:05:07. The nanoseconds
// are there to show that the head leaves them out.
const Time kNow = Time::Date(2024, 3, 1, 9, 5, 7, 123456789, 3600);
constexpr const char* kHead = "2024/03/01 09:05:07 ";

TEST(Log, RecordFormat) {
  // The threshold attribute is derived from this value: 09:00:00.5+01:00 is 08:00:00.5 in UTC, and
  // 300 seconds more give 08:05:00.500Z. Times in attributes carry three fraction digits.
  auto expires = *Time::Parse("2024-03-01T09:00:00.5+01:00");
  struct Case {
    std::string got, want;
  };
  // A value is quoted if it is empty or holds a space, an equals sign, a double quote, or a
  // character that has to be escaped. A backslash alone is no reason, so C:\dir stays bare, while
  // the URL is quoted for the = in its query.
  const Case cases[] = {
      {FormatRecord(kNow, Level::Info, "listed cloud accounts", {{"count", 3}}), "INFO listed cloud accounts count=3"},
      {FormatRecord(kNow, Level::Debug, "token exchange denied", {{"client_id", "abc-123"}, {"status", 403}}),
       "DEBUG token exchange denied client_id=abc-123 status=403"},
      {FormatRecord(kNow, Level::Error, "failed to refresh token",
                    {{"error", Error::New("token refresh failed: HTTP 400")}}),
       R"(ERROR failed to refresh token error="token refresh failed: HTTP 400")"},
      {FormatRecord(kNow, Level::Debug, "token expired or expiring soon",
                    {{"expires_at", expires}, {"threshold", expires.UTC().Add(300s)}}),
       "DEBUG token expired or expiring soon expires_at=2024-03-01T09:00:00.500+01:00 "
       "threshold=2024-03-01T08:05:00.500Z"},
      {FormatRecord(kNow, Level::Warn, "retrying", {{"delay", 1500ms}, {"attempt", 2u}, {"last", false}}),
       "WARN retrying delay=1.5s attempt=2 last=false"},
      {FormatRecord(kNow, Level::Info, "no attributes"), "INFO no attributes"},
      {FormatRecord(kNow, Level::Info, "m", {{"n", -5}, {"big", std::int64_t(1) << 40}, {"ok", true}}),
       "INFO m n=-5 big=1099511627776 ok=true"},
      // Strings are quoted only when they must be.
      {FormatRecord(kNow, Level::Info, "m",
                    {{"empty", ""},
                     {"eq", "a=b"},
                     {"url", "https://h/p?x=1"},
                     {"quote", R"(say "hi")"},
                     {"tab", "a\tb"},
                     {"path", R"(C:\dir)"},
                     {"name", "h\u00e9llo"},
                     {"del", "\x7f"},
                     {"bad", "\xff"},
                     {"nbsp", "a\u00a0b"},
                     {"nl", "x\n"}}),
       R"(INFO m empty="" eq="a=b" url="https://h/p?x=1" quote="say \"hi\"" tab="a\tb" path=C:\dir )"
       "name=h\u00e9llo "
       R"(del="\x7f" bad="\xff" nbsp="a\u00a0b" nl="x\n")"},
      // Keys follow the same rule.
      {FormatRecord(kNow, Level::Info, "m", {{"my key", 1}, {"", 2}}), R"(INFO m "my key"=1 ""=2)"},
      // A message is written as given; a final newline is not doubled.
      {FormatRecord(kNow, Level::Info, "two\nlines\n"), "INFO two\nlines"},
  };
  // The table leaves out the head and the final newline, which are added here for every row.
  for (const auto& c : cases) EXPECT_EQ(c.got, kHead + c.want + "\n");
}

TEST(Log, HeaderUsesTheClockOffset) {
  // Moving 23:59:59 UTC forward one hour crosses into the new year, so the date as well as the
  // hour must come from the offset.
  EXPECT_EQ(FormatRecord(Time::Date(2023, 12, 31, 23, 59, 59, 0, 0).In(3600), Level::Info, "x"),
            "2024/01/01 00:59:59 INFO x\n");
}

TEST(Log, LevelsFilterRecords) {
  std::vector<std::string> lines;
  // The sink receives a view, so it copies the text into lines. That vector is declared first and
  // therefore outlives the logger that refers to it.
  Logger l([&](std::string_view r) { lines.emplace_back(r); }, [] { return kNow; });
  EXPECT_EQ(l.GetLevel(), Level::Info);
  l.Debug("hidden");
  l.Info("shown");
  l.Warn("warned");
  // A new level counts only for later calls. The Debug record dropped above does not turn up
  // afterwards.
  l.SetLevel(Level::Debug);
  l.Debug("now shown", {{"k", "v"}});
  l.SetLevel(Level::Error);
  l.Warn("hidden too");
  l.Error("failed");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       std::string(kHead) + "INFO shown\n",
                       std::string(kHead) + "WARN warned\n",
                       std::string(kHead) + "DEBUG now shown k=v\n",
                       std::string(kHead) + "ERROR failed\n",
                   }));
}

TEST(Log, ConcurrentRecordsStayWhole) {
  std::string out;
  // The sink appends to a plain string without a lock, so this test depends on the logger running
  // the sink for one record at a time.
  Logger l([&](std::string_view r) { out.append(r); }, [] { return kNow; });
  std::vector<std::thread> ts;
  // Each thread copies i, since the loop changes it while threads run. The logger is shared by
  // reference and stays alive until the joins below.
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&l, i] {
      for (int j = 0; j < 200; ++j) l.Info("record", {{"thread", i}, {"n", j}});
    });
  // Joining comes before out is read, so no thread can still be appending.
  for (auto& t : ts) t.join();
  std::size_t count = 0, pos = 0;
  while (pos < out.size()) {
    auto nl = out.find('\n', pos);
    // This must stop the test: npos + 1 wraps to 0, and the loop would start again from the
    // beginning without end.
    ASSERT_NE(nl, std::string::npos);
    std::string_view line(out.data() + pos, nl - pos);
    EXPECT_TRUE(line.starts_with(std::string(kHead) + "INFO record thread=")) << line;
    ++count;
    pos = nl + 1;
  }
  // Four threads write 200 records each. A torn or lost record would break either the prefix check
  // or this count.
  EXPECT_EQ(count, 800u);
}

TEST(Log, ProcessWideLogger) {
  std::vector<std::string> lines;
  Default().SetSink([&](std::string_view r) { lines.emplace_back(r); });
  Default().SetClock([] { return kNow; });
  // Nothing has set a level in this test yet, so the expected silence relies on the process-wide
  // logger being at Info when it starts.
  Debug("hidden");
  SetLevel(Level::Debug);
  EXPECT_TRUE(Enabled(Level::Debug));
  Debug("requesting refreshed access token", {{"url", "https://auth.example/token"}});
  SetLevel(Level::Info);
  EXPECT_FALSE(Enabled(Level::Debug));
  // The sink refers to the local vector, so it has to be removed before the test returns.
  Default().SetSink(nullptr);
  Default().SetClock(nullptr);
  EXPECT_EQ(lines,
            std::vector<std::string>{std::string(kHead) +
                                     "DEBUG requesting refreshed access token url=https://auth.example/token\n"});
}

// A record written in pieces reaches the sink piece by piece, after its
// head and before its line break; a level not enabled writes none of it.
TEST(Log, RecordInPieces) {
  std::vector<std::string> calls;
  Logger logger([&](std::string_view r) { calls.emplace_back(r); }, [] { return kNow; });
  logger.SetLevel(Level::Debug);
  logger.LogPieces(Level::Debug, [](const PieceWriter& out) {
    out("the whole ");
    // An empty piece does not reach the sink, so the expected calls hold no empty string.
    out("");
    out("answer");
  });
  // The piece already ends in a newline, so no separate "\n" call follows it.
  logger.LogPieces(Level::Info, [](const PieceWriter& out) { out("ends its own line\n"); });
  logger.SetLevel(Level::Info);
  bool asked = false;
  // With the level off the callback itself is not run, which spares the cost of building the
  // pieces.
  logger.LogPieces(Level::Debug, [&](const PieceWriter&) { asked = true; });
  EXPECT_FALSE(asked);
  EXPECT_EQ(calls, (std::vector<std::string>{std::string(kHead) + "DEBUG ", "the whole ", "answer", "\n",
                                             std::string(kHead) + "INFO ", "ends its own line\n"}));
}

}  // namespace
}  // namespace zrk::log
