#pragma once
// The site command groups (app microcloud, app lxd-single-node): their
// deployer kinds (step table and builder), the shared site builder and step
// runner and the two registration steps.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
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
  // steps see as a Site; the builder hands the deployer's own steps its type.
  std::unique_ptr<microcloud::Runner> runner;
  std::unique_ptr<microcloud::Site> site;
};

// The flags a step declares beyond --inventory, --ssh-user and, when it is
// destructive, --yes.
struct StepFlags {
  bool cloudAccountID = false;  // --cloud-account-id
  bool cephDashboard = false;   // --ceph-dashboard
};

// The flags one site command declared; the optional ones only where its
// steps declare them.
struct SiteFlags {
  cli::StringFlag inventory;
  cli::StringFlag sshUser;
  std::optional<cli::BoolFlag> yes;
  std::optional<cli::StringFlag> cloudAccountID;
  std::optional<cli::BoolFlag> cephDashboard;
};

// A registration step, on the run's Site.
using RegistrationStep = Status (*)(const Context&, MicrocloudRun&);

// A step's work: one of D's own steps, run on the deployer the builder of
// D's kind made, or a registration step.
template <class D>
using SiteStepRun = std::variant<Status (D::*)(const Context&), RegistrationStep>;

template <class D>
struct SiteStep {
  std::string name;
  std::string shortHelp;
  bool needsName = false;
  bool needsLogin = false;
  bool destructive = false;
  StepFlags flags{};
  SiteStepRun<D> run;
};

// What a site builder made: the deployer (owned by the run, as its site) and
// the confirmation of destructive steps.
using ConfirmFunc = std::function<Status(const std::vector<std::string>& steps, bool yes)>;
template <class D>
struct BuiltSite {
  D* deployer = nullptr;
  ConfirmFunc confirm;
};
template <class D>
using SiteBuilder = std::function<Expected<BuiltSite<D>>(MicrocloudRun&, const SiteFlags&)>;

// A deployer kind: the builder of its deployer and its steps, in order.
template <class D>
struct SiteKind {
  SiteBuilder<D> build;
  std::vector<SiteStep<D>> steps;
};

// The builder of both site groups: the inventory of D's kind from --inventory,
// --ssh-user and --ceph-dashboard applied to it, an SSH runner and D on it; the
// confirmation names the inventory's nodes. D is microcloud::Deployer or
// microcloud::SingleNodeDeployer.
template <class D>
Expected<BuiltSite<D>> buildSite(MicrocloudRun& run, const SiteFlags& flags);
extern template Expected<BuiltSite<microcloud::Deployer>> buildSite<microcloud::Deployer>(MicrocloudRun&,
                                                                                          const SiteFlags&);
extern template Expected<BuiltSite<microcloud::SingleNodeDeployer>> buildSite<microcloud::SingleNodeDeployer>(
    MicrocloudRun&, const SiteFlags&);

// Attaches deploy under the group; it declares every flag of the kind's steps.
template <class D>
void attachSiteGroup(cli::Command& group, const SiteKind<D>& kind, const std::string& deployExample);
// Attaches one command per step under the group.
template <class D>
void attachStepCommands(cli::Command& group, const SiteKind<D>& kind);
extern template void attachSiteGroup(cli::Command&, const SiteKind<microcloud::Deployer>&, const std::string&);
extern template void attachSiteGroup(cli::Command&, const SiteKind<microcloud::SingleNodeDeployer>&,
                                     const std::string&);
extern template void attachStepCommands(cli::Command&, const SiteKind<microcloud::Deployer>&);
extern template void attachStepCommands(cli::Command&, const SiteKind<microcloud::SingleNodeDeployer>&);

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
