/*
 * Tests the cluster client by queueing answers on a fake HTTP server and then checking both what
 * the client returned and what it sent. The first tests need no server: they cover display names,
 * readiness, the base domain and JSON encoding. The rest share a fixture whose GraphQL calls are
 * POSTs to one path, while credential lookups are GETs to management paths. Answers for one path
 * are used up in the order they were queued, so each test must queue them in the order the client
 * asks. Recorded requests pile up for the length of a test, so tests that loop over cases compare
 * only what was added since a remembered count.
 */
#include "sdk/cluster/cluster.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/team/tests/support.hpp"

namespace zrk::cluster {

// Reaches the private members of SDK through its friend declaration. That declaration names a
// class of zrk::cluster, so this one has to stay outside the unnamed namespace below; inside it,
// it would be a different class without access.
class SDKTestAccess {
 public:
  static std::string baseDomain(const SDK& s) { return s.baseDomain(); }
};

namespace {

using json::Value;

constexpr const char* kPath = "/cluster/graphql";
constexpr const char* kClients = "/admin/management/clients";
constexpr const char* kExtra = "/admin/management/organizations/extra-attributes";
// The field selection shared by the list, get, create and update queries. Those queries are
// compared as whole strings, so the order and the single blanks here must match what the client
// writes.
constexpr const char* kFields =
    "name status clientId description ownerEmail clusterType cloudAccountId creationParameters";

// The special names match the exact lower-case type: "k8s" gives "Kubernetes", but "K8S" falls
// through to title-casing and gives "K8s". Title-casing starts a new word after a blank or a
// hyphen and lowers the remaining letters, so "bare-METAL" becomes "Bare-Metal". "élan" shows that
// a first letter outside ASCII is raised too, which a byte-by-byte conversion would not do.
TEST(ClusterRecord, TypeDisplayAndReadiness) {
  struct Case {
    std::string type, display;
  };
  const Case cases[] = {{"k8s", "Kubernetes"},        {"slurm", "Slurm"},           {"lxd", "Lxd"},   {"K8S", "K8s"},
                        {"multi node", "Multi Node"}, {"bare-METAL", "Bare-Metal"}, {"élan", "Élan"}, {"", ""}};
  for (const auto& c : cases) {
    Cluster cl;
    cl.ClusterType = c.type;
    EXPECT_EQ(cl.ClusterTypeDisplay(), c.display) << c.type;
  }
  // Letter case is ignored but blanks are not trimmed: "ready " with a trailing blank does not
  // count as ready.
  for (auto [status, ready] : std::vector<std::pair<std::string, bool>>{{"ready", true},
                                                                        {"READY", true},
                                                                        {"Ready", true},
                                                                        {"ready ", false},
                                                                        {"provisioning", false},
                                                                        {"", false}}) {
    Cluster cl;
    cl.Status = status;
    EXPECT_EQ(cl.IsReady(), ready) << status;
  }
}

TEST(ClusterRecord, BaseDomainDropsTheFirstLabel) {
  struct Case {
    std::string url, domain;
  };
  const Case cases[] = {
      {"https://app.example.com", "example.com"},
      {"https://app.example.com:8443", "example.com:8443"},
      {"https://app.example.com/web", "example.com/web"},
      {"https://localhost:8080", "localhost:8080"},
      {"https://a.b.c.d", "b.c.d"},
      {"app.example.com", "example.com"},
      // The host ends at the first '/', '?' or '#'.
      {"https://localhost?x.evil.example", "localhost?x.evil.example"},
      {"https://localhost/a.b", "localhost/a.b"},
  };
  for (const auto& c : cases) {
    config::Settings s = config::NewSettings();
    s.CorvaneURL = c.url;
    EXPECT_EQ(SDKTestAccess::baseDomain(NewSDK(s, nullptr)), c.domain) << c.url;
  }
}

// Members appear in the order of the Record's field tuple, which is why "clientSecret" lands
// between "clientId" and "description" once it is set. Fields without OmitEmpty, such as
// "description", are written even as empty text. The creation parameters count as non-empty as
// soon as the map has one entry, even if that entry's value is an empty object.
TEST(ClusterRecord, JSONLeavesOutEmptyCredentials) {
  Cluster c;
  c.Name = "c1";
  c.Status = "ready";
  c.ClientID = "cid";
  c.ClusterType = "k8s";
  EXPECT_EQ(json::Encode(c),
            R"({"name":"c1","status":"ready","clientId":"cid","description":"","ownerEmail":"","clusterType":"k8s"})");
  c.ClientSecret = "s";
  c.CloudAccountID = "7";
  c.CreationParameters = {{"settings", Value::object()}};
  EXPECT_EQ(json::Encode(c),
            R"({"name":"c1","status":"ready","clientId":"cid","clientSecret":"s","description":"","ownerEmail":"",)"
            R"("clusterType":"k8s","cloudAccountId":"7","creationParameters":{"settings":{}}})");
}

// Adds cluster helpers to the shared service fixture, which supplies the settings, persona,
// context and fake server used below.
class ClusterTest : public servicetest::ServiceTest {
 protected:
  // Builds a new client on each call. Queued answers and recorded requests belong to the fake
  // server, so they are unaffected by which client object a test uses.
  SDK Service() { return NewSDK(settings, persona); }
  // The base domain the client is expected to derive from the fixture's settings. It includes the
  // fake server's port because the base domain keeps the port, and the expected Jupyterhub URLs
  // are built on it.
  std::string Domain() const { return "corvane.localhost:" + std::to_string(fake_->Port()); }

  // Wraps each node the way the list query returns it: {"clusters":{"edges":[{"node":n}]}}. An
  // empty vector gives an empty edges array, which is the answer for "no such cluster".
  static Value Edges(std::vector<Value> nodes) {
    Value edges = Value::array();
    for (auto& n : nodes) edges.push_back(Value{{"node", std::move(n)}});
    return Value{{"clusters", {{"edges", std::move(edges)}}}};
  }
  // GraphQL operations are POSTs, so keeping the GETs leaves just the credential lookups. The
  // result covers the whole test so far, not only the last call.
  std::vector<testkit::RecordedRequest> RestRequests() {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : Fake().Requests())
      if (r.method == "GET") out.push_back(r);
    return out;
  }
};

// Without a persona the calls must fail before anything is sent, which the final request count of
// zero proves. The message is the error's text, while subject and log message are read from the
// AbortError found inside it, so both forms have to be kept.
TEST_F(ClusterTest, ListAndGetNeedAPersona) {
  SDK s = NewSDK(settings, nullptr);
  auto list = s.List(ctx);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "authenticated persona required to list clusters");
  const auto* abort = list.error().Find<corvaneerr::AbortError>();
  ASSERT_NE(abort, nullptr);
  EXPECT_EQ(abort->Subject, "Cluster Authentication Failed");
  EXPECT_EQ(abort->LogMessage, "missing persona");

  // All three calls report the same text as Get. Update is given no changes here, so there is no
  // mutation to send and reading the record is all it has left to do.
  for (auto r : {s.Get(ctx, "c1"), s.GetWithCredentials(ctx, "c1"), s.Update(ctx, "c1", {})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "authenticated persona required to get cluster");
    EXPECT_NE(r.error().Find<corvaneerr::AbortError>(), nullptr);
  }
  EXPECT_EQ(Fake().RequestCount(), 0u);
}

// Get is the list query limited to one record with an equality filter on the name. The name
// travels in the variables and not in the query text, so a name with a blank, such as "c 1", needs
// no escaping. List declares no $filters variable at all.
TEST_F(ClusterTest, ListAndGetDocuments) {
  SDK s = Service();
  AnswerData(kPath, Edges({}));
  AnswerData(kPath, Edges({}));
  ASSERT_TRUE(s.List(ctx));
  auto none = s.Get(ctx, "c 1");
  ASSERT_TRUE(none) << none.error().Text();
  // Two levels of result: the outer one says the request worked, the inner one that no cluster has
  // the name.
  EXPECT_FALSE(none->has_value());

  auto docs = Documents(kPath);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].query, std::string("query getClusters($first: Int!) { clusters(first: $first) { edges { node { ") +
                               kFields + " } } } }");
  EXPECT_EQ(docs[0].variables, (Value{{"first", 1000}}));
  EXPECT_EQ(docs[1].query, std::string("query getClusters($first: Int!, $filters: JSONScalar) { clusters(first: "
                                       "$first, filters: $filters) { edges { node { ") +
                               kFields + " } } } }");
  EXPECT_EQ(docs[1].variables, (Value{{"first", 1}, {"filters", {{"name", {{"eq", "c 1"}}}}}}));
}

// Each case feeds one node through List and compares the whole Cluster, so a field that a case
// does not mention must still hold its default. Members of the wrong JSON type are treated as if
// they were missing and do not fail the list.
TEST_F(ClusterTest, NodesBecomeClusters) {
  struct Case {
    const char* name;
    Value node;
    std::function<void(Cluster&)> want;  // changes to the defaults
  };
  // The account id is the one member accepted as text or number; a boolean or an object leaves it
  // empty. A number must come out as plain digits: 1234567890123.0 has to give "1234567890123",
  // without a fraction or an exponent.
  const Case cases[] = {
      {"empty node", Value::object(), [](Cluster&) {}},
      {"empty status, no type", {{"status", ""}, {"clusterType", ""}}, [](Cluster&) {}},
      {"whole record",
       {{"name", "c1"},
        {"status", "ready"},
        {"clientId", "cid"},
        {"description", "d"},
        {"ownerEmail", "o@x"},
        {"clusterType", "k8s"},
        {"cloudAccountId", "12"},
        {"creationParameters", {{"settings", {{"a", 1}}}}}},
       [this](Cluster& c) {
         c.Name = "c1";
         c.Status = "ready";
         c.ClientID = "cid";
         c.Description = "d";
         c.OwnerEmail = "o@x";
         c.ClusterType = "k8s";
         c.CloudAccountID = "12";
         c.CreationParameters = {{"settings", {{"a", 1}}}};
         // This value is not in the node and not among the queried fields: the client composes it
         // from the client id and the base domain. The cases without a usable client id therefore
         // expect it to stay empty.
         c.JupyterhubURL = "https://cid." + Domain();
       }},
      {"numeric account id", {{"cloudAccountId", 12}}, [](Cluster& c) { c.CloudAccountID = "12"; }},
      {"large account id",
       {{"cloudAccountId", 1234567890123.0}},
       [](Cluster& c) { c.CloudAccountID = "1234567890123"; }},
      {"boolean account id", {{"cloudAccountId", true}}, [](Cluster&) {}},
      {"object account id", {{"cloudAccountId", {{"id", 1}}}}, [](Cluster&) {}},
      {"mistyped members",
       {{"name", 5}, {"status", false}, {"clientId", 7}, {"creationParameters", "x"}, {"clusterType", Value::array()}},
       [](Cluster&) {}},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerData(kPath, Edges({c.node}));
    auto list = s.List(ctx);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 1u);
    // A default-constructed Cluster has empty text in both fields, so "unknown" and "slurm" are
    // filled in during parsing. Empty text in the record leads to the same defaults as a missing
    // member.
    Cluster want;
    want.Status = "unknown";
    want.ClusterType = "slurm";
    c.want(want);
    EXPECT_EQ(list->front(), want) << json::Encode(list->front());
  }
}

// A bad edge is skipped without ending the walk: after the number 1 and the null node, "b" is
// still read, and the order of the good nodes is kept.
TEST_F(ClusterTest, EdgesThatAreNotNodesAreSkipped) {
  SDK s = Service();
  AnswerData(
      kPath,
      {{"clusters", {{"edges", {{{"node", {{"name", "a"}}}}, 1, {{"node", nullptr}}, {{"node", {{"name", "b"}}}}}}}}});
  // Three shapes with no usable edges array: no "clusters" member, a null one, and edges given as
  // text. Each yields an empty list and not an error. They are queued behind the mixed answer, so
  // the mixed List call has to come first.
  for (Value data : {Value::object(), Value{{"clusters", nullptr}}, Value{{"clusters", {{"edges", "x"}}}}}) {
    AnswerData(kPath, data);
  }
  auto mixed = s.List(ctx);
  ASSERT_TRUE(mixed) << mixed.error().Text();
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0].Name, "a");
  EXPECT_EQ((*mixed)[1].Name, "b");
  for (int i = 0; i < 3; i++) {
    auto empty = s.List(ctx);
    ASSERT_TRUE(empty) << empty.error().Text();
    EXPECT_TRUE(empty->empty());
  }
}

// The node has no status, yet the record shows status=unknown, so logging happens after the
// defaults are applied. The capture must exist before List runs to see the record.
TEST_F(ClusterTest, ParsedClustersAreLoggedAtDebug) {
  servicetest::LogCapture logs;
  AnswerData(kPath, Edges({{{"name", "c1"}, {"clientId", "cid"}}}));
  ASSERT_TRUE(Service().List(ctx));
  auto records = logs.With("parsed cluster");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("DEBUG parsed cluster name=c1 status=unknown clientId=cid"), std::string::npos)
      << records[0];
}

// A successful create is followed by three GETs in a fixed order: clients matching the client id,
// the first match's details, then the organisation's extra attributes. The second client, "int-2",
// is never asked for.
TEST_F(ClusterTest, CreateSendsTheInputAndFillsCredentials) {
  AnswerData(kPath, {{"createCluster", {{"name", "c1"}, {"clientId", "c 1&x"}, {"status", "pending"}}}});
  AnswerJSON("GET", kClients, 200, R"({"clients":[{"id":"int/1"},{"id":"int-2"}]})");
  AnswerJSON("GET", std::string(kClients) + "/int%2F1", 200, R"({"client_secret":"s3cret"})");
  AnswerJSON("GET", kExtra, 200, R"({"sssd_binder_password":"pw","other":1})");

  // The account id is a number here and must reach the server as a number, since the input map is
  // passed on without conversion.
  const Map input = {{"name", "c1"}, {"clusterType", "k8s"}, {"cloudAccountId", 7}, {"settings", {{"a", true}}}};
  auto c = Service().Create(ctx, input);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Name, "c1");
  EXPECT_EQ(c->ClientSecret, "s3cret");
  EXPECT_EQ(c->SSSDBinderPassword, "pw");
  EXPECT_EQ(c->JupyterhubURL, "https://c 1&x." + Domain());

  auto docs = Documents(kPath);
  ASSERT_EQ(docs.size(), 1u);
  // The selection names each failure type of the union only to get its message and does not ask
  // for __typename. Success therefore has to be told from failure by the members that come back.
  EXPECT_EQ(docs[0].query, std::string("mutation createCluster($createClusterInput: CreateClusterInput!) { "
                                       "createCluster(createClusterInput: $createClusterInput) { ... on Cluster { ") +
                               kFields +
                               " } ... on ClusterNameInUse { message } ... on InvalidInput { message } ... on "
                               "ClusterCouldNotBeDeployed { message } ... on UnexpectedBehavior { message } } }");
  EXPECT_EQ(docs[0].variables,
            (Value{{"createClusterInput",
                    {{"name", "c1"}, {"clusterType", "k8s"}, {"cloudAccountId", 7}, {"settings", {{"a", true}}}}}}));

  auto rest = RestRequests();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].path, kClients);
  // In the query string the blank becomes "+" and "&" becomes "%26"; left as it is, the "&" would
  // end the client_id value and start another parameter. In the next path the "/" of "int/1"
  // becomes "%2F", so the id remains one path segment.
  EXPECT_EQ(rest[0].query, "client_id=c+1%26x");
  EXPECT_EQ(rest[1].path, std::string(kClients) + "/int%2F1");
  EXPECT_EQ(rest[2].path, kExtra);
}

// An answer with a message but no cluster members is a refusal, and its message is passed on
// behind a prefix. A missing or mistyped member gets a generic text instead. None of these may
// start a credential lookup, which the last check confirms.
TEST_F(ClusterTest, CreateAnswersThatFail) {
  struct Case {
    const char* name;
    Value data;
    std::string err;
  };
  const Case cases[] = {
      {"name in use",
       {{"createCluster", {{"message", "Cluster name c1 is already in use"}}}},
       "failed to create cluster: Cluster name c1 is already in use"},
      {"member missing", Value::object(), "unexpected createCluster response"},
      {"member not an object", {{"createCluster", Value::array()}}, "unexpected createCluster response"},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerData(kPath, c.data);
    auto r = s.Create(ctx, {{"name", "c1"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
  EXPECT_TRUE(RestRequests().empty());
}

// With no client id there is nothing to search clients by, so only the extra attributes are
// fetched. The numeric password is ignored and not turned into text. The answer also carries a
// message beside the name, which shows that a message alone does not make a create fail.
TEST_F(ClusterTest, CreateWithoutClientIdAsksOnlyForTheOrganisation) {
  AnswerData(kPath, {{"createCluster", {{"name", "c1"}, {"message", "created"}}}});
  AnswerJSON("GET", kExtra, 200, R"({"sssd_binder_password":42})");
  auto c = Service().Create(ctx, {{"name", "c1"}});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->ClientSecret, "");
  EXPECT_EQ(c->SSSDBinderPassword, "");
  EXPECT_EQ(c->JupyterhubURL, "");
  auto rest = RestRequests();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].path, kExtra);
}

// The lookup returns a bare string, so an empty result covers every kind of failure and only the
// debug log tells some of them apart. A failed HTTP request is logged; an answer that arrives but
// has the wrong shape gives an empty secret silently.
TEST_F(ClusterTest, ClientSecretLookup) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, testkit::Answer>> answers;  // path -> answer, in order
    std::string secret;
    std::vector<std::string> paths;  // the GETs that were sent
    const char* log;                 // debug record expected, or none
  };
  const std::string detail = std::string(kClients) + "/int-1";
  const testkit::Answer oneClient{200, {}, R"({"clients":[{"id":"int-1"}]})"};
  // Only the first client counts: if its id is empty, "int-2" behind it is not tried. The ids "."
  // and ".." are refused before a second request, because as path segments they mean the current
  // and the parent path and would not address a client.
  const Case cases[] = {
      {"found",
       {{kClients, oneClient}, {detail, {200, {}, R"({"client_secret":"s"})"}}},
       "s",
       {kClients, detail},
       nullptr},
      {"list fails", {{kClients, {500, {}, "down"}}}, "", {kClients}, "failed to fetch client list"},
      {"list empty", {{kClients, {200, {}, R"({"clients":[]})"}}}, "", {kClients}, nullptr},
      {"list not JSON", {{kClients, {200, {}, "<html>"}}}, "", {kClients}, nullptr},
      {"clients mistyped", {{kClients, {200, {}, R"({"clients":{"id":"int-1"}})"}}}, "", {kClients}, nullptr},
      {"first id empty", {{kClients, {200, {}, R"({"clients":[{"id":""},{"id":"int-2"}]})"}}}, "", {kClients}, nullptr},
      {"first id not text", {{kClients, {200, {}, R"({"clients":[{"id":5}]})"}}}, "", {kClients}, nullptr},
      {"dot id refused", {{kClients, {200, {}, R"({"clients":[{"id":"."}]})"}}}, "", {kClients}, nullptr},
      {"dot-dot id refused", {{kClients, {200, {}, R"({"clients":[{"id":".."}]})"}}}, "", {kClients}, nullptr},
      {"secret fails",
       {{kClients, oneClient}, {detail, {403, {}, "no"}}},
       "",
       {kClients, detail},
       "failed to fetch client secret"},
      {"secret not JSON", {{kClients, oneClient}, {detail, {200, {}, "secret"}}}, "", {kClients, detail}, nullptr},
      {"secret mistyped",
       {{kClients, oneClient}, {detail, {200, {}, R"({"client_secret":1})"}}},
       "",
       {kClients, detail},
       nullptr},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    servicetest::LogCapture logs;
    for (const auto& [path, answer] : c.answers) Fake().On("GET", path, answer);
    // All cases share one fake server, so the paths of this case are those recorded after this
    // point.
    const size_t before = RestRequests().size();
    EXPECT_EQ(s.GetClientSecret(ctx, "cid"), c.secret);
    auto rest = RestRequests();
    std::vector<std::string> paths;
    for (size_t i = before; i < rest.size(); i++) paths.push_back(rest[i].path);
    EXPECT_EQ(paths, c.paths);
    auto failures = logs.With("failed to fetch");
    if (c.log) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_NE(failures[0].find(c.log), std::string::npos) << failures[0];
      // The two log records name different ids: the list request is identified by the client id
      // passed in, the details request by the internal id taken from the list.
      EXPECT_NE(
          failures[0].find(std::string(c.log) == "failed to fetch client list" ? "clientId=cid" : "internalId=int-1"),
          std::string::npos)
          << failures[0];
      EXPECT_NE(failures[0].find("error="), std::string::npos) << failures[0];
    } else {
      EXPECT_TRUE(failures.empty());
    }
  }
}

// The three stages use the same client object. The full result in the last one shows that the
// failed lookups before it are not remembered.
TEST_F(ClusterTest, GetWithCredentials) {
  SDK s = Service();
  // No such cluster: nothing else is asked.
  AnswerData(kPath, Edges({}));
  auto none = s.GetWithCredentials(ctx, "c1");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(RestRequests().empty());

  // Lookups that fail leave the fields empty and are no error.
  AnswerData(kPath, Edges({{{"name", "c1"}, {"clientId", "cid"}}}));
  AnswerJSON("GET", kClients, 500, "down");
  // A valid JSON answer that is an array and not an object has no password to read, so it counts
  // as a lookup without result.
  AnswerJSON("GET", kExtra, 200, "[]");
  auto bare = s.GetWithCredentials(ctx, "c1");
  ASSERT_TRUE(bare && *bare) << (bare ? "none" : bare.error().Text());
  EXPECT_EQ((*bare)->ClientSecret, "");
  EXPECT_EQ((*bare)->SSSDBinderPassword, "");

  AnswerData(kPath, Edges({{{"name", "c1"}, {"clientId", "cid"}}}));
  AnswerJSON("GET", kClients, 200, R"({"clients":[{"id":"int-1"}]})");
  AnswerJSON("GET", std::string(kClients) + "/int-1", 200, R"({"client_secret":"s"})");
  AnswerJSON("GET", kExtra, 200, R"({"sssd_binder_password":"pw"})");
  auto full = s.GetWithCredentials(ctx, "c1");
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->ClientSecret, "s");
  EXPECT_EQ((*full)->SSSDBinderPassword, "pw");
}

// Shared by the delete and the settings tests, whose answers are both judged by their type name.
struct OutcomeCase {
  const char* name;
  Value answer;  // the mutation's member
  // Leaves the member out of the answer altogether, in which case `answer` is ignored. It is
  // separate from a null answer, where the member is present with the value null.
  bool absent;
  std::string err;  // empty: success
};

// The type name decides, not the message: "ClusterDeleted" succeeds even with "not found" in its
// message, and "Cluster c1 deleted" without a type name fails. The not-found error is built from
// the requested name and not from the server's message. For other types the message is used, or
// the type name if there is no message.
TEST_F(ClusterTest, DeleteSucceedsOnlyWhenDeleted) {
  const OutcomeCase cases[] = {
      {"deleted", {{"__typename", "ClusterDeleted"}, {"message", "Cluster c1 deleted"}}, false, ""},
      {"deleted, odd message", {{"__typename", "ClusterDeleted"}, {"message", "previous record not found"}}, false, ""},
      {"not found",
       {{"__typename", "ClusterNotFound"}, {"message", "Cluster NOT FOUND"}},
       false,
       "cluster not found: c1"},
      {"unexpected behaviour",
       {{"__typename", "UnexpectedBehavior"}, {"message", "provider timed out"}},
       false,
       "failed to delete cluster: provider timed out"},
      {"invalid provider, no message",
       {{"__typename", "InvalidProviderInput"}},
       false,
       "failed to delete cluster: InvalidProviderInput"},
      {"no type name", {{"message", "Cluster c1 deleted"}}, false, "unexpected deleteCluster response"},
      {"type name mistyped", {{"__typename", 1}}, false, "unexpected deleteCluster response"},
      {"member null", nullptr, false, "unexpected deleteCluster response"},
      {"member missing", nullptr, true, "unexpected deleteCluster response"},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value data = Value::object();
    if (!c.absent) data["deleteCluster"] = c.answer;
    AnswerData(kPath, data);
    auto st = s.Delete(ctx, "c1");
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.err);
    }
  }
  auto docs = Documents(kPath);
  ASSERT_FALSE(docs.empty());
  EXPECT_EQ(docs[0].query,
            "mutation deleteCluster($clusterName: String!) { deleteCluster(clusterName: $clusterName) { __typename ... "
            "on ClusterDeleted { message } ... on ClusterNotFound { message } ... on InvalidProviderInput { message } "
            "... on UnexpectedBehavior { message } } }");
  EXPECT_EQ(docs[0].variables, (Value{{"clusterName", "c1"}}));
}

// A missing message does not matter as long as the type name is the success one, and a not-found
// answer again reports the requested name.
TEST_F(ClusterTest, UpdateSettingsSucceedsOnlyOnItsSuccessMember) {
  const OutcomeCase cases[] = {
      {"updated", {{"__typename", "UpdateClusterSettingsSuccess"}, {"message", "ok"}}, false, ""},
      {"updated without message", {{"__typename", "UpdateClusterSettingsSuccess"}}, false, ""},
      {"not found",
       {{"__typename", "ClusterNotFound"}, {"message", "cluster c1 Not Found"}},
       false,
       "cluster not found for settings update: c1"},
      {"other member",
       {{"__typename", "InvalidInput"}, {"message", "settings too large"}},
       false,
       "failed to update cluster settings: settings too large"},
      {"no type name", {{"message", "ok"}}, false, "unexpected updateClusterSettings response"},
      {"member not an object", "ok", false, "unexpected updateClusterSettings response"},
      {"member missing", nullptr, true, "unexpected updateClusterSettings response"},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value data = Value::object();
    if (!c.absent) data["updateClusterSettings"] = c.answer;
    AnswerData(kPath, data);
    auto st = s.UpdateSettings(ctx, "c1", Map{{"extend_days", 3}});
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.err);
    }
  }
  // An absent map must still send the "settings" member, as an explicit null. This is the last
  // request of the test, hence the check on docs.back() below.
  AnswerData(kPath, {{"updateClusterSettings", {{"__typename", "UpdateClusterSettingsSuccess"}}}});
  ASSERT_TRUE(s.UpdateSettings(ctx, "c1", std::nullopt));

  auto docs = Documents(kPath);
  ASSERT_FALSE(docs.empty());
  EXPECT_EQ(docs[0].query,
            "mutation UpdateClusterSettings($input: UpdateClusterSettingsInput!) { "
            "updateClusterSettings(updateClusterSettingsInput: $input) { __typename ... on "
            "UpdateClusterSettingsSuccess { message } ... on ClusterNotFound { message } } }");
  EXPECT_EQ(docs[0].variables, (Value{{"input", {{"clusterName", "c1"}, {"settings", {{"extend_days", 3}}}}}}));
  EXPECT_EQ(docs.back().variables, (Value{{"input", {{"clusterName", "c1"}, {"settings", nullptr}}}}));
}

// Settings are sent first, then the record mutation, then the record is read again. Settings alone
// skip the record mutation. A key that is not known, such as "colour", still causes one but is not
// forwarded, so only the name is sent. Null and numeric values for description and status go
// through as given.
TEST_F(ClusterTest, UpdateSendsWhatTheChangesHold) {
  const std::string settingsHead = "mutation UpdateClusterSettings(";
  const std::string recordHead = "mutation updateCluster(";
  const std::string getHead = "query getClusters($first: Int!, $filters: JSONScalar)";
  // One expected request: the start of its query, enough to tell the three operations apart, and
  // its complete variables.
  struct Sent {
    std::string head;
    Value variables;
  };
  struct Case {
    const char* name;
    Map changes;
    std::vector<Sent> sent;
  };
  const Value getVars = {{"first", 1}, {"filters", {{"name", {{"eq", "c1"}}}}}};
  const Case cases[] = {
      {"only settings",
       {{"settings", {{"a", 1}}}},
       {{settingsHead, {{"input", {{"clusterName", "c1"}, {"settings", {{"a", 1}}}}}}}, {getHead, getVars}}},
      {"settings not an object",
       {{"settings", "x"}},
       {{settingsHead, {{"input", {{"clusterName", "c1"}, {"settings", nullptr}}}}}, {getHead, getVars}}},
      {"only description",
       {{"description", "new"}},
       {{recordHead, {{"updateClusterInput", {{"name", "c1"}, {"description", "new"}}}}}, {getHead, getVars}}},
      {"unknown key alone",
       {{"colour", "blue"}},
       {{recordHead, {{"updateClusterInput", {{"name", "c1"}}}}}, {getHead, getVars}}},
      {"all of them",
       {{"settings", Value::object()}, {"status", 3}, {"description", nullptr}},
       {{settingsHead, {{"input", {{"clusterName", "c1"}, {"settings", Value::object()}}}}},
        {recordHead, {{"updateClusterInput", {{"name", "c1"}, {"description", nullptr}, {"status", 3}}}}},
        {getHead, getVars}}},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three operations share one path, so an answer is matched to a request by position alone.
    // Queueing by the expected order keeps them in step.
    for (const auto& sent : c.sent) {
      if (sent.head == settingsHead)
        AnswerData(kPath, {{"updateClusterSettings", {{"__typename", "UpdateClusterSettingsSuccess"}}}});
      if (sent.head == recordHead) AnswerData(kPath, {{"updateCluster", {{"name", "c1"}}}});
      if (sent.head == getHead) AnswerData(kPath, Edges({{{"name", "c1"}, {"description", "new"}}}));
    }
    const size_t before = Documents(kPath).size();
    auto r = s.Update(ctx, "c1", c.changes);
    ASSERT_TRUE(r && *r) << (r ? "none" : r.error().Text());
    // Some cases never mention a description, so "new" can only come from the final read, not from
    // the changes or the mutation's answer.
    EXPECT_EQ((*r)->Description, "new");
    auto docs = Documents(kPath);
    ASSERT_EQ(docs.size() - before, c.sent.size());
    for (size_t i = 0; i < c.sent.size(); i++) {
      EXPECT_TRUE(docs[before + i].query.starts_with(c.sent[i].head)) << docs[before + i].query;
      EXPECT_EQ(docs[before + i].variables, c.sent[i].variables) << docs[before + i].variables.dump();
    }
  }
  auto docs = Documents(kPath);
  // Index 4 is the record mutation of "only description": the two cases before it send two
  // requests each, taking 0 to 3. Adding or reordering cases ahead of it shifts this index.
  EXPECT_EQ(docs[4].query, std::string("mutation updateCluster($updateClusterInput: UpdateClusterRecordInput!) { "
                                       "updateCluster(updateClusterInput: $updateClusterInput) { ... on Cluster { ") +
                               kFields + " } ... on ClusterNotFound { message } } }");
}

// The first failing step ends the update. When the settings are refused, the description is not
// sent, and after a failed record mutation the record is not read again; the expected count of one
// request checks both.
TEST_F(ClusterTest, UpdateFailures) {
  struct Case {
    const char* name;
    Map changes;
    std::vector<Value> answers;
    std::string err;
    size_t sent;
  };
  const Case cases[] = {
      {"settings refused stops the rest",
       {{"settings", Value::object()}, {"description", "d"}},
       {{{"updateClusterSettings", {{"__typename", "ClusterNotFound"}}}}},
       "cluster not found for settings update: c1",
       1},
      {"record not found",
       {{"description", "d"}},
       {{{"updateCluster", {{"message", "cluster c1 not found"}}}}},
       "failed to update cluster: cluster c1 not found",
       1},
      {"record answer missing", {{"description", "d"}}, {Value::object()}, "unexpected updateCluster response", 1},
      {"record answer mistyped", {{"status", "x"}}, {{{"updateCluster", 1}}}, "unexpected updateCluster response", 1},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& a : c.answers) AnswerData(kPath, a);
    const size_t before = Documents(kPath).size();
    auto r = s.Update(ctx, "c1", c.changes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_EQ(Documents(kPath).size() - before, c.sent);
  }
}

// Every operation puts its own prefix before the transport error and keeps that error as the
// cause. Update has two prefixes, depending on the step that failed: "updating cluster c1: " for
// the record and "updating cluster settings: " for the settings. GetWithCredentials reports the
// same prefix as Get.
TEST_F(ClusterTest, TransportErrorsAreWrappedPerOperation) {
  struct Case {
    const char* prefix;
    std::function<std::optional<Error>(SDK&, const Context&)> call;
  };
  // The operations return different result types, some with a value and some with only a status.
  // Reducing each to an optional error lets one table hold them all.
  auto errOf = [](const auto& r) -> std::optional<Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  const Case cases[] = {
      {"listing clusters: ", [&](SDK& s, const Context& c) { return errOf(s.List(c)); }},
      {"getting cluster c1: ", [&](SDK& s, const Context& c) { return errOf(s.Get(c, "c1")); }},
      {"getting cluster c1: ", [&](SDK& s, const Context& c) { return errOf(s.GetWithCredentials(c, "c1")); }},
      {"creating cluster: ",
       [&](SDK& s, const Context& c) {
         return errOf(s.Create(c, {{"name", "c1"}}));
       }},
      {"updating cluster c1: ",
       [&](SDK& s, const Context& c) {
         return errOf(s.Update(c, "c1", {{"status", "x"}}));
       }},
      {"updating cluster settings: ",
       [&](SDK& s, const Context& c) {
         return errOf(s.Update(c, "c1", {{"settings", Value::object()}}));
       }},
      {"updating cluster settings: ",
       [&](SDK& s, const Context& c) { return errOf(s.UpdateSettings(c, "c1", Map{})); }},
      {"deleting cluster c1: ", [&](SDK& s, const Context& c) { return errOf(s.Delete(c, "c1")); }},
  };
  SDK s = Service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    Fake().On("POST", kPath, testkit::Answer{502, {}, "bad gateway"});
    auto err = c.call(s, ctx);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Text(), std::string(c.prefix) + "GraphQL server error: HTTP 502: bad gateway");
    EXPECT_TRUE(err->Cause().has_value());
  }
}

// The prefix changes the text but must not hide the kind of error: callers still have to recognise
// a 403 as an authentication failure after Get has wrapped it.
TEST_F(ClusterTest, AuthenticationFailureStaysRecognisable) {
  Fake().On("POST", kPath, testkit::Answer{403, {}, "denied"});
  auto r = Service().Get(ctx, "c1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("getting cluster c1: ")) << r.error().Text();
  EXPECT_TRUE(corvaneerr::IsAuthenticationError(r.error()));
}

}  // namespace
}  // namespace zrk::cluster
