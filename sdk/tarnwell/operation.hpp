#pragma once
// How the sources of the typed cluster services send a generated operation:
// its params record scoped to a team and namespace, and a list operation
// walked page by page.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwell/service.hpp"

namespace zrk::tarnwell {

// A fresh params record P with its `team` by the client's TeamParam rule.
template <class P>
P Teamed(const Client& c, std::string_view team) {
  P p;
  p.Team = c.TeamParam(team);
  return p;
}

// The same with the scope's namespace, sent only when the scope names one.
template <class P>
P Scoped(const Client& c, const Scope& s) {
  P p = Teamed<P>(c, s.Team);
  p.Namespace = s.NamespaceParam();
  return p;
}

// The items of the list operation op of c (a ...EachWithResponse member),
// in page order, walked when they are asked for (Pages): op(ctx, path...,
// &p, each) is sent once a page, p being the operation's params record with
// its filters set; only its Page changes from page to page. The listing
// keeps c by reference, and its own copies of p and the path.
template <class T, class Op, class P, class... Path>
Listing<T> ListAll(const Context& ctx, Client& c, Op op, P p, const Path&... path) {
  return Pages<T>(ctx, [&c, op, p = std::move(p), path = std::make_tuple(std::decay_t<Path>(path)...)](
                           const Context& cx, std::int64_t page, json::FunctionRef<Status(T&)> each) mutable {
    p.Page = page;
    // no editors of the call's own, as the member's default: the client's
    // still apply
    return std::apply([&](const auto&... at) { return PageOf<T>((c.*op)(cx, at..., &p, each, {}), each); }, path);
  });
}

}  // namespace zrk::tarnwell
