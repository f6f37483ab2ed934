#pragma once
// The `corvane-system` provisioner: provisions a cluster on an LXD cloud
// account with the platform's provisioning program, waits for the cluster's
// tarnwell-web while following the node's bootstrap status, and starts the
// deployment of the platform's system components.
//
// Site deployment calls it directly:
//   auto cc = buildCorvaneClusterContext(record, cli);
//   auto st = corvaneSystemProvisioner().Deploy(ctx, cli, record, cc, {}, formatter);
// `record` must hold the client secret, the SSSD binder password and the id
// of an LXD cloud account (as cluster::SDK::GetWithCredentials gives it).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/provision/artifacts.hpp"
#include "cmd/provision/provisioners.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {

class CorvaneSystemProvisioner final : public AppProvisioner {
 public:
  Status Deploy(const Context& ctx, const clicontext::CliContext& cli, const cluster::Cluster& record,
                cluster::CorvaneClusterContext cc, const ProvisionOptions& options,
                const output::Formatter& f) const override;
  // Deploy, calling onDeployConflict when the final deploy request finds a
  // deployment already running (the command then still succeeds).
  Status Provision(const Context& ctx, const clicontext::CliContext& cli, const cluster::Cluster& record,
                   cluster::CorvaneClusterContext cc, const ProvisionOptions& options, const output::Formatter& f,
                   const std::function<void()>& onDeployConflict) const;
};

// The one shared instance (also registered as "corvane-system").
const AppProvisioner& corvaneSystemProvisioner();

// ---- settings shared with the cluster commands ---------------------------

// The context with Settings replaced by the record's stored settings.
Expected<cluster::CorvaneClusterContext> withStoredSettings(const Context& ctx, const ClusterLookup& get,
                                                            cluster::CorvaneClusterContext cc);
// The settings body of a deployment: the context's settings with the
// cluster's credentials filled in. The context is not changed.
cluster::Map deploySettings(std::string_view webURL, const cluster::CorvaneClusterContext& cc);
// The same of settings given as the JSON text of an object (the context's
// own are not read), written as text: a long file is never a tree.
Expected<std::string> deploySettingsText(std::string settings, std::string_view webURL,
                                         const cluster::CorvaneClusterContext& cc);

// ---- the provisioning program --------------------------------------------

// The argument vector of `lxd provision`, program path first. No secret
// enters it.
Expected<std::vector<std::string>> buildProvisionArgs(const std::string& webURL, const std::string& program,
                                                      const std::string& serverURL, const std::string& clientCert,
                                                      const cluster::Map& attributes,
                                                      const cluster::CorvaneClusterContext& cc,
                                                      const std::string& serverCert);
// The help text of `lxd provision` (stdout and stderr together).
Expected<std::string> providerProvisionHelp(const Context& ctx, const std::string& program);
Status checkProviderSecretEnv(std::string_view help);
Status checkProviderServerCertFlag(std::string_view help, std::string_view serverCert);
Status checkProviderNetworkFlags(std::string_view help, const std::vector<std::string>& args);
// Integers as they are, floating-point numbers truncated, decimal texts parsed.
Expected<std::int64_t> toInt(const json::Value& v);
void appendNetworkFlags(std::vector<std::string>& args, const json::Value& autoscaler, std::string_view network);

// The wait for tarnwell-web: each attempt observes the node's status, then
// asks the health endpoint; between attempts it sleeps.
struct ReadyProbe {
  std::function<std::optional<BootstrapStatus>()> status;
  std::function<Expected<int>()> health;  // the status code, or the request's error
  std::function<Status(int seconds)> sleep;
};
Status waitForReady(int timeoutSec, int intervalSec, const ReadyProbe& probe, BootstrapWatch& watch);
Status waitForTarnwellWebReady(const Context& ctx, const clicontext::CliContext& cli, int timeoutSec, int intervalSec,
                               const cluster::CorvaneClusterContext& cc);

// Probes, checks and runs the verified program; the two secrets travel in
// its environment only.
Status runCorvaneProviderProvision(const Context& ctx, const clicontext::CliContext& cli, const VerifiedBinary& bin,
                                   const std::string& serverURL, const std::string& clientCert,
                                   const std::string& clientKey, const cluster::CorvaneClusterContext& cc,
                                   const std::string& serverCert, const cluster::Map& attributes);

}  // namespace zrk::cmd
