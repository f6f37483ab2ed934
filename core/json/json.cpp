#include "core/json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"
#include "core/json/utf8.hpp"

namespace zrk::json {

// ---- text helpers ------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copied as is; 1: needs attention (quote, backslash, control, HTML, non-ASCII).
constexpr auto kEscapeTable = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  return t;
}();

void AppendU(std::string& out, unsigned cp) {
  char b[6] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
  out.append(b, 6);
}

// What the shown form also escapes of ASCII: DEL, which JSON lets stand but
// a terminal may act on.
constexpr auto kShownEscapeTable = [] {
  auto t = kEscapeTable;
  t[0x7f] = 1;
  return t;
}();

// Whether `form` writes the rune as an escape: U+2028 and U+2029, which
// break JavaScript string literals, and in the shown form what a terminal
// would act on (DEL, the C1 controls) or what rearranges its line
// (RearrangesText).
bool Escaped(char32_t r, Form form) {
  return r == 0x2028 || r == 0x2029 ||
         (form == Form::Shown && (r == 0x7f || (r >= 0x80 && r <= 0x9f) || RearrangesText(r)));
}

// The rune at p (a byte from 0x80 on) of the text that ends at end; width 1
// and kRuneError where no valid UTF-8 sequence starts.
inline gostr::Rune RuneAt(const unsigned char* p, const unsigned char* end) {
  return gostr::DecodeRune(std::string_view(reinterpret_cast<const char*>(p), end - p));
}
inline bool Invalid(const gostr::Rune& r) { return r.width == 1; }

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, Form form) {
  // Room for the text as it is and some to spare, so that what follows a
  // long string does not move it again: while it moves, it is held twice.
  if (const size_t need = out.size() + s.size() + 2; need > out.capacity()) out.reserve(need + need / 8);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  const auto& escapes = form == Form::Shown ? kShownEscapeTable : kEscapeTable;
  while (p < end) {
    unsigned char c = *p;
    if (!escapes[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const gostr::Rune r = RuneAt(p, end);
      if (Invalid(r)) {
        out.append(reinterpret_cast<const char*>(run), p - run);
        out.append("\\ufffd");
        run = ++p;
        continue;
      }
      if (Escaped(r.rune, form)) {
        out.append(reinterpret_cast<const char*>(run), p - run);
        AppendU(out, r.rune);
        run = p += r.width;
        continue;
      }
      p += r.width;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        AppendU(out, c);
        break;  // other controls and <, >, &
    }
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out.push_back('"');
}

namespace {

// Shortest digits that read back as the same number, laid out in fixed
// notation, or in the exponent form (below 1e-6 and from 1e21 on) with
// "e-07" shortened to "e-7".
template <class F>
void AppendFloating(std::string& out, F v, bool exponent) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  size_t n = r.ptr - buf;
  if (exponent) {
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return;
  }
  std::string_view sci(buf, n);
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + n, exp);
  if (mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  char digits[32];
  size_t nd = 0;
  for (char c : mant)
    if (c != '.') digits[nd++] = c;
  if (exp < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
  } else if (static_cast<size_t>(exp) + 1 >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(exp) + 1 - nd, '0');
  } else {
    out.append(digits, exp + 1);
    out.push_back('.');
    out.append(digits + exp + 1, nd - exp - 1);
  }
}

const char* NonFiniteName(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string FormatDouble(double v) {
  std::string s;
  double a = std::fabs(v);
  AppendFloating(s, v, a != 0 && (a < 1e-6 || a >= 1e21));
  return s;
}

std::string FormatFloat(float v) {
  std::string s;
  float a = std::fabs(v);
  AppendFloating(s, v, a != 0 && (a < 1e-6f || a >= 1e21f));
  return s;
}

// ---- writer ------------------------------------------------------------------

namespace {

// Whether s is ASCII, the usual text: eight bytes at a time, the last eight
// overlapping those before; a short text byte by byte.
inline bool IsAscii(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const char* p = s.data();
  const size_t n = s.size();
  if (n < 8) {
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
  }
  std::uint64_t w;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w & kHigh) return false;
  }
  std::memcpy(&w, p + n - 8, 8);
  return !(w & kHigh);
}

// s with each byte that starts no valid UTF-8 sequence made U+FFFD, in buf.
[[gnu::noinline]] std::string_view Repaired(std::string_view s, std::string& buf) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  bool repaired = false;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (size_t n = utf8::SequenceLength(p, end)) {
      p += n;
      continue;
    }
    if (!repaired) buf.clear();
    repaired = true;
    buf.append(reinterpret_cast<const char*>(run), p - run);
    buf.append("\xEF\xBF\xBD");
    run = ++p;
  }
  if (!repaired) return s;
  buf.append(reinterpret_cast<const char*>(run), p - run);
  return buf;
}

// s as reading its written form back gives it: each byte that starts no
// valid UTF-8 sequence becomes U+FFFD, as the writer escapes it.
inline std::string_view Readable(std::string_view s, std::string& buf) { return IsAscii(s) ? s : Repaired(s, buf); }

}  // namespace

void Writer::holdRoom() {
  if (error_) {
    out_.clear();  // nothing more is made once past the budget
    return;
  }
  if (out_.capacity() <= roomHeld_) return;
  roomHeld_ = out_.capacity();
  if (auto s = Charge(0, roomHeld_); !s) {
    Fail(s.error());
    out_.clear();
  }
}

void Writer::endMember() {
  holdRoom();
  if (member_ && !error_) sink_->Text(key_, out_);
  member_ = false;
  out_.clear();
}

void Writer::BeforeValue() {
  if (sink_) holdRoom();
  if (emit_ && out_.size() >= kStreamBytes) {
    if (emitting_) emitting_ = (*emit_)(out_);
    out_.clear();
  }
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back()) out_.push_back(',');
  stack_.back() = true;
  if (indent_) {
    out_.push_back('\n');
    out_.append(2 * stack_.size(), ' ');
  }
}

void Writer::BeginObject() {
  BeforeValue();
  if (sink_ && stack_.empty()) stackObject_ = true;
  out_.push_back('{');
  stack_.push_back(false);
}

void Writer::EndObject() {
  if (atMember()) {
    endMember();
    stack_.pop_back();
    return;
  }
  bool had = !stack_.empty() && stack_.back();
  if (!stack_.empty()) stack_.pop_back();
  if (had && indent_) {
    out_.push_back('\n');
    out_.append(2 * stack_.size(), ' ');
  }
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back(false);
}

void Writer::EndArray() {
  bool had = !stack_.empty() && stack_.back();
  if (!stack_.empty()) stack_.pop_back();
  if (had && indent_) {
    out_.push_back('\n');
    out_.append(2 * stack_.size(), ' ');
  }
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  if (atMember()) {
    endMember();
    std::string buf;
    key_.assign(Readable(key, buf));
    member_ = after_key_ = true;
    return;
  }
  BeforeValue();
  AppendQuoted(out_, key, form_);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  if (after_key_ && atMember()) {
    after_key_ = member_ = false;
    std::string buf;
    sink_->String(key_, Readable(s, buf));
    return;
  }
  BeforeValue();
  AppendQuoted(out_, s, form_);
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    if (!lenient_) Fail(Error::Format("json: unsupported value: {}", NonFiniteName(v)));
    Null();
    return;
  }
  BeforeValue();
  double a = std::fabs(v);
  AppendFloating(out_, v, a != 0 && (a < 1e-6 || a >= 1e21));
}

void Writer::Float(float v) {
  if (!std::isfinite(v)) {
    if (!lenient_) Fail(Error::Format("json: unsupported value: {}", NonFiniteName(v)));
    Null();
    return;
  }
  BeforeValue();
  float a = std::fabs(v);
  AppendFloating(out_, v, a != 0 && (a < 1e-6f || a >= 1e21f));
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

void Writer::Token(std::string_view text) {
  BeforeValue();
  out_.append(text);
}

namespace {

// The code unit of the escape \uXXXX at p (which the reader checked).
unsigned EscapedUnit(const char* p) {
  return (utf8::HexVal(p[2]) << 12) | (utf8::HexVal(p[3]) << 8) | (utf8::HexVal(p[4]) << 4) | utf8::HexVal(p[5]);
}

}  // namespace

void Writer::StringToken(std::string_view quoted, bool key) {
  BeforeValue();
  // As received, but with the characters that the writer always escapes, and
  // with what reading the token gives U+FFFD for (a byte that starts no UTF-8
  // sequence, a surrogate escape without its pair) written as U+FFFD, as a
  // decoded string is written: the text stays UTF-8 whatever was received.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const char* run = quoted.data();
  const char* end = quoted.data() + quoted.size();
  for (const char* p = run; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '<' || c == '>' || c == '&' || (c == 0x7f && form_ == Form::Shown)) {
      out_.append(run, p);
      AppendU(out_, c);
      run = p + 1;
    } else if (c == '\\') {
      if (p[1] != 'u') {
        ++p;
        continue;
      }
      const unsigned unit = EscapedUnit(p);
      if (unit < 0xD800 || unit > 0xDFFF) {
        p += 5;
        continue;
      }
      if (unit < 0xDC00 && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
        const unsigned low = EscapedUnit(p + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          p += 11;
          continue;
        }
      }
      out_.append(run, p);
      out_.append(kReplacement);
      p += 5;
      run = p + 1;
    } else if (c >= 0x80) {
      const gostr::Rune r =
          RuneAt(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (Invalid(r)) {
        out_.append(run, p);
        out_.append(kReplacement);
        run = p + 1;
      } else if (Escaped(r.rune, form_)) {
        out_.append(run, p);
        AppendU(out_, r.rune);
        p += r.width - 1;
        run = p + 1;
      } else {
        p += r.width - 1;
      }
    }
  }
  out_.append(run, end);
  if (key) {
    out_.push_back(':');
    if (indent_) out_.push_back(' ');
    after_key_ = true;
  }
}

void Writer::Any(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      Null();
      return;
    case Value::value_t::boolean:
      Bool(v.get<bool>());
      return;
    case Value::value_t::number_integer:
      Int(v.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      Uint(v.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      Double(v.get<double>());
      return;
    case Value::value_t::string:
      String(v.get_ref<const std::string&>());
      return;
    case Value::value_t::array:
      BeginArray();
      for (const auto& e : v.get_ref<const Value::array_t&>()) Any(e);
      EndArray();
      return;
    case Value::value_t::object:
      // nlohmann keeps objects in a std::map: already in byte order
      BeginObject();
      for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
        Key(k);
        Any(e);
      }
      EndObject();
      return;
    case Value::value_t::binary:
      if (IsRaw(v)) {
        Raw(RawText(v));
        return;
      }
      [[fallthrough]];
    case Value::value_t::discarded:
      if (!lenient_) Fail(Error::New("json: unsupported value in JSON document"));
      Null();
      return;
  }
}

namespace detail {
bool IsNull(const Value& v) { return v.is_null(); }
void SetNull(Value& v) { v = nullptr; }
}  // namespace detail

}  // namespace zrk::json
