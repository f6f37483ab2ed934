#pragma once
// The ingress, user-service and storage families: their attach steps (one
// per command file) and the check they share.

#include <string_view>

#include "cli/command.hpp"
#include "core/base/error.hpp"

namespace zrk::cmd {

// A value that becomes one segment of a request path (an id argument, a
// namespace): empty, "." and ".." are refused before anything is sent, the
// message naming what the value is.
Status checkPathValue(std::string_view what, std::string_view value);

void attachCorvaneIngressCommands(cli::Command& cluster);  // cluster corvane-ingress
void attachUserServiceCommands(cli::Command& cluster);     // cluster user-service
void attachServiceCommands(cli::Command& cluster);         // cluster service
cli::Command& attachStorageCommands(cli::Command& root);   // storage: claims and classes
void attachStorageExposeCommands(cli::Command& storage);   // storage expose
void attachStorageImportCommands(cli::Command& storage);   // storage import

}  // namespace zrk::cmd
