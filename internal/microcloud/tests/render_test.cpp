/*
 * Renders the microcloud shell scripts from test inventories and checks the resulting text; no
 * rendered script is run here. An inventory goes through newScriptData into renderScript, or whole
 * into renderSingleNodeScript, and textOf turns the result into a string that bash parses or that
 * is searched for exact fragments. Other tests call checkHereDocuments and the template parser
 * directly, with small inputs. The expected fragments are literal script text, so a change to a
 * template's quoting or spacing has to be matched here.
 */
#include "internal/microcloud/render.hpp"

#include <gtest/gtest.h>

#include "core/process/process.hpp"
#include "internal/microcloud/tests/fixtures.hpp"
#include "internal/microcloud/tmpl.hpp"

namespace zrk::microcloud {
namespace {

using testdata::with;

// The text of a rendered script.
Expected<std::string> textOf(Expected<RemoteCommand> c) {
  // A failed render keeps its error, so a test can check the message as well as the text.
  if (!c) return Fail(c.error());
  return c->Text();
}

// bash parses the text without running any of it.
std::string bashSyntax(const std::string& script) {
  // With -n bash reads the script from stdin and reports syntax errors on stderr, which is
  // captured as the result. An empty result means the script parsed. If bash itself can't be run,
  // the text of that error is returned, so a caller's comparison with "" does not pass by
  // accident.
  process::Command c{.program = "bash", .args = {"-n"}};
  c.stdinText = script;
  c.err = process::Output::Capture();
  auto r = process::Run(Context::Background(), c);
  if (r) return "";
  const auto* ex = r.error().Find<process::ExitError>();
  return ex ? ex->result.err : r.error().Text();
}

Inventory microcloudFixture(const std::string& yaml = testdata::kMicrocloud) {
  auto inv = ParseInventory(yaml);
  EXPECT_TRUE(inv) << inv.error().Text();
  // EXPECT_TRUE records a failure without leaving the function, so a value is still needed after a
  // failed parse.
  return inv ? *inv : Inventory{};
}

TEST(Scripts, EveryTemplateRendersToValidBash) {
  // Pins the number of scripts: adding or removing one means changing this count.
  ASSERT_EQ(scriptNames().size(), 23u);
  const Inventory inv = microcloudFixture();
  auto single = ParseSingleNodeInventory(testdata::kSingleNode);
  ASSERT_TRUE(single);
  // Without osd_disk the Ceph script adds a loop file in place of a disk, so both variants get
  // parsed.
  auto loop = ParseSingleNodeInventory(with(testdata::kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {}"));
  ASSERT_TRUE(loop);
  for (const auto& name : scriptNames()) {
    if (name.starts_with("single_")) {
      for (const auto* s : {&*single, &*loop}) {
        auto text = textOf(renderSingleNodeScript(name, *s));
        ASSERT_TRUE(text) << text.error().Text();
        EXPECT_EQ(bashSyntax(*text), "") << name;
      }
      continue;
    }
    for (const auto& node : inv.Nodes) {
      ScriptData d = newScriptData(inv, node);
      // Set by the test on top of the inventory data. Left alone on an empty inventory, the VRRP
      // state and priority render as nothing and 0, as DataAndErrors shows.
      d.LXDRevision = "31333";
      d.VRRPState = "MASTER";
      d.VRRPPriority = 200;
      d.ManagementPrefixLen = 24;
      auto text = textOf(renderScript(name, d));
      ASSERT_TRUE(text) << text.error().Text();
      EXPECT_EQ(bashSyntax(*text), "") << name << " on " << node.Name;
    }
  }
}

TEST(Scripts, InventoryValuesAreQuoted) {
  const Inventory inv = microcloudFixture();
  ScriptData d = newScriptData(inv, inv.Nodes[0]);
  d.LXDRevision = "31333";
  struct Case {
    const char* script;
    std::vector<std::string> has;
  };
  // Text values stand in single quotes so that the shell takes them literally; a bare br* would be
  // matched against file names when the array is built. The number in arc_bytes stands unquoted
  // inside shell arithmetic: 8 * 1024 * 1024 * 1024 gives 8589934592.
  for (const auto& c : std::vector<Case>{
           {"preflight_check.sh", {"want='mc1'", "for d in '/dev/disk/by-id/osd-1' '/dev/sdc' '/dev/sdd'; do"}},
           {"install_wipe_disks.sh",
            {"osd='/dev/disk/by-id/osd-1'", "primary='/dev/sdc'", "for extra in '/dev/sdd'; do"}},
           {"install_snaps.sh",
            {"LXD_CHANNEL='5.21/stable'", "LXD_REVISION='31333'", "MICROOVN_CHANNEL='24.03/stable'"}},
           {"host_tuning.sh", {"patterns=('enp5s0' 'br*'", "arc_bytes=$(( 8 * 1024 * 1024 * 1024 ))"}},
           {"bootstrap_local_pool.sh", {"primary='/dev/sdc'", "for extra in '/dev/sdd'; do"}},
       }) {
    auto text = textOf(renderScript(c.script, d));
    ASSERT_TRUE(text) << text.error().Text();
    for (const auto& h : c.has) EXPECT_NE(text->find(h), std::string::npos) << c.script << ": " << h;
  }
}

TEST(Scripts, SingleNodePreseedAndLoopDisk) {
  auto inv = ParseSingleNodeInventory(with(testdata::kSingleNode, "ceph: {osd_disk: /dev/sdb}", "ceph: {}"));
  ASSERT_TRUE(inv);
  auto init = textOf(renderSingleNodeScript("single_lxd_init.sh", *inv));
  ASSERT_TRUE(init);
  EXPECT_NE(init->find("core.https_address: \"10.0.0.5:8443\""), std::string::npos);
  // The same device is quoted by two rules: YAML double quotes in the preseed, shell single quotes
  // in the echo command.
  EXPECT_NE(init->find("source: \"/dev/nvme0n1\""), std::string::npos);
  EXPECT_NE(init->find("echo \"LXD initialised, default pool on\" '/dev/nvme0n1'"), std::string::npos);
  auto ceph = textOf(renderSingleNodeScript("single_microceph.sh", *inv));
  ASSERT_TRUE(ceph);
  // The match runs from then to fi, so it also shows that adding the loop disk is the only command
  // in that branch.
  EXPECT_NE(ceph->find("then\n  sudo microceph disk add 'loop,20G,1'\nfi"), std::string::npos) << *ceph;

  // The IPv6 address comes out in its short lower-case form, FD00:0::5 as fd00::5, and in brackets
  // that keep its colons apart from the one before the port.
  auto v6 = ParseSingleNodeInventory(with(testdata::kSingleNode, "address: 10.0.0.5", "address: 'FD00:0::5'"));
  ASSERT_TRUE(v6);
  init = textOf(renderSingleNodeScript("single_lxd_init.sh", *v6));
  ASSERT_TRUE(init);
  EXPECT_NE(init->find("core.https_address: \"[fd00::5]:8443\""), std::string::npos);
}

TEST(Scripts, HereDocumentTerminatorInAValueIsRefused) {
  // Validation keeps such values out; the renderer refuses them on its own too.
  SingleNodeInventory inv;
  // Filled by hand and not parsed, so no inventory validation sees these values before the
  // renderer does.
  inv.Node.Address = "10.0.0.5";
  inv.Node.LXDStorageDevice = "/dev/sda";
  EXPECT_TRUE(checkHereDocuments("t", "cat <<'EOF'\n{{ .X }}\nEOF\n", "cat <<'EOF'\nvalue\nEOF\n"));
  // The value here is x, EOF and rm -rf / on three lines. The shell would end the body at the
  // first EOF and run the next line as a command.
  auto s = checkHereDocuments("t", "cat <<'EOF'\n{{ .X }}\nEOF\n", "cat <<'EOF'\nx\nEOF\nrm -rf /\nEOF\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "rendering t: a here-document body holds a line equal to its terminator \"EOF\"");
  // A long terminator is read as any other (one of 30,000 characters used to
  // overflow the stack).
  const std::string word(30000, 'E');
  const std::string source = "cat <<- \t'" + word + "'\n{{ .X }}\n" + word + "\n";
  EXPECT_TRUE(checkHereDocuments("t", source, "cat <<- \t'" + word + "'\nx\n" + word + "\n"));
  // The value begins with a line equal to the terminator, which would close the body at once.
  EXPECT_FALSE(checkHereDocuments("t", source, "cat <<- \t'" + word + "'\n" + word + "\n\n" + word + "\n"));
  // A newline in a value of the preseed is escaped and makes no line of its own.
  inv.Node.LXDStorageDevice = "/dev/x\nreboot";
  auto text = textOf(renderSingleNodeScript("single_lxd_init.sh", inv));
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_NE(text->find("source: \"/dev/x\\nreboot\""), std::string::npos);
  // One that repeats the terminator is refused before anything is sent.
  inv.Node.LXDStorageDevice = "/dev/x\nPRESEED_EOF\nreboot";
  text = textOf(renderSingleNodeScript("single_lxd_init.sh", inv));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(),
            "rendering single_lxd_init.sh: a here-document body holds a line equal to its terminator \"PRESEED_EOF\"");
}

TEST(Scripts, DataAndErrors) {
  Node n;
  n.Disks.CephOSD = "/dev/sdb";
  n.Disks.LocalPool = {"/dev/sdc", "/dev/sdd"};
  Inventory inv;
  auto d = newScriptData(inv, n);
  // The Ceph disk comes first, then the local pool in its given order; the pool's first disk is
  // the primary and the rest are extras.
  EXPECT_EQ(d.Disks, (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd"}));
  EXPECT_EQ(d.PrimaryLocalDisk, "/dev/sdc");
  EXPECT_EQ(d.ExtraLocalDisks, (std::vector<std::string>{"/dev/sdd"}));
  n.Disks.CephOSD.clear();
  // A node without a Ceph disk gets a shorter list, not an empty name in first place.
  EXPECT_EQ(newScriptData(inv, n).Disks, (std::vector<std::string>{"/dev/sdc", "/dev/sdd"}));

  // Unset VRRP fields render without an error, so a caller that forgets them gets no warning from
  // the renderer.
  auto vip = textOf(renderScript("vip_keepalived.sh", newScriptData(inv, n)));
  ASSERT_TRUE(vip);
  EXPECT_NE(vip->find("    priority 0\n"), std::string::npos);
  EXPECT_NE(vip->find("    state \n"), std::string::npos);

  auto missing = textOf(renderScript("nope.sh", d));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("rendering nope.sh: ")) << missing.error().Text();
}

TEST(Template, Language) {
  using tmpl::Value;
  const Value data = Value::Map({{"A", Value::Text("it's")},
                                 {"N", Value::Int(42)},
                                 {"Empty", Value::Text("")},
                                 {"L", Value::List(std::vector<std::string>{"x", "y z"})},
                                 {"M", Value::Map({{"B", Value::Text("$HOME `id`")}})}});
  struct Case {
    std::string tmpl, out;
  };
  // In the trimming case the first {{- drops the line break and blanks after a, the second drops
  // the break after b, and the breaks before b and c stay. yq leaves $ and backquotes alone, as
  // they mean nothing special in YAML double quotes.
  for (const auto& c : std::vector<Case>{
           {"{{ .A }}|{{ .N }}", "it's|42"},
           {"{{ q .A }}", "'it'\\''s'"},
           {"{{ q .M.B }}", "'$HOME `id`'"},
           {"{{ q .Empty }}", "''"},
           {"{{ range .L }}[{{ q . }}]{{ end }}", "['x']['y z']"},
           {"{{ if .Empty }}yes{{ else }}no{{ end }}", "no"},
           {"a\n  {{- if .A }}\n  b\n{{- end }}\nc", "a\n  b\nc"},
           {"{{ q (printf \"loop,%s,%d\" .A .N) }}", "'loop,it'\\''s,42'"},
           {"{{ yq .M.B }}", "\"$HOME `id`\""},
       }) {
    auto t = tmpl::Template::Parse("t", c.tmpl);
    ASSERT_TRUE(t) << c.tmpl << ": " << t.error().Text();
    auto out = t->Execute(data);
    ASSERT_TRUE(out) << c.tmpl << ": " << out.error().Text();
    EXPECT_EQ(*out, c.out) << c.tmpl;
  }
  // A missing field is found by Execute and not by Parse, which knows nothing of the data.
  auto t = tmpl::Template::Parse("t", "x {{ .M.Nope }}");
  ASSERT_TRUE(t);
  auto out = t->Execute(data);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Text().find("no field \"Nope\""), std::string::npos);
  // In order: a block never closed, an end with no open block, an unknown word, and an action
  // without its closing braces.
  for (const char* bad : {"{{ if .A }}", "{{ end }}", "{{ frob .A }}", "{{ .A"})
    EXPECT_FALSE(tmpl::Template::Parse("t", bad)) << bad;
}

}  // namespace
}  // namespace zrk::microcloud
