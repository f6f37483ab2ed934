#pragma once
// The two site deployers and the steps they run on the hosts, and the Site
// view of a deployed site that the registration steps use.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "internal/microcloud/inventory.hpp"
#include "internal/microcloud/remote.hpp"
#include "internal/microcloud/render.hpp"
#include "internal/microcloud/settings.hpp"

namespace zrk::microcloud {

// A wait: the context's error when it ended first (Ctrl-C, SIGTERM).
using SleepFunc = std::function<Status(const Context&, std::chrono::milliseconds)>;
// Opens and closes a TCP connection to host:port within the time-out.
using DialFunc = std::function<bool(const std::string& hostPort, std::chrono::milliseconds timeout)>;

// A real wait that ends early, with the context's error, when the context ends.
Status realSleep(const Context& ctx, std::chrono::milliseconds d);
bool tcpDial(const std::string& hostPort, std::chrono::milliseconds timeout);

// The payload of the error of a wait that the command's end (Ctrl-C,
// SIGTERM) cut short: "waiting for ...: " and the context's error. It says
// where the step stopped, so the step runner shows it.
struct InterruptedWait {};

// The progress lines of a deployer's steps, each indented and shown as
// ShowControls shows text: they name nodes and quote the inventory and the
// nodes' answers.
class ProgressLines {
 protected:
  explicit ProgressLines(std::ostream& out) : out_(out) {}
  void line(const std::string& text);
  template <class... A>
  void progress(fmt::format_string<A...> f, A&&... args) {
    line(fmt::format(f, std::forward<A>(args)...));
  }

 private:
  std::ostream& out_;
};

// What the account and cluster steps need of a deployed site.
class Site {
 public:
  virtual ~Site() = default;
  virtual std::map<std::string, json::Value> AccountAttributes() const = 0;
  virtual std::string AccountName(const std::string& cluster) const = 0;
  virtual Expected<std::string> CertFingerprint(const Context& ctx) = 0;
  virtual std::string LXDServerURL() const = 0;
  // The template text and a label for messages.
  virtual Expected<std::pair<std::string, std::string>> SettingsTemplate() const = 0;
  virtual Expected<SiteValueMap> SiteValues(const Context& ctx, const std::string& cluster) = 0;
  virtual Expected<std::string> TrustToken(const Context& ctx, const std::string& cluster) = 0;
};

Expected<std::string> trustToken(const Context& ctx, Runner& runner, const std::string& name, const Node& node);
Expected<std::string> certFingerprint(const Context& ctx, Runner& runner, const Node& node);
// "https://" + address + ":8443", an IPv6 address in brackets.
std::string lxdURL(const std::string& address);

struct KernelDisks {
  std::string osd, local;
};

Expected<std::string> buildPreseed(const Inventory& inv, const std::map<std::string, KernelDisks>& disks,
                                   const std::string& passphrase);
Expected<std::pair<std::string, std::string>> resolveSnapRevision(std::string_view info, std::string_view channel);
std::string revisionField(const std::vector<std::string>& fields);
std::string prefix3(const Prefix& p);
Expected<std::map<std::int64_t, std::string>> osdHostsFromTree(std::string_view tree);

class Deployer final : public Site, private ProgressLines {
 public:
  Deployer(Inventory inv, microcloud::Runner& runner, std::ostream& out, SleepFunc sleep = realSleep,
           DialFunc dial = tcpDial)
      : ProgressLines(out), Inv(std::move(inv)), Runner(runner), Sleep(std::move(sleep)), Dial(std::move(dial)) {}

  Inventory Inv;
  microcloud::Runner& Runner;
  SleepFunc Sleep;
  DialFunc Dial;

  Status Preflight(const Context& ctx);
  Status Purge(const Context& ctx);
  Status Install(const Context& ctx);
  Status Bootstrap(const Context& ctx);
  Status VIP(const Context& ctx);
  Status Dataplane(const Context& ctx);

  std::map<std::string, json::Value> AccountAttributes() const override;
  std::string AccountName(const std::string& cluster) const override { return "microcloud-" + cluster; }
  Expected<std::string> CertFingerprint(const Context& ctx) override;
  std::string LXDServerURL() const override { return lxdURL(Inv.LXDAPIVIP); }
  Expected<std::pair<std::string, std::string>> SettingsTemplate() const override;
  Expected<SiteValueMap> SiteValues(const Context& ctx, const std::string& cluster) override;
  Expected<std::string> TrustToken(const Context& ctx, const std::string& cluster) override;

  // Step mechanics.
  using DataFunc = std::function<ScriptData(std::size_t, const Node&)>;
  Status runScript(const Context& ctx, std::string_view name, const DataFunc& data = {});
  Status runOnAnchor(const Context& ctx, std::string_view name);
  Expected<std::string> onAnchor(const Context& ctx, const RemoteCommand& command, std::string* partial = nullptr);
  Status poll(const Context& ctx, int attempts, std::chrono::milliseconds interval, const std::function<bool()>& check);

 private:
  Status waitForLXDCluster(const Context& ctx);
  std::string poolState(const Context& ctx, const std::string& pool);
  Status ensureRemotePools(const Context& ctx);
  Status ensureOVNNetworks(const Context& ctx);
  Status addDNAT(const Context& ctx);
  Status forAll(const Context& ctx, const std::function<RemoteCommand(const Node&)>& command);
};

class SingleNodeDeployer final : public Site, private ProgressLines {
 public:
  SingleNodeDeployer(SingleNodeInventory inv, microcloud::Runner& runner, std::ostream& out,
                     SleepFunc sleep = realSleep)
      : ProgressLines(out), Inv(std::move(inv)), Runner(runner), Sleep(std::move(sleep)) {}

  SingleNodeInventory Inv;
  microcloud::Runner& Runner;
  SleepFunc Sleep;

  Status Preflight(const Context& ctx);
  Status Purge(const Context& ctx);
  Status Install(const Context& ctx);
  Status Bootstrap(const Context& ctx);

  std::map<std::string, json::Value> AccountAttributes() const override;
  std::string AccountName(const std::string& cluster) const override { return "single-node-" + cluster; }
  Expected<std::string> CertFingerprint(const Context& ctx) override;
  std::string LXDServerURL() const override { return lxdURL(Inv.Node.Address); }
  Expected<std::pair<std::string, std::string>> SettingsTemplate() const override;
  Expected<SiteValueMap> SiteValues(const Context& ctx, const std::string& cluster) override;
  Expected<std::string> TrustToken(const Context& ctx, const std::string& cluster) override;

 private:
  Status run(const Context& ctx, std::string_view script);
  Status runShared(const Context& ctx, std::string_view script);
};

}  // namespace zrk::microcloud
