// license booking|configuration|deployment|feature|product|server
// list|get|create|update|delete: the records of the platform's licence
// manager.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/handler.hpp"
#include "cmd/platform/job.hpp"
#include "core/json/value.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/middleware/middleware.hpp"
#include "sdk/license/license.hpp"

namespace zrk::cmd {

namespace {

// A flag that sets one body key when given; the key is the flag's name
// with "_" for "-".
struct FieldFlag {
  // Used twice: as the flag's name on the command line and, through key(), as the body key, so
  // renaming a flag also changes what is sent to the service.
  std::string name;
  std::string help;
  // Picks the kind of flag that defineFlags declares. The default in def is read only when this is
  // true; a text flag gets an empty default.
  bool integer = false;
  int def = 0;

  // Works on a copy, so name keeps its dashes for the command line: "feature-id" gives
  // "feature_id", while "quantity" comes back as it is.
  std::string key() const {
    std::string k = name;
    for (char& c : k)
      if (c == '-') c = '_';
    return k;
  }
};

using ServiceFactory = std::function<std::unique_ptr<license::BaseRestSDK>(const config::Settings&, auth::PersonaPtr)>;

// Turns a service class into a value that a table row can hold. S must derive from
// license::BaseRestSDK and be constructible from the settings and a persona. Nothing is built
// until the returned function is called, which authService does once per command run.
template <class S>
ServiceFactory factory() {
  return [](const config::Settings& s, auth::PersonaPtr p) -> std::unique_ptr<license::BaseRestSDK> {
    return std::make_unique<S>(s, std::move(p));
  };
}

// One row describes one subgroup, and the attach and run functions below are shared by all rows,
// so a new record kind needs only a new row. Rows are filled by position, so the order of these
// members must match the initializers in resources().
struct LicenseResource {
  std::string group;  // "booking"
  std::string noun;   // "license booking"
  std::string title;  // list title
  std::vector<std::string> columns;
  // Passed to the formatter for single records and deletes; the list command uses title instead.
  std::string kind;                    // get title and the kind of create/update/delete
  std::vector<FieldFlag> createFlags;  // after the required --name
  std::vector<FieldFlag> updateFlags;
  // Names the flags to use, so it has to be kept in step with updateFlags by hand.
  std::string emptyUpdate;  // the error of an update with nothing to send
  ServiceFactory service;

  std::string message(std::string_view subject, std::string_view done) const {
    return recordMessage(noun, subject, done);
  }
};

const std::vector<std::string> kColumns = {"id", "name", "status"};
const std::string kNameOrDescription = "no update fields specified; use --name or --description";

// The subgroups in the order they are attached.
const std::vector<LicenseResource>& resources() {
  // Static because the command handlers keep references to these rows and run after attachSubgroup
  // has returned; a local or copied vector would leave them dangling. It is built on the first
  // call.
  static const std::vector<LicenseResource> all = {
      {"booking",
       "license booking",
       "License Bookings",
       kColumns,
       "License Booking",
       {{"feature-id", "feature ID to book"}, {"quantity", "number of licenses", true, 1}},
       {{"name", "new booking name"}, {"quantity", "new quantity", true, 0}},
       "no update fields specified; use --name or --quantity",
       factory<license::LicenseBookingSDK>()},
      {"configuration",
       "license configuration",
       "License Configurations",
       kColumns,
       "License Configuration",
       {{"description", "configuration description"}},
       {{"name", "new configuration name"}, {"description", "new configuration description"}},
       kNameOrDescription,
       factory<license::LicenseConfigurationSDK>()},
      {"deployment",
       "license deployment",
       "License Deployments",
       {"id", "name", "status", "environment"},
       "License Deployment",
       {{"product-id", "product ID for deployment"},
        {"environment", "deployment environment (prod, dev, staging)"},
        {"description", "deployment description"}},
       {{"name", "new deployment name"},
        {"environment", "new environment"},
        {"description", "new deployment description"}},
       "no update fields specified; use --name, --environment, or --description",
       factory<license::LicenseDeploymentSDK>()},
      {"feature",
       "license feature",
       "License Features",
       kColumns,
       "License Feature",
       {{"description", "feature description"}},
       {{"name", "new feature name"}, {"description", "new feature description"}},
       kNameOrDescription,
       factory<license::LicenseFeatureSDK>()},
      {"product",
       "license product",
       "License Products",
       kColumns,
       "License Product",
       {{"description", "product description"}},
       {{"name", "new product name"}, {"description", "new product description"}},
       kNameOrDescription,
       factory<license::LicenseProductSDK>()},
      {"server",
       "license server",
       "License Servers",
       kColumns,
       "License Server",
       {{"description", "server description"}, {"host", "server hostname or IP"}, {"port", "server port", true, 0}},
       {{"name", "new server name"},
        {"description", "new server description"},
        {"host", "new server hostname or IP"},
        {"port", "new server port", true, 0}},
       "no update fields specified; use --name, --description, --host, or --port",
       factory<license::LicenseServerSDK>()},
  };
  return all;
}

// A declared field flag: its body key and its handle, of the one kind.
struct FieldHandle {
  std::string key;
  std::optional<cli::IntFlag> integer{};
  std::optional<cli::StringFlag> text{};
};

// Declares the flags on cmd and returns their handles in the same order. Each handle has exactly
// one of integer and text set, which addGiven relies on.
std::vector<FieldHandle> defineFlags(cli::Command& cmd, const std::vector<FieldFlag>& flags) {
  std::vector<FieldHandle> out;
  for (const auto& f : flags) {
    if (f.integer)
      out.push_back({.key = f.key(), .integer = cmd.Flags().Int(f.name, 0, f.def, f.help)});
    else
      out.push_back({.key = f.key(), .text = cmd.Flags().String(f.name, 0, "", f.help)});
  }
  return out;
}

// The keys of the flags that were given, whatever their values.
void addGiven(const cli::Command& cmd, const std::vector<FieldHandle>& flags, license::Body& body) {
  // Tests whether a flag was given, not its value: "--quantity=0" puts 0 in the body and an empty
  // "--description=" puts an empty string. A flag left out adds no key, so the default of 1 for a
  // new booking's quantity is not sent.
  for (const auto& f : flags) {
    if (f.integer) {
      if (f.integer->Changed(cmd)) body[f.key] = f.integer->Get(cmd);
    } else if (f.text->Changed(cmd)) {
      body[f.key] = f.text->Get(cmd);
    }
  }
}

// First step of every run function: checks authentication, then builds the row's service from the
// settings and persona in the command's context. An authentication error is returned before the
// context is read or any request is made.
Expected<std::unique_ptr<license::BaseRestSDK>> authService(cli::Command& cmd, const LicenseResource& r) {
  if (auto s = middleware::RequireAuth(cmd); !s) return Fail(s.error());
  const auto* ctx = clicontext::From(cmd);
  return r.service(*ctx->Settings, ctx->Persona);
}

Status runLicenseList(cli::Command& cmd, const LicenseResource& r) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  auto raw = (*svc)->List(runContext(cmd));
  // The answer goes in unchecked, since renderListAnswer also reports a failed call.
  return renderListAnswer(Formatter(cmd), raw, r.title, r.columns);
}

Status runLicenseGet(cli::Command& cmd, const cli::Args& args, const LicenseResource& r) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  // The "get [id]" command accepts exactly one argument, so args[0] exists here; update and delete
  // have the same rule.
  auto raw = (*svc)->Get(runContext(cmd), args[0]);
  return renderRecord(raw, [&](const json::Value& v) { return Formatter(cmd).RenderGet(v, r.kind); });
}

Status runLicenseCreate(cli::Command& cmd, const LicenseResource& r, const cli::StringFlag& nameFlag,
                        const std::vector<FieldHandle>& fields) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  const std::string& name = nameFlag.Get(cmd);
  // The required name goes in first, then the optional fields that were given. No createFlags row
  // lists "name", so addGiven does not overwrite it.
  license::Body body{{"name", name}};
  addGiven(cmd, fields, body);
  auto raw = (*svc)->Create(runContext(cmd), body);
  return renderRecord(
      raw, [&](const json::Value& v) { return Formatter(cmd).RenderCreate(v, r.kind, r.message(name, "created")); });
}

Status runLicenseUpdate(cli::Command& cmd, const cli::Args& args, const LicenseResource& r,
                        const std::vector<FieldHandle>& fields) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  license::Body body;
  addGiven(cmd, fields, body);
  // Stops before any request when no field flag was given. This comes after authService, so a
  // caller who is not authenticated sees that error first.
  if (body.empty()) return Fail(r.emptyUpdate);
  auto raw = (*svc)->Update(runContext(cmd), args[0], body);
  // The message names the record by the id argument, not by a new --name: updating "42" reports
  // "License booking '42' updated successfully".
  return renderRecord(
      raw, [&](const json::Value& v) { return Formatter(cmd).RenderUpdate(v, r.kind, r.message(args[0], "updated")); });
}

Status runLicenseDelete(cli::Command& cmd, const cli::Args& args, const LicenseResource& r) {
  auto svc = authService(cmd, r);
  if (!svc) return Fail(svc.error());
  // Only success or failure matters here; the answer's body is not parsed, unlike in the other
  // commands.
  if (auto raw = (*svc)->Delete(runContext(cmd), args[0]); !raw) return Fail(raw.error());
  return Formatter(cmd).RenderDelete(r.kind, r.message(args[0], "deleted"));
}

// Builds one subgroup with its five commands. The handlers capture r by reference, so it must
// outlive the command tree, as the rows of resources() do.
void attachSubgroup(cli::Command& parent, const LicenseResource& r) {
  auto& group = parent.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = r.group,
      .shortHelp = "Manage " + r.noun + "s",
  }));
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "list",
      .shortHelp = "List " + r.noun + "s",
      .run = [&r](cli::Command& cmd, const cli::Args&) { return runLicenseList(cmd, r); },
  }));
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "get [id]",
      .shortHelp = "Get a " + r.noun,
      .args = cli::ArgCheck::Exactly(1),
      .run = [&r](cli::Command& cmd, const cli::Args& args) { return runLicenseGet(cmd, args, r); },
  }));
  // Added without a handler first, because its flags can only be declared on an existing command;
  // run is set afterwards. The update command is built the same way.
  auto& create = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "create",
      .shortHelp = "Create a " + r.noun,
  }));
  // "license booking" names its flag "booking name (required)".
  const std::string word = r.noun.substr(r.noun.find(' ') + 1);
  auto name = create.Flags().String("name", 0, "", word + " name (required)").MarkRequired();
  // defineFlags runs here, while the handler is being created, so the flags are declared at attach
  // time and not when the command runs. The handler keeps its own copies of the handles.
  create.run = [&r, name, fields = defineFlags(create, r.createFlags)](cli::Command& cmd, const cli::Args&) {
    return runLicenseCreate(cmd, r, name, fields);
  };
  auto& update = group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "update [id]",
      .shortHelp = "Update a " + r.noun,
      .args = cli::ArgCheck::Exactly(1),
  }));
  // Here "name" is an ordinary optional field from updateFlags, unlike the required flag of
  // create.
  update.run = [&r, fields = defineFlags(update, r.updateFlags)](cli::Command& cmd, const cli::Args& args) {
    return runLicenseUpdate(cmd, args, r, fields);
  };
  group.AddCommand(std::make_unique<cli::Command>(cli::CommandSpec{
      .use = "delete [id]",
      .shortHelp = "Delete a " + r.noun,
      .args = cli::ArgCheck::Exactly(1),
      .run = [&r](cli::Command& cmd, const cli::Args& args) { return runLicenseDelete(cmd, args, r); },
  }));
}

}  // namespace

void AttachLicenseCommands(cli::Command& group) {
  for (const auto& r : resources()) attachSubgroup(group, r);
}

}  // namespace zrk::cmd
