// Request building of the generated client: URLs, queries, cookies, bodies.

#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/inference.hpp"
#include "sdk/tarnwellapi/models.hpp"
#include "sdk/tarnwellapi/storage.hpp"
#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::FakeDoer;
using testing::kServer;

// Members reach the URL through optional fields of a record passed by pointer, so a null pointer
// and a record with nothing set are two separate inputs that must give the same plain URL.
TEST(TarnwellRequest, QueryInDeclaredOrderAndOnlyWhenSet) {
  WorkspacesListParams p;
  p.Namespace = "ns1";
  p.Page = 2;
  p.Cursor = "c1";
  auto req = NewWorkspacesListRequest(kServer, &p);
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->method, "GET");
  // kServer has to end in a slash, since the expected URLs append the relative path to it
  // directly.
  EXPECT_EQ(req->url, kServer + "workspaces?namespace=ns1&page=2&cursor=c1");
  // The body is optional, so this checks that none is present, which is not the same as an empty
  // one. Without a body no Content-Type may be sent either.
  EXPECT_FALSE(req->body);
  EXPECT_FALSE(req->headers.Has("Content-Type"));

  // No record, or a record with nothing set: no "?" at all.
  WorkspacesListParams empty;
  const WorkspacesListParams* records[] = {nullptr, &empty};
  for (const WorkspacesListParams* rec : records) {
    auto r = NewWorkspacesListRequest(kServer, rec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, kServer + "workspaces");
  }
}

// Each record is filled in an order that differs from the expected query, so a builder that
// followed the caller's assignments would fail. Workspaces sets team, page, namespace and must
// still send namespace, page, team.
TEST(TarnwellRequest, QueryOrderIsTheRecordsNotTheCallers) {
  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::string want;
  };
  WorkspacesListParams list;
  list.Team = "t1";  // set first, sent last
  list.Page = 2;
  list.Namespace = "team a";
  WorkspacesLogsParams logs;
  logs.Team = "t";
  logs.Namespace = "n";
  logs.Container = "main";
  logs.NLines = 100;
  // With the members that come last in the query left unset, the URL must end after
  // "container=main", without a trailing "&".
  WorkspacesLogsParams logsOnly;
  logsOnly.Container = "main";
  logsOnly.NLines = 100;
  UserServiceListParams us;
  us.Page = 1;
  us.Team = "a";
  us.Workload = "cloud-shell";
  KubeconfigGetParams kube;
  kube.Team = "t1";
  kube.Namespace = "ns1";
  CorvaneIngressListCorvaneIngressesParams ci;
  ci.Team = "t1";
  ci.AllNamespaces = true;
  ci.Namespace = "ns";
  // There is no single order shared by all operations, and it is not alphabetical: workspaces
  // sends page before team, user-service sends team before page, and the logs query starts with
  // n_lines. The wanted texts therefore have to be kept per operation.
  Case cases[] = {
      {"workspaces", NewWorkspacesListRequest(kServer, &list), "workspaces?namespace=team+a&page=2&team=t1"},
      {"logs", NewWorkspacesLogsRequest(kServer, "u1", &logs),
       "workspaces/u1:logs?n_lines=100&container=main&namespace=n&team=t"},
      {"logs only", NewWorkspacesLogsRequest(kServer, "u1", &logsOnly),
       "workspaces/u1:logs?n_lines=100&container=main"},
      {"user services", NewUserServiceListRequest(kServer, &us), "user-service?workload=cloud-shell&team=a&page=1"},
      {"kubeconfig", NewKubeconfigGetRequest(kServer, &kube), "kubeconfig?namespace=ns1&team=t1"},
      {"ingresses", NewCorvaneIngressListCorvaneIngressesRequest(kServer, &ci),
       "corvane-ingress?namespace=ns&all_namespaces=true&team=t1"},
  };
  // The requests were already built when the table was initialised. A failed build is held in its
  // Expected and only reported here, together with the name of its case.
  for (auto& c : cases) {
    ASSERT_TRUE(c.req) << c.name << ": " << c.req.error().Text();
    EXPECT_EQ(c.req->url, kServer + c.want) << c.name;
  }
}

TEST(TarnwellRequest, FalseBooleanIsSent) {
  NamespaceForceDeleteParams p;
  // Presence decides whether a member is sent, not its value. A builder that tested the boolean
  // itself would drop this explicit false and leave the URL without "force=false".
  p.Force = false;
  auto req = NewNamespaceForceDeleteRequest(kServer, "ns1", &p);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "DELETE");
  EXPECT_EQ(req->url, kServer + "namespace/ns1?force=false");
}

// Queries and path segments use different escape tables. "&", "=", "+" and "$" have to be escaped
// inside a query value but stay as they are in a path, and a space becomes "+" in the query but
// "%20" in the path. A slash is escaped in both, because in a path it would start a new segment.
// Escapes work on UTF-8 bytes, so "é" yields two of them, C3 and A9.
TEST(TarnwellRequest, EscapingTables) {
  struct Case {
    std::string value, inQuery, inPath;
  } cases[] = {
      {"a b&c", "a+b%26c", "a%20b&c"},
      {"ns/x", "ns%2Fx", "ns%2Fx"},
      {"k=v;x,y?", "k%3Dv%3Bx%2Cy%3F", "k=v%3Bx%2Cy%3F"},
      {"~-_.$+:@", "~-_.%24%2B%3A%40", "~-_.$+:@"},
      {"é", "%C3%A9", "%C3%A9"},
  };
  // Every value goes through both builders, once as a query value and once as the path parameter.
  // A new row must not be empty, "." or "..", since the path builder refuses those.
  for (auto& c : cases) {
    NamespaceListParams q;
    q.LabelSelector = c.value;
    auto r1 = NewNamespaceListRequest(kServer, &q);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->url, kServer + "namespace?label_selector=" + c.inQuery) << c.value;
    auto r2 = NewNamespaceGetRequest(kServer, c.value, nullptr);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->url, kServer + "namespace/" + c.inPath) << c.value;
  }
}

// Escaping cannot help with these values, because a dot is kept as it is in a path. URL resolution
// would then remove "." and let ".." climb one segment, and an empty name would leave only
// "namespace/", so the request would go to another resource.
TEST(TarnwellRequest, DotAndEmptyPathParametersAreRefused) {
  for (std::string bad : {"", ".", ".."}) {
    auto r = NewNamespaceGetRequest(kServer, bad, nullptr);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "invalid namespace \"" + bad + "\": it must not be empty, \".\" or \"..\"");
  }
  // Only the exact texts "." and ".." are dot segments. Dots beside other characters are ordinary
  // and pass unescaped.
  for (std::string ok : {"...", "a..b", ".x", "x."}) {
    auto r = NewWorkspacesGetRequest(kServer, ok, nullptr);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->url, kServer + "workspaces/" + ok);
  }
  // Every path parameter is checked, the second one too, before the server URL.
  auto second = NewUserServiceGetRequest("http://[bad", "pvc-viewer", "..", nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), R"(invalid uid "..": it must not be empty, "." or "..")");
}

// The operation's path is resolved as a relative reference against the server URL, so the server's
// own path and port are kept as long as that path ends in a slash.
TEST(TarnwellRequest, PathsResolveBelowTheServerPath) {
  struct Case {
    std::string server, want;
  } cases[] = {
      {"https://h.example.com/tarnwell/", "https://h.example.com/tarnwell/status"},
      {"https://h.example.com/a/b/", "https://h.example.com/a/b/status"},
      {"https://h.example.com:8443/", "https://h.example.com:8443/status"},
      // Without the trailing slash the last segment is replaced, as RFC 3986 says;
      // NewClient adds the slash, so the client never builds such a URL.
      {"https://h.example.com/tarnwell", "https://h.example.com/status"},
  };
  for (auto& c : cases) {
    auto r = NewStatusRootRequest(c.server);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, c.want);
  }
  // The suffix stays in the same segment as the escaped uid.
  struct Seg {
    std::string uid, want;
  } segs[] = {{"w/1", "workspaces/w%2F1:pause"},
              {"a/b c", "workspaces/a%2Fb%20c:pause"},
              {"x:y@z", "workspaces/x:y@z:pause"},
              {"w1", "workspaces/w1:pause"}};
  // The uid is escaped first and the literal ":pause" is appended afterwards: "w/1" becomes
  // "w%2F1" and then "w%2F1:pause". A colon inside the uid is not escaped, as "x:y@z" shows.
  for (auto& sg : segs) {
    auto r = NewWorkspacesPauseRequest(kServer, sg.uid, nullptr);
    ASSERT_TRUE(r) << sg.uid;
    EXPECT_EQ(r->url, kServer + sg.want);
    EXPECT_EQ(r->method, "POST");
    // A POST without a declared body sends none and names no type, unlike the resolve request
    // below, whose empty record still becomes a body.
    EXPECT_FALSE(r->body);
    EXPECT_FALSE(r->headers.Has("Content-Type"));
  }
  auto r = NewCorvaneIngressPresetResolveIngressPresetRequest(kServer, "p1", nullptr, IngressPresetResolveRequest{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "corvane-ingress-preset/p1:resolve");
  // A typed body is written even when nothing in it is set, so the result is an empty JSON object
  // and not a missing body.
  EXPECT_EQ(*r->body, "{}");
  r = NewUserServiceGetRequest(kServer, "pvc-viewer", "u1", nullptr);
  ASSERT_TRUE(r);
  // Two path parameters make two segments, in the order of the arguments.
  EXPECT_EQ(r->url, kServer + "user-service/pvc-viewer/u1");
  // The bracket opens an IPv6 host that is never closed, so the server URL cannot be parsed. With
  // no path parameter to refuse first, the build fails on the server itself.
  EXPECT_FALSE(NewStatusRootRequest("http://[bad"));
}

TEST(TarnwellRequest, TimeAndNumberTexts) {
  WorkspacesEventsParams p;
  // The last two arguments are nanoseconds and the offset from UTC in seconds. Offset 0 is written
  // as "Z", and the colons of the time are escaped as "%3A".
  p.Since = Time::Date(2024, 5, 1, 10, 0, 0, 0, 0);
  // The builder applies no range check, so a negative limit is sent as it stands.
  p.Limit = -3;
  auto r = NewWorkspacesEventsRequest(kServer, "u1", &p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "workspaces/u1/events?since=2024-05-01T10%3A00%3A00Z&limit=-3");
  // Dropping the limit leaves since as the only query member, so the table below compares nothing
  // but time texts.
  p.Limit.reset();
  // Trailing zeros of the fraction are cut: 500000000 ns gives ".5", 120 ns gives ".00000012", and
  // 0 gives no fraction at all. The offset is written as hours and minutes, so -(5 * 3600 + 30 *
  // 60) becomes "-05:30". The plus of "+02:00" must be sent as "%2B", because a bare "+" in a
  // query is read as a space.
  struct T {
    Time at;
    std::string since;
  } times[] = {
      {Time::Date(2024, 5, 1, 10, 0, 0, 500000000, 0), "2024-05-01T10%3A00%3A00.5Z"},
      {Time::Date(2024, 1, 2, 3, 4, 5, 500000000, 2 * 3600), "2024-01-02T03%3A04%3A05.5%2B02%3A00"},
      {Time::Date(2024, 1, 2, 3, 4, 5, 0, 0), "2024-01-02T03%3A04%3A05Z"},
      {Time::Date(2024, 1, 2, 3, 4, 5, 120, -(5 * 3600 + 30 * 60)), "2024-01-02T03%3A04%3A05.00000012-05%3A30"},
  };
  for (auto& t : times) {
    p.Since = t.at;
    r = NewWorkspacesEventsRequest(kServer, "u1", &p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, kServer + "workspaces/u1/events?since=" + t.since);
  }
  // The events record puts since and limit before the paging members.
  WorkspacesEventsParams all;
  // The members are set in exactly the reverse of the order in which they must be sent.
  all.Team = "t";
  all.Sort = "s";
  all.PageSize = 5;
  all.Page = 1;
  all.Limit = 9;
  all.Since = Time::Date(2024, 1, 2, 3, 4, 5, 0, 0);
  all.Namespace = "n";
  r = NewWorkspacesEventsRequest(kServer, "u1", &all);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->url,
      kServer +
          "workspaces/u1/events?namespace=n&since=2024-01-02T03%3A04%3A05Z&limit=9&page=1&page_size=5&sort=s&team=t");

  // Floats are written without an exponent, using the shortest digits that identify the float and
  // zeros to fill up: 1e21f gives a 1 and 21 zeros, although the stored value is not exactly that
  // number. Widening to double first would break this, since 0.1f would then print as
  // 0.10000000149011612.
  struct F {
    float v;
    std::string text;
  } floats[] = {{0.1f, "0.1"}, {1e-7f, "0.0000001"}, {3.0f, "3"}, {1e21f, "1000000000000000000000"}, {-2.5f, "-2.5"}};
  for (auto& f : floats) {
    // A fresh Query for each value keeps the fragment count at one, since Add appends to what is
    // already there.
    detail::Query q;
    q.Add("x", f.v);
    ASSERT_EQ(q.Fragments().size(), 1u);
    EXPECT_EQ(q.Fragments()[0], "x=" + f.text);
  }
  detail::Query q;
  // A list repeats its key, with one fragment per element, and each element is escaped on its own.
  q.Add("tag", std::vector<std::string>{"a", "b c"});
  EXPECT_EQ(q.Fragments(), (std::vector<std::string>{"tag=a", "tag=b+c"}));
  detail::Query none;
  // A list that is present but empty still leaves one fragment with an empty value, so it can be
  // told from a list that was never added.
  none.Add("tag", std::vector<std::string>{});
  EXPECT_EQ(none.Fragments(), (std::vector<std::string>{"tag="}));
}

TEST(TarnwellRequest, CookieOnlyWhenSet) {
  NamespaceGetParams p;
  // The record is given but its token is unset, so no Cookie header may appear, not even one with
  // an empty value.
  auto r = NewNamespaceGetRequest(kServer, "ns1", &p);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->headers.Has("Cookie"));
  p.AccessToken = "tok";
  r = NewNamespaceGetRequest(kServer, "ns1", &p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");
  // The token travels only in the header. The URL has to be the same as without it.
  EXPECT_EQ(r->url, kServer + "namespace/ns1");

  // Records that hold only the cookie never add a query.
  WorkspaceKindsDeleteParams kd;
  kd.AccessToken = "tok";
  r = NewWorkspaceKindsDeleteRequest(kServer, "k1", &kd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "workspace-kinds/k1");
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");
  CorvaneIngressPresetListIngressPresetsParams pl;
  pl.AccessToken = "tok";
  r = NewCorvaneIngressPresetListIngressPresetsRequest(kServer, &pl);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "corvane-ingress-preset");
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");
}

TEST(TarnwellRequest, JSONAndRawBodies) {
  CreateNamespaceRequest body;
  body.Name = "ns1";
  // The labels are given with "z" first, but std::map iterates by key, so "a" is written first.
  // The angle brackets test the escaping of HTML characters inside JSON strings.
  body.Labels = std::map<std::string, std::string>{{"z", "1"}, {"a", "<2>"}};
  auto r = NewNamespaceCreateRequest(kServer, nullptr, body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
  ASSERT_TRUE(r->body);
  EXPECT_EQ(*r->body, R"({"labels":{"a":"\u003c2\u003e","z":"1"},"name":"ns1"})");

  // Required members are written even when empty; optional ones only when set.
  r = NewNamespaceCreateRequest(kServer, nullptr, CreateNamespaceRequest{});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->body, R"({"name":""})");

  // The WithBody form takes the content type and the bytes from the caller and sends both
  // unchanged, so the text need not be JSON.
  auto raw = NewNamespaceCreateRequestWithBody(kServer, nullptr, "text/x-custom", "not json");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->headers.Get("Content-Type"), "text/x-custom");
  EXPECT_EQ(raw->body, "not json");

  // A DELETE that carries a JSON body.
  DeployRequest d;
  d.TargetComponent = "x";
  auto del = NewDeployDestroyAllRequest(kServer, d);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->method, "DELETE");
  EXPECT_EQ(*del->body, R"({"target_component":"x"})");
}

// Placement over a buffer of 0xFF bytes: a record that is only declared must
// still hold zero values, never what the memory held before.
template <class T>
std::string EncodeDeclared() {
  // An array of unsigned char is only guaranteed an alignment of 1, while placement new needs
  // storage aligned for T.
  alignas(T) unsigned char buf[sizeof(T)];
  // With every byte set, a member that lacks an initialiser shows up in the output, for example as
  // -1 in an int, where fresh memory might happen to hold zeros and hide it.
  std::memset(buf, 0xFF, sizeof buf);
  // The missing parentheses matter: "new (buf) T" default-initialises, while "T()" could zero the
  // members first and let the test pass without any initialisers.
  T* v = new (buf) T;
  std::string out = json::Encode(*v);
  // The object lives in the local buffer, so it must not be deleted. Its destructor is called by
  // hand to release what the members own.
  v->~T();
  return out;
}

// Required members are written with their zero value, optional ones only once assigned, and the
// keys come out in alphabetical order.
TEST(TarnwellRequest, BodyMembersByPresence) {
  WorkspaceRequest ws;
  ws.ImageConfig = "img";
  ws.Kind = "k";
  ws.Name = "n";
  ws.PodConfig = "pc";
  // This is a copy that differs in one member, so the two expected texts may differ only by
  // "paused":false.
  WorkspaceRequest paused = ws;
  paused.Paused = false;
  WorkspaceKindRequest kind;
  WorkspaceKindRequest oddIde;
  // An enumeration can be built from a plain text, and the writer emits that text unchanged.
  oddIde.IdeType = IdeType("emacs");
  ServiceCreateRequest svc;
  svc.Workload = ServiceCreateRequestWorkload("batch");
  CorvaneIngressPatchRequest patch;
  patch.Type = CorvaneIngressPatchRequestTypePublic;
  IngressPresetSpec preset;
  UpdateNamespaceRequest update;
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"workspace", json::Encode(ws), R"({"image_config":"img","kind":"k","name":"n","pod_config":"pc"})"},
      {"paused", json::Encode(paused),
       R"({"image_config":"img","kind":"k","name":"n","paused":false,"pod_config":"pc"})"},
      {"kind", json::Encode(kind), R"({"description":"","display_name":""})"},
      {"ide", json::Encode(oddIde), R"({"description":"","display_name":"","ide_type":"emacs"})"},
      {"service", json::Encode(svc), R"({"workload":"batch"})"},
      {"patch", json::Encode(patch), R"({"type":"public"})"},
      {"preset", json::Encode(preset), R"({"auth":{},"name":"","type":""})"},
      {"update", json::Encode(update), "{}"},
      {"declared ingress", EncodeDeclared<CorvaneIngressCreateRequest>(),
       R"({"name":"","target_port":0,"target_service":""})"},
      {"declared route", EncodeDeclared<IngressRouteSpec>(), R"({"destination_port":0,"match_prefix":""})"},
      {"declared deploy", EncodeDeclared<DeployResponse>(), R"({"message":"","success":false})"},
  };
  // EXPECT instead of ASSERT lets the remaining rows run after a mismatch.
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The typed builder sends what the writer makes, as JSON.
  auto r = NewWorkspacesCreateRequest(kServer, nullptr, paused);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(*r->body, json::Encode(paused));
  r = NewWorkspaceKindsReplaceRequest(kServer, "k1", nullptr, oddIde);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "PUT");
  EXPECT_EQ(*r->body, R"({"description":"","display_name":"","ide_type":"emacs"})");
}

TEST(TarnwellClient, ServerSlashAndEditorOrder) {
  struct Case {
    std::string in, want;
  } cases[] = {{"https://h/tarnwell", "https://h/tarnwell/"},
               {"https://h/x/", "https://h/x/"},
               {"https://h//", "https://h//"},
               {"", "/"}};
  for (auto& c : cases) {
    auto cl = NewClient(c.in);
    ASSERT_TRUE(cl);
    EXPECT_EQ((*cl)->Server, c.want);
    // Without options the client still gets an HTTP client of its own, and the list of editors
    // starts out empty.
    EXPECT_TRUE((*cl)->HTTPClient);
    EXPECT_TRUE((*cl)->RequestEditors.empty());
  }

  // The doer is shared with the client, so the test can read the requests it recorded after the
  // call.
  auto doer = std::make_shared<FakeDoer>();
  doer->answer.status = 200;
  std::vector<std::string> order;
  // The name is captured by value because the returned lambda outlives this call's parameter. The
  // order vector is captured by reference and must outlive the clients that hold the editors.
  auto editor = [&](std::string name) {
    return [&order, name](const Context&, http::Request& r) -> Status {
      order.push_back(name);
      // Set replaces the earlier value, so the header that is sent names the editor that ran last.
      r.headers.Set("X-Last", name);
      return {};
    };
  };
  auto cl = NewClientWithResponses(
      "https://h/tarnwell", {WithHTTPClient(doer), WithRequestEditorFn(editor("a")), WithRequestEditorFn(editor("b"))});
  ASSERT_TRUE(cl);
  // Editors passed with a call run after the client-wide ones, which run in the order of their
  // options. They can therefore override what those have set, as X-Last being "c" shows.
  auto rsp = cl->HealthRoot(Context::Background(), {editor("c")});
  ASSERT_TRUE(rsp);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(doer->seen.size(), 1u);
  EXPECT_EQ(doer->seen[0].url, "https://h/tarnwell/health");
  EXPECT_EQ(doer->seen[0].headers.Get("X-Last"), "c");

  // A failing client-wide editor stops the rest and nothing is sent.
  order.clear();
  auto failing = [](const Context&, http::Request&) -> Status { return Fail("no token"); };
  auto bad = NewClientWithResponses("https://h/", {WithHTTPClient(doer), WithRequestEditorFn(failing)});
  ASSERT_TRUE(bad);
  auto r = bad->HealthRootWithResponse(Context::Background(), {editor("c")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no token");
  EXPECT_TRUE(order.empty());
  // Both clients share this doer, so a count that stays at 1 shows that the second call never
  // reached the transport.
  EXPECT_EQ(doer->seen.size(), 1u);

  // An option error ends construction.
  auto failOpt = [](Client&) -> Status { return Fail("bad option"); };
  // The failing option comes second: even after an earlier option has succeeded, the result is the
  // error and not a half-configured client.
  auto none = NewClient("https://h/", {WithHTTPClient(doer), failOpt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "bad option");
}

// The credentials a body holds, in a member, an optional one or a union's
// alternative, are secrets of its request; its other members are not.
TEST(TarnwellRequest, ABodysCredentialsAreItsRequestsSecrets) {
  NgcIntegrationRequest ngc;
  ngc.ServiceKey = "nvapi-key-1";
  // The org is set so that the case also shows an ordinary member staying out of the list.
  ngc.Org = "acme";
  NimPutNgcIntegrationParams cookie;
  cookie.AccessToken = "access-token-1";

  SecretCreateRequest hf;
  hf.Name = "hf";
  hf.Type = SecretCreateRequestTypeHuggingface;
  // Storing a value in the union can fail, so its status is checked before the request is built.
  ASSERT_TRUE(hf.Value.FromSecretCreateRequestValue0("hf_token_1"));
  SecretCreateRequest s3;
  s3.Name = "s3";
  s3.Type = SecretCreateRequestTypeS3;
  S3CredentialPayload payload;
  payload.AccessKeyID = "AKIA-key-id-1";
  payload.Region = "eu";
  payload.SecretAccessKey = "s3-secret-1";
  ASSERT_TRUE(s3.Value.FromS3CredentialPayload(payload));
  SecretUpdateRequest update;
  update.Value.SecretAccessKey = "s3-secret-2";
  SecretUpdateRequest regionOnly;
  // An update that holds no credential must give an empty list, not an entry with an empty text.
  regionOnly.Value.Region = "us";

  CephFSCreateRequest ceph;
  ceph.Name = "share";
  ceph.Source = "cephfs";
  ceph.CephClientName = "client.a";
  ceph.CephClientKey = "ceph-key-1";
  CephFSCreateRequest cephNoKey = ceph;
  // The reset makes the key absent again, so only the presence of this member separates the two
  // cephfs cases.
  cephNoKey.CephClientKey.reset();

  ModelCreateRequest model;
  model.Name = "m";
  model.Version = "1";
  HuggingFaceSource source;
  source.RepoID = "org/repo";
  // This token sits two levels down, in a record held by a union inside the body, and must still
  // be found.
  source.Token = "hf_inline_1";
  ASSERT_TRUE(model.Source.FromHuggingFaceSource(source));

  struct Case {
    std::string name;
    Expected<http::Request> req;
    std::vector<std::string> secrets;
  } cases[] = {
      {"a required member", NewNimPutNgcIntegrationRequest(kServer, nullptr, ngc), {"nvapi-key-1"}},
      {"beside the cookie", NewNimPutNgcIntegrationRequest(kServer, &cookie, ngc), {"access-token-1", "nvapi-key-1"}},
      {"a union's text", NewSecretsCreateRequest(kServer, nullptr, hf), {"hf_token_1"}},
      {"a union's record", NewSecretsCreateRequest(kServer, nullptr, s3), {"AKIA-key-id-1", "s3-secret-1"}},
      {"an optional member", NewSecretsUpdateRequest(kServer, "s3", nullptr, update), {"s3-secret-2"}},
      {"none set", NewSecretsUpdateRequest(kServer, "s3", nullptr, regionOnly), {}},
      {"an optional member of the body", NewStorageCreateCephfsRequest(kServer, nullptr, ceph), {"ceph-key-1"}},
      {"left out", NewStorageCreateCephfsRequest(kServer, nullptr, cephNoKey), {}},
      {"a record in a union", NewModelCreateRequest(kServer, nullptr, model), {"hf_inline_1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.req) << c.req.error().Text();
    // The whole vector is compared, so an extra entry such as "acme", a missing one or another
    // order fails. The cookie's token comes before the secrets of the body.
    EXPECT_EQ(c.req->secrets, c.secrets);
    // The body is sent as it was: what is marked is only what a quote shows.
    for (const auto& secret : c.secrets) {
      // The cookie's token is sent in a header, so it is the one secret that cannot be looked for
      // in the body.
      if (secret != "access-token-1") {
        EXPECT_NE(c.req->body->find(secret), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace zrk::tarnwellapi
