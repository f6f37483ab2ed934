#pragma once
// The request body of `cluster model-registry create`, built from its flags.

#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {

// The flag values of a model registration; the optional ones are set only
// when given on the command line.
struct ModelCreateFlags {
  std::string name{};
  std::string version{};
  std::string sourceType{};
  std::string repoID{};
  std::string storageURI{};
  std::string sourceURL{};
  std::optional<std::string> revision{};
  std::optional<std::string> tokenSecretName{};
  std::optional<std::string> description{};
  bool overwrite = false;
  bool sync = false;
};

// {"name", "version", "source": {"type", ...}, "options": {"overwrite",
// "async"}, "registry": {"description"}}: the source by its exact type
// ("huggingface", "s3" or "url"), "registry" only with a description. Fails
// on an unknown type or a type without its location.
Expected<json::Value> modelCreateBody(const ModelCreateFlags& f);

}  // namespace zrk::cmd
