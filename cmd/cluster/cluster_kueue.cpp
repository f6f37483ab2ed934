// cluster kueue: read-only views of the Kueue admission queues of a cluster.

#include "cmd/cluster/cluster_kueue.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/cluster_pipeline.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/kueue/kueue.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

// Shows the time from timestamp to now in one unit, rounded down: 59 seconds give "59s", 90
// minutes give "1h". A missing or empty timestamp gives an empty cell. Taking now as a parameter
// keeps the result dependent on the arguments alone.
std::string age(const std::optional<std::string>& timestamp, const Time& now) {
  if (!timestamp || timestamp->empty()) return "";
  auto t = Time::Parse(*timestamp);
  // Text that does not parse as a time is shown as it came, so the reader still sees what the
  // service sent.
  if (!t) return *timestamp;
  const auto d = now.Sub(*t);
  // A timestamp later than now, as when two clocks disagree, counts as no age instead of printing
  // a negative one.
  if (d < std::chrono::nanoseconds::zero()) return "0s";
  using std::chrono::duration_cast;
  if (d < std::chrono::minutes(1)) return fmt::format("{}s", duration_cast<std::chrono::seconds>(d).count());
  if (d < std::chrono::hours(1)) return fmt::format("{}m", duration_cast<std::chrono::minutes>(d).count());
  const auto hours = duration_cast<std::chrono::hours>(d).count();
  // Hours run on to 47 so that the second day keeps its detail: 30 hours print "30h", not "1d".
  // From 48 on, whole days are shown, so 71 hours print "2d".
  if (hours < 48) return fmt::format("{}h", hours);
  return fmt::format("{}d", hours / 24);
}

// Unlike age, keeps every unit below the largest one, even when it is zero: 59 gives "59s", 90
// gives "1m30s" and 3600 gives "1h0m0s". Hours are not turned into days.
std::string waitDuration(std::int64_t seconds) {
  std::string sign;
  // Unsigned, so that the most negative value has a magnitude too.
  std::uint64_t s = static_cast<std::uint64_t>(seconds);
  if (seconds < 0) {
    sign = "-";
    // Negates in unsigned arithmetic, which cannot overflow. For -90 the cast gave 2^64 - 90, its
    // complement is 89, and adding 1 gives 90, printed as "-1m30s".
    s = ~s + 1;
  }
  if (s < 60) return fmt::format("{}{}s", sign, s);
  if (s < 3600) return fmt::format("{}{}m{}s", sign, s / 60, s % 60);
  // The operators run left to right: for 3725, s % 3600 is 125 and 125 / 60 is 2, so the result is
  // "1h2m5s".
  return fmt::format("{}{}h{}m{}s", sign, s / 3600, s % 3600 / 60, s % 60);
}

// Flattens groups, flavors and resources into one line of name=quantity pairs. Flavor names are
// left out, so two flavors that both define cpu show it twice, as in "cpu=4 cpu=8". Absent levels
// are skipped, and with no pairs the result is empty.
std::string quotaSummary(const std::optional<std::vector<api::ResourceGroupSpec>>& groups) {
  if (!groups) return "";
  std::vector<std::string> pieces;
  for (const auto& g : *groups) {
    if (!g.Flavors) continue;
    for (const auto& f : *g.Flavors) {
      if (!f.Resources) continue;
      // The map keeps its names in byte order.
      for (const auto& [name, quantity] : *f.Resources) pieces.push_back(fmt::format("{}={}", name, quantity));
    }
  }
  return fmt::format("{}", fmt::join(pieces, " "));
}

namespace {

// The text overloads turn an absent value into an empty cell, which keeps it apart from a real
// zero ("0") or a real "false".
std::string text(const std::optional<std::string>& v) { return v.value_or(""); }
std::string text(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : ""; }
// bool is an integral type as well, but for it the non-template overload above is the preferred
// match.
template <class I>
requires std::is_integral_v<I> std::string text(const std::optional<I>& v) { return v ? fmt::format("{}", *v) : ""; }

}  // namespace

// The keys must be the names in kClusterQueueColumns, since the list command passes both to
// listHandler. The same holds for the other row functions and their column lists.
output::Map clusterQueueRow(const api::ClusterQueueResponse& q, const Time& now) {
  output::Map row{
      {"name", q.Name},
      {"cohort", text(q.Cohort)},
      {"active", text(q.Active)},
      {"quota", quotaSummary(q.ResourceGroups)},
      {"strategy", text(q.QueueingStrategy)},
      {"age", age(q.CreatedAt, now)},
  };
  // When the response has no Workloads, the three counts are missing from the row altogether; when
  // it has them but lacks one count, that key is present with an empty value.
  if (q.Workloads) {
    row["pending"] = text(q.Workloads->Pending);
    row["admitted"] = text(q.Workloads->Admitted);
    row["reserving"] = text(q.Workloads->Reserving);
  }
  return row;
}

// The counts are direct members of this response, not a nested optional as in a ClusterQueue, so
// the row has all its keys in every case.
output::Map localQueueRow(const api::LocalQueueResponse& q, const Time& now) {
  return output::Map{
      {"name", q.Name},
      {"namespace", q.Namespace},
      {"cluster_queue", text(q.ClusterQueue)},
      {"active", text(q.Active)},
      {"pending", text(q.PendingWorkloads)},
      {"admitted", text(q.AdmittedWorkloads)},
      {"reserving", text(q.ReservingWorkloads)},
      {"age", age(q.CreatedAt, now)},
  };
}

// The wait is formatted only when present: an absent duration gives an empty cell, a duration of 0
// gives "0s".
output::Map workloadRow(const api::WorkloadResponse& w, const Time& now) {
  return output::Map{
      {"name", w.Name},
      {"queue", text(w.LocalQueue)},
      {"cluster_queue", text(w.ClusterQueue)},
      {"state", text(w.State)},
      {"priority", text(w.Priority)},
      {"wait", w.WaitDurationSeconds ? waitDuration(*w.WaitDurationSeconds) : ""},
      {"age", age(w.CreatedAt, now)},
  };
}

// The started cell holds the time since the pod started, not the timestamp itself, and is empty
// for a pod without a start time.
output::Map workloadPodRow(const api::WorkloadPodInfo& p, const Time& now) {
  return output::Map{
      {"name", p.Name},       {"phase", text(p.Phase)},           {"ready", text(p.Ready)},
      {"node", text(p.Node)}, {"started", age(p.StartedAt, now)},
  };
}

// As with pods, last_seen is an elapsed time, counted from the event's last timestamp.
output::Map workloadEventRow(const api::KueueEvent& e, const Time& now) {
  return output::Map{
      {"type", text(e.Type)},       {"reason", text(e.Reason)},
      {"count", text(e.Count)},     {"last_seen", age(e.LastTimestamp, now)},
      {"message", text(e.Message)},
  };
}

namespace {

// The namespace of --namespace (ns), else the one namespace of the client's
// team, else none.
Expected<std::string> optionalKueueNamespace(cli::Command& cmd, const cli::StringFlag& ns, tarnwell::Client& client) {
  // The flag wins over the team, and a given namespace saves the team lookup. An explicit
  // --namespace "" counts as not given.
  std::string given = ns.Get(cmd);
  if (!given.empty()) return given;
  // Runs only when the client has a team. A failed lookup is returned as an error and does not
  // fall through to the empty result below, which means that no namespace was asked for.
  if (!client.Team.empty()) return onlyNamespaceOfTeam(runContext(cmd), namespaceLister(client), client.Team);
  return std::string();
}

// Adds one rule to optionalKueueNamespace: its empty success becomes an error. Lookup errors pass
// through unchanged, so the message below appears only when neither flag named anything.
Expected<std::string> requiredKueueNamespace(cli::Command& cmd, const cli::StringFlag& ns, tarnwell::Client& client) {
  auto got = optionalKueueNamespace(cmd, ns, client);
  if (!got) return got;
  if (got->empty()) return Fail("--namespace or --team is required");
  return got;
}

// Each name here has to be a key that the matching row function writes; renaming one means
// changing both.
const std::vector<std::string> kClusterQueueColumns = {"name",      "cohort", "active",   "pending", "admitted",
                                                       "reserving", "quota",  "strategy", "age"};
const std::vector<std::string> kLocalQueueColumns = {"name",    "namespace", "cluster_queue", "active",
                                                     "pending", "admitted",  "reserving",     "age"};
const std::vector<std::string> kWorkloadColumns = {"name", "queue", "cluster_queue", "state", "priority",
                                                   "wait", "age"};
const std::vector<std::string> kPodColumns = {"name", "phase", "ready", "node", "started"};
const std::vector<std::string> kEventColumns = {"type", "reason", "count", "last_seen", "message"};

constexpr const char* kNamespaceHelp = "namespace to read (defaults to the --team's namespace)";

// Has the handler shape that clusterLeaf takes, and renders the status as one record without a row
// function.
Status runStatus(cli::Command& cmd, const cli::Args&, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto st = kueue::New(*client).Status(runContext(cmd));
  if (!st) return Fail(st.error());
  return Formatter(cmd).RenderGet(*st, "Kueue Status");
}

// The fetches of the views, each given the handles of its command's flags.

auto fetchClusterQueues(cli::StringFlag cohort, cli::StringFlag status) {
  // The handles are captured by value because the returned lambda runs long after this function
  // has ended. Flags that were not given are passed on as empty strings.
  return [cohort, status](cli::Command& cmd, tarnwell::Client& client,
                          const cli::Args&) -> tarnwell::Listing<api::ClusterQueueResponse> {
    kueue::ClusterQueueListOptions o{.Cohort = cohort.Get(cmd), .Status = status.Get(cmd)};
    return kueue::New(client).ClusterQueues(runContext(cmd), std::move(o));
  };
}

// The namespace is optional here, unlike in the workload fetches, so the list can cover the whole
// cluster.
auto fetchLocalQueues(cli::StringFlag ns, cli::StringFlag clusterQueueFlag) {
  return [ns, clusterQueueFlag](cli::Command& cmd, tarnwell::Client& client,
                                const cli::Args&) -> tarnwell::Listing<api::LocalQueueResponse> {
    const std::string clusterQueue = clusterQueueFlag.Get(cmd);
    auto got = optionalKueueNamespace(cmd, ns, client);
    if (!got) return Fail(got.error());
    auto k = kueue::New(client);
    // A namespace alone uses the call made for one namespace. Any other combination goes to the
    // general call with both filters: with --cluster-queue and a namespace both are filled, and
    // with neither flag nor team both are empty.
    return !got->empty() && clusterQueue.empty()
               ? k.NamespaceLocalQueues(runContext(cmd), *got)
               : k.LocalQueues(runContext(cmd), {.ClusterQueue = clusterQueue, .Namespace = *got});
  };
}

// Workloads are read one namespace at a time, so the fetch stops with an error before the service
// is called when no namespace can be found.
auto fetchWorkloads(cli::StringFlag ns, cli::StringFlag state) {
  return [ns, state](cli::Command& cmd, tarnwell::Client& client,
                     const cli::Args&) -> tarnwell::Listing<api::WorkloadResponse> {
    auto got = requiredKueueNamespace(cmd, ns, client);
    if (!got) return Fail(got.error());
    return kueue::New(client).Workloads(runContext(cmd), *got, state.Get(cmd));
  };
}

// Receives the workload name from getHandler as a separate argument, where the list fetches below
// take it from args.
auto getWorkload(cli::StringFlag ns) {
  return [ns](cli::Command& cmd, tarnwell::Client& client, const std::string& name) -> Expected<api::WorkloadResponse> {
    auto got = requiredKueueNamespace(cmd, ns, client);
    if (!got) return Fail(got.error());
    return kueue::New(client).Workload(runContext(cmd), *got, name);
  };
}

// Reading args[0] relies on the Exactly(1) that attachKueueCommands sets on the pods command.
auto fetchWorkloadPods(cli::StringFlag ns) {
  return [ns](cli::Command& cmd, tarnwell::Client& client,
              const cli::Args& args) -> tarnwell::Listing<api::WorkloadPodInfo> {
    auto got = requiredKueueNamespace(cmd, ns, client);
    if (!got) return Fail(got.error());
    return kueue::New(client).WorkloadPods(runContext(cmd), *got, args[0]);
  };
}

// Depends on the events command's Exactly(1) in the same way.
auto fetchWorkloadEvents(cli::StringFlag ns) {
  return
      [ns](cli::Command& cmd, tarnwell::Client& client, const cli::Args& args) -> tarnwell::Listing<api::KueueEvent> {
        auto got = requiredKueueNamespace(cmd, ns, client);
        if (!got) return Fail(got.error());
        return kueue::New(client).WorkloadEvents(runContext(cmd), *got, args[0]);
      };
}

// Defines the flag on the given command only, so each namespaced command calls it once and keeps
// its own handle.
cli::StringFlag namespaceFlag(cli::Command& cmd) { return cmd.Flags().String("namespace", 0, "", kNamespaceHelp); }

}  // namespace

// Only builds the command tree; the fetches and row functions passed here run when a command is
// executed. Each list joins a title, a column list, a fetch and a row function, and the last three
// must belong to the same response type.
void attachKueueCommands(cli::Command& kueue) {
  kueue.longHelp =
      "Read-only views of the Kueue admission queues of a cluster: whether Kueue is installed and\n"
      "healthy, its ClusterQueues and LocalQueues, and the Workloads queued or admitted in a\n"
      "namespace.\n\n"
      "Namespaced commands take --namespace, or the global --team (a team name or id) to use that\n"
      "team's namespace on the cluster. All of them need the \"kueue:read\" permission, which the\n"
      "cluster's service grants and checks.";

  clusterLeaf(
      kueue, {.use = "status", .shortHelp = "Show whether Kueue is installed and ready", .args = cli::ArgCheck::None()},
      runStatus);

  auto& cq = kueue.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "cluster-queue", .shortHelp = "Inspect Kueue ClusterQueues"}));
  auto cqList = newClusterLeaf(cq, {.use = "list", .shortHelp = "List ClusterQueues", .args = cli::ArgCheck::None()});
  // The flags are defined while the arguments of fetchClusterQueues are evaluated, so they exist
  // before the command line is parsed.
  cqList.cmd.run = listHandler(
      cqList.cluster, "Cluster Queues", kClusterQueueColumns,
      fetchClusterQueues(cqList.cmd.Flags().String("cohort", 0, "", "only queues in this cohort"),
                         cqList.cmd.Flags().String("status", 0, "", "only queues in this state, such as Active")),
      clusterQueueRow);

  auto& lq = kueue.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "local-queue", .shortHelp = "Inspect Kueue LocalQueues"}));
  auto lqList =
      newClusterLeaf(lq, {.use = "list",
                          .shortHelp = "List LocalQueues",
                          .longHelp = "List the LocalQueues of a cluster.\n\n"
                                      "With --namespace (or the global --team) only that namespace's queues are\n"
                                      "listed; --cluster-queue keeps those feeding one ClusterQueue.",
                          .args = cli::ArgCheck::None()});
  // Taken in a statement of its own, --namespace is sure to be defined before --cluster-queue; as
  // two arguments of one call their order would be unspecified.
  const cli::StringFlag lqNamespace = namespaceFlag(lqList.cmd);
  lqList.cmd.run = listHandler(
      lqList.cluster, "Local Queues", kLocalQueueColumns,
      fetchLocalQueues(lqNamespace,
                       lqList.cmd.Flags().String("cluster-queue", 0, "", "only queues feeding this ClusterQueue")),
      localQueueRow);

  auto& wl = kueue.AddCommand(
      std::make_unique<cli::Command>(cli::CommandSpec{.use = "workload", .shortHelp = "Inspect Kueue Workloads"}));
  auto wlList = newClusterLeaf(
      wl, {.use = "list", .shortHelp = "List the Workloads in a namespace", .args = cli::ArgCheck::None()});
  const cli::StringFlag wlNamespace = namespaceFlag(wlList.cmd);
  wlList.cmd.run = listHandler(
      wlList.cluster, "Workloads", kWorkloadColumns,
      fetchWorkloads(wlNamespace, wlList.cmd.Flags().String(
                                      "state", 0, "", "only workloads in this state, such as pending or admitted")),
      workloadRow);
  auto get =
      newClusterLeaf(wl, {.use = "get [name]", .shortHelp = "Get a Workload", .args = cli::ArgCheck::Exactly(1)});
  // A single record needs no columns or row function, so getHandler takes only the kind and the
  // fetch.
  get.cmd.run = getHandler(get.cluster, "Workload", getWorkload(namespaceFlag(get.cmd)));
  auto pods = newClusterLeaf(
      wl, {.use = "pods [name]", .shortHelp = "List the pods a Workload runs", .args = cli::ArgCheck::Exactly(1)});
  pods.cmd.run = listHandler(pods.cluster, "Workload Pods", kPodColumns, fetchWorkloadPods(namespaceFlag(pods.cmd)),
                             workloadPodRow);
  auto events =
      newClusterLeaf(wl, {.use = "events [name]",
                          .shortHelp = "List the events of a Workload (why it is pending, when it was admitted)",
                          .args = cli::ArgCheck::Exactly(1)});
  // Shares the namespace rule of the other workload commands: without --namespace, the team's one
  // namespace is used.
  events.cmd.run = listHandler(events.cluster, "Workload Events", kEventColumns,
                               fetchWorkloadEvents(namespaceFlag(events.cmd)), workloadEventRow);
}

}  // namespace zrk::cmd
