#pragma once
// cluster nim list|get|create|delete: NIM containers deployed from the
// cluster's NIM catalogue.

#include "cli/command.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::cmd {

// The flags of create.
struct NimCreateFlags {
  cli::StringFlag catalogID;
  cli::StringFlag version;
  cli::StringFlag name;
  cli::StringFlag platform;
  cli::BoolFlag precache;
  cli::IntFlag replicasMin;
  cli::IntFlag replicasMax;
  cli::StringFlag ingressType;
  cli::StringFlag ingressAuth;
  cli::BoolFlag pinDigest;
  cli::StringFlag ns;
  cli::StringFlag profile;
  cli::StringFlag cacheSize;
  cli::StringFlag storageClass;
  cli::StringFlag computePool;
};

// The create request: the always-sent members from their flags (defaults
// included), the optional ones only from flags given on the command line.
tarnwellapi::NimDeploymentCreateRequest nimCreateFromFlags(const cli::Command& cmd, const NimCreateFlags& flags);

// The flags of create, on cmd, in their order.
NimCreateFlags defineNimCreateFlags(cli::Command& cmd);

}  // namespace zrk::cmd
