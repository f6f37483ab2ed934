#pragma once
// The job, license, support-ticket and get-kubeconfig commands as the built
// program: a fresh home whose default profile is signed in and points at a
// loopback fake of the platform, answers typed on standard input, and the
// requests the program sent.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/platform/tests/profile_support.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/text.hpp"

namespace zrk::cmd::jobtest {

using testkit::Parsed;

inline const testkit::Fields kJSONHeaders = {{"Content-Type", "application/json"}};

class PlatformE2ETest : public testutil::PlatformHomeTest {
 protected:
  void SetUp() override {
    PlatformHomeTest::SetUp();
    SignIn();
  }

  void Answer(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
    Fake().On(method, path, testkit::Answer{status, kJSONHeaders, body});
  }

  // The requests to paths that begin with `prefix`, in order.
  std::vector<testkit::RecordedRequest> Sent(std::string_view prefix) const {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : fake_->Requests())
      if (std::string_view(r.path).substr(0, prefix.size()) == prefix) out.push_back(r);
    return out;
  }
  // The only request to such a path.
  testkit::RecordedRequest Only(std::string_view prefix) const {
    auto all = Sent(prefix);
    EXPECT_EQ(all.size(), 1u) << prefix;
    return all.empty() ? testkit::RecordedRequest{} : all[0];
  }
};

}  // namespace zrk::cmd::jobtest
