// The infrastructure area: compute pools, instance types, nodes, internal
// networks, networks and policies, Slurm clusters and their federation.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/infrastructure.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::kServer;
using testing::Reply;

// Requests are built from records and compared as text, first the method, URL and cookie, then the
// JSON body; after that, canned replies are parsed to see which status fills which typed member
// and how the values decode. The request tables call the builders while being initialised, so
// every record is completed above its table. A cookie appears only when a record carries an access
// token. Parsed results are tested for success first and for their typed member second, because a
// parse can succeed and still leave that member empty.
TEST(TarnwellInfrastructure, RequestLines) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, url;
    bool cookie;
  };
  ComputePoolsListParams pools;
  pools.Page = 2;
  // The ampersand has to be escaped, or it would start a new parameter: the value is sent as
  // a+b%26c.
  pools.Team = "a b&c";
  pools.AccessToken = "tok";
  ComputePoolsCreateParams create;
  create.Team = "t1";
  // The text reaches the query as given. It comes before team in the URL although it is assigned
  // after it, so the order is the builder's.
  create.Workload = Workload("quorl");
  NodesListParams nodes;
  nodes.Sort = "name";
  nodes.Page = 1;
  InternalNetworkListParams internal;
  internal.Cursor = "c1";
  internal.AccessToken = "tok";
  // The URL order is namespace, page, page_size, sort, cursor, which is neither alphabetical nor
  // the order of these assignments.
  NetworkPoliciesListParams policies;
  policies.Cursor = "c";
  policies.Sort = "s";
  policies.PageSize = 10;
  policies.Page = 1;
  policies.Namespace = "ns";
  SlurmClusterGetFederationBundleParams bundle;
  // A false that was set is sent as include_pem=false; it is not treated as unset.
  bundle.IncludePem = false;
  SlurmClusterDeletePeerCredentialsParams revert;
  revert.RevertChart = true;
  // The token travels in the Cookie header and never shows up in the expected URL.
  revert.AccessToken = "tok";
  SlurmClusterListSlurmFederationsParams fed;
  fed.Team = "t 1";
  SlurmClusterRemoveExternalPartitionParams part;
  part.AccessToken = "";  // present but empty: still sent
  // Path segments and query values are escaped by different rules: "team 1" in a path becomes
  // team%201, while "t 1" in a query becomes t+1. A slash inside an identifier becomes %2F, so it
  // cannot split the segment.
  Case cases[] = {
      {"pools", NewComputePoolsListRequest(kServer, &pools), "GET", "compute-pools?team=a+b%26c&page=2", true},
      // Create is a PUT on the collection, with a query and never a cookie.
      {"pool create", NewComputePoolsCreateRequest(kServer, &create, ComputePoolCreateRequest{}), "PUT",
       "compute-pools?workload=quorl&team=t1", false},
      {"shared team", NewComputePoolsAddSharedTeamRequest(kServer, "x/y", "team 1"), "PUT",
       "compute-pools/x%2Fy/shared-teams/team%201", false},
      // The node list keeps its trailing slash.
      {"nodes", NewNodesListRequest(kServer, &nodes), "GET", "nodes/?page=1&sort=name", false},
      {"nodes bare", NewNodesListRequest(kServer, nullptr), "GET", "nodes/", false},
      {"instance type", NewInstanceTypesDeleteRequest(kServer, "a b"), "DELETE", "instance-types/a%20b", false},
      {"internal networks", NewInternalNetworkListRequest(kServer, &internal), "GET", "internal-network?cursor=c1",
       true},
      {"policies", NewNetworkPoliciesListRequest(kServer, &policies), "GET",
       "network-policies?namespace=ns&page=1&page_size=10&sort=s&cursor=c", false},
      {"policy", NewNetworkPoliciesGetNetworkPolicyRequest(kServer, "ns", "p/1"), "GET", "network-policies/ns/p%2F1",
       false},
      {"fabric", NewNetworkOperatorGetFabricMetricsRequest(kServer), "GET", "network-operator/fabric", false},
      {"bundle", NewSlurmClusterGetFederationBundleRequest(kServer, "s1", &bundle), "GET",
       "slurm-cluster/s1/federation-bundle?include_pem=false", false},
      {"peer credentials", NewSlurmClusterDeletePeerCredentialsRequest(kServer, "s1", &revert), "DELETE",
       "slurm-cluster/s1/peer-credentials?revert_chart=true", true},
      {"federations", NewSlurmClusterListSlurmFederationsRequest(kServer, &fed), "GET",
       "slurm-cluster/federation?team=t+1", false},
      {"partition", NewSlurmClusterRemoveExternalPartitionRequest(kServer, "s1", "p/q", &part), "DELETE",
       "slurm-cluster/s1/external-partitions/p%2Fq", true},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    EXPECT_EQ(c.req->url, kServer + c.url) << c.name;
    // Compared against the flag in both directions, so an unexpected cookie fails a row just as a
    // missing one does.
    EXPECT_EQ(c.req->headers.Has("Cookie"), c.cookie) << c.name;
  }
  // A PUT without a body sends neither a body nor a content type.
  auto share = NewComputePoolsAddSharedTeamRequest(kServer, "p", "t");
  ASSERT_TRUE(share);
  EXPECT_FALSE(share->body);
  EXPECT_FALSE(share->headers.Has("Content-Type"));
  // With an empty token the header is still there, holding the name and nothing after the equals
  // sign. The temporary request lives until the end of the statement, so reading through it here
  // is valid.
  EXPECT_EQ(NewSlurmClusterRemoveExternalPartitionRequest(kServer, "s", "p", &part)->headers.Get("Cookie"),
            "access_token=");
}

TEST(TarnwellInfrastructure, RequestBodies) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string method, body;
  };
  ComputePoolCreateRequest pool;
  // An optional false that has been assigned is written out, as is the natOutgoing value of the
  // network below.
  pool.Infiniband = false;
  pool.PricePerHour = 0.1f;
  // The braces nest as list, taint, key-value pairs, so this is one taint with two entries and not
  // two taints. The map sorts its keys, which puts effect before key in the JSON.
  pool.Taints = std::vector<std::map<std::string, std::string>>{{{"effect", "NoSchedule"}, {"key", "gpu"}}};
  InternalNetworkCreate inet;
  inet.Cidr = "10.0.0.0/16";
  inet.Name = "n1";
  inet.NatOutgoing = false;
  SlurmClusterDeleteRequest del;
  // An assigned but empty map is still written, giving {"settings":{}}.
  del.Settings = std::map<std::string, json::Any>{};
  SlurmPartitionRequest partition;
  // Only the name is set, and the partition is written as {"name":"p"}; its other members stay out
  // of the JSON.
  partition.Name = "p";
  SlurmClusterCreateRequest withPartitions;
  withPartitions.Partitions = std::vector<SlurmPartitionRequest>{partition};
  PeerCredentialsUpdateRequest creds;
  creds.JwtKey = "k";
  // The rows built from default-constructed bodies show what is sent without being set: required
  // texts as "", required numbers as 0. The update bodies have no required member and shrink to
  // {}.
  Case cases[] = {
      {"pool", NewComputePoolsCreateRequest(kServer, nullptr, pool), "PUT",
       R"({"infiniband":false,"name":"","price_per_hour":0.1,"taints":[{"effect":"NoSchedule","key":"gpu"}]})"},
      {"pool update", NewComputePoolsUpdateRequest(kServer, "u", ComputePoolUpdateRequest{}), "PATCH", "{}"},
      {"instance type", NewInstanceTypesCreateOrUpdateRequest(kServer, "small", InstanceTypeCreateRequest{}), "PUT",
       R"({"cpu":0,"disk_gb":0,"memory_gb":0})"},
      // Internal networks write camelCase keys.
      {"internal network", NewInternalNetworkCreateRequest(kServer, nullptr, inet), "POST",
       R"({"cidr":"10.0.0.0/16","name":"n1","natOutgoing":false})"},
      {"internal update", NewInternalNetworkUpdateRequest(kServer, "n1", nullptr, InternalNetworkUpdate{}), "PATCH",
       "{}"},
      {"network", NewNetworkCreateRequest(kServer, NetworkRequest{}), "PUT", R"({"name":""})"},
      // Required lists are written as null while unset.
      {"slurm create", NewSlurmClusterCreateRequest(kServer, nullptr, SlurmClusterCreateRequest{}), "POST",
       R"({"control_node_group":"","name":"","partitions":null})"},
      {"slurm partitions", NewSlurmClusterCreateRequest(kServer, nullptr, withPartitions), "POST",
       R"({"control_node_group":"","name":"","partitions":[{"name":"p"}]})"},
      {"slurm conf", NewSlurmClusterPatchConfigRequest(kServer, "s", nullptr, SlurmConfPatchRequest{}), "PATCH",
       R"({"slurm_conf":null})"},
      {"bundle mint", NewSlurmClusterPostFederationBundleRequest(kServer, "s", nullptr, FederationBundleMintRequest{}),
       "POST", R"({"peer_cluster_name":"","peer_hostnames":null})"},
      {"federation", NewSlurmClusterConfigureSlurmFederationRequest(kServer, nullptr, SlurmFederationRequest{}), "POST",
       R"({"local_cluster":"","peer_cluster":""})"},
      {"credentials", NewSlurmClusterPutPeerCredentialsRequest(kServer, "s", nullptr, creds), "PUT",
       R"({"jwt_key":"k"})"},
      // A DELETE that carries a JSON body.
      {"slurm delete", NewSlurmClusterDeleteRequest(kServer, "s", nullptr, del), "DELETE", R"({"settings":{}})"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->method, c.method) << c.name;
    // Expected on every row, the DELETE and the bodies that are just {} included, because a body
    // is present in all of them.
    EXPECT_EQ(c.req->headers.Get("Content-Type"), "application/json") << c.name;
    ASSERT_TRUE(c.req->body) << c.name;
    EXPECT_EQ(*c.req->body, c.body) << c.name;
  }
}

TEST(TarnwellInfrastructure, SuccessStatusesPerOperation) {
  // The same body is replayed under 200 and 201, so only the status can decide whether the typed
  // member is filled.
  const std::string pool = R"({"data":{"key":"k","name":"p","uid":"u"},"object":"compute_pool"})";
  const std::string deploy = R"({"data":{"message":"m","success":true},"object":"slurm_cluster"})";
  struct Case {
    std::string name;
    bool decoded;
  };
  auto created = ParseComputePoolsCreateHTTPResponse(Reply(201, pool));
  auto created200 = ParseComputePoolsCreateHTTPResponse(Reply(200, pool));
  auto inet200 = ParseInternalNetworkCreateHTTPResponse(
      Reply(200, R"({"data":{"blockSize":26,"cidr":"c","name":"n","natOutgoing":true}})"));
  // Slurm creation is decoded on 200, unlike pool creation above, which is decoded on 201. The
  // success status has to be known per operation and cannot be derived from the verb.
  auto slurm = ParseSlurmClusterCreateHTTPResponse(Reply(200, deploy));
  auto slurm201 = ParseSlurmClusterCreateHTTPResponse(Reply(201, deploy));
  auto bundlePost =
      ParseSlurmClusterPostFederationBundleHTTPResponse(Reply(201, R"({"data":{"message":"m","success":true}})"));
  // The PUT of a bundle is decoded on 200 and its POST on 201, although both carry the same body
  // here.
  auto bundlePut200 =
      ParseSlurmClusterPutFederationBundleHTTPResponse(Reply(200, R"({"data":{"message":"m","success":true}})"));
  auto bundlePut201 =
      ParseSlurmClusterPutFederationBundleHTTPResponse(Reply(201, R"({"data":{"message":"m","success":true}})"));
  auto dissolved = ParseSlurmClusterDissolveSlurmFederationHTTPResponse(Reply(204, ""));
  // An unexpected status does not make a parse fail, so all of these must succeed. The table below
  // dereferences every one of them.
  ASSERT_TRUE(created && created200 && inet200 && slurm && slurm201 && bundlePost && bundlePut200 && bundlePut201 &&
              dissolved);
  Case cases[] = {
      {"pool create 201", created->GetJSON201() != nullptr},
      {"pool create 200", created200->GetJSON201() != nullptr},
      {"internal network create 200", inet200->GetJSON201() != nullptr},
      {"slurm create 200", slurm->GetJSON200() != nullptr},
      {"slurm create 201", slurm201->GetJSON200() != nullptr},
      {"bundle post 201", bundlePost->GetJSON201() != nullptr},
      {"bundle put 200", bundlePut200->GetJSON200() != nullptr},
      {"bundle put 201", bundlePut201->GetJSON200() != nullptr},
      {"dissolve 204", dissolved->GetJSON200() != nullptr},
  };
  // Names the rows whose typed member must be filled; any row not listed must stay empty. The
  // texts have to match the row names exactly, so renaming a row means changing it here as well.
  const std::set<std::string> want = {"pool create 201", "slurm create 200", "bundle post 201", "bundle put 200"};
  for (auto& c : cases) EXPECT_EQ(c.decoded, want.count(c.name) == 1) << c.name;
  EXPECT_EQ(created->JSON201->Data.UID, "u");

  auto nodes = ParseNodesListHTTPResponse(Reply(404, R"({"error":{"code":"nf","message":"m","status":404}})"));
  // The second half runs only if the parse succeeded, so a failed result is not dereferenced. The
  // node list has a typed member for 404, which is filled from the error object.
  ASSERT_TRUE(nodes && nodes->GetJSON404());
  EXPECT_EQ(nodes->JSON404->Error.Code, "nf");
}

TEST(TarnwellInfrastructure, ResponseRecords) {
  // camelCase keys fill the internal network; snake_case ones do not.
  auto inet = ParseInternalNetworkGetHTTPResponse(Reply(
      200, R"({"data":{"blockSize":26,"cidr":"10.0.0.0/16","name":"n","natOutgoing":true,"nat_outgoing":false}})"));
  ASSERT_TRUE(inet && inet->GetJSON200());
  EXPECT_EQ(inet->JSON200->Data.BlockSize, 26);
  EXPECT_TRUE(inet->JSON200->Data.NatOutgoing);

  // A rule's "from_" keeps its underscore.
  auto policy = ParseNetworkPoliciesGetNetworkPolicyHTTPResponse(Reply(
      200,
      R"({"data":{"name":"p","namespace":"ns","ingress":[{"from_":"a","to":"b"},{"from":"c"}]},"object":"network_policy"})"));
  // The error is asked for only when the parse itself failed. If the parse worked but the typed
  // member is empty there is no error to print, so an empty text is streamed.
  ASSERT_TRUE(policy && policy->GetJSON200()) << (policy ? "" : policy.error().Text());
  auto& rules = *policy->JSON200->Data.Ingress;
  EXPECT_EQ(rules[0].From, "a");
  // The second rule uses "from" without the underscore. The unknown key is skipped and the member
  // stays empty, while the rule itself is kept in the list.
  EXPECT_FALSE(rules[1].From);

  // Free-form values stay as sent: validity bounds may be text or numbers.
  auto bundle = ParseSlurmClusterGetFederationBundleHTTPResponse(Reply(
      200,
      R"({"data":{"cluster":"s","configured":true,"metadata":{"not_after":"2027-01-01T00:00:00Z","not_before":1700000000}}})"));
  ASSERT_TRUE(bundle && bundle->GetJSON200()) << (bundle ? "" : bundle.error().Text());
  // Encoding the metadata again must reproduce the input: the text stays quoted and 1700000000
  // stays a plain integer.
  EXPECT_EQ(json::Encode(bundle->JSON200->Data.Metadata),
            R"({"not_after":"2027-01-01T00:00:00Z","not_before":1700000000})");
  EXPECT_FALSE(bundle->JSON200->Data.TLSKey);

  // Lists of strings keyed by adapter.
  auto fed = ParseSlurmClusterGetSlurmFederationHTTPResponse(Reply(
      200, R"({"data":{"message":"m","success":true,"remote_apply":{"cluster_name":"c","slurm_conf_parameters":"p",)"
           R"("adapters":{"b":["x","y"],"a":[]}}}})"));
  ASSERT_TRUE(fed && fed->GetJSON200()) << (fed ? "" : fed.error().Text());
  // Read with at(), which does not insert a missing key as operator[] would. That keeps an adapter
  // sent with an empty list, like "a", distinct from one that was never sent.
  auto& adapters = *fed->JSON200->Data.RemoteApply->Adapters;
  EXPECT_EQ(adapters.at("b").size(), 2u);
  EXPECT_TRUE(adapters.at("a").empty());

  // Wrong JSON types fail the whole answer.
  struct Bad {
    std::string name;
    bool ok;
  } bad[] = {
      {"spoof_check as boolean",
       bool(ParseNetworkGetHTTPResponse(Reply(200, R"({"data":{"name":"n","nvidia_sriov":{"spoof_check":true}}})")))},
      {"rx_history fraction",
       bool(ParseNetworkOperatorGetFabricMetricsHTTPResponse(Reply(200, R"({"data":{"rx_history":[1.5]}})")))},
      {"additional_networks as texts",
       bool(ParseComputePoolsGetHTTPResponse(
           Reply(200, R"({"data":{"key":"k","name":"n","uid":"u","additional_networks":["a"]}})")))},
  };
  // Every body has one member of the wrong type: a boolean spoof_check, a fraction among whole
  // numbers, and texts in additional_networks. Each gives a failed result, not a success with an
  // empty JSON200.
  for (auto& b : bad) EXPECT_FALSE(b.ok) << b.name;

  // A pool's price is a 32-bit number.
  auto price =
      ParseComputePoolsGetHTTPResponse(Reply(200, R"({"data":{"key":"k","name":"n","uid":"u","price_per_hour":0.1}})"));
  ASSERT_TRUE(price && price->GetJSON200());
  // Exact equality works because the member is a float. Against the double 0.1 it would fail,
  // since 0.1f widens to about 0.10000000149.
  EXPECT_EQ(*price->JSON200->Data.PricePerHour, 0.1f);
}

}  // namespace
}  // namespace zrk::tarnwellapi
