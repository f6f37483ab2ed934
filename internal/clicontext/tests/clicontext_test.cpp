/*
 * Checks that a context put in by Store comes back as the same object, and that an unused slot or
 * a foreign value, even a bare pointer to a context, reads as null.
 */
#include "internal/clicontext/clicontext.hpp"

#include <gtest/gtest.h>

namespace zrk::clicontext {
namespace {

TEST(CliContext, StoredContextIsFoundAgain) {
  cli::Command cmd{{.use = "x"}};
  EXPECT_EQ(From(cmd), nullptr);

  auto ctx = std::make_shared<CliContext>();
  ctx->Profile = "staging";
  Store(cmd, ctx);
  ASSERT_EQ(From(cmd), ctx.get());
  EXPECT_EQ(Get(cmd)->Profile, "staging");
}

TEST(CliContext, OtherValuesInTheSlotAreNotAContext) {
  cli::Command cmd{{.use = "x"}};
  cmd.Value() = std::make_shared<CliContext>();  // not stored through Store
  EXPECT_EQ(From(cmd), nullptr);
  cmd.Value() = std::string("profile");
  EXPECT_EQ(Get(cmd), nullptr);
}

}  // namespace
}  // namespace zrk::clicontext
