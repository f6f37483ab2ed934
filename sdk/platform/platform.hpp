/*
 * Declares service handles, each a struct around one borrowed client pointer. A New function
 * builds a handle from a client, and calls on the handle go out through that client. Handles own
 * nothing and are cheap to copy, but the client must outlive them and the listings they return.
 * Calls on a single object return Expected, or a bare Status where there is no data to give back,
 * and List calls return a Listing of items.
 */
#pragma once
// Platform services of a cluster: namespaces, the Kubeflow installation,
// ingresses and ingress presets, configuration presets and size presets.

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::platform {

using tarnwell::Client;
using tarnwell::Scope;

// The defaults filter nothing: an empty selector and a false flag are both left out of the query.
struct NamespaceListOptions {
  std::string LabelSelector{};
  bool ManagedOnly = false;
};

// Namespaces of every team: no request carries a team; callers filter by
// the team-id label themselves.
struct Namespaces {
  Client* c;
  // Reads page after page, so an error on page 2 fails the listing even though page 1 was read.
  tarnwell::Listing<tarnwellapi::NamespaceResponse> List(const Context& ctx, NamespaceListOptions o) const;
  Expected<tarnwellapi::NamespaceResponse> Get(const Context& ctx, const std::string& name) const;
  Expected<tarnwellapi::NamespaceResponse> Create(const Context& ctx,
                                                  const tarnwellapi::CreateNamespaceRequest& req) const;
  // An answer with success:false comes back as an error, so a caller that gets a DeployResponse
  // need not test the flag.
  Expected<tarnwellapi::DeployResponse> Delete(const Context& ctx, const std::string& name, bool force) const;
};

using KubeflowSettings = decltype(tarnwellapi::KubeflowDeployRequest::Settings);

// Inside this struct the method Status hides the type of that name, so a method added here that
// returns the type has to qualify it. Deploy and Remove report success:false as an error.
struct Kubeflow {
  Client* c;
  Expected<tarnwellapi::KubeflowStatusResponse> Status(const Context& ctx) const;
  // Absent settings are sent as an empty object.
  Expected<tarnwellapi::DeployResponse> Deploy(const Context& ctx, KubeflowSettings settings = std::nullopt) const;
  Expected<tarnwellapi::DeployResponse> Remove(const Context& ctx) const;
};

// Designated initialisers cannot name Team or Namespace here, because those belong to the base;
// declare a variable and assign them.
struct IngressListOptions : Scope {
  // May be combined with Namespace, in which case both are sent.
  bool AllNamespaces = false;
  std::string Preset;
};

// In each call a team in the scope wins, and an empty one falls back to the client's team.
struct CorvaneIngresses {
  Client* c;
  // One request: the list answer is not paged.
  tarnwell::Listing<tarnwellapi::CorvaneIngressResponse> List(const Context& ctx, IngressListOptions o) const;
  Expected<tarnwellapi::CorvaneIngressResponse> Get(const Context& ctx, const std::string& uid, Scope s) const;
  Expected<tarnwellapi::CorvaneIngressResponse> Create(const Context& ctx, Scope s,
                                                       const tarnwellapi::CorvaneIngressCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& uid, Scope s) const;
};

// Cluster-wide: no team, no namespace.
struct IngressPresets {
  Client* c;
  tarnwell::Listing<tarnwellapi::IngressPreset> List(const Context& ctx) const;
  Expected<tarnwellapi::IngressPreset> Get(const Context& ctx, const std::string& uid) const;
  Expected<tarnwellapi::IngressPreset> Create(const Context& ctx, const tarnwellapi::IngressPresetSpec& spec) const;
  // Sends the complete spec; members of the stored preset are not merged in by the client.
  Expected<tarnwellapi::IngressPreset> Replace(const Context& ctx, const std::string& uid,
                                               const tarnwellapi::IngressPresetSpec& spec) const;
  Status Delete(const Context& ctx, const std::string& uid) const;
};

// Presets pass through as raw JSON text, whatever their kind.
using StoredPreset = tarnwellapi::ObjectResponseConfigurationPresetAnnotated_Data;
using PresetOverrides = decltype(tarnwellapi::ConfigurationPresetResolveRequest::Overrides);
using PresetSizeName = decltype(tarnwellapi::ConfigurationPresetResolveRequest::SizePreset);

// Create and Replace carry a team, the client's when the argument is empty. List, Get, Delete and
// Resolve send none.
struct ConfigurationPresets {
  Client* c;
  // An empty kind lists presets of every kind; other text is sent as it is. The listing can be
  // walked once.
  tarnwell::Listing<StoredPreset> List(const Context& ctx, const std::string& kind) const;
  Expected<StoredPreset> Get(const Context& ctx, const std::string& uid) const;
  Expected<StoredPreset> Create(const Context& ctx, const tarnwellapi::ConfigurationPresetCreateBody& body,
                                const std::string& team) const;
  Expected<StoredPreset> Replace(const Context& ctx, const std::string& uid,
                                 const tarnwellapi::ConfigurationPresetReplaceBody& body,
                                 const std::string& team) const;
  Status Delete(const Context& ctx, const std::string& uid) const;
  // Passing nullopt leaves that member out of the request, so two of them send {}.
  Expected<tarnwellapi::ConfigurationPresetResolveResponse> Resolve(const Context& ctx, const std::string& uid,
                                                                    PresetOverrides overrides,
                                                                    PresetSizeName sizePreset) const;
};

// No request carries a team: size presets belong to no team.
struct SizePresets {
  Client* c;
  // An empty workload sets no filter; "slurm-compute" is sent as workload=slurm-compute.
  tarnwell::Listing<tarnwellapi::SizePreset> List(const Context& ctx, const std::string& workload) const;
  Expected<tarnwellapi::SizePreset> Get(const Context& ctx, const std::string& uid) const;
  Expected<tarnwellapi::SizePreset> Create(const Context& ctx, const tarnwellapi::SizePresetSpec& spec) const;
  Expected<tarnwellapi::SizePreset> Replace(const Context& ctx, const std::string& uid,
                                            const tarnwellapi::SizePresetSpec& spec) const;
  Status Delete(const Context& ctx, const std::string& uid) const;
};

// Keeps the address of c. The non-const reference refuses a temporary client, but nothing stops a
// handle from outliving a named one. The functions below work alike.
inline Namespaces NewNamespaces(Client& c) { return {&c}; }
inline Kubeflow NewKubeflow(Client& c) { return {&c}; }
inline CorvaneIngresses NewCorvaneIngresses(Client& c) { return {&c}; }
inline IngressPresets NewIngressPresets(Client& c) { return {&c}; }
inline ConfigurationPresets NewConfigurationPresets(Client& c) { return {&c}; }
inline SizePresets NewSizePresets(Client& c) { return {&c}; }

}  // namespace zrk::platform
