/*
 * Turns calls on small service handles into requests of the cluster client. A typical method fills
 * a params struct, calls the matching WithResponse method through the handle's client pointer and
 * hands the result to a helper: Data unwraps the payload, Succeeded also checks the success flag
 * in it, and Check yields only a Status. List methods return a Listing, which the caller walks
 * item by item or collects whole. Whether a team or namespace reaches the query depends on how the
 * params are built: through Scoped, through Teamed, or with neither.
 */
#include "sdk/platform/platform.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::platform {

namespace api = tarnwellapi;
using tarnwell::Check;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;
using tarnwell::onlyTrue;
using tarnwell::Scoped;
using tarnwell::Succeeded;
using tarnwell::Teamed;

// ---- namespaces ----

tarnwell::Listing<api::NamespaceResponse> Namespaces::List(const Context& ctx, NamespaceListOptions o) const {
  api::NamespaceListParams p;
  // An empty selector is left out of the query; "x=y" goes out as label_selector=x%3Dy.
  p.LabelSelector = nonEmpty(o.LabelSelector);
  // A false flag is left out rather than sent as managed_only=false.
  p.ManagedOnly = onlyTrue(o.ManagedOnly);
  // The listing takes over the params because it repeats them for each page: the same selector
  // goes out with page=1 and again with page=2.
  return ListAll<api::NamespaceResponse>(ctx, *c, &Client::NamespaceListEachWithResponse, std::move(p));
}

Expected<api::NamespaceResponse> Namespaces::Get(const Context& ctx, const std::string& name) const {
  api::NamespaceGetParams p;
  return Data<api::NamespaceResponse>(c->NamespaceGetWithResponse(ctx, name, &p));
}

Expected<api::NamespaceResponse> Namespaces::Create(const Context& ctx, const api::CreateNamespaceRequest& req) const {
  api::NamespaceCreateParams p;
  return Data<api::NamespaceResponse>(c->NamespaceCreateWithResponse(ctx, &p, req));
}

Expected<api::DeployResponse> Namespaces::Delete(const Context& ctx, const std::string& name, bool force) const {
  api::NamespaceForceDeleteParams p;
  // Sends force=true or nothing at all, so an unforced deletion has no query.
  p.Force = onlyTrue(force);
  // An answer with HTTP 200 can still say success:false, so the flag in the body is checked too
  // and the given text starts the error message.
  return Succeeded(Data<api::DeployResponse>(c->NamespaceForceDeleteWithResponse(ctx, name, &p)),
                   "namespace deletion failed");
}

// ---- Kubeflow ----

Expected<api::KubeflowStatusResponse> Kubeflow::Status(const Context& ctx) const {
  return Data<api::KubeflowStatusResponse>(c->KubeflowGetStatusWithResponse(ctx));
}

Expected<api::DeployResponse> Kubeflow::Deploy(const Context& ctx, KubeflowSettings settings) const {
  api::KubeflowDeployRequest req;
  req.Settings = std::move(settings);
  // Engages the optional so that the body is {"settings":{}} when the caller gave none. Settings
  // the caller did give are left as they are.
  if (!req.Settings) req.Settings.emplace();
  // Data must run first, since Succeeded reads the decoded answer. With success:false and the
  // message "already deployed" the error reads "Kubeflow deployment failed: already deployed".
  return Succeeded(Data<api::DeployResponse>(c->KubeflowDeployWithResponse(ctx, req)), "Kubeflow deployment failed");
}

Expected<api::DeployResponse> Kubeflow::Remove(const Context& ctx) const {
  api::KubeflowRemoveRequest req;
  // Removal has no settings to pass on, yet the DELETE request still carries the body
  // {"settings":{}}.
  req.Settings.emplace();
  return Succeeded(Data<api::DeployResponse>(c->KubeflowRemoveWithResponse(ctx, req)), "Kubeflow removal failed");
}

// ---- ingresses ----

tarnwell::Listing<api::CorvaneIngressResponse> CorvaneIngresses::List(const Context& ctx, IngressListOptions o) const {
  // The options derive from Scope and so can be passed whole. An empty team falls back to the
  // client's: default options on a client of team t1 send team=t1, and with no client team there
  // is no query.
  auto p = Scoped<api::CorvaneIngressListCorvaneIngressesParams>(*c, o);
  // This does not clear the namespace: with ns1 given as well, both namespace=ns1 and
  // all_namespaces=true are sent.
  p.AllNamespaces = onlyTrue(o.AllNamespaces);
  p.Preset = nonEmpty(o.Preset);
  // The closure copies the client pointer and the params, so it does not refer to this method's
  // locals. The client itself is not copied and must outlive the listing.
  return tarnwell::OneAnswer<api::CorvaneIngressResponse>(
      ctx, [c = c, p](const Context& cx, json::FunctionRef<Status(api::CorvaneIngressResponse&)> each) mutable {
        // The pagination part of the answer is not followed: has_more:true still means one
        // request. An answer without data or without items gives an empty list, not an error.
        return tarnwell::ItemsOf<api::CorvaneIngressResponse>(
            c->CorvaneIngressListCorvaneIngressesEachWithResponse(cx, &p, each), each);
      });
}

Expected<api::CorvaneIngressResponse> CorvaneIngresses::Get(const Context& ctx, const std::string& uid, Scope s) const {
  // A team in the scope wins over the client's: team a on a client of team b sends team=a.
  auto p = Scoped<api::CorvaneIngressGetParams>(*c, s);
  return Data<api::CorvaneIngressResponse>(c->CorvaneIngressGetWithResponse(ctx, uid, &p));
}

Expected<api::CorvaneIngressResponse> CorvaneIngresses::Create(const Context& ctx, Scope s,
                                                               const api::CorvaneIngressCreateRequest& req) const {
  // With namespace ns1 and no team in the scope, a client of team b sends namespace=ns1&team=b.
  auto p = Scoped<api::CorvaneIngressCreateParams>(*c, s);
  return Data<api::CorvaneIngressResponse>(c->CorvaneIngressCreateWithResponse(ctx, &p, req));
}

Status CorvaneIngresses::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::CorvaneIngressDeleteParams>(*c, s);
  // Only a Status comes back, as the answer may be a 204 with no body to decode.
  return Check(c->CorvaneIngressDeleteWithResponse(ctx, uid, &p));
}

tarnwell::Listing<api::IngressPreset> IngressPresets::List(const Context& ctx) const {
  return tarnwell::OneAnswer<api::IngressPreset>(
      ctx, [c = c](const Context& cx, json::FunctionRef<Status(api::IngressPreset&)> each) {
        // The params can be built inside the callback because nothing from the caller goes into
        // them; the client's team is not sent either.
        api::CorvaneIngressPresetListIngressPresetsParams p;
        return tarnwell::ItemsOf<api::IngressPreset>(
            c->CorvaneIngressPresetListIngressPresetsEachWithResponse(cx, &p, each), each);
      });
}

Expected<api::IngressPreset> IngressPresets::Get(const Context& ctx, const std::string& uid) const {
  api::CorvaneIngressPresetGetIngressPresetParams p;
  return Data<api::IngressPreset>(c->CorvaneIngressPresetGetIngressPresetWithResponse(ctx, uid, &p));
}

Expected<api::IngressPreset> IngressPresets::Create(const Context& ctx, const api::IngressPresetSpec& spec) const {
  api::CorvaneIngressPresetCreateIngressPresetParams p;
  return Data<api::IngressPreset>(c->CorvaneIngressPresetCreateIngressPresetWithResponse(ctx, &p, spec));
}

Expected<api::IngressPreset> IngressPresets::Replace(const Context& ctx, const std::string& uid,
                                                     const api::IngressPresetSpec& spec) const {
  api::CorvaneIngressPresetReplaceIngressPresetParams p;
  // Sent as a PUT with the whole spec. Nothing is read or merged here, so the caller has to supply
  // the complete preset.
  return Data<api::IngressPreset>(c->CorvaneIngressPresetReplaceIngressPresetWithResponse(ctx, uid, &p, spec));
}

Status IngressPresets::Delete(const Context& ctx, const std::string& uid) const {
  api::CorvaneIngressPresetDeleteIngressPresetParams p;
  return Check(c->CorvaneIngressPresetDeleteIngressPresetWithResponse(ctx, uid, &p));
}

// ---- configuration presets ----

tarnwell::Listing<StoredPreset> ConfigurationPresets::List(const Context& ctx, const std::string& kind) const {
  api::ConfigurationPresetListParams p;
  // The kind is not checked against known ones: "unknown-kind" goes out as kind=unknown-kind. An
  // empty kind sets no filter.
  if (!kind.empty()) p.Kind = api::ConfigurationPresetListParamsKind(kind);
  // Each item keeps its own JSON text, whatever preset kind it is: a page's
  // one-of is the stored preset's.
  auto items = ListAll<api::ListResponse3D0B2B65_Data_Item>(ctx, *c, &Client::ConfigurationPresetListEachWithResponse,
                                                            std::move(p));
  // Wraps the item listing in one that hands out StoredPreset. The inner listing is moved into the
  // closure and moved from again when the closure runs, hence mutable; one pass uses it up.
  return tarnwell::Listing<StoredPreset>(
      [items = std::move(items)](json::FunctionRef<Status(StoredPreset&)> each) mutable -> Status {
        return std::move(items).Each([&](api::ListResponse3D0B2B65_Data_Item& item) -> Status {
          // This preset lives only for one call of `each`, so a callback that keeps it must copy
          // or move it. The text is moved out of the item without being parsed.
          StoredPreset preset;
          preset.union_ = std::move(item.union_);
          // The callback's status goes back to the inner listing, so an error raised by the caller
          // is not lost.
          return each(preset);
        });
      });
}

Expected<StoredPreset> ConfigurationPresets::Get(const Context& ctx, const std::string& uid) const {
  api::ConfigurationPresetGetParams p;
  return Data<StoredPreset>(c->ConfigurationPresetGetWithResponse(ctx, uid, &p));
}

Expected<StoredPreset> ConfigurationPresets::Create(const Context& ctx, const api::ConfigurationPresetCreateBody& body,
                                                    const std::string& team) const {
  // An empty team falls back to the client's, giving for example team=t1. With neither set, the
  // request has no query.
  auto p = Teamed<api::ConfigurationPresetCreateParams>(*c, team);
  // A body that holds nothing is sent as the JSON value null, not rejected here.
  return Data<StoredPreset>(c->ConfigurationPresetCreateWithResponse(ctx, &p, body));
}

Expected<StoredPreset> ConfigurationPresets::Replace(const Context& ctx, const std::string& uid,
                                                     const api::ConfigurationPresetReplaceBody& body,
                                                     const std::string& team) const {
  // Replace carries a team as Create does, while Get and Delete go by uid alone.
  auto p = Teamed<api::ConfigurationPresetReplaceParams>(*c, team);
  return Data<StoredPreset>(c->ConfigurationPresetReplaceWithResponse(ctx, uid, &p, body));
}

Status ConfigurationPresets::Delete(const Context& ctx, const std::string& uid) const {
  api::ConfigurationPresetDeleteParams p;
  return Check(c->ConfigurationPresetDeleteWithResponse(ctx, uid, &p));
}

Expected<api::ConfigurationPresetResolveResponse> ConfigurationPresets::Resolve(const Context& ctx,
                                                                                const std::string& uid,
                                                                                PresetOverrides overrides,
                                                                                PresetSizeName sizePreset) const {
  api::ConfigurationPresetResolveParams p;
  api::ConfigurationPresetResolveRequest req;
  // An absent argument stays out of the body: two absent ones send {}, and a size alone sends
  // {"size_preset":"small"}.
  req.Overrides = std::move(overrides);
  req.SizePreset = std::move(sizePreset);
  return Data<api::ConfigurationPresetResolveResponse>(c->ConfigurationPresetResolveWithResponse(ctx, uid, &p, req));
}

// ---- size presets ----

tarnwell::Listing<api::SizePreset> SizePresets::List(const Context& ctx, const std::string& workload) const {
  api::SizePresetListParams p;
  // As with preset kinds, the text is passed on unchecked and an empty one sets no filter.
  if (!workload.empty()) p.Workload = api::SizePresetListParamsWorkload(workload);
  return ListAll<api::SizePreset>(ctx, *c, &Client::SizePresetListEachWithResponse, std::move(p));
}

Expected<api::SizePreset> SizePresets::Get(const Context& ctx, const std::string& uid) const {
  api::SizePresetGetParams p;
  return Data<api::SizePreset>(c->SizePresetGetWithResponse(ctx, uid, &p));
}

Expected<api::SizePreset> SizePresets::Create(const Context& ctx, const api::SizePresetSpec& spec) const {
  // Null params mean no query, even on a client that has a team.
  return Data<api::SizePreset>(c->SizePresetCreateWithResponse(ctx, nullptr, spec));
}

Expected<api::SizePreset> SizePresets::Replace(const Context& ctx, const std::string& uid,
                                               const api::SizePresetSpec& spec) const {
  // The whole spec is sent, again with null params and so without a team.
  return Data<api::SizePreset>(c->SizePresetReplaceWithResponse(ctx, uid, nullptr, spec));
}

Status SizePresets::Delete(const Context& ctx, const std::string& uid) const {
  api::SizePresetDeleteParams p;
  return Check(c->SizePresetDeleteWithResponse(ctx, uid, &p));
}

}  // namespace zrk::platform
