#pragma once
// get-kubeconfig: a kubeconfig for one cluster with the user's cluster
// token, and the pieces of it that stand on their own.

#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cmd/commands.hpp"

namespace zrk::cmd {

// The user's default namespace: the part of the user name before the first
// "@", with "." and "_" turned into "-", in lower case.
std::string deriveNamespace(std::string_view username);

// The kubeconfig document (one cluster, one context, one user, all named
// after the cluster; the user "<cluster>-user"), every value quoted with
// YAMLQuotePrintable, so that no value can end its line or start a new key.
// Ends with a line break.
std::string buildKubeconfig(std::string_view clusterName, std::string_view server, std::string_view token,
                            std::string_view ns);

}  // namespace zrk::cmd
