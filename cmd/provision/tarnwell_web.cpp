// tarnwell-web deploy|destroy|status: one raw request each to a cluster's
// tarnwell-web, judged on its status here.

#include <cstdlib>

#include <fmt/format.h>

#include "cli/convert.hpp"
#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "cmd/provision/cluster_records.hpp"
#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"
#include "internal/middleware/middleware.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/tarnwell.hpp"

namespace zrk::cmd {

namespace {

using namespace std::chrono_literals;

// Lets an operator start, tear down or query the web service of one cluster from the command line.
// AttachTarnwellWebCommands hangs three subcommands on a group; their handlers pass the auth check
// first, settle on a client ID, go through send and then either report an error or print a record.
// Deploy and destroy carry a settings object, built by resolveTarget from the stored cluster
// record or, for deploy with --no-wan, from a local YAML file. Credentials a deploy puts into that
// object are handed to send a second time as a plain list. Nothing is kept between runs: the
// settings, profile and token cache come from the command's context.
const clicontext::CliContext& cliOf(const cli::Command& cmd) { return *clicontext::From(cmd); }

// `secrets`: the credentials the body carries.
Expected<tarnwell::ClusterServiceResponse> send(const cli::Command& cmd, const std::string& clientID,
                                                const std::string& method, const std::string& path,
                                                const std::optional<json::Value>& body,
                                                const std::vector<std::string>& secrets = {}) {
  const auto& cli = cliOf(cmd);
  // A returned value can still hold a refusing status, so callers test twice: first the Expected,
  // then StatusCode or OK().
  return tarnwell::RequestClusterService(runContext(cmd), cli.Settings.get(), cli.Persona, cli.ClusterTokenCache,
                                         clientID, cli.Team, method, path, 30s, std::nullopt, body, secrets);
}

// Goes into the printed records; the request itself is addressed by client ID in send.
std::string tarnwellURL(const cli::Command& cmd, const std::string& clientID) {
  return tarnwell::GetTarnwellWebURL(clientID, cliOf(cmd).Settings->CorvaneURL);
}

// "<what> request failed (status N): <body>", the body cut as every error
// line cuts a server's text.
Error refused(std::string_view what, tarnwell::ClusterServiceResponse& r) {
  // Moves the text out of `r`, so a caller must be done with the body; the status code stays
  // readable.
  return corvaneerr::Quoting(fmt::format("{} request failed (status {}): ", what, r.StatusCode), std::move(r.Text));
}

// Returns a copy, and an empty object when the member is absent or of another kind: for
// {"keycloak":"text"} the result is {}. The presence test has to come before the lookup, because a
// const object can't create the missing key.
json::Value objectMember(const json::Value& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_object()) return obj[key];
  return json::Value::object();
}

// The cluster, its account's provider and its stored settings with the
// provider and the cluster's name set.
struct Target {
  // Holds the client secret and binder password that deploy checks for, when resolveTarget was
  // asked for credentials.
  cluster::Cluster record;
  std::string provider;
  // An object in every case, empty before the two names are set if the record stores no usable
  // settings, so callers may assign members without a check.
  json::Value settings;
};

// Shared by deploy, which asks for `credentials`, and destroy, which does not. Two lookups are
// chained: the cluster by name, then the cloud account whose ID the cluster record carries as
// text. Any gap on the way ends the command before tarnwell-web is contacted.
Expected<Target> resolveTarget(const cli::Command& cmd, const std::string& name, bool credentials) {
  const auto& cli = cliOf(cmd);
  const Context ctx = runContext(cmd);
  log::Debug("fetching cluster", {{"name", name}});
  auto service = clusterService(cli);
  // Two layers come back: the outer one fails when the lookup itself failed, the inner one is
  // empty when no cluster has that name. Each gets its own message.
  auto found = credentials ? service.GetWithCredentials(ctx, name) : service.Get(ctx, name);
  if (!found) return WrapFail("fetching cluster", found.error());
  if (!*found) return Failf("cluster {} not found", gostr::Quote(name));
  Target t{std::move(**found), "", json::Value::object()};
  // A reference into `t`, so it has to be bound after the record has moved there; taken from
  // `found` it would refer to a moved-from string.
  const std::string& idText = t.record.CloudAccountID;
  if (idText.empty()) return Fail("cluster does not have a cloud account ID");
  auto parsedID = cli::convert::ParseDecimal(idText);
  if (!parsedID) return Failf("invalid cloud account ID {}: {}", gostr::Quote(idText), parsedID.error().Text());
  const std::int64_t id = *parsedID;
  auto account = cloudaccount::NewSDK(*cli.Settings, cli.Persona).Get(ctx, id);
  if (!account) return WrapFail("fetching cloud account", account.error());
  if (!*account) return Failf("cloud account {} not found", id);
  // Lower-cased, so an account stored as "LXD" is sent as "lxd".
  t.provider = gostr::ToLower((*account)->Provider);
  if (t.provider.empty()) return Fail("cloud account does not have a provider set");
  // A text attribute replaces the provider and is used as written, without lower-casing. It can't
  // stand in for a missing provider, since that case has already returned above.
  if (auto it = (*account)->Attributes.find("corvane_cloud_type");
      it != (*account)->Attributes.end() && it->second.is_string())
    t.provider = it->second.get<std::string>();
  // Copied rather than moved: deploy still reads jupyterhub_token from the same CreationParameters
  // afterwards. Settings of another kind than object are passed over, leaving the empty object.
  if (auto it = t.record.CreationParameters.find("settings");
      it != t.record.CreationParameters.end() && it->second.is_object())
    t.settings = it->second;
  // Set after the stored settings are taken in, so a provider or cluster_name stored there gives
  // way to the values just looked up.
  t.settings["provider"] = t.provider;
  t.settings["cluster_name"] = t.record.Name;
  return t;
}

// The common end of both deploy paths. It takes the response by value because its error branches
// move the text out.
Status handleDeployResponse(const cli::Command& cmd, tarnwell::ClusterServiceResponse r, const std::string& clusterName,
                            const std::string& clientID, const std::string& provider, const std::string& url,
                            const std::string& mode) {
  // Picked out ahead of the general check so that a running task reads as a conflict and not as a
  // bare status number.
  if (r.StatusCode == 409)
    return Fail(corvaneerr::Quoting("deploy conflict: a task is already running (", std::move(r.Text), ")"));
  if (!r.OK()) return Fail(refused("deploy", r));
  output::Map rec{{"cluster", clusterName}, {"client_id", clientID}, {"provider", provider}, {"tarnwell_url", url}};
  // The API path passes an empty mode and its record has no such member; the --no-wan path passes
  // "no-wan".
  if (!mode.empty()) rec["mode"] = mode;
  return Formatter(cmd).RenderCreate(rec, "Deploy Request", "Deploy triggered successfully");
}

Status runDeployFromAPI(cli::Command& cmd, const std::string& name) {
  auto t = resolveTarget(cmd, name, true);
  if (!t) return Fail(t.error());
  // Both credentials are checked before the request, so an incomplete record fails here with a
  // hint where to look instead of at the cluster.
  if (t->record.ClientSecret.empty()) return Fail("cluster is missing client secret; check cluster configuration");
  if (t->record.SSSDBinderPassword.empty())
    return Fail("cluster is missing SSSD binder password; check organization settings");
  // Starts from the stored keycloak object, so its other members survive; client_id and
  // client_secret are then overwritten from the record.
  json::Value kc = objectMember(t->settings, "keycloak");
  kc["client_id"] = t->record.ClientID;
  kc["client_secret"] = t->record.ClientSecret;
  t->settings["keycloak"] = kc;
  t->settings["sssd_binder_password"] = t->record.SSSDBinderPassword;
  // Must match what the body carries: a credential added to the settings also belongs in this
  // list, as the token below shows.
  std::vector<std::string> secrets = {t->record.ClientSecret, t->record.SSSDBinderPassword};
  // The token is optional. When it is absent, not text or empty, the deploy goes on without it.
  // Note the change of key: it is stored as jupyterhub_token and sent as jupyterhub_service_token.
  if (auto it = t->record.CreationParameters.find("jupyterhub_token");
      it != t->record.CreationParameters.end() && it->second.is_string() && !it->second.get<std::string>().empty()) {
    t->settings["jupyterhub_service_token"] = it->second;
    secrets.push_back(it->second.get<std::string>());
  }
  log::Debug("sending deploy request", {{"cluster", name}, {"provider", t->provider}});
  auto r = send(cmd, t->record.ClientID, "POST", "/deploy", json::Value{{"settings", t->settings}}, secrets);
  if (!r) return WrapFail("deploy request failed", r.error());
  return handleDeployResponse(cmd, *std::move(r), name, t->record.ClientID, t->provider,
                              tarnwellURL(cmd, t->record.ClientID), "");
}

// A flag's value, or the environment variable's when the flag is empty:
// the environment keeps a secret out of the process list.
std::string flagOrEnv(const cli::Command& cmd, const char* flag, const char* env) {
  // An empty flag counts as not given, so --client-secret "" still falls through to the
  // environment. With the variable unset too, the result is an empty string, which the caller
  // reports as missing.
  const std::string& v = cmd.GetString(flag);
  if (!v.empty()) return v;
  const char* e = std::getenv(env);
  return e ? e : "";
}

// Builds the same kind of body as runDeployFromAPI without looking up a cluster or account. `name`
// is therefore not checked against any record; it ends up as cluster_name and in the output.
Status runDeployNoWan(cli::Command& cmd, const std::string& name) {
  const std::string& file = cmd.GetString("settings-file");
  const std::string& clientID = cmd.GetString("client-id");
  const std::string secret = flagOrEnv(cmd, "client-secret", "ZRK_CLIENT_SECRET");
  const std::string sssd = flagOrEnv(cmd, "sssd-password", "ZRK_SSSD_PASSWORD");
  const std::string& provider = cmd.GetString("provider");
  // The five required inputs are checked in this order and before the file is read, so the first
  // one missing is the one named. The flag set can't demand them itself, as they are needed with
  // --no-wan alone.
  if (file.empty()) return Fail("--settings-file is required when using --no-wan mode");
  if (clientID.empty()) return Fail("--client-id is required when using --no-wan mode");
  if (secret.empty()) return Fail("--client-secret is required when using --no-wan mode");
  if (sssd.empty()) return Fail("--sssd-password is required when using --no-wan mode");
  if (provider.empty()) return Fail("--provider is required when using --no-wan mode");

  auto text = file::ReadUserFile(runContext(cmd), file);
  if (!text) return WrapFail("reading settings file", text.error());
  Document settings;
  auto doc = yaml::DecodeJSONText(*text);
  std::string().swap(*text);  // a long file is not held twice from here on
  if (!doc) return WrapFail("parsing YAML settings file", doc.error());
  // An empty file or a bare null is accepted and leaves `settings` empty, so the request holds
  // just the values set below. A list or a scalar at the top is refused, since there would be no
  // keys to set.
  if (*doc && (*doc)->kind != json::Kind::Null) {
    if ((*doc)->kind != json::Kind::Object)
      return Failf("parsing YAML settings file: yaml: cannot unmarshal {} into a mapping of text keys",
                   json::KindName((*doc)->kind));
    settings = Document::OfText(std::move((*doc)->text));
  }
  // These follow the file's own content, so the flags and the cluster argument decide the three
  // values, whatever the file says.
  settings.Set("provider", provider);
  settings.Set("cluster_name", name);
  settings.Set("sssd_binder_password", sssd);
  // The flag wins over the organization of the current profile. Without either, organization_id is
  // sent as an empty string.
  std::string org = cmd.GetString("org-id");
  if (org.empty() && cliOf(cmd).Persona) org = cliOf(cmd).Persona->Identity.OrgID;
  json::Value kc = json::Value::object();
  // Reading the member can fail on its own, separately from its being absent. As on the API path,
  // an object from the file keeps its other members, and a value of another kind is replaced by a
  // fresh object.
  auto current = settings.Get("keycloak");
  if (!current) return Fail(current.error());
  if (*current && (*current)->is_object()) kc = **std::move(current);
  kc["client_id"] = clientID;
  kc["client_secret"] = secret;
  kc["organization_id"] = org;
  settings.Set("keycloak", std::move(kc));
  // Has to come after the last Set, because what is taken here is what the body sends.
  auto value = settings.TakeValue();
  if (!value) return Fail(value.error());
  json::Value body = json::Value::object();
  body["settings"] = *std::move(value);
  log::Debug("sending deploy request (no-wan)", {{"cluster", name}, {"provider", provider}});
  auto r = send(cmd, clientID, "POST", "/deploy", std::move(body), {secret, sssd});
  if (!r) return WrapFail("deploy request failed", r.error());
  return handleDeployResponse(cmd, *std::move(r), name, clientID, provider, tarnwellURL(cmd, clientID), "no-wan");
}

Status runDeploy(cli::Command& cmd, const cli::Args& args) {
  // Applies to --no-wan as well: that mode skips the cluster and account lookups, not the auth
  // check. args[0] exists because the command is declared with exactly one argument.
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  return cmd.GetBool("no-wan") ? runDeployNoWan(cmd, args[0]) : runDeployFromAPI(cmd, args[0]);
}

// Works from the resolved settings alone: no credentials are fetched or added, unlike deploy, so a
// record lacking a client secret does not stop a destroy.
Status runDestroy(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& name = args[0];
  auto t = resolveTarget(cmd, name, false);
  if (!t) return Fail(t.error());
  log::Debug("sending destroy request", {{"cluster", name}, {"provider", t->provider}});
  auto r = send(cmd, t->record.ClientID, "POST", "/destroy", json::Value{{"settings", t->settings}});
  if (!r) return WrapFail("destroy request failed", r.error());
  if (r->StatusCode == 409)
    return Fail(corvaneerr::Quoting("destroy conflict: a task is already running (", std::move(r->Text), ")"));
  if (!r->OK()) return Fail(refused("destroy", *r));
  output::Map rec{{"cluster", name},
                  {"client_id", t->record.ClientID},
                  {"provider", t->provider},
                  {"tarnwell_url", tarnwellURL(cmd, t->record.ClientID)}};
  return Formatter(cmd).RenderCreate(rec, "Destroy Request", "Destroy triggered successfully");
}

// Looks the cluster up directly instead of through resolveTarget, because the client ID is all it
// needs. A cluster without a cloud account ID can thus still be queried.
Status runStatus(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  const std::string& name = args[0];
  log::Debug("fetching cluster", {{"name", name}});
  auto found = clusterService(cliOf(cmd)).Get(runContext(cmd), name);
  if (!found) return WrapFail("fetching cluster", found.error());
  if (!*found) return Failf("cluster {} not found", gostr::Quote(name));
  const std::string clientID = (*found)->ClientID;
  log::Debug("querying tarnwell-web status", {{"cluster", name}});
  auto r = send(cmd, clientID, "GET", "/status", std::nullopt);
  if (!r) return WrapFail("status request failed", r.error());
  if (!r->OK()) return Fail(refused("status", *r));
  json::Value rec = {{"cluster", name}, {"client_id", clientID}, {"tarnwell_url", tarnwellURL(cmd, clientID)}};
  // Members of the answer are merged into the record, and one named like a member set above
  // replaces it. An answer that is not an object adds nothing, leaving the three known values.
  if (r->Data && r->Data->is_object())
    for (const auto& [k, v] : r->Data->items()) rec[k] = v;
  return Formatter(cmd).RenderGet(rec, "Tarnwell-Web Status");
}

}  // namespace

// The handlers are plain functions that find their state through the command they are given, so
// nothing here has to be captured.
void AttachTarnwellWebCommands(cli::Command& group) {
  auto& deploy = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "deploy [cluster-name]",
      .shortHelp = "Trigger a deploy operation on a cluster via tarnwell-web",
      .longHelp =
          "Retrieves the cluster's settings from creationParameters and sends them to the tarnwell-web /deploy\n"
          "endpoint to trigger a deployment of Corvane K8S infrastructure components.\n\n"
          "--no-wan mode bypasses API calls and uses a local settings file instead (useful when the API is\n"
          "unavailable or for offline deployments). The client secret and the SSSD binder password may come from\n"
          "the environment variables ZRK_CLIENT_SECRET and ZRK_SSSD_PASSWORD instead of their flags (a flag\n"
          "wins), which keeps them out of the process list.",
      .example = "  zrk tarnwell-web deploy my-cluster\n"
                 "  zrk tarnwell-web deploy my-cluster --no-wan --settings-file ./tarnwell-settings.yaml \\\n"
                 "    --client-id my-cluster --client-secret <secret> --sssd-password <password> --provider lxd",
      .args = cli::ArgCheck::Exactly(1),
      .run = runDeploy,
  }));
  // Uses the reference AddCommand returns, since the unique_ptr has been handed over. Text flags
  // default to empty, which the handler reads as not given.
  auto& f = deploy.Flags();
  // Picks the handler in runDeploy. The flags below are read on the --no-wan path and have no
  // effect on a deploy without it.
  f.Bool("no-wan", 0, false, "bypass API calls and use settings from --settings-file instead");
  f.String("settings-file", 0, "", "path to a YAML file containing tarnwell settings (required with --no-wan)");
  f.String("client-id", 0, "", "cluster client ID (required with --no-wan)");
  f.String("client-secret", 0, "",
           "Keycloak client secret (required with --no-wan; or set ZRK_CLIENT_SECRET to keep it out of the process "
           "list)");
  f.String("sssd-password", 0, "",
           "SSSD binder password (required with --no-wan; or set ZRK_SSSD_PASSWORD to keep it out of the process "
           "list)");
  f.String("provider", 0, "", "cloud provider, e.g. lxd, aws (required with --no-wan)");
  f.String("org-id", 0, "", "organization ID for Keycloak (defaults to current profile org)");

  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "destroy [cluster-name]",
      .shortHelp = "Trigger a destroy operation on a cluster via tarnwell-web",
      .longHelp = "Retrieves the cluster's settings from creationParameters and sends them to the tarnwell-web\n"
                  "/destroy endpoint to trigger a destruction of Corvane K8S infrastructure components.",
      .example = "  zrk tarnwell-web destroy my-cluster",
      .args = cli::ArgCheck::Exactly(1),
      .run = runDestroy,
  }));
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "status [cluster-name]",
      .shortHelp = "Get the status of tarnwell-web on a cluster",
      .longHelp = "Queries the tarnwell-web /status endpoint to check the current state of deployment or destroy\n"
                  "operations.",
      .example = "  zrk tarnwell-web status my-cluster",
      .args = cli::ArgCheck::Exactly(1),
      .run = runStatus,
  }));
}

}  // namespace zrk::cmd
