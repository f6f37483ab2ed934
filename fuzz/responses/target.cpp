// Generated response parsers on arbitrary answers. The first byte picks the
// parser, the second the status, the rest is the body (sent as JSON). One
// parser reads a list's page as a listing does, its records handed on as they
// are decoded, against the plain parse of the same page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/tarnwellapi/operations.hpp"

namespace api = zrk::tarnwellapi;

namespace {

template <class R>
void run(zrk::Expected<R> (*parse)(zrk::http::Response), zrk::http::Response rsp) {
  auto parsed = parse(std::move(rsp));
  (void)parsed;  // a refusal is a fine outcome
}

// Whether two training jobs are one: their texts as the writer writes them.
bool same(const api::TrainJobResponse& a, const api::TrainJobResponse& b) {
  return zrk::json::Encode(a) == zrk::json::Encode(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr int kStatus[] = {200, 201, 204, 400, 401, 403, 404, 409, 422, 500};
  zrk::http::Response rsp;
  rsp.status = kStatus[data[1] % (sizeof kStatus / sizeof kStatus[0])];
  rsp.headers.Set("Content-Type", "application/json");
  rsp.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 7) {
    case 6: {
      // a listing's page, its records handed on as they are decoded, none
      // kept: the plain parse's verdict and records, its error's text
      auto plain = api::ParseTrainjobsListHTTPResponse(rsp);
      std::vector<api::TrainJobResponse> kept;
      if (plain && plain->JSON200 && plain->JSON200->Data) kept = std::move(*plain->JSON200->Data);
      std::size_t taken = 0;
      bool stopped = false;
      auto parsed = api::ParseTrainjobsListHTTPResponse(std::move(rsp), [&](api::TrainJobResponse& j) -> zrk::Status {
        // (a plain parse that failed may have handed some before its error)
        if (plain && (taken >= kept.size() || !same(j, kept[taken]))) std::abort();
        if (++taken > 100) {
          stopped = true;
          return zrk::Fail("enough");
        }
        return {};
      });
      if (stopped) {
        if (parsed || parsed.error().Text() != "enough") std::abort();
        break;
      }
      if (parsed.has_value() != plain.has_value()) std::abort();
      if (!plain) {
        if (parsed.error().Text() != plain.error().Text()) std::abort();
        break;
      }
      if (taken != kept.size()) std::abort();
      if (parsed->JSON200 && parsed->JSON200->Data && !parsed->JSON200->Data->empty()) std::abort();
      break;
    }
    case 0:
      run(api::ParseDeployRootHTTPResponse, std::move(rsp));
      break;
    case 1:
      run(api::ParseWorkspacesListComputePoolsHTTPResponse, std::move(rsp));
      break;
    case 2:
      run(api::ParseCorvaneIngressPresetListIngressPresetsHTTPResponse, std::move(rsp));
      break;
    case 3:
      run(api::ParseServicesGetK8SClusterHTTPResponse, std::move(rsp));
      break;
    case 4:
      run(api::ParseApplicationsListClusterHTTPResponse, std::move(rsp));
      break;
    default:
      run(api::ParseCorvaneIngressGetHTTPResponse, std::move(rsp));
      break;
  }
  return 0;
}
