/*
 * Converts the text of values to booleans, integers, floats and lists, and turns floats, lists and
 * single bytes back into text. The parsers return either the value or an error whose text is the
 * reason, and no state survives a call. Integer and float parsing first settle the syntax by hand,
 * with one shared underscore rule, and only then judge the range, so malformed text is reported as
 * such even when it is also too large. Float range messages go through the formatter here, so
 * limits read like other formatted values. The list reader and writer share one comma-separated
 * format with doubled quotes.
 */
#include "cli/convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"

namespace zrk::cli::convert {

namespace {

// The reasons of a failed conversion, in the user's words.
constexpr const char* kNotWhole = "not a whole number";

Error RangeError(std::int64_t min, std::int64_t max) { return Error::Format("out of range ({} to {})", min, max); }
// The lower bound is built as -(limit-1)-1 because at 64 bits the limit, 2^63, has no int64_t
// value to negate. For 8 bits the limit is 128 and the text says -128 to 127.
Error IntRangeError(int bits) {
  const std::uint64_t limit = std::uint64_t(1) << (bits - 1);
  return RangeError(-std::int64_t(limit - 1) - 1, std::int64_t(limit - 1));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores must stand between digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // Holds the class of the previous character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. So "0x_1f" passes, while "_1", "1__0" and "1_"
  // fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore needs a digit after it as well: "1_.5" fails here, and "1._5" fails at the
    // underscore because the dot left '!'.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Only `s` is folded to lower case, so `prefix` must be given in lower case.
std::size_t CommonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  std::size_t n = 0;
  while (n < s.size() && n < prefix.size() && Lower(s[n]) == prefix[n]) ++n;
  return n;
}

// Checks the syntax of a float literal; fills `clean` with the text without
// underscores and tells whether it is hexadecimal.
bool FloatSyntax(std::string_view s, std::string& clean, bool& hex) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  hex = false;
  if (i + 1 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, sawDot = false, sawDigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second dot ends the mantissa; since it cannot start an exponent, the length check below
      // then rejects text such as "1.2.3".
      if (sawDot) break;
      sawDot = true;
    } else if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  // In hexadecimal 'e' is a digit, already taken by the mantissa loop, so the exponent is marked
  // by 'p'.
  char expChar = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool expDigits = false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_')
        underscores = true;
      else
        expDigits = true;
    }
    if (!expDigits) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its exponent
  }
  if (i != s.size()) return false;
  // Checked on `s`, since `clean` no longer shows where the underscores stood.
  if (underscores && !UnderscoreOK(s)) return false;
  clean.clear();
  for (char c : s)
    if (c != '_') clean.push_back(c);
  return true;
}

bool FieldNeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Only the first rune counts: a leading space forces quotes, a trailing one does not.
  return zrk::IsUnicodeSpace(gostr::DecodeRune(f).rune);
}

}  // namespace

// Accepts exactly these spellings; mixed forms such as "tRUE", and empty text, fail.
Expected<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail("not true or false");
}

// The base comes from the prefix: "0x1f" is 31, "0b101" is 5, and both "0o17" and "017" are 15.
// `bits` must be from 1 to 64, or the shifts below are undefined.
Expected<std::int64_t> ParseInt(std::string_view s0, int bits) {
  if (s0.empty()) return Fail(kNotWhole);
  std::string_view s = s0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail(kNotWhole);
  // Keeps the base prefix for the underscore check: "0x_1f" is valid, but the remaining "_1f"
  // alone would not be.
  const std::string_view digits0 = s;
  unsigned base = 10;
  // A prefix needs at least one character after it. A lone "0" takes the last branch, leaves no
  // digits and gives 0; "0x" also gets there and fails because 'x' is no octal digit.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b')
      base = 2, s.remove_prefix(2);
    else if (s.size() >= 3 && Lower(s[1]) == 'o')
      base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && Lower(s[1]) == 'x')
      base = 16, s.remove_prefix(2);
    else
      base = 8, s.remove_prefix(1);
  }
  const std::uint64_t limit = std::uint64_t(1) << (bits - 1);  // |min|; max is limit-1
  // Digits are read against the unsigned range first, the sign's range after.
  const std::uint64_t umax = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
  std::uint64_t n = 0;
  bool underscores = false, overflow = false;  // the whole text is read: "1e99x" is not a number at all
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d;
    if (IsDigit(c))
      d = unsigned(c - '0');
    else if (Lower(c) >= 'a' && Lower(c) <= 'z')
      d = unsigned(Lower(c) - 'a' + 10);
    else
      return Fail(kNotWhole);
    if (d >= base) return Fail(kNotWhole);
    // Tested before multiplying, so `n` cannot wrap. With 8 bits and base 10, 25 followed by 5
    // passes (250 / 10 is 25) and gives 255, while 25 followed by 6 overflows (249 / 10 is 24).
    if (n > (umax - d) / base) overflow = true;
    if (!overflow) n = n * base + d;
  }
  if (underscores && !UnderscoreOK(digits0)) return Fail(kNotWhole);
  // The negative side reaches one further: with 8 bits "-128" passes and "128" fails.
  if (overflow || (neg ? n > limit : n >= limit)) return Fail(IntRangeError(bits));
  // The minimum is built without negating `limit`, which at 64 bits would not fit the signed type.
  if (neg) return n == limit ? -std::int64_t(limit - 1) - 1 : -std::int64_t(n);
  return std::int64_t(n);
}

// Unlike ParseInt it takes neither prefixes nor underscores: "010" is 10 here and 8 there, and
// "1_0" fails.
Expected<std::int64_t> ParseDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return Fail(kNotWhole);
  for (char c : digits)
    if (!IsDigit(c)) return Fail(kNotWhole);
  // What is left is plain decimal (a leading 0 is no octal prefix here).
  const bool neg = s[0] == '-';
  std::uint64_t n = 0;
  constexpr std::uint64_t limit = std::uint64_t(1) << 63;
  for (char c : digits) {
    const unsigned d = unsigned(c - '0');
    // Lets the magnitude grow up to 2^63 itself, which only a negative number may have; the check
    // after the loop refuses it for a positive one.
    if (n > (limit - d) / 10) return Fail(IntRangeError(64));
    n = n * 10 + d;
  }
  if (!neg && n == limit) return Fail(IntRangeError(64));
  return neg ? (n == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(n)) : std::int64_t(n);
}

Expected<double> ParseFloat(std::string_view s) {
  constexpr const char* kNotNumber = "not a number";
  // inf, infinity (with a sign) and nan.
  {
    std::string_view t = s;
    double sign = 1;
    bool signed_ = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      sign = t[0] == '-' ? -1 : 1;
      signed_ = true;
      t.remove_prefix(1);
    }
    std::size_t n = CommonPrefixLenIgnoreCase(t, "infinity");
    // The prefix length must be that of "inf" or "infinity" and also cover the whole text: "infin"
    // matches 5 characters and "info" has one left over, so neither is accepted.
    if ((n == 3 || n == 8) && n == t.size()) return sign * std::numeric_limits<double>::infinity();
    // A signed nan is not taken here and fails the syntax check below, as it has no digits.
    if (!signed_ && t.size() == 3 && CommonPrefixLenIgnoreCase(t, "nan") == 3)
      return std::numeric_limits<double>::quiet_NaN();
  }
  std::string clean;
  bool hex = false;
  if (!FloatSyntax(s, clean, hex)) return Fail(kNotNumber);
  std::string_view body = clean;
  bool neg = false;
  // There is a first character, because FloatSyntax demands a digit. The sign and the "0x" are
  // removed because std::from_chars accepts neither a plus sign nor a hexadecimal prefix.
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (hex) body.remove_prefix(2);
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v,
                           hex ? std::chars_format::hex : std::chars_format::general);
  // from_chars gives the same code for both cases, so strtod tells them apart: "1e400" becomes
  // infinity and fails, "1e-400" becomes 0. It reads `clean`, sign and prefix included, so `neg`
  // must not be applied again.
  if (r.ec == std::errc::result_out_of_range) {
    // Either too large (an error) or too small (rounds towards zero, no error).
    double w = std::strtod(clean.c_str(), nullptr);
    if (std::isinf(w)) return Fail(FloatRangeError(std::numeric_limits<double>::max()));
    return w;
  }
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return Fail(kNotNumber);
  return neg ? -v : v;
}

Error FloatRangeError(double max) {
  return Error::Format("out of range ({} to {})", FormatFloat(-max), FormatFloat(max));
}

// Takes the shortest digits that read back to the same double and lays them out by exponent. From
// -4 to 5 the form is plain, otherwise scientific: 123456 stays "123456", 1234567 becomes
// "1.234567e+06" and 0.00001 becomes "1e-05".
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The longest shortest-form double takes 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, std::size_t(r.ptr - buf));  // "-1.2345e+06"
  bool neg = false;
  if (sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out;
  }
  if (exp < 0) {
    // For 0.00123 the digits are "123" and the exponent is -3, so two zeros follow the point.
    out.append("0.").append(std::size_t(-exp - 1), '0').append(digits);
    return out;
  }
  std::size_t intDigits = std::size_t(exp) + 1;
  // 1200 has digits "12" and four integer places, so two zeros are added; 12.5 has "125" and two
  // places, so the point goes after "12".
  if (digits.size() <= intDigits) {
    out.append(digits).append(intDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, intDigits).append(".").append(digits, intDigits);
  }
  return out;
}

// Reads one record, the first that is not an empty line, and ignores the lines after it: "a,b\nc"
// gives "a" and "b". Empty text or only empty lines fail with "no value".
Expected<std::vector<std::string>> ReadCSV(std::string_view text) {
  // Lines keep their "\n"; "\r\n" reads as "\n" and a final "\r" is dropped.
  std::size_t at = 0;
  int numLine = 0;
  auto readLine = [&](std::string& line) -> bool {
    line.clear();
    if (at >= text.size()) return false;
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    line.assign(text.substr(at, end - at));
    at = end;
    ++numLine;
    std::size_t n = line.size();
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n')
      line.erase(n - 2, 1);
    else if (nl == std::string_view::npos && n > 0 && line[n - 1] == '\r')
      line.pop_back();
    return true;
  };
  auto lengthNL = [](std::string_view l) -> std::size_t { return !l.empty() && l.back() == '\n' ? 1 : 0; };

  std::string buf;
  std::string_view line;
  for (;;) {
    if (!readLine(buf)) return Fail(Error::New("no value"));
    if (buf.size() != lengthNL(buf)) break;  // empty lines are skipped
  }
  // `line` is a view into `buf`, so it must be set again whenever `buf` is replaced, as the
  // continuation of a quoted field does.
  line = buf;
  const int recLine = numLine;
  // Skipped empty lines count in the line numbers. The record's own line is named only when the
  // error lies on a later one.
  auto parseError = [&](int errLine, std::size_t col, std::string_view what) {
    if (errLine != recLine)
      return Error::Format("record on line {}; parse error on line {}, column {}: {}", recLine, errLine, col, what);
    return Error::Format("parse error on line {}, column {}: {}", errLine, col, what);
  };
  constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
  constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

  std::vector<std::string> fields;
  std::size_t col = 1;
  int posLine = numLine;
  bool more = true;  // whether the input may hold further lines
  for (;;) {
    // An empty rest is still a field: after the comma of "a," this branch adds an empty string and
    // ends the record.
    if (line.empty() || line[0] != '"') {
      std::size_t i = line.find(',');
      std::string_view field =
          i == std::string_view::npos ? line.substr(0, line.size() - lengthNL(line)) : line.substr(0, i);
      if (std::size_t j = field.find('"'); j != std::string_view::npos)
        return Fail(parseError(numLine, col + j, kBareQuote));
      fields.emplace_back(field);
      if (i == std::string_view::npos) break;
      line.remove_prefix(i + 1);
      col += i + 1;
      continue;
    }
    // Quoted field, possibly over several lines.
    std::string field;
    line.remove_prefix(1);
    col += 1;
    bool fieldDone = false, recordDone = false;
    std::string next;
    while (!fieldDone) {
      std::size_t i = line.find('"');
      if (i != std::string_view::npos) {
        field.append(line.substr(0, i));
        line.remove_prefix(i + 1);
        col += i + 1;
        // After a quote, a second one stands for a literal quote, a comma ends the field, and the
        // line end or end of text ends the record. So "a""b",c in the text gives a"b and c.
        if (!line.empty() && line[0] == '"') {
          field.push_back('"');
          line.remove_prefix(1);
          col += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          col += 1;
          fieldDone = true;
        } else if (lengthNL(line) == line.size()) {
          fieldDone = recordDone = true;
        } else {
          // `col` is already past the quote, so one less points at it: for "a"b with its opening
          // quote in column 1, the error names column 3.
          return Fail(parseError(numLine, col - 1, kQuote));
        }
      } else if (!line.empty()) {
        // Without a closing quote the rest of the line, its line end included, belongs to the
        // field, and reading goes on with the next line.
        field.append(line);
        col += line.size();
        if (more && readLine(next)) {
          buf = next;
          line = buf;
          ++posLine;
          col = 1;
        } else {
          more = false;
          line = {};
        }
      } else {
        return Fail(parseError(posLine, col, kQuote));
      }
    }
    fields.push_back(std::move(field));
    if (recordDone) break;
  }
  return fields;
}

// Adds no line end after the record, and an empty field is written as nothing between its commas.
// The fields a"b and c become "a""b",c.
std::string WriteCSV(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    const std::string& f = fields[i];
    if (!FieldNeedsQuotes(f)) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

// Gives the byte as a quoted character literal, treating its value as a code point and not as part
// of a UTF-8 sequence.
std::string QuoteByte(unsigned char c) {
  char32_t r = c;
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  if (gostr::IsPrint(r)) {
    std::string out = "'";
    // A printable byte above 0x7F takes two bytes in the result, since its code point is encoded
    // as UTF-8.
    AppendUTF8(out, r);
    return out + "'";
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\x{:02x}'", c);
  return fmt::format("'\\u{:04x}'", c);
}

}  // namespace zrk::cli::convert
