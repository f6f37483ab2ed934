// The run of a command line: finding the command, argument checks, the
// pre-run hook, required flags, groups, help, suggestions and completion.

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/tests/tree.hpp"

namespace zrk::cli {
namespace {

using testing::Tree;

struct CheckCase {
  Args argv;
  std::string error;  // empty: accepted
};

// A rejected line must leave the log empty, which shows that neither the hook nor the handler ran;
// an accepted one must log exactly these two, hook first.
TEST(CliCommandTest, ArgumentChecksComeBeforeTheHook) {
  // Covers exact, minimum, maximum and ranged argument counts, and commands reached by another
  // name (pg, profiles). Extra words are accepted by cluster list but refused by permission-group
  // list, which words the refusal as an unknown command.
  const CheckCase cases[] = {
      {{"cluster", "get"}, "accepts 1 arg(s), received 0"},
      {{"cluster", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"cluster", "get", "a"}, ""},
      {{"cluster", "create"}, ""},
      {{"cluster", "create", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"cluster", "list", "extra", "words"}, ""},
      {{"team", "permission-group", "list", "x"}, R"(unknown command "x" for "zrk team permission-group list")"},
      {{"team", "pg", "list"}, ""},
      {{"copy", "a"}, "requires at least 2 arg(s), only received 1"},
      {{"copy", "a", "b", "c"}, ""},
      {{"move"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"move", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {{"move", "a", "b"}, ""},
      {{"any", "a", "b"}, ""},
      {{"profile", "use"}, "accepts 1 arg(s), received 0"},
      {{"profiles", "use", "staging"}, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    ExecuteResult r = t.Run(c.argv);
    // Names the case in failure messages; without it a failing check in the loop would not tell
    // which command line it belongs to.
    std::string where = ::testing::PrintToString(c.argv);
    if (c.error.empty()) {
      ASSERT_TRUE(r.status) << where << ": " << r.status.error().Text();
      ASSERT_EQ(t.log.size(), 2u) << where;
      EXPECT_TRUE(t.log[0].starts_with("hook ")) << where;
      EXPECT_TRUE(t.log[1].starts_with("run ")) << where;
    } else {
      ASSERT_FALSE(r.status) << where;
      EXPECT_EQ(r.status.error().Text(), c.error) << where;
      EXPECT_TRUE(r.beforePreRun) << where;
      EXPECT_TRUE(t.log.empty()) << where;
    }
  }
}

// The flags stand after the positional word c1, yet the hook already sees their values, and the
// handler's entry lists c1 as the only argument.
TEST(CliCommandTest, HookSeesPersistentFlagsAnywhereAndFillsTheValueSlot) {
  Tree t;
  ExecuteResult r = t.Run({"cluster", "get", "c1", "--json", "-p", "staging"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.command, &t.clusterGet);
  EXPECT_EQ(t.log,
            (std::vector<std::string>{"hook zrk cluster get json=true profile=staging", "run zrk cluster get c1"}));
  ASSERT_TRUE(t.clusterGet.Ctx().has_value());
  // The value slot can still be read after the run. The cast throws unless the slot holds exactly
  // a std::string, which would also fail the test.
  EXPECT_EQ(std::any_cast<std::string>(t.clusterGet.Value()), "staging");
}

// beforePreRun is false here although the handler never ran: it tells whether the run ended before
// the hook, not whether the command did its work.
TEST(CliCommandTest, FailingHookStopsTheCommand) {
  Tree t;
  ExecuteResult r = t.Run({"cluster", "get", "c1", "-p", "refused"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(), "profile refused");
  EXPECT_FALSE(r.beforePreRun);
  EXPECT_EQ(t.log, std::vector<std::string>{"hook zrk cluster get json=false profile=refused"});
}

// The context is cancelled before the run as a recognisable mark: the command must end up with one
// that is done. The run still succeeds, so a cancelled context alone does not stop it.
TEST(CliCommandTest, ContextGivenToExecuteReachesTheCommand) {
  Tree t;
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  ASSERT_TRUE(Execute(t.root, {"cluster", "list"}, {.ctx = ctx, .streams = {.out = &t.out}}).status);
  ASSERT_TRUE(t.clusterList.Ctx().has_value());
  EXPECT_TRUE(t.clusterList.Ctx()->Done());
}

// One message names all the missing flags together, and the hook's entry is in the log even when
// the check fails.
TEST(CliCommandTest, RequiredFlagsAreCheckedAfterTheHook) {
  const CheckCase cases[] = {
      {{"deploy"}, R"(required flag(s) "cluster", "name" not set)"},
      {{"deploy", "--name", "x"}, R"(required flag(s) "cluster" not set)"},
      {{"deploy", "--cluster=", "--name", "x"}, ""},  // an empty value is given
  };
  for (const auto& c : cases) {
    Tree t;
    ExecuteResult r = t.Run(c.argv);
    std::string where = ::testing::PrintToString(c.argv);
    ASSERT_FALSE(t.log.empty()) << where;
    EXPECT_TRUE(t.log[0].starts_with("hook zrk deploy")) << where;
    if (c.error.empty()) {
      EXPECT_TRUE(r.status) << where;
      continue;
    }
    ASSERT_FALSE(r.status) << where;
    EXPECT_EQ(r.status.error().Text(), c.error) << where;
    EXPECT_FALSE(r.beforePreRun) << where;
    EXPECT_EQ(t.log.size(), 1u) << where;  // the handler did not run
  }
}

// The handler's error comes back word for word, and beforePreRun is what lets a caller tell it
// from an error in the command line.
TEST(CliCommandTest, HandlerFailureIsNotAUsageError) {
  Tree t;
  ExecuteResult r = t.Run({"fail"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(), "handler failed");
  EXPECT_FALSE(r.beforePreRun);
  EXPECT_EQ(r.command, &t.fail);
}

struct ReadCase {
  std::string what;
  std::function<void(const Command&)> reads;
  std::string error;  // empty: the handler's own result stands
};

// Every case runs twice, with a handler that succeeds and with one that fails, to pin down the
// precedence: a misread replaces either result, while correct reads leave it alone.
TEST(CliCommandTest, FlagReadsThatMissFailTheRun) {
  // The kind words in these errors match the read words of NamesOf (stringArray, int64). Looking a
  // flag up is no misread, even for an unknown name. The last case makes two misreads and then a
  // correct read of --name; the error must stay that of the first.
  const ReadCase cases[] = {
      {"declared, each kind",
       [](const Command& c) {
         (void)c.GetString("name"), (void)c.GetBool("force"), (void)c.GetInt("count"), (void)c.GetInt64("big");
         (void)c.GetFloat64("ratio"), (void)c.GetStrings("tags"), (void)c.GetStringArray("arg");
         (void)c.GetStringToString("set"), (void)c.Changed("arg");
       },
       ""},
      {"persistent flags of the root",
       [](const Command& c) { (void)c.GetBool("json"), (void)c.GetString("team"), (void)c.Changed("profile"); }, ""},
      {"looking a flag up", [](const Command& c) { (void)c.LookupFlag("nosuchflag"); }, ""},
      {"undeclared value", [](const Command& c) { (void)c.GetString("nmae"); },
       "internal error: command \"zrk kinds\" read undeclared flag --nmae"},
      {"undeclared Changed", [](const Command& c) { (void)c.Changed("dry-run"); },
       "internal error: command \"zrk kinds\" read undeclared flag --dry-run"},
      {"list of another kind", [](const Command& c) { (void)c.GetStrings("arg"); },
       "internal error: command \"zrk kinds\" read flag --arg as strings, declared as stringArray"},
      {"number of another width", [](const Command& c) { (void)c.GetInt("big"); },
       "internal error: command \"zrk kinds\" read flag --big as int, declared as int64"},
      {"the first misread is the one told",
       [](const Command& c) { (void)c.GetBool("name"), (void)c.GetString("nosuchflag"), (void)c.GetString("name"); },
       "internal error: command \"zrk kinds\" read flag --name as bool, declared as string"},
  };
  for (const auto& c : cases) {
    for (bool handlerFails : {false, true}) {
      SCOPED_TRACE(c.what + (handlerFails ? ", handler fails" : ""));
      Tree t;
      bool ran = false;
      t.kinds.run = [&](Command& cmd, const Args&) -> Status {
        ran = true;
        c.reads(cmd);
        if (handlerFails) return Fail("handler failed");
        return {};
      };
      ExecuteResult r = t.Run({"kinds", "--arg", "a"});
      // Guards the cases that expect no error: with a handler that succeeds, they would pass as
      // well if it were skipped.
      EXPECT_TRUE(ran);
      EXPECT_FALSE(r.beforePreRun);
      // A misread's error wins, then the handler's own, then success. An undeclared read in a
      // failing handler thus gives the internal error, not "handler failed".
      const std::string want = !c.error.empty() ? c.error : handlerFails ? "handler failed" : "";
      EXPECT_EQ(r.status ? "" : r.status.error().Text(), want);
      // The next run starts clean.
      t.kinds.run = t.Recorder();
      // Runs on the same tree, so a misread kept from the run before would fail it.
      EXPECT_TRUE(t.Run({"kinds"}).status);
    }
  }
}

// A misread through the root counts for the command being run, and ends its
// context at once: what the handler would start on the zero value fails.
TEST(CliCommandTest, MisreadThroughTheRootFailsTheRunAndEndsItsContext) {
  // The errors name "zrk", the command the read went through, although kinds is the one running.
  // The last case shows that the root does not see a subcommand's flags: name is declared on
  // kinds, not above it.
  const ReadCase cases[] = {
      {"persistent flags through the root",
       [](const Command& c) { (void)c.Root().GetBool("json"), (void)c.Root().Changed("team"); }, ""},
      {"undeclared through the root", [](const Command& c) { (void)c.Root().GetString("nosuchflag"); },
       "internal error: command \"zrk\" read undeclared flag --nosuchflag"},
      {"another kind through the root", [](const Command& c) { (void)c.Root().GetString("json"); },
       "internal error: command \"zrk\" read flag --json as string, declared as bool"},
      {"the command's own flag through the root", [](const Command& c) { (void)c.Root().Changed("name"); },
       "internal error: command \"zrk\" read undeclared flag --name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    // Starts as true so that the first case, which expects false, also fails when the handler
    // never ran.
    bool ended = true;
    t.kinds.run = [&](Command& cmd, const Args&) -> Status {
      c.reads(cmd);
      // Taken inside the handler right after the reads, since the context has to end during the
      // run and not merely once it is over.
      ended = cmd.Ctx()->Done();
      return {};
    };
    ExecuteResult r = t.Run({"kinds"});
    EXPECT_EQ(r.status ? "" : r.status.error().Text(), c.error);
    EXPECT_EQ(ended, !c.error.empty());
    t.kinds.run = t.Recorder();
    EXPECT_TRUE(t.Run({"kinds"}).status);
  }
}

TEST(CliCommandTest, HandlesReadTheirOwnFlag) {
  Command root{{.use = "zrk"}};
  auto json = root.PersistentFlags().Bool("json", 'j', false, "");
  std::string seen;
  Command get{{.use = "get"}};
  // MarkRequired returns a reference to the handle and auto makes a copy of it; the copy points to
  // the same flag, so it reads as the original would.
  auto name = get.Flags().String("name", 'n', "anon", "").MarkRequired();
  auto count = get.Flags().Int64("count", 0, 5, "");
  auto tags = get.Flags().Strings("tags", 0, {"x"}, "");
  auto arg = get.Flags().StringArray("arg", 0, {}, "");
  auto set = get.Flags().StringToString("set", 0, {}, "");
  get.run = [&](Command& cmd, const Args&) -> Status {
    std::ostringstream o;
    o << std::boolalpha << "name=" << name.Get(cmd) << "/" << name.Changed(cmd) << " count=" << count.Get(cmd) << "/"
      << count.Changed(cmd) << " tags=";
    for (const auto& t : tags.Get(cmd)) o << t << ";";
    o << "/" << tags.Changed(cmd) << " arg=";
    for (const auto& a : arg.Get(cmd)) o << a << ";";
    o << "/" << arg.Changed(cmd) << " set=";
    for (const auto& [k, v] : set.Get(cmd)) o << k << ":" << v << ";";
    o << "/" << set.Changed(cmd) << " json=" << json.Get(cmd) << "/" << json.Changed(cmd);
    seen = o.str();
    return {};
  };
  root.AddCommand(get);
  // In the first line --name=anon repeats the default and still counts as given. In the second, -n
  // takes the empty word as its value, --count takes -1 although it starts with a dash, --tags a,b
  // replaces the default x with two items, and --arg keeps c,d as one.
  struct Case {
    Args argv;
    std::string seen;
  } cases[] = {
      {{"get", "--name=anon"}, "name=anon/true count=5/false tags=x;/false arg=/false set=/false json=false/false"},
      {{"get", "-n", "", "--count", "-1", "--tags", "a,b", "--arg", "c,d", "--arg", "e", "--set", "k=v", "-j"},
       "name=/true count=-1/true tags=a;b;/true arg=c,d;e;/true set=k:v;/true json=true/true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    // Cleared so that a handler that did not run cannot pass with the text of the case before.
    seen.clear();
    ExecuteResult r = Execute(root, c.argv);
    ASSERT_TRUE(r.status) << r.status.error().Text();
    EXPECT_EQ(seen, c.seen);
  }
  EXPECT_EQ(name.Name(), "name");
  // MarkRequired on the handle marked the flag.
  ExecuteResult r = Execute(root, {"get"});
  // Both runs above gave --name on this same root, so this also shows that a new run does not
  // remember it.
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(), R"(required flag(s) "name" not set)");
}

// A handle stands for one flag object, not for a name. On update, which has its own --name, the
// handle from create is refused as a flag of another command; on list, which has none, it is
// refused as undeclared. The inherited --team can be read on both commands that try it.
TEST(CliCommandTest, HandleReadFromACommandWithoutItsFlagFailsTheRun) {
  Command root{{.use = "zrk"}};
  auto team = root.PersistentFlags().String("team", 0, "", "");
  Command create{{.use = "create"}};
  auto name = create.Flags().String("name", 0, "", "");
  Command update{{.use = "update"}};
  update.Flags().String("name", 0, "", "");  // alike, yet another flag
  Command list{{.use = "list"}};
  root.AddCommand(create);
  root.AddCommand(update);
  root.AddCommand(list);
  struct Case {
    Command* cmd;
    Args argv;
    std::function<void(const Command&)> reads;
    std::string error;  // empty: the run succeeds
  } cases[] = {
      {&create,
       {"create", "--name", "x", "--team", "t"},
       [&](const Command& c) { (void)name.Get(c), (void)team.Get(c); },
       ""},
      {&list, {"list"}, [&](const Command& c) { (void)team.Changed(c); }, ""},
      {&update,
       {"update", "--name", "x"},
       [&](const Command& c) { (void)name.Get(c); },
       "internal error: command \"zrk update\" read flag --name of another command"},
      {&list,
       {"list"},
       [&](const Command& c) { (void)name.Changed(c); },
       "internal error: command \"zrk list\" read undeclared flag --name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    bool ran = false;
    // Assigned before every run because list occurs in two cases, and its earlier handler refers
    // to locals of an iteration that has ended.
    c.cmd->run = [&](Command& cmd, const Args&) -> Status {
      ran = true;
      c.reads(cmd);
      return {};
    };
    ExecuteResult r = Execute(root, c.argv);
    EXPECT_TRUE(ran);
    EXPECT_EQ(r.status ? "" : r.status.error().Text(), c.error);
  }
}

// The hook returns success, so the misread alone must stop the run before the handler. The error
// names cluster get, the command passed to the hook, though the hook is set on the root.
TEST(CliCommandTest, FlagMisreadInTheHookStopsTheCommand) {
  Tree t;
  t.root.persistentPreRun = [](Command& c, const Args&) -> Status {
    (void)c.GetString("proflie");
    return {};
  };
  ExecuteResult r = t.Run({"cluster", "get", "c1"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(), "internal error: command \"zrk cluster get\" read undeclared flag --proflie");
  EXPECT_FALSE(r.beforePreRun);
  EXPECT_TRUE(t.log.empty());  // the handler did not run
}

TEST(CliCommandTest, UnknownFirstWordWithSuggestions) {
  struct Case {
    Args argv;
    std::string error;
  };
  // Suggestions come for a near miss (clustr), for other letter case (CLUSTER, which still does
  // not run the command) and for a prefix; co starts two names and lists both. With xyzzy --bogus
  // the unknown word is reported, not the flag.
  const Case cases[] = {
      {{"clustr"}, "unknown command \"clustr\" for \"zrk\"\n\nDid you mean this?\n\tcluster\n"},
      {{"CLUSTER", "list"}, "unknown command \"CLUSTER\" for \"zrk\"\n\nDid you mean this?\n\tcluster\n"},
      {{"--json", "prof"}, "unknown command \"prof\" for \"zrk\"\n\nDid you mean this?\n\tprofile\n"},
      {{"co"}, "unknown command \"co\" for \"zrk\"\n\nDid you mean this?\n\tcompletion\n\tcopy\n"},
      {{"xyzzy", "--bogus"}, "unknown command \"xyzzy\" for \"zrk\""},
      {{"secre"}, "unknown command \"secre\" for \"zrk\""},  // hidden commands are not suggested
  };
  for (const auto& c : cases) {
    Tree t;
    ExecuteResult r = t.Run(c.argv);
    std::string where = ::testing::PrintToString(c.argv);
    ASSERT_FALSE(r.status) << where;
    EXPECT_EQ(r.status.error().Text(), c.error) << where;
    EXPECT_TRUE(r.beforePreRun) << where;
    EXPECT_EQ(r.command, &t.root) << where;
    EXPECT_TRUE(t.log.empty()) << where;
  }
}

TEST(CliCommandTest, GroupsAndHelpPrintHelpWithoutTheHook) {
  struct Case {
    Args argv;
    // A pointer to member, because each case builds its own Tree and the table is written before
    // those exist; t.*c.shown picks the command out of the current one.
    Command Tree::*shown;
  };
  const Case cases[] = {
      {{}, &Tree::root},
      {{"cluster"}, &Tree::cluster},
      {{"cluster", "nope"}, &Tree::cluster},  // below the root an unknown word shows the group's help
      {{"--json", "cluster"}, &Tree::cluster},
      {{"cluster", "get", "--help"}, &Tree::clusterGet},  // no argument check with --help
      {{"-h", "cluster", "get"}, &Tree::clusterGet},
      {{"deploy", "-h"}, &Tree::deploy},  // nor a required-flag check
      {{"help", "cluster", "get"}, &Tree::clusterGet},
      {{"help", "profiles"}, &Tree::profile},
      {{"help", "cluster", "nope"}, &Tree::cluster},
  };
  for (const auto& c : cases) {
    Tree t;
    ExecuteResult r = t.Run(c.argv);
    std::string where = ::testing::PrintToString(c.argv);
    ASSERT_TRUE(r.status) << where << ": " << r.status.error().Text();
    EXPECT_EQ(t.out.str(), (t.*c.shown).HelpString()) << where;
    bool helpCommand = !c.argv.empty() && c.argv[0] == "help";
    EXPECT_EQ(t.log.size(), helpCommand ? 1u : 0u) << where;  // the help command itself runs the hook
  }
}

// An unknown topic is answered on the output, with the root's usage text, and the run still
// succeeds, unlike one with an unknown first word.
TEST(CliCommandTest, HelpOfAnUnknownTopic) {
  Tree t;
  ASSERT_TRUE(t.Run({"help", "nope"}).status);
  EXPECT_EQ(t.out.str(), "Unknown help topic \"nope\"\n" + t.root.UsageString());
}

TEST(CliCommandTest, HiddenCommandRunsButIsNotListed) {
  Tree t;
  ASSERT_TRUE(t.Run({"secret"}).status);
  EXPECT_EQ(t.log.back(), "run zrk secret");
  EXPECT_EQ(t.root.UsageString().find("secret"), std::string::npos);
  EXPECT_EQ(t.root.UsageString().find("__complete"), std::string::npos);
}

// Find follows other names such as pg, gives nullptr when a word on the path has no match, and
// returns the starting command for an empty path.
TEST(CliCommandTest, FindByPath) {
  Tree t;
  EXPECT_EQ(t.root.Find({"team", "pg", "list"}), &t.pgList);
  EXPECT_EQ(t.root.Find(std::vector<std::string>{"cluster", "get"}), &t.clusterGet);
  EXPECT_EQ(t.root.Find({"cluster", "nope"}), nullptr);
  EXPECT_EQ(t.root.Find({}), &t.root);
  EXPECT_EQ(t.pgList.CommandPath(), "zrk team permission-group list");
}

TEST(CliCommandTest, CompletionScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Tree t;
    ASSERT_TRUE(t.Run({"completion", shell}).status) << shell;
    const std::string script = t.out.str();
    // Each script has to call back into the hidden __complete command for its candidates; a
    // leftover @NAME@ or @FN@ would mean that a placeholder was not filled in.
    EXPECT_NE(script.find(" __complete "), std::string::npos) << shell;
    EXPECT_NE(script.find("zrk completion "), std::string::npos) << shell;
    EXPECT_EQ(script.find("@NAME@"), std::string::npos) << shell;
    EXPECT_EQ(script.find("@FN@"), std::string::npos) << shell;
  }
  Tree t;
  ASSERT_TRUE(t.Run({"completion"}).status);
  EXPECT_EQ(t.out.str(), t.root.Find({"completion"})->HelpString());
  ExecuteResult r = t.Run({"completion", "bash", "extra"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(), R"(unknown command "extra" for "zrk completion bash")");
}

TEST(CliCommandTest, OutputThatCannotBeWrittenFailsTheCommand) {
  // A stream that takes nothing, as a full disk would.
  struct Refusing : std::streambuf {
    // Both ways into the buffer have to refuse: overflow serves single characters and xsputn whole
    // blocks, and which one a write takes is up to the library.
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } buf;
  std::ostream refusing(&buf);
  const Args cases[] = {{"--help"},          {"cluster"}, {"help", "cluster"}, {"help", "nope"}, {"completion", "bash"},
                        {"__complete", "cl"}};
  for (const auto& argv : cases) {
    Tree t;
    ExecuteResult r = Execute(t.root, argv, {.ctx = std::nullopt, .streams = {.out = &refusing}});
    std::string where = ::testing::PrintToString(argv);
    ASSERT_FALSE(r.status) << where;
    EXPECT_EQ(r.status.error().Text(), "writing output: write failed") << where;
    EXPECT_FALSE(r.beforePreRun) << where;  // the command line itself was sound
    EXPECT_TRUE(refusing.good()) << where;  // ready for the next writer
  }
}

TEST(CliCommandTest, CompletionCandidates) {
  struct Case {
    Args words;  // after __complete; the last is the word at the cursor
    std::string out;
  };
  // Each output ends with a line of a colon and a number, even without candidates. After -- only
  // long names are listed, after a single - the shorthands too. The value of -p is passed over in
  // finding the command, and the value of --profile gets no candidates. Words after help complete
  // as a command path, and no words at all count as one empty word.
  const Case cases[] = {
      {{"cl"}, "cluster\n:4\n"},
      {{"co"}, "completion\ncopy\n:4\n"},
      {{""}, "any\ncluster\ncompletion\ncopy\ndeploy\nfail\nhelp\nkinds\nmove\nprofile\nteam\n:4\n"},
      {{"cluster", ""}, "create\nget\nlist\n:4\n"},
      {{"-p", "dev", "cluster", "g"}, "get\n:4\n"},
      {{"profiles", "u"}, "use\n:4\n"},
      {{"cluster", "get", ""}, ":0\n"},
      {{"cluster", "get", "--"}, "--help\n--json\n--profile\n--team\n--verbose\n:4\n"},
      {{"cluster", "get", "-"}, "--help\n-h\n--json\n-j\n--profile\n-p\n--team\n--verbose\n-v\n:4\n"},
      {{"deploy", "--c"}, "--cluster\n:4\n"},
      {{"cluster", "--profile", ""}, ":0\n"},
      {{"cluster", "--profile=st"}, ":0\n"},
      {{"nope", ""}, ":0\n"},
      {{"help", "cl"}, "cluster\n:4\n"},
      {{"help", ""}, "any\ncluster\ncompletion\ncopy\ndeploy\nfail\nhelp\nkinds\nmove\nprofile\nteam\n:4\n"},
      {{"help", "-p", "dev", "cluster", "g"}, "get\n:4\n"},
      {{"help", "cluster", "get", ""}, ":4\n"},
      {{"help", "nope", ""}, ":4\n"},
      {{}, "any\ncluster\ncompletion\ncopy\ndeploy\nfail\nhelp\nkinds\nmove\nprofile\nteam\n:4\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    Args argv{"__complete"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    ExecuteResult r = t.Run(argv);
    std::string where = ::testing::PrintToString(c.words);
    ASSERT_TRUE(r.status) << where << ": " << r.status.error().Text();
    EXPECT_EQ(t.out.str(), c.out) << where;
    EXPECT_TRUE(t.log.empty()) << where;  // completing runs no hook
  }
}

}  // namespace
}  // namespace zrk::cli
