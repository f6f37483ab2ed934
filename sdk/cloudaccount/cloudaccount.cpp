/*
 * Lists, finds, creates and deletes cloud accounts over the platform's REST API, and converts
 * accounts between JSON and records. An answer that carries accounts is decoded into Objects
 * first, and FromAPIResponse then turns an Object into a CloudAccount. Lookups by id and by
 * provider filter here, after fetching the list, while a lookup by name lets the server narrow and
 * then compares exactly. Failures come back wrapped with the step that failed, except where an
 * AbortError replaces them.
 */
#include "sdk/cloudaccount/cloudaccount.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/log.hpp"
#include "core/url/url.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace zrk::cloudaccount {

namespace {

const std::string& basePath() {
  static const std::string p(kCloudAccountsPath);
  return p;
}

// The integer part of a JSON number, when it fits.
std::optional<std::int64_t> integerPart(const json::Value& v) {
  if (v.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion below, so it counts
    // as not fitting.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (!v.is_number_float()) return std::nullopt;
  double d = std::trunc(v.get<double>());
  // Both bounds are exact doubles, -2^63 and 2^63. INT64_MAX itself has no double, so the upper
  // bound is exclusive. The test must precede the cast, which is undefined out of range: 7.9 gives
  // 7, -3.5 gives -3, 1e300 gives nullopt.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The pointer leads into `obj` and holds as long as that entry does; null means the key is absent.
const json::Value* member(const Object& obj, const std::string& key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

void readString(const Object& obj, const std::string& key, std::string& out) {
  // A missing or non-text member leaves `out` as it was, so callers' defaults survive.
  if (auto* v = member(obj, key); v && v->is_string()) out = v->get<std::string>();
}

// The first key that holds a boolean wins; neither leaves `out` as it is.
void readBool(const Object& obj, const std::string& key, const std::string& alt, bool& out) {
  // A false under `key` still wins over a true under `alt`; a value of another type under `key`
  // falls through to `alt`.
  if (auto* v = member(obj, key); v && v->is_boolean()) {
    out = v->get<bool>();
  } else if (auto* a = member(obj, alt); a && a->is_boolean()) {
    out = a->get<bool>();
  }
}

Expected<std::vector<Object>> decodeArray(const std::string& body) { return json::Decode<std::vector<Object>>(body); }

// The status of a refused answer, from the REST client's typed payload.
std::optional<int> answerStatus(const Error& err) {
  // A failure without an HTTP answer, such as a lost connection, carries no such payload and gives
  // nullopt.
  if (const auto* st = err.Find<client::HTTPStatusError>()) return st->Status;
  return std::nullopt;
}

}  // namespace

std::string AccountPath(std::int64_t id) { return basePath() + "/" + url::PathEscape(std::to_string(id)); }

std::string CloudAccount::ProviderDisplay() const {
  // Keys are lower case because the lookup lowers Provider first, so "ON_PREM" finds
  // "On-Premises".
  static const std::map<std::string, std::string> names = {
      {"aws", "AWS"}, {"gcp", "Google Cloud"}, {"azure", "Azure"}, {"on_prem", "On-Premises"}};
  if (auto it = names.find(gostr::ToLower(Provider)); it != names.end()) return it->second;
  return gostr::ToUpper(Provider);
}

CloudAccount FromAPIResponse(const Object& obj) {
  CloudAccount a;
  if (auto* v = member(obj, "id"); v && v->is_number()) {
    // ID keeps its 0 when the number does not fit, just as when the id is text or absent.
    if (auto id = integerPart(*v)) a.ID = *id;
  }
  readString(obj, "provider", a.Provider);
  readString(obj, "name", a.Name);
  readString(obj, "description", a.Description);
  if (auto* v = member(obj, "attributes"); v && v->is_object()) {
    // Values are copied with whatever JSON type they have, nested objects included.
    for (const auto& [k, val] : v->items()) a.Attributes.emplace(k, val);
  }
  readBool(obj, "assisted_cloud_account", "assistedCloudAccount", a.AssistedCloudAccount);
  readBool(obj, "in_use", "inUse", a.InUse);
  return a;
}

SDK NewSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  SDK sdk;
  sdk.Settings = settings;
  // This copy is made before the pointer is moved into the client below; the other way round it
  // would be empty.
  sdk.Persona = persona;
  sdk.Client = client::NewRestClient(settings, std::move(persona));
  return sdk;
}

Expected<std::vector<CloudAccount>> SDK::List(const Context& ctx) {
  auto body = Client.Get(ctx, basePath() + "?max=1000");
  if (!body) return WrapFail("listing cloud accounts", body.error());
  auto objs = decodeArray(*body);
  if (!objs) return WrapFail("parsing cloud accounts response", objs.error());
  // Swapping with a temporary gives the buffer back, which clear() need not do. The decoded
  // objects own their text, so nothing points into the body any more.
  std::string().swap(*body);  // not held with the accounts made from it
  // The accounts' block, and what an account holds beyond the texts it
  // copies (its attributes' entries), charged as the decode's are; each
  // decoded record is given up once its account is made.
  std::vector<CloudAccount> out;
  if (auto s = json::ReserveCharged(out, objs->size()); !s)
    return WrapFail("parsing cloud accounts response", s.error());
  for (auto& o : *objs) {
    if (auto* a = member(o, "attributes"); a && a->is_object()) {
      // Charged before FromAPIResponse makes the copy; a refusal ends the listing as a parse
      // failure, and no partial list is returned.
      if (auto s = json::Charge(json::TreeBytes(*a)); !s) return WrapFail("parsing cloud accounts response", s.error());
    }
    out.push_back(FromAPIResponse(o));
    // Frees this record now. Without it, all records would stay in memory beside the accounts
    // until the function returns.
    Object().swap(o);
  }
  log::Debug("listed cloud accounts", {{"count", out.size()}});
  return out;
}

Expected<json::Elements<CloudAccount>> SDK::EachAccount(const Context& ctx) {
  // The request is made here, so its failure is returned directly. Decoding waits until the
  // Elements are walked, and a parse failure comes out of that walk.
  auto body = Client.Get(ctx, basePath() + "?max=1000");
  if (!body) return WrapFail("listing cloud accounts", body.error());
  return json::Elements<CloudAccount>(
      [body = std::move(*body)](json::FunctionRef<Status(CloudAccount&)> each) -> Status {
        std::size_t count = 0;
        std::vector<Object> none;  // (the answer's objects are handed on, none kept)
        Status s = json::DecodeEach<Object>(body, none, {}, [&](Object& o) -> Status {
          // The account lives for one call of `each`, so a receiver that wants to keep it must
          // copy or move it.
          CloudAccount a = FromAPIResponse(o);
          ++count;
          return each(a);
        });
        if (!s) return WrapFail("parsing cloud accounts response", s.error());
        log::Debug("listed cloud accounts", {{"count", count}});
        return {};
      });
}

Expected<std::optional<CloudAccount>> SDK::Get(const Context& ctx, std::int64_t id) {
  url::Query q;
  q.Add("search", "");
  q.Add("max", "1000");
  auto body = Client.Get(ctx, basePath() + "?" + q.Encode());
  if (!body) return WrapFail("searching cloud accounts", body.error());
  auto objs = decodeArray(*body);
  if (!objs) return WrapFail("parsing cloud accounts", objs.error());
  for (const auto& o : *objs) {
    // The raw member is compared, not the ID of a converted record: an unusable id would read as 0
    // there and match a search for 0. The first match wins.
    auto* v = member(o, "id");
    if (!v || !v->is_number()) continue;
    if (auto n = integerPart(*v); n && *n == id) return std::optional<CloudAccount>(FromAPIResponse(o));
  }
  return std::optional<CloudAccount>();
}

Expected<std::optional<CloudAccount>> SDK::GetByName(const Context& ctx, const std::string& name) {
  url::Query q;
  q.Add("search", name);
  q.Add("max", "10");
  auto body = Client.Get(ctx, basePath() + "?" + q.Encode());
  if (!body) return WrapFail("searching cloud accounts by name", body.error());
  auto objs = decodeArray(*body);
  if (!objs) return WrapFail("parsing cloud accounts", objs.error());
  for (const auto& o : *objs) {
    auto* v = member(o, "name");
    // The server's search only narrows the candidates; this comparison decides, and get_ref spares
    // a copy of the text.
    if (v && v->is_string() && v->get_ref<const std::string&>() == name)
      return std::optional<CloudAccount>(FromAPIResponse(o));
  }
  return std::optional<CloudAccount>();
}

Expected<std::vector<CloudAccount>> SDK::GetByProvider(const Context& ctx, std::string_view provider) {
  auto all = List(ctx);
  if (!all) return all;
  std::vector<CloudAccount> out;
  for (auto& a : *all)
    if (gostr::EqualFold(a.Provider, provider)) out.push_back(std::move(a));
  return out;
}

Expected<CloudAccount> SDK::Create(const Context& ctx, const std::string& name, const std::string& accountType,
                                   const std::string& description, const std::optional<Object>& attributes,
                                   bool assisted) {
  // Comes first because the organisation id is read through Persona below; no request is sent
  // without one.
  if (!Persona)
    return Fail(corvaneerr::NewAbortError("authenticated persona required", "Cloud Account Authentication Failed",
                                          "missing persona"));
  json::Value body = json::Value::object();
  body["account_type"] = accountType;
  body["name"] = name;
  // A name of "acc" without a description gives "acc cloud account".
  body["description"] = description.empty() ? name + " cloud account" : description;
  body["organization_id"] = Persona->Identity.OrgID;
  // The type is folded for this test alone, so "AWS" also sends the flag. For other types
  // `assisted` is dropped.
  if (gostr::ToLower(accountType) == "aws") body["assisted_cloud_account"] = assisted;
  // An empty map still sends an empty object; nullopt leaves the member out altogether.
  if (attributes) {
    json::Value attrs = json::Value::object();
    for (const auto& [k, v] : *attributes) attrs[k] = v;
    body["additional_attributes"] = std::move(attrs);
  }

  auto answer = Client.Post(ctx, basePath(), body);
  if (!answer) return WrapFail("creating cloud account", answer.error());
  auto obj = json::Decode<Object>(*answer);
  if (!obj) return WrapFail("parsing create response", obj.error());
  log::Info("created cloud account", {{"name", name}});
  // The record comes from the answer, not from the arguments, so it holds what the platform
  // reported.
  return FromAPIResponse(*obj);
}

Status SDK::Delete(const Context& ctx, std::int64_t id) {
  auto answer = Client.Delete(ctx, AccountPath(id));
  if (answer) {
    log::Info("deleted cloud account", {{"id", id}});
    return {};
  }
  // A failure without a status leaves this nullopt, which equals neither 404 nor 400, so it
  // reaches the wrapped error at the end.
  auto status = answerStatus(answer.error());
  if (status == 404)
    return Fail(corvaneerr::NewAbortError(fmt::format("cloud account {} not found", id), "Not Found",
                                          fmt::format("cloud account {} not found", id)));
  if (status == 400)
    return Fail(corvaneerr::NewAbortError(fmt::format("cannot delete cloud account {}: it is currently in use", id),
                                          "Cloud Account In Use", fmt::format("cloud account {} in use", id)));
  return WrapFail(fmt::format("deleting cloud account {}", id), answer.error());
}

}  // namespace zrk::cloudaccount

namespace zrk::json {

// Writes the snake_case names, which FromAPIResponse reads back; the two times are written when
// set but are not read back. Provider and name are written even when empty.
void Codec<cloudaccount::CloudAccount>::Encode(Writer& w, const cloudaccount::CloudAccount& v) {
  w.BeginObject();
  w.Key("id");
  w.Int(v.ID);
  w.Key("provider");
  w.String(v.Provider);
  w.Key("name");
  w.String(v.Name);
  w.Key("assisted_cloud_account");
  w.Bool(v.AssistedCloudAccount);
  if (!v.Description.empty()) {
    w.Key("description");
    w.String(v.Description);
  }
  if (!v.Attributes.empty()) {
    w.Key("attributes");
    Write(w, v.Attributes);
  }
  if (v.CreatedAt) {
    w.Key("created_at");
    w.String(v.CreatedAt->Format());
  }
  if (v.UpdatedAt) {
    w.Key("updated_at");
    w.String(v.UpdatedAt->Format());
  }
  w.Key("in_use");
  w.Bool(v.InUse);
  w.EndObject();
}

}  // namespace zrk::json
