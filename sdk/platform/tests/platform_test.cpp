// The platform services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "sdk/platform/platform.hpp"
#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/presets.hpp"

namespace zrk::platform {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Adds nothing to the shared fixture and only gives these tests their own suite name.
class PlatformTest : public tarnwell::testkit::ServiceTest {};

// The answer of a deployment or deletion that worked. The flag has to be true, since the calls
// using it turn success:false into an error.
const std::string kDeployed = R"({"data":{"success":true,"message":"ok"}})";

TEST_F(PlatformTest, NamespaceAndKubeflowRequests) {
  // A case holds its name, the client's team, the canned answers, the call to make and the
  // requests expected in order, then optionally the expected body and error text. A nullopt in the
  // body's place leaves the body unchecked so that an error text can follow. The first case gives
  // the client team t1 to show that namespace requests do not carry it.
  std::vector<RequestCase> cases = {
      {"namespaces: no team, false flag not sent, same selector on each page",
       "t1",
       {{"GET", "/namespace", 200, PageBody(R"({"name":"a","status":"Active"})", kMore)},
        {"GET", "/namespace", 200, PageBody(R"({"name":"b","status":"Active"})", kLast)}},
       [&](Client& c) { return Outcome(NewNamespaces(c).List(ctx, {.LabelSelector = "x=y"})); },
       {"GET /namespace?label_selector=x%3Dy&page=1", "GET /namespace?label_selector=x%3Dy&page=2"}},
      {"namespaces: managed only",
       "",
       {{"GET", "/namespace", 200, PageBody("", kEnd)}},
       [&](Client& c) { return Outcome(NewNamespaces(c).List(ctx, {.ManagedOnly = true})); },
       {"GET /namespace?managed_only=true&page=1"}},
      {"namespace delete: force only when true",
       "t1",
       {{"DELETE", "/namespace/ns1", 200, kDeployed}, {"DELETE", "/namespace/ns1", 200, kDeployed}},
       [&](Client& c) {
         // Two canned answers are listed because each deletion sends its own request: the first
         // without a query, the second with force=true.
         auto n = NewNamespaces(c);
         // Returning at the first failure makes the case report that error and not one from a
         // later call.
         if (auto s = Outcome(n.Delete(ctx, "ns1", false)); !s) return s;
         return Outcome(n.Delete(ctx, "ns1", true));
       },
       {"DELETE /namespace/ns1", "DELETE /namespace/ns1?force=true"}},
      {"namespace create sends the request unchanged",
       "t1",
       {{"POST", "/namespace", 201, R"({"data":{"name":"ns1","status":"Active"}})"}},
       [&](Client& c) {
         // Only the name is set, and the expected body {"name":"ns1"} shows that unset members are
         // left out, not sent as null.
         tarnwellapi::CreateNamespaceRequest r;
         r.Name = "ns1";
         return Outcome(NewNamespaces(c).Create(ctx, r));
       },
       {"POST /namespace"},
       R"({"name":"ns1"})"},
      {"Kubeflow deploy without settings sends an empty object",
       "t1",
       {{"POST", "/kubeflow", 200, kDeployed}},
       [&](Client& c) { return Outcome(NewKubeflow(c).Deploy(ctx)); },
       {"POST /kubeflow"},
       R"({"settings":{}})"},
      {"Kubeflow deploy with settings",
       "",
       {{"POST", "/kubeflow", 200, kDeployed}},
       [&](Client& c) {
         KubeflowSettings s;
         // The settings are an optional that starts out empty. The emplace call engages it and
         // returns a reference to the new value, so "a" can be set in the same statement.
         s.emplace()["a"] = json::Any(json::Value(1));
         return Outcome(NewKubeflow(c).Deploy(ctx, s));
       },
       {"POST /kubeflow"},
       R"({"settings":{"a":1}})"},
      {"Kubeflow remove always sends an empty settings object",
       "",
       {{"DELETE", "/kubeflow", 200, kDeployed}},
       [&](Client& c) { return Outcome(NewKubeflow(c).Remove(ctx)); },
       {"DELETE /kubeflow"},
       R"({"settings":{}})"},
      {"Kubeflow deploy refused",
       "",
       {{"POST", "/kubeflow", 200, R"({"data":{"success":false,"message":"already deployed"}})"}},
       [&](Client& c) { return Outcome(NewKubeflow(c).Deploy(ctx)); },
       {"POST /kubeflow"},
       std::nullopt,
       "Kubeflow deployment failed: already deployed"},
      {"namespaces: second page fails",
       "",
       {{"GET", "/namespace", 200, PageBody(R"({"name":"a","status":"Active"})", kMore)},
        {"GET", "/namespace", 500, "oops", "text/plain"}},
       [&](Client& c) { return Outcome(NewNamespaces(c).List(ctx, {})); },
       {"GET /namespace?page=1", "GET /namespace?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 500"},
  };
  // The last two cases cover two ways to fail. A refused deployment answers HTTP 200 with
  // success:false and must still be an error, and a listing whose second page answers 500 must
  // fail although its first page was good.
  RunCases(cases);
}

TEST_F(PlatformTest, IngressRequests) {
  // The answer claims has_more:true, so a listing that followed pages would send a second request.
  // The cases expect exactly one.
  const std::string kIngresses =
      R"({"data":{"items":[]},"pagination":{"current_page_size":0,"page_size":1,"has_more":true}})";
  std::vector<RequestCase> cases = {
      {"ingress list: only the client team",
       "t1",
       {{"GET", "/corvane-ingress", 200, kIngresses}},
       [&](Client& c) { return Outcome(NewCorvaneIngresses(c).List(ctx, {})); },
       {"GET /corvane-ingress?team=t1"}},
      {"ingress list: no query at all",
       "",
       {{"GET", "/corvane-ingress", 200, kIngresses}},
       [&](Client& c) { return Outcome(NewCorvaneIngresses(c).List(ctx, {})); },
       {"GET /corvane-ingress"}},
      {"ingress list: every filter, both namespace keys",
       "",
       {{"GET", "/corvane-ingress", 200, kIngresses}},
       [&](Client& c) {
         // The options are filled by assignment because Team and Namespace sit in the base struct,
         // which designated initialisers cannot reach.
         IngressListOptions o;
         o.Team = "a";
         o.Namespace = "ns1";
         // Set together with a namespace to show that neither parameter suppresses the other.
         o.AllNamespaces = true;
         o.Preset = "p";
         return Outcome(NewCorvaneIngresses(c).List(ctx, o));
       },
       {"GET /corvane-ingress?namespace=ns1&all_namespaces=true&preset=p&team=a"}},
      {"ingress get, create and delete: scope team wins, namespace when given",
       "b",
       {{"GET", "/corvane-ingress/u1"},
        {"POST", "/corvane-ingress", 201},
        {"DELETE", "/corvane-ingress/u1", 204, "", ""}},
       [&](Client& c) {
         // The client's team is b. Get and Delete name team a and must send team=a, while Create
         // names no team and must fall back to team=b.
         auto i = NewCorvaneIngresses(c);
         if (auto s = Outcome(i.Get(ctx, "u1", {.Team = "a"})); !s) return s;
         if (auto s = Outcome(i.Create(ctx, {.Namespace = "ns1"}, tarnwellapi::CorvaneIngressCreateRequest{})); !s)
           return s;
         // Delete already returns a Status, so it needs no Outcome around it.
         return i.Delete(ctx, "u1", {.Team = "a", .Namespace = "ns1"});
       },
       {"GET /corvane-ingress/u1?team=a", "POST /corvane-ingress?namespace=ns1&team=b",
        "DELETE /corvane-ingress/u1?namespace=ns1&team=a"}},
      {"ingress presets never carry team or namespace",
       "t1",
       {{"GET", "/corvane-ingress-preset", 200, R"({"data":{"items":[]}})"},
        {"GET", "/corvane-ingress-preset/u1"},
        {"POST", "/corvane-ingress-preset", 201},
        {"PUT", "/corvane-ingress-preset/u1"},
        {"DELETE", "/corvane-ingress-preset/u1", 204, "", ""}},
       [&](Client& c) {
         // The client has team t1, yet the five requests expected below have no query at all.
         auto p = NewIngressPresets(c);
         // A default spec is enough, as this case looks at methods and paths and not at the body.
         tarnwellapi::IngressPresetSpec spec;
         if (auto s = Outcome(p.List(ctx)); !s) return s;
         if (auto s = Outcome(p.Get(ctx, "u1")); !s) return s;
         if (auto s = Outcome(p.Create(ctx, spec)); !s) return s;
         if (auto s = Outcome(p.Replace(ctx, "u1", spec)); !s) return s;
         return p.Delete(ctx, "u1");
       },
       {"GET /corvane-ingress-preset", "GET /corvane-ingress-preset/u1", "POST /corvane-ingress-preset",
        "PUT /corvane-ingress-preset/u1", "DELETE /corvane-ingress-preset/u1"}},
      {"ingress delete 422 keeps the raw body",
       "",
       {{"DELETE", "/corvane-ingress/u1", 422, R"({"detail":[]})"}},
       [&](Client& c) { return NewCorvaneIngresses(c).Delete(ctx, "u1", {}); },
       {"DELETE /corvane-ingress/u1"},
       std::nullopt,
       "tarnwell-web: HTTP 422"},
  };
  RunCases(cases);

  // The table reduces a listing to a Status, so the number of items is checked separately here.
  auto cl = MakeClient();
  // The first body holds one ingress. The second has data without items and the third has no data
  // at all; both must give an empty list and no error.
  for (std::string body : {R"({"data":{"items":[{"uid":"i1","name":"a","namespace":"n","spec":{}}]}})",
                           R"({"data":{}})", R"({"object":"x"})"}) {
    SCOPED_TRACE(body);
    // The answer is labelled text/plain although it is JSON, so the listing must not depend on the
    // content type.
    Reply("GET", "/corvane-ingress", 200, body, "text/plain");
    auto got = NewCorvaneIngresses(cl).List(ctx, {}).All();
    ASSERT_TRUE(got) << got.error().Text();
    // The text i1 occurs only in the first body, which makes the expected count 1 there and 0 for
    // the other two.
    EXPECT_EQ(got->size(), body.find("i1") != std::string::npos ? 1u : 0u);
  }
}

TEST_F(PlatformTest, PresetRequests) {
  // Where a case makes several calls, its canned answers and expected requests follow the order of
  // those calls.
  std::vector<RequestCase> cases = {
      {"configuration presets: kind when given, any value, never a team",
       "t1",
       {{"GET", "/configuration-preset", 200, PageBody("", kEnd)},
        {"GET", "/configuration-preset", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         auto p = NewConfigurationPresets(c);
         // An empty kind must leave the parameter out, so this request has only page=1.
         if (auto s = Outcome(p.List(ctx, "")); !s) return s;
         // No kind of this name has to exist: the client passes the text on and leaves judging it
         // to the service.
         return Outcome(p.List(ctx, "unknown-kind"));
       },
       {"GET /configuration-preset?page=1", "GET /configuration-preset?kind=unknown-kind&page=1"}},
      {"configuration preset create: body is the held text, team scoped",
       "t1",
       {{"POST", "/configuration-preset", 201, R"({"data":{"kind":"kserve","uid":"u1"}})"}},
       [&](Client& c) {
         tarnwellapi::ConfigurationPresetCreateBody b;
         // Fills the body from raw JSON. The case expects the same JSON in the request, so nothing
         // may be added or dropped on the way.
         if (auto s = b.UnmarshalJSON(R"({"kind":"kserve","name":"x"})"); !s) return s;
         // The team argument is empty, so the client's t1 is used and the request ends in team=t1.
         return Outcome(NewConfigurationPresets(c).Create(ctx, b, ""));
       },
       {"POST /configuration-preset?team=t1"},
       R"({"kind":"kserve","name":"x"})"},
      {"configuration preset create with nothing held sends null, no query",
       "",
       {{"POST", "/configuration-preset", 201}},
       [&](Client& c) {
         // A body that was never filled goes out as null. With neither a client team nor an
         // argument there is no query either.
         return Outcome(NewConfigurationPresets(c).Create(ctx, tarnwellapi::ConfigurationPresetCreateBody{}, ""));
       },
       {"POST /configuration-preset"},
       "null"},
      {"resolve: empty object without arguments, only size_preset when given",
       "t1",
       {{"POST", "/configuration-preset/u1:resolve"}, {"POST", "/configuration-preset/u1:resolve"}},
       [&](Client& c) {
         auto p = NewConfigurationPresets(c);
         // This call should send {}. The case names just one expected body, and that is the one of
         // the second call, {"size_preset":"small"}.
         if (auto s = Outcome(p.Resolve(ctx, "u1", std::nullopt, std::nullopt)); !s) return s;
         return Outcome(p.Resolve(ctx, "u1", std::nullopt, "small"));
       },
       {"POST /configuration-preset/u1:resolve", "POST /configuration-preset/u1:resolve"},
       R"({"size_preset":"small"})"},
      {"size presets: no team on create and replace",
       "t1",
       {{"GET", "/size-preset", 200, PageBody("", kEnd)},
        {"POST", "/size-preset", 201},
        {"PUT", "/size-preset/u1"},
        {"DELETE", "/size-preset/u1", 204, "", ""}},
       [&](Client& c) {
         // The client has team t1, but none of the four requests may carry it; the list sends only
         // its workload and page.
         auto p = NewSizePresets(c);
         if (auto s = Outcome(p.List(ctx, "slurm-compute")); !s) return s;
         if (auto s = Outcome(p.Create(ctx, tarnwellapi::SizePresetSpec{})); !s) return s;
         if (auto s = Outcome(p.Replace(ctx, "u1", tarnwellapi::SizePresetSpec{})); !s) return s;
         return p.Delete(ctx, "u1");
       },
       {"GET /size-preset?workload=slurm-compute&page=1", "POST /size-preset", "PUT /size-preset/u1",
        "DELETE /size-preset/u1"}},
  };
  RunCases(cases);

  // Items of different kinds keep their own text, unknown members included.
  auto cl = MakeClient();
  // Both presets sit on a single final page, so one canned answer is enough.
  Reply("GET", "/configuration-preset", 200,
        PageBody(R"({"kind":"kserve","uid":"a","extra":1},{"kind":"trainjob","uid":"b"})", kEnd));
  auto list = NewConfigurationPresets(cl).List(ctx, "").All();
  ASSERT_TRUE(list) << list.error().Text();
  // Asserts rather than expects, because the next lines index the list and would read past the end
  // of a shorter one.
  ASSERT_EQ(list->size(), 2u);
  // Comparing parsed values makes spacing irrelevant, while a lost "extra" member would still fail
  // the test.
  EXPECT_EQ(json::Value::parse((*list)[0].union_.text), json::Value::parse(R"({"kind":"kserve","uid":"a","extra":1})"));
  EXPECT_EQ(json::Value::parse((*list)[1].union_.text), json::Value::parse(R"({"kind":"trainjob","uid":"b"})"));
}

}  // namespace
}  // namespace zrk::platform
