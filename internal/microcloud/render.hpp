#pragma once
// The node scripts: templates compiled into the program (one per file of
// scripts/, known by its base name) and rendered with the inventory and the
// node a script runs on, into remote commands (the only other way one is made
// than its literal format).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "internal/microcloud/inventory.hpp"
#include "internal/microcloud/remote_command.hpp"

namespace zrk::microcloud {

struct ScriptData {
  const Inventory* Inv = nullptr;
  microcloud::Node Node;
  std::vector<std::string> Disks;
  std::string PrimaryLocalDisk;
  std::vector<std::string> ExtraLocalDisks;
  std::string LXDRevision;
  std::string VRRPState;
  std::int64_t VRRPPriority = 0;
  std::int64_t ManagementPrefixLen = 0;
  std::string Preseed;  // the MicroCloud preseed document (bootstrap_write_preseed.sh)
};

ScriptData newScriptData(const Inventory& inv, const microcloud::Node& node);
Expected<RemoteCommand> renderScript(std::string_view name, const ScriptData& data);
Expected<RemoteCommand> renderSingleNodeScript(std::string_view name, const SingleNodeInventory& inv);

// The names of every compiled-in script, sorted.
std::vector<std::string> scriptNames();
// The built-in single-node settings template.
std::string_view builtinSingleNodeSettings();

// Refuses a rendered text in which a here-document's body holds a line equal
// to its terminator more often than the template itself does: an inserted
// value would end the document early and run the rest as shell code.
Status checkHereDocuments(std::string_view name, std::string_view source, std::string_view rendered);

}  // namespace zrk::microcloud
