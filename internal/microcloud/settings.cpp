#include "internal/microcloud/settings.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/base/base64.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"
#include "internal/microcloud/chars.hpp"
#include "internal/microcloud/render.hpp"

namespace zrk::microcloud {

namespace {

struct CsiClient {
  const char* variable;
  Literal entity;
  Literal caps;
};
constexpr CsiClient kCSIClients[] = {
    {"MICROCEPH_CSI_RBD_PROVISIONER_KEY", "client.csi-rbd-provisioner",
     "mon 'profile rbd' osd 'profile rbd pool=lxd_remote'"},
    {"MICROCEPH_CSI_RBD_NODE_KEY", "client.csi-rbd-node", "mon 'profile rbd' osd 'profile rbd pool=lxd_remote'"},
    {"MICROCEPH_CSI_CEPHFS_PROVISIONER_KEY", "client.csi-cephfs-provisioner",
     "mon 'allow r' mgr 'allow rw' osd 'allow rw pool=lxd_cephfs_data' mds 'allow rw'"},
    {"MICROCEPH_CSI_CEPHFS_NODE_KEY", "client.csi-cephfs-node",
     "mon 'allow r' mgr 'allow rw' osd 'allow rw pool=lxd_cephfs_data' mds 'allow rw'"},
};

// The site values of one rendering. Each reference in the template is
// replaced by a placeholder of letters and digits before the text is parsed,
// and the placeholders by their values inside the parsed scalars, so that a
// value is always the content of one scalar: whatever it holds, it cannot
// add or change a key, end a quoted text or start a list.
class Substitution {
 public:
  Substitution(std::string_view tmpl) {
    // A marker the template does not hold; it has no prefix that is also its
    // suffix, so no text before a placeholder can make another one.
    while (tmpl.find(marker_) != std::string_view::npos) marker_ += 'x';
  }

  std::string Placeholder(std::string value) {
    values_.push_back(std::move(value));
    return fmt::format("{}{:06}", marker_, values_.size() - 1);
  }

  // `text` with its placeholders replaced; whether it had any.
  bool Fill(std::string& text) const {
    std::size_t at = text.find(marker_);
    if (at == std::string::npos) return false;
    std::string out;
    std::size_t last = 0;
    for (; at != std::string::npos; at = text.find(marker_, last)) {
      const std::size_t digits = at + marker_.size();
      std::size_t index = 0;
      const auto [end, ec] =
          std::from_chars(text.data() + digits, text.data() + std::min(digits + 6, text.size()), index);
      // Only an escape of the template's own can spell a marker without its index.
      if (ec != std::errc() || end != text.data() + digits + 6 || index >= values_.size()) {
        out.append(text, last, digits - last);
        last = digits;
        continue;
      }
      out.append(text, last, at - last);
      out += values_[index];
      last = digits + 6;
    }
    out.append(text, last);
    text = std::move(out);
    return true;
  }

 private:
  std::string marker_ = "zrkSiteValue";
  std::vector<std::string> values_;
};

// The placeholders of the tree filled in its scalars and mapping keys; a
// scalar keeps the way it was written, so the reader types a plain one by
// its value and keeps a quoted one a text.
Status fill(yaml::Node& n, const Substitution& sub) {
  switch (n.kind) {
    case yaml::Node::Kind::Scalar:
      (void)sub.Fill(n.text);  // a scalar without placeholders stays as it is
      return {};
    case yaml::Node::Kind::Sequence:
      for (auto& item : n.items)
        if (auto s = fill(item, sub); !s) return s;
      return {};
    case yaml::Node::Kind::Mapping: {
      std::set<std::string> keys, filledKeys;
      for (auto& [key, value] : n.members) {
        const bool filled = sub.Fill(key);
        // A key made from a value may not take the place of another, nor
        // another the place of it.
        if (filled ? keys.contains(key) : filledKeys.contains(key))
          return Failf("settings template: the key {} appears twice after substitution", gostr::Quote(key));
        if (auto s = fill(value, sub); !s) return s;
        keys.insert(key);
        if (filled) filledKeys.insert(key);
      }
      return {};
    }
    case yaml::Node::Kind::Null:
      return {};
  }
  return {};
}

}  // namespace

Expected<std::string> randomSecret() {
  std::string bytes(24, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("generating a secret: {}", std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return Base64URLEncode(bytes);
}

Expected<std::string> monEndpoints(std::string_view dump) {
  auto v = json::Parse(dump);
  if (!v) return WrapFail("parsing ceph mon dump", v.error());
  std::vector<std::string> out;
  if (v->is_object() && v->contains("mons") && (*v)["mons"].is_array())
    for (const auto& m : (*v)["mons"]) {
      if (!m.is_object() || !m.contains("addr") || !m["addr"].is_string()) continue;
      std::string a = m["addr"].get<std::string>();
      a = a.substr(0, a.find('/'));
      if (!a.empty()) out.push_back(a);
    }
  if (out.empty()) return Fail("ceph mon dump lists no monitors");
  std::string joined;
  for (const auto& a : out) joined += (joined.empty() ? "" : ",") + a;
  return joined;
}

Expected<SiteValueMap> siteValues(const Context& ctx, Runner& runner, const std::string& clusterName,
                                  const std::string& rgwHost, bool dashboard, const Node& node,
                                  const std::string& dashboardHost) {
  SiteValueMap v;
  v["CLUSTER_NAME"] = clusterName;
  v["CEPH_DASHBOARD_ENABLED"] = dashboard ? "true" : "false";
  v["CEPH_DASHBOARD_HOST"] = dashboardHost;
  auto secret = randomSecret();
  if (!secret) return Fail(secret.error());
  v["MC_SESSION_PASSPHRASE"] = *secret;

  auto run = [&](const RemoteCommand& cmd) -> Expected<std::string> {
    auto out = runner.Output(ctx, node, cmd);
    if (!out) return Fail(out.error());
    return std::string(TrimSpace(*out));
  };
  auto fsid = run(RemoteCommand("sudo microceph.ceph fsid"));
  if (!fsid) return WrapFail("reading the Ceph FSID", fsid.error());
  v["MICROCEPH_FSID"] = *fsid;
  auto dump = run(RemoteCommand("sudo microceph.ceph mon dump --format json 2>/dev/null"));
  if (!dump) return WrapFail("reading the Ceph monitors", dump.error());
  auto mons = monEndpoints(*dump);
  if (!mons) return Fail(mons.error());
  v["MICROCEPH_MON_ENDPOINTS"] = *mons;
  auto admin = run(RemoteCommand("sudo microceph.ceph auth get-key client.admin"));
  if (!admin) return WrapFail("reading the Ceph admin key", admin.error());
  v["MICROCEPH_ADMIN_KEYRING"] = *admin;

  for (const auto& c : kCSIClients) {
    auto key =
        run(RemoteCommand("sudo microceph.ceph auth get-or-create {0} {1} >/dev/null 2>&1 || sudo "
                          "microceph.ceph auth caps {0} {1} >/dev/null\nsudo microceph.ceph auth get-key {0}",
                          c.entity, c.caps));
    if (!key) return Failf("getting the {} key: {}", c.entity.Text(), key.error().Text());
    if (key->empty()) return Failf("getting the {} key: the command printed no key", c.entity.Text());
    v[c.variable] = *key;
  }

  v["RGW_ENDPOINT"] = v["RGW_ACCESS_KEY"] = v["RGW_SECRET_KEY"] = "";
  auto info = run(RemoteCommand("sudo microceph.radosgw-admin user info --uid=corvane 2>/dev/null || true"));
  if (!info) return Fail(info.error());
  if (info->empty()) return v;
  auto rec = json::Parse(*info);
  if (!rec) return Failf("reading the RGW corvane user's keys: {}", rec.error().Text());
  const json::Value* first = nullptr;
  if (rec->is_object() && rec->contains("keys") && (*rec)["keys"].is_array() && !(*rec)["keys"].empty())
    first = &(*rec)["keys"][0];
  if (!first) return Fail("reading the RGW corvane user's keys: the user has no keys");
  auto text = [&](const char* k) {
    return first->is_object() && first->contains(k) && (*first)[k].is_string() ? (*first)[k].get<std::string>()
                                                                               : std::string();
  };
  const std::string host = rgwHost.find(':') != std::string::npos ? "[" + rgwHost + "]" : rgwHost;
  v["RGW_ENDPOINT"] = "http://" + host + ":80";
  v["RGW_ACCESS_KEY"] = text("access_key");
  v["RGW_SECRET_KEY"] = text("secret_key");
  return v;
}

// The longest name a ${NAME} reference may hold.
constexpr std::size_t kMaxVariableName = 256;

Expected<json::Value> RenderSettings(std::string_view tmpl, const SiteValueMap& values) {
  Substitution sub(tmpl);
  std::string out;
  std::set<std::string> missing;
  const std::string_view text = tmpl;
  std::size_t last = 0;
  // Each ${NAME} (the pattern \$\{([A-Za-z_][A-Za-z0-9_]*)\}, written out);
  // anything else, a bare $NAME or ${1X} included, stays as it is.
  std::size_t at = 0;
  while ((at = text.find("${", at)) != std::string_view::npos) {
    const std::size_t start = at + 2;
    const std::size_t length =
        start < text.size() && chars::NameStart(text[start]) ? chars::Run(text, start, chars::Name) : 0;
    if (length == 0 || start + length >= text.size() || text[start + length] != '}') {
      ++at;
      continue;
    }
    if (length > kMaxVariableName)
      return Failf(
          "settings template: line {}: the name of a ${{NAME}} reference is {} bytes long, more than the {} "
          "it can hold",
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1, length, kMaxVariableName);
    out.append(text, last, at - last);
    const std::string name(text.substr(start, length));
    last = at = start + length + 1;
    if (auto f = values.find(name); f != values.end())
      out += sub.Placeholder(f->second);
    else if (const char* env = std::getenv(name.c_str()))
      out += sub.Placeholder(env);
    else
      missing.insert(name);
  }
  out.append(text, last);
  if (!missing.empty()) {
    std::string names;
    for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
    return Failf("settings template references unset variables: {}", names);
  }
  auto tree = yaml::Parse(out);
  if (!tree) {
    const auto* syntax = tree.error().Find<yaml::SyntaxError>();
    return Failf("settings template is not valid YAML after substitution: {}",
                 syntax ? syntax->detail : tree.error().Text());
  }
  if (!*tree || (*tree)->kind == yaml::Node::Kind::Null) return json::Value::object();
  if ((*tree)->kind != yaml::Node::Kind::Mapping)
    return Fail("settings template is not valid YAML after substitution: the document is not a mapping");
  if (auto s = fill(**tree, sub); !s) return Fail(s.error());
  auto settings = yaml::ToJSON(**tree);
  if (!settings) return WrapFail("settings template", settings.error());
  return settings;
}

}  // namespace zrk::microcloud
