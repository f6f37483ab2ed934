/*
 * Checks that YAMLQuote wraps text in double quotes and escapes what cannot stand inside them.
 */
#include "core/base/yaml_quote.hpp"

#include <gtest/gtest.h>

namespace zrk {
namespace {

TEST(YAMLQuote, EscapesWhatADoubleQuotedScalarCannotHold) {
  // Inputs are std::string so that a row can hold a NUL, given with its length.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain: text # not a comment", R"("plain: text # not a comment")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\x01\x1f\x7f", 3), R"("\x01\x1f\x7f")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(YAMLQuote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zrk
