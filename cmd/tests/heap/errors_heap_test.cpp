// What the error report of --verbose costs for a server's answer of any
// length: it writes the answer whole, escaped piece by piece, so that it
// takes some KiB beside the answer that the error keeps, where the escaped
// text in one string (four times the answer) and its copies took many times
// the answer.

#include <gtest/gtest.h>

#include <string>

#include "cmd/errors.hpp"
#include "core/base/log.hpp"
#include "internal/output/sink.hpp"
#include "sdk/team/team.hpp"
#include "sdk/team/tests/support.hpp"
#include "testing/heap_count.hpp"

namespace zrk::cmd {
namespace {

class ErrorsHeapTest : public servicetest::ServiceTest {};

// `--verbose team list` against an HTTP 500 whose body is all ESC bytes: 16
// MiB of them, as escaping one byte at a time is slow in the sanitized build
// (200 MiB take a hundred seconds there); the report's memory does not grow
// with the answer.
TEST_F(ErrorsHeapTest, AnAnswerOfEscapesIsWrittenWholeInPieces) {
  constexpr std::size_t kBody = std::size_t{16} << 20;
  Fake().On("POST", "/teams/graphql", testkit::Answer{500, {}, std::string(kBody, '\x1b')});
  std::optional<Error> err;
  const std::size_t fetched = testkit::HeapPeakOf([&] {
    auto teams = team::NewSDK(settings, persona).ListTeams(ctx);
    ASSERT_FALSE(teams);
    err = teams.error();
  });
  ASSERT_TRUE(err);

  // Standard error as a count of its bytes.
  std::size_t logged = 0;
  log::Default().SetSink([&](std::string_view piece) { logged += piece.size(); });
  const log::Level level = log::GetLevel();
  log::SetLevel(log::Level::Debug);
  output::StringSink line;
  const std::size_t reported = testkit::HeapPeakOf([&] { ASSERT_TRUE(reportError(line, nullptr, *err, true)); });
  log::SetLevel(level);
  log::Default().SetSink({});

  EXPECT_TRUE(line.text.starts_with("Error: listing teams: GraphQL server error: HTTP 500: \\x1b\\x1b"));
  EXPECT_LT(line.text.size(), 70u << 10);
  // The whole answer, each byte as its four-byte escape, after the record's head.
  EXPECT_GT(logged, 4 * kBody);
  EXPECT_LT(logged, 4 * kBody + 1024);
  // Beside the answer the error keeps, the report takes a sliver of it: the
  // error line (64 KiB of text) and a piece of the answer being written.
  EXPECT_LT(reported, kBody / 16) << reported / 1024 << " KiB to report an answer of " << kBody / (1 << 20)
                                  << " MiB (the fetch: " << fetched / (1 << 20) << " MiB)";
}

}  // namespace
}  // namespace zrk::cmd
