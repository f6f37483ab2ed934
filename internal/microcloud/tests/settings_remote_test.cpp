#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/json/value.hpp"
#include "internal/microcloud/remote.hpp"
#include "internal/microcloud/render.hpp"
#include "internal/microcloud/settings.hpp"
#include "internal/microcloud/tests/fake_runner.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::microcloud {
namespace {

using testdata::FakeRunner;

TEST(Settings, ReferencesEnvironmentAndMissingNames) {
  ::setenv("ZRK_TEST_FROM_ENV", "env", 1);
  ::setenv("ZRK_TEST_BOTH", "env", 1);
  auto s = RenderSettings("a: ${ZRK_TEST_FROM_ENV}\nb: ${ZRK_TEST_BOTH}\nc: \"$CLUSTER_NAME ${1X} ${X\"\nd: ${E}\n",
                          {{"ZRK_TEST_BOTH", "site"}, {"E", ""}});
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->dump(), R"({"a":"env","b":"site","c":"$CLUSTER_NAME ${1X} ${X","d":null})");
  EXPECT_EQ(RenderSettings("${NOT_SET_ANYWHERE} ${ALSO_MISSING} ${NOT_SET_ANYWHERE}", {}).error().Text(),
            "settings template references unset variables: ALSO_MISSING, NOT_SET_ANYWHERE");
  EXPECT_TRUE(RenderSettings("a: [${V}", {{"V", "x"}})
                  .error()
                  .Text()
                  .starts_with("settings template is not valid YAML after substitution: "));
  auto typed = RenderSettings("n: 3\nq: \"3\"\nb: true\nl: [x]\n", {});
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->dump(), R"({"b":true,"l":["x"],"n":3,"q":"3"})");
}

// A ${NAME} holds at most 256 characters; a longer one is refused with its
// line (one of 30,000 used to overflow the stack), and a long run of name
// characters that no brace closes stays text.
TEST(Settings, LongReferenceNamesAreRefusedByLength) {
  const std::string big(30000, 'A'), huge(std::size_t{1} << 20, 'A');
  struct Case {
    std::string tmpl, want;
  };
  const Case cases[] = {
      {"a: 1\nb: 2\nc: \"${" + big + "}\"\n",
       "settings template: line 3: the name of a ${NAME} reference is 30000 bytes long, more than the 256 it can hold"},
      {"c: ${" + huge + "}",
       "settings template: line 1: the name of a ${NAME} reference is 1048576 bytes long, more than the 256 it can "
       "hold"},
      {"c: ${" + std::string(256, 'A') + "}", "settings template references unset variables: " + std::string(256, 'A')},
  };
  for (const auto& c : cases) {
    auto s = RenderSettings(c.tmpl, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
  }
  auto open = RenderSettings("c: ${" + big + "\n", {});
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_EQ((*open)["c"], "${" + big);
}

TEST(Settings, BuiltinTemplateWithoutGateway) {
  SiteValueMap v;
  for (const char* k : {"CLUSTER_NAME", "MICROCEPH_FSID", "MICROCEPH_MON_ENDPOINTS", "MICROCEPH_ADMIN_KEYRING",
                        "MICROCEPH_CSI_RBD_PROVISIONER_KEY", "MICROCEPH_CSI_RBD_NODE_KEY",
                        "MICROCEPH_CSI_CEPHFS_PROVISIONER_KEY", "MICROCEPH_CSI_CEPHFS_NODE_KEY", "CEPH_DASHBOARD_HOST"})
    v[k] = std::string("v-") + k;
  v["RGW_ENDPOINT"] = v["RGW_ACCESS_KEY"] = v["RGW_SECRET_KEY"] = "";
  auto s = RenderSettings(builtinSingleNodeSettings(), v);
  ASSERT_TRUE(s) << s.error().Text();
  const auto& j = *s;
  EXPECT_EQ(j["provider"], "lxd");
  EXPECT_EQ(j["lxd_project_name"], "v-CLUSTER_NAME");
  EXPECT_EQ(j["external_ceph"]["rgw"]["endpoint"], "");
  EXPECT_EQ(j["external_ceph"]["dashboard"]["port"], 9444);
  EXPECT_EQ(j["default_control_plane_compute_pool"]["image"], "26.04");
  EXPECT_EQ(j["default_control_plane_compute_pool"]["labels"]["kx.gpu"], "false");
  EXPECT_EQ(j["nemo"]["compute_pools"]["nvidia-ai-admin"]["min_size"], 0);
  EXPECT_FALSE(j.contains("ceph_mon_count"));
}

// Every site value of the built-in template, each set to `value`.
SiteValueMap allValues(const std::string& value) {
  SiteValueMap v;
  for (const char* k :
       {"CLUSTER_NAME", "MICROCEPH_FSID", "MICROCEPH_MON_ENDPOINTS", "MICROCEPH_ADMIN_KEYRING",
        "MICROCEPH_CSI_RBD_PROVISIONER_KEY", "MICROCEPH_CSI_RBD_NODE_KEY", "MICROCEPH_CSI_CEPHFS_PROVISIONER_KEY",
        "MICROCEPH_CSI_CEPHFS_NODE_KEY", "CEPH_DASHBOARD_HOST", "RGW_ENDPOINT", "RGW_ACCESS_KEY", "RGW_SECRET_KEY"})
    v[k] = value;
  return v;
}

// The document with every value that came from the site replaced by "V".
json::Value shapeOf(json::Value doc, const std::string& value) {
  if (doc.is_object() || doc.is_array())
    for (auto& item : doc) item = shapeOf(item, value);
  else if (doc.is_string() && doc.get<std::string>() == value)
    doc = "V";
  return doc;
}

TEST(Settings, ValuesCannotAddOrChangeKeys) {
  auto plain = RenderSettings(builtinSingleNodeSettings(), allValues("v1"));
  ASSERT_TRUE(plain) << plain.error().Text();
  const std::string hostile[] = {
      "c1\"\nevil_key: \"x",
      "x\"\n  fsid: \"forged",
      "a\\\" # b",
      "'; [1, 2]\r\n- item",
      "${CLUSTER_NAME}",
      "zrkSiteValue000000",
      std::string("nul\0tab\tbell\a", 14),
  };
  for (const auto& value : hostile) {
    auto s = RenderSettings(builtinSingleNodeSettings(), allValues(value));
    ASSERT_TRUE(s) << value << ": " << s.error().Text();
    EXPECT_EQ(shapeOf(*s, value), shapeOf(*plain, "v1")) << value;
    EXPECT_EQ((*s)["lxd_project_name"], value);
    EXPECT_EQ((*s)["external_ceph"]["rgw"]["secret_key"], value);
  }
}

TEST(Settings, UserTemplatesKeepTheirShape) {
  const SiteValueMap v = {{"ON", "true"}, {"PORT", "9444"}, {"HOST", "h1"}, {"EVIL", "x\nevil: 1"},
                          {"KEY", "b"},   {"EMPTY", ""},    {"HEX", "0x10"}};
  const struct {
    std::string tmpl, want;
  } cases[] = {
      // Plain references are typed as the value would be in their place.
      {"on: ${ON}\nport: ${PORT}\nurl: http://${HOST}:80\nnone: ${EMPTY}\nq: '${PORT}'\n",
       R"({"none":null,"on":true,"port":9444,"q":"9444","url":"http://h1:80"})"},
      // A value is the content of one scalar wherever it stands.
      {"a: ${EVIL}\nb: [${EVIL}]\nc: |\n  ${EVIL}\n", R"({"a":"x\nevil: 1","b":["x\nevil: 1"],"c":"x\nevil: 1\n"})"},
      {"# ${EVIL}\na: 1\n", R"({"a":1})"},
      {"${HOST}: 1\nk-${HOST}: 2\n", R"({"h1":1,"k-h1":2})"},
      // A key made from a value may not stand for another.
      {"${KEY}: 1\nb: 2\n", "settings template: the key \"b\" appears twice after substitution"},
      {"b: 2\n${KEY}: 1\n", "settings template: the key \"b\" appears twice after substitution"},
      // An escape of the template's own that spells the marker stays text.
      {"a: \"\\x7arkSiteValue12\"\nb: ${HOST}\n", R"({"a":"zrkSiteValue12","b":"h1"})"},
      {"${EVIL}", "settings template is not valid YAML after substitution: the document is not a mapping"},
      // Filled scalars are typed by the shared reader: the YAML 1.2 core schema and explicit tags.
      {"h: ${HEX}\nq: \"${HEX}\"\ns: !!str ${PORT}\ni: !!int '${PORT}'\nf: !!float ${PORT}\n",
       R"({"f":9444.0,"h":16,"i":9444,"q":"0x10","s":"9444"})"},
      // A filled value that does not fit its tag: the line, not the value.
      {"a: 1\nb: !!int ${HOST}\n", "settings template: yaml: line 2: the value does not fit its tag !!int"},
      // The end of a text without its last line break is on its last line.
      {"a: [${HOST}",
       "settings template is not valid YAML after substitution: line 1, column 23: flow sequence without a closing "
       "bracket"},
      {"~\n", "{}"},
      {"", "{}"},
  };
  for (const auto& c : cases) {
    auto s = RenderSettings(c.tmpl, v);
    EXPECT_EQ(s ? s->dump() : s.error().Text(), c.want) << c.tmpl;
  }
}

TEST(Settings, MonitorsSecretsAndSiteValues) {
  EXPECT_EQ(*monEndpoints(R"({"mons":[{"addr":"10.0.0.5:6789/0"},{"addr":""},{"addr":"10.0.0.6:6789/0"}]})"),
            "10.0.0.5:6789,10.0.0.6:6789");
  EXPECT_EQ(monEndpoints(R"({"mons":[]})").error().Text(), "ceph mon dump lists no monitors");
  EXPECT_TRUE(monEndpoints("x").error().Text().starts_with("parsing ceph mon dump: "));
  auto a = randomSecret(), b = randomSecret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  FakeRunner r;
  Node n{.Name = "mc1"};
  r.On({"", "fsid", " fsid-1\n"});
  r.On({"", "mon dump", R"({"mons":[{"addr":"10.1.0.11:6789/0"}]})"});
  r.On({"", "get-key client.admin", "admin-key\n"});
  r.On({"", "get-key client.csi-rbd-node", "rbd-node\n"});
  r.On({"", "get-key client.csi", "k\n"});
  r.On({"", "user info --uid=corvane", R"({"keys":[{"access_key":"AK","secret_key":"SK"}]})"});
  auto v = siteValues(Context::Background(), r, "c1", "fd00::11", true, n, "10.0.0.100");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->at("MICROCEPH_FSID"), "fsid-1");
  EXPECT_EQ(v->at("MICROCEPH_CSI_RBD_NODE_KEY"), "rbd-node");
  EXPECT_EQ(v->at("RGW_ENDPOINT"), "http://[fd00::11]:80");
  EXPECT_EQ(v->at("RGW_SECRET_KEY"), "SK");
  EXPECT_EQ(v->at("CEPH_DASHBOARD_ENABLED"), "true");
  EXPECT_TRUE(
      r.Sent("sudo microceph.ceph auth get-or-create client.csi-cephfs-node mon 'allow r' mgr 'allow rw' osd "
             "'allow rw pool=lxd_cephfs_data' mds 'allow rw' >/dev/null 2>&1 ||"));

  FakeRunner noUser;
  noUser.On({"", "mon dump", R"({"mons":[{"addr":"a:1/0"}]})"});
  noUser.On({"", "get-key", "k"});
  auto nv = siteValues(Context::Background(), noUser, "c1", "h", false, n, "h");
  ASSERT_TRUE(nv);
  EXPECT_EQ(nv->at("RGW_ACCESS_KEY"), "");

  FakeRunner emptyKey;
  emptyKey.On({"", "mon dump", R"({"mons":[{"addr":"a:1/0"}]})"});
  emptyKey.On({"", "get-key client.admin", "k"});
  EXPECT_EQ(siteValues(Context::Background(), emptyKey, "c1", "h", false, n, "h").error().Text(),
            "getting the client.csi-rbd-provisioner key: the command printed no key");
}

TEST(Remote, PrefixerKeepsLinesWhole) {
  std::ostringstream out;
  std::mutex mu;
  LinePrefixer p("alpha", out, mu);
  p.Write("a\nb");
  p.Write("c");
  EXPECT_EQ(out.str(), "  [alpha] a\n");
  p.Flush();
  EXPECT_EQ(out.str(), "  [alpha] a\n  [alpha] bc\n");

  std::ostringstream shared;
  std::thread t1([&] {
    LinePrefixer a("one", shared, mu);
    for (int i = 0; i < 300; ++i) a.Write("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  });
  std::thread t2([&] {
    LinePrefixer b("two", shared, mu);
    for (int i = 0; i < 300; ++i) b.Write("yyyyyyyyyyyyyyyyyyyy\n");
  });
  t1.join();
  t2.join();
  for (const auto& l : lines(shared.str()))
    EXPECT_TRUE(l == "[one] xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" || l == "[two] yyyyyyyyyyyyyyyyyyyy") << l;
}

// The name in a line's label is shown as ShowControls shows it: one that
// would reorder, hide or break the line after it is escaped, others stay.
TEST(Remote, PrefixShowsTheNameEscaped) {
  struct Case {
    std::string name, label;
  };
  const Case cases[] = {
      {"mc1", "  [mc1] "},
      {"nœud-漢字", "  [nœud-漢字] "},
      {"mc\u202e1", "  [mc\\u202e1] "},
      {"\u2067mc1", "  [\\u2067mc1] "},
      {"mc\u200e1\u200f", "  [mc\u200e1\u200f] "},
      {"mc\u061c1", "  [mc\u061c1] "},
      {"mc\u20281\u2029", "  [mc\\u20281\\u2029] "},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::mutex mu;
    LinePrefixer p(c.name, out, mu);
    p.Write("ok\nlast");
    p.Flush();
    EXPECT_EQ(out.str(), c.label + "ok\n" + c.label + "last\n") << c.name;
  }
}

// An ssh first on PATH that plays the node: it runs the script it is sent.
class ShellNode {
 public:
  ShellNode() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    testkit::WriteText(dir_.Path() / "ssh", "#!/bin/sh\nexec /bin/sh -s\n");
    std::filesystem::permissions(dir_.Path() / "ssh", std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir_.Dir() + ":" + oldPath_).c_str(), 1);
  }
  ~ShellNode() { ::setenv("PATH", oldPath_.c_str(), 1); }
  ShellNode(const ShellNode&) = delete;
  ShellNode& operator=(const ShellNode&) = delete;

 private:
  testkit::TempDir dir_;
  std::string oldPath_;
};

// A line longer than 64 KiB and output without any line break are shown in
// labelled pieces of 64 KiB, on both streams and by both ways of running.
TEST(Remote, LongLinesAreShownInLabelledPieces) {
  ShellNode node;
  const Node n{.Name = "n1", .ManagementAddress = "10.0.0.1"};
  const std::size_t k = 64 << 10;
  std::ostringstream out;
  SSHRunner r("ops", out);
  // "a", a line of 150 KiB, then 70 KiB without a break (a progress meter).
  const RemoteCommand talk(
      "echo a; head -c 153600 /dev/zero | tr '\\0' x; echo; head -c 71680 /dev/zero | tr '\\0' '\\r'");
  const std::string label = "  [n1] ";
  const std::string want = label + "a\n" + label + std::string(k, 'x') + "\n" + label + std::string(k, 'x') + "\n" +
                           label + std::string(153600 - 2 * k, 'x') + "\n" + label + std::string(k, '\r') + "\n" +
                           label + std::string(71680 - k, '\r') + "\n";
  ASSERT_TRUE(r.Run(Context::Background(), n, talk));
  EXPECT_TRUE(out.str() == want) << out.str().size();

  std::ostringstream errOut;
  SSHRunner e("ops", errOut);
  auto quiet = e.Output(Context::Background(), n, RemoteCommand("echo out; {{ {}; }} >&2", talk));
  ASSERT_TRUE(quiet) << quiet.error().Text();
  EXPECT_EQ(*quiet, "out\n");
  EXPECT_TRUE(errOut.str() == want) << errOut.str().size();
}

// The relay's time grows with the length of a line, not with its square:
// 16 MiB as one line take about as long as 16 MiB in lines of 4 KiB (five
// times as long when each read scanned the line from its start).
TEST(Remote, LongLinesAreRelayedInLinearTime) {
  ShellNode node;
  const Node n{.Name = "n1", .ManagementAddress = "10.0.0.1"};
  constexpr std::size_t kBytes = 16 << 20;
  auto fastest = [&](const RemoteCommand& talk) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      std::ostringstream out;
      SSHRunner r("ops", out);
      auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(r.Run(Context::Background(), n, talk));
      best = std::min(best, std::chrono::steady_clock::now() - start);
      EXPECT_GE(out.str().size(), kBytes);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double shortLines = fastest(RemoteCommand("head -c {} /dev/zero | tr '\\0' x | fold -w 4095", kBytes));
  const double oneLine = fastest(RemoteCommand("head -c {} /dev/zero | tr '\\0' x; echo", kBytes));
  EXPECT_LT(oneLine, 2.5 * shortLines) << oneLine << "s as one line, " << shortLines << "s in lines of 4 KiB";
}

TEST(Remote, ForEachNodeJoinsInNodeOrderAndSSHArguments) {
  std::vector<Node> nodes{{.Name = "n1"}, {.Name = "n2"}, {.Name = "n3"}};
  auto s = forEachNode(nodes, [](std::size_t i, const Node& n) -> Status {
    if (i == 1) return {};
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Failf("{} failed", n.Name);
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "n1 failed\nn3 failed");
  EXPECT_EQ(lines("\n  x  \n\ny\r\n"), (std::vector<std::string>{"x", "y"}));

  std::ostringstream out;
  SSHRunner r("ops", out);
  EXPECT_EQ(
      r.Argv(Node{.Name = "n", .ManagementAddress = "10.0.0.1"}),
      (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                                "ConnectTimeout=15", "-o", "ServerAliveInterval=30", "ops@10.0.0.1", "bash", "-s"}));
}

}  // namespace
}  // namespace zrk::microcloud
