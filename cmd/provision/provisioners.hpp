#pragma once
// Application provisioners: the contract between `cluster create --app` and
// the code that installs software for a cluster, the registry of the three
// provisioners, the --options parser, the cluster context they receive, and
// the node's bootstrap status that a provisioner follows while it waits.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/output/output.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

// The parsed --options: unique, non-empty keys and values.
using ProvisionOptions = std::map<std::string, std::string>;

class AppProvisioner {
 public:
  virtual ~AppProvisioner() = default;
  // Installs the application for `record`. The CliContext is authenticated
  // (settings, persona and cluster-token cache set).
  virtual Status Deploy(const Context& ctx, const clicontext::CliContext& cli, const cluster::Cluster& record,
                        cluster::CorvaneClusterContext cc, const ProvisionOptions& options,
                        const output::Formatter& f) const = 0;
  // Refuses a cluster name the application cannot use, before the cluster
  // command creates or changes anything.
  virtual Status CheckClusterName(std::string_view name) const {
    (void)name;  // most applications take any name
    return {};
  }
};

// The provisioner registered under the lower-cased name, or
// "unknown app '<name as typed>'; available: ...".
Expected<const AppProvisioner*> lookupProvisioner(std::string_view name);
// The registered names, sorted.
std::vector<std::string> provisionerNames();

// "k=v,k2=v2" -> map; items trimmed, empty items skipped.
Expected<ProvisionOptions> parseKVOptions(std::string_view text);

// The context a provisioner needs, from the record and the active profile.
cluster::CorvaneClusterContext buildCorvaneClusterContext(const cluster::Cluster& record,
                                                          const clicontext::CliContext& cli);

// ---- bootstrap status ----------------------------------------------------

// The progress a bootstrapping node writes into its cluster record
// ("bootstrap_status" of the creation parameters).
struct BootstrapStatus {
  std::string Phase, State, Message, UpdatedAt;
  // "<phase> <state>[: <message>]".
  std::string String() const;
  bool operator==(const BootstrapStatus&) const = default;
};

// None when there is no record, no status object, or neither phase nor state.
std::optional<BootstrapStatus> readBootstrapStatus(const cluster::Cluster* record);

// Prints each new status once ("  Bootstrap: ...") and fails on "failed".
class BootstrapWatch {
 public:
  explicit BootstrapWatch(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
  Status Observe(const std::optional<BootstrapStatus>& status);
  // The last status printed, if any.
  const std::optional<BootstrapStatus>& Last() const { return last_; }

 private:
  std::function<void(std::string_view)> write_;
  std::optional<BootstrapStatus> last_;
};

using ClusterLookup = std::function<Expected<std::optional<cluster::Cluster>>(const Context&, const std::string&)>;

// The status of the named cluster; a failed lookup counts as none.
std::optional<BootstrapStatus> clusterBootstrapStatus(const Context& ctx, const ClusterLookup& lookup,
                                                      const std::string& name);

// Writes progress text on standard output. Progress is informative: a
// failed write does not stop provisioning.
void progress(std::string_view text);

}  // namespace zrk::cmd
