/*
 * Builds the request that creates a cluster and loads, merges and reads the settings documents
 * that go into it. A Document keeps its content as JSON text plus members set by key, so a large
 * file can be merged without first becoming a tree. Flags are read into Documents by
 * loadDocumentFlags; createClusterRecord then layers cloud account, persona and service values
 * over the given settings, turns the result into one value and sends it. TakeText and TakeValue
 * empty the Document, so all reads, sets and underlays have to come before them. Output goes
 * through a map that leaves out the client secret until it has been masked.
 */
#include "cmd/provision/cluster_records.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cmd/handler.hpp"
#include "cmd/provision/provisioners.hpp"
#include "core/base/gostr.hpp"
#include "core/file/file.hpp"
#include "core/json/value.hpp"
#include "core/url/url.hpp"
#include "core/yaml/yaml.hpp"
#include "sdk/cloudaccount/cloudaccount.hpp"

namespace zrk::cmd {

namespace {

// A decimal integer: an optional sign, then digits, nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  std::string_view d = s;
  bool neg = false;
  // from_chars accepts no leading plus, so the sign is taken off here and applied to the result at
  // the end.
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  // All three tests are needed: a lone sign leaves nothing to parse, a value beyond 64 bits sets
  // ec, and a trailing character leaves p short of the end. So "12x" gives nothing although 12 was
  // read.
  if (d.empty() || ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
  return neg ? -v : v;
}

std::string urlHostname(const url::URL& u) {
  std::string h = u.Host.value_or("");
  // Brackets, as around an IPv6 host, are dropped only when they enclose the whole text; the size
  // test keeps front and back from being called on an empty string.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

}  // namespace

json::Value toObject(const cluster::Map& m) {
  json::Value o = json::Value::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

// A value that is not an object yields an empty map without an error, so a caller that must tell
// the two apart has to check the type first, as loadDocumentFlags does.
cluster::Map fromObject(const json::Value& v) {
  cluster::Map m;
  if (v.is_object())
    for (const auto& [k, x] : v.items()) m.emplace(k, x);
  return m;
}

// Without settings in the context the SDK is built from default ones. Each call makes a new SDK.
cluster::SDK clusterService(const clicontext::CliContext& cli) {
  return cluster::NewSDK(cli.Settings ? *cli.Settings : config::Settings{}, cli.Persona);
}

namespace {

// A text whose first character other than blanks and comments opens a JSON
// object or array; any other is YAML, whose reader's error is the one to show.
bool jsonShaped(std::string_view text) {
  // Example: a comment line followed by a line starting with a brace gives true, while "a: 1"
  // stops at the letter and gives false. Text of only blanks and comments runs off the end and
  // gives false.
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '#') {
      // A comment on the last line may have no newline; jumping to the end of the text then ends
      // the loop.
      const auto eol = text.find('\n', i);
      i = eol == std::string_view::npos ? text.size() : eol + 1;
    } else {
      return c == '{' || c == '[';
    }
  }
  return false;
}

}  // namespace

Document Document::OfText(std::string text) {
  Document d;
  d.text_ = std::move(text);
  return d;
}

Expected<std::optional<json::Value>> Document::Get(std::string_view key) const {
  // Members set by key are looked up before the text, so they hide a member of the same name
  // there.
  if (auto it = set_.find(std::string(key)); it != set_.end()) return std::optional<json::Value>(it->second);
  return json::RawMember(text_, key);
}

// Fills in members the text lacks; those it already has stay as they are. With {"b":3} as text and
// a=1, b=2 underlaid, the result holds a=1 and b=3. Members in set_ are not touched here and still
// go over the text in TakeText. On failure the text is unchanged.
Status Document::Underlay(const cluster::Map& m) {
  auto merged = json::SetMembers(text_, m, /*keepOwn=*/true);
  if (!merged) return Fail(merged.error());
  text_ = *std::move(merged);
  ordered_ = true;
  return {};
}

Expected<std::string> Document::TakeText() {
  std::string out;
  // Text that Underlay has already merged can be handed over as it is when no member was set
  // since; otherwise SetMembers writes the set members over it.
  if (ordered_ && set_.empty() && !text_.empty()) {
    out = std::move(text_);
  } else {
    auto merged = json::SetMembers(text_, set_);
    if (!merged) return Fail(merged.error());
    out = *std::move(merged);
  }
  // Swapping with an empty string releases the buffer, which clear() need not do. The Document is
  // empty afterwards, whereas a failed merge returns earlier and leaves its content in place.
  std::string().swap(text_);
  ordered_ = false;
  set_.clear();
  return out;
}

Expected<json::Value> Document::TakeValue() {
  auto text = TakeText();
  if (!text) return Fail(text.error());
  return json::RawValue(*text);
}

// Puts the overrides over the settings stored in the record and returns the merged text. The
// stored settings are moved out and erased from CreationParameters, so the record no longer holds
// them afterwards, even when the merge fails. Stored settings that are not an object are dropped.
Expected<std::string> settingsOver(cluster::Cluster& record, Document overrides) {
  cluster::Map stored;
  if (auto it = record.CreationParameters.find("settings"); it != record.CreationParameters.end()) {
    if (it->second.is_object())
      for (auto& [k, v] : it->second.items()) stored.emplace(k, std::move(v));
    record.CreationParameters.erase(it);
  }
  if (auto s = overrides.Underlay(stored); !s) return Fail(s.error());
  return overrides.TakeText();
}

// Estimates the heap a parsed tree would need by one scan of the text, without building it.
// Example: {"a":[1,2]} counts 64 for the object, 112 for the member, 64 for the array and 48 for
// each number, 336 in all. A member's value adds no slot, since its node is already counted with
// the key.
std::size_t treeBytes(std::string_view json) {
  // What a tree asks of the heap: an array's slot (with the room a vector
  // grows by, and the old block while it moves), a member's node with its
  // key, a container, a string, and a text past the 15 bytes a string
  // holds in place.
  constexpr std::size_t kSlot = 48, kMember = 112, kContainer = 64, kString = 64;
  std::vector<bool> inArray;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // Only an element directly inside an array takes a slot, so the innermost open container
    // decides.
    const std::size_t slot = !inArray.empty() && inArray.back() ? kSlot : 0;
    if (c == '"') {
      const std::size_t start = i + 1;
      // An escaped character is skipped along with its backslash, so an escaped quote does not end
      // the string. The length is that of the escaped text.
      for (++i; i < json.size() && json[i] != '"'; ++i)
        if (json[i] == '\\') ++i;
      const std::size_t length = i - start;
      // A key is recognised by a colon right after its closing quote, so the text is expected
      // without blanks there.
      const bool key = i + 1 < json.size() && json[i + 1] == ':';
      bytes += (key ? kMember : slot + kString) + (length > 15 ? length + 1 : 0);
    } else if (c == '{' || c == '[') {
      bytes += slot + kContainer;
      inArray.push_back(c == '[');
    } else if (c == '}' || c == ']') {
      if (!inArray.empty()) inArray.pop_back();
    } else if (c == '-' || c == 't' || c == 'f' || c == 'n' || (c >= '0' && c <= '9')) {
      // The rest of a number or literal is skipped up to the next separator, so that its later
      // characters are not counted as further values.
      bytes += slot;
      while (i + 1 < json.size() && json[i + 1] != ',' && json[i + 1] != ']' && json[i + 1] != '}') ++i;
    }
  }
  return bytes;
}

Expected<std::optional<Document>> decodeDocumentFile(std::string_view text) {
  auto doc = yaml::DecodeJSONText(text);
  if (doc) {
    // An empty or null document is not an error: it yields no Document, and loadDocumentFlags then
    // goes on as if no file had been given.
    if (!*doc || (*doc)->kind == json::Kind::Null) return std::optional<Document>{};
    if ((*doc)->kind == json::Kind::Object) return std::optional<Document>(Document::OfText(std::move((*doc)->text)));
    if (!jsonShaped(text))
      return Failf("yaml: cannot unmarshal {} into a mapping of text keys", json::KindName((*doc)->kind));
  } else if (!doc.error().Find<yaml::SyntaxError>() || !jsonShaped(text)) {
    // Valid YAML whose scalars do not fit their tags is not read as JSON.
    return Fail(doc.error());
  }
  // JSON-shaped but not a YAML mapping: a JSON object, read as json::Parse
  // reads it (a key given twice keeps its later value, numbers are doubles)
  // but without a tree; or the JSON decoder's error.
  auto kind = json::Validate(text);
  // Validation comes first so that syntax errors and a wrong top-level kind are reported before
  // any text is rewritten.
  if (!kind) return Fail(kind.error());
  if (*kind == json::Kind::Null) return std::optional<Document>{};
  if (*kind != json::Kind::Object) return Failf("json: cannot unmarshal {} into a JSON object", json::KindName(*kind));
  auto ordered = json::Ordered(text, /*numbersAsDoubles=*/true);
  if (!ordered) {
    // A number beyond a double: the decoder's own words for it.
    auto tree = json::Parse(text);
    return Fail(tree ? ordered.error() : tree.error());
  }
  return std::optional<Document>(Document::OfText(*std::move(ordered)));
}

// Registers a pair of flags, the name itself for inline text and the name with "-file" added for a
// path; loadDocumentFlags reads both.
DocumentFlags addDocumentFlags(cli::FlagSet& flags, const std::string& name, char shorthand, std::string textUsage,
                               std::string fileUsage) {
  auto text = flags.String(name, shorthand, "", std::move(textUsage));
  auto file = flags.String(name + "-file", 0, "", std::move(fileUsage));
  return {text, file};
}

Expected<std::optional<Document>> loadDocumentFlags(const cli::Command& cmd, const DocumentFlags& flags) {
  const std::string& what = flags.text.Name();
  std::optional<cluster::Map> given;
  // Changed tells a flag that was given from one left at its default, so an explicitly empty value
  // is still parsed. The inline text is read as JSON only, and a null counts as not given.
  if (flags.text.Changed(cmd)) {
    auto parsed = json::Parse(flags.text.Get(cmd));
    if (!parsed) return WrapFail(fmt::format("invalid {} JSON", what), parsed.error());
    if (parsed->is_object())
      given = fromObject(*parsed);
    else if (!parsed->is_null())
      return Failf("invalid {} JSON: json: cannot unmarshal {} into a JSON object", what, parsed->type_name());
  }
  std::optional<Document> fileDoc;
  if (flags.file.Changed(cmd)) {
    auto text = file::ReadUserFile(runContext(cmd), flags.file.Get(cmd));
    if (!text) return WrapFail(fmt::format("reading {} file", what), text.error());
    auto decoded = decodeDocumentFile(*text);
    std::string().swap(*text);  // a long file is not held twice from here on
    if (!decoded) return WrapFail(fmt::format("{} file must be valid YAML or JSON", what), decoded.error());
    fileDoc = *std::move(decoded);
  }
  // With no document from the file, the inline members alone are the result, or nothing if those
  // are missing too.
  if (!fileDoc) return given ? std::optional<Document>(Document(*std::move(given))) : std::nullopt;
  // The file's members win over the text's.
  if (given) {
    if (auto s = fileDoc->Underlay(*given); !s) return Fail(s.error());
  }
  return fileDoc;
}

// Changes settings in place: the account's attributes win over what the user gave, while other
// members of the autoscaler object survive. Attributes that are missing or of the wrong type are
// skipped.
void applyLXDCloudAccountSettings(cluster::Map& settings, const cluster::Map& attributes) {
  auto attr = [&](const char* k) -> const json::Value* {
    auto it = attributes.find(k);
    return it == attributes.end() ? nullptr : &it->second;
  };
  auto text = [&](const char* k) -> std::optional<std::string> {
    const json::Value* v = attr(k);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  settings["provider"] = "lxd";
  json::Value autoscaler = json::Value::object();
  if (auto it = settings.find("corvane_lxd_autoscaler"); it != settings.end() && it->second.is_object())
    autoscaler = it->second;
  if (auto v = text("lxd_client_cert")) autoscaler["client_cert_data"] = *v;
  if (auto v = text("lxd_client_key")) autoscaler["client_key_data"] = *v;
  // An empty server certificate is left out, whereas the client certificate and key are copied
  // even when empty.
  if (auto v = text("lxd_server_cert"); v && !v->empty()) autoscaler["server_cert_data"] = *v;
  if (auto v = text("lxd_server_url")) {
    // A URL that does not parse leaves any host already given as it was.
    if (auto u = url::Parse(*v)) autoscaler["host"] = urlHostname(*u);
  }
  // The default disk size applies only when the user gave none.
  if (!autoscaler.contains("containerd_disk_size")) autoscaler["containerd_disk_size"] = 100;

  json::Value cloudInit = json::Value::object();
  if (auto it = autoscaler.find("cloud_init"); it != autoscaler.end() && it->is_object()) cloudInit = *it;
  // Tracks whether an attribute changed cloud_init, so that an account without such attributes
  // neither adds an empty object nor replaces what was there.
  bool touchedInit = false;
  if (auto v = text("local_registry")) {
    std::string_view r = *v;
    if (r.starts_with("https://")) r.remove_prefix(8);
    if (r.starts_with("http://")) r.remove_prefix(7);
    // The top-level setting gets the registry without its scheme, while cloud_init gets the
    // attribute exactly as stored.
    settings["local_registry"] = std::string(r);
    cloudInit["local_registry"] = *v;
    touchedInit = true;
  }
  // Only a real boolean counts; the string "true" is ignored.
  if (const json::Value* dev = attr("dev_mode"); dev && dev->is_boolean()) {
    cloudInit["dev_mode"] = *dev;
    touchedInit = true;
  }
  if (auto v = text("corvane_node_security_binary_url")) {
    cloudInit["node_security_binary_url"] = *v;
    touchedInit = true;
  }
  if (touchedInit) autoscaler["cloud_init"] = cloudInit;
  settings["corvane_lxd_autoscaler"] = autoscaler;
}

std::string maskSecret(std::string_view secret, bool showSecret) {
  if (showSecret || secret.empty()) return std::string(secret);
  // Short secrets would give most of themselves away around the mask.
  if (secret.size() < 24) return "****";
  return fmt::format("{}****{}", secret.substr(0, 4), secret.substr(secret.size() - 4));
}

// The client secret is left out on purpose of output; a caller that shows it adds it masked, as
// createClusterRecord does. The hub URL and bootstrap status appear only when there is something
// to show.
output::Map clusterToMap(const cluster::Cluster& c) {
  output::Map m{
      {"name", c.Name},
      {"status", c.Status},
      {"cluster_type", c.ClusterType},
      {"owner_email", c.OwnerEmail},
      {"description", c.Description},
      {"client_id", c.ClientID},
      {"cloud_account_id", c.CloudAccountID},
  };
  if (!c.JupyterhubURL.empty()) m["jupyterhub_url"] = c.JupyterhubURL;
  if (auto s = readBootstrapStatus(&c)) m["bootstrap_status"] = s->String();
  return m;
}

// Layers values in a fixed order: the given settings, then those from the cloud account, the
// persona, the service URL, the footprint and the config, where a later one replaces an earlier
// member of the same name. Any failure before Create returns without a cluster having been
// requested.
Expected<cluster::Cluster> createClusterRecord(const Context& ctx, const clicontext::CliContext& cli,
                                               const output::Formatter& f, const std::string& name,
                                               const std::string& description, const std::string& clusterType,
                                               const std::string& cloudAccountID, const std::string& footprint,
                                               std::optional<Document> given, std::optional<Document> config,
                                               bool showSecret) {
  Document settings = given ? *std::move(given) : Document();

  std::optional<std::int64_t> accountID;
  if (!cloudAccountID.empty()) {
    accountID = parseDecimal(cloudAccountID);
    if (!accountID) return Failf("invalid cloud account ID {}: must be an integer", gostr::Quote(cloudAccountID));
    auto account = cloudaccount::NewSDK(*cli.Settings, cli.Persona).Get(ctx, *accountID);
    if (!account) return WrapFail("fetching cloud account", account.error());
    if (!*account) return Failf("cloud account {} not found", *accountID);
    // The provider is compared without regard to case, and only this one changes the settings; for
    // others the account is just checked to exist.
    if (gostr::EqualFold((*account)->Provider, "lxd")) {
      // Only the keys it reads and writes, not the whole document.
      cluster::Map lxd;
      auto autoscaler = settings.Get("corvane_lxd_autoscaler");
      if (!autoscaler) return Fail(autoscaler.error());
      if (*autoscaler) lxd.emplace("corvane_lxd_autoscaler", **std::move(autoscaler));
      applyLXDCloudAccountSettings(lxd, (*account)->Attributes);
      for (auto& [k, v] : lxd) settings.Set(k, std::move(v));
    }
  }

  if (cli.Persona) {
    json::Value kc = json::Value::object();
    auto current = settings.Get("keycloak");
    if (!current) return Fail(current.error());
    // Members the user gave under keycloak are kept, and the persona's organization fields go over
    // them only when not empty. A value that is not an object is replaced.
    if (*current && (*current)->is_object()) kc = **std::move(current);
    if (!cli.Persona->Identity.OrgID.empty()) kc["organization_id"] = cli.Persona->Identity.OrgID;
    if (!cli.Persona->Identity.OrgName.empty()) kc["organization_name"] = cli.Persona->Identity.OrgName;
    settings.Set("keycloak", std::move(kc));
  }
  settings.Set("corvane_url", cli.Settings ? cli.Settings->CorvaneURL : "");
  if (!footprint.empty()) settings.Set("cluster_footprint", footprint);
  if (config) {
    auto c = config->TakeValue();
    if (!c) return Fail(c.error());
    settings.Set("config", *std::move(c));
  }
  // This empties the Document, so every Set has to come before it.
  auto value = settings.TakeValue();
  if (!value) return Fail(value.error());

  // Member by member: an initializer list would copy the settings.
  cluster::Map input;
  input["name"] = name;
  input["description"] = description;
  input["clusterType"] = clusterType;
  input["settings"] = *std::move(value);
  // The ID is sent as a number, and left out altogether when none was given.
  if (accountID) input["cloudAccountId"] = *accountID;

  auto created = clusterService(cli).Create(ctx, std::move(input));
  if (!created) return Fail(created.error());
  output::Map shown = clusterToMap(*created);
  shown["client_secret"] = maskSecret(created->ClientSecret, showSecret);
  (void)f.RenderCreate(
      shown, "Cluster",
      fmt::format("Cluster '{}' created successfully", created->Name));  // the record exists: printing cannot undo it
  return std::move(*created);
}

}  // namespace zrk::cmd
