#pragma once
// The platform's artifact host: a service token from the cluster's own OIDC
// client, the Multipass image (a local file or a signed URL) and the
// SHA-256-checked install of the provisioning program.

#include <string>
#include <string_view>

#include "cmd/build_settings.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/http/http.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

// The client-credentials grant of the realm under `oidcBaseURL`.
Expected<std::string> getKeycloakToken(const Context& ctx, const std::string& oidcBaseURL, const std::string& clientID,
                                       const std::string& clientSecret);
// The value of `channel` in the Multipass image manifest of the artifact host at `baseURL`.
Expected<std::string> resolveImageChannel(const Context& ctx, std::string_view baseURL, const std::string& token,
                                          const std::string& channel);
// A signed download URL of an artifact path.
Expected<std::string> signArtifactURL(const Context& ctx, std::string_view baseURL, const std::string& token,
                                      const std::string& artifactPath);

struct MultipassImage {
  std::string Origin;  // what multipass launches: file://<path> or <signed URL>#/<file>
  std::string Source;  // what the user is shown: the path, or the artifact's unsigned URL
};
Expected<MultipassImage> resolveMultipassImage(const Context& ctx, const std::string& operatingSystem,
                                               const cluster::CorvaneClusterContext& cc);

// The installed provisioning program and the digest it was verified with.
struct VerifiedBinary {
  std::string Path;
  std::string SHA256;
};

// $HOME/.zrk/bin/corvane-provider; fails when HOME is unset or empty, so
// that nothing is installed where other users could reach it.
Expected<std::string> corvaneProviderBinaryPath();
// Every request of these runs under `ctx`, so that a signal ends a slow
// download at once; a download cut short installs nothing.
Expected<VerifiedBinary> downloadCorvaneProvider(const Context& ctx, const cluster::CorvaneClusterContext& cc);
Expected<VerifiedBinary> fetchVerifiedBinary(const Context& ctx, const std::string& binaryURL, const std::string& token,
                                             const std::string& destination);
// The first field of the digest document, lower-cased and checked.
Expected<std::string> fetchPublishedSHA256(const Context& ctx, http::HttpRequestDoer& client,
                                           const std::string& digestURL, const std::string& token);
Expected<std::string> fileSHA256(const std::string& path);

// Before the installed program runs: it is a regular file of this user that
// nobody else may change, in directories of this user that nobody else may
// write to ($HOME, $HOME/.zrk and $HOME/.zrk/bin), and it still has the
// verified digest.
Status checkInstalledBinary(const VerifiedBinary& bin);

}  // namespace zrk::cmd
