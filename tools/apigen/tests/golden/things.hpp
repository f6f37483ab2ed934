// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#pragma once
// Area things.yaml: its records and operations.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/tarnwellapi/common.hpp"

namespace zrk::tarnwellapi {

struct Grant;
struct Route;
struct Access;
struct Labels;
struct ThingState;
struct Value;
struct Thing;
struct ThingPage;
struct GroupThings;
struct Invalid;
struct ThingList;

struct Grant {
  Grant();
  Grant(const Grant&);
  Grant(Grant&&) noexcept;
  Grant& operator=(const Grant&);
  Grant& operator=(Grant&&) noexcept;
  ~Grant();
  std::optional<std::string> Name{};  // "name" (optional)
  std::optional<std::string> Token{};  // "token" (optional)
};

// Route: one of RouteGrant RouteKey. Holds the JSON text as received.
struct Route {
  Route();
  Route(const Route&);
  Route(Route&&) noexcept;
  Route& operator=(const Route&);
  Route& operator=(Route&&) noexcept;
  ~Route();
  ::zrk::json::RawMessage union_;

  ::zrk::Expected<::zrk::tarnwellapi::Grant> AsRouteGrant() const;
  ::zrk::Status FromRouteGrant(const ::zrk::tarnwellapi::Grant& v);
  ::zrk::Status MergeRouteGrant(const ::zrk::tarnwellapi::Grant& v);
  ::zrk::Expected<std::string> AsRouteKey() const;
  ::zrk::Status FromRouteKey(const std::string& v);
  ::zrk::Status MergeRouteKey(const std::string& v);
  ::zrk::Expected<std::string> MarshalJSON() const;
  ::zrk::Status UnmarshalJSON(std::string_view b);
};

struct Access {
  Access();
  Access(const Access&);
  Access(Access&&) noexcept;
  Access& operator=(const Access&);
  Access& operator=(Access&&) noexcept;
  ~Access();
  std::optional<std::map<std::string, ::zrk::tarnwellapi::Grant>> ByHost{};  // "by_host" (optional)
  std::optional<std::vector<::zrk::tarnwellapi::Grant>> Grants{};  // "grants" (optional)
  std::string Key{};  // "key" (required)
  std::optional<std::optional<std::string>> Note{};  // "note" (optional, may be null)
  std::optional<::zrk::tarnwellapi::Route> Via{};  // "via" (optional)
};

struct Labels {
  Labels();
  Labels(const Labels&);
  Labels(Labels&&) noexcept;
  Labels& operator=(const Labels&);
  Labels& operator=(Labels&&) noexcept;
  ~Labels();
  std::optional<std::string> Team{};  // "team" (optional)
  // Members with other keys, written beside the listed ones.
  std::optional<std::map<std::string, std::string>> AdditionalProperties{};

  // An unlisted member; nullopt when there is none of that key.
  std::optional<std::string> Get(const std::string& key) const;
  // Stores an unlisted member; it replaces a listed one of the same key when written.
  void Set(std::string key, std::string value);
  ::zrk::Expected<std::string> MarshalJSON() const;
  ::zrk::Status UnmarshalJSON(std::string_view b);
};

// ThingState: one of "ready" "in-use".
struct ThingState : EnumText {
  using EnumText::EnumText;
  bool Valid() const;
};
extern const ThingState ThingStateReady;
extern const ThingState ThingStateInUse;

// Value: one of ValueText ValueNumber. Holds the JSON text as received.
struct Value {
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  ::zrk::json::RawMessage union_;

  ::zrk::Expected<std::string> AsValueText() const;
  ::zrk::Status FromValueText(const std::string& v);
  ::zrk::Status MergeValueText(const std::string& v);
  ::zrk::Expected<std::int64_t> AsValueNumber() const;
  ::zrk::Status FromValueNumber(const std::int64_t& v);
  ::zrk::Status MergeValueNumber(const std::int64_t& v);
  ::zrk::Expected<std::string> MarshalJSON() const;
  ::zrk::Status UnmarshalJSON(std::string_view b);
};

struct Thing {
  Thing();
  Thing(const Thing&);
  Thing(Thing&&) noexcept;
  Thing& operator=(const Thing&);
  Thing& operator=(Thing&&) noexcept;
  ~Thing();
  std::optional<::zrk::Time> Created{};  // "created" (optional)
  ::zrk::json::Any Extra{};  // "extra" (optional)
  std::optional<::zrk::tarnwellapi::Labels> Labels{};  // "labels" (optional)
  std::string Label{};  // "name" (required)
  std::optional<std::optional<std::string>> Note{};  // "note" (optional, may be null)
  std::optional<::zrk::tarnwellapi::Owner> Owner{};  // "owner" (nullable)
  std::optional<double> Size{};  // "size" (optional)
  std::optional<::zrk::tarnwellapi::ThingState> State{};  // "state" (optional)
  std::optional<std::vector<std::string>> Tags{};  // "tags" (required)
  std::optional<::zrk::Uuid> UID{};  // "uid" (optional)
  ::zrk::tarnwellapi::Value Value{};  // "value" (required)
};

using Things = std::vector<::zrk::tarnwellapi::Thing>;

struct ThingPage {
  ThingPage();
  ThingPage(const ThingPage&);
  ThingPage(ThingPage&&) noexcept;
  ThingPage& operator=(const ThingPage&);
  ThingPage& operator=(ThingPage&&) noexcept;
  ~ThingPage();
  std::optional<::zrk::tarnwellapi::Things> Items{};  // "items" (required)
  std::optional<std::int64_t> Total{};  // "total" (optional)
};

struct GroupThings {
  GroupThings();
  GroupThings(const GroupThings&);
  GroupThings(GroupThings&&) noexcept;
  GroupThings& operator=(const GroupThings&);
  GroupThings& operator=(GroupThings&&) noexcept;
  ~GroupThings();
  ::zrk::tarnwellapi::ThingPage Data{};  // "data" (required)
};

struct Invalid {
  Invalid();
  Invalid(const Invalid&);
  Invalid(Invalid&&) noexcept;
  Invalid& operator=(const Invalid&);
  Invalid& operator=(Invalid&&) noexcept;
  ~Invalid();
  std::optional<std::vector<std::string>> Fields{};  // "fields" (required)
};

struct ThingList {
  ThingList();
  ThingList(const ThingList&);
  ThingList(ThingList&&) noexcept;
  ThingList& operator=(const ThingList&);
  ThingList& operator=(ThingList&&) noexcept;
  ~ThingList();
  std::optional<std::vector<::zrk::tarnwellapi::Thing>> Data{};  // "data" (required)
  std::optional<std::string> Next{};  // "next" (optional)
};

}  // namespace zrk::tarnwellapi

namespace zrk::json {

template <> struct Codec<tarnwellapi::Grant> {
  static void Encode(Writer& w, const tarnwellapi::Grant& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Grant& v);
};
template <> struct Codec<tarnwellapi::Route> {
  static void Encode(Writer& w, const tarnwellapi::Route& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Route& v);
};
template <> struct Codec<tarnwellapi::Access> {
  static void Encode(Writer& w, const tarnwellapi::Access& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Access& v);
};
template <> struct Codec<tarnwellapi::Labels> {
  static void Encode(Writer& w, const tarnwellapi::Labels& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Labels& v);
};
template <> struct Codec<tarnwellapi::ThingState> : tarnwellapi::EnumCodec<tarnwellapi::ThingState> {};
template <> struct Codec<tarnwellapi::Value> {
  static void Encode(Writer& w, const tarnwellapi::Value& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Value& v);
};
template <> struct Codec<tarnwellapi::Thing> {
  static void Encode(Writer& w, const tarnwellapi::Thing& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Thing& v);
};
template <> struct Codec<tarnwellapi::ThingPage> {
  static void Encode(Writer& w, const tarnwellapi::ThingPage& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::ThingPage& v);
};
template <> struct Codec<tarnwellapi::GroupThings> {
  static void Encode(Writer& w, const tarnwellapi::GroupThings& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::GroupThings& v);
};
template <> struct Codec<tarnwellapi::Invalid> {
  static void Encode(Writer& w, const tarnwellapi::Invalid& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Invalid& v);
};
template <> struct Codec<tarnwellapi::ThingList> {
  static void Encode(Writer& w, const tarnwellapi::ThingList& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::ThingList& v);
};

}  // namespace zrk::json

namespace zrk::tarnwellapi::detail {

// The credentials a record holds, added to `out` (the secrets of the request that sends it).
void CollectSecrets(const ::zrk::tarnwellapi::Grant& v, std::vector<std::string>& out);
void CollectSecrets(const ::zrk::tarnwellapi::Route& v, std::vector<std::string>& out);
void CollectSecrets(const ::zrk::tarnwellapi::Access& v, std::vector<std::string>& out);

}  // namespace zrk::tarnwellapi::detail

namespace zrk::tarnwellapi {

// ThingList GET /things
// Parameters of ThingList, sent in this order when set.
struct ThingListParams {
  ThingListParams();
  ThingListParams(const ThingListParams&);
  ThingListParams(ThingListParams&&) noexcept;
  ThingListParams& operator=(const ThingListParams&);
  ThingListParams& operator=(ThingListParams&&) noexcept;
  ~ThingListParams();
  ::zrk::tarnwellapi::ThingState State{};  // "state" (required)
  std::optional<std::int64_t> PageSize;  // "page_size"
};

::zrk::Expected<::zrk::http::Request> NewThingListRequest(std::string_view server, const ThingListParams* params);
struct ThingListHTTPResponse : detail::ErrorMembers_404Problem {
  ThingListHTTPResponse();
  ThingListHTTPResponse(const ThingListHTTPResponse&);
  ThingListHTTPResponse(ThingListHTTPResponse&&) noexcept;
  ThingListHTTPResponse& operator=(const ThingListHTTPResponse&);
  ThingListHTTPResponse& operator=(ThingListHTTPResponse&&) noexcept;
  ~ThingListHTTPResponse();
  std::optional<::zrk::tarnwellapi::ThingPage> JSON200;
  const ::zrk::tarnwellapi::ThingPage* GetJSON200() const;
};

::zrk::Expected<ThingListHTTPResponse> ParseThingListHTTPResponse(::zrk::http::Response rsp);

// ThingCreate POST /things
::zrk::Expected<::zrk::http::Request> NewThingCreateRequest(std::string_view server, const ::zrk::tarnwellapi::Thing& body);
::zrk::Expected<::zrk::http::Request> NewThingCreateRequestWithBody(std::string_view server, std::string_view contentType, std::string body);
struct ThingCreateHTTPResponse : detail::ErrorMembers_404Problem {
  ThingCreateHTTPResponse();
  ThingCreateHTTPResponse(const ThingCreateHTTPResponse&);
  ThingCreateHTTPResponse(ThingCreateHTTPResponse&&) noexcept;
  ThingCreateHTTPResponse& operator=(const ThingCreateHTTPResponse&);
  ThingCreateHTTPResponse& operator=(ThingCreateHTTPResponse&&) noexcept;
  ~ThingCreateHTTPResponse();
  std::optional<::zrk::tarnwellapi::Thing> JSON201;
  std::optional<::zrk::tarnwellapi::Invalid> JSON422;
  const ::zrk::tarnwellapi::Thing* GetJSON201() const;
  const ::zrk::tarnwellapi::Invalid* GetJSON422() const;
};

::zrk::Expected<ThingCreateHTTPResponse> ParseThingCreateHTTPResponse(::zrk::http::Response rsp);

// ThingPages GET /things/pages
// Parameters of ThingPages, sent in this order when set.
struct ThingPagesParams {
  ThingPagesParams();
  ThingPagesParams(const ThingPagesParams&);
  ThingPagesParams(ThingPagesParams&&) noexcept;
  ThingPagesParams& operator=(const ThingPagesParams&);
  ThingPagesParams& operator=(ThingPagesParams&&) noexcept;
  ~ThingPagesParams();
  std::optional<std::int64_t> Page;  // "page"
};

::zrk::Expected<::zrk::http::Request> NewThingPagesRequest(std::string_view server, const ThingPagesParams* params);
struct ThingPagesHTTPResponse : detail::ErrorMembers_404Problem {
  ThingPagesHTTPResponse();
  ThingPagesHTTPResponse(const ThingPagesHTTPResponse&);
  ThingPagesHTTPResponse(ThingPagesHTTPResponse&&) noexcept;
  ThingPagesHTTPResponse& operator=(const ThingPagesHTTPResponse&);
  ThingPagesHTTPResponse& operator=(ThingPagesHTTPResponse&&) noexcept;
  ~ThingPagesHTTPResponse();
  std::optional<::zrk::tarnwellapi::ThingList> JSON200;
  const ::zrk::tarnwellapi::ThingList* GetJSON200() const;
};

::zrk::Expected<ThingPagesHTTPResponse> ParseThingPagesHTTPResponse(::zrk::http::Response rsp);
// The same, the records of a 200 answer's list handed to each as they are
// decoded, none kept.
::zrk::Expected<ThingPagesHTTPResponse> ParseThingPagesHTTPResponse(::zrk::http::Response rsp, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each);

// ThingDelete DELETE /things/{uid}
::zrk::Expected<::zrk::http::Request> NewThingDeleteRequest(std::string_view server, std::string_view uid);
struct ThingDeleteHTTPResponse : ResponseBase {
  ThingDeleteHTTPResponse();
  ThingDeleteHTTPResponse(const ThingDeleteHTTPResponse&);
  ThingDeleteHTTPResponse(ThingDeleteHTTPResponse&&) noexcept;
  ThingDeleteHTTPResponse& operator=(const ThingDeleteHTTPResponse&);
  ThingDeleteHTTPResponse& operator=(ThingDeleteHTTPResponse&&) noexcept;
  ~ThingDeleteHTTPResponse();
  std::optional<::zrk::tarnwellapi::Invalid> JSON422;
  const ::zrk::tarnwellapi::Invalid* GetJSON422() const;
};

::zrk::Expected<ThingDeleteHTTPResponse> ParseThingDeleteHTTPResponse(::zrk::http::Response rsp);

// ThingAccessSet PUT /things/{uid}/access
::zrk::Expected<::zrk::http::Request> NewThingAccessSetRequest(std::string_view server, std::string_view uid, const ::zrk::tarnwellapi::Access& body);
::zrk::Expected<::zrk::http::Request> NewThingAccessSetRequestWithBody(std::string_view server, std::string_view uid, std::string_view contentType, std::string body);
struct ThingAccessSetHTTPResponse : ResponseBase {
  ThingAccessSetHTTPResponse();
  ThingAccessSetHTTPResponse(const ThingAccessSetHTTPResponse&);
  ThingAccessSetHTTPResponse(ThingAccessSetHTTPResponse&&) noexcept;
  ThingAccessSetHTTPResponse& operator=(const ThingAccessSetHTTPResponse&);
  ThingAccessSetHTTPResponse& operator=(ThingAccessSetHTTPResponse&&) noexcept;
  ~ThingAccessSetHTTPResponse();
  std::optional<::zrk::tarnwellapi::Invalid> JSON422;
  const ::zrk::tarnwellapi::Invalid* GetJSON422() const;
};

::zrk::Expected<ThingAccessSetHTTPResponse> ParseThingAccessSetHTTPResponse(::zrk::http::Response rsp);

// GroupThingList GET /groups/{group}/things
::zrk::Expected<::zrk::http::Request> NewGroupThingListRequest(std::string_view server, std::string_view group);
struct GroupThingListHTTPResponse : ResponseBase {
  GroupThingListHTTPResponse();
  GroupThingListHTTPResponse(const GroupThingListHTTPResponse&);
  GroupThingListHTTPResponse(GroupThingListHTTPResponse&&) noexcept;
  GroupThingListHTTPResponse& operator=(const GroupThingListHTTPResponse&);
  GroupThingListHTTPResponse& operator=(GroupThingListHTTPResponse&&) noexcept;
  ~GroupThingListHTTPResponse();
  std::optional<::zrk::tarnwellapi::GroupThings> JSON200;
  const ::zrk::tarnwellapi::GroupThings* GetJSON200() const;
};

::zrk::Expected<GroupThingListHTTPResponse> ParseGroupThingListHTTPResponse(::zrk::http::Response rsp);
// The same, the records of a 200 answer's list handed to each as they are
// decoded, none kept.
::zrk::Expected<GroupThingListHTTPResponse> ParseGroupThingListHTTPResponse(::zrk::http::Response rsp, ::zrk::json::FunctionRef<::zrk::Status(::zrk::tarnwellapi::Thing&)> each);

// GroupThingGet GET /groups/{group}/things/{uid}
::zrk::Expected<::zrk::http::Request> NewGroupThingGetRequest(std::string_view server, std::string_view group, std::string_view uid);
struct GroupThingGetHTTPResponse : ResponseBase {
  GroupThingGetHTTPResponse();
  GroupThingGetHTTPResponse(const GroupThingGetHTTPResponse&);
  GroupThingGetHTTPResponse(GroupThingGetHTTPResponse&&) noexcept;
  GroupThingGetHTTPResponse& operator=(const GroupThingGetHTTPResponse&);
  GroupThingGetHTTPResponse& operator=(GroupThingGetHTTPResponse&&) noexcept;
  ~GroupThingGetHTTPResponse();
  std::optional<::zrk::tarnwellapi::Thing> JSON200;
  const ::zrk::tarnwellapi::Thing* GetJSON200() const;
};

::zrk::Expected<GroupThingGetHTTPResponse> ParseGroupThingGetHTTPResponse(::zrk::http::Response rsp);

}  // namespace zrk::tarnwellapi
