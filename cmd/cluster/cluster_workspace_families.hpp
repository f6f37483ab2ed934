#pragma once
// Presets, catalogues, ingress presets, workspace kinds, placeholders,
// namespaces and workspaces under `zrk cluster`: the attach step of each
// file.

#include "cli/command.hpp"

namespace zrk::cmd {

// Each handed the group its row of commandRows() made.
void attachConfigPresetCommands(cli::Command& group);  // configuration-preset
void attachSizePresetCommands(cli::Command& group);    // size-preset
// cluster_misc.cpp: the catalogues, ingress presets, kinds and placeholders.
void attachBlueprintCommands(cli::Command& blueprint);
void attachNgcContainerCommands(cli::Command& ngcContainer);
void attachIngressPresetCommands(cli::Command& preset);  // corvane-ingress-preset
void attachWorkspaceKindCommands(cli::Command& kind);
void attachKserveCommands(cli::Command& kserve);
void attachWorkspacePresetCommands(cli::Command& wsPreset);
void attachTrainJobRuntimeCommand(cli::Command& trainjob);  // trainjob runtime, beside cluster_trainjob.cpp's
void attachFederationCommands(cli::Command& federation);
void attachNamespaceCommands(cli::Command& group);
void attachWorkspaceCommands(cli::Command& group);

}  // namespace zrk::cmd
