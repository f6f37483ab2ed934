#include <algorithm>
#include <string>

#include <fmt/format.h>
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
      // Unsigned 64 bits stay integers.
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"0xffffffffffffffff", "18446744073709551615"},
      {"!!int 18446744073709551615", "18446744073709551615"},
      // Beyond 64 bits: a floating-point value while a double holds it, else the text.
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {big20 + "1", "1.2345678901234568e+20"},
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

// Messages about a key name the key's own line, wherever its value stands.
TEST(YAMLDocuments, KeysKeepTheirLines) {
  auto doc = Parse("a:\n  b: 1\nc: &x\n  d: 2\ne: *x\n? f\n: 3\n\"g\": {h: 4,\n  i: 5}\n");
  ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
  Node& root = **doc;
  EXPECT_EQ(root.keyLines, (std::vector<int>{1, 3, 5, 6, 8}));
  EXPECT_EQ(root.Find("a")->keyLines, (std::vector<int>{2}));
  EXPECT_EQ(root.Find("e")->keyLines, (std::vector<int>{4}));  // the anchor's key
  EXPECT_EQ(root.Find("g")->keyLines, (std::vector<int>{8, 9}));
  Node made = Node::Mapping();
  made.Set("k");
  EXPECT_EQ(made.keyLines, (std::vector<int>{0}));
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

// What each reader makes of `text`: the JSON of its first document, once
// ordered, "(none)" or the error.
void ExpectBothReaders(const std::string& text, const std::string& want) {
  auto tree = DecodeJSON(text);
  EXPECT_EQ(tree ? (*tree ? json::Marshal(**tree) : "(none)") : tree.error().Text(), want) << "the tree";
  auto kept = DecodeJSONText(text);
  std::string got = kept ? "(none)" : kept.error().Text();
  if (kept && *kept) {
    auto ordered = json::Ordered((*kept)->text);
    got = ordered ? *ordered : ordered.error().Text();
  }
  EXPECT_EQ(got, want) << "the JSON text";
}

// Nine anchors, each a list of nine aliases of the one before: some 500 bytes
// that would expand to nine to the ninth nodes.
std::string AliasBomb() {
  std::string text = "a0: &a0 [s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t, s3cr3t]\n";
  for (int i = 1; i <= 8; ++i) {
    text += fmt::format("a{}: &a{} [", i, i);
    for (int j = 0; j < 9; ++j) text += fmt::format("{}*a{}", j ? ", " : "", i - 1);
    text += "]\n";
  }
  return text;
}

// A long scalar, anchored, and aliases to it that add up to far more than
// the text.
std::string LongAliases() {
  std::string text = "a: &x \"" + std::string(64 << 10, 's') + "\"\nb:\n";
  for (int i = 0; i < 40; ++i) text += "  - *x\n";
  return text;
}

// The same with escapes: each \0 is two bytes of the text, one of the
// value and six of the JSON written.
std::string EscapedAliases() {
  std::string text = "a: &x \"";
  for (int i = 0; i < (32 << 10); ++i) text += "\\0";
  text += "\"\nb:\n";
  for (int i = 0; i < 8; ++i) text += "  - *x\n";
  return text;
}

// JSON with far more commas on a line than the reader lets the YAML
// library see on one, and a key given twice after them.
std::string LongJSONLine() {
  std::string text = "{\"x\": 1,\n\"a\": [0";
  for (int i = 1; i < 300; ++i) text += fmt::format(",{}", i);
  return text + "], \"b\": 1, \"c\": [1,2,3], \"b\": \"s3cr3t\"}\n";
}

TEST(YAMLBounds, RefusedWithTheLineAndNoValue) {
  const std::string deep = std::string(300, '[') + std::string(300, ']') + "\n";
  const struct {
    std::string name, text, want;
  } cases[] = {
      {"cycle", "a: &x [s3cr3t, *x]\n", "yaml: line 1: an alias inside the node it refers to"},
      {"cycle in a mapping", "a: &x\n  b: s3cr3t\n  c: *x\n", "yaml: line 3: an alias inside the node it refers to"},
      {"alias bomb", AliasBomb(), "yaml: line 5: aliases expand to far more nodes than the text holds"},
      {"too deep", deep, "yaml: line 1: nested deeper than 256 levels"},
      {"key twice", "a: s3cr3t\nb: 2\na: s3cr3t\n", R"(yaml: line 3: the key "a" appears twice in one mapping)"},
      {"key twice in flow", "x:\n  - {k: s3cr3t, k: 2}\n", R"(yaml: line 2: the key "k" appears twice in one mapping)"},
      {"key twice as written alike", "1: s3cr3t\n\"1\": s3cr3t\n",
       R"(yaml: line 2: the key "1" appears twice in one mapping)"},
      {"sequence key", "? [s3cr3t]\n: 1\n", "yaml: line 1: a sequence as a key: keys must be scalars"},
      {"mapping key", "{k: s3cr3t}: 1\n", "yaml: line 1: a mapping as a key: keys must be scalars"},
      {"alias of a mapping as key", "a: &m {k: s3cr3t}\n*m : 1\n",
       "yaml: line 1: a mapping as a key: keys must be scalars"},
      {"not UTF-8", "a: 1\nb: s3cr3t\xff\n", "yaml: line 2: the text is not valid UTF-8"},
      {"overlong", "a: \xc0\xafs3cr3t\n", "yaml: line 1: the text is not valid UTF-8"},
      {"surrogate", "\n\na: \xed\xa0\x80s3cr3t\n", "yaml: line 3: the text is not valid UTF-8"},
      {"cut short", "a: s3cr3t\xe2\x82", "yaml: line 1: the text is not valid UTF-8"},
      {"alias of a long scalar", LongAliases(), "yaml: line 20: aliases expand to far more bytes than the text holds"},
      {"alias of a long escaped scalar", EscapedAliases(),
       "yaml: line 8: aliases expand to far more bytes than the text holds"},
      {"key twice among unordered keys", "z: 1\n\"a\\tb\": 2\nm: 3\n? \"a\\tb\"\n: s3cr3t\n",
       R"(yaml: line 4: the key "a\tb" appears twice in one mapping)"},
      {"key twice, the first repetition named", "b: 1\na: 2\nb: 3\na: 4\n",
       R"(yaml: line 3: the key "b" appears twice in one mapping)"},
      {"key twice in JSON on one long line", LongJSONLine(),
       R"(yaml: line 2: the key "b" appears twice in one mapping)"},
      {"key twice in a later document", "a: 1\n---\nx: {c: 1}\ny:\n  b: 1\n  a: 2\n  b: s3cr3t\n",
       R"(yaml: line 7: the key "b" appears twice in one mapping)"},
      // Of two faults, the earlier in the text.
      {"key twice, then a bracket left open", "a: 1\na: 2\nb: [\n",
       R"(yaml: line 2: the key "a" appears twice in one mapping)"},
      {"bracket left open, then key twice", "a: 1\nb: [\na: 2\n",
       "yaml: line 3, column 1: wrongly indented flow sequence"},
      {"key twice in an outer mapping first", "a: 1\na: 2\nb: {c: 1, c: s3cr3t}\n",
       R"(yaml: line 2: the key "a" appears twice in one mapping)"},
      {"key twice, then a character outside quotes", "a: 1\na: 2\nb: x\x7f\n",
       R"(yaml: line 2: the key "a" appears twice in one mapping)"},
      {"key twice, then a bad value", "strip: >-\n\nclip: >\n\nkeep:trip: >-\n\nclip: >\n\nkeep |+\n\n",
       R"(yaml: line 7: the key "clip" appears twice in one mapping)"},
      // A directive the library skips with a warning is no fault.
      {"unknown directive, then key twice, then a bracket left open", "%FOO bar\n---\na: 1\na: 2\nb: [\n",
       R"(yaml: line 4: the key "a" appears twice in one mapping)"},
      {"unknown directive before a later document with a key twice", "x\n...\n%FOO bar\n--- {a: 1, a: 2\n",
       R"(yaml: line 4: the key "a" appears twice in one mapping)"},
      {"unknown directive, then a bracket left open", "%FOO bar\n---\nb: [\n",
       "yaml: line 4, column 1: flow sequence without a closing bracket"},
      {"key twice in a mapping inside another", "a:\n  a: 2\n  a: s3cr3t\n",
       R"(yaml: line 3: the key "a" appears twice in one mapping)"},
      {"key twice in a mapping that is a key", "? a: 1\n  a: s3cr3t\n: v\n",
       "yaml: line 1: a mapping as a key: keys must be scalars"},
      {"key twice, then an alias of a mapping as key", "a: &m {k: s3cr3t}\nb: 1\nb: 2\n*m : 1\n",
       R"(yaml: line 3: the key "b" appears twice in one mapping)"},
      {"a character outside quotes in a comment, then an empty key twice", "# s3cr3t\xef\xbb\xbf\n: \n: a\n",
       "yaml: line 1: the character U+FEFF outside quotes: YAML allows it only in a quoted scalar"},
      {"lines ended by carriage returns alone", "a: 1\rb: 2\rc: s3cr3t\x7f\r",
       "yaml: line 3: the character U+007F outside quotes: YAML allows it only in a quoted scalar"},
      // which the library would refuse, freeing its record of the key twice
      {"tab before a block indicator after a complex key", "? a\n: b\n? k: \t|\n  s3cr3t\n",
       "yaml: line 3: a tab between ':' and a block indicator, in a text with a complex key: the YAML library fails "
       "on it"},
      {"version 2", "%YAML 2.0\n---\na: 1\n", "yaml: line 1: YAML 2.0 is not read: only YAML 1.x"},
      {"version 2 after a document's end", "a: 1\n...\n# next\n%YAML 2.0\n---\nb: 1\n",
       "yaml: line 4: YAML 2.0 is not read: only YAML 1.x"},
      // a plain scalar's next line, no directive; then a fault past the key
      // given twice
      {"a version's words in a plain scalar, then a key twice", "Y\n%YAML \n---\n:\n: >0",
       R"(yaml: line 4: the key "" appears twice in one mapping)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = Parse(c.text);
    auto text = DecodeJSONText(c.text);
    for (const Error* e : {tree ? nullptr : &tree.error(), text ? nullptr : &text.error()}) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Text(), c.want);
      ASSERT_NE(e->Find<SyntaxError>(), nullptr);
      EXPECT_EQ(e->Find<SyntaxError>()->detail, c.want.substr(6));
    }
  }
}

// Readings YAML defines, the same by both readers: an alias refers to the
// latest anchor of its name before it; directives need a document start
// marker after them; a byte-order mark may start each document; the core
// schema's tags of collections are honoured.
TEST(YAMLDocuments, ReadAsYAMLDefinesThem) {
  const struct {
    std::string text, want;  // the JSON of the first document, or the error
  } cases[] = {
      {"a: &x [1, &x 2, *x]\nb: *x\n", R"({"a":[1,2,2],"b":2})"},
      {"a: &x [&x [1], *x]\nb: *x\n", R"({"a":[[1],[1]],"b":[1]})"},
      {"a: &x {k: &x v, j: [*x]}\nb: *x\n", R"({"a":{"j":["v"],"k":"v"},"b":"v"})"},
      {"%YAML 1.2\na: s3cr3t\n", R"(yaml: line 2: a document after directives starts with its marker "---")"},
      {"%TAG !e! tag:example.com,2000:\n\na: s3cr3t\n",
       R"(yaml: line 3: a document after directives starts with its marker "---")"},
      {"a: 1\n...\n%YAML 1.2\nb: s3cr3t\n",
       R"(yaml: line 4: a document after directives starts with its marker "---")"},
      {"%YAML 1.2\n%TAG !e! tag:example.com,2000:\n---\na: 1\n", R"({"a":1})"},
      {"a: 1\n...\n# c\n\xEF\xBB\xBF# c\n\xEF\xBB\xBF"
       "b: 2\n",
       R"({"a":1})"},
      {"a: 1\n\xEF\xBB\xBF--- b\n", R"({"a":1})"},
      {"a: 1\n\xEF\xBB\xBF--- [s3cr3t\n", "yaml: line 3, column 1: flow sequence without a closing bracket"},
      {"a: 1\n---\n\xEF\xBB\xBF"
       "b: 2\n",
       "yaml: line 3: the character U+FEFF outside quotes: YAML allows it only in a quoted scalar"},
      {"&k a: 1\nb: 2\n*k : s3cr3t\n", R"(yaml: line 3: the key "a" appears twice in one mapping)"},
      {"a: !!seq [1]\nb: !!map {k: 1}\nc: !e {k: 1}\nd: !!set {k: }\n",
       R"({"a":[1],"b":{"k":1},"c":{"k":1},"d":{"k":null}})"},
      {"a: 1\nb: !!seq {k: s3cr3t}\n", "yaml: line 2: the value does not fit its tag !!seq"},
      {"a: !!map\n  - s3cr3t\n", "yaml: line 2: the value does not fit its tag !!map"},
      {"a: !!str [s3cr3t]\n", "yaml: line 1: the value does not fit its tag !!str"},
      {"a: !!int {k: s3cr3t}\n", "yaml: line 1: the value does not fit its tag !!int"},
      {"a: !!seq s3cr3t\n", "yaml: line 1: the value does not fit its tag !!seq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectBothReaders(c.text, c.want);
  }
}

// A byte-order mark is taken only where YAML lets a document start: at the
// start of a line before any document or after "..." (at the line's start:
// an indented "..." goes on a scalar) with only blank and comment lines
// between, or right before "---", and never after directives; any other is
// a character of the text, and no value holds one that was taken.
TEST(YAMLDocuments, ByteOrderMarksOnlyWhereADocumentStarts) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string outside = ": the character U+FEFF outside quotes: YAML allows it only in a quoted scalar";
  std::string many;  // places found past many marks: each quoted mark stays inside its scalar
  for (int i = 0; i < 2000; ++i) many += bom + "--- \"" + bom + "\"\n";
  const struct {
    std::string text, want;  // the JSON of the first document, or the error
  } cases[] = {
      {"k: [a\n ...\n" + bom + "b]\n", "yaml: line 3" + outside},
      {"k: |\n  a\n  ...\n" + bom + "b: 2\n", "yaml: line 4" + outside},
      {"k: a\n  ...\n" + bom + "---\nx\n", R"({"k":"a ..."})"},
      {"--- |\na\nb\n" + bom + "---\nx\n", R"("a\nb\n")"},
      {"k: |\n  a\n" + bom + "---\nx: 1\n", R"({"k":"a\n"})"},
      {"k: >+\n  a\n\n" + bom + "---\nx: 1\n", R"({"k":"a\n\n"})"},
      {"--- \"a\n" + bom + "b\"\n", "\"a " + bom + "b\""},
      {"# c\n\n" + bom + "a: 1\n", R"({"a":1})"},
      {"%YAML 1.2\n" + bom + "---\na: 1\n", "yaml: line 2" + outside},
      {bom + "%YAML 1.2\n" + bom + "---\na: 1\n", "yaml: line 2" + outside},
      {"a: 1\n...\n" + bom + "%YAML 1.2\n---\nb: 2\nb: 3\n",
       R"(yaml: line 6: the key "b" appears twice in one mapping)"},
      {"a: 1\r\n...\r\n" + bom + "---\r\n" + bom + "--- |\r\n  a\r\n" + bom + "---\r\nb: 2\r\nb: 3\r\n",
       R"(yaml: line 8: the key "b" appears twice in one mapping)"},
      {many + "---\nk: [a\n ...\n" + bom + "b]\n", "yaml: line 2004" + outside},
      {"a: 1\n...\n" + bom + "%YAML 1" + std::string(12, '4') + ".2\n---\nb: 2\n",
       "yaml: line 3: the YAML version has too many digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectBothReaders(c.text, c.want);
  }
}

// Both readers give the same JSON, written the same once ordered, whatever
// the order and the escapes of the keys.
TEST(YAMLBounds, TheTextReaderWritesWhatTheTreeGives) {
  const std::string cases[] = {
      "b: 1\na: 2\nc: [3, {z: 1, y: [x, w]}]\n",
      "\"a\\n\": 1\na: 2\n\"a b\": 3\n\"<\": 4\n\"\\u00e9\": 5\n\"\\\\\": 6\n\"a\\\"\": 7\n\"\": 8\n",
      "base: &b {k: 1, j: \"x,y}\"}\nx: *b\ny: [*b, *b]\nnull: a\n~: b\n",
      "s: &s text\n*s : 1\nt: *s\nlist: &l [b, a]\nm: {q: *l, p: *l}\n",
      "k: |\n  line one,\n  \"two\"}\nj: [1.5, 0x10, 1e3, .inf, !!str 7, ~, true, 12345678901234567890]\n",
      "- x\n- {b: 1, a: 2}\n",
      "plain\n",
      "{}\n",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    auto tree = DecodeJSON(c);
    ASSERT_TRUE(tree && *tree) << (tree ? "" : tree.error().Text());
    auto text = DecodeJSONText(c);
    ASSERT_TRUE(text && *text) << (text ? "" : text.error().Text());
    auto ordered = json::Ordered((*text)->text);
    ASSERT_TRUE(ordered) << ordered.error().Text();
    EXPECT_EQ(*ordered, json::Marshal(**tree));
  }
}

// A JSON text reads as JSON reads it, however long: the parser is given a
// copy with line breaks, which moves its places past the first 64 KiB.
TEST(YAMLBounds, ALongJSONTextReadsAsJSON) {
  std::string line = "{\"k\":[\"first\"", members = "{";
  for (int i = 0; line.size() < (256 << 10); ++i) line += fmt::format(",\"item-{:07}\"", i);
  for (int i = 0; members.size() < (256 << 10); ++i)
    members += fmt::format("{}\n  \"key-{:07}\": [{}]", i ? "," : "", i, i);
  for (const std::string& c : {line + "]}", members + "\n}\n"}) {
    auto want = json::Parse(c);
    ASSERT_TRUE(want) << want.error().Text();
    auto tree = DecodeJSON(c);
    ASSERT_TRUE(tree && *tree) << (tree ? "" : tree.error().Text());
    EXPECT_TRUE(**tree == *want);  // the texts are far too long to print
    auto text = DecodeJSONText(c);
    ASSERT_TRUE(text && *text) << (text ? "" : text.error().Text());
    auto ordered = json::Ordered((*text)->text);
    ASSERT_TRUE(ordered) << ordered.error().Text();
    const std::string wanted = json::Marshal(*want);
    EXPECT_TRUE(*ordered == wanted)
        << "they part at byte "
        << std::mismatch(ordered->begin(), ordered->end(), wanted.begin(), wanted.end()).first - ordered->begin();
  }
}

// What YAML allows in no stream is refused before the YAML library reads
// it (which stopped at a NUL as at the end of the text, or read past it);
// what it allows only in quoted scalars is refused elsewhere.
TEST(YAMLBytes, RefusedWithTheirLine) {
  using namespace std::string_literals;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const struct {
    std::string name, text, want;
  } cases[] = {
      {"NUL in a block scalar", "k: |\n"s + '\0' + alphabet,
       "line 2: the control character U+0000: YAML allows it only as an escape"},
      {"NUL between lines", "a: 1\n"s + '\0' + "b: 2\n",
       "line 2: the control character U+0000: YAML allows it only as an escape"},
      {"NUL in a comment", "a: 1 # a"s + '\0' + "\nb: 2\n",
       "line 1: the control character U+0000: YAML allows it only as an escape"},
      {"C0 in a plain scalar",
       "a: 1\nb: s3\x01"
       "cr3t\n",
       "line 2: the control character U+0001: YAML allows it only as an escape"},
      {"C0 in a key", "\x1b[2J: 1\n", "line 1: the control character U+001B: YAML allows it only as an escape"},
      {"C0 in quotes",
       "a: \"s3\x02"
       "cr3t\"\n",
       "line 1: the control character U+0002: YAML allows it only as an escape"},
      {"a NUL alone", "\0"s, "line 1: the control character U+0000: YAML allows it only as an escape"},
      {"UTF-16BE",
       "\0a\0:\0 \0"
       "1"s,
       "line 1: the text is UTF-16 (big-endian): only UTF-8 is read"},
      {"UTF-16LE",
       "a\0:\0 \0"
       "1\0"s,
       "line 1: the text is UTF-16 (little-endian): only UTF-8 is read"},
      {"UTF-16BE with its mark", "\xfe\xff\0a"s, "line 1: the text is UTF-16 (big-endian): only UTF-8 is read"},
      {"UTF-16LE with its mark",
       "\xff\xfe"
       "a\0"s,
       "line 1: the text is UTF-16 (little-endian): only UTF-8 is read"},
      {"UTF-32BE", "\0\0\0a\0\0\0:"s, "line 1: the text is UTF-32 (big-endian): only UTF-8 is read"},
      {"UTF-32LE with its mark",
       "\xff\xfe\0\0"
       "a\0\0\0"s,
       "line 1: the text is UTF-32 (little-endian): only UTF-8 is read"},
      {"DEL in a plain scalar", "a: 1\nb: s3cr3t\x7f\n",
       "line 2: the character U+007F outside quotes: YAML allows it only in a quoted scalar"},
      {"C1 in a key", "a\xc2\x9b: 1\n",
       "line 1: the character U+009B outside quotes: YAML allows it only in a quoted scalar"},
      {"C1 in a block scalar",
       "a: |\n  s3\xc2\x80"
       "cr3t\n",
       "line 2: the character U+0080 outside quotes: YAML allows it only in a quoted scalar"},
      {"DEL in a comment", "# \x7f\na: 1\n",
       "line 1: the character U+007F outside quotes: YAML allows it only in a quoted scalar"},
      {"byte-order mark inside",
       "a: 1\n\xef\xbb\xbf"
       "b: 2\n",
       "line 2: the character U+FEFF outside quotes: YAML allows it only in a quoted scalar"},
      {"DEL in an anchor", "a: &x\x7f 1\n",
       "line 1: the character U+007F outside quotes: YAML allows it only in a quoted scalar"},
      {"an escape beyond U+10FFFF", "a: 1\nb: \"\\U80000000\"\n",
       "line 2: the escape \\U80000000 is beyond U+10FFFF: it names no character"},
      {"a version of too many digits", "%YAML 1.99999999999\n---\na: 1\n",
       "line 1: the YAML version has too many digits"},
      {"a major version of too many digits", "%YAML 12345678901.2\n---\na: 1\n",
       "line 1: the YAML version has too many digits"},
      // A carriage return alone ends a line too.
      {"a version of too many digits after carriage returns", "\r\r%YAML 1.2222222222222\n---\na: 1\n",
       "line 3: the YAML version has too many digits"},
      // After %YAML 1.1 the YAML library also ends lines at NEL, LS and PS;
      // every line is counted as the rest of the text counts them.
      {"NEL, LS and PS in a YAML 1.1 comment, then a key twice",
       "%YAML 1.1\n---\n# \xc2\x85\xe2\x80\xa8\xe2\x80\xa9\na: 1\na: 2\n",
       "line 5: the key \"a\" appears twice in one mapping"},
      {"NELs in a YAML 1.1 comment, a key twice, then DEL",
       "%YAML 1.1\n---\n# c\xc2\x85\xc2\x85\xc2\x85\na: 1\na: 2\nb: c\x7f\n",
       "line 5: the key \"a\" appears twice in one mapping"},
      {"NELs in a YAML 1.1 plain scalar, then DEL", "%YAML 1.1\n---\na: x\xc2\x85\xc2\x85y\na: 1\nb: c\x7f\n",
       "line 3, column 7: could not find expected ':'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = Parse(c.text);
    auto text = DecodeJSONText(c.text);
    for (const Error* e : {tree ? nullptr : &tree.error(), text ? nullptr : &text.error()}) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Text(), "yaml: " + c.want);
    }
  }
}

// Every value is read from the bytes of the text: block scalars as YAML
// reads them where the YAML library gives bytes from elsewhere (a line
// indented further in a root scalar, lines around one in a folded scalar).
TEST(YAMLBytes, ValuesAreTheTextsOwn) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"--- |\na\n   efghijklmnop", R"("a\n   efghijklmnop\n")"},
      {"--- |\na\n   efghijklmnop\n", R"("a\n   efghijklmnop\n")"},
      {"k: >\n\n  a\n\n   b\n  c\n", R"({"k":"\na\n\n b\nc\n"})"},
      {"k: >-\n  a\n  b\n\n  c\n\n\n", R"({"k":"a b\nc"})"},
      {"k: |+\n  a\n\n\n# end\n", R"({"k":"a\n\n\n"})"},
      {"k: |2-\n    a\n   b\n", R"({"k":"  a\n b"})"},
      {"- |1\n  a\n- x", R"([" a\n","x"])"},
      {"k: |\n\n", R"({"k":""})"},
      {"- |\n   ", R"([""])"},
      {"k: |+\n\n", R"({"k":"\n"})"},
      {"k: \"a\\tb \\\n  c\n\n  d\\u00e9\\ud83d\\ude00\"\n", "{\"k\":\"a\\tb c\\nd\u00e9\U0001F600\"}"},
      {"k: 'it''s\n   more  \n\n  '\n", R"({"k":"it's more\n"})"},
      {"k: plain\n  more\n\n  last # c\n", R"({"k":"plain more\nlast"})"},
      {"\xef\xbb\xbfk: \"\x7f\xc2\x80\xef\xbb\xbf\"\n", "{\"k\":\"\x7f\xc2\x80\xef\xbb\xbf\"}"},
      {"k: a\xc2\x85"
       "b\n",
       "{\"k\":\"a\xc2\x85"
       "b\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = DecodeJSON(c.text);
    ASSERT_TRUE(tree && *tree) << (tree ? "" : tree.error().Text());
    EXPECT_EQ(json::Marshal(**tree), c.want);
    auto text = DecodeJSONText(c.text);
    ASSERT_TRUE(text && *text) << (text ? "" : text.error().Text());
    EXPECT_EQ(*json::Ordered((*text)->text), c.want);
  }
}

TEST(YAMLBounds, WhatStaysWithinIsRead) {
  const std::string deep = std::string(255, '[') + std::string(255, ']') + "\n";
  auto nested = DecodeJSON("a: " + deep);
  ASSERT_TRUE(nested && *nested) << (nested ? "" : nested.error().Text());

  // Aliases expand, the same keys in different mappings are no repetition,
  // and keys are their texts as written.
  auto doc = DecodeJSON("base: &b {k: 1}\nx: *b\ny: [*b, *b]\nnull: a\n~: b\nNULL: c\n\"\": d\n");
  ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
  EXPECT_EQ((**doc).dump(),
            R"({"":"d","NULL":"c","base":{"k":1},"null":"a","x":{"k":1},"y":[{"k":1},{"k":1}],"~":"b"})");

  auto text = DecodeJSON("t: \"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"\n");
  ASSERT_TRUE(text && *text) << (text ? "" : text.error().Text());
  EXPECT_EQ((**text)["t"], "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
}

TEST(YAMLDocuments, BrokenTextIsRefusedNotMisread) {
  const struct {
    std::string text, want;
  } cases[] = {
      // A quote left open swallowed the lines after it.
      {"password: \"s3cr3t\nregion: eu-west\nport: 8080\n",
       "yaml: line 1, column 11: wrongly indented double-quoted scalar"},
      {"foo:\n  s3cr3t\nstray\n", "yaml: line 3, column 1: invalid value after mapping"},
      {"a: 1\n...\nstray: [\n", "yaml: line 4, column 1: flow sequence without a closing bracket"},
      // The escape is a character of the value: not in the message.
      {"a: \"s3\\qcr3t\"\n", "yaml: line 1, column 7: invalid escape in double-quoted string"},
      {"a: |q\n  s3cr3t\n", "yaml: line 1, column 5: block scalar no linebreak found"},
      {"a: [s3cr3t,\n", "yaml: line 2, column 1: did not find expected node content"},
      {"key: *nothing\n", "yaml: line 1: an alias to no anchor"},
  };
  for (const auto& c : cases) {
    auto got = DecodeJSON(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want) << c.text;
  }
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

  // A root scalar that would read as a document's marker is quoted.
  for (const std::string root : {"--- x", "---", "... x"}) {
    const std::string written = Emit(Node::Scalar(root, Typing::Plain));
    auto back = DecodeJSON(written);
    ASSERT_TRUE(back && *back) << written;
    EXPECT_EQ(**back, root) << written;
  }
}

}  // namespace
}  // namespace zrk::yaml
