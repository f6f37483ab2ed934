#pragma once
// The `slurm-multipass` provisioner: one virtual machine on the user's
// computer, started from the platform's single-node image with a
// cloud-config that makes it a one-node Slurm cluster joined to the
// platform; and the lookup and removal of that machine for `cluster delete`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/provision/node_config.hpp"
#include "cmd/provision/provisioners.hpp"

namespace zrk::cmd {

class SlurmMultipassProvisioner final : public AppProvisioner {
 public:
  Status Deploy(const Context& ctx, const clicontext::CliContext& cli, const cluster::Cluster& record,
                cluster::CorvaneClusterContext cc, const ProvisionOptions& options,
                const output::Formatter& f) const override;
  // The name becomes the machine's and the node's host name: one DNS label.
  Status CheckClusterName(std::string_view name) const override;
};

const AppProvisioner& slurmMultipassProvisioner();

// The four operating systems of the image, sorted.
const std::vector<std::string>& supportedOperatingSystems();
// A bare number means GB; 512m -> 512MB; other texts lower-cased and trimmed.
std::string normalizeMultipassSize(std::string_view value, std::string_view def);
Expected<MultipassNodeConfig> multipassNodeConfigFromOptions(const ProvisionOptions& options,
                                                             const std::string& webAppURL);
// "slurm-multipass-<cluster>".
std::string multipassInstanceName(std::string_view clusterName);
// The instance of the cluster when multipass lists it; empty when multipass
// is not installed or the instance does not exist.
Expected<std::string> localMultipassInstance(const Context& ctx, const std::string& clusterName);
Expected<bool> multipassListHas(std::string_view listJSON, std::string_view name);
Status deleteMultipassInstance(const Context& ctx, const std::string& instance);

}  // namespace zrk::cmd
