#pragma once
// The two site descriptions: the MicroCloud inventory (three or more nodes)
// and the single-node inventory. Both are read strictly (an unknown key is an
// error), defaulted, validated as a whole (every problem in one error) and
// then rewritten so that every address and prefix holds its canonical text:
// what later reaches shell code or SQL is re-formatted from the parsed value.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"

namespace zrk::microcloud {

// ---- addresses ------------------------------------------------------------

struct Addr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  std::string Text() const;              // canonical form
  bool operator==(const Addr&) const = default;
  auto operator<=>(const Addr&) const = default;
};

struct Prefix {
  Addr addr;  // as written, host bits kept
  int bits = 0;
  std::string Text() const;  // canonical address, "/", bits
  bool Contains(const Addr& a) const;
  Addr Masked() const;
};

// Strict: IPv4 dotted quad or IPv6; zone identifiers are refused.
Expected<Addr> ParseAddr(std::string_view text);
// Address, "/" and a length within the family's width.
Expected<Prefix> ParsePrefix(std::string_view text);

// ---- the MicroCloud inventory ---------------------------------------------

struct Disks {
  std::string CephOSD;                 // ceph_osd
  std::vector<std::string> LocalPool;  // local_pool
};

struct Node {
  std::string Name{};                // name
  std::string ManagementAddress{};   // management_address
  std::string CephPublicAddress{};   // ceph_public_address
  std::string OVNUplinkInterface{};  // ovn_uplink_interface
  microcloud::Disks Disks{};         // disks
};

struct ManagementNetwork {
  std::string CIDR;
  std::int64_t VRRPRouterID = 0;
};
struct NetworkCIDR {
  std::string CIDR;
};
struct OVNUplinkNetwork {
  std::string Gateway, OVNRanges, DNATHostRange, KubernetesAPIAddress;
};
struct OVNOverlayNetwork {
  std::string Gateway, KubernetesAPIAddress;
};
struct Networks {
  ManagementNetwork Management;
  NetworkCIDR CephPublic;
  NetworkCIDR CephReplication;
  OVNUplinkNetwork OVNUplink;
  OVNOverlayNetwork OVNOverlay;
};

struct Snap {
  std::string Channel;
};
struct LXDSnap {
  std::string Channel, VersionPrefix;
};
struct Snaps {
  LXDSnap LXD;
  Snap MicroOVN, MicroCeph, MicroCloud;
};

struct Ceph {
  bool Dashboard = false;
};

struct Tuning {
  std::vector<std::string> TxQueueLenInterfaces;
  std::int64_t ZFSARCMaxGiB = 0;
  std::optional<bool> GPUPassthrough;
};

struct Corvane {
  std::string SettingsTemplate;
  bool DevMode = false;
};

struct Inventory {
  std::string SSHUser;
  std::string LXDAPIVIP;
  std::vector<Node> Nodes;
  microcloud::Networks Networks;
  microcloud::Snaps Snaps;
  microcloud::Ceph Ceph;
  microcloud::Tuning Tuning;
  microcloud::Corvane Corvane;
  std::string dir;  // absolute directory of the file; empty when parsed from memory
  // The line each device path was read from, by its field's name in
  // messages ("nodes[0].disks.local_pool[1]"); none when made in code.
  std::map<std::string, int> deviceLines;

  Status Validate() const;
  Status SetSSHUser(const std::string& user);
  Node Anchor() const { return Nodes.empty() ? Node{} : Nodes.front(); }
  std::string CephPublicNetworks() const;
  std::string SettingsTemplatePath() const;
  Expected<std::pair<int, int>> DNATOctets() const;
  bool GPUPassthrough() const { return Tuning.GPUPassthrough.value_or(true); }

  void applyDefaults();
  void canonicalize();  // after a successful Validate
};

Expected<Inventory> ParseInventory(std::string_view yaml);
// The inventory file, read with the bound of a user-named file; the
// context ends a read that waits.
Expected<Inventory> LoadInventory(const std::string& path, const Context& ctx = Context::Background());
Expected<std::pair<Addr, Addr>> parseAddrRange(std::string_view text);

// ---- the single-node inventory --------------------------------------------

struct SingleNode {
  std::string Name, Address, LXDStorageDevice;
};
struct SingleNodeCeph {
  std::string OSDDisk, OSDLoopSize;
  bool Dashboard = false;
};
struct SingleNodeSnaps {
  Snap LXD, MicroCeph;
};

struct SingleNodeInventory {
  std::string SSHUser;
  SingleNode Node;
  SingleNodeCeph Ceph;
  SingleNodeSnaps Snaps;
  microcloud::Corvane Corvane;
  std::string dir;
  std::map<std::string, int> deviceLines;  // as the inventory's

  Status Validate() const;
  Status SetSSHUser(const std::string& user);
  // The host as a node record: name, address as management address, the OSD disk.
  microcloud::Node HostNode() const;
  std::string SettingsTemplatePath() const;
};

Expected<SingleNodeInventory> ParseSingleNodeInventory(std::string_view yaml);
Expected<SingleNodeInventory> LoadSingleNodeInventory(const std::string& path,
                                                      const Context& ctx = Context::Background());

bool ValidLoginName(std::string_view s);

// The whole file as text, up to the bound of a user-named file.
Expected<std::string> readTextFile(const std::string& path, const Context& ctx = Context::Background());

}  // namespace zrk::microcloud
