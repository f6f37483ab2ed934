#include "sdk/kueue/kueue.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/kueue.hpp"

namespace zrk::kueue {

namespace api = tarnwellapi;
using tarnwell::collect;
using tarnwell::Data;
using tarnwell::nonEmpty;

namespace {

// Walks a list whose params record is built once; each page only sets page.
template <class T, class P, class Send>
Expected<std::vector<T>> walk(const Context& ctx, P p, Send send) {
  return collect<T>(ctx, [&](const Context& cx, std::int64_t page) {
    p.Page = page;
    return tarnwell::List<T>(send(cx, &p));
  });
}

}  // namespace

Expected<api::KueueSystemStatus> Kueue::Status(const Context& ctx) const {
  api::KueueGetSystemStatusParams p;
  return Data<api::KueueSystemStatus>(c->KueueGetSystemStatusWithResponse(ctx, &p));
}

Expected<std::vector<api::ClusterQueueResponse>> Kueue::ClusterQueues(const Context& ctx,
                                                                      ClusterQueueListOptions o) const {
  api::KueueListClusterQueuesParams p;
  p.Cohort = nonEmpty(o.Cohort);
  p.Status = nonEmpty(o.Status);
  return walk<api::ClusterQueueResponse>(ctx, p, [&](const Context& cx, const api::KueueListClusterQueuesParams* q) {
    return c->KueueListClusterQueuesWithResponse(cx, q);
  });
}

Expected<std::vector<api::LocalQueueResponse>> Kueue::LocalQueues(const Context& ctx, LocalQueueListOptions o) const {
  api::KueueListAllLocalQueuesParams p;
  p.ClusterQueue = nonEmpty(o.ClusterQueue);
  p.Namespace = nonEmpty(o.Namespace);
  return walk<api::LocalQueueResponse>(ctx, p, [&](const Context& cx, const api::KueueListAllLocalQueuesParams* q) {
    return c->KueueListAllLocalQueuesWithResponse(cx, q);
  });
}

Expected<std::vector<api::LocalQueueResponse>> Kueue::NamespaceLocalQueues(const Context& ctx,
                                                                           const std::string& ns) const {
  return walk<api::LocalQueueResponse>(ctx, api::KueueListLocalQueuesParams{},
                                       [&](const Context& cx, const api::KueueListLocalQueuesParams* q) {
                                         return c->KueueListLocalQueuesWithResponse(cx, ns, q);
                                       });
}

Expected<std::vector<api::WorkloadResponse>> Kueue::Workloads(const Context& ctx, const std::string& ns,
                                                              const std::string& state) const {
  api::KueueListNamespacedWorkloadsParams p;
  p.State = nonEmpty(state);
  return walk<api::WorkloadResponse>(ctx, p, [&](const Context& cx, const api::KueueListNamespacedWorkloadsParams* q) {
    return c->KueueListNamespacedWorkloadsWithResponse(cx, ns, q);
  });
}

Expected<api::WorkloadResponse> Kueue::Workload(const Context& ctx, const std::string& ns,
                                                const std::string& name) const {
  api::KueueGetWorkloadParams p;
  return Data<api::WorkloadResponse>(c->KueueGetWorkloadWithResponse(ctx, ns, name, &p));
}

Expected<std::vector<api::WorkloadPodInfo>> Kueue::WorkloadPods(const Context& ctx, const std::string& ns,
                                                                const std::string& name) const {
  return walk<api::WorkloadPodInfo>(ctx, api::KueueGetWorkloadPodsParams{},
                                    [&](const Context& cx, const api::KueueGetWorkloadPodsParams* q) {
                                      return c->KueueGetWorkloadPodsWithResponse(cx, ns, name, q);
                                    });
}

Expected<std::vector<api::KueueEvent>> Kueue::WorkloadEvents(const Context& ctx, const std::string& ns,
                                                             const std::string& name) const {
  return walk<api::KueueEvent>(ctx, api::KueueGetWorkloadEventsParams{},
                               [&](const Context& cx, const api::KueueGetWorkloadEventsParams* q) {
                                 return c->KueueGetWorkloadEventsWithResponse(cx, ns, name, q);
                               });
}

}  // namespace zrk::kueue
