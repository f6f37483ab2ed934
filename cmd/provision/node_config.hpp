#pragma once
// The texts that make a Multipass machine a one-node Slurm cluster joined to
// the platform: the cloud-config, the SSSD and Slurm configuration, and the
// environment files of the node's services.

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

struct MultipassNodeConfig {
  std::string WebAppURL;
  std::string SlurmVersion;  // empty: the image chooses
  std::string ReconcilerVersion;
  std::string TunnelClientVersion;
  std::string AuthProxyVersion;
  std::string TunnelForwardPort;  // decimal text
};

// The cloud-config handed to `multipass launch`. Fails when the organisation
// id, the client id or the cluster name cannot stand where they are written.
Expected<std::string> generateMultipassCloudInit(const cluster::CorvaneClusterContext& cc,
                                                 const MultipassNodeConfig& node);

std::string generateReconcilerEnv(std::string_view orgID, std::string_view clientID, std::string_view ldapURL,
                                  std::string_view binderPassword);
std::string generateArtifactsEnv(const cluster::CorvaneClusterContext& cc, const MultipassNodeConfig& node);
std::string generateTunnelClientEnv(const cluster::CorvaneClusterContext& cc, const MultipassNodeConfig& node);
std::string generateAuthProxyEnv(const cluster::CorvaneClusterContext& cc, const MultipassNodeConfig& node);

// "value" with backslashes and double quotes escaped (systemd EnvironmentFile).
std::string systemdQuote(std::string_view v);
// Every non-empty line prefixed with n spaces.
std::string indentBlock(std::string_view text, int n);

// One DNS label: 1 to 63 of a-z, 0-9 and '-', not starting or ending with '-'.
bool isDNSLabel(std::string_view s);

// An id written into LDAP DNs and filters: letters, digits, '.', '_', '-'.
bool isLDAPSafeID(std::string_view id);

// The SSSD configuration; fails when the organisation id or a non-empty
// client id is not LDAP-safe.
Expected<std::string> generateSSSDConf(std::string_view orgID, std::string_view clientID, std::string_view ldapURL,
                                       std::string_view binderPassword);
std::string sssdAccessFilter(std::string_view orgDN, std::string_view clientID);
// The Slurm configuration of the one-node cluster, and its accounting
// daemon's; the @...@ figures are left for the node.
std::string slurmConf(std::string_view clusterName);
std::string slurmdbdConf();

// Fills the {{NAME}} placeholders of a template in one pass: inserted
// values are not scanned again.
std::string fillTemplate(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& values);

// A file compiled into the program (read-only).
Expected<std::string_view> embeddedFile(std::string_view name);
// Its text without one trailing line break; empty for an unknown name.
std::string_view embeddedText(std::string_view name);

}  // namespace zrk::cmd
