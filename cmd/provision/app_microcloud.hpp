#pragma once
// The site command groups (app microcloud, app lxd-single-node): their step
// tables, the shared site builder and step runner and the two registration
// steps.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/microcloud/deploy.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

// The state of one run of site steps.
struct MicrocloudRun {
  clicontext::CliContext* cc = nullptr;
  cli::Command* cmd = nullptr;
  bool jsonOutput = false;
  std::ostream* out = nullptr;
  std::string clusterName;
  std::string cloudAccountID;

  // What the site builder made and the run keeps alive: the runner, and the
  // deployer on it (declared after it, so gone first), which the registration
  // steps see as a Site and the deployer's own steps as its type.
  std::unique_ptr<microcloud::Runner> runner;
  std::unique_ptr<microcloud::Site> site;
};

struct SiteStep {
  std::string name;
  std::string shortHelp;
  bool needsName = false;
  bool needsLogin = false;
  bool destructive = false;
  std::function<Status(const Context&, MicrocloudRun&)> run;
};

// A row's run that calls one of D's steps on the run's deployer; D's table
// goes with buildSite<D>, which makes that deployer.
template <class D>
std::function<Status(const Context&, MicrocloudRun&)> deployerStep(Status (D::*fn)(const Context&)) {
  return [fn](const Context& ctx, MicrocloudRun& r) { return (static_cast<D&>(*r.site).*fn)(ctx); };
}

// Builds the site for a run and returns the confirmation of destructive steps.
using ConfirmFunc = std::function<Status(const std::vector<std::string>& steps, bool yes)>;
using SiteBuilder = std::function<Expected<ConfirmFunc>(MicrocloudRun&)>;

// The builder of both site groups: the inventory of D's kind from --inventory,
// --ssh-user and --ceph-dashboard applied to it, an SSH runner and D on it; the
// confirmation names the inventory's nodes. D is microcloud::Deployer or
// microcloud::SingleNodeDeployer.
template <class D>
Expected<ConfirmFunc> buildSite(MicrocloudRun& run);
extern template Expected<ConfirmFunc> buildSite<microcloud::Deployer>(MicrocloudRun&);
extern template Expected<ConfirmFunc> buildSite<microcloud::SingleNodeDeployer>(MicrocloudRun&);

Expected<std::size_t> stepIndex(const std::vector<SiteStep>& table, const std::string& name);
Status runSiteSteps(cli::Command& cmd, const std::vector<SiteStep>& table, std::size_t from, std::size_t to,
                    const cli::Args& args, const SiteBuilder& build);
Status confirmWipe(cli::Command& cmd, const std::vector<std::string>& nodes, const std::vector<std::string>& steps,
                   bool yes);
void addMicrocloudFlags(cli::Command& cmd, bool destructive, bool isCluster, bool hasDashboard);
// Attaches deploy under the group.
void attachSiteGroup(cli::Command& group, const std::vector<SiteStep>& table, const std::string& deployExample,
                     const SiteBuilder& build);
// Attaches one command per row under the group.
void attachStepCommands(cli::Command& group, const std::vector<SiteStep>& table, const SiteBuilder& build);

Status runMicrocloudAccount(const Context& ctx, MicrocloudRun& run);
Status runMicrocloudCluster(const Context& ctx, MicrocloudRun& run);

// What the cluster step needs of the clusters service: the cluster record
// (created and shown through the command's formatter) and the
// corvane-system provisioner.
struct SiteClusterBackend {
  std::function<Expected<cluster::Cluster>(const Context&, MicrocloudRun&, const json::Value& settings)>
      createClusterRecord;
  std::function<Status(const Context&, MicrocloudRun&, const cluster::Cluster&)> deployCorvaneSystem;
};
// The backend in use (the clusters service); tests may replace it.
SiteClusterBackend& clusterBackend();

void AttachMicrocloudCommands(cli::Command& app);
void AttachLxdSingleNodeCommands(cli::Command& app);

}  // namespace zrk::cmd
