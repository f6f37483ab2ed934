#pragma once
#include <string>

#include "model.hpp"

namespace apigen {

// Writes the generated client into `outDir`: types.hpp, operations.hpp,
// types_<n>.cpp and operations_<n>.cpp for n in [0, shards). Files whose
// content is unchanged are not rewritten, so builds stay incremental.
void Emit(const Catalogue& cat, const std::string& outDir, int shards);

}  // namespace apigen
