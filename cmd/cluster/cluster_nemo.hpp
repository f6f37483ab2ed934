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

// A new leaf under parent made from spec (without a run), with --cluster/-c
// (required) and --namespace: the commands of `cluster nemo` all have both.
struct NemoLeaf {
  cli::Command& cmd;
  ClusterFlag cluster;
  cli::StringFlag ns;
};
NemoLeaf newNemoLeaf(cli::Command& parent, cli::CommandSpec spec);

// Fills target from the --file flag: nothing when it is empty, standard
// input (`in`) when it is "-", else the file at that path.
// "reading --file: ..." or "invalid JSON for --file: ...".
Status nemoReadFileText(const cli::Command& cmd, const cli::StringFlag& file, std::istream& in,
                        std::optional<std::string>& text);
template <class T>
Status nemoReadFile(const cli::Command& cmd, const cli::StringFlag& file, std::istream& in, T& target) {
  std::optional<std::string> text;
  if (auto s = nemoReadFileText(cmd, file, in, text); !s) return s;
  if (!text) return {};
  return decodeJSONInto("file", *text, target);
}

// The flags of each create and update beside --cluster and --namespace, as
// their declarations below return them.
struct MetricCreateFlags {
  cli::StringFlag file, name, type, project;
};
struct FilesetCreateFlags {
  cli::StringFlag name, description, project, purpose, storage, metadata;
  cli::BoolFlag cache;
};
struct FilesetUpdateFlags {
  cli::StringFlag description, project, purpose, metadata;
};
// Create has --name and --project, update not.
struct ModelFlags {
  cli::StringFlag file, description, fileset, baseModel, finetuningType;
  std::optional<cli::StringFlag> name{}, project{};
};
struct AdapterCreateFlags {
  cli::StringFlag name, model, fileset, finetuningType, loraConfig, description;
  cli::BoolFlag enabled;
};
struct AdapterUpdateFlags {
  cli::StringFlag description, fileset;
  cli::BoolFlag enabled;
};
// The create of a training or evaluation run.
struct RunCreateFlags {
  cli::StringFlag file, name, project, computePool, description;
};

MetricCreateFlags metricCreateFlags(cli::FlagSet& f);
FilesetCreateFlags filesetCreateFlags(cli::FlagSet& f);
FilesetUpdateFlags filesetUpdateFlags(cli::FlagSet& f);
ModelFlags modelCreateFlags(cli::FlagSet& f);
ModelFlags modelUpdateFlags(cli::FlagSet& f);
AdapterCreateFlags adapterCreateFlags(cli::FlagSet& f);
AdapterUpdateFlags adapterUpdateFlags(cli::FlagSet& f);
RunCreateFlags runCreateFlags(cli::FlagSet& f);

// Request records from the command's flags (and --file); each fails before
// anything is sent.
Expected<tarnwellapi::NemoMetricCreate> metricCreateFromFlags(const cli::Command& cmd, const MetricCreateFlags& flags,
                                                              std::istream& in);
Expected<tarnwellapi::NemoDatasetCreate> filesetCreateFromFlags(const cli::Command& cmd,
                                                                const FilesetCreateFlags& flags);
Expected<tarnwellapi::NemoDatasetUpdate> filesetUpdateFromFlags(const cli::Command& cmd,
                                                                const FilesetUpdateFlags& flags);
Expected<tarnwellapi::NemoModelCreate> modelCreateFromFlags(const cli::Command& cmd, const ModelFlags& flags,
                                                            std::istream& in);
Expected<tarnwellapi::NemoModelUpdate> modelUpdateFromFlags(const cli::Command& cmd, const ModelFlags& flags,
                                                            std::istream& in);
Expected<tarnwellapi::NemoAdapterCreate> adapterCreateFromFlags(const cli::Command& cmd,
                                                                const AdapterCreateFlags& flags);
Expected<tarnwellapi::NemoAdapterUpdate> adapterUpdateFromFlags(const cli::Command& cmd,
                                                                const AdapterUpdateFlags& flags);
Expected<tarnwellapi::NemoTrainingRunCreate> trainingRunCreateFromFlags(const cli::Command& cmd,
                                                                        const RunCreateFlags& flags, std::istream& in);
Expected<tarnwellapi::NemoEvaluationRunCreate> evaluationRunCreateFromFlags(const cli::Command& cmd,
                                                                            const RunCreateFlags& flags,
                                                                            std::istream& in);

// One log line: "<timestamp> [<step>] <message>", each part only when the
// entry has it.
std::string formatLogEntry(const tarnwellapi::NemoJobLogEntry& e);

}  // namespace zrk::cmd
