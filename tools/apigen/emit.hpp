#pragma once
#include <string>
#include <vector>

#include "model.hpp"

namespace apigen {

// Writes the generated client into `outDir`: the files the build lists
// (tools/apigen/outputs.cmake makes that list, the one there is), which
// are common.hpp/.cpp (shared records), client.hpp (the client classes over
// forward declarations), types.hpp and operations.hpp (umbrellas), and per
// area <id>.hpp with its sources <id>_<n>.cpp, n from 0; an area's code is
// spread over as many sources as are listed. A list that leaves out a file
// of the catalogue or names one it has not is refused (std::runtime_error)
// before anything is written. Files whose content is unchanged are not
// rewritten, so builds stay incremental.
void Emit(const Catalogue& cat, const std::string& outDir, const std::vector<std::string>& files);

}  // namespace apigen
