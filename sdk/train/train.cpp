/*
 * Maps calls on filesets, models, runs, metrics and jobs to requests of the generated cluster
 * client held in c. A typical method has Scoped or Teamed build the parameters from the caller's
 * scope and the client's own team, sets optional filters only when they are non-empty or positive,
 * and passes the generated call to Data, Check or CheckOutcome, or to ListAll for a paged list.
 * Training and evaluation runs share one template, which finds its generated calls through OpsOf.
 * Filesets::Upload builds and sends its request itself. FollowLogs uses no client and only repeats
 * a fetch given to it.
 */
#include "sdk/train/train.hpp"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/operation.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/nemo.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/training.hpp"

namespace zrk::train {

namespace api = tarnwellapi;
using tarnwell::Check;
using tarnwell::CheckOutcome;
using tarnwell::Data;
using tarnwell::ListAll;
using tarnwell::nonEmpty;
using tarnwell::positive;
using tarnwell::Scoped;
using tarnwell::Teamed;

// ---- filesets ----

tarnwell::Listing<api::NemoDatasetResponse> Filesets::List(const Context& ctx, Scope s,
                                                           const std::string& purpose) const {
  // The scope given by the caller wins and the client's own team fills the gap: for a client of
  // team t2, a scope with t1 sends team=t1 and an empty scope sends team=t2.
  auto p = Scoped<api::NemoListDatasetsParams>(*c, s);
  p.Purpose = nonEmpty(purpose);
  // ListAll calls the given client member page by page until the service reports no more. An error
  // on a later page becomes the error of the whole listing.
  return ListAll<api::NemoDatasetResponse>(ctx, *c, &Client::NemoListDatasetsEachWithResponse, std::move(p));
}

Expected<api::NemoDatasetResponse> Filesets::Get(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoGetDatasetParams>(*c, s);
  return Data<api::NemoDatasetResponse>(c->NemoGetDatasetWithResponse(ctx, name, &p));
}

Expected<api::NemoDatasetResponse> Filesets::Create(const Context& ctx, const api::NemoDatasetCreate& body,
                                                    Scope s) const {
  auto p = Scoped<api::NemoCreateDatasetParams>(*c, s);
  return Data<api::NemoDatasetResponse>(c->NemoCreateDatasetWithResponse(ctx, &p, body));
}

Expected<api::NemoDatasetResponse> Filesets::Update(const Context& ctx, const std::string& name,
                                                    const api::NemoDatasetUpdate& body, Scope s) const {
  auto p = Scoped<api::NemoUpdateDatasetParams>(*c, s);
  return Data<api::NemoDatasetResponse>(c->NemoUpdateDatasetWithResponse(ctx, name, &p, body));
}

Status Filesets::Delete(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoDeleteDatasetParams>(*c, s);
  // A deletion can be answered with HTTP 200 and success false in its body. CheckOutcome makes
  // that an error and joins this text to the service's message, as in "fileset deletion failed: in
  // use".
  return CheckOutcome(c->NemoDeleteDatasetWithResponse(ctx, name, &p), "fileset deletion failed");
}

tarnwell::Listing<api::NemoDatasetFile> Filesets::Files(const Context& ctx, const std::string& name,
                                                        FileListOptions o) const {
  auto p = Scoped<api::NemoListDatasetFilesParams>(*c, o);
  p.Path = nonEmpty(o.Path);
  // The dataset name goes last: ListAll takes path arguments after the parameters, though a plain
  // call such as the one in Get takes them before.
  return ListAll<api::NemoDatasetFile>(ctx, *c, &Client::NemoListDatasetFilesEachWithResponse, std::move(p), name);
}

// Wraps the stream as a BodyReader and leaves the rest to the overload below. The reader holds
// only a reference to body, which works because that overload has finished sending when it
// returns. The stream is read from where it stands and is not rewound.
Expected<api::NemoDatasetFile> Filesets::Upload(const Context& ctx, const std::string& name, const std::string& path,
                                                std::istream& body, std::int64_t size, Scope s) const {
  http::BodyReader reader = [&body](char* buf, size_t n) -> Expected<size_t> {
    // A stream with its exceptions() mask set throws from read. Catching here turns that into an
    // error value, so the exception does not pass through the HTTP code that calls the reader.
    try {
      body.read(buf, static_cast<std::streamsize>(n));
      // Only bad() counts as an error. A short last piece sets eofbit and failbit too, and is
      // normal: asked for 16 bytes with 10 left, gcount() is 10, and the next call gives 0, the
      // end of the body.
      if (body.bad()) return Fail("reading the upload body failed");
      return static_cast<size_t>(body.gcount());
    } catch (const std::exception& e) {
      return Fail(std::string("reading the upload body failed: ") + e.what());
    }
  };
  return Upload(ctx, name, path, std::move(reader), size, std::move(s));
}

Expected<api::NemoDatasetFile> Filesets::Upload(const Context& ctx, const std::string& name, const std::string& path,
                                                http::BodyReader reader, std::int64_t size, Scope s) const {
  // Sent through a client of its own (below), on the generated builder and
  // the cluster client's editors.
  auto* gen = dynamic_cast<api::Client*>(c->Inner.get());
  if (!gen) return Fail("a streamed upload needs the HTTP form of the cluster client");
  auto p = Scoped<api::NemoUploadDatasetFileParams>(*c, s);
  p.Path = path;  // always sent, also when empty
  // Must come before the cast below, where -1 would turn into 18446744073709551615. Zero is let
  // through as an empty body.
  if (size < 0) return Failf("invalid upload size {}", size);
  // The declared size becomes the request's Content-Length, so the reader has to give that many
  // bytes; one that ends early fails the upload.
  auto req = api::NewNemoUploadDatasetFileRequestWithBody(gen->Server, name, &p, "application/octet-stream",
                                                          std::move(reader), static_cast<std::uint64_t>(size));
  if (!req) return Fail(req.error());
  // The request does not pass through gen's own sending, so its editors are run by hand here, in
  // their order; without them it would lack whatever they add. The first one that fails ends the
  // upload unsent.
  for (const auto& edit : gen->RequestEditors)
    if (auto st = edit(ctx, *req); !st) return Fail(st.error());
  // No overall time-out, which a large file would outlast; a peer that
  // stops reading still cannot hold the command for ever.
  http::ClientOptions co;
  co.connectTimeout = std::chrono::seconds(30);
  // Works together with lowSpeedTime: a transfer that stays below 1 byte a second for five minutes
  // is given up, while a slow one that keeps moving may take as long as it needs.
  co.lowSpeedBytes = 1;
  co.lowSpeedTime = std::chrono::minutes(5);
  auto rsp = tarnwell::MarkingRefusals(http::NewClient(co))->Do(ctx, *req);
  if (!rsp) return Fail(rsp.error());
  return Data<api::NemoDatasetFile>(api::ParseNemoUploadDatasetFileHTTPResponse(std::move(*rsp)));
}

// ---- models, adapters, projects ----

tarnwell::Listing<api::NemoModelResponse> Models::List(const Context& ctx, Scope s, const std::string& project) const {
  auto p = Scoped<api::NemoListModelsParams>(*c, s);
  p.Project = nonEmpty(project);
  return ListAll<api::NemoModelResponse>(ctx, *c, &Client::NemoListModelsEachWithResponse, std::move(p));
}

Expected<api::NemoModelResponse> Models::Get(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoGetModelParams>(*c, s);
  return Data<api::NemoModelResponse>(c->NemoGetModelWithResponse(ctx, name, &p));
}

Expected<api::NemoModelResponse> Models::Create(const Context& ctx, const api::NemoModelCreate& body, Scope s) const {
  auto p = Scoped<api::NemoCreateModelParams>(*c, s);
  return Data<api::NemoModelResponse>(c->NemoCreateModelWithResponse(ctx, &p, body));
}

Expected<api::NemoModelResponse> Models::Update(const Context& ctx, const std::string& name,
                                                const api::NemoModelUpdate& body, Scope s) const {
  auto p = Scoped<api::NemoUpdateModelParams>(*c, s);
  return Data<api::NemoModelResponse>(c->NemoUpdateModelWithResponse(ctx, name, &p, body));
}

Status Models::Delete(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoDeleteModelParams>(*c, s);
  // As for filesets, success false in a 200 reply is a failure, here prefixed with "model deletion
  // failed".
  return CheckOutcome(c->NemoDeleteModelWithResponse(ctx, name, &p), "model deletion failed");
}

tarnwell::Listing<api::NemoAdapterResponse> Adapters::List(const Context& ctx, Scope s,
                                                           const std::string& model) const {
  auto p = Scoped<api::NemoListAdaptersParams>(*c, s);
  p.Model = nonEmpty(model);
  return ListAll<api::NemoAdapterResponse>(ctx, *c, &Client::NemoListAdaptersEachWithResponse, std::move(p));
}

Expected<api::NemoAdapterResponse> Adapters::Get(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoGetAdapterParams>(*c, s);
  return Data<api::NemoAdapterResponse>(c->NemoGetAdapterWithResponse(ctx, name, &p));
}

Expected<api::NemoAdapterResponse> Adapters::Create(const Context& ctx, const api::NemoAdapterCreate& body,
                                                    Scope s) const {
  auto p = Scoped<api::NemoCreateAdapterParams>(*c, s);
  return Data<api::NemoAdapterResponse>(c->NemoCreateAdapterWithResponse(ctx, &p, body));
}

Expected<api::NemoAdapterResponse> Adapters::Update(const Context& ctx, const std::string& name,
                                                    const api::NemoAdapterUpdate& body, Scope s) const {
  auto p = Scoped<api::NemoUpdateAdapterParams>(*c, s);
  return Data<api::NemoAdapterResponse>(c->NemoUpdateAdapterWithResponse(ctx, name, &p, body));
}

Status Adapters::Delete(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoDeleteAdapterParams>(*c, s);
  return CheckOutcome(c->NemoDeleteAdapterWithResponse(ctx, name, &p), "adapter deletion failed");
}

tarnwell::Listing<api::NemoProjectResponse> Projects::List(const Context& ctx, Scope s) const {
  // There is no filter to fill in, so the scoped parameters go straight into ListAll.
  return ListAll<api::NemoProjectResponse>(ctx, *c, &Client::NemoListProjectsEachWithResponse,
                                           Scoped<api::NemoListProjectsParams>(*c, s));
}

Expected<api::NemoProjectResponse> Projects::Get(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoGetProjectParams>(*c, s);
  return Data<api::NemoProjectResponse>(c->NemoGetProjectWithResponse(ctx, name, &p));
}

Expected<api::NemoProjectResponse> Projects::Create(const Context& ctx, const api::NemoProjectCreate& body,
                                                    Scope s) const {
  auto p = Scoped<api::NemoCreateProjectParams>(*c, s);
  return Data<api::NemoProjectResponse>(c->NemoCreateProjectWithResponse(ctx, &p, body));
}

Expected<api::NemoProjectResponse> Projects::Update(const Context& ctx, const std::string& name,
                                                    const api::NemoProjectUpdate& body, Scope s) const {
  // Sent as a PATCH to the project's own path: the name picks the project, the scope goes into the
  // query, and body is sent as given.
  auto p = Scoped<api::NemoUpdateProjectParams>(*c, s);
  return Data<api::NemoProjectResponse>(c->NemoUpdateProjectWithResponse(ctx, name, &p, body));
}

Status Projects::Delete(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoDeleteProjectParams>(*c, s);
  return CheckOutcome(c->NemoDeleteProjectWithResponse(ctx, name, &p), "project deletion failed");
}

// ---- runs ----

namespace {

// Declared but not defined, so that a RunService over a Create type without a specialisation below
// does not compile.
template <class Create>
struct OpsOf;

// The operations of one run kind, from the word that names it (Training,
// and "training" in messages): the generated names of the two kinds differ
// in that word alone. The members are ...WithResponse members of the
// client (the lists' ...EachWithResponse), called with {} for their
// editors, as their default.
#define ZRK_NEMO_RUN_OPS(Kind, kind)                                                     \
  struct Kind##Ops {                                                                     \
    static constexpr std::string_view kDeleteFailed = kind " run deletion failed";       \
    using ListP = api::NemoList##Kind##RunsParams;                                       \
    using GetP = api::NemoGet##Kind##RunParams;                                          \
    using CreateP = api::NemoCreate##Kind##RunParams;                                    \
    using DeleteP = api::NemoDelete##Kind##RunParams;                                    \
    using CancelP = api::NemoCancel##Kind##RunParams;                                    \
    using StatusP = api::NemoGet##Kind##RunStatusParams;                                 \
    using LogsP = api::NemoGet##Kind##RunLogsParams;                                     \
    using ResultsP = api::NemoList##Kind##RunResultsParams;                              \
    using ResultP = api::NemoGet##Kind##RunResultParams;                                 \
    static constexpr auto list = &Client::NemoList##Kind##RunsEachWithResponse;          \
    static constexpr auto get = &Client::NemoGet##Kind##RunWithResponse;                 \
    static constexpr auto create = &Client::NemoCreate##Kind##RunWithResponse;           \
    static constexpr auto del = &Client::NemoDelete##Kind##RunWithResponse;              \
    static constexpr auto cancel = &Client::NemoCancel##Kind##RunWithResponse;           \
    static constexpr auto status = &Client::NemoGet##Kind##RunStatusWithResponse;        \
    static constexpr auto logs = &Client::NemoGet##Kind##RunLogsWithResponse;            \
    static constexpr auto results = &Client::NemoList##Kind##RunResultsEachWithResponse; \
    static constexpr auto result = &Client::NemoGet##Kind##RunResultWithResponse;        \
  };                                                                                     \
  template <>                                                                            \
  struct OpsOf<api::Nemo##Kind##RunCreate> {                                             \
    using type = Kind##Ops;                                                              \
  };

// Pastes names such as NemoGetTrainingRunStatusParams together. The second argument has to be a
// string literal, since it is joined to " run deletion failed" at compile time. Each use also adds
// the OpsOf entry that leads from the Create body type to the new struct.
ZRK_NEMO_RUN_OPS(Training, "training")
ZRK_NEMO_RUN_OPS(Evaluation, "evaluation")
#undef ZRK_NEMO_RUN_OPS

}  // namespace

// C, the type of the Create body, alone decides the run kind: OpsOf maps it to the Ops whose
// parameter types and client members are used here. The other RunService members find theirs the
// same way.
template <class C, class Run>
tarnwell::Listing<Run> RunService<C, Run>::List(const Context& ctx, RunListOptions o) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::ListP>(*c, o);
  p.Project = nonEmpty(o.Project);
  p.Status = nonEmpty(o.Status);
  return ListAll<Run>(ctx, *c, Ops::list, std::move(p));
}

template <class C, class Run>
Expected<Run> RunService<C, Run>::Get(const Context& ctx, const std::string& name, Scope s) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::GetP>(*c, s);
  // The member is called through a pointer, where default arguments do not apply, hence the
  // explicit {} for the editors. The brackets around c->*Ops::get are needed because a call binds
  // tighter than ->*.
  return Data<Run>((c->*Ops::get)(ctx, name, &p, {}));
}

template <class C, class Run>
Expected<Run> RunService<C, Run>::Create(const Context& ctx, const C& body, Scope s) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::CreateP>(*c, s);
  return Data<Run>((c->*Ops::create)(ctx, &p, body, {}));
}

template <class C, class Run>
Status RunService<C, Run>::Delete(const Context& ctx, const std::string& name, Scope s) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::DeleteP>(*c, s);
  // The prefix names the run kind, giving for example "training run deletion failed: running".
  return CheckOutcome((c->*Ops::del)(ctx, name, &p, {}), Ops::kDeleteFailed);
}

template <class C, class Run>
Expected<Run> RunService<C, Run>::Cancel(const Context& ctx, const std::string& name, Scope s) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::CancelP>(*c, s);
  return Data<Run>((c->*Ops::cancel)(ctx, name, &p, {}));
}

// This member hides the type of the same name inside RunService, so a body in this class that
// needs the Status type has to qualify it.
template <class C, class Run>
Expected<api::NemoJobStatusResponse> RunService<C, Run>::Status(const Context& ctx, const std::string& name,
                                                                Scope s) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::StatusP>(*c, s);
  return Data<api::NemoJobStatusResponse>((c->*Ops::status)(ctx, name, &p, {}));
}

// Fetches one page and returns it with its Pagination, even if the service has more. The caller
// passes NextCursor back as Cursor for the next page, or wraps this method as the fetch of
// FollowLogs.
template <class C, class Run>
Expected<LogPage> RunService<C, Run>::Logs(const Context& ctx, const std::string& name, RunLogsOptions o) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::LogsP>(*c, o);
  p.Cursor = o.Cursor;  // always sent, empty for the first page
  // Zero and negative values mean not set: a Limit of 200 is sent, a Tail of -3 is left out.
  p.Limit = positive(o.Limit);
  p.Tail = positive(o.Tail);
  // Qualified because plain List would find this class's own member.
  return tarnwell::List<api::NemoJobLogEntry>((c->*Ops::logs)(ctx, name, &p, {}));
}

template <class C, class Run>
tarnwell::Listing<api::NemoJobResult> RunService<C, Run>::Results(const Context& ctx, const std::string& name,
                                                                  Scope s) const {
  using Ops = typename OpsOf<C>::type;
  return ListAll<api::NemoJobResult>(ctx, *c, Ops::results, Scoped<typename Ops::ResultsP>(*c, s), name);
}

template <class C, class Run>
Expected<api::NemoJobResult> RunService<C, Run>::Result(const Context& ctx, const std::string& name,
                                                        const std::string& result, Scope s) const {
  using Ops = typename OpsOf<C>::type;
  auto p = Scoped<typename Ops::ResultP>(*c, s);
  // The run name comes before the result name. Both are strings, so a swap would compile and ask
  // for results/r1 of run out.
  return Data<api::NemoJobResult>((c->*Ops::result)(ctx, name, result, &p, {}));
}

// The member definitions and OpsOf are visible only in this file, so other code links to these two
// instantiations. A further run kind needs a line here as well as its own ZRK_NEMO_RUN_OPS.
template struct RunService<api::NemoTrainingRunCreate, api::NemoTrainingRunResponse>;
template struct RunService<api::NemoEvaluationRunCreate, api::NemoEvaluationRunResponse>;

// Fetches a page, hands it to onPage and goes on with the cursor the page names. Succeeds when
// onPage returns false or no cursor follows; a failed fetch, a repeated cursor or too many pages
// is an error. Pages seen before an error stay delivered, so the callback may get part of a log.
Status FollowLogs(const LogPageFetch& fetch, const std::string& firstCursor,
                  const std::function<bool(const LogPage&)>& onPage) {
  std::set<std::string> seen;
  std::string cursor = firstCursor;
  for (std::int64_t pages = 0;; ++pages) {
    // Tested before the fetch, with pages starting at 0, so at most kMaxPages fetches are made. It
    // is needed beside the cursor check because a service that keeps inventing new cursors never
    // repeats one.
    if (pages >= tarnwell::kMaxPages) return Fail(tarnwell::tooManyPagesError());
    auto page = fetch(cursor);
    if (!page) return Fail(page.error());
    // The callback's answer comes before the cursor is looked at, so a caller that has enough gets
    // success whatever cursor the page holds.
    if (!onPage(*page)) return {};
    const auto& next = page->Pagination.NextCursor;
    // An empty cursor has to end the walk like an absent one, since sending it would ask for the
    // first page again.
    if (!next || next->empty()) return {};
    // A cursor seen before would replay the same pages for ever.
    if (*next == cursor || !seen.insert(*next).second)
      return Fail(fmt::format("the service handed back log cursor {} a second time", gostr::Quote(*next)));
    // A copy, since next refers into page, which is gone after this round.
    cursor = *next;
  }
}

// ---- metrics and execution profiles ----

tarnwell::Listing<api::NemoMetricResponse> Metrics::List(const Context& ctx, Scope s,
                                                         const std::string& metricType) const {
  auto p = Scoped<api::NemoListMetricsParams>(*c, s);
  p.MetricType = nonEmpty(metricType);
  return ListAll<api::NemoMetricResponse>(ctx, *c, &Client::NemoListMetricsEachWithResponse, std::move(p));
}

Expected<api::NemoMetricResponse> Metrics::Get(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoGetMetricParams>(*c, s);
  return Data<api::NemoMetricResponse>(c->NemoGetMetricWithResponse(ctx, name, &p));
}

Expected<api::NemoMetricResponse> Metrics::Create(const Context& ctx, const api::NemoMetricCreate& body,
                                                  Scope s) const {
  auto p = Scoped<api::NemoCreateMetricParams>(*c, s);
  return Data<api::NemoMetricResponse>(c->NemoCreateMetricWithResponse(ctx, &p, body));
}

Status Metrics::Delete(const Context& ctx, const std::string& name, Scope s) const {
  auto p = Scoped<api::NemoDeleteMetricParams>(*c, s);
  return CheckOutcome(c->NemoDeleteMetricWithResponse(ctx, name, &p), "metric deletion failed");
}

tarnwell::Listing<api::NemoExecutionProfile> ExecutionProfiles::List(const Context& ctx) const {
  // Plain parameters in place of Scoped: the profiles are listed without team or namespace, even
  // when the client has a team.
  return ListAll<api::NemoExecutionProfile>(ctx, *c, &Client::NemoListExecutionProfilesEachWithResponse,
                                            api::NemoListExecutionProfilesParams{});
}

// ---- training jobs ----

tarnwell::Listing<api::TrainJobResponse> TrainJobs::List(const Context& ctx, Scope s) const {
  return ListAll<api::TrainJobResponse>(ctx, *c, &Client::TrainjobsListEachWithResponse,
                                        Scoped<api::TrainjobsListParams>(*c, s));
}

Expected<api::TrainJobResponse> TrainJobs::Get(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::TrainjobsGetParams>(*c, s);
  return Data<api::TrainJobResponse>(c->TrainjobsGetWithResponse(ctx, uid, &p));
}

Expected<api::TrainJobResponse> TrainJobs::Create(const Context& ctx, const std::string& team,
                                                  const api::TrainJobCreateRequest& req) const {
  // Teamed sets a team only, so no namespace reaches the query; an empty team falls back to the
  // client's.
  auto p = Teamed<api::TrainjobsCreateParams>(*c, team);
  return Data<api::TrainJobResponse>(c->TrainjobsCreateWithResponse(ctx, &p, req));
}

Status TrainJobs::Delete(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::TrainjobsDeleteParams>(*c, s);
  return Check(c->TrainjobsDeleteWithResponse(ctx, uid, &p));
}

Status TrainJobs::Suspend(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::TrainjobsSuspendParams>(*c, s);
  // A suspend may be answered with 204 and no body, so there is nothing for Data to unwrap. Check
  // only tells success from refusal, such as a 422.
  return Check(c->TrainjobsSuspendWithResponse(ctx, uid, &p));
}

Status TrainJobs::Resume(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::TrainjobsResumeParams>(*c, s);
  return Check(c->TrainjobsResumeWithResponse(ctx, uid, &p));
}

Expected<api::TrainJobResponse> TrainJobs::Retry(const Context& ctx, const std::string& uid, Scope s) const {
  auto p = Scoped<api::TrainjobsRetryParams>(*c, s);
  // Unlike suspend and resume, a retry answers with a job, which Data unwraps.
  return Data<api::TrainJobResponse>(c->TrainjobsRetryWithResponse(ctx, uid, &p));
}

Expected<std::string> TrainJobs::Logs(const Context& ctx, const std::string& uid, TrainJobLogsOptions o) const {
  auto p = Scoped<api::TrainjobsLogsParams>(*c, o);
  p.NLines = positive(o.Lines);
  p.Container = nonEmpty(o.Container);
  p.Job = nonEmpty(o.Job);
  // Returns the body as plain text without parsing it, so a log line such as {not json comes
  // through unchanged.
  return tarnwell::Text(c->TrainjobsLogsWithResponse(ctx, uid, &p));
}

// ---- Ray jobs ----

tarnwell::Listing<api::RayJobResponse> RayJobs::List(const Context& ctx, const std::string& team) const {
  // Ray jobs are scoped by team alone. An empty team means the client's own, here and in the three
  // calls below.
  return ListAll<api::RayJobResponse>(ctx, *c, &Client::RayListJobsEachWithResponse,
                                      Teamed<api::RayListJobsParams>(*c, team));
}

Expected<api::RayJobResponse> RayJobs::Get(const Context& ctx, const std::string& name, const std::string& team) const {
  auto p = Teamed<api::RayGetJobParams>(*c, team);
  return Data<api::RayJobResponse>(c->RayGetJobWithResponse(ctx, name, &p));
}

Expected<api::RayJobResponse> RayJobs::Create(const Context& ctx, const std::string& team,
                                              const api::RayJobCreateRequest& req) const {
  auto p = Teamed<api::RayCreateJobParams>(*c, team);
  return Data<api::RayJobResponse>(c->RayCreateJobWithResponse(ctx, &p, req));
}

Status RayJobs::Delete(const Context& ctx, const std::string& name, const std::string& team) const {
  auto p = Teamed<api::RayDeleteJobParams>(*c, team);
  // Check replaces the CheckOutcome of the Nemo deletions: a 204 without a body has no success
  // flag to look at.
  return Check(c->RayDeleteJobWithResponse(ctx, name, &p));
}

}  // namespace zrk::train
