#include "core/base/strings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zrk {
namespace {

struct Case {
  std::string in, want;
};

TEST(Strings, TrimSpace) {
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  y \r\n", "y"},
      {"a b\tc", "a b\tc"},                                // inner space stays
      {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80"},  // NBSP and U+3000 are not ASCII space
      {"\x01x\x7f", "\x01x\x7f"},                          // control bytes other than the six stay
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {" \xFFx\xC3 ", "\xFFx\xC3"},  // invalid UTF-8 stays
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Strings, TrimUnicodeSpace) {
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80"
       "\x80",
       ""},
      {"\xE3\x80\x80 ab cd\xC2\xA0\n", "ab cd"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // a zero-width space is not white space
      {"\x01x\x1f", "\x01x\x1f"},
      {" \xFFx\xA0 ", "\xFFx\xA0"},  // stray bytes, a lone continuation byte last
      {" \xC2", "\xC2"},             // a truncated sequence
      {"\xE2\x80 ", "\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.in), c.want) << c.in;
}

TEST(Strings, LowerASCII) {
  const Case cases[] = {
      {"", ""},
      {"  ", "  "},
      {"YeS", "yes"},
      {"AZaz09@[`{", "azaz09@[`{"},
      {"\xC3\x84WS \xE2\x84\xAA", "\xC3\x84ws \xE2\x84\xAA"},  // non-ASCII letters (Ä, the Kelvin sign) stay
      {"\x01\x7F\n", "\x01\x7F\n"},
      {"A\xFF\xC3", "a\xFF\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerASCII(c.in), c.want) << c.in;
}

TEST(Strings, AppendUTF8) {
  const struct {
    char32_t r;
    std::string want;
  } cases[] = {
      {0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Not scalar values: the replacement character.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    AppendUTF8(out, c.r);
    EXPECT_EQ(out, "<" + c.want) << static_cast<unsigned>(c.r);
  }
}

TEST(Strings, ShellQuote) {
  const Case cases[] = {
      {"", "''"},
      {"it's", R"('it'\''s')"},
      {"a $b", "'a $b'"},
      {"''", R"(''\'''\''')"},
      {"a\nb \\ `c` \"d\" *", "'a\nb \\ `c` \"d\" *'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.in), c.want) << c.in;
}

TEST(Strings, YAMLQuote) {
  const Case cases[] = {
      {"", R"("")"},
      {"   ", R"("   ")"},
      {"plain: text # not a comment", R"("plain: text # not a comment")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\x01\x1b\x1f\x7f", 4), R"("\x01\x1b\x1f\x7f")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      // Bytes from 0x80 up pass as they are: NEL, LS, the BOM and invalid UTF-8.
      {"\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF", "\"\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF\""},
      {"bad\xFF\xC3", "\"bad\xFF\xC3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(YAMLQuote(c.in), c.want) << c.in;
}

TEST(Strings, YAMLQuotePrintable) {
  const Case cases[] = {
      {"", R"("")"},
      {"   ", R"("   ")"},
      {"https://k8s.example:6443", R"("https://k8s.example:6443")"},
      {"a: b # c", R"("a: b # c")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"l1\nl2\r\tend", R"("l1\nl2\r\tend")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x1b\x7f", R"("\x01\x1B\x7F")"},
      {"nel\xC2\x85", R"("nel\x85")"},
      {"c1\xC2\x9F", R"("c1\x9F")"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", R"("ls\u2028ps\u2029")"},
      {"\xEF\xBB\xBF"
       "bom",
       R"("\uFEFFbom")"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", R"("\uFFFE\uFFFF")"},
      {"\xF3\xA0\x80\x81", "\"\xF3\xA0\x80\x81\""},  // U+E0001 is above the BMP: kept
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"\xC2\xA0\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "\"\xC2\xA0\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
      // Each invalid byte becomes U+FFFD: a stray byte, a truncated sequence, an encoded surrogate.
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"'single' {flow} [seq] &a *b !t |l >f %d @r `b`", R"("'single' {flow} [seq] &a *b !t |l >f %d @r `b`")"},
  };
  for (const auto& c : cases) EXPECT_EQ(YAMLQuotePrintable(c.in), c.want) << c.in;
}

TEST(Strings, ShowControls) {
  const Case cases[] = {
      // text that stays as it is: printable, line breaks, valid non-ASCII
      // (tables measure its width as it is)
      {"plain text, ünïcode 漢字", "plain text, ünïcode 漢字"},
      {"two\nlines", "two\nlines"},
      {"é e\xcc\x81 \xc2\xa0nbsp ÿ", "é e\xcc\x81 \xc2\xa0nbsp ÿ"},
      {"日本語 한국어 中文", "日本語 한국어 中文"},
      {"emoji 😀 👩‍💻 🇫🇷", "emoji 😀 👩‍💻 🇫🇷"},
      {"\u2027\u202f\u2065\u206a\u200d\u2010\u061b\u061d\ufeff\U0010ffff",
       "\u2027\u202f\u2065\u206a\u200d\u2010\u061b\u061d\ufeff\U0010ffff"},
      // C0, DEL and C1 characters
      {"\x1b[2Jgone", "\\x1b[2Jgone"},
      {"a\tb\rc\bd\ae\vf\fg", "a\\tb\\rc\\bd\\ae\\vf\\fg"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "6n \xc2\x80\xc2\x85\xc2\x9f",
       "c1 \\u009b6n \\u0080\\u0085\\u009f"},
      {"\x1b]52;c;cGF5bG9hZA==\a", "\\x1b]52;c;cGF5bG9hZA==\\a"},
      {"\x1b]8;;https://evil\x1b\\link\x1b]8;;\x1b\\", "\\x1b]8;;https://evil\\x1b\\link\\x1b]8;;\\x1b\\"},
      // the bidirectional embeddings, overrides and isolates
      {"ABCD\u202edcba\u202c", "ABCD\\u202edcba\\u202c"},
      {"\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      // the line and paragraph separators, and a mark beside an override
      {"one\u2028two\u2029three", "one\\u2028two\\u2029three"},
      {"\u200e\u202e\u200f\u2028\u061c\u2029", "\u200e\\u202e\u200f\\u2028\u061c\\u2029"},
      // the marks of ordinary right-to-left text, as written: an Arabic date,
      // a negative number, a Latin name in Hebrew, a node name
      {"\u0662\u0664\u200f/\u0661\u0662\u200f/\u0662\u0660\u0662\u0666",
       "\u0662\u0664\u200f/\u0661\u0662\u200f/\u0662\u0660\u0662\u0666"},
      {"\u061c-\u0665", "\u061c-\u0665"},
      {"\u05e9\u05dc\u05d5\u05dd \u200eAda Lovelace\u200e \u05e9\u05dc\u05d5\u05dd",
       "\u05e9\u05dc\u05d5\u05dd \u200eAda Lovelace\u200e \u05e9\u05dc\u05d5\u05dd"},
      {"mc\u200e1 \u200fb \u061cc", "mc\u200e1 \u200fb \u061cc"},
      // every byte that is not part of valid UTF-8
      {"raw \x9b byte", "raw \\x9b byte"},
      {"\x80\xbf\xc0\xc1\xf5\xf8\xfe\xff", "\\x80\\xbf\\xc0\\xc1\\xf5\\xf8\\xfe\\xff"},
      {"latin-1 caf\xe9!", "latin-1 caf\\xe9!"},
      {"cut \xe6\xbc", "cut \\xe6\\xbc"},
      {"cut \xf0\x9f\x98 then", "cut \\xf0\\x9f\\x98 then"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
      {"\xc3\xc3\xa9", "\\xc3é"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowControls(c.in), c.want) << c.in;
  // appended after what is there, long text past the printable scan too
  std::string out = "x";
  AppendShown(out, std::string(40, 'a') + "\xff\u202e");
  EXPECT_EQ(out, "x" + std::string(40, 'a') + "\\xff\\u202e");
}

}  // namespace
}  // namespace zrk
