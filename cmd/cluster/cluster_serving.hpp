#pragma once
// What the serving families (inference-endpoint, nim, dynamo, nim
// integration) share: a list command with preferred columns.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "cmd/root.hpp"
#include "cmd/cluster/tarnwell_client.hpp"

namespace zrk::cmd {

// listCmd with the columns that lead the table.
template <class ListFn>
std::unique_ptr<cli::Command> servingListCmd(std::string shortHelp, std::string title,
                                             std::vector<std::string> columns, ListFn list) {
  return std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = std::move(shortHelp),
      .run = [title = std::move(title), columns = std::move(columns), list = std::move(list)](
                 cli::Command& cmd, const cli::Args&) -> Status {
        auto client = clusterClient(cmd);
        if (!client) return Fail(client.error());
        auto items = list(cmd, *client);
        if (!items) return Fail(items.error());
        return Formatter(cmd).RenderList(*items, title, columns);
      },
  });
}

void attachInferenceEndpointCommands(cli::Command& cluster);
void attachNimCommands(cli::Command& cluster);
void attachDynamoCommands(cli::Command& cluster);
void attachNimIntegrationCommands(cli::Command& nim);

}  // namespace zrk::cmd
