#pragma once
// The sign-in commands: login, logout, whoami and token, and the pieces of
// them that stand on their own.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

// The first line of the sign-in message that, stripped of surrounding white
// space, begins with "http://" or "https://", stripped; empty when none.
std::string extractURLFromLoginMessage(std::string_view message);

// The claims of a token in JWT form, read without checking its signature or
// any claim. Claims that are not a JSON object give "failed to extract claims".
Expected<json::Value> decodeJWTClaims(std::string_view token);

// The client id that `token --cluster` asks a token for: the found cluster's
// client id when it has one, else the value given (which may be a client id).
std::string clusterTokenTarget(const std::optional<cluster::Cluster>& found, const std::string& given);

// A QR code of `text` for a terminal: level L, a quiet zone of one module,
// two modules per character cell (upper one as background, lower one as the
// lower-half block), each cell reset at its end, one line end per row. Empty
// when the text cannot be encoded.
std::string renderQRCode(std::string_view text);

}  // namespace zrk::cmd
