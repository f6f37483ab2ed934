// app microcloud: a MicroCloud from bare hosts and a Corvane cluster on it;
// the step runner and registration steps shared with app lxd-single-node.

#include "cmd/provision/app_microcloud.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <type_traits>

#include <fmt/format.h>

#include "cmd/confirm.hpp"
#include "cmd/handler.hpp"
#include "cmd/platform/cloud_lxd.hpp"
#include "cmd/provision/app_corvane_system.hpp"
#include "cmd/provision/cluster_records.hpp"
#include "cmd/provision/provisioners.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "internal/middleware/middleware.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"

namespace zrk::cmd {

namespace mc = microcloud;

// ---- the step runner ---------------------------------------------------------

namespace {

// Finds a step's zero-based position by exact name, so "install" in the microcloud table gives 2.
// Positions are what the range check and the runner compare, which makes table order the one
// source of step order.
template <class D>
Expected<std::size_t> stepIndex(const std::vector<SiteStep<D>>& table, const std::string& name) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return i;
  // No row matched: the error lists the valid names in run order, separated by commas.
  std::string names;
  for (const auto& s : table) names += (names.empty() ? "" : ", ") + s.name;
  return Failf("unknown step {}; steps are {}", gostr::Quote(name), names);
}

// Asks once for all destructive steps of a run, naming the steps and the nodes they would wipe. An
// empty result means go ahead; an error stops the run before its first step.
Status confirmWipe(cli::Command& cmd, const std::vector<std::string>& nodes, const std::vector<std::string>& steps,
                   bool yes) {
  if (yes) return {};
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  const std::string msg =
      fmt::format("Steps {} destroy any existing deploy, its VMs and the data on every disk in the inventory on {}.",
                  join(steps), join(nodes));
  // The prompt goes out on the error stream and the answer comes in on the input, so both must be
  // terminals. In a script or pipe the command fails with a hint at --yes instead of waiting for
  // an answer nobody can give.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return Failf("{} Pass --yes to confirm", msg);
  if (confirmed(&cmd.ErrOut(), &cmd.In(), msg + " Continue? [y/N]: ")) return {};
  return Fail("cancelled");
}

// A table row holds either a member function of the deployer, which needs just the context, or a
// registration function, which also reads and updates the run. In the first case own points to the
// member pointer inside the variant, hence the double star.
template <class D>
Status runStep(const SiteStepRun<D>& step, const Context& ctx, D& deployer, MicrocloudRun& run) {
  if (const auto* own = std::get_if<Status (D::*)(const Context&)>(&step)) return (deployer.**own)(ctx);
  return std::get<RegistrationStep>(step)(ctx, run);
}

// Runs the rows from..to, both included. Everything that can be refused up front is checked first,
// in this order: cluster name, login, inventory, wipe confirmation. A run therefore does not wipe
// disks and then stop for want of a name or a login.
template <class D>
Status runSiteSteps(cli::Command& cmd, const SiteKind<D>& kind, std::size_t from, std::size_t to, const cli::Args& args,
                    const SiteFlags& flags) {
  const auto& table = kind.steps;
  bool needsName = false, needsLogin = false;
  std::vector<std::string> destructive;
  // Collects the needs of the selected rows alone. For microcloud, deploy --from-step account
  // covers rows 6 and 7: a name and a login are needed, and the destructive list stays empty, so
  // nothing is asked.
  for (std::size_t i = from; i <= to; ++i) {
    needsName = needsName || table[i].needsName;
    needsLogin = needsLogin || table[i].needsLogin;
    if (table[i].destructive) destructive.push_back(table[i].name);
  }
  MicrocloudRun run;
  run.cmd = &cmd;
  // deploy accepts zero or one argument, since the need for a name depends on the range: --to-step
  // install runs without one, while a range that reaches account or cluster fails here.
  if (needsName) {
    if (args.size() != 1 || args[0].empty()) return Fail("the Corvane cluster name is required");
    run.clusterName = args[0];
  }
  if (needsLogin)
    if (auto s = middleware::RequireAuth(cmd); !s) return s;
  run.cc = clicontext::From(cmd);
  run.jsonOutput = run.cc && run.cc->JSONOutput;
  // Stays empty when the flag is not declared or not given. If the account step is in the range,
  // it replaces this value with the id of the account it creates.
  if (flags.cloudAccountID) run.cloudAccountID = flags.cloudAccountID->Get(cmd);
  // With JSON output, progress text moves to the error stream so that it does not mix with the
  // JSON on standard output.
  run.out = run.jsonOutput ? &cmd.ErrOut() : &cmd.Out();
  // Must follow the choice of run.out, which the SSH runner and the deployer are constructed with.
  auto built = kind.build(run, flags);
  if (!built) return Fail(built.error());
  // A destructive step declares --yes.
  if (!destructive.empty())
    if (auto s = built->confirm(destructive, flags.yes && flags.yes->Get(cmd)); !s) return s;
  const Context ctx = runContext(cmd);
  // The banner counts within the whole table, not the range: --from-step account on microcloud
  // starts with "Step 7/8".
  for (std::size_t i = from; i <= to; ++i) {
    *run.out << fmt::format("\n=== Step {}/{}: {} ===\n", i + 1, table.size(), table[i].shortHelp) << std::flush;
    // The first failure ends the run and the later steps do not start, as each builds on the state
    // the earlier ones left.
    if (auto s = runStep(table[i].run, ctx, *built->deployer, run); !s) {
      const Error& failed = s.error();
      // Ended by Ctrl-C or SIGTERM: no node failed, though the error of each
      // node the step was running on would read as if it had. A wait that
      // was cut short says what it waited for: where the step stopped.
      if (auto ended = ctx.Err())
        return WrapFail(fmt::format("step {} interrupted", table[i].name),
                        failed.Has<mc::InterruptedWait>() ? failed : *ended);
      return WrapFail(fmt::format("step {}", table[i].name), failed);
    }
  }
  return {};
}

// Declares the flags a command needs and returns their handles, which the run function later reads
// against the parsed command. A handle without a value means the flag was not declared, so callers
// test for that before reading it.
SiteFlags addSiteFlags(cli::Command& cmd, bool destructive, StepFlags extra) {
  auto& fs = cmd.Flags();
  // Declared in the order of the listing.
  return SiteFlags{
      .inventory = fs.String("inventory", 0, "", "path to the inventory YAML (required)").MarkRequired(),
      .sshUser = fs.String("ssh-user", 0, "",
                           "SSH user on the nodes, with passwordless sudo (overrides ssh_user in the inventory)"),
      .yes = destructive ? std::optional(fs.Bool("yes", 0, false, "confirm wiping the nodes without prompting"))
                         : std::nullopt,
      .cloudAccountID = extra.cloudAccountID
                            ? std::optional(fs.String("cloud-account-id", 0, "",
                                                      "existing LXD cloud account to create the cluster with"))
                            : std::nullopt,
      .cephDashboard = extra.cephDashboard ? std::optional(fs.Bool("ceph-dashboard", 0, false,
                                                                   "enable the MicroCeph dashboard (overrides "
                                                                   "ceph.dashboard in the inventory)"))
                                           : std::nullopt,
  };
}

}  // namespace

// Builds the deploy command. Its run function holds kind by reference, so the table must live as
// long as the command does; both callers pass a function-local static.
template <class D>
void attachSiteGroup(cli::Command& group, const SiteKind<D>& kind, const std::string& deployExample) {
  auto deploy = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "deploy <cluster-name>",
      .shortHelp = "Run every step, or a range of them",
      .example = deployExample,
      .args = cli::ArgCheck::AtMost(1),
  });
  // Running every step, deploy reads what any of them does.
  bool destructive = false;
  StepFlags all;
  for (const auto& row : kind.steps) {
    destructive = destructive || row.destructive;
    all.cloudAccountID = all.cloudAccountID || row.flags.cloudAccountID;
    all.cephDashboard = all.cephDashboard || row.flags.cephDashboard;
  }
  const SiteFlags flags = addSiteFlags(*deploy, destructive, all);
  // The defaults are the first and last rows, so deploy without either flag runs the whole table.
  // The table must not be empty, as front and back are undefined then.
  const cli::StringFlag fromStep = deploy->Flags().String("from-step", 0, kind.steps.front().name, "first step to run");
  const cli::StringFlag toStep = deploy->Flags().String("to-step", 0, kind.steps.back().name, "last step to run");
  // The flag handles are captured by value because the locals are gone by the time the command
  // runs.
  deploy->run = [&kind, flags, fromStep, toStep](cli::Command& cmd, const cli::Args& args) -> Status {
    const std::string& fromName = fromStep.Get(cmd);
    const std::string& toName = toStep.Get(cmd);
    auto from = stepIndex(kind.steps, fromName);
    if (!from) return Fail(from.error());
    auto to = stepIndex(kind.steps, toName);
    if (!to) return Fail(to.error());
    // Equal positions are allowed and run a single step. On microcloud, --from-step vip (4) with
    // --to-step purge (1) is refused here, before the inventory is read.
    if (*to < *from) return Failf("--from-step {} comes after --to-step {}", fromName, toName);
    return runSiteSteps(cmd, kind, *from, *to, args, flags);
  };
  group.AddCommand(std::move(deploy));
}

// Makes each row a command of its own that goes through the same runner as deploy, so the name,
// login and confirmation rules are the same either way.
template <class D>
void attachStepCommands(cli::Command& group, const SiteKind<D>& kind) {
  for (std::size_t i = 0; i < kind.steps.size(); ++i) {
    const SiteStep<D>& row = kind.steps[i];
    // Unlike deploy, a single step knows in advance whether it needs the cluster name, so the
    // argument count is fixed at exactly one or none.
    auto c = std::make_unique<cli::Command>(cli::CommandSpec{
        .use = row.name + (row.needsName ? " <cluster-name>" : ""),
        .shortHelp = row.shortHelp,
        .args = row.needsName ? cli::ArgCheck::Exactly(1) : cli::ArgCheck::None(),
    });
    const SiteFlags flags = addSiteFlags(*c, row.destructive, row.flags);
    // Passing i as both ends gives a range of one row. The banner still shows the row's place in
    // the table: vip prints "Step 5/8".
    c->run = [&kind, i, flags](cli::Command& cmd, const cli::Args& args) {
      return runSiteSteps(cmd, kind, i, i, args, flags);
    };
    group.AddCommand(std::move(c));
  }
}

// The template bodies are in this source file, while app lxd-single-node calls them from another
// one. These instantiations give the linker the code; a further deployer type needs its own lines
// here and for buildSite.
template void attachSiteGroup(cli::Command&, const SiteKind<mc::Deployer>&, const std::string&);
template void attachSiteGroup(cli::Command&, const SiteKind<mc::SingleNodeDeployer>&, const std::string&);
template void attachStepCommands(cli::Command&, const SiteKind<mc::Deployer>&);
template void attachStepCommands(cli::Command&, const SiteKind<mc::SingleNodeDeployer>&);

// ---- the site builder ----------------------------------------------------------

namespace {

// The two loaders return different inventory types. if constexpr drops the branch not taken, so
// the auto return type is deduced from one of them; a plain if would not compile.
template <class D>
auto loadSiteInventory(const std::string& path, const Context& ctx) {
  if constexpr (std::is_same_v<D, mc::Deployer>)
    return mc::LoadInventory(path, ctx);
  else
    return mc::LoadSingleNodeInventory(path, ctx);
}

// The nodes as the wipe confirmation names them (its prompt is no error
// line, which would show them so anyway).
std::vector<std::string> siteNodeLabels(const mc::Inventory& inv) {
  std::vector<std::string> nodes;
  for (const auto& n : inv.Nodes) nodes.push_back(fmt::format("{} ({})", ShowControls(n.Name), n.ManagementAddress));
  return nodes;
}
std::vector<std::string> siteNodeLabels(const mc::SingleNodeInventory& inv) {
  return {fmt::format("{} ({})", ShowControls(inv.Node.Name), inv.Node.Address)};
}

}  // namespace

// Loads the inventory, applies the command-line overrides and creates the runner and deployer,
// both owned by run. The overrides come first because the inventory is moved into the deployer.
template <class D>
Expected<BuiltSite<D>> buildSite(MicrocloudRun& run, const SiteFlags& flags) {
  cli::Command& cmd = *run.cmd;
  auto inv = loadSiteInventory<D>(flags.inventory.Get(cmd), runContext(cmd));
  if (!inv) return Fail(inv.error());
  // Changed tells a given flag from its default, so leaving out --ssh-user keeps the inventory's
  // user rather than setting an empty one.
  if (flags.sshUser.Changed(cmd))
    if (auto s = inv->SetSSHUser(flags.sshUser.Get(cmd)); !s) return Fail(s.error());
  // An explicit false counts as changed too, so it turns off a dashboard that the inventory turns
  // on.
  if (flags.cephDashboard && flags.cephDashboard->Changed(cmd)) inv->Ceph.Dashboard = flags.cephDashboard->Get(cmd);
  // Created after the override above, since it takes the SSH user that is final by now.
  run.runner = std::make_unique<mc::SSHRunner>(inv->SSHUser, *run.out);
  // The labels are copied out here because the next line moves the inventory away.
  std::vector<std::string> nodes = siteNodeLabels(*inv);
  auto deployer = std::make_unique<D>(std::move(*inv), *run.runner, *run.out);
  // Two views of one object: run.site owns it and serves the registration steps, while this
  // pointer keeps the concrete type that the member-function steps need. It is valid as long as
  // run.site is not replaced.
  D* built = deployer.get();
  run.site = std::move(deployer);
  cli::Command* c = run.cmd;
  return BuiltSite<D>{
      .deployer = built,
      .confirm = [c, nodes](const std::vector<std::string>& steps,
                            bool yes) { return confirmWipe(*c, nodes, steps, yes); },
  };
}

// The step tables refer to these by address, the single-node one from another source file.
template Expected<BuiltSite<mc::Deployer>> buildSite<mc::Deployer>(MicrocloudRun&, const SiteFlags&);
template Expected<BuiltSite<mc::SingleNodeDeployer>> buildSite<mc::SingleNodeDeployer>(MicrocloudRun&,
                                                                                       const SiteFlags&);

// ---- registration steps --------------------------------------------------------

Status runMicrocloudAccount(const Context& ctx, MicrocloudRun& run) {
  auto token = run.site->TrustToken(ctx, run.clusterName);
  if (!token) return Fail(token.error());
  auto fingerprint = run.site->CertFingerprint(ctx);
  if (!fingerprint) return Fail(fingerprint.error());
  *run.out << fmt::format("  LXD server certificate fingerprint {}\n", *fingerprint) << std::flush;

  cloudaccount::Object attributes = run.site->AccountAttributes();
  // Set after the site's own attributes, so the server URL and the token win if the site supplied
  // the same keys.
  attributes[std::string(cloudaccount::kLXDServerURL)] = run.site->LXDServerURL();
  attributes[std::string(cloudaccount::kLXDToken)] = *token;
  // The fingerprint comes from the site itself, so the server certificate can be checked with no
  // question to the user; interactive is switched off to match.
  auto opts = defaultServerCertOptions("", *fingerprint, run.jsonOutput);
  opts.interactive = false;
  opts.out = run.out;
  opts.ctx = ctx;
  if (auto s = registerLXDClient(attributes, opts); !s) return s;

  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The seconds since the epoch keep a repeated run from reusing the name: a base of "lab" at
  // 1700000000 gives "lab-1700000000". Two runs within one second would still get the same name.
  const std::string name = fmt::format("{}-{}", run.site->AccountName(run.clusterName), now);
  auto sdk = cloudaccount::NewSDK(*run.cc->Settings, run.cc->Persona);
  auto created = sdk.Create(ctx, name, "lxd", "LXD site for cluster " + run.clusterName, attributes, false);
  if (!created) return WrapFail("creating cloud account", created.error());
  // Kept for the cluster step of the same run. A separate command starts with a fresh
  // MicrocloudRun and needs --cloud-account-id instead.
  run.cloudAccountID = std::to_string(created->ID);
  *run.out << fmt::format("  cloud account {} created ({})\n", run.cloudAccountID, created->Name) << std::flush;
  return {};
}

// Renders the cluster settings from the site's template and values, creates the cluster record
// with them and then deploys to it. Rendering comes first, so a bad template stops the step before
// a record exists.
Status runMicrocloudCluster(const Context& ctx, MicrocloudRun& run) {
  if (run.cloudAccountID.empty())
    return Fail("no cloud account: run the account step first or pass --cloud-account-id");
  auto tmpl = run.site->SettingsTemplate();
  if (!tmpl) return Fail(tmpl.error());
  auto values = run.site->SiteValues(ctx, run.clusterName);
  if (!values) return Fail(values.error());
  auto settings = mc::RenderSettings(tmpl->first, *values);
  // The second half of the template pair is used as the error's prefix, the first half being the
  // text to render.
  if (!settings) return WrapFail(tmpl->second, settings.error());
  // Sets the default before the backend calls below. A non-empty value from the user is kept; the
  // overwrite argument is 1 because a variable that is set but empty would otherwise stay empty.
  // The change applies to the whole process.
  if (const char* t = std::getenv("ZRK_GQL_TIMEOUT"); !t || !*t) ::setenv("ZRK_GQL_TIMEOUT", "90", 1);
  auto& backend = clusterBackend();
  auto cluster = backend.createClusterRecord(ctx, run, *settings);
  if (!cluster) return Fail(cluster.error());
  *run.out << fmt::format("Deploying app 'corvane-system' to cluster '{}'...\n", cluster->Name) << std::flush;
  // The record already exists at this point, and this function does not remove it when the
  // deployment fails.
  if (auto s = backend.deployCorvaneSystem(ctx, run, *cluster); !s) return WrapFail("app deployment failed", s.error());
  return {};
}

// The two calls that create and deploy a cluster, held as replaceable functions. The reference is
// to one static object and not const, so an assignment to a member affects the later cluster steps
// in the process.
SiteClusterBackend& clusterBackend() {
  static SiteClusterBackend backend{
      .createClusterRecord = [](const Context& ctx, MicrocloudRun& run,
                                const json::Value& settings) -> Expected<cluster::Cluster> {
        return createClusterRecord(ctx, *run.cc, Formatter(*run.cmd), run.clusterName, "", "k8s", run.cloudAccountID,
                                   "", Document(fromObject(settings)), std::nullopt, false);
      },
      .deployCorvaneSystem = [](const Context& ctx, MicrocloudRun& run, const cluster::Cluster& record) -> Status {
        // Deploy needs a record with the client secret, the SSSD binder password and the cloud
        // account id, so whatever stands in for createClusterRecord must return one that holds
        // them.
        return corvaneSystemProvisioner().Deploy(ctx, *run.cc, record, buildCorvaneClusterContext(record, *run.cc), {},
                                                 Formatter(*run.cmd));
      },
  };
  return backend;
}

// ---- app microcloud ------------------------------------------------------------

namespace {

// The step table for several nodes, in run order. Here install is destructive as well, since it
// wipes the data disks, so an install run on its own also asks for confirmation. Being static, the
// table outlives the commands' references to it.
const SiteKind<mc::Deployer>& microcloudSite() {
  static const SiteKind<mc::Deployer> kind{
      .build = buildSite<mc::Deployer>,
      .steps = {
          {.name = "preflight",
           .shortHelp = "Check SSH and sudo on every node and apply LXD host tuning",
           .run = &mc::Deployer::Preflight},
          {.name = "purge",
           .shortHelp = "Tear down any existing MicroCloud on the nodes",
           .destructive = true,
           .run = &mc::Deployer::Purge},
          {.name = "install",
           .shortHelp = "Wipe the data disks and install the pinned snaps",
           .destructive = true,
           .run = &mc::Deployer::Install},
          // Bootstrap hands the disks to ZFS and Ceph with wipe set: it destroys data too.
          {.name = "bootstrap",
           .shortHelp = "Form the MicroCloud and set up its storage pools",
           .destructive = true,
           .flags = {.cephDashboard = true},
           .run = &mc::Deployer::Bootstrap},
          {.name = "vip",
           .shortHelp = "Float the LXD API VIP across the nodes with keepalived",
           .run = &mc::Deployer::VIP},
          {.name = "dataplane",
           .shortHelp = "Move Ceph and OVN traffic onto the data networks",
           .run = &mc::Deployer::Dataplane},
          {.name = "account",
           .shortHelp = "Create a Corvane LXD cloud account for the MicroCloud",
           .needsName = true,
           .needsLogin = true,
           .run = runMicrocloudAccount},
          {.name = "cluster",
           .shortHelp = "Create the Corvane Kubernetes cluster on the MicroCloud",
           .needsName = true,
           .needsLogin = true,
           .flags = {.cloudAccountID = true, .cephDashboard = true},
           .run = runMicrocloudCluster},
      }};
  return kind;
}

}  // namespace

// Same assembly as for app lxd-single-node, from this file's table: deploy first, then a command
// for each of the eight rows, and the group goes to app once it is complete.
void AttachMicrocloudCommands(cli::Command& app) {
  auto group = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "microcloud",
      .shortHelp = "Deploy a MicroCloud from bare hosts and a Corvane cluster on it",
      .longHelp = "Deploy a three-node MicroCloud (LXD, MicroCeph, MicroOVN) from bare Ubuntu\n"
                  "hosts described in an inventory file, then a Corvane Kubernetes cluster on it.\n"
                  "\n"
                  "Every node needs an SSH user (--ssh-user, else ssh_user in the inventory, else\n"
                  "\"ubuntu\") with passwordless sudo and this machine's SSH public key in its\n"
                  "~/.ssh/authorized_keys. Each node's hostname must match its inventory name.\n"
                  "\n"
                  "\"deploy\" runs every step in order; each step also runs on its own:\n"
                  "\n"
                  "  preflight  check SSH and sudo, apply LXD host tuning\n"
                  "  purge      tear down any existing MicroCloud (destructive)\n"
                  "  install    wipe the data disks, install the pinned snaps (destructive)\n"
                  "  bootstrap  form the MicroCloud, set up storage pools, RGW (destructive)\n"
                  "  vip        float the LXD API VIP with keepalived\n"
                  "  dataplane  move Ceph and OVN traffic onto the data networks\n"
                  "  account    create the Corvane LXD cloud account\n"
                  "  cluster    create the Corvane cluster with corvane-system",
  });
  const auto& kind = microcloudSite();
  attachSiteGroup(*group, kind,
                  "  zrk app microcloud deploy my-cluster --inventory microcloud.yaml\n"
                  "  zrk app microcloud deploy my-cluster --inventory microcloud.yaml --from-step dataplane");
  attachStepCommands(*group, kind);
  app.AddCommand(std::move(group));
}

}  // namespace zrk::cmd
