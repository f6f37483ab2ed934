// The Kueue area of the generated client: the rules this area adds to those
// the cluster area already proves.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/kueue.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;
using testing::RoundTrip;

// These builders take no params record, so there is no access token that could become a cookie. A
// deploy record with nothing set still produces a body, the two characters {}, and with it the
// JSON content type.
TEST(KueueRequest, InstallationOperationsTakeNoRecordAndNoCookie) {
  auto deploy = NewKueueDeployRequest(kServer, KueueDeployRequest{});
  ASSERT_TRUE(deploy) << deploy.error().Text();
  EXPECT_EQ(deploy->method, "POST");
  EXPECT_EQ(deploy->url, kServer + "kueue");
  EXPECT_EQ(deploy->body, "{}");
  EXPECT_EQ(deploy->headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(deploy->headers.Has("Cookie"));

  KueueRemoveRequest remove;
  // Setting the member to an empty map makes it present, so it is written as "settings":{}. Left
  // unset, it would not appear in the body.
  remove.Settings = std::map<std::string, json::Any>{};
  auto del = NewKueueRemoveRequest(kServer, remove);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->method, "DELETE");
  EXPECT_EQ(del->body, R"({"settings":{}})");
  // The builder that takes a ready body does no encoding: the text goes out without JSON quotes
  // and under the caller's own content type, while method and path stay those of the typed
  // builder.
  auto raw = NewKueueRemoveRequestWithBody(kServer, "text/plain", "as is");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->method, "DELETE");
  EXPECT_EQ(raw->body, "as is");
  EXPECT_EQ(raw->headers.Get("Content-Type"), "text/plain");

  auto status = NewKueueGetLifecycleStatusRequest(kServer);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->url, kServer + "kueue");
  // The body is tested for absence, which is different from an empty text or {}. A builder that
  // encoded an empty record here would fail this line.
  EXPECT_FALSE(status->body);
  EXPECT_FALSE(status->headers.Has("Cookie"));

  // A record that holds only the cookie adds no query.
  KueueGetSystemStatusParams sys;
  sys.AccessToken = "tok";
  auto s = NewKueueGetSystemStatusRequest(kServer, &sys);
  ASSERT_TRUE(s);
  // The whole URL is compared, so even a lone trailing question mark would show up. The token must
  // appear in the Cookie header only.
  EXPECT_EQ(s->url, kServer + "kueue/status");
  EXPECT_EQ(s->headers.Get("Cookie"), "access_token=tok");
}

TEST(KueueRequest, QueryNamesKeepTheirCaseAndOrder) {
  // The members are assigned in a different order from the one expected in the URL, so the order
  // can come only from the builder. Team is set first here, for example, and leaves last as
  // team=t.
  KueueListWorkloadsParams all;
  all.Team = "t";
  all.OwnerName = "j1";
  all.OwnerKind = "Job";
  all.Namespace = "n";
  all.LocalQueue = "lq";
  all.ClusterQueue = "cq";
  all.State = "pending";
  all.PageSize = 2;
  all.Page = 1;
  all.Sort = "s";
  KueueListAllLocalQueuesParams lq;
  lq.ClusterQueue = "cq1";
  lq.Page = 1;
  KueueListLocalQueuesParams ns;
  ns.Cursor = "c";
  ns.Sort = "name";
  ns.Page = 3;
  KueueListClusterQueuePendingWorkloadsParams pending;
  pending.Page = 2;
  pending.Limit = 10;
  KueueGetMetricsResourceUsageParams usage;
  usage.Start = "now-1h";
  // The slash in a query value has to be escaped, giving nvidia.com%2Fgpu, while the dot, and the
  // hyphen in now-1h, pass through unchanged.
  usage.Resource = "nvidia.com/gpu";
  usage.ClusterQueue = "cq";
  KueueGetWorkloadEventsParams events;
  events.Cursor = "c";
  events.Sort = "s";
  KueueDeleteResourceFlavorParams force;
  // A flag set to false must be told apart from one that is not set: this record yields
  // ?force=false, while the null record given to the cluster queue delete below yields no query.
  force.Force = false;
  KueueListEventsParams ev;
  ev.Limit = 5;
  ev.Name = "w";
  // The requests are built while the array is being initialised, so the records above must be
  // complete before this point. A builder's failure is stored in req and reported only by the
  // loop.
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string want;
  } cases[] = {
      {"workloads", NewKueueListWorkloadsRequest(kServer, &all),
       "kueue/workloads?state=pending&clusterQueue=cq&localQueue=lq&namespace=n&ownerKind=Job&ownerName=j1&page=1"
       "&page_size=2&sort=s&team=t"},
      {"local queues", NewKueueListAllLocalQueuesRequest(kServer, &lq), "kueue/local-queues?clusterQueue=cq1&page=1"},
      {"namespaced local queues", NewKueueListLocalQueuesRequest(kServer, "team-a", &ns),
       "kueue/namespaces/team-a/local-queues?page=3&sort=name&cursor=c"},
      {"pending", NewKueueListClusterQueuePendingWorkloadsRequest(kServer, "cq", &pending),
       "kueue/cluster-queues/cq/pending-workloads?limit=10&page=2"},
      {"usage", NewKueueGetMetricsResourceUsageRequest(kServer, &usage),
       "kueue/metrics/resource-usage?clusterQueue=cq&resource=nvidia.com%2Fgpu&start=now-1h"},
      {"events", NewKueueGetWorkloadEventsRequest(kServer, "n", "w/1", &events),
       "kueue/namespaces/n/workloads/w%2F1/events?sort=s&cursor=c"},
      {"force false", NewKueueDeleteResourceFlavorRequest(kServer, "f", &force),
       "kueue/resource-flavors/f?force=false"},
      {"force unset", NewKueueDeleteClusterQueueRequest(kServer, "q1", nullptr), "kueue/cluster-queues/q1"},
      {"cluster events", NewKueueListEventsRequest(kServer, &ev), "kueue/events?name=w&limit=5"},
  };
  for (auto& c : cases) {
    // The check has to come before the dereference on the next line. The text after << is
    // evaluated only when the assertion fails, so error() is not called on a request that was
    // built.
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    // Names are mixed in style, such as clusterQueue beside page_size, and are compared exactly.
    // Path segments are escaped too: workload w/1 becomes w%2F1 and so stays one segment.
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
  }
}

// A float widened to double before printing would show its rounding error: 0.95f would come out
// near 0.94999998807907. The text must be the shortest one that reads back as the same float, and
// a whole value has no decimal point, so 1.0f gives 1.
TEST(KueueRequest, QuantileIsTheShortestSinglePrecisionText) {
  struct Case {
    float q;
    std::string text;
  } cases[] = {{0.95f, "0.95"}, {0.5f, "0.5"}, {1.0f, "1"}, {0.1f, "0.1"}, {0.999f, "0.999"}};
  for (auto& c : cases) {
    // A fresh record for each case keeps a quantile from carrying over. Start is assigned first
    // but leaves second, again showing that the builder sets the order.
    KueueGetMetricsAdmissionLatencyParams p;
    p.Start = "s";
    p.Quantile = c.q;
    auto r = NewKueueGetMetricsAdmissionLatencyRequest(kServer, &p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, kServer + "kueue/metrics/admission-latency?quantile=" + c.text + "&start=s");
  }
}

TEST(KueueRequest, PlacementHeadroomAlwaysSendsTheTeam) {
  // The team is a required member, so a record in which it was not set still sends team_id, with
  // the default identifier of zeros. Callers who pass a record have to fill it in themselves.
  KueueGetPlacementHeadroomParams unset;
  auto r = NewKueueGetPlacementHeadroomRequest(kServer, &unset);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "kueue/placement/headroom?team_id=00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(r->headers.Has("Cookie"));

  // The identifier is parsed from capitals and written in lower case, so 0A1B2C3D arrives in the
  // URL as 0a1b2c3d. Comparing it with the caller's original text would therefore fail.
  auto id = Uuid::Parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  ASSERT_TRUE(id);
  KueueGetPlacementHeadroomParams team;
  team.TeamID = *id;
  team.AccessToken = "tok";
  r = NewKueueGetPlacementHeadroomRequest(kServer, &team);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "kueue/placement/headroom?team_id=0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");

  // The required member depends on the record being there: a null record sends no query at all,
  // whereas the default record above sends team_id.
  r = NewKueueGetPlacementHeadroomRequest(kServer, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "kueue/placement/headroom");
}

TEST(KueueRequest, BodiesByPresence) {
  // Required members are written whatever they hold, optional ones only once set. Value is not
  // assigned here, yet the body carries "value":0 because a create record requires it.
  WorkloadPriorityClassCreateRequest pc;
  pc.Name = "high";
  WorkloadPriorityClassUpdateRequest zero;
  // In the update record the value is optional, so an explicit zero must survive as {"value":0},
  // while the untouched record in the table encodes to {}. Dropping zeros would make a change to 0
  // impossible to send.
  zero.Value = 0;
  ResourceFlavorCreateRequest flavor;
  flavor.Name = "gpu";
  flavor.NodeLabels = std::map<std::string, std::string>{};
  ResourceFlavorUpdateRequest taints;
  // The list holds one default taint, which shows that the rule applies inside nested records: its
  // required texts are written empty, as {"effect":"","key":""}, and its unset members are left
  // out.
  taints.NodeTaints = std::vector<NodeTaint>{NodeTaint{}};
  ClusterQueueCreateRequest cq;
  cq.Name = "q";
  cq.ResourceGroups = std::vector<ResourceGroupSpec>{};
  ClusterQueueUpdateRequest quota;
  ResourceGroupSpec group;
  // The group is filled before it is copied into the quota's list below; a later change to the
  // local variable would not reach the encoded record.
  group.Flavors = std::vector<FlavorQuota>{FlavorQuota{}};
  quota.ResourceGroups = std::vector<ResourceGroupSpec>{group};
  quota.FairSharingWeight = "0.5";
  WorkloadActionRequest reason;
  reason.Reason = "r";
  // The copy is taken once the reason is set, so it carries both members, while the original keeps
  // only the reason. The message is set to an empty text, which counts as present.
  WorkloadActionRequest both = reason;
  both.Message = "";
  QueueActionRequest drain;
  drain.Drain = false;
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"priority class", json::Encode(pc), R"({"name":"high","value":0})"},
      {"priority class change", json::Encode(zero), R"({"value":0})"},
      {"empty change", json::Encode(WorkloadPriorityClassUpdateRequest{}), "{}"},
      {"flavour", json::Encode(flavor), R"({"name":"gpu","node_labels":{}})"},
      {"taint", json::Encode(taints), R"({"node_taints":[{"effect":"","key":""}]})"},
      {"cluster queue", json::Encode(cq), R"({"name":"q","resource_groups":[]})"},
      {"quota", json::Encode(quota),
       R"({"fair_sharing_weight":"0.5","resource_groups":[{"flavors":[{"flavor":""}]}]})"},
      {"local queue", json::Encode(LocalQueueCreateRequest{}), R"({"cluster_queue":"","name":""})"},
      {"reason", json::Encode(reason), R"({"reason":"r"})"},
      {"message first", json::Encode(both), R"({"message":"","reason":"r"})"},
      {"drain false", json::Encode(drain), R"({"drain":false})"},
  };
  // The texts were already encoded when the table was built. EXPECT lets the remaining cases run
  // after a mismatch, and the name tells which one failed.
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The null pointer stands for the params record and the last argument is the body. An action
  // record with nothing set still sends {} with its content type, unlike the delete below, which
  // sends neither.
  auto stop = NewKueueStopLocalQueueRequest(kServer, "team-a", "lq", nullptr, QueueActionRequest{});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->url, kServer + "kueue/namespaces/team-a/local-queues/lq/actions/stop");
  EXPECT_EQ(stop->body, "{}");
  EXPECT_EQ(stop->headers.Get("Content-Type"), "application/json");
  auto del = NewKueueDeleteWorkloadRequest(kServer, "n", "w", nullptr);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->method, "DELETE");
  EXPECT_FALSE(del->body);
  EXPECT_FALSE(del->headers.Has("Content-Type"));
}

// This body has the shape that the delete parsers decode under 422; the message "m" is what
// ExpectDeleteShape looks for afterwards.
const char* kValidation = R"({"detail":[{"loc":["path","name"],"msg":"m","type":"t"}]})";
const char* kNotFound = R"({"error":{"code":"not_found","message":"gone","status":404}})";

// One check serves all the delete parsers: R is deduced from the function pointer and must offer
// GetJSON422, JSON422, GetBody and StatusCode. The function returns void because ASSERT leaves by
// a plain return. A failure therefore ends only this call, and the calling test goes on with its
// next parser.
template <class R>
void ExpectDeleteShape(const std::string& name, Expected<R> (*parse)(http::Response)) {
  // An empty body under 204 must not be treated as broken JSON: parsing succeeds and there is
  // simply nothing decoded.
  auto gone = parse(Reply(204, ""));
  ASSERT_TRUE(gone) << name;
  EXPECT_FALSE(gone->GetJSON422()) << name;
  EXPECT_EQ(gone->StatusCode(), 204);
  // A 404 envelope is not declared: it stays in the body only.
  auto missing = parse(Reply(404, kNotFound));
  // A status without a declared type is not a parse failure. The caller gets a valid result and
  // has to look at the status code and the raw body to learn what went wrong.
  ASSERT_TRUE(missing) << name;
  EXPECT_FALSE(missing->GetJSON422()) << name;
  EXPECT_EQ(missing->GetBody(), kNotFound);
  auto invalid = parse(Reply(422, kValidation));
  ASSERT_TRUE(invalid) << name;
  // GetJSON422 gives a pointer that can be null, so it is asserted before JSON422 is dereferenced,
  // and the optional Detail before at(0).
  ASSERT_TRUE(invalid->GetJSON422()) << name;
  ASSERT_TRUE(invalid->JSON422->Detail);
  EXPECT_EQ(invalid->JSON422->Detail->at(0).Msg, "m");
  // Any other content type decodes nothing.
  auto text = parse(Reply(422, kValidation, "text/plain"));
  ASSERT_TRUE(text);
  // Status and bytes equal those of the case before; only the content type differs. This shows
  // that both the status and a JSON content type are needed before anything is decoded.
  EXPECT_FALSE(text->GetJSON422()) << name;
}

TEST(KueueResponse, DeletesAnswerNoContentAndDecodeOnlyAValidationError) {
  ExpectDeleteShape("cluster queue", &ParseKueueDeleteClusterQueueHTTPResponse);
  ExpectDeleteShape("local queue", &ParseKueueDeleteLocalQueueHTTPResponse);
  ExpectDeleteShape("workload", &ParseKueueDeleteWorkloadHTTPResponse);
  ExpectDeleteShape("flavour", &ParseKueueDeleteResourceFlavorHTTPResponse);
  ExpectDeleteShape("priority class", &ParseKueueDeleteWorkloadPriorityClassHTTPResponse);
}

TEST(KueueResponse, InstallationAndActionsAnswer200) {
  // Deploy and remove answer with the same envelope, so one text serves both parsers.
  const char* deployed = R"({"data":{"message":"ok","success":true},"object":"kueue"})";
  auto d = ParseKueueDeployHTTPResponse(Reply(200, deployed));
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->GetJSON200());
  EXPECT_TRUE(d->JSON200->Data.Success);
  auto r = ParseKueueRemoveHTTPResponse(Reply(200, deployed));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->GetJSON200());
  // 201 is not the installation's success status.
  auto created = ParseKueueDeployHTTPResponse(Reply(201, deployed));
  ASSERT_TRUE(created);
  // The same body under 201 parses without error but fills nothing, because the decoded member
  // belongs to exactly one status.
  EXPECT_FALSE(created->GetJSON200());

  const char* queue = R"({"data":{"name":"q1","active":false},"object":"cluster_queue"})";
  auto stopped = ParseKueueStopClusterQueueHTTPResponse(Reply(200, queue));
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->GetJSON200());
  EXPECT_EQ(stopped->JSON200->Data.Name, "q1");
  // Active is optional, so presence is asserted first and the value read second. Testing the
  // optional alone would pass for false as well as for true.
  ASSERT_TRUE(stopped->JSON200->Data.Active);
  EXPECT_FALSE(*stopped->JSON200->Data.Active);
  const char* workload = R"({"data":{"name":"w","namespace":"n"},"object":"kueue"})";
  auto evicted = ParseKueueEvictWorkloadHTTPResponse(Reply(200, workload));
  ASSERT_TRUE(evicted);
  EXPECT_TRUE(evicted->GetJSON200());
  auto accepted = ParseKueueEvictWorkloadHTTPResponse(Reply(202, workload));
  ASSERT_TRUE(accepted);
  // Eviction accepts 200 only. Under 202 the same workload text stays undecoded, so callers must
  // not take a successful parse as proof that JSON200 is there.
  EXPECT_FALSE(accepted->GetJSON200());
  auto err = ParseKueueEvictWorkloadHTTPResponse(Reply(503, R"({"error":{"code":"down","message":"m","status":503}})"));
  ASSERT_TRUE(err);
  // Eviction declares an error envelope for 503, so here the code can be read from the typed
  // member; the delete parsers above leave their 404 envelope in the raw body.
  ASSERT_TRUE(err->GetJSON503());
  EXPECT_EQ(err->JSON503->Error.Code, "down");
}

TEST(KueueResponse, CamelCaseKeysQuantityTextsAndSinglePrecision) {
  // Encoded keys come out sorted, also inside free-form values, so the wanted texts may differ in
  // order from the input. Single precision shows at 16777217, one above 2 to the power 24: a float
  // cannot hold it, and it comes back as 16777216. The value 1e39 exceeds the largest float, about
  // 3.4e38, and is refused rather than turned into infinity.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"usage keeps its camelCase key",
       RoundTrip<ResourceUsageEntry>(R"({"resource":"cpu","flavor":"f","nominalQuota":"4","used":"1500m"})"),
       R"({"flavor":"f","nominalQuota":"4","resource":"cpu","used":"1500m"})"},
      {"a quantity is a text", RoundTrip<ResourceUsageEntry>(R"({"resource":"cpu","flavor":"f","nominalQuota":4})"),
       "error"},
      {"an aggregate is a number", RoundTrip<KueueResourceAggregate>(R"({"available":"4"})"), "error"},
      {"aggregate in single precision", RoundTrip<KueueResourceAggregate>(R"({"available":16777217})"),
       R"({"available":16777216})"},
      {"point in single precision", RoundTrip<MetricPoint>(R"({"timestamp":16777217,"value":0.1})"),
       R"({"timestamp":16777216,"value":0.1})"},
      {"point out of range", RoundTrip<MetricPoint>(R"({"timestamp":1e39,"value":1})"), "error"},
      {"false is present", RoundTrip<KueueSystemStatus>(R"({"installed":false,"apiVersions":["v1beta1"]})"),
       R"({"apiVersions":["v1beta1"],"installed":false})"},
      {"nothing present", RoundTrip<KueueSystemStatus>("{}"), "{}"},
      {"summary map of records",
       RoundTrip<KueueSummary>(R"({"resources":{"gpu":{"nominalQuota":8}},"clusterQueues":{}})"),
       R"({"clusterQueues":{},"resources":{"gpu":{"nominalQuota":8}}})"},
      {"empty map is present", RoundTrip<KueueSummary>(R"({"resources":{}})"), R"({"resources":{}})"},
      {"overview maps of floats", RoundTrip<MetricsOverviewResponse>(R"({"pending_workloads":{"cq":2.5}})"),
       R"({"pending_workloads":{"cq":2.5}})"},
      {"event", RoundTrip<KueueEvent>(R"({"lastTimestamp":"not a time","count":0,"resource":{"kind":"Workload"}})"),
       R"({"count":0,"lastTimestamp":"not a time","resource":{"kind":"Workload"}})"},
      {"owner", RoundTrip<WorkloadOwner>(R"({"apiVersion":"batch/v1","kind":"Job"})"),
       R"({"apiVersion":"batch/v1","kind":"Job"})"},
      {"free-form conditions",
       RoundTrip<WorkloadResponse>(
           R"({"name":"w","namespace":"n","priority":0,"conditions":[{"z":1,"a":{"b":[true,null]}}]})"),
       R"({"conditions":[{"a":{"b":[true,null]},"z":1}],"name":"w","namespace":"n","priority":0})"},
      {"headroom required members", RoundTrip<PlacementHeadroomResponse>("{}"),
       R"({"cluster_queue":"","observed_at":"","source":"","stale":false,"team_id":""})"},
      {"gpus per node are whole", RoundTrip<PlacementGpu>(R"({"per_node":1.5})"), "error"},
      {"figures of a resource", RoundTrip<PlacementResource>(R"({"resource":"gpu","headroom":0.5})"),
       R"({"headroom":0.5,"lendable":0,"nominal":0,"reserved":0,"reserved_by_borrowers":0,"resource":"gpu"})"},
      {"priority value is whole", RoundTrip<WorkloadPriorityClassResponse>(R"({"name":"p","value":1.5})"), "error"},
  };
  // The word "error" stands for input that must not decode, such as a number where a quantity text
  // belongs, or 1.5 where a whole number is required.
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The API initialism inside camelCase keys.
  auto owner = json::Decode<WorkloadOwner>(R"({"apiVersion":"batch/v1"})");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->APIVersion.value_or(""), "batch/v1");
  KueueSystemStatus status;
  // This checks the other direction: the member is spelled APIVersions, while the key on the wire
  // remains apiVersions.
  status.APIVersions = std::vector<std::string>{"v1beta1"};
  EXPECT_EQ(json::Encode(status), R"({"apiVersions":["v1beta1"]})");
}

TEST(KueueResponse, EnvelopeKindsHaveOneValidValue) {
  // Valid compares the text exactly, so a capital letter, a trailing space or an empty text is
  // refused. Each envelope type has its own kind: a local queue takes no cluster_queue.
  struct Case {
    bool got, want;
    const char* name;
  } cases[] = {
      {ObjectResponseKueueWorkloadResponseObject("kueue").Valid(), true, "workload kueue"},
      {ObjectResponseKueueWorkloadResponseObject("Kueue").Valid(), false, "capitalised"},
      {ObjectResponseKueueWorkloadResponseObject("kueue ").Valid(), false, "padded"},
      {ObjectResponseKueueWorkloadResponseObject("list").Valid(), false, "list for an object"},
      {ObjectResponseKueueWorkloadResponseObject("").Valid(), false, "empty"},
      {ListResponseWorkloadResponseObject("list").Valid(), true, "list"},
      {ListResponseKueueEventObject("kueue").Valid(), false, "kueue for a list"},
      {ObjectResponseClusterQueueClusterQueueUsageResponseObject("cluster_queue").Valid(), true, "usage"},
      {ObjectResponseKueueLocalQueueResponseObject("cluster_queue").Valid(), false, "local queue"},
      {ObjectResponseResourceFlavorResourceFlavorResponseObject("resource_flavor").Valid(), true, "flavour"},
      {ObjectResponseKueueWorkloadPriorityClassResponseObject("kueue").Valid(), true, "priority class"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Decoding keeps whatever kind arrives.
  auto r = ParseKueueGetLocalQueueHTTPResponse(
      Reply(200, R"({"data":{"name":"lq","namespace":"n","flavor_usage":[]},"object":"cluster_queue"})"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->GetJSON200());
  ASSERT_TRUE(r->JSON200->Object);
  // The wrong kind was decoded without complaint and is still readable as it came. A caller who
  // cares about the kind must call Valid.
  EXPECT_EQ(r->JSON200->Object->value, "cluster_queue");
  auto u = ParseKueueGetLocalQueueUsageHTTPResponse(
      Reply(200, R"({"data":{"name":"lq","namespace":"n","flavor_usage":[]}})"));
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->JSON200->Data.FlavorUsage);
  // A list that arrives empty is present and has no elements, while the kind missing from this
  // answer leaves Object unset.
  EXPECT_TRUE(u->JSON200->Data.FlavorUsage->empty());
  EXPECT_FALSE(u->JSON200->Object);
}

}  // namespace
}  // namespace zrk::tarnwellapi
