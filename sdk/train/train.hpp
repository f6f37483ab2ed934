#pragma once
// Training services of a cluster: the NeMo entities (filesets, models,
// adapters, projects), NeMo runs, metrics and execution profiles, and the
// Kubeflow training jobs and Ray jobs.

#include <functional>
#include <istream>

#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"
#include "sdk/tarnwellapi/nemo.hpp"
#include "sdk/tarnwellapi/pipelines.hpp"
#include "sdk/tarnwellapi/training.hpp"

namespace zrk::train {

using tarnwell::Client;
using tarnwell::Scope;

// ---- NeMo entities ----

struct FileListOptions : Scope {
  std::string Path;  // only files under this path
};

struct Filesets {
  Client* c;
  tarnwell::Listing<tarnwellapi::NemoDatasetResponse> List(const Context& ctx, Scope s,
                                                           const std::string& purpose) const;
  Expected<tarnwellapi::NemoDatasetResponse> Get(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoDatasetResponse> Create(const Context& ctx, const tarnwellapi::NemoDatasetCreate& body,
                                                    Scope s) const;
  Expected<tarnwellapi::NemoDatasetResponse> Update(const Context& ctx, const std::string& name,
                                                    const tarnwellapi::NemoDatasetUpdate& body, Scope s) const;
  Status Delete(const Context& ctx, const std::string& name, Scope s) const;
  tarnwell::Listing<tarnwellapi::NemoDatasetFile> Files(const Context& ctx, const std::string& name,
                                                        FileListOptions o) const;
  // Streams size bytes of body as the file at path of the fileset: nothing
  // is buffered whole, the length is declared up front. No overall
  // time-out; a 30-second connect time-out and a stall guard (less than one
  // byte a second for five minutes fails the transfer). The caller owns
  // body and keeps it open for the call.
  Expected<tarnwellapi::NemoDatasetFile> Upload(const Context& ctx, const std::string& name, const std::string& path,
                                                std::istream& body, std::int64_t size, Scope s) const;
  // The same with the body read from `read`, whose failure fails the
  // transfer with its own text.
  Expected<tarnwellapi::NemoDatasetFile> Upload(const Context& ctx, const std::string& name, const std::string& path,
                                                http::BodyReader read, std::int64_t size, Scope s) const;
};

struct Models {
  Client* c;
  tarnwell::Listing<tarnwellapi::NemoModelResponse> List(const Context& ctx, Scope s, const std::string& project) const;
  Expected<tarnwellapi::NemoModelResponse> Get(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoModelResponse> Create(const Context& ctx, const tarnwellapi::NemoModelCreate& body,
                                                  Scope s) const;
  Expected<tarnwellapi::NemoModelResponse> Update(const Context& ctx, const std::string& name,
                                                  const tarnwellapi::NemoModelUpdate& body, Scope s) const;
  Status Delete(const Context& ctx, const std::string& name, Scope s) const;
};

struct Adapters {
  Client* c;
  tarnwell::Listing<tarnwellapi::NemoAdapterResponse> List(const Context& ctx, Scope s, const std::string& model) const;
  Expected<tarnwellapi::NemoAdapterResponse> Get(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoAdapterResponse> Create(const Context& ctx, const tarnwellapi::NemoAdapterCreate& body,
                                                    Scope s) const;
  Expected<tarnwellapi::NemoAdapterResponse> Update(const Context& ctx, const std::string& name,
                                                    const tarnwellapi::NemoAdapterUpdate& body, Scope s) const;
  Status Delete(const Context& ctx, const std::string& name, Scope s) const;
};

struct Projects {
  Client* c;
  tarnwell::Listing<tarnwellapi::NemoProjectResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::NemoProjectResponse> Get(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoProjectResponse> Create(const Context& ctx, const tarnwellapi::NemoProjectCreate& body,
                                                    Scope s) const;
  Expected<tarnwellapi::NemoProjectResponse> Update(const Context& ctx, const std::string& name,
                                                    const tarnwellapi::NemoProjectUpdate& body, Scope s) const;
  Status Delete(const Context& ctx, const std::string& name, Scope s) const;
};

// ---- NeMo runs ----

struct RunListOptions : Scope {
  std::string Project;
  std::string Status;
};

struct RunLogsOptions : Scope {
  std::int64_t Limit = 0;  // lines per page; 0: the server's default
  std::string Cursor;      // empty: the first page
  std::int64_t Tail = 0;   // only the last lines; 0: not asked
};

using LogPage = tarnwell::Page<tarnwellapi::NemoJobLogEntry>;

// One call of a run's Logs, given the cursor to start from.
using LogPageFetch = std::function<Expected<LogPage>(const std::string& cursor)>;

// Follows next_cursor from the first page until the service names no
// further page, handing each page to onPage (false stops). A cursor handed
// back a second time, or more than the page bound of walks, is an error.
Status FollowLogs(const LogPageFetch& fetch, const std::string& firstCursor,
                  const std::function<bool(const LogPage&)>& onPage);

// The runs of one kind, by its create body and run record. Status and
// Create name members here, so the status type is spelt zrk::Status.
template <class Body, class Run>
struct RunService {
  Client* c;
  tarnwell::Listing<Run> List(const Context& ctx, RunListOptions o) const;
  Expected<Run> Get(const Context& ctx, const std::string& name, Scope s) const;
  Expected<Run> Create(const Context& ctx, const Body& body, Scope s) const;
  zrk::Status Delete(const Context& ctx, const std::string& name, Scope s) const;
  Expected<Run> Cancel(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoJobStatusResponse> Status(const Context& ctx, const std::string& name, Scope s) const;
  // One page, pagination included: callers follow next_cursor themselves.
  Expected<LogPage> Logs(const Context& ctx, const std::string& name, RunLogsOptions o) const;
  tarnwell::Listing<tarnwellapi::NemoJobResult> Results(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoJobResult> Result(const Context& ctx, const std::string& name, const std::string& result,
                                              Scope s) const;
};

using TrainingRuns = RunService<tarnwellapi::NemoTrainingRunCreate, tarnwellapi::NemoTrainingRunResponse>;
using EvaluationRuns = RunService<tarnwellapi::NemoEvaluationRunCreate, tarnwellapi::NemoEvaluationRunResponse>;

struct Metrics {
  Client* c;
  tarnwell::Listing<tarnwellapi::NemoMetricResponse> List(const Context& ctx, Scope s,
                                                          const std::string& metricType) const;
  Expected<tarnwellapi::NemoMetricResponse> Get(const Context& ctx, const std::string& name, Scope s) const;
  Expected<tarnwellapi::NemoMetricResponse> Create(const Context& ctx, const tarnwellapi::NemoMetricCreate& body,
                                                   Scope s) const;
  Status Delete(const Context& ctx, const std::string& name, Scope s) const;
};

// No scope: the operation takes no team or namespace.
struct ExecutionProfiles {
  Client* c;
  tarnwell::Listing<tarnwellapi::NemoExecutionProfile> List(const Context& ctx) const;
};

// ---- training jobs and Ray jobs ----

struct TrainJobLogsOptions : Scope {
  std::int64_t Lines = 0;  // 0 or less: no line count
  std::string Container;
  std::string Job;
};

struct TrainJobs {
  Client* c;
  tarnwell::Listing<tarnwellapi::TrainJobResponse> List(const Context& ctx, Scope s) const;
  Expected<tarnwellapi::TrainJobResponse> Get(const Context& ctx, const std::string& uid, Scope s) const;
  Expected<tarnwellapi::TrainJobResponse> Create(const Context& ctx, const std::string& team,
                                                 const tarnwellapi::TrainJobCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& uid, Scope s) const;
  Status Suspend(const Context& ctx, const std::string& uid, Scope s) const;
  Status Resume(const Context& ctx, const std::string& uid, Scope s) const;
  Expected<tarnwellapi::TrainJobResponse> Retry(const Context& ctx, const std::string& uid, Scope s) const;
  Expected<std::string> Logs(const Context& ctx, const std::string& uid, TrainJobLogsOptions o) const;
};

struct RayJobs {
  Client* c;
  tarnwell::Listing<tarnwellapi::RayJobResponse> List(const Context& ctx, const std::string& team) const;
  Expected<tarnwellapi::RayJobResponse> Get(const Context& ctx, const std::string& name, const std::string& team) const;
  Expected<tarnwellapi::RayJobResponse> Create(const Context& ctx, const std::string& team,
                                               const tarnwellapi::RayJobCreateRequest& req) const;
  Status Delete(const Context& ctx, const std::string& name, const std::string& team) const;
};

inline Filesets NewFilesets(Client& c) { return {&c}; }
inline Models NewModels(Client& c) { return {&c}; }
inline Adapters NewAdapters(Client& c) { return {&c}; }
inline Projects NewProjects(Client& c) { return {&c}; }
inline TrainingRuns NewTrainingRuns(Client& c) { return {&c}; }
inline EvaluationRuns NewEvaluationRuns(Client& c) { return {&c}; }
inline Metrics NewMetrics(Client& c) { return {&c}; }
inline ExecutionProfiles NewExecutionProfiles(Client& c) { return {&c}; }
inline TrainJobs NewTrainJobs(Client& c) { return {&c}; }
inline RayJobs NewRayJobs(Client& c) { return {&c}; }

}  // namespace zrk::train
