#pragma once
// Shared by the tests of the cluster service packages: a tarnwell Client
// that sends to the loopback fake server under the cluster's .localhost
// host, and short ways to script and read its answers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/http/http.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "testing/fake_server.hpp"

namespace zrk::tarnwell::testkit {

inline const char* kJSON = "application/json";

// One scripted answer to a method and path below /tarnwell.
struct Exchange {
  std::string method, path;
  int status = 200;
  std::string body = R"({"data":{}})";
  std::string contentType = kJSON;
};

// A service call, the answers it gets and the requests it must send
// ("METHOD /path?query", in order). wantBody, when set, is the body of
// the last request; wantError, when set, the text of the call's error.
struct RequestCase {
  const char* name;
  std::string clientTeam;
  std::vector<Exchange> replies;
  std::function<Status(Client&)> call;
  std::vector<std::string> want;
  std::optional<std::string> wantBody{};
  std::optional<std::string> wantError{};
};

// The outcome of a call as a Status, its value dropped.
template <class T>
Status Outcome(const Expected<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}
// A listing's walk, its records dropped.
template <class T>
Status Outcome(tarnwell::Listing<T> l) {
  return Outcome(std::move(l).All());
}

class ServiceTest : public zrk::testkit::FakeServerTest {
 protected:
  // A client of cluster c1 with the given default team. Requests carry no
  // cluster token: the token editor has its own tests.
  Client MakeClient(std::string team = "") {
    http::ClientOptions co;
    co.timeout = std::chrono::seconds(20);
    auto gen = tarnwellapi::NewClientWithResponses(Fake().Url("c1.clusters.corvane.localhost") + "/tarnwell/",
                                                   {tarnwellapi::WithHTTPClient(http::NewClient(co))});
    EXPECT_TRUE(gen) << gen.error().Text();
    return Client(std::move(*gen), "c1", std::move(team));
  }

  // Queues a JSON answer for method + path below /tarnwell.
  void Reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string contentType = kJSON) {
    Fake().On(method, "/tarnwell" + path, {status, {{"Content-Type", contentType}}, std::move(body)});
  }

  // Paginations for PageBody: more pages follow; the last page, said by its
  // has_more; the last page, said by an empty page.
  static inline const std::string kMore = R"({"current_page_size":1,"page_size":1,"has_more":true})";
  static inline const std::string kLast = R"({"current_page_size":1,"page_size":1,"has_more":false})";
  static inline const std::string kEnd = R"({"current_page_size":0,"page_size":20})";

  // A list page of the given items with a pagination of its own.
  static std::string PageBody(const std::string& items, const std::string& pagination) {
    return R"({"data":[)" + items + R"(],"object":"list","pagination":)" + pagination + "}";
  }

  // "METHOD /path?query" of every request, in order, below /tarnwell.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->Requests()) {
      std::string p = r.path.starts_with("/tarnwell") ? r.path.substr(9) : r.path;
      out.push_back(r.method + " " + p + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }

  std::string LastBody() const {
    auto all = fake_->Requests();
    return all.empty() ? std::string() : all.back().body;
  }

  void RunCases(const std::vector<RequestCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t before = fake_->RequestCount();
      for (const auto& r : c.replies) Reply(r.method, r.path, r.status, r.body, r.contentType);
      Client cl = MakeClient(c.clientTeam);
      Status st = c.call(cl);
      if (c.wantError) {
        ASSERT_FALSE(st) << "no error";
        EXPECT_EQ(st.error().Text(), *c.wantError);
      } else {
        ASSERT_TRUE(st) << st.error().Text();
      }
      auto lines = Lines();
      std::vector<std::string> got(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
      EXPECT_EQ(got, c.want);
      if (c.wantBody) {
        EXPECT_EQ(LastBody(), *c.wantBody);
      }
    }
  }

  Context ctx = Context::Background();
};

}  // namespace zrk::tarnwell::testkit
