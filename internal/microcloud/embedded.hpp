#pragma once
// Files compiled into the program (generated at build time from the files
// beside this header).

#include <span>
#include <string_view>

namespace zrk::microcloud {

struct EmbeddedFile {
  std::string_view name;  // "scripts/preflight_check.sh", "single_node_settings.yaml"
  std::string_view content;
};

std::span<const EmbeddedFile> embeddedFiles();

}  // namespace zrk::microcloud
