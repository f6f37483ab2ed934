#pragma once
// A Runner that records every call and answers by rules on host and text.

#include <mutex>
#include <string>
#include <vector>

#include "internal/microcloud/remote.hpp"

namespace zrk::microcloud::testdata {

class FakeRunner final : public Runner {
 public:
  struct Rule {
    std::string node;      // empty: any
    std::string contains;  // part of the script
    std::string out;
    bool fail = false;
    int times = -1;  // how often the rule applies; -1: always
  };
  struct Call {
    std::string node;
    bool output = false;
    std::string script;
  };

  void On(Rule r) {
    std::lock_guard lk(mu_);
    rules_.push_back(std::move(r));
  }
  std::vector<Call> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // The scripts sent to one node, in order.
  std::vector<std::string> ScriptsTo(const std::string& node) {
    std::vector<std::string> out;
    for (const auto& c : Calls())
      if (c.node == node) out.push_back(c.script);
    return out;
  }
  bool Sent(const std::string& part) {
    for (const auto& c : Calls())
      if (c.script.find(part) != std::string::npos) return true;
    return false;
  }

  // Like the SSH runner, nothing reaches a node once the context has ended.
  Expected<std::string> Output(const Context& ctx, const Node& node, const RemoteCommand& command,
                               std::string* partial) override {
    if (auto e = ctx.Err()) return WrapFail(node.Name, *e);
    auto [out, fail] = answer(node, command.Text(), true);
    if (fail) {
      if (partial) *partial = out;
      return Failf("{}: exit status 1", node.Name);
    }
    return out;
  }
  Status Run(const Context& ctx, const Node& node, const RemoteCommand& command) override {
    if (auto e = ctx.Err()) return WrapFail(node.Name, *e);
    auto [out, fail] = answer(node, command.Text(), false);
    if (fail) return Failf("{}: exit status 1", node.Name);
    return {};
  }

 private:
  std::pair<std::string, bool> answer(const Node& node, const std::string& script, bool output) {
    std::lock_guard lk(mu_);
    calls_.push_back({node.Name, output, script});
    for (auto& r : rules_) {
      if (r.times == 0) continue;
      if (!r.node.empty() && r.node != node.Name) continue;
      if (script.find(r.contains) == std::string::npos) continue;
      if (r.times > 0) --r.times;
      return {r.out, r.fail};
    }
    return {"", false};
  }
  std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<Call> calls_;
};

}  // namespace zrk::microcloud::testdata
