// cluster list|get|create|delete|update|extend: the platform's cluster
// records, with application provisioning on create; cluster deploy|reconcile:
// the platform's components on an existing cluster.

#include <optional>
#include <string>

#include <fmt/format.h>

#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/commands.hpp"
#include "cmd/confirm.hpp"
#include "cmd/handler.hpp"
#include "cmd/provision/app_corvane_system.hpp"
#include "cmd/provision/app_slurm_multipass.hpp"
#include "cmd/provision/cluster_deploy.hpp"
#include "cmd/provision/cluster_records.hpp"
#include "cmd/provision/provisioners.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/elements.hpp"
#include "core/json/value.hpp"
#include "internal/middleware/middleware.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"
#include "sdk/tarnwell/tarnwell.hpp"
#include "sdk/team/team.hpp"

namespace zrk::cmd {

namespace {

// The pointer is dereferenced without a test, so the CLI context must be attached to the command
// before a run function gets here.
const clicontext::CliContext& cliOf(const cli::Command& cmd) { return *clicontext::From(cmd); }

// ---- list / get ------------------------------------------------------------

Status runClusterList(cli::Command& cmd, const cli::Args&) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // The clusters are not gathered in a list first: each one is turned into a row while the
  // renderer asks for it.
  auto clusters = clusterService(cliOf(cmd)).EachCluster(runContext(cmd));
  if (!clusters) return Fail(clusters.error());
  // --json shows the rows, as the table does
  json::Elements<output::Map> rows(
      [clusters = std::move(*clusters)](json::FunctionRef<Status(output::Map&)> each) mutable -> Status {
        // Each consumes `clusters`, so the rows can be walked only once; this is also why the
        // enclosing lambda is mutable. A failure from `each` goes back through Each to the caller.
        return std::move(clusters).Each([&](cluster::Cluster& c) -> Status {
          // The texts are moved out of `c`, which must not be read after its row is built.
          output::Map row;  // (a braced list would copy each text)
          row.emplace("name", std::move(c.Name));
          row.emplace("description", std::move(c.Description));
          row.emplace("status", std::move(c.Status));
          row.emplace("client_id", std::move(c.ClientID));
          row.emplace("cloud_account_id", std::move(c.CloudAccountID));
          row.emplace("cluster_type", std::move(c.ClusterType));
          row.emplace("owner_email", std::move(c.OwnerEmail));
          return each(row);
        });
      });
  // The names listed here are the keys set on each row above, so a new column has to be added in
  // both places.
  return Formatter(cmd).RenderList(
      std::move(rows), "Clusters",
      {"name", "description", "status", "client_id", "cloud_account_id", "cluster_type", "owner_email"});
}

Status runClusterGet(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // A failed request and an unknown name are separate results: the first is an error, the second a
  // success holding no cluster. args[0] exists because the command accepts exactly one argument.
  auto found = clusterService(cliOf(cmd)).Get(runContext(cmd), args[0]);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cluster not found: {}", args[0]);
  return Formatter(cmd).RenderGet(clusterToMap(**found), "Cluster");
}

// ---- create ------------------------------------------------------------------

void createAdminTeam(const cli::Command& cmd, const cluster::Cluster& record) {
  // Nothing here can fail the command. The cluster record already exists at this point, so
  // problems with the team are printed as warnings and creation goes on.
  const auto& cli = cliOf(cmd);
  auto teams = team::NewSDK(*cli.Settings, cli.Persona);
  const std::string name = record.Name + "-admin";
  auto created = teams.CreateTeamWithAddOns(runContext(cmd), name, std::nullopt, false, std::nullopt);
  if (!created) {
    // Text that came from the service passes through ShowControls before it is printed to the
    // terminal, and so does the id below.
    progress(fmt::format("Warning: failed to create team '{}': {}\n", name, ShowControls(created.error().Text())));
    return;
  }
  std::string id;
  // Only a text id is accepted. With anything else `id` stays empty, the team is reported with no
  // id, and the step that needs it is skipped.
  if (created->is_object() && created->contains("id") && (*created)["id"].is_string())
    id = (*created)["id"].get<std::string>();
  progress(fmt::format("Team '{}' created (id: {})\n", name, ShowControls(id)));
  if (id.empty()) return;
  // The team is linked to the cluster by its client id, not by its name.
  if (auto s = teams.AddResource(runContext(cmd), id, record.ClientID); !s)
    progress(fmt::format("Warning: failed to add cluster to team: {}\n", ShowControls(s.error().Text())));
}

// The flags of create that a function of its own reads.
struct CreateFlags {
  DocumentFlags settings, config;
};

// Both paths end with a filled `record`: --resume fetches an existing one, otherwise one is
// created. The name, the app, the form of the options and the cloud account are settled first, so
// a mistake in them leaves no new record behind. The deployment at the end is the same step for
// both.
Status runClusterCreate(cli::Command& cmd, const cli::Args& args, const CreateFlags& flags) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const auto& cli = cliOf(cmd);
  const Context ctx = runContext(cmd);
  // A positional name wins over --name, and an empty positional one counts as not given.
  const std::string name = !args.empty() && !args[0].empty() ? args[0] : cmd.GetString("name");
  if (name.empty()) return Fail("cluster name is required (as positional argument or --name flag)");
  const std::string& app = cmd.GetString("app");
  // Stays null without --app, and the command then ends once the record is created or updated.
  const AppProvisioner* provisioner = nullptr;
  if (!app.empty()) {
    auto p = lookupProvisioner(app);
    if (!p) return Fail(p.error());
    provisioner = *p;
    // Checked before the record is created, so that no cluster is saved under a name the app could
    // not deploy.
    if (auto s = provisioner->CheckClusterName(name); !s) return s;
  }
  // Only the key=value form is checked here, even without --app. The values are judged by the
  // provisioner, which runs after the record is saved.
  auto options = parseKVOptions(cmd.GetString("options"));
  if (!options) return Fail(options.error());

  std::string accountID = cmd.GetString("cloud-account-id");
  // An explicit id wins, and the lookup by name is made only when there is none. The account's
  // numeric id becomes text, the form in which the flag would have given it.
  if (!cmd.GetString("cloud-account").empty() && accountID.empty()) {
    auto account = cloudaccount::NewSDK(*cli.Settings, cli.Persona).GetByName(ctx, cmd.GetString("cloud-account"));
    if (!account) return WrapFail("looking up cloud account by name", account.error());
    if (!*account) return Failf("cloud account '{}' not found", cmd.GetString("cloud-account"));
    accountID = std::to_string((*account)->ID);
  }

  auto service = clusterService(cli);
  cluster::Cluster record;
  const bool resume = cmd.GetBool("resume");
  if (resume) {
    // The credentials are fetched as well, since a deployment needs them; the Multipass one
    // refuses a record without its client secret.
    auto found = service.GetWithCredentials(ctx, name);
    if (!found) return WrapFail("fetching cluster for resume", found.error());
    // Resuming does not create a missing cluster, so a mistyped name ends here.
    if (!*found) return Failf("cluster '{}' not found; cannot resume", name);
    record = std::move(**found);
    // On this path only the settings flags are loaded. The description, cluster type, footprint
    // and config are read just when a record is created.
    auto overrides = loadDocumentFlags(cmd, flags.settings);
    if (!overrides) return Fail(overrides.error());
    if (*overrides) {
      // Gives the stored settings with the given top-level keys set over them. The limit that
      // follows is the size of this text plus 4 MiB, so settings of 1 MiB may take up to 5 MiB as
      // a tree. Without --app no tree is built and the limit does not apply.
      auto settings = settingsOver(record, **std::move(overrides));
      if (!settings)
        return WrapFail(fmt::format("updating the stored settings of cluster '{}'", name), settings.error());
      // The provisioner reads the record's settings as a tree: one within a
      // few times their text, refused before anything is saved.
      if (const std::size_t limit = settings->size() + (std::size_t{4} << 20);
          provisioner && treeBytes(*settings) > limit)
        return Failf("the settings of {} are too long for --app: as a tree they would take more than {} bytes",
                     flags.settings.file.Changed(cmd) ? flags.settings.file.Get(cmd) : "--settings", limit);
      // Saved before the deployment starts, so the new settings are kept even if that fails.
      if (auto s = service.UpdateSettingsValue(ctx, name, json::RawRef(*settings)); !s)
        return WrapFail(fmt::format("updating the stored settings of cluster '{}'", name), s.error());
      // `record` was fetched before the update and still holds the old settings. The provisioner
      // reads them from there, so they are replaced in memory as well.
      if (provisioner) {
        auto tree = json::ParseExact(*settings);
        if (!tree) return Fail(tree.error());
        // Swapping with an empty string gives the text's memory back, which clear() need not do; a
        // long text would otherwise stay allocated during the deployment.
        std::string().swap(*settings);
        record.CreationParameters["settings"] = *std::move(tree);
      }
      progress(fmt::format("Updated the stored settings of cluster '{}'\n", name));
    }
    progress(fmt::format("Resuming deployment for existing cluster '{}'\n", name));
  } else {
    // Both documents are loaded before the record is created, so an unreadable file or malformed
    // text leaves nothing behind on the platform.
    auto settings = loadDocumentFlags(cmd, flags.settings);
    if (!settings) return Fail(settings.error());
    auto config = loadDocumentFlags(cmd, flags.config);
    if (!config) return Fail(config.error());
    auto created = createClusterRecord(ctx, cli, Formatter(cmd), name, cmd.GetString("description"),
                                       cmd.GetString("cluster-type"), accountID, cmd.GetString("footprint"),
                                       *std::move(settings), *std::move(config), cmd.GetBool("show-secret"));
    if (!created) return Fail(created.error());
    record = std::move(*created);
    // Made only for a new record; --resume does not reach this line.
    if (cmd.GetBool("create-team")) createAdminTeam(cmd, record);
  }
  if (!provisioner) return {};

  // Built after any override has been put into `record`, so the context and the deployment start
  // from the same record.
  auto cc = buildCorvaneClusterContext(record, cli);
  progress(fmt::format("Deploying app '{}' to cluster '{}'...\n", app, record.Name));
  Status deployed;
  // The pointer form of dynamic_cast gives null for other provisioners. Only the platform's own
  // provisioner, and only on a resume, takes the longer call with a callback; the rest go through
  // Deploy.
  if (const auto* system = dynamic_cast<const CorvaneSystemProvisioner*>(provisioner); system && resume) {
    // The settings are saved either way; say how to apply them when a
    // running deployment kept this one from starting.
    deployed = system->Provision(ctx, cli, record, std::move(cc), *options, Formatter(cmd), [&] {
      progress(
          fmt::format("Warning: the new settings of cluster '{}' were saved but not deployed; run `zrk cluster "
                      "deploy {}` once the running deployment ends to apply them\n",
                      record.Name, record.Name));
    });
  } else {
    deployed = provisioner->Deploy(ctx, cli, record, std::move(cc), *options, Formatter(cmd));
  }
  // The record is not removed when the deployment fails, so the same command with --resume can
  // pick it up again.
  if (!deployed) return WrapFail("app deployment failed", deployed.error());
  return {};
}

// ---- delete / update / extend ------------------------------------------------

Status runClusterDelete(cli::Command& cmd, const cli::Args& args) {
  // Removes the local machine, if there is one, and then the cluster's record. Each failure ends
  // the command before the next step.
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& name = args[0];
  // Looked up before the question is asked, so that the user confirms the removal of the machine
  // by name too. If multipass is installed but cannot be queried, the command stops here with
  // nothing deleted.
  auto instance = localMultipassInstance(runContext(cmd), name);
  if (!instance) return Fail(instance.error());
  // --force skips only the question; the machine is still looked up and removed.
  if (!cmd.GetBool("force")) {
    std::string question =
        instance->empty()
            ? fmt::format("Are you sure you want to delete cluster '{}'? [y/N]: ", name)
            : fmt::format("Are you sure you want to delete cluster '{}' and its Multipass instance '{}'? [y/N]: ", name,
                          *instance);
    auto ok = confirmed(cmd, question);
    if (!ok) return Fail(ok.error());
    // Declining is a normal end: the message is written and the command succeeds.
    if (!*ok) return writeOut("Delete cancelled.\n");
  }
  // The machine goes before the record. If its removal fails the record is still there, and the
  // command can be repeated. If the record's removal fails instead, a second run finds no machine
  // and goes straight to the record.
  if (!instance->empty()) {
    if (auto s = deleteMultipassInstance(runContext(cmd), *instance); !s) return s;
    progress(fmt::format("Multipass instance '{}' deleted\n", *instance));
  }
  if (auto s = clusterService(cliOf(cmd)).Delete(runContext(cmd), name); !s) return s;
  return Formatter(cmd).RenderDelete("Cluster", fmt::format("Cluster '{}' deleted successfully", name));
}

Status runClusterUpdate(cli::Command& cmd, const cli::Args& args, const DocumentFlags& settingsFlags) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& name = args[0];
  // Collects only the fields that were given, so the others are left out of the request.
  cluster::Map changes;
  if (auto d = changedString(cmd, "description")) changes["description"] = *d;
  if (auto st = changedString(cmd, "status")) changes["status"] = *st;
  auto settings = loadDocumentFlags(cmd, settingsFlags);
  if (!settings) return Fail(settings.error());
  // The document becomes a tree and is sent as the whole value of "settings". This differs from
  // deploy and from create with --resume, which set single top-level keys over what is stored.
  if (*settings) {
    auto value = (*settings)->TakeValue();
    if (!value) return Fail(value.error());
    changes["settings"] = *std::move(value);
  }
  // Without this, a call that names no field would send an update with nothing in it.
  if (changes.empty())
    return Fail("no update fields specified; use --description, --status, --settings, or --settings-file");
  // An error means the update failed, while an empty result means that there was no record to read
  // back; the two are handled apart below.
  auto updated = clusterService(cliOf(cmd)).Update(runContext(cmd), name, std::move(changes));
  if (!updated) return Fail(updated.error());
  const std::string message = fmt::format("Cluster '{}' updated successfully", name);
  // Saved, but gone by the time it was read back: say so without a record.
  if (!*updated) return Formatter(cmd).RenderUpdate(output::Map{{"name", name}}, "Cluster", message);
  return Formatter(cmd).RenderUpdate(clusterToMap(**updated), "Cluster", message);
}

Status runExtend(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& name = args[0];
  // Zero and negative numbers are refused before any request is made. Zero is also the flag's
  // default, so a value that was never set could not pass either.
  const int days = cmd.GetInt("days");
  if (days <= 0) return Fail("--days must be a positive integer");
  // The stored settings hold the credentials and configuration of every
  // later deploy: extend adds its key to them instead of replacing them.
  auto service = clusterService(cliOf(cmd));
  auto found = service.Get(runContext(cmd), name);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cluster not found: {}", name);
  // Starts empty, and is filled only if the record holds settings in the form of an object.
  // Otherwise extend_days becomes the only key that is saved.
  cluster::Map settings;
  if (auto it = (*found)->CreationParameters.find("settings");
      it != (*found)->CreationParameters.end() && it->second.is_object())
    settings = fromObject(it->second);
  // Sets the number and does not add to it: after 7 and then 3, the stored value is 3. The other
  // keys go back as they were read.
  settings["extend_days"] = days;
  if (auto s = service.UpdateSettings(runContext(cmd), name, settings); !s) return s;
  return Formatter(cmd).RenderUpdate(output::Map{{"name", name}, {"days", days}}, "Cluster",
                                     fmt::format("Cluster '{}' extended by {} days", name, days));
}

// ---- deploy / reconcile --------------------------------------------------------

// The flags of deploy and reconcile: --component only on reconcile.
struct DeployFlags {
  DocumentFlags settings;
  // Left empty by deploy, which has no such flag. It is optional so that runClusterDeploy can tell
  // a missing flag from one that was not given.
  std::optional<cli::StringFlag> component{};
};

// Serves both commands; `reconcile` selects the request and the wording of the result. The order
// is to load the overrides, fetch the record, merge, save and then send. The command ends when the
// cluster has accepted the work, not when the work is done.
Status runClusterDeploy(cli::Command& cmd, const std::string& name, bool reconcile, const DeployFlags& flags) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const auto& cli = cliOf(cmd);
  const Context ctx = runContext(cmd);
  // Read before anything is fetched, so that a bad settings file fails without a request for the
  // cluster.
  auto overrides = loadDocumentFlags(cmd, flags.settings);
  if (!overrides) return Fail(overrides.error());
  auto service = clusterService(cli);
  // The credentials are needed further down, where the cluster's context is built from this
  // record.
  auto found = service.GetWithCredentials(ctx, name);
  if (!found) return WrapFail("fetching cluster", found.error());
  if (!*found) return Failf("cluster {} not found", gostr::Quote(name));
  cluster::Cluster record = std::move(**found);
  // The id is what the client below is made for. Testing it here means that settings are not saved
  // for a cluster that could not be reached.
  if (record.ClientID.empty()) return Failf("cluster {} has no client id", gostr::Quote(name));
  // The stored settings with the overrides, as text: a long file is saved
  // and deployed without a tree of it.
  auto settings = settingsOver(record, *overrides ? **std::move(overrides) : Document());
  if (!settings) return Fail(settings.error());
  // Without overrides the merged text is just the stored settings, so there is nothing to save.
  // With them it is saved before it is sent, and stays saved if the cluster then refuses the
  // deployment.
  if (*overrides) {
    if (auto s = service.UpdateSettingsValue(ctx, name, json::RawRef(*settings)); !s)
      return WrapFail(fmt::format("updating the stored settings of cluster {}", gostr::Quote(name)), s.error());
  }
  auto client = tarnwell::NewClient(cli.Settings.get(), cli.Persona, cli.ClusterTokenCache, record.ClientID,
                                    {tarnwell::WithTeam(cli.Team)});
  if (!client) return Fail(client.error());
  // Comes after the save on purpose: the cluster's credentials are filled in for the request,
  // while the stored settings keep the text without them. The text is moved, so `settings` must
  // not be used after this.
  auto body =
      deploySettingsText(*std::move(settings), cli.Settings->CorvaneURL, buildCorvaneClusterContext(record, cli));
  if (!body) return Fail(body.error());
  // A component is passed only if the command has the flag and the user set it; otherwise the
  // request covers all the components.
  auto resp = sendDeploy(ctx, *client, *std::move(body), reconcile,
                         flags.component ? changed(cmd, *flags.component) : std::nullopt);
  if (!resp) {
    // 409 is the answer for a cluster that is busy with another run, so it gets a message that
    // says what to wait for. Other errors are passed on unchanged.
    if (const auto* api = resp.error().Find<tarnwell::APIError>(); api && api->StatusCode == 409)
      return Failf(
          "cluster {} is already running a deployment or teardown; wait for it with `zrk tarnwell-web "
          "status {}` and try again",
          gostr::Quote(name), name);
    return Fail(resp.error());
  }
  const char* op = reconcile ? "reconcile" : "deploy";
  // `Success` and `Message` are the cluster's answer to the request. The outcome of the run itself
  // has to be followed with the status command.
  output::Map result{{"cluster", name}, {"operation", op}, {"success", resp->Success}, {"message", resp->Message}};
  return Formatter(cmd).RenderCreate(result, "Deploy", fmt::format("Started {} on cluster '{}'", op, name));
}

// Shared by deploy and reconcile, so that their settings flags have the same names and help. The 0
// means that there is no one-letter form.
DocumentFlags addDeploySettingsFlags(cli::Command& cmd) {
  return addDocumentFlags(cmd.Flags(), "settings", 0,
                          "settings as a JSON string, set over the stored settings and saved",
                          "path to a settings YAML/JSON file, set over the stored settings and saved");
}

}  // namespace

// Wraps settings that are already JSON. With {"a":1} and the component slurm the result is
// {"settings":{"a":1},"target_component":"slurm"}; without a component it is {"settings":{"a":1}}.
// The settings are put in as they stand, neither parsed nor escaped, so the caller must pass valid
// JSON. The component is plain text and is marshalled, which adds the quotes and any escapes.
std::string deployBody(std::string settings, const std::optional<std::string>& component) {
  constexpr std::string_view head = R"({"settings":)";
  const std::string tail = component ? R"(,"target_component":)" + json::Marshal(json::Value(*component)) + "}" : "}";
  // Around the text where it is: a long one is not copied again.
  settings.reserve(settings.size() + head.size() + tail.size());
  // Moves the text up inside the memory reserved above. For {"a":1} that is 7 bytes, plus 12 for
  // the head and 1 for the closing brace, 20 in all.
  settings.insert(0, head);
  settings += tail;
  return settings;
}

// The group owns each command, and AddCommand returns a reference through which the flags are
// added. Commands that need flag handles get their run function after the flags exist, because the
// handles are captured in it.
void AttachClusterCommands(cli::Command& group) {
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list", .shortHelp = "List all clusters", .args = cli::ArgCheck::Any(), .run = runClusterList}));
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{.use = "get [name]",
                                                                   .shortHelp = "Get details of a cluster",
                                                                   .args = cli::ArgCheck::Exactly(1),
                                                                   .run = runClusterGet}));

  // The name is optional as an argument because --name can give it instead; runClusterCreate
  // refuses the command when neither does.
  auto& create = group.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "create [name]", .shortHelp = "Create a new cluster", .args = cli::ArgCheck::AtMost(1)}));
  auto& cf = create.Flags();
  cf.String("name", 0, "", "cluster name (required)");
  cf.String("description", 0, "", "cluster description");
  cf.String("cluster-type", 0, "slurm", "cluster type (slurm, k8s)");
  cf.String("cloud-account-id", 0, "", "cloud account ID");
  cf.String("cloud-account", 0, "", "cloud account name (alternative to --cloud-account-id)");
  // Each entry registers a pair of flags, one for the text and one for a file, and returns the
  // handles that loadDocumentFlags needs to read them.
  const CreateFlags createFlags{
      .settings = addDocumentFlags(
          cf, "settings", 's',
          "cluster settings as JSON string; with --resume, top-level keys set over the stored settings",
          "path to cluster settings YAML/JSON file; with --resume, top-level keys set over the stored settings"),
      .config = addDocumentFlags(cf, "config", 'c', "cluster config as JSON string",
                                 "path to cluster config YAML/JSON file")};
  cf.String("app", 0, "", "deploy an application after cluster creation");
  cf.String("options", 0, "", "comma-separated app options (key=value,key=value)");
  cf.Bool("resume", 0, false, "resume app deployment on an existing cluster");
  cf.String("footprint", 0, "small", "deployment footprint size (small, medium, large)");
  cf.Bool("create-team", 0, false, "create a team named after the cluster");
  cf.Bool("show-secret", 0, false, "show full client secret in output");
  // The handles are captured by value: the run function is called after AttachClusterCommands has
  // returned, when the local `createFlags` is gone.
  create.run = [createFlags](cli::Command& c, const cli::Args& a) { return runClusterCreate(c, a, createFlags); };

  // Exactly one argument is required, so runClusterDelete can read args[0] without a check.
  auto& del = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{.use = "delete [name]",
                                                                               .shortHelp = "Delete a cluster",
                                                                               .args = cli::ArgCheck::Exactly(1),
                                                                               .run = runClusterDelete}));
  del.Flags().Bool("force", 'f', false, "skip confirmation prompt");

  auto& update = group.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "update [name]", .shortHelp = "Update a cluster", .args = cli::ArgCheck::Exactly(1)}));
  update.Flags().String("description", 0, "", "new cluster description");
  // Here 's' is short for --status, whereas on create it is short for --settings. That is why
  // --settings below has no one-letter form.
  update.Flags().String("status", 's', "", "new cluster status");
  const DocumentFlags updateSettings = addDocumentFlags(
      update.Flags(), "settings", 0, "cluster settings as JSON string; replaces the stored settings whole",
      "path to cluster settings JSON file; replaces the stored settings whole");
  update.run = [updateSettings](cli::Command& c, const cli::Args& a) { return runClusterUpdate(c, a, updateSettings); };

  auto& extend =
      group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{.use = "extend [name]",
                                                                       .shortHelp = "Extend a cluster's lifetime",
                                                                       .args = cli::ArgCheck::Exactly(1),
                                                                       .run = runExtend}));
  // Being required only ensures that the flag is given; runExtend checks that the number is
  // positive.
  extend.Flags().Int("days", 0, 0, "number of days to extend (required)").MarkRequired();

  auto& deploy = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "deploy <name>",
      .shortHelp = "Deploy the Corvane platform on an existing cluster from its stored settings",
      .longHelp =
          "Deploy the Corvane platform on an existing cluster (POST /deploy).\n\n"
          "The cluster's stored settings are sent to its tarnwell-web with the cluster's credentials filled in\n"
          "(the same body as the last step of `zrk cluster create --app corvane-system`). --settings and\n"
          "--settings-file are set over the stored settings (top-level keys) and saved to corvane-api first,\n"
          "so that the change persists. The deployment runs in the background on the cluster; follow it with\n"
          "`zrk tarnwell-web status <name>`.",
      .args = cli::ArgCheck::Exactly(1)}));
  // `component` is left unset, so a deploy never names a single component.
  const DeployFlags deployFlags{.settings = addDeploySettingsFlags(deploy)};
  // The name is taken from a[0], which the check for exactly one argument guarantees, and `false`
  // selects the deploy request.
  deploy.run = [deployFlags](cli::Command& c, const cli::Args& a) {
    return runClusterDeploy(c, a[0], false, deployFlags);
  };

  auto& reconcile = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "reconcile <name>",
      .shortHelp = "Make a deployed cluster's components match its stored settings",
      .longHelp =
          "Make a deployed cluster's components match its stored settings (PUT /deploy).\n\n"
          "Components switched on in the settings are installed or brought up to date, and components switched\n"
          "off are removed. --component limits this to one component, such as slurm or kubeflow. --settings and\n"
          "--settings-file are set over the stored settings (top-level keys) and saved to corvane-api first.\n"
          "The reconcile runs in the background on the cluster.",
      .args = cli::ArgCheck::Exactly(1)}));
  // Members are initialised in the order written, so the settings flags are registered before
  // --component.
  const DeployFlags reconcileFlags{.settings = addDeploySettingsFlags(reconcile),
                                   .component = reconcile.Flags().String(
                                       "component", 0, "", "reconcile only this component (e.g. slurm, kubeflow)")};
  reconcile.run = [reconcileFlags](cli::Command& c, const cli::Args& a) {
    // Differs from deploy only in the `true` and in the component flag that these handles carry.
    return runClusterDeploy(c, a[0], true, reconcileFlags);
  };
}

}  // namespace zrk::cmd
