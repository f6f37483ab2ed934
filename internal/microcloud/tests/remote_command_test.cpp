/*
 * Checks how shell command text is put together from fixed formats and typed values. Compile-time
 * assertions settle which argument types are accepted at all, so a breach there stops the build
 * rather than failing a test. The runtime tests then compare the exact text produced by quoting,
 * by bare words, by field substitution and by joining commands. The last test ties this to script
 * rendering, whose result offers the same Text() access.
 */
#include "internal/microcloud/remote_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "internal/microcloud/render.hpp"

namespace zrk::microcloud {
namespace {

// Fixed text is a literal: no runtime text makes a command or its format,
// and a value goes in only as one of the value kinds.
static_assert(!std::is_constructible_v<RemoteCommand, std::string>);
static_assert(!std::is_constructible_v<RemoteCommand, const std::string&>);
static_assert(!std::is_constructible_v<RemoteCommand, std::string_view>);
static_assert(!std::is_constructible_v<RemoteCommand, const char*>);
// Convertibility is what counts here, because a format is normally formed implicitly from the
// argument passed to the constructor.
static_assert(!std::is_convertible_v<std::string, CommandFormat<>>);
static_assert(!std::is_convertible_v<std::string_view, CommandFormat<>>);
static_assert(!std::is_convertible_v<const char*, CommandFormat<>>);
static_assert(!std::is_convertible_v<std::string, Literal>);
// const char (&)[3] is the type of a two-character literal such as "{}", so these lines vary only
// the value that would fill its field.
static_assert(!std::is_constructible_v<RemoteCommand, const char (&)[3], std::string>);
static_assert(!std::is_constructible_v<RemoteCommand, const char (&)[3], const char*>);
static_assert(!std::is_constructible_v<RemoteCommand, const char (&)[3], std::string_view>);
// A bool would otherwise convert silently to an integer and be accepted as a number.
static_assert(!std::is_constructible_v<RemoteCommand, const char (&)[3], bool>);
// The accepted kinds are asserted too; without them the refusals above would also hold if no value
// could be passed at all.
static_assert(std::is_constructible_v<RemoteCommand, const char (&)[3], Quoted>);
static_assert(std::is_constructible_v<RemoteCommand, const char (&)[3], Word>);
static_assert(std::is_constructible_v<RemoteCommand, const char (&)[3], int>);
// Nor does a plain text stand for a value kind without saying which.
static_assert(!std::is_convertible_v<std::string, Quoted>);
static_assert(!std::is_convertible_v<std::string, Word>);

TEST(RemoteCommand, FixedTextAndBraces) {
  EXPECT_EQ(RemoteCommand("sudo lxc info").Text(), "sudo lxc info");
  // Braces meant for the shell or awk are doubled in the format, and each pair comes out as one.
  EXPECT_EQ(RemoteCommand("awk '{{print $1}}'").Text(), "awk '{print $1}'");
  EXPECT_EQ(RemoteCommand().Text(), "");
  EXPECT_TRUE(RemoteCommand().Empty());
  static constexpr char kArray[] = "ls /";  // a constant array is fixed text too
  EXPECT_EQ(RemoteCommand(kArray).Text(), "ls /");
}

TEST(RemoteCommand, QuotedValuesAreAlwaysOneSingleQuotedWord) {
  // A single quote can't appear inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: 'it' then \' then 's'.
  EXPECT_EQ(RemoteCommand("x {}", Quoted("it's")).Text(), R"(x 'it'\''s')");
  // An empty value must still yield '', or the argument would vanish and later ones would shift.
  EXPECT_EQ(RemoteCommand("x {}", Quoted("")).Text(), "x ''");
  EXPECT_EQ(RemoteCommand("x {}", Quoted("enp5s0")).Text(), "x 'enp5s0'");
  EXPECT_EQ(RemoteCommand("x {}", Quoted("$(rm -rf /) `a` \"b\"\n*")).Text(), "x '$(rm -rf /) `a` \"b\"\n*'");
  // A value's braces are not fields.
  EXPECT_EQ(RemoteCommand("x {}", Quoted("{} {0}")).Text(), "x '{} {0}'");
}

TEST(RemoteCommand, WordsAreBareOnlyWhenPlain) {
  for (const char* plain : {"remote-fs", "10.0.0.1", "fd00::1", "10.0.0.0/24", "a@b", "50%", "a+b=c,d", "x_y.z"}) {
    EXPECT_TRUE(plainShellWord(plain)) << plain;
    EXPECT_EQ(RemoteCommand("x {}", Word(plain)).Text(), std::string("x ") + plain);
  }
  // These hold a character the shell may treat specially, or are empty, or go beyond ASCII as the
  // last one does. Each must fall back to the same quoting as ShellQuote.
  for (const char* other : {"",     "a b",  "a'b", "a\"b", "$x",  "a;b", "a&b", "a|b", "*",  "a?",  "~",
                            "a\nb", "a\\b", "(a)", "a#b",  "[a]", "{a}", "a<b", "a>b", "!a", "`a`", "caf\xc3\xa9"}) {
    EXPECT_FALSE(plainShellWord(other)) << other;
    EXPECT_EQ(RemoteCommand("x {}", Word(other)).Text(), std::string("x ") + ShellQuote(other));
  }
  EXPECT_EQ(shellWord("it's"), R"('it'\''s')");
}

TEST(RemoteCommand, FieldsNumbersPiecesAndAppends) {
  // Numbered fields can reorder and repeat values: {1} is the bare b, used twice, and {0} is the
  // quoted a.
  EXPECT_EQ(RemoteCommand("{1} {0} {1}", Quoted("a"), Word("b")).Text(), "b 'a' b");
  EXPECT_EQ(RemoteCommand("seq {} {}", 200, std::int64_t{-3}).Text(), "seq 200 -3");
  // A Literal goes in verbatim, so the quotes it carries reach the shell as syntax and are not
  // escaped.
  static constexpr Literal caps = "mon 'allow r'";
  EXPECT_EQ(RemoteCommand("auth caps {}", caps).Text(), "auth caps mon 'allow r'");
  RemoteCommand inner("router={}\n", Quoted("r 1"));
  // A nested command is inserted as it stands; quoting it again would turn router='r 1' into plain
  // data.
  RemoteCommand c("set -e\n{}", inner);
  // Append returns the command itself, so calls chain, and each appended format is filled from its
  // own arguments.
  c.Append("echo {}\n", Quoted("x")).Append("done\n");
  c += RemoteCommand("true\n");
  EXPECT_EQ(c.Text(), "set -e\nrouter='r 1'\necho 'x'\ndone\ntrue\n");
  EXPECT_EQ((RemoteCommand("a") + RemoteCommand("b")).Text(), "ab");
}

TEST(RemoteCommand, RenderedScriptsAreCommands) {
  static const Inventory empty;
  // The quote in the name makes this a node whose value can't be put into a script bare.
  Node n{.Name = "it's"};
  auto script = renderScript("purge_release_rbd.sh", newScriptData(empty, n));
  ASSERT_TRUE(script) << script.error().Text();
  EXPECT_TRUE(script->Text().starts_with("#!/bin/bash")) << script->Text();
}

}  // namespace
}  // namespace zrk::microcloud
