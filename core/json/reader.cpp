// The tolerant reader: one pass over the text, validating everything it
// passes (also the members that no field wants), with the platform
// decoder's messages for malformed input.

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "core/base/strings.hpp"
#include "core/json/json.hpp"
#include "core/json/utf8.hpp"

namespace zrk::json {

// A number token without fraction or exponent; "-0" stays a float, which
// keeps its sign when written again.
bool IsIntegerToken(std::string_view t) {
  if (t == "-0") return false;
  return t.find_first_of(".eE") == std::string_view::npos;
}

struct RawAccess {
  static void Token(Writer& w, std::string_view t) { w.Token(t); }
  static void StringToken(Writer& w, std::string_view t, bool key) { w.StringToken(t, key); }
};

namespace {

constexpr int kMaxDepth = 10000;

// Bytes that end the fast scan of a string: quote, backslash, controls, non-ASCII.
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}();

// How a character is shown in a syntax error.
std::string QuoteChar(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) return fmt::format("'\\x{:02x}'", c);
  if (c >= 0x80) return fmt::format("'\\x{:02x}'", c);
  return fmt::format("'{}'", static_cast<char>(c));
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader final : public Cursor {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // ---- the root ----
  Status Finish() {
    SkipSpace();
    if (p_ != end_) return Syntax(*p_, "after top-level value");
    if (mismatch_) return std::unexpected(*mismatch_);
    return {};
  }
  Status Start() {
    SkipSpace();
    if (p_ == end_) return Eof();
    return {};
  }

  // ---- Cursor ----
  using Cursor::ReadArray;
  using Cursor::ReadObject;

  Kind Peek() override {
    SkipSpace();
    if (p_ == end_) return Kind::Null;
    switch (*p_) {
      case '{':
        return Kind::Object;
      case '[':
        return Kind::Array;
      case '"':
        return Kind::String;
      case 't':
      case 'f':
        return Kind::Bool;
      case 'n':
        return Kind::Null;
      default:
        return Kind::Number;  // anything else fails when read
    }
  }

  bool TakeNull() override {
    SkipSpace();
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  Status ReadString(std::string& out) override {
    if (Peek() != Kind::String) return Mismatch("string");
    out.clear();
    return ParseString(out);
  }

  Status ReadBool(bool& out) override {
    if (Peek() != Kind::Bool) return Mismatch("bool");
    bool v = *p_ == 't';
    if (auto s = Literal(v ? "true" : "false"); !s) return s;
    out = v;
    return {};
  }

  Status ReadNumberText(std::string_view& out) override {
    if (Peek() != Kind::Number) return Mismatch("number");
    return ParseNumber(out);
  }

  Status ReadInt64(int64_t& out) override { return ReadInteger(out, "int64"); }
  Status ReadInt(int& out) override { return ReadInteger(out, "int"); }

  Status ReadDouble(double& out) override { return ReadFloating(out, "float64"); }
  Status ReadFloat(float& out) override { return ReadFloating(out, "float32"); }

  Status ReadRaw(std::string& out) override {
    SkipSpace();
    const char* start = p_;
    if (auto s = Skip(); !s) return s;
    out.assign(start, p_);
    return {};
  }

  Status ReadAny(Value& out) override {
    ValueSink sink{*this, out, {}, {}};
    return Walk(sink);
  }

  Status ReadAnyExact(Value& out) override {
    ValueSink sink{*this, out, {}, {}, true};
    return Walk(sink);
  }

  Status Skip() override {
    SkipSink sink;
    return Walk(sink);
  }

  // Walks one value without recursion (hostile nesting cannot exhaust the
  // stack), telling the sink what it passes: Begin(object?), End(), Key(key,
  // token), String(text, token), Number(token), Literal(token). With
  // Sink::kDecode false, strings and keys are only checked, not unescaped.
  template <class Sink>
  Status Walk(Sink& sink) {
    std::vector<char> open;
    std::string text;
    for (;;) {
      SkipSpace();
      if (p_ == end_) return Eof();
      const char* start = p_;
      char c = *p_;
      if (c == '{' || c == '[') {
        if (depth_ + static_cast<int>(open.size()) >= kMaxDepth) return Fail("exceeded max depth");
        ++p_;
        open.push_back(c);
        sink.Begin(c == '{');
        SkipSpace();
        if (p_ == end_) return Eof();
        if (*p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          open.pop_back();
          sink.End();
        } else if (c == '{') {
          if (auto s = WalkKey(sink, text); !s) return s;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        text.clear();
        if (auto s = ScanString(Sink::kDecode ? &text : nullptr); !s) return s;
        sink.String(text, std::string_view(start, p_ - start));
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (auto s = Literal(c == 't' ? "true" : c == 'f' ? "false" : "null"); !s) return s;
        sink.Literal(std::string_view(start, p_ - start));
      } else {
        std::string_view t;
        if (auto s = ParseNumber(t); !s) return s;
        sink.Number(t);
      }
      // after a complete value: close or continue the containers
      for (;;) {
        if (open.empty()) return {};
        SkipSpace();
        if (p_ == end_) return Eof();
        char top = open.back();
        if (*p_ == ',') {
          ++p_;
          if (top == '{') {
            if (auto s = WalkKey(sink, text); !s) return s;
          }
          break;
        }
        if (*p_ == (top == '{' ? '}' : ']')) {
          ++p_;
          open.pop_back();
          sink.End();
          continue;
        }
        return Syntax(*p_, top == '{' ? "after object key:value pair" : "after array element");
      }
    }
  }

  Status ReadObject(FunctionRef<Status(std::string_view key)> member, std::string_view type) override {
    if (Peek() != Kind::Object) return Mismatch(type);
    if (++depth_ > kMaxDepth) return Fail("exceeded max depth");
    ++p_;
    SkipSpace();
    if (p_ == end_) return Eof();
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return {};
    }
    if (keys_.size() < static_cast<size_t>(depth_)) keys_.resize(depth_);
    for (;;) {
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ != '"') return Syntax(*p_, "looking for beginning of object key string");
      std::string_view key;
      const char* key_start = p_;
      if (auto s = ParseKey(keys_[depth_ - 1], key); !s) return s;
      key_token_ = std::string_view(key_start, p_ - key_start);
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ != ':') return Syntax(*p_, "after object key");
      ++p_;
      SkipSpace();
      if (p_ == end_) return Eof();
      const char* at = p_;
      if (auto s = member(key); !s) return s;
      if (p_ == at) {
        if (auto s = Skip(); !s) return s;
      }
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return {};
      }
      return Syntax(*p_, "after object key:value pair");
    }
  }

  Status ReadArray(FunctionRef<Status()> element, std::string_view type) override {
    if (Peek() != Kind::Array) return Mismatch(type);
    if (++depth_ > kMaxDepth) return Fail("exceeded max depth");
    ++p_;
    SkipSpace();
    if (p_ == end_) return Eof();
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return {};
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_) return Eof();
      const char* at = p_;
      if (auto s = element(); !s) return s;
      if (p_ == at) {
        if (auto s = Skip(); !s) return s;
      }
      SkipSpace();
      if (p_ == end_) return Eof();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        --depth_;
        return {};
      }
      return Syntax(*p_, "after array element");
    }
  }

  Status Mismatch(std::string_view type) override {
    static constexpr std::string_view kNames[] = {"null", "bool", "number", "string", "array", "object"};
    Kind k = Peek();
    if (auto s = Skip(); !s) return s;
    return Record(kNames[static_cast<int>(k)], type);
  }

  Status MismatchValue(std::string_view value, std::string_view type) override {
    if (auto s = Skip(); !s) return s;
    return Record(value, type);
  }

  void PushField(std::string_view key) override { path_.emplace_back(key); }
  void PopField() override {
    if (!path_.empty()) path_.pop_back();
  }

  // A string token as received, quotes included (validated).
  Status StringToken(std::string_view& out) {
    SkipSpace();
    const char* start = p_;
    if (auto s = ScanString(nullptr); !s) return s;
    out = std::string_view(start, p_ - start);
    return {};
  }
  Status LiteralToken(std::string_view& out) {
    SkipSpace();
    const char* start = p_;
    const char* word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
    if (auto s = Literal(word); !s) return s;
    out = std::string_view(start, p_ - start);
    return {};
  }
  Status NumberToken(std::string_view& out) { return ParseNumber(out); }
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }
  // The quoted text of the key of the member being read.
  std::string_view KeyToken() const { return key_token_; }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  std::unexpected<Error> Eof() { return Fail("unexpected end of JSON input"); }
  std::unexpected<Error> Syntax(char c, std::string_view context) {
    return std::unexpected(Error::Format("invalid character {} {}", QuoteChar(c), context));
  }

  Status Record(std::string_view value, std::string_view type) {
    if (!mismatch_) {
      if (path_.empty()) {
        mismatch_ = Error::Format("json: cannot unmarshal {} into value of type {}", value, type);
      } else {
        mismatch_ =
            Error::Format("json: cannot unmarshal {} into field {} of type {}", value, fmt::join(path_, "."), type);
      }
    }
    return {};
  }

  Status Literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (p_ == end_) return Eof();
      if (*p_ != word[i]) {
        if (i == 0) return Syntax(*p_, "looking for beginning of value");
        return Syntax(*p_, fmt::format("in literal {} (expecting {})", word, QuoteChar(word[i])));
      }
      ++p_;
    }
    return {};
  }

  // Number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Status ParseNumber(std::string_view& out) {
    SkipSpace();
    const char* start = p_;
    if (p_ == end_) return Eof();
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_) return Eof();
      if (!(*p_ >= '0' && *p_ <= '9')) return Syntax(*p_, "in numeric literal");
    }
    if (!(*p_ >= '0' && *p_ <= '9')) return Syntax(*p_, "looking for beginning of value");
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return Eof();
      if (!(*p_ >= '0' && *p_ <= '9')) return Syntax(*p_, "after decimal point in numeric literal");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return Eof();
      if (!(*p_ >= '0' && *p_ <= '9')) return Syntax(*p_, "in exponent of numeric literal");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    out = std::string_view(start, p_ - start);
    return {};
  }

  template <class I>
  Status ReadInteger(I& out, std::string_view type) {
    if (Peek() != Kind::Number) return Mismatch(type);
    std::string_view text;
    if (auto s = ParseNumber(text); !s) return s;
    I v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      return Record(fmt::format("number {}", text), type);
    }
    out = v;
    return {};
  }

  // Out of range is an error; too small to represent reads as zero.
  template <class F>
  static bool ToFloating(std::string_view text, F& out) {
    F v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars does not tell overflow from underflow: look at the exponent
      auto e = text.find_first_of("eE");
      if (e == std::string_view::npos || text[e + 1] != '-') return false;
      // a negative exponent may still overflow with enough integer digits
      long double ld = std::strtold(std::string(text).c_str(), nullptr);
      if (std::fabs(ld) > static_cast<long double>(std::numeric_limits<F>::max())) return false;
      out = text[0] == '-' ? -F(0) : F(0);
      return true;
    }
    if (r.ec != std::errc()) return false;
    out = v;
    return true;
  }
  static bool ToDouble(std::string_view text, double& out) { return ToFloating(text, out); }

  template <class F>
  Status ReadFloating(F& out, std::string_view type) {
    if (Peek() != Kind::Number) return Mismatch(type);
    std::string_view text;
    if (auto s = ParseNumber(text); !s) return s;
    if (!ToFloating(text, out)) return Record(fmt::format("number {}", text), type);
    return {};
  }

  template <class Sink>
  Status WalkKey(Sink& sink, std::string& text) {
    SkipSpace();
    if (p_ == end_) return Eof();
    if (*p_ != '"') return Syntax(*p_, "looking for beginning of object key string");
    const char* start = p_;
    text.clear();
    if (auto s = ScanString(Sink::kDecode ? &text : nullptr); !s) return s;
    std::string_view token(start, p_ - start);
    SkipSpace();
    if (p_ == end_) return Eof();
    if (*p_ != ':') return Syntax(*p_, "after object key");
    ++p_;
    sink.Key(text, token);
    return {};
  }

  struct SkipSink {
    static constexpr bool kDecode = false;
    void Begin(bool) {}
    void End() {}
    void Key(std::string_view, std::string_view) {}
    void String(std::string&, std::string_view) {}
    void Number(std::string_view) {}
    void Literal(std::string_view) {}
  };

  // Builds a Value: objects keyed in byte order (a repeated key keeps the
  // later value), numbers as doubles.
  struct ValueSink {
    static constexpr bool kDecode = true;
    Reader& r;
    Value& root;
    std::vector<Value*> stack;
    std::string key;
    bool exactIntegers = false;
    Value& Slot() {
      if (stack.empty()) return root;
      Value* top = stack.back();
      if (top->is_array()) return top->get_ref<Value::array_t&>().emplace_back();
      // a repeated key keeps the later value
      return top->get_ref<Value::object_t&>().insert_or_assign(std::move(key), Value()).first->second;
    }
    void Begin(bool object) {
      Value& v = Slot();
      v = object ? Value::object() : Value::array();
      stack.push_back(&v);
    }
    void End() { stack.pop_back(); }
    void Key(std::string& k, std::string_view) { key.swap(k); }
    void String(std::string& s, std::string_view) { Slot() = std::move(s); }
    void Number(std::string_view t) {
      if (exactIntegers && IsIntegerToken(t)) {
        // Whole numbers that fit 64 bits keep their exact value.
        std::int64_t i = 0;
        std::uint64_t u = 0;
        if (std::from_chars(t.data(), t.data() + t.size(), i).ec == std::errc()) {
          Slot() = i;
          return;
        }
        if (t[0] != '-' && std::from_chars(t.data(), t.data() + t.size(), u).ec == std::errc()) {
          Slot() = u;
          return;
        }
      }
      double d = 0;
      if (!ToDouble(t, d)) {
        (void)r.Record(fmt::format("number {}", t), "float64");  // recorded: reported at the end
        Slot();
        return;
      }
      Slot() = d;
    }
    void Literal(std::string_view t) {
      if (t[0] == 'n')
        Slot() = nullptr;
      else
        Slot() = t[0] == 't';
    }
  };

  // A key: a view of the input when it needs no unescaping, else of `buf`.
  Status ParseKey(std::string& buf, std::string_view& key) {
    const char* start = ++p_;
    const char* q = start;
    while (q < end_ && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
    if (q < end_ && *q == '"') {
      key = std::string_view(start, q - start);
      p_ = q + 1;
      return {};
    }
    --p_;
    buf.clear();
    if (auto s = ScanString(&buf); !s) return s;
    key = buf;
    return {};
  }

  Status ParseString(std::string& out) { return ScanString(&out); }

  // Scans the string at p_ (on its opening quote); appends its text to out
  // when given. Invalid UTF-8 becomes U+FFFD per byte, bad surrogates too.
  Status ScanString(std::string* out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (out) out->append(run, p_);
      if (p_ == end_) return Eof();
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c < 0x20) return Syntax(*p_, "in string literal");
      if (c >= 0x80) {
        size_t n = utf8::SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                        reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) {
          if (out) out->append("\xEF\xBF\xBD");
          ++p_;
        } else {
          if (out) out->append(p_, n);
          p_ += n;
        }
        continue;
      }
      // backslash
      ++p_;
      if (p_ == end_) return Eof();
      char e = *p_++;
      switch (e) {
        case '"':
          if (out) out->push_back('"');
          break;
        case '\\':
          if (out) out->push_back('\\');
          break;
        case '/':
          if (out) out->push_back('/');
          break;
        case 'b':
          if (out) out->push_back('\b');
          break;
        case 'f':
          if (out) out->push_back('\f');
          break;
        case 'n':
          if (out) out->push_back('\n');
          break;
        case 'r':
          if (out) out->push_back('\r');
          break;
        case 't':
          if (out) out->push_back('\t');
          break;
        case 'u': {
          int32_t cp = 0;
          if (auto s = Hex4(cp); !s) return s;
          if (cp >= 0xD800 && cp < 0xE000) {
            // a high surrogate followed by an escaped low one forms a pair;
            // anything else is replaced
            int32_t lo = -1;
            if (cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* save = p_;
              p_ += 2;
              int32_t v = 0;
              bool ok = true;
              for (int i = 0; i < 4; ++i) {
                int h = HexVal(p_[i]);
                if (h < 0) ok = false;
                v = v * 16 + (h < 0 ? 0 : h);
              }
              if (ok && v >= 0xDC00 && v < 0xE000) {
                lo = v;
                p_ += 4;
              } else {
                p_ = save;
              }
            }
            cp = lo >= 0 ? 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00) : 0xFFFD;
          }
          if (out) AppendUTF8(*out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return Syntax(e, "in string escape code");
      }
    }
  }

  Status Hex4(int32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return Eof();
      int h = HexVal(*p_);
      if (h < 0) return Syntax(*p_, "in \\u hexadecimal character escape");
      cp = cp * 16 + h;
      ++p_;
    }
    return {};
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::vector<std::string> keys_;       // unescaped keys, one buffer per depth
  std::vector<std::string_view> path_;  // keys outlive their Push/Pop bracket
  std::optional<Error> mismatch_;
  std::string_view key_token_;
};

// Re-emits a JSON text through a writer: numbers and strings as received,
// layout as the writer's.
struct CopySink {
  static constexpr bool kDecode = false;
  Writer& w;
  void Begin(bool object) {
    if (object)
      w.BeginObject();
    else
      w.BeginArray();
    objects.push_back(object);
  }
  void End() {
    if (objects.back())
      w.EndObject();
    else
      w.EndArray();
    objects.pop_back();
  }
  void Key(std::string_view, std::string_view token) { RawAccess::StringToken(w, token, true); }
  void String(std::string&, std::string_view token) { RawAccess::StringToken(w, token, false); }
  void Number(std::string_view token) { RawAccess::Token(w, token); }
  void Literal(std::string_view token) { RawAccess::Token(w, token); }
  std::vector<bool> objects;
};

}  // namespace

Status DecodeText(std::string_view text, FunctionRef<Status(Cursor&)> fn) {
  Reader r(text);
  if (auto s = r.Start(); !s) return s;
  if (auto s = fn(r); !s) return s;
  return r.Finish();
}

// ASCII letters without regard to case; also the Kelvin sign and the long s,
// which fold to "k" and "s".
bool FoldEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto lower = [](unsigned char c) -> unsigned char { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  while (i < a.size() && j < b.size()) {
    unsigned char x = a[i], y = b[j];
    if (x < 0x80 && y < 0x80) {
      if (lower(x) != lower(y)) return false;
      ++i, ++j;
      continue;
    }
    auto special = [](std::string_view s, size_t k, unsigned char& folded) -> size_t {
      if (s.size() - k >= 3 && static_cast<unsigned char>(s[k]) == 0xE2 &&
          static_cast<unsigned char>(s[k + 1]) == 0x84 && static_cast<unsigned char>(s[k + 2]) == 0xAA) {
        folded = 'k';
        return 3;
      }
      if (s.size() - k >= 2 && static_cast<unsigned char>(s[k]) == 0xC5 &&
          static_cast<unsigned char>(s[k + 1]) == 0xBF) {
        folded = 's';
        return 2;
      }
      return 0;
    };
    unsigned char fx = lower(x), fy = lower(y);
    size_t nx = x < 0x80 ? 1 : special(a, i, fx);
    size_t ny = y < 0x80 ? 1 : special(b, j, fy);
    if (nx == 0 || ny == 0) {
      // other non-ASCII text must match byte for byte
      if (x != y) return false;
      ++i, ++j;
      continue;
    }
    if (fx != fy) return false;
    i += nx, j += ny;
  }
  return i == a.size() && j == b.size();
}

void Writer::Raw(std::string_view json) {
  // Raw text is copied as text, also where members go to a sink.
  MemberSink* const sink = std::exchange(sink_, nullptr);
  struct Restore {
    Writer& w;
    MemberSink* sink;
    ~Restore() { w.sink_ = sink; }
  } restore{*this, sink};
  Reader r(json);
  size_t mark = out_.size();
  auto stack = stack_;
  bool after_key = after_key_;
  Status s = r.Start();
  if (s) {
    CopySink sink{*this, {}};
    s = r.Walk(sink);
  }
  if (s) s = r.Finish();
  if (s) return;
  // undo the partial copy; the value becomes null
  out_.resize(mark);
  stack_ = std::move(stack);
  after_key_ = after_key;
  if (!lenient_) Fail(Error::Wrap("json: invalid raw JSON", s.error()));
  Null();
}

// ---- dynamic values ----------------------------------------------------------

Expected<Value> Parse(std::string_view text) {
  Value v;
  if (auto s = detail::DecodeText(text, [&](Cursor& c) { return c.ReadAny(v); }); !s) {
    return std::unexpected(s.error());
  }
  return v;
}

Expected<std::string> TryMarshal(const Value& v) {
  std::string out;
  Writer w(out);
  w.Any(v);
  if (!w.ok()) return std::unexpected(*w.error());
  return out;
}

Expected<std::string> TryMarshalIndent(const Value& v) {
  std::string out;
  Writer w(out, true);
  w.Any(v);
  if (!w.ok()) return std::unexpected(*w.error());
  out.push_back('\n');
  return out;
}

std::string Marshal(const Value& v) {
  std::string out;
  Writer w(out);
  w.SetLenient();
  w.Any(v);
  return out;
}

std::string MarshalIndent(const Value& v) {
  std::string out;
  Writer w(out, true);
  w.SetLenient();
  w.Any(v);
  out.push_back('\n');
  return out;
}

// ---- merge -------------------------------------------------------------------

namespace {

Value MergeInto(const Value& base, const Value& patch);

Value MergeMember(const Value& patch, const std::string& key, const Value& value) {
  auto it = patch.find(key);
  if (it == patch.end()) return value;
  if (value.is_object()) {
    if (!it->is_object()) return value;
    return MergeInto(value, *it);
  }
  if (value.is_array() && it->is_object()) return MergeInto(value, *it);
  return *it;
}

Value MergeInto(const Value& base, const Value& patch) {
  if (!patch.is_object()) return base;
  if (base.is_array()) {
    Value out = Value::array();
    for (size_t i = 0; i < base.size(); ++i) out.push_back(MergeMember(patch, std::to_string(i), base[i]));
    return out;
  }
  if (base.is_object()) {
    Value out = Value::object();
    for (const auto& [k, v] : base.get_ref<const Value::object_t&>()) out[k] = MergeMember(patch, k, v);
    for (const auto& [k, v] : patch.get_ref<const Value::object_t&>()) {
      if (!base.contains(k)) out[k] = v;
    }
    return out;
  }
  return base;
}

}  // namespace

Value MergeValues(const Value& base, const Value& patch) { return MergeInto(base, patch); }

Expected<std::string> Merge(std::string_view base, std::string_view patch) {
  auto b = Parse(base.empty() ? std::string_view("{}") : base);
  if (!b) return WrapFail("error in data JSON", b.error());
  auto p = Parse(patch.empty() ? std::string_view("{}") : patch);
  if (!p) return WrapFail("error in patch JSON", p.error());
  return TryMarshal(MergeInto(*b, *p));
}

// ---- merge keeping number texts --------------------------------------------------

namespace {

// A JSON value whose numbers keep their text (strings decoded, to be written
// again in the writer's form); object members in byte order of their keys.
struct Node {
  enum Kind { Null, Literal, Number, String, Array, Object } kind = Null;
  std::string text;  // Literal, Number: the token; String: the decoded text
  std::vector<Node> elems;
  std::map<std::string, Node> members;
};

struct NodeSink {
  static constexpr bool kDecode = true;
  Node& root;
  std::vector<Node*> stack;
  std::string key;
  Node& Slot() {
    if (stack.empty()) return root;
    Node* top = stack.back();
    if (top->kind == Node::Array) return top->elems.emplace_back();
    Node& n = top->members[std::move(key)];  // a repeated key keeps the later value
    n = Node();
    return n;
  }
  void Begin(bool object) {
    Node& n = Slot();
    n.kind = object ? Node::Object : Node::Array;
    stack.push_back(&n);
  }
  void End() { stack.pop_back(); }
  void Key(std::string& k, std::string_view) { key.swap(k); }
  void String(std::string& s, std::string_view) {
    Node& n = Slot();
    n.kind = Node::String;
    n.text = std::move(s);
  }
  void Number(std::string_view t) {
    Node& n = Slot();
    n.kind = Node::Number;
    n.text.assign(t);
  }
  void Literal(std::string_view t) {
    Node& n = Slot();
    n.kind = t[0] == 'n' ? Node::Null : Node::Literal;
    n.text.assign(t);
  }
};

}  // namespace

// One JSON value from the start of the text; what follows it is not read.
static Status ReadNode(std::string_view text, Node& out) {
  Reader r(text);
  if (auto s = r.Start(); !s) return s;
  NodeSink sink{out, {}, {}};
  return r.Walk(sink);
}

namespace {

Node MergeNode(const Node& base, const Node& patch);

Node MergeNodeMember(const Node& patch, const std::string& key, const Node& value) {
  auto it = patch.members.find(key);
  if (it == patch.members.end()) return value;
  if (value.kind == Node::Object) {
    if (it->second.kind != Node::Object) return value;
    return MergeNode(value, it->second);
  }
  if (value.kind == Node::Array && it->second.kind == Node::Object) return MergeNode(value, it->second);
  return it->second;
}

Node MergeNode(const Node& base, const Node& patch) {
  if (patch.kind != Node::Object) return base;
  Node out;
  out.kind = base.kind;
  if (base.kind == Node::Array) {
    for (size_t i = 0; i < base.elems.size(); ++i)
      out.elems.push_back(MergeNodeMember(patch, std::to_string(i), base.elems[i]));
    return out;
  }
  if (base.kind == Node::Object) {
    for (const auto& [k, v] : base.members) out.members[k] = MergeNodeMember(patch, k, v);
    for (const auto& [k, v] : patch.members)
      if (!base.members.count(k)) out.members[k] = v;
    return out;
  }
  return base;
}

void WriteNode(Writer& w, const Node& n) {
  switch (n.kind) {
    case Node::Null:
      w.Null();
      return;
    case Node::Literal:
    case Node::Number:
      RawAccess::Token(w, n.text);
      return;
    case Node::String:
      w.String(n.text);
      return;
    case Node::Array:
      w.BeginArray();
      for (const auto& e : n.elems) WriteNode(w, e);
      w.EndArray();
      return;
    case Node::Object:
      w.BeginObject();
      for (const auto& [k, v] : n.members) {
        w.Key(k);
        WriteNode(w, v);
      }
      w.EndObject();
      return;
  }
}

}  // namespace

Expected<std::string> MergeExact(std::string_view base, std::string_view patch) {
  Node b, p;
  if (auto s = ReadNode(base.empty() ? std::string_view("{}") : base, b); !s)
    return WrapFail("error in data JSON", s.error());
  if (auto s = ReadNode(patch.empty() ? std::string_view("{}") : patch, p); !s)
    return WrapFail("error in patch JSON", s.error());
  std::string out;
  Writer w(out);
  WriteNode(w, MergeNode(b, p));
  if (!w.ok()) return WrapFail("error writing merged JSON", *w.error());
  return out;
}

Expected<RawMessage> Merge(const RawMessage& base, const RawMessage& patch) {
  auto r = Merge(std::string_view(base.text), std::string_view(patch.text));
  if (!r) return std::unexpected(r.error());
  return RawMessage{std::move(*r)};
}

}  // namespace zrk::json
