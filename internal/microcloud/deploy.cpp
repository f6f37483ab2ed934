/*
 * Sets up a MicroCloud cluster, or a single LXD and MicroCeph host, by running shell commands on
 * the nodes of an inventory. A stage renders a script from inventory values or builds a
 * RemoteCommand, hands it to the Runner, and returns a failure as soon as a step that matters
 * fails. The cluster's stages build on one another: install adds the snaps, bootstrap forms the
 * cluster and its storage pools, and the data plane stage refuses to go on until enough members
 * are ONLINE. Waits watch the context, so a cancelled run is told apart from a timeout. The
 * single-node deployer shares some scripts with the cluster, and the free functions parse what the
 * remote tools print.
 */
#include "internal/microcloud/deploy.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"

namespace zrk::microcloud {

using namespace std::chrono_literals;

namespace {

// Counts occurrences that don't overlap, since the search resumes behind the word just found. The
// word must not be empty: the position would then never advance and the loop never end. With
// ONLINE as the word, a table of two ONLINE members and one OFFLINE gives 2.
int countOf(std::string_view text, std::string_view word) {
  int n = 0;
  for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + word.size())) ++n;
  return n;
}

// Splits as awk does by default: a run of white space is one separator, and leading or trailing
// white space yields no empty field, so a blank line gives an empty list. The casts to unsigned
// char are needed because std::isspace is undefined for a negative char, which bytes outside ASCII
// can be.
std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // After trailing white space both positions stand at the end of the line, and nothing is
    // added.
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// Accepts the text only if the number reaches to its end: "12" gives 12, "12x" gives 0. Empty text
// and a value too large for a long make std::stol throw, and also give 0, so a caller can't tell
// these from a real zero.
long numberOr0(const std::string& s) {
  try {
    std::size_t used = 0;
    long v = std::stol(s, &used);
    return used == s.size() ? v : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A whole number of a parsed JSON value (the reader keeps numbers as doubles).
std::optional<std::int64_t> wholeNumber(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // A fraction is lost on the way through the integer, so 2.5 comes back as 2 and is refused,
  // while 3.0 comes back unchanged and gives 3.
  if (d != static_cast<double>(static_cast<std::int64_t>(d))) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

Status realSleep(const Context& ctx, std::chrono::milliseconds d) { return ctx.Sleep(d); }

// Tells whether a TCP connection to a numeric address and port can be made within the timeout. It
// sends nothing and closes the socket again, so true means only that something accepts connections
// there. Any failure on the way gives false without a reason.
bool tcpDial(const std::string& hostPort, std::chrono::milliseconds timeout) {
  std::string host = hostPort, port;
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8443"
  // splits into "[::1]" and "8443", and the brackets, which getaddrinfo does not take, come off
  // below.
  if (auto colon = hostPort.rfind(':'); colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // With numeric host and service no name is looked up, so a slow resolver can't hold up the call
  // beyond its timeout. A host name is refused instead of resolved.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  // Non-blocking, because a blocking connect would wait for the kernel's own timeout instead of
  // the caller's. Only the first address of the result is tried, which is enough for a numeric
  // host.
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool ok = false;
  if (fd >= 0) {
    int rc = connect(fd, res->ai_addr, res->ai_addrlen);
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // The socket also turns writable when the connection attempt has failed, so poll alone
        // proves nothing; SO_ERROR holds the outcome, and 0 means connected.
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

// Takes a bare address without a port. A colon can then only mean IPv6, which has to stand in
// brackets in a URL so that its colons aren't read as the start of the port.
std::string lxdURL(const std::string& address) {
  if (address.find(':') != std::string::npos) return "https://[" + address + "]:8443";
  return "https://" + address + ":8443";
}

// Asks LXD on the given node for a trust token under a name made from the cluster's. The token is
// taken from the last line of the output, so anything the command prints ahead of it is passed
// over; output without a line is an error.
Expected<std::string> trustToken(const Context& ctx, Runner& runner, const std::string& name, const Node& node) {
  auto out = runner.Output(ctx, node, RemoteCommand("sudo lxc config trust add --name {}", Quoted("corvane-" + name)));
  if (!out) return WrapFail("creating LXD trust token", out.error());
  auto ls = lines(*out);
  if (ls.empty()) return Fail("lxc config trust add printed no token");
  return ls.back();
}

// Reads the fingerprint of the node's LXD certificate from `lxc info`. The doubled braces in the
// command are format escapes and reach awk as single ones. awk stops at the first match, so one
// value at most comes back.
Expected<std::string> certFingerprint(const Context& ctx, Runner& runner, const Node& node) {
  auto out =
      runner.Output(ctx, node, RemoteCommand("sudo lxc info | awk '/certificate_fingerprint:/ {{print $2; exit}}'"));
  if (!out) return Fail(out.error());
  std::string fp(TrimSpace(*out));
  if (fp.empty()) return Failf("lxc info on {} shows no certificate_fingerprint", node.Name);
  // Printed and pinned as it is: only a SHA-256 in hexadecimal will do.
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // A SHA-256 is 32 bytes, written as two digits each, hence 64. The length is checked as well as
  // the digits, so a truncated value doesn't pass.
  if (fp.size() != 64 || !std::all_of(fp.begin(), fp.end(), hex))
    return Failf("lxc info on {} shows a certificate_fingerprint that is not 64 hexadecimal digits", node.Name);
  return fp;
}

// Builds the one YAML document that the initiator and the joiners all feed to `microcloud
// preseed`. `disks` must hold an entry for each inventory node under its name; a node without one
// fails the build, so no preseed is written that leaves out a node's storage.
Expected<std::string> buildPreseed(const Inventory& inv, const std::map<std::string, KernelDisks>& disks,
                                   const std::string& passphrase) {
  // Every text is a double-quoted scalar: no inventory value can change the
  // document's structure.
  std::string y;
  y += "lookup_subnet: " + YAMLQuote(inv.Networks.Management.CIDR) + "\n";
  y += "initiator: " + YAMLQuote(inv.Anchor().Name) + "\n";
  y += "session_passphrase: " + YAMLQuote(passphrase) + "\n";
  y += "session_timeout: 3600\n";
  y += "systems:\n";
  for (const auto& n : inv.Nodes) {
    // Paths come from the resolved kernel names, not from the inventory's own disk settings.
    auto it = disks.find(n.Name);
    if (it == disks.end()) return Failf("no resolved disks for {}", n.Name);
    y += "  - name: " + YAMLQuote(n.Name) + "\n";
    y += "    ovn_uplink_interface: " + YAMLQuote(n.OVNUplinkInterface) + "\n";
    y += "    storage:\n";
    // Both disks are marked `wipe: true`, so whatever they hold is lost when the preseed is
    // applied. Swapping `local` and `osd` here would give each disk to the other's storage.
    y += "      local:\n        path: " + YAMLQuote(it->second.local) + "\n        wipe: true\n";
    y += "      ceph:\n        - path: " + YAMLQuote(it->second.osd) + "\n          wipe: true\n";
  }
  y += "ovn:\n";
  y += "  ipv4_gateway: " + YAMLQuote(inv.Networks.OVNUplink.Gateway) + "\n";
  y += "  ipv4_range: " + YAMLQuote(inv.Networks.OVNUplink.OVNRanges) + "\n";
  y += "ceph:\n";
  y += "  cephfs: true\n";
  y += "  public_network: " + YAMLQuote(inv.Networks.CephPublic.CIDR) + "\n";
  y += "  internal_network: " + YAMLQuote(inv.Networks.CephReplication.CIDR) + "\n";
  return y;
}

// Finds the first field that is a number in parentheses and returns the number: "(28460)" gives
// "28460", while "(edge)" and "()" are passed over. The result is empty if there is none, which
// the caller takes as no revision.
std::string revisionField(const std::vector<std::string>& fields) {
  for (const auto& f : fields) {
    if (f.size() <= 2 || f.front() != '(' || f.back() != ')') continue;
    std::string inner = f.substr(1, f.size() - 2);
    if (!inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return inner;
  }
  return "";
}

// Finds the version and revision that a channel serves in the text of `snap info`. The line for
// the channel under "channels:" wins; failing that, the installed snap is used, but only if it
// tracks that very channel. The result is a pair of version and revision.
Expected<std::pair<std::string, std::string>> resolveSnapRevision(std::string_view info, std::string_view channel) {
  std::string want(channel);
  // One trailing slash is dropped so that the name can match the listing: "5.21/stable/" is looked
  // for as "5.21/stable:".
  if (!want.empty() && want.back() == '/') want.pop_back();
  bool inChannels = false;
  std::string tracking, version, revision;
  std::size_t start = 0;
  // The bound includes the size itself, where text ending in a line break leaves `start`; the last
  // line then is empty and skipped. Moving `start` past the size ends the loop.
  while (start <= info.size()) {
    auto nl = info.find('\n', start);
    if (nl == std::string_view::npos) nl = info.size();
    std::string_view line = info.substr(start, nl - start);
    start = nl + 1;
    auto f = fieldsOf(line);
    // Blank lines are skipped before the section test below, so one inside the channel list
    // doesn't end the list.
    if (f.empty()) continue;
    if (line.starts_with("channels:")) {
      inChannels = true;
      continue;
    }
    // The channel entries are indented, so the first line that isn't ends the section. That same
    // line is still examined below, as it may be "installed:".
    if (inChannels && !line.starts_with(" ")) inChannels = false;
    // A line such as "  5.21/stable: 5.21.3 2025-01-01 (28460) 90MB -" has the version as its
    // second field and the revision in parentheses. An entry without a revision, as for a channel
    // that only follows another, is passed over and leaves the choice to the installed snap.
    if (inChannels && f[0] == want + ":" && f.size() >= 2) {
      auto rev = revisionField(f);
      if (!rev.empty()) return std::pair{f[1], rev};
      continue;
    }
    if (f.size() >= 2) {
      if (f[0] == "tracking:")
        tracking = f[1];
      else if (f[0] == "installed:") {
        version = f[1];
        revision = revisionField(f);
      }
    }
  }
  // The fallback needs all three: the tracked channel equal to the wanted one, a version and a
  // revision. Without the first, the revision of some other channel would be pinned.
  if (tracking == want && !version.empty() && !revision.empty()) return std::pair{version, revision};
  return Failf("cannot resolve the LXD revision for channel {} from snap info:\n{}", want, info);
}

// Gives the network's first three octets as text, to which a script appends a host number: octets
// 10, 20, 30, 40 with 24 bits give "10.20.30". It reads IPv4 bytes only, so addDNAT checks for
// IPv4 and /24 before calling it.
std::string prefix3(const Prefix& p) {
  Addr m = p.Masked();
  return fmt::format("{}.{}.{}", m.bytes[0], m.bytes[1], m.bytes[2]);
}

// Maps OSD ids to the names of their hosts from the JSON of `ceph osd tree`. The tree is a flat
// list in which a host names its OSDs by id under "children", so hosts are gathered first and the
// OSDs checked against them afterwards. A tree without a "nodes" array gives an empty map.
Expected<std::map<std::int64_t, std::string>> osdHostsFromTree(std::string_view tree) {
  auto v = json::Parse(tree);
  if (!v) return WrapFail("parsing ceph osd tree", v.error());
  if (!v->is_object()) return Fail("parsing ceph osd tree: the tree is not an object");
  std::map<std::int64_t, std::string> hosts;
  const json::Value empty = json::Value::array();
  const json::Value& nodes = v->contains("nodes") && (*v)["nodes"].is_array() ? (*v)["nodes"] : empty;
  auto str = [](const json::Value& n, const char* k) {
    return n.contains(k) && n[k].is_string() ? n[k].get<std::string>() : std::string();
  };
  // A host with children [0, 3] yields two entries, for 0 and 3, with the same name. Children that
  // aren't whole numbers are left out.
  for (const auto& n : nodes) {
    if (!n.is_object() || str(n, "type") != "host") continue;
    if (n.contains("children") && n["children"].is_array())
      for (const auto& c : n["children"])
        if (auto id = wholeNumber(c)) hosts[*id] = str(n, "name");
  }
  // This needs the complete map, as an OSD may stand in the list ahead of its host. An OSD that no
  // host claims fails the whole call, so the caller never works from a partial map.
  for (const auto& n : nodes) {
    if (!n.is_object() || str(n, "type") != "osd") continue;
    const std::int64_t id = n.contains("id") ? wholeNumber(n["id"]).value_or(0) : 0;
    if (!hosts.contains(id)) return Failf("osd.{} has no host in the OSD tree", id);
  }
  return hosts;
}

// Control characters are made visible because the text can contain output from a node, which could
// otherwise move the cursor or change the terminal. The flush shows the line before the next long
// remote step starts.
void ProgressLines::line(const std::string& text) { out_ << "  " << ShowControls(text) << "\n" << std::flush; }

namespace {

// A wait that the context's end cut short: what it waited for, and the
// context's error.
std::unexpected<Error> interrupted(std::string_view what, const Error& ended) {
  // The InterruptedWait type lets a caller recognise a cut-short wait without reading the message,
  // and the context's error is kept as the cause.
  return Fail(Error::Typed(fmt::format("waiting for {}: {}", what, ended.Text()), InterruptedWait{}, ended));
}

}  // namespace

// ---- Deployer: mechanics ----------------------------------------------------

Status Deployer::runScript(const Context& ctx, std::string_view name, const DataFunc& data) {
  return forEachNode(Inv.Nodes, [&](std::size_t i, const Node& node) -> Status {
    ScriptData d = data ? data(i, node) : newScriptData(Inv, node);
    auto text = renderScript(name, d);
    if (!text) return Fail(text.error());
    return Runner.Run(ctx, node, *text);
  });
}

// For work on cluster-wide state, which one member does on behalf of the rest. The script is
// rendered with the anchor's own values.
Status Deployer::runOnAnchor(const Context& ctx, std::string_view name) {
  auto text = renderScript(name, newScriptData(Inv, Inv.Anchor()));
  if (!text) return Fail(text.error());
  return Runner.Run(ctx, Inv.Anchor(), *text);
}

// `partial` is handed on to the Runner; callers that pass it read it when the command fails, to
// use what was printed until then.
Expected<std::string> Deployer::onAnchor(const Context& ctx, const RemoteCommand& command, std::string* partial) {
  return Runner.Output(ctx, Inv.Anchor(), command, partial);
}

// Checks up to `attempts` times with a pause in between, but none after the last check: 12
// attempts at 5 s wait 55 s, plus the time the checks take. An ended context is noticed before a
// check and during a pause. Both that and giving up come back as a failure, so callers look at
// ctx.Err() afterwards to tell them apart.
Status Deployer::poll(const Context& ctx, int attempts, std::chrono::milliseconds interval,
                      const std::function<bool()>& check) {
  for (int i = 0; i < attempts; ++i) {
    if (auto e = ctx.Err()) return Fail(*e);
    if (check()) return {};
    if (i < attempts - 1)
      if (auto s = Sleep(ctx, interval); !s) return s;
  }
  return Failf("gave up after {} attempts", attempts);
}

// Runs a command on the inventory's nodes, built anew for each so that it can hold that node's
// values.
Status Deployer::forAll(const Context& ctx, const std::function<RemoteCommand(const Node&)>& command) {
  return forEachNode(Inv.Nodes, [&](std::size_t, const Node& n) { return Runner.Run(ctx, n, command(n)); });
}

// ---- Deployer: preflight, purge, install -------------------------------------

Status Deployer::Preflight(const Context& ctx) {
  if (auto s = runScript(ctx, "preflight_check.sh"); !s)
    return Fail(Error::WithCause(
        fmt::format("{}\n\nEvery node needs a {} user with passwordless sudo and this machine's SSH public key in its "
                    "~/.ssh/authorized_keys, and its hostname must match the inventory name",
                    s.error().Text(), gostr::Quote(Inv.SSHUser)),
        s.error()));
  progress("all nodes reachable as {} with passwordless sudo", Inv.SSHUser);
  if (auto s = runScript(ctx, "host_tuning.sh"); !s) return s;
  if (Inv.GPUPassthrough())
    if (auto s = runScript(ctx, "gpu_passthrough.sh"); !s) return s;
  line("host limits, sysctl, NIC queues and GPU passthrough configured");
  return {};
}

// Takes the cluster apart down to the snaps. RBD mappings are released first and then counted,
// because one still held by a kernel calls for a reboot; the purge stops there, before any of the
// destructive phases has run.
Status Deployer::Purge(const Context& ctx) {
  if (auto s = runScript(ctx, "purge_release_rbd.sh"); !s) return s;
  std::vector<std::string> stuck;
  for (const auto& n : Inv.Nodes) {
    // The count is the number of entries in the kernel's list of mapped RBD devices. A missing
    // directory lists nothing and counts as 0. All nodes are asked before the error is made, so it
    // names every node to reboot.
    auto out = Runner.Output(ctx, n, RemoteCommand("ls /sys/bus/rbd/devices/ 2>/dev/null | wc -l"));
    if (!out) return Fail(out.error());
    if (numberOr0(std::string(TrimSpace(*out))) > 0) stuck.push_back(n.Name);
  }
  if (!stuck.empty()) {
    std::string names;
    for (const auto& s : stuck) names += (names.empty() ? "" : ", ") + s;
    return Failf(
        "kernel-mapped RBDs could not be released on {}: reboot them (sudo reboot, or 'echo b > "
        "/proc/sysrq-trigger' if reboot hangs in sync) and run again",
        names);
  }
  line("RBD mappings released");
  // The order matters: instances stop before the daemons that run them are killed, and the snaps
  // go last. A phase is started on the nodes only after runScript has returned for the one before,
  // and a failure keeps the later ones from running.
  const std::pair<const char*, const char*> phases[] = {
      {"purge_clear_ovs_datapaths.sh", "instances stopped, OVS datapaths cleared"},
      {"purge_kill_daemons.sh", "MicroCloud daemons killed"},
      {"purge_destroy_zfs.sh", "ZFS pools destroyed"},
      {"purge_teardown_ovs.sh", "OVS interfaces removed"},
      {"purge_remove_snaps.sh", "snaps removed"},
  };
  for (const auto& [script, done] : phases) {
    if (auto s = runScript(ctx, script); !s) return s;
    line(done);
  }
  return {};
}

// Installs the snaps with LXD pinned to one revision. The disks are wiped first, so a later
// failure, even one in resolving the channel, leaves them already empty.
Status Deployer::Install(const Context& ctx) {
  if (auto s = runScript(ctx, "install_wipe_disks.sh"); !s) return s;
  line("disks wiped");
  // The channel is resolved once, on the anchor, and the revision handed to all nodes. Were each
  // node to follow the channel itself, an update published in between could leave the members on
  // different LXD versions.
  auto info = onAnchor(ctx, RemoteCommand("snap info lxd"));
  if (!info) return WrapFail("snap info lxd", info.error());
  auto rev = resolveSnapRevision(*info, Inv.Snaps.LXD.Channel);
  if (!rev) return Fail(rev.error());
  const auto& [version, revision] = *rev;
  // Guards against a channel that has moved to another series: with the prefix "5.21", version
  // 5.21.3 passes and 6.1 is refused. An empty prefix turns the check off.
  if (!Inv.Snaps.LXD.VersionPrefix.empty() && !version.starts_with(Inv.Snaps.LXD.VersionPrefix))
    return Failf("{} serves LXD {}; the inventory expects {}.x", Inv.Snaps.LXD.Channel, version,
                 Inv.Snaps.LXD.VersionPrefix);
  progress("pinning LXD {} from {} to revision {}", version, Inv.Snaps.LXD.Channel, revision);
  if (auto s = runScript(ctx, "install_snaps.sh",
                         [&](std::size_t, const Node& n) {
                           ScriptData d = newScriptData(Inv, n);
                           d.LXDRevision = revision;
                           return d;
                         });
      !s)
    return s;
  std::vector<std::string> missing;
  for (const auto& n : Inv.Nodes) {
    // Prints only the snaps that are absent, one on a line, so empty output means that the node
    // has all four. The result is gathered over the nodes into a text like "n1: lxd; n2: microovn
    // microceph".
    auto out = Runner.Output(ctx, n,
                             RemoteCommand("for s in microovn lxd microcloud microceph; do snap list \"$s\" >/dev/null "
                                           "2>&1 || echo \"$s\"; done"));
    if (!out) return Fail(out.error());
    auto names = lines(*out);
    if (names.empty()) continue;
    std::string entry = n.Name + ":";
    for (const auto& s : names) entry += " " + s;
    missing.push_back(entry);
  }
  if (!missing.empty()) {
    std::string joined;
    for (const auto& m : missing) joined += (joined.empty() ? "" : "; ") + m;
    return Failf(
        "required snaps did not install ({}); inspect the hooks with 'sudo snap changes' and 'sudo snap "
        "change <id>'",
        joined);
  }
  line("all snaps installed");
  // The `|| true` makes this succeed where the unit doesn't exist, so its outcome is no sign that
  // anything was unmasked.
  return forAll(
      ctx, [](const Node&) { return RemoteCommand("sudo systemctl unmask lxd-installer.socket 2>/dev/null || true"); });
}

// ---- Deployer: bootstrap ------------------------------------------------------

Status Deployer::Bootstrap(const Context& ctx) {
  std::map<std::string, KernelDisks> disks;
  for (const auto& n : Inv.Nodes) {
    // Only the first disk of the local pool goes into the preseed.
    const std::string first = n.Disks.LocalPool.empty() ? std::string() : n.Disks.LocalPool.front();
    auto out =
        Runner.Output(ctx, n, RemoteCommand("readlink -f {}; readlink -f {}", Quoted(n.Disks.CephOSD), Quoted(first)));
    if (!out) return Fail(out.error());
    auto ls = lines(*out);
    // Both paths must resolve, as the two lines are told apart by position alone: the OSD's disk
    // first, the local pool's second. With one line missing there would be no telling which disk
    // it names, and both get wiped.
    if (ls.size() != 2)
      return Failf("{}: cannot resolve its disks to kernel names; check disks in the inventory", n.Name);
    disks[n.Name] = {ls[0], ls[1]};
    progress("{}: OSD={} local={}", n.Name, ls[0], ls[1]);
  }
  // Made fresh for each bootstrap. The nodes have to present the same passphrase to find one
  // another's session, which is why it goes into the one shared document.
  auto passphrase = randomSecret();
  if (!passphrase) return Fail(passphrase.error());
  auto preseed = buildPreseed(Inv, disks, *passphrase);
  if (!preseed) return Fail(preseed.error());
  // A node script: its here-document is checked as every node script's is.
  ScriptData writeData = newScriptData(Inv, Inv.Anchor());
  // Rendered once with the anchor's values and sent unchanged to all nodes, so they hold the same
  // document.
  writeData.Preseed = *preseed;
  auto writeScript = renderScript("bootstrap_write_preseed.sh", writeData);
  if (!writeScript) return Fail(writeScript.error());
  // The preseed holds the session passphrase: once any node may have it, it
  // is removed from every node on every way out. A context of its own, since
  // the command's may be the very thing that ended (Ctrl-C, SIGTERM).
  auto removePreseed = [&] {
    // The limit keeps a node that has stopped responding from holding up the exit for longer than
    // a minute.
    const Context cleanup = Context::Background().WithTimeout(60s);
    (void)forAll(cleanup,
                 [](const Node&) { return RemoteCommand("rm -f $HOME/.zrk-microcloud/preseed.yaml"); });  // best-effort
  };
  if (auto s = forAll(ctx, [&](const Node&) { return *writeScript; }); !s) {
    removePreseed();
    return s;
  }
  // A lambda called on the spot, so that its many early returns all lead to the one removePreseed
  // below. A return written straight into Bootstrap here would leave the passphrase on the nodes.
  auto formed = [&]() -> Status {
    line("waiting for the microcloud daemon on every node");
    auto ready = forEachNode(Inv.Nodes, [&](std::size_t, const Node& n) {
      return poll(ctx, 30, 2s, [&] {
        return Runner
            .Output(ctx, n,
                    RemoteCommand("sudo microcloud status >/dev/null 2>&1 || sudo microcloud --help >/dev/null 2>&1"))
            .has_value();
      });
    });
    // The poll fails alike for a cancelled run and for used-up attempts; the context decides which
    // of the two is reported.
    if (!ready) {
      if (auto e = ctx.Err()) return interrupted("the microcloud daemon", *e);
      return WrapFail("microcloud daemon not ready", ready.error());
    }
    // Starts at 1 because the first node is taken to be the anchor, which runs its own preseed
    // below. The joiners' command goes to the background, since it has to stay running while the
    // initiator is started; its output goes to a log, which the umask keeps readable by the owner
    // alone.
    for (std::size_t i = 1; i < Inv.Nodes.size(); ++i)
      if (auto s = Runner.Run(
              ctx, Inv.Nodes[i],
              RemoteCommand("umask 077; nohup sudo microcloud preseed < $HOME/.zrk-microcloud/preseed.yaml > "
                            "$HOME/.zrk-microcloud/preseed.log 2>&1 &"));
          !s)
        return s;
    line("joiners started; waiting 30s for them to register");
    // The joiners should already be waiting when the initiator starts its session, and a command
    // in the background gives no signal that it has come that far, hence a fixed pause.
    if (auto s = Sleep(ctx, 30s); !s) return interrupted("the joiners to register", s.error());
    if (auto s = Runner.Run(ctx, Inv.Anchor(),
                            RemoteCommand("sudo microcloud preseed < $HOME/.zrk-microcloud/preseed.yaml"));
        !s) {
      // A joiner's failure shows only in its log, as the command that started it returned at once.
      // The results are discarded so that the initiator's error remains the one reported.
      for (std::size_t i = 1; i < Inv.Nodes.size(); ++i)
        (void)Runner.Run(
            ctx, Inv.Nodes[i],  // diagnostics
            RemoteCommand("echo '--- preseed log ---'; cat $HOME/.zrk-microcloud/preseed.log 2>/dev/null || true"));
      (void)Runner.Run(
          ctx, Inv.Anchor(),  // diagnostics
          RemoteCommand("sudo lxc cluster list 2>&1 || true; sudo lxc storage volume list local 2>&1 || true"));
      return WrapFail("MicroCloud preseed failed on the initiator", s.error());
    }
    // Waited for inside the lambda, so the preseed files stay in place until the members are
    // ONLINE or the wait has failed.
    return waitForLXDCluster(ctx);
  }();
  // Must come before the result is looked at, so that the files go on success and failure alike.
  removePreseed();
  if (!formed) return formed;

  const std::string publicList = Inv.CephPublicNetworks();
  progress("setting Ceph public_network {}, cluster_network {}", publicList, Inv.Networks.CephReplication.CIDR);
  // The last command reads the monitor's setting back and compares it, so the step fails if the
  // value didn't take effect. `{0}` stands twice so that the same text is set and compared.
  if (auto s = Runner.Run(ctx, Inv.Anchor(),
                          RemoteCommand("set -e\nsudo microceph.ceph config set mon public_network {0}\nsudo microceph "
                                        "cluster config set cluster_network {1} --wait\ntest \"$(sudo microceph.ceph "
                                        "config get mon public_network)\" = {0}\n",
                                        Quoted(publicList), Quoted(Inv.Networks.CephReplication.CIDR)));
      !s)
    return WrapFail("configuring Ceph networks", s.error());
  // The local pool has to come before ensureRemotePools, which ends by requiring that local is
  // Created too.
  if (auto s = runScript(ctx, "bootstrap_local_pool.sh"); !s) return s;
  if (auto s = ensureRemotePools(ctx); !s) return s;
  if (auto s = runOnAnchor(ctx, "bootstrap_rgw.sh"); !s) return s;
  if (Inv.Ceph.Dashboard) return runOnAnchor(ctx, "bootstrap_ceph_dashboard.sh");
  line("Ceph dashboard off");
  return Runner.Run(ctx, Inv.Anchor(),
                    RemoteCommand("sudo microceph.ceph mgr module disable dashboard 2>/dev/null || true"));
}

// Waits until the LXD member list shows as many ONLINE entries as the inventory has nodes: 36
// checks with 35 pauses of 5 s, so about three minutes. On giving up it prints the cluster's state
// and the end of LXD's log; an interrupted wait returns without them.
Status Deployer::waitForLXDCluster(const Context& ctx) {
  const int want = static_cast<int>(Inv.Nodes.size());
  progress("waiting for {} ONLINE LXD cluster members", want);
  auto s = poll(ctx, 36, 5s, [&] {
    std::string partial;
    auto out = onAnchor(ctx, RemoteCommand("sudo lxc cluster list 2>&1 || true"), &partial);
    // If the command fails, what it printed until then is counted instead; a short list only means
    // another round.
    return countOf(out ? *out : partial, "ONLINE") >= want;
  });
  if (s) return {};
  if (auto e = ctx.Err()) return interrupted(fmt::format("{} ONLINE LXD cluster members", want), *e);
  (void)Runner.Run(
      ctx, Inv.Anchor(),  // diagnostics
      RemoteCommand("sudo lxc cluster list 2>&1 || true\nsudo lxc storage list 2>&1 || true\nsudo tail -n 60 "
                    "/var/snap/lxd/common/lxd/logs/lxd.log 2>&1 || true\n"));
  return Failf("the LXD cluster never reported {} ONLINE members", want);
}

// Returns the pool's status word as LXD prints it, such as Created or Pending. "MISSING" is this
// function's own word for no status at all, which covers a pool that doesn't exist as well as
// output that didn't arrive.
std::string Deployer::poolState(const Context& ctx, const std::string& pool) {
  std::string partial;
  auto out = onAnchor(
      ctx, RemoteCommand("sudo lxc storage show {} 2>/dev/null | awk '/^status:/ {{print $2}}'", Word(pool)), &partial);
  std::string state(TrimSpace(out ? *out : partial));
  return state.empty() ? "MISSING" : state;
}

// Creates the Ceph RBD pool `remote` and the CephFS pool `remote-fs` where they are absent, then
// checks that these two and `local` are Created. Pools already there are left as they are, so it
// can be run again.
Status Deployer::ensureRemotePools(const Context& ctx) {
  if (poolState(ctx, "remote") == "MISSING") {
    line("creating the remote (Ceph RBD) pool");
    RemoteCommand script;
    // In a cluster LXD wants a pool declared on each member with --target first, and then created
    // once without it. The declarations ignore errors, as some may remain from an earlier run; the
    // final check of the pool states catches a creation that failed.
    for (const auto& n : Inv.Nodes)
      script.Append("sudo lxc storage create remote ceph source=lxd_remote --target {} 2>/dev/null || true\n",
                    Quoted(n.Name));
    script.Append("sudo lxc storage create remote ceph ceph.osd.pool_name=lxd_remote 2>&1 || true\n");
    if (auto s = Runner.Run(ctx, Inv.Anchor(), script); !s) return s;
  }
  auto probe = renderScript("bootstrap_cephfs_probe.sh", newScriptData(Inv, Inv.Anchor()));
  if (!probe) return Fail(probe.error());
  line("waiting for a kernel CephFS mount to work");
  // Creating remote-fs needs a CephFS that can be mounted, so a real mount is tried until it
  // works: 24 attempts with 23 pauses of 5 s, so nearly two minutes and the time of the probes.
  if (auto s = poll(ctx, 24, 5s, [&] { return onAnchor(ctx, *probe).has_value(); }); !s) {
    if (auto e = ctx.Err()) return interrupted("a kernel CephFS mount to work", *e);
    (void)Runner.Run(
        ctx, Inv.Anchor(),  // diagnostics
        RemoteCommand("sudo microceph.ceph fs status 2>&1 || true\nsudo dmesg | tail -n 80 | grep -i ceph || true\n"));
    return Fail("CephFS never became mountable");
  }
  // Stops any creation still hanging from before, declares the pool on the members and creates it.
  // Only the last command can fail the script, because the others end in `|| true`; its timeout of
  // 120 s keeps a hanging creation from blocking the deployment.
  const RemoteCommand createFS(
      "set -e\nsudo pkill -f '^lxc storage create remote-fs cephfs' 2>/dev/null || true\n"
      "for member in $(sudo lxc cluster list --format csv -c n); do\n"
      "  sudo lxc storage create remote-fs cephfs source=lxd_cephfs --target \"$member\" || true\n"
      "done\n"
      "timeout 120 sudo lxc storage create remote-fs cephfs cephfs.user.name=admin\n");
  const std::string fsState = poolState(ctx, "remote-fs");
  if (fsState == "MISSING") {
    line("creating the remote-fs (CephFS) pool");
    if (auto s = Runner.Run(ctx, Inv.Anchor(), createFS); !s) return s;
  } else if (fsState == "Pending") {
    line("remote-fs pool stuck Pending; recreating it");
    (void)Runner.Run(ctx, Inv.Anchor(),
                     RemoteCommand("timeout 30 sudo lxc storage delete remote-fs 2>/dev/null || true"));  // best-effort
    if (auto s = Runner.Run(ctx, Inv.Anchor(), createFS); !s) return s;
  }
  if (auto s =
          Runner.Run(ctx, Inv.Anchor(),
                     RemoteCommand("sudo microceph.ceph fs subvolumegroup create lxd_cephfs csi 2>/dev/null || true"));
      !s)
    return s;
  // The steps above ignore many errors, so success is judged here by the pools' actual state. The
  // message lists what is wrong, for example "remote=Pending, remote-fs=MISSING".
  std::vector<std::string> bad;
  for (const char* pool : {"local", "remote", "remote-fs"})
    if (auto st = poolState(ctx, pool); st != "Created") bad.push_back(std::string(pool) + "=" + st);
  if (bad.empty()) {
    line("storage pools local, remote and remote-fs Created");
    return {};
  }
  (void)Runner.Run(ctx, Inv.Anchor(), RemoteCommand("sudo lxc storage list"));  // diagnostics
  std::string joined;
  for (const auto& b : bad) joined += (joined.empty() ? "" : ", ") + b;
  return Failf("storage pools not Created: {}", joined);
}

// ---- Deployer: VIP and data plane ----------------------------------------------

Status Deployer::VIP(const Context& ctx) {
  auto mgmt = ParsePrefix(Inv.Networks.Management.CIDR);
  if (!mgmt) return Fail(mgmt.error());
  if (auto s = runScript(ctx, "vip_keepalived.sh",
                         [&](std::size_t i, const Node& n) {
                           ScriptData d = newScriptData(Inv, n);
                           d.VRRPState = i == 0 ? "MASTER" : "BACKUP";
                           // The nodes get 200, 150, 100 and 50 in inventory order. The fifth
                           // would get 0 and those after it a negative number, so from there on it
                           // is 1, which keeps the value positive; those nodes share the lowest
                           // priority.
                           const std::int64_t p = 200 - 50 * static_cast<std::int64_t>(i);
                           d.VRRPPriority = p > 0 ? p : 1;
                           d.ManagementPrefixLen = mgmt->bits;
                           return d;
                         });
      !s)
    return s;
  // An IPv6 address needs brackets here, as the dialler has to tell the port's colon from the
  // address's own.
  const std::string probe =
      (Inv.LXDAPIVIP.find(':') != std::string::npos ? "[" + Inv.LXDAPIVIP + "]" : Inv.LXDAPIVIP) + ":8443";
  const std::string awaited = fmt::format("the LXD API on the VIP {}", probe);
  // Up to 15 rounds of a 3 s dial and a 2 s pause, so 75 s at most. Unlike in poll, a pause
  // follows the last try as well.
  for (int i = 0; i < 15; ++i) {
    if (auto e = ctx.Err()) return interrupted(awaited, *e);
    if (Dial(probe, 3s)) {
      progress("LXD API answering on VIP {}", probe);
      return {};
    }
    if (auto s = Sleep(ctx, 2s); !s) return interrupted(awaited, s.error());
  }
  return Failf(
      "the LXD API does not answer on the VIP {}; check keepalived with 'journalctl -u keepalived' on the nodes",
      probe);
}

// Builds one script for the anchor that creates the physical network UPLINK and the overlay
// `default` on top of it. UPLINK is created only if absent: a changed gateway or range in the
// inventory doesn't reach an existing one. An existing `default` is brought into line instead.
Status Deployer::ensureOVNNetworks(const Context& ctx) {
  const auto& n = Inv.Networks;
  RemoteCommand s("set -e\nif ! sudo lxc network show UPLINK >/dev/null 2>&1; then\n");
  // The parent interface may differ from node to node, so it is declared for each member with
  // --target; the settings they share follow in the one command without it.
  for (const auto& node : Inv.Nodes)
    s.Append("    sudo lxc network create UPLINK --type=physical parent={} --target {}\n",
             Quoted(node.OVNUplinkInterface), Quoted(node.Name));
  s.Append("    sudo lxc network create UPLINK --type=physical ipv4.gateway={} ipv4.ovn.ranges={}\nfi\n",
           Quoted(n.OVNUplink.Gateway), Quoted(n.OVNUplink.OVNRanges));
  const Quoted gw(n.OVNOverlay.Gateway);
  s.Append("if ! sudo lxc network show default >/dev/null 2>&1; then\n");
  s.Append(
      "    sudo lxc network create default --type=ovn network=UPLINK ipv4.address={} ipv4.nat=true "
      "ipv6.address=none ipv6.nat=false\n",
      gw);
  s.Append("else\n");
  // Removes the IPv6 keys from the network's configuration by filtering its YAML. The two leading
  // spaces in the pattern match the indented keys of the config section and nothing deeper.
  s.Append(
      "    sudo lxc network show default | sed -E '/^  (ipv6\\.|volatile\\.network\\.ipv6\\.)/d' | sudo lxc network "
      "edit default\n");
  s.Append("    sudo lxc network set default ipv4.address={} || true\n", gw);
  s.Append("fi\n");
  if (auto r = Runner.Run(ctx, Inv.Anchor(), s); !r) return WrapFail("creating the OVN networks", r.error());
  progress("UPLINK and OVN overlay network ({}) ready", n.OVNOverlay.Gateway);
  return {};
}

// Adds address mappings to the first OVN logical router: a range of hosts mapped number for number
// between uplink and overlay, and the Kubernetes API's address. Returns at once if the inventory
// asks for neither, and succeeds with a notice if there is no router.
Status Deployer::addDNAT(const Context& ctx) {
  const auto& up = Inv.Networks.OVNUplink;
  const auto& over = Inv.Networks.OVNOverlay;
  if (up.DNATHostRange.empty() && up.KubernetesAPIAddress.empty()) return {};
  auto upGw = ParsePrefix(up.Gateway);
  if (!upGw) return Fail(upGw.error());
  auto overGw = ParsePrefix(over.Gateway);
  if (!overGw) return Fail(overGw.error());

  RemoteCommand body;
  if (!up.DNATHostRange.empty()) {
    auto oct = Inv.DNATOctets();
    if (!oct) return Fail(oct.error());
    // The mapping keeps the last octet and replaces the three before it, which is right only if
    // both networks are IPv4 and exactly /24.
    if (upGw->addr.v6 || overGw->addr.v6 || upGw->bits != 24 || overGw->bits != 24)
      return Fail("dnat_host_range maps by last octet, so the uplink and overlay networks must be /24");
    // `seq` includes both ends, so octets 10 and 12 make three rules: uplink hosts 10, 11 and 12
    // to the overlay hosts of the same numbers. Errors are ignored because a rule may exist from
    // an earlier run.
    body.Append(
        "for i in $(seq {} {}); do\n  sudo microovn.ovn-nbctl lr-nat-add \"$router\" dnat_and_snat "
        "{}.\"$i\" {}.\"$i\" 2>/dev/null || true\ndone\n",
        oct->first, oct->second, Word(prefix3(*upGw)), Word(prefix3(*overGw)));
  }
  const bool api = !up.KubernetesAPIAddress.empty() && !over.KubernetesAPIAddress.empty();
  if (api) {
    const Quoted u(up.KubernetesAPIAddress), o(over.KubernetesAPIAddress);
    // The old rule is deleted first so that a changed target replaces it. Coming after the range
    // also lets the API's mapping win if its uplink address lies within that range. The add has no
    // `|| true`, so its failure fails the step.
    body.Append("sudo microovn.ovn-nbctl lr-nat-del \"$router\" dnat_and_snat {} 2>/dev/null || true\n", u);
    body.Append("sudo microovn.ovn-nbctl lr-nat-add \"$router\" dnat_and_snat {} {}\n", u, o);
  }
  // The router is looked up first, so that a skipped DNAT is told apart
  // from one that was made.
  auto routers =
      onAnchor(ctx, RemoteCommand("sudo microovn.ovn-nbctl lr-list 2>/dev/null | head -n 1 | awk '{{print $1}}'"));
  if (!routers) return WrapFail("adding DNAT rules", routers.error());
  const std::string router(TrimSpace(*routers));
  if (router.empty()) {
    line("DNAT skipped: no OVN logical router");
    return {};
  }
  // The commands in `body` refer to the shell variable `router`, which has to be set ahead of
  // them.
  const RemoteCommand script("set -e\nrouter={}\n{}", Quoted(router), body);
  if (auto s = Runner.Run(ctx, Inv.Anchor(), script); !s) return WrapFail("adding DNAT rules", s.error());
  progress("DNAT rules added (Kubernetes API {} -> {})", up.KubernetesAPIAddress, over.KubernetesAPIAddress);
  return {};
}

// Brings up networking and Ceph's final addresses on a formed cluster. Configuration is written
// first and the daemons restarted afterwards, monitors before OSDs, so that they come up with the
// new values; DNAT follows once the OSDs are back.
Status Deployer::Dataplane(const Context& ctx) {
  const int nodes = static_cast<int>(Inv.Nodes.size());
  // A failing command gives an empty list and so a count of 0, which the check below reports as
  // too few members.
  auto members = onAnchor(ctx, RemoteCommand("sudo microcloud cluster list 2>/dev/null || true"));
  if (!members) return Fail(members.error());
  if (int online = countOf(*members, "ONLINE"); online < nodes)
    return Failf("only {} of {} MicroCloud members are ONLINE", online, nodes);
  if (auto s = ensureOVNNetworks(ctx); !s) return s;
  if (auto s = Runner.Run(
          ctx, Inv.Anchor(),
          RemoteCommand("set -e\nif [ \"$(sudo microceph.ceph fs ls --format json 2>/dev/null | grep -c '\"name\"' || "
                        "true)\" = 0 ]; then\n  echo \"creating CephFS filesystem and pools\"\n  sudo microceph.ceph "
                        "osd pool create lxd_cephfs_meta 32 || true\n  sudo microceph.ceph osd pool create "
                        "lxd_cephfs_data 32 || true\n  sudo microceph.ceph fs new lxd_cephfs lxd_cephfs_meta "
                        "lxd_cephfs_data || true\nfi\n"));
      !s)
    return s;
  if (auto s = forAll(ctx,
                      [](const Node&) {
                        return RemoteCommand(
                            "for l in $(ip -br link show type openvswitch | grep lxdovn | awk '{{print $1}}'); do sudo "
                            "ip link set \"$l\" up; done");
                      });
      !s)
    return s;
  const std::string list = Inv.CephPublicNetworks();
  const std::string repl = Inv.Networks.CephReplication.CIDR;
  // The public network is kept in several places: Ceph's own configuration, MicroCeph's database
  // and, through the sed below, the ceph.conf on each node. They are written with the same value,
  // and a change here has to cover them together.
  if (auto s = Runner.Run(
          ctx, Inv.Anchor(),
          RemoteCommand("set -e\nsudo microceph.ceph config set global cluster_network {}\nsudo "
                        "microceph.ceph config set global public_network {}\nsudo microceph cluster sql {}\n",
                        Quoted(repl), Quoted(list),
                        Quoted(fmt::format("UPDATE config SET value='{}' WHERE key='public_network'", list))));
      !s)
    return s;
  if (auto s = forAll(ctx,
                      [&](const Node&) {
                        // The bars serve as sed's delimiters because the networks contain slashes,
                        // which would end the expression early.
                        return RemoteCommand("sudo sed -i {} /var/snap/microceph/current/conf/ceph.conf",
                                             Quoted(fmt::format("s|^public_network = .*|public_network = {}|", list)));
                      });
      !s)
    return s;
  progress("Ceph cluster_network {}, public_network {}", repl, list);
  auto tree = onAnchor(ctx, RemoteCommand("sudo microceph.ceph osd tree --format json 2>/dev/null"));
  if (!tree) return Fail(tree.error());
  auto hosts = osdHostsFromTree(*tree);
  if (!hosts) return Fail(hosts.error());
  RemoteCommand osdScript;
  for (const auto& [id, host] : *hosts) {
    // The tree's host names are matched against the inventory's node names. OSDs on a host the
    // inventory doesn't know are left untouched.
    auto node = std::find_if(Inv.Nodes.begin(), Inv.Nodes.end(), [&](const Node& n) { return n.Name == host; });
    if (node == Inv.Nodes.end()) continue;
    osdScript.Append("sudo microceph.ceph config set osd.{} public_addr {}\n", id, Quoted(node->CephPublicAddress));
    progress("osd.{} ({}) public_addr {}", id, host, node->CephPublicAddress);
  }
  if (auto s = Runner.Run(ctx, Inv.Anchor(), osdScript); !s) return s;
  if (auto s = forAll(ctx,
                      [](const Node& n) {
                        return RemoteCommand(
                            "set -e\nsudo microovn.ovs-vsctl set open . external_ids:ovn-encap-ip={}\nsudo systemctl "
                            "restart snap.microovn.chassis.service",
                            Quoted(n.CephPublicAddress));
                      });
      !s)
    return s;
  line("OVN Geneve tunnels on the Ceph public network");
  // The monitors are restarted one node after another with a pause, not through forAll, so that
  // the others can keep the quorum meanwhile.
  for (const auto& n : Inv.Nodes) {
    if (auto s = Runner.Run(ctx, n, RemoteCommand("sudo systemctl restart snap.microceph.mon.service")); !s) return s;
    if (auto s = Sleep(ctx, 3s); !s) return interrupted("the Ceph monitors to restart", s.error());
  }
  if (auto s =
          forAll(ctx, [](const Node&) { return RemoteCommand("sudo systemctl restart snap.microceph.osd.service"); });
      !s)
    return s;
  auto osdsUp = [&] {
    auto out = onAnchor(ctx, RemoteCommand("sudo microceph.ceph osd stat --format json 2>/dev/null"));
    if (!out) return false;
    auto v = json::Parse(*out);
    if (!v || !v->is_object()) return false;
    // A missing or fractional number reads as -1. With both counts missing they would be equal, so
    // the test for more than 0 OSDs is what keeps such an answer, or an empty cluster, from
    // passing as up.
    auto num = [&](const char* k) -> std::int64_t { return v->contains(k) ? wholeNumber((*v)[k]).value_or(-1) : -1; };
    return num("num_osds") > 0 && num("num_up_osds") == num("num_osds");
  };
  if (auto s = poll(ctx, 12, 5s, osdsUp); !s) {
    if (auto e = ctx.Err()) return interrupted("every OSD to come back up", *e);
    return Fail("not every OSD came back up after the restart");
  }
  line("all OSDs up");
  // Takes the name of the first file system listed and creates the `csi` group in it. Without a
  // file system the script does nothing and succeeds.
  if (auto s = Runner.Run(
          ctx, Inv.Anchor(),
          RemoteCommand("fs=$(sudo microceph.ceph fs ls --format json 2>/dev/null | grep -o '\"name\": *\"[^\"]*\"' | "
                        "head -n 1 | sed 's/.*: *\"\\(.*\\)\"/\\1/' || true)\nif [ -n \"$fs\" ]; then\n  sudo "
                        "microceph.ceph fs subvolumegroup create \"$fs\" csi 2>/dev/null || true\nfi\n"));
      !s)
    return s;
  if (auto s = addDNAT(ctx); !s) return s;
  // Shows a summary, but its outcome counts too: with pipefail the script's status is that of its
  // last pipeline, so it fails if the OVN database can't be read or lists no chassis.
  return Runner.Run(
      ctx, Inv.Anchor(),
      RemoteCommand("set -o pipefail\nsudo microceph.ceph -s 2>&1 | head -n 10\nsudo microovn.ovn-sbctl show 2>&1 | "
                    "grep -E 'Chassis|ip:'\n"));
}

// ---- Deployer: Site ---------------------------------------------------------------

std::map<std::string, json::Value> Deployer::AccountAttributes() const {
  return {{"cluster", true}, {"microcloud", true}, {"dev_mode", Inv.Corvane.DevMode}};
}

Expected<std::string> Deployer::CertFingerprint(const Context& ctx) {
  return certFingerprint(ctx, Runner, Inv.Anchor());
}

Expected<std::string> Deployer::TrustToken(const Context& ctx, const std::string& cluster) {
  return trustToken(ctx, Runner, cluster, Inv.Anchor());
}

// Returns the template's text with the path it came from. A cluster has no built-in template, so
// an inventory without one is an error, unlike on a single node.
Expected<std::pair<std::string, std::string>> Deployer::SettingsTemplate() const {
  const std::string path = Inv.SettingsTemplatePath();
  if (path.empty()) return Fail("the inventory has no corvane.settings_template");
  auto text = readTextFile(path);
  if (!text) return WrapFail("reading settings template", text.error());
  return std::pair{*text, path};
}

Expected<SiteValueMap> Deployer::SiteValues(const Context& ctx, const std::string& cluster) {
  return siteValues(ctx, Runner, cluster, Inv.Anchor().CephPublicAddress, Inv.Ceph.Dashboard, Inv.Anchor(),
                    Inv.LXDAPIVIP);
}

// ---- single node ------------------------------------------------------------------

Status SingleNodeDeployer::run(const Context& ctx, std::string_view script) {
  auto text = renderSingleNodeScript(script, Inv);
  if (!text) return Fail(text.error());
  return Runner.Run(ctx, Inv.HostNode(), *text);
}

// Runs a script written for the cluster on the single host. It is rendered with an empty cluster
// inventory and the host as its node, so only scripts that get by without inventory values can be
// run this way.
Status SingleNodeDeployer::runShared(const Context& ctx, std::string_view script) {
  static const Inventory empty;
  auto text = renderScript(script, newScriptData(empty, Inv.HostNode()));
  if (!text) return Fail(text.error());
  return Runner.Run(ctx, Inv.HostNode(), *text);
}

Status SingleNodeDeployer::Preflight(const Context& ctx) {
  if (auto s = run(ctx, "single_preflight.sh"); !s)
    return Fail(Error::WithCause(
        fmt::format("{}\n\nThe host needs a {} user with passwordless sudo and this machine's SSH public key in its "
                    "~/.ssh/authorized_keys, and its hostname must match node.name",
                    s.error().Text(), gostr::Quote(Inv.SSHUser)),
        s.error()));
  progress("host reachable as {} with passwordless sudo", Inv.SSHUser);
  return {};
}

// Makes the same check for mapped RBD devices as the cluster's purge before it runs the script
// that removes the rest.
Status SingleNodeDeployer::Purge(const Context& ctx) {
  if (auto s = runShared(ctx, "purge_release_rbd.sh"); !s) return s;
  auto out = Runner.Output(ctx, Inv.HostNode(), RemoteCommand("ls /sys/bus/rbd/devices/ 2>/dev/null | wc -l"));
  if (!out) return Fail(out.error());
  if (numberOr0(std::string(TrimSpace(*out))) > 0)
    return Failf("kernel-mapped RBDs could not be released on {}: reboot it and run again", Inv.Node.Name);
  if (auto s = run(ctx, "single_purge.sh"); !s) return s;
  line("purged");
  return {};
}

Status SingleNodeDeployer::Install(const Context& ctx) {
  if (auto s = run(ctx, "single_install.sh"); !s) return s;
  progress("LXD {} and MicroCeph {} installed", Inv.Snaps.LXD.Channel, Inv.Snaps.MicroCeph.Channel);
  return {};
}

// The order is fixed by what builds on what: the object gateway and the pools need the Ceph that
// single_microceph.sh sets up, and the pools are made in the LXD initialised first.
Status SingleNodeDeployer::Bootstrap(const Context& ctx) {
  if (auto s = run(ctx, "single_lxd_init.sh"); !s) return s;
  if (auto s = run(ctx, "single_microceph.sh"); !s) return s;
  if (auto s = runShared(ctx, "bootstrap_rgw.sh"); !s) return s;
  if (auto s = run(ctx, "single_pools.sh"); !s) return s;
  if (Inv.Ceph.Dashboard) return runShared(ctx, "bootstrap_ceph_dashboard.sh");
  line("Ceph dashboard off");
  return Runner.Run(ctx, Inv.HostNode(),
                    RemoteCommand("sudo microceph.ceph mgr module disable dashboard 2>/dev/null || true"));
}

std::map<std::string, json::Value> SingleNodeDeployer::AccountAttributes() const {
  return {{"cluster", false}, {"microcloud", false}, {"dev_mode", Inv.Corvane.DevMode}};
}

Expected<std::string> SingleNodeDeployer::CertFingerprint(const Context& ctx) {
  return certFingerprint(ctx, Runner, Inv.HostNode());
}

Expected<std::string> SingleNodeDeployer::TrustToken(const Context& ctx, const std::string& cluster) {
  return trustToken(ctx, Runner, cluster, Inv.HostNode());
}

// Without a template in the inventory the built-in settings are returned, with a description in
// place of the path, so the second value isn't always a file that can be opened.
Expected<std::pair<std::string, std::string>> SingleNodeDeployer::SettingsTemplate() const {
  if (Inv.Corvane.SettingsTemplate.empty())
    return std::pair{std::string(builtinSingleNodeSettings()), std::string("built-in single-node settings")};
  const std::string path = Inv.SettingsTemplatePath();
  auto text = readTextFile(path);
  if (!text) return WrapFail("reading settings template", text.error());
  return std::pair{*text, path};
}

// The host's own address fills both places where the cluster passes the anchor's Ceph public
// address and the virtual address, since a single node has neither.
Expected<SiteValueMap> SingleNodeDeployer::SiteValues(const Context& ctx, const std::string& cluster) {
  return siteValues(ctx, Runner, cluster, Inv.Node.Address, Inv.Ceph.Dashboard, Inv.HostNode(), Inv.Node.Address);
}

}  // namespace zrk::microcloud
