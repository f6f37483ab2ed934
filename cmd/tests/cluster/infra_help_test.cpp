// --help of the infrastructure families: use lines, short texts, flags with
// their types, help texts and defaults.

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tests/profile_support.hpp"
#include "cmd/tests/run_zrk.hpp"

namespace zrk::cmd {
namespace {

using testutil::runZrk;
using testutil::TempHome;

// One row drives both halves of the first test: `group` and `use` are joined into the expected
// "zrk cluster network get [name] [flags]", and the first word of `use` is the name looked for in
// the parent's list. `group` must not be empty, since a blank is put after it when the usage line
// is built.
struct Leaf {
  std::string group;  // the parent's path
  std::string use;    // the use line
  // Plain text, not a pattern: the test escapes it before putting it into a regex.
  std::string shortHelp;
  // "--flag type" with its help text (and default), as one listing line
  // reads after the column padding.
  std::vector<std::pair<std::string, std::string>> flags;
};

// The shorthand is part of the key because the listing prints it before the long name. Rows copy
// this pair, so a change to the text here changes what is expected of each leaf that lists it.
const std::pair<std::string, std::string> kCluster = {"-c, --cluster string", "cluster name (required)"};

// The expected listing of each leaf, complete for its own flags: the test also counts them, so a
// flag added to a command fails until its row names it. Only --help is left out of the rows.
// Defaults belong to the text, as in "MTU size (default 1500)".
const std::vector<Leaf>& leaves() {
  // Built on the first call, which comes from a running test, so `kCluster` is already initialised
  // when the rows copy it.
  static const std::vector<Leaf> all = {
      {"cluster compute-pool", "list", "List compute pools",
       {kCluster, {"--workload string", "filter by workload type"},
        {"--scoped-team string", "only pools this team id owns or has shared with it"},
        {"--namespace string", "namespace whose usable pools to list (default: your team's)"}}},
      {"cluster compute-pool", "get [uid]", "Get a compute pool by uid",
       {kCluster, {"--namespace string", "namespace the pool must be usable from (default: your team's)"}}},
      {"cluster compute-pool", "create", "Create a compute pool",
       {kCluster, {"--name string", "compute pool name (required)"}, {"--instance-type string", "instance type (required)"},
        {"--min-size int", "minimum pool size"}, {"--max-size int", "maximum pool size (default 1)"},
        {"--gpu", "enable GPU instances"}, {"--gpu-count int", "number of GPUs per instance"},
        {"--control-plane", "mark as control plane pool (cluster pools only)"},
        {"--root-disk-size int", "root disk size in GB"}, {"--workload string", "workload type"},
        {"--namespace string", "owning team's namespace; omit for a cluster pool"},
        {"--shared-team stringArray", "team id to share a team pool with (repeatable)"}}},
      {"cluster compute-pool", "update [uid]", "Update a compute pool by uid",
       {kCluster, {"--gpu-count int", "number of GPUs per instance"}, {"--gpu-product-id string", "GPU product ID"},
        {"--gpu-type string", "GPU type (e.g. nvidia-rtx-5090)"}, {"--gpu-vram-mb int", "GPU VRAM in MiB"}}},
      {"cluster compute-pool", "delete [uid]", "Delete a compute pool by uid", {kCluster}},
      {"cluster compute-pool shared-teams", "add [uid] [team-id]", "Share a team pool with another team", {kCluster}},
      {"cluster compute-pool shared-teams", "remove [uid] [team-id]", "Stop sharing a team pool with a team",
       {kCluster}},
      {"cluster network", "list", "List cluster networks", {kCluster}},
      {"cluster network", "get [name]", "Get a cluster network", {kCluster}},
      {"cluster network", "create", "Create a cluster network",
       {kCluster, {"--name string", "network name (required)"},
        {"--network-type string", "network type: macvlan, ipvlan, host-device, sriov (required)"},
        {"--iface-name string", "interface name (required)"}, {"--bridge string", "bridge name (required)"},
        {"--mtu int", "MTU size (default 1500)"}, {"--vlan int", "VLAN ID"},
        {"--ipam-type string", "IPAM type (default \"nv-ipam\")"}, {"--ip-range string", "IP range"},
        {"--gateway string", "gateway address"}, {"--per-node-block-size int", "per-node block size"}}},
      {"cluster network", "update [name]", "Update a cluster network",
       {kCluster, {"--network-type string", "network type"}, {"--iface-name string", "interface name"},
        {"--bridge string", "bridge name"}, {"--mtu int", "MTU size"}, {"--vlan int", "VLAN ID"}}},
      {"cluster network", "delete [name]", "Delete a cluster network", {kCluster}},
      {"network", "list", "List networks on a cluster", {kCluster}},
      {"network", "get [name]", "Get details of a network", {kCluster}},
      {"network", "create [name]", "Create a network on a cluster",
       {kCluster, {"-t, --type string", "CNI type: macvlan, ipvlan, host-device, sriov (default \"macvlan\")"},
        {"--iface-name string", "interface name inside pods"},
        {"--bridge string", "host interface or bridge to attach"}, {"--vlan int", "VLAN ID"},
        {"--mtu int", "MTU (0 for plugin default)"}, {"--ipam-type string", "IPAM type (default \"nv-ipam\")"},
        {"--ip-range string", "IPAM CIDR range"}, {"--gateway string", "IPAM gateway IP"},
        {"--exclude strings", "CIDRs to exclude from IPAM"}, {"--route strings", "route JSON objects"},
        {"--per-node-block-size int", "NV-IPAM addresses allocated per node"}}},
      {"network", "update [name]", "Update a network on a cluster",
       {kCluster, {"-t, --type string", "CNI type"}, {"--iface-name string", "interface name inside pods"},
        {"--bridge string", "host interface or bridge"}, {"--vlan int", "VLAN ID"}, {"--mtu int", "MTU"},
        {"--ip-range string", "IPAM CIDR range"}, {"--gateway string", "IPAM gateway IP"}}},
      {"network", "delete [name]", "Delete a network from a cluster", {kCluster}},
      {"cluster slurm", "list", "List Slurm clusters", {kCluster}},
      {"cluster slurm", "get [name]", "Get details of a Slurm cluster", {kCluster}},
      {"cluster slurm", "create", "Create a Slurm cluster",
       {kCluster, {"--name string", "Slurm cluster name (required)"},
        {"--control-compute-pool string",
         "control plane compute pool, by bare name in the Slurm cluster's namespace (required)"},
        {"--partition-specs stringArray",
         "partition as NAME=COMPUTE_POOL (a bare pool name in the Slurm cluster's namespace) or a JSON object "
         "(repeatable)"},
        {"--exposed", "expose Slurm services externally"}, {"--tls-enabled", "enable TLS"},
        {"--profiling", "enable profiling"}, {"--bridge", "enable bridge mode"},
        {"--slurmctld-lb-ip string", "slurmctld load balancer IP"},
        {"--slurmdbd-lb-ip string", "slurmdbd load balancer IP"},
        {"--slurmrestd-lb-ip string", "slurmrestd load balancer IP"},
        {"--influxdb-lb-ip string", "InfluxDB load balancer IP"}}},
      {"cluster slurm", "update [name]", "Update a Slurm cluster",
       {kCluster, {"--exposed", "expose Slurm services externally"}, {"--tls-enabled", "enable TLS"},
        {"--profiling", "enable profiling"}, {"--bridge", "enable bridge mode"}}},
      {"cluster slurm", "delete [name]", "Delete a Slurm cluster", {kCluster}},
      {"cluster secret", "list", "List secrets", {kCluster, {"--type string", "filter by secret type (huggingface, s3)"}}},
      {"cluster secret", "get [name]", "Get a secret", {kCluster}},
      {"cluster secret", "create", "Create a secret",
       {kCluster, {"--name string", "secret name (required)"},
        {"--type string", "secret type: huggingface or s3 (required)"},
        {"--value string", "secret value (for huggingface type)"},
        {"--access-key-id string", "AWS access key ID (for s3 type)"},
        {"--secret-access-key string", "AWS secret access key (for s3 type)"},
        {"--region string", "AWS region (for s3 type)"}, {"--endpoint-url string", "S3 endpoint URL (for s3 type)"}}},
      {"cluster secret", "delete [name]", "Delete a secret", {kCluster}},
      {"cluster object-storage", "list", "List object storage buckets", {kCluster}},
      {"cluster object-storage", "get [uid]", "Get an object storage bucket by uid", {kCluster}},
      {"cluster object-storage", "create", "Create an object storage bucket",
       {kCluster, {"--name string", "bucket name (required)"}, {"--access-policy string", "access policy (required)"},
        {"--bucket-role string", "bucket role (required)"}, {"--storage-class string", "storage class"},
        {"--quota-bytes int64", "storage quota in bytes"},
        {"--allowed-users strings", "allowed users (comma-separated)"}, {"--tags strings", "tags (comma-separated)"}}},
      {"cluster object-storage", "update [uid]", "Update an object storage bucket by uid",
       {kCluster, {"--storage-class string", "storage class"}, {"--access-policy string", "access policy"},
        {"--bucket-role string", "bucket role"}, {"--quota-bytes int64", "storage quota in bytes"},
        {"--allowed-users strings", "allowed users (comma-separated)"}, {"--tags strings", "tags (comma-separated)"}}},
      {"cluster object-storage", "delete [uid]", "Delete an object storage bucket by uid", {kCluster}},
  };
  return all;
}

// Splits at whitespace, with no quoting: "cluster compute-pool" gives two arguments. An empty path
// gives none, which is how the groups test asks for the root's own help.
std::vector<std::string> words(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(path);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Runs the program twice for each leaf, first for the parent's help and then for the leaf's. A
// failed ASSERT ends the whole test and leaves the later rows unchecked, while a failed EXPECT
// goes on to the next check.
TEST(InfraHelpTest, EveryLeafShowsItsUseLineShortTextAndFlags) {
  TempHome home;
  for (const auto& leaf : leaves()) {
    // For a use line without arguments, such as "list", find gives npos and substr keeps the whole
    // text; "get [uid]" gives "get".
    const std::string name = leaf.use.substr(0, leaf.use.find(' '));
    SCOPED_TRACE(leaf.group + " " + name);
    // One argument list serves both runs: {cluster, network, --help} for the parent becomes
    // {cluster, network, get, --help} for the leaf.
    auto args = words(leaf.group);
    // The parent lists the leaf with its short text.
    args.push_back("--help");
    auto parent = runZrk(home.Dir(), args);
    ASSERT_EQ(parent.status, 0);
    // The newlines on both sides tie the match to one whole line, so a name or text that is merely
    // part of a longer one does not pass. " +" takes up the column padding, whose width depends on
    // the other names. The inner replace puts a backslash before each regex character of the short
    // text; the name goes in unescaped, so it must hold none.
    EXPECT_TRUE(std::regex_search(parent.out, std::regex("\n  " + name + " +" +
                                                         std::regex_replace(leaf.shortHelp, std::regex(R"([()\[\].+*?^$|{}])"),
                                                                            R"(\$&)") +
                                                         "\n")))
        << parent.out;
    // Overwrites the "--help" of the parent's run, so that must still be the last argument here.
    args.back() = name;
    args.push_back("--help");
    auto r = runZrk(home.Dir(), args);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage:\n  zrk " + leaf.group + " " + leaf.use + " [flags]\n"), std::string::npos) << r.out;
    for (const auto& [flag, help] : leaf.flags) {
      // The blank after the flag keeps "--gpu" from matching "--gpu-count int", and the two dashes
      // keep "--type string" from matching inside "--network-type string".
      auto at = r.out.find(flag + " ");
      // Must stop the test here: substr throws when its start is npos.
      ASSERT_NE(at, std::string::npos) << flag << "\n" << r.out;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      // The line begins with the flag itself, so the search for the help text starts just past it
      // and skips the padding. "--vlan int", some blanks and "VLAN ID" leave "VLAN ID".
      const std::string text = line.substr(line.find_first_not_of(' ', flag.size()));
      // Equality rather than a search, so a default that is shown but not in the row, or the other
      // way round, fails.
      EXPECT_EQ(text, help) << flag;
    }
    // Exactly the listed flags, and help.
    const auto from = r.out.find("\nFlags:\n");
    // The newline before "Flags:" keeps the "Global Flags:" heading from being taken for this one.
    ASSERT_NE(from, std::string::npos);
    // Cuts off the global flags, which are not in the rows. Without that heading the length comes
    // out huge and substr stops at the end of the text.
    const std::string local = r.out.substr(from, r.out.find("Global Flags:") - from);
    std::size_t count = 0;
    // A flag's long name follows a blank, with or without a shorthand, so dashes inside a word are
    // not counted. A help text that mentions another flag after a blank would be counted too.
    // Reading `at - 1` stays in range because `local` starts with the "Flags:" heading.
    for (std::size_t at = local.find("--"); at != std::string::npos; at = local.find("--", at + 2))
      if (local[at - 1] == ' ') ++count;
    // The one extra is --help: `cluster compute-pool get` has two flags in its row and must show
    // three.
    EXPECT_EQ(count, leaf.flags.size() + 1) << local;
  }
}

// Checks the groups that hold the leaves, each in the help of its own parent. "network" is there
// twice with the same text, since it exists both under `cluster` and directly under the root.
TEST(InfraHelpTest, GroupsAndTheirShortTexts) {
  TempHome home;
  // The second strings are regexes used as they stand, unlike the short texts of the leaves, so a
  // "(" or "." in a new one must be escaped. The closing newline makes the text end its line.
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"cluster", "  compute-pool +Manage compute pools\n"},
      {"cluster", "  network +Manage cluster networks\n"},
      {"cluster", "  slurm +Manage Slurm clusters on a cluster\n"},
      {"cluster", "  secret +Manage secrets\n"},
      {"cluster", "  object-storage +Manage object storage buckets\n"},
      {"cluster compute-pool", "  shared-teams +Manage the other teams a team pool is shared with\n"},
      {"", "  network +Manage cluster networks\n"},
  };
  for (const auto& [group, line] : groups) {
    // For the empty group this leaves only "--help", which prints the root's help.
    auto args = words(group);
    args.push_back("--help");
    auto r = runZrk(home.Dir(), args);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(line))) << group << ": " << line;
  }
}

}  // namespace
}  // namespace zrk::cmd
