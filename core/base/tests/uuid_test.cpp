/*
 * Checks that Uuid reads the 36-character hyphenated form in either letter case, writes it back in
 * lower case, and turns down other spellings with a fixed message. The tests are independent of
 * each other.
 */
#include "core/base/uuid.hpp"

#include <gtest/gtest.h>

namespace zrk {
namespace {

TEST(Uuid, ParseAcceptsEitherCaseAndWritesLowerCase) {
  const char* inputs[] = {
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "123e4567-E89b-12D3-a456-426614174000",
  };
  for (const char* in : inputs) {
    auto u = Uuid::Parse(in);
    ASSERT_TRUE(u.has_value()) << in;
    EXPECT_EQ(u->String(), "123e4567-e89b-12d3-a456-426614174000");
    // Bytes follow the order of the text: the first two digits make byte 0, the last two byte 15.
    EXPECT_EQ(u->Data()[0], 0x12);
    EXPECT_EQ(u->Data()[15], 0x00);
  }
  EXPECT_EQ(*Uuid::Parse(inputs[1]), *Uuid::Parse(inputs[0]));
  // Version and variant bits are not checked.
  EXPECT_EQ(Uuid::Parse("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")->String(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Uuid, NilIsAllZeros) {
  Uuid nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.String(), "00000000-0000-0000-0000-000000000000");
  // A single set bit in the last byte is enough to make it non-nil.
  EXPECT_FALSE(Uuid::Parse("00000000-0000-0000-0000-000000000001")->IsNil());
}

TEST(Uuid, ParseRejectsOtherForms) {
  struct Case {
    const char* in;
    const char* err;
  };
  // Length is checked before form, so missing hyphens, braces and the urn prefix are reported as
  // lengths. The remaining rows have 36 characters and fail on a misplaced hyphen or a non-hex
  // character.
  const Case cases[] = {
      {"", "invalid UUID length: 0"},
      {"123e4567e89b12d3a456426614174000", "invalid UUID length: 32"},
      {"{123e4567-e89b-12d3-a456-426614174000}", "invalid UUID length: 38"},
      {"urn:uuid:123e4567-e89b-12d3-a456-426614174000", "invalid UUID length: 45"},
      {" 123e4567-e89b-12d3-a456-42661417400", "invalid UUID format"},
      {"123e4567-e89b-12d3-a456_426614174000", "invalid UUID format"},
      {"123e4567e-89b-12d3-a456-426614174000", "invalid UUID format"},
      {"123e4567-e89b-12d3-a456-42661417400g", "invalid UUID format"},
      {"+23e4567-e89b-12d3-a456-426614174000", "invalid UUID format"},
  };
  for (const auto& c : cases) {
    auto u = Uuid::Parse(c.in);
    ASSERT_FALSE(u.has_value()) << c.in;
    EXPECT_EQ(u.error().Text(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace zrk
