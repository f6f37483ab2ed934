/*
 * Pins the JSON module's writing, reading, merging and raw-text handling to exact texts, mostly
 * through tables of input and expected output that a loop runs row by row. Record and Codec
 * specializations at namespace scope tie the C++ members to JSON keys, and each has to stand
 * before the first test that encodes or decodes its type. Many loops send one input down two
 * paths, a typed decode or encode and a free-form Value, and require the same result or the same
 * error text. Later tests do the same for lists whose elements are handed on one at a time, held
 * against what a whole decode keeps.
 */
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace json = zrk::json;

namespace {

// Count is dropped from the output when it is 0 and Name is not, so Inner{"m", 0} encodes as
// {"name":"m"} and a default Inner as {"name":""}.
struct Inner {
  std::string Name;
  int64_t Count = 0;
};

// One member of each kind the codecs are tested with. Alpha and Nullable share a type and differ
// only in their Field entries below: unset, Alpha vanishes from the output while Nullable is
// written as null. A member added here without OmitEmpty changes the expected text of each test
// that encodes an Outer.
struct Outer {
  std::string Zeta;
  std::optional<std::string> Alpha;
  std::optional<std::string> Nullable;
  int64_t Big = 0;
  int Small = 0;
  bool Flag = false;
  double D = 0;
  float F = 0;
  std::vector<std::string> Tags;
  std::map<std::string, int64_t> Counts;
  Inner In;
  std::optional<Inner> MaybeIn;
  json::Value Any;
  json::RawMessage Raw;
};

}  // namespace

// The unnamed namespace is closed first because an explicit specialization has to be declared in a
// namespace that encloses the primary template. It also has to come before the first use that
// would instantiate Record<Inner>, so it stands ahead of the tests.
template <>
struct zrk::json::Record<Inner> {
  static constexpr auto fields =
      std::make_tuple(json::Field("name", &Inner::Name), json::Field("count", &Inner::Count, json::OmitEmpty));
};

template <>
struct zrk::json::Record<Outer> {
  // The order of this tuple is the order of the members in the output, not the alphabet: zeta
  // comes before alpha. Reordering entries breaks the expected texts of the encoding tests, while
  // decoding accepts members in any order.
  static constexpr auto fields = std::make_tuple(
      json::Field("zeta", &Outer::Zeta), json::Field("alpha", &Outer::Alpha, json::OmitEmpty),
      json::Field("nullable", &Outer::Nullable), json::Field("big", &Outer::Big, json::OmitEmpty),
      json::Field("small", &Outer::Small, json::OmitEmpty), json::Field("flag", &Outer::Flag, json::OmitEmpty),
      json::Field("d", &Outer::D, json::OmitEmpty), json::Field("f", &Outer::F, json::OmitEmpty),
      json::Field("tags", &Outer::Tags, json::OmitEmpty), json::Field("counts", &Outer::Counts, json::OmitEmpty),
      json::Field("in", &Outer::In), json::Field("maybe_in", &Outer::MaybeIn, json::OmitEmpty),
      json::Field("any", &Outer::Any, json::OmitEmpty), json::Field("raw", &Outer::Raw, json::OmitEmpty));
};

namespace {

// Stops at the first NUL, as a conversion from const char* does. A row with a NUL inside builds
// its std::string with an explicit length instead, as "nul\0x" with 5 does.
std::string Str(const char* s) { return s; }

// ---- writing ----------------------------------------------------------------

TEST(JsonWrite, StringEscaping) {
  // Some literals are split in two because a \x escape takes in all the hex digits that follow it:
  // "\x9b2J" would be read as the single escape \x9b2. An empty shown means that both forms give
  // the same text.
  struct Case {
    std::string in;
    std::string out;         // as sent and stored
    std::string shown = {};  // in the shown form, when it differs
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nret\rtab\tback\\", R"("line\nret\rtab\tback\\")"},
      {Str("\x01\x08\x0c\x1f\x7f"), "\"\\u0001\\u0008\\u000c\\u001f\x7f\"", R"("\u0001\u0008\u000c\u001f\u007f")"},
      // C1 controls (a CSI among them), which a terminal may act on: escaped
      // only where shown.
      {"c1 \xc2\x80\xc2\x9b"
       "2J \xc2\x9f\xc2\xa0",
       "\"c1 \xc2\x80\xc2\x9b"
       "2J \xc2\x9f\xc2\xa0\"",
       "\"c1 \\u0080\\u009b2J \\u009f\xc2\xa0\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xe2\x80\xa8 and \xe2\x80\xa9", R"("\u2028 and \u2029")"},
      // What would reorder a terminal's line that shows the output:
      // bidirectional embeddings, overrides and isolates, escaped only where
      // shown; the marks of right-to-left text stay as written.
      {"\xe2\x80\xae \xe2\x80\xaa \xe2\x81\xa6\xe2\x81\xa9 \xe2\x80\x8e\xe2\x80\x8f \xd8\x9c",
       "\"\xe2\x80\xae \xe2\x80\xaa \xe2\x81\xa6\xe2\x81\xa9 \xe2\x80\x8e\xe2\x80\x8f \xd8\x9c\"",
       "\"\\u202e \\u202a \\u2066\\u2069 \xe2\x80\x8e\xe2\x80\x8f \xd8\x9c\""},
      // Their neighbours stay as they are.
      {"\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "\"\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // cut-short sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
  };
  for (const auto& c : cases) {
    const std::string& shown = c.shown.empty() ? c.out : c.shown;
    // The free-form Value and the plain string are written by separate calls that must agree byte
    // for byte, in the stored form and in the shown one. Escaping changed for one of them alone
    // fails here.
    EXPECT_EQ(json::Marshal(json::Value(c.in)), c.out) << c.in;
    EXPECT_EQ(json::Encode(c.in), c.out) << c.in;
    EXPECT_EQ(json::Marshal(json::Value(c.in), json::Form::Shown), shown) << c.in;
    EXPECT_EQ(json::Encode(c.in, json::Form::Shown), shown) << c.in;
  }
}

// Numbers are written with the fewest digits that read back as the same double. Plain notation
// runs from 0.000001 up to, but not including, 1e21; outside that range an exponent is used, with
// a plus sign when positive and no zero padding, as in 1e+21 and 1e-7. Negative zero keeps its
// sign.
TEST(JsonWrite, Float64Forms) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {2.0, "2"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::Marshal(json::Value(c.in)), c.out);
    EXPECT_EQ(json::Encode(c.in), c.out);
  }
}

TEST(JsonWrite, Float32Forms) {
  // A float is written by its own precision, not widened to double first, since widening would
  // bring out digits the float never stood for. The limits of plain notation are those of doubles:
  // 1e20f is written in full, 1e21f with an exponent.
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {0.1f, "0.1"},  // not 0.10000000149011612
      {3.14f, "3.14"},  {16777216.0f, "16777216"}, {1e20f, "100000000000000000000"},
      {1e21f, "1e+21"}, {1e-7f, "1e-7"},           {0.000001f, "0.000001"},
      {-1.5f, "-1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Encode(c.in), c.out);
}

// JSON has no spelling for NaN or the infinities, so the Try forms return an error in place of a
// text.
TEST(JsonWrite, NonFiniteIsAnError) {
  struct Case {
    double in;
    const char* text;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    // The value sits inside an object here and in a record member below, and both give the bare
    // message with no path to the member.
    auto r = json::TryMarshal(json::Value{{"x", c.in}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    Outer o;
    // D carries OmitEmpty, yet a NaN or an infinity does not count as empty: the member is
    // written, and so its error is met.
    o.D = c.in;
    auto e = json::TryEncode(o);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), c.text);
  }
  // A float takes its own path through the writer, so its NaN is checked apart from the double's.
  auto f = json::TryEncode(std::numeric_limits<float>::quiet_NaN());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "json: unsupported value: NaN");
}

TEST(JsonWrite, IntegersAndLiterals) {
  // Written as a subtraction because 9223372036854775808 does not fit int64_t, so a minus sign in
  // front of that literal would not give the smallest value directly.
  EXPECT_EQ(json::Encode(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(json::Marshal(json::Value(uint64_t{18446744073709551615u})), "18446744073709551615");
  // A braced list whose elements are not key and value pairs builds an array, which lets one line
  // cover the three literals and an integer.
  EXPECT_EQ(json::Marshal(json::Value{true, false, nullptr, 7}), "[true,false,null,7]");
}

TEST(JsonWrite, MapsInByteOrder) {
  json::Value v = json::Value::object();
  // Keys are inserted out of order on purpose. Bytes compare as unsigned, so the order is the
  // empty key, B (0x42), _ (0x5f), a, aa, b, and last the two-byte letter that starts with 0xc3.
  // The std::map below must give the same text as the Value.
  for (const char* k : {"b", "a", "B", "_", "\xc3\xa9", "aa", ""}) v[k] = 1;
  std::string want = "{\"\":1,\"B\":1,\"_\":1,\"a\":1,\"aa\":1,\"b\":1,\"\xc3\xa9\":1}";
  EXPECT_EQ(json::Marshal(v), want);
  std::map<std::string, int> m{{"b", 1}, {"a", 1}, {"B", 1}, {"_", 1}, {"\xc3\xa9", 1}, {"aa", 1}, {"", 1}};
  EXPECT_EQ(json::Encode(m), want);
}

TEST(JsonWrite, RecordsInDeclaredOrderWithOmitEmpty) {
  Outer o;
  // Of a default Outer only the three members without OmitEmpty are left. The rule holds inside
  // nested records too: In is written, but its count of 0 is not.
  EXPECT_EQ(json::Encode(o), R"({"zeta":"","nullable":null,"in":{"name":""}})");
  o.Zeta = "z";
  o.Alpha = "";  // set, so written although empty
  o.Nullable = "n";
  o.Big = 1;
  o.Flag = true;
  o.F = 0.5f;
  o.Tags = {"t"};
  // Small and D are left at zero, so the full text below still shows them omitted. Counts is
  // filled y first and comes out x first, from the order of std::map.
  o.Counts = {{"y", 2}, {"x", 1}};
  o.In.Count = 3;
  o.MaybeIn = Inner{"m", 0};
  o.Any = json::Value{{"k", {1, "2"}}};
  // Raw text goes out without its spaces but with its number as spelled: [1, 2.50] becomes
  // [1,2.50], where a decoded double would print 2.5.
  o.Raw.text = "[1, 2.50]";
  EXPECT_EQ(json::Encode(o), R"({"zeta":"z","alpha":"","nullable":"n","big":1,"flag":true,"f":0.5,"tags":["t"],)"
                             R"("counts":{"x":1,"y":2},"in":{"name":"","count":3},"maybe_in":{"name":"m"},)"
                             R"("any":{"k":[1,"2"]},"raw":[1,2.50]})");
}

TEST(JsonWrite, IndentedForm) {
  // The members are given as b, a, c and written as a, b, c. Empty arrays and objects stay on one
  // line however deep the indentation is, and MarshalIndent ends its text with a newline, unlike
  // the indenting Writer used directly further down.
  json::Value v = {
      {"b", json::Value::array()}, {"a", {{"x", 1}, {"y", {true, nullptr}}}}, {"c", json::Value::object()}};
  EXPECT_EQ(json::MarshalIndent(v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"b\": [],\n"
            "  \"c\": {}\n"
            "}\n");
  EXPECT_EQ(json::MarshalIndent(json::Value::array()), "[]\n");
  EXPECT_EQ(json::MarshalIndent(json::Value("s")), "\"s\"\n");
  // raw text is re-indented like the rest
  Outer o;
  // The raw text brings its own odd spacing. It is dropped and replaced by the indentation of the
  // place where the text stands, so nested raw members line up with the rest.
  o.Raw.text = R"({"k" : [ 1 ,{}] })";
  EXPECT_EQ(json::EncodeIndent(o),
            "{\n"
            "  \"zeta\": \"\",\n"
            "  \"nullable\": null,\n"
            "  \"in\": {\n"
            "    \"name\": \"\"\n"
            "  },\n"
            "  \"raw\": {\n"
            "    \"k\": [\n"
            "      1,\n"
            "      {}\n"
            "    ]\n"
            "  }\n"
            "}\n");
}

TEST(JsonWrite, RawTextKeptButCompactedAndEscaped) {
  struct Case {
    const char* raw;
    const char* out;
    const char* shown = nullptr;  // when it differs
  } cases[] = {
      {" [1, 2.50 , 1e2] ", "[1,2.50,1e2]"},
      {R"("x\u0041<")", R"("x\u0041\u003c")"},
      {R"({"\u00e9" : "a&b"})", R"({"\u00e9":"a\u0026b"})"},
      {"\"\xe2\x80\xa8\"", R"("\u2028")"},
      {"\"\xe2\x80\xae\xd8\x9c\xe2\x80\xaf\"", "\"\xe2\x80\xae\xd8\x9c\xe2\x80\xaf\"",
       "\"\\u202e\xd8\x9c\xe2\x80\xaf\""},
      {"{\"\xe2\x81\xa6\":1}", "{\"\xe2\x81\xa6\":1}", R"({"\u2066":1})"},
      {"\"del\x7f c1\xc2\x9b\"", "\"del\x7f c1\xc2\x9b\"", R"("del\u007f c1\u009b")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::Encode(json::RawMessage{c.raw}), c.out) << c.raw;
    // A null shown means that the shown form is the same as the stored one. The rows that set it
    // hold a bidirectional control, DEL or a C1 control, which are escaped for display alone.
    EXPECT_EQ(json::Encode(json::RawMessage{c.raw}, json::Form::Shown), c.shown ? c.shown : c.out) << c.raw;
  }
  // An empty RawMessage has no value to write, and null keeps the surrounding text valid JSON.
  EXPECT_EQ(json::Encode(json::RawMessage{}), "null");

  // The second element is cut short. TryEncode reports it, whereas Encode, which returns a plain
  // string and has no way to report, writes null in its place and keeps the good element, so a
  // caller that must notice bad raw text needs the Try form.
  auto bad = json::TryEncode(std::vector<json::RawMessage>{{"1"}, {"[1,"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "json: invalid raw JSON: unexpected end of JSON input");
  EXPECT_EQ(json::Encode(std::vector<json::RawMessage>{{"1"}, {"[1,"}}), "[1,null]");
}

// A text kept as received is written as a decoded string would be: what
// reading it gives U+FFFD for is U+FFFD, so the output is UTF-8 whatever the
// server sent, and reads back as the received text does.
TEST(JsonWrite, RawTextIsWrittenAsUTF8WhateverItHolds) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string raw;
    std::string out;
  } cases[] = {
      {"\"n1\xff\xfe\"", "\"n1" + fffd + fffd + "\""},
      {"{\"k\xc3\":[\"\xe2\x82\",\"\xed\xa0\x80\"]}",
       "{\"k" + fffd + "\":[\"" + fffd + fffd + "\",\"" + fffd + fffd + fffd + "\"]}"},
      {R"("\ud800x\udc00")", "\"" + fffd + "x" + fffd + "\""},
      {R"("\ud800\u0041\ud800)" + std::string("\xff") + "\"", "\"" + fffd + "\\u0041" + fffd + fffd + "\""},
      // what is valid stays as it came
      {R"(["\ud83d\ude00","\\ud800","\u00e9","é"])", R"(["\ud83d\ude00","\\ud800","\u00e9","é"])"},
  };
  for (const auto& c : cases) {
    // The expected text is compared in the compact form alone; the indented form is checked by
    // parsing it back, as its spacing differs.
    for (bool indent : {false, true}) {
      std::string out;
      json::Writer w(out, indent);
      json::Write(w, json::RawMessage{c.raw});
      ASSERT_TRUE(w.ok()) << c.raw;
      if (!indent) {
        EXPECT_EQ(out, c.out) << c.raw;
      }
      // a strict reader takes it, and reads what the module reads in the text received
      auto strict = json::Value::parse(out, nullptr, false);
      // The parser was called with exceptions turned off, so a text it refuses comes back as a
      // discarded value instead of a throw. That has to be ruled out before the comparison below
      // means anything.
      ASSERT_FALSE(strict.is_discarded()) << out;
      EXPECT_EQ(strict, *json::Parse(c.raw)) << c.raw;
    }
  }
  // the same through a Value holding the text, and the texts ordered for a request
  auto raw = json::RawValue("{\"b\":\"\xff\",\"a\":1}");
  // Inside a Value the raw object keeps its own member order, b before a. Ordered, on the next
  // line, sorts the same text. Both repair the invalid byte.
  EXPECT_EQ(json::Marshal(json::Value{{"v", raw}}), "{\"v\":{\"b\":\"" + fffd + "\",\"a\":1}}");
  EXPECT_EQ(json::Ordered("{\"b\":\"\xff\",\"a\":1}").value_or(""), "{\"a\":1,\"b\":\"" + fffd + "\"}");
}

TEST(JsonWrite, StreamingWriter) {
  std::string out;
  // The writer puts in commas, line breaks and indentation by itself; the caller gives only the
  // structure. Inside an object each value needs a Key call before it, and each Begin needs its
  // matching End, innermost first. The finished text has no newline at its end.
  json::Writer w(out, true);
  w.BeginObject();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.String("a<b");
  w.EndArray();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out, "{\n  \"list\": [\n    1,\n    \"a\\u003cb\"\n  ],\n  \"empty\": {}\n}");
}

// ---- reading ----------------------------------------------------------------

}  // namespace

// Two keys that differ only in case, so that a test can tell an exact match from one that ignores
// case. Lower is declared first in the Record, and that decides where a key matching neither
// exactly ends up.
struct CaseRec {
  int64_t Lower = 0;
  int64_t Upper = 0;
};
template <>
struct zrk::json::Record<CaseRec> {
  static constexpr auto fields =
      std::make_tuple(json::Field("ab", &CaseRec::Lower), json::Field("AB", &CaseRec::Upper));
};

namespace {

// An exact key wins over one that matches when case is ignored. Ab equals neither spelling and
// goes to ab, declared first. With {"aB":1,"AB":2}, aB falls to Lower and AB finds Upper exactly,
// giving 1 and 2. A key that matches nothing is skipped without an error.
TEST(JsonRead, RecordKeyMatching) {
  struct Case {
    const char* in;
    int64_t lower, upper;
  } cases[] = {
      {R"({"ab":1})", 1, 0},          {R"({"AB":1})", 0, 1},  {R"({"Ab":1})", 1, 0},
      {R"({"aB":1,"AB":2})", 1, 2},   {R"({"a_b":1})", 0, 0},  // underscores count
      {"{\"\xe2\x84\xaa\":1}", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = json::Decode<CaseRec>(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->Lower, c.lower) << c.in;
    EXPECT_EQ(r->Upper, c.upper) << c.in;
  }
  // Folding reaches past ASCII for the two characters that fold to ASCII letters. The compared
  // texts then differ in their byte lengths, so a check that lengths are equal must not come
  // before the folding.
  EXPECT_TRUE(json::FoldEqual("kind", "\xe2\x84\xaaIND"));  // Kelvin sign folds to k
  EXPECT_TRUE(json::FoldEqual("class", "CLA\xc5\xbfS"));    // long s folds to s
  EXPECT_FALSE(json::FoldEqual("name", "nam"));
}

TEST(JsonRead, TolerantRecordDecoding) {
  // Puts the lenient rules into one text: keys in another case, unknown members with nested
  // content, members given twice, and others left out altogether.
  auto r = json::Decode<Outer>(R"({
    "ZETA": "z", "unknown": {"deep": [1, {"x": null}]}, "Alpha": "a",
    "big": 1, "big": 2, "tags": ["x"], "tags": ["y", "z"],
    "counts": {"a": 1}, "counts": {"b": 2},
    "in": {"name": "n", "extra": true}, "maybe_in": {"count": 4},
    "any": {"n": 1, "s": [true, null]}, "raw": [ 1, "\u0041" ]
  })");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Zeta, "z");
  EXPECT_EQ(r->Alpha, "a");
  EXPECT_EQ(r->Big, 2);
  EXPECT_EQ(r->Tags, (std::vector<std::string>{"y", "z"}));
  // A repeated map member adds to the map already decoded, so both a and b remain, whereas the
  // repeated list above starts afresh and keeps y and z alone.
  EXPECT_EQ(r->Counts, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(r->In.Name, "n");
  ASSERT_TRUE(r->MaybeIn);
  EXPECT_EQ(r->MaybeIn->Count, 4);
  EXPECT_EQ(json::Marshal(r->Any), R"({"n":1,"s":[true,null]})");
  EXPECT_EQ(r->Raw.text, R"([ 1, "\u0041" ])");
}

TEST(JsonRead, NullLeavesPlainFieldsAndClearsOptionalOnes) {
  Outer o;
  o.Zeta = "keep";
  o.Big = 7;
  o.In.Name = "keep";
  o.Tags = {"gone"};
  o.Alpha = "gone";
  // Decodes into a filled record, since only then can "left alone" be told from "reset". Null
  // leaves strings, numbers and nested records as they are, empties a list, unsets an optional,
  // and makes a Value null; a RawMessage stores the four letters of null as its text.
  ASSERT_TRUE(json::DecodeInto(
      R"({"zeta":null,"big":null,"in":null,"tags":null,"alpha":null,"nullable":null,"any":null,"raw":null})", o));
  EXPECT_EQ(o.Zeta, "keep");
  EXPECT_EQ(o.Big, 7);
  EXPECT_EQ(o.In.Name, "keep");
  EXPECT_TRUE(o.Tags.empty());
  EXPECT_FALSE(o.Alpha);
  EXPECT_FALSE(o.Nullable);
  EXPECT_TRUE(o.Any.is_null());
  EXPECT_EQ(o.Raw.text, "null");

  // The same rule within a single text: the later null undoes the value set just before it.
  auto twice = json::Decode<Outer>(R"({"alpha":"a","alpha":null})");
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->Alpha);
  // a missing member is no error
  auto empty = json::Decode<Outer>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Big, 0);
}

// A number with a fraction or an exponent is refused for an integer even when its value is whole,
// so 1.0 and 1e2 fail. The limits are exact at both ends: 9223372036854775807 is read and
// 9223372036854775808 is an error, with no wrapping or clamping.
TEST(JsonRead, StrictIntegers) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0", true, 0},
      {"-12", true, -12},
      {"9223372036854775807", true, 9223372036854775807},
      {"-9223372036854775808", true, -9223372036854775807 - 1},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
      {"1E2", false, 0},
      {"-0.5", false, 0},
  };
  for (const auto& c : cases) {
    auto r = json::Decode<int64_t>(c.in);
    // An assertion on the outcome, so that the branch below never reads a value from a failed
    // result. The want of a failing row is not looked at.
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok)
      EXPECT_EQ(*r, c.want);
    else
      EXPECT_EQ(r.error().Text(), fmt::format("json: cannot unmarshal number {} into value of type int64", c.in));
  }
  EXPECT_EQ(*json::Decode<int>("2147483647"), 2147483647);
  // The range is that of the target type, and the message names that type: int here, int64 above.
  EXPECT_EQ(json::Decode<int>("2147483648").error().Text(),
            "json: cannot unmarshal number 2147483648 into value of type int");
}

TEST(JsonRead, FloatsFromText) {
  // Halfway between 1 and the next float32, plus a little: rounding through
  // a double would land on the tie and give 1.
  auto f = json::Decode<float>("1.0000000596046447753906251");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(*json::Decode<float>("0.1"), 0.1f);
  EXPECT_EQ(*json::Decode<float>("1e2"), 100.0f);
  EXPECT_EQ(*json::Decode<float>("1e-50"), 0.0f);  // too small reads as zero
  // Too large is an error while too small is zero. The message names float32, and the double below
  // takes the same text without trouble.
  EXPECT_EQ(json::Decode<float>("1e39").error().Text(),
            "json: cannot unmarshal number 1e39 into value of type float32");
  EXPECT_EQ(*json::Decode<double>("1e39"), 1e39);
  // Negative zero compares equal to 0.0, so this line checks the size of the result and not its
  // sign.
  EXPECT_EQ(*json::Decode<double>("-1e-400"), 0.0);
  EXPECT_EQ(json::Decode<double>("1e400").error().Text(),
            "json: cannot unmarshal number 1e400 into value of type float64");
}

TEST(JsonRead, InvalidUtf8AndSurrogates) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u00e9\/\b\f\n\r\t\"\\")", "\xc3\xa9/\b\f\n\r\t\"\\"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    auto s = json::Decode<std::string>(c.in);
    ASSERT_TRUE(s) << c.in;
    EXPECT_EQ(*s, c.want) << c.in;
    auto v = json::Parse(c.in);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get<std::string>(), c.want);
  }
  // keys too
  auto m = json::Decode<std::map<std::string, int>>("{\"k\xff\":1}");
  // The key is stored in its repaired form, so a lookup with the bytes as received would not find
  // it.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count("k\xef\xbf\xbd"), 1u);
}

// Strings are scanned many bytes at a time: whatever ends a plain run must
// be found at every offset, near the end of the text as well as far from it.
TEST(JsonRead, StringsWhateverTheOffsetOfTheirSpecialBytes) {
  // wire is the spelling inside the quotes of the JSON text, and text is what a decode must make
  // of it. The two differ in length in most rows, so output taken from the wrong offset shows up
  // as a mismatch.
  struct Special {
    std::string wire, text;
  } specials[] = {
      {R"(\n)", "\n"},
      {R"(\")", "\""},
      {R"(\u00e9)", "\xc3\xa9"},
      {"\xc3\xa9", "\xc3\xa9"},  // valid UTF-8 as it stands
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},                                  // invalid byte
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // a sequence cut short
  };
  for (const auto& sp : specials) {
    // Offsets 0 to 33 put the special bytes at each position within blocks of 8, 16 and 32 bytes.
    // The lengths after them lie on and next to 8 and 16, so that the closing quote falls before,
    // on and after such an edge as well.
    for (size_t before = 0; before <= 33; ++before) {
      for (size_t after : {0, 1, 7, 8, 9, 16, 17}) {
        std::string wire = std::string(before, 'a') + sp.wire + std::string(after, 'b');
        std::string text = std::string(before, 'a') + sp.text + std::string(after, 'b');
        SCOPED_TRACE(testing::Message() << "before " << before << ", after " << after << ": " << wire);
        // alone, the string ends the text; in the list, more text follows
        auto s = json::Decode<std::string>("\"" + wire + "\"");
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, text);
        auto list = json::Decode<std::vector<std::string>>("[\"" + wire + "\", \"" + std::string(40, 'c') + "\"]");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->front(), text);
        // keys the same
        auto m = json::Decode<std::map<std::string, int>>("{\"" + wire + "\":1}");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->count(text), 1u);
      }
    }
  }
  // The same sweep for two ways a string can fail: a control byte in the middle of a plain run,
  // and a text that ends before the closing quote. The first has to be reported by its own value
  // and the second as an early end, wherever the run stops.
  for (size_t before = 0; before <= 33; ++before) {
    std::string in = "\"" + std::string(before, 'a') + "\x01" + std::string(20, 'b') + "\"";
    EXPECT_EQ(json::Decode<std::string>(in).error().Text(), "invalid character '\\x01' in string literal") << in;
    std::string open = "\"" + std::string(before, 'a');
    EXPECT_EQ(json::Decode<std::string>(open).error().Text(), "unexpected end of JSON input") << open;
  }
}

TEST(JsonRead, MembersInAnyOrderFindTheirFields) {
  struct Case {
    const char* in;
    const char* zeta;
    std::optional<std::string> alpha;
    const char* name;
    int64_t count, big;
  } cases[] = {
      {R"({"zeta":"z","alpha":"a","big":2,"in":{"name":"n","count":3}})", "z", "a", "n", 3, 2},
      {R"({"in":{"count":3,"name":"n"},"big":2,"alpha":"a","zeta":"z"})", "z", "a", "n", 3, 2},
      {R"({"zeta":"z","in":{"name":"n","zeta":"inner","count":3},"alpha":"a"})", "z", "a", "n", 3, 0},
      {R"({"x":1,"zeta":"z","y":2,"alpha":"a","ALPHA":"A","zeta":"z2"})", "z2", "A", "", 0, 0},
      {R"({"Zeta":"z","n\u0061me":"top","alpha":"a","in":{"n\u0061me":"n","COUNT":3}})", "z", "a", "n", 3, 0},
  };
  for (const auto& c : cases) {
    auto r = json::Decode<Outer>(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->Zeta, c.zeta) << c.in;
    EXPECT_EQ(r->Alpha, c.alpha) << c.in;
    EXPECT_EQ(r->In.Name, c.name) << c.in;
    EXPECT_EQ(r->In.Count, c.count) << c.in;
    EXPECT_EQ(r->Big, c.big) << c.in;
  }
}

TEST(JsonRead, ALongListIsNoCapacityForTheNextShortOne) {
  std::string many = "[1";
  for (int i = 1; i < 1000; ++i) many += ",1";
  many += "]";
  // The long list has to be decoded first, since the point is that its length leaves no mark on
  // the decode that follows. A room of 1000 elements kept for a one-element list would fail the
  // capacity check below.
  ASSERT_EQ(json::Decode<std::vector<int>>(many)->size(), 1000u);
  auto one = json::Decode<std::vector<int>>("[7]");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<int>{7});
  EXPECT_LE(one->capacity(), 1u);  // all that "[7]" can hold
  EXPECT_TRUE(json::Decode<std::vector<int>>("[]")->empty());
}

TEST(JsonRead, MalformedInputFails) {
  // A null text marks the one row that must succeed: white space after the value is allowed. In
  // {"big":01} the number ends after its 0, as JSON has no leading zeros, so the complaint is
  // about the 1 that follows a finished member.
  struct Case {
    std::string in;
    const char* text;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"zeta":"x)", "unexpected end of JSON input"},
      {R"({"zeta":"x"} )", nullptr},
      {R"({"zeta":"x"}x)", "invalid character 'x' after top-level value"},
      {R"({"zeta":"x"} {})", "invalid character '{' after top-level value"},
      {R"({"zeta" "x"})", "invalid character '\"' after object key"},
      {R"({"zeta":"x",})", "invalid character '}' looking for beginning of object key string"},
      {R"({"zeta":"x" "big":1})", "invalid character '\"' after object key:value pair"},
      {R"({"tags":["a" "b"]})", "invalid character '\"' after array element"},
      {R"({"tags":["a",]})", "invalid character ']' looking for beginning of value"},
      {R"({"flag":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"big":01})", "invalid character '1' after object key:value pair"},
      {R"({"big":-})", "invalid character '}' in numeric literal"},
      {R"({"big":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"big":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"zeta":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"zeta":"\u12x4"})", "invalid character 'x' in \\u hexadecimal character escape"},
      {"{\"zeta\":\"a\nb\"}", "invalid character '\\n' in string literal"},
      {"{'zeta':1}", "invalid character '\\'' looking for beginning of object key string"},
      // members that no field wants are checked all the same
      {R"({"unknown":[1,,2]})", "invalid character ',' looking for beginning of value"},
      {R"({"unknown":{"a" 1}})", "invalid character '1' after object key"},
      {R"({"unknown":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"unknown":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"raw":[1,}})", "invalid character '}' looking for beginning of value"},
      {R"({"any":{"a":}})", "invalid character '}' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = json::Decode<Outer>(c.in);
    if (!c.text) {
      EXPECT_TRUE(r) << c.in;
      continue;
    }
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.text) << c.in;
    // A syntax error must read the same from the typed decode and from the free-form one, so the
    // message cannot depend on whether a field wanted the value, skipped it or kept it raw.
    auto v = json::Parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().Text(), c.text) << c.in;
  }
}

TEST(JsonRead, DeepNestingIsRefused) {
  // The second check puts the nesting under a key that Inner does not know. Skipping a value
  // counts its depth too, so unknown members cannot get round the limit.
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  EXPECT_EQ(json::Parse(deep).error().Text(), "exceeded max depth");
  EXPECT_EQ(json::Decode<Inner>("{\"x\":" + deep + "}").error().Text(), "exceeded max depth");
}

TEST(JsonRead, WrongKindsGiveTheFirstMismatchAndDecodeTheRest) {
  // The path in a message joins record keys with dots, as in in.count. An element of a list or a
  // map is reported under the field that holds it, without an index or key, and a mismatch at the
  // root says "value". The number's own text appears where a number was wanted but did not fit, as
  // with 1.5 for an integer.
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {R"({"zeta":1})", "json: cannot unmarshal number into field zeta of type string"},
      {R"({"big":"1"})", "json: cannot unmarshal string into field big of type int64"},
      {R"({"big":1.5})", "json: cannot unmarshal number 1.5 into field big of type int64"},
      {R"({"in":{"count":true}})", "json: cannot unmarshal bool into field in.count of type int64"},
      {R"({"in":[]})", "json: cannot unmarshal array into field in of type object"},
      {R"({"tags":{}})", "json: cannot unmarshal object into field tags of type array"},
      {R"({"tags":[1]})", "json: cannot unmarshal number into field tags of type string"},
      {R"({"counts":{"a":"x"}})", "json: cannot unmarshal string into field counts of type int64"},
      {R"({"f":1e39})", "json: cannot unmarshal number 1e39 into field f of type float32"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into field flag of type bool"},
      {R"("text")", "json: cannot unmarshal string into value of type object"},
  };
  for (const auto& c : cases) {
    auto r = json::Decode<Outer>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.text) << c.in;
  }
  Outer o;
  // Both big and small have the wrong kind, but only the first is reported. Decoding goes on past
  // it, so zeta is filled in: after a failure the target may hold part of the new text.
  auto s = json::DecodeInto(R"({"big":"x","small":"y","zeta":"after"})", o);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "json: cannot unmarshal string into field big of type int64");
  EXPECT_EQ(o.Zeta, "after");
  // a syntax error later in the text wins over a mismatch before it
  EXPECT_EQ(json::Decode<Outer>(R"({"big":"x","zeta":})").error().Text(),
            "invalid character '}' looking for beginning of value");
}

TEST(JsonRead, RawSpansAreByteExact) {
  struct Case {
    const char* in;
    const char* raw;
  } cases[] = {
      {R"({"raw": [ 1 , 2.50 ,"x\u0041"] ,"zeta":"z"})", R"([ 1 , 2.50 ,"x\u0041"])"},
      {R"({"raw":"caf\u00e9"})", R"("caf\u00e9")"},
      {R"({"raw":-1.0E+2})", "-1.0E+2"},
      {R"({"raw":{ "a" : {} }})", R"({ "a" : {} })"},
      {R"({"raw":true})", "true"},
      {"{\"raw\":\"a\xff\"}", "\"a\xff\""},  // not repaired: the bytes as received
  };
  for (const auto& c : cases) {
    auto r = json::Decode<Outer>(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->Raw.text, c.raw);
  }
  // The same holds for list elements: the space after "a" is not part of its text.
  auto list = json::Decode<std::vector<json::RawMessage>>(R"([1, "a" ,{"b":[2]}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].text, R"("a")");
  EXPECT_EQ((*list)[2].text, R"({"b":[2]})");
}

TEST(JsonRead, AnyValuesHoldNumbersAsDoubles) {
  // Contrast with ParseExact further down. Here each number becomes a double, so
  // 12345678901234567890 is written back as 12345678901234567000, 2.50 as 2.5, and even 1 is held
  // as a float. Of the two members named a the later one stays.
  auto v = json::Parse(R"({"i":1,"f":2.50,"e":1e2,"big":12345678901234567890,"b":{"z":1,"a":2},"a":[],"a":[1]})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["i"].is_number_float());
  EXPECT_EQ(json::Marshal(*v), R"({"a":[1],"b":{"a":2,"z":1},"big":12345678901234567000,"e":100,"f":2.5,"i":1})");
  EXPECT_EQ(json::Parse("1e400").error().Text(), "json: cannot unmarshal number 1e400 into value of type float64");
  EXPECT_EQ(json::Marshal(*json::Parse(" null ")), "null");
}

// ---- custom codecs ------------------------------------------------------------

struct Stamp {
  int64_t seconds = 0;
};

}  // namespace

// A type with its own Codec controls its whole text and needs no Record. Encode and Decode must
// mirror each other: seconds 5 is written as "t5" and read back from it.
template <>
struct zrk::json::Codec<Stamp> {
  static void Encode(json::Writer& w, const Stamp& s) { w.String("t" + std::to_string(s.seconds)); }
  static zrk::Status Decode(json::Cursor& c, Stamp& s) {
    // The kind is checked before anything is read, and Mismatch is what lets the error name the
    // field: a number for at gives "cannot unmarshal number into field at of type Stamp". The
    // failure made by hand below reaches the caller as written, with no field in it.
    if (c.Peek() != json::Kind::String) return c.Mismatch("Stamp");
    std::string text;
    if (auto r = c.ReadString(text); !r) return r;
    // The length check comes first, so that text[0] and the digits after it exist. A lone "t" is
    // refused along with an empty string.
    if (text.size() < 2 || text[0] != 't') return zrk::Failf("bad stamp {:?}", text);
    s.seconds = std::stoll(text.substr(1));
    return {};
  }
  // Decides whether OmitEmpty drops a Stamp member. An optional Stamp is judged by whether it is
  // set, not by this function.
  static bool IsEmpty(const Stamp& s) { return s.seconds == 0; }
};

struct Event {
  Stamp At;
  std::optional<Stamp> Until;
  Stamp Omitted;
};
template <>
struct zrk::json::Record<Event> {
  static constexpr auto fields =
      std::make_tuple(json::Field("at", &Event::At), json::Field("until", &Event::Until, json::OmitEmpty),
                      json::Field("omitted", &Event::Omitted, json::OmitEmpty));
};

namespace {

TEST(JsonCodec, CustomTypes) {
  Event e{{5}, std::nullopt, {}};
  EXPECT_EQ(json::Encode(e), R"({"at":"t5"})");
  // Until is set to a Stamp that IsEmpty calls empty, and it is still written as "t0". Omitted
  // holds the same zero directly and is left out.
  e.Until = Stamp{0};
  EXPECT_EQ(json::Encode(e), R"({"at":"t5","until":"t0"})");

  auto r = json::Decode<Event>(R"({"at":"t7","until":"t8"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->At.seconds, 7);
  EXPECT_EQ(r->Until->seconds, 8);
  EXPECT_EQ(json::Decode<Event>(R"({"at":3})").error().Text(),
            "json: cannot unmarshal number into field at of type Stamp");
  EXPECT_EQ(json::Decode<Event>(R"({"at":"x"})").error().Text(), "bad stamp \"x\"");
  // Null leaves the member at its default with no error, although the codec asks for a string.
  auto n = json::Decode<Event>(R"({"at":null})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->At.seconds, 0);
}

// ---- merge --------------------------------------------------------------------

TEST(JsonMerge, Cases) {
  // Objects merge member by member at any depth, and an object in the base is not replaced by
  // something that is no object. A list patched with an object is changed by index: [1,{"x":1},3]
  // with keys 1, 2 and 7 merges element 1, replaces element 2 and drops 7, which lies past the
  // end. A list patched with a list is replaced whole.
  struct Case {
    const char* base;
    const char* patch;
    const char* want;
  } cases[] = {
      {"", "", "{}"},
      {"", "\"x\"", "{}"},          // an empty item turns into {}
      {"\"abc\"", "5", "\"abc\""},  // a patch that is not an object changes nothing
      {"3", "\"x\"", "3"},
      {"\"abc\"", "{\"a\":1}", "\"abc\""},
      {R"({"a":1})", "", R"({"a":1})"},
      {R"({"a":1,"b":2})", R"({"b":3,"c":4})", R"({"a":1,"b":3,"c":4})"},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":3,"z":4}})", R"({"a":{"x":1,"y":3,"z":4}})"},
      {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":{"x":1}})"},  // object base member stays
      {R"({"a":5})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},  // null replaces, it does not remove
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"([1,{"x":1},3])", R"({"1":{"y":2},"2":9,"7":0})", R"([1,{"x":1,"y":2},9])"},
      {R"({"l":[1,2]})", R"({"l":{"0":"a"}})", R"({"l":["a",2]})"},
      {R"({"b":1.0,"a":"<"})", "{}", R"({"a":"\u003c","b":1})"},  // written back in the writer's form
  };
  for (const auto& c : cases) {
    auto r = json::Merge(std::string_view(c.base), std::string_view(c.patch));
    ASSERT_TRUE(r) << c.base << " + " << c.patch;
    EXPECT_EQ(*r, c.want) << c.base << " + " << c.patch;
  }
  auto raw = json::Merge(json::RawMessage{"{\"a\":1}"}, json::RawMessage{"{\"b\":2}"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->text, R"({"a":1,"b":2})");

  // The message tells which of the two texts failed; "data" is the base. A patch that does not
  // parse fails the merge as well, even with a base that is fine.
  auto bad = json::Merge(std::string_view("{"), std::string_view("{}"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "error in data JSON: unexpected end of JSON input");
  EXPECT_FALSE(json::Merge(std::string_view("{}"), std::string_view("[1")));
}

TEST(JsonMerge, ExactKeepsNumberTexts) {
  // The merging rules are those above, but numbers keep their spelling: 1.50, 1E+2 and a 23-digit
  // integer pass through unchanged. Members are still put in key order. Only the first value of
  // each text is used, so what follows {"a":1} or {"c":3} is ignored.
  struct Case {
    const char* base;
    const char* patch;
    const char* want;
  } cases[] = {
      {"", "", "{}"},
      {"", R"({"b":1.50,"a":2})", R"({"a":2,"b":1.50})"},
      {R"({"n":12345678901234567890123,"f":1.50,"e":1E+2})", R"({"g":-0.0})",
       R"({"e":1E+2,"f":1.50,"g":-0.0,"n":12345678901234567890123})"},
      {R"({"a":{"x":1.0}})", R"({"a":{"y":2.00}})", R"({"a":{"x":1.0,"y":2.00}})"},
      {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":{"x":1}})"},  // an object base member stays
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"([1.10,{"x":1},3])", R"({"1":{"y":2},"2":9.0})", R"([1.10,{"x":1,"y":2},9.0])"},
      {R"("abc")", R"({"a":1})", R"("abc")"},
      {"null", R"({"a":1})", "null"},
      {R"({"a":1})", R"("text")", R"({"a":1})"},
      {R"({"s":"<é>"})", "{}", R"({"s":"\u003cé\u003e"})"},               // strings in the writer's form
      {R"({"a":1} {"b":2})", R"({"c":3} trailing)", R"({"a":1,"c":3})"},  // one value each
      {R"({"k":1,"k":2})", "{}", R"({"k":2})"},                           // a repeated key keeps the later value
  };
  for (const auto& c : cases) {
    auto r = json::MergeExact(c.base, c.patch);
    ASSERT_TRUE(r) << c.base << " + " << c.patch << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.base << " + " << c.patch;
  }
  struct Bad {
    const char* base;
    const char* patch;
    const char* want;
  } bad[] = {
      {"{", "{}", "error in data JSON: unexpected end of JSON input"},
      {"{}", "[1", "error in patch JSON: unexpected end of JSON input"},
      {"x", "{}", "error in data JSON: invalid character 'x' looking for beginning of value"},
  };
  // Errors name the side at fault, "data" for the base and "patch" for the other, followed by the
  // reader's own message.
  for (const auto& b : bad) {
    auto r = json::MergeExact(b.base, b.patch);
    ASSERT_FALSE(r) << b.base;
    EXPECT_EQ(r.error().Text(), b.want);
  }
}

// A value held as its text is written as the text, wherever it stands.
TEST(JsonRawValue, WrittenAsItsText) {
  json::Value v = json::Value::object();
  // Keys of the surrounding Value are sorted, a before b, but the held text is not opened: its z
  // stays before its a and 2.50 keeps its zero.
  v["b"] = json::RawValue(R"({"z":[1,2.50,"x"],"a":null})");
  v["a"] = 1;
  EXPECT_TRUE(json::IsRaw(v["b"]));
  EXPECT_FALSE(json::IsRaw(v["a"]));
  EXPECT_EQ(json::Marshal(v), R"({"a":1,"b":{"z":[1,2.50,"x"],"a":null}})");
  // Counts the bytes of held texts alone: the text under b is 27 bytes long, and the plain number
  // under a adds nothing.
  EXPECT_EQ(json::RawBytes(v), 27u);
  EXPECT_FALSE(json::TryMarshal(json::Value::binary({1, 2})));  // other binaries stay unwritable

  // Lent: the text where it is, written as a copy would be.
  const std::string text = R"({"k":[1,"x"]})";
  // RawRef points at the caller's string, which must outlive the Value and stay unchanged. The
  // matching data() pointers on the next lines show that no copy was made.
  const json::Value lent = json::RawRef(text);
  EXPECT_TRUE(json::IsRaw(lent));
  EXPECT_EQ(json::RawText(lent).data(), text.data());
  // A copy of a lent Value still gives the text; its length is compared here, not its address.
  EXPECT_EQ(json::RawText(json::Value(lent)).size(), text.size());
  EXPECT_EQ(json::Marshal(json::Value{{"s", lent}}), R"({"s":{"k":[1,"x"]}})");
  EXPECT_EQ(json::RawBytes(json::Value{{"s", lent}}), text.size());
}

// Members set over a text: in byte order of their keys, the text's own
// copied as they are, whatever the escapes of the keys.
TEST(JsonRawValue, SetMembersKeepsKeyOrder) {
  // Keys are ordered by their decoded bytes, not by how they are spelled. "a\n" ends in 0x0a and
  // so comes before "a\\", which ends in 0x5c. Compared as escaped text the two would change
  // places, since the letter n (0x6e) sorts after a backslash.
  const std::map<std::string, json::Value> set = {{"b", "new"}, {"a\n", 2}, {"zz", {{"k", true}}}, {"", 0}};
  const struct {
    std::string object;
    // Decides who wins when a key is in both the text and the set: true keeps the text's own
    // value, so b stays "old", and false puts "new" there. Keys found on one side alone are
    // written either way.
    bool keepOwn;
    std::string want;
  } cases[] = {
      {"", false, R"({"":0,"a\n":2,"b":"new","zz":{"k":true}})"},
      {R"({"a":1.50,"b":"old","c":[3]})", false, R"({"":0,"a":1.50,"a\n":2,"b":"new","c":[3],"zz":{"k":true}})"},
      {R"({"a":1.50,"b":"old","c":[3]})", true, R"({"":0,"a":1.50,"a\n":2,"b":"old","c":[3],"zz":{"k":true}})"},
      {R"({"\u0041":1,"a\\":2})", false, R"({"":0,"A":1,"a\n":2,"a\\":2,"b":"new","zz":{"k":true}})"},
      // out of order, or a key twice: through a tree, the later value kept
      {R"({"c":1,"b":"old","c":2})", true, R"({"":0,"a\n":2,"b":"old","c":2,"zz":{"k":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    auto got = json::SetMembers(c.object, set, c.keepOwn);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // The text must be a whole object. An empty one, in the first row above, counts as an object
  // with no members.
  EXPECT_FALSE(json::SetMembers("[1]", set));
  EXPECT_FALSE(json::SetMembers(R"({"a":)", set));
}

// Every object of a text put in key order, at any depth, without a tree.
TEST(JsonRawValue, OrderedAtEveryDepth) {
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"b":{"d":1,"c":[{"z":1,"y":2},3]},"a":"x"})", R"({"a":"x","b":{"c":[{"y":2,"z":1},3],"d":1}})"},
      {" [ {\"b\" : 1 , \"a\" : 2.50e1 } , \"s<\" , true , null , {} , [] ]\n",
       R"([{"a":2.50e1,"b":1},"s\u003c",true,null,{},[]])"},
      {R"({"k":1,"j":2,"k":3})", R"({"j":2,"k":3})"},
      {R"({"b\"":1,"b":2,"\u0062a":3})", R"({"b":2,"b\"":1,"ba":3})"},
      {"7", "7"},
  };
  for (const auto& c : cases) {
    auto got = json::Ordered(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_FALSE(json::Ordered("{\"a\":}"));
  // An empty text is an error here, unlike for SetMembers, Merge and RawMember.
  EXPECT_FALSE(json::Ordered(""));
}

TEST(JsonRawValue, OneMemberAndTheWholeReadExactly) {
  const std::string text = R"({"a":{"n":9007199254740993},"b":1.5,"c":null})";
  auto a = json::RawMember(text, "a");
  // The result has two layers: the outer one says whether the text could be read, the inner one
  // whether the member was there. Both are checked before the double dereference below.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(json::Marshal(**a), R"({"n":9007199254740993})");
  auto none = json::RawMember(text, "d");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An empty text is read as having no members, so the call succeeds and finds nothing.
  EXPECT_TRUE(json::RawMember("", "a") && !*json::RawMember("", "a"));
  auto whole = json::ParseExact(text);
  ASSERT_TRUE(whole);
  // The text comes back unchanged because its keys are already in order, and 9007199254740993,
  // which is 2^53 + 1 and no double, is kept exactly.
  EXPECT_EQ(json::Marshal(*whole), text);
}

// The elements at a path are those a whole decode of the text would hold
// there: a repeated key's last member, nothing where a member is missing or
// of another kind; a text that does not parse fails as Parse fails.
TEST(JsonRead, EachElementAtAPathIsWhatTheDecodedTextHoldsThere) {
  struct Case {
    std::string text;
    std::vector<std::string_view> path;
    std::string want;  // the elements handed on, as a compact list
    // Counts the containers of the right kind met along the path, the root first and the list
    // last. For d, t, e a list in place gives 4. With t last set to 7, the root and d give 2; with
    // an empty t, the root, d and t give 3. So a list was reached only when found is the length of
    // the path plus one.
    std::size_t found;
  };
  const Case cases[] = {
      {R"([1,{"a":"b"},null])", {}, R"([1,{"a":"b"},null])", 1},
      {R"({"a":[1]})", {}, "[]", 0},
      {R"({"d":{"t":{"e":[{"n":1},2]}}})", {"d", "t", "e"}, R"([{"n":1},2])", 4},
      {R"( { "x" : 1 , "d" : { "t" : { "e" : [ 3 ] } } } )", {"d", "t", "e"}, "[3]", 4},
      {R"({"d":{"t":{"e":[1]},"t":{"e":[2],"e":[3,4]}}})", {"d", "t", "e"}, "[3,4]", 4},
      {R"({"d":{"t":{"e":[1]},"t":7}})", {"d", "t", "e"}, "[]", 2},
      {R"({"d":{"t":{"e":{"n":1}}}})", {"d", "t", "e"}, "[]", 3},
      {R"({"d":{"t":{}}})", {"d", "t", "e"}, "[]", 3},
      {R"({"d":null})", {"d", "t", "e"}, "[]", 1},
      {R"([{"d":1}])", {"d"}, "[]", 0},
      {R"({"D":{"t":{"e":[1]}}})", {"d", "t", "e"}, "[]", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Value got = json::Value::array();
    // The element arrives by mutable reference, so the function may move it out as is done here.
    // Keys on the path match exactly: D is not taken for d, though a record field would accept it.
    auto found = json::EachElementAt(c.text, c.path, [&](json::Value& e) -> zrk::Status {
      got.push_back(std::move(e));
      return {};
    });
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, c.found);
    EXPECT_EQ(json::Marshal(got), c.want);
  }
  // The fault lies after the list, inside it or in a member ahead of it, and the call fails in
  // each case with the very message Parse gives. The rest of the text is checked even once the
  // wanted list is complete.
  for (std::string_view text : {R"({"d":[1,2)", R"({"d":[1]} x)", R"({"x":[1,}],"d":[1]})", ""}) {
    SCOPED_TRACE(text);
    const std::string_view path[] = {"d"};
    auto found = json::EachElementAt(text, path, [](json::Value&) -> zrk::Status { return {}; });
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), json::Parse(text).error().Text());
  }
  // the first failure of the function ends the walk with it
  int seen = 0;
  // The walk stops at the element the function refuses: the third one is never handed on, and the
  // function's error comes back with nothing added.
  const std::string_view path[] = {"d"};
  auto stopped = json::EachElementAt(R"({"d":[1,2,3]})", path, [&](json::Value&) -> zrk::Status {
    if (++seen == 2) return zrk::Fail("enough");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "enough");
  EXPECT_EQ(seen, 2);
}

}  // namespace

// A list's records, and records that hold lists of them.
struct Leaf {
  std::string Name;
  // The type contains a list of itself, which std::vector allows for a type still being defined.
  // The nested lists have the very type of the one handed on and must still be decoded into their
  // record.
  std::vector<Leaf> Kids;
};
// Data and Others have the same type, so a decode that picked the list by type and not by path
// would hand on the wrong records.
struct LeafPage {
  std::vector<Leaf> Data;
  std::vector<Leaf> Others;
  int64_t Total = 0;
};
// Puts the list behind an optional and, through LeafAnswer, one record deeper, so the path to it
// has two steps.
struct LeafBox {
  std::optional<std::vector<Leaf>> Items;
};
struct LeafAnswer {
  LeafBox Data;
};

template <>
struct zrk::json::Record<Leaf> {
  static constexpr auto fields = std::make_tuple(json::Field("name", &Leaf::Name), json::Field("kids", &Leaf::Kids));
};
template <>
struct zrk::json::Record<LeafPage> {
  static constexpr auto fields =
      std::make_tuple(json::Field("data", &LeafPage::Data), json::Field("others", &LeafPage::Others),
                      json::Field("total", &LeafPage::Total));
};
template <>
struct zrk::json::Record<LeafBox> {
  static constexpr auto fields = std::make_tuple(json::Field("items", &LeafBox::Items));
};
template <>
struct zrk::json::Record<LeafAnswer> {
  static constexpr auto fields = std::make_tuple(json::Field("data", &LeafAnswer::Data));
};

namespace {

std::string namesOf(const std::vector<Leaf>& leaves) {
  std::string out;
  // Names are joined with spaces and a record's kids follow it after a plus: a with the kid k,
  // then b, gives "a+k b". Nested records thereby show in the one string that is compared.
  for (const auto& l : leaves) out += (out.empty() ? "" : " ") + l.Name + (l.Kids.empty() ? "" : "+" + namesOf(l.Kids));
  return out;
}

// What a decode of T keeps at the path, and what a decode that hands that
// list on gives: its records one at a time, the rest of the record as the
// whole decode has it, the same verdict.
// (listOf(record): the list at the path)
template <class T, class ListOf>
void expectHandedAsKept(const std::string& text, std::span<const std::string_view> path, ListOf listOf,
                        const std::string& want) {
  // Decodes the same text twice, once whole and once with the list handed on, then compares
  // verdict, records and remaining members. The caller gives the path twice, as keys for the
  // decode and as listOf for the C++ member, and the two must name the same list.
  SCOPED_TRACE(text);
  T whole;
  const zrk::Status plain = json::DecodeInto(std::string_view(text), whole);
  T rest;
  std::vector<Leaf> handed;
  const zrk::Status each = json::DecodeEach<Leaf>(text, rest, path, [&](Leaf& l) -> zrk::Status {
    handed.push_back(std::move(l));
    return {};
  });
  ASSERT_EQ(each.has_value(), plain.has_value()) << (plain ? each.error().Text() : plain.error().Text());
  // Failing rows end here. Records may have been handed on before the error was met, so neither
  // they nor want are compared.
  if (!plain) {
    EXPECT_EQ(each.error().Text(), plain.error().Text());
    return;
  }
  EXPECT_EQ(namesOf(handed), want);
  EXPECT_EQ(namesOf(listOf(whole)), want);
  // Records handed on are not stored as well: the list in the target stays empty.
  EXPECT_TRUE(listOf(rest).empty());
  // Puts back the one part that is meant to differ, so that comparing the encoded records covers
  // all the other members.
  listOf(rest) = listOf(whole);
  EXPECT_EQ(json::Encode(rest), json::Encode(whole));
}

// A decode that hands a list on hands the records a whole decode keeps
// there, and only those, each once: a repeated key's last member, none for
// a later null, one that is missing or of another kind; a list of the type
// elsewhere (another member, inside a record) decoded as ever.
TEST(JsonRead, DecodeEachHandsOnTheListAWholeDecodeKeeps) {
  // A key that differs only in case reaches the field as in any record decode, so a later "Data"
  // replaces the "data" before it. This is unlike EachElementAt, which wants the exact key.
  const std::string_view data[] = {"data"};
  const struct {
    std::string text, want;
  } pages[] = {
      {R"({"data":[{"name":"a"},{"name":"b"}],"total":2})", "a b"},
      {R"({"data":[{"name":"a"}],"data":[{"name":"b"}]})", "b"},
      {R"({"data":[{"name":"a"}],"data":null})", ""},
      {R"({"data":[{"name":"a"}],"Data":[{"name":"b"}],"total":1})", "b"},
      {R"({"data":null,"data":[{"name":"b"}]})", "b"},
      {R"({"total":3})", ""},
      {R"({"data":[{"name":"a"}],"data":7})", ""},  // (a mismatch: the decode fails)
      {R"({"data":{"name":"a"}})", ""},
      {R"([{"name":"a"}])", ""},
      {R"({"data":[{"name":"a","kids":[{"name":"k"}]}],"others":[{"name":"o"}]})", "a+k"},
      {R"({"others":[{"name":"o"}],"data":[{"name":"d","data":[{"name":"x"}]}]})", "d"},
      {R"({"data":[{"name":"a"},7,{"name":"c"}]})", ""},
      {R"({"data":[{"name":"a"}],"data":[{"name":"b"})", ""},  // (malformed)
      {"", ""},
  };
  for (const auto& c : pages)
    expectHandedAsKept<LeafPage>(
        c.text, data, [](LeafPage& p) -> std::vector<Leaf>& { return p.Data; }, c.want);

  // a list inside one record: a null record on the way leaves what it held
  const std::string_view items[] = {"data", "items"};
  // A repeated record member is decoded into the record already there. After {"items":[a]}, a
  // second data of {} or null leaves a in place, while one with items of its own replaces the
  // list. Handing records on too early would give a and then b in the second row.
  const struct {
    std::string text, want;
  } answers[] = {
      {R"({"data":{"items":[{"name":"a"}],"items":[{"name":"b"}]}})", "b"},
      {R"({"data":{"items":[{"name":"a"}]},"data":{"items":[{"name":"b"}]}})", "b"},
      {R"({"data":{"items":[{"name":"a"}]},"data":{}})", "a"},
      {R"({"data":{"items":[{"name":"a"}]},"data":null})", "a"},
      {R"({"data":{"items":[{"name":"a"}],"items":null}})", ""},
      {R"({"data":{"items":[{"name":"a"}]},"data":[]})", ""},
      {R"({"items":[{"name":"a"}]})", ""},
  };
  for (const auto& c : answers)
    expectHandedAsKept<LeafAnswer>(
        c.text, items,
        [](LeafAnswer& a) -> std::vector<Leaf>& {
          // Creates the list when it is unset, so that a reference can be returned. This is done
          // to both records before they are encoded, so an unset list and an empty one are not
          // told apart here.
          if (!a.Data.Items) a.Data.Items.emplace();
          return *a.Data.Items;
        },
        c.want);

  // the root itself
  std::vector<Leaf> none, handed;
  // With an empty path the root itself is the list. The target is then the list and stays empty,
  // and the kids still arrive inside their record.
  ASSERT_TRUE(json::DecodeEach<Leaf>(R"([{"name":"a","kids":[{"name":"k"}]},{"name":"b"}])", none, {},
                                     [&](Leaf& l) -> zrk::Status {
                                       handed.push_back(std::move(l));
                                       return {};
                                     }));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(namesOf(handed), "a+k b");

  // the first failure of the function ends the decode with it
  int seen = 0;
  LeafPage page;
  // The second record is refused, so the third is not handed on, and the function's own text comes
  // back without a field or a prefix.
  const zrk::Status stopped = json::DecodeEach<Leaf>(R"({"data":[{"name":"a"},{"name":"b"},{"name":"c"}]})", page, data,
                                                     [&](Leaf&) -> zrk::Status {
                                                       if (++seen == 2) return zrk::Fail("enough");
                                                       return {};
                                                     });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "enough");
  EXPECT_EQ(seen, 2);
}

// A member taken in place reads as the JSON reader reads it, also where a
// byte of no UTF-8 grows past the text read.
TEST(JsonMembers, TakeStringMemberDecodesAsTheReaderDoes) {
  // Each of these bytes turns into the three bytes of U+FFFD. The last text is 124 bytes long and
  // its member decodes to 300, so a decode that writes over the text it is reading needs more room
  // than the text has.
  const std::string noUTF8(100, '\xff');
  const std::string texts[] = {
      R"({"error_description":"plain"})",
      R"({"error":"e", "error_description" : "\"\\\/\b\f\n\r\t \u00e9 \ud83d\ude00 \ud800 x \udc00 é"})",
      R"({"error_description":"a)" + noUTF8.substr(0, 3) + R"(b"})",
      R"({"error_description":")" + noUTF8 + R"("})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // TakeStringMember replaces the whole text by the member's value, so it works on a copy, and
    // the original is kept for Parse and StringMember to be compared with.
    std::string taken = text;
    ASSERT_TRUE(json::TakeStringMember(taken, "error_description"));
    EXPECT_EQ(taken, json::Parse(text)->at("error_description").get<std::string>());
    EXPECT_EQ(json::StringMember(text, "error_description"), taken);
  }
  // The key is matched by exact case, so Error is passed over, and of the two named error the
  // later one counts.
  EXPECT_EQ(json::StringMember(R"({"Error":"a","error":"b","error":"c"})", "error"), "c");
  for (std::string text : {R"({"error_description":7})", R"(["error_description"])", "no JSON"}) {
    // On failure the text must be left as it was, whether the member is no string, the root is no
    // object or the text is no JSON at all. A caller can then still use it whole.
    const std::string before = text;
    EXPECT_FALSE(json::TakeStringMember(text, "error_description"));
    EXPECT_FALSE(json::StringMember(text, "error_description"));
    EXPECT_EQ(text, before);
  }
}

// A long member is kept as written, the answer cut in place; a short one is
// written anew (CutAnswer's rows).
TEST(JsonMembers, KeepStringMembersCutsALongAnswerInPlace) {
  // One byte past the limit, so the member counts as long and takes the path that cuts the text in
  // place.
  const std::string longText(json::kRewrittenBytes + 1, 'x');
  // The object starts at byte 6, after "said: ", and that prefix is kept. The dropped member holds
  // a brace inside a string, which must not be taken for the end of the object.
  std::string text = R"(said: {"error_description":")" + longText + R"(\u003c","other":[1,{"a":"}"}],"error":"e"})";
  const std::size_t room = text.capacity();
  ASSERT_TRUE(json::KeepStringMembers(text, 6, "error", "error_description"));
  EXPECT_EQ(text, R"(said: {"error":"e","error_description":")" + longText + R"(\u003c"})");
  EXPECT_EQ(text.capacity(), room);
  std::string plain = "said: no object";
  // Without an object at the given offset nothing is cut, and the text stays as it was.
  EXPECT_FALSE(json::KeepStringMembers(plain, 0, "error", "error_description"));
  EXPECT_EQ(plain, "said: no object");
}

}  // namespace
