#pragma once
// One attach step per command file: each defines its commands' flags and
// argument checks and attaches them to their parents under the root.

#include "cli/command.hpp"

namespace zrk::cmd {

void AttachConfigCommands(cli::Command& root);   // config get|set|reset
void AttachProfileCommands(cli::Command& root);  // profile list|get|use|create|delete
void AttachVersionCommands(cli::Command& root);  // version
void AttachAppCommands(cli::Command& root);      // app, app list
void AttachAuthCommands(cli::Command& root);     // login, logout, whoami, token
void AttachJobCommands(cli::Command& root);      // job script|submission|template
void AttachLicenseCommands(cli::Command& root);  // license booking|configuration|deployment|feature|product|server
void AttachSupportTicketCommands(cli::Command& root);  // support-ticket list|get|create|update|delete
void AttachGetKubeconfigCommands(cli::Command& root);  // get-kubeconfig
void AttachCloudCommands(cli::Command& root);
void AttachTeamCommands(cli::Command& root);         // team, team permission-group
void AttachClusterCommands(cli::Command& root);      // cluster list|get|create|delete|update|extend|deploy|reconcile
void AttachTarnwellWebCommands(cli::Command& root);  // tarnwell-web deploy|destroy|status

// What runs inside a cluster; each finds the `cluster` group under root, so
// they are attached after AttachClusterCommands.
void AttachClusterInfraCommands(cli::Command& root);      // compute-pool, network (both), slurm, secret, object-storage
void AttachClusterServingCommands(cli::Command& root);    // inference-endpoint, nim, dynamo, nim integration
void AttachClusterWorkspaceCommands(cli::Command& root);  // presets, catalogues, placeholders, namespace, workspace
void AttachClusterIngressStorageCommands(cli::Command& root);  // corvane-ingress, service, user-service; storage
void AttachClusterNemoCommands(cli::Command& root);            // nemo stores and runs
void AttachClusterTrainingCommands(cli::Command& root);        // nemo fileset upload, trainjob, kubeflow, ray
void AttachClusterPipelineCommands(cli::Command& root);        // kfp, kueue, dataset, checkpoint, model-registry

// The child group `spec.use` of parent, made from spec when there is none
// yet: families that share a group attach to the one made first.
cli::Command& childGroup(cli::Command& parent, cli::CommandSpec spec);

}  // namespace zrk::cmd
