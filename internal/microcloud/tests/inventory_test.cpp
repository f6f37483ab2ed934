/*
 * Pins what the inventory parsers and validators accept, what they fill in, and the exact wording
 * of their refusals. Most tests edit one piece of a valid YAML fixture, parse the result and
 * compare either a field or the whole error text. Two stages show in those texts: faults of form,
 * type or length start with "parsing: ", while faults of content are gathered under "invalid
 * inventory:", one indented line apiece. Values that YAML cannot carry, or that have no source
 * line, are set on a parsed inventory, which is then validated directly. Expected line numbers
 * count from the first line of the fixture.
 */
#include "internal/microcloud/inventory.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "internal/microcloud/tests/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::microcloud {
namespace {

using testdata::kMicrocloud;
using testdata::kSingleNode;
using testdata::with;

// The faults of a device path with a character that no device name holds
// as written: an ASCII byte outside their set, or a byte of no UTF-8, is
// written as its escape; a control or format character is not shown as
// written, so the device is named by another of its links.
std::string escapedFault(const std::string& quoted, const std::string& escape) {
  // Both arguments arrive ready for display: for a blank, quoted is the blank between double
  // quotes and escape is \x20, so the fault ends in "write as the escape \x20".
  return "it holds " + quoted + ", which device names write as the escape " + escape;
}
// Takes no escape, unlike the helper above: the advice is to choose another link to the same
// device, not to respell this one.
std::string hiddenFault(const std::string& quoted) {
  return "it holds " + quoted +
         ", a control or format character, which changes how the path is shown: name the device by its "
         "/dev/disk/by-id or /dev/disk/by-uuid path";
}

// Folds success and failure into one string, so a table can compare with a single EXPECT_EQ. A
// text that parses unexpectedly shows up as "(valid)" in the failure output, and error() is not
// called on a result that holds a value.
std::string errorOf(const std::string& yaml) {
  auto inv = ParseInventory(yaml);
  return inv ? std::string("(valid)") : inv.error().Text();
}

// Shows that the fixture itself passes, which the other tests rely on when they blame a refusal on
// their own edit.
TEST(Inventory, FixtureIsValidAndCanonical) {
  auto inv = ParseInventory(with(kMicrocloud, "10.0.0.100", "10.0.0.0100"));
  ASSERT_FALSE(inv);  // leading zeros are refused, not read as octal
  // Replaces a text by itself, so this parses the unchanged fixture.
  inv = ParseInventory(with(kMicrocloud, "lxd_api_vip: 10.0.0.100", "lxd_api_vip: 10.0.0.100"));
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->Networks.Management.VRRPRouterID, 7);
  // The Ceph public network comes first and the management network is joined to it with a comma
  // and no blank.
  EXPECT_EQ(inv->CephPublicNetworks(), "10.1.0.0/24,10.0.0.0/24");
  EXPECT_EQ(inv->Anchor().Name, "mc1");
  EXPECT_EQ(inv->SettingsTemplatePath(), "settings.yaml");  // parsed from memory: no directory
}

// Moves the management network to IPv6 and expects the stored values in short, lower-case form,
// whatever spelling the YAML used. The VIP and the three node addresses have to move along with
// the network, because validation refuses an address outside networks.management.cidr.
TEST(Inventory, IPv6ValuesAreRewrittenCanonically) {
  // The trailing comma belongs to the match: it picks the management entry, where vrrp_router_id
  // follows the CIDR.
  std::string y = with(kMicrocloud, "cidr: 10.0.0.0/24,", "cidr: 'fd00:0:0:0::/64',");
  y = with(y, "lxd_api_vip: 10.0.0.100", "lxd_api_vip: 'FD00:0::100'");
  for (const char* a : {"10.0.0.11", "10.0.0.12", "10.0.0.13"})
    y = with(y, std::string("management_address: ") + a,
             std::string("management_address: 'fd00::") + std::string(a).substr(7) + "'");
  auto inv = ParseInventory(y);
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->LXDAPIVIP, "fd00::100");
  EXPECT_EQ(inv->Networks.Management.CIDR, "fd00::/64");
  // The list is built from the rewritten values: the management part reads fd00::/64, not the
  // fd00:0:0:0::/64 of the input.
  EXPECT_EQ(inv->CephPublicNetworks(), "10.1.0.0/24,fd00::/64");
}

// Removes settings one by one and expects the built-in value for them, then checks that a setting
// given as false is not taken for a missing one.
TEST(Inventory, DefaultsFillOnlyWhatIsMissing) {
  std::string y = with(kMicrocloud, "ssh_user: ops\n", "");
  y = with(y, ", vrrp_router_id: 7", "");
  // Two ways of being missing in one edit: the interface list and gpu_passthrough are left out,
  // while zfs_arc_max_gib is present as 0. The zero counts as unset and becomes 4; a negative
  // number is refused instead, as the "arc" case of ValidationLines shows.
  y = with(y, "host_tuning: {txqueuelen_interfaces: [enp5s0], zfs_arc_max_gib: 8, gpu_passthrough: true}",
           "host_tuning: {zfs_arc_max_gib: 0}");
  auto inv = ParseInventory(y);
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->SSHUser, "ubuntu");
  EXPECT_EQ(inv->Networks.Management.VRRPRouterID, 41);
  EXPECT_EQ(inv->Tuning.ZFSARCMaxGiB, 4);
  EXPECT_EQ(inv->Tuning.TxQueueLenInterfaces, (std::vector<std::string>{"enp4s0", "enp5s0", "enp6s0", "enp7s0"}));
  EXPECT_TRUE(inv->GPUPassthrough());

  // The default for GPU passthrough is on, so an explicit false must stay distinguishable from an
  // absent key. If the two were stored alike, nobody could switch it off.
  auto off = ParseInventory(with(kMicrocloud, "gpu_passthrough: true", "gpu_passthrough: false"));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->GPUPassthrough());
}

// Compares complete error texts for faulty inventories. One validation run collects the faults it
// finds instead of stopping at the first, so the table fixes their order as well as their wording.
TEST(Inventory, ValidationLines) {
  struct Case {
    // Printed when the case fails; it takes no part in the check.
    const char* what;
    std::string yaml;
    // The expected faults in the order they are reported, without the heading and the indent that
    // the loop below adds.
    std::vector<std::string> lines;
  };
  // The first line of the second node's entry. The "missing node parts" case joins it to the rest
  // of that entry to match the entry whole and put a one-line mapping in its place.
  const std::string node2 = "  - name: mc2\n";
  // Nested edits apply from the inside out, and each replaces the first match in what the inner
  // ones left. In "node problems" the second node takes the name mc1, so the repeat is charged to
  // nodes[1], the later holder. In "range backwards" the blanks around the dash are tolerated and
  // just the order is refused. In "dnat range" 250 is a legal octet and 255 is past the limit of
  // 254. Four missing channels give one line, not four.
  const std::vector<Case> cases = {
      {"login name",
       with(kMicrocloud, "ssh_user: ops", "ssh_user: Ops"),
       {"ssh_user \"Ops\" is not a valid login name"}},
      {"two nodes, no channels, VIP outside",
       with(with(with(with(with(with(kMicrocloud,
                                     "  - name: mc3\n    management_address: 10.0.0.13\n    ceph_public_address: "
                                     "10.1.0.13\n    ovn_uplink_interface: enp5s0\n    disks: {ceph_osd: "
                                     "/dev/sdb, local_pool: [/dev/sdc]}\n",
                                     ""),
                                "lxd: {channel: 5.21/stable,", "lxd: {channel: '',"),
                           "microovn: {channel: 24.03/stable}", "microovn: {}"),
                      "microceph: {channel: squid/stable}", "microceph: {}"),
                 "microcloud: {channel: 2/stable}", "microcloud: {}"),
            "lxd_api_vip: 10.0.0.100", "lxd_api_vip: 10.9.0.100"),
       {"nodes: MicroCloud needs at least 3, got 2",
        "lxd_api_vip 10.9.0.100 is outside networks.management.cidr 10.0.0.0/24",
        "snaps: lxd, microovn, microceph and microcloud each need a channel"}},
      {"prefix without length",
       with(kMicrocloud, "cidr: 10.2.0.0/24", "cidr: 10.2.0.0"),
       {"networks.ceph_replication.cidr: netip.ParsePrefix(\"10.2.0.0\"): no '/'"}},
      {"gateway",
       with(kMicrocloud, "gateway: 192.168.8.1/24", "gateway: 192.168.8.1"),
       {"networks.ovn_uplink.gateway: want CIDR form like 192.168.8.1/24: netip.ParsePrefix(\"192.168.8.1\"): no '/'"}},
      {"range backwards",
       with(kMicrocloud, "192.168.8.100-192.168.8.199", "192.168.8.199 - 192.168.8.100"),
       {"networks.ovn_uplink.ovn_ranges: 192.168.8.100 comes before 192.168.8.199"}},
      {"dnat range",
       with(kMicrocloud, "dnat_host_range: 200-202", "dnat_host_range: 250-255"),
       {"networks.ovn_uplink.dnat_host_range: octets 250-255 out of order or outside 1-254"}},
      {"zone identifier",
       with(kMicrocloud, "kubernetes_api_address: 192.168.8.50", "kubernetes_api_address: 'fe80::1%eth0'"),
       {"networks.ovn_uplink.kubernetes_api_address: ParseAddr(\"fe80::1%eth0\"): zone identifiers are not allowed"}},
      {"router id",
       with(kMicrocloud, "vrrp_router_id: 7", "vrrp_router_id: 256"),
       {"networks.management.vrrp_router_id 256 is outside 1-255"}},
      {"arc",
       with(kMicrocloud, "zfs_arc_max_gib: 8", "zfs_arc_max_gib: -1"),
       {"host_tuning.zfs_arc_max_gib -1 must be at least 1"}},
      {"node problems",
       with(with(with(with(kMicrocloud, "name: mc2", "name: mc1"), "management_address: 10.0.0.12",
                      "management_address: 10.5.0.12"),
                 "ceph_public_address: 10.1.0.13", "ceph_public_address: nope"),
            "disks: {ceph_osd: /dev/disk/by-id/osd-1, local_pool: [/dev/sdc, /dev/sdd]}",
            "disks: {ceph_osd: /dev, local_pool: [sdb]}"),
       {"line 8: nodes[0].disks.ceph_osd \"/dev\" is not a device path: it must start with /dev/",
        "line 8: nodes[0].disks.local_pool[0] \"sdb\" is not a device path: it must start with /dev/",
        "nodes[1].name \"mc1\" is repeated",
        "nodes[1].management_address 10.5.0.12 is outside networks.management.cidr",
        "nodes[2].ceph_public_address: ParseAddr(\"nope\"): unable to parse IP"}},
      {"missing node parts",
       with(kMicrocloud,
            node2 + "    management_address: 10.0.0.12\n    ceph_public_address: "
                    "10.1.0.12\n    ovn_uplink_interface: enp5s0\n    disks: {ceph_osd: "
                    "/dev/sdb, local_pool: [/dev/sdc]}\n",
            "  - {management_address: 10.0.0.12, ceph_public_address: 10.1.0.12}\n"),
       {"nodes[1].name is required", "nodes[1].ovn_uplink_interface is required", "nodes[1].disks.ceph_osd is required",
        "nodes[1].disks.local_pool needs at least one device"}},
      // A node's lines come in the order of its rules: the disks required,
      // then each device's path.
      {"a node's lines in the order of its rules",
       with(with(with(kMicrocloud, "  - name: mc1\n    management_address: 10.0.0.11",
                      "  - name: ''\n    management_address: 10.0.0.311"),
                 "ceph_public_address: 10.1.0.11\n    ovn_uplink_interface: enp5s0",
                 "ceph_public_address: 10.9.0.11\n    ovn_uplink_interface: ''"),
            "disks: {ceph_osd: /dev/disk/by-id/osd-1, local_pool: [/dev/sdc, /dev/sdd]}",
            "disks: {ceph_osd: sdb, local_pool: []}"),
       {"nodes[0].name is required",
        "nodes[0].management_address: ParseAddr(\"10.0.0.311\"): IPv4 field has value >255",
        "nodes[0].ceph_public_address 10.9.0.11 is outside networks.ceph_public.cidr",
        "nodes[0].ovn_uplink_interface is required", "nodes[0].disks.local_pool needs at least one device",
        "line 8: nodes[0].disks.ceph_osd \"sdb\" is not a device path: it must start with /dev/"}},
      // An item left empty names no device either.
      {"empty local pool items",
       with(kMicrocloud, "local_pool: [/dev/sdc, /dev/sdd]", "local_pool: [/dev/sdc, '', ~]"),
       {"line 8: nodes[0].disks.local_pool[1] \"\" is not a device path: it must start with /dev/",
        "line 8: nodes[0].disks.local_pool[2] \"\" is not a device path: it must start with /dev/"}},
      // Names label output lines and go into preseeds.
      {"control characters in names",
       with(with(with(kMicrocloud, "name: mc1", "name: \"mc1\\nforged\""), "name: mc2", "name: \"mc2\\e[2J\""),
            "name: mc3", "name: \"mc3\\u009b\""),
       {"nodes[0].name \"mc1\\nforged\" holds a control character",
        "nodes[1].name \"mc2\\x1b[2J\" holds a control character",
        "nodes[2].name \"mc3\\u009b\" holds a control character"}},
      {"interface names",
       with(kMicrocloud, "txqueuelen_interfaces: [enp5s0]", "txqueuelen_interfaces: ['a b', enp5s0]"),
       {"interface name \"a b\" is not a valid Linux interface name"}},
  };
  // Rebuilds the full text: the heading, then a newline and two blanks before each fault.
  // Equality, rather than a search, makes a surplus fault or a changed order fail too. An edit
  // that no longer matches the fixture fails as well, since errorOf then returns "(valid)".
  for (const auto& c : cases) {
    std::string want = "invalid inventory:";
    for (const auto& l : c.lines) want += "\n  " + l;
    EXPECT_EQ(errorOf(c.yaml), want) << c.what;
  }
}

// Four inputs that do not decode into the record: an undeclared key, a word where an integer
// belongs, an empty document and an unclosed list. They must carry the "parsing: " prefix, which
// sets them apart from inventories that decode and then fail validation.
TEST(Inventory, StrictDecodingFailsAsParsing) {
  // The bare literals are wrapped in std::string because a braced list in a range-based for needs
  // elements of one type.
  for (const std::string& y :
       {with(kMicrocloud, "ovn_uplink_interface: enp5s0", "ovn_uplink_iface: enp5s0"),
        with(kMicrocloud, "vrrp_router_id: 7", "vrrp_router_id: seven"), std::string(""), std::string("nodes: [")}) {
    auto e = errorOf(y);
    EXPECT_TRUE(e.starts_with("parsing: ")) << e;
  }
}

// A key given twice, or one that is not a text, is a parsing error naming its line.
TEST(Inventory, RepeatedAndNonTextKeysAreRefused) {
  struct Case {
    std::string yaml;
    std::string key;  // empty: a key that is not a text
    // Where the offending key stands, counted from 1 in the edited text; for a repeat, that is its
    // second appearance.
    int line;
  };
  const std::vector<Case> cases = {
      {with(kMicrocloud, "ssh_user: ops", "ssh_user: ops\nssh_user: root"), "ssh_user", 2},
      {with(kMicrocloud, "ceph: {dashboard: false}", "ceph: {dashboard: false, dashboard: true}"), "dashboard", 34},
      // A block value starts below its key.
      {with(kMicrocloud, "snaps:\n", "networks:\n  management: {cidr: 10.0.0.0/24}\nsnaps:\n"), "networks", 29},
      {with(kMicrocloud, "    ovn_uplink_interface: enp5s0\n    disks: {ceph_osd: /dev/sdb",
            "    ovn_uplink_interface: enp5s0\n    name: again\n    disks: {ceph_osd: /dev/sdb"),
       "name", 13},
      {"[ssh_user]: ops\n" + kMicrocloud, "", 1},
      {"{ssh_user: ops}: x\n" + kMicrocloud, "", 1},
  };
  for (const auto& c : cases) {
    const std::string e = errorOf(c.yaml);
    EXPECT_TRUE(e.starts_with("parsing: ")) << e;
    EXPECT_NE(e.find("line " + std::to_string(c.line)), std::string::npos) << e;
    // An empty key is found at position 0 of any text, so for keys that are not texts the prefix
    // and the line are what is tested.
    EXPECT_NE(e.find(c.key), std::string::npos) << e;
  }
  // The single-node parser refuses repeated keys in the same way; here the entire message is
  // pinned, including the quoted key.
  const auto single = ParseSingleNodeInventory(
      with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_disk: /dev/sdb, osd_disk: /dev/sdc}"));
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().Text(), "parsing: line 3: the key \"osd_disk\" appears twice in one mapping");
}

// Integers and switches are read as the YAML core schema types them: a
// quoted value is a text, 010 is decimal, yes and on are texts.
TEST(Inventory, IntegersAndSwitchesAsTheCoreSchemaTypesThem) {
  struct Case {
    // The text to replace, its replacement, and either a label with the decoded value or the full
    // error text.
    std::string from, to, result;
  };
  // The same digits give three numbers depending on their prefix: 0x10 is 16, 010 is 10 and 0o10
  // is 8. The tags !!int and !!bool are accepted where the value fits them. 7.0 is refused
  // although it is a whole number, because the schema types it as a float. A null gpu_passthrough
  // counts as missing and so falls back to on.
  const std::vector<Case> cases = {
      {"vrrp_router_id: 7", "vrrp_router_id: 0x10", "router 16"},
      {"vrrp_router_id: 7", "vrrp_router_id: 010", "router 10"},
      {"vrrp_router_id: 7", "vrrp_router_id: 0o10", "router 8"},
      {"vrrp_router_id: 7", "vrrp_router_id: !!int 9", "router 9"},
      {"vrrp_router_id: 7", "vrrp_router_id: '7'",
       "parsing: line 20: cannot decode \"7\" into an integer for vrrp_router_id"},
      {"vrrp_router_id: 7", "vrrp_router_id: 7.0",
       "parsing: line 20: cannot decode \"7.0\" into an integer for vrrp_router_id"},
      {"ceph: {dashboard: false}", "ceph: {dashboard: TRUE}", "dashboard 1"},
      {"ceph: {dashboard: false}", "ceph: {dashboard: !!bool false}", "dashboard 0"},
      {"ceph: {dashboard: false}", "ceph: {dashboard: yes}",
       "parsing: line 34: cannot decode \"yes\" into a switch for dashboard"},
      {"ceph: {dashboard: false}", "ceph: {dashboard: 'true'}",
       "parsing: line 34: cannot decode \"true\" into a switch for dashboard"},
      {"gpu_passthrough: true", "gpu_passthrough: off",
       "parsing: line 35: cannot decode \"off\" into a switch for gpu_passthrough"},
      {"gpu_passthrough: true", "gpu_passthrough: ~", "gpu 1"},
  };
  for (const auto& c : cases) {
    auto inv = ParseInventory(with(kMicrocloud, c.from, c.to));
    // The first letter of the expected result chooses the field to print: r for the router id, d
    // for the dashboard, anything else for GPU passthrough. A failed parse prints its error before
    // that choice is made. If a case that expects an error parses after all, its leading p selects
    // the GPU text, which cannot equal the expected message, so the test still fails.
    std::string got = !inv                 ? inv.error().Text()
                      : c.result[0] == 'r' ? "router " + std::to_string(inv->Networks.Management.VRRPRouterID)
                      : c.result[0] == 'd' ? "dashboard " + std::to_string(inv->Ceph.Dashboard)
                                           : "gpu " + std::to_string(inv->GPUPassthrough());
    EXPECT_EQ(got, c.result) << c.to;
  }
}

// The second node's disks become an anchor and the third node's an alias to it, so both nodes must
// end up with the same devices.
TEST(Inventory, AnchorsAndAliasesAreRead) {
  // The first node's OSD is a by-id path, so the first match is the second node's line. The extra
  // /dev/sde is there to tell the aliased list from the one the fixture gave the third node.
  std::string y = with(kMicrocloud, "    disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}",
                       "    disks: &disks {ceph_osd: /dev/sdb, local_pool: [/dev/sdc, /dev/sde]}");
  // Has to follow the edit above: now that the second node's line differs, the same search text
  // matches the third node's line.
  y = with(y, "    disks: {ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}", "    disks: *disks");
  auto inv = ParseInventory(y);
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->Nodes[2].Disks.LocalPool, (std::vector<std::string>{"/dev/sdc", "/dev/sde"}));
  // An alias under a key no record declares names that key's line.
  EXPECT_EQ(errorOf(with(y, "corvane:", "spare: *disks\ncorvane:")),
            "parsing: line 36: field spare not found in inventory");
  // A merge key is a key as any other, which no record declares.
  EXPECT_EQ(errorOf(with(y, "    disks: *disks", "    <<: {disks: *disks}")),
            "parsing: line 18: field << not found in nodes");
}

// Calls the two range parsers directly, without a complete inventory around them.
TEST(Inventory, DNATOctetsAndRanges) {
  struct Case {
    // On success the two octets joined by a comma, otherwise the error text.
    std::string text, result;
  };
  // Equal ends form a valid range of one, so "7-7" passes, and what follows the second number is
  // ignored. "0-10" fails on its lower end, since octets start at 1, and "20-10" on its order.
  // "200" has no second number, which is a fault of form with its own message.
  for (const auto& c : std::vector<Case>{{"200-254", "200,254"},
                                         {"7-7 trailing", "7,7"},
                                         {"0-10", "octets 0-10 out of order or outside 1-254"},
                                         {"20-10", "octets 20-10 out of order or outside 1-254"},
                                         {"200", "want \"first-last\" octets like 200-254: expected integer"}}) {
    // An otherwise empty inventory is enough here, because the call needs no earlier parsing or
    // validation. The error carries no field name; the one in ValidationLines is added by the
    // validator.
    Inventory inv;
    inv.Networks.OVNUplink.DNATHostRange = c.text;
    auto o = inv.DNATOctets();
    EXPECT_EQ(o ? std::to_string(o->first) + "," + std::to_string(o->second) : o.error().Text(), c.result) << c.text;
  }
  // Address ranges also allow equal ends and blanks around the dash.
  EXPECT_TRUE(parseAddrRange("10.0.0.1 - 10.0.0.1"));
  EXPECT_EQ(parseAddrRange("10.0.0.1").error().Text(), "want \"first-last\" addresses, got \"10.0.0.1\"");
}

// Replacing the SSH user after parsing goes through the login-name check again, so an override
// cannot bring in a name that the file would have been refused for.
TEST(Inventory, SSHUserOverride) {
  auto inv = ParseInventory(kMicrocloud);
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->SetSSHUser("Admin").error().Text(), "invalid SSH user \"Admin\"");
  // A refused name leaves the earlier one in place.
  EXPECT_EQ(inv->SSHUser, "ops");
  // The limit is 32 characters: an underscore and 31 letters make 32 and pass, while the next
  // check has 33 and fails.
  EXPECT_TRUE(inv->SetSSHUser("_" + std::string(31, 'a')));
  EXPECT_FALSE(inv->SetSSHUser("a" + std::string(32, 'a')));
  // Past 253 bytes the message gives the length and leaves the name out, so a huge argument does
  // not end up in the output.
  EXPECT_EQ(inv->SetSSHUser(std::string(30000, 'a')).error().Text(),
            "invalid SSH user: 30000 bytes long, more than the 253 it can hold");
}

// Loading from a file adds two things to parsing: the directory of the file, against which the
// template path is resolved, and the name of the file in error texts.
TEST(Inventory, LoadResolvesTheTemplateBesideTheFile) {
  testkit::TempDir dir;
  testkit::WriteText(dir.Path().string() + "/inv.yaml", kMicrocloud);
  auto inv = LoadInventory(dir.Path().string() + "/inv.yaml");
  ASSERT_TRUE(inv) << inv.error().Text();
  // The fixture says just settings.yaml; parsed from memory it stays like that, as the first test
  // shows. No such file is created here, so loading does not require the template to exist.
  EXPECT_EQ(inv->SettingsTemplatePath(), dir.Path().string() + "/settings.yaml");
  testkit::WriteText(dir.Path().string() + "/bad.yaml", with(kMicrocloud, "ssh_user: ops", "ssh_user: Ops"));
  // A validation error keeps its whole text and gains "inventory", the path and a colon in front.
  // A file that cannot be read has the different prefix checked below.
  EXPECT_EQ(LoadInventory(dir.Path().string() + "/bad.yaml").error().Text(),
            "inventory " + dir.Path().string() +
                "/bad.yaml: invalid inventory:\n  ssh_user \"Ops\" is not a valid login name");
  EXPECT_TRUE(LoadInventory(dir.Path().string() + "/none.yaml").error().Text().starts_with("reading inventory: "));
}

// Covers the smaller inventory for one host: its defaults, its own validation rules, the sizes it
// takes for a loop device, and strict decoding.
TEST(SingleNodeInventory, DefaultsAndValidation) {
  // Leaves out ssh_user and the whole ceph section. With neither a disk nor a loop size given, the
  // loop size defaults to 20G.
  auto minimal = ParseSingleNodeInventory(
      "node: {name: h, address: 10.0.0.5, lxd_storage_device: /dev/sda}\nsnaps: {lxd: {channel: a}, microceph: "
      "{channel: b}}\n");
  ASSERT_TRUE(minimal) << minimal.error().Text();
  EXPECT_EQ(minimal->SSHUser, "ubuntu");
  EXPECT_EQ(minimal->Ceph.OSDLoopSize, "20G");
  // HostNode presents the single host in the node type of the larger inventory, with address as
  // its management address.
  EXPECT_EQ(minimal->HostNode().ManagementAddress, "10.0.0.5");

  struct Case {
    std::string yaml;
    std::vector<std::string> lines;
  };
  // The first case holds two problems, yet one is reported: with both Ceph settings present, the
  // malformed path "sdb" gets no line of its own. Giving the OSD the disk that already serves as
  // LXD storage is refused as well. Double-quoted YAML turns \n and \r into real control
  // characters before validation, and the error text shows them escaped again, on one line.
  const std::vector<Case> cases = {
      {with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_disk: sdb, osd_loop_size: 20G}"),
       {"ceph: set osd_disk or osd_loop_size, not both"}},
      {with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_disk: /dev/nvme0n1}"),
       {"ceph.osd_disk is the same device as node.lxd_storage_device"}},
      {with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_loop_size: 020G}"),
       {"ceph.osd_loop_size \"020G\": want a size like 20G"}},
      {with(kSingleNode, "lxd_storage_device: /dev/nvme0n1", "lxd_storage_device: \"/dev/x\\nPRESEED_EOF\""),
       {"line 2: node.lxd_storage_device \"/dev/x\\nPRESEED_EOF\" is not a device path: " +
        escapedFault(R"("\n")", R"(\x0a)")}},
      {with(kSingleNode, "name: host1", "name: \"host1\\rx\""), {"node.name \"host1\\rx\" holds a control character"}},
      {with(kSingleNode, "name: host1", "name: \"host1\\x7f\""),
       {"node.name \"host1\\x7f\" holds a control character"}},
      {with(kSingleNode, "lxd_storage_device: /dev/nvme0n1", "lxd_storage_device: '/dev/a b'"),
       {"line 2: node.lxd_storage_device \"/dev/a b\" is not a device path: " + escapedFault(R"(" ")", R"(\x20)")}},
      {with(with(kSingleNode, "name: host1, address: 10.0.0.5", "name: '', address: 10.0.0"),
            "microceph: {channel: squid/stable}", "microceph: {}"),
       {"node.name is required", "node.address: ParseAddr(\"10.0.0\"): unable to parse IP",
        "snaps: lxd and microceph each need a channel"}},
  };
  for (const auto& c : cases) {
    std::string want = "invalid inventory:";
    for (const auto& l : c.lines) want += "\n  " + l;
    auto inv = ParseSingleNodeInventory(c.yaml);
    // Whole-text comparison, as in ValidationLines, so each case must yield exactly the faults it
    // lists.
    EXPECT_EQ(inv ? "(valid)" : inv.error().Text(), want);
  }
  // The accepted units are G, M and T, one capital letter after a number without a leading zero.
  for (const char* size : {"20G", "512M", "2T"})
    EXPECT_TRUE(ParseSingleNodeInventory(
        with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", std::string("ceph: {osd_loop_size: ") + size + "}")))
        << size;
  // One break of the pattern apiece: a second unit letter, a lower-case unit, and a size of zero.
  for (const char* size : {"20GB", "20g", "0G"})
    EXPECT_FALSE(ParseSingleNodeInventory(
        with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", std::string("ceph: {osd_loop_size: ") + size + "}")))
        << size;
  // The node address may be IPv6; quoting it in the YAML makes no difference to the value.
  auto v6 = ParseSingleNodeInventory(with(kSingleNode, "address: 10.0.0.5", "address: 'fd00::5'"));
  EXPECT_TRUE(v6);
  // A misspelt top-level key fails in decoding, before missing node values could be reported.
  EXPECT_TRUE(ParseSingleNodeInventory(with(kSingleNode, "node:", "nod:")).error().Text().starts_with("parsing: "));
}

// Every device field of both inventories names a file under /dev: "/dev/"
// and names joined by "/", none of them empty, "." or "..". A name holds
// what udev and device-mapper keep in the names they make (ASCII letters,
// digits, "#+-.:=@_", valid UTF-8 of any script) and their escape \xHH of
// any other byte; of the UTF-8 they keep, what is not shown as written is
// refused. A path that breaks it is refused with its field, its line and
// the rule; the names they make pass as they are.
TEST(Inventory, DevicePathsStayInDev) {
  struct Field {
    // Chooses the fixture, the parser and the validator: the single-node ones when true.
    bool single;
    std::string from, to;  // `to` holds the path as "P"
    std::string name;      // the line and the field, as the fault names them
    // Puts the path straight into the record. It receives both inventories so that one signature
    // fits the fields of either, and it changes the one its field belongs to.
    std::function<void(Inventory&, SingleNodeInventory&, const std::string&)> set;
  };
  // The second local pool entry is tested rather than the first, so the index in the error text is
  // 1 and a valid device stands before the faulty one.
  const Field fields[] = {
      {false, "{ceph_osd: /dev/disk/by-id/osd-1,", "{ceph_osd: P,", "line 8: nodes[0].disks.ceph_osd",
       [](Inventory& m, SingleNodeInventory&, const std::string& p) { m.Nodes[0].Disks.CephOSD = p; }},
      {false, "local_pool: [/dev/sdc, /dev/sdd]", "local_pool: [/dev/sdc, P]", "line 8: nodes[0].disks.local_pool[1]",
       [](Inventory& m, SingleNodeInventory&, const std::string& p) { m.Nodes[0].Disks.LocalPool[1] = p; }},
      {true, "lxd_storage_device: /dev/nvme0n1", "lxd_storage_device: P", "line 2: node.lxd_storage_device",
       [](Inventory&, SingleNodeInventory& s, const std::string& p) { s.Node.LXDStorageDevice = p; }},
      {true, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_disk: P}", "line 3: ceph.osd_disk",
       [](Inventory&, SingleNodeInventory& s, const std::string& p) { s.Ceph.OSDDisk = p; }},
  };
  // The three faults of structure. They name no character, so they are shared as constants, while
  // faults of a character are built by the two helpers at the top.
  const std::string dots = "no name in it may be \".\" or \"..\"";
  const std::string empty = "no name in it may be empty";
  const std::string outside = "it must start with /dev/";
  struct Case {
    std::string path;
    std::string fault;  // empty: taken
    bool made = false;  // set in code: the YAML reader refuses bytes of no UTF-8 itself
  };
  // A refusal names the first character that breaks the rule: "/dev/$(reboot)" is blamed on the
  // dollar sign, and a broken UTF-8 sequence on its first byte. "/dev/" has the prefix but an
  // empty name after it, whereas "/dev" lacks the prefix. A backslash passes when x and two hex
  // digits follow: \x20 is taken, \x2 and \x2g are not. Some literals are split in two because a
  // C++ \x escape swallows following hex digits, and "\xff" with a b behind it would read as one
  // number.
  const Case cases[] = {
      {"/dev/sda", ""},
      {"/dev/nvme0n1p1", ""},
      {"/dev/disk/by-id/nvme-Samsung_SSD_980_PRO_1TB_S5GXNX0T123456A", ""},
      {"/dev/disk/by-id/wwn-0x5000c500a1b2c3d4-part1", ""},
      {"/dev/disk/by-id/scsi-0QEMU_QEMU_HARDDISK_drive-scsi0-0-0-1", ""},
      {"/dev/disk/by-path/pci-0000:00:1f.2-ata-1", ""},
      {"/dev/disk/by-path/pci-0000:00:14.0-usb-0:1:1.0-scsi-0:0:0:0", ""},
      {"/dev/disk/by-path/ip-192.168.1.5:3260-iscsi-iqn.2001-05.com.example:disk1-lun-0", ""},
      {"/dev/disk/by-uuid/5b1e7f0a-3c1d-4e2b-9a8f-0c6d2e4f1a3b", ""},
      {"/dev/disk/by-partuuid/8f3a2b1c-02", ""},
      {"/dev/disk/by-partuuid/3f6c1e2a-5b7d-4c9e-8a1f-2d3e4f5a6b7c", ""},
      {"/dev/disk/by-label/Data\\x20Disk", ""},
      {"/dev/disk/by-label/Donn\u00e9es", ""},
      {"/dev/disk/by-label/\u30c7\u30fc\u30bf", ""},
      {"/dev/disk/by-label/\u30c7\u30fc\u30bf\u3000\u30c7\u30a3\u30b9\u30af", ""},  // an ideographic space, kept
      {"/dev/disk/by-label/\u00e9t\u00e9\\x202024\\x2f\u00e9t\u00e9", ""},
      // the joiners, which the spelling of a word or an emoji needs, and the
      // marks, which place what stands beside them
      {"/dev/disk/by-label/\u062f\u0627\u062f\u0647\u200c\u0647\u0627", ""},       // Persian, ZWNJ
      {"/dev/disk/by-label/\U0001f469\u200d\U0001f4bb", ""},                       // an emoji of two, ZWJ
      {"/dev/disk/by-label/\u0628\u064a\u0627\u0646\u0627\u062a\u200f-2024", ""},  // Arabic, RLM
      {"/dev/disk/by-label/\u05d3\u05d9\u05e1\u05e7\u200f", ""},
      {"/dev/disk/by-label/a\u200eb", ""},
      {"/dev/disk/by-label/a\u061cb", ""},
      {"/dev/disk/by-partlabel/ceph+osd=1@host#2", ""},
      {"/dev/mapper/vg0-lv--data", ""},
      {"/dev/mapper/luks-5b1e7f0a-3c1d-4e2b-9a8f-0c6d2e4f1a3b", ""},
      {"/dev/md/host1:data", ""},
      {"/dev/.hidden..name...", ""},
      {"/dev/../etc/passwd", dots},
      {"/dev/./sda", dots},
      {"/dev/sda/..", dots},
      {"/dev/disk/by-id/../../../boot/vmlinuz", dots},
      {"/dev/disk/by-label/\u00e9/..", dots},
      {"/dev//sda", empty},
      {"/dev/sda/", empty},
      {"/dev/", empty},
      {"/dev", outside},
      {"/devices/sda", outside},
      {"sdb", outside},
      // ASCII that device names write as escapes, controls among it
      {"/dev/sd a", escapedFault(R"(" ")", R"(\x20)")},
      {"/dev/sd'a", escapedFault(R"("'")", R"(\x27)")},
      {"/dev/sd\"a", escapedFault(R"("\"")", R"(\x22)")},
      {"/dev/$(reboot)", escapedFault(R"("$")", R"(\x24)")},
      {"/dev/`id`", escapedFault(R"("`")", R"(\x60)")},
      {"/dev/sda;reboot", escapedFault(R"(";")", R"(\x3b)")},
      {"/dev/sda\x1b[2J", escapedFault(R"("\x1b")", R"(\x1b)")},
      {"/dev/sda\tb", escapedFault(R"("\t")", R"(\x09)")},
      {"/dev/sda\x7f", escapedFault(R"("\x7f")", R"(\x7f)")},
      {"/dev/a,b", escapedFault(R"(",")", R"(\x2c)")},
      {"/dev/a*", escapedFault(R"("*")", R"(\x2a)")},
      // a backslash only as udev's escape
      {"/dev/a\\b", escapedFault(R"("\\")", R"(\x5c)")},
      {"/dev/a\\x2", escapedFault(R"("\\")", R"(\x5c)")},
      {"/dev/a\\x2g", escapedFault(R"("\\")", R"(\x5c)")},
      // bytes of no UTF-8: cut short, overlong (a "/" in two bytes), a surrogate, never a lead byte
      {"/dev/disk/by-label/Donn\xc3", escapedFault(R"("\xc3")", R"(\xc3)"), true},
      {"/dev/a\xc0\xaf"
       "b",
       escapedFault(R"("\xc0")", R"(\xc0)"), true},
      {"/dev/a\xed\xa0\x80", escapedFault(R"("\xed")", R"(\xed)"), true},
      {"/dev/a\xff"
       "b",
       escapedFault(R"("\xff")", R"(\xff)"), true},
      // UTF-8 that is not shown as written: C1 controls, the bidirectional
      // embeddings, overrides and isolates, and other format characters
      // (zero width space, byte order mark, soft hyphen), and the line and
      // paragraph separators
      {"/dev/disk/by-label/a\xc2\x85"
       "b",
       hiddenFault(R"("\u0085")")},
      {"/dev/disk/by-label/a\xc2\x9b"
       "2J",
       hiddenFault(R"("\u009b")")},
      {"/dev/disk/by-label/a\u202ab", hiddenFault(R"("\u202a")")},
      {"/dev/disk/by-label/a\u202eb", hiddenFault(R"("\u202e")")},
      {"/dev/disk/by-label/a\u2066b", hiddenFault(R"("\u2066")")},
      {"/dev/disk/by-label/a\u2069b", hiddenFault(R"("\u2069")")},
      {"/dev/disk/by-label/sd\u200bb", hiddenFault(R"("\u200b")")},
      {"/dev/disk/by-label/\ufeffdata", hiddenFault(R"("\ufeff")")},
      {"/dev/disk/by-label/da\u00adta", hiddenFault(R"("\u00ad")")},
      {"/dev/disk/by-label/a\u2060b", hiddenFault(R"("\u2060")")},
      {"/dev/disk/by-label/a\u2028b", hiddenFault(R"("\u2028")")},
      {"/dev/disk/by-label/a\u2029b", hiddenFault(R"("\u2029")")},
  };
  // Runs the complete path table against each device field, so a field whose check differs from
  // the others is found.
  for (const auto& f : fields) {
    const std::string& base = f.single ? kSingleNode : kMicrocloud;
    for (const auto& c : cases) {
      std::string got;
      // Skips the YAML reader: a valid fixture is parsed, the path is set in the record and
      // Validate is called. The parsed inventory still remembers the lines of its devices, so
      // these errors carry the same "line N:" as the ones from YAML.
      if (c.made) {
        Inventory m = *ParseInventory(kMicrocloud);
        SingleNodeInventory s = *ParseSingleNodeInventory(kSingleNode);
        f.set(m, s, c.path);
        const auto status = f.single ? s.Validate() : m.Validate();
        got = status ? "(valid)" : status.error().Text();
      } else {
        std::string to = f.to;
        // Replaces the placeholder before the path is in the text, so a capital P within the path
        // does no harm. YAMLQuote lets quotes, backslashes and control characters come out of the
        // parser as the same bytes.
        to.replace(to.find('P'), 1, YAMLQuote(c.path));
        const std::string yaml = with(base, f.from, to);
        // If the fixture and the search text drift apart, the edit does nothing and the plain
        // fixture parses as valid, so the accepted paths would pass untested. This stops the test
        // instead.
        ASSERT_NE(yaml, base) << f.from;
        if (f.single) {
          auto inv = ParseSingleNodeInventory(yaml);
          got = inv ? "(valid)" : inv.error().Text();
        } else {
          got = errorOf(yaml);
        }
      }
      // A refused path gives exactly one fault, made of the field with its line, the path in
      // quotes and the rule. Quote writes control characters and invalid bytes as escapes, so they
      // appear in readable form on both sides.
      const std::string want = c.fault.empty() ? "(valid)"
                                               : "invalid inventory:\n  " + f.name + " " + gostr::Quote(c.path) +
                                                     " is not a device path: " + c.fault;
      EXPECT_EQ(got, want) << f.name << " " << c.path;
    }
  }
  // A path taken is kept as written, its bytes as they were read.
  for (const std::string path : {"/dev/disk/by-label/Data\\x20Disk", "/dev/disk/by-label/\u30c7\u30fc\u30bf"}) {
    auto inv = ParseInventory(
        with(kMicrocloud, "local_pool: [/dev/sdc, /dev/sdd]", "local_pool: [/dev/sdc, " + YAMLQuote(path) + "]"));
    ASSERT_TRUE(inv) << inv.error().Text();
    // The escape \x20 stays four characters and is not turned into a blank: the device link itself
    // has the escape in its name.
    EXPECT_EQ(inv->Nodes[0].Disks.LocalPool[1], path);
  }
  // Made in code, with no line to name.
  SingleNodeInventory made = *ParseSingleNodeInventory(kSingleNode);
  made.deviceLines.clear();
  made.Ceph.OSDDisk = "/dev/../etc/shadow";
  const auto status = made.Validate();
  EXPECT_EQ(status ? "(valid)" : status.error().Text(),
            "invalid inventory:\n  ceph.osd_disk \"/dev/../etc/shadow\" is not a device path: " + dots);
}

// The patterns of the fields, as the checks read them: the same texts pass
// and fail as with the patterns they were written from.
TEST(Inventory, FieldPatterns) {
  struct Case {
    // Selects the check in the loop below: login, interface and device by name, anything else as a
    // loop size.
    const char* field;
    std::string value;
    bool ok;
  };
  // A lone continuation byte, which is not valid UTF-8. Appended to a good value, it shows that a
  // check reads to the end of the text and does not stop at ASCII.
  const std::string bad = "\x80";
  // Lengths are tested on both sides of their limit: a login name of 32 characters passes and one
  // of 33 fails; an interface name of 15 passes and one of 16 fails. Loop sizes have no such limit
  // near the usual values, as 1000000G shows, but need a first digit other than 0 and a single
  // unit letter.
  const Case cases[] = {
      {"login", "ops", true},
      {"login", "_" + std::string(31, 'a'), true},
      {"login", "a.b-c_9", true},
      {"login", "", false},
      {"login", "9ops", false},
      {"login", "-ops", false},
      {"login", "Ops", false},
      {"login", "a" + std::string(32, 'a'), false},
      {"login", "op s", false},
      {"login", "ops" + bad, false},
      {"interface", "enp5s0", true},
      {"interface", "br-ex.100_a", true},
      {"interface", std::string(15, 'A'), true},
      {"interface", "", false},
      {"interface", std::string(16, 'a'), false},
      {"interface", "eth0:1", false},
      {"interface", "eth/0", false},
      {"device", "/dev/sda", true},
      {"device", "/dev/disk/by-id/nvme-X_1.2:3-4", true},
      {"device", "/dev/", false},
      {"device", "/dev", false},
      {"device", "dev/sda", false},
      {"device", "/dev/a b", false},
      {"device", "/dev/a\nb", false},
      {"device", "/dev/a" + bad, false},
      {"device", "/dev/a,b", false},
      {"loop size", "20G", true},
      {"loop size", "512M", true},
      {"loop size", "2T", true},
      {"loop size", "1000000G", true},
      {"loop size", "020G", false},
      {"loop size", "0G", false},
      {"loop size", "G", false},
      {"loop size", "20", false},
      {"loop size", "20GB", false},
      {"loop size", "20g", false},
      {"loop size", "2 G", false},
  };
  // Parsed once and copied for each case, so that one case's value does not leak into the next.
  auto single = ParseSingleNodeInventory(kSingleNode);
  auto micro = ParseInventory(kMicrocloud);
  ASSERT_TRUE(single && micro);
  for (const auto& c : cases) {
    // As a std::string, the comparisons below look at the text; on the bare pointers, == would
    // compare addresses.
    const std::string field = c.field;
    bool ok = false;
    if (field == "login") {
      ok = ValidLoginName(c.value);
    } else if (field == "interface") {
      // Interface names and the fields below are checked through Validate on an otherwise valid
      // inventory, so its verdict hangs on the one value replaced.
      Inventory inv = *micro;
      inv.Tuning.TxQueueLenInterfaces = {c.value};
      ok = static_cast<bool>(inv.Validate());
    } else {
      SingleNodeInventory inv = *single;
      if (field == "device") {
        inv.Node.LXDStorageDevice = c.value;
      } else {
        // The fixture names an OSD disk, and a disk together with a loop size is refused. Without
        // clearing it the good sizes would fail for that reason, and the bad ones would too,
        // whatever their form.
        inv.Ceph.OSDDisk.clear();
        inv.Ceph.OSDLoopSize = c.value;
      }
      ok = static_cast<bool>(inv.Validate());
    }
    EXPECT_EQ(ok, c.ok) << c.field << " " << c.value;
  }
}

// Every text of an inventory has a bound: a longer one is refused by its
// length, with its field and its line, before a check reads it (a device
// path or a size of this length used to overflow the stack).
TEST(Inventory, ValuesPastTheirBoundAreRefusedByLength) {
  // 30000 bytes, and 1 MiB or 1048576 bytes. With "/dev/" in front they become the 30005 and
  // 1048581 of the expected texts.
  const std::string big(30000, '1'), huge(std::size_t{1} << 20, 'a');
  struct Case {
    bool single;
    // The expected text leaves out "parsing: ", which the comparison adds.
    std::string from, to, want;
  };
  const Case cases[] = {
      {true, "lxd_storage_device: /dev/nvme0n1", "lxd_storage_device: /dev/" + big,
       "line 2: node.lxd_storage_device is 30005 bytes long, more than the 4096 it can hold"},
      {true, "lxd_storage_device: /dev/nvme0n1", "lxd_storage_device: /dev/" + huge,
       "line 2: node.lxd_storage_device is 1048581 bytes long, more than the 4096 it can hold"},
      {true, "ceph: {osd_disk: /dev/sdb}", "ceph:\n  osd_loop_size: " + big + "G",
       "line 4: ceph.osd_loop_size is 30001 bytes long, more than the 32 it can hold"},
      {true, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_disk: /dev/" + big + "}",
       "line 3: ceph.osd_disk is 30005 bytes long, more than the 4096 it can hold"},
      {true, "name: host1", "name: " + big, "line 2: node.name is 30000 bytes long, more than the 253 it can hold"},
      {true, "ssh_user: ops", "ssh_user: " + huge,
       "line 1: ssh_user is 1048576 bytes long, more than the 253 it can hold"},
      {true, "address: 10.0.0.5", "address: " + big,
       "line 2: node.address is 30000 bytes long, more than the 128 it can hold"},
      {true, "lxd: {channel: 5.21/stable}", "lxd: {channel: " + big + "}",
       "line 5: snaps.lxd.channel is 30000 bytes long, more than the 253 it can hold"},
      {false, "local_pool: [/dev/sdc]}\n  - name: mc3", "local_pool: [/dev/sdc, /dev/" + big + "]}\n  - name: mc3",
       "line 13: nodes[1].disks.local_pool[1] is 30005 bytes long, more than the 4096 it can hold"},
      {false, "ovn_uplink_interface: enp5s0", "ovn_uplink_interface: " + big,
       "line 7: nodes[0].ovn_uplink_interface is 30000 bytes long, more than the 253 it can hold"},
      {false, "txqueuelen_interfaces: [enp5s0]", "txqueuelen_interfaces: [enp5s0, " + big + "]",
       "line 35: host_tuning.txqueuelen_interfaces[1] is 30000 bytes long, more than the 253 it can hold"},
      {false, "ceph_replication: {cidr: 10.2.0.0/24}", "ceph_replication: {cidr: " + big + "}",
       "line 22: networks.ceph_replication.cidr is 30000 bytes long, more than the 128 it can hold"},
      {false, "settings_template: settings.yaml", "settings_template: " + big,
       "line 36: corvane.settings_template is 30000 bytes long, more than the 4096 it can hold"},
      // A long value of a field that holds no text, or a long unknown key, is
      // named by its length too, not quoted.
      {false, "vrrp_router_id: 7", "vrrp_router_id: " + huge,
       "line 20: cannot decode a text of 1048576 bytes into an integer for vrrp_router_id"},
      {false, "dashboard: false", "dashboard: " + big,
       "line 34: cannot decode a text of 30000 bytes into a switch for dashboard"},
      {false, "ceph: {dashboard: false}", "ceph: " + big,
       "line 34: cannot decode a text of 30000 bytes into a record for ceph"},
      {true, "ceph: {osd_disk: /dev/sdb}", "ceph:\n  ? " + huge + "\n  : 1",
       "line 4: field of 1048576 bytes not found in ceph"},
  };
  for (const auto& c : cases) {
    const std::string yaml = with(c.single ? kSingleNode : kMicrocloud, c.from, c.to);
    // Guards against an edit that matches nothing, which would leave the fixture as it was.
    ASSERT_NE(yaml, c.single ? kSingleNode : kMicrocloud) << c.from;
    // The lambda is called on the spot to give the single-node parser the same "(valid)" or error
    // text that errorOf gives for the other one.
    auto text = c.single ? [&] {
      auto inv = ParseSingleNodeInventory(yaml);
      return inv ? std::string("(valid)") : inv.error().Text();
    }()
                         : errorOf(yaml);
    // The prefix shows the stage: length is refused while decoding, so no "invalid inventory:"
    // list is reached.
    EXPECT_EQ(text, "parsing: " + c.want);
  }
  // At its bound a value is judged by its content, as any other.
  EXPECT_TRUE(ParseSingleNodeInventory(
      with(kSingleNode, "lxd_storage_device: /dev/nvme0n1", "lxd_storage_device: /dev/" + std::string(4091, 'a'))));
  // Both checks sit exactly on a bound. "/dev/" and 4091 letters make 4096 bytes and pass. Here 32
  // zeros fit the 32 bytes allowed, so the refusal comes from validation, for the missing unit and
  // the leading zero, and it quotes the value.
  EXPECT_EQ(ParseSingleNodeInventory(
                with(kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {osd_loop_size: " + std::string(32, '0') + "}"))
                .error()
                .Text(),
            "invalid inventory:\n  ceph.osd_loop_size \"" + std::string(32, '0') + "\": want a size like 20G");
}

}  // namespace
}  // namespace zrk::microcloud
