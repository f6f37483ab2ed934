#pragma once
// Presets, catalogues, ingress presets, workspace kinds, placeholders,
// namespaces and workspaces under `zrk cluster`: the attach step of each
// file and the request builders their tests read.

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::cmd {

void attachConfigPresetCommands(cli::Command& cluster);  // configuration-preset
void attachSizePresetCommands(cli::Command& cluster);    // size-preset
void attachMiscClusterCommands(
    cli::Command& cluster);  // blueprint, ngc-container, ingress presets, kinds, placeholders
void attachNamespaceCommands(cli::Command& cluster);
void attachWorkspaceCommands(cli::Command& cluster);

// The flags of an ingress preset that the command line gave, set over spec
// (--labels must hold a JSON object of strings; its error stops the rest).
Status applyIngressPresetFlags(const cli::Command& cmd, tarnwellapi::IngressPresetSpec& spec);

// The workspace kind of `workspace-kind create`, from its flags.
Expected<tarnwellapi::WorkspaceKindRequest> workspaceKindFromFlags(const cli::Command& cmd);

// The workspace of `workspace create`, from its flags.
tarnwellapi::WorkspaceRequest workspaceFromFlags(const cli::Command& cmd);

// The namespaces whose team label holds exactly `team`, in order; every one
// when team is empty.
std::vector<tarnwellapi::NamespaceResponse> namespacesOfTeam(std::vector<tarnwellapi::NamespaceResponse> all,
                                                             const std::string& team);

}  // namespace zrk::cmd
