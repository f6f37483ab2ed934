/*
 * Does the work around an application's Deploy: it resolves the application name, turns the option
 * text into a map, and gathers the record, profile and persona into one context. While a node
 * boots, clusterBootstrapStatus looks up the record, readBootstrapStatus extracts the status, and
 * BootstrapWatch::Observe reports changes and turns a failed state into an error. The registry is
 * fixed once built; the only state that changes between calls is the last status held by a
 * BootstrapWatch.
 */
#include "cmd/provision/provisioners.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cmd/handler.hpp"
#include "cmd/provision/app_corvane_system.hpp"
#include "cmd/provision/app_slurm_juju.hpp"
#include "cmd/provision/app_slurm_multipass.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {

namespace {

const std::map<std::string, const AppProvisioner*, std::less<>>& registry() {
  // Built on first use, so it does not depend on the initialisation order of other source files.
  // Keys must be lower-case, because lookupProvisioner lower-cases the name before searching. The
  // map holds pointers and does not own the provisioners.
  static const std::map<std::string, const AppProvisioner*, std::less<>> r = {
      {"slurm-multipass", &slurmMultipassProvisioner()},
      {"slurm-juju", &slurmJujuProvisioner()},
      {"corvane-system", &corvaneSystemProvisioner()},
  };
  return r;
}

std::string textMember(const json::Value& obj, const char* key) {
  // A missing member and one of another type both read as empty, so a malformed status is no
  // error.
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

Expected<const AppProvisioner*> lookupProvisioner(std::string_view name) {
  const auto& r = registry();
  if (auto it = r.find(gostr::ToLower(name)); it != r.end()) return it->second;
  return Failf("unknown app '{}'; available: {}", name, fmt::join(provisionerNames(), ", "));
}

std::vector<std::string> provisionerNames() {
  std::vector<std::string> names;
  for (const auto& [k, v] : registry()) names.push_back(k);
  return names;
}

Expected<ProvisionOptions> parseKVOptions(std::string_view text) {
  ProvisionOptions out;
  std::size_t start = 0;
  // The "<=" allows a last pass at the very end of the text. For "a=1," the first pass sets start
  // to 4, the size; the second sees an empty item and sets it to 5, which ends the loop. Empty
  // text gives an empty map.
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = TrimSpace(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    // Only the first '=' separates, so "a=b=c" gives the value "b=c". A value cannot contain a
    // comma, as items are split there first.
    auto eq = item.find('=');
    if (eq == std::string_view::npos) return Failf("invalid option '{}': expected key=value format", item);
    std::string key(TrimSpace(item.substr(0, eq)));
    std::string value(TrimSpace(item.substr(eq + 1)));
    if (key.empty()) return Failf("empty key in option '{}'", item);
    if (value.empty()) return Failf("empty value for key '{}'", key);
    // Keys are compared after trimming, so "a=1, a =2" is refused instead of one value silently
    // winning.
    if (out.contains(key)) return Failf("duplicate option key '{}'", key);
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

cluster::CorvaneClusterContext buildCorvaneClusterContext(const cluster::Cluster& record,
                                                          const clicontext::CliContext& cli) {
  cluster::CorvaneClusterContext cc;
  cc.ClusterName = record.Name;
  cc.ClientID = record.ClientID;
  cc.ClientSecret = record.ClientSecret;
  // Without settings or a persona the fields concerned keep their defaults; the record's fields
  // are filled either way.
  if (cli.Settings) {
    cc.OIDCDomain = cli.Settings->OIDCDomain();
    cc.OIDCBaseURL = cli.Settings->GetAuthURL();
    cc.BaseAPIURL = cli.Settings->GetApisURL();
    cc.TunnelAPIURL = cli.Settings->GetTunnelURL();
    cc.LDAPURL = cli.Settings->GetLDAPURL();
  }
  cc.SSSDBinderPassword = record.SSSDBinderPassword;
  if (cli.Persona) cc.OrgID = cli.Persona->Identity.OrgID;
  if (auto it = record.CreationParameters.find("jupyterhub_token");
      it != record.CreationParameters.end() && it->second.is_string())
    cc.JupyterhubToken = it->second.get<std::string>();
  // Only a JSON object is taken over; with anything else cc.Settings stays as it was constructed.
  if (auto it = record.CreationParameters.find("settings");
      it != record.CreationParameters.end() && it->second.is_object()) {
    cluster::Map m;
    for (const auto& [k, v] : it->second.items()) m.emplace(k, v);
    cc.Settings = std::move(m);
  }
  return cc;
}

// ---- bootstrap status ----------------------------------------------------

std::string BootstrapStatus::String() const {
  std::string s = Phase + " " + State;
  if (!Message.empty()) s += ": " + Message;
  return s;
}

std::optional<BootstrapStatus> readBootstrapStatus(const cluster::Cluster* record) {
  if (!record) return std::nullopt;
  auto it = record->CreationParameters.find("bootstrap_status");
  if (it == record->CreationParameters.end() || !it->second.is_object()) return std::nullopt;
  const json::Value& o = it->second;
  BootstrapStatus s;
  s.Phase = std::string(TrimSpace(textMember(o, "phase")));
  // Lower-cased because Observe compares with "failed"; the phase keeps its spelling.
  s.State = gostr::ToLower(TrimSpace(textMember(o, "state")));
  s.Message = std::string(TrimSpace(textMember(o, "message")));
  s.UpdatedAt = std::string(TrimSpace(textMember(o, "updated_at")));
  // A message or a time alone does not count as a status.
  if (s.Phase.empty() && s.State.empty()) return std::nullopt;
  return s;
}

Status BootstrapWatch::Observe(const std::optional<BootstrapStatus>& status) {
  // No status leaves last_ alone, so one failed lookup between two equal statuses does not print
  // the line again.
  if (!status) return {};
  // The comparison includes UpdatedAt, so a new time alone counts as a change.
  if (!last_ || *last_ != *status) {
    if (write_) write_(fmt::format("  Bootstrap: {}\n", ShowControls(status->String())));
    last_ = status;
  }
  // Stands outside the change test: a repeated failed status is not printed again but still
  // returns the error on each call.
  if (status->State == "failed")
    return Failf("node bootstrap failed during {}: {}", status->Phase,
                 status->Message.empty() ? "no reason given" : status->Message);
  return {};
}

std::optional<BootstrapStatus> clusterBootstrapStatus(const Context& ctx, const ClusterLookup& lookup,
                                                      const std::string& name) {
  auto found = lookup(ctx, name);
  // The first test is for a failed lookup, the second for a cluster that was not found. The record
  // lives only in this function, which is enough because the status holds its own strings.
  if (!found || !*found) return std::nullopt;
  return readBootstrapStatus(&**found);
}

void progress(std::string_view text) {
  (void)writeOut(text);  // progress: best effort
}

}  // namespace zrk::cmd
