// get-kubeconfig: a kubeconfig for one cluster, with the user's cluster token.

#include "cmd/platform/get_kubeconfig.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/base/time.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/output/value.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/tarnwell/client.hpp"

namespace zrk::cmd {

namespace {

// "%Y-%m-%dT%H:%M:%SZ" of the instant, in UTC.
std::string utcStamp(std::chrono::system_clock::time_point t) {
  // Rounds down to a whole second, also before 1970: 1.9 s after the epoch becomes 1 and prints as
  // 1970-01-01T00:00:01Z, while -0.5 s becomes -1.
  const auto sec = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const Time::Fields f = Time::FromUnix(sec).UTC().Civil();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

Status runGetKubeconfig(cli::Command& cmd, const cli::Args&) {
  // Must come first: the code below dereferences the context, its settings and its persona without
  // testing them.
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const auto* ctx = clicontext::From(cmd);
  const output::Formatter f = Formatter(cmd);
  const std::string& name = cmd.GetString("cluster");
  const Context rc = runContext(cmd);

  // Two failures are kept apart: the lookup itself going wrong, and a lookup that worked but found
  // no cluster of that name.
  auto found = cluster::NewSDK(*ctx->Settings, ctx->Persona).Get(rc, name);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cluster not found: {}", name);

  // The id names the cluster's folder of the token cache here, as it names
  // the cluster's host in the other cluster commands.
  if (const std::string& id = (*found)->ClientID; !id.empty() && !tarnwell::IsClusterHostLabel(id))
    return Failf("cluster client id {} is not a valid host name label", gostr::Quote(id));

  // An error means that the token could not be obtained; an empty result without an error is
  // reported as denied access.
  auto set = ctx->ClusterTokenCache->GetToken(rc, (*found)->ClientID, ctx->Persona->Tokens.AccessToken, *ctx->Settings);
  if (!set) return WrapFail("getting cluster token", set.error());
  if (!*set) return Failf("access denied for cluster {}", name);
  // Refers into set, which therefore has to live until the output is written.
  const client::ClusterTokenSet& token = **set;

  // An explicit namespace is used exactly as typed; only the derived one is rewritten and
  // lowercased.
  std::string ns = cmd.GetString("namespace");
  if (ns.empty()) ns = deriveNamespace(ctx->Persona->Identity.Username);

  // JSON output gives the parts as separate fields, including the expiry, which the kubeconfig
  // text does not carry.
  if (f.JSON) {
    const output::Map m{
        {"cluster", name},
        {"server", token.ClusterURL},
        {"namespace", ns},
        {"token", token.Token},
        {"expires_at", utcStamp(token.ExpiresAt)},
    };
    return f.RenderGet(m, "Kubeconfig");
  }
  return writeOut(buildKubeconfig(name, token.ClusterURL, token.Token, ns));
}

}  // namespace

std::string deriveNamespace(std::string_view username) {
  // Without an "@", find returns npos and substr keeps the whole name. "Dev.Ops_1@site" becomes
  // "Dev.Ops_1", then "Dev-Ops-1", and finally "dev-ops-1".
  std::string ns(username.substr(0, username.find('@')));
  for (char& c : ns)
    if (c == '.' || c == '_') c = '-';
  return gostr::ToLower(ns);
}

std::string buildKubeconfig(std::string_view clusterName, std::string_view server, std::string_view token,
                            std::string_view ns) {
  // Quoted once and reused, because the context refers to the cluster, and current-context to the
  // context, by this exact text.
  const std::string name = YAMLQuotePrintable(clusterName);
  // The suffix is added before quoting so that it ends up inside the quotes: cluster demo gives
  // the user demo-user.
  const std::string user = YAMLQuotePrintable(std::string(clusterName) + "-user");
  std::string out;
  // The indentation is part of the format: keys of a list item line up two columns in, below the
  // text after the dash.
  out += "apiVersion: \"v1\"\n";
  out += "kind: \"Config\"\n";
  out += "clusters:\n";
  out += "- cluster:\n";
  out += "    server: " + YAMLQuotePrintable(server) + "\n";
  out += "  name: " + name + "\n";
  out += "contexts:\n";
  out += "- context:\n";
  out += "    cluster: " + name + "\n";
  out += "    namespace: " + YAMLQuotePrintable(ns) + "\n";
  out += "    user: " + user + "\n";
  out += "  name: " + name + "\n";
  out += "current-context: " + name + "\n";
  out += "users:\n";
  out += "- name: " + user + "\n";
  out += "  user:\n";
  out += "    token: " + YAMLQuotePrintable(token) + "\n";
  return out;
}

void AttachGetKubeconfigCommands(cli::Command& cmd) {
  // The command already exists in the caller's tree, so its handler and flags are set on it
  // directly and no child is added.
  cmd.run = runGetKubeconfig;
  cmd.Flags().String("cluster", 'c', "", "name of the target cluster (required)").MarkRequired();
  cmd.Flags().String("namespace", 'n', "", "namespace (defaults to user namespace)");
}

}  // namespace zrk::cmd
