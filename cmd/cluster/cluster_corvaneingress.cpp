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

// List, get, create and delete all take this one title, so a change here reaches the output of the
// whole group.
constexpr const char* kTitle = "Corvane Ingress";

// A leaf of the group with --cluster and --namespace, its run made by
// handler(cluster, ns).
template <class MakeHandler>
void ingressLeaf(cli::Command& group, cli::CommandSpec spec, MakeHandler handler) {
  // The leaf has to exist first because --namespace is defined on its own flag set. The handler
  // factory is called once, here, while the command tree is being built; what it returns is stored
  // as run and does its work later.
  auto leaf = newClusterLeaf(group, std::move(spec));
  leaf.cmd.run = handler(leaf.cluster, leaf.cmd.Flags().String("namespace", 0, "", "Kubernetes namespace"));
}

}  // namespace

// Braced initializers are evaluated left to right, so the flags are defined in the order written,
// which must also be the field order of IngressCreateFlags. The empty and zero defaults are
// placeholders: ingressCreateFromFlags reads the optional flags through changed, so an omitted
// flag does not send its default.
IngressCreateFlags ingressCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  return {
      .name = f.String("name", 0, "", "ingress name (required)").MarkRequired(),
      .targetService = f.String("target-service", 0, "", "target service name (required)").MarkRequired(),
      .targetPort = f.Int("target-port", 0, 0, "target service port (required)").MarkRequired(),
      .preset = f.String("preset", 0, "", "ingress preset uid"),
      .ingressType = f.String("ingress-type", 0, "", "ingress type (public, private, metallb)"),
      .authMode =
          f.String("auth-mode", 0, "", "authentication mode (user-token, org-token, issuer-token, api-key, none)"),
      .apiKeySecretName = f.String("api-key-secret-name", 0, "", "API key secret name"),
      .apiKeySecretKey = f.String("api-key-secret-key", 0, "", "API key secret key"),
      .authPorts = f.Strings("auth-ports", 0, {}, "ports requiring auth (comma-separated or repeated)"),
      .metallbAddress = f.String("metallb-address", 0, "", "MetalLB address"),
      .metallbAddressPool = f.String("metallb-address-pool", 0, "", "MetalLB address pool"),
  };
}

Expected<api::CorvaneIngressCreateRequest> ingressCreateFromFlags(const cli::Command& cmd,
                                                                  const IngressCreateFlags& flags) {
  api::CorvaneIngressCreateRequest req;
  req.Name = flags.name.Get(cmd);
  req.TargetService = flags.targetService.Get(cmd);
  req.TargetPort = flags.targetPort.Get(cmd);
  // An omitted flag leaves its field unset, which keeps "not given" distinct from an empty preset
  // or an empty port list.
  req.Preset = changed(cmd, flags.preset);
  req.AuthPorts = changed(cmd, flags.authPorts);
  if (auto t = changed(cmd, flags.ingressType)) req.Type = api::CorvaneIngressCreateRequestType(*t);

  auto secretName = changed(cmd, flags.apiKeySecretName);
  auto secretKey = changed(cmd, flags.apiKeySecretKey);
  // The two sides differ exactly when one flag of the pair is given. With only
  // --api-key-secret-name the test is true != false and the command fails; with both or neither it
  // passes.
  if (secretName.has_value() != secretKey.has_value())
    return Fail("--api-key-secret-name and --api-key-secret-key must be given together");
  auto mode = changed(cmd, flags.authMode);
  // Auth is attached only if there is something to put in it. A secret pair without --auth-mode
  // yields an Auth with the key reference and no Mode set; --auth-mode alone yields the reverse.
  if (mode || secretName) {
    api::IngressAuthSpec auth;
    if (mode) auth.Mode = api::IngressAuthSpecMode(*mode);
    if (secretName) {
      api::SecretKeyRef ref;
      // Testing secretName is enough to dereference both values, because the pair check above has
      // already returned if just one was set. Moving or loosening that check would make this read
      // an empty optional.
      ref.Key = *secretKey;
      ref.Name = *secretName;
      auth.APIKeySecretRef = std::move(ref);
    }
    req.Auth = std::move(auth);
  }

  auto address = changed(cmd, flags.metallbAddress);
  auto pool = changed(cmd, flags.metallbAddressPool);
  // Either MetalLB flag creates the object, and the one not given stays empty inside it. With
  // neither flag the request has no Metallb part at all.
  if (address || pool) {
    api::MetalLBSpec metallb;
    metallb.Address = std::move(address);
    metallb.AddressPool = std::move(pool);
    req.Metallb = std::move(metallb);
  }
  return req;
}

void attachCorvaneIngressCommands(cli::Command& group) {
  ingressLeaf(group, {.use = "list", .shortHelp = "List Corvane ingress resources"},
              [](ClusterFlag cluster, cli::StringFlag ns) {
                return listHandler(cluster, kTitle, {"uid", "name", "namespace"},
                                   [ns](cli::Command& cmd, tarnwell::Client& c) {
                                     platform::IngressListOptions o;
                                     // The cast to a base reference assigns only the Scope part of
                                     // the list options, in place. The remaining options keep
                                     // their defaults, and a cast to a plain Scope value would
                                     // fill a temporary instead of o.
                                     static_cast<tarnwell::Scope&>(o) = scopeFromFlags(cmd, ns);
                                     return platform::NewCorvaneIngresses(c).List(runContext(cmd), o);
                                   });
              });
  ingressLeaf(group,
              {.use = "get [uid]",
               .shortHelp = "Get details of a Corvane ingress resource by uid",
               .args = cli::ArgCheck::Exactly(1)},
              [](ClusterFlag cluster, cli::StringFlag ns) {
                // The name uid belongs to the single positional argument that Exactly(1) demands,
                // the same value the inner callback receives as uid.
                return withPathArgs(
                    {"uid"},
                    getHandler(cluster, kTitle, [ns](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                      return platform::NewCorvaneIngresses(c).Get(runContext(cmd), uid, scopeFromFlags(cmd, ns));
                    }));
              });
  // Create is wired by hand instead of through ingressLeaf because its run needs the whole
  // IngressCreateFlags set besides the cluster and namespace.
  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a Corvane ingress resource"});
  // The capture initializers run now, during attachment, so --namespace and then the create flags
  // are defined before any command line is parsed. The handles are captured by value because the
  // run outlives this function's locals.
  create.cmd.run = [cluster = create.cluster,
                    ns = create.cmd.Flags().String("namespace", 0, "", "Kubernetes namespace"),
                    flags = ingressCreateFlags(create.cmd)](cli::Command& cmd, const cli::Args&) -> Status {
    // The client is resolved before the flags are turned into a body, so a cluster error is
    // reported ahead of a half-given secret pair. Create is reached only when both steps succeed.
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    auto req = ingressCreateFromFlags(cmd, flags);
    if (!req) return Fail(req.error());
    auto item = platform::NewCorvaneIngresses(*client).Create(runContext(cmd), scopeFromFlags(cmd, ns), *req);
    if (!item) return Fail(item.error());
    return Formatter(cmd).RenderCreate(*item, kTitle, "");
  };
  ingressLeaf(
      group,
      {.use = "delete [uid]",
       .shortHelp = "Delete a Corvane ingress resource by uid",
       .args = cli::ArgCheck::Exactly(1)},
      [](ClusterFlag cluster, cli::StringFlag ns) {
        return withPathArgs(
            {"uid"},
            deleteHandler(cluster, kTitle, [ns](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
              // Delete takes its scope from --namespace just as get does, so a uid is looked up
              // and removed under the same scope rules.
              return platform::NewCorvaneIngresses(c).Delete(runContext(cmd), uid, scopeFromFlags(cmd, ns));
            }));
      });
}

}  // namespace zrk::cmd
