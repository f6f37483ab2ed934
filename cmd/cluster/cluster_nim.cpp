// cluster nim list|get|create|delete; the group also holds the NGC
// integration (cluster nim integration).

#include "cmd/cluster/cluster_nim.hpp"

#include <utility>

#include "cmd/cluster/cluster_serving.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/inference/inference.hpp"
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

// Wires the NIM deployment commands to the inference API. attachNimCommands registers create's
// flags through defineNimCreateFlags while the command tree is built and keeps the returned
// handles in a lambda. When create runs, that lambda calls nimCreateFromFlags to turn the parsed
// flags into a request, and a second lambda sends it. List, get and delete carry no body and go
// straight to the call. Each command makes its NimDeployments from the client passed to it, so no
// state is shared between runs.
api::NimDeploymentCreateRequest nimCreateFromFlags(const cli::Command& cmd, const NimCreateFlags& flags) {
  api::NimDeploymentCreateRequest req;
  req.CatalogID = flags.catalogID.Get(cmd);
  req.Version = flags.version.Get(cmd);
  req.Name = flags.name.Get(cmd);
  req.Platform = api::NimDeploymentCreateRequestPlatform(flags.platform.Get(cmd));
  req.Precache = flags.precache.Get(cmd);
  req.PinDigest = flags.pinDigest.Get(cmd);
  // Both bounds are sent even when neither flag was given: a create without them asks for a
  // minimum of 1 and a maximum of 1, the flag defaults.
  api::NimReplicas replicas;
  replicas.Maximum = flags.replicasMax.Get(cmd);
  replicas.Minimum = flags.replicasMin.Get(cmd);
  req.Replicas = std::move(replicas);
  api::IngressAuthSpec auth;
  auth.Mode = api::IngressAuthSpecMode(flags.ingressAuth.Get(cmd));
  api::WorkloadIngressSpec ingress;
  ingress.Auth = std::move(auth);
  ingress.Type = api::WorkloadIngressSpecType(flags.ingressType.Get(cmd));
  req.Ingress = std::move(ingress);
  req.Namespace = changed(cmd, flags.ns);
  req.Profile = changed(cmd, flags.profile);
  req.ComputePool = changed(cmd, flags.computePool);
  auto cacheSize = changed(cmd, flags.cacheSize);
  auto storageClass = changed(cmd, flags.storageClass);
  // Storage is attached only when at least one of its two flags was given, so a plain create sends
  // no storage member at all. With --cache-size alone, CacheSize is set and StorageClass stays
  // unset.
  if (cacheSize || storageClass) {
    api::NimStorage storage;
    storage.CacheSize = std::move(cacheSize);
    storage.StorageClass = std::move(storageClass);
    req.Storage = std::move(storage);
  }
  return req;
}

NimCreateFlags defineNimCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  // The initializers run from top to bottom, so this list also fixes the order in which the flags
  // are registered. It has to follow the order of the members in NimCreateFlags, as designated
  // initializers require.
  return NimCreateFlags{
      .catalogID = f.String("catalog-id", 0, "", "NIM catalog ID (required)").MarkRequired(),
      .version = f.String("version", 0, "", "NIM version (required)").MarkRequired(),
      .name = f.String("name", 0, "", "deployment name (required)").MarkRequired(),
      .platform = f.String("platform", 0, "standalone", "platform (standalone, etc.)"),
      .precache = f.Bool("precache", 0, false, "enable model precaching"),
      .replicasMin = f.Int("replicas-min", 0, 1, "minimum replicas"),
      .replicasMax = f.Int("replicas-max", 0, 1, "maximum replicas"),
      .ingressType = f.String("ingress-type", 0, "public", "ingress type (public, private, metallb)"),
      .ingressAuth = f.String("ingress-auth", 0, "user-token",
                              "ingress auth mode (user-token, org-token, issuer-token, api-key, none)"),
      .pinDigest = f.Bool("pin-digest", 0, false, "pin image digest"),
      .ns = f.String("namespace", 0, "", "Kubernetes namespace"),
      .profile = f.String("profile", 0, "", "NIM profile"),
      .cacheSize = f.String("cache-size", 0, "", "cache storage size"),
      .storageClass = f.String("storage-class", 0, "", "storage class"),
      .computePool = f.String("compute-pool", 0, "",
                              "compute pool reference: name, or <namespace>/<name> for a pool shared with your team"),
  };
}

void attachNimCommands(cli::Command& group) {
  group.AddCommand(listCmd("List NIM deployments", "NIM Deployments", {"uid", "name", "namespace"},
                           [](cli::Command& cmd, tarnwell::Client& c) {
                             return inference::NewNimDeployments(c).List(runContext(cmd), {});
                           }));
  group.AddCommand(withPathArgs({"uid"}, getCmd("get [uid]", "Get details of a NIM deployment by uid", "NIM Deployment",
                                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                  return inference::NewNimDeployments(c).Get(runContext(cmd), uid, {});
                                                })));
  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create a NIM deployment"});
  // The flags are defined in the lambda's capture, which is evaluated now and not when the command
  // runs, so they exist before the command line is parsed. The first lambda only builds the body;
  // the second does the sending.
  create.cmd.run = createHandler(
      create.cluster, "NIM Deployment",
      [flags = defineNimCreateFlags(create.cmd)](const cli::Command& cmd) { return nimCreateFromFlags(cmd, flags); },
      [](cli::Command& cmd, tarnwell::Client& c, const api::NimDeploymentCreateRequest& req) {
        return inference::NewNimDeployments(c).Create(runContext(cmd), {}, req);
      });
  // Like get, this takes the uid as a positional argument and hands it on unchanged.
  group.AddCommand(withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete a NIM deployment by uid", "NIM Deployment",
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                     return inference::NewNimDeployments(c).Delete(runContext(cmd), uid,
                                                                                                   {});
                                                   })));
}

}  // namespace zrk::cmd
