// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/common.hpp"

namespace zrk::tarnwellapi {

User::User() = default;
User::User(const User&) = default;
User::User(User&&) noexcept = default;
User& User::operator=(const User&) = default;
User& User::operator=(User&&) noexcept = default;
User::~User() = default;

Team::Team() = default;
Team::Team(const Team&) = default;
Team::Team(Team&&) noexcept = default;
Team& Team::operator=(const Team&) = default;
Team& Team::operator=(Team&&) noexcept = default;
Team::~Team() = default;

Owner::Owner() = default;
Owner::Owner(const Owner&) = default;
Owner::Owner(Owner&&) noexcept = default;
Owner& Owner::operator=(const Owner&) = default;
Owner& Owner::operator=(Owner&&) noexcept = default;
Owner::~Owner() = default;

::zrk::Expected<::zrk::tarnwellapi::User> Owner::AsUser() const { return detail::UnionAs<::zrk::tarnwellapi::User>(union_); }
::zrk::Status Owner::FromUser(const ::zrk::tarnwellapi::User& v) { return detail::UnionFrom(union_, v, "kind", "user"); }
::zrk::Status Owner::MergeUser(const ::zrk::tarnwellapi::User& v) { return detail::UnionMerge(union_, v, "kind", "user"); }
::zrk::Expected<::zrk::tarnwellapi::Team> Owner::AsTeam() const { return detail::UnionAs<::zrk::tarnwellapi::Team>(union_); }
::zrk::Status Owner::FromTeam(const ::zrk::tarnwellapi::Team& v) { return detail::UnionFrom(union_, v, "kind", "team"); }
::zrk::Status Owner::MergeTeam(const ::zrk::tarnwellapi::Team& v) { return detail::UnionMerge(union_, v, "kind", "team"); }
::zrk::Expected<std::string> Owner::Discriminator() const {
  return detail::UnionDiscriminator(union_, "kind");
}
::zrk::Expected<Owner::Alternative> Owner::ValueByDiscriminator() const {
  auto d = Discriminator();
  if (!d) return ::zrk::Fail(d.error());
  if (*d == "user") {
    auto r = AsUser();
    if (!r) return ::zrk::Fail(r.error());
    return Alternative(std::in_place_index<1>, std::move(*r));
  }
  if (*d == "team") {
    auto r = AsTeam();
    if (!r) return ::zrk::Fail(r.error());
    return Alternative(std::in_place_index<2>, std::move(*r));
  }
  return ::zrk::Failf("unknown discriminator value: {}", *d);
}
::zrk::Expected<std::string> Owner::MarshalJSON() const { return detail::UnionMarshal(union_); }
::zrk::Status Owner::UnmarshalJSON(std::string_view b) { return detail::UnionUnmarshal(union_, b); }

Problem::Problem() = default;
Problem::Problem(const Problem&) = default;
Problem::Problem(Problem&&) noexcept = default;
Problem& Problem::operator=(const Problem&) = default;
Problem& Problem::operator=(Problem&&) noexcept = default;
Problem::~Problem() = default;

}  // namespace zrk::tarnwellapi

namespace zrk::json {

void Codec<tarnwellapi::User>::Encode(Writer& w, const tarnwellapi::User& v) {
  w.BeginObject();
  if (v.Kind) {
    w.Key("kind");
    detail::EncodeValue(w, *v.Kind);
  }
  w.Key("login");
  detail::EncodeValue(w, v.Login);
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::User>::Decode(Cursor& c, tarnwellapi::User& v) {
  static constexpr std::string_view keys[] = {"kind", "login"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Kind);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Login);
      default:
        return c.Skip();
    }
  });
}

void Codec<tarnwellapi::Team>::Encode(Writer& w, const tarnwellapi::Team& v) {
  w.BeginObject();
  if (v.Kind) {
    w.Key("kind");
    detail::EncodeValue(w, *v.Kind);
  }
  if (v.Members) {
    w.Key("members");
    detail::EncodeValue(w, *v.Members);
  }
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Team>::Decode(Cursor& c, tarnwellapi::Team& v) {
  static constexpr std::string_view keys[] = {"kind", "members"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Kind);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Members);
      default:
        return c.Skip();
    }
  });
}

void Codec<tarnwellapi::Owner>::Encode(Writer& w, const tarnwellapi::Owner& v) {
  if (v.union_.empty()) w.Null();
  else w.Raw(v.union_.text);
}

::zrk::Status Codec<tarnwellapi::Owner>::Decode(Cursor& c, tarnwellapi::Owner& v) {
  return c.ReadRaw(v.union_.text);
}

void Codec<tarnwellapi::Problem>::Encode(Writer& w, const tarnwellapi::Problem& v) {
  w.BeginObject();
  if (v.Code) {
    w.Key("code");
    detail::EncodeValue(w, *v.Code);
  }
  w.Key("detail");
  detail::EncodeValue(w, v.Detail);
  w.EndObject();
}

::zrk::Status Codec<tarnwellapi::Problem>::Decode(Cursor& c, tarnwellapi::Problem& v) {
  static constexpr std::string_view keys[] = {"code", "detail"};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
      case 0:
        return tarnwellapi::detail::DecodeField(c, keys[0], v.Code);
      case 1:
        return tarnwellapi::detail::DecodeField(c, keys[1], v.Detail);
      default:
        return c.Skip();
    }
  });
}

}  // namespace zrk::json

namespace zrk::tarnwellapi::detail {

ErrorMembers_404Problem::ErrorMembers_404Problem() = default;
ErrorMembers_404Problem::ErrorMembers_404Problem(const ErrorMembers_404Problem&) = default;
ErrorMembers_404Problem::ErrorMembers_404Problem(ErrorMembers_404Problem&&) noexcept = default;
ErrorMembers_404Problem& ErrorMembers_404Problem::operator=(const ErrorMembers_404Problem&) = default;
ErrorMembers_404Problem& ErrorMembers_404Problem::operator=(ErrorMembers_404Problem&&) noexcept = default;
ErrorMembers_404Problem::~ErrorMembers_404Problem() = default;

const ::zrk::tarnwellapi::Problem* ErrorMembers_404Problem::GetJSON404() const { return JSON404 ? &*JSON404 : nullptr; }

}  // namespace zrk::tarnwellapi::detail
