/*
 * Finds the Multipass image and installs the corvane-provider program, both from the artifact host
 * and both with a token from the cluster's own OIDC client. For the image, a local build wins;
 * otherwise the channel is read from a manifest and the artifact's path is signed. For the
 * program, the published digest is fetched first, then the body is hashed while it is written to a
 * temporary, which is renamed into place only if the digests agree. The digest travels on in
 * VerifiedBinary, and checkInstalledBinary compares the file with it again before the program is
 * run.
 */
#include "cmd/provision/artifacts.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cmd/build_settings.hpp"
#include "core/base/gostr.hpp"
#include "core/base/signals.hpp"
#include "core/base/strings.hpp"
#include "core/crypto/sha256.hpp"
#include "core/file/file.hpp"
#include "core/file/tree.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::cmd {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Has no leading slash, because both formats that use it write one themselves. kProviderPath
// carries its own, as it is appended straight to the base URL.
constexpr std::string_view kImageDir = "images/multipass-singlenode";
constexpr std::string_view kProviderPath = "/binaries/corvane-provider/linux-amd64/latest/corvane-provider";

// An unset HOME and an empty one both give "", so callers have one case to test; a std::string may
// not be built from the null that getenv returns.
std::string homeEnv() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

// The body of such a request is held in the response unless the caller sets a bodySink on it
// afterwards, as the two downloads below do.
http::Request bearerGet(std::string url, const std::string& token) {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  r.headers.Set("Authorization", "Bearer " + token);
  return r;
}

// The error "<before><body>" of the host's answer to `req`, its secrets
// marked under ctx and, with `trim`, its white space trimmed, in place: a
// long one is not copied.
Error refused(const Context& ctx, const http::Request& req, http::Response&& resp, std::string_view before, bool trim) {
  // The body is edited inside the response that the caller gave up, and is moved on from there at
  // the end.
  std::string& body = resp.body;
  if (trim) {
    const std::string_view kept = TrimSpace(body);
    // The offset is taken before anything is erased, and the tail goes first so that the offset
    // still holds. For "  no \n" it is 2 and two bytes are kept: erase(4) leaves "  no", then
    // erase(0, 2) leaves "no".
    const auto from = static_cast<std::size_t>(kept.data() - body.data());
    body.erase(from + kept.size());
    body.erase(0, from);
  }
  return corvaneerr::QuotingAnswer(ctx, http::SecretsOf(req), before, std::move(body));
}

// Not an object, no such key and a value that is not text all give nullopt, so callers can treat a
// malformed answer like a missing member.
std::optional<std::string> stringMember(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Capital letters fail, so the text must be lower-cased first, as fetchPublishedSHA256 does.
// Digests are compared as plain text later, and one form is needed for that.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The program is streamed into a temporary beside the destination while it
// is hashed (it is never held whole). Its temporaries have a name of their
// own, so that a run finds and removes what a killed run left part-way.
constexpr file::OwnTemporaries kTempBinaries{".corvane-provider-"};

// The download being written; its temporary goes with it unless installed,
// and with the last-resort clean-up of a second signal.
struct TempBinary {
  // The guard is made only once the temporary exists, and takes its path before the write is moved
  // into the result. Mode 0700 lets the owner run the file once it is renamed, and has none of the
  // write bits that checkInstalledBinary refuses.
  static Expected<TempBinary> Create(const std::string& dest) {
    auto w = file::PendingWrite::Prepare(dest, kTempBinaries, file::FileMode{.perm = 0700});
    if (!w) return Fail(w.error());
    AbortGuard guard = AbortGuard::RemoveFile(w->Temporary());
    return TempBinary{std::move(*w), std::move(guard)};
  }
  // The guard stays armed until the commit has ended. If it were released first, a second signal
  // during the commit could leave the temporary behind.
  Status Install() {
    Status s = write.Commit();
    guard.Release();  // renamed, or removed by the failed commit
    return s;
  }

  file::PendingWrite write;
  AbortGuard guard;  // declared after `write`: released before the temporary goes
};

// With `follow`, a symbolic link is judged by the directory it leads to. Without it the link
// itself is examined, and fails because it is not a directory.
Status checkPrivateDir(const fs::path& dir, bool follow) {
  auto st = follow ? file::Stat(dir.string()) : file::LinkStat(dir.string());
  if (!st) return Fail(st.error());
  if (!st->isDir) return Failf("refusing to run corvane-provider: {} is not a directory", dir.string());
  if (!st->ownedByUser)
    return Failf("refusing to run corvane-provider: {} is not owned by the current user", dir.string());
  // 022 covers the write bits of group and others: 0755 & 022 is 0 and passes, while 0775 & 022 is
  // 020 and is refused. Read access for others is no obstacle.
  if (st->perm & 022) return Failf("refusing to run corvane-provider: {} is writable by group or others", dir.string());
  return {};
}

}  // namespace

// Each call requests a new token; nothing is cached here. An answer other than 200 becomes an
// error that quotes the host's text.
Expected<std::string> getKeycloakToken(const Context& ctx, const std::string& oidcBaseURL, const std::string& clientID,
                                       const std::string& clientSecret) {
  auto client = http::NewClient({.timeout = 30s});
  auto req =
      http::FormPost(oidcBaseURL + "/realms/corvane/protocol/openid-connect/token",
                     {{"grant_type", "client_credentials"}, {"client_id", clientID}, {"client_secret", clientSecret}});
  // The secret is sent in the form body. Listing it here lets refused() find it through SecretsOf,
  // should the host's answer repeat it.
  req.secrets = {clientSecret};
  auto resp = client->Do(ctx, req);
  if (!resp) return Fail(resp.error());
  // `*std::move(resp)` only binds a reference; the body is moved inside refused(). That is why the
  // status can still be read in the same argument list.
  if (resp->status != 200)
    return Fail(
        refused(ctx, req, *std::move(resp), fmt::format("token request failed: HTTP {}: ", resp->status), false));
  auto doc = json::Parse(resp->body);
  if (!doc) return Fail(doc.error());
  return stringMember(*doc, "access_token").value_or("");
}

// Expects {"channels": {"<channel>": "<value>"}}, and the value becomes a folder in the image's
// path. A 200 answer alone is not enough.
Expected<std::string> resolveImageChannel(const Context& ctx, std::string_view baseURL, const std::string& token,
                                          const std::string& channel) {
  const std::string manifest = fmt::format("{}/{}/manifest.json", baseURL, kImageDir);
  auto client = http::NewClient({.timeout = 30s});
  const http::Request req = bearerGet(manifest, token);
  auto resp = client->Do(ctx, req);
  if (!resp) return WrapFail(fmt::format("fetching {}", manifest), resp.error());
  if (resp->status != 200)
    return Fail(
        refused(ctx, req, *std::move(resp), fmt::format("fetching {}: HTTP {}: ", manifest, resp->status), true));
  auto doc = json::Parse(resp->body);
  if (!doc) return WrapFail(fmt::format("parsing {}", manifest), doc.error());
  // Stays empty when "channels" is missing, is no object, or holds no text under the channel, so
  // all of these end in the one error below.
  std::string value;
  if (doc->is_object() && doc->contains("channels") && (*doc)["channels"].is_object())
    value = stringMember((*doc)["channels"], channel.c_str()).value_or("");
  if (value.empty()) return Failf("channel {} is not present in {}", gostr::Quote(channel), manifest);
  return value;
}

// The path is escaped as a whole, so that none of its characters can be read as a part of the
// query. Errors name the artifact's path, not the request's URL.
Expected<std::string> signArtifactURL(const Context& ctx, std::string_view baseURL, const std::string& token,
                                      const std::string& artifactPath) {
  auto client = http::NewClient({.timeout = 30s});
  const http::Request req = bearerGet(fmt::format("{}/sign?path={}", baseURL, url::QueryEscape(artifactPath)), token);
  auto resp = client->Do(ctx, req);
  if (!resp) return WrapFail(fmt::format("signing {}", artifactPath), resp.error());
  if (resp->status != 200)
    return Fail(
        refused(ctx, req, *std::move(resp), fmt::format("signing {}: HTTP {}: ", artifactPath, resp->status), true));
  auto doc = json::Parse(resp->body);
  if (!doc) return WrapFail(fmt::format("parsing the signed URL for {}", artifactPath), doc.error());
  // Refusing an empty value matters: resolveMultipassImage appends a fragment to it and would
  // otherwise hand multipass a text without an address.
  auto signedURL = stringMember(*doc, "url").value_or("");
  if (signedURL.empty()) return Failf("signing {}: response carried no url", artifactPath);
  return signedURL;
}

Expected<MultipassImage> resolveMultipassImage(const Context& ctx, const std::string& operatingSystem,
                                               const cluster::CorvaneClusterContext& cc) {
  // For "noble" this is "multipass-singlenode-noble-amd64.img". The local build and the artifact
  // on the host share the name.
  const std::string file = fmt::format("multipass-singlenode-{}-{}.img", operatingSystem, "amd64");
  const std::string local = (fs::path(homeEnv()) / "multipass-singlenode" / "build" / file).string();
  // A local image is used only where the store would keep it: in folders
  // of the user's alone, a file of the user's or root's.
  auto built = file::StoreFileExists(local);
  // A failed check ends the call. It is not taken to mean that there is no local build, so it does
  // not lead to a download.
  if (!built) return Fail(built.error());
  // With a local build no token is requested and the artifact host is not contacted.
  if (*built) return MultipassImage{"file://" + local, local};

  auto token = getKeycloakToken(ctx, cc.OIDCBaseURL, cc.ClientID, cc.ClientSecret);
  if (!token) return WrapFail(fmt::format("minting a token for {}", artifactBaseURL()), token.error());
  auto channel = resolveImageChannel(ctx, artifactBaseURL(), *token, "latest");
  if (!channel) return Fail(channel.error());
  const std::string path = fmt::format("/{}/{}/{}/{}", kImageDir, *channel, "amd64", file);
  auto signedURL = signArtifactURL(ctx, artifactBaseURL(), *token, path);
  if (!signedURL) return Fail(signedURL.error());
  // A URL's fragment is not sent to the host, so the signature is unaffected, yet the text given
  // to multipass ends in the image's file name. The second member leaves the signature out, as it
  // is meant for display.
  return MultipassImage{*signedURL + "#/" + file, std::string(artifactBaseURL()) + path};
}

// With an empty HOME the path would be relative, and the program would land under whatever
// directory the command was started in.
Expected<std::string> corvaneProviderBinaryPath() {
  const std::string home = homeEnv();
  if (home.empty()) return Fail("HOME is not set: cannot install corvane-provider");
  return (fs::path(home) / ".zrk" / "bin" / "corvane-provider").string();
}

Expected<VerifiedBinary> downloadCorvaneProvider(const Context& ctx, const cluster::CorvaneClusterContext& cc) {
  // Settled first: without a private home nothing is fetched or installed.
  auto dest = corvaneProviderBinaryPath();
  if (!dest) return Fail(dest.error());
  auto token = getKeycloakToken(ctx, cc.OIDCBaseURL, cc.ClientID, cc.ClientSecret);
  if (!token) return WrapFail("getting auth token", token.error());
  return fetchVerifiedBinary(ctx, std::string(artifactBaseURL()) + std::string(kProviderPath), *token, *dest);
}

// Gives the digest as 64 lower-case hex digits or fails. The client is passed in, so
// fetchVerifiedBinary uses one client for the digest and the program.
Expected<std::string> fetchPublishedSHA256(const Context& ctx, http::HttpRequestDoer& client,
                                           const std::string& digestURL, const std::string& token) {
  // Bounds how much of the digest document is kept, however long the host's answer is.
  constexpr std::size_t kLimit = 1024;
  std::string head;
  bool reading = false;
  // Stops the transfer once the digest's bytes are in: the rest is never read.
  const Error enough = Error::New("digest read");
  auto req = bearerGet(digestURL, token);
  req.bodySink = [&](std::string_view piece) -> Status {
    reading = true;
    // Takes no more than still fits: with 1000 bytes held and a piece of 100, only 24 are added.
    // The subtraction cannot wrap, since the sink fails as soon as the limit is reached.
    head.append(piece.substr(0, kLimit - head.size()));
    if (head.size() == kLimit) return Fail(enough);
    return {};
  };
  auto resp = client.Do(ctx, req);
  // The sink's own error `enough` is the expected end of a long document, not a failure. In that
  // case there is no response, which is why the status test below checks `resp` first.
  if (!resp && !resp.error().Is(enough)) {
    // Once a piece has arrived the error says "reading" instead of "fetching", which tells a
    // broken transfer from one that never began.
    if (reading) return WrapFail(fmt::format("reading {}", digestURL), resp.error());
    return WrapFail(fmt::format("fetching {}", digestURL), resp.error());
  }
  if (resp && resp->status != 200) return Failf("fetching {}: HTTP {}", digestURL, resp->status);
  std::string_view rest = TrimSpace(head);
  if (rest.empty()) return Failf("{} is empty", digestURL);
  auto end = rest.find_first_of(" \t\n\v\f\r");
  std::string field = gostr::ToLower(rest.substr(0, end));
  if (!isHex64(field)) return Failf("{} does not hold a SHA-256 digest", digestURL);
  return field;
}

// Reads 64 KiB at a time, so memory use does not grow with the file. A file that cannot be opened
// is an error, which fetchVerifiedBinary takes as a reason to download.
Expected<std::string> fileSHA256(const std::string& path) {
  auto in = file::Reader::Open(path);
  if (!in) return Fail(in.error());
  auto h = crypto::Sha256::New();
  if (!h) return Fail(h.error());
  char buf[65536];
  for (;;) {
    auto n = in->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (auto s = h->Update(std::string_view(buf, *n)); !s) return Fail(s.error());
  }
  return h->HexDigest();
}

// The digest is requested on each call, so a newly published program replaces the installed one,
// and an unchanged one is not downloaded again.
Expected<VerifiedBinary> fetchVerifiedBinary(const Context& ctx, const std::string& binaryURL, const std::string& token,
                                             const std::string& destination) {
  auto client = http::NewClient({.timeout = 120s});
  auto published = fetchPublishedSHA256(ctx, *client, binaryURL + ".sha256", token);
  if (!published) return Fail(published.error());
  // A missing or unreadable file and a differing digest all lead on to the download. Only an exact
  // match returns early, before any directory or file is touched.
  if (auto have = fileSHA256(destination); have && *have == *published) return VerifiedBinary{destination, *published};

  // The directory must exist before the sink runs, because the temporary is created beside the
  // destination.
  const fs::path dir = fs::path(destination).parent_path();
  if (auto s = file::MakeDirs(dir); !s) return Fail(s.error());
  (void)file::RemoveTemporariesOf(destination, kTempBinaries);  // best effort: the next run tries again

  auto hasher = crypto::Sha256::New();
  if (!hasher) return Fail(hasher.error());
  std::optional<TempBinary> tmp;
  auto req = bearerGet(binaryURL, token);
  req.bodySink = [&](std::string_view piece) -> Status {
    // The temporary is created with the first piece, so a transfer that fails before any body
    // arrives leaves nothing to remove.
    if (!tmp) {
      auto t = TempBinary::Create(destination);
      if (!t) return Fail(t.error());
      tmp.emplace(std::move(*t));
    }
    // Hash and file receive the same pieces in the same order, so the digest describes exactly the
    // bytes that were written.
    if (auto s = hasher->Update(piece); !s) return s;
    return tmp->write.Write(piece);
  };
  // Cut short by the command (a signal), the transfer fails here and the
  // partial file goes with `tmp`.
  auto resp = client->Do(ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Failf("download failed: HTTP {}", resp->status);
  if (!tmp) {
    // An empty body: the file exists all the same.
    auto t = TempBinary::Create(destination);
    if (!t) return Fail(t.error());
    tmp.emplace(std::move(*t));
  }
  auto got = hasher->HexDigest();
  if (!got) return Fail(got.error());
  // Returning here drops the temporary. A program installed earlier is still in place, since the
  // destination changes only in Install().
  if (*got != *published) return Failf("checksum mismatch for {}: got {}, published {}", binaryURL, *got, *published);
  // A signal that came after the last byte still installs nothing.
  if (auto err = ctx.Err()) return Fail(*err);
  if (auto s = tmp->Install(); !s) return Fail(s.error());
  return VerifiedBinary{destination, *published};
}

// Works from the outside in: the directories, then the file's kind, owner and mode, then its
// content. Hashing comes last because the earlier checks settle who could change the file.
Status checkInstalledBinary(const VerifiedBinary& bin) {
  const std::string home = homeEnv();
  if (home.empty()) return Fail("HOME is not set: cannot install corvane-provider");
  const fs::path h(home);
  // Only $HOME itself may be a symbolic link; the two directories below it must be real ones.
  if (auto s = checkPrivateDir(h, true); !s) return s;
  if (auto s = checkPrivateDir(h / ".zrk", false); !s) return s;
  if (auto s = checkPrivateDir(h / ".zrk" / "bin", false); !s) return s;
  auto st = file::LinkStat(bin.Path);
  if (!st) return Fail(st.error());
  // LinkStat looks at the entry itself, so a symbolic link at this path is not a regular file and
  // is refused.
  if (!st->isRegular || !st->ownedByUser || (st->perm & 022))
    return Failf("refusing to run corvane-provider: {} is not a private file of the current user", bin.Path);
  // The file is hashed afresh, and the result is compared with the digest kept since the download,
  // not with a newly published one.
  auto now = fileSHA256(bin.Path);
  if (!now) return Fail(now.error());
  if (*now != bin.SHA256) return Failf("refusing to run corvane-provider: {} changed after it was verified", bin.Path);
  return {};
}

}  // namespace zrk::cmd
