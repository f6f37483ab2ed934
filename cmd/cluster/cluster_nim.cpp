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

api::NimDeploymentCreateRequest nimCreateFromFlags(const cli::Command& cmd) {
  api::NimDeploymentCreateRequest req;
  req.CatalogID = cmd.GetString("catalog-id");
  req.Version = cmd.GetString("version");
  req.Name = cmd.GetString("name");
  req.Platform = api::NimDeploymentCreateRequestPlatform(cmd.GetString("platform"));
  req.Precache = cmd.GetBool("precache");
  req.PinDigest = cmd.GetBool("pin-digest");
  api::NimReplicas replicas;
  replicas.Maximum = cmd.GetInt("replicas-max");
  replicas.Minimum = cmd.GetInt("replicas-min");
  req.Replicas = std::move(replicas);
  api::IngressAuthSpec auth;
  auth.Mode = api::IngressAuthSpecMode(cmd.GetString("ingress-auth"));
  api::WorkloadIngressSpec ingress;
  ingress.Auth = std::move(auth);
  ingress.Type = api::WorkloadIngressSpecType(cmd.GetString("ingress-type"));
  req.Ingress = std::move(ingress);
  req.Namespace = changedString(cmd, "namespace");
  req.Profile = changedString(cmd, "profile");
  req.ComputePool = changedString(cmd, "compute-pool");
  auto cacheSize = changedString(cmd, "cache-size");
  auto storageClass = changedString(cmd, "storage-class");
  if (cacheSize || storageClass) {
    api::NimStorage storage;
    storage.CacheSize = std::move(cacheSize);
    storage.StorageClass = std::move(storageClass);
    req.Storage = std::move(storage);
  }
  return req;
}

void defineNimCreateFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String("catalog-id", 0, "", "NIM catalog ID (required)").MarkRequired();
  f.String("version", 0, "", "NIM version (required)").MarkRequired();
  f.String("name", 0, "", "deployment name (required)").MarkRequired();
  f.String("platform", 0, "standalone", "platform (standalone, etc.)");
  f.Bool("precache", 0, false, "enable model precaching");
  f.Int("replicas-min", 0, 1, "minimum replicas");
  f.Int("replicas-max", 0, 1, "maximum replicas");
  f.String("ingress-type", 0, "public", "ingress type (public, private, metallb)");
  f.String("ingress-auth", 0, "user-token", "ingress auth mode (user-token, org-token, issuer-token, api-key, none)");
  f.Bool("pin-digest", 0, false, "pin image digest");
  f.String("namespace", 0, "", "Kubernetes namespace");
  f.String("profile", 0, "", "NIM profile");
  f.String("cache-size", 0, "", "cache storage size");
  f.String("storage-class", 0, "", "storage class");
  f.String("compute-pool", 0, "",
           "compute pool reference: name, or <namespace>/<name> for a pool shared with your team");
}

void attachNimCommands(cli::Command& group) {
  clusterLeaf(group, listCmd("List NIM deployments", "NIM Deployments", {"uid", "name", "namespace"},
                             [](cli::Command& cmd, tarnwell::Client& c) {
                               return inference::NewNimDeployments(c).List(runContext(cmd), {});
                             }));
  auto get = getCmd("get [uid]", "Get details of a NIM deployment by uid", "NIM Deployment",
                    [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                      return inference::NewNimDeployments(c).Get(runContext(cmd), uid, {});
                    });
  clusterLeaf(group, withPathArgs({"uid"}, std::move(get)));
  defineNimCreateFlags(clusterLeaf(
      group, createCmd("Create a NIM deployment", "NIM Deployment", nimCreateFromFlags,
                       [](cli::Command& cmd, tarnwell::Client& c, const api::NimDeploymentCreateRequest& req) {
                         return inference::NewNimDeployments(c).Create(runContext(cmd), {}, req);
                       })));
  auto del = deleteCmd("delete [uid]", "Delete a NIM deployment by uid", "NIM Deployment",
                       [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                         return inference::NewNimDeployments(c).Delete(runContext(cmd), uid, {});
                       });
  clusterLeaf(group, withPathArgs({"uid"}, std::move(del)));
}

}  // namespace zrk::cmd
