#pragma once
// zrk cluster nemo ...: the NeMo entity store (metrics, filesets, models,
// adapters, projects, execution profiles) and the two run kinds (training
// and evaluation runs). What the request builders make of the flags and
// --file, and the log line of a run, for the tests and for the other
// commands under the same groups.

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/nemo.hpp"

namespace zrk::cmd {

// The commands of `cluster nemo`, handed the group its row made.
void attachNemoCommands(cli::Command& nemo);

// --cluster/-c (required) and --namespace on each command.
void nemoScopedFlags(const std::vector<cli::Command*>& cmds);

// Fills target from the command's --file: nothing when it is empty, standard
// input (`in`) when it is "-", else the file at that path.
// "reading --file: ..." or "invalid JSON for --file: ...".
Status nemoReadFileText(const cli::Command& cmd, std::istream& in, std::optional<std::string>& text);
template <class T>
Status nemoReadFile(const cli::Command& cmd, std::istream& in, T& target) {
  std::optional<std::string> text;
  if (auto s = nemoReadFileText(cmd, in, text); !s) return s;
  if (!text) return {};
  return decodeJSONInto("file", *text, target);
}

// Request records from the command's flags (and --file); each fails before
// anything is sent.
Expected<tarnwellapi::NemoMetricCreate> metricCreateFromFlags(const cli::Command& cmd, std::istream& in);
Expected<tarnwellapi::NemoDatasetCreate> filesetCreateFromFlags(const cli::Command& cmd);
Expected<tarnwellapi::NemoDatasetUpdate> filesetUpdateFromFlags(const cli::Command& cmd);
Expected<tarnwellapi::NemoModelCreate> modelCreateFromFlags(const cli::Command& cmd, std::istream& in);
Expected<tarnwellapi::NemoModelUpdate> modelUpdateFromFlags(const cli::Command& cmd, std::istream& in);
Expected<tarnwellapi::NemoAdapterCreate> adapterCreateFromFlags(const cli::Command& cmd);
Expected<tarnwellapi::NemoAdapterUpdate> adapterUpdateFromFlags(const cli::Command& cmd);
Expected<tarnwellapi::NemoTrainingRunCreate> trainingRunCreateFromFlags(const cli::Command& cmd, std::istream& in);
Expected<tarnwellapi::NemoEvaluationRunCreate> evaluationRunCreateFromFlags(const cli::Command& cmd, std::istream& in);

// One log line: "<timestamp> [<step>] <message>", each part only when the
// entry has it.
std::string formatLogEntry(const tarnwellapi::NemoJobLogEntry& e);

}  // namespace zrk::cmd
