#pragma once
#include <string>
#include <vector>

#include "model.hpp"

namespace apigen {

// Writes the generated client into `outDir` (see Outputs). Files whose
// content is unchanged are not rewritten, so builds stay incremental.
void Emit(const Catalogue& cat, const std::string& outDir, int shards);

// The files Emit writes: common.hpp/.cpp (shared records), client.hpp (the
// client classes over forward declarations), types.hpp and operations.hpp
// (umbrellas), and per area <id>.hpp with <id>_<n>.cpp for n in [0, shards).
std::vector<std::string> Outputs(const Catalogue& cat, int shards);

}  // namespace apigen
