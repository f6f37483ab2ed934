// Generated response parsers on arbitrary answers. The first byte picks the
// parser, the second the status, the rest is the body (sent as JSON). One
// parser reads a list's page as a listing does, its records tapped.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/tarnwellapi/operations.hpp"

namespace api = zrk::tarnwellapi;

namespace {

template <class F>
void run(F parse, zrk::http::Response rsp) {
  auto parsed = parse(std::move(rsp));
  (void)parsed;  // a refusal is a fine outcome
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
      // a listing's page: its records taken as they are decoded, none kept
      std::size_t taken = 0;
      auto take = [&](api::TrainJobResponse&) -> zrk::Status {
        if (++taken > 100) return zrk::Fail("enough");
        return {};
      };
      zrk::json::Tap<api::TrainJobResponse> tap(take);
      auto parsed = api::ParseTrainjobsListHTTPResponse(std::move(rsp));
      if (parsed && parsed->JSON200 && parsed->JSON200->Data && !parsed->JSON200->Data->empty()) std::abort();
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
