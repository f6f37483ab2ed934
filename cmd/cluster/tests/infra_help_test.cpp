// --help of the infrastructure families: use lines, short texts, flags with
// their types, help texts and defaults.

#include <vector>

#include <gtest/gtest.h>

#include "cmd/tests/help_harness.hpp"

namespace zrk::cmd {
namespace {

// Each leaf's parent lists it with its short text; its usage line and its
// local flags (exactly these and --help), types, texts and defaults.
const helptest::FlagText kCluster = helptest::kClusterFlag;

// Holds the help output of the compute-pool, network, slurm, secret and object-storage commands to
// literal tables. The leaf table built here goes to helptest::ExpectEachHelp in one test, and a
// second, inline list covers the group commands that sit above those leaves. The two tests share
// nothing but the harness and can run in either order. Whoever changes a flag, its type word, its
// help text or an argument placeholder in one of these commands has to change the matching row as
// well.
const std::vector<helptest::HelpCase>& leaves() {
  // A row is positional: the words that reach the command, its use line, its short text, then its
  // flags as pairs of left column and help text. The left column carries a type word when the flag
  // takes a value, so "--min-size int" takes a number while "--gpu" is a bare switch; a shorthand
  // goes in front, as in "-t, --type string". Defaults are part of the help text and can differ
  // between verbs: "--mtu int" of cluster network create reads "MTU size (default 1500)", that of
  // update just "MTU size".
  static const std::vector<helptest::HelpCase> all = {
      {{"cluster", "compute-pool", "list"}, "list", "List compute pools",
       {kCluster, {"--workload string", "filter by workload type"},
        {"--scoped-team string", "only pools this team id owns or has shared with it"},
        {"--namespace string", "namespace whose usable pools to list (default: your team's)"}}},
      {{"cluster", "compute-pool", "get"}, "get [uid]", "Get a compute pool by uid",
       {kCluster, {"--namespace string", "namespace the pool must be usable from (default: your team's)"}}},
      {{"cluster", "compute-pool", "create"}, "create", "Create a compute pool",
       {kCluster, {"--name string", "compute pool name (required)"}, {"--instance-type string", "instance type (required)"},
        {"--min-size int", "minimum pool size"}, {"--max-size int", "maximum pool size (default 1)"},
        {"--gpu", "enable GPU instances"}, {"--gpu-count int", "number of GPUs per instance"},
        {"--control-plane", "mark as control plane pool (cluster pools only)"},
        {"--root-disk-size int", "root disk size in GB"}, {"--workload string", "workload type"},
        {"--namespace string", "owning team's namespace; omit for a cluster pool"},
        {"--shared-team stringArray", "team id to share a team pool with (repeatable)"}}},
      {{"cluster", "compute-pool", "update"}, "update [uid]", "Update a compute pool by uid",
       {kCluster, {"--gpu-count int", "number of GPUs per instance"}, {"--gpu-product-id string", "GPU product ID"},
        {"--gpu-type string", "GPU type (e.g. nvidia-rtx-5090)"}, {"--gpu-vram-mb int", "GPU VRAM in MiB"}}},
      {{"cluster", "compute-pool", "delete"}, "delete [uid]", "Delete a compute pool by uid", {kCluster}},
      {{"cluster", "compute-pool", "shared-teams", "add"}, "add [uid] [team-id]", "Share a team pool with another team", {kCluster}},
      {{"cluster", "compute-pool", "shared-teams", "remove"}, "remove [uid] [team-id]", "Stop sharing a team pool with a team",
       {kCluster}},
      {{"cluster", "network", "list"}, "list", "List cluster networks", {kCluster}},
      {{"cluster", "network", "get"}, "get [name]", "Get a cluster network", {kCluster}},
      {{"cluster", "network", "create"}, "create", "Create a cluster network",
       {kCluster, {"--name string", "network name (required)"},
        {"--network-type string", "network type: macvlan, ipvlan, host-device, sriov (required)"},
        {"--iface-name string", "interface name (required)"}, {"--bridge string", "bridge name (required)"},
        {"--mtu int", "MTU size (default 1500)"}, {"--vlan int", "VLAN ID"},
        {"--ipam-type string", "IPAM type (default \"nv-ipam\")"}, {"--ip-range string", "IP range"},
        {"--gateway string", "gateway address"}, {"--per-node-block-size int", "per-node block size"}}},
      {{"cluster", "network", "update"}, "update [name]", "Update a cluster network",
       {kCluster, {"--network-type string", "network type"}, {"--iface-name string", "interface name"},
        {"--bridge string", "bridge name"}, {"--mtu int", "MTU size"}, {"--vlan int", "VLAN ID"}}},
      {{"cluster", "network", "delete"}, "delete [name]", "Delete a cluster network", {kCluster}},
      {{"network", "list"}, "list", "List networks on a cluster", {kCluster}},
      {{"network", "get"}, "get [name]", "Get details of a network", {kCluster}},
      {{"network", "create"}, "create [name]", "Create a network on a cluster",
       {kCluster, {"-t, --type string", "CNI type: macvlan, ipvlan, host-device, sriov (default \"macvlan\")"},
        {"--iface-name string", "interface name inside pods"},
        {"--bridge string", "host interface or bridge to attach"}, {"--vlan int", "VLAN ID"},
        {"--mtu int", "MTU (0 for plugin default)"}, {"--ipam-type string", "IPAM type (default \"nv-ipam\")"},
        {"--ip-range string", "IPAM CIDR range"}, {"--gateway string", "IPAM gateway IP"},
        {"--exclude strings", "CIDRs to exclude from IPAM"}, {"--route strings", "route JSON objects"},
        {"--per-node-block-size int", "NV-IPAM addresses allocated per node"}}},
      {{"network", "update"}, "update [name]", "Update a network on a cluster",
       {kCluster, {"-t, --type string", "CNI type"}, {"--iface-name string", "interface name inside pods"},
        {"--bridge string", "host interface or bridge"}, {"--vlan int", "VLAN ID"}, {"--mtu int", "MTU"},
        {"--ip-range string", "IPAM CIDR range"}, {"--gateway string", "IPAM gateway IP"}}},
      {{"network", "delete"}, "delete [name]", "Delete a network from a cluster", {kCluster}},
      {{"cluster", "slurm", "list"}, "list", "List Slurm clusters", {kCluster}},
      {{"cluster", "slurm", "get"}, "get [name]", "Get details of a Slurm cluster", {kCluster}},
      {{"cluster", "slurm", "create"}, "create", "Create a Slurm cluster",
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
      {{"cluster", "slurm", "update"}, "update [name]", "Update a Slurm cluster",
       {kCluster, {"--exposed", "expose Slurm services externally"}, {"--tls-enabled", "enable TLS"},
        {"--profiling", "enable profiling"}, {"--bridge", "enable bridge mode"}}},
      {{"cluster", "slurm", "delete"}, "delete [name]", "Delete a Slurm cluster", {kCluster}},
      {{"cluster", "secret", "list"}, "list", "List secrets", {kCluster, {"--type string", "filter by secret type (huggingface, s3)"}}},
      {{"cluster", "secret", "get"}, "get [name]", "Get a secret", {kCluster}},
      {{"cluster", "secret", "create"}, "create", "Create a secret",
       {kCluster, {"--name string", "secret name (required)"},
        {"--type string", "secret type: huggingface or s3 (required)"},
        {"--value string", "secret value (for huggingface type)"},
        {"--access-key-id string", "AWS access key ID (for s3 type)"},
        {"--secret-access-key string", "AWS secret access key (for s3 type)"},
        {"--region string", "AWS region (for s3 type)"}, {"--endpoint-url string", "S3 endpoint URL (for s3 type)"}}},
      {{"cluster", "secret", "delete"}, "delete [name]", "Delete a secret", {kCluster}},
      {{"cluster", "object-storage", "list"}, "list", "List object storage buckets", {kCluster}},
      {{"cluster", "object-storage", "get"}, "get [uid]", "Get an object storage bucket by uid", {kCluster}},
      {{"cluster", "object-storage", "create"}, "create", "Create an object storage bucket",
       {kCluster, {"--name string", "bucket name (required)"}, {"--access-policy string", "access policy (required)"},
        {"--bucket-role string", "bucket role (required)"}, {"--storage-class string", "storage class"},
        {"--quota-bytes int64", "storage quota in bytes"},
        {"--allowed-users strings", "allowed users (comma-separated)"}, {"--tags strings", "tags (comma-separated)"}}},
      {{"cluster", "object-storage", "update"}, "update [uid]", "Update an object storage bucket by uid",
       {kCluster, {"--storage-class string", "storage class"}, {"--access-policy string", "access policy"},
        {"--bucket-role string", "bucket role"}, {"--quota-bytes int64", "storage quota in bytes"},
        {"--allowed-users strings", "allowed users (comma-separated)"}, {"--tags strings", "tags (comma-separated)"}}},
      {{"cluster", "object-storage", "delete"}, "delete [uid]", "Delete an object storage bucket by uid", {kCluster}},
  };
  // The reference stays valid for the whole run because the table is a function-local static,
  // built at the first call. With a plain local, the caller would be left holding a reference to a
  // destroyed vector. The late construction also means kCluster, a namespace-scope object of this
  // file, is initialised before the rows read it.
  return all;
}

// Coverage follows the table, so a new leaf needs its own row before its help is checked here.
// Take care with the two network families, whose rows look alike but are not interchangeable:
// "cluster network create" takes its name from --name and has the use line "create", while the
// top-level "network create" takes it as an argument and reads "create [name]".
TEST(InfraHelpTest, EveryLeafShowsItsUseLineShortTextAndFlags) {
  // The option makes the flag lists exhaustive, so a flag that a command gains fails the test just
  // as a lost one does. The row of compute-pool update, for example, names the cluster flag and
  // four GPU flags; a fifth GPU flag on the command would fail until the row lists it too.
  helptest::ExpectEachHelp(leaves(), {.onlyTheseFlags = true});
}

// A group has no row in the leaf table, so its short text is checked here. The nested group
// shared-teams has an entry of its own, three words deep, while its leaves add and remove stay in
// the leaf table. "cluster network" and the top-level "network" are expected to show the same
// short text although their leaves take different flags, so rewording one of them means touching
// just its own entry.
TEST(InfraHelpTest, GroupsAndTheirShortTexts) {
  // Designated initialisers name just the words and the short text; the other members of a case
  // keep their defaults. No options are passed, in contrast to the leaf test, because these
  // entries list no flags that could be held to be complete.
  helptest::ExpectEachHelp({
      {.words = {"cluster", "compute-pool"}, .shortHelp = "Manage compute pools"},
      {.words = {"cluster", "network"}, .shortHelp = "Manage cluster networks"},
      {.words = {"cluster", "slurm"}, .shortHelp = "Manage Slurm clusters on a cluster"},
      {.words = {"cluster", "secret"}, .shortHelp = "Manage secrets"},
      {.words = {"cluster", "object-storage"}, .shortHelp = "Manage object storage buckets"},
      {.words = {"cluster", "compute-pool", "shared-teams"},
       .shortHelp = "Manage the other teams a team pool is shared with"},
      {.words = {"network"}, .shortHelp = "Manage cluster networks"},
  });
}

}  // namespace
}  // namespace zrk::cmd
