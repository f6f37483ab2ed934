#pragma once
// The attach steps of the commands directly under the root, one or more per
// command file. Each is handed the command its row of commandRows()
// (root.cpp) made, with the name and short help of the row, and fills it:
// a group with its subcommands and flags, a leaf with its handler, argument
// check and flags. The steps of the commands under `cluster` are declared by
// their families (cmd/cluster/*.hpp).

#include "cli/command.hpp"

namespace zrk::cmd {

void AttachConfigCommands(cli::Command& config);    // get|set|reset
void AttachProfileCommands(cli::Command& profile);  // list|get|use|create|delete
void AttachVersionCommands(cli::Command& version);
void AttachAppCommands(cli::Command& app);  // list, microcloud, lxd-single-node
void AttachLoginCommand(cli::Command& login);
void AttachLogoutCommand(cli::Command& logout);
void AttachWhoamiCommand(cli::Command& whoami);
void AttachTokenCommand(cli::Command& token);
void AttachJobCommands(cli::Command& job);          // script|submission|template
void AttachLicenseCommands(cli::Command& license);  // booking|configuration|deployment|feature|product|server
void AttachSupportTicketCommands(cli::Command& supportTicket);  // list|get|create|update|delete
void AttachGetKubeconfigCommands(cli::Command& getKubeconfig);
void AttachCloudCommands(cli::Command& cloud);
void AttachTeamCommands(cli::Command& team);                // team's own, permission-group
void AttachClusterCommands(cli::Command& cluster);          // list|get|create|delete|update|extend|deploy|reconcile
void AttachTarnwellWebCommands(cli::Command& tarnwellWeb);  // deploy|destroy|status

}  // namespace zrk::cmd
