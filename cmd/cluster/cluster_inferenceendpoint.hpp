#pragma once
// cluster inference-endpoint list|get|create|delete: models served by the
// cluster's KServe installation, predictive or LLM.

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {

// The model-source object of --model-source-type and the flag it needs
// (--model-id, --storage-uri or --image, an empty value counting as none).
Expected<json::Value> inferenceModelSource(const cli::Command& cmd);

// The create request before it is typed: name, the model source, sizing
// when a sizing flag was given, and each reference flag that was given.
// The predictive-only framework is added by the caller.
json::Value inferenceRequestObject(const cli::Command& cmd, json::Value source);

// The flags of create, on cmd.
void defineInferenceCreateFlags(cli::Command& cmd);

}  // namespace zrk::cmd
