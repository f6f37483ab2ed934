// The training services against the loopback fake cluster service.

#include <gtest/gtest.h>

#include <algorithm>
#include <streambuf>

#include "sdk/tarnwell/tests/service_fixture.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/nemo.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/training.hpp"
#include "sdk/train/train.hpp"

namespace zrk::train {
namespace {

using tarnwell::testkit::Outcome;
using tarnwell::testkit::RequestCase;

// Adds nothing to the service fixture, which supplies ctx, MakeClient, Reply, Fake and RunCases;
// the subclass only gives these tests a suite name of their own.
class TrainTest : public tarnwell::testkit::ServiceTest {};

TEST_F(TrainTest, EntityRequests) {
  // Each case lists its name, the client's own team, the replies to serve, the calls to make and
  // the request lines expected in order; a case that must fail ends with its error text.
  std::vector<RequestCase> cases = {
      {"filesets: scope team wins over the client's, filters when given",
       "t2",
       {{"GET", "/nemo/datasets", 200, PageBody(R"({"name":"f1"})", kMore)},
        {"GET", "/nemo/datasets", 200, PageBody("", kEnd)},
        {"GET", "/nemo/datasets/f1/files", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         // The client's team is t2 but List names t1, so both pages must carry team=t1. The first
         // reply reports more pages, which is what brings about the request for page=2.
         auto f = NewFilesets(c);
         if (auto s = Outcome(f.List(ctx, {.Team = "t1", .Namespace = "ns"}, "dataset")); !s) return s;
         // Team stays unset in these options, so this request falls back to the client's t2. The
         // slash in the path must arrive escaped, as a%2Fb.
         FileListOptions o;
         o.Path = "a/b";
         return Outcome(f.Files(ctx, "f1", o));
       },
       {"GET /nemo/datasets?purpose=dataset&namespace=ns&page=1&team=t1",
        "GET /nemo/datasets?purpose=dataset&namespace=ns&page=2&team=t1",
        "GET /nemo/datasets/f1/files?path=a%2Fb&page=1&team=t2"}},
      {"models, adapters and projects without scope",
       "",
       {{"GET", "/nemo/models", 200, PageBody("", kEnd)},
        {"GET", "/nemo/adapters", 200, PageBody("", kEnd)},
        {"GET", "/nemo/projects", 200, PageBody("", kEnd)},
        {"DELETE", "/nemo/models/m1", 200, R"({"data":{"success":true,"message":"gone"}})"},
        {"PATCH", "/nemo/projects/p1"}},
       [&](Client& c) {
         // With no team on the client, an empty Scope and an empty project, the query holds
         // nothing but the page number: empty values are left out, not sent as project= or team=.
         if (auto s = Outcome(NewModels(c).List(ctx, {}, "")); !s) return s;
         if (auto s = Outcome(NewAdapters(c).List(ctx, {}, "m1")); !s) return s;
         if (auto s = Outcome(NewProjects(c).List(ctx, {})); !s) return s;
         if (auto s = NewModels(c).Delete(ctx, "m1", {}); !s) return s;
         return Outcome(NewProjects(c).Update(ctx, "p1", tarnwellapi::NemoProjectUpdate{}, {}));
       },
       {"GET /nemo/models?page=1", "GET /nemo/adapters?model=m1&page=1", "GET /nemo/projects?page=1",
        "DELETE /nemo/models/m1", "PATCH /nemo/projects/p1"},
       "{}"},
      {"a deletion the service says failed is an error with its message",
       "",
       {{"DELETE", "/nemo/datasets/f1", 200, R"({"data":{"success":false,"message":"in use"}})"},
        {"DELETE", "/nemo/training-runs/r1", 200, R"({"data":{"success":false,"message":"running"}})"}},
       [&](Client& c) {
         // Both deletions are answered with HTTP 200, so the failure comes from the success flag
         // in the body. A case compares one final error, so the first deletion's text is checked
         // by hand; when it matches, the run deletion goes on to give the case its result.
         auto s = NewFilesets(c).Delete(ctx, "f1", {});
         if (!s && s.error().Text() != "fileset deletion failed: in use") return s;
         if (s) return Status(Fail("fileset deletion should fail"));
         return NewTrainingRuns(c).Delete(ctx, "r1", {});
       },
       {"DELETE /nemo/datasets/f1", "DELETE /nemo/training-runs/r1"},
       std::nullopt,
       "training run deletion failed: running"},
      {"a failing second page drops the first",
       "",
       {{"GET", "/nemo/projects", 200, PageBody(R"({"name":"p1"})", kMore)},
        {"GET", "/nemo/projects", 500, R"({"error":{"code":"internal","message":"down"}})"}},
       [&](Client& c) { return Outcome(NewProjects(c).List(ctx, {})); },
       {"GET /nemo/projects?page=1", "GET /nemo/projects?page=2"},
       std::nullopt,
       "tarnwell-web: HTTP 500 internal: down"},
  };
  RunCases(cases);
}

TEST_F(TrainTest, RunRequests) {
  // Says has_more and names a next cursor, so a Logs that followed pages would send a second
  // request and upset the expected request lists below.
  const std::string kLogs =
      R"({"data":[],"pagination":{"current_page_size":0,"page_size":20,"has_more":true,"next_cursor":"c2"}})";
  std::vector<RequestCase> cases = {
      {"run lists: project and status when given",
       "t1",
       {{"GET", "/nemo/training-runs", 200, PageBody("", kEnd)},
        {"GET", "/nemo/evaluation-runs", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         // One options value serves both lists: the first sends status=active, then Status is
         // cleared and the parameter must vanish from the query while project=p stays.
         RunListOptions o;
         o.Project = "p";
         o.Status = "active";
         if (auto s = Outcome(NewTrainingRuns(c).List(ctx, o)); !s) return s;
         o.Status = "";
         return Outcome(NewEvaluationRuns(c).List(ctx, o));
       },
       {"GET /nemo/training-runs?project=p&status=active&page=1&team=t1",
        "GET /nemo/evaluation-runs?project=p&page=1&team=t1"}},
      {"logs: empty cursor always sent, limit and tail only when positive",
       "",
       {{"GET", "/nemo/training-runs/r1/logs", 200, kLogs}, {"GET", "/nemo/evaluation-runs/r1/logs", 200, kLogs}},
       [&](Client& c) {
         if (auto s = Outcome(NewTrainingRuns(c).Logs(ctx, "r1", {})); !s) return s;
         RunLogsOptions o;
         o.Team = "a";
         o.Namespace = "ns";
         // Limit 200 is positive and is sent; Tail -3 is not and is dropped, so the expected query
         // has limit=200 and no tail.
         o.Limit = 200;
         o.Tail = -3;
         o.Cursor = "c1";
         return Outcome(NewEvaluationRuns(c).Logs(ctx, "r1", o));
       },
       {"GET /nemo/training-runs/r1/logs?cursor=",
        "GET /nemo/evaluation-runs/r1/logs?limit=200&namespace=ns&cursor=c1&team=a"}},
      {"cancel is a bodiless POST; result names run then result",
       "",
       {{"POST", "/nemo/training-runs/r1/cancel"},
        {"GET", "/nemo/training-runs/r1/results/out"},
        {"GET", "/nemo/training-runs/r1/status"},
        {"GET", "/nemo/training-runs/r1/results", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         auto r = NewTrainingRuns(c);
         if (auto s = Outcome(r.Cancel(ctx, "r1", {})); !s) return s;
         // Run name first, then result name: swapped, the request would go to
         // training-runs/out/results/r1.
         if (auto s = Outcome(r.Result(ctx, "r1", "out", {})); !s) return s;
         if (auto s = Outcome(r.Status(ctx, "r1", {})); !s) return s;
         return Outcome(r.Results(ctx, "r1", {}));
       },
       {"POST /nemo/training-runs/r1/cancel", "GET /nemo/training-runs/r1/results/out",
        "GET /nemo/training-runs/r1/status", "GET /nemo/training-runs/r1/results?page=1"}},
      {"metrics scoped, execution profiles never",
       "t1",
       {{"GET", "/nemo/metrics", 200, PageBody("", kEnd)},
        {"GET", "/nemo/execution-profiles", 200, PageBody("", kEnd)}},
       [&](Client& c) {
         if (auto s = Outcome(NewMetrics(c).List(ctx, {.Namespace = "ns"}, "accuracy")); !s) return s;
         // The client has the team t1, yet this request must carry neither team nor namespace.
         return Outcome(NewExecutionProfiles(c).List(ctx));
       },
       {"GET /nemo/metrics?metric_type=accuracy&namespace=ns&page=1&team=t1", "GET /nemo/execution-profiles?page=1"}},
  };
  RunCases(cases);

  // One page only, with its cursor for the caller.
  auto cl = MakeClient();
  Reply("GET", "/nemo/training-runs/r1/logs", 200, kLogs);
  auto page = NewTrainingRuns(cl).Logs(ctx, "r1", {});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->Pagination.NextCursor, "c2");
}

// Needs no service: a lambda plays the fetch and hands back the cursors listed in the case, so the
// test sees exactly which cursors FollowLogs asks for and when it gives up.
TEST(TrainLogs, FollowLogsStopsOnARepeatedCursor) {
  auto pageWith = [](std::optional<std::string> next) {
    LogPage p;
    p.Pagination.NextCursor = std::move(next);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> nexts;  // the cursor each call hands back
    // The cursors fetch must be called with, in order. A repeated cursor is not asked for twice,
    // since the error comes before the second fetch.
    std::vector<std::string> asked;
    std::string error;
  } cases[] = {
      {"ends on an absent cursor", {"b", "c", std::nullopt}, {"", "b", "c"}, ""},
      {"ends on an empty cursor", {"b", ""}, {"", "b"}, ""},
      {"the same cursor again", {"b", "b"}, {"", "b"}, R"(the service handed back log cursor "b" a second time)"},
      {"an earlier cursor again",
       {"b", "c", "b"},
       {"", "b", "c"},
       R"(the service handed back log cursor "b" a second time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    auto fetch = [&](const std::string& cursor) -> Expected<LogPage> {
      // Recorded first, so that asked.size() - 1 is the index of this call: the first call reads
      // nexts[0]. Should FollowLogs ask once too often, at() throws and the test fails instead of
      // looping.
      asked.push_back(cursor);
      return pageWith(c.nexts.at(asked.size() - 1));
    };
    auto s = FollowLogs(fetch, "", [](const LogPage&) { return true; });
    EXPECT_EQ(asked, c.asked);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().Text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

// Each page names a cursor not seen before, so the repeat check stays quiet and only the page
// bound can stop the walk.
TEST(TrainLogs, FollowLogsStopsAtThePageBound) {
  std::int64_t asked = 0;
  auto fetch = [&](const std::string&) -> Expected<LogPage> {
    LogPage p;
    p.Pagination.NextCursor = "c" + std::to_string(++asked);
    return p;
  };
  auto s = FollowLogs(fetch, "", [](const LogPage&) { return true; });
  ASSERT_FALSE(s);
  // The bound is checked before a fetch, so exactly kMaxPages pages are asked for and not one
  // more.
  EXPECT_EQ(asked, tarnwell::kMaxPages);
  EXPECT_EQ(s.error().Text(), "too many pages: the service still reported more after 100000 pages");
}

TEST_F(TrainTest, JobRequests) {
  std::vector<RequestCase> cases = {
      {"train jobs: scope rule, create without namespace",
       "t2",
       {{"GET", "/trainjobs", 200, PageBody("", R"({"current_page_size":0,"page_size":20,"total_pages":2})")},
        {"GET", "/trainjobs", 200, PageBody("", R"({"current_page_size":0,"page_size":20,"total_pages":2})")},
        {"POST", "/trainjobs", 201},
        {"POST", "/trainjobs/j1:suspend", 204, "", ""},
        {"POST", "/trainjobs/j1:resume", 204, "", ""},
        {"POST", "/trainjobs/j1:retry", 201}},
       [&](Client& c) {
         auto t = NewTrainJobs(c);
         // The pages give total_pages 2 and no has_more, so this covers paging by count: page 1 of
         // 2 leads on to page 2, and page 2 of 2 ends the list.
         if (auto s = Outcome(t.List(ctx, {.Team = "t1", .Namespace = "ns"})); !s) return s;
         // Create takes a team but no namespace; the empty team falls back to the client's t2.
         if (auto s = Outcome(t.Create(ctx, "", tarnwellapi::TrainJobCreateRequest{})); !s) return s;
         if (auto s = t.Suspend(ctx, "j1", {}); !s) return s;
         if (auto s = t.Resume(ctx, "j1", {}); !s) return s;
         return Outcome(t.Retry(ctx, "j1", {.Namespace = "ns"}));
       },
       {"GET /trainjobs?namespace=ns&page=1&team=t1", "GET /trainjobs?namespace=ns&page=2&team=t1",
        "POST /trainjobs?team=t2", "POST /trainjobs/j1:suspend?team=t2", "POST /trainjobs/j1:resume?team=t2",
        "POST /trainjobs/j1:retry?namespace=ns&team=t2"}},
      {"train job logs: line count only when positive",
       "",
       {{"GET", "/trainjobs/j1:logs", 200, "a\n", "text/plain"},
        {"GET", "/trainjobs/j1:logs", 200, "b\n", "text/plain"}},
       [&](Client& c) {
         auto t = NewTrainJobs(c);
         TrainJobLogsOptions o;
         // -1 is not positive, so the first request goes out with no query at all; 200 below
         // becomes n_lines=200.
         o.Lines = -1;
         if (auto s = Outcome(t.Logs(ctx, "j1", o)); !s) return s;
         o.Lines = 200;
         o.Container = "main";
         o.Job = "w-0";
         return Outcome(t.Logs(ctx, "j1", o));
       },
       {"GET /trainjobs/j1:logs", "GET /trainjobs/j1:logs?n_lines=200&container=main&job=w-0"}},
      {"Ray jobs carry the team",
       "t1",
       {{"GET", "/ray/jobs", 200, PageBody("", kEnd)},
        {"GET", "/ray/jobs/r1"},
        {"POST", "/ray/jobs", 201},
        {"DELETE", "/ray/jobs/r1", 204, "", ""}},
       [&](Client& c) {
         auto r = NewRayJobs(c);
         // Ray calls take a bare team in place of a Scope: empty means the client's t1, and the
         // "a" given to Get wins over it.
         if (auto s = Outcome(r.List(ctx, "")); !s) return s;
         if (auto s = Outcome(r.Get(ctx, "r1", "a")); !s) return s;
         if (auto s = Outcome(r.Create(ctx, "", tarnwellapi::RayJobCreateRequest{})); !s) return s;
         return r.Delete(ctx, "r1", "");
       },
       {"GET /ray/jobs?page=1&team=t1", "GET /ray/jobs/r1?team=a", "POST /ray/jobs?team=t1",
        "DELETE /ray/jobs/r1?team=t1"}},
      {"suspend refused with 422",
       "",
       {{"POST", "/trainjobs/j1:suspend", 422, R"({"detail":[]})"}},
       [&](Client& c) { return NewTrainJobs(c).Suspend(ctx, "j1", {}); },
       {"POST /trainjobs/j1:suspend"},
       std::nullopt,
       "tarnwell-web: HTTP 422"},
  };
  RunCases(cases);

  auto cl = MakeClient();
  // Starts like JSON but cannot be parsed, so it comes through unchanged only if the log text is
  // not treated as JSON.
  Reply("GET", "/trainjobs/j1:logs", 200, "{not json", "text/plain");
  auto text = NewTrainJobs(cl).Logs(ctx, "j1", {});
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "{not json");
}

// Bytes made on demand, as a file read would give them; remembers the
// largest piece it was asked for at once.
class PatternBuf : public std::streambuf {
 public:
  explicit PatternBuf(std::int64_t size) : left_(size) {}
  std::streamsize largest = 0;
  // Bytes handed out so far, which is also the place in the repeating alphabet where the next call
  // goes on.
  std::int64_t served = 0;

 protected:
  // istream::read reaches the buffer through this call, so n is the size the uploader asked for.
  // Returning fewer than n makes the stream set eofbit and failbit, which is how the end of the
  // data shows.
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    largest = std::max(largest, n);
    std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(left_));
    // The pattern runs on across calls: with served at 24, i = 3 gives 27 % 26 = 1 and so 'b'.
    for (std::streamsize i = 0; i < k; ++i) s[i] = static_cast<char>('a' + (served + i) % 26);
    served += k;
    left_ -= k;
    return k;
  }
  // No get area is ever set up, so single-character reads see the end at once; the bytes come only
  // through xsgetn.
  int_type underflow() override { return traits_type::eof(); }

 private:
  // Bytes still to give; left_ and served always add up to the size passed in.
  std::int64_t left_;
};

TEST_F(TrainTest, UploadStreamsTheBody) {
  auto cl = MakeClient("t1");
  constexpr std::int64_t kSize = 24 << 20;
  PatternBuf buf(kSize);
  std::istream in(&buf);
  Reply("PUT", "/nemo/datasets/f1/files", 200, R"({"data":{"path":"","size":25165824}})");
  auto got = NewFilesets(cl).Upload(ctx, "f1", "", in, kSize, {});
  ASSERT_TRUE(got) << got.error().Text();

  auto reqs = Fake().RequestsTo("/tarnwell/nemo/datasets/f1/files");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].query, "path=&team=t1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(kSize));
  EXPECT_FALSE(reqs[0].HasHeader("Transfer-Encoding"));
  ASSERT_EQ(reqs[0].body.size(), static_cast<size_t>(kSize));
  EXPECT_EQ(reqs[0].body.substr(0, 3), "abc");
  // 25165823 % 26 is 7, so the last byte must be 'h'.
  EXPECT_EQ(reqs[0].body.back(), static_cast<char>('a' + (kSize - 1) % 26));
  // Read a piece at a time while sending, never whole.
  EXPECT_EQ(buf.served, kSize);
  EXPECT_LE(buf.largest, 2 << 20);
}

TEST_F(TrainTest, UploadFailures) {
  auto cl = MakeClient();
  // A body shorter than declared fails the request.
  PatternBuf shortBuf(10);
  std::istream shortIn(&shortBuf);
  // The fake answers 200 by default, so the error has to come from the sending side, when the
  // stream runs dry after 10 of the 100 declared bytes.
  Fake().SetDefault({200, {{"Content-Type", "application/json"}}, R"({"data":{}})"});
  auto cut = NewFilesets(cl).Upload(ctx, "f1", "x", shortIn, 100, {});
  EXPECT_FALSE(cut);

  Reply("PUT", "/nemo/datasets/f1/files", 404, R"({"error":{"code":"not_found","message":"no fileset"}})");
  PatternBuf b(3);
  std::istream in(&b);
  auto missing = NewFilesets(cl).Upload(ctx, "f1", "x", in, 3, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "tarnwell-web: HTTP 404 not_found: no fileset");
}

TEST_F(TrainTest, UploadFromAReaderKeepsTheReadersError) {
  auto cl = MakeClient();
  Fake().SetDefault({200, {{"Content-Type", "application/json"}}, R"({"data":{}})"});
  std::size_t served = 0;
  http::BodyReader read = [&](char* buf, std::size_t n) -> Expected<std::size_t> {
    if (served >= 4) return Fail("the file grew");
    std::size_t k = std::min<std::size_t>(n, 4 - served);
    std::fill(buf, buf + k, 'x');
    served += k;
    return k;
  };
  auto got = NewFilesets(cl).Upload(ctx, "f1", "x", read, 8, {});
  ASSERT_FALSE(got);
  // Searched for and not compared whole, so the layers between may put words of their own around
  // the reader's message.
  EXPECT_NE(got.error().Text().find("the file grew"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace zrk::train
