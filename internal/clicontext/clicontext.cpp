#include "internal/clicontext/clicontext.hpp"

#include <any>
#include <utility>

namespace zrk::clicontext {

namespace {

// The slot holds only values of this type for the context, so a lookup
// never mistakes another value for it.
struct CtxKey {
  CliContextPtr ctx;
};

}  // namespace

void Store(cli::Command& cmd, CliContextPtr ctx) { cmd.Value() = CtxKey{std::move(ctx)}; }

CliContextPtr Get(const cli::Command& cmd) {
  if (const auto* k = std::any_cast<CtxKey>(&cmd.Value())) return k->ctx;
  return nullptr;
}

CliContext* From(const cli::Command& cmd) { return Get(cmd).get(); }

}  // namespace zrk::clicontext
