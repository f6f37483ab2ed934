// Request building of the generated client: URLs, queries, cookies, bodies.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/operations.hpp"

namespace zrk::tarnwellapi {
namespace {

const std::string kServer = "https://c1.clusters.example.com/tarnwell/";

TEST(TarnwellRequest, QueryInDeclaredOrderAndOnlyWhenSet) {
  WorkspacesListParams p;
  p.Namespace = "ns1";
  p.Page = 2;
  p.Cursor = "c1";
  auto req = NewWorkspacesListRequest(kServer, &p);
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->method, "GET");
  EXPECT_EQ(req->url, kServer + "workspaces?namespace=ns1&page=2&cursor=c1");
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

TEST(TarnwellRequest, FalseBooleanIsSent) {
  NamespaceForceDeleteParams p;
  p.Force = false;
  auto req = NewNamespaceForceDeleteRequest(kServer, "ns1", &p);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "DELETE");
  EXPECT_EQ(req->url, kServer + "namespace/ns1?force=false");
}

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

TEST(TarnwellRequest, DotAndEmptyPathParametersAreRefused) {
  for (std::string bad : {"", ".", ".."}) {
    auto r = NewNamespaceGetRequest(kServer, bad, nullptr);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().Text().find("path parameter \"namespace\""), std::string::npos) << r.error().Text();
  }
  EXPECT_TRUE(NewNamespaceGetRequest(kServer, "...", nullptr));
}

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
  auto r = NewWorkspacesPauseRequest(kServer, "w/1", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "workspaces/w%2F1:pause");
  EXPECT_EQ(r->method, "POST");
  EXPECT_FALSE(NewStatusRootRequest("http://[bad"));
}

TEST(TarnwellRequest, TimeAndNumberTexts) {
  WorkspacesEventsParams p;
  p.Since = Time::Date(2024, 5, 1, 10, 0, 0, 0, 0);
  p.Limit = -3;
  auto r = NewWorkspacesEventsRequest(kServer, "u1", &p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "workspaces/u1/events?since=2024-05-01T10%3A00%3A00Z&limit=-3");
  p.Since = Time::Date(2024, 5, 1, 10, 0, 0, 500000000, 0);
  p.Limit.reset();
  r = NewWorkspacesEventsRequest(kServer, "u1", &p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, kServer + "workspaces/u1/events?since=2024-05-01T10%3A00%3A00.5Z");

  struct F {
    float v;
    std::string text;
  } floats[] = {{0.1f, "0.1"}, {1e-7f, "0.0000001"}, {3.0f, "3"}, {1e21f, "1000000000000000000000"}, {-2.5f, "-2.5"}};
  for (auto& f : floats) {
    detail::Query q;
    q.Add("x", f.v);
    ASSERT_EQ(q.Fragments().size(), 1u);
    EXPECT_EQ(q.Fragments()[0], "x=" + f.text);
  }
  detail::Query q;
  q.Add("tag", std::vector<std::string>{"a", "b c"});
  EXPECT_EQ(q.Fragments(), (std::vector<std::string>{"tag=a", "tag=b+c"}));
}

TEST(TarnwellRequest, CookieOnlyWhenSet) {
  NamespaceGetParams p;
  auto r = NewNamespaceGetRequest(kServer, "ns1", &p);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->headers.Has("Cookie"));
  p.AccessToken = "tok";
  r = NewNamespaceGetRequest(kServer, "ns1", &p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.Get("Cookie"), "access_token=tok");
  EXPECT_EQ(r->url, kServer + "namespace/ns1");
}

TEST(TarnwellRequest, JSONAndRawBodies) {
  CreateNamespaceRequest body;
  body.Name = "ns1";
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

// A doer that records what it is given and answers from a queue.
struct FakeDoer : http::HttpRequestDoer {
  std::vector<http::Request> seen;
  http::Response answer;
  Expected<http::Response> Do(const Context&, const http::Request& r) override {
    seen.push_back(r);
    return answer;
  }
};

TEST(TarnwellClient, ServerSlashAndEditorOrder) {
  struct Case {
    std::string in, want;
  } cases[] = {{"https://h/tarnwell", "https://h/tarnwell/"}, {"https://h/x/", "https://h/x/"},
               {"https://h//", "https://h//"}, {"", "/"}};
  for (auto& c : cases) {
    auto cl = NewClient(c.in);
    ASSERT_TRUE(cl);
    EXPECT_EQ((*cl)->Server, c.want);
    EXPECT_TRUE((*cl)->HTTPClient);
    EXPECT_TRUE((*cl)->RequestEditors.empty());
  }

  auto doer = std::make_shared<FakeDoer>();
  doer->answer.status = 200;
  std::vector<std::string> order;
  auto editor = [&](std::string name) {
    return [&order, name](const Context&, http::Request& r) -> Status {
      order.push_back(name);
      r.headers.Set("X-Last", name);
      return {};
    };
  };
  auto cl = NewClientWithResponses("https://h/tarnwell",
                                   {WithHTTPClient(doer), WithRequestEditorFn(editor("a")), WithRequestEditorFn(editor("b"))});
  ASSERT_TRUE(cl);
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
  EXPECT_EQ(doer->seen.size(), 1u);

  // An option error ends construction.
  auto failOpt = [](Client&) -> Status { return Fail("bad option"); };
  auto none = NewClient("https://h/", {WithHTTPClient(doer), failOpt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "bad option");
}

}  // namespace
}  // namespace zrk::tarnwellapi
