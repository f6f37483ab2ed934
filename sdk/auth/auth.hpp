#pragma once
// Tokens, identity and refresh of the signed-in user, and device sign-in.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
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

// The signed-in user. One per command, shared by every client of it through
// a shared_ptr; transports overwrite TokenSet in place after a refresh.
struct Persona {
  TokenSet Tokens;        // "token_set"
  IdentityData Identity;  // "identity_data"
};
using PersonaPtr = std::shared_ptr<Persona>;

Expected<IdentityData> ValidateTokenAndExtractIdentity(const std::string& accessToken,
                                                       const std::string& refreshToken,
                                                       const std::string& idToken);

// bufferSeconds 0 means 300.
bool IsTokenExpired(const std::string& token, long long bufferSeconds);

// settings may be absent (nullptr).
Expected<TokenSet> RefreshTokenIfNeeded(const TokenSet& tokens, const config::Settings* settings);
Expected<TokenSet> RefreshAccessToken(const TokenSet& tokens, const config::Settings& settings);
Expected<PersonaPtr> ExtractPersona(const TokenSet& tokens, const config::Settings* settings);

struct PKCEPair {
  std::string Verifier;
  std::string Challenge;
};
Expected<PKCEPair> GeneratePKCEPair();

struct DeviceCodeData {
  std::string DeviceCode;               // "device_code"
  std::string VerificationURIComplete;  // "verification_uri_complete"
  long long Interval = 0;               // "interval"
};

// client may be null (the process-wide default client); message may be empty
// (the text then goes to the log at info level).
Expected<TokenSet> FetchAuthTokens(const Context& ctx, const config::Settings& settings,
                                   std::shared_ptr<http::HttpRequestDoer> client,
                                   std::function<void(const std::string&)> message);

// Current time source; tests replace it to move expiry checks.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void SetClockForTesting(Clock clock);

}  // namespace zrk::auth
