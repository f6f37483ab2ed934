/*
 * Turns the YAML inventory of a site, a MicroCloud cluster or a single host, into a checked
 * struct. A Load function reads the file and passes its text to a Parse function, which decodes
 * the first YAML document, fills in defaults, validates the result and rewrites addresses in one
 * spelling, in that order. Decoding keeps its first error, while validation gathers its faults and
 * reports them together. The two share deviceLines: decoding records where a device path stood and
 * validation names that line. The directory of the file is set last, and a relative settings
 * template is resolved against it.
 */
#include "internal/microcloud/inventory.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/file/file.hpp"
#include "core/yaml/yaml.hpp"
#include "internal/microcloud/chars.hpp"

namespace zrk::microcloud {

namespace {

// The checks below are the patterns of each field, written out:
//   login name      ^[a-z_][a-z0-9_.-]{0,31}$
//   interface name  ^[A-Za-z0-9_.-]{1,15}$
//   loop size       ^[1-9][0-9]*[MGT]$
// A device path has a check of its own (deviceFault).

bool loginChar(char c) { return chars::Lower(c) || chars::Digit(c) || c == '_' || c == '.' || c == '-'; }

// Linux keeps an interface name in 16 bytes with its closing NUL, so 15 is the longest that fits.
// An empty name is refused here, which Validate relies on for empty items of
// txqueuelen_interfaces.
bool validInterfaceName(std::string_view s) {
  return !s.empty() && s.size() <= 15 &&
         chars::All(s, [](char c) { return chars::Alnum(c) || c == '_' || c == '.' || c == '-'; });
}

// Splits the size into a first digit, a middle and a unit: "20G" gives '2', "0" and 'G'. A leading
// zero is refused, and so is a size without a unit, such as "20".
bool validLoopSize(std::string_view s) {
  // The length test has to come first: s[0] and s.back() need a character, and s.size() - 2 below
  // would wrap around for a shorter text.
  if (s.size() < 2 || s[0] < '1' || s[0] > '9') return false;
  const char unit = s.back();
  return (unit == 'M' || unit == 'G' || unit == 'T') && chars::All(s.substr(1, s.size() - 2), chars::Digit);
}

// A character that udev and device-mapper keep in a name, but that is not
// shown as written: controls and format characters (Cc, Cf: the
// bidirectional embeddings, overrides and isolates, zero width spaces, the
// byte order mark, the soft hyphen) and the line and paragraph separators.
// They show as nothing, break the line or reorder it, so the path a user
// reads (and confirms the wipe of) would not be the one that is wiped. The
// joiners (ZWNJ, ZWJ) only join or part letters, as the spelling of many
// scripts and emoji need, and the marks (LRM, RLM, ALM) place neutral
// characters where the tables of zrk show them already: names hold them.
bool hiddenInName(char32_t r) {
  // These five are themselves of category Cf, so they must be let through before the category is
  // looked up; after it they would be refused with the other format characters.
  switch (r) {
    case U'\u200C':
    case U'\u200D':
    case U'\u200E':
    case U'\u200F':
    case U'\u061C':
      return false;
    default:
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Why `s` names no file under /dev, or nothing. Steps wipe what a device
// field names (dd, wipefs, zpool), so the path must stay in /dev: "/dev/"
// and names joined by "/", none empty, "." or "..". A name holds what udev
// and device-mapper keep in the names they make (by-id, by-path, by-label,
// mapper: "pci-0000:00:1f.2-ata-1", "vg-lv", a label in any script): the ASCII of
// chars::DeviceName, valid UTF-8, and the escape \xHH they write for any
// other byte (a label with a space: "by-label/My\x20Disk"). A byte they
// escape is refused with its escape; a character they keep that is not
// shown as written, with the links that name the device in ASCII.
std::optional<std::string> deviceFault(std::string_view s) {
  // An empty path fails here too, so a caller with an optional device field has to test for empty
  // before it asks for a fault.
  if (!s.starts_with("/dev/")) return "it must start with /dev/";
  // Walks the names between the slashes, starting behind the five bytes of "/dev/". For
  // "/dev/disk/by-id/x" the names are "disk" (5 to 9), "by-id" (10 to 15) and "x".
  for (std::size_t at = 5;;) {
    // The last name has no slash behind it; find then returns npos and min turns that into the end
    // of the text.
    const std::size_t end = std::min(s.find('/', at), s.size());
    const std::string_view name = s.substr(at, end - at);
    // This refuses "/dev/" alone, a doubled slash and a slash at the end: in "/dev/sda/" the last
    // name starts at 9, which is also the end of the text.
    if (name.empty()) return "no name in it may be empty";
    if (name == "." || name == "..") return "no name in it may be \".\" or \"..\"";
    for (std::size_t i = 0; i < name.size(); ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      if (chars::DeviceName(name[i])) continue;
      // An escape takes four bytes, so the last of them, i + 3, must still lie inside this name. A
      // backslash that opens no complete escape falls through and is refused below as \x5c.
      if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && chars::Hex(name[i + 2]) &&
          chars::Hex(name[i + 3])) {
        // Steps to the last byte of the escape; the loop's own ++i then passes it. In "My\x20Disk"
        // i goes from 2 to 5, and the next byte looked at is the "D".
        i += 3;
        continue;
      }
      // An ASCII byte is its own character of width 1; the rest is decoded from this byte on,
      // within the name.
      const gostr::Rune r = byte < 0x80 ? gostr::Rune{byte, 1} : gostr::DecodeRune(name.substr(i));
      // An ASCII byte that gets here is neither a device name character nor an escape, for example
      // a space, reported as \x20. The error rune counts as a bad byte only with width 1: a U+FFFD
      // really written in the name takes three bytes and is not refused here.
      if (byte < 0x80 || (r.rune == gostr::kRuneError && r.width == 1))
        return fmt::format("it holds {}, which device names write as the escape \\x{:02x}",
                           gostr::Quote(name.substr(i, 1)), byte);
      if (hiddenInName(r.rune))
        return fmt::format(
            "it holds {}, a control or format character, which changes how the path is shown: name the device by "
            "its /dev/disk/by-id or /dev/disk/by-uuid path",
            gostr::Quote(name.substr(i, r.width)));
      // Skips the other bytes of the character, since the loop adds one itself. Without this its
      // continuation bytes would be decoded alone and refused as invalid.
      i += r.width - 1;
    }
    // The path is accepted only here, once the name that ends the text has passed the same checks
    // as those before it.
    if (end == s.size()) return std::nullopt;
    at = end + 1;
  }
}

// What a text of the inventory can hold, in bytes. A longer value is refused
// with its field, its length and its line before any check reads it; one
// that fits is judged, and its fault told, as before.
constexpr std::size_t kName = 253;     // a host name; login, interface and snap names too
// The longest text form of an IPv6 address is 45 bytes, so a range of two with its dash takes 91
// and leaves room for spaces around the dash.
constexpr std::size_t kAddress = 128;  // an address, a prefix, or a range of two addresses
constexpr std::size_t kPath = 4096;    // PATH_MAX
constexpr std::size_t kSize = 32;      // a size such as 20G

// Node names label every output line and go into preseeds: a control
// character (C0, DEL, or C1 in UTF-8) would forge lines or break them.
bool hasControl(std::string_view s) {
  // Works on bytes, not on decoded characters, so it also gives an answer for text that is not
  // valid UTF-8.
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, and the
    // test below would take it for a control character.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // UTF-8 writes U+0080 to U+009F as 0xc2 and a byte from 0x80 to 0x9f, so U+0085 is c2 85. A
    // higher second byte is a printable character or the soft hyphen and passes.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// The names of the fields, as messages name them; of a device field, also
// the key of its line in deviceLines. The decoder and Validate both spell
// them here, so that a device's fault always finds its line.
std::string nodeField(std::size_t node) { return fmt::format("nodes[{}]", node); }
std::string cephOSDField(std::size_t node) { return nodeField(node) + ".disks.ceph_osd"; }
std::string localPoolField(std::size_t node) { return nodeField(node) + ".disks.local_pool"; }
// Names one item of a list, counted from 0: the second local disk of the first node is
// "nodes[0].disks.local_pool[1]".
std::string itemField(std::string_view list, std::size_t i) { return fmt::format("{}[{}]", list, i); }
const std::string kLXDStorageDeviceField = "node.lxd_storage_device";
const std::string kOSDDiskField = "ceph.osd_disk";

// The line of a device field's fault, naming the line it was read from.
std::string deviceFaultLine(const std::map<std::string, int>& lines, const std::string& field, std::string_view path,
                            const std::string& why) {
  const auto line = lines.find(field);
  return fmt::format("{}{} {} is not a device path: {}",
                     line == lines.end() ? "" : fmt::format("line {}: ", line->second), field, gostr::Quote(path), why);
}

// Adds the fault of a device field, if any.
void checkDevice(std::vector<std::string>& faults, const std::map<std::string, int>& lines, const std::string& field,
                 std::string_view path) {
  // An empty path is a fault here as well. Callers that have their own message for a missing
  // device, or that allow one, must leave the empty case out.
  if (const auto why = deviceFault(path)) faults.push_back(deviceFaultLine(lines, field, path, *why));
}

// ---- strict YAML decoding -------------------------------------------------

using YNode = yaml::Node;

// Absent, or a null as the core schema reads it (~, null, nothing, !!null).
bool isNull(const YNode& n) {
  if (n.kind == YNode::Kind::Null) return true;
  if (n.kind != YNode::Kind::Scalar) return false;
  // A scalar that cannot be converted counts as not null, so it goes on to the decoding of its
  // field instead of being passed over as absent.
  auto v = yaml::ToJSON(n);
  return v && v->is_null();
}

// The line of a mapping's i-th key.
int keyLine(const YNode& map, std::size_t i) {
  // Falls back to the line of the value when the reader recorded no line for the key, so the
  // message still points near the right place.
  return i < map.keyLines.size() && map.keyLines[i] > 0 ? map.keyLines[i] : map.members[i].second.line;
}

// Decodes a node into a field; the key names it in messages.
struct Decoder {
  // Set by the first failure and not changed after it. Decoding carries on past a failure and
  // leaves fields half filled, so the Parse functions must look at this before they use the
  // inventory.
  std::optional<Error> err;

  void fail(const std::string& text) {
    if (!err) err = Error::New(text);
  }
  static std::string where(int line) { return fmt::format("line {}", line); }
  static std::string where(const YNode& n) { return where(n.line); }

  // Takes the text of a scalar without asking for its type, so an unquoted channel such as 5.21
  // stays text and does not become a number. A null leaves the field as it was, which is how
  // "ssh_user: ~" still gets the default user.
  void str(const YNode& n, std::string& out, std::string_view key) {
    if (isNull(n)) return;
    if (n.kind != YNode::Kind::Scalar)
      return fail(fmt::format("{}: cannot decode {} into text for {}", where(n), kind(n), key));
    out = n.text;
  }
  // A text of at most `limit` bytes; `name` is the field as the checks name it.
  void text(const YNode& n, std::string& out, std::string_view key, std::string_view name, std::size_t limit) {
    str(n, out, key);
    // The limit itself is allowed: a name of 253 bytes passes and one of 254 fails. The message
    // gives the length, not the value, so it stays short.
    if (out.size() > limit)
      fail(fmt::format("{}: {} is {} bytes long, more than the {} it can hold", where(n), name, out.size(), limit));
  }
  // Integers and switches are typed as the core schema reads them: a quoted
  // "7" is a text, "yes" is not a switch.
  void integer(const YNode& n, std::int64_t& out, std::string_view key) {
    // A null leaves the field at its initial value, which applyDefaults then replaces. A number
    // held as unsigned is refused further down rather than converted, since the field is signed.
    if (isNull(n)) return;
    if (n.kind == YNode::Kind::Scalar)
      if (auto v = yaml::ToJSON(n); v && v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<std::int64_t>();
        return;
      }
    fail(fmt::format("{}: cannot decode {} into an integer for {}", where(n), shown(scalarOr(n)), key));
  }
  void boolean(const YNode& n, bool& out, std::string_view key) {
    // A null changes nothing here, so a caller that has to tell "absent" from "false" must test
    // for null before the call.
    if (isNull(n)) return;
    if (n.kind == YNode::Kind::Scalar)
      if (auto v = yaml::ToJSON(n); v && v->is_boolean()) {
        out = v->get<bool>();
        return;
      }
    fail(fmt::format("{}: cannot decode {} into a switch for {}", where(n), shown(scalarOr(n)), key));
  }
  // `lines`, when given, takes the line of each item by its name.
  void texts(const YNode& n, std::vector<std::string>& out, std::string_view key, std::string_view name,
             std::size_t limit, std::map<std::string, int>* lines = nullptr) {
    if (isNull(n)) return;
    if (n.kind != YNode::Kind::Sequence)
      return fail(fmt::format("{}: cannot decode {} into a list for {}", where(n), kind(n), key));
    for (const auto& item : n.items) {
      std::string s;
      // The index is the number of items read so far, so the list has to be empty at the start for
      // the names to match those Validate builds.
      const std::string itemName = itemField(name, out.size());
      text(item, s, key, itemName, limit);
      if (lines) mark(*lines, itemName, item);
      // An item that is null or failed to decode is still added, as an empty text. This keeps the
      // indexes of later items in step with the file, and Validate refuses the empty item as a
      // device path or interface name.
      out.push_back(s);
    }
  }
  // A device path, whose line its check names.
  void device(const YNode& n, std::string& out, std::string_view key, const std::string& name,
              std::map<std::string, int>& lines) {
    text(n, out, key, name, kPath);
    // The line is recorded under the same name that Validate passes to checkDevice; with another
    // spelling the fault would lose its line.
    mark(lines, name, n);
  }
  static void mark(std::map<std::string, int>& lines, const std::string& name, const YNode& n) {
    if (n.line > 0) lines[name] = n.line;
  }
  // Calls fields(key, value) for every member; an unknown key is an error (the
  // reader has already refused a key given twice).
  void object(const YNode& n, std::string_view key, std::initializer_list<std::string_view> known,
              const std::function<void(const std::string&, const YNode&)>& fields) {
    // A section that is present but empty, such as a bare "ceph:", is treated like one that is
    // absent: its fields keep their values and the defaults or Validate deal with them.
    if (isNull(n)) return;
    if (n.kind != YNode::Kind::Mapping)
      return fail(fmt::format("{}: cannot decode {} into a record for {}", where(n), kind(n), key));
    for (std::size_t i = 0; i < n.members.size(); ++i) {
      const auto& [k, v] = n.members[i];
      // An unknown key is reported but does not end the loop; the members after it are still
      // decoded, although only the first error is kept.
      if (std::find(known.begin(), known.end(), k) == known.end()) {
        fail(fmt::format("{}: field {} not found in {}", where(keyLine(n, i)),
                         k.size() > kQuoted ? fmt::format("of {} bytes", k.size()) : k, key));
        continue;
      }
      // Only keys from the known list get here. The callbacks rely on it: their last else takes
      // the one key left over without testing its name, so a key added to a list also needs a
      // branch of its own, or it lands in another field.
      fields(k, v);
    }
  }
  // Describes a value of the wrong shape. The last case is a scalar where a list or record was
  // wanted: "nodes: abc" is reported as the quoted text.
  static std::string kind(const YNode& n) {
    if (n.kind == YNode::Kind::Sequence) return "a list";
    if (n.kind == YNode::Kind::Mapping) return "a mapping";
    return shown(scalarOr(n));
  }
  // A text an error quotes; one past kQuoted bytes by its length, so that
  // the error stays one readable line.
  static constexpr std::size_t kQuoted = 64;
  static std::string shown(std::string_view s) {
    return s.size() > kQuoted ? fmt::format("a text of {} bytes", s.size()) : gostr::Quote(s);
  }
  static std::string scalarOr(const YNode& n) { return n.kind == YNode::Kind::Scalar ? n.text : std::string(); }
};

// The first document of the text, or an error; the reader's own report of a
// syntax error is the message.
Expected<YNode> firstDocument(std::string_view text) {
  auto doc = yaml::Parse(text);
  if (!doc) {
    if (const auto* syntax = doc.error().Find<yaml::SyntaxError>()) return Fail(syntax->detail);
    return Fail(doc.error());
  }
  // An empty text and a document that is just null both stop here, so the decoders below are not
  // handed a null root, which they would take for an inventory with every field absent.
  if (!*doc || isNull(**doc)) return Fail("EOF");
  return std::move(**doc);
}

// Shared by both inventories, which is why the field name in the length message is written out in
// full here.
void decodeCorvane(Decoder& d, const YNode& n, Corvane& c) {
  d.object(n, "corvane", {"settings_template", "dev_mode"}, [&](const std::string& k, const YNode& v) {
    if (k == "settings_template")
      d.text(v, c.SettingsTemplate, k, "corvane.settings_template", kPath);
    else
      d.boolean(v, c.DevMode, k);
  });
}

// The key is the name of the snap and completes the field name, as in "snaps.microceph.channel". A
// snap given as null keeps an empty channel, which Validate refuses.
void decodeSnap(Decoder& d, const YNode& n, std::string_view key, Snap& s) {
  d.object(n, key, {"channel"}, [&](const std::string& k, const YNode& v) {
    d.text(v, s.Channel, k, fmt::format("snaps.{}.channel", key), kName);
  });
}

// The nested calls follow the nesting of the YAML, and each value goes straight into inv, so the
// order of keys in the file does not matter. The callbacks hold references to locals such as node
// and label; that works because object runs them before it returns.
void decodeInventory(Decoder& d, const YNode& root, Inventory& inv) {
  d.object(
      root, "inventory", {"ssh_user", "lxd_api_vip", "nodes", "networks", "snaps", "ceph", "host_tuning", "corvane"},
      [&](const std::string& k, const YNode& v) {
        if (k == "ssh_user")
          d.text(v, inv.SSHUser, k, k, kName);
        else if (k == "lxd_api_vip")
          d.text(v, inv.LXDAPIVIP, k, k, kAddress);
        else if (k == "nodes") {
          // This leaves only the callback for "nodes"; the other keys of the inventory are still
          // decoded. The empty list is then refused by Validate, which wants three nodes.
          if (isNull(v)) return;
          if (v.kind != YNode::Kind::Sequence)
            return d.fail(
                fmt::format("{}: cannot decode {} into a list for nodes", Decoder::where(v), Decoder::kind(v)));
          for (const auto& item : v.items) {
            Node node;
            // The index is taken before the node is added, so the first node is nodes[0], as in
            // Validate. A null item is added too, as an empty node, which keeps the numbering and
            // lets Validate list what it lacks.
            const std::size_t index = inv.Nodes.size();
            const std::string label = nodeField(index);
            d.object(item, "nodes",
                     {"name", "management_address", "ceph_public_address", "ovn_uplink_interface", "disks"},
                     [&](const std::string& nk, const YNode& nv) {
                       const std::string name = label + "." + nk;
                       if (nk == "name")
                         d.text(nv, node.Name, nk, name, kName);
                       else if (nk == "management_address")
                         d.text(nv, node.ManagementAddress, nk, name, kAddress);
                       else if (nk == "ceph_public_address")
                         d.text(nv, node.CephPublicAddress, nk, name, kAddress);
                       else if (nk == "ovn_uplink_interface")
                         d.text(nv, node.OVNUplinkInterface, nk, name, kName);
                       else
                         d.object(nv, "disks", {"ceph_osd", "local_pool"}, [&](const std::string& dk, const YNode& dv) {
                           // Device fields take their names from the shared helpers instead of the
                           // name built above, because these names are also keys in deviceLines.
                           if (dk == "ceph_osd")
                             d.device(dv, node.Disks.CephOSD, dk, cephOSDField(index), inv.deviceLines);
                           else
                             d.texts(dv, node.Disks.LocalPool, dk, localPoolField(index), kPath, &inv.deviceLines);
                         });
                     });
            inv.Nodes.push_back(std::move(node));
          }
        } else if (k == "networks") {
          auto& n = inv.Networks;
          d.object(v, "networks", {"management", "ceph_public", "ceph_replication", "ovn_uplink", "ovn_overlay"},
                   [&](const std::string& nk, const YNode& nv) {
                     auto name = [&](const std::string& f) { return "networks." + nk + "." + f; };
                     if (nk == "management")
                       d.object(nv, nk, {"cidr", "vrrp_router_id"}, [&](const std::string& f, const YNode& fv) {
                         if (f == "cidr")
                           d.text(fv, n.Management.CIDR, f, name(f), kAddress);
                         else
                           d.integer(fv, n.Management.VRRPRouterID, f);
                       });
                     else if (nk == "ceph_public")
                       d.object(nv, nk, {"cidr"}, [&](const std::string& f, const YNode& fv) {
                         d.text(fv, n.CephPublic.CIDR, f, name(f), kAddress);
                       });
                     else if (nk == "ceph_replication")
                       d.object(nv, nk, {"cidr"}, [&](const std::string& f, const YNode& fv) {
                         d.text(fv, n.CephReplication.CIDR, f, name(f), kAddress);
                       });
                     else if (nk == "ovn_uplink")
                       d.object(nv, nk, {"gateway", "ovn_ranges", "dnat_host_range", "kubernetes_api_address"},
                                [&](const std::string& f, const YNode& fv) {
                                  auto& u = n.OVNUplink;
                                  // The conditional picks the field itself, not a copy, so text
                                  // writes into the inventory. The last arm is
                                  // kubernetes_api_address.
                                  d.text(fv,
                                         f == "gateway"           ? u.Gateway
                                         : f == "ovn_ranges"      ? u.OVNRanges
                                         : f == "dnat_host_range" ? u.DNATHostRange
                                                                  : u.KubernetesAPIAddress,
                                         f, name(f), kAddress);
                                });
                     else
                       d.object(nv, nk, {"gateway", "kubernetes_api_address"},
                                [&](const std::string& f, const YNode& fv) {
                                  d.text(fv, f == "gateway" ? n.OVNOverlay.Gateway : n.OVNOverlay.KubernetesAPIAddress,
                                         f, name(f), kAddress);
                                });
                   });
        } else if (k == "snaps") {
          d.object(v, "snaps", {"lxd", "microovn", "microceph", "microcloud"},
                   [&](const std::string& sk, const YNode& sv) {
                     // Only lxd has a version_prefix beside its channel, so it is decoded here;
                     // the other three snaps share decodeSnap, which refuses that key.
                     if (sk == "lxd")
                       d.object(sv, sk, {"channel", "version_prefix"}, [&](const std::string& f, const YNode& fv) {
                         d.text(fv, f == "channel" ? inv.Snaps.LXD.Channel : inv.Snaps.LXD.VersionPrefix, f,
                                "snaps.lxd." + f, kName);
                       });
                     else
                       decodeSnap(d, sv, sk,
                                  sk == "microovn"    ? inv.Snaps.MicroOVN
                                  : sk == "microceph" ? inv.Snaps.MicroCeph
                                                      : inv.Snaps.MicroCloud);
                   });
        } else if (k == "ceph") {
          d.object(v, "ceph", {"dashboard"},
                   [&](const std::string& f, const YNode& fv) { d.boolean(fv, inv.Ceph.Dashboard, f); });
        } else if (k == "host_tuning") {
          d.object(v, "host_tuning", {"txqueuelen_interfaces", "zfs_arc_max_gib", "gpu_passthrough"},
                   [&](const std::string& f, const YNode& fv) {
                     if (f == "txqueuelen_interfaces")
                       d.texts(fv, inv.Tuning.TxQueueLenInterfaces, f, "host_tuning." + f, kName);
                     else if (f == "zfs_arc_max_gib")
                       d.integer(fv, inv.Tuning.ZFSARCMaxGiB, f);
                     else if (!isNull(fv)) {
                       // GPUPassthrough is optional so that an explicit false differs from an
                       // absent key. The value goes through a plain bool because boolean writes to
                       // one, and the null test around it keeps an empty key unset, so it later
                       // defaults to true.
                       bool b = false;
                       d.boolean(fv, b, f);
                       inv.Tuning.GPUPassthrough = b;
                     }
                   });
        } else {
          decodeCorvane(d, v, inv.Corvane);
        }
      });
}

// Works like decodeInventory, but for one host: node is a record instead of a list, and ceph takes
// either a disk or the size of a loop file.
void decodeSingleNode(Decoder& d, const YNode& root, SingleNodeInventory& inv) {
  d.object(root, "inventory", {"ssh_user", "node", "ceph", "snaps", "corvane"},
           [&](const std::string& k, const YNode& v) {
             if (k == "ssh_user")
               d.text(v, inv.SSHUser, k, k, kName);
             else if (k == "node")
               d.object(v, k, {"name", "address", "lxd_storage_device"}, [&](const std::string& f, const YNode& fv) {
                 if (f == "name")
                   d.text(fv, inv.Node.Name, f, "node.name", kName);
                 else if (f == "address")
                   d.text(fv, inv.Node.Address, f, "node.address", kAddress);
                 else
                   d.device(fv, inv.Node.LXDStorageDevice, f, kLXDStorageDeviceField, inv.deviceLines);
               });
             else if (k == "ceph")
               d.object(v, k, {"osd_disk", "osd_loop_size", "dashboard"}, [&](const std::string& f, const YNode& fv) {
                 if (f == "dashboard")
                   d.boolean(fv, inv.Ceph.Dashboard, f);
                 else if (f == "osd_disk")
                   d.device(fv, inv.Ceph.OSDDisk, f, kOSDDiskField, inv.deviceLines);
                 else
                   d.text(fv, inv.Ceph.OSDLoopSize, f, "ceph.osd_loop_size", kSize);
               });
             else if (k == "snaps")
               d.object(v, k, {"lxd", "microceph"}, [&](const std::string& f, const YNode& fv) {
                 // Both snaps take just a channel here, so a version_prefix under lxd is an
                 // unknown key in this inventory, unlike in the MicroCloud one.
                 decodeSnap(d, fv, f, f == "lxd" ? inv.Snaps.LXD : inv.Snaps.MicroCeph);
               });
             else
               decodeCorvane(d, v, inv.Corvane);
           });
}

}  // namespace

Expected<std::string> readTextFile(const std::string& path, const Context& ctx) {
  return file::ReadUserFile(ctx, path);
}

namespace {

Expected<std::string> absoluteDir(const std::string& path) {
  std::error_code ec;
  // The overload with an error code reports a failure as a value instead of throwing. A relative
  // path is taken from the current directory: "site/inv.yaml" read in /work gives "/work/site".
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return Fail(ec.message());
  return abs.parent_path().string();
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out = "invalid inventory:";
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// An absent template stays empty. A relative one is joined to dir and tidied as text, without
// following links: "../t.yaml" under "/etc/site" becomes "/etc/t.yaml".
std::string resolveTemplate(const std::string& dir, const std::string& p) {
  if (p.empty()) return "";
  // The directory is empty for an inventory that was parsed from text and not loaded from a file;
  // the path is then returned as given.
  if (p.starts_with("/") || dir.empty()) return p;
  return (std::filesystem::path(dir) / p).lexically_normal().string();
}

}  // namespace

// ---- addresses ------------------------------------------------------------

std::string Addr::Text() const {
  // The buffer has the size of the longest IPv6 text, so it serves both families. An IPv4 address
  // uses the first four bytes. The output is the short lower-case form: "2001:DB8:0::1" comes out
  // as "2001:db8::1".
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::string Prefix::Text() const { return fmt::format("{}/{}", addr.Text(), bits); }

Addr Prefix::Masked() const {
  Addr m = addr;
  const int width = addr.v6 ? 128 : 32;
  for (int i = bits; i < width; ++i) m.bytes[i / 8] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
  return m;
}

bool Prefix::Contains(const Addr& a) const {
  // The families must match before anything is masked, since the same number of bits covers a
  // different share of an IPv4 and an IPv6 address.
  if (a.v6 != addr.v6) return false;
  Prefix other{a, bits};
  return other.Masked() == Masked();
}

Expected<Addr> ParseAddr(std::string_view text) {
  // A copy is needed because inet_pton wants a closing NUL, which a string_view does not promise.
  const std::string s(text);
  if (s.empty()) return Fail("ParseAddr(\"\"): unable to parse IP");
  if (s.find('%') != std::string::npos)
    return Failf("ParseAddr({}): zone identifiers are not allowed", gostr::Quote(s));
  Addr a;
  if (s.find(':') != std::string::npos) {
    a.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1)
      return Failf("ParseAddr({}): unable to parse IP", gostr::Quote(s));
    return a;
  }
  // inet_pton takes only the strict dotted quad; leading zeros are refused
  // as well, since other tools would read them as octal.
  std::size_t start = 0;
  // The first three numbers end at a dot and the fourth at the end of the text. A fifth number
  // therefore ends up inside the fourth: "1.2.3.4.5" leaves "4.5", which fails on its dot.
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? s.find('.', start) : s.size();
    if (end == std::string::npos) return Failf("ParseAddr({}): unable to parse IP", gostr::Quote(s));
    std::string_view oct(s.data() + start, end - start);
    // A lone "0" is fine, but "010" is not. With at most three digits v stays at 999 or less, so
    // the sum below cannot overflow.
    if (oct.empty() || oct.size() > 3 || (oct.size() > 1 && oct[0] == '0'))
      return Failf("ParseAddr({}): unable to parse IP", gostr::Quote(s));
    int v = 0;
    for (char c : oct) {
      if (c < '0' || c > '9') return Failf("ParseAddr({}): unable to parse IP", gostr::Quote(s));
      v = v * 10 + (c - '0');
    }
    if (v > 255) return Failf("ParseAddr({}): IPv4 field has value >255", gostr::Quote(s));
    a.bytes[part] = static_cast<std::uint8_t>(v);
    start = end + 1;
  }
  return a;
}

Expected<Prefix> ParsePrefix(std::string_view text) {
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return Failf("netip.ParsePrefix({}): no '/'", gostr::Quote(text));
  auto a = ParseAddr(text.substr(0, slash));
  if (!a) return Failf("netip.ParsePrefix({}): {}", gostr::Quote(text), a.error().Text());
  auto bitsText = text.substr(slash + 1);
  int bits = 0;
  bool ok = !bitsText.empty() && bitsText.size() <= 3 && !(bitsText.size() > 1 && bitsText[0] == '0');
  for (char c : bitsText) {
    if (c < '0' || c > '9')
      ok = false;
    else
      bits = bits * 10 + (c - '0');
  }
  // The length may be at most that of the address family, so "/64" is good behind an IPv6 address
  // and refused behind an IPv4 one. A leading zero as in "/08" is refused too.
  if (!ok || bits > (a->v6 ? 128 : 32))
    return Failf("netip.ParsePrefix({}): bad bits after slash: {}", gostr::Quote(text), gostr::Quote(bitsText));
  // The address keeps its host bits; code that needs the network address calls Masked.
  return Prefix{*a, bits};
}

Expected<std::pair<Addr, Addr>> parseAddrRange(std::string_view text) {
  // Takes exactly one range. Addresses contain no dash, so the first one parts the two; in a list
  // such as "a-b,c-d" the second part would be "b,c-d", which is no address. Spaces around the
  // dash are allowed.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return Failf("want \"first-last\" addresses, got {}", gostr::Quote(text));
  auto first = ParseAddr(TrimSpace(text.substr(0, dash)));
  if (!first) return Fail(first.error());
  auto last = ParseAddr(TrimSpace(text.substr(dash + 1)));
  if (!last) return Fail(last.error());
  // Equal ends pass, so a range may hold a single address. Addresses of two families have no order
  // that makes sense as a range and are refused together with a reversed one.
  if (first->v6 != last->v6 || *last < *first) return Failf("{} comes before {}", last->Text(), first->Text());
  return std::pair{*first, *last};
}

// The first character must be a lower-case letter or an underscore, so an accepted name does not
// begin with a dash and cannot be read as an option on a command line.
bool ValidLoginName(std::string_view s) {
  return !s.empty() && s.size() <= 32 && (chars::Lower(s[0]) || s[0] == '_') && chars::All(s.substr(1), loginChar);
}

namespace {

// The user given on the command line, which replaces the inventory's.
Status checkSSHUser(const std::string& user) {
  // The length is tested before the pattern, so that a very long name is reported by its size and
  // not quoted in full.
  if (user.size() > kName)
    return Failf("invalid SSH user: {} bytes long, more than the {} it can hold", user.size(), kName);
  if (!ValidLoginName(user)) return Failf("invalid SSH user {}", gostr::Quote(user));
  return {};
}

}  // namespace

// ---- MicroCloud inventory -------------------------------------------------

void Inventory::applyDefaults() {
  // Each default fills a field that is still empty or 0 after decoding. A 0 written in the file
  // cannot be told from an absent key: "vrrp_router_id: 0" becomes 41.
  if (SSHUser.empty()) SSHUser = "ubuntu";
  if (Networks.Management.VRRPRouterID == 0) Networks.Management.VRRPRouterID = 41;
  // The default list stands in only when no interface was given; a list in the inventory replaces
  // it and is not merged with it.
  if (Tuning.TxQueueLenInterfaces.empty()) Tuning.TxQueueLenInterfaces = {"enp4s0", "enp5s0", "enp6s0", "enp7s0"};
  if (Tuning.ZFSARCMaxGiB == 0) Tuning.ZFSARCMaxGiB = 4;
  // Tests whether a value is present, not what it is, so "gpu_passthrough: false" stays false.
  if (!Tuning.GPUPassthrough) Tuning.GPUPassthrough = true;
}

// Expects applyDefaults to have run: an empty ssh_user or a router ID of 0 is a fault here. The
// checks go on after a fault, so the user sees them in one pass.
Status Inventory::Validate() const {
  std::vector<std::string> lines;
  auto add = [&](std::string l) { lines.push_back(std::move(l)); };

  if (!ValidLoginName(SSHUser)) add(fmt::format("ssh_user {} is not a valid login name", gostr::Quote(SSHUser)));
  if (Nodes.size() < 3) add(fmt::format("nodes: MicroCloud needs at least 3, got {}", Nodes.size()));

  // This prefix and cephPub are kept for the membership checks further down. Those are skipped
  // when the prefix did not parse, so one bad CIDR does not add a second fault for each address.
  auto mgmt = ParsePrefix(Networks.Management.CIDR);
  if (!mgmt) add("networks.management.cidr: " + mgmt.error().Text());
  auto cephPub = ParsePrefix(Networks.CephPublic.CIDR);
  if (!cephPub) add("networks.ceph_public.cidr: " + cephPub.error().Text());
  if (auto p = ParsePrefix(Networks.CephReplication.CIDR); !p)
    add("networks.ceph_replication.cidr: " + p.error().Text());
  if (auto p = ParsePrefix(Networks.OVNUplink.Gateway); !p)
    add("networks.ovn_uplink.gateway: want CIDR form like 192.168.8.1/24: " + p.error().Text());
  if (auto r = parseAddrRange(Networks.OVNUplink.OVNRanges); !r)
    add("networks.ovn_uplink.ovn_ranges: " + r.error().Text());
  // The range is optional, but DNATOctets fails on an empty text, so the empty case has to be left
  // out first.
  if (!Networks.OVNUplink.DNATHostRange.empty())
    if (auto o = DNATOctets(); !o) add("networks.ovn_uplink.dnat_host_range: " + o.error().Text());
  if (auto p = ParsePrefix(Networks.OVNOverlay.Gateway); !p)
    add("networks.ovn_overlay.gateway: want CIDR form like 10.234.20.1/24: " + p.error().Text());
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{
                                "networks.ovn_uplink.kubernetes_api_address", &Networks.OVNUplink.KubernetesAPIAddress},
                            {"networks.ovn_overlay.kubernetes_api_address", &Networks.OVNOverlay.KubernetesAPIAddress}})
    if (!value->empty())
      if (auto a = ParseAddr(*value); !a) add(fmt::format("{}: {}", key, a.error().Text()));
  // VRRP carries the router ID in one byte and does not use 0. The field is a 64-bit integer, so
  // negative and larger numbers reach this test unchanged.
  if (Networks.Management.VRRPRouterID < 1 || Networks.Management.VRRPRouterID > 255)
    add(fmt::format("networks.management.vrrp_router_id {} is outside 1-255", Networks.Management.VRRPRouterID));

  if (auto vip = ParseAddr(LXDAPIVIP); !vip)
    add("lxd_api_vip: " + vip.error().Text());
  else if (mgmt && !mgmt->Contains(*vip))
    add(fmt::format("lxd_api_vip {} is outside networks.management.cidr {}", LXDAPIVIP, Networks.Management.CIDR));

  std::vector<std::string> seen;
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    const Node& n = Nodes[i];
    const std::string label = nodeField(i);
    if (n.Name.empty())
      add(label + ".name is required");
    else if (hasControl(n.Name))
      add(fmt::format("{}.name {} holds a control character", label, gostr::Quote(n.Name)));
    else if (std::find(seen.begin(), seen.end(), n.Name) != seen.end())
      add(fmt::format("{}.name {} is repeated", label, gostr::Quote(n.Name)));
    // Empty names are not remembered, so two nodes without a name are each reported as lacking one
    // and not as repeats. Of nodes that share a name, the first is accepted and the later ones are
    // reported.
    if (!n.Name.empty()) seen.push_back(n.Name);
    if (auto a = ParseAddr(n.ManagementAddress); !a)
      add(label + ".management_address: " + a.error().Text());
    else if (mgmt && !mgmt->Contains(*a))
      add(fmt::format("{}.management_address {} is outside networks.management.cidr", label, n.ManagementAddress));
    if (auto a = ParseAddr(n.CephPublicAddress); !a)
      add(label + ".ceph_public_address: " + a.error().Text());
    else if (cephPub && !cephPub->Contains(*a))
      add(fmt::format("{}.ceph_public_address {} is outside networks.ceph_public.cidr", label, n.CephPublicAddress));
    if (n.OVNUplinkInterface.empty()) add(label + ".ovn_uplink_interface is required");
    if (n.Disks.CephOSD.empty()) add(cephOSDField(i) + " is required");
    if (n.Disks.LocalPool.empty()) add(localPoolField(i) + " needs at least one device");
    // A missing disk has its own message above; without this test it would also be reported as a
    // path that does not start with /dev/.
    if (!n.Disks.CephOSD.empty()) checkDevice(lines, deviceLines, cephOSDField(i), n.Disks.CephOSD);
    for (std::size_t j = 0; j < n.Disks.LocalPool.size(); ++j)
      checkDevice(lines, deviceLines, itemField(localPoolField(i), j), n.Disks.LocalPool[j]);
  }

  std::vector<std::string> ifaces = Tuning.TxQueueLenInterfaces;
  // An empty uplink interface was reported with its node above and is left out here. An empty name
  // in the tuning list is not skipped and fails the check below.
  for (const auto& n : Nodes)
    if (!n.OVNUplinkInterface.empty()) ifaces.push_back(n.OVNUplinkInterface);
  for (const auto& name : ifaces)
    if (!validInterfaceName(name))
      add(fmt::format("interface name {} is not a valid Linux interface name", gostr::Quote(name)));
  // After applyDefaults a 0 has already become 4, so what this catches in a parsed inventory is a
  // negative number.
  if (Tuning.ZFSARCMaxGiB < 1)
    add(fmt::format("host_tuning.zfs_arc_max_gib {} must be at least 1", Tuning.ZFSARCMaxGiB));

  if (Snaps.LXD.Channel.empty() || Snaps.MicroOVN.Channel.empty() || Snaps.MicroCeph.Channel.empty() ||
      Snaps.MicroCloud.Channel.empty())
    add("snaps: lxd, microovn, microceph and microcloud each need a channel");

  if (lines.empty()) return {};
  return Fail(joinLines(lines));
}

// Gives each address one spelling, so that later uses do not depend on how the user wrote it:
// "FD00:0:0::1/64" becomes "fd00::1/64". A value that does not parse is left alone; after Validate
// this concerns only optional fields that are empty.
void Inventory::canonicalize() {
  auto addr = [](std::string& s) {
    if (auto a = ParseAddr(s)) s = a->Text();
  };
  auto prefix = [](std::string& s) {
    if (auto p = ParsePrefix(s)) s = p->Text();
  };
  addr(LXDAPIVIP);
  prefix(Networks.Management.CIDR);
  prefix(Networks.CephPublic.CIDR);
  prefix(Networks.CephReplication.CIDR);
  prefix(Networks.OVNUplink.Gateway);
  prefix(Networks.OVNOverlay.Gateway);
  if (auto r = parseAddrRange(Networks.OVNUplink.OVNRanges))
    Networks.OVNUplink.OVNRanges = r->first.Text() + "-" + r->second.Text();
  // The numbers are written back in plain decimal, so "010-020" becomes "10-20".
  if (auto o = DNATOctets(); o && !Networks.OVNUplink.DNATHostRange.empty())
    Networks.OVNUplink.DNATHostRange = fmt::format("{}-{}", o->first, o->second);
  if (!Networks.OVNUplink.KubernetesAPIAddress.empty()) addr(Networks.OVNUplink.KubernetesAPIAddress);
  if (!Networks.OVNOverlay.KubernetesAPIAddress.empty()) addr(Networks.OVNOverlay.KubernetesAPIAddress);
  for (auto& n : Nodes) {
    addr(n.ManagementAddress);
    addr(n.CephPublicAddress);
  }
}

Status Inventory::SetSSHUser(const std::string& user) {
  // A refused name leaves the current user in place. The same login rule as in Validate is applied
  // here, because the inventory is not validated again after the change.
  if (auto s = checkSSHUser(user); !s) return s;
  SSHUser = user;
  return {};
}

std::string Inventory::CephPublicNetworks() const { return Networks.CephPublic.CIDR + "," + Networks.Management.CIDR; }

std::string Inventory::SettingsTemplatePath() const { return resolveTemplate(dir, Corvane.SettingsTemplate); }

// Reads two decimal numbers with a dash between them. For "200-254" the first call of number stops
// at index 3, the dash is skipped, and the second call reads 254.
Expected<std::pair<int, int>> Inventory::DNATOctets() const {
  const std::string& s = Networks.OVNUplink.DNATHostRange;
  long first = 0, last = 0;
  std::size_t i = 0;
  // Reads one number at i and moves i behind it, so the calls must be made in the order of the
  // text.
  auto number = [&](long& out) {
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Nothing read, or a sign with no digit behind it, is not a number.
    if (i == start || (i == start + 1 && !std::isdigit(static_cast<unsigned char>(s[start])))) return false;
    try {
      // std::stol throws when the digits do not fit into a long; the catch turns that into an
      // ordinary parse failure.
      out = std::stol(s.substr(start, i - start));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };
  bool ok = number(first);
  if (ok && (i >= s.size() || s[i] != '-')) ok = false;
  if (ok) {
    ++i;
    ok = number(last);
  }
  if (!ok) return Fail("want \"first-last\" octets like 200-254: expected integer");
  // A sign is accepted while reading, so negative numbers are stopped here: "-5-10" gives -5 and
  // 10 and is out of range. One octet as both ends, such as "200-200", is allowed.
  if (first < 1 || first > last || last > 254) return Failf("octets {}-{} out of order or outside 1-254", first, last);
  return std::pair{static_cast<int>(first), static_cast<int>(last)};
}

Expected<Inventory> ParseInventory(std::string_view yaml) {
  auto doc = firstDocument(yaml);
  if (!doc) return WrapFail("parsing", doc.error());
  Inventory inv;
  Decoder d;
  decodeInventory(d, *doc, inv);
  // This must come before the defaults and checks: after a failed decode, fields are missing that
  // the file may well contain, and Validate would report them as absent.
  if (d.err) return WrapFail("parsing", *d.err);
  inv.applyDefaults();
  if (auto s = inv.Validate(); !s) return Fail(s.error());
  // Runs after Validate, so the messages quote addresses as the user wrote them.
  inv.canonicalize();
  return inv;
}

Expected<Inventory> LoadInventory(const std::string& path, const Context& ctx) {
  auto text = readTextFile(path, ctx);
  if (!text) return WrapFail("reading inventory", text.error());
  auto inv = ParseInventory(*text);
  if (!inv) return WrapFail("inventory " + path, inv.error());
  // The directory is made absolute at load time, so a relative settings_template is found beside
  // the inventory, whatever the current directory is when the path is used.
  auto dir = absoluteDir(path);
  if (!dir) return Fail(dir.error());
  inv->dir = *dir;
  return inv;
}

// ---- single-node inventory ------------------------------------------------

Status SingleNodeInventory::Validate() const {
  std::vector<std::string> lines;
  auto add = [&](std::string l) { lines.push_back(std::move(l)); };
  if (!ValidLoginName(SSHUser)) add(fmt::format("ssh_user {} is not a valid login name", gostr::Quote(SSHUser)));
  if (Node.Name.empty())
    add("node.name is required");
  else if (hasControl(Node.Name))
    add(fmt::format("node.name {} holds a control character", gostr::Quote(Node.Name)));
  if (auto a = ParseAddr(Node.Address); !a) add("node.address: " + a.error().Text());
  // An empty device fails this check, which makes lxd_storage_device a required field without a
  // message of its own.
  checkDevice(lines, deviceLines, kLXDStorageDeviceField, Node.LXDStorageDevice);
  // Worked out ahead of the chain below, which both tests and prints it. An empty osd_disk is no
  // fault, because a loop file can take its place.
  const auto osdFault = Ceph.OSDDisk.empty() ? std::nullopt : deviceFault(Ceph.OSDDisk);
  // The tests on the OSD form one chain, so at most one of them is reported: with both fields set,
  // neither value is judged further.
  if (!Ceph.OSDDisk.empty() && !Ceph.OSDLoopSize.empty())
    add("ceph: set osd_disk or osd_loop_size, not both");
  else if (osdFault)
    add(deviceFaultLine(deviceLines, kOSDDiskField, Ceph.OSDDisk, *osdFault));
  else if (!Ceph.OSDDisk.empty() && Ceph.OSDDisk == Node.LXDStorageDevice)
    add("ceph.osd_disk is the same device as node.lxd_storage_device");
  else if (!Ceph.OSDLoopSize.empty() && !validLoopSize(Ceph.OSDLoopSize))
    add(fmt::format("ceph.osd_loop_size {}: want a size like 20G", gostr::Quote(Ceph.OSDLoopSize)));
  if (Snaps.LXD.Channel.empty() || Snaps.MicroCeph.Channel.empty()) add("snaps: lxd and microceph each need a channel");
  if (lines.empty()) return {};
  return Fail(joinLines(lines));
}

Status SingleNodeInventory::SetSSHUser(const std::string& user) {
  if (auto s = checkSSHUser(user); !s) return s;
  SSHUser = user;
  return {};
}

// Presents the single host as a Node, so that functions written for cluster nodes can take it. The
// Ceph address, the uplink interface and the local pool stay empty, and so does CephOSD when the
// OSD lives in a loop file. The type is qualified because the member Node hides its name here.
microcloud::Node SingleNodeInventory::HostNode() const {
  microcloud::Node n;
  n.Name = Node.Name;
  n.ManagementAddress = Node.Address;
  n.Disks.CephOSD = Ceph.OSDDisk;
  return n;
}

std::string SingleNodeInventory::SettingsTemplatePath() const { return resolveTemplate(dir, Corvane.SettingsTemplate); }

Expected<SingleNodeInventory> ParseSingleNodeInventory(std::string_view yaml) {
  auto doc = firstDocument(yaml);
  if (!doc) return WrapFail("parsing", doc.error());
  SingleNodeInventory inv;
  Decoder d;
  decodeSingleNode(d, *doc, inv);
  if (d.err) return WrapFail("parsing", *d.err);
  if (inv.SSHUser.empty()) inv.SSHUser = "ubuntu";
  // The loop size is filled in only when neither field was given. Set beside a chosen osd_disk, it
  // would make Validate refuse the inventory for having both.
  if (inv.Ceph.OSDDisk.empty() && inv.Ceph.OSDLoopSize.empty()) inv.Ceph.OSDLoopSize = "20G";
  if (auto s = inv.Validate(); !s) return Fail(s.error());
  // The address is the one field here with more than one spelling. Validate has just parsed it, so
  // the test holds for an inventory that gets this far.
  if (auto a = ParseAddr(inv.Node.Address)) inv.Node.Address = a->Text();
  return inv;
}

Expected<SingleNodeInventory> LoadSingleNodeInventory(const std::string& path, const Context& ctx) {
  auto text = readTextFile(path, ctx);
  if (!text) return WrapFail("reading inventory", text.error());
  auto inv = ParseSingleNodeInventory(*text);
  if (!inv) return WrapFail("inventory " + path, inv.error());
  auto dir = absoluteDir(path);
  if (!dir) return Fail(dir.error());
  // Set only after parsing, since ParseSingleNodeInventory knows the text but not where it came
  // from; SettingsTemplatePath reads it later.
  inv->dir = *dir;
  return inv;
}

}  // namespace zrk::microcloud
