/*
 * Provisions a cluster on an LXD server by running the corvane-provider program, then asks the
 * tarnwell-web service that comes up there to deploy the rest. Provision drives the sequence: read
 * the LXD credentials from the cloud account, download the program, run it, poll until the web
 * service answers, re-read the stored settings and post them. Cluster settings are used twice,
 * first as command-line flags and later as the body of the deploy request, with the cluster's own
 * credentials laid over them. Each step returns early on failure, so a later step can rely on the
 * earlier ones having succeeded.
 */
#include "cmd/provision/app_corvane_system.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "cli/convert.hpp"
#include "cmd/handler.hpp"
#include "cmd/provision/cluster_records.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/process/process.hpp"
#include "core/url/url.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"
#include "sdk/config/config.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/tarnwell/tarnwell.hpp"

namespace zrk::cmd {

using namespace std::chrono_literals;

namespace {

// These names are used both to pass the secrets and to search the program's help text, so the
// check and the run cannot drift apart.
constexpr const char* kSecretEnv = "CORVANE_PROVIDER_CLUSTER_CLIENT_SECRET";
constexpr const char* kKeyEnv = "CORVANE_PROVIDER_LXD_CLIENT_KEY";

// A member that is a non-empty text.
std::optional<std::string> textValue(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  // An empty text counts as absent, so a value_or default applies to it too: a tag_version of ""
  // yields "0.1" in buildProvisionArgs.
  if (s.empty()) return std::nullopt;
  return s;
}

// A missing attribute and one that is not a string both come back as "", so callers need just one
// emptiness test.
std::string attrText(const cluster::Map& attrs, const char* key) {
  auto it = attrs.find(key);
  return it != attrs.end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

// Gives the name Go uses for a decoded JSON value, for the conversion errors of toInt. Integers
// fall into the default branch as well, because Go decodes JSON numbers to float64 unless told
// otherwise.
std::string goTypeName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "<nil>";
    case json::Value::value_t::boolean:
      return "bool";
    case json::Value::value_t::string:
      return "string";
    case json::Value::value_t::array:
      return "[]interface {}";
    case json::Value::value_t::object:
      return "map[string]interface {}";
    default:
      return "float64";
  }
}

std::string hostnameOf(const url::URL& u) {
  std::string h = u.Host.value_or("");
  // An IPv6 host loses its brackets, so "[::1]" becomes "::1", while "node1" stays as it is. The
  // size test also keeps front() and back() from being called on an empty string.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// The result is an object even when the context has no settings, so callers can use contains() on
// it without a type check.
json::Value settingsObject(const cluster::CorvaneClusterContext& cc) {
  return cc.Settings ? toObject(*cc.Settings) : json::Value::object();
}

// The outcome of one deploy request for the caller of the provisioner.
struct DeployOutcome {
  bool conflict = false;
};

// Posts the merged settings and sorts the reply into three cases. Status 200 is success, 409 is
// also success but sets outcome.conflict, and every other status, 202 included, becomes an error
// that quotes the response text. The outcome is left untouched on 200 and on errors, so the caller
// must pass in a fresh one.
Status triggerTarnwellDeploy(const Context& ctx, const clicontext::CliContext& cli,
                             const cluster::CorvaneClusterContext& cc, DeployOutcome& outcome) {
  json::Value body = {{"settings", toObject(deploySettings(cli.Settings->CorvaneURL, cc))}};
  auto resp = tarnwell::RequestClusterService(ctx, cli.Settings.get(), cli.Persona, cli.ClusterTokenCache, cc.ClientID,
                                              cli.Team, "POST", "/deploy", 30s, std::nullopt, body,
                                              {cc.ClientSecret, cc.SSSDBinderPassword, cc.JupyterhubToken});
  if (!resp) return WrapFail("deploy request failed", resp.error());
  // A reply without data becomes a JSON null, which the lookups below treat as having no message
  // or detail, so the default wording is printed.
  const json::Value data = resp->Data.value_or(json::Value());
  if (resp->StatusCode == 200) {
    progress(ShowControls(textValue(data, "message").value_or("Deployment started in background")) + "\n");
    return {};
  }
  if (resp->StatusCode == 409) {
    std::string detail = "A deployment is already in progress";
    if (data.is_object() && data.contains("detail") && data["detail"].is_string())
      detail = data["detail"].get<std::string>();
    progress(fmt::format("Note: {}\n", ShowControls(detail)));
    // A deployment that is already running is no failure of this command; the flag lets Provision
    // tell its caller about it through the callback.
    outcome.conflict = true;
    return {};
  }
  return Fail(corvaneerr::Quoting(fmt::format("tarnwell-web returned {}: ", resp->StatusCode), std::move(resp->Text)));
}

}  // namespace

// ---- readiness wait --------------------------------------------------------

Status waitForReady(int timeoutSec, int intervalSec, const ReadyProbe& probe, BootstrapWatch& watch) {
  // Elapsed time is counted in sleep intervals and leaves out the time the probes take. With a
  // timeout of 1000 and an interval of 5 there are at most 200 rounds, the last one at 995. The
  // interval must be positive, or the loop would never reach the timeout.
  for (int elapsed = 0; elapsed < timeoutSec; elapsed += intervalSec) {
    // The bootstrap status is looked at before the health check, so an error from the watch ends
    // the wait at once instead of after the full timeout.
    if (auto s = watch.Observe(probe.status()); !s) return s;
    auto code = probe.health();
    if (code && *code >= 200 && *code <= 299) {
      progress("tarnwell-web is ready\n");
      return {};
    }
    // A reply with a code outside 200 to 299, such as 503, and a request that got no code at all
    // are both retried; they differ in the message alone.
    if (code)
      progress(fmt::format("  Health check returned {}, retrying... ({}/{}s)\n", *code, elapsed, timeoutSec));
    else
      progress(fmt::format("  Health check error, retrying... ({}/{}s)\n", elapsed, timeoutSec));
    if (auto s = probe.sleep(intervalSec); !s) return s;
  }
  // The timeout error includes the last status the watch holds, which separates a node that
  // reported progress and then stalled from one that never reported.
  if (watch.Last())
    return Failf("tarnwell-web did not become ready within {}s; the node last reported {}", timeoutSec,
                 watch.Last()->String());
  return Failf("tarnwell-web did not become ready within {}s; the node sent no bootstrap status", timeoutSec);
}

// Binds the generic loop in waitForReady to the real service: status comes from the cluster
// record, health from a GET of /status, and sleep from the context. The probe's lambdas capture
// locals by reference, which is sound because waitForReady returns before those locals go away.
Status waitForTarnwellWebReady(const Context& ctx, const clicontext::CliContext& cli, int timeoutSec, int intervalSec,
                               const cluster::CorvaneClusterContext& cc) {
  progress(fmt::format("  Waiting for tarnwell-web (timeout: {}s)...\n", timeoutSec));
  progress(fmt::format("  Health endpoint: {}\n",
                       tarnwell::GetTarnwellWebURL(cc.ClientID, cli.Settings->CorvaneURL) + "/status"));
  auto service = clusterService(cli);
  BootstrapWatch watch([](std::string_view t) { progress(t); });
  ReadyProbe probe{
      .status =
          [&]() {
            return clusterBootstrapStatus(
                ctx, [&](const Context& c, const std::string& n) { return service.Get(c, n); }, cc.ClusterName);
          },
      .health = [&]() -> Expected<int> {
        auto r = tarnwell::RequestClusterService(ctx, cli.Settings.get(), cli.Persona, cli.ClusterTokenCache,
                                                 cc.ClientID, cli.Team, "GET", "/status", 10s);
        if (!r) return Fail(r.error());
        // The HTTP code is returned as a value whatever it is; an error here means that the
        // request itself failed. Judging the code is left to waitForReady.
        return r->StatusCode;
      },
      // A cancelled command stops waiting at once.
      .sleep = [&](int seconds) { return ctx.Sleep(std::chrono::seconds(seconds)); },
  };
  return waitForReady(timeoutSec, intervalSec, probe, watch);
}

// ---- settings --------------------------------------------------------------

Expected<cluster::CorvaneClusterContext> withStoredSettings(const Context& ctx, const ClusterLookup& get,
                                                            cluster::CorvaneClusterContext cc) {
  // Three results are told apart: a failed lookup, a lookup that found nothing, and a found
  // record. The first two are errors, so a deploy never goes on with settings that could not be
  // confirmed.
  auto found = get(ctx, cc.ClusterName);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cluster {} not found", gostr::Quote(cc.ClusterName));
  // Stored settings replace the whole Settings member rather than being merged into it. If the
  // record has no settings object, the ones already in cc stay. Credentials and names in cc are
  // not touched in either case.
  if (auto it = (*found)->CreationParameters.find("settings");
      it != (*found)->CreationParameters.end() && it->second.is_object())
    cc.Settings = fromObject(it->second);
  return cc;
}

namespace {

// The members a deployment sets over the settings: the cluster's
// credentials (into `keycloak`, the settings' own) and the web address.
cluster::Map credentialMembers(json::Value keycloak, std::string_view webURL,
                               const cluster::CorvaneClusterContext& cc) {
  cluster::Map out;
  // Starting from the settings' own keycloak object keeps members that are not set here. For
  // example, {"organization_name": "lab", "client_id": "a"} with ClientID "b" keeps the name and
  // changes the id to "b". A null or other non-object value is replaced by an empty object.
  json::Value kc = keycloak.is_object() ? std::move(keycloak) : json::Value::object();
  if (!cc.ClientID.empty()) kc["client_id"] = cc.ClientID;
  if (!cc.ClientSecret.empty()) kc["client_secret"] = cc.ClientSecret;
  if (!cc.OrgID.empty()) kc["organization_id"] = cc.OrgID;
  out["keycloak"] = std::move(kc);
  // Empty values are skipped here and above, so a credential missing from the context does not
  // erase one that the settings already hold.
  if (!cc.SSSDBinderPassword.empty()) out["sssd_binder_password"] = cc.SSSDBinderPassword;
  if (!webURL.empty()) out["corvane_url"] = std::string(webURL);
  if (!cc.JupyterhubToken.empty()) out["jupyterhub_service_token"] = cc.JupyterhubToken;
  return out;
}

}  // namespace

// Overlays the credentials on a copy of the settings, so cc keeps its own unchanged. Where both
// have a member, the one from credentialMembers wins; the keycloak object has to be handed over
// first, or its other members would be lost in the overwrite.
cluster::Map deploySettings(std::string_view webURL, const cluster::CorvaneClusterContext& cc) {
  cluster::Map out = cc.Settings.value_or(cluster::Map{});
  json::Value kc;
  if (auto it = out.find("keycloak"); it != out.end()) kc = it->second;
  for (auto& [k, v] : credentialMembers(std::move(kc), webURL, cc)) out[k] = std::move(v);
  return out;
}

// Does the same overlay as deploySettings, but on settings held as JSON text. Just the keycloak
// member is pulled out for merging; when it is absent, a null goes in and credentialMembers starts
// from an empty object.
Expected<std::string> deploySettingsText(std::string settings, std::string_view webURL,
                                         const cluster::CorvaneClusterContext& cc) {
  auto kc = json::RawMember(settings, "keycloak");
  if (!kc) return Fail(kc.error());
  cluster::Map set = credentialMembers(kc->value_or(json::Value()), webURL, cc);
  // As texts, so that the room made for the result counts them.
  for (auto& [k, v] : set) {
    auto text = json::TryMarshal(v);
    if (!text) return Fail(text.error());
    v = json::RawValue(*text);
  }
  auto out = json::SetMembers(settings, set);
  if (!out) return Fail(out.error());
  return out;
}

// ---- the provisioning program --------------------------------------------

Expected<std::int64_t> toInt(const json::Value& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // The bound sits a little inside the 64-bit limit of about 9.223e18, because casting a double
    // beyond that limit is undefined behaviour. NaN and infinity are refused for the same reason.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return Failf("cannot convert {} to int", goTypeName(v));
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    return cli::convert::ParseDecimal(v.get<std::string>());
  }
  return Failf("cannot convert {} to int", goTypeName(v));
}

// Builds both spellings from one name: "ceph_public" reads the setting
// "ceph_public_network_parent" and emits "--ceph-public-network-parent". The flag prefixes
// produced for the two networks must stay in step with those that checkProviderNetworkFlags looks
// for.
void appendNetworkFlags(std::vector<std::string>& args, const json::Value& autoscaler, std::string_view network) {
  std::string flag(network);
  for (auto& c : flag)
    if (c == '_') c = '-';
  const std::string prefix = "--" + flag + "-network-";
  const std::string base(network);
  if (auto v = textValue(autoscaler, (base + "_network_parent").c_str())) {
    args.push_back(prefix + "parent");
    args.push_back(*v);
  }
  if (auto v = textValue(autoscaler, (base + "_network_nictype").c_str())) {
    args.push_back(prefix + "nictype");
    args.push_back(*v);
  }
  if (autoscaler.is_object()) {
    if (auto it = autoscaler.find(base + "_network_mtu"); it != autoscaler.end()) {
      // An MTU that cannot be converted is left out rather than failing the build, so the flag is
      // simply not passed.
      if (auto n = toInt(*it)) {
        args.push_back(prefix + "mtu");
        args.push_back(std::to_string(*n));
      }
    }
  }
}

// Turns the settings and account data into the full argument list, with the program itself as
// element 0. The two secrets are deliberately not parameters here, since they travel in the
// environment and must not appear among the arguments.
Expected<std::vector<std::string>> buildProvisionArgs(const std::string& webURL, const std::string& program,
                                                      const std::string& serverURL, const std::string& clientCert,
                                                      const cluster::Map& attributes,
                                                      const cluster::CorvaneClusterContext& cc,
                                                      const std::string& serverCert) {
  if (auto s = config::CheckCorvaneURL(webURL); !s) return Fail(s.error());
  // The port stays 8443 unless the URL names one: a server URL with host node1 and port 9443 gives
  // address "node1" and port "9443". With an empty URL the address stays empty.
  std::string address, port = "8443";
  if (!serverURL.empty()) {
    auto u = url::Parse(serverURL);
    if (!u) return WrapFail("parsing LXD server URL", u.error());
    address = hostnameOf(*u);
    if (!u->Port.empty()) port = u->Port;
  }
  const json::Value settings = settingsObject(cc);
  // Anything but an object under this setting is treated as an empty object, so the lookups below
  // need no further type checks.
  json::Value autoscaler = json::Value::object();
  if (settings.contains("corvane_lxd_autoscaler") && settings["corvane_lxd_autoscaler"].is_object())
    autoscaler = settings["corvane_lxd_autoscaler"];

  std::vector<std::string> a = {program, "lxd", "provision"};
  // Passes its flag even when the value is empty, whereas addText below drops the flag if the
  // member is missing, empty or not text. The choice between them decides whether the program sees
  // the flag at all.
  auto add = [&](const char* flag, std::string value) {
    a.push_back(flag);
    a.push_back(std::move(value));
  };
  auto addText = [&](const char* flag, const json::Value& obj, const char* key) {
    if (auto v = textValue(obj, key)) add(flag, *v);
  };
  add("--tag-version", textValue(settings, "tag_version").value_or("0.1"));
  add("--cluster-client-id", cc.ClientID);
  add("--corvane-url", webURL);
  add("--remote-address", address);
  add("--remote-port", port);
  add("--lxd-client-cert", clientCert);
  if (!serverCert.empty()) add("--lxd-server-cert", serverCert);
  addText("--network", autoscaler, "default_network");
  addText("--project", settings, "lxd_project_name");
  addText("--tarnwell-web-chart-version", settings, "tarnwell_web_chart_version");
  addText("--tarnwell-istio-base-chart-version", settings, "tarnwell_istio_base_chart_version");
  addText("--default-storage-pool", autoscaler, "default_storage_pool");
  addText("--containerd-device", autoscaler, "containerd_device");
  std::int64_t disk = 100;
  if (autoscaler.contains("containerd_disk_size"))
    if (auto n = toInt(autoscaler["containerd_disk_size"])) disk = *n;
  add("--containerd-disk-size", std::to_string(disk));
  addText("--containerd-storage-pool", autoscaler, "containerd_storage_pool");
  if (settings.contains("default_control_plane_compute_pool")) {
    const json::Value& pool = settings["default_control_plane_compute_pool"];
    if (pool.is_object() && pool.contains("instance_type") && pool["instance_type"].is_string())
      add("--control-plane-instance-type", pool["instance_type"].get<std::string>());
  }
  addText("--cluster-group", settings, "lxd_cluster_group");
  appendNetworkFlags(a, autoscaler, "ceph_public");
  appendNetworkFlags(a, autoscaler, "loadbalancer_uplink");
  if (settings.contains("extra_api_server_sans")) {
    const json::Value& sans = settings["extra_api_server_sans"];
    // The setting may be a list or a single text. The flag is repeated for each usable name, so
    // ["a", "", "b"] yields two flags and the empty entry is skipped.
    if (sans.is_array()) {
      for (const auto& s : sans)
        if (s.is_string() && !s.get<std::string>().empty()) add("--extra-api-san", s.get<std::string>());
    } else if (sans.is_string() && !sans.get<std::string>().empty()) {
      add("--extra-api-san", sans.get<std::string>());
    }
  }
  if (settings.contains("keycloak")) {
    addText("--organization-id", settings["keycloak"], "organization_id");
    addText("--organization-name", settings["keycloak"], "organization_name");
  }
  // Only a JSON true turns this on; the text "true" or the number 1 does not.
  if (auto it = attributes.find("dev_mode");
      it != attributes.end() && it->second.is_boolean() && it->second.get<bool>())
    a.push_back("--dev");
  return a;
}

// Fetches the help text that the three checks below search for names. Running the program with
// --help carries no secrets, so it can be done before the program is known to fit.
Expected<std::string> providerProvisionHelp(const Context& ctx, const std::string& program) {
  process::Command c{.program = program,
                     .args = {"lxd", "provision", "--help"},
                     .out = process::Output::Capture(),
                     .err = process::Output::ToStdout()};
  auto r = process::Run(ctx, c);
  if (!r) return WrapFail(fmt::format("running {} lxd provision --help", program), r.error());
  return std::move(r->out);
}

// Both variable names must appear in the help text. A program that ignores them would start
// without its secrets, so the run is refused beforehand with an error naming the first one
// missing.
Status checkProviderSecretEnv(std::string_view help) {
  for (const char* name : {kSecretEnv, kKeyEnv})
    if (help.find(name) == std::string_view::npos)
      return Failf("this corvane-provider does not read {}; it is older than zrk requires", name);
  return {};
}

Status checkProviderServerCertFlag(std::string_view help, std::string_view serverCert) {
  // The flag is demanded only when there is a certificate to pass, matching the condition in
  // buildProvisionArgs; accounts without one still work with a program that lacks it.
  if (!serverCert.empty() && help.find("--lxd-server-cert") == std::string_view::npos)
    return Failf(
        "this corvane-provider has no --lxd-server-cert flag; it is older than zrk requires for a cloud "
        "account with {}",
        gostr::Quote("lxd_server_cert"));
  return {};
}

Status checkProviderNetworkFlags(std::string_view help, const std::vector<std::string>& args) {
  // Looks at the arguments really built, so a program without these flags is refused only if the
  // settings make use of them. Other arguments are passed over.
  for (const auto& a : args) {
    if (!a.starts_with("--ceph-public-network-") && !a.starts_with("--loadbalancer-uplink-network-")) continue;
    if (help.find(a) == std::string_view::npos)
      return Failf("this corvane-provider has no {} flag; it is older than zrk requires", a);
  }
  return {};
}

Status runCorvaneProviderProvision(const Context& ctx, const clicontext::CliContext& cli, const VerifiedBinary& bin,
                                   const std::string& serverURL, const std::string& clientCert,
                                   const std::string& clientKey, const cluster::CorvaneClusterContext& cc,
                                   const std::string& serverCert, const cluster::Map& attributes) {
  // The arguments are built before the program is touched, so a rejected web address or an
  // unreadable server URL fails without running anything.
  auto args = buildProvisionArgs(cli.Settings->CorvaneURL, bin.Path, serverURL, clientCert, attributes, cc, serverCert);
  if (!args) return Fail(args.error());
  if (auto s = checkInstalledBinary(bin); !s) return s;
  auto help = providerProvisionHelp(ctx, bin.Path);
  if (!help) return Fail(help.error());
  if (auto s = checkProviderSecretEnv(*help); !s) return s;
  if (auto s = checkProviderServerCertFlag(*help, serverCert); !s) return s;
  if (auto s = checkProviderNetworkFlags(*help, *args); !s) return s;
  // Checked again: the probe ran the program, and nothing may change it
  // between the check and the run that receives the secrets.
  if (auto s = checkInstalledBinary(bin); !s) return s;
  process::Command run{.program = bin.Path,
                       .args = std::vector<std::string>(args->begin() + 1, args->end()),
                       .set = {std::string(kSecretEnv) + "=" + cc.ClientSecret, std::string(kKeyEnv) + "=" + clientKey},
                       .out = process::Output::Inherit(),
                       .err = process::Output::Inherit()};
  auto r = process::Run(ctx, run);
  if (!r) return Fail(r.error());
  return {};
}

// ---- the provisioner -------------------------------------------------------

Status CorvaneSystemProvisioner::Deploy(const Context& ctx, const clicontext::CliContext& cli,
                                        const cluster::Cluster& record, cluster::CorvaneClusterContext cc,
                                        const ProvisionOptions& options, const output::Formatter& f) const {
  // Passes an empty callback, so a deployment already in progress is reported as a note and has no
  // further effect.
  return Provision(ctx, cli, record, std::move(cc), options, f, {});
}

// Checks the record and the account's LXD credentials before the first download, so missing data
// fails early with nothing changed on the server. A failure in a later step does not undo the
// steps before it.
Status CorvaneSystemProvisioner::Provision(const Context& ctx, const clicontext::CliContext& cli,
                                           const cluster::Cluster& record, cluster::CorvaneClusterContext cc,
                                           const ProvisionOptions&, const output::Formatter& f,
                                           const std::function<void()>& onDeployConflict) const {
  if (record.ClientSecret.empty()) return Fail("cluster is missing client secret");
  if (record.SSSDBinderPassword.empty()) return Fail("cluster is missing SSSD binder password");
  if (record.CloudAccountID.empty())
    return Fail("cluster has no cloud account ID; corvane-system requires an LXD cloud account");
  auto parsedID = cli::convert::ParseDecimal(record.CloudAccountID);
  if (!parsedID) return Failf("invalid cloud account ID '{}': {}", record.CloudAccountID, parsedID.error().Text());
  const std::int64_t accountID = *parsedID;
  auto account = cloudaccount::NewSDK(*cli.Settings, cli.Persona).Get(ctx, accountID);
  if (!account) return WrapFail("fetching cloud account", account.error());
  // The lookup can succeed and still find no account, so both levels are tested before the account
  // is dereferenced.
  if (!*account) return Failf("cloud account {} not found", accountID);
  const cluster::Map& attrs = (*account)->Attributes;
  const std::string clientCert = attrText(attrs, "lxd_client_cert");
  const std::string clientKey = attrText(attrs, "lxd_client_key");
  const std::string serverURL = attrText(attrs, "lxd_server_url");
  const std::string serverCert = attrText(attrs, "lxd_server_cert");
  // Only the certificate and key are required here. The server certificate is optional, and an
  // empty one makes both its flag and its help check drop out.
  if (clientCert.empty() || clientKey.empty())
    return Fail("LXD client certificate not found in cloud account attributes");

  progress("Step 1: Downloading corvane-provider binary...\n");
  auto bin = downloadCorvaneProvider(ctx, cc);
  if (!bin) return WrapFail("downloading corvane-provider", bin.error());
  progress("corvane-provider binary ready\n");

  progress("Step 2: Running corvane-provider provision...\n");
  if (auto s = runCorvaneProviderProvision(ctx, cli, *bin, serverURL, clientCert, clientKey, cc, serverCert, attrs); !s)
    return WrapFail("corvane-provider provision failed", s.error());

  progress("\nStep 3: Waiting for tarnwell-web...\n");
  // Allows 1000 seconds with a probe every 5. The deploy request goes to the same web service, so
  // it must not be sent before this wait succeeds.
  if (auto s = waitForTarnwellWebReady(ctx, cli, 1000, 5, cc); !s)
    return WrapFail("waiting for tarnwell-web", s.error());

  progress("\nStep 4: Triggering tarnwell deploy...\n");
  auto service = clusterService(cli);
  // The settings are read again after the long wait, so the deploy request carries what is stored
  // now and not what cc held when the command started.
  auto refreshed = withStoredSettings(
      ctx, [&](const Context& c, const std::string& n) { return service.Get(c, n); }, cc);
  if (!refreshed) return WrapFail("reading the cluster's stored settings", refreshed.error());
  DeployOutcome outcome;
  if (auto s = triggerTarnwellDeploy(ctx, cli, *refreshed, outcome); !s)
    return WrapFail("triggering tarnwell deploy", s.error());
  // The callback runs only after a 409 reply and may be empty; calling an empty std::function
  // would throw. The command still goes on to report the cluster as provisioned.
  if (outcome.conflict && onDeployConflict) onDeployConflict();

  output::Map result{{"cluster", record.Name},
                     {"cloud_account", (*account)->Name},
                     {"provider", (*account)->Provider},
                     {"status", "provisioned"}};
  return f.RenderCreate(result, "Corvane System",
                        fmt::format("Corvane System provisioned for cluster '{}'", record.Name));
}

const AppProvisioner& corvaneSystemProvisioner() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference but do not own the object.
  static const CorvaneSystemProvisioner p;
  return p;
}

}  // namespace zrk::cmd
