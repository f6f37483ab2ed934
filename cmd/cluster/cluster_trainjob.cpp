// cluster trainjob create|list|get|logs|delete|suspend|resume|retry: the
// training jobs of a team on one cluster.

#include "cmd/cluster/cluster_trainjob.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/cluster_training.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/base/gostr.hpp"
#include "sdk/train/train.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

// The two values --runtime-kind accepts. This one is also the flag's default, so a user who does
// not give the flag passes the check in trainJobCreateFromFlags.
constexpr const char* kClusterTrainingRuntime = "ClusterTrainingRuntime";
constexpr const char* kTrainingRuntime = "TrainingRuntime";

// Registers the flags of create on f and returns their handles. The zero and empty defaults are
// mostly placeholders: trainJobCreateFromFlags sends an optional setting only when it was given,
// so a default of 0 nodes does not ask for a job with no nodes.
TrainJobCreateFlags trainJobCreateFlags(cli::FlagSet& f) {
  return {
      .name = f.String("name", 0, "", "TrainJob name (required)").MarkRequired(),
      .ns = f.String("namespace", 0, "", "namespace to run in (default: your team's)"),
      .runtime = f.String("runtime", 0, "", "training runtime name, such as torch-distributed"),
      .runtimeKind = f.String("runtime-kind", 0, kClusterTrainingRuntime,
                              "runtime kind: ClusterTrainingRuntime or TrainingRuntime"),
      .computePool = f.String("compute-pool", 0, "",
                              "compute pool ref; required on a team with Kueue, where the pool picks the queue"),
      .nodes = f.Int("nodes", 0, 0, "number of trainer nodes"),
      .cpu = f.String("cpu", 0, "", "CPU per node, such as 4"),
      .memory = f.String("memory", 0, "", "memory per node, such as 16Gi"),
      .gpusPerNode = f.Int("gpus-per-node", 0, 0, "GPUs per node"),
      .sizePreset = f.String("size-preset", 0, "", "size preset supplying per-node cpu, memory and gpu"),
      .configurationPreset = f.String("configuration-preset", 0, "",
                                      "configuration preset supplying the runtime, nodes and processes per node"),
      .command = f.StringArray("command", 0, {}, "trainer command override, one word per flag (repeatable)"),
      .arg = f.StringArray("arg", 0, {}, "trainer argument override, one word per flag (repeatable)"),
      .env = f.StringArray("env", 0, {}, "trainer environment variable as KEY=VALUE (repeatable)"),
      .ttlAfterFinished = f.Int("ttl-after-finished", 0, 0, "seconds to keep a finished job before it is deleted"),
  };
}

// Works from the flags alone, with no client or request, so the caller can run it first and report
// a bad flag before it contacts anything. The checks come before the request is filled, and the
// first failure ends it.
Expected<api::TrainJobCreateRequest> trainJobCreateFromFlags(const cli::Command& cmd,
                                                             const TrainJobCreateFlags& flags) {
  const std::string& name = flags.name.Get(cmd);
  const std::string& runtime = flags.runtime.Get(cmd);
  const std::string& kind = flags.runtimeKind.Get(cmd);
  // Asks whether the flag was given, not what it holds.
  const bool hasPreset = flags.configurationPreset.Changed(cmd);
  if (runtime.empty() && !hasPreset)
    return Fail("--runtime is required (or --configuration-preset, which supplies one)");
  // The comparison is by exact text, case included. It runs even when a configuration preset
  // supplies the runtime, so a wrong kind is refused there too.
  if (kind != kClusterTrainingRuntime && kind != kTrainingRuntime)
    return Failf("--runtime-kind must be {} or {}, got {}", kClusterTrainingRuntime, kTrainingRuntime,
                 gostr::Quote(kind));

  api::TrainJobCreateRequest req;
  req.Name = name;
  // Empty when only a configuration preset was given. The kind below is still filled in, from the
  // flag or its default.
  req.RuntimeRef.Name = runtime;
  req.RuntimeRef.Kind = api::TrainJobRuntimeRefKind(kind);
  // From here on a flag that was not given leaves its field unset, which keeps "not stated" apart
  // from an explicit empty string or 0.
  req.ComputePool = changed(cmd, flags.computePool);
  req.Namespace = changed(cmd, flags.ns);
  req.SizePreset = changed(cmd, flags.sizePreset);
  req.ConfigurationPreset = changed(cmd, flags.configurationPreset);
  req.TtlAfterFinishedSeconds = changed(cmd, flags.ttlAfterFinished);

  // Gathered on the side first, so that the request carries a sizing block only if there is
  // something to put in it.
  api::TrainerSizing sizing;
  sizing.Nodes = changed(cmd, flags.nodes);
  sizing.CPUPerNode = changed(cmd, flags.cpu);
  sizing.MemoryPerNode = changed(cmd, flags.memory);
  if (auto gpus = changed(cmd, flags.gpusPerNode)) {
    // GpusPerNode is an optional record whose Num is the count, so the record has to be created
    // before Num can be written. With --gpus-per-node 2 it holds Num 2 and leaves its other fields
    // at their defaults.
    sizing.GpusPerNode.emplace();
    sizing.GpusPerNode->Num = *gpus;
  }
  // Tests whether each field is set, not whether it is non-zero. With --nodes 2 alone the block
  // goes out with Nodes 2 and the rest unset; --nodes 0 also sends a block, with Nodes 0; with
  // none of the four flags there is no block.
  if (sizing.Nodes || sizing.CPUPerNode || sizing.MemoryPerNode || sizing.GpusPerNode) req.Sizing = std::move(sizing);

  api::TrainerOverrides trainer;
  // The repeatable flags are judged by being empty, not by changed, so an empty list leaves the
  // field unset and does not replace the trainer's command with nothing.
  if (const auto& command = flags.command.Get(cmd); !command.empty()) trainer.Command = command;
  if (const auto& args = flags.arg.Get(cmd); !args.empty()) trainer.Args = args;
  if (const auto& env = flags.env.Get(cmd); !env.empty()) {
    std::map<std::string, std::string> vars;
    for (const auto& kv : env) {
      const auto eq = kv.find('=');
      // The key must not be empty but the value may be. "OPTS=a=b" has eq 4 and gives OPTS the
      // value "a=b", "DEBUG=" gives an empty value, and "DEBUG" or "=1" fails the whole create.
      if (eq == std::string::npos || eq == 0) return Failf("--env {} must be KEY=VALUE", gostr::Quote(kv));
      vars[kv.substr(0, eq)] = kv.substr(eq + 1);  // a repeated key keeps the last value
    }
    trainer.Env = std::move(vars);
  }
  // Same rule as for sizing: with no command, argument or variable given, the request has no
  // trainer block at all.
  if (trainer.Command || trainer.Args || trainer.Env) req.Trainer = std::move(trainer);
  return req;
}

namespace {

// The clock time as the server wrote it, in the offset it was received in.
std::string wallClock(const Time& t) {
  // Zero-padded to a fixed width, as in 2024-03-05 07:08:09, so the column lines up. The offset
  // itself is not printed.
  const auto c = t.Civil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

// The flat form of a job, used for each row of the list table and as the base of trainJobDetail. A
// key added here therefore shows up in the detail as well, but in the table only if kListColumns
// names it too.
output::Map trainJobRow(const api::TrainJobResponse& job) {
  std::string phase = job.Status.Phase.value;
  // A phase from the server wins. The suspended flag fills in only when the phase is empty, so a
  // job with phase "Running" and the flag set still shows "Running".
  if (phase.empty() && job.Suspended) phase = "Suspended";
  output::Map row{
      {"uid", job.UID},
      {"name", job.Name},
      {"namespace", job.Namespace},
      {"phase", phase},
      {"runtime", job.RuntimeRef.Name},
      {"created_at", wallClock(job.CreatedAt)},
  };
  // Compute pool and nodes are optional in the response. When they are unset the key is left out
  // instead of being shown as an empty string or 0.
  if (job.ComputePool) row["compute_pool"] = *job.ComputePool;
  if (job.Sizing.Nodes) row["nodes"] = *job.Sizing.Nodes;
  return row;
}

// Starts from the row and adds what is too wide for the table. The optional sizing fields are left
// out when unset, as in the row; owner, suspended and observability are set every time.
output::Map trainJobDetail(const api::TrainJobResponse& job) {
  output::Map d = trainJobRow(job);
  d["owner"] = job.Owner;
  d["suspended"] = job.Suspended;
  if (job.Sizing.CPUPerNode) d["cpu_per_node"] = *job.Sizing.CPUPerNode;
  if (job.Sizing.MemoryPerNode) d["memory_per_node"] = *job.Sizing.MemoryPerNode;
  // Two levels can be missing, the GPU record and the count inside it, so both are checked before
  // the count is read.
  if (job.Sizing.GpusPerNode && job.Sizing.GpusPerNode->Num) d["gpus_per_node"] = *job.Sizing.GpusPerNode->Num;
  if (job.Status.Conditions) {
    // Joins the conditions into one line. A condition of type Suspended with status True and
    // reason Paused, followed by Failed with False and no reason, reads "Suspended=True (Paused),
    // Failed=False". An empty list gives an empty string, while an absent one gives no key.
    std::string text;
    for (const auto& c : *job.Status.Conditions) {
      if (!text.empty()) text += ", ";
      text += c.Type + "=" + c.Status.value;
      if (c.Reason && !c.Reason->empty()) text += " (" + *c.Reason + ")";
    }
    d["conditions"] = text;
  }
  d["observability"] = job.Observability.DashboardURL;
  return d;
}

namespace {

// These are the keys trainJobRow writes, in table order. The two must be changed together, since a
// column is found by its key.
const std::vector<std::string> kListColumns = {"uid",     "name",         "namespace", "phase",
                                               "runtime", "compute_pool", "nodes",     "created_at"};

// The flags every command but create has: --cluster and the --namespace
// whose team the requests are for.
struct TrainJobScope {
  ClusterFlag cluster;
  cli::StringFlag ns;
};

struct ClientScope {
  // Held by value, so whoever holds the ClientScope keeps the client alive. The handlers below
  // build their TrainJobs from it and finish the request before their local goes away.
  tarnwell::Client client;
  std::string team;
  std::string ns;  // always empty: the team alone scopes these requests
};

// The client, then the team of --namespace (or the client's own team).
Expected<ClientScope> trainJobClientScope(cli::Command& cmd, const TrainJobScope& scope) {
  // The client has to come first because actingTeam needs it to work out the team. The move into
  // the result comes last, once that call is done with the client.
  auto client = clusterClient(cmd, scope.cluster);
  if (!client) return Fail(client.error());
  auto team = actingTeam(cmd, scope.ns, *client);
  if (!team) return Fail(team.error());
  return ClientScope{std::move(*client), std::move(*team), ""};
}

// Shared by create, get and retry. With JSON output the full record is written; otherwise the flat
// detail map is. asCreate only picks which of the two render calls reports it.
Status renderTrainJob(cli::Command& cmd, bool asCreate, const api::TrainJobResponse& job) {
  const auto f = Formatter(cmd);
  if (f.JSON) return asCreate ? f.RenderCreate(job, "TrainJob", "") : f.RenderGet(job, "TrainJob");
  const output::Map detail = trainJobDetail(job);
  return asCreate ? f.RenderCreate(detail, "TrainJob", "") : f.RenderGet(detail, "TrainJob");
}

using TrainJobOp =
    std::function<Status(const train::TrainJobs&, const Context&, const std::string& uid, const tarnwell::Scope&)>;

// The common path of delete, suspend and resume: op does the one request and word says what was
// done. Since op returns only a Status and no job, the output is made from the uid and the word,
// and it is written only after op has succeeded.
Status trainJobAction(cli::Command& cmd, const TrainJobScope& scope, const std::string& uid, const std::string& word,
                      const TrainJobOp& op) {
  auto cs = trainJobClientScope(cmd, scope);
  if (!cs) return Fail(cs.error());
  if (auto s = op(train::NewTrainJobs(cs->client), runContext(cmd), uid, tarnwell::Scope{cs->team, cs->ns}); !s)
    return s;
  const auto f = Formatter(cmd);
  // The status here is the fixed word of the action, such as "suspended", not a phase read back
  // from the server.
  if (f.JSON) return f.RenderUpdate(output::Map{{"uid", uid}, {"status", word}}, "TrainJob", "");
  return writeOut(fmt::format("TrainJob {} {}\n", uid, word));
}

// Takes the request from the flags before it builds the client, so a missing runtime or a
// malformed --env is reported without a cluster being needed.
Status runTrainJobCreate(cli::Command& cmd, const ClusterFlag& cluster, const TrainJobCreateFlags& flags) {
  auto req = trainJobCreateFromFlags(cmd, flags);
  if (!req) return Fail(req.error());
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  // The namespace flag counts twice: here it decides the team the request is made for, and it is
  // also in the request itself as the namespace to run in.
  auto team = actingTeam(cmd, flags.ns, *client);
  if (!team) return Fail(team.error());
  auto job = train::NewTrainJobs(*client).Create(runContext(cmd), *team, *req);
  if (!job) return Fail(job.error());
  return renderTrainJob(cmd, true, *job);
}

Status runTrainJobList(cli::Command& cmd, const TrainJobScope& scope) {
  auto cs = trainJobClientScope(cmd, scope);
  if (!cs) return Fail(cs.error());
  // --json writes the records; the table shows each one's row
  return Formatter(cmd).RenderList(
      train::NewTrainJobs(cs->client).List(runContext(cmd), tarnwell::Scope{cs->team, cs->ns}), "TrainJobs",
      kListColumns, [](const auto& j) { return trainJobRow(j); });
}

Status runTrainJobGet(cli::Command& cmd, const TrainJobScope& scope, const std::string& uid) {
  auto cs = trainJobClientScope(cmd, scope);
  if (!cs) return Fail(cs.error());
  auto job = train::NewTrainJobs(cs->client).Get(runContext(cmd), uid, tarnwell::Scope{cs->team, cs->ns});
  if (!job) return Fail(job.error());
  return renderTrainJob(cmd, false, *job);
}

// Retry answers with a job record, which is rendered as a creation because the command runs the
// spec again as a new job. The uid shown is therefore taken from the response, not from the
// argument.
Status runRetry(cli::Command& cmd, const TrainJobScope& scope, const std::string& uid) {
  auto cs = trainJobClientScope(cmd, scope);
  if (!cs) return Fail(cs.error());
  auto job = train::NewTrainJobs(cs->client).Retry(runContext(cmd), uid, tarnwell::Scope{cs->team, cs->ns});
  if (!job) return Fail(job.error());
  return renderTrainJob(cmd, true, *job);
}

// The flags of logs beside the scope.
struct LogsFlags {
  // Read with Get, not through changed, so a plain 0 is passed on when the flag is not given; the
  // flag's help text gives that 0 its meaning.
  cli::IntFlag lines;
  cli::StringFlag container, job;
};

Status runLogs(cli::Command& cmd, const TrainJobScope& scope, const LogsFlags& flags, const std::string& uid) {
  auto cs = trainJobClientScope(cmd, scope);
  if (!cs) return Fail(cs.error());
  train::TrainJobLogsOptions o;
  // The log call takes its team and namespace inside the options, where the other calls take a
  // separate Scope. Both must be copied over here for the request to be scoped like the rest.
  o.Team = cs->team;
  o.Namespace = cs->ns;
  o.Lines = flags.lines.Get(cmd);
  o.Container = flags.container.Get(cmd);
  o.Job = flags.job.Get(cmd);
  auto text = train::NewTrainJobs(cs->client).Logs(runContext(cmd), uid, o);
  if (!text) return Fail(text.error());
  const auto f = Formatter(cmd);
  // Returns before the newline is added below, so the JSON form carries the log text just as it
  // was received.
  if (f.JSON) return f.RenderGet(output::Map{{"uid", uid}, {"logs", *text}}, "TrainJob logs");
  // Ends the output with a newline so that a shell prompt does not land on the last log line:
  // "a\nb" gains one, "a\nb\n" stays as it is, and an empty log prints nothing.
  if (!text->empty() && !text->ends_with('\n')) *text += '\n';
  return writeOut(*text);
}

// A raw string, so its line breaks, quotes and the backslash in the example are kept exactly as
// typed. The text must not contain a closing parenthesis directly followed by a double quote,
// which would end it early.
constexpr const char* kCreateLong =
    R"(Create a TrainJob from a training runtime.

The job runs in your team's namespace unless --namespace picks another
namespace of one of your teams. On a team that has Kueue the compute pool
decides the queue the job waits in, so --compute-pool is required there; give
the pool's ref: its bare name for a pool in the job's own namespace, or
"<namespace>/<name>" for a pool shared with the team.

--command and --arg override the trainer's command and arguments; repeat each
flag once per word.

Example:
  zrk cluster trainjob create --name hello -c my-cluster --runtime torch-distributed \
    --compute-pool p1 --command python --arg train.py --arg --epochs=3)";

constexpr const char* kListLong = "List the TrainJobs of your team, or of the team that owns --namespace.";

constexpr const char* kLogsLong =
    R"(Print the tail of a TrainJob's log.

The log exists once the job has a pod, so a job still waiting for a node has
none yet. The server returns a snapshot; there is no follow mode.)";

// A new leaf under group with --cluster and the --namespace of its scope.
struct ScopedLeaf {
  // A reference to the command under the group, not a copy, so the flags and the run handler that
  // callers set through it land on the real command.
  cli::Command& cmd;
  TrainJobScope scope;
};
// Adds --namespace to the leaf and bundles its handle with the cluster's. Callers may register
// more flags on the same command afterwards, as logs does. Create does not use this, because its
// own flag set already has a --namespace with a different help text.
ScopedLeaf scopedLeaf(cli::Command& group, cli::CommandSpec spec) {
  auto leaf = newClusterLeaf(group, std::move(spec));
  auto ns = leaf.cmd.Flags().String("namespace", 0, "", "namespace whose team owns the job (default: your team's)");
  return {leaf.cmd, {leaf.cluster, ns}};
}

// Builds one command that runs trainJobAction with a fixed word and operation. The strings and op
// are taken by value and moved on, because the handler must own them after this call returns.
void addAction(cli::Command& group, std::string use, std::string shortHelp, std::string word, TrainJobOp op) {
  auto leaf =
      scopedLeaf(group, {.use = std::move(use), .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)});
  leaf.cmd.run = [scope = leaf.scope, word = std::move(word), op = std::move(op)](cli::Command& cmd,
                                                                                  const cli::Args& args) {
    // Reading args[0] relies on the Exactly(1) given to the leaf above; a command without that
    // check could get here with no argument.
    return trainJobAction(cmd, scope, args[0], word, op);
  };
}

}  // namespace

// Gives the group its eight working commands. Delete, suspend and resume go through addAction
// since they differ only in word and call; the others have flags or output of their own.
void attachTrainJobCommands(cli::Command& group) {
  auto create = newClusterLeaf(group, {
                                          .use = "create",
                                          .shortHelp = "Create a TrainJob",
                                          .longHelp = kCreateLong,
                                          .args = cli::ArgCheck::None(),
                                      });
  // The flags are registered inside the capture list, so this happens while the commands are being
  // attached, before parsing. The handler keeps copies of the handles and reads the values when it
  // runs.
  create.cmd.run = [cluster = create.cluster, flags = trainJobCreateFlags(create.cmd.Flags())](
                       cli::Command& cmd, const cli::Args&) { return runTrainJobCreate(cmd, cluster, flags); };

  auto list = scopedLeaf(group, {
                                    .use = "list",
                                    .shortHelp = "List TrainJobs",
                                    .longHelp = kListLong,
                                    .args = cli::ArgCheck::None(),
                                });
  list.cmd.run = [scope = list.scope](cli::Command& cmd, const cli::Args&) { return runTrainJobList(cmd, scope); };

  auto get = scopedLeaf(group, {
                                   .use = "get [uid]",
                                   .shortHelp = "Get a TrainJob by uid",
                                   .args = cli::ArgCheck::Exactly(1),
                               });
  get.cmd.run = [scope = get.scope](cli::Command& cmd, const cli::Args& args) {
    return runTrainJobGet(cmd, scope, args[0]);
  };

  auto logs = scopedLeaf(group, {
                                    .use = "logs [uid]",
                                    .shortHelp = "Print the tail of a TrainJob's log",
                                    .longHelp = kLogsLong,
                                    .args = cli::ArgCheck::Exactly(1),
                                });
  // Added to the flag set that already has the cluster and namespace flags, so these names must
  // not clash with those.
  const LogsFlags logsFlags{
      .lines = logs.cmd.Flags().Int("lines", 0, 0, "trailing lines to return (server default when 0)"),
      .container = logs.cmd.Flags().String("container", 0, "", "container to read (default: the trainer's)"),
      .job = logs.cmd.Flags().String("job", 0, "", "replicated job (step) to read, such as node"),
  };
  logs.cmd.run = [scope = logs.scope, logsFlags](cli::Command& cmd, const cli::Args& args) {
    return runLogs(cmd, scope, logsFlags, args[0]);
  };

  // The callbacks capture nothing: the service, context, uid and scope all come from
  // trainJobAction on each run, so no client is kept between attaching and running.
  addAction(group, "delete [uid]", "Delete a TrainJob by uid", "deleted",
            [](const train::TrainJobs& s, const Context& ctx, const std::string& uid, const tarnwell::Scope& sc) {
              return s.Delete(ctx, uid, sc);
            });
  addAction(group, "suspend [uid]", "Suspend a TrainJob, stopping its pods", "suspended",
            [](const train::TrainJobs& s, const Context& ctx, const std::string& uid, const tarnwell::Scope& sc) {
              return s.Suspend(ctx, uid, sc);
            });
  addAction(group, "resume [uid]", "Resume a suspended TrainJob", "resumed",
            [](const train::TrainJobs& s, const Context& ctx, const std::string& uid, const tarnwell::Scope& sc) {
              return s.Resume(ctx, uid, sc);
            });

  // Not made with addAction, whose operation returns only a Status: retry has to show the job it
  // gets back.
  auto retry = scopedLeaf(group, {
                                     .use = "retry [uid]",
                                     .shortHelp = "Run a TrainJob again as a new job from its spec",
                                     .args = cli::ArgCheck::Exactly(1),
                                 });
  retry.cmd.run = [scope = retry.scope](cli::Command& cmd, const cli::Args& args) {
    return runRetry(cmd, scope, args[0]);
  };
}

}  // namespace zrk::cmd
