#pragma once
// The platform's job-script service: job scripts, job-script templates and
// job submissions, each a plain REST collection under "/skerrow" of the
// `apis` host.
//
// Records are not modelled: bodies are generic JSON objects built by the
// caller, and every operation returns the raw response body for the caller
// to decode. A field that holds several values (the sbatch arguments of a
// submission) is a JSON list that the caller fills element by element; the
// service never splits a text.
//
//   auto scripts = job::NewJobScriptSDK(ctx.Settings, ctx.Persona);
//   Expected<std::string> raw = scripts.Get(cmdCtx, "42");

#include <map>
#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/client/rest.hpp"
#include "sdk/config/config.hpp"

namespace zrk::job {

// A request body: one JSON object, keys in byte order.
using Body = std::map<std::string, json::Value>;
// List filters: one text value per key.
using Query = std::map<std::string, std::string>;

// List, get, create, update and delete of one collection at
// basePath + endpointPath. Ids are sent as one escaped path segment; "",
// "." and ".." are refused before anything is sent, so an id can only ever
// name a record of this collection.
class BaseRestSDK {
 public:
  BaseRestSDK(const config::Settings& settings, auth::PersonaPtr persona, std::string basePath,
              std::string endpointPath);

  // basePath followed directly by endpointPath.
  std::string fullPath() const;

  // GET fullPath().
  Expected<std::string> List(const Context& ctx);
  // GET fullPath(), plus "?" and the query (keys sorted, form-encoded) when
  // it has entries.
  Expected<std::string> ListWithQuery(const Context& ctx, const Query& query);
  // GET fullPath()/id.
  Expected<std::string> Get(const Context& ctx, const std::string& id);
  // POST fullPath() with the body as JSON.
  Expected<std::string> Create(const Context& ctx, const Body& body);
  // PUT fullPath()/id with the body as JSON.
  Expected<std::string> Update(const Context& ctx, const std::string& id, const Body& body);
  // DELETE fullPath()/id; the answer's body (often empty) is returned.
  Expected<std::string> Delete(const Context& ctx, const std::string& id);

 private:
  // fullPath()/id, or the refusal of an id that is not a record's.
  Expected<std::string> recordPath(const std::string& id) const;

  config::Settings settings;
  auth::PersonaPtr persona;
  client::RestClient rest;
  std::string basePath;
  std::string endpointPath;
};

// "/skerrow/job-scripts"
class JobScriptSDK : public BaseRestSDK {
 public:
  JobScriptSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/skerrow/job-script-templates"
class JobTemplateSDK : public BaseRestSDK {
 public:
  JobTemplateSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/skerrow/job-submissions"
class JobSubmissionSDK : public BaseRestSDK {
 public:
  JobSubmissionSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// Each builds its own REST transport (30-second time-out, the `apis` URL of
// the settings); they cannot fail.
JobScriptSDK NewJobScriptSDK(const config::Settings& settings, auth::PersonaPtr persona);
JobTemplateSDK NewJobTemplateSDK(const config::Settings& settings, auth::PersonaPtr persona);
JobSubmissionSDK NewJobSubmissionSDK(const config::Settings& settings, auth::PersonaPtr persona);

}  // namespace zrk::job
