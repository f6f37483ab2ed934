#pragma once
// corvane-ingress, user-service and service under `zrk cluster`: what the
// families' files share and what their tests reach (flags to request bodies).

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

// corvane-ingress create: its flags, and its body from them. Only given
// flags are sent, apart from the three required ones; the API-key secret
// name and key come as a pair or not at all.
void ingressCreateFlags(cli::Command& cmd);
Expected<tarnwellapi::CorvaneIngressCreateRequest> ingressCreateFromFlags(const cli::Command& cmd);

// The body of a user-service (or service) create: the workload always,
// anything else only when given; options only when --image or
// --resolution is.
tarnwellapi::ServiceCreateRequest userServiceCreateFromFlags(const cli::Command& cmd);

// The commands that user-service and service share, under the short help
// given, with their flags but list's --workload, which the caller adds;
// create's --workload has the help given.
std::unique_ptr<cli::Command> userServiceListCmd(std::string shortHelp);
std::unique_ptr<cli::Command> userServiceGetCmd(std::string shortHelp);
std::unique_ptr<cli::Command> userServiceDeleteCmd(std::string shortHelp);
std::unique_ptr<cli::Command> userServiceCreateCmd(std::string shortHelp, std::string workloadHelp);

}  // namespace zrk::cmd
