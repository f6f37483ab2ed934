/*
 * Offers create, read, update, delete and list calls over REST for three job resources.
 * BaseRestSDK does the work: it builds a path, sends the request through its REST client and
 * returns the answer's text undecoded, or an error that names the action. The derived classes add
 * only their paths, and the factories at the end construct them.
 */
#include "sdk/job/job.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/url/url.hpp"

namespace zrk::job {
namespace {

// Starts from an object, so an empty body is sent as {} and not as null.
json::Value toObject(const Body& body) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : body) out[k] = v;
  return out;
}

}  // namespace

// persona_ is copied first and then moved into the REST client. Members are initialised in the
// order the class declares them, not in the order written here, so persona has to be declared
// before rest.
BaseRestSDK::BaseRestSDK(const config::Settings& settings_, auth::PersonaPtr persona_, std::string basePath_,
                         std::string endpointPath_)
    : settings(settings_),
      persona(persona_),
      rest(client::NewRestClient(settings_, std::move(persona_))),
      basePath(std::move(basePath_)),
      endpointPath(std::move(endpointPath_)) {}

// Adds no separator, so both parts bring their own leading slash: "/skerrow" and "/job-scripts"
// give "/skerrow/job-scripts".
std::string BaseRestSDK::fullPath() const { return basePath + endpointPath; }

Expected<std::string> BaseRestSDK::recordPath(const std::string& id) const {
  // An empty id would name the collection, and dot segments may be
  // normalised away by a server or proxy even when escaped.
  if (auto s = url::CheckPathSegment("id", id); !s) return Fail(s.error());
  // For id "42" the result is "/skerrow/job-scripts/42".
  return fullPath() + "/" + url::PathEscape(id);
}

Expected<std::string> BaseRestSDK::List(const Context& ctx) {
  auto body = rest.Get(ctx, fullPath());
  if (!body) return WrapFail(fmt::format("listing {}", endpointPath), body.error());
  return body;
}

Expected<std::string> BaseRestSDK::ListWithQuery(const Context& ctx, const Query& query) {
  url::Query q;
  for (const auto& [k, v] : query) q.Add(k, v);  // the map keeps keys in byte order
  std::string path = fullPath();
  // The question mark is added only when there is something to encode, so an empty query requests
  // the same path as List.
  if (!q.Empty()) path += "?" + q.Encode();
  auto body = rest.Get(ctx, path);
  if (!body) return WrapFail(fmt::format("listing {}", endpointPath), body.error());
  return body;
}

Expected<std::string> BaseRestSDK::Get(const Context& ctx, const std::string& id) {
  // Built first so that a rejected id and a failed request report the same context, such as
  // "getting /job-scripts/42". It shows the id as given, while the path holds the escaped form.
  const std::string what = fmt::format("getting {}/{}", endpointPath, id);
  auto path = recordPath(id);
  if (!path) return WrapFail(what, path.error());
  auto body = rest.Get(ctx, *path);
  if (!body) return WrapFail(what, body.error());
  return body;
}

Expected<std::string> BaseRestSDK::Create(const Context& ctx, const Body& body) {
  auto answer = rest.Post(ctx, fullPath(), toObject(body));
  if (!answer) return WrapFail(fmt::format("creating {}", endpointPath), answer.error());
  return answer;
}

Expected<std::string> BaseRestSDK::Update(const Context& ctx, const std::string& id, const Body& body) {
  const std::string what = fmt::format("updating {}/{}", endpointPath, id);
  auto path = recordPath(id);
  // A rejected id returns here, before the body is converted or anything is sent.
  if (!path) return WrapFail(what, path.error());
  auto answer = rest.Put(ctx, *path, toObject(body));
  if (!answer) return WrapFail(what, answer.error());
  return answer;
}

Expected<std::string> BaseRestSDK::Delete(const Context& ctx, const std::string& id) {
  const std::string what = fmt::format("deleting {}/{}", endpointPath, id);
  auto path = recordPath(id);
  if (!path) return WrapFail(what, path.error());
  // The server's answer is returned as text here too, so a caller may get an empty string on
  // success.
  auto answer = rest.Delete(ctx, *path);
  if (!answer) return WrapFail(what, answer.error());
  return answer;
}

// The three resources share the "/skerrow" base and differ only in the endpoint path, which also
// appears in their error texts.
JobScriptSDK::JobScriptSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/skerrow", "/job-scripts") {}

JobTemplateSDK::JobTemplateSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/skerrow", "/job-script-templates") {}

JobSubmissionSDK::JobSubmissionSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/skerrow", "/job-submissions") {}

// The persona pointer is moved through the factory and the derived constructor; the one copy is
// made in the base constructor.
JobScriptSDK NewJobScriptSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return JobScriptSDK(settings, std::move(persona));
}

JobTemplateSDK NewJobTemplateSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return JobTemplateSDK(settings, std::move(persona));
}

JobSubmissionSDK NewJobSubmissionSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return JobSubmissionSDK(settings, std::move(persona));
}

}  // namespace zrk::job
