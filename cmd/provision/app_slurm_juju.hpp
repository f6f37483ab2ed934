#pragma once
// The `slurm-juju` provisioner: deploys the built-in Slurm bundle into a
// Juju model and hands the cluster's credentials over as the Juju secret
// "corvane-cluster".

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/provision/provisioners.hpp"
#include "core/base/signals.hpp"
#include "core/file/file.hpp"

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
// The private temporary directory of one run ("zrk-slurm-juju-*" in HOME,
// or /tmp), holding bundle.yaml and, for a moment, the secret file. It is
// locked (flock) while the value lives, so that a later run can tell it from
// one a killed run left, and removed with everything in it when the value goes.
class JujuWorkDir {
 public:
  JujuWorkDir() = default;
  JujuWorkDir(JujuWorkDir&& o) noexcept;
  JujuWorkDir& operator=(JujuWorkDir&&) = delete;
  ~JujuWorkDir();
  const std::string& Dir() const { return dir_; }
  const std::string& Bundle() const { return bundle_; }

 private:
  friend Expected<JujuWorkDir> writeJujuBundleTempfile(const std::string& bundle);
  std::string dir_, bundle_;
  std::optional<file::Lock> lock_;
  AbortGuard dirGuard_, lockGuard_, bundleGuard_;
};

// A new work directory holding `bundle` as bundle.yaml (mode 0644). It then
// removes the work directories that earlier runs of this user left behind:
// older than its own and locked by no live run.
Expected<JujuWorkDir> writeJujuBundleTempfile(const std::string& bundle);
// The sweep itself: work directories in `base` other than `own`.
void removeStaleJujuWorkDirs(const std::string& base, const std::string& own);
// Both end with the context: juju is stopped (SIGTERM, then SIGKILL) and
// waited for.
Status runJuju(const Context& ctx, const std::vector<std::string>& args);
Expected<std::string> runJujuOutput(const Context& ctx, const std::vector<std::string>& args);
Expected<std::string> createJujuClusterSecret(const Context& ctx, const std::string& dir, const std::string& model,
                                              const std::string& webURL, const std::string& clientID,
                                              const std::string& clientSecret, const std::string& orgID,
                                              const std::string& ldapBindPassword);
// A new mode-0600 "secret-*.yaml" file in dir holding the map.
Expected<std::string> writeJujuSecretFile(const std::string& dir, const std::map<std::string, std::string>& values);

}  // namespace zrk::cmd
