#pragma once
// The `slurm-juju` provisioner: deploys the built-in Slurm bundle into a
// Juju model and hands the cluster's credentials over as the Juju secret
// "corvane-cluster".

#include <map>
#include <string>
#include <vector>

#include "cmd/provisioners.hpp"

namespace zrk::cmd {

class SlurmJujuProvisioner final : public AppProvisioner {
 public:
  Status Deploy(const Context& ctx, const clicontext::CliContext& cli, const cluster::Cluster& record,
                cluster::CorvaneClusterContext cc, const ProvisionOptions& options,
                const output::Formatter& f) const override;
};

const AppProvisioner& slurmJujuProvisioner();

// The built-in bundle with sssd's ldap-uri set to `ldapAddress`.
Expected<std::string> renderJujuBundle(const std::string& ldapAddress);
// A private temporary directory holding bundle.yaml; returns the file's path.
Expected<std::string> writeJujuBundleTempfile(const std::string& bundle);
Status runJuju(const std::vector<std::string>& args);
Expected<std::string> runJujuOutput(const std::vector<std::string>& args);
Expected<std::string> createJujuClusterSecret(const std::string& dir, const std::string& model,
                                              const std::string& webURL, const std::string& clientID,
                                              const std::string& clientSecret, const std::string& orgID,
                                              const std::string& ldapBindPassword);
// A new mode-0600 "secret-*.yaml" file in dir holding the map.
Expected<std::string> writeJujuSecretFile(const std::string& dir, const std::map<std::string, std::string>& values);

}  // namespace zrk::cmd
