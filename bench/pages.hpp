#pragma once
// Pages of the list envelopes that the cluster services read, made up of
// deterministic records: the NeMo projects of the list benchmark's fake and
// the JSON benchmark's documents.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace zrk::bench {

// Page `page` of `pages` of NeMo projects, `perPage` records each, numbered
// across pages.
inline std::string NemoProjectsPage(int page, int pages, int perPage) {
  std::string data;
  for (int i = 0; i < perPage; ++i) {
    const std::uint64_t n = static_cast<std::uint64_t>(page - 1) * perPage + i;
    if (i) data += ',';
    data += fmt::format(
        R"({{"created_at":"2026-{:02}-{:02}T{:02}:{:02}:17.{:06}Z","description":"Fine-tuning runs of team {} on dataset revision {}","id":"5c0d{:04x}-9e1b-4b7a-8c2f-{:012x}","name":"project-{:05}","updated_at":"2026-11-{:02}T08:30:00Z","workspace":"ws-{:02}"}})",
        n % 12 + 1, n % 28 + 1, n % 24, n % 60, n * 7919 % 1000000, n % 17, n % 101, n % 65536,
        (n * 2654435761u) & 0xffffffffffffu, n, n % 28 + 1, n % 20);
  }
  return fmt::format(
      R"({{"data":[{}],"object":"list","pagination":{{"current_page_size":{},"has_more":{},"page":{},"page_size":{},"total_pages":{},"total_results":{}}}}})",
      data, perPage, page < pages ? "true" : "false", page, perPage, pages, pages * perPage);
}

// One page of `count` workspaces: nested records, optional and nullable
// members, lists and a free-form object.
inline std::string WorkspacesPage(int count) {
  std::string data;
  for (int n = 0; n < count; ++n) {
    if (n) data += ',';
    const bool paused = n % 7 == 0;
    data += fmt::format(
        R"({{"age_seconds":{},"compute_pool":"gpu-pool-{}","cost_estimate":{{"currency":"USD","elapsed_seconds":{},"hourly_usd":{},"source":"compute_pool","total_usd":{}}},)"
        R"("data_pvcs":[{{"mount_path":"/data/{}","pvc_name":"data-{}","read_only":{}}},{{"mount_path":"/scratch","pvc_name":"scratch-{}"}}],)"
        R"("home_pvc":"home-{}","image_config":"jupyter-pytorch-2.{}","kind":"jupyterlab","name":"workspace-{:05}","namespace":"team-{}",)"
        R"("observability":{{"dashboard_uid":"ws-{:05}","dashboard_url":"https://grafana.example/d/ws-{:05}?orgId=1&var-ns=team-{}"}},)"
        R"("owner":"user{}@example.com","paused":{},"phase":"{}","pod_config":"gpu-{}x","raw":{{"labels":{{"app":"notebook","tier":"gpu"}},"generation":{}}},)"
        R"("status_message":"{}","uid":"7e1f{:04x}-2b3c-4d5e-8f90-{:012x}","url":"https://c1.example/workspaces/team-{}/workspace-{:05}/lab"}})",
        3600 + n * 37, n % 5, n * 41, paused ? "null" : fmt::format("{:.2f}", 0.5 + (n % 9) * 0.75),
        n % 3 ? "12.5" : "null", n % 11, n, n % 2 ? "true" : "false", n, n, n % 4, n, n % 13, n, n, n % 13, n % 101,
        paused ? "true" : "false", paused ? "Stopped" : "Running", n % 4 + 1, n % 9,
        paused ? "culled after 8h idle" : "all containers ready", n % 65536, (n * 2654435761u) & 0xffffffffffffu,
        n % 13, n);
  }
  return fmt::format(
      R"({{"data":[{}],"object":"list","pagination":{{"current_page_size":{},"has_more":false,"page":1,"page_size":{},"total_pages":1,"total_results":{}}}}})",
      data, count, count, count);
}

}  // namespace zrk::bench
