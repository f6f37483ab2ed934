/*
 * Turns the options of a create command into one `multipass launch` run, and later finds and
 * removes the machine that run made. Deploy checks the name, secrets and options first, then
 * builds the cloud-config, resolves the image, makes the shared folder and starts multipass with
 * the cloud-config on its standard input. No record of the machine is kept here: its name is
 * derived from the cluster's name, and the lookup for delete derives it again and searches the
 * JSON that multipass lists. Failures come back as a Status or Expected, and the first one ends
 * the work.
 */
#include "cmd/provision/app_slurm_multipass.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include <fmt/format.h>

#include "cmd/handler.hpp"
#include "cmd/provision/artifacts.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "core/process/process.hpp"
#include "internal/microcloud/chars.hpp"

namespace zrk::cmd {

namespace fs = std::filesystem;

namespace {

namespace chars = microcloud::chars;

// The checks are these patterns, written out:
//   version          ^[A-Za-z0-9][A-Za-z0-9._-]*$
//   positive number  ^[1-9][0-9]*$
bool validVersion(std::string_view s) {
  // The test for empty text has to come first, as it guards s[0]. "0.1.20" and "latest" pass; "-x"
  // and ".5" fail on their first character.
  return !s.empty() && chars::Alnum(s[0]) &&
         chars::All(s.substr(1), [](char c) { return chars::Alnum(c) || c == '.' || c == '_' || c == '-'; });
}
// The first digit must be 1 to 9, so "0" and "02" fail. The value itself has no upper bound here;
// only checkLengths limits how many digits arrive.
bool positiveNumber(std::string_view s) {
  return !s.empty() && s[0] >= '1' && s[0] <= '9' && chars::All(s.substr(1), chars::Digit);
}

// What an option can hold, in bytes: a longer value is refused with its key
// and its length before any check reads it, and never reaches multipass.
constexpr std::size_t kShortOption = 32;  // a number, a size, a port, a system's name
constexpr std::size_t kVersion = 128;

// Options that are absent pass, and the first one over its bound, in the order listed, is the one
// reported. The bound itself is allowed: with 32, a value of 32 bytes passes and one of 33 is
// refused.
Status checkLengths(const ProvisionOptions& o, std::initializer_list<std::pair<const char*, std::size_t>> bounds) {
  for (const auto& [key, limit] : bounds)
    if (auto it = o.find(key); it != o.end() && it->second.size() > limit)
      return Failf("option {} is {} bytes long, more than the {} it can hold", key, it->second.size(), limit);
  return {};
}

// The default replaces only an absent key. A key present with an empty value gives "", which
// Deploy then refuses for cpu, while the version checks let it through.
std::string option(const ProvisionOptions& o, const char* key, std::string def) {
  auto it = o.find(key);
  return it == o.end() ? def : it->second;
}

}  // namespace

// The list is built on the first call and lives as long as the program, so callers may keep the
// reference. Deploy compares the option with it exactly, so "Noble" is refused.
const std::vector<std::string>& supportedOperatingSystems() {
  static const std::vector<std::string> os = {"noble", "resolute", "rockylinux10", "rockylinux9"};
  return os;
}

// Tries a bare number first, then a number with a unit, and otherwise hands the cleaned text back.
// So "8" gives "8GB", " 512M " gives "512MB" and an empty value gives `def` unchanged.
std::string normalizeMultipassSize(std::string_view value, std::string_view def) {
  if (value.empty()) return std::string(def);
  const std::string v = gostr::ToLower(TrimSpace(value));
  if (positiveNumber(v)) return v + "GB";
  // ^([1-9][0-9]*)([kmgt])b?$: a number and its unit.
  std::string_view sized = v;
  // One trailing 'b' is dropped, so "2g" and "2gb" both become "2GB". For "2b" the rest is "2",
  // which ends in no unit, and the text falls through to the last return.
  if (sized.ends_with('b')) sized.remove_suffix(1);
  if (!sized.empty() && std::string_view("kmgt").find(sized.back()) != std::string_view::npos &&
      positiveNumber(sized.substr(0, sized.size() - 1)))
    return std::string(sized.substr(0, sized.size() - 1)) + static_cast<char>(sized.back() - 'a' + 'A') + "B";
  // Text of another form is no error here: "1.5g" comes back as it is, and multipass is left to
  // judge it.
  return v;
}

// Deploy and localMultipassInstance must agree on this name. With another prefix, delete would no
// longer find the machines launched before the change.
std::string multipassInstanceName(std::string_view clusterName) {
  return "slurm-multipass-" + std::string(clusterName);
}

// Fills absent options with defaults, then checks the result, so defaults and given values pass
// the same tests. The port stays text in the config; it is parsed only to check its range.
Expected<MultipassNodeConfig> multipassNodeConfigFromOptions(const ProvisionOptions& options,
                                                             const std::string& webAppURL) {
  if (auto s = checkLengths(options, {{"slurm_version", kVersion},
                                      {"reconciler_version", kVersion},
                                      {"tunnel_client_version", kVersion},
                                      {"auth_proxy_version", kVersion},
                                      {"tunnel_forward_port", kShortOption}});
      !s)
    return Fail(s.error());
  MultipassNodeConfig n;
  n.WebAppURL = webAppURL;
  n.SlurmVersion = option(options, "slurm_version", "");
  n.ReconcilerVersion = option(options, "reconciler_version", "latest");
  n.TunnelClientVersion = option(options, "tunnel_client_version", "latest");
  n.AuthProxyVersion = option(options, "auth_proxy_version", "latest");
  n.TunnelForwardPort = option(options, "tunnel_forward_port", "8888");
  // Each key is paired with a pointer into `n`, so the loop checks the stored values without
  // copies and can still name the option at fault. Empty is accepted, because slurm_version is
  // empty when it was not given.
  const std::pair<const char*, const std::string*> versions[] = {
      {"slurm_version", &n.SlurmVersion},
      {"reconciler_version", &n.ReconcilerVersion},
      {"tunnel_client_version", &n.TunnelClientVersion},
      {"auth_proxy_version", &n.AuthProxyVersion},
  };
  for (const auto& [key, value] : versions)
    if (!value->empty() && !validVersion(*value))
      return Failf("invalid {} '{}'; use a version such as 0.1.20, or latest", key, *value);
  int port = 0;
  const std::string& p = n.TunnelForwardPort;
  // from_chars stops at the first character that is no digit, so `end` must reach the end of the
  // text: "8888x" is refused there. A number too large for an int sets `ec`, and "-1" parses but
  // falls below 1.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port < 1 || port > 65535)
    return Failf("invalid tunnel_forward_port '{}'; use a port from 1 to 65535", p);
  // The number is compared rather than the text, so "06820" is refused as well.
  if (port == 6820)
    return Failf("invalid tunnel_forward_port '{}'; slurmrestd listens there, behind corvane-auth-proxy", p);
  return n;
}

// runClusterCreate calls this before a record exists, and Deploy calls it again with the name that
// the record carries.
Status SlurmMultipassProvisioner::CheckClusterName(std::string_view name) const {
  if (!isDNSLabel(name))
    return Failf(
        "cluster name {} cannot name a Multipass machine: use lower-case letters, digits and '-' "
        "(at most 63, not starting or ending with '-')",
        gostr::Quote(name));
  return {};
}

// The checks on the machine, the record and the options all come before the image is resolved, so
// a mistyped option costs no token or signing request. Nothing is written to disk here until the
// image is known.
Status SlurmMultipassProvisioner::Deploy(const Context& ctx, const clicontext::CliContext& cli,
                                         const cluster::Cluster& record, cluster::CorvaneClusterContext cc,
                                         const ProvisionOptions& options, const output::Formatter& f) const {
  if (!process::LookPath("multipass")) return Fail("multipass not found in PATH; install it first");
  if (auto s = CheckClusterName(record.Name); !s) return s;
  if (record.ClientSecret.empty()) return Fail("cluster is missing client secret");
  if (record.SSSDBinderPassword.empty()) return Fail("cluster is missing SSSD binder password");

  if (auto s = checkLengths(
          options,
          {{"operating_system", kShortOption}, {"cpu", kShortOption}, {"mem", kShortOption}, {"disk", kShortOption}});
      !s)
    return s;
  const std::string os = option(options, "operating_system", "rockylinux10");
  const auto& supported = supportedOperatingSystems();
  if (std::find(supported.begin(), supported.end(), os) == supported.end())
    return Failf("unsupported operating_system '{}'; supported: {}", os, fmt::join(supported, ", "));
  const std::string cpu = option(options, "cpu", "2");
  if (!positiveNumber(cpu)) return Failf("invalid cpu value '{}'; use a positive integer", cpu);
  // An absent key is passed on as empty text, which normalizeMultipassSize replaces with `def`. A
  // key given without a value therefore takes the default too, unlike with option().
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
  // Held as the store is: folders of the user's alone, or the machine
  // would mount another user's.
  if (auto s = file::MakeDirs(shared, 0755); !s)
    return WrapFail("making the folder shared with the instance", s.error());

  progress(fmt::format("Launching Multipass instance '{}'...\n", instance));
  // With "--cloud-init -" multipass reads the cloud-config from standard input, so the text
  // appears neither in the argument list nor in a file made here. Each size is joined to its flag,
  // as in "-m4GB", so it stays that flag's value whatever text normalizeMultipassSize let through.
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

  // "active" is set because the launch succeeded; the machine is not asked. The image is shown by
  // its Source, since Origin may be a signed URL.
  output::Map result{{"instance", instance}, {"cluster", record.Name}, {"status", "active"},    {"cpu", cpu},
                     {"memory", mem},        {"disk", disk},           {"image", image->Source}};
  return f.RenderCreate(result, "Multipass Deployment", fmt::format("Instance '{}' created successfully", instance));
}

// One shared object is enough, as the provisioner holds no state and its methods are const. The
// reference stays valid for the rest of the program.
const AppProvisioner& slurmMultipassProvisioner() {
  static const SlurmMultipassProvisioner p;
  return p;
}

// A document of the wrong shape is an error, while a missing or null "list" just means no. Entries
// without a text name are passed over. Names are compared whole, so "slurm-multipass-a" does not
// match "slurm-multipass-ab".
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

// Empty text means there is no machine to remove, and an error means that this could not be found
// out. runClusterDelete relies on the difference: it stops on the error and deletes nothing.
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

// Without --purge multipass would keep the deleted instance recoverable, and its name would stay
// taken for a later launch of the same cluster.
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
