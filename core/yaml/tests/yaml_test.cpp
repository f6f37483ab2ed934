#include <string>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"

namespace zrk::yaml {
namespace {

// The JSON of the value of `v` in "v: <scalar>", or the error's text.
std::string ValueOf(const std::string& scalar) {
  auto doc = DecodeJSON("v: " + scalar + "\n");
  if (!doc) return doc.error().Text();
  if (!*doc) return "(no document)";
  return (**doc)["v"].dump();
}

TEST(YAMLScalars, TypedAsTheCoreSchemaWithTheirTags) {
  const std::string big20 = "12345678901234567890";
  const std::string big400 = "1" + std::string(399, '0');
  const struct {
    std::string scalar, want;
  } cases[] = {
      // Plain: null, switches, numbers of the core schema; anything else a text.
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"nUll", R"("nUll")"},
      {"true", "true"},
      {"True", "true"},
      {"FALSE", "false"},
      {"yes", R"("yes")"},
      {"on", R"("on")"},
      {"y", R"("y")"},
      {"7", "7"},
      {"-7", "-7"},
      {"+7", "7"},
      {"007", "7"},
      {"0o17", "15"},
      {"0x10", "16"},
      {"0xfF", "255"},
      {"0XFF", R"("0XFF")"},
      {"-0x10", R"("-0x10")"},
      {"0o8", R"("0o8")"},
      {"0b101", R"("0b101")"},
      {"1_000", R"("1_000")"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      // Beyond 64 bits: a floating-point value while a double holds it, else the text.
      {"9223372036854775808", "9.223372036854776e+18"},
      {big20, "1.2345678901234567e+19"},
      {big400, "\"" + big400 + "\""},
      {"-" + big400, "\"-" + big400 + "\""},
      {"0x1ffffffffffffffff", R"("0x1ffffffffffffffff")"},
      {"0o7777777777777777777777", R"("0o7777777777777777777777")"},
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"+1.5", "1.5"},
      {"1.", "1.0"},
      {"1e3", "1000.0"},
      {"1E-3", "0.001"},
      {"1e400", R"("1e400")"},
      // JSON has no infinities nor NaN: the text written.
      {".inf", R"(".inf")"},
      {"-.inf", R"("-.inf")"},
      {"+.Inf", R"("+.Inf")"},
      {".NaN", R"(".NaN")"},
      {".nan", R"(".nan")"},
      {"inf", R"("inf")"},
      {"0x10 # a comment", "16"},
      // Quoted, block, !!str, the non-specific and unknown tags: texts.
      {R"("7")", R"("7")"},
      {"'7'", R"("7")"},
      {"\"~\"", R"("~")"},
      {"|\n  7", R"("7\n")"},
      {">-\n  true", R"("true")"},
      {"!!str 7", R"("7")"},
      {"!!str ~", R"("~")"},
      {"!!str true", R"("true")"},
      {"!!str", R"("")"},
      {"! 7", R"("7")"},
      {"!local 7", R"("7")"},
      {"!!binary aGk=", R"("aGk=")"},
      {"!<tag:yaml.org,2002:str> 7", R"("7")"},
      // Explicit core tags type by their forms, whatever the style.
      {"!!int \"7\"", "7"},
      {"!!int 0x10", "16"},
      {"!!int '0o17'", "15"},
      {"!!int " + big400, "\"" + big400 + "\""},
      {"!<tag:yaml.org,2002:int> 7", "7"},
      {"!!float 7", "7.0"},
      {"!!float \"1.5\"", "1.5"},
      {"!!float .inf", R"(".inf")"},
      {"!!bool \"true\"", "true"},
      {"!!bool False", "false"},
      {"!!null ~", "null"},
      {"!!null \"\"", "null"},
      {"!!null", "null"},
      // A text that is no form of its tag is an error; the value is not in it.
      {"!!int abc", "yaml: line 1: the value does not fit its tag !!int"},
      {"!!int 7.0", "yaml: line 1: the value does not fit its tag !!int"},
      {"!!int", "yaml: line 1: the value does not fit its tag !!int"},
      {"!!float 0x10", "yaml: line 1: the value does not fit its tag !!float"},
      {"!!float abc", "yaml: line 1: the value does not fit its tag !!float"},
      {"!!bool yes", "yaml: line 1: the value does not fit its tag !!bool"},
      {"!!null x", "yaml: line 1: the value does not fit its tag !!null"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueOf(c.scalar), c.want) << c.scalar;
}

TEST(YAMLScalars, TagErrorsNameTheLineNotTheValue) {
  auto doc = DecodeJSON("a: 1\nlist:\n  - x\n  - !!int s3cr3t-value\n");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Text(), "yaml: line 4: the value does not fit its tag !!int");

  auto tree = Parse("a: 1\nb: !!bool maybe\n");
  ASSERT_TRUE(tree && *tree);
  EXPECT_EQ((*tree)->line, 1);
  EXPECT_EQ((*tree)->members[1].second.line, 2);
  EXPECT_EQ((*tree)->members[1].second.typing, Typing::Bool);
  auto value = ToJSON(**tree);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().Text(), "yaml: line 2: the value does not fit its tag !!bool");
}

TEST(YAMLDocuments, KeysSequencesAndDocuments) {
  auto doc = DecodeJSON("1: a\n!!int 2: [0x10, \"0x10\", ~]\nnested: {k: .5}\n");
  ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
  EXPECT_EQ((**doc).dump(), R"({"1":"a","2":[16,"0x10",null],"nested":{"k":0.5}})");

  for (const char* none : {"", "# only a comment\n", "~\n"}) {
    auto d = DecodeJSON(none);
    ASSERT_TRUE(d) << none;
    EXPECT_FALSE(*d) << none;
  }
  auto scalar = DecodeJSON("0o17\n");
  ASSERT_TRUE(scalar && *scalar);
  EXPECT_EQ((**scalar).dump(), "15");

  // Only the first document is the value...
  auto first = DecodeJSON("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((**first).dump(), R"({"a":1})");
  // ...but a broken later one is not passed over.
  EXPECT_FALSE(DecodeJSON("a: 1\n---\nb: [\n"));
}

TEST(YAMLDocuments, SyntaxErrorsCarryTheParsersReport) {
  auto bad = Parse("a: [");
  ASSERT_FALSE(bad);
  const auto* syntax = bad.error().Find<SyntaxError>();
  ASSERT_NE(syntax, nullptr);
  EXPECT_FALSE(syntax->detail.empty());
  EXPECT_EQ(bad.error().Text(), "yaml: " + syntax->detail);
  EXPECT_FALSE(DecodeJSON("a: ["));
}

TEST(YAMLEmit, WritesWhatReadsBackTheSame) {
  const std::string text =
      "plain: 0x10\n"
      "quoted: \"0x10\"\n"
      "int: !!int \"7\"\n"
      "float: !!float \"7\"\n"
      "text: !!str 7\n"
      "empty: \"\"\n"
      "none: null\n"
      "list:\n"
      "- a b\n"
      "- k: v\n"
      "  n: 1\n"
      "- []\n"
      "map: {}\n"
      "colon: \"x: y\"\n";
  auto tree = Parse(text);
  ASSERT_TRUE(tree && *tree) << (tree ? "" : tree.error().Text());
  const std::string written = Emit(**tree);
  // Written back as read, but for the text tag, which becomes quotes.
  std::string expected = text;
  expected.replace(expected.find("!!str 7"), 7, "\"7\"");
  EXPECT_EQ(written, expected);
  auto again = DecodeJSON(written);
  auto first = DecodeJSON(text);
  ASSERT_TRUE(again && *again && first && *first);
  EXPECT_EQ(**again, **first);

  Node made = Node::Mapping();
  made.Set("uri") = Node::Scalar("ldaps://h:636", Typing::Text);
  made.Set("n") = Node::Scalar("17", Typing::Plain);
  EXPECT_EQ(Emit(made), "uri: \"ldaps://h:636\"\nn: 17\n");
}

}  // namespace
}  // namespace zrk::yaml
