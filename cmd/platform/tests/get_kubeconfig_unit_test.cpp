// The namespace a kubeconfig defaults to, and the kubeconfig text with
// values that would change a document written without quoting.

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/platform/get_kubeconfig.hpp"

namespace zrk::cmd {
namespace {

TEST(KubeconfigNamespace, FromTheUserName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Jane.Doe_x", "jane-doe-x"},
      {"Jane.Doe@Example.ORG", "jane-doe"},
      {"a@b@c", "a"},
      {"@host", ""},
      {"", ""},
      {"ÄDA.Ölund", "äda-ölund"},
      {"x-y z", "x-y z"},  // nothing else is changed
  };
  for (const auto& [user, want] : cases) EXPECT_EQ(deriveNamespace(user), want) << user;
}

TEST(KubeconfigText, Layout) {
  const std::string want =
      "apiVersion: \"v1\"\n"
      "kind: \"Config\"\n"
      "clusters:\n"
      "- cluster:\n"
      "    server: \"https://k8s.example:6443\"\n"
      "  name: \"c1\"\n"
      "contexts:\n"
      "- context:\n"
      "    cluster: \"c1\"\n"
      "    namespace: \"ada\"\n"
      "    user: \"c1-user\"\n"
      "  name: \"c1\"\n"
      "current-context: \"c1\"\n"
      "users:\n"
      "- name: \"c1-user\"\n"
      "  user:\n"
      "    token: \"tok.en\"\n";
  EXPECT_EQ(buildKubeconfig("c1", "https://k8s.example:6443", "tok.en", "ada"), want);
}

TEST(KubeconfigText, HostileValuesStayInTheirLines) {
  // Unquoted, each of these would add keys to the document (a token could
  // even bring an exec section that kubectl runs).
  const std::string cluster = "c1\n- name: other";
  const std::string server = "https://evil.example # https://k8s.example";
  const std::string token = "t\n  exec:\n    command: sh";
  const std::string ns = "ns: {x: y}";
  const std::string text = buildKubeconfig(cluster, server, token, ns);

  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 17u) << text;
  EXPECT_EQ(lines[4], R"(    server: "https://evil.example # https://k8s.example")");
  EXPECT_EQ(lines[5], R"(  name: "c1\n- name: other")");
  EXPECT_EQ(lines[9], R"(    namespace: "ns: {x: y}")");
  EXPECT_EQ(lines[10], R"(    user: "c1\n- name: other-user")");
  EXPECT_EQ(lines[12], R"(current-context: "c1\n- name: other")");
  EXPECT_EQ(lines[14], R"(- name: "c1\n- name: other-user")");
  EXPECT_EQ(lines[16], R"(    token: "t\n  exec:\n    command: sh")");
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace zrk::cmd
