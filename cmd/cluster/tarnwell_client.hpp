#pragma once
// What the commands that work inside a cluster share: their required
// --cluster flag, the tarnwell client of the cluster it names, the request
// scope, the check of path arguments, flags read only when given, JSON flag
// values, and builders of whole list, get, create, update and delete commands.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "cmd/handler.hpp"
#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/json/json.hpp"
#include "sdk/tarnwell/client.hpp"

namespace zrk::cmd {

// The --cluster flag of one command, as addClusterFlag declared it: the
// only way to a cluster's client, so that no command reads a --cluster it
// lacks.
class ClusterFlag {
 public:
  // The cluster named on the command line of cmd's run.
  const std::string& Name(const cli::Command& cmd) const { return flag_.Get(cmd); }

 private:
  friend ClusterFlag addClusterFlag(cli::Command& cmd);
  explicit ClusterFlag(cli::StringFlag flag) : flag_(flag) {}
  cli::StringFlag flag_;
};

// Adds the required --cluster, -c to cmd.
ClusterFlag addClusterFlag(cli::Command& cmd);

// A client of the cluster named by the command's --cluster flag, for the
// signed-in user, with the resolved --team as its default team. Runs the
// authentication middleware first (so its error comes before a missing
// --cluster), then looks the cluster up by name. The caller's options come
// after the default team and may replace it.
Expected<tarnwell::Client> clusterClient(cli::Command& cmd, const ClusterFlag& cluster,
                                         const std::vector<tarnwell::Option>& opts = {});

// The handler of a command with --cluster, given the flag.
using ClusterHandler = std::function<Status(cli::Command&, const cli::Args&, const ClusterFlag&)>;

// A new leaf under parent made from spec (which has no run of its own), with
// --cluster, run by run; returns it.
cli::Command& clusterLeaf(cli::Command& parent, cli::CommandSpec spec, ClusterHandler run);

// A leaf of a command still to come: --cluster, and a run that fails with
// "not yet implemented" before sign-in and the cluster look-up.
void placeholderLeaf(cli::Command& parent, std::string use, std::string shortHelp, cli::ArgCheck args);

// A new leaf under parent made from spec, with --cluster, whose run the
// caller sets: for a handler that takes the handles of flags declared after.
struct ClusterLeaf {
  cli::Command& cmd;
  ClusterFlag cluster;
};
ClusterLeaf newClusterLeaf(cli::Command& parent, cli::CommandSpec spec);

// The scope of a typed cluster service: no team of its own (the client's
// default applies) and the command's --namespace.
tarnwell::Scope scopeFromFlags(const cli::Command& cmd, const cli::StringFlag& ns);

// The positional arguments that become request path segments, named as in
// the usage line ("uid", "team-id"): each is checked in order with
// url::CheckPathSegment before anything is sent. Arguments past the names
// are not checked.
Status checkPathArgs(const cli::Args& args, std::initializer_list<std::string_view> names);

// run, after checkPathArgs with the names.
cli::Handler withPathArgs(std::initializer_list<std::string_view> names, cli::Handler run);
ClusterHandler withPathArgs(std::initializer_list<std::string_view> names, ClusterHandler run);

// A flag's value only when the command line gave it, read by name: for a
// flag declared where its command is registered and read by that command's
// own handler. The read is checked as the getters of cli::Command are.
std::optional<std::string> changedString(const cli::Command& cmd, std::string_view name);

// A handle's value only when the command line gave it.
template <cli::FlagKind K>
std::optional<std::decay_t<typename cli::FlagRef<K>::Value>> changed(const cli::Command& cmd,
                                                                     const cli::FlagRef<K>& flag) {
  if (!flag.Changed(cmd)) return std::nullopt;
  return flag.Get(cmd);
}

// Parses the value of the flag `flag` (named without dashes) into target;
// "invalid JSON for --<flag>: <parser's message>".
template <class T>
Status decodeJSONInto(std::string_view flag, std::string_view text, T& target) {
  if (auto s = json::DecodeInto(text, target); !s)
    return WrapFail(fmt::format("invalid JSON for --{}", flag), s.error());
  return {};
}

// Turns a value (typically a map assembled from flags) into a typed record
// by a JSON round trip; the encoder's or decoder's error as it is.
template <class S, class T>
Status convertJSON(const S& source, T& target) {
  auto text = json::TryEncode(source);
  if (!text) return Fail(text.error());
  return json::DecodeInto(std::string_view(*text), target);
}

// The delete function of deleteCmd: the command, its cluster's client, the name.
using DeleteFn = std::function<Status(cli::Command&, tarnwell::Client&, const std::string&)>;

// The handlers of the builders below, for a command made with
// newClusterLeaf whose callbacks take handles of flags declared after.

// The cluster client, then list(cmd, client), or list(cmd, client, args), ->
// a listing, shown as it is read (the command holds the table, not the
// records) as a list under title with the columns that lead the table (none:
// the record's own order): with --json the records, as a table the row of
// each, row(record), or row(record, now) for a row that tells ages (now: the
// run's start, one for the whole table); the record itself without a row.
template <class ListFn, class RowFn>
cli::Handler listHandler(ClusterFlag cluster, std::string title, std::vector<std::string> columns, ListFn list,
                         RowFn row) {
  return [cluster, title = std::move(title), columns = std::move(columns), list = std::move(list), row](
             cli::Command& cmd, const cli::Args& args) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    const Time now = Time::Now();
    auto rowOf = [&](const auto& r) -> decltype(auto) {
      if constexpr (std::is_invocable_v<const RowFn&, decltype(r), const Time&>)
        return row(r, now);
      else
        return row(r);
    };
    if constexpr (std::is_invocable_v<ListFn&, cli::Command&, tarnwell::Client&, const cli::Args&>)
      return Formatter(cmd).RenderList(list(cmd, *client, args), title, columns, rowOf);
    else
      return Formatter(cmd).RenderList(list(cmd, *client), title, columns, rowOf);
  };
}
template <class ListFn>
cli::Handler listHandler(ClusterFlag cluster, std::string title, std::vector<std::string> columns, ListFn list) {
  return listHandler(
      std::move(cluster), std::move(title), std::move(columns), std::move(list),
      [](const auto& r) -> const auto& { return r; });
}

// The cluster client, then get(cmd, client, args[0]) -> Expected<item>,
// rendered as a record under title.
template <class GetFn>
cli::Handler getHandler(ClusterFlag cluster, std::string title, GetFn get) {
  return [cluster, title = std::move(title), get = std::move(get)](cli::Command& cmd, const cli::Args& args) -> Status {
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    auto item = get(cmd, *client, args[0]);
    if (!item) return Fail(item.error());
    return Formatter(cmd).RenderGet(*item, title);
  };
}

// The cluster client, then del(cmd, client, args[0]), reported as "<kind>
// deleted successfully". Asks nothing.
cli::Handler deleteHandler(ClusterFlag cluster, std::string kind, DeleteFn del);

// A new command of spec with --cluster, its run made by handler(cluster).
template <class MakeHandler>
std::unique_ptr<cli::Command> clusterCmd(cli::CommandSpec spec, MakeHandler handler) {
  auto cmd = std::make_unique<cli::Command>(std::move(spec));
  cmd->run = handler(addClusterFlag(*cmd));
  return cmd;
}

// "list" with --cluster: listHandler. No argument check; the caller adds
// its filters and attaches it.
template <class ListFn>
std::unique_ptr<cli::Command> listCmd(std::string shortHelp, std::string title, std::vector<std::string> columns,
                                      ListFn list) {
  return clusterCmd({.use = "list", .shortHelp = std::move(shortHelp)}, [&](ClusterFlag cluster) {
    return listHandler(cluster, std::move(title), std::move(columns), std::move(list));
  });
}
template <class ListFn>
std::unique_ptr<cli::Command> listCmd(std::string shortHelp, std::string title, ListFn list) {
  return listCmd(std::move(shortHelp), std::move(title), std::vector<std::string>{}, std::move(list));
}

// `use` ("get [name]", "status [name]") with --cluster: exactly one
// argument, getHandler.
template <class GetFn>
std::unique_ptr<cli::Command> getCmd(std::string use, std::string shortHelp, std::string title, GetFn get) {
  return clusterCmd({.use = std::move(use), .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)},
                    [&](ClusterFlag cluster) { return getHandler(cluster, std::move(title), std::move(get)); });
}

// "delete [name]" with --cluster: exactly one argument, deleteHandler.
std::unique_ptr<cli::Command> deleteCmd(std::string shortHelp, std::string kind, DeleteFn del);

// The texts of one resource's commands, for the families that make them
// from a table of rows.
struct ResourceRow {
  std::string listShort{}, listTitle{};    // the list's short help and title
  std::string filterFlag{}, filterHelp{};  // the list's filter flag; none when empty
  std::string getName = "name";            // get's argument: "get [<getName>]", "update [<getName>]"
  std::string getShort{};
  std::string recordTitle{};  // the title of a record got, and the kind deleted, created or updated
  std::string deleteShort{};
  std::string createShort{}, updateShort{};  // for a resource that has them
};

// getCmd under the row's get texts: "get [<getName>]".
template <class GetFn>
std::unique_ptr<cli::Command> getCmd(const ResourceRow& row, GetFn get) {
  return getCmd(fmt::format("get [{}]", row.getName), row.getShort, row.recordTitle, std::move(get));
}

// deleteCmd with its own use line ("delete [uid]").
std::unique_ptr<cli::Command> deleteCmd(std::string use, std::string shortHelp, std::string kind, DeleteFn del);

// cmd, its run preceded by checkPathArgs with the names: a bad argument is
// refused before sign-in and the cluster look-up.
std::unique_ptr<cli::Command> withPathArgs(std::initializer_list<std::string_view> names,
                                           std::unique_ptr<cli::Command> cmd);

// cmd, its run preceded by check(cmd, args): for what is refused before
// sign-in beyond path arguments (a flag that becomes a path segment).
std::unique_ptr<cli::Command> checkedFirst(cli::Handler check, std::unique_ptr<cli::Command> cmd);

namespace detail {

// The request of a build that may fail (an Expected) or cannot.
template <class T>
const T& request(const T& built) {
  return built;
}
template <class T>
const T& request(const Expected<T>& built) {
  return *built;
}

template <class T>
constexpr bool kFallible = false;
template <class T>
constexpr bool kFallible<Expected<T>> = true;

enum class Change { Create, Update };

// The request built and checked first, so that a bad one is refused before
// sign-in and the cluster look-up; then the cluster client, the send and the
// record under kind.
template <Change C, class BuildFn, class SendFn>
cli::Handler builtFirst(ClusterFlag cluster, std::string kind, BuildFn build, SendFn send) {
  return [cluster, kind = std::move(kind), build = std::move(build), send = std::move(send)](
             cli::Command& cmd, const cli::Args& args) -> Status {
    auto built = build(cmd);
    if constexpr (kFallible<decltype(built)>) {
      if (!built) return Fail(built.error());
    }
    auto client = clusterClient(cmd, cluster);
    if (!client) return Fail(client.error());
    if constexpr (C == Change::Create) {
      auto rec = send(cmd, *client, request(built));
      if (!rec) return Fail(rec.error());
      return Formatter(cmd).RenderCreate(*rec, kind, "");
    } else {
      auto rec = send(cmd, *client, request(built), args[0]);
      if (!rec) return Fail(rec.error());
      return Formatter(cmd).RenderUpdate(*rec, kind, "");
    }
  };
}

}  // namespace detail

// The handlers of createCmd and updateCmd, for a command made with
// newClusterLeaf that declares its flags before its handler is made, so that
// build can take their handles.
template <class BuildFn, class SendFn>
cli::Handler createHandler(ClusterFlag cluster, std::string kind, BuildFn build, SendFn send) {
  return detail::builtFirst<detail::Change::Create>(cluster, std::move(kind), std::move(build), std::move(send));
}
template <class BuildFn, class SendFn>
cli::Handler updateHandler(ClusterFlag cluster, std::string kind, BuildFn build, SendFn send) {
  return detail::builtFirst<detail::Change::Update>(cluster, std::move(kind), std::move(build), std::move(send));
}

// "create" with --cluster: build(cmd) gives the request (an Expected when
// building can fail), checked before sign-in and the cluster look-up; then
// the cluster client and send(cmd, client, request) -> Expected<record>,
// reported as "<kind> created successfully" with the record. No argument
// check.
template <class BuildFn, class SendFn>
std::unique_ptr<cli::Command> createCmd(std::string shortHelp, std::string kind, BuildFn build, SendFn send) {
  return clusterCmd({.use = "create", .shortHelp = std::move(shortHelp)}, [&](ClusterFlag cluster) {
    return createHandler(cluster, std::move(kind), std::move(build), std::move(send));
  });
}

// `use` ("update [name]") with --cluster: exactly one argument; as
// createCmd, with send(cmd, client, request, name), reported as "<kind>
// updated successfully".
template <class BuildFn, class SendFn>
std::unique_ptr<cli::Command> updateCmd(std::string use, std::string shortHelp, std::string kind, BuildFn build,
                                        SendFn send) {
  return clusterCmd(
      {.use = std::move(use), .shortHelp = std::move(shortHelp), .args = cli::ArgCheck::Exactly(1)},
      [&](ClusterFlag cluster) { return updateHandler(cluster, std::move(kind), std::move(build), std::move(send)); });
}

}  // namespace zrk::cmd
