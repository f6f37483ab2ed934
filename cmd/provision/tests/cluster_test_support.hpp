#pragma once
// The cluster commands as the built program: a signed-in home on the
// loopback platform fake, scripted cluster records, cloud accounts and
// credentials, and fake outside programs (multipass, juju, corvane-provider)
// first on PATH that record their argument vector, standard input and
// environment.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cmd/platform/tests/profile_support.hpp"
#include "core/json/value.hpp"
#include "testing/fake_server.hpp"
#include "testing/text.hpp"

namespace zrk::cmd::clustertest {

inline constexpr const char* kClusterPath = "/cluster/graphql";
inline const testkit::Fields kJSON = {{"Content-Type", "application/json"}};

// A cluster record as the service sends it.
inline json::Value ClusterNode(const std::string& name, const std::string& clientID = "c1-id",
                               const json::Value& creation = json::Value::object(),
                               const std::string& cloudAccountID = "") {
  json::Value n = {{"name", name},
                   {"clientId", clientID},
                   {"status", "ready"},
                   {"clusterType", "slurm"},
                   {"description", "d"},
                   {"ownerEmail", "ada@example.org"},
                   {"creationParameters", creation}};
  if (!cloudAccountID.empty()) n["cloudAccountId"] = std::stoi(cloudAccountID);
  return n;
}

// The records and requests of one GraphQL document the program sent.
struct Sent {
  std::string query;
  json::Value variables;
};

class ClusterE2ETest : public testutil::PlatformHomeTest {
 protected:
  void SetUp() override {
    PlatformHomeTest::SetUp();
    SignIn();
    bin = home.Path() / "fakebin";
    std::filesystem::create_directories(bin);
    extraEnv.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  }

  void AnswerGraphQL(const json::Value& data) {
    Fake().On("POST", kClusterPath, {200, kJSON, json::Value{{"data", data}}.dump()});
  }
  // One answer of the clusters query: the node, or none.
  void AnswerClusters(const std::vector<json::Value>& nodes) {
    json::Value edges = json::Value::array();
    for (const auto& n : nodes) edges.push_back({{"node", n}});
    AnswerGraphQL({{"clusters", {{"edges", edges}}}});
  }
  // The credentials that GetWithCredentials and Create read after the record.
  void AnswerCredentials(const std::string& secret = "s3cr3t-0123456789-abcdefghij",
                         const std::string& sssd = "binder-pw") {
    Fake().On("GET", "/admin/management/clients", {200, kJSON, R"({"clients":[{"id":"int-1"}]})"});
    Fake().On("GET", "/admin/management/clients/int-1", {200, kJSON, json::Value{{"client_secret", secret}}.dump()});
    Fake().On("GET", "/admin/management/organizations/extra-attributes",
              {200, kJSON, json::Value{{"sssd_binder_password", sssd}}.dump()});
  }
  void AnswerAccounts(const json::Value& accounts) {
    Fake().On("GET", "/admin/management/cloud_accounts", {200, kJSON, accounts.dump()});
  }
  void AnswerSettingsSaved() {
    AnswerGraphQL({{"updateClusterSettings", {{"__typename", "UpdateClusterSettingsSuccess"}, {"message", "ok"}}}});
  }

  std::vector<Sent> Documents() const {
    std::vector<Sent> out;
    for (const auto& r : fake_->RequestsTo(kClusterPath)) {
      json::Value body = testkit::Parsed(r.body);
      Sent s;
      if (body.is_object() && body.contains("query")) s.query = testkit::Squeeze(body["query"].get<std::string>());
      if (body.is_object() && body.contains("variables")) s.variables = body["variables"];
      out.push_back(std::move(s));
    }
    return out;
  }
  // The variables of the documents whose query starts with `prefix`.
  std::vector<json::Value> Variables(const std::string& prefix) const {
    std::vector<json::Value> out;
    for (const auto& d : Documents())
      if (d.query.starts_with(prefix)) out.push_back(d.variables);
    return out;
  }

  // A fake program: it appends its arguments (one per line, then "--"), its
  // standard input (then "--") and the named environment variables to
  // <bin>/<name>.log, then runs `body`.
  void FakeProgram(const std::string& name, const std::string& body, const std::vector<std::string>& envNames = {}) {
    std::string script = "#!/bin/sh\nlog='" + Log(name).string() + "'\necho '== call' >> \"$log\"\n";
    script += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\necho -- >> \"$log\"\n";
    script += "if [ ! -t 0 ]; then cat >> \"$log\"; fi\necho -- >> \"$log\"\n";
    for (const auto& e : envNames) script += "echo \"" + e + "=${" + e + "-<unset>}\" >> \"$log\"\n";
    script += body + "\n";
    auto p = bin / name;
    testkit::WriteText(p, script);
    ::chmod(p.c_str(), 0755);
  }
  std::filesystem::path Log(const std::string& name) const { return bin / (name + ".log"); }
  std::string Logged(const std::string& name) const { return testkit::ReadText(Log(name)); }

  std::filesystem::path bin;
};

}  // namespace zrk::cmd::clustertest
