// app lxd-single-node: LXD and a single-OSD MicroCeph on one host and a
// Corvane cluster on it.

#include "cmd/provision/app_microcloud.hpp"

namespace zrk::cmd {

namespace mc = microcloud;

namespace {

// The step table that attachSiteGroup and attachStepCommands turn into commands. Row order is run
// order: deploy walks the rows by index from --from-step to --to-step, so a new row must stand
// after those whose results it needs. The name, login and wipe requirements are combined over the
// rows being run: purge to bootstrap asks for a wipe confirmation but for neither a cluster name
// nor a login.
const SiteKind<mc::SingleNodeDeployer>& singleNodeSite() {
  // Static storage is required, because the commands' run functions keep a reference to this table
  // and use it after the attach calls have returned.
  static const SiteKind<mc::SingleNodeDeployer> kind{
      .build = buildSite<mc::SingleNodeDeployer>,
      .steps = {
          {.name = "preflight",
           .shortHelp = "Check SSH, sudo, the hostname and the devices",
           .run = &mc::SingleNodeDeployer::Preflight},
          {.name = "purge",
           .shortHelp = "Remove Corvane's LXD projects, the snaps and the devices' contents",
           .destructive = true,
           .run = &mc::SingleNodeDeployer::Purge},
          {.name = "install",
           .shortHelp = "Install the LXD and MicroCeph snaps",
           .run = &mc::SingleNodeDeployer::Install},
          // The LXD preseed and the OSD disk add both wipe their devices.
          {.name = "bootstrap",
           .shortHelp = "Initialise LXD and a single-OSD MicroCeph with CephFS, RGW and LXD's Ceph pools",
           .destructive = true,
           .flags = {.cephDashboard = true},
           .run = &mc::SingleNodeDeployer::Bootstrap},
          {.name = "account",
           .shortHelp = "Create a Corvane LXD cloud account for the host",
           .needsName = true,
           .needsLogin = true,
           .run = runMicrocloudAccount},
          {.name = "cluster",
           .shortHelp = "Create the Corvane Kubernetes cluster on the host",
           .needsName = true,
           .needsLogin = true,
           .flags = {.cloudAccountID = true, .cephDashboard = true},
           .run = runMicrocloudCluster},
      }};
  return kind;
}

// Needs no inventory and builds no site, unlike the step commands, so the text can be had before a
// host is described.
Status runSettings(cli::Command& cmd, const cli::Args&) {
  cmd.Out() << mc::builtinSingleNodeSettings() << std::flush;
  // The flush above comes before this test because a buffered write can fail as late as that, for
  // example on a full disk. Without it a cut-off file could pass for success.
  if (!cmd.Out()) return Fail("writing output: the output stream refused the text");
  return {};
}

}  // namespace

void AttachLxdSingleNodeCommands(cli::Command& app) {
  auto group = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "lxd-single-node",
      .shortHelp = "Deploy LXD and MicroCeph on one host and a Corvane cluster on it",
      .longHelp = "Deploy LXD and a single-OSD MicroCeph on one Ubuntu host described in an\n"
                  "inventory file, then a slimmed-down Corvane Kubernetes cluster on it: one\n"
                  "control-plane VM, a small stateful-services pool, and Ceph from the host's\n"
                  "MicroCeph. The built-in tarnwell settings need a host with 6 CPU threads and\n"
                  "32 GB RAM; corvane.settings_template in the inventory replaces them.\n"
                  "\n"
                  "The host needs an SSH user (--ssh-user, else ssh_user in the inventory, else\n"
                  "\"ubuntu\") with passwordless sudo and this machine's SSH public key in its\n"
                  "~/.ssh/authorized_keys. Its hostname must match node.name.\n"
                  "\n"
                  "\"deploy\" runs every step in order; each step also runs on its own:\n"
                  "\n"
                  "  preflight  check SSH, sudo, the hostname and the devices\n"
                  "  purge      remove Corvane's LXD projects, the snaps and the devices' contents (destructive)\n"
                  "  install    install the LXD and MicroCeph snaps\n"
                  "  bootstrap  initialise LXD and MicroCeph, CephFS, RGW and LXD's Ceph pools (destructive)\n"
                  "  account    create the Corvane LXD cloud account\n"
                  "  cluster    create the Corvane cluster with corvane-system",
  });
  const auto& kind = singleNodeSite();
  // Adds deploy with the --from-step and --to-step range; its flags are the union of what the six
  // rows declare.
  attachSiteGroup(*group, kind,
                  "  zrk app lxd-single-node deploy my-cluster --inventory lxd-single-node.yaml\n"
                  "  zrk app lxd-single-node deploy my-cluster --inventory lxd-single-node.yaml --from-step account");
  group->AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "settings",
      .shortHelp = "Print the built-in single-node tarnwell settings",
      .longHelp = "Print the built-in single-node tarnwell settings, to copy and adjust for\n"
                  "corvane.settings_template. ${NAME} references are filled from the deployed\n"
                  "host at the cluster step.",
      .args = cli::ArgCheck::None(),
      .run = runSettings,
  }));
  // Adds one command for each row, so a row added to the table gets its own command with no change
  // here. Those for account and cluster take the cluster name as their argument.
  attachStepCommands(*group, kind);
  // Ownership of the finished group passes to app, so everything must be attached to it before
  // this line.
  app.AddCommand(std::move(group));
}

}  // namespace zrk::cmd
