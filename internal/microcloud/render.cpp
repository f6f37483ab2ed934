/*
 * Turns an inventory into a tree of template values, runs a compiled-in node script over it and
 * hands the result on as a RemoteCommand. renderScript and renderSingleNodeScript differ only in
 * the tree they build; both end in execute, which looks the script up in a set parsed on first use
 * and shared from then on. The finished text must pass checkHereDocuments before it becomes a
 * command, as nothing after that step looks at it here.
 */
#include "internal/microcloud/render.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "internal/microcloud/chars.hpp"
#include "internal/microcloud/tmpl.hpp"
#include "zrk_microcloud_embedded.hpp"

namespace zrk::microcloud {

// The way in to RemoteCommand for a rendered node script.
struct RenderedNodeScript {
  // RemoteCommand's constructor for rendered text is private and open to this struct as a friend.
  // The text goes in as it is: braces in the shell code are not read as format fields, and nothing
  // is quoted here, so quoting has to be done by the time of the call.
  static RemoteCommand Make(std::string text) { return RemoteCommand(RemoteCommand::Rendered{}, std::move(text)); }
};

namespace {

using tmpl::Value;

// Parsed once; the shipped set always parses (a test renders each one), and
// a template that did not is reported when it is rendered.
const std::map<std::string, Expected<tmpl::Template>, std::less<>>& templateSet() {
  // The initialisation of a local static runs once even when several threads render their first
  // script together. The map is not changed afterwards, so references into it stay good.
  static const auto set = [] {
    std::map<std::string, Expected<tmpl::Template>, std::less<>> m;
    std::string_view list = ZRK_MICROCLOUD_SCRIPT_LIST;  // "scripts/a.sh,scripts/b.sh,..."
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view path = list.substr(0, comma);
      // The last path has no comma after it: substr up to npos takes all of it, and the empty rest
      // ends the loop.
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      auto content = EmbeddedFile(path);
      // A listed path without embedded content is left out, so asking for it later gives the "no
      // template" error of execute.
      if (!content || !path.starts_with("scripts/")) continue;
      // Drops the 8 characters of "scripts/", so "scripts/a.sh" is known as "a.sh".
      std::string name(path.substr(8));
      m.emplace(name, tmpl::Template::Parse(name, *content));
    }
    return m;
  }();
  return set;
}

// A template sees only what is entered here under these keys: a new field of Node is out of its
// reach until it is added, and a renamed key must be renamed in the scripts too.
Value nodeValue(const Node& n) {
  return Value::Map({
      {"Name", Value::Text(n.Name)},
      {"ManagementAddress", Value::Text(n.ManagementAddress)},
      {"CephPublicAddress", Value::Text(n.CephPublicAddress)},
      {"OVNUplinkInterface", Value::Text(n.OVNUplinkInterface)},
      {"Disks", Value::Map({{"CephOSD", Value::Text(n.Disks.CephOSD)}, {"LocalPool", Value::List(n.Disks.LocalPool)}})},
  });
}

// Carries the channel alone. inventoryValue writes its LXD entry out by hand because that one also
// needs VersionPrefix.
Value snapValue(const Snap& s) { return Value::Map({{"Channel", Value::Text(s.Channel)}}); }

// The nodes keep their inventory order. GPUPassthrough stands under Tuning for the templates,
// though it is asked of the inventory as a whole and not read from inv.Tuning.
Value inventoryValue(const Inventory& inv) {
  const auto& n = inv.Networks;
  std::vector<Value> nodes;
  for (const auto& node : inv.Nodes) nodes.push_back(nodeValue(node));
  return Value::Map({
      {"SSHUser", Value::Text(inv.SSHUser)},
      {"LXDAPIVIP", Value::Text(inv.LXDAPIVIP)},
      {"Nodes", Value::List(std::move(nodes))},
      {"Networks",
       Value::Map({
           {"Management", Value::Map({{"CIDR", Value::Text(n.Management.CIDR)},
                                      {"VRRPRouterID", Value::Int(n.Management.VRRPRouterID)}})},
           {"CephPublic", Value::Map({{"CIDR", Value::Text(n.CephPublic.CIDR)}})},
           {"CephReplication", Value::Map({{"CIDR", Value::Text(n.CephReplication.CIDR)}})},
           {"OVNUplink", Value::Map({{"Gateway", Value::Text(n.OVNUplink.Gateway)},
                                     {"OVNRanges", Value::Text(n.OVNUplink.OVNRanges)},
                                     {"DNATHostRange", Value::Text(n.OVNUplink.DNATHostRange)},
                                     {"KubernetesAPIAddress", Value::Text(n.OVNUplink.KubernetesAPIAddress)}})},
           {"OVNOverlay", Value::Map({{"Gateway", Value::Text(n.OVNOverlay.Gateway)},
                                      {"KubernetesAPIAddress", Value::Text(n.OVNOverlay.KubernetesAPIAddress)}})},
       })},
      {"Snaps", Value::Map({{"LXD", Value::Map({{"Channel", Value::Text(inv.Snaps.LXD.Channel)},
                                                {"VersionPrefix", Value::Text(inv.Snaps.LXD.VersionPrefix)}})},
                            {"MicroOVN", snapValue(inv.Snaps.MicroOVN)},
                            {"MicroCeph", snapValue(inv.Snaps.MicroCeph)},
                            {"MicroCloud", snapValue(inv.Snaps.MicroCloud)}})},
      {"Ceph", Value::Map({{"Dashboard", Value::Bool(inv.Ceph.Dashboard)}})},
      {"Tuning", Value::Map({{"TxQueueLenInterfaces", Value::List(inv.Tuning.TxQueueLenInterfaces)},
                             {"ZFSARCMaxGiB", Value::Int(inv.Tuning.ZFSARCMaxGiB)},
                             {"GPUPassthrough", Value::Bool(inv.GPUPassthrough())}})},
      {"Corvane", Value::Map({{"SettingsTemplate", Value::Text(inv.Corvane.SettingsTemplate)},
                              {"DevMode", Value::Bool(inv.Corvane.DevMode)}})},
  });
}

// host:port of the LXD API; an IPv6 address goes in brackets.
std::string httpsAddress(const std::string& a) {
  // Any colon is taken as the sign of an IPv6 address, so the argument must come without a port or
  // brackets: "node1" gives "node1:8443", but a value that already had a port would be bracketed
  // as well.
  return a.find(':') != std::string::npos ? "[" + a + "]:8443" : a + ":8443";
}

// Everything sits under the one key Inv, the node included, whereas renderScript puts Node beside
// Inv. A script written for one tree therefore does not find its values in the other. HTTPSAddress
// is worked out here and is no field of the inventory.
Value singleNodeValue(const SingleNodeInventory& inv) {
  return Value::Map(
      {{"Inv",
        Value::Map({
            {"SSHUser", Value::Text(inv.SSHUser)},
            {"Node", Value::Map({{"Name", Value::Text(inv.Node.Name)},
                                 {"Address", Value::Text(inv.Node.Address)},
                                 {"LXDStorageDevice", Value::Text(inv.Node.LXDStorageDevice)},
                                 {"HTTPSAddress", Value::Text(httpsAddress(inv.Node.Address))}})},
            {"Ceph", Value::Map({{"OSDDisk", Value::Text(inv.Ceph.OSDDisk)},
                                 {"OSDLoopSize", Value::Text(inv.Ceph.OSDLoopSize)},
                                 {"Dashboard", Value::Bool(inv.Ceph.Dashboard)}})},
            {"Snaps", Value::Map({{"LXD", snapValue(inv.Snaps.LXD)}, {"MicroCeph", snapValue(inv.Snaps.MicroCeph)}})},
            {"Corvane", Value::Map({{"SettingsTemplate", Value::Text(inv.Corvane.SettingsTemplate)},
                                    {"DevMode", Value::Bool(inv.Corvane.DevMode)}})},
        })}});
}

// An unknown name, a template that failed to parse and a failed execution each come back as an
// error that starts with "rendering" and the script's name.
Expected<RemoteCommand> execute(std::string_view name, const Value& data) {
  const auto& set = templateSet();
  auto it = set.find(name);
  if (it == set.end())
    return WrapFail(fmt::format("rendering {}", name),
                    Error::Format("template: no template {} associated with the script set", gostr::Quote(name)));
  if (!it->second) return WrapFail(fmt::format("rendering {}", name), it->second.error());
  const tmpl::Template& t = *it->second;
  auto out = t.Execute(data);
  if (!out) return WrapFail(fmt::format("rendering {}", name), out.error());
  // Compares the output with the template's own source, so it has to run after Execute and before
  // Make. Its error already names the script and is passed on without another prefix.
  if (auto s = checkHereDocuments(name, t.Source(), *out); !s) return Fail(s.error());
  return RenderedNodeScript::Make(std::move(*out));
}

}  // namespace

// Keeps a pointer to the inventory but a copy of the node, so the inventory must outlive the
// result. The LXD revision, the VRRP values, the prefix length and the preseed stay at their
// defaults for the caller to set.
ScriptData newScriptData(const Inventory& inv, const Node& node) {
  ScriptData d;
  d.Inv = &inv;
  d.Node = node;
  // The Ceph disk comes first, then the local pool in its own order. With Ceph disk a and pool b,
  // c this gives Disks a, b, c, with b as the primary local disk and c as the only extra one. An
  // empty pool leaves the primary disk an empty string.
  if (!node.Disks.CephOSD.empty()) d.Disks.push_back(node.Disks.CephOSD);
  d.Disks.insert(d.Disks.end(), node.Disks.LocalPool.begin(), node.Disks.LocalPool.end());
  if (!node.Disks.LocalPool.empty()) {
    d.PrimaryLocalDisk = node.Disks.LocalPool.front();
    d.ExtraLocalDisks.assign(node.Disks.LocalPool.begin() + 1, node.Disks.LocalPool.end());
  }
  return d;
}

Expected<RemoteCommand> renderScript(std::string_view name, const ScriptData& d) {
  // Stands in when Inv is null, so that the tree has the same keys with default values and no null
  // pointer is followed.
  static const Inventory empty;
  Value data = Value::Map({
      {"Inv", inventoryValue(d.Inv ? *d.Inv : empty)},
      {"Node", nodeValue(d.Node)},
      {"Disks", Value::List(d.Disks)},
      {"PrimaryLocalDisk", Value::Text(d.PrimaryLocalDisk)},
      {"ExtraLocalDisks", Value::List(d.ExtraLocalDisks)},
      {"LXDRevision", Value::Text(d.LXDRevision)},
      {"VRRPState", Value::Text(d.VRRPState)},
      {"VRRPPriority", Value::Int(d.VRRPPriority)},
      {"ManagementPrefixLen", Value::Int(d.ManagementPrefixLen)},
      {"Preseed", Value::Text(d.Preseed)},
  });
  return execute(name, data);
}

Expected<RemoteCommand> renderSingleNodeScript(std::string_view name, const SingleNodeInventory& inv) {
  return execute(name, singleNodeValue(inv));
}

// The order is that of the map's keys. A template that failed to parse is listed too, as its entry
// holds the error, so a listed name can still fail to render.
std::vector<std::string> scriptNames() {
  std::vector<std::string> names;
  for (const auto& [name, t] : templateSet()) names.push_back(name);
  return names;
}

// Gives an empty view when the file is not embedded. The text is returned raw and does not pass
// through the template set.
std::string_view builtinSingleNodeSettings() { return EmbeddedFile("single_node_settings.yaml").value_or(""); }

namespace {

// The terminator of the here-document opened at `at` (<<-?\s*'([A-Za-z_][A-Za-z0-9_]*)',
// written out), and where the opener ends; nothing when none opens there.
std::optional<std::pair<std::string_view, std::size_t>> hereDocumentAt(std::string_view text, std::size_t at) {
  // For <<-'EOF' at 0, i steps past the dash to the quote at 3, the word runs from 4 up to 7, and
  // the result is EOF with end 8, just past the closing quote. The word is a view into text and
  // lives no longer than it.
  if (!text.substr(at).starts_with("<<")) return std::nullopt;
  std::size_t i = at + 2;
  if (i < text.size() && text[i] == '-') ++i;
  i += chars::Run(text, i, chars::Space);
  if (i >= text.size() || text[i] != '\'') return std::nullopt;
  const std::size_t start = ++i;
  if (i >= text.size() || !chars::NameStart(text[i])) return std::nullopt;
  i += chars::Run(text, i, chars::Name);
  if (i >= text.size() || text[i] != '\'') return std::nullopt;
  return std::pair{text.substr(start, i - start), i + 1};
}

}  // namespace

// Openers are looked for in the template's source, not in the rendered text, so an inserted value
// cannot add one of its own. If the source has one line EOF and a value brings in another, the
// counts are 2 and 1 and the script is refused; equal or lower counts pass.
Status checkHereDocuments(std::string_view name, std::string_view source, std::string_view rendered) {
  auto countLines = [](std::string_view text, std::string_view word) {
    int n = 0;
    std::size_t start = 0;
    // With <= the piece after a final newline is looked at too, as an empty line. It never counts,
    // since a terminator has at least one character.
    while (start <= text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      if (text.substr(start, end - start) == word) ++n;
      start = end + 1;
    }
    return n;
  };
  std::size_t at = 0;
  while ((at = source.find("<<", at)) != std::string_view::npos) {
    const auto opener = hereDocumentAt(source, at);
    if (!opener) {
      // Moves on by one byte, not two, so that a "<<" overlapping this one is still tried.
      ++at;
      continue;
    }
    const auto [word, end] = *opener;
    if (countLines(rendered, word) > countLines(source, word))
      return Failf("rendering {}: a here-document body holds a line equal to its terminator {}", name,
                   gostr::Quote(word));
    // Goes on right after the closing quote, so a second opener on the same line is found as well.
    at = end;
  }
  return {};
}

}  // namespace zrk::microcloud
