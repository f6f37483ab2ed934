/*
 * Holds a whole command tree as members and records what a command line makes it do. The
 * constructor declares the flags and links the commands, then Run clears the previous results and
 * hands the root to Execute. The pre-run hook and the recording handlers append to one log, so its
 * order is the order of calls. These callbacks capture the Tree's address, so a copied or moved
 * Tree would still log into the old one.
 */
#pragma once
// A small command tree shaped like the program's: four persistent flags on
// the root, a recording pre-run hook, groups, leaves with each argument check
// and a leaf with a flag of every kind.

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace zrk::cli::testing {

struct Tree {
  std::vector<std::string> log;  // "hook <path> json=<bool> profile=<text>", "run <path> <args...>"
  std::ostringstream out, err;

  // Arguments are joined by single spaces, so one argument "a b" and two arguments "a" and "b"
  // give the same line.
  Status Record(Command& c, const Args& a) {
    std::string line = "run " + c.CommandPath();
    for (const auto& s : a) line += " " + s;
    log.push_back(line);
    return {};
  }
  Handler Recorder() {
    return [this](Command& c, const Args& a) { return Record(c, a); };
  }

  Command root{{
      .use = "zrk",
      .shortHelp = "Command-line interface of the platform",
      .persistentPreRun =
          [this](Command& c, const Args&) {
            // Logged before the profile is checked, so a refused run leaves a hook line but no run
            // line. The flags are read through the command being run, although the root declares
            // them.
            log.push_back("hook " + c.CommandPath() + " json=" + (c.GetBool("json") ? "true" : "false") +
                          " profile=" + c.GetString("profile"));
            c.Value() = c.GetString("profile");
            // Passing --profile refused makes the hook fail. The explicit Status gives both
            // returns the same type, which the lambda's deduced return type needs.
            if (c.GetString("profile") == "refused") return Status(Fail("profile refused"));
            return Status{};
          },
  }};
  Command cluster{{.use = "cluster", .shortHelp = "Manage clusters"}};
  Command clusterGet{
      {.use = "get [name]", .shortHelp = "Get a cluster", .args = ArgCheck::Exactly(1), .run = Recorder()}};
  Command clusterCreate{
      {.use = "create [name]", .shortHelp = "Create a cluster", .args = ArgCheck::AtMost(1), .run = Recorder()}};
  Command clusterList{{.use = "list", .shortHelp = "List clusters", .run = Recorder()}};
  Command profile{{.use = "profile", .aliases = {"profiles"}, .shortHelp = "Manage profiles"}};
  Command profileUse{
      {.use = "use <name>", .shortHelp = "Use a profile", .args = ArgCheck::Exactly(1), .run = Recorder()}};
  Command team{{.use = "team", .shortHelp = "Manage teams"}};
  Command pg{
      {.use = "permission-group", .aliases = {"permission-groups", "pg"}, .shortHelp = "Manage permission groups"}};
  Command pgList{{.use = "list", .shortHelp = "List permission groups", .args = ArgCheck::None(), .run = Recorder()}};
  Command copy{{.use = "copy <src>... <dst>", .shortHelp = "Copy", .args = ArgCheck::AtLeast(2), .run = Recorder()}};
  Command move{{.use = "move <src> [dst]", .shortHelp = "Move", .args = ArgCheck::Between(1, 2), .run = Recorder()}};
  Command any{{.use = "any", .shortHelp = "Anything", .args = ArgCheck::Any(), .run = Recorder()}};
  Command deploy{{.use = "deploy", .shortHelp = "Deploy", .run = Recorder()}};
  // Writes nothing to the log, so after this command only the hook line is there.
  Command fail{{.use = "fail", .shortHelp = "Fails", .run = [](Command&, const Args&) -> Status {
                  return Fail("handler failed");
                }}};
  // Designated initializers must follow the declaration order of the fields, hence hidden after
  // run.
  Command secret{{.use = "secret", .shortHelp = "Hidden one", .run = Recorder(), .hidden = true}};
  Command kinds{{.use = "kinds [args]", .shortHelp = "Flags of every kind", .run = Recorder()}};

  Tree() {
    auto& pf = root.PersistentFlags();
    pf.String("profile", 'p', "", "configuration profile to use");
    pf.Bool("json", 'j', false, "output in JSON format");
    pf.Bool("verbose", 'v', false, "enable verbose logging");
    // A 0 in place of the letter means the flag has no shorthand.
    pf.String("team", 0, "", "team name or ID whose namespace cluster commands act in");

    // Commands are linked, not copied: tests read flag values from these members after a run.
    root.AddCommand(cluster);
    cluster.AddCommand(clusterGet);
    cluster.AddCommand(clusterCreate);
    cluster.AddCommand(clusterList);
    root.AddCommand(profile);
    profile.AddCommand(profileUse);
    root.AddCommand(team);
    team.AddCommand(pg);
    pg.AddCommand(pgList);
    root.AddCommand(copy);
    root.AddCommand(move);
    root.AddCommand(any);
    root.AddCommand(deploy);
    // Two required flags let a test leave out one or both.
    deploy.Flags().String("cluster", 0, "", "cluster name (required)").MarkRequired();
    deploy.Flags().String("name", 0, "", "deployment name").MarkRequired();
    root.AddCommand(fail);
    root.AddCommand(secret);
    root.AddCommand(kinds);
    auto& kf = kinds.Flags();
    kf.String("name", 'n', "anon", "a text");
    kf.Bool("force", 'f', false, "a switch");
    kf.Int("count", 'c', 5, "an int");
    kf.Int64("big", 0, 0, "an int64");
    kf.Float64("ratio", 'r', 0.5, "a float");
    kf.Strings("tags", 't', {"x"}, "a list");
    kf.StringArray("arg", 0, {}, "an array");
    kf.StringToString("set", 0, {}, "pairs");
  }

  // Log and streams hold only the latest run. The root is reused, so a test can run several
  // command lines on one tree.
  ExecuteResult Run(const Args& args) {
    log.clear();
    out.str("");
    err.str("");
    return Execute(root, args, {.ctx = std::nullopt, .streams = {.out = &out, .err = &err, .in = nullptr}});
  }
};

}  // namespace zrk::cli::testing
