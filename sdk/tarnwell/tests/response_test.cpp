// Responses of generated operations turned into values, pages or APIErrors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "core/json/value.hpp"
#include "sdk/tarnwell/tarnwell.hpp"
#include "sdk/tarnwellapi/cluster.hpp"

namespace zrk::tarnwell {
namespace {

using tarnwellapi::NamespaceGetHTTPResponse;
using tarnwellapi::NamespaceResponse;

// What a generated ...WithResponse call returns for this answer.
Expected<NamespaceGetHTTPResponse> Answer(int status, std::string body) {
  NamespaceGetHTTPResponse r;
  // The body is put in the record and not in the HTTP response below, so what the helpers decode
  // has to come from here.
  r.Body = std::move(body);
  http::Response h;
  h.status = status;
  h.headers.Set("Content-Type", "application/json");
  r.HTTPResponse = std::move(h);
  return r;
}

// Success is 200 to 299; 199 and 302 fail like any 4xx or 5xx. Code and message are filled when
// the whole error envelope decodes. One member of the wrong type, such as "status":"409" as a
// string, drops both, though code and message were readable. With a message but no code, the text
// keeps the gap: "HTTP 400 : bad input".
TEST(TarnwellCheck, StatusAndErrorEnvelope) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string text, code, message;
  } cases[] = {
      {"no content", 204, "", true, "", "", ""},
      {"upper edge", 299, "x", true, "", "", ""},
      {"envelope", 404, R"({"error":{"code":"not_found","message":"x","status":404},"object":"error"})", false,
       "tarnwell-web: HTTP 404 not_found: x", "not_found", "x"},
      {"message without code", 400, R"({"error":{"message":"bad input"}})", false, "tarnwell-web: HTTP 400 : bad input",
       "", "bad input"},
      {"validation report", 422, R"({"detail":[{"loc":["body","name"],"msg":"field required","type":"missing"}]})",
       false, "tarnwell-web: HTTP 422", "", ""},
      {"proxy page", 500, "<html>Bad Gateway</html>", false, "tarnwell-web: HTTP 500", "", ""},
      {"member of the wrong type", 409, R"({"error":{"code":"conflict","message":"busy","status":"409"}})", false,
       "tarnwell-web: HTTP 409", "", ""},
      {"empty error body", 503, "", false, "tarnwell-web: HTTP 503", "", ""},
      {"informational", 199, "", false, "tarnwell-web: HTTP 199", "", ""},
      {"redirect", 302, "", false, "tarnwell-web: HTTP 302", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = Check(Answer(c.status, c.body));
    ASSERT_EQ(s.has_value(), c.ok);
    // A success has no error to look into, so the checks below are for failures alone.
    if (c.ok) continue;
    EXPECT_EQ(s.error().Text(), c.text);
    const APIError* e = s.error().Find<APIError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode, c.status);
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Message, c.message);
    // The raw body is kept even when nothing in it could be decoded, so a proxy page or a
    // validation report is still there for the caller.
    EXPECT_EQ(e->Body, c.body);
  }
}

TEST(TarnwellCheck, DetailsAndRecordWithoutResponse) {
  auto s = Check(Answer(400, R"({"error":{"code":"invalid","message":"m","status":400,"details":{"field":"name"}}})"));
  ASSERT_FALSE(s);
  const APIError* e = s.error().Find<APIError>();
  ASSERT_NE(e, nullptr);
  // `details` has no fixed shape and is kept as a JSON value.
  EXPECT_EQ(e->Details.value(), json::Value({{"field", "name"}}));

  // A record without an HTTP response has status 0, which is no success.
  Expected<NamespaceGetHTTPResponse> bare = NamespaceGetHTTPResponse{};
  auto s0 = Check(bare);
  ASSERT_FALSE(s0);
  EXPECT_EQ(s0.error().Text(), "tarnwell-web: HTTP 0");
}

// When the call itself failed there is no answer to judge. Check, Text, Data and List must hand
// the error on as it is, without a prefix and without turning it into an APIError, so that a
// caller can still compare it with the cause.
TEST(TarnwellCheck, CallErrorsPassThroughUnchanged) {
  const Error cause = Error::New("dial tcp: connection refused");
  Expected<NamespaceGetHTTPResponse> failed = std::unexpected(cause);
  auto s = Check(failed);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(cause));
  EXPECT_EQ(s.error().Find<APIError>(), nullptr);

  auto t = Text(failed);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(cause));
  auto d = Data<NamespaceResponse>(failed);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is(cause));
  auto l = List<NamespaceResponse>(failed);
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Is(cause));
}

TEST(TarnwellText, BodyOrAPIError) {
  auto t = Text(Answer(200, "line 1\nline 2\n"));
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, "line 1\nline 2\n");

  // Text() checks the status first, so an error body is never returned as if it were the text
  // asked for.
  auto bad = Text(Answer(404, R"({"error":{"code":"not_found","message":"no pod"}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "tarnwell-web: HTTP 404 not_found: no pod");
}

TEST(TarnwellData, Envelope) {
  auto d = Data<NamespaceResponse>(Answer(200, R"({"data":{"name":"ns1","status":"Active"},"object":"namespace"})"));
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Name, "ns1");
  EXPECT_EQ(d->Status, "Active");

  // A success without `data` gives a default record, not an error; callers see an empty name.
  auto missing = Data<NamespaceResponse>(Answer(200, R"({"object":"namespace"})"));
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->Name, "");

  // json::Value takes any shape, here an array of mixed types, for operations without a fixed
  // record. A 201 counts as success like a 200.
  auto any = Data<json::Value>(Answer(201, R"({"data":[1,"two"]})"));
  ASSERT_TRUE(any) << any.error().Text();
  EXPECT_EQ(*any, json::Value::parse(R"([1,"two"])"));

  auto api = Data<NamespaceResponse>(Answer(403, R"({"error":{"code":"forbidden","message":"no"}})"));
  ASSERT_FALSE(api);
  EXPECT_EQ(statusOf(api.error()), 403);
}

// These pass the status check and fail in decoding. The 204 case is one to remember: an operation
// that answers without a body needs Check, since Data finds an empty body undecodable.
TEST(TarnwellData, UndecodableSuccessBodies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"empty body", 204, ""},
      {"not JSON", 200, "ok"},
      {"member of the wrong type", 200, R"({"data":{"name":7,"status":"Active"}})"},
      {"not an object", 200, R"([{"name":"ns1"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Data<NamespaceResponse>(Answer(c.status, c.body));
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Text().starts_with("decoding tarnwell-web response: ")) << d.error().Text();
    ASSERT_TRUE(d.error().Cause().has_value());
    // The text is the prefix plus the text of the cause, so the decoder's reason appears once and
    // can also be reached by Cause().
    EXPECT_EQ(d.error().Text(), "decoding tarnwell-web response: " + d.error().Cause()->Text());
    // The service reported success, so the failure is no APIError and must not be read as an HTTP
    // status.
    EXPECT_EQ(d.error().Find<APIError>(), nullptr);
  }
}

TEST(TarnwellList, PagesAndFailures) {
  auto p = List<NamespaceResponse>(
      Answer(200, R"({"data":[{"name":"a","status":"Active"},{"name":"b","status":"Terminating"}],"object":"list",)"
                  R"("pagination":{"current_page_size":2,"page_size":2,"page":1,"has_more":true,"total_pages":3}})"));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->Items.size(), 2u);
  EXPECT_EQ(p->Items[1].Name, "b");
  EXPECT_EQ(p->Pagination.CurrentPageSize, 2);
  EXPECT_EQ(p->Pagination.HasMore, true);
  EXPECT_EQ(p->Pagination.TotalPages, 3);

  // A missing or null list and a null or missing pagination all mean an empty page. The totals
  // then stay unset instead of turning into zero or false, which keeps "not told" apart from "no
  // more".
  for (const char* body : {R"({"object":"list"})", R"({"data":null})", R"({"data":[],"pagination":null})"}) {
    SCOPED_TRACE(body);
    auto e = List<NamespaceResponse>(Answer(200, body));
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_TRUE(e->Items.empty());
    EXPECT_EQ(e->Pagination.PageSize, 0);
    EXPECT_FALSE(e->Pagination.HasMore.has_value());
    EXPECT_FALSE(e->Pagination.TotalPages.has_value());
  }

  // page_size is a string where a number belongs. The whole call fails; the caller does not get
  // the items with the pagination left out.
  auto bad = List<NamespaceResponse>(Answer(200, R"({"data":[{"name":"a"}],"pagination":{"page_size":"ten"}})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("decoding tarnwell-web list response: ")) << bad.error().Text();

  auto api = List<NamespaceResponse>(Answer(500, "oops"));
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().Text(), "tarnwell-web: HTTP 500");
}

// has_more decides when it is given, even against total_pages: {true, 1} on page 1 says more,
// {false, 5} says none. Otherwise the page number is compared with total_pages, so of 3 pages the
// second has more and the third has not. With neither there is no next page.
TEST(TarnwellPaging, HasMore) {
  auto pg = [](std::optional<bool> more, std::optional<std::int64_t> total) {
    tarnwellapi::Pagination p{};
    p.HasMore = more;
    p.TotalPages = total;
    return p;
  };
  struct Case {
    tarnwellapi::Pagination p;
    std::int64_t page;
    bool want;
  } cases[] = {
      {pg(false, 5), 1, false},       {pg(true, 1), 1, true},          {pg(std::nullopt, 3), 1, true},
      {pg(std::nullopt, 3), 2, true}, {pg(std::nullopt, 3), 3, false}, {pg(std::nullopt, std::nullopt), 1, false},
  };
  for (const auto& c : cases) {
    // Prints -1 for a member that is not set, which tells it from false or 0 in a failure message.
    EXPECT_EQ(hasMore(c.p, c.page), c.want) << "has_more=" << (c.p.HasMore ? int(*c.p.HasMore) : -1)
                                            << " total_pages=" << c.p.TotalPages.value_or(-1) << " page=" << c.page;
  }
}

TEST(TarnwellErrors, StatusOfAndConflict) {
  auto conflict = Check(Answer(409, R"({"error":{"code":"conflict","message":"deployment running"}})"));
  ASSERT_FALSE(conflict);
  // Wrapped twice, as a caller several layers up would see it: the status is found through both
  // layers, while the text joins the prefixes from the outside in.
  const Error wrapped = Error::Wrap("deploying components", Error::Wrap("cluster c1", conflict.error()));
  EXPECT_EQ(statusOf(wrapped), 409);
  EXPECT_TRUE(IsConflict(wrapped));
  EXPECT_EQ(wrapped.Text(), "deploying components: cluster c1: tarnwell-web: HTTP 409 conflict: deployment running");

  // The same words in a plain error give status 0, because the status is read from the typed
  // APIError and not from the text.
  const Error plain = Error::New("tarnwell-web: HTTP 409");
  EXPECT_EQ(statusOf(plain), 0);
  EXPECT_FALSE(IsConflict(plain));
  APIError notFound;
  notFound.StatusCode = 404;
  EXPECT_FALSE(IsConflict(ToError(notFound)));
}

TEST(TarnwellClusterServiceResponse, OKRange) {
  // The first pair is spelled out to give the list its element type; the others follow from it.
  for (auto [status, ok] : {std::pair{199, false}, {200, true}, {299, true}, {300, false}, {409, false}}) {
    ClusterServiceResponse r;
    r.StatusCode = status;
    EXPECT_EQ(r.OK(), ok) << status;
  }
}

// A walk over scripted pages: each page holds its number as its one item
// unless `empty`, and the pagination given.
struct ScriptedPage {
  std::optional<bool> hasMore;
  std::optional<std::int64_t> totalPages;
  bool empty = false;
  bool fail = false;
};

struct Walk {
  std::vector<ScriptedPage> pages;
  // Page numbers in the order they were asked for, which lets a test prove that no page was
  // skipped, repeated or read past the end.
  std::vector<std::int64_t> asked;
  Expected<tarnwellapi::Pagination> operator()(const Context&, std::int64_t n,
                                               json::FunctionRef<Status(std::int64_t&)> each) {
    // Recorded before any failure below, so a page that fails is in the list too.
    asked.push_back(n);
    // Pages count from 1. Asking past the script is an error and not an empty page, so a walk that
    // goes one too far fails its test.
    if (n < 1 || static_cast<size_t>(n) > pages.size()) return Fail("asked for a page past the script");
    // Page 1 is at index 0.
    const auto& p = pages[static_cast<size_t>(n - 1)];
    // Fails before a record is handed on, so a failed page gives no items of its own.
    if (p.fail) return Fail(fmt_page_error(n));
    // An error from the consumer ends the page at once, and its pagination is never reported.
    if (!p.empty)
      if (auto s = each(n); !s) return Fail(s.error());
    tarnwellapi::Pagination out;
    out.HasMore = p.hasMore;
    out.TotalPages = p.totalPages;
    return out;
  }
  static std::string fmt_page_error(std::int64_t n) { return "page " + std::to_string(n) + " failed"; }
};

// The records of a walk of these pages.
Expected<std::vector<std::int64_t>> allOf(Walk& w) {
  // std::ref makes the walk call `w` itself and not a copy, so the caller can read `asked`
  // afterwards.
  return Pages<std::int64_t>(Context::Background(), std::ref(w)).All();
}

// After each page the walk asks for the next when the pagination says there is more, by the rules
// of hasMore. An empty page does not end it: with has_more set, page 2 is still read. A total of
// zero or below cannot exceed page 1, so one page is read. A failure on a later page makes All()
// return the error alone, not the records read before it.
TEST(TarnwellWalk, PagesFollowThePagination) {
  const auto none = std::nullopt;
  struct Case {
    const char* name;
    std::vector<ScriptedPage> pages;
    std::vector<std::int64_t> asked, items;
    std::string error;
  } cases[] = {
      {"neither member: one page", {{none, none}}, {1}, {1}, ""},
      {"has_more false beats total_pages", {{false, 5}}, {1}, {1}, ""},
      {"has_more true beats total_pages", {{true, 1}, {false, none}}, {1, 2}, {1, 2}, ""},
      {"total_pages alone", {{none, 3}, {none, 3}, {none, 3}}, {1, 2, 3}, {1, 2, 3}, ""},
      {"total_pages zero", {{none, 0}}, {1}, {1}, ""},
      {"total_pages negative", {{none, -4}}, {1}, {1}, ""},
      {"empty page with has_more is followed", {{true, none, true}, {false, none}}, {1, 2}, {2}, ""},
      {"no items anywhere", {{true, none, true}, {none, none, true}}, {1, 2}, {}, ""},
      {"failure on page 3 drops pages 1 and 2",
       {{true, none}, {true, none}, {none, none, false, true}},
       {1, 2, 3},
       {},
       "page 3 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w{c.pages, {}};
    auto got = allOf(w);
    // Checked before the error branch, so the pages asked for are compared in failing cases too.
    EXPECT_EQ(w.asked, c.asked);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.items);
  }
}

// A service that keeps reporting more would hold the walk forever, so it stops with an error after
// kMaxPages. The records read by then are not returned, since a cut-off list could pass for a
// complete one.
TEST(TarnwellWalk, StopsAtThePageBound) {
  std::int64_t asked = 0;
  auto endless = [&](const Context&, std::int64_t n,
                     json::FunctionRef<Status(std::int64_t&)> each) -> Expected<tarnwellapi::Pagination> {
    asked = n;
    if (auto s = each(n); !s) return Fail(s.error());
    tarnwellapi::Pagination p;
    p.HasMore = true;
    return p;
  };
  auto got = Pages<std::int64_t>(Context::Background(), endless).All();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "too many pages: the service still reported more after 100000 pages");
  // The last page asked for is the bound itself; page 100001 is never requested.
  EXPECT_EQ(asked, kMaxPages);

  // total_pages past the bound is stopped the same way.
  auto huge = [&](const Context&, std::int64_t n, json::FunctionRef<Status(std::int64_t&)>) {
    // No records are handed on here, so it is the number of pages that is bounded and not the
    // number of records.
    asked = n;
    tarnwellapi::Pagination p;
    p.TotalPages = std::numeric_limits<std::int64_t>::max();
    return Expected<tarnwellapi::Pagination>(p);
  };
  EXPECT_FALSE(Pages<std::int64_t>(Context::Background(), huge).All());
  EXPECT_EQ(asked, kMaxPages);
}

// A record of a kibibyte that counts how often it is moved.
struct Moved {
  // Static, because the records are made and moved inside the walk where a test cannot reach them.
  // A test must set it to 0 before the walk it measures.
  static inline std::size_t moves = 0;
  // Fills the record up to 1024 bytes whatever the size of std::string: with a 32-byte string the
  // pad is 992. The budgets below count on that size.
  std::array<char, 1024 - sizeof(std::string)> pad{};
  std::string Name;
  // Has to be declared, since the other constructors suppress the implicit one.
  Moved() = default;
  // noexcept lets a growing vector move its records; without it the vector would copy them,
  // because a copy constructor exists. The pad is an array of char, so it is copied even in a
  // move.
  Moved(Moved&& o) noexcept : pad(o.pad), Name(std::move(o.Name)) { ++moves; }
  Moved& operator=(Moved&& o) noexcept {
    pad = o.pad;
    Name = std::move(o.Name);
    ++moves;
    return *this;
  }
  // (a copy moves its bytes as well)
  Moved(const Moved& o) : pad(o.pad), Name(o.Name) { ++moves; }
  Moved& operator=(const Moved& o) {
    pad = o.pad;
    Name = o.Name;
    ++moves;
    return *this;
  }
};

// Pages of `per` records of `total`, each record made as its page is read
// and handed on, with pagination totals that say `told` records.
auto pagesOf(std::size_t total, std::size_t per, std::size_t told) {
  return Pages<Moved>(
      Context::Background(),
      [=](const Context&, std::int64_t n, json::FunctionRef<Status(Moved&)> each) -> Expected<tarnwellapi::Pagination> {
        // The records of page n, counted from 0: with 100 per page, page 3 covers 200 up to but
        // not including 300. The min cuts the last page short at the total.
        const std::size_t from = (static_cast<std::size_t>(n) - 1) * per, to = std::min(from + per, total);
        for (std::size_t i = from; i < to; ++i) {
          // Made one at a time, so the page holds no list of its own and the moves counted are
          // those of the walk that collects.
          Moved m;
          if (auto s = each(m); !s) return Fail(s.error());
        }
        tarnwellapi::Pagination p;
        // has_more alone ends the walk. `told` may differ from the real total, because it goes
        // into total_results, which is a hint about size and not about pages.
        p.HasMore = to < total;
        p.TotalResults = static_cast<std::int64_t>(told);
        return p;
      });
}

TEST(TarnwellWalk, AWalkMovesEachRecordAFewTimesWhateverTheBudget) {
  // 40 MiB of records in 400 pages, under a budget that a doubling of the
  // joined list stops fitting halfway: each record is still moved about
  // twice, not once for every page after it.
  constexpr std::size_t kRecords = 40000;
  struct Case {
    const char* name;
    // `per` is the page size and `told` the announced total. In the first case one page holds all
    // 40000 records; in the last the total is 0, so the walk has to grow its list without knowing
    // the end.
    std::size_t per, told;
  } cases[] = {
      {"one answer", kRecords, kRecords},
      {"pages of 100 with their total", 100, kRecords},
      {"pages of 100 without one", 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::DecodeScope budget(std::size_t{40} << 20);
    // The counter is shared by all cases and must start again for each.
    Moved::moves = 0;
    auto got = pagesOf(kRecords, c.per, c.told).All();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->size(), kRecords);
    // At most 80000 moves for 40000 records, which leaves about one move into the list and one
    // more to join or hand it over. Copying the list again for each of the 400 pages would go far
    // past that.
    EXPECT_LE(Moved::moves, 2 * kRecords);
  }
}

TEST(TarnwellWalk, ATotalThatOverAnnouncesCostsNothingOnceTheWalkEnds) {
  // 10 MiB of records whose pages say there are three times as many: the
  // walk holds what it read, and what the budget has left is there after it.
  json::DecodeScope budget(std::size_t{20} << 20);  // 35 MiB in all
  // 100 pages of 100 records, each page announcing 30000. Room for that many would be about 29
  // MiB, against less than 10 MiB really read.
  auto got = pagesOf(10000, 100, 30000).All();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), 10000u);
  // `got` is still alive here, so its records remain charged. The 20 MiB fit if the walk has given
  // back what it set aside beyond them.
  EXPECT_TRUE(json::Charge(std::size_t{20} << 20)) << "the walk still holds room for the records it was told of";
}

}  // namespace
}  // namespace zrk::tarnwell

// A specialization has to stand in a namespace that encloses the template, so the test's
// namespaces are closed before it and opened again after. It must also come before the first code
// that decodes a Moved, which is the next test.
template <>
struct zrk::json::Record<zrk::tarnwell::Moved> {
  // The pad is not mapped, so JSON as short as {} makes a record of a full kibibyte. That is how
  // the next test passes its memory budget with little text.
  static constexpr auto fields = std::make_tuple(json::Field("name", &zrk::tarnwell::Moved::Name));
};

namespace zrk::tarnwell {
namespace {

TEST(TarnwellWalk, ARefusedWalkNamesTheRecordsItRead) {
  // pages of empty records, each decoded, until the budget is past: the
  // refusal names the list's records read so far, wherever it came.
  std::string page = "[{}";
  // Together with the opening "[{}" this makes 1000 empty records on each page.
  for (int i = 1; i < 1000; ++i) page += ",{}";
  page += "]";
  auto pages = [&] {
    return Pages<Moved>(Context::Background(),
                        [&](const Context&, std::int64_t n,
                            json::FunctionRef<Status(Moved&)> each) -> Expected<tarnwellapi::Pagination> {
                          std::vector<Moved> none;
                          // Records go to `each` as they are decoded, so a refusal by the consumer
                          // comes back through the decoder and gets the prefix here. The patterns
                          // at the end check that this prefix does not reach the caller.
                          if (auto s = json::DecodeEach<Moved>(page, none, {}, each); !s)
                            return WrapFail("decoding a page", s.error());
                          tarnwellapi::Pagination p;
                          // 1000 pages of 1000 records would take close to 1 GiB, so a budget of a
                          // few MiB is past long before the pages run out.
                          p.HasMore = n < 1000;
                          return p;
                        });
  };
  // all of them kept, or each made into a row that is kept
  Status all, shown;
  {
    // Each half has its own scope, closed before the next begins, so what the first walk charged
    // does not count against the second.
    json::DecodeScope budget(std::size_t{4} << 20);
    if (auto got = pages().All())
      ADD_FAILURE() << got->size() << " records kept";
    else
      all = Fail(got.error());
  }
  {
    // Same budget, but the walk keeps nothing itself; the memory is charged by the consumer.
    json::DecodeScope budget(std::size_t{4} << 20);
    std::vector<std::string> rows;
    shown = pages().Each([&](Moved& m) -> Status {
      // The consumer charges 2048 bytes for a row that is really an empty string. After a few
      // thousand rows the charge is refused, and that refusal is returned to stop the walk.
      if (auto s = json::Charge(2 * sizeof(Moved)); !s) return s;
      rows.push_back(m.Name);
      return {};
    });
  }
  ASSERT_FALSE(all);
  ASSERT_FALSE(shown);
  // The figures are matched by shape because they depend on how memory is charged. The count must
  // still lie between 1,000 and 9,999, more than one page, which shows it covers the list so far
  // and not just the last page.
  const std::string refused =
      "json: [0-9],[0-9]{3} records \\([0-9.]+ MiB of JSON\\) would take more than [0-9.]+ MiB of memory";
  // All() adds "reading the list: " to the refusal, since it does the keeping itself. Each()
  // returns the error of its consumer without a prefix.
  EXPECT_THAT(all.error().Text(), testing::MatchesRegex("reading the list: " + refused));
  // (the function's own refusal as it is)
  EXPECT_THAT(shown.error().Text(), testing::MatchesRegex(refused));
}

// The consumer fails on the record of page 2. Its error comes back word for word, and page 3 is
// not asked for although page 2 said there was more.
TEST(TarnwellWalk, AFailureOfTheConsumerStopsTheWalk) {
  Walk w{{{true, std::nullopt, false}, {true, std::nullopt, false}, {false, std::nullopt, false}}, {}};
  std::vector<std::int64_t> seen;
  auto s = Pages<std::int64_t>(Context::Background(), std::ref(w)).Each([&](std::int64_t& v) -> Status {
    seen.push_back(v);
    if (v == 2) return Fail("enough");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "enough");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(w.asked, (std::vector<std::int64_t>{1, 2}));
}

TEST(TarnwellFilters, EmptyFalseAndZeroAreNotSent) {
  EXPECT_EQ(nonEmpty(""), std::nullopt);
  EXPECT_EQ(nonEmpty("x"), "x");
  EXPECT_EQ(onlyTrue(false), std::nullopt);
  EXPECT_EQ(onlyTrue(true), true);
  struct Case {
    // -1 tells the two number filters apart: nonZero sends it, positive treats it as not given.
    std::int64_t n;
    std::optional<std::int64_t> nonZero, positive;
  } cases[] = {{0, std::nullopt, std::nullopt}, {50, 50, 50}, {-1, -1, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwell::nonZero(c.n), c.nonZero) << c.n;
    EXPECT_EQ(tarnwell::positive(c.n), c.positive) << c.n;
  }
}

TEST(TarnwellOutcome, FailedResultsAreErrors) {
  tarnwellapi::DeployResponse ok;
  ok.Success = true;
  ok.Message = "done";
  auto passed = Succeeded(Expected<tarnwellapi::DeployResponse>(ok), "deletion failed");
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->Message, "done");

  tarnwellapi::DeployResponse refused;
  refused.Message = "pool in use";
  // The service can answer a call with success 200 and still report in the body that the operation
  // failed. Succeeded turns success=false into an error made of the given text and the service's
  // message.
  auto failed = Succeeded(Expected<tarnwellapi::DeployResponse>(refused), "compute pool deletion failed");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "compute pool deletion failed: pool in use");
  // The whole response travels inside the error, so a caller can read more than the message.
  ASSERT_NE(failed.error().Find<tarnwellapi::DeployResponse>(), nullptr);
  EXPECT_EQ(failed.error().Find<tarnwellapi::DeployResponse>()->Message, "pool in use");

  struct Case {
    const char* name;
    int status;
    std::string body;
    // CheckOutcome fails on a bad status or on a body that clearly says success=false. A body that
    // is empty, not JSON or of another shape passes, because the status already said the deletion
    // went through. A failed status is judged first and keeps its own text, without the "volume
    // claim deletion failed" prefix.
    std::string error;  // empty: success
  } cases[] = {
      {"no content", 204, "", ""},
      {"success true", 200, R"({"data":{"success":true,"message":"gone"}})", ""},
      {"success false", 200, R"({"data":{"success":false,"message":"still mounted"}})",
       "volume claim deletion failed: still mounted"},
      {"other shape", 200, R"({"data":{"deleted":true}})", ""},
      {"not JSON", 200, "deleted", ""},
      {"failed status first", 404, R"({"error":{"code":"not_found","message":"no claim"}})",
       "tarnwell-web: HTTP 404 not_found: no claim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = CheckOutcome(Answer(c.status, c.body), "volume claim deletion failed");
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().Text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace zrk::tarnwell
