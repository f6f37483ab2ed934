#pragma once
// Token refresh shared by side-by-side invocations of one profile. The
// refresh grant and the write of the new set happen under the profile's lock,
// and the token files are read again once it is held: when another
// invocation stored a usable set meanwhile, that set is taken and no grant is
// sent. With identity providers that accept each refresh token once, this
// keeps every invocation signed in and the stored tokens of one grant.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/file/file.hpp"
#include "internal/cache/cache.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"

namespace zrk::cache {

// The profile's lock: its token directory, locked (made when missing). A
// directory of another user in the way is named, with what to do about it.
// A wait of more than a second names the holder and what it does
// (`holderDoes`, see file::Lock::Acquire) on standard error.
Expected<file::Lock> LockTokens(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                std::string_view holderDoes = {});
// The same without waiting: nothing while another invocation holds it.
Expected<std::optional<file::Lock>> TryLockTokens(const TokenFiles& files, const std::string& profile);

// Payload of the error of a refresh not sent, or a sign-in not begun,
// because the profile's token directory cannot take the new tokens
// (read-only, full): the stored set is kept as it was, still usable once the
// directory is writable.
struct TokensNotStorable {};

// The first half of a sign-in, before the user is sent to the browser:
// under the lock, the temporaries of the new set are made (as a refresh
// makes them before its grant), so that a directory that cannot take the
// tokens fails with "not signing in: token directory … cannot take new
// tokens: …" (TokensNotStorable) before the user has done anything.
// The wait for the lock is bounded by one grant deadline, as a refresh's is.
Expected<PendingTokenSave> PrepareSignIn(const Context& ctx, const TokenFiles& files, const std::string& profile);

// The second half: under the lock, the profile's cluster tokens (of the
// session being replaced) are removed, then the new set is written whole. A
// cluster token that cannot be removed is left, with a debug line: it cannot
// cost the sign-in the user approved.
Status SaveSignIn(const Context& ctx, const TokenFiles& files, const std::string& profile, PendingTokenSave& save,
                  const auth::TokenSet& tokens);

enum class RefreshWhen {
  Expiring,  // only when the access token expires within 300 seconds
  Rejected,  // the service refused `current`'s access token
};

// `current` when its access token is usable (or empty) and not rejected;
// otherwise, under the lock, the stored set when it holds another usable
// access token, or one that has not expired yet and was stored after this
// call read the files (by another invocation, while this one waited), else
// the result of a grant, which is stored before the lock is released. The
// wait for the lock and the grant take one auth::GrantDeadline() in all: a
// wait that runs out, or a lock had too late for a grant of its own, fails
// with a GrantUnanswered error that names the other invocation's refresh. The grant uses a refresh token a killed
// invocation left unsaved (TokenFiles::UnsavedRefreshTokens) before the stored one, which is tried when the provider
// refuses the former. Errors are those of auth::RefreshTokenIfNeeded. Before a grant is sent, the lock and the
// temporaries of the new set (with room for their contents) must be made:
// otherwise it fails with a TokensNotStorable error naming the directory,
// and no token is spent. A write that still fails after the grant is
// reported on standard error; the new set is returned all the same. A
// context that ends while waiting for the lock is an error, and so are token
// files removed meanwhile (a sign-out), with their kNotLoggedIn error.
Expected<auth::TokenSet> RefreshStoredTokens(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                             const auth::TokenSet& current, const config::Settings* settings,
                                             RefreshWhen when = RefreshWhen::Expiring);

// A persona refresher (auth::Persona::Refresher) of the profile.
auth::TokenRefresher ProfileRefresher(std::string profile, config::Settings settings);

// Writes `tokens` unless another invocation changed the files since they
// held `saved` or removed them (a sign-out); true when the files now hold
// `tokens`.
Expected<bool> SaveTokensIfUnchanged(const Context& ctx, const TokenFiles& files, const std::string& profile,
                                     const auth::TokenSet& saved, const auth::TokenSet& tokens);

}  // namespace zrk::cache
