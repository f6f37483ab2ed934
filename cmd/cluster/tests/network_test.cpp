// cluster network and the top-level network: one set of handlers, two
// command lines that differ in the name, the type flag and the defaults.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/infra_test_support.hpp"

namespace zrk::cmd {
namespace {

using infratest::Data;
using infratest::ErrorBody;
using infratest::FirstLine;
using infratest::InfraNetnsTest;
using infratest::Page;

// Runs the cluster network commands and their top-level twins against a fake server and checks
// what is sent and printed. A test first queues replies with Answer or starts with none, then
// calls Run with the command words and compares the recorded requests and output with literal
// text. The reply must be queued before the run that needs it. Tests that loop over several
// successful runs take a Mark first, so that Since or LinesSince returns just the requests of that
// pass. This object is the network that the replies carry.
const std::string kNet = R"({"name":"net-a","network_type":"macvlan","iface_name":"net1","bridge":"br0","mtu":9000,)"
                         R"("ipam":{"ipam_type":"nv-ipam","ip_range":"10.0.0.0/24"}})";

// Adds nothing to the base fixture; it gives these tests a suite name of their own. gtest builds a
// new fixture object for each test.
class NetworkNetnsTest : public InfraNetnsTest {};

// Pins the defaults and the rules for odd values. With no flags the top-level form sends type
// macvlan and no mtu, while the cluster form sends mtu 1500. Create leaves out an mtu of 0 or -5
// and, in the top-level form, an empty type, yet it sends vlan 0, an empty ipam_type and an empty
// iface_name as given. Bodies are compared as text, so the expected keys must stay in alphabetical
// order.
TEST_F(NetworkNetnsTest, CreateBodies) {
  const std::vector<std::string> cluster = {"cluster", "network",      "create", "--name",   "net-a", "--network-type",
                                            "sriov",   "--iface-name", "net1",   "--bridge", "br0"};
  const std::vector<std::string> top = {"network", "create", "net-a"};
  struct Case {
    std::vector<std::string> base;
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {top, {}, R"({"ipam":{"ipam_type":"nv-ipam"},"name":"net-a","network_type":"macvlan"})"},
      {cluster,
       {},
       R"({"bridge":"br0","iface_name":"net1","ipam":{"ipam_type":"nv-ipam"},"mtu":1500,"name":"net-a",)"
       R"("network_type":"sriov"})"},
      {cluster,
       {"--mtu", "0", "--vlan", "0", "--ipam-type", "", "--ip-range", "10.0.0.0/24", "--gateway", "10.0.0.1",
        "--per-node-block-size", "16"},
       R"({"bridge":"br0","iface_name":"net1","ipam":{"gateway":"10.0.0.1","ip_range":"10.0.0.0/24","ipam_type":"",)"
       R"("per_node_block_size":16},"name":"net-a","network_type":"sriov","vlan":0})"},
      {top,
       {"-t", "ipvlan", "--mtu", "-5", "--iface-name", "", "--bridge", "eth1", "--vlan", "7"},
       R"({"bridge":"eth1","iface_name":"","ipam":{"ipam_type":"nv-ipam"},"name":"net-a","network_type":"ipvlan",)"
       R"("vlan":7})"},
      {top, {"--type", "", "--mtu", "9000"}, R"({"ipam":{"ipam_type":"nv-ipam"},"mtu":9000,"name":"net-a"})"},
      // Lists split by the CSV rules and add up over uses; a quoted field
      // keeps its commas and doubled quotes.
      {top,
       {"--exclude", "10.0.0.0/30,10.0.0.8/30", "--exclude", "10.0.0.16/30", "--route",
        R"("{""dst"":""0.0.0.0/0"",""gw"":""10.0.0.1""}")", "--route", "{}"},
       R"({"ipam":{"exclude":["10.0.0.0/30","10.0.0.8/30","10.0.0.16/30"],"ipam_type":"nv-ipam",)"
       R"("routes":[{"dst":"0.0.0.0/0","gw":"10.0.0.1"},{}]},"name":"net-a","network_type":"macvlan"})"},
  };
  for (const auto& c : cases) {
    // Requests pile up over the loop, so without a fresh mark the second case would see two of
    // them and fail the size check.
    const auto mark = Mark();
    Answer("PUT", "/network", Data(kNet, "network"));
    auto args = c.base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err << c.body;
    auto sent = Since(mark);
    // Has to be an ASSERT: the lines below index sent[0], which must exist. It also leaves the
    // whole test, so later cases do not run after a failure here.
    ASSERT_EQ(sent.size(), 1u);
    // The query is appended without a separator, so the match also proves that it is empty.
    EXPECT_EQ(sent[0].method + " " + sent[0].path + sent[0].query, "PUT /tarnwell/network");
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(FirstLine(r.out), "Network created successfully");
  }
}

// Update sends just the flags that were given, with no defaults filled in. Zero and empty values
// count as given: --mtu 0 becomes {"mtu":0}, where create would drop it. The ipam object appears
// when one of its flags is used, as --gateway alone shows.
TEST_F(NetworkNetnsTest, UpdateBodies) {
  struct Case {
    std::vector<std::string> words;
    std::string body;
  } cases[] = {
      {{"cluster", "network", "update", "net-a", "--mtu", "0"}, R"({"mtu":0})"},
      {{"cluster", "network", "update", "net-a", "--network-type", "", "--iface-name", "n", "--bridge", "b", "--vlan",
        "3"},
       R"({"bridge":"b","iface_name":"n","network_type":"","vlan":3})"},
      {{"network", "update", "net-a", "--gateway", "10.0.0.1"}, R"({"ipam":{"gateway":"10.0.0.1"}})"},
      {{"network", "update", "net-a", "-t", "host-device", "--ip-range", "10.1.0.0/16", "--mtu", "1400"},
       R"({"ipam":{"ip_range":"10.1.0.0/16"},"mtu":1400,"network_type":"host-device"})"},
  };
  for (const auto& c : cases) {
    const auto mark = Mark();
    Answer("PATCH", "/network/net-a", Data(kNet, "network"));
    auto r = Run(c.words);
    ASSERT_EQ(r.status, 0) << r.err << c.body;
    auto sent = Since(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path, "PATCH /tarnwell/network/net-a");
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(FirstLine(r.out), "Network updated successfully");
  }
}

// Deleting the profile directory takes the stored tokens away. If sign-in were checked before the
// fields, the error would be a different one.
TEST_F(NetworkNetnsTest, AnEmptyUpdateFailsBeforeSignIn) {
  // Without tokens the update still names what is missing.
  std::filesystem::remove_all(ProfileDir());
  for (const auto& words : std::vector<std::vector<std::string>>{{"cluster", "network", "update", "net-a"},
                                                                 {"network", "update", "net-a"}}) {
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no update fields specified\n");
  }
  EXPECT_TRUE(Fake().Requests().empty());
}

// Walks list, get and delete under both prefixes, with replies queued anew for each.
TEST_F(NetworkNetnsTest, ListGetAndDeleteOfBothFamilies) {
  for (const auto& group : std::vector<std::vector<std::string>>{{"cluster", "network"}, {"network"}}) {
    const auto mark = Mark();
    // The true flag announces a further page, which makes list ask for page=2; the reply after it
    // lacks the flag and ends the loop.
    Answer("GET", "/network", Page("[" + kNet + "]", true));
    Answer("GET", "/network", Page(R"([{"name":"net-b"}])"));
    Answer("GET", "/network/net-a", Data(kNet, "network"));
    Answer("DELETE", "/network/net-a", Data(R"({"success":true,"message":"removed"})", "deploy"));
    auto words = [&](std::vector<std::string> tail) {
      // Works on a copy, so that group stays a bare prefix for the next call.
      auto w = group;
      w.insert(w.end(), tail.begin(), tail.end());
      return w;
    };
    auto list = Run(words({"list"}));
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Networks"), std::string::npos);
    // net-b is on the second page alone, so finding it proves that both pages were joined.
    EXPECT_NE(list.out.find("net-b"), std::string::npos);
    auto get = Run(words({"get", "net-a", "--json"}));
    ASSERT_EQ(get.status, 0) << get.err;
    // kNet has no space after the colon, so this match shows that the JSON was formatted again and
    // not passed through.
    EXPECT_NE(get.out.find("\"mtu\": 9000"), std::string::npos) << get.out;
    auto del = Run(words({"delete", "net-a"}));
    ASSERT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out, "Network deleted successfully\n");
    EXPECT_EQ(LinesSince(mark),
              (std::vector<std::string>{"GET /tarnwell/network?page=1", "GET /tarnwell/network?page=2",
                                        "GET /tarnwell/network/net-a", "DELETE /tarnwell/network/net-a"}));
  }
}

// Covers refusals by the server and by the command line. A delete reply with success false fails
// the command and its message is shown. For --route, [1] passes the CSV split but is refused as
// JSON for the flag, while {"dst":"x"} already fails the split, because CSV allows no bare quote
// inside an unquoted field.
TEST_F(NetworkNetnsTest, FailuresAreOneErrorLine) {
  Answer("DELETE", "/network/net-a", Data(R"({"success":false,"message":"network in use"})", "deploy"));
  Answer("GET", "/network/net-x", ErrorBody("not_found", "network net-x not found"), 404);
  struct Case {
    std::vector<std::string> words;
    std::string firstLine;
  } cases[] = {
      {{"network", "delete", "net-a"}, "Error: network deletion failed: network in use"},
      {{"cluster", "network", "get", "net-x"}, "Error: tarnwell-web: HTTP 404 not_found: network net-x not found"},
      {{"network", "create", "net-a", "--route", "[1]"}, "Error: invalid JSON for --route: "},
      {{"network", "create", "net-a", "--route", R"({"dst":"x"})"}, "Error: invalid argument "},
      {{"network", "create"}, "Error: accepts 1 arg(s), received 0"},
      {{"cluster", "network", "get"}, "Error: accepts 1 arg(s), received 0"},
      {{"cluster", "network", "create", "--name", "n"},
       "Error: required flag(s) \"bridge\", \"iface-name\", \"network-type\" not set"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.words);
    EXPECT_EQ(r.status, 1) << c.firstLine;
    // Compares just the start, since some of the expected texts stop where further detail follows.
    EXPECT_TRUE(FirstLine(r.err).starts_with(c.firstLine)) << r.err;
  }
  // Two of the seven cases reach the server; the other five must stop before sending.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"DELETE /tarnwell/network/net-a", "GET /tarnwell/network/net-x"}));
}

// A name that get and delete refuse is refused by both creates too, before
// the cluster is even looked up.
TEST_F(NetworkNetnsTest, NamesThatCannotBeAddressedAreRefusedBeforeAnyRequest) {
  const auto refusal = [](const std::string& name) {
    return "Error: invalid name \"" + name + "\": it must not be empty, \".\" or \"..\"\n";
  };
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"network", "get", ".."}, refusal("..")},
      {{"cluster", "network", "delete", "."}, refusal(".")},
  };
  // Adds both create forms for each bad name, six cases on top of the two above. The cluster form
  // gets its other required flags, so that the name is the one thing left to refuse.
  for (const std::string bad : {"", ".", ".."}) {
    cases.push_back({{"network", "create", bad}, refusal(bad)});
    cases.push_back({{"cluster", "network", "create", "--name", bad, "--network-type", "sriov", "--iface-name", "net1",
                      "--bridge", "br0"},
                     refusal(bad)});
  }
  for (const auto& c : cases) {
    // Counting around each run ties a stray request to the case that made it.
    const size_t before = Fake().RequestCount();
    auto r = Run(c.words);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Fake().RequestCount(), before) << c.err;
  }
}

}  // namespace
}  // namespace zrk::cmd
