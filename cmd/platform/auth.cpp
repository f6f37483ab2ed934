#include "cmd/platform/auth.hpp"

#include <dlfcn.h>
#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "cmd/handler.hpp"
#include "core/base/base64.hpp"
#include "core/base/log.hpp"
#include "core/base/signals.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "internal/cache/cache.hpp"
#include "internal/cache/refresh.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/output/value.hpp"
#include "internal/profile/profile.hpp"
#include "sdk/auth/auth.hpp"

namespace zrk::cmd {

namespace {

Expected<json::Value> decodeSegment(std::string_view segment, std::string_view what) {
  // Token issuers differ on trailing padding: it is tolerated, nothing else.
  while (!segment.empty() && segment.back() == '=') segment.remove_suffix(1);
  auto raw = Base64URLDecode(segment);
  if (!raw) return WrapFail(fmt::format("token is malformed: could not decode {}", what), raw.error());
  auto v = json::Parse(*raw);
  if (!v) return WrapFail(fmt::format("token is malformed: could not parse {}", what), v.error());
  return std::move(*v);
}

// ---- output -------------------------------------------------------------

// One JSON value, two-blank indentation, keys in order, one line end; the
// same form with or without --json.
Status printJSON(const json::Value& v) { return writeOut(json::MarshalIndent(v, json::Form::Shown)); }

Status printClaims(const std::string& token, std::string_view phrase) {
  auto claims = decodeJWTClaims(token);
  if (!claims) return WrapFail(phrase, claims.error());
  return printJSON(*claims);
}

// ---- login --------------------------------------------------------------

// The identity in a set of tokens as they are: nothing is refreshed here, so
// no grant's answer can be dropped.
Expected<auth::IdentityData> identityOf(const auth::TokenSet& t) {
  return auth::ValidateTokenAndExtractIdentity(t.AccessToken, t.RefreshToken, t.IDToken);
}

Status runLogin(cli::Command& cmd, const cli::Args&) {
  auto* ctx = clicontext::From(cmd);
  const output::Formatter f = Formatter(cmd);
  if (auto s = middleware::AttachSettings(cmd); !s) return s;
  // Refused before the user signs in, not after: the tokens could not be kept.
  if (auto s = cache::CheckProfileName(ctx->Profile); !s) return s;
  const config::Settings& settings = *ctx->Settings;
  const cache::TokenFiles files;
  const Context rc = runContext(cmd);

  // A session that is still good is kept; anything wrong with it only means
  // signing in again.
  if (auto stored = files.LoadTokens(ctx->Profile);
      stored && !stored->AccessToken.empty() && !auth::IsTokenExpired(stored->AccessToken, 0)) {
    if (auto identity = identityOf(*stored)) {
      output::Map status{
          {"profile", ctx->Profile},
          {"email", identity->Email},
          {"status", "already_authenticated"},
          {"message", "Valid token already exists. Run 'zrk logout' first to generate a new token."},
      };
      return f.RenderGet(status, "Login Status");
    }
  }

  // Before the user goes to the browser, not after: the new set must have
  // somewhere to go.
  auto save = cache::PrepareSignIn(rc, files, ctx->Profile);
  if (!save) return Fail(save.error());

  const bool qr = cmd.GetBool("qr");
  auto message = [qr](const std::string& text) {
    std::string out;
    // The code carries the link line as shown: ASCII, which a code's bytes
    // hold without a charset.
    if (qr) {
      if (std::string link = extractURLFromLoginMessage(text); !link.empty()) {
        if (std::string code = renderQRCode(link); !code.empty()) out += code + "\n";
      }
    }
    out += text + "\n";
    // The flow goes on whether or not the prompt could be written.
    (void)writeOut(out);  // best effort
  };
  // An interruption ends the flow within a second; a set that is in hand by
  // then is stored before the command ends.
  auto tokens = auth::FetchAuthTokens(rc, settings, nullptr, message);
  if (!tokens) return WrapFail("login failed", tokens.error());
  SignalHold hold("Saving the sign-in before stopping...");

  // The whole new set replaces the old one: a token the identity provider did
  // not send again must not survive from the previous session, nor a cluster
  // token minted for it. An interruption does not cut the wait for the lock
  // short (another invocation holds it for one grant at most).
  const Context saving = Context::Background().WithTimeout(2 * auth::GrantDeadline());
  if (auto s = cache::SaveSignIn(saving, files, ctx->Profile, *save, *tokens); !s)
    return WrapFail("saving tokens", s.error());

  auto identity = identityOf(*tokens);
  if (!identity) return WrapFail("extracting identity", identity.error());
  if (auto ended = rc.Err())
    return Fail(
        Error::Wrap(fmt::format("login interrupted once the sign-in of {} was saved", identity->Email), *ended));

  const std::string& email = identity->Email;
  output::Map result{
      {"profile", ctx->Profile},
      {"email", email},
      {"status", "authenticated"},
      {"message", "Successfully authenticated."},
  };
  // The claim is the provider's text: shown, not obeyed, as in the table below it.
  return f.RenderCreate(result, "Login", "Successfully authenticated as " + ShowControls(email));
}

// ---- logout -------------------------------------------------------------

// A stored session this user may not read: its files are there, but of
// another owner.
bool refusedAccess(const Error& e) {
  const file::OSError* os = e.Find<file::OSError>();
  return os && (os->errnum == EACCES || os->errnum == EPERM);
}

Status runLogout(cli::Command& cmd, const cli::Args&) {
  auto* ctx = clicontext::From(cmd);
  const std::string profileName = ctx ? ctx->Profile : std::string(profile::kDefaultProfile);
  const cache::TokenFiles files;

  // Who is signed out is read from the stored token, without a refresh: a
  // refresh here would spend the refresh token for tokens about to go.
  std::string email;
  if (auto stored = files.LoadTokens(profileName)) {
    if (auto identity = identityOf(*stored)) email = identity->Email;
  } else if (refusedAccess(stored.error())) {
    // Files of a session this user may not read (root's, after sudo): not
    // "no session", and not removed unread.
    return WrapFail("signing out", stored.error());
  }

  // Under the lock, so that a login or refresh writing its set meanwhile
  // does not keep part of it. A lock that cannot be made (a read-only home)
  // does not stop the removal.
  {
    const Context rc = runContext(cmd);
    auto lock = cache::LockTokens(rc, files, profileName);
    if (!lock) {
      if (auto ended = rc.Err()) return WrapFail("signing out", *ended);
      log::Debug("token files not locked", {{"profile", profileName}, {"error", lock.error()}});
    }
    if (auto s = files.ClearTokens(profileName); !s) return WrapFail("signing out", s.error());
  }

  if (!email.empty()) return Formatter(cmd).RenderDelete("Login Session", "Signed out user: " + ShowControls(email));
  return writeOut("No active session found.\n");
}

// ---- whoami -------------------------------------------------------------

Status runWhoami(cli::Command& cmd, const cli::Args&) {
  const output::Formatter f = Formatter(cmd);
  auto* ctx = clicontext::From(cmd);
  const std::string profileName = ctx ? ctx->Profile : std::string();

  // Settings that cannot be read say nothing about the session: an error
  // like for every other command, and so is an interruption. Whatever else
  // stops the sign-in check (no session, an ended one, an unknown --team)
  // gives the signed-out record.
  if (auto s = middleware::AttachSettings(cmd); !s) return s;
  output::Map record;
  if (auto s = middleware::AttachPersona(cmd); !s) {
    if (runContext(cmd).Err() || refusedAccess(s.error())) return s;
    record = {
        {"logged_in", false},
        {"profile", profileName},
        {"error", "Not authenticated or token expired"},
        {"message", "Please run 'zrk login' to authenticate"},
    };
  } else {
    const auth::IdentityData& id = ctx->Persona->Identity;
    record = {
        {"email", id.Email},      {"username", id.Username}, {"client_id", id.ClientID}, {"org_id", id.OrgID},
        {"org_name", id.OrgName}, {"profile", profileName},  {"logged_in", true},
    };
  }
  return f.RenderGet(record, "Current User");
}

// ---- token --------------------------------------------------------------

Status printToken(cli::Command& cmd, const std::string& token, const char* jsonKey) {
  if (Formatter(cmd).JSON) {
    json::Value v = json::Value::object();
    v[jsonKey] = token;
    return printJSON(v);
  }
  return writeOut(token + "\n");
}

Status runClusterToken(cli::Command& cmd, const std::string& given, bool wantID, bool decode) {
  if (auto s = middleware::AttachPersona(cmd); !s) return s;
  auto* ctx = clicontext::From(cmd);
  const Context rc = runContext(cmd);

  auto found = cluster::NewSDK(*ctx->Settings, ctx->Persona).Get(rc, given);
  if (!found) return Fail(found.error());
  const std::string target = clusterTokenTarget(*found, given);

  auto set = ctx->ClusterTokenCache->GetToken(rc, target, ctx->Persona->Tokens.AccessToken, *ctx->Settings);
  if (!set) {
    if (target == given)
      return Fail(Error::WithCause(
          fmt::format("getting cluster token for {}: {} (if more than one Slurm cluster has this name, "
                      "pass its client id instead)",
                      given, set.error().Text()),
          set.error()));
    return WrapFail("getting cluster token for " + given, set.error());
  }
  if (!*set) return Failf("cluster {} was not found, or you have no access to it", given);

  const std::string& token = wantID ? (*set)->IDToken : (*set)->Token;
  if (wantID && token.empty()) return Fail("no cluster ID token available");
  if (decode) return printClaims(token, "decoding cluster token");
  return printToken(cmd, token, wantID ? "id_token" : "access_token");
}

Status runToken(cli::Command& cmd, const cli::Args&) {
  auto* ctx = clicontext::From(cmd);
  const std::string profileName = ctx ? ctx->Profile : std::string(profile::kDefaultProfile);
  const cache::TokenFiles files;

  auto loaded = files.LoadTokens(profileName);
  if (!loaded) return Fail(loaded.error());
  // An empty file is no sign-in: printing nothing would look like success.
  if (loaded->AccessToken.empty()) return Fail(std::string(cache::kNotLoggedIn));
  if (auto s = middleware::AttachSettings(cmd); !s) return s;

  auto tokens = cache::RefreshStoredTokens(runContext(cmd), files, profileName, *loaded, ctx->Settings.get());
  if (!tokens) return Fail(tokens.error());

  const bool decode = cmd.GetBool("decode");
  const bool wantID = cmd.GetBool("id");
  const std::string& clusterName = cmd.GetString("cluster");

  if (!clusterName.empty()) return runClusterToken(cmd, clusterName, wantID, decode);
  if (wantID) {
    if (tokens->IDToken.empty()) return Fail("no ID token available");
    if (decode) return printClaims(tokens->IDToken, "decoding token");
    return printToken(cmd, tokens->IDToken, "id_token");
  }
  if (decode) return printClaims(tokens->AccessToken, "decoding token");
  if (cmd.GetBool("refresh")) {
    if (tokens->RefreshToken.empty()) return Fail("no refresh token available");
    return writeOut(tokens->RefreshToken + "\n");
  }
  return printToken(cmd, tokens->AccessToken, "access_token");
}

}  // namespace

std::string extractURLFromLoginMessage(std::string_view message) {
  while (!message.empty()) {
    size_t nl = message.find('\n');
    std::string_view line = TrimSpace(message.substr(0, nl));
    // The link is shown in ASCII with its scheme as the provider wrote it,
    // in any case (RFC 3986): "HTTPS://" is a link to draw too.
    const std::string head = LowerASCII(line.substr(0, 8));
    if (head.starts_with("http://") || head.starts_with("https://")) return std::string(line);
    if (nl == std::string_view::npos) break;
    message.remove_prefix(nl + 1);
  }
  return {};
}

Expected<json::Value> decodeJWTClaims(std::string_view token) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return Fail("token is malformed: token contains an invalid number of segments");
  if (auto header = decodeSegment(parts[0], "header"); !header) return Fail(header.error());
  auto claims = decodeSegment(parts[1], "claims");
  if (!claims) return Fail(claims.error());
  if (!claims->is_object()) return Fail("failed to extract claims");
  return std::move(*claims);
}

std::string clusterTokenTarget(const std::optional<cluster::Cluster>& found, const std::string& given) {
  if (found && !found->ClientID.empty()) return found->ClientID;
  return given;
}

namespace {

// libqrencode, loaded by the one command that draws a code rather than by
// every start of the program. Null members when it cannot be loaded.
struct QRLibrary {
  decltype(&QRcode_encodeString) encodeString = nullptr;
  decltype(&QRcode_free) free = nullptr;
};

const QRLibrary& qrLibrary() {
  static const QRLibrary lib = [] {
    QRLibrary l;
    void* handle = dlopen("libqrencode.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return l;
    l.encodeString = reinterpret_cast<decltype(l.encodeString)>(dlsym(handle, "QRcode_encodeString"));
    l.free = reinterpret_cast<decltype(l.free)>(dlsym(handle, "QRcode_free"));
    if (!l.encodeString || !l.free) l = {};
    return l;
  }();
  return lib;
}

}  // namespace

std::string renderQRCode(std::string_view text) {
  const QRLibrary& qr = qrLibrary();
  if (!qr.encodeString) return {};
  const std::string input(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(qr.encodeString(input.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                  qr.free);
  if (!code) return {};

  constexpr int kQuiet = 1;
  const int width = code->width;
  const int size = width + 2 * kQuiet;
  // Modules outside the symbol (the quiet zone, and the row below an odd
  // last one) are light.
  auto dark = [&](int x, int y) {
    x -= kQuiet;
    y -= kQuiet;
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    return (code->data[y * width + x] & 1) != 0;
  };

  std::string out;
  for (int y = 0; y < size; y += 2) {
    for (int x = 0; x < size; ++x) {
      const bool top = dark(x, y), bottom = dark(x, y + 1);
      if (top && bottom)
        out += "\x1b[40m \x1b[0m";
      else if (!top && !bottom)
        out += "\x1b[47m \x1b[0m";
      else if (top)
        out += "\x1b[97;40m\u2584\x1b[0m";
      else
        out += "\x1b[30;47m\u2584\x1b[0m";
    }
    out += '\n';
  }
  return out;
}

void AttachLoginCommand(cli::Command& login) {
  login.run = runLogin;
  login.Flags().Bool("qr", 0, false, "display a QR code for the login URL");
}

void AttachLogoutCommand(cli::Command& logout) { logout.run = runLogout; }

void AttachWhoamiCommand(cli::Command& whoami) { whoami.run = runWhoami; }

void AttachTokenCommand(cli::Command& token) {
  token.run = runToken;
  token.Flags().Bool("decode", 'd', false, "decode and display token claims");
  token.Flags().Bool("id", 0, false, "print the ID token instead of access token");
  token.Flags().Bool("refresh", 0, false, "print the refresh token instead of access token");
  token.Flags().String("cluster", 'c', "", "get a cluster-scoped token instead of user token");
}

}  // namespace zrk::cmd
