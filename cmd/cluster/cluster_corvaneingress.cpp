// cluster corvane-ingress list|get|create|delete: the platform's own
// ingresses of a cluster, each routing outside traffic to one service port.

#include <memory>
#include <string>
#include <utility>

#include "cmd/cluster/cluster_ingress_service.hpp"
#include "cmd/cluster/cluster_ingress_storage.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

constexpr const char* kTitle = "Corvane Ingress";

Status runIngressCreate(cli::Command& cmd, const cli::Args&) {
  auto client = clusterClient(cmd);
  if (!client) return Fail(client.error());
  auto req = ingressCreateFromFlags(cmd);
  if (!req) return Fail(req.error());
  auto item = platform::NewCorvaneIngresses(*client).Create(runContext(cmd), scopeFromFlags(cmd), *req);
  if (!item) return Fail(item.error());
  return Formatter(cmd).RenderCreate(*item, kTitle, "");
}

cli::Command& addIngressLeaf(cli::Command& group, std::unique_ptr<cli::Command> leaf) {
  auto& cmd = clusterLeaf(group, std::move(leaf));
  cmd.Flags().String("namespace", 0, "", "Kubernetes namespace");
  return cmd;
}

cli::Command& addIngressLeaf(cli::Command& group, cli::CommandSpec spec) {
  return addIngressLeaf(group, std::make_unique<cli::Command>(std::move(spec)));
}

}  // namespace

void ingressCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String("name", 0, "", "ingress name (required)").MarkRequired();
  f.String("target-service", 0, "", "target service name (required)").MarkRequired();
  f.Int("target-port", 0, 0, "target service port (required)").MarkRequired();
  f.String("preset", 0, "", "ingress preset uid");
  f.String("ingress-type", 0, "", "ingress type (public, private, metallb)");
  f.String("auth-mode", 0, "", "authentication mode (user-token, org-token, issuer-token, api-key, none)");
  f.String("api-key-secret-name", 0, "", "API key secret name");
  f.String("api-key-secret-key", 0, "", "API key secret key");
  f.Strings("auth-ports", 0, {}, "ports requiring auth (comma-separated or repeated)");
  f.String("metallb-address", 0, "", "MetalLB address");
  f.String("metallb-address-pool", 0, "", "MetalLB address pool");
}

Expected<api::CorvaneIngressCreateRequest> ingressCreateFromFlags(const cli::Command& cmd) {
  api::CorvaneIngressCreateRequest req;
  req.Name = cmd.GetString("name");
  req.TargetService = cmd.GetString("target-service");
  req.TargetPort = cmd.GetInt("target-port");
  req.Preset = changedString(cmd, "preset");
  if (cmd.Changed("auth-ports")) req.AuthPorts = cmd.GetStrings("auth-ports");
  if (auto t = changedString(cmd, "ingress-type")) req.Type = api::CorvaneIngressCreateRequestType(*t);

  auto secretName = changedString(cmd, "api-key-secret-name");
  auto secretKey = changedString(cmd, "api-key-secret-key");
  if (secretName.has_value() != secretKey.has_value())
    return Fail("--api-key-secret-name and --api-key-secret-key must be given together");
  auto mode = changedString(cmd, "auth-mode");
  if (mode || secretName) {
    api::IngressAuthSpec auth;
    if (mode) auth.Mode = api::IngressAuthSpecMode(*mode);
    if (secretName) {
      api::SecretKeyRef ref;
      ref.Key = *secretKey;
      ref.Name = *secretName;
      auth.APIKeySecretRef = std::move(ref);
    }
    req.Auth = std::move(auth);
  }

  auto address = changedString(cmd, "metallb-address");
  auto pool = changedString(cmd, "metallb-address-pool");
  if (address || pool) {
    api::MetalLBSpec metallb;
    metallb.Address = std::move(address);
    metallb.AddressPool = std::move(pool);
    req.Metallb = std::move(metallb);
  }
  return req;
}

void attachCorvaneIngressCommands(cli::Command& group) {
  addIngressLeaf(group, listCmd("List Corvane ingress resources", kTitle, {"uid", "name", "namespace"},
                                [](cli::Command& cmd, tarnwell::Client& c) {
                                  platform::IngressListOptions o;
                                  static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd);
                                  return platform::NewCorvaneIngresses(c).List(runContext(cmd), o);
                                }));
  auto get = getCmd("get [uid]", "Get details of a Corvane ingress resource by uid", kTitle,
                    [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                      return platform::NewCorvaneIngresses(c).Get(runContext(cmd), uid, scopeFromFlags(cmd));
                    });
  addIngressLeaf(group, withPathArgs({"uid"}, std::move(get)));
  ingressCreateFlags(addIngressLeaf(
      group, {.use = "create", .shortHelp = "Create a Corvane ingress resource", .run = runIngressCreate}));
  auto del = deleteCmd("Delete a Corvane ingress resource by uid", kTitle,
                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                         return platform::NewCorvaneIngresses(c).Delete(runContext(cmd), uid, scopeFromFlags(cmd));
                       });
  del->use = "delete [uid]";
  addIngressLeaf(group, withPathArgs({"uid"}, std::move(del)));
}

}  // namespace zrk::cmd
