#pragma once
// cloud list|get and cloud account list|get|get-by-name|create|update|delete:
// the providers the platform knows and the organisation's cloud accounts.

#include <cstdint>
#include <string_view>

#include "core/base/error.hpp"
#include "internal/output/value.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"

namespace zrk::cmd {

// An account identifier typed by the user, in decimal;
// "invalid account ID %q: must be an integer" otherwise.
Expected<std::int64_t> parseAccountID(std::string_view arg);

// The attributes as commands show them: lxd_client_key, a secret, as "****".
output::Value shownAttributes(const cloudaccount::Object& attributes);

// Whether a failed create was refused by the platform (or never sent), so
// that no account came of it.
bool createRefused(const Error& err);

}  // namespace zrk::cmd
