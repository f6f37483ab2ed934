// app, app list: the applications that the provisioning commands know.

#include <array>

#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "cmd/provision/app_microcloud.hpp"
#include "internal/output/value.hpp"

namespace zrk::cmd {

namespace {

// The views own nothing; the rows below fill them from string literals, which live as long as the
// program.
struct Application {
  std::string_view name, description, cloud, substrate;
};

// The size is written by hand: a seventh row would not compile, while a removed row would leave an
// entry of empty strings that the list still prints.
constexpr std::array<Application, 6> kApplications = {{
    {"lxd-single-node", "Deploy LXD and MicroCeph on one host and a slimmed-down Corvane K8s cluster on it.", "lxd",
     "lxd"},
    {"microcloud", "Deploy a 3-node MicroCloud from bare hosts and a Corvane K8s cluster on it.", "lxd", "microcloud"},
    {"corvane-system", "Create Corvane System on LXD cluster using cluster data.", "lxd", "lxd"},
    {"juju-ext", "Extend an LXD cluster with Juju-managed compute nodes.", "lxd", "juju"},
    {"slurm-juju", "Deploy the SLURM Juju bundle and wire the corvane-cluster secret.", "on_prem", "juju"},
    {"slurm-multipass", "Create a singlenode slurm cluster using multipass.", "on_prem", "multipass"},
}};

Status runAppList(cli::Command& cmd, const cli::Args&) {
  std::vector<output::Map> rows;
  // The map keys must match the column names passed to RenderList below, so a new column needs a
  // change in both places.
  for (const auto& a : kApplications)
    rows.push_back(
        output::Map{{"name", a.name}, {"description", a.description}, {"cloud", a.cloud}, {"substrate", a.substrate}});
  return Formatter(cmd).RenderList(rows, "Applications", {"name", "description", "cloud", "substrate"});
}

}  // namespace

// Rows in kApplications feed the list output and register nothing; an application gets commands
// through its own Attach call here.
void AttachAppCommands(cli::Command& app) {
  app.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List available applications",
      .run = runAppList,
  }));
  AttachLxdSingleNodeCommands(app);
  AttachMicrocloudCommands(app);
}

}  // namespace zrk::cmd
