/*
 * Deploys the built-in Slurm bundle by running the juju program, then hands the cluster's
 * credentials to the deployed applications as a Juju secret. Deploy checks its input first,
 * renders the bundle, writes it to a new temporary directory and runs the deploy on it. The secret
 * comes second, because granting it names applications that must already be in the model. Its file
 * goes into the same directory, which Deploy tries to remove on success and on failure alike.
 */
#include "cmd/app_slurm_juju.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cmd/build_settings.hpp"
#include "cmd/node_config.hpp"
#include "cmd/root.hpp"
#include "cmd/yaml_doc.hpp"
#include "core/json/value.hpp"
#include "core/process/process.hpp"
#include "core/file/file.hpp"

namespace zrk::cmd {

namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset; otherwise the directory template would be relative to the working
// directory.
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
  // Parsing can succeed and still give a null tree, so this test must come before the dereference
  // below.
  if (!*tree) return Fail("bundles/slurm_juju_bundle.yaml holds no document");
  yaml::Node& root = **tree;
  // The kind is tested before each Find. A bundle without an "applications" or "sssd" mapping is
  // no error: it is emitted without the two settings.
  yaml::Node* apps = root.kind == yaml::Node::Kind::Mapping ? root.Find("applications") : nullptr;
  yaml::Node* sssd = apps && apps->kind == yaml::Node::Kind::Mapping ? apps->Find("sssd") : nullptr;
  if (sssd && sssd->kind == yaml::Node::Kind::Mapping) {
    yaml::Node& opts = sssd->Set("options");
    // Options that are not a mapping, for example a null, are replaced by an empty mapping so that
    // the entries below have somewhere to go.
    if (opts.kind != yaml::Node::Kind::Mapping) opts = yaml::Node::Mapping();
    opts.Set("ldap-uri") = yaml::Node::Scalar(ldapAddress, false);
    // The same domain as the single-node SSSD configuration of this build.
    opts.Set("domain-name") = yaml::Node::Scalar(std::string(sssdDomain()), false);
  }
  return yaml::Emit(root);
}

Expected<std::string> writeJujuBundleTempfile(const std::string& bundle) {
  // mkdtemp overwrites the six X characters in place, so dir must be writable and holds the real
  // name only after the call. The file path is therefore built afterwards.
  std::string dir = (fs::path(tempBase()) / "zrk-slurm-juju-XXXXXX").string();
  // A fresh directory that only this user can enter (0700).
  if (!::mkdtemp(dir.data())) return Fail(file::PathError("mkdtemp", dir, errno));
  const std::string path = (fs::path(dir) / "bundle.yaml").string();
  if (auto s = file::WriteFileAtomic(path, bundle, file::FileMode{0644}); !s) {
    (void)file::RemoveAll(dir);  // the write's error is the one to report
    return Fail(s.error());
  }
  // The caller now owns the directory, not just the file, and has to remove the parent of this
  // path, as Deploy does.
  return path;
}

// Juju's output goes straight to the user's terminal, so the error here needs to name only the
// subcommand.
Status runJuju(const std::vector<std::string>& args) {
  process::Command c{.program = "juju", .args = args, .out = process::Output::Inherit(),
                     .err = process::Output::Inherit()};
  // Juju runs to its end: a model half-way through a deploy is worse than a slow one.
  if (auto r = process::Run(Context::Background(), c); !r)
    return WrapFail(fmt::format("juju {} failed", args.empty() ? "" : args[0]), r.error());
  return {};
}

Expected<std::string> runJujuOutput(const std::vector<std::string>& args) {
  process::Command c{.program = "juju", .args = args, .out = process::Output::Capture(),
                     .err = process::Output::Capture()};
  const std::string sub = args.empty() ? "" : args[0];
  auto r = process::Run(Context::Background(), c);
  if (!r) {
    // When juju ran but failed, its captured error output becomes part of the message.
    // createJujuClusterSecret searches that text for "already exists", so dropping it would break
    // the update path.
    if (const auto* x = r.error().Find<process::ExitError>())
      return Failf("juju {} failed: {}", sub, x->result.err);
    return WrapFail(fmt::format("juju {} failed", sub), r.error());
  }
  // Trimming matters because callers pass the result on as an argument, where a trailing newline
  // would become part of the secret's id.
  return std::string(trimSpace(r->out));
}

Expected<std::string> writeJujuSecretFile(const std::string& dir, const std::map<std::string, std::string>& values) {
  std::string text;
  // Quoting keeps a colon or a "#" inside a password from being read as YAML syntax. The map's
  // order makes the lines sorted by key.
  for (const auto& [k, v] : values) text += yaml::Quote(k) + ": " + yaml::Quote(v) + "\n";
  // mkostemps picks the unique name (and makes the file 0600); the content
  // then goes in through the file layer, still 0600.
  std::string path = (fs::path(dir) / "secret-XXXXXX.yaml").string();
  // The 5 is the length of the ".yaml" suffix after the X characters; changing the suffix means
  // changing this number.
  int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (fd < 0) return Fail(file::PathError("open", path, errno));
  ::close(fd);
  if (auto s = file::WriteFileAtomic(path, text, file::kPrivate); !s) {
    (void)file::RemoveFile(path);  // the write's error is the one to report
    return Fail(s.error());
  }
  return path;
}

Expected<std::string> createJujuClusterSecret(const std::string& dir, const std::string& model,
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
    ~Remove() { (void)file::RemoveFile(path); }  // gone on every path; a failure leaves it in the private directory
  } remove{*file};

  // The credentials travel in the file, so they do not appear among the arguments of the juju
  // process.
  auto ref = runJujuOutput({"add-secret", "-m", model, "corvane-cluster", "--file", *file});
  if (!ref) {
    // Only an existing secret is recoverable, as after an earlier deploy. Its content is then
    // updated, and its id is looked up because the failed add gave none.
    if (ref.error().Text().find("already exists") == std::string::npos) return Fail(ref.error());
    if (auto u = runJujuOutput({"update-secret", "-m", model, "corvane-cluster", "--file", *file}); !u)
      return Fail(u.error());
    auto shown = runJujuOutput({"show-secret", "-m", model, "corvane-cluster", "--format", "json"});
    if (!shown) return Fail(shown.error());
    std::string id = *shown;
    // The id is the key of the outer JSON object: {"abc": {...}} gives "abc".
    if (auto doc = json::Parse(*shown); doc && doc->is_object() && !doc->empty()) id = doc->begin().key();
    ref = id;
  }
  // The grant precedes the setting, so an application already has access when its configuration
  // first names the secret. A failure returns at once and does not undo earlier grants.
  for (const char* app : {"corvane-agent", "sssd"}) {
    if (auto g = runJujuOutput({"grant-secret", "-m", model, *ref, app}); !g)
      return WrapFail(fmt::format("granting secret to {}", app), g.error());
    if (auto c = runJujuOutput({"config", "-m", model, app, "corvane-secret=" + *ref}); !c)
      return WrapFail(fmt::format("configuring {} with secret", app), c.error());
  }
  return *ref;
}

Status SlurmJujuProvisioner::Deploy(const Context&, const clicontext::CliContext& cli,
                                    const cluster::Cluster& record, cluster::CorvaneClusterContext cc,
                                    const ProvisionOptions& options, const output::Formatter& f) const {
  // The checks down to the binder password run before anything is written or deployed, so bad
  // input leaves no trace in the model.
  if (!process::LookPath("juju")) return Fail("juju not found in PATH; install with: sudo snap install juju");
  auto controller = options.find("controller");
  auto modelName = options.find("model");
  if (controller == options.end() || modelName == options.end())
    return Fail("slurm-juju requires --options controller=<name>,model=<name>");
  // The -m argument combines both names: controller=prod and model=hpc give "prod:hpc".
  const std::string model = controller->second + ":" + modelName->second;
  if (record.ClientSecret.empty()) return Fail("cluster is missing client secret");
  if (record.SSSDBinderPassword.empty()) return Fail("cluster is missing SSSD binder password");

  // The port is appended as plain text, so LDAPURL must not carry a port or path of its own.
  auto bundle = renderJujuBundle(cc.LDAPURL + ":636");
  if (!bundle) return WrapFail("rendering bundle", bundle.error());
  auto path = writeJujuBundleTempfile(*bundle);
  if (!path) return WrapFail("writing bundle", path.error());
  const std::string dir = fs::path(*path).parent_path().string();
  // The guard is set up before the deploy, so each return below also removes the directory,
  // including the secret file if that file's own removal failed.
  struct RemoveDir {
    std::string dir;
    ~RemoveDir() { (void)file::RemoveAll(dir); }  // best effort: it is private to this user
  } cleanup{dir};

  progress(fmt::format("Deploying Charmed HPC bundle to controller '{}', model '{}'...\n", controller->second,
                       modelName->second));
  // From here on a failure leaves the deployed bundle in the model; nothing rolls it back.
  if (auto s = runJuju({"deploy", "-m", model, *path}); !s) return s;
  progress("Bundle deployed. Configuring the corvane-cluster secret...\n");
  auto ref = createJujuClusterSecret(dir, model, cli.Settings->CorvaneURL, record.ClientID, record.ClientSecret,
                                     cc.OrgID, record.SSSDBinderPassword);
  if (!ref) return WrapFail("creating cluster secret", ref.error());
  output::Map result{{"cluster", record.Name},
                     {"controller", controller->second},
                     {"model", modelName->second},
                     {"secret_id", *ref},
                     {"status", "deployed"}};
  return f.RenderCreate(result, "Slurm Juju Deployment", fmt::format("SLURM Juju deployed to {}", model));
}

const AppProvisioner& slurmJujuProvisioner() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const SlurmJujuProvisioner p;
  return p;
}

}  // namespace zrk::cmd
