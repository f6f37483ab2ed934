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
struct IngressCreateFlags {
  cli::StringFlag name, targetService;
  cli::IntFlag targetPort;
  cli::StringFlag preset, ingressType, authMode, apiKeySecretName, apiKeySecretKey;
  cli::StringsFlag authPorts;
  cli::StringFlag metallbAddress, metallbAddressPool;
};
IngressCreateFlags ingressCreateFlags(cli::Command& cmd);
Expected<tarnwellapi::CorvaneIngressCreateRequest> ingressCreateFromFlags(const cli::Command& cmd,
                                                                          const IngressCreateFlags& flags);

// The flags of a user-service (or service) create, --workload's help given,
// and its body from them: the workload always, anything else only when
// given; options only when --image or --resolution is.
struct UserServiceCreateFlags {
  cli::StringFlag workload, name, configurationPreset, image, resolution;
};
UserServiceCreateFlags userServiceCreateFlags(cli::Command& cmd, std::string workloadHelp);
tarnwellapi::ServiceCreateRequest userServiceCreateFromFlags(const cli::Command& cmd,
                                                             const UserServiceCreateFlags& flags);

// The commands that user-service and service share, with --cluster, under
// the short help given; list's and create's --workload have the help given.
std::unique_ptr<cli::Command> userServiceListCmd(std::string shortHelp, std::string workloadHelp);
std::unique_ptr<cli::Command> userServiceGetCmd(std::string shortHelp);
std::unique_ptr<cli::Command> userServiceDeleteCmd(std::string shortHelp);
std::unique_ptr<cli::Command> userServiceCreateCmd(std::string shortHelp, std::string workloadHelp);

}  // namespace zrk::cmd
