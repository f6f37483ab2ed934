/*
 * Reads and changes clusters over GraphQL, and fetches their credentials over REST. Answers that
 * carry a cluster go through mapToCluster, which fills in defaults and derives the hub address. A
 * mutation can be refused inside an answer that is itself successful, so its result is told apart
 * by __typename or by which members it has. Update changes settings first, then the record, and
 * finishes by reading the cluster again. Credential lookups leave a field empty when they fail, so
 * the cluster is still returned.
 */
#include "sdk/cluster/cluster.hpp"

#include <memory>
#include <utility>

#include <utf8proc.h>

#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/base/strings.hpp"
#include "core/url/url.hpp"
#include "sdk/client/answer.hpp"
#include "sdk/client/graphql.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/organizations/organizations.hpp"

namespace zrk::cluster {
namespace {

// A macro because adjacent literals are joined at compile time, which a string constant could not
// do. Four of the documents below share it, so they ask for the same fields. It asks for no
// secrets; fillCredentials fetches those.
#define CLUSTER_FIELDS                                                                                \
  "name\n            status\n            clientId\n            description\n            ownerEmail\n" \
  "            clusterType\n            cloudAccountId\n            creationParameters"

const std::string kList = R"(
query getClusters($first: Int!) {
    clusters(first: $first) {
        edges {
            node {
                )" CLUSTER_FIELDS R"(
            }
        }
    }
})";

const std::string kGet = R"(
query getClusters($first: Int!, $filters: JSONScalar) {
    clusters(first: $first, filters: $filters) {
        edges {
            node {
                )" CLUSTER_FIELDS R"(
            }
        }
    }
})";

// The result is a union. The failure members answer with a message and the cluster with its
// fields, and Create tells them apart by that.
const std::string kCreate = R"(
mutation createCluster($createClusterInput: CreateClusterInput!) {
    createCluster(createClusterInput: $createClusterInput) {
        ... on Cluster {
            )" CLUSTER_FIELDS R"(
        }
        ... on ClusterNameInUse {
            message
        }
        ... on InvalidInput {
            message
        }
        ... on ClusterCouldNotBeDeployed {
            message
        }
        ... on UnexpectedBehavior {
            message
        }
    }
})";

const std::string kUpdate = R"(
mutation updateCluster($updateClusterInput: UpdateClusterRecordInput!) {
    updateCluster(updateClusterInput: $updateClusterInput) {
        ... on Cluster {
            )" CLUSTER_FIELDS R"(
        }
        ... on ClusterNotFound {
            message
        }
    }
})";

// The answer's member is told by its __typename: only the success member
// counts as success.
const std::string kUpdateSettings = R"(
mutation UpdateClusterSettings($input: UpdateClusterSettingsInput!) {
    updateClusterSettings(updateClusterSettingsInput: $input) {
        __typename
        ... on UpdateClusterSettingsSuccess {
            message
        }
        ... on ClusterNotFound {
            message
        }
    }
})";

// Asks for __typename because success and failure all carry a message here, so the members alone
// could not tell them apart.
const std::string kDelete = R"(
mutation deleteCluster($clusterName: String!) {
    deleteCluster(clusterName: $clusterName) {
        __typename
        ... on ClusterDeleted {
            message
        }
        ... on ClusterNotFound {
            message
        }
        ... on InvalidProviderInput {
            message
        }
        ... on UnexpectedBehavior {
            message
        }
    }
})";

#undef CLUSTER_FIELDS

// Missing or non-text members read as empty.
std::string text(const json::Value& v, const char* key) { return client::TextMember(v, key).value_or(""); }

// Copies the values, so the map outlives the answer it was read from.
Map toMap(const json::Value& obj) {
  Map out;
  for (auto& [k, v] : obj.items()) out.emplace(k, v);
  return out;
}

// Takes the map by value to move its values out; a caller that moves its map in pays for no copy
// of them.
json::Value fromMap(Map m) {
  json::Value out = json::Value::object();
  for (auto& [k, v] : m) out[k] = std::move(v);
  return out;
}

// Letters, marks, numbers, connecting punctuation and the apostrophe belong to a word; anything
// else ends it. So "don't" stays one word and does not become "Don'T", and "_" joins while "-"
// splits: "my_type" gives "My_type", "my-type" gives "My-Type".
bool inWord(utf8proc_int32_t r) {
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return r == '\'';
  }
}

// Each word's first letter in title case, the rest in lower case.
std::string titleCase(std::string_view s) {
  std::string out;
  bool start = true;
  while (!s.empty()) {
    auto [rune, width] = gostr::DecodeRune(s);
    // The width tells a broken byte from a real U+FFFD, which decodes to the same rune but takes
    // three bytes.
    if (rune == gostr::kRuneError && width == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      out.push_back(s[0]);  // keep bytes that are not UTF-8 as they are
      s.remove_prefix(1);
      start = true;
      continue;
    }
    s.remove_prefix(width);
    auto r = static_cast<utf8proc_int32_t>(rune);
    if (!inWord(r)) {
      AppendUTF8(out, static_cast<char32_t>(r));
      start = true;
      continue;
    }
    // Title case is not always upper case: a few letters that stand for two have a form of their
    // own. A leading digit uses up the start, so "3d" stays "3d".
    AppendUTF8(out, static_cast<char32_t>(start ? utf8proc_totitle(r) : utf8proc_tolower(r)));
    start = false;
  }
  return out;
}

}  // namespace

// Case is ignored, so "READY" counts as well.
bool Cluster::IsReady() const { return gostr::EqualFold(Status, "ready"); }

std::string Cluster::ClusterTypeDisplay() const {
  // These two are matched exactly; "K8S" goes on to titleCase and gives "K8s".
  if (ClusterType == "k8s") return "Kubernetes";
  if (ClusterType == "slurm") return "Slurm";
  return titleCase(ClusterType);
}

SDK NewSDK(config::Settings settings, auth::PersonaPtr persona) { return SDK(std::move(settings), std::move(persona)); }

// The client is built from the members, as the parameters have been moved from by then. Members
// are initialised in the order of their declaration, so settings_ and persona_ must stay declared
// ahead of rest_.
SDK::SDK(config::Settings settings, auth::PersonaPtr persona)
    : settings_(std::move(settings)), persona_(std::move(persona)), rest_(client::NewRestClient(settings_, persona_)) {}

std::string SDK::baseDomain() const {
  // The host as the service URLs read it, without its first label, then
  // the rest of the URL.
  auto u = config::ParseCorvaneURL(settings_.CorvaneURL);
  if (!u || !u->Host) return "";
  std::string out = *u->Host;
  // Cuts up to the first dot and leaves a host without one whole. Host a.b.c with port 8443 and
  // path /x gives "b.c:8443/x".
  if (auto dot = out.find('.'); dot != std::string::npos) out.erase(0, dot + 1);
  if (!u->Port.empty()) out.append(":").append(u->Port);
  out.append(u->Path);
  if (u->RawQuery) out.append("?").append(*u->RawQuery);
  if (u->Fragment) out.append("#").append(*u->Fragment);
  return out;
}

Cluster SDK::mapToCluster(const json::Value& node) const {
  Cluster c;
  c.ClientID = text(node, "clientId");
  // Needs a client id, else the address stays empty. Client id "abc" with base domain b.c gives
  // the host abc.b.c.
  if (!c.ClientID.empty()) c.JupyterhubURL = fmt::format("https://{}.{}", c.ClientID, baseDomain());
  if (const json::Value* id = client::Member(node, "cloudAccountId")) {
    // The id may arrive as a number or as text and is kept as text. 12 and 12.0 both give "12",
    // without decimals; other types leave the field empty.
    if (id->is_number())
      c.CloudAccountID = fmt::format("{:.0f}", id->get<double>());
    else if (id->is_string())
      c.CloudAccountID = id->get<std::string>();
  }
  if (const json::Value* cp = client::ObjectMember(node, "creationParameters")) c.CreationParameters = toMap(*cp);
  c.Name = text(node, "name");
  c.Description = text(node, "description");
  c.OwnerEmail = text(node, "ownerEmail");
  c.ClientSecret = text(node, "clientSecret");
  c.SSSDBinderPassword = text(node, "sssdBinderPassword");
  c.Status = text(node, "status");
  // A cluster without a status reads as "unknown", which IsReady takes for not ready.
  if (c.Status.empty()) c.Status = "unknown";
  c.ClusterType = text(node, "clusterType");
  // A missing type counts as "slurm", so ClusterTypeDisplay has a name to show.
  if (c.ClusterType.empty()) c.ClusterType = "slurm";
  // Logs the name, status and client id; the secret and the password read above must stay out of
  // the log.
  log::Debug("parsed cluster", {{"name", c.Name}, {"status", c.Status}, {"clientId", c.ClientID}});
  return c;
}

std::vector<Cluster> SDK::parseClusterEdges(const json::Value& data, const char* name) const {
  std::vector<Cluster> out;
  // The nodes are pointers into `data`, used up within this loop; the clusters hold copies and may
  // outlive it.
  for (const json::Value* node : client::ConnectionNodes(data, name)) out.push_back(mapToCluster(*node));
  return out;
}

namespace {

// One source for List and EachCluster, so both report a missing persona in the same way.
zrk::Error noPersonaToList() {
  return corvaneerr::NewAbortError("authenticated persona required to list clusters", "Cluster Authentication Failed",
                                   "missing persona");
}

}  // namespace

Expected<std::vector<Cluster>> SDK::List(const Context& ctx) {
  if (!persona_) return Fail(noPersonaToList());
  auto gql = client::NewClusterGraphQLClient(settings_, persona_);
  auto data = gql.Execute(ctx, kList, json::Value{{"first", 1000}});
  if (!data) return WrapFail("listing clusters", data.error());
  return parseClusterEdges(*data, "clusters");
}

Expected<json::Elements<Cluster>> SDK::EachCluster(const Context& ctx) {
  if (!persona_) return Fail(noPersonaToList());
  auto gql = client::NewClusterGraphQLClient(settings_, persona_);
  // The request runs now and its failure is returned here; the nodes are read later, as the caller
  // walks the Elements.
  auto data = gql.ExecuteData(ctx, kList, json::Value{{"first", 1000}});
  if (!data) return WrapFail("listing clusters", data.error());
  // The lambda owns the answer's data and a copy of this SDK, so the Elements can outlive both
  // this call and the object it was made on. It is mutable because Each is called on `nodes` as an
  // rvalue, which may use them up.
  return json::Elements<Cluster>([nodes = client::EachConnectionNode(std::move(*data), "clusters", "listing clusters"),
                                  sdk = *this](json::FunctionRef<Status(Cluster&)> each) mutable -> Status {
    return std::move(nodes).Each([&](json::Value& node) -> Status {
      // The cluster lasts for one call of `each`; a receiver must copy or move what it wants to
      // keep.
      Cluster c = sdk.mapToCluster(node);
      return each(c);
    });
  });
}

Expected<std::optional<Cluster>> SDK::Get(const Context& ctx, const std::string& name) {
  if (!persona_) {
    return Fail(corvaneerr::NewAbortError("authenticated persona required to get cluster",
                                          "Cluster Authentication Failed", "missing persona"));
  }
  auto gql = client::NewClusterGraphQLClient(settings_, persona_);
  // A brace list of pairs that begin with text becomes a JSON object, so for the name "x" the
  // filter reads {"name":{"eq":"x"}}. One node is enough, since just the first is used.
  json::Value vars = {{"first", 1}, {"filters", {{"name", {{"eq", name}}}}}};
  auto data = gql.Execute(ctx, kGet, vars);
  if (!data) return WrapFail(fmt::format("getting cluster {}", name), data.error());
  auto clusters = parseClusterEdges(*data, "clusters");
  // No match is not an error: the caller gets an empty optional.
  if (clusters.empty()) return std::optional<Cluster>();
  return std::optional<Cluster>(std::move(clusters.front()));
}

// The lookups never fail the caller; what cannot be had stays empty.
void SDK::fillCredentials(const Context& ctx, Cluster& c) {
  // Without a client id there is nothing to look up. The binder password below comes from the
  // organisation's attributes, so it is fetched either way.
  if (!c.ClientID.empty()) c.ClientSecret = GetClientSecret(ctx, c.ClientID);
  if (auto attrs = organizations::GetExtraAttributes(ctx, settings_, persona_, rest_)) {
    // An attribute that is missing or not text leaves the password as mapToCluster read it.
    if (auto it = attrs->find("sssd_binder_password"); it != attrs->end() && it->second.is_string()) {
      c.SSSDBinderPassword = it->second.get<std::string>();
    }
  }
}

Expected<std::optional<Cluster>> SDK::GetWithCredentials(const Context& ctx, const std::string& name) {
  auto c = Get(ctx, name);
  // An error and an absent cluster both go back unchanged. The order matters, as a failed result
  // must not be dereferenced.
  if (!c || !*c) return c;
  fillCredentials(ctx, **c);
  return c;
}

Expected<Cluster> SDK::Create(const Context& ctx, Map input) {
  auto gql = client::NewClusterGraphQLClient(settings_, persona_);
  // Moved, not copied as an initializer list would: the settings may be long.
  json::Value vars = json::Value::object();
  vars["createClusterInput"] = fromMap(std::move(input));
  auto data = gql.Execute(ctx, kCreate, std::move(vars));
  if (!data) return WrapFail("creating cluster", data.error());
  const json::Value* res = client::ObjectMember(*data, "createCluster");
  if (!res) return Fail(client::UnexpectedAnswer("createCluster"));
  // A created cluster has a name and a refusal does not, so a message without a name is a failure.
  // The message comes from the platform, so the error quoting it is also given the client's
  // secrets.
  if (auto msg = client::TextMember(*res, "message"); msg && !client::Member(*res, "name")) {
    return Fail(corvaneerr::QuotingAnswer(ctx, gql.Secrets(), "failed to create cluster: ", std::move(*msg)));
  }
  Cluster c = mapToCluster(*res);
  // The mutation's answer holds no credentials. If they cannot be fetched, the new cluster is
  // still returned, with those fields empty.
  fillCredentials(ctx, c);
  return c;
}

Status SDK::UpdateSettings(const Context& ctx, const std::string& name, const std::optional<Map>& settings) {
  // Without settings a null is sent, while an empty map sends an empty object; the two are
  // different requests.
  return UpdateSettingsValue(ctx, name, settings ? fromMap(*settings) : json::Value(nullptr));
}

Status SDK::UpdateSettingsValue(const Context& ctx, const std::string& name, json::Value settings) {
  json::Value vars = json::Value::object();
  // A reference into `vars`, which becomes an object on the first key set. It must not be used
  // once `vars` has been moved into Execute.
  json::Value& input = vars["input"];
  input["clusterName"] = name;
  input["settings"] = std::move(settings);
  auto gql = client::NewClusterGraphQLClient(settings_, persona_);
  auto data = gql.Execute(ctx, kUpdateSettings, std::move(vars));
  if (!data) return WrapFail("updating cluster settings", data.error());
  const json::Value* res = client::ObjectMember(*data, "updateClusterSettings");
  // A missing result and a result without a type name both leave this empty, so one check covers
  // them.
  const std::string type = res ? text(*res, "__typename") : std::string();
  if (type.empty()) return Fail(client::UnexpectedAnswer("updateClusterSettings"));
  if (type == "UpdateClusterSettingsSuccess") return {};
  if (type == "ClusterNotFound") return Failf("cluster not found for settings update: {}", name);
  // Any other member counts as a failure, including one unknown here; its type name stands in when
  // it has no message.
  std::string msg = text(*res, "message");
  return Fail(corvaneerr::QuotingAnswer(ctx, gql.Secrets(),
                                        "failed to update cluster settings: ", msg.empty() ? type : std::move(msg)));
}

Expected<std::optional<Cluster>> SDK::Update(const Context& ctx, const std::string& name, Map changes) {
  if (auto it = changes.find("settings"); it != changes.end()) {
    // An object, or an object's text, goes as it is; anything else as null.
    json::Value settings = nullptr;
    if (it->second.is_object() || json::IsRaw(it->second)) settings = std::move(it->second);
    // Settings go first, and a failure ends the update before the record is touched. If the record
    // fails later, the settings stay changed.
    if (auto ok = UpdateSettingsValue(ctx, name, std::move(settings)); !ok) return Fail(ok.error());
  }
  bool record = false;
  // Goes by keys, because the value under "settings" may have been moved out above while its key
  // remains. Changes of settings alone skip the record mutation.
  for (const auto& [k, v] : changes) record = record || k != "settings";
  if (record) {
    json::Value input = {{"name", name}};
    // Copies these two alone, and only when given, so a field the caller left out is not sent.
    for (const char* key : {"description", "status"}) {
      if (auto it = changes.find(key); it != changes.end()) input[key] = it->second;
    }
    auto gql = client::NewClusterGraphQLClient(settings_, persona_);
    auto data = gql.Execute(ctx, kUpdate, json::Value{{"updateClusterInput", std::move(input)}});
    if (!data) return WrapFail(fmt::format("updating cluster {}", name), data.error());
    const json::Value* res = client::ObjectMember(*data, "updateCluster");
    if (!res) return Fail(client::UnexpectedAnswer("updateCluster"));
    if (auto msg = client::TextMember(*res, "message"); msg && !client::Member(*res, "name")) {
      return Fail(corvaneerr::QuotingAnswer(ctx, gql.Secrets(), "failed to update cluster: ", std::move(*msg)));
    }
  }
  // Reads the cluster afresh, so the result shows both changes; it is empty when no cluster has
  // that name any more.
  return Get(ctx, name);
}

Status SDK::Delete(const Context& ctx, const std::string& name) {
  auto gql = client::NewClusterGraphQLClient(settings_, persona_);
  auto data = gql.Execute(ctx, kDelete, json::Value{{"clusterName", name}});
  if (!data) return WrapFail(fmt::format("deleting cluster {}", name), data.error());
  const json::Value* res = client::ObjectMember(*data, "deleteCluster");
  const std::string type = res ? text(*res, "__typename") : std::string();
  if (type.empty()) return Fail(client::UnexpectedAnswer("deleteCluster"));
  // Success is this one type. A cluster that was not there is an error, so deleting twice fails
  // the second time.
  if (type == "ClusterDeleted") return {};
  if (type == "ClusterNotFound") return Failf("cluster not found: {}", name);
  std::string msg = text(*res, "message");
  return Fail(
      corvaneerr::QuotingAnswer(ctx, gql.Secrets(), "failed to delete cluster: ", msg.empty() ? type : std::move(msg)));
}

// Takes two requests: the first finds the client's internal id from its client id, the second
// reads the secret under that id. Whatever goes wrong gives empty text, and failed requests leave
// a debug line.
std::string SDK::GetClientSecret(const Context& ctx, const std::string& clientId) {
  auto list = rest_.Get(ctx, "/admin/management/clients?client_id=" + url::QueryEscape(clientId));
  if (!list) {
    log::Debug("failed to fetch client list", {{"clientId", clientId}, {"error", list.error()}});
    return "";
  }
  auto parsed = json::Parse(*list);
  if (!parsed) return "";
  const json::Value* clients = client::Member(*parsed, "clients");
  // The test for an empty list must come before front(), which is undefined on one.
  if (!clients || !clients->is_array() || clients->empty()) return "";
  const std::string id = text(clients->front(), "id");
  // The id goes into the path: never let it name another resource.
  if (url::IsDotSegment(id)) return "";
  // Escaping keeps a slash in the id from starting a new segment, but dots pass through it
  // unchanged, hence the separate test above.
  auto detail = rest_.Get(ctx, "/admin/management/clients/" + url::PathEscape(id));
  if (!detail) {
    log::Debug("failed to fetch client secret", {{"internalId", id}, {"error", detail.error()}});
    return "";
  }
  auto secret = json::Parse(*detail);
  if (!secret) return "";
  // A detail without a text secret gives empty text too, so callers cannot tell it from a failed
  // lookup.
  return text(*secret, "client_secret");
}

}  // namespace zrk::cluster
