#include "sdk/auth/auth.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ranges>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include "core/base/base64.hpp"
#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/base/strings.hpp"
#include "core/base/time.hpp"
#include "core/crypto/openssl_api.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "sdk/auth/internal.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::auth {

namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::int64_t kDefaultBufferSeconds = 300;
constexpr std::int64_t kDefaultPollInterval = 5;
// Waits and the polling limit are held below a century, far under the point
// where the clock's nanosecond arithmetic would overflow.
constexpr std::int64_t kMaxWaitSeconds = 100LL * 365 * 24 * 3600;
// The last poll of a sign-in goes out this long before its limit (a fifth
// of the limit when that is shorter), so that its answer can come within it.
constexpr std::chrono::milliseconds kLastPollRoom{1000};
// Tokens are a few KiB (a JWT with many claims perhaps 16); every service
// that reads one from a header caps its headers well below this, so a
// longer one could never be used, only stored and printed.
constexpr std::size_t kMaxTokenBytes = 64 << 10;
// Sign-in links are under 200 bytes; 2 KiB is a length that every browser
// and server takes, and that a QR code still holds (2,953 bytes at level L).
constexpr std::size_t kMaxLinkBytes = 2 << 10;

using Fields = std::vector<std::pair<std::string, std::string>>;

// ---- test hooks ---------------------------------------------------------

std::mutex hookMu;
Clock clockHook;
PollTimer pollHook;
std::chrono::milliseconds grantDeadlineHook{0};

// Hooks are copied out so that none runs under the lock.
std::chrono::system_clock::time_point now() {
  Clock fn;
  {
    std::lock_guard lk(hookMu);
    fn = clockHook;
  }
  return fn ? fn() : std::chrono::system_clock::now();
}

Context::Clock::time_point pollNow() {
  std::function<Context::Clock::time_point()> fn;
  {
    std::lock_guard lk(hookMu);
    fn = pollHook.now;
  }
  return fn ? fn() : Context::Clock::now();
}

Status pollSleep(const Context& ctx, Context::Clock::duration d) {
  std::function<Status(const Context&, Context::Clock::duration)> fn;
  {
    std::lock_guard lk(hookMu);
    fn = pollHook.sleep;
  }
  return fn ? fn(ctx, d) : ctx.Sleep(d);
}

// ---- JSON claims --------------------------------------------------------

// The string at `key`, when the member is a string.
std::optional<std::string> stringClaim(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whole seconds of a numeric claim. Values are clamped far beyond any real
// date so that later arithmetic cannot overflow.
std::optional<std::int64_t> secondsClaim(const json::Value& obj, const char* key) {
  constexpr double kLimit = 1e12;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  return static_cast<std::int64_t>(std::clamp(d, -kLimit, kLimit));  // truncates to whole seconds
}

Expected<json::Value> parseJSONSegment(std::string_view segment, std::string_view what) {
  auto raw = Base64URLDecode(segment);
  if (!raw) return WrapFail(fmt::format("decoding token {}", what), raw.error());
  auto v = json::Parse(*raw);
  if (!v) return WrapFail(fmt::format("decoding token {}", what), v.error());
  if (!v->is_object()) return Failf("token {}: not a JSON object", what);
  return std::move(*v);
}

// ---- errors -------------------------------------------------------------

std::unexpected<Error> abortError(std::string message, std::string subject, std::string log) {
  return Fail(corvaneerr::NewAbortError(std::move(message), std::move(subject), std::move(log)));
}

// ---- what the provider gives --------------------------------------------

bool asciiAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The length of the longest start of `t` that is a bearer token's text
// (RFC 6750, 2.1, b64token): its characters, then "=" padding.
std::size_t b64tokenPrefix(std::string_view t) {
  auto inToken = [](unsigned char c) {
    return asciiAlnum(c) || std::string_view("-._~+/").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::size_t i = 0;
  while (i < t.size() && inToken(static_cast<unsigned char>(t[i]))) ++i;
  // Padding follows at least one character of the token.
  if (i > 0)
    while (i < t.size() && t[i] == '=') ++i;
  return i;
}

// The same for a refresh token: visible ASCII (RFC 6749, A.17, whose VSCHAR
// takes the space too; but a token's file loses white space at its end, and
// a token printed for a script ends at one).
std::size_t visibleASCIIPrefix(std::string_view t) {
  return std::ranges::find_if(t, [](unsigned char c) { return c <= ' ' || c > '~'; }) - t.begin();
}

// The same for a JWT: base64url segments (RFC 7515, 2) and the dots between
// them.
std::size_t jwtPrefix(std::string_view t) {
  return std::ranges::find_if(t, [](unsigned char c) { return !asciiAlnum(c) && c != '-' && c != '_' && c != '.'; }) -
         t.begin();
}

// A token of the provider's answer, by the rule of the standard that
// defines it, of a token's length; empty stands for none. The access token
// goes into a header, the refresh token only into a form, the ID token is
// a JWT. None holds a space or a control: they would break the header, or
// drive the terminal a token is printed on; a longer one would only fill
// the disk.
struct TokenRule {
  std::string_view name;                    // the member of the answer
  std::size_t (*prefix)(std::string_view);  // how much of a token the rule's characters make
  std::string_view outside;                 // what a character past that is
  bool jwt = false;                         // a header, claims and a signature
};
constexpr TokenRule kAccessToken{"access_token", b64tokenPrefix, "that no bearer token holds"};
constexpr TokenRule kRefreshToken{"refresh_token", visibleASCIIPrefix, "that is not visible ASCII"};
constexpr TokenRule kIDToken{"id_token", jwtPrefix, "that no JWT holds", true};

Status checkToken(const TokenRule& rule, std::string_view token) {
  if (token.size() > kMaxTokenBytes)
    return Failf("{} is {} bytes long, more than a token's {} KiB", rule.name, token.size(), kMaxTokenBytes >> 10);
  if (const std::size_t i = rule.prefix(token); i < token.size())
    return Failf("{} holds a character {} (byte {:#04x} at offset {})", rule.name, rule.outside,
                 static_cast<unsigned char>(token[i]), i);
  if (!rule.jwt || token.empty()) return {};
  // Signed (three parts) or, where the client asked for it, encrypted (five:
  // header, key, vector, ciphertext, tag). An unsecured JWT's signature is
  // empty, and direct encryption's key; the header and what the token
  // carries are not.
  std::vector<std::string_view> part;
  for (auto piece : std::views::split(token, '.')) part.emplace_back(piece.begin(), piece.end());
  if (part.size() != 3 && part.size() != 5)
    return Failf("{} is not a JWT of three or five dot-separated parts (it has {})", rule.name, part.size());
  if (part[0].empty()) return Failf("{} is not a JWT: its header is empty", rule.name);
  if (part.size() == 3 && part[1].empty()) return Failf("{} is not a JWT: its claims are empty", rule.name);
  if (part.size() == 5 && part[3].empty()) return Failf("{} is not a JWT: its ciphertext is empty", rule.name);
  return {};
}

Status checkTokens(const TokenSet& t) {
  if (auto s = checkToken(kAccessToken, t.AccessToken); !s) return s;
  if (auto s = checkToken(kRefreshToken, t.RefreshToken); !s) return s;
  return checkToken(kIDToken, t.IDToken);
}

// The link the user is sent to, shown in the characters a link is made of
// (one parse decides both what is checked and what is shown): an absolute
// http or https URL with a host and no user information, of a link's length,
// of no control and no ASCII white space. It is shown as a browser sends
// it: its ASCII as the provider wrote it, a host beyond ASCII in its ASCII
// form ("xn--"), every other byte beyond ASCII as %XX; so no character of
// it can hide, reorder or break what the user is asked to trust, nor make a
// look-alike of another host, and text after the link that would read as an
// instruction is refused or escaped. A host with no ASCII form has no form
// to show that a browser would open, and ends the sign-in.
Expected<std::string> signInLink(std::string_view link) {
  constexpr std::string_view kName = "verification_uri_complete";
  if (link.empty()) return Failf("{} is missing or empty", kName);
  if (link.size() > kMaxLinkBytes)
    return Failf("{} is {} bytes long, more than a link's {}", kName, link.size(), kMaxLinkBytes);
  for (std::size_t i = 0; i < link.size();) {
    const gostr::Rune r = gostr::DecodeRune(link.substr(i));
    // The answer's reader gives U+FFFD for a byte of no UTF-8.
    if (r.rune == gostr::kRuneError) return Failf("{} is not UTF-8 text (at offset {})", kName, i);
    // C0, DEL and C1; beyond them, what the shown form escapes.
    if (r.rune < 0xA0 && IsUnicodeSpace(r.rune))
      return Failf("{} holds white space (U+{:04X} at offset {})", kName, static_cast<std::uint32_t>(r.rune), i);
    if (r.rune < 0x20 || (r.rune >= 0x7F && r.rune < 0xA0))
      return Failf("{} holds a character that is not printable (U+{:04X} at offset {})", kName,
                   static_cast<std::uint32_t>(r.rune), i);
    i += r.width;
  }
  auto parsed = url::ParseWritten(link, url::HostNames::kUnicode);
  if (!parsed) return Failf("{} is not a URL: {}", kName, parsed.error().Text());
  const url::URL& u = parsed->Parsed;
  if (u.Scheme != "http" && u.Scheme != "https") return Failf("{} is not an http or https link", kName);
  if (!u.Host || u.Host->empty()) return Failf("{} has no host", kName);
  if (u.UserInfo) return Failf("{} holds user information before its host", kName);
  auto shown = parsed->ASCII();
  if (!shown) return Failf("{} has a host beyond ASCII with no ASCII form to show: {}", kName, shown.error().Text());
  return std::move(*shown);
}

// The fields of a form whose values are secrets.
constexpr std::string_view kSecretFields[] = {"refresh_token", "device_code", "code_verifier"};

std::vector<std::string> secretsOf(const Fields& fields) {
  std::vector<std::string> out;
  for (const auto& [key, value] : fields)
    if (std::ranges::find(kSecretFields, key) != std::end(kSecretFields)) out.push_back(value);
  return out;
}

}  // namespace

void SetClockForTesting(Clock clock) {
  std::lock_guard lk(hookMu);
  clockHook = std::move(clock);
}

void SetPollTimerForTesting(PollTimer timer) {
  std::lock_guard lk(hookMu);
  pollHook = std::move(timer);
}

void SetGrantDeadlineForTesting(std::chrono::milliseconds deadline) {
  std::lock_guard lk(hookMu);
  grantDeadlineHook = deadline;
}

std::chrono::milliseconds GrantDeadline() {
  std::lock_guard lk(hookMu);
  return grantDeadlineHook > std::chrono::milliseconds::zero() ? grantDeadlineHook : kRequestTimeout;
}

namespace {

// Ends `own` once a grant has waited `deadline` of the time this process
// ran: time spent stopped (Ctrl-Z) is not counted, so that an answer that
// came in meanwhile is still read on resume. With `parent`, it also ends
// `own` a moment after `parent` ended (an interruptible request).
class GrantTimer {
 public:
  GrantTimer(const Context& own, std::chrono::milliseconds deadline, const Context* parent,
             std::chrono::milliseconds grace)
      : thread_(
            [this, own, deadline, parent, grace](std::stop_token stop) { run(stop, own, deadline, parent, grace); }) {}
  ~GrantTimer() {
    thread_.request_stop();
    thread_.join();
  }
  GrantTimer(const GrantTimer&) = delete;
  GrantTimer& operator=(const GrantTimer&) = delete;

  // True when the deadline, not the parent, ended `own`.
  bool Expired() const { return expired_.load(); }

 private:
  void run(std::stop_token stop, Context own, std::chrono::milliseconds deadline, const Context* parent,
           std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    // A step much longer than asked for was spent stopped; it counts as
    // kMaxStep at most.
    constexpr auto kStep = std::chrono::milliseconds(50);
    constexpr auto kMaxStep = std::chrono::milliseconds(1000);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    Clock::duration ran{}, sinceParentEnded{};
    bool parentEnded = false;
    auto last = Clock::now();
    while (!stop.stop_requested()) {
      cv.wait_for(lk, stop, kStep, [] { return false; });
      if (stop.stop_requested()) return;
      const auto now = Clock::now();
      const auto step = std::min<Clock::duration>(now - last, kMaxStep);
      last = now;
      ran += step;
      if (parentEnded) sinceParentEnded += step;
      if (parent && !parentEnded && parent->Done()) parentEnded = true;
      if (ran >= deadline) {
        expired_ = true;
        own.Cancel();
        return;
      }
      if (parentEnded && sinceParentEnded >= grace) {
        own.Cancel();
        return;
      }
    }
  }

  std::atomic<bool> expired_{false};
  std::jthread thread_;
};

// An interrupted login still takes an answer that is arriving, for this
// long: it may be the set, which the provider gives once.
constexpr std::chrono::milliseconds kPollGrace{500};

// A grant once sent is waited for on a context of its own: an answer the
// provider gives once must not be dropped because the command was
// interrupted. Not sent at all when `parent` has ended. `interruptible`: the
// wait ends kPollGrace after `parent` ends, with its error. `deadline`: zero
// for GrantDeadline().
Expected<http::Response> sendGrant(const Context& parent, http::HttpRequestDoer& client, const http::Request& req,
                                   bool interruptible = false,
                                   std::chrono::milliseconds deadline = std::chrono::milliseconds::zero()) {
  if (auto ended = parent.Err()) return Fail(*ended);
  if (deadline <= std::chrono::milliseconds::zero()) deadline = GrantDeadline();
  Context own = Context::Background().WithCancel();
  Expected<http::Response> resp = Fail("not sent");
  bool unanswered = false;
  {
    GrantTimer timer(own, deadline, interruptible ? &parent : nullptr, kPollGrace);
    resp = client.Do(own, req);
    unanswered = !resp && timer.Expired();
  }
  own.Cancel();
  if (unanswered) {
    const auto seconds = std::chrono::duration<double>(deadline).count();
    return Fail(Error::Typed(fmt::format("the identity provider did not answer within {:g} seconds", seconds),
                             GrantUnanswered{}, resp.error()));
  }
  if (!resp && interruptible) {
    if (auto ended = parent.Err()) return Fail(*ended);
  }
  return resp;
}

OAuthPostResult answerOf(http::Response resp, const http::Request& req) {
  // Within the provider's origin: a redirect to another is refused before it is asked.
  std::string redirectedTo = !resp.url.empty() && resp.url != req.url ? std::move(resp.url) : std::string();
  return {std::move(resp.body), std::nullopt, resp.status, std::move(redirectedTo), http::SecretsOf(req)};
}

// A refusal's body made fit to quote in place, as an answer of any length
// is: the secrets its form sent marked under ctx (the command's), then a
// long one cut to its OAuth error, so that neither the line nor the whole
// text that --verbose writes holds a token the provider gave. Marked
// before the cut, which writes the members anew.
Status makeQuotable(const Context& ctx, OAuthPostResult& r) {
  if (auto marked = corvaneerr::Quotable(ctx, r.secrets, r.body); !marked) return marked;
  if (corvaneerr::ExcerptCuts(r.body)) corvaneerr::CutAnswerInPlace(r.body);
  return {};
}

// A form POST to the provider's `target`, kept to its origin, sent by
// `send`, and its answer: the device flow's requests and the refresh grant
// alike. Fails only when no request can be made for `target`; one that was
// not sent or not answered gives status 0 and why.
template <class Send>
Expected<OAuthPostResult> oauthPost(const std::string& target, const Fields& fields, Send send) {
  auto parsed = url::Parse(target);
  if (!parsed) return Fail(parsed.error());
  http::Request req = http::FormPost(parsed->String(), fields);
  req.ownOriginOnly = true;
  req.secrets = secretsOf(fields);
  auto resp = send(req);
  if (!resp) return OAuthPostResult{"", resp.error(), 0, {}, {}};
  return answerOf(*std::move(resp), req);
}

// The device flow takes a request that could not be made as one that got
// no answer.
OAuthPostResult orNoAnswer(Expected<OAuthPostResult> r) {
  if (!r) return {"", r.error(), 0, {}, {}};
  return *std::move(r);
}

}  // namespace

// ---- JWT ----------------------------------------------------------------

Expected<json::Value> parseUnverifiedClaims(std::string_view token) {
  std::array<std::string_view, 3> seg;
  size_t count = 0, start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    std::string_view part = token.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count < seg.size()) seg[count] = part;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return Failf("token must have 3 dot-separated parts, not {}", count);
  if (auto header = parseJSONSegment(seg[0], "header"); !header) return Fail(header.error());
  return parseJSONSegment(seg[1], "claims");
}

// ---- identity -----------------------------------------------------------

Expected<IdentityData> ValidateTokenAndExtractIdentity(const std::string& accessToken,
                                                       const std::string& /*refreshToken*/,
                                                       const std::string& /*idToken*/) {
  if (accessToken.empty())
    return abortError("access token is empty, please log in again", "Empty access token", "empty access token");
  auto claims = parseUnverifiedClaims(accessToken);
  if (!claims)
    return abortError("failed to parse access token, please log in again", "Invalid access token",
                      fmt::format("JWT parse error: {}", claims.error().Text()));

  auto org = claims->find("organization");
  if (org == claims->end() || org->is_null())
    return abortError(
        "access token is missing organization information, please ensure your account is "
        "associated with an organization",
        "Missing organization info", "access token missing organization information");
  if (!org->is_object())
    return abortError("invalid organization data in access token", "Invalid organization",
                      "organization claim is not a map");

  IdentityData id;
  // Objects are kept in key order, so a claim of several organisations
  // always gives the first name in byte order.
  if (!org->empty()) {
    auto first = org->begin();
    id.OrgName = first.key();
    if (first->is_object()) id.OrgID = stringClaim(*first, "id").value_or("");
  }
  id.Email = stringClaim(*claims, "email").value_or("");
  if (auto u = stringClaim(*claims, "preferred_username"); u && !u->empty()) {
    id.Username = *u;
  } else if (!id.Email.empty()) {
    id.Username = id.Email.substr(0, id.Email.find('@'));
  }
  auto azp = stringClaim(*claims, "azp");
  id.ClientID = azp && !azp->empty() ? *azp : "unknown";
  return id;
}

// ---- expiry -------------------------------------------------------------

bool IsTokenExpired(const std::string& token, std::int64_t bufferSeconds) {
  auto claims = parseUnverifiedClaims(token);
  if (!claims) {
    log::Debug("error parsing token for expiry check", {{"error", claims.error().Text()}});
    return true;
  }
  auto exp = secondsClaim(*claims, "exp");
  if (!exp) {
    log::Debug("token does not contain expiration claim");
    return true;
  }
  if (bufferSeconds == 0) bufferSeconds = kDefaultBufferSeconds;

  // threshold = now + buffer, kept as whole seconds and a nanosecond rest so
  // that far-off expiries cannot overflow.
  auto sinceEpoch = now().time_since_epoch();
  auto sec = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  std::int64_t thresholdSec = sec.count() + bufferSeconds;
  std::int64_t thresholdNsec = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - sec).count();
  bool expired = *exp < thresholdSec || (*exp == thresholdSec && thresholdNsec > 0);
  if (expired) {
    log::Debug("token expired or expiring soon",
               {{"expires_at", Time::FromUnix(*exp)}, {"threshold", Time::FromUnix(thresholdSec, thresholdNsec)}});
  }
  return expired;
}

// ---- refresh ------------------------------------------------------------

bool IsProviderUnavailable(const Error& err) { return err.Has<ProviderUnavailable>() || err.Has<GrantUnanswered>(); }

Error RefreshFailure(const Error& cause) {
  // A long answer, cut in the cause's text, is written whole by the error
  // report under --verbose, once: no record here, nor a detail that is the
  // line again.
  const bool cut = cause.Has<corvaneerr::Quoted>();
  // The provider's answer is cut to its OAuth error: it may hold a token.
  if (!cut) log::Debug("token refresh failed", {{"error", corvaneerr::CutAnswer(cause.Text())}});
  if (cause.Find<GrantRefused>())
    return corvaneerr::ToError(corvaneerr::AbortError{
        "your authentication session has expired, please log in again", "Authentication Required",
        fmt::format("token refresh failed: {}", cause.Text()), false, cause});
  // The grant's own status error already says what failed.
  std::string text = cause.Text().starts_with("token refresh failed")
                         ? cause.Text()
                         : fmt::format("token refresh failed: {}", cause.Text());
  return corvaneerr::ToError(corvaneerr::AbortError{text, "Token refresh failed", cut ? "" : text, false, cause});
}

Expected<TokenSet> RefreshTokenIfNeeded(const Context& ctx, const TokenSet& tokens, const config::Settings* settings,
                                        std::chrono::milliseconds deadline) {
  if (tokens.AccessToken.empty()) {
    log::Debug("no access token available");
    return tokens;
  }
  if (!IsTokenExpired(tokens.AccessToken, 0)) {
    log::Debug("access token is still valid");
    return tokens;
  }
  log::Debug("access token is expired, attempting refresh");
  if (tokens.RefreshToken.empty())
    return abortError("access token is expired and no refresh token is available, please log in again", "Token expired",
                      "token expired and no refresh token available");
  if (!settings)
    return abortError("access token is expired and SDK settings were not provided for refresh", "Missing SDK settings",
                      "token refresh requested without settings");
  auto fresh = RefreshAccessToken(ctx, tokens, *settings, deadline);
  if (!fresh) return Fail(RefreshFailure(fresh.error()));
  return fresh;
}

Expected<TokenSet> RefreshAccessToken(const Context& parent, const TokenSet& tokens, const config::Settings& settings,
                                      std::chrono::milliseconds deadline) {
  if (tokens.RefreshToken.empty()) return Fail("no refresh token available");

  std::string tokenURL = settings.OIDCTokenURL();
  Fields fields = {
      {"client_id", settings.OIDCClientID}, {"grant_type", "refresh_token"}, {"refresh_token", tokens.RefreshToken}};
  log::Debug("requesting refreshed access token", {{"url", tokenURL}});

  // A platform URL that does not parse gives no host to send the token to.
  if (auto sound = config::CheckCorvaneURL(settings.CorvaneURL); !sound)
    return WrapFail("creating refresh request", sound.error());
  auto resp = oauthPost(tokenURL, fields, [&](const http::Request& req) {
    return sendGrant(parent, *http::DefaultClient(), req, false, deadline);
  });
  if (!resp) return WrapFail("creating refresh request", resp.error());
  if (resp->status == 0) {
    // Not sent: the command was interrupted first.
    if (parent.Err() && !resp->err->Has<GrantUnanswered>()) return WrapFail("refresh request failed", *resp->err);
    return Fail(Error::Typed("refresh request failed: " + resp->err->Text(), ProviderUnavailable{}, *resp->err));
  }
  if (resp->status != 200) {
    // Under the command's context: a signal ends it, though the grant ran on one of its own.
    if (auto marked = makeQuotable(parent, *resp); !marked) return WrapFail("token refresh failed", marked.error());
    const std::string before = fmt::format("token refresh failed with status {}: ", resp->status);
    if (resp->status >= 400 && resp->status < 500)
      return Fail(corvaneerr::Quoting(before, std::move(resp->body), {}, GrantRefused{resp->status}));
    return Fail(corvaneerr::Quoting(before, std::move(resp->body), {}, ProviderUnavailable{}));
  }

  auto doc = json::Parse(resp->body);
  if (!doc) return WrapFail("parsing refresh response", doc.error());
  if (!doc->is_object() && !doc->is_null())
    return WrapFail("parsing refresh response", Error::New("response is not a JSON object"));

  TokenSet out = tokens;
  std::optional<std::string> access;
  if (doc->is_object()) access = stringClaim(*doc, "access_token");
  if (!access) return Fail("refresh response missing access_token");
  out.AccessToken = *access;
  // Nothing of an answer with a token that could not be used is kept: the
  // set passed in stays the caller's.
  if (auto sound = checkToken(kAccessToken, out.AccessToken); !sound)
    return WrapFail("refresh response", sound.error());
  if (auto r = stringClaim(*doc, "refresh_token")) {
    if (auto sound = checkToken(kRefreshToken, *r); !sound) return WrapFail("refresh response", sound.error());
    out.RefreshToken = *r;
  }
  if (auto i = stringClaim(*doc, "id_token")) {
    if (auto sound = checkToken(kIDToken, *i); !sound) return WrapFail("refresh response", sound.error());
    out.IDToken = *i;
  }

  log::Debug("successfully refreshed access token");
  return out;
}

Status RefreshPersona(const Context& ctx, Persona& persona, const config::Settings& settings) {
  auto fresh =
      persona.Refresher ? persona.Refresher(ctx, persona.Tokens) : RefreshAccessToken(ctx, persona.Tokens, settings);
  if (!fresh) return std::unexpected(fresh.error());
  persona.Tokens = *std::move(fresh);
  return {};
}

Expected<PersonaPtr> ExtractPersona(const Context& ctx, const TokenSet& tokens, const config::Settings* settings) {
  auto current = RefreshTokenIfNeeded(ctx, tokens, settings);
  if (!current) return Fail(current.error());
  auto identity = ValidateTokenAndExtractIdentity(current->AccessToken, current->RefreshToken, current->IDToken);
  if (!identity) return Fail(identity.error());
  return std::make_shared<Persona>(Persona{std::move(*current), std::move(*identity), {}});
}

// ---- PKCE ---------------------------------------------------------------

namespace {

std::string challengeWith(const crypto::OpenSsl& o, std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  o.EVP_Digest(verifier.data(), verifier.size(), digest, &n, o.EVP_sha256(), nullptr);
  return Base64URLEncode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

}  // namespace

// Empty only when OpenSSL cannot be loaded; GeneratePKCEPair reports that as an error first.
std::string pkceChallenge(std::string_view verifier) {
  auto o = crypto::Load();
  if (!o) return std::string();
  return challengeWith(**o, verifier);
}

Expected<PKCEPair> GeneratePKCEPair() {
  auto api = crypto::Load();
  if (!api) return WrapFail("generating PKCE verifier", api.error());
  const crypto::OpenSsl& o = **api;
  unsigned char raw[64];
  if (o.RAND_bytes(raw, sizeof raw) != 1) {
    char buf[256] = "random source failed";
    if (unsigned long code = o.ERR_get_error()) o.ERR_error_string_n(code, buf, sizeof buf);
    return WrapFail("generating PKCE verifier", Error::New(buf));
  }
  PKCEPair p;
  p.Verifier = Base64URLEncode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  o.OPENSSL_cleanse(raw, sizeof raw);
  p.Challenge = challengeWith(o, p.Verifier);
  return p;
}

// ---- device sign-in -----------------------------------------------------

std::string loginMessage(std::string_view link, std::int64_t maxPollSeconds) {
  const std::int64_t seconds = std::clamp<std::int64_t>(maxPollSeconds, 0, kMaxWaitSeconds);
  return fmt::format(
      "To complete login, please open the following link in a browser:\n\n  {}\n\n"
      "Waiting up to {} minutes for you to complete the process...",
      link, (seconds + 59) / 60);
}

Error refusalOf(const Context& ctx, OAuthPostResult& r) {
  if (r.err) return *r.err;
  if (auto marked = makeQuotable(ctx, r); !marked) return marked.error();
  return corvaneerr::Quoting(fmt::format("HTTP {}: ", r.status), std::move(r.body));
}

OAuthPostResult doOAuthPost(const Context& ctx, http::HttpRequestDoer& client, const std::string& target,
                            const Fields& fields) {
  return orNoAnswer(oauthPost(target, fields, [&](const http::Request& req) { return client.Do(ctx, req); }));
}

namespace {

// One request of the device flow, bounded by its own deadline besides ctx.
OAuthPostResult boundedPost(const Context& ctx, http::HttpRequestDoer& client, const std::string& target,
                            const Fields& fields) {
  Context child = ctx.WithTimeout(kRequestTimeout);
  auto r = doOAuthPost(child, client, target, fields);
  child.Cancel();
  return r;
}

// One poll of the token endpoint, sent as a grant is (the provider hands the
// set out once), but an interruption ends it a moment later: losing the
// answer then costs this login only. Its answer is waited for `deadline`.
OAuthPostResult pollPost(const Context& ctx, http::HttpRequestDoer& client, const std::string& target,
                         const Fields& fields, std::chrono::milliseconds deadline) {
  return orNoAnswer(
      oauthPost(target, fields, [&](const http::Request& req) { return sendGrant(ctx, client, req, true, deadline); }));
}

// A redirected request that got no usable answer, named with where it led
// (without its query, which may hold a code).
Error redirectError(const OAuthPostResult& r) {
  std::string where = r.redirectedTo;
  if (auto u = url::Parse(where)) {
    u->RawQuery.reset();
    u->Fragment.reset();
    where = u->String();
  }
  return Error::Format("redirected to {}, which answered HTTP {}", where, r.status);
}

// Errors that ask the client to try again later (RFC 6749, 5.2 and 4.1.2.1).
bool tryAgainLater(const std::string& error) { return error == "temporarily_unavailable" || error == "server_error"; }

}  // namespace

Expected<TokenSet> FetchAuthTokens(const Context& ctx, const config::Settings& settings,
                                   std::shared_ptr<http::HttpRequestDoer> client,
                                   std::function<void(const std::string&)> message) {
  auto pkce = GeneratePKCEPair();
  if (!pkce) return Fail(pkce.error());
  if (!client) client = http::DefaultClient();

  auto device = boundedPost(ctx, *client, settings.GetAuthURL() + "/realms/corvane/device",
                            {{"client_id", settings.OIDCClientID},
                             {"code_challenge", pkce->Challenge},
                             {"code_challenge_method", "S256"},
                             {"scope", "openid offline_access"}});
  // Sign-in requests stay with the identity provider: a redirect elsewhere
  // is its own answer, not an outage to wait out, and so is one within it
  // that led to no answer.
  if (device.failed())
    if (auto ended = ctx.Err()) return Fail(*ended);
  if (device.err && device.err->Has<http::RedirectRefused>()) return WrapFail("requesting a device code", *device.err);
  if (device.failed() && !device.redirectedTo.empty())
    return WrapFail("requesting a device code", redirectError(device));
  if (device.failed()) {
    // The detail ends with the refusal's text, so that --verbose writes a
    // long answer whole once, in its place.
    const Error refused = refusalOf(ctx, device);
    if (auto ended = ctx.Err()) return Fail(*ended);  // while it was marked
    return Fail(corvaneerr::ToError(corvaneerr::AbortError{
        "failed to retrieve device verification code from auth provider", "COULD NOT RETRIEVE TOKEN",
        fmt::format("device code request failed: {}", refused.Text()), false, refused}));
  }
  auto code = json::Decode<DeviceCodeData>(device.body);
  if (!code) return WrapFail("parsing device code response", code.error());
  // The link is printed for the user and drawn as a QR code.
  auto link = signInLink(code->VerificationURIComplete);
  if (!link) return WrapFail("parsing device code response", link.error());

  std::string text = loginMessage(*link, settings.OIDCMaxPollTime);
  if (message)
    message(text);
  else
    log::Info(text);

  // The wait ends at the limit whatever the provider asks for: the last
  // poll goes out kLastPollRoom before it, however long the interval, and
  // every poll's answer is waited for until the limit at most.
  const auto limit = std::chrono::seconds(std::clamp<std::int64_t>(settings.OIDCMaxPollTime, 0, kMaxWaitSeconds));
  const auto deadline = pollNow() + limit;
  const auto lastSend =
      deadline - std::min<Context::Clock::duration>(kLastPollRoom, Context::Clock::duration(limit) / 5);
  // A missing or unusable interval falls back to the usual 5 seconds.
  std::chrono::seconds interval(code->Interval > 0 ? std::min(code->Interval, kMaxWaitSeconds) : kDefaultPollInterval);
  const std::string tokenURL = settings.OIDCTokenURL();
  const Fields tokenFields = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                              {"device_code", code->DeviceCode},
                              {"client_id", settings.OIDCClientID},
                              {"code_verifier", pkce->Verifier}};

  // Why the latest poll got no answer, when the provider was down or out of
  // reach: a wait that ends so is not the user's delay, and is told so.
  std::optional<Error> unanswered;
  for (auto now = pollNow(); now < lastSend; now = pollNow()) {
    if (auto slept = pollSleep(ctx, std::min<Context::Clock::duration>(interval, lastSend - now)); !slept)
      return Fail(slept.error());

    const auto answerFor = std::chrono::floor<std::chrono::milliseconds>(deadline - pollNow());
    // Given up before the next answer is read: the two are never held at once.
    unanswered.reset();
    auto answer = pollPost(ctx, *client, tokenURL, tokenFields,
                           std::clamp(answerFor, std::chrono::milliseconds(1), GrantDeadline()));
    if (answer.failed()) {
      if (auto ended = ctx.Err()) return Fail(*ended);
      if (answer.err && answer.err->Has<http::RedirectRefused>())
        return WrapFail("polling for the sign-in's tokens", *answer.err);
      // No answer, or a 5xx: the provider is down or unreachable, and a 5xx
      // is never its decision on this code.
      if (answer.status == 0 || answer.status >= 500) {
        if (!answer.redirectedTo.empty()) return WrapFail("polling for the sign-in's tokens", redirectError(answer));
        unanswered = refusalOf(ctx, answer);
        if (auto ended = ctx.Err()) return Fail(*ended);  // while it was marked
        continue;
      }
      const auto code = json::StringMember(answer.body, "error");
      const bool oauthAnswer = code && !code->empty();
      // A provider that moved its endpoint still answers in OAuth terms;
      // anything else from where a redirect led will not change.
      if (!answer.redirectedTo.empty() && !oauthAnswer)
        return WrapFail("polling for the sign-in's tokens", redirectError(answer));
      // No OAuth answer (an outage, a page of a proxy): polling goes on.
      if (!oauthAnswer || tryAgainLater(*code)) continue;
      const std::string& error = *code;
      if (error == "slow_down") {
        log::Debug("server requested slow down");
        interval = std::min(interval * 2, std::chrono::seconds(kMaxWaitSeconds));
        continue;
      }
      if (error == "authorization_pending") {
        log::Debug("authorization pending, retrying");
        continue;
      }
      // Any other error is the provider's final answer (RFC 8628, 3.5).
      if (error == "access_denied") return Fail("login was denied");
      if (error == "expired_token") return Fail("the login code expired, please try again");
      std::string text = "the identity provider ended the login: " + error;
      // The answer becomes its description, in place.
      if (!json::TakeStringMember(answer.body, "error_description") || answer.body.empty())
        return Fail(std::move(text));
      return Fail(corvaneerr::QuotingAnswer(ctx, answer.secrets, text + " (", std::move(answer.body), ")"));
    }
    auto tokens = json::Decode<TokenSet>(answer.body);
    if (tokens && !tokens->AccessToken.empty()) {
      // A set that could not be used ends the sign-in: nothing of it is stored.
      if (auto sound = checkTokens(*tokens); !sound) return WrapFail("the sign-in's tokens", sound.error());
      return std::move(*tokens);
    }
    if (auto ended = ctx.Err()) return Fail(*ended);
    if (!answer.redirectedTo.empty()) return WrapFail("polling for the sign-in's tokens", redirectError(answer));
  }
  // The detail ends with the last poll's error, so that --verbose writes a
  // long answer of it whole once, in its place.
  if (unanswered)
    return Fail(corvaneerr::ToError(corvaneerr::AbortError{
        fmt::format("login process was not completed in time, please try again (the last poll of the identity "
                    "provider failed: {})",
                    unanswered->Text()),
        "Timed out", fmt::format("timed out waiting for a usable answer to the login: {}", unanswered->Text()), false,
        *unanswered}));
  return abortError("login process was not completed in time, please try again", "Timed out",
                    "timed out waiting for user to complete login");
}

}  // namespace zrk::auth
