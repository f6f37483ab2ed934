#pragma once
// Tokens, identity and refresh of the signed-in user, and device sign-in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "core/json/json.hpp"
#include "sdk/config/config.hpp"

namespace zrk::auth {

struct TokenSet {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token", left out when empty
  std::string IDToken;       // "id_token", left out when empty
  bool operator==(const TokenSet&) const = default;
};

struct IdentityData {
  std::string ClientID;  // "client_id"
  std::string Email;     // "email"
  std::string OrgID;     // "org_id"
  std::string OrgName;   // "org_name"
  std::string Username;  // "username"
  bool operator==(const IdentityData&) const = default;
};

// A refresh of `current` that may hand back a set another invocation stored
// meanwhile instead of sending a grant of its own (see RefreshPersona).
using TokenRefresher = std::function<Expected<TokenSet>(const Context& ctx, const TokenSet& current)>;

// The signed-in user. One per command, shared by every client of it through
// a shared_ptr; transports overwrite Tokens in place after a refresh.
struct Persona {
  TokenSet Tokens;           // "token_set"
  IdentityData Identity;     // "identity_data"
  TokenRefresher Refresher;  // not part of the value; empty: a plain grant
  bool operator==(const Persona& o) const { return Tokens == o.Tokens && Identity == o.Identity; }
};
using PersonaPtr = std::shared_ptr<Persona>;

// Payload of a refresh grant the identity provider answered with a 4xx
// status: the session is over, unlike a grant that got no usable answer.
struct GrantRefused {
  int status = 0;
};

// Payload of a grant that got no answer within its deadline (GrantDeadline):
// the provider may have taken it, or may be hanging.
struct GrantUnanswered {};

// Payload of a grant that could not be sent or got no usable answer (the
// provider down, answering 5xx): the session itself may be intact.
struct ProviderUnavailable {};

// True when the refresh failed for want of a provider that answers
// (ProviderUnavailable or GrantUnanswered in the chain), not because the
// session is over.
bool IsProviderUnavailable(const Error& err);

// How long a grant once sent is waited for: 30 seconds of its own, not the
// invocation's, so that an answer the provider gives once is not dropped
// when the command is interrupted.
std::chrono::milliseconds GrantDeadline();

// The identity in an access token. The token is read without checking its
// signature or time claims: it only tells who the user is. Refresh and ID
// tokens are accepted and ignored. Errors are AbortErrors.
Expected<IdentityData> ValidateTokenAndExtractIdentity(const std::string& accessToken, const std::string& refreshToken,
                                                       const std::string& idToken);

// True when the token's "exp" lies before now + bufferSeconds (0 means 300),
// or when the token has no readable expiry.
bool IsTokenExpired(const std::string& token, std::int64_t bufferSeconds);

// Refreshes when the access token expires within 300 seconds; settings may be
// absent (nullptr). An empty access token is passed through unchanged. A
// grant refused with a 4xx status fails with "your authentication session
// has expired, please log in again"; a grant without a usable answer fails
// with "token refresh failed: <cause>", so that an outage does not send the
// user to sign in again. `deadline`: as for RefreshAccessToken.
Expected<TokenSet> RefreshTokenIfNeeded(const Context& ctx, const TokenSet& tokens, const config::Settings* settings,
                                        std::chrono::milliseconds deadline = {});

// The error of RefreshTokenIfNeeded for a failed grant; the grant's error is
// its cause, so that its payloads can be found.
Error RefreshFailure(const Error& cause);

// One refresh-token grant against the identity provider, through the
// process-wide default client. It is not sent when ctx has ended; once sent
// it runs on a context of its own with `deadline` (zero: GrantDeadline()),
// whatever becomes of ctx: its answer may hold the only refresh token the
// provider still takes. The deadline counts the time the process ran, not
// time it spent stopped, so that an answer that came meanwhile is kept. A
// refresh or ID token missing from the answer keeps the one passed in. A
// token of the answer that is not empty fails the grant ("refresh response:
// …") unless it is at most 64 KiB and of its own kind: the access token a
// bearer token (RFC 6750), the refresh token visible ASCII without the
// space (RFC 6749), the ID token a JWT of three base64url parts. A 4xx
// answer carries a GrantRefused payload, no answer in time a
// GrantUnanswered one.
Expected<TokenSet> RefreshAccessToken(const Context& ctx, const TokenSet& tokens, const config::Settings& settings,
                                      std::chrono::milliseconds deadline = {});

// The persona's Refresher when it has one, else RefreshAccessToken; the
// persona's Tokens are replaced on success.
Status RefreshPersona(const Context& ctx, Persona& persona, const config::Settings& settings);

// RefreshTokenIfNeeded, then the identity of the resulting access token.
Expected<PersonaPtr> ExtractPersona(const Context& ctx, const TokenSet& tokens, const config::Settings* settings);

struct PKCEPair {
  std::string Verifier;   // 86 characters of URL-safe base64, no padding
  std::string Challenge;  // 43 characters: base64url(SHA-256(Verifier))
};
Expected<PKCEPair> GeneratePKCEPair();

struct DeviceCodeData {
  std::string DeviceCode;               // "device_code"
  std::string VerificationURIComplete;  // "verification_uri_complete"
  std::int64_t Interval = 0;            // "interval", seconds
};

// The device sign-in with PKCE: asks for a device code, hands the user the
// link through `message` (or the info log when it is empty), and polls the
// token endpoint until the set, a 4xx answer with an OAuth error that is
// final (denial, expiry, an unknown code...: any but
// "authorization_pending", "slow_down", "temporarily_unavailable" and
// "server_error"), the settings' OIDCMaxPollTime or the end of ctx. 5xx
// answers are polled through. client may be null (the process-wide default
// client); the device-code request is bounded by 30 seconds besides ctx. A
// poll once sent runs on its own GrantDeadline(), and half a second past the
// end of ctx: its answer may be the set, which the provider gives once; the
// set is returned even when ctx ended meanwhile (the caller stores it, then
// ends). The whole wait ends within OIDCMaxPollTime whatever the interval:
// the wait before the last poll is cut so that the poll goes out a second
// before the limit (a fifth of the limit when shorter), and no answer is
// waited for past it. The link must be an absolute http or https URL with a
// host (an internationalised name in Unicode too), without user
// information, of at most 2 KiB, in UTF-8 without controls or ASCII white
// space; it is shown in the characters a link is made of, as a browser
// sends it: its ASCII as the provider wrote it, a host beyond ASCII in its
// ASCII form (libidn2; a host with none ends the sign-in), every other byte
// beyond ASCII as %XX. The set's tokens are
// held to the rules of RefreshAccessToken's answer. A request redirected
// within the provider's origin that gets no OAuth answer ends the sign-in
// naming where it led; one redirected to another origin or to http, naming
// that.
Expected<TokenSet> FetchAuthTokens(const Context& ctx, const config::Settings& settings,
                                   std::shared_ptr<http::HttpRequestDoer> client,
                                   std::function<void(const std::string&)> message);

// Current time source; tests replace it to move expiry checks. An empty
// function restores the system clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void SetClockForTesting(Clock clock);

// Time of the device flow's polling; tests replace it so that waits take no
// real time. Empty members restore the steady clock and Context::Sleep.
struct PollTimer {
  std::function<Context::Clock::time_point()> now;
  std::function<Status(const Context&, Context::Clock::duration)> sleep;
};
void SetPollTimerForTesting(PollTimer timer);

// Replaces GrantDeadline(), for the program the end-to-end tests run
// (zrk-loopback) and for in-process tests; zero restores 30 seconds.
void SetGrantDeadlineForTesting(std::chrono::milliseconds deadline);

}  // namespace zrk::auth

template <>
struct zrk::json::Record<zrk::auth::TokenSet> {
  using T = zrk::auth::TokenSet;
  static constexpr auto fields = std::make_tuple(json::Field("access_token", &T::AccessToken),
                                                 json::Field("refresh_token", &T::RefreshToken, json::OmitEmpty),
                                                 json::Field("id_token", &T::IDToken, json::OmitEmpty));
};

template <>
struct zrk::json::Record<zrk::auth::IdentityData> {
  using T = zrk::auth::IdentityData;
  static constexpr auto fields = std::make_tuple(
      json::Field("client_id", &T::ClientID), json::Field("email", &T::Email), json::Field("org_id", &T::OrgID),
      json::Field("org_name", &T::OrgName), json::Field("username", &T::Username));
};

template <>
struct zrk::json::Record<zrk::auth::Persona> {
  using T = zrk::auth::Persona;
  static constexpr auto fields =
      std::make_tuple(json::Field("token_set", &T::Tokens), json::Field("identity_data", &T::Identity));
};

template <>
struct zrk::json::Record<zrk::auth::DeviceCodeData> {
  using T = zrk::auth::DeviceCodeData;
  static constexpr auto fields = std::make_tuple(json::Field("device_code", &T::DeviceCode),
                                                 json::Field("verification_uri_complete", &T::VerificationURIComplete),
                                                 json::Field("interval", &T::Interval));
};
