#include "cmd/provision/app_slurm_juju.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "cmd/build_settings.hpp"
#include "cmd/handler.hpp"
#include "cmd/provision/node_config.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/file/tree.hpp"
#include "core/json/value.hpp"
#include "core/process/process.hpp"
#include "core/yaml/yaml.hpp"

namespace zrk::cmd {

namespace fs = std::filesystem;

namespace {

std::string tempBase() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

}  // namespace

Expected<std::string> renderJujuBundle(const std::string& ldapAddress) {
  auto text = embeddedFile("bundles/slurm_juju_bundle.yaml");
  if (!text) return Fail(text.error());
  auto tree = yaml::Parse(*text);
  if (!tree) return Fail(tree.error());
  if (!*tree) return Fail("bundles/slurm_juju_bundle.yaml holds no document");
  yaml::Node& root = **tree;
  yaml::Node* apps = root.kind == yaml::Node::Kind::Mapping ? root.Find("applications") : nullptr;
  yaml::Node* sssd = apps && apps->kind == yaml::Node::Kind::Mapping ? apps->Find("sssd") : nullptr;
  if (sssd && sssd->kind == yaml::Node::Kind::Mapping) {
    yaml::Node& opts = sssd->Set("options");
    if (opts.kind != yaml::Node::Kind::Mapping) opts = yaml::Node::Mapping();
    opts.Set("ldap-uri") = yaml::Node::Scalar(ldapAddress, yaml::Typing::Text);
    // The same domain as the single-node SSSD configuration of this build.
    opts.Set("domain-name") = yaml::Node::Scalar(std::string(sssdDomain()), yaml::Typing::Text);
  }
  return yaml::Emit(root);
}

JujuWorkDir::JujuWorkDir(JujuWorkDir&& o) noexcept
    : dir_(std::exchange(o.dir_, "")),
      bundle_(std::exchange(o.bundle_, "")),
      lock_(std::exchange(o.lock_, std::nullopt)),
      dirGuard_(std::move(o.dirGuard_)),
      lockGuard_(std::move(o.lockGuard_)),
      bundleGuard_(std::move(o.bundleGuard_)) {}

JujuWorkDir::~JujuWorkDir() {
  // Best effort: it is private to this user. The lock goes after the
  // removal (with the members), so no sweep takes it half-removed.
  if (!dir_.empty()) (void)file::RemoveAll(dir_);
}

namespace {

constexpr std::string_view kWorkDirPrefix = "zrk-slurm-juju-";

// "zrk-slurm-juju-" and the six letters or digits of mkdtemp: only names
// this program makes.
bool isWorkDirName(std::string_view name) {
  if (!name.starts_with(kWorkDirPrefix) || name.size() != kWorkDirPrefix.size() + 6) return false;
  for (char c : name.substr(kWorkDirPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

void removeStaleJujuWorkDirs(const std::string& base, const std::string& own) {
  auto mine = file::Stat(own);
  if (!mine) return;
  auto names = file::ListDir(base);
  if (!names) return;
  for (const auto& name : *names) {
    if (!isWorkDirName(name)) continue;
    const std::string path = (fs::path(base) / name).string();
    if (path == own) continue;
    // A directory of this user, made before this run's own, that no live
    // run holds locked: what a run killed outright left behind. Its age is
    // read before the lock, whose file would make it look new. Where locks
    // are refused, no directory can be told from a live one: none is swept.
    auto st = file::LinkStat(path);
    if (!st || !st->isDir || !st->ownedByUser || st->modifiedNs >= mine->modifiedNs) continue;
    auto lock = file::Lock::TryAcquire(path);
    if (lock && *lock && (*lock)->Held()) (void)file::RemoveAll(path);  // best effort: the next run tries again
  }
}

Expected<JujuWorkDir> writeJujuBundleTempfile(const std::string& bundle) {
  const std::string base = tempBase();
  JujuWorkDir w;
  // A fresh directory that only this user can enter (0700), locked for the
  // run's whole life. A sweep of another run may remove it before the lock
  // is taken; then it is made again.
  for (int attempt = 0; attempt < 3 && w.dir_.empty(); ++attempt) {
    auto dir = file::MakeTempDir(base, kWorkDirPrefix);
    if (!dir) return Fail(dir.error());
    // A sweep of another run may hold it for a moment: wait for it.
    auto lock = file::Lock::Acquire(*dir, Context::Background());
    if (!lock) {
      if (auto gone = file::LinkStat(*dir); !gone && file::IsNotExist(gone.error()))
        continue;  // swept away before the lock was taken: make another
      (void)file::RemoveAll(*dir);  // best effort: it holds at most its lock file
      return Fail(lock.error());
    }
    if (lock->Held() && !file::LinkStat(*dir)) continue;  // swept away once locked: make another
    w.dir_ = *dir;
    w.lock_ = std::move(*lock);
    w.dirGuard_ = AbortGuard::RemoveDir(*dir);
    w.lockGuard_ = AbortGuard::RemoveFile((fs::path(*dir) / file::kLockName).string());
  }
  if (w.dir_.empty()) return Failf("making a private directory in {}: removed by another run each time", base);
  const std::string path = (fs::path(w.dir_) / "bundle.yaml").string();
  w.bundleGuard_ = AbortGuard::RemoveFile(path);
  if (auto s = file::WriteFileAtomic(path, bundle, file::FileMode{0644}); !s) return Fail(s.error());
  w.bundle_ = path;
  removeStaleJujuWorkDirs(base, w.dir_);
  return w;
}

Status runJuju(const Context& ctx, const std::vector<std::string>& args) {
  process::Command c{
      .program = "juju", .args = args, .out = process::Output::Inherit(), .err = process::Output::Inherit()};
  // Juju runs to its end unless the program itself is told to end (a signal
  // ends the context): then it is stopped rather than left running alone.
  if (auto r = process::Run(ctx, c); !r)
    return WrapFail(fmt::format("juju {} failed", args.empty() ? "" : args[0]), r.error());
  return {};
}

Expected<std::string> runJujuOutput(const Context& ctx, const std::vector<std::string>& args) {
  process::Command c{
      .program = "juju", .args = args, .out = process::Output::Capture(), .err = process::Output::Capture()};
  const std::string sub = args.empty() ? "" : args[0];
  auto r = process::Run(ctx, c);
  if (!r) {
    if (const auto* x = r.error().Find<process::ExitError>()) return Failf("juju {} failed: {}", sub, x->result.err);
    return WrapFail(fmt::format("juju {} failed", sub), r.error());
  }
  return std::string(TrimSpace(r->out));
}

Expected<std::string> writeJujuSecretFile(const std::string& dir, const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& [k, v] : values) text += YAMLQuote(k) + ": " + YAMLQuote(v) + "\n";
  // A unique name, made 0600 and empty; the content then goes in atomically,
  // still 0600.
  auto path = file::MakeTempFile(dir, "secret-", ".yaml");
  if (!path) return Fail(path.error());
  if (auto s = file::WriteFileAtomic(*path, text, file::kPrivate); !s) {
    (void)file::RemoveFile(*path);  // the write's error is the one to report
    return Fail(s.error());
  }
  return *path;
}

Expected<std::string> createJujuClusterSecret(const Context& ctx, const std::string& dir, const std::string& model,
                                              const std::string& webURL, const std::string& clientID,
                                              const std::string& clientSecret, const std::string& orgID,
                                              const std::string& ldapBindPassword) {
  auto file = writeJujuSecretFile(dir, {{"corvane-url", webURL},
                                        {"client-id", clientID},
                                        {"client-secret", clientSecret},
                                        {"org-id", orgID},
                                        {"ldap-bind-password", ldapBindPassword}});
  if (!file) return WrapFail("writing secret file", file.error());
  struct Remove {
    std::string path;
    AbortGuard onAbort = AbortGuard::RemoveFile(path);
    ~Remove() { (void)file::RemoveFile(path); }  // gone on every path; a failure leaves it in the private directory
  } remove{*file};

  auto ref = runJujuOutput(ctx, {"add-secret", "-m", model, "corvane-cluster", "--file", *file});
  if (!ref) {
    if (ref.error().Text().find("already exists") == std::string::npos) return Fail(ref.error());
    if (auto u = runJujuOutput(ctx, {"update-secret", "-m", model, "corvane-cluster", "--file", *file}); !u)
      return Fail(u.error());
    auto shown = runJujuOutput(ctx, {"show-secret", "-m", model, "corvane-cluster", "--format", "json"});
    if (!shown) return Fail(shown.error());
    std::string id = *shown;
    if (auto doc = json::Parse(*shown); doc && doc->is_object() && !doc->empty()) id = doc->begin().key();
    ref = id;
  }
  for (const char* app : {"corvane-agent", "sssd"}) {
    if (auto g = runJujuOutput(ctx, {"grant-secret", "-m", model, *ref, app}); !g)
      return WrapFail(fmt::format("granting secret to {}", app), g.error());
    if (auto c = runJujuOutput(ctx, {"config", "-m", model, app, "corvane-secret=" + *ref}); !c)
      return WrapFail(fmt::format("configuring {} with secret", app), c.error());
  }
  return *ref;
}

Status SlurmJujuProvisioner::Deploy(const Context& ctx, const clicontext::CliContext& cli,
                                    const cluster::Cluster& record, cluster::CorvaneClusterContext cc,
                                    const ProvisionOptions& options, const output::Formatter& f) const {
  if (!process::LookPath("juju")) return Fail("juju not found in PATH; install with: sudo snap install juju");
  auto controller = options.find("controller");
  auto modelName = options.find("model");
  if (controller == options.end() || modelName == options.end())
    return Fail("slurm-juju requires --options controller=<name>,model=<name>");
  const std::string model = controller->second + ":" + modelName->second;
  if (record.ClientSecret.empty()) return Fail("cluster is missing client secret");
  if (record.SSSDBinderPassword.empty()) return Fail("cluster is missing SSSD binder password");

  auto bundle = renderJujuBundle(cc.LDAPURL + ":636");
  if (!bundle) return WrapFail("rendering bundle", bundle.error());
  // Removed with everything in it when Deploy returns, however it ends.
  auto work = writeJujuBundleTempfile(*bundle);
  if (!work) return WrapFail("writing bundle", work.error());

  progress(fmt::format("Deploying Charmed HPC bundle to controller '{}', model '{}'...\n", controller->second,
                       modelName->second));
  if (auto s = runJuju(ctx, {"deploy", "-m", model, work->Bundle()}); !s) return s;
  progress("Bundle deployed. Configuring the corvane-cluster secret...\n");
  auto ref = createJujuClusterSecret(ctx, work->Dir(), model, cli.Settings->CorvaneURL, record.ClientID,
                                     record.ClientSecret, cc.OrgID, record.SSSDBinderPassword);
  if (!ref) return WrapFail("creating cluster secret", ref.error());
  output::Map result{{"cluster", record.Name},
                     {"controller", controller->second},
                     {"model", modelName->second},
                     {"secret_id", *ref},
                     {"status", "deployed"}};
  return f.RenderCreate(result, "Slurm Juju Deployment", fmt::format("SLURM Juju deployed to {}", model));
}

const AppProvisioner& slurmJujuProvisioner() {
  static const SlurmJujuProvisioner p;
  return p;
}

}  // namespace zrk::cmd
