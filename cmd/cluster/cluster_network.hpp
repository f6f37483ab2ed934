#pragma once
// What `cluster network` and the top-level `network` share: the request
// builders, the list, get, update and delete commands, and the create
// handler. The two differ only in short help, in where the name comes from
// and in their flags.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::cmd {

// The IPAM flags of a network command: each is set only where the command
// declares it (the update commands have some of them or none).
struct IpamFlags {
  std::optional<cli::StringFlag> ipamType{};
  std::optional<cli::StringFlag> ipRange{};
  std::optional<cli::StringFlag> gateway{};
  std::optional<cli::IntFlag> perNodeBlockSize{};
  std::optional<cli::StringsFlag> exclude{};
  std::optional<cli::StringsFlag> route{};
};

// The flags of a network create or update: the type flag (--network-type or
// --type) and the interface, then the IPAM ones.
struct NetworkFlags {
  cli::StringFlag type;
  cli::StringFlag ifaceName;
  cli::StringFlag bridge;
  cli::IntFlag vlan;
  cli::IntFlag mtu;
  IpamFlags ipam{};
};

// The IPAM member from the command's flags; nothing when none of them set a
// value (--ipam-type counts with a non-empty default).
Expected<std::optional<tarnwellapi::IpamRequest>> networkIpamFromFlags(const cli::Command& cmd, const IpamFlags& flags);
Expected<tarnwellapi::NetworkRequest> networkRequestFromFlags(const cli::Command& cmd, const std::string& name,
                                                              const NetworkFlags& flags);
// "no update fields specified" when no flag sets anything.
Expected<tarnwellapi::NetworkUpdateRequest> networkUpdateFromFlags(const cli::Command& cmd, const NetworkFlags& flags);

// list, "get [name]", "update [name]" and "delete [name]" with --cluster,
// under the short help given; update's flags are those declare puts on it.
std::unique_ptr<cli::Command> networkListCmd(std::string shortHelp);
std::unique_ptr<cli::Command> networkGetCmd(std::string shortHelp);
std::unique_ptr<cli::Command> networkUpdateCmd(std::string shortHelp, NetworkFlags (*declare)(cli::FlagSet&));
std::unique_ptr<cli::Command> networkDeleteCmd(std::string shortHelp);

Status runNetworkCreate(cli::Command& cmd, const ClusterFlag& cluster, const std::string& name,
                        const NetworkFlags& flags);

}  // namespace zrk::cmd
