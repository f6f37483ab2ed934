/*
 * Turns each Kueue read into one call on the shared client. A method fills the parameter struct of
 * its operation, then hands it on in one of two ways: Data unwraps the answer of a single read
 * into an Expected, and ListAll wraps a paged operation, named by a member pointer, as a Listing.
 * Nothing is kept between calls, so the methods are const and differ only in operation, filters
 * and path arguments.
 */
#include "sdk/kueue/kueue.hpp"

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/kueue.hpp"

namespace zrk::kueue {

namespace api = tarnwellapi;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;

Expected<api::KueueSystemStatus> Kueue::Status(const Context& ctx) const {
  api::KueueGetSystemStatusParams p;
  return Data<api::KueueSystemStatus>(c->KueueGetSystemStatusWithResponse(ctx, &p));
}

tarnwell::Listing<api::ClusterQueueResponse> Kueue::ClusterQueues(const Context& ctx, ClusterQueueListOptions o) const {
  api::KueueListClusterQueuesParams p;
  // nonEmpty keeps an empty filter out of the query: with Cohort "c" and Status "" the first page
  // is asked for with "cohort=c&page=1" and no status key.
  p.Cohort = nonEmpty(o.Cohort);
  p.Status = nonEmpty(o.Status);
  return ListAll<api::ClusterQueueResponse>(ctx, *c, &Client::KueueListClusterQueuesEachWithResponse, std::move(p));
}

tarnwell::Listing<api::LocalQueueResponse> Kueue::LocalQueues(const Context& ctx, LocalQueueListOptions o) const {
  api::KueueListAllLocalQueuesParams p;
  // Here the namespace is a filter in the query, so it may be left empty to list the queues
  // without naming one.
  p.ClusterQueue = nonEmpty(o.ClusterQueue);
  p.Namespace = nonEmpty(o.Namespace);
  return ListAll<api::LocalQueueResponse>(ctx, *c, &Client::KueueListAllLocalQueuesEachWithResponse, std::move(p));
}

tarnwell::Listing<api::LocalQueueResponse> Kueue::NamespaceLocalQueues(const Context& ctx,
                                                                       const std::string& ns) const {
  // The namespace follows the parameters because it is a path argument, not a filter; the
  // parameter struct goes in with nothing set.
  return ListAll<api::LocalQueueResponse>(ctx, *c, &Client::KueueListLocalQueuesEachWithResponse,
                                          api::KueueListLocalQueuesParams{}, ns);
}

tarnwell::Listing<api::WorkloadResponse> Kueue::Workloads(const Context& ctx, const std::string& ns,
                                                          const std::string& state) const {
  api::KueueListNamespacedWorkloadsParams p;
  p.State = nonEmpty(state);
  return ListAll<api::WorkloadResponse>(ctx, *c, &Client::KueueListNamespacedWorkloadsEachWithResponse, std::move(p),
                                        ns);
}

Expected<api::WorkloadResponse> Kueue::Workload(const Context& ctx, const std::string& ns,
                                                const std::string& name) const {
  api::KueueGetWorkloadParams p;
  // Namespace comes before name, here and in the two lists below. Both are strings, so a swap
  // would compile and ask for a different path.
  return Data<api::WorkloadResponse>(c->KueueGetWorkloadWithResponse(ctx, ns, name, &p));
}

tarnwell::Listing<api::WorkloadPodInfo> Kueue::WorkloadPods(const Context& ctx, const std::string& ns,
                                                            const std::string& name) const {
  return ListAll<api::WorkloadPodInfo>(ctx, *c, &Client::KueueGetWorkloadPodsEachWithResponse,
                                       api::KueueGetWorkloadPodsParams{}, ns, name);
}

tarnwell::Listing<api::KueueEvent> Kueue::WorkloadEvents(const Context& ctx, const std::string& ns,
                                                         const std::string& name) const {
  return ListAll<api::KueueEvent>(ctx, *c, &Client::KueueGetWorkloadEventsEachWithResponse,
                                  api::KueueGetWorkloadEventsParams{}, ns, name);
}

}  // namespace zrk::kueue
