/*
 * Renders the user-data text that turns a Multipass machine into a Slurm node.
 * generateMultipassCloudInit is the entry point: it checks the cluster name, then the ids through
 * generateSSSDConf, and only then has the other generators write their blocks, which fillTemplate
 * puts into the embedded cloud-config.yaml. Each generator returns finished text with its values
 * already quoted for its reader, and the caller adds the indentation the surrounding YAML needs.
 * The functions keep no state between calls, but several blocks must agree on the same ids, binder
 * password, realm path and tunnel port.
 */
#include "cmd/provision/node_config.hpp"

#include <fmt/format.h>

#include "cmd/build_settings.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "zrk_cmd_embedded.hpp"

namespace zrk::cmd {

namespace {

// Writes the values exactly as given, so callers quote them first, with the quoting that the
// reader of the file expects. The prefix goes before each key: "CORVANE_AUTHPROXY_" with key
// "CLUSTER" starts the line CORVANE_AUTHPROXY_CLUSTER=.
std::string envFile(std::string_view prefix, const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string out;
  for (const auto& [k, v] : vars) {
    // The break goes between entries, so the result has no final line break.
    if (!out.empty()) out += "\n";
    out += std::string(prefix) + k + "=" + v;
  }
  return out;
}

// A text inside a double-quoted YAML scalar of the template.
std::string yamlInner(std::string_view s) {
  // The template already has the quotes around the placeholder, so the pair added by YAMLQuote is
  // cut off and only its escaping is kept. This relies on YAMLQuote returning one quote character
  // at each end.
  std::string q = YAMLQuote(s);
  return q.substr(1, q.size() - 2);
}

}  // namespace

bool isDNSLabel(std::string_view s) {
  // The empty check has to come first, because front() and back() are undefined on an empty view.
  if (s.empty() || s.size() > 63) return false;
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // ok() leaves out '-', which makes it the test for both ends; the loop below then admits '-' in
  // between. So "a--b" passes, while "-a" and "A1" fail.
  if (!ok(s.front()) || !ok(s.back())) return false;
  for (char c : s)
    if (!ok(c) && c != '-') return false;
  return true;
}

Expected<std::string_view> embeddedFile(std::string_view name) {
  if (auto f = EmbeddedFile(name)) return *f;
  return Failf("open {}: file does not exist", name);
}

std::string_view embeddedText(std::string_view name) {
  auto f = EmbeddedFile(name);
  if (!f) return {};
  std::string_view t = *f;
  // One line break is removed at most: a text ending in two keeps the first.
  if (t.ends_with('\n')) t.remove_suffix(1);
  return t;
}

std::string fillTemplate(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    auto open = tmpl.find("{{", pos);
    // An opening without a closing also ends the loop. pos still stands before the unfinished
    // part, so the last append copies it unchanged.
    if (open == std::string_view::npos) break;
    auto close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    // For "a {{X}} b", open is 2 and close is 5, so the name is 5 - 2 - 2 = 1 character from
    // position 4, "X", and scanning goes on at 7. Names match exactly, spaces included: "{{ X }}"
    // does not find "X".
    std::string_view name = tmpl.substr(open + 2, close - open - 2);
    const std::string* value = nullptr;
    // The loop does not stop at a match, so the last of several equal names wins.
    for (const auto& [k, v] : values)
      if (k == name) value = &v;
    out.append(tmpl.substr(pos, open - pos));
    // A placeholder with no value is copied with its braces.
    if (value)
      out += *value;
    else
      out.append(tmpl.substr(open, close + 2 - open));
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

std::string systemdQuote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    // The value a"b\c comes out as "a\"b\\c", outer quotes included.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string indentBlock(std::string_view text, int n) {
  std::string out;
  std::size_t start = 0;
  // Runs once per line, including a last line without a break. With n = 2, "a\n\nb" becomes "
  // a\n\n  b": the empty line gets no trailing spaces, and a final line break in the text is kept.
  for (;;) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty()) out.append(static_cast<std::size_t>(n), ' ').append(line);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

bool isLDAPSafeID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    // The ranges are spelled out so that the result does not depend on the locale; bytes of
    // non-ASCII letters are refused.
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Neither argument is escaped here, so both must already have passed isLDAPSafeID or be built from
// ids that did. With a client id, the user's entry must name this cluster in corvaneClusterAccess;
// without one, membership of the organisation's slurm-users group decides.
std::string sssdAccessFilter(std::string_view orgDN, std::string_view clientID) {
  if (!clientID.empty()) return fmt::format("(corvaneClusterAccess=cn={},ou=Clusters,{})", clientID, orgDN);
  return fmt::format("(memberOf=cn=slurm-users,ou=Groups,{})", orgDN);
}

Expected<std::string> generateSSSDConf(std::string_view orgID, std::string_view clientID, std::string_view ldapURL,
                                       std::string_view binderPassword) {
  // The ids become parts of DNs and filters: a ',', '=', '(' or '*' in them
  // would change which entries SSSD reads and whom it admits.
  if (!isLDAPSafeID(orgID))
    return Failf("organization id {} cannot be used in LDAP names: use only letters, digits, '.', '_' and '-'",
                 gostr::Quote(orgID));
  // An empty client id is allowed and selects the group filter in sssdAccessFilter. It needs its
  // own test because isLDAPSafeID refuses empty text.
  if (!clientID.empty() && !isLDAPSafeID(clientID))
    return Failf("client id {} cannot be used in LDAP names: use only letters, digits, '.', '_' and '-'",
                 gostr::Quote(clientID));
  // The organisation's entry is the root of the other names. For the id "o1" people are searched
  // under ou=People,ou=o1,ou=organizations and the base DN, so no search base reaches outside the
  // organisation.
  const std::string orgDN = fmt::format("ou={},ou=organizations,{}", orgID, ldapBaseDN());
  const std::string peopleDN = fmt::format("ou=People,{}", orgDN);
  const std::string binderDN = fmt::format("cn=sssd-binder,ou=ServiceAccounts,{}", orgDN);
  // A vector keeps the options in the order listed. The group class, the member attribute and the
  // rfc2307bis schema belong together: groups name their members by DN, not by login name.
  const std::vector<std::pair<std::string, std::string>> domain = {
      {"debug_level", "7"},
      {"id_provider", "ldap"},
      {"auth_provider", "ldap"},
      {"chpass_provider", "ldap"},
      {"access_provider", "ldap"},
      {"sudo_provider", "ldap"},
      {"ldap_uri", std::string(ldapURL)},
      {"ldap_search_base", orgDN},
      {"ldap_user_search_base", peopleDN},
      {"ldap_group_search_base", orgDN},
      {"ldap_sudo_search_base", "ou=Groups," + orgDN},
      {"ldap_default_bind_dn", binderDN},
      {"ldap_default_authtok", std::string(binderPassword)},
      {"ldap_default_authtok_type", "password"},
      {"ldap_access_filter", sssdAccessFilter(orgDN, clientID)},
      {"ldap_user_ssh_public_key", "sshPublicKey"},
      {"ldap_user_object_class", "posixAccount"},
      {"ldap_user_name", "uid"},
      {"ldap_user_uid_number", "uidNumber"},
      {"ldap_user_gid_number", "gidNumber"},
      {"ldap_user_home_directory", "homeDirectory"},
      {"ldap_user_shell", "loginShell"},
      {"ldap_group_object_class", "groupOfNames"},
      {"ldap_group_member", "member"},
      {"ldap_group_name", "cn"},
      {"ldap_group_gid_number", "gidNumber"},
      {"ldap_user_memberof", "memberOf"},
      {"cache_credentials", "true"},
      {"enumerate", "false"},
      {"ldap_schema", "rfc2307bis"},
  };
  // The domain section stands last and without a line break, because each option below brings its
  // own. The name under "domains" and the one in the section heading must be equal, or SSSD does
  // not find the section.
  std::string out = fmt::format(
      "[sssd]\nconfig_file_version = 2\nservices = nss, pam, ssh, sudo\ndomains = {}\n\n"
      "[nss]\ndebug_level = 7\n\n"
      "[pam]\ndebug_level = 7\noffline_credentials_expiration = 60\nreconnection_retries = 3\n\n"
      "[domain/{}]",
      sssdDomain(), sssdDomain());
  for (const auto& [k, v] : domain) out += fmt::format("\n{} = {}", k, v);
  return out;
}

std::string slurmConf(std::string_view clusterName) {
  return fillTemplate(embeddedText("slurm.conf"), {{"CLUSTER_NAME", std::string(clusterName)}});
}

std::string slurmdbdConf() {
  return fillTemplate(embeddedText("slurmdbd.conf"), {{"ACCOUNTING_DB_PASSWORD", std::string(accountingDBPassword())}});
}

std::string generateReconcilerEnv(std::string_view orgID, std::string_view clientID, std::string_view ldapURL,
                                  std::string_view binderPassword) {
  // CORVANE_CLUSTER_ID carries the client id, not the cluster name; when there is none it is
  // written as "".
  return envFile("SLURM_ACCOUNTS_RECONCILER_", {{"LDAP_URI", systemdQuote(ldapURL)},
                                                {"LDAP_ORGANIZATION_ID", systemdQuote(orgID)},
                                                {"LDAP_BIND_PASSWORD", systemdQuote(binderPassword)},
                                                {"CORVANE_CLUSTER_ID", systemdQuote(clientID)}});
}

std::string generateArtifactsEnv(const cluster::CorvaneClusterContext& cc, const MultipassNodeConfig& node) {
  // These values go through ShellQuote, unlike those of the other environment files, which use
  // systemdQuote. The keys are whole names already, so the prefix is empty.
  std::vector<std::pair<std::string, std::string>> vars = {
      {"CORVANE_OIDC_TOKEN_URL", ShellQuote(cc.OIDCBaseURL + "/realms/corvane/protocol/openid-connect/token")},
      {"CORVANE_OIDC_CLIENT_ID", ShellQuote(cc.ClientID)},
      {"CORVANE_OIDC_CLIENT_SECRET", ShellQuote(cc.ClientSecret)},
      {"CORVANE_ARTIFACTS_URL", ShellQuote(artifactBaseURL())},
      {"SLURM_ACCOUNTS_RECONCILER_VERSION", ShellQuote(node.ReconcilerVersion)},
      {"CORVANE_TUNNEL_CLIENT_VERSION", ShellQuote(node.TunnelClientVersion)},
      {"CORVANE_AUTH_PROXY_VERSION", ShellQuote(node.AuthProxyVersion)},
  };
  // Without a version the variable is left out rather than set to an empty value.
  if (!node.SlurmVersion.empty()) vars.emplace_back("SLURM_VERSION", ShellQuote(node.SlurmVersion));
  return envFile("", vars);
}

std::string generateTunnelClientEnv(const cluster::CorvaneClusterContext& cc, const MultipassNodeConfig& node) {
  // The port is the one generateAuthProxyEnv puts into LISTEN. Both must keep taking it from
  // TunnelForwardPort, or the two services no longer agree on it.
  return envFile("", {{"OIDC_CLIENT_ID", systemdQuote(cc.ClientID)},
                      {"OIDC_CLIENT_SECRET", systemdQuote(cc.ClientSecret)},
                      {"TUNNEL_CLIENT_CORVANE_URL", systemdQuote(node.WebAppURL)},
                      {"PROXY_FORWARD_HOST", systemdQuote("localhost")},
                      {"PROXY_BIND_PORT", systemdQuote(node.TunnelForwardPort)}});
}

std::string generateAuthProxyEnv(const cluster::CorvaneClusterContext& cc, const MultipassNodeConfig& node) {
  return envFile("CORVANE_AUTHPROXY_", {{"CLUSTER", systemdQuote(cc.ClusterName)},
                                        {"ISSUER", systemdQuote(cc.OIDCBaseURL + "/realms/corvane")},
                                        {"AUDIENCE", systemdQuote(cc.ClientID)},
                                        {"LISTEN", systemdQuote("127.0.0.1:" + node.TunnelForwardPort)}});
}

Expected<std::string> generateMultipassCloudInit(const cluster::CorvaneClusterContext& cc,
                                                 const MultipassNodeConfig& node) {
  // The name is a host label on the node and an argument of its installer.
  if (!isDNSLabel(cc.ClusterName))
    return Failf(
        "cluster name {} cannot name a Multipass machine: use lower-case letters, digits and '-' "
        "(at most 63, not starting or ending with '-')",
        gostr::Quote(cc.ClusterName));
  // Done before the other blocks because it can fail. Its id checks also cover the reconciler
  // block, which writes the same ids without checking them.
  auto sssd = generateSSSDConf(cc.OrgID, cc.ClientID, cc.LDAPURL, cc.SSSDBinderPassword);
  if (!sssd) return Fail(sssd.error());
  const std::string jwks = cc.OIDCBaseURL + "/realms/corvane" + "/protocol/openid-connect/certs";
  // File blocks are indented by 6 spaces to sit inside the template's YAML, while the two single
  // values are escaped for double quotes. slurmConf fills its own CLUSTER_NAME beforehand, since
  // placeholders inside inserted text are not filled here.
  return fillTemplate(
      EmbeddedFile("cloud-config.yaml").value_or(""),
      {
          {"SSSD_CONF", indentBlock(*sssd, 6)},
          {"SLURM_CONF", indentBlock(slurmConf(cc.ClusterName), 6)},
          {"SLURMDBD_CONF", indentBlock(slurmdbdConf(), 6)},
          {"ARTIFACTS_ENV", indentBlock(generateArtifactsEnv(cc, node), 6)},
          {"RECONCILER_ENV",
           indentBlock(generateReconcilerEnv(cc.OrgID, cc.ClientID, cc.LDAPURL, cc.SSSDBinderPassword), 6)},
          {"TUNNEL_CLIENT_ENV", indentBlock(generateTunnelClientEnv(cc, node), 6)},
          {"AUTH_PROXY_ENV", indentBlock(generateAuthProxyEnv(cc, node), 6)},
          {"JWKS_URL", yamlInner(jwks)},
          {"CLUSTER_NAME", yamlInner(cc.ClusterName)},
      });
}

}  // namespace zrk::cmd
