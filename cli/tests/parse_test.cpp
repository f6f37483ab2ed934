// Flag parsing: every kind, every form, the errors, "--" and flags standing
// anywhere on the command line.

#include <gtest/gtest.h>

#include "cli/tests/tree.hpp"

namespace zrk::cli {
namespace {

using testing::Tree;

// "name=value" of each changed flag, sorted by name.
std::string ChangedFlags(const Command& c) {
  std::vector<std::string> parts;
  // AllFlags also covers flags inherited from the root, which is how json and profile show up for
  // a leaf. Changed means given, not different from the default: --force=false is listed although
  // false is the default.
  for (const Flag* f : c.AllFlags())
    if (f->Changed()) parts.push_back(f->Name() + "=" + f->ValueText());
  // Sorting makes the expected text independent of the order in which flags were declared or
  // typed.
  std::sort(parts.begin(), parts.end());
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

// Only the last log line is compared with run, since the root's pre-run hook logs its own line
// first.
struct ParseCase {
  Args argv;
  std::string changed;  // ChangedFlags of the command run
  std::string run;      // the recorded handler line
};

// A flag that needs a value takes the next word whatever it looks like, so "--name --force" sets
// name to "--force". A switch never takes the next word: "--force false" leaves "false" as an
// argument, and only "=" can turn it off. In a cluster such as -fnx, f is a switch and n takes the
// rest, giving name=x.
TEST(CliParseTest, AcceptedForms) {
  // Repeats differ by kind. The first --tags replaces the default and later ones append, splitting
  // on commas; --arg keeps "a,b" as one element. For --set, "k=x,y" holds a single "=" and stays
  // one pair, while "b=2,a=1" splits in two. A repeated key keeps the last value, and pairs print
  // in key order.
  const ParseCase cases[] = {
      {{"kinds"}, "", "run zrk kinds"},
      {{"kinds", "--name", "x", "a"}, "name=x", "run zrk kinds a"},
      {{"kinds", "--name=x"}, "name=x", "run zrk kinds"},
      {{"kinds", "--name="}, "name=", "run zrk kinds"},
      {{"kinds", "--name", "--force"}, "name=--force", "run zrk kinds"},
      {{"kinds", "-n", "x"}, "name=x", "run zrk kinds"},
      {{"kinds", "-nx"}, "name=x", "run zrk kinds"},
      {{"kinds", "-n=x"}, "name=x", "run zrk kinds"},
      {{"kinds", "--force"}, "force=true", "run zrk kinds"},
      {{"kinds", "--force=false"}, "force=false", "run zrk kinds"},
      {{"kinds", "--force=true"}, "force=true", "run zrk kinds"},
      {{"kinds", "--force", "false"}, "force=true", "run zrk kinds false"},
      {{"kinds", "-f=0"}, "force=false", "run zrk kinds"},
      {{"kinds", "-fj"}, "force=true json=true", "run zrk kinds"},
      {{"kinds", "-fjn", "x"}, "force=true json=true name=x", "run zrk kinds"},
      {{"kinds", "-fnx"}, "force=true name=x", "run zrk kinds"},
      {{"kinds", "-c", "7"}, "count=7", "run zrk kinds"},
      {{"kinds", "--count", "-3"}, "count=-3", "run zrk kinds"},
      {{"kinds", "--count=0x10"}, "count=16", "run zrk kinds"},
      {{"kinds", "--big", "9000000000"}, "big=9000000000", "run zrk kinds"},
      {{"kinds", "-r", "2.5"}, "ratio=2.5", "run zrk kinds"},
      {{"kinds", "--ratio=1e6"}, "ratio=1e+06", "run zrk kinds"},
      {{"kinds", "--tags", "a,b", "-t", "c"}, "tags=[a,b,c]", "run zrk kinds"},
      {{"kinds", "--tags", R"(a,"b,c")"}, R"(tags=[a,"b,c"])", "run zrk kinds"},
      {{"kinds", "--tags="}, "tags=[]", "run zrk kinds"},
      {{"kinds", "--arg", "a,b", "--arg", "c"}, R"(arg=["a,b",c])", "run zrk kinds"},
      {{"kinds", "--set", "b=2,a=1", "--set", "c=3"}, "set=[a=1,b=2,c=3]", "run zrk kinds"},
      {{"kinds", "--set", "k=x,y"}, R"(set=["k=x,y"])", "run zrk kinds"},
      {{"kinds", "--set", "k=1", "--set", "k=2"}, "set=[k=2]", "run zrk kinds"},
      {{"kinds", "--", "--name", "x"}, "", "run zrk kinds --name x"},
      {{"kinds", "a", "--name", "x", "b"}, "name=x", "run zrk kinds a b"},
      {{"kinds", "-"}, "", "run zrk kinds -"},
      // Persistent flags of the root, before and after the command words.
      {{"--json", "kinds"}, "json=true", "run zrk kinds"},
      {{"-p", "staging", "kinds", "x"}, "profile=staging", "run zrk kinds x"},
      {{"-vp", "staging", "cluster", "-j", "get", "c1"},
       "json=true profile=staging verbose=true",
       "run zrk cluster get c1"},
      {{"cluster", "--profile=dev", "list", "--team", "t1"}, "profile=dev team=t1", "run zrk cluster list"},
  };
  for (const auto& c : cases) {
    // A new tree for each row keeps the rows independent of the reset between runs, which
    // DefaultsUntilGiven checks on its own.
    Tree t;
    ExecuteResult r = t.Run(c.argv);
    std::string where = ::testing::PrintToString(c.argv);
    ASSERT_TRUE(r.status) << where << ": " << r.status.error().Text();
    EXPECT_EQ(ChangedFlags(*r.command), c.changed) << where;
    // back() on an empty vector is undefined, so an empty log must end the test here.
    ASSERT_FALSE(t.log.empty()) << where;
    EXPECT_EQ(t.log.back(), c.run) << where;
  }
}

// Both runs use the same tree on purpose, because the point is that values from one run do not
// leak into the next.
TEST(CliParseTest, DefaultsUntilGiven) {
  Tree t;
  ASSERT_TRUE(t.Run({"kinds", "--name", "x", "--tags", "y", "-c", "9"}).status);
  ASSERT_TRUE(t.Run({"kinds"}).status);  // the second run starts from the defaults again
  // The defaults come from the Tree constructor. Several are not zero or empty ("anon", 5, 0.5,
  // "x"), so a flag that was merely cleared would fail here.
  EXPECT_EQ(t.kinds.GetString("name"), "anon");
  EXPECT_FALSE(t.kinds.Changed("name"));
  EXPECT_EQ(t.kinds.GetInt("count"), 5);
  EXPECT_EQ(t.kinds.GetFloat64("ratio"), 0.5);
  EXPECT_EQ(t.kinds.GetStrings("tags"), std::vector<std::string>{"x"});
  // Asking for a flag that does not exist is no error: it reads as unchanged and empty.
  EXPECT_FALSE(t.kinds.Changed("nosuchflag"));
  EXPECT_EQ(t.kinds.GetString("nosuchflag"), "");
  EXPECT_EQ(t.kinds.GetInt("name"), 0);  // another kind reads as zero

  ASSERT_TRUE(t.Run({"kinds", "--set", "a=1", "--big=-4", "--arg", "p,q", "--json"}).status);
  EXPECT_EQ(t.kinds.GetStringToString("set"), (Flag::StringMap{{"a", "1"}}));
  EXPECT_EQ(t.kinds.GetInt64("big"), -4);
  // The comma stays inside the single element, unlike with the tags flag, which would split it.
  EXPECT_EQ(t.kinds.GetStringArray("arg"), std::vector<std::string>{"p,q"});
  EXPECT_TRUE(t.kinds.GetBool("json"));  // inherited from the root
  EXPECT_TRUE(t.kinds.Changed("json"));
}

struct ErrorCase {
  Args argv;
  std::string error;
};

// Shorthand errors show the cluster from the failing letter on: in -fxj the f is already consumed,
// so the message says -xj. Value errors name the flag by its declared forms, not as typed, so both
// "--count x" and "-c3000000000" report "-c, --count".
TEST(CliParseTest, Errors) {
  // The bad value is quoted with escapes: a newline prints as \n and a"b as a\"b. In "a=1,b,c=2"
  // only the faulty piece b is named after the flag, although the whole value is quoted before it.
  const ErrorCase cases[] = {
      {{"kinds", "--nope"}, "unknown flag: --nope"},
      {{"kinds", "--nope=1"}, "unknown flag: --nope"},
      {{"kinds", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"kinds", "-fxj"}, "unknown shorthand flag: 'x' in -xj"},
      {{"kinds", "---x"}, "bad flag syntax: ---x"},
      {{"kinds", "--name"}, "flag needs an argument: --name"},
      {{"kinds", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"kinds", "-fn"}, "flag needs an argument: 'n' in -n"},
      {{"kinds", "--count", "x"}, R"(invalid argument "x" for "-c, --count" flag: not a whole number)"},
      {{"kinds", "-c3000000000"},
       R"(invalid argument "3000000000" for "-c, --count" flag: out of range (-2147483648 to 2147483647))"},
      {{"kinds", "--count=-2147483649"},
       R"(invalid argument "-2147483649" for "-c, --count" flag: out of range (-2147483648 to 2147483647))"},
      {{"kinds", "--big=1.5"}, R"(invalid argument "1.5" for "--big" flag: not a whole number)"},
      {{"kinds", "--big", "99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "--big" flag: )"
       R"(out of range (-9223372036854775808 to 9223372036854775807))"},
      {{"kinds", "--force=maybe"}, R"(invalid argument "maybe" for "-f, --force" flag: not true or false)"},
      {{"kinds", "-r", "abc"}, R"(invalid argument "abc" for "-r, --ratio" flag: not a number)"},
      {{"kinds", "-r", "1e400"},
       R"(invalid argument "1e400" for "-r, --ratio" flag: )"
       R"(out of range (-1.7976931348623157e+308 to 1.7976931348623157e+308))"},
      {{"kinds", "--tags", "\n"}, "invalid argument \"\\n\" for \"-t, --tags\" flag: no value"},
      {{"kinds", "--tags", R"(a"b)"},
       R"(invalid argument "a\"b" for "-t, --tags" flag: parse error on line 1, column 2: bare " in non-quoted field)"},
      {{"kinds", "--set", "novalue"},
       R"(invalid argument "novalue" for "--set" flag: novalue must be formatted as key=value)"},
      {{"kinds", "--set", "a=1,b,c=2"},
       R"(invalid argument "a=1,b,c=2" for "--set" flag: b must be formatted as key=value)"},
      {{"cluster", "get", "--bogus", "c1"}, "unknown flag: --bogus"},
  };
  for (const auto& c : cases) {
    Tree t;
    ExecuteResult r = t.Run(c.argv);
    std::string where = ::testing::PrintToString(c.argv);
    ASSERT_FALSE(r.status) << where;
    EXPECT_EQ(r.status.error().Text(), c.error) << where;
    // The result must say that the failure came before the hook, and the empty log then confirms
    // it independently.
    EXPECT_TRUE(r.beforePreRun) << where;
    EXPECT_TRUE(t.log.empty()) << where;  // neither hook nor handler ran
  }
}

}  // namespace
}  // namespace zrk::cli
