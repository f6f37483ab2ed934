#pragma once
// The per-invocation context: what the root's pre-run hook learnt from the
// global flags, and what the authentication middleware adds. It sits in the
// value slot of the command being run; handlers read it back from there.

#include <memory>
#include <optional>
#include <string>

#include "cli/command.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/cluster_token_cache.hpp"
#include "sdk/config/config.hpp"

namespace zrk::clicontext {

struct CliContext {
  std::string Profile;      // --profile, else the active profile
  bool Verbose = false;     // --verbose
  bool JSONOutput = false;  // --json
  std::string Team;         // --team as typed; the middleware puts the team's id here

  // Set by the middleware; empty until it has run.
  std::shared_ptr<config::Settings> Settings;
  auth::PersonaPtr Persona;
  client::ClusterTokenCachePtr ClusterTokenCache;

  // The user's tokens as the profile's token files hold them since the
  // middleware last read or wrote them. Transports refresh Persona->Tokens in
  // place; a difference from this set is written back before the invocation
  // ends, so a rotated refresh token is not lost.
  std::optional<auth::TokenSet> SavedTokens;
};

using CliContextPtr = std::shared_ptr<CliContext>;

// Stores the context in the command's value slot, replacing what was there.
void Store(cli::Command& cmd, CliContextPtr ctx);

// The command's context; null when the slot holds none (readers then act as
// without any context and never create one).
CliContext* From(const cli::Command& cmd);
CliContextPtr Get(const cli::Command& cmd);

}  // namespace zrk::clicontext
