#include "cmd/provision/app_slurm_multipass.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "cmd/handler.hpp"
#include "cmd/provision/artifacts.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "core/process/process.hpp"

namespace zrk::cmd {

namespace fs = std::filesystem;

namespace {

const std::regex& versionPattern() {
  static const std::regex r("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  return r;
}

std::string option(const ProvisionOptions& o, const char* key, std::string def) {
  auto it = o.find(key);
  return it == o.end() ? def : it->second;
}

}  // namespace

const std::vector<std::string>& supportedOperatingSystems() {
  static const std::vector<std::string> os = {"noble", "resolute", "rockylinux10", "rockylinux9"};
  return os;
}

std::string normalizeMultipassSize(std::string_view value, std::string_view def) {
  if (value.empty()) return std::string(def);
  const std::string v = gostr::ToLower(TrimSpace(value));
  static const std::regex bare("^[1-9][0-9]*$");
  static const std::regex unit("^([1-9][0-9]*)([kmgt])b?$");
  if (std::regex_match(v, bare)) return v + "GB";
  std::smatch m;
  if (std::regex_match(v, m, unit)) return m[1].str() + static_cast<char>(m[2].str()[0] - 'a' + 'A') + "B";
  return v;
}

std::string multipassInstanceName(std::string_view clusterName) {
  return "slurm-multipass-" + std::string(clusterName);
}

Expected<MultipassNodeConfig> multipassNodeConfigFromOptions(const ProvisionOptions& options,
                                                             const std::string& webAppURL) {
  MultipassNodeConfig n;
  n.WebAppURL = webAppURL;
  n.SlurmVersion = option(options, "slurm_version", "");
  n.ReconcilerVersion = option(options, "reconciler_version", "latest");
  n.TunnelClientVersion = option(options, "tunnel_client_version", "latest");
  n.AuthProxyVersion = option(options, "auth_proxy_version", "latest");
  n.TunnelForwardPort = option(options, "tunnel_forward_port", "8888");
  const std::pair<const char*, const std::string*> versions[] = {
      {"slurm_version", &n.SlurmVersion},
      {"reconciler_version", &n.ReconcilerVersion},
      {"tunnel_client_version", &n.TunnelClientVersion},
      {"auth_proxy_version", &n.AuthProxyVersion},
  };
  for (const auto& [key, value] : versions)
    if (!value->empty() && !std::regex_match(*value, versionPattern()))
      return Failf("invalid {} '{}'; use a version such as 0.1.20, or latest", key, *value);
  int port = 0;
  const std::string& p = n.TunnelForwardPort;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port < 1 || port > 65535)
    return Failf("invalid tunnel_forward_port '{}'; use a port from 1 to 65535", p);
  if (port == 6820)
    return Failf("invalid tunnel_forward_port '{}'; slurmrestd listens there, behind corvane-auth-proxy", p);
  return n;
}

Status SlurmMultipassProvisioner::CheckClusterName(std::string_view name) const {
  if (!isDNSLabel(name))
    return Failf(
        "cluster name {} cannot name a Multipass machine: use lower-case letters, digits and '-' "
        "(at most 63, not starting or ending with '-')",
        gostr::Quote(name));
  return {};
}

Status SlurmMultipassProvisioner::Deploy(const Context& ctx, const clicontext::CliContext& cli,
                                         const cluster::Cluster& record, cluster::CorvaneClusterContext cc,
                                         const ProvisionOptions& options, const output::Formatter& f) const {
  if (!process::LookPath("multipass")) return Fail("multipass not found in PATH; install it first");
  if (auto s = CheckClusterName(record.Name); !s) return s;
  if (record.ClientSecret.empty()) return Fail("cluster is missing client secret");
  if (record.SSSDBinderPassword.empty()) return Fail("cluster is missing SSSD binder password");

  const std::string os = option(options, "operating_system", "rockylinux10");
  const auto& supported = supportedOperatingSystems();
  if (std::find(supported.begin(), supported.end(), os) == supported.end())
    return Failf("unsupported operating_system '{}'; supported: {}", os, fmt::join(supported, ", "));
  const std::string cpu = option(options, "cpu", "2");
  static const std::regex positive("^[1-9][0-9]*$");
  if (!std::regex_match(cpu, positive)) return Failf("invalid cpu value '{}'; use a positive integer", cpu);
  auto sized = [&](const char* key, std::string_view def) {
    auto it = options.find(key);
    return normalizeMultipassSize(it == options.end() ? "" : std::string_view(it->second), def);
  };
  const std::string mem = sized("mem", "4GB");
  const std::string disk = sized("disk", "10GB");

  auto node = multipassNodeConfigFromOptions(options, cli.Settings->CorvaneURL);
  if (!node) return Fail(node.error());
  auto cloudInit = generateMultipassCloudInit(cc, *node);
  if (!cloudInit) return Fail(cloudInit.error());
  auto image = resolveMultipassImage(ctx, os, cc);
  if (!image) return WrapFail("resolving the multipass image", image.error());

  const std::string instance = multipassInstanceName(record.Name);
  const char* home = std::getenv("HOME");
  const fs::path shared = fs::path(home ? home : "") / "multipass-singlenode" / "shared";
  (void)file::MakeDirs(shared, 0755);  // multipass reports a mount it cannot make

  progress(fmt::format("Launching Multipass instance '{}'...\n", instance));
  process::Command launch{
      .program = "multipass",
      .args = {"launch", "-c" + cpu, "-m" + mem, "-d" + disk, "--mount", shared.string() + ":/shared", "-n", instance,
               "--cloud-init", "-", image->Origin},
      .stdinText = *cloudInit,
      .out = process::Output::Inherit(),
      .err = process::Output::Inherit(),
  };
  // Only the program's own end (a signal) ends the context: the launch then
  // stops with it rather than outlive the command as an orphan.
  if (auto r = process::Run(ctx, launch); !r) return WrapFail("multipass launch failed", r.error());

  output::Map result{{"instance", instance}, {"cluster", record.Name}, {"status", "active"},    {"cpu", cpu},
                     {"memory", mem},        {"disk", disk},           {"image", image->Source}};
  return f.RenderCreate(result, "Multipass Deployment", fmt::format("Instance '{}' created successfully", instance));
}

const AppProvisioner& slurmMultipassProvisioner() {
  static const SlurmMultipassProvisioner p;
  return p;
}

Expected<bool> multipassListHas(std::string_view listJSON, std::string_view name) {
  auto doc = json::Parse(listJSON);
  if (!doc) return WrapFail("parsing multipass list output", doc.error());
  if (!doc->is_object())
    return Failf("parsing multipass list output: json: cannot unmarshal {} into an object", doc->type_name());
  if (!doc->contains("list")) return false;
  const json::Value& list = (*doc)["list"];
  if (list.is_null()) return false;
  if (!list.is_array()) return Fail("parsing multipass list output: \"list\" is not an array");
  for (const auto& e : list)
    if (e.is_object() && e.contains("name") && e["name"].is_string() && e["name"].get<std::string>() == name)
      return true;
  return false;
}

Expected<std::string> localMultipassInstance(const Context& ctx, const std::string& clusterName) {
  if (!process::LookPath("multipass")) return std::string();
  process::Command list{.program = "multipass", .args = {"list", "--format", "json"}};
  auto r = process::Run(ctx, list);
  if (!r) return WrapFail("listing multipass instances", r.error());
  const std::string instance = multipassInstanceName(clusterName);
  auto has = multipassListHas(r->out, instance);
  if (!has) return Fail(has.error());
  return *has ? instance : std::string();
}

Status deleteMultipassInstance(const Context& ctx, const std::string& instance) {
  process::Command del{.program = "multipass",
                       .args = {"delete", "--purge", instance},
                       .out = process::Output::Inherit(),
                       .err = process::Output::Inherit()};
  if (auto r = process::Run(ctx, del); !r)
    return WrapFail(fmt::format("deleting multipass instance '{}'", instance), r.error());
  return {};
}

}  // namespace zrk::cmd
