// cloud list|get: the provider table, without sign-in or network.
// cloud account ...: the organisation's cloud accounts on the platform, with
// the LXD trust of LXD accounts (cmd/platform/cloud_lxd.hpp).

#include "cmd/platform/cloud.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "cmd/confirm.hpp"
#include "cmd/handler.hpp"
#include "cmd/platform/cloud_lxd.hpp"
#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/elements.hpp"
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "internal/output/sink.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/cloud/cloud.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::cmd {

namespace ca = cloudaccount;

namespace {

constexpr std::string_view kAccountKind = "Cloud Account";

// Needs a successful middleware::RequireAuth on the same command first: the context and its
// Settings are dereferenced here without a check. Every account handler therefore starts with that
// call.
ca::SDK accountSDK(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return ca::NewSDK(*ctx->Settings, ctx->Persona);
}

// Unlike accountSDK this accepts a command without a CliContext and then answers false.
bool jsonOutput(const cli::Command& cmd) {
  const auto* ctx = clicontext::From(cmd);
  return ctx && ctx->JSONOutput;
}

// Case is ignored because the provider is either typed by the user or read from the stored
// account, so "LXD" and "lxd" take the same path.
bool isLXD(std::string_view provider) { return gostr::EqualFold(provider, "lxd"); }

// The substrates are joined into one text, such as "a, b", so JSON output carries a string there
// and not an array.
output::Map providerRecord(const cloud::Cloud& c) {
  return output::Map{
      {"id", c.ID},
      {"corvaneProviderLabel", c.CorvaneProviderLabel},
      {"substrates", fmt::format("{}", fmt::join(c.Substrates, ", "))},
      {"enabled", c.Enabled},
  };
}

// Its texts are moved in (a braced list of members would copy each twice).
output::Map accountRow(ca::CloudAccount a) {
  // Name has already been moved out when ProviderDisplay runs, so that call must not come to
  // depend on it. Callers that still need the account pass a copy, as renderAccount does; the list
  // moves its element in.
  output::Map row;
  row.emplace("id", a.ID);
  row.emplace("name", std::move(a.Name));
  row.emplace("provider", a.ProviderDisplay());
  row.emplace("description", std::move(a.Description));
  row.emplace("assisted", a.AssistedCloudAccount);
  row.emplace("in_use", a.InUse);
  return row;
}

// The row is built from a copy, which leaves the attributes of `a` intact for the next step. They
// go through shownAttributes, so the LXD client key is masked in the table and in JSON alike.
Status renderAccount(const cli::Command& cmd, const ca::CloudAccount& a) {
  output::Map rec = accountRow(a);
  rec["attributes"] = shownAttributes(a.Attributes);
  return Formatter(cmd).RenderGet(rec, "Cloud Account");
}

// An empty text means there is nothing to tell. Notices go to standard error so that JSON on
// standard output stays parseable, and a failed write is dropped because it must not change the
// command's result.
void notify(std::string_view text) {
  if (!text.empty()) (void)output::Stderr().Write(text);  // advisory
}

// ---- providers ----------------------------------------------------------

Status runCloudList(cli::Command& cmd, const cli::Args&) {
  const cloud::SDK sdk = cloud::NewSDK();
  const std::string& label = cmd.GetString("label");
  std::vector<output::Map> rows;
  // An empty --label counts as no filter and is passed as nullopt, not as a label that is the
  // empty string.
  for (const auto& c :
       sdk.List(cmd.GetBool("enabled-only"), label.empty() ? std::nullopt : std::optional<std::string_view>(label)))
    rows.push_back(providerRecord(c));
  return Formatter(cmd).RenderList(rows, "Cloud Providers", {"id", "corvaneProviderLabel", "substrates", "enabled"});
}

Status runCloudGet(cli::Command& cmd, const cli::Args& args) {
  auto found = cloud::NewSDK().Get(args[0]);
  if (!found) return Failf("cloud provider {} not found", gostr::Quote(args[0]));
  return Formatter(cmd).RenderGet(providerRecord(*found), "Cloud Provider");
}

// ---- accounts -----------------------------------------------------------

Status runAccountList(cli::Command& cmd, const cli::Args&) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // The accounts are not collected into a vector: the sequence is moved into the row producer
  // below, which turns one account at a time into a row while the formatter asks for them.
  auto accounts = accountSDK(cmd).EachAccount(runContext(cmd));
  if (!accounts) return Fail(accounts.error());
  // --json shows the rows, as the table does
  json::Elements<output::Map> rows([accounts = std::move(*accounts), provider = cmd.GetString("provider")](
                                       json::FunctionRef<Status(output::Map&)> each) mutable -> Status {
    // Each consumes the sequence, hence the mutable lambda and the move; the producer can run only
    // once. A status returned by `each` is handed back through here, so an error while rendering
    // reaches RenderList's caller.
    return std::move(accounts).Each([&](ca::CloudAccount& a) -> Status {
      // Returning success here skips the account and goes on with the next. The filter compares
      // the Provider field, not the ProviderDisplay text of the column, and must run before the
      // account is moved into its row.
      if (!provider.empty() && !gostr::EqualFold(a.Provider, provider)) return {};
      output::Map row = accountRow(std::move(a));
      return each(row);
    });
  });
  return Formatter(cmd).RenderList(std::move(rows), "Cloud Accounts",
                                   {"id", "name", "provider", "description", "assisted", "in_use"});
}

// The lookup has two layers: the outer result holds a failed request, the inner one is empty when
// no such account exists. Messages print the parsed number, so "+7" is reported as 7.
Status runAccountGet(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  auto id = parseAccountID(args[0]);
  if (!id) return Fail(id.error());
  auto found = accountSDK(cmd).Get(runContext(cmd), *id);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cloud account {} not found", *id);
  return renderAccount(cmd, **found);
}

// Same two layers as runAccountGet, but the argument is free text and is therefore quoted in the
// message.
Status runAccountGetByName(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  auto found = accountSDK(cmd).GetByName(runContext(cmd), args[0]);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cloud account {} not found", gostr::Quote(args[0]));
  return renderAccount(cmd, **found);
}

// Takes the client certificate that a refused create registered out of the
// LXD server's trust store again, so that no certificate stays trusted for
// an account that does not exist.
void undoLXDRegistration(const ca::Object& attributes) {
  ca::CloudAccount registered;
  registered.Provider = "lxd";
  registered.Attributes = attributes;
  notify(lxdTrustRemovalNotice(removeAccountLXDTrust(registered, lxd::RemoveClientCert)));
}

// All flag checks come before the LXD registration, because that step changes the trust store of
// another server and a later usage error would leave a certificate behind. Then the account is
// created, and the registration is undone if the platform refused it.
Status runAccountCreate(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  // A non-empty positional name wins over --name: `create a --name b` uses "a", while `create ""
  // --name b` uses "b".
  const std::string name = !args.empty() && !args[0].empty() ? args[0] : cmd.GetString("name");
  const std::string& provider = cmd.GetString("provider");
  const std::string& description = cmd.GetString("description");
  const bool assisted = cmd.GetBool("assisted");
  if (name.empty()) return Fail("--name is required");
  if (provider.empty()) return Fail("--provider is required");

  std::optional<ca::Object> attributes;
  // Whether the flag was given decides, not whether it is empty: an explicit empty text still goes
  // to the decoder. Without the flag the attributes stay nullopt, which differs from an empty
  // object.
  if (cmd.Changed("attributes")) {
    auto decoded = json::Decode<std::optional<ca::Object>>(cmd.GetString("attributes"));
    if (!decoded) return WrapFail("invalid attributes JSON", decoded.error());
    attributes = std::move(*decoded);
  }
  // Presence is tested here too, so even an empty value of these flags is refused for another
  // provider.
  if ((cmd.Changed("lxd-server-cert") || cmd.Changed("accept-fingerprint")) && !isLXD(provider))
    return Fail("--lxd-server-cert and --accept-fingerprint apply only to LXD accounts");

  bool registered = false;
  if (isLXD(provider)) {
    // registerLXDClient works on an object by reference, so one has to exist even when no
    // attributes were given.
    if (!attributes) attributes.emplace();
    auto opts = defaultServerCertOptions(cmd.GetString("lxd-server-cert"), cmd.GetString("accept-fingerprint"),
                                         jsonOutput(cmd));
    opts.ctx = runContext(cmd);
    if (auto st = registerLXDClient(*attributes, opts); !st) return st;
    // Set only after the registration succeeded; it is what allows the undo below.
    registered = true;
  }

  auto created = accountSDK(cmd).Create(runContext(cmd), name, provider, description, attributes, assisted);
  if (!created) {
    // The certificate is withdrawn only when createRefused says so. If the connection broke after
    // the request was sent, the account may exist and need its certificate, so the registration is
    // left in place.
    if (registered && createRefused(created.error())) undoLXDRegistration(*attributes);
    return Fail(created.error());
  }
  output::Map rec{{"id", created->ID}, {"name", created->Name}, {"provider", created->ProviderDisplay()}};
  // The name comes from the platform's answer, so its control characters are made visible in this
  // message; the record above carries it unchanged.
  return Formatter(cmd).RenderCreate(rec, kAccountKind,
                                     fmt::format("Cloud account '{}' created", ShowControls(created->Name)));
}

// Works in three stages: the flags are checked without a request, the current attributes are read
// and merged only if attributes or the certificate change, and one patch is sent at the end. A
// failure before the patch leaves the account as it was.
Status runAccountUpdate(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  auto id = parseAccountID(args[0]);
  if (!id) return Fail(id.error());

  std::optional<std::string> description;
  // An omitted flag leaves the description as nullopt, while an explicit empty one is an error and
  // is not silently ignored.
  if (cmd.Changed("description")) {
    if (cmd.GetString("description").empty()) return Fail("--description must not be empty");
    description = cmd.GetString("description");
  }
  const std::string& changes = cmd.GetString("attributes");
  const std::string& certFile = cmd.GetString("lxd-server-cert");
  const std::string& acceptFingerprint = cmd.GetString("accept-fingerprint");
  const bool refresh = cmd.GetBool("refresh-lxd-server-cert");
  if (!certFile.empty() && refresh)
    return Fail("--lxd-server-cert and --refresh-lxd-server-cert are mutually exclusive");
  // A fingerprint alone also starts the certificate step, just as --refresh-lxd-server-cert does.
  // For --attributes emptiness counts here, so `--attributes ""` by itself ends in "nothing to
  // update".
  const bool newServerCert = refresh || !certFile.empty() || !acceptFingerprint.empty();
  if (!description && changes.empty() && !newServerCert)
    return Fail("nothing to update: pass --description, --attributes, --lxd-server-cert or --refresh-lxd-server-cert");

  std::optional<ca::Object> attributes;
  if (!changes.empty() || newServerCert) {
    // The changes are merged on this side, so the current attributes have to be fetched first. An
    // update of the description alone skips this read.
    auto found = accountSDK(cmd).Get(runContext(cmd), *id);
    if (!found) return Fail(found.error());
    if (!*found) return Failf("cloud account {} not found", *id);
    const ca::CloudAccount& account = **found;
    auto merged = mergeAttributes(account.Attributes, changes);
    if (!merged) return Fail(merged.error());
    if (newServerCert) {
      // The provider is known only from the fetched account, since this command has no --provider
      // flag; that is why the check cannot stand with the other flag checks.
      if (!isLXD(account.Provider))
        return Failf("cloud account {} is a {} account; the LXD server certificate applies only to LXD accounts", *id,
                     account.Provider);
      // Taken from the merged attributes, not the stored ones: if the same command changes the
      // server URL, the certificate belongs to the new server. The URL stays empty when the
      // attribute is absent or not a string.
      std::string url;
      if (auto it = merged->find(std::string(ca::kLXDServerURL)); it != merged->end() && it->second.is_string())
        url = it->second.get<std::string>();
      auto opts = defaultServerCertOptions(certFile, acceptFingerprint, jsonOutput(cmd));
      opts.ctx = runContext(cmd);
      // The result is stored after the merge, so it replaces a server certificate that
      // --attributes may have set in the same command.
      auto pem = resolveLXDServerCert(url, opts);
      if (!pem) return Fail(pem.error());
      (*merged)[std::string(ca::kLXDServerCert)] = *pem;
    }
    attributes = std::move(*merged);
  }

  const auto* ctx = clicontext::From(cmd);
  RestPatcher patcher(client::NewRestClient(*ctx->Settings, ctx->Persona));
  // Parts that are not being changed are passed as nullopt; with --description alone the
  // attributes are nullopt.
  auto updated = patchCloudAccount(runContext(cmd), patcher, *id, description, attributes);
  if (!updated) return Fail(updated.error());
  output::Map rec{{"id", updated->ID}, {"name", updated->Name}, {"description", updated->Description}};
  return Formatter(cmd).RenderUpdate(rec, kAccountKind, fmt::format("Cloud account {} updated", *id));
}

// The order matters: confirm, read the account, delete it, and only then remove its LXD trust.
Status runAccountDelete(cli::Command& cmd, const cli::Args& args) {
  if (auto s = middleware::RequireAuth(cmd); !s) return s;
  auto id = parseAccountID(args[0]);
  if (!id) return Fail(id.error());

  if (!cmd.GetBool("force")) {
    auto ok = confirmed(cmd, fmt::format("Are you sure you want to delete cloud account {}? [y/N]: ", *id));
    if (!ok) return Fail(ok.error());
    // Declining is not an error: the command succeeds if this line can be written, and no request
    // about the account has been sent yet.
    if (!*ok) return writeOut("Delete cancelled.\n");
  }

  auto sdk = accountSDK(cmd);
  // Read first: its LXD attributes are needed once it is gone.
  auto found = sdk.Get(runContext(cmd), *id);
  if (!found) return Fail(found.error());
  if (!*found) return Failf("cloud account {} not found", *id);
  // A failed delete returns here, before the trust is touched, so an account that still exists
  // keeps the certificate it connects with.
  if (auto st = sdk.Delete(runContext(cmd), *id); !st) return st;

  if (!cmd.GetBool("keep-lxd-trust"))
    notify(lxdTrustRemovalNotice(removeAccountLXDTrust(*found, lxd::RemoveClientCert)));
  return Formatter(cmd).RenderDelete(kAccountKind, fmt::format("Cloud account {} deleted", *id));
}

}  // namespace

// std::from_chars takes a minus sign but no plus sign, so one leading plus is removed by hand:
// "+42" gives 42 and "-5" gives -5. It skips no white space, so " 42" is refused.
Expected<std::int64_t> parseAccountID(std::string_view arg) {
  std::string_view digits = arg;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole text must be used: "12a" stops at the "a" and fails on the end pointer,
  // "9223372036854775808" exceeds 64 bits and fails on the error code, and a lone "+" is caught as
  // empty.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return Failf("invalid account ID {}: must be an integer", gostr::Quote(arg));
  return id;
}

// Works on a copy, so the mask never reaches attributes that are sent back to the platform. The
// key is replaced only when present, by a fixed text that does not give away its length. Another
// attribute to hide needs its own line here.
output::Value shownAttributes(const ca::Object& attributes) {
  json::Value shown = json::Value::object();
  for (const auto& [k, v] : attributes) shown[k] = v;
  if (shown.contains(std::string(ca::kLXDClientKey))) shown[std::string(ca::kLXDClientKey)] = "****";
  return output::FromJSON(shown);
}

// Decides whether runAccountCreate takes the LXD registration back. A status of 409 gives true; an
// error with neither type in it, such as a lost connection, gives false, because the outcome is
// then unknown.
bool createRefused(const Error& err) {
  // No request was sent at all.
  if (err.Has<corvaneerr::AbortError>()) return true;
  // The platform answered with an error status; its text decides nothing.
  if (const auto* refused = err.Find<client::HTTPStatusError>()) return refused->Status >= 400;
  return false;
}

// The flag names registered here are the strings the handlers look up, so a rename has to be made
// in both places. The Exactly(1) checks are what let handlers read args[0] without testing the
// size.
void AttachCloudCommands(cli::Command& group) {
  auto& list = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List available cloud providers",
      .run = runCloudList,
  }));
  list.Flags().Bool("enabled-only", 0, false, "show only enabled cloud providers");
  list.Flags().String("label", 0, "", "filter by provider label");
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get <name>",
      .shortHelp = "Get a cloud provider by name",
      .args = cli::ArgCheck::Exactly(1),
      .run = runCloudGet,
  }));

  // Has no run function of its own; it only groups the subcommands added to it below.
  auto& account = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "account",
      .shortHelp = "Manage cloud accounts",
  }));
  auto& accountList = account.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List all cloud accounts",
      .run = runAccountList,
  }));
  accountList.Flags().String("provider", 0, "", "filter by provider type");
  account.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get <account-id>",
      .shortHelp = "Get a cloud account by ID",
      .args = cli::ArgCheck::Exactly(1),
      .run = runAccountGet,
  }));
  account.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get-by-name <name>",
      .shortHelp = "Get a cloud account by name",
      .args = cli::ArgCheck::Exactly(1),
      .run = runAccountGetByName,
  }));

  // The name is optional on the command line because it may come from --name instead;
  // runAccountCreate itself enforces what the flag texts call required.
  auto& create = account.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create [name]",
      .shortHelp = "Create a new cloud account",
      .args = cli::ArgCheck::AtMost(1),
      .run = runAccountCreate,
  }));
  create.Flags().String("name", 0, "", "cloud account name (required)");
  create.Flags().String("provider", 0, "", "cloud provider type (required)");
  create.Flags().String("description", 0, "", "account description");
  create.Flags().Bool("assisted", 0, false, "create as Corvane-assisted account (AWS only)");
  create.Flags().String("attributes", 'a', "", "additional attributes as JSON string");
  create.Flags().String("lxd-server-cert", 0, "",
                        "LXD only: PEM file with the LXD server certificate to trust, instead of fetching it");
  create.Flags().String("accept-fingerprint", 0, "",
                        "LXD only: SHA-256 fingerprint the LXD server certificate must have, instead of prompting");

  auto& update = account.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "update <account-id>",
      .shortHelp = "Update a cloud account's description or attributes",
      .longHelp = "Update a cloud account's description or attributes.\n\n"
                  "--attributes takes a JSON object of changes that is merged into the account's current\n"
                  "attributes; a key set to null is removed.\n\n"
                  "For an LXD account, --refresh-lxd-server-cert fetches the certificate that the LXD server\n"
                  "presents now and asks you to confirm its fingerprint, while --lxd-server-cert <file> sets it\n"
                  "from a PEM file.",
      .args = cli::ArgCheck::Exactly(1),
      .run = runAccountUpdate,
  }));
  update.Flags().String("description", 0, "", "new description");
  update.Flags().String("attributes", 'a', "",
                        "JSON object of attribute changes merged into the current attributes; null removes a key");
  update.Flags().String("lxd-server-cert", 0, "", "LXD only: PEM file with the LXD server certificate to store");
  update.Flags().Bool("refresh-lxd-server-cert", 0, false,
                      "LXD only: fetch the LXD server certificate from lxd_server_url and confirm its fingerprint");
  update.Flags().String("accept-fingerprint", 0, "",
                        "LXD only: SHA-256 fingerprint the LXD server certificate must have, instead of prompting");

  auto& del = account.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete <account-id>",
      .shortHelp = "Delete a cloud account",
      .args = cli::ArgCheck::Exactly(1),
      .run = runAccountDelete,
  }));
  // Skips only the question: the account is still read first, and its LXD trust is still removed
  // unless --keep-lxd-trust is given.
  del.Flags().Bool("force", 'f', false, "skip confirmation prompt");
  del.Flags().Bool("keep-lxd-trust", 0, false,
                   "LXD only: leave the account's client certificate in the LXD server's trust store");
}

}  // namespace zrk::cmd
