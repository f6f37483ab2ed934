#pragma once
// cluster inference-endpoint list|get|create|delete: models served by the
// cluster's KServe installation, predictive or LLM.

#include "cli/command.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {

// The flags of create.
struct InferenceCreateFlags {
  cli::StringFlag name;
  cli::StringFlag kind;
  cli::StringFlag modelSourceType;
  cli::StringFlag modelID;
  cli::StringFlag storageURI;
  cli::StringFlag image;
  cli::StringFlag sizePreset;
  cli::StringFlag configurationPreset;
  cli::StringFlag computePool;
  cli::StringFlag cpu;
  cli::StringFlag memory;
  cli::IntFlag gpuCount;
  cli::StringFlag framework;
  cli::StringFlag credentialsSecret;
  cli::StringFlag ns;
};

// The model-source object of --model-source-type and the flag it needs
// (--model-id, --storage-uri or --image, an empty value counting as none).
Expected<json::Value> inferenceModelSource(const cli::Command& cmd, const InferenceCreateFlags& flags);

// The create request before it is typed: name, the model source, sizing
// when a sizing flag was given, and each reference flag that was given.
// The predictive-only framework is added by the caller.
json::Value inferenceRequestObject(const cli::Command& cmd, const InferenceCreateFlags& flags, json::Value source);

// The flags of create, on cmd.
InferenceCreateFlags defineInferenceCreateFlags(cli::Command& cmd);

}  // namespace zrk::cmd
