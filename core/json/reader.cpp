// The tolerant reader: one pass over the text, validating everything it
// passes (also the members that no field wants), with the platform
// decoder's messages for malformed input.

#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The high bit of each byte of w (in memory order from the low end) that is
// a quote, a backslash, a control or non-ASCII. Bytes above the first such
// byte may be flagged wrongly (borrows), the first one never is.
inline uint64_t StopBytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t q = w ^ (kOnes * '"');
  uint64_t b = w ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | (w - kOnes * 0x20) | w) & kHigh;
}

// FirstStop for what SSE2 leaves: eight bytes at a time, then one.
[[gnu::noinline]] const char* FirstStopTail(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    if (uint64_t m = StopBytes(w)) return p + std::countr_zero(m) / 8;
    p += 8;
  }
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The first quote, backslash, control or non-ASCII byte from p on, or end:
// sixteen bytes at a time where SSE2 is there.
inline const char* FirstStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // as signed bytes, non-ASCII is below 0x20 as well
    __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m))) return p + std::countr_zero(bits);
    p += 16;
  }
#endif
  return FirstStopTail(p, end);
}

// PlainRun past the valid UTF-8 sequence that starts at p.
[[gnu::noinline]] const char* PlainRunNonASCII(const char* p, const char* end) {
  for (;;) {
    size_t n =
        utf8::SequenceLength(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) return p;
    p = FirstStop(p + n, end);
    if (p == end || static_cast<unsigned char>(*p) < 0x80) return p;
  }
}

// The end of the text from p on that a string holds as it stands: the
// first quote, backslash, control, byte that starts no valid UTF-8
// sequence, or end.
inline const char* PlainRun(const char* p, const char* end) {
  p = FirstStop(p, end);
  if (p == end || static_cast<unsigned char>(*p) < 0x80) return p;
  return PlainRunNonASCII(p, end);
}

// out = [b, e): a string that must grow gets a new buffer, without the
// replace's overlap checks or a copy of its old text.
void SetText(std::string& out, const char* b, const char* e) {
  size_t n = static_cast<size_t>(e - b);
  out.clear();
  out.resize_and_overwrite(n, [&](char* d, size_t) {
    std::memcpy(d, b, n);
    return n;
  });
}

// a == b, without a call (keys are short).
inline bool SameText(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto same = [&](size_t at, auto word) {
    decltype(word) u, v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u == v;
  };
  if (n >= 8) {
    for (size_t k = 0; k + 8 < n; k += 8)
      if (!same(k, uint64_t{})) return false;
    return same(n - 8, uint64_t{});
  }
  if (n >= 4) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  for (size_t k = 0; k < n; ++k)
    if (x[k] != y[k]) return false;
  return true;
}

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

// The budget of the decodes running on this thread, if any.
thread_local detail::DecodeBudget* tBudget = nullptr;
// MadeTexts living on this thread.
thread_local int tMadeTexts = 0;

// n bytes as "12.4 MiB".
std::string Mebibytes(std::size_t n) { return fmt::format("{:.1f} MiB", static_cast<double>(n) / (1 << 20)); }

// What a budget may make in all: its allowance, or its floor when more.
std::size_t LimitOf(const detail::DecodeBudget& b) { return std::max(b.limit, b.floor); }

// Takes `bytes` from the budget when they fit with `held` more beside them;
// false, and nothing taken, when they do not.
bool SpendOn(detail::DecodeBudget& b, std::size_t bytes, std::size_t held) {
  const std::size_t limit = LimitOf(b);
  const std::size_t room = b.used < limit ? limit - b.used : 0;
  if (bytes > room || held > room - bytes) return false;
  b.used += bytes;
  return true;
}

// n as "250,000".
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::unexpected<Error> OverBudgetOf(const detail::DecodeBudget& b) {
  // the records met and the text read up to here, not the rest of a text
  // being read
  const std::size_t read = b.text - (b.reading ? std::min(b.text, b.unread(b.reading)) : 0);
  std::string text =
      b.records > 0 ? fmt::format("json: {} record{} ({} of JSON) would take more than {} of memory",
                                  Grouped(b.records), b.records == 1 ? "" : "s", Mebibytes(read), Mebibytes(LimitOf(b)))
                    : fmt::format("json: decoding {} of JSON would take more than {} of memory", Mebibytes(read),
                                  Mebibytes(LimitOf(b)));
  OverBudget payload{text};
  return std::unexpected(Error::Typed(std::move(text), std::move(payload)));
}

class Reader final : public Cursor {
 public:
  // A number's text as a double, as values read it; false when out of range.
  static bool NumberToDouble(std::string_view text, double& out) { return ToFloating(text, out); }
  // With a budget, what the decode makes is charged to it.
  explicit Reader(std::string_view text, detail::DecodeBudget* budget = nullptr)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), budget_(budget) {}

  // The bytes of the text still to read.
  std::size_t Unread() const { return static_cast<std::size_t>(end_ - p_); }
  // Where the value under the cursor starts in the text.
  std::size_t Offset() {
    SkipSpace();
    return static_cast<std::size_t>(p_ - begin_);
  }
  // The list this decode hands on (DecodeEach).
  void HandOn(detail::ListTarget* target) { target_ = target; }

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
    return ScanString(&out);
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
        if constexpr (Sink::kCharges)
          if (sink.over) return OverBudget();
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
      if constexpr (Sink::kCharges)
        if (sink.over) return OverBudget();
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
    // the members of this object match from its first field on
    size_t outer = std::exchange(next_field_, 0);
    Status s = ReadMembers(member);
    next_field_ = outer;
    return s;
  }

  int MatchKey(std::string_view key, std::span<const std::string_view> keys) override {
    // keys are distinct: the expected one is the only exact match there is
    size_t i = next_field_;
    if (i < keys.size() && SameText(keys[i], key)) {
      next_field_ = i + 1;
      return static_cast<int>(i);
    }
    return SearchKey(key, keys);
  }

  [[gnu::noinline]] int SearchKey(std::string_view key, std::span<const std::string_view> keys) {
    size_t i = 0;
    while (i < keys.size() && keys[i] != key) ++i;
    if (i == keys.size()) {
      i = 0;
      while (i < keys.size() && !FoldEqual(keys[i], key)) ++i;
      if (i == keys.size()) return -1;
    }
    next_field_ = i + 1;
    return static_cast<int>(i);
  }

  // "[x,x,...]": each element and its separator take two bytes at least.
  size_t MaxElements(size_t size) override {
    const size_t most = static_cast<size_t>(end_ - p_) / 2;
    if (!budget_) return most;
    const size_t limit = LimitOf(*budget_);
    const size_t room = budget_->used < limit ? limit - budget_->used : 0;
    return std::min(most, room / std::max<size_t>(size, 1));
  }

  Status Charge(size_t bytes, size_t held) override {
    if (Spend(bytes, held)) return {};
    return OverBudget();
  }
  // Charge, for the value builder: false once past the budget.
  bool Spend(size_t bytes, size_t held = 0) { return !budget_ || SpendOn(*budget_, bytes, held); }
  std::unexpected<Error> OverBudget() const { return OverBudgetOf(*budget_); }

  Status ReadMembers(FunctionRef<Status(std::string_view key)> member) {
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

  // At the target's path when the fields read to here are its keys, each
  // the member of an object of the one before (nothing else open between).
  Listed TargetAt() override {
    const std::span<const std::string_view> path = target_->path;
    if (path_.size() != path.size() || static_cast<std::size_t>(depth_) != path.size()) return Listed::No;
    for (std::size_t i = 0; i < path.size(); ++i)
      if (path_[i] != path[i]) return Listed::No;
    return Offset() == target_->at ? Listed::Kept : Listed::Earlier;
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
    // compact text, the usual case, has none: one comparison settles it
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
    SkipSpaceRun();
  }
  [[gnu::noinline]] void SkipSpaceRun() {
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
    static constexpr bool kCharges = false;
    void Begin(bool) {}
    void End() {}
    void Key(std::string_view, std::string_view) {}
    void String(std::string&, std::string_view) {}
    void Number(std::string_view) {}
    void Literal(std::string_view) {}
  };

  // Builds a Value: objects keyed in byte order (a repeated key keeps the
  // later value), numbers as doubles. What it makes is charged first: the
  // block of a list as it grows, an entry of an object, the block of a
  // list, object or string; once past the budget nothing more is made, and
  // the walk ends.
  struct ValueSink {
    static constexpr bool kDecode = true;
    static constexpr bool kCharges = true;
    Reader& r;
    Value& root;
    std::vector<Value*> stack;
    std::string key;
    bool exactIntegers = false;
    bool over = false;
    // The value of the next member or element; null once past the budget.
    Value* Slot(std::size_t block = 0) {
      if (stack.empty()) return r.Spend(block) ? &root : Over();
      Value* top = stack.back();
      if (top->is_array()) {
        // a list's block as it grows, as the decoding of a list charges it
        auto& list = top->get_ref<Value::array_t&>();
        if (!detail::RoomForOneMore(list, [&](std::size_t bytes, std::size_t held) { return r.Spend(bytes, held); }))
          return Over();
        return r.Spend(block) ? &list.emplace_back() : Over();
      }
      if (!r.Spend(kEntryBytes<Value::object_t::value_type> + block)) return Over();
      // a repeated key keeps the later value
      return &top->get_ref<Value::object_t&>().insert_or_assign(std::move(key), Value()).first->second;
    }
    Value* Over() {
      over = true;
      return nullptr;
    }
    void Begin(bool object) {
      Value* v = Slot((object ? sizeof(Value::object_t) : sizeof(Value::array_t)) + kBlockBytes);
      if (!v) return;
      *v = object ? Value::object() : Value::array();
      stack.push_back(v);
    }
    void End() { stack.pop_back(); }
    void Key(std::string& k, std::string_view) { key.swap(k); }
    void String(std::string& s, std::string_view) {
      if (Value* v = Slot(sizeof(Value::string_t) + kBlockBytes)) *v = std::move(s);
    }
    void Number(std::string_view t) {
      Value* v = Slot();
      if (!v) return;
      if (exactIntegers && IsIntegerToken(t)) {
        // Whole numbers that fit 64 bits keep their exact value.
        std::int64_t i = 0;
        std::uint64_t u = 0;
        if (std::from_chars(t.data(), t.data() + t.size(), i).ec == std::errc()) {
          *v = i;
          return;
        }
        if (t[0] != '-' && std::from_chars(t.data(), t.data() + t.size(), u).ec == std::errc()) {
          *v = u;
          return;
        }
      }
      double d = 0;
      if (!ToDouble(t, d)) {
        (void)r.Record(fmt::format("number {}", t), "float64");  // recorded: reported at the end
        return;
      }
      *v = d;
    }
    void Literal(std::string_view t) {
      Value* v = Slot();
      if (!v) return;
      if (t[0] == 'n')
        *v = nullptr;
      else
        *v = t[0] == 't';
    }
  };

  // A key: a view of the input when it needs no unescaping, else of `buf`.
  Status ParseKey(std::string& buf, std::string_view& key) {
    const char* start = p_ + 1;
    const char* q = PlainRun(start, end_);
    if (q < end_ && *q == '"') {
      key = std::string_view(start, q - start);
      p_ = q + 1;
      return {};
    }
    buf.assign(start, q);
    p_ = q;
    if (auto s = ScanEscaped(&buf); !s) return s;
    key = buf;
    return {};
  }

  // Scans the string at p_ (on its opening quote); its text replaces out's
  // when given. Invalid UTF-8 becomes U+FFFD per byte, bad surrogates too.
  Status ScanString(std::string* out) {
    const char* start = p_ + 1;
    const char* q = PlainRun(start, end_);
    if (out) SetText(*out, start, q);
    p_ = q;
    if (q < end_ && *q == '"') {
      ++p_;
      return {};
    }
    return ScanEscaped(out);
  }

  // The rest of a string from p_ on, which is at a byte that PlainRun
  // stopped at; appends to out when given.
  [[gnu::noinline]] Status ScanEscaped(std::string* out) {
    for (;;) {
      const char* run = p_;
      p_ = PlainRun(p_, end_);
      if (out) out->append(run, p_);
      if (p_ == end_) return Eof();
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c < 0x20) return Syntax(*p_, "in string literal");
      if (c >= 0x80) {
        // PlainRun passes valid sequences: this byte starts none
        if (out) out->append("\xEF\xBF\xBD");
        ++p_;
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
                int h = utf8::HexVal(p_[i]);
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
      int h = utf8::HexVal(*p_);
      if (h < 0) return Syntax(*p_, "in \\u hexadecimal character escape");
      cp = cp * 16 + h;
      ++p_;
    }
    return {};
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::vector<std::string> keys_;       // unescaped keys, one buffer per depth
  std::vector<std::string_view> path_;  // keys outlive their Push/Pop bracket
  std::optional<Error> mismatch_;
  std::string_view key_token_;
  // The field MatchKey expects next in the object being read: members
  // mostly come in the order of the record's fields.
  size_t next_field_ = 0;
  detail::DecodeBudget* budget_;
};

// Re-emits a JSON text through a writer: numbers and strings as received,
// layout as the writer's.
struct CopySink {
  static constexpr bool kDecode = false;
  static constexpr bool kCharges = false;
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

DecodeScope::DecodeScope(std::size_t allowance) {
  if (tBudget) return;
  static std::atomic<std::uint64_t> scopes{0};
  budget_.scope = ++scopes;
  budget_.limit = allowance;
  budget_.floor = FloorOf(allowance);
  tBudget = &budget_;
  own_ = true;
}

DecodeScope::~DecodeScope() {
  if (own_) tBudget = nullptr;
}

Status Charge(std::size_t bytes, std::size_t held) {
  if (!tBudget || SpendOn(*tBudget, bytes, held)) return {};
  return OverBudgetOf(*tBudget);
}

void Release(std::size_t bytes) {
  if (tBudget) tBudget->used -= std::min(bytes, tBudget->used);
}

bool Charging() { return tBudget != nullptr; }

GivenBack::GivenBack() : before_(tBudget ? tBudget->used : 0) {}
void GivenBack::Made() {
  const std::size_t now = tBudget ? tBudget->used : 0;
  made_ = now > before_ ? now - before_ : 0;
}
GivenBack::~GivenBack() { Release(made_); }

Error RefusedMaking(std::string_view what, const Error& e) {
  if (const OverBudget* o = e.Find<OverBudget>()) return Error::Wrap(what, Error::Typed(o->text, *o));
  return Error::Wrap(what, e);
}

std::uint64_t detail::CurrentScope() { return tBudget ? tBudget->scope : 0; }

std::size_t ListBlockBytes() { return (tBudget ? tBudget->floor : kDecodeFloor) / 224; }

void CountRecordsFromHere() {
  if (tBudget) tBudget->records = 0;
}

namespace detail {
ListCount::ListCount() : budget_(tBudget) {
  if (budget_) outer_ = budget_->lists++ == 0;
}
ListCount::~ListCount() {
  if (budget_) --budget_->lists;
}
}  // namespace detail

MadeTexts::MadeTexts() { ++tMadeTexts; }
MadeTexts::~MadeTexts() { --tMadeTexts; }

std::size_t TreeBytes(const Value& root) {
  // a heap block's text: nothing while it fits the string itself
  auto text = [](const std::string& t) {
    return t.capacity() > std::string().capacity() ? t.capacity() + 1 + kBlockBytes : 0;
  };
  std::size_t n = 0;
  // (a stack of our own: a decoded tree may be thousands of levels deep)
  std::vector<const Value*> todo{&root};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    switch (v->type()) {
      case Value::value_t::object:
        n += sizeof(Value::object_t) + kBlockBytes;
        for (const auto& [k, m] : v->get_ref<const Value::object_t&>()) {
          n += kEntryBytes<Value::object_t::value_type> + text(k);
          todo.push_back(&m);
        }
        break;
      case Value::value_t::array: {
        const auto& list = v->get_ref<const Value::array_t&>();
        n += sizeof(Value::array_t) + kBlockBytes + list.size() * sizeof(Value) + kBlockBytes;
        for (const Value& e : list) todo.push_back(&e);
        break;
      }
      case Value::value_t::string:
        n += sizeof(Value::string_t) + kBlockBytes + text(v->get_ref<const std::string&>());
        break;
      default:
        break;
    }
  }
  return n;
}

namespace {

using Path = std::span<const std::string_view>;
constexpr std::size_t kNone = std::string_view::npos;

// The array at a member path that a decode keeps, as a read that makes
// nothing finds it: where it starts in the text (kNone: none), and how many
// of the path's values were of their kind, the text's own first.
struct KeptList {
  std::size_t at = kNone;
  std::size_t found = 0;
};

// KeptList of path[level...] below the value under r, over what the text
// before it kept. A record's decode (`records`) takes a member whose key is
// the field's without regard to case, decodes a repeated one over the
// earlier, and clears the list for a null (a null record on the way leaves
// it, a value of another kind is a mismatch that leaves it too); a value's
// (a tree's) takes the exact key, and the last member of a key replaces the
// earlier one whatever it holds.
Status keptList(Reader& r, Path path, std::size_t level, bool records, KeptList& k) {
  const Kind kind = r.Peek();
  if (!records) k.found = level;
  if (level == path.size()) {
    if (kind == Kind::Array) {
      k.at = r.Offset();
      k.found = level + 1;
    } else if (!records || kind == Kind::Null) {
      k.at = kNone;
    }
    return r.Skip();
  }
  if (kind != Kind::Object) {
    if (!records) k.at = kNone;
    return r.Skip();
  }
  if (!records) {
    k.at = kNone;
    k.found = level + 1;
  }
  return r.ReadObject([&](std::string_view key) -> Status {
    if (records ? !FoldEqual(path[level], key) : key != path[level]) return {};
    return keptList(r, path, level + 1, records, k);
  });
}

// The read that makes nothing, inside the decode of the same text (whose
// budget has its times).
Status findKeptList(std::string_view text, Path path, bool records, KeptList& k) {
  return DecodeText(text, [&](Cursor& c) { return keptList(static_cast<Reader&>(c), path, 0, records, k); });
}

// The elements of the array at `at`, below the members of path[level...].
Status elementsAt(Reader& r, Path path, std::size_t level, std::size_t at, FunctionRef<Status(Value&)> each) {
  const Kind kind = r.Peek();
  if (level == path.size()) {
    if (kind != Kind::Array || r.Offset() != at) return r.Skip();
    detail::ListCount count;
    return r.ReadArray([&]() -> Status {
      count.One();
      GivenBack made;  // what the element made goes with it
      Value e;
      if (auto s = r.ReadAny(e); !s) return s;
      made.Made();
      return each(e);
    });
  }
  if (kind != Kind::Object) return r.Skip();
  return r.ReadObject([&](std::string_view key) -> Status {
    if (key != path[level]) return {};
    return elementsAt(r, path, level + 1, at, each);
  });
}

}  // namespace

Status DecodeText(std::string_view text, FunctionRef<Status(Cursor&)> fn, detail::ListTarget* target) {
  detail::DecodeBudget own;
  detail::DecodeBudget* const budget = tBudget ? tBudget : &own;
  // The texts decoded inside this one share its budget; the texts decoded
  // one after another in a scope each add their times.
  struct Running {
    detail::DecodeBudget* b;
    detail::DecodeBudget* outer;
    const void* reading;
    ~Running() {
      --b->depth;
      b->reading = reading;
      tBudget = outer;
    }
  } running{budget, tBudget, budget->reading};
  tBudget = budget;
  Reader r(text, budget);
  if (budget->depth++ == 0 && tMadeTexts == 0) {
    budget->limit += kDecodeTimes * text.size();
    budget->text += text.size();
    budget->reading = &r;
    budget->unread = [](const void* reader) { return static_cast<const Reader*>(reader)->Unread(); };
  }
  if (target) {
    // (a text that the first read cannot read keeps none: the decode then
    // fails with its own error)
    KeptList k;
    target->at = findKeptList(text, target->path, true, k) ? k.at : kNone;
    r.HandOn(target);
  }
  if (auto s = r.Start(); !s) return s;
  if (auto s = fn(r); !s) return s;
  return r.Finish();
}

Expected<std::size_t> EachElementAt(std::string_view text, Path path, FunctionRef<Status(Value&)> each) {
  KeptList k;
  Status s = DecodeText(text, [&](Cursor& c) -> Status {
    if (auto first = findKeptList(text, path, false, k); !first) return first;
    return elementsAt(static_cast<Reader&>(c), path, 0, k.at, each);
  });
  if (!s) return std::unexpected(s.error());
  return k.found;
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
  // Room for the text and some to spare, as AppendQuoted makes for a long
  // string: a long text copied into a buffer that doubles is held about
  // three times while it moves.
  if (const size_t need = out_.size() + json.size() + 2; need > out_.capacity()) out_.reserve(need + need / 8);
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

namespace {
// Marks the binary values that hold JSON text, apart from any other binary;
// and those that hold where a text is, lent to them.
constexpr std::uint64_t kRawSubtype = 0x4a;
constexpr std::uint64_t kRawRefSubtype = 0x4b;
}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "null";
}

Value RawValue(std::string_view json) {
  return Value::binary(Value::binary_t::container_type(json.begin(), json.end()), kRawSubtype);
}

Value RawRef(std::string_view json) {
  const char* at = json.data();
  const std::size_t size = json.size();
  Value::binary_t::container_type where(sizeof at + sizeof size);
  std::memcpy(where.data(), &at, sizeof at);
  std::memcpy(where.data() + sizeof at, &size, sizeof size);
  return Value::binary(std::move(where), kRawRefSubtype);
}

bool IsRaw(const Value& v) {
  return v.is_binary() && v.get_binary().has_subtype() &&
         (v.get_binary().subtype() == kRawSubtype || v.get_binary().subtype() == kRawRefSubtype);
}

std::string_view RawText(const Value& v) {
  if (!IsRaw(v)) return {};
  const auto& b = v.get_binary();
  if (b.subtype() == kRawSubtype) return {reinterpret_cast<const char*>(b.data()), b.size()};
  const char* at = nullptr;
  std::size_t size = 0;
  std::memcpy(&at, b.data(), sizeof at);
  std::memcpy(&size, b.data() + sizeof at, sizeof size);
  return {at, size};
}

std::size_t RawBytes(const Value& v) {
  if (v.is_array() || v.is_object()) {
    std::size_t n = 0;
    for (const auto& e : v) n += RawBytes(e);
    return n;
  }
  return RawText(v).size();
}

Expected<Value> ParseExact(std::string_view text) {
  Value v;
  if (auto s = detail::DecodeText(text, [&](Cursor& c) { return c.ReadAnyExact(v); }); !s)
    return std::unexpected(s.error());
  return v;
}

Expected<std::optional<Value>> RawMember(std::string_view object, std::string_view key) {
  std::optional<Value> found;
  if (object.empty()) return found;
  auto s = detail::DecodeText(object, [&](Cursor& c) {
    return c.ReadObject([&](std::string_view k) -> Status {
      if (k != key) return c.Skip();
      found.emplace();
      return c.ReadAnyExact(*found);
    });
  });
  if (!s) return std::unexpected(s.error());
  return found;
}

std::string DecodeStringToken(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  bool plain = true;
  for (; end < text.size() && text[end] != '"'; ++end) {
    if (text[end] == '\\') {
      plain = false;
      ++end;
    }
  }
  if (plain) return std::string(text.substr(at + 1, end - at - 1));
  std::string out;
  Reader r(text.substr(at, end + 1 - at));
  if (!r.ReadString(out)) out.clear();
  return out;
}

int CompareStringTokens(std::string_view text, std::size_t a, std::size_t b) {
  for (std::size_t i = a + 1, j = b + 1;; ++i, ++j) {
    const auto x = static_cast<unsigned char>(text[i]), y = static_cast<unsigned char>(text[j]);
    if (x == '\\' || y == '\\') return DecodeStringToken(text, a).compare(DecodeStringToken(text, b));
    if (x == '"') return y == '"' ? 0 : -1;
    if (y == '"') return 1;
    if (x != y) return x < y ? -1 : 1;
  }
}

namespace {

// Positions in a JSON text already found valid.
struct Scan {
  std::string_view t;

  std::size_t Space(std::size_t i) const {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
  }
  // Past the string token at i.
  std::size_t String(std::size_t i) const {
    for (++i; t[i] != '"'; ++i)
      if (t[i] == '\\') ++i;
    return i + 1;
  }
  // Past the value at i.
  std::size_t Value(std::size_t i) const {
    i = Space(i);
    if (t[i] == '"') return String(i);
    if (t[i] == '{' || t[i] == '[') {
      int depth = 0;
      for (;;) {
        const char c = t[i];
        if (c == '"') {
          i = String(i);
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return i + 1;
        }
        ++i;
      }
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' &&
           t[i] != '\r')
      ++i;
    return i;
  }
  // The value of the member whose key token is at i.
  std::size_t MemberValue(std::size_t i) const { return Space(Space(String(i)) + 1); }
};

// Deeper texts are not ordered here (none of the program's own is as deep).
constexpr int kMaxOrderedDepth = 512;

// Writes the value at i with the members of every object in byte order of
// their keys (a key given twice keeps its later value), and, in the object
// at the top, the members of `set` over its own (or under them, keepOwn).
Status WriteOrdered(const Scan& s, std::size_t i, Writer& w, const std::map<std::string, Value>* set, bool keepOwn,
                    bool doubles, int depth) {
  if (depth > kMaxOrderedDepth) return std::unexpected(Error::New("json: nested too deep to order"));
  i = s.Space(i);
  const char c = s.t[i];
  if (c == '[') {
    w.BeginArray();
    std::size_t j = s.Space(i + 1);
    while (s.t[j] != ']') {
      if (auto st = WriteOrdered(s, j, w, nullptr, false, doubles, depth + 1); !st) return st;
      j = s.Space(s.Value(j));
      if (s.t[j] == ',') j = s.Space(j + 1);
    }
    w.EndArray();
    return {};
  }
  if (c != '{') {
    const std::string_view token = s.t.substr(i, s.Value(i) - i);
    if (doubles && (c == '-' || (c >= '0' && c <= '9'))) {
      double d = 0;
      if (!Reader::NumberToDouble(token, d))
        return std::unexpected(Error::Format("json: the number {} is out of range", token));
      w.Double(d);
    } else {
      w.Raw(token);
    }
    return {};
  }
  // Where each member's key starts; counted first, so that a long object's
  // list is made once.
  std::size_t count = 0;
  for (std::size_t j = s.Space(i + 1); s.t[j] != '}';) {
    ++count;
    j = s.Space(s.Value(s.MemberValue(j)));
    if (s.t[j] == ',') j = s.Space(j + 1);
  }
  std::vector<std::uint32_t> keys;
  keys.reserve(count);
  for (std::size_t j = s.Space(i + 1); s.t[j] != '}';) {
    keys.push_back(static_cast<std::uint32_t>(j));
    j = s.Space(s.Value(s.MemberValue(j)));
    if (s.t[j] == ',') j = s.Space(j + 1);
  }
  bool ordered = true;
  for (std::size_t k = 1; ordered && k < keys.size(); ++k) ordered = CompareStringTokens(s.t, keys[k - 1], keys[k]) < 0;
  if (!ordered)
    std::sort(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int cmp = CompareStringTokens(s.t, a, b);
      return cmp < 0 || (cmp == 0 && a < b);
    });

  w.BeginObject();
  std::map<std::string, Value>::const_iterator next, last;
  if (set) next = set->begin(), last = set->end();
  auto writeSet = [&](const std::string* before) {
    for (; set && next != last && (!before || next->first < *before); ++next) {
      w.Key(next->first);
      w.Any(next->second);
    }
  };
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // Of a key given twice, the later member.
    if (k + 1 < keys.size() && CompareStringTokens(s.t, keys[k], keys[k + 1]) == 0) continue;
    const std::string key = DecodeStringToken(s.t, keys[k]);
    writeSet(&key);
    if (set && next != last && next->first == key) {
      const Value& mine = (next++)->second;
      if (!keepOwn) {
        w.Key(key);
        w.Any(mine);
        continue;
      }
    }
    w.Key(key);
    if (auto st = WriteOrdered(s, s.MemberValue(keys[k]), w, nullptr, false, doubles, depth + 1); !st) return st;
  }
  writeSet(nullptr);
  w.EndObject();
  return {};
}

}  // namespace

Expected<Kind> Validate(std::string_view text) {
  Kind kind = Kind::Null;
  if (auto st = detail::DecodeText(text,
                                   [&](Cursor& c) {
                                     kind = c.Peek();
                                     return c.Skip();
                                   });
      !st)
    return std::unexpected(st.error());
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error::New("json: the text is too long to order"));
  return kind;
}

Expected<std::string> Ordered(std::string_view text, bool numbersAsDoubles) {
  auto kind = Validate(text);
  if (!kind) return std::unexpected(kind.error());
  std::string out;
  out.reserve(text.size() + 16);
  Writer w(out);
  if (auto st = WriteOrdered(Scan{text}, 0, w, nullptr, false, numbersAsDoubles, 0); !st)
    return std::unexpected(st.error());
  if (!w.ok()) return std::unexpected(*w.error());
  return out;
}

Expected<std::string> SetMembers(std::string_view object, const std::map<std::string, Value>& set, bool keepOwn) {
  if (object.empty()) object = "{}";
  auto kind = Validate(object);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object) return std::unexpected(Error::New("json: the text is not an object"));
  std::string out;
  // Made once: a long text is otherwise held about three times while its copy doubles.
  std::size_t room = object.size() + 64;
  for (const auto& [k, v] : set) room += k.size() + RawBytes(v) + 16;
  out.reserve(room);
  Writer w(out);
  if (auto st = WriteOrdered(Scan{object}, 0, w, &set, keepOwn, false, 0); !st) return std::unexpected(st.error());
  if (!w.ok()) return std::unexpected(*w.error());
  return out;
}

Expected<std::string> TryMarshal(const Value& v, Form form) {
  std::string out;
  Writer w(out, false, form);
  w.Any(v);
  if (!w.ok()) return std::unexpected(*w.error());
  return out;
}

Expected<std::string> TryMarshalIndent(const Value& v, Form form) {
  std::string out;
  Writer w(out, true, form);
  w.Any(v);
  if (!w.ok()) return std::unexpected(*w.error());
  out.push_back('\n');
  return out;
}

std::string Marshal(const Value& v, Form form) {
  std::string out;
  Writer w(out, false, form);
  w.SetLenient();
  w.Any(v);
  return out;
}

std::string MarshalIndent(const Value& v, Form form) {
  std::string out;
  Writer w(out, true, form);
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
  static constexpr bool kCharges = false;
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
