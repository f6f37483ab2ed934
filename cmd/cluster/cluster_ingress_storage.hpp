#pragma once
// The ingress, user-service and storage families: their attach steps, one
// per command file, each handed the group its row made.

#include "cli/command.hpp"

namespace zrk::cmd {

void attachCorvaneIngressCommands(cli::Command& group);   // cluster corvane-ingress
void attachUserServiceCommands(cli::Command& group);      // cluster user-service
void attachServiceCommands(cli::Command& group);          // cluster service
void attachStorageCommands(cli::Command& storage);        // storage: claims and classes
void attachStorageExposeCommands(cli::Command& storage);  // storage expose
void attachStorageImportCommands(cli::Command& storage);  // storage import

}  // namespace zrk::cmd
