// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#pragma once
// Records shared by several areas, and the error members shared by responses.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/tarnwellapi/frame.hpp"

namespace zrk::tarnwellapi {

struct User;
struct Team;
struct Owner;
struct Problem;

struct User {
  User();
  User(const User&);
  User(User&&) noexcept;
  User& operator=(const User&);
  User& operator=(User&&) noexcept;
  ~User();
  std::optional<std::string> Kind{};  // "kind" (optional)
  std::string Login{};  // "login" (required)
};

struct Team {
  Team();
  Team(const Team&);
  Team(Team&&) noexcept;
  Team& operator=(const Team&);
  Team& operator=(Team&&) noexcept;
  ~Team();
  std::optional<std::string> Kind{};  // "kind" (optional)
  std::optional<std::int64_t> Members{};  // "members" (optional)
};

// Owner: one of User Team, told apart by "kind". Holds the JSON text as received.
struct Owner {
  Owner();
  Owner(const Owner&);
  Owner(Owner&&) noexcept;
  Owner& operator=(const Owner&);
  Owner& operator=(Owner&&) noexcept;
  ~Owner();
  ::zrk::json::RawMessage union_;

  ::zrk::Expected<::zrk::tarnwellapi::User> AsUser() const;
  ::zrk::Status FromUser(const ::zrk::tarnwellapi::User& v);
  ::zrk::Status MergeUser(const ::zrk::tarnwellapi::User& v);
  ::zrk::Expected<::zrk::tarnwellapi::Team> AsTeam() const;
  ::zrk::Status FromTeam(const ::zrk::tarnwellapi::Team& v);
  ::zrk::Status MergeTeam(const ::zrk::tarnwellapi::Team& v);
  ::zrk::Expected<std::string> Discriminator() const;
  using Alternative = std::variant<std::monostate, ::zrk::tarnwellapi::User, ::zrk::tarnwellapi::Team>;
  ::zrk::Expected<Alternative> ValueByDiscriminator() const;
  ::zrk::Expected<std::string> MarshalJSON() const;
  ::zrk::Status UnmarshalJSON(std::string_view b);
};

struct Problem {
  Problem();
  Problem(const Problem&);
  Problem(Problem&&) noexcept;
  Problem& operator=(const Problem&);
  Problem& operator=(Problem&&) noexcept;
  ~Problem();
  std::optional<std::int64_t> Code{};  // "code" (optional)
  std::string Detail{};  // "detail" (required)
};

}  // namespace zrk::tarnwellapi

namespace zrk::json {

template <> struct Codec<tarnwellapi::User> {
  static void Encode(Writer& w, const tarnwellapi::User& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::User& v);
};
template <> struct Codec<tarnwellapi::Team> {
  static void Encode(Writer& w, const tarnwellapi::Team& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Team& v);
};
template <> struct Codec<tarnwellapi::Owner> {
  static void Encode(Writer& w, const tarnwellapi::Owner& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Owner& v);
};
template <> struct Codec<tarnwellapi::Problem> {
  static void Encode(Writer& w, const tarnwellapi::Problem& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::Problem& v);
};

}  // namespace zrk::json

namespace zrk::tarnwellapi::detail {

struct ErrorMembers_404Problem : ResponseBase {
  ErrorMembers_404Problem();
  ErrorMembers_404Problem(const ErrorMembers_404Problem&);
  ErrorMembers_404Problem(ErrorMembers_404Problem&&) noexcept;
  ErrorMembers_404Problem& operator=(const ErrorMembers_404Problem&);
  ErrorMembers_404Problem& operator=(ErrorMembers_404Problem&&) noexcept;
  ~ErrorMembers_404Problem();
  std::optional<::zrk::tarnwellapi::Problem> JSON404;
  const ::zrk::tarnwellapi::Problem* GetJSON404() const;
};

}  // namespace zrk::tarnwellapi::detail
