#pragma once
// The ingress, user-service and storage families: their attach steps, one
// per command file.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachCorvaneIngressCommands(cli::Command& cluster);  // cluster corvane-ingress
void attachUserServiceCommands(cli::Command& cluster);     // cluster user-service
void attachServiceCommands(cli::Command& cluster);         // cluster service
cli::Command& attachStorageCommands(cli::Command& root);   // storage: claims and classes
void attachStorageExposeCommands(cli::Command& storage);   // storage expose
void attachStorageImportCommands(cli::Command& storage);   // storage import

}  // namespace zrk::cmd
