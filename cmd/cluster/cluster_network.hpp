#pragma once
// What `cluster network` and the top-level `network` share: the request
// builders, the list, get, update and delete commands, and the create
// handler. The two differ only in short help, in where the name comes from
// and in the name of the type flag.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"

namespace zrk::cmd {

// The IPAM member from the command's flags; nothing when none of them set a
// value (--ipam-type counts with a non-empty default).
Expected<std::optional<tarnwellapi::IpamRequest>> networkIpamFromFlags(const cli::Command& cmd);
Expected<tarnwellapi::NetworkRequest> networkRequestFromFlags(const cli::Command& cmd, const std::string& name,
                                                              std::string_view typeFlag);
// "no update fields specified" when no flag sets anything.
Expected<tarnwellapi::NetworkUpdateRequest> networkUpdateFromFlags(const cli::Command& cmd, std::string_view typeFlag);

// list, "get [name]", "update [name]" and "delete [name]" under the short
// help given; update reads the type from typeFlag. The caller adds update's
// flags.
std::unique_ptr<cli::Command> networkListCmd(std::string shortHelp);
std::unique_ptr<cli::Command> networkGetCmd(std::string shortHelp);
std::unique_ptr<cli::Command> networkUpdateCmd(std::string shortHelp, std::string typeFlag);
std::unique_ptr<cli::Command> networkDeleteCmd(std::string shortHelp);

Status runNetworkCreate(cli::Command& cmd, const std::string& name, std::string_view typeFlag);

}  // namespace zrk::cmd
