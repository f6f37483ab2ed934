// The marking of the request's secrets in a server's text (Redact): every
// secret is looked for in one pass over the text, both as its bytes stand
// and as a reader decodes them, whatever escapes an echo holds, and each run
// found is written over as kSecretMark in place.
//
// The secrets make one automaton (Aho–Corasick over classes of bytes), fed
// twice: with the text's bytes and with the bytes its escapes stand for
// (JSON, percent and HTML escapes, in any mix). A ring keeps the text's
// place of the last decoded bytes, so that a match found in the decoded
// stream marks the whole run of the text it came from. The two streams are
// one wherever the text has held no escape for a secret's length, and then
// only one is fed.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/corvaneerr/marks.hpp"

namespace zrk::corvaneerr {

namespace {

// ---- the text as a reader decodes it ------------------------------------

constexpr std::array<bool, 256> kEscapeStarts = [] {
  std::array<bool, 256> is{};
  is['\\'] = is['%'] = is['&'] = true;
  return is;
}();

int hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// The value of the `n` hex digits at `at`, or -1.
long hexAt(std::string_view t, std::size_t at, std::size_t n) {
  if (at + n > t.size()) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const int d = hexDigit(t[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One escape of a text and the bytes it stands for; a byte that starts no
// escape stands for itself.
struct Escape {
  std::size_t len;  // its bytes in the text
  unsigned n;       // the bytes it stands for, in out
  char out[4];
};

Escape oneByte(std::size_t len, char c) { return Escape{len, 1, {c}}; }

// The escape of `len` bytes that stands for code point `cp`, in UTF-8.
Escape codePoint(std::size_t len, char32_t cp) {
  Escape e{len, 0, {}};
  auto put = [&](char32_t v) { e.out[e.n++] = static_cast<char>(v); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return e;
}

// What a reader takes for a code point that it cannot decode.
constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(long cp) { return cp >= 0xD800 && cp < 0xE000; }

Escape jsonEscape(std::string_view t, std::size_t at) {
  if (at + 1 >= t.size()) return oneByte(1, t[at]);
  switch (const char e = t[at + 1]) {
    case '"':
    case '\\':
    case '/':
      return oneByte(2, e);
    case 'b':
      return oneByte(2, '\b');
    case 'f':
      return oneByte(2, '\f');
    case 'n':
      return oneByte(2, '\n');
    case 'r':
      return oneByte(2, '\r');
    case 't':
      return oneByte(2, '\t');
    case 'u': {
      const long cp = hexAt(t, at + 2, 4);
      if (cp < 0) break;
      if (cp >= 0xD800 && cp < 0xDC00 && t.substr(at + 6, 2) == "\\u") {
        // a high surrogate and an escaped low one make one code point
        const long lo = hexAt(t, at + 8, 4);
        if (lo >= 0xDC00 && lo < 0xE000)
          return codePoint(12, static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00)));
      }
      return codePoint(6, isSurrogate(cp) ? kReplacement : static_cast<char32_t>(cp));
    }
    default:
      break;
  }
  return oneByte(1, '\\');
}

Escape percentEscape(std::string_view t, std::size_t at) {
  const long v = hexAt(t, at + 1, 2);
  return v < 0 ? oneByte(1, '%') : oneByte(3, static_cast<char>(v));
}

struct Named {
  std::string_view name;
  char c;
};
// Every reference HTML names for an ASCII character, in byte order.
// ("&tilde;" is U+02DC to HTML, yet encoders write it for "~", and no token
// holds U+02DC.)
constexpr Named kNamed[] = {
    {"AMP", '&'},      {"DiacriticalGrave", '`'},
    {"GT", '>'},       {"Hat", '^'},
    {"LT", '<'},       {"NewLine", '\n'},
    {"QUOT", '"'},     {"Tab", '\t'},
    {"UnderBar", '_'}, {"VerticalLine", '|'},
    {"amp", '&'},      {"apos", '\''},
    {"ast", '*'},      {"bsol", '\\'},
    {"colon", ':'},    {"comma", ','},
    {"commat", '@'},   {"dollar", '$'},
    {"equals", '='},   {"excl", '!'},
    {"grave", '`'},    {"gt", '>'},
    {"lbrace", '{'},   {"lbrack", '['},
    {"lcub", '{'},     {"lowbar", '_'},
    {"lpar", '('},     {"lsqb", '['},
    {"lt", '<'},       {"midast", '*'},
    {"num", '#'},      {"percnt", '%'},
    {"period", '.'},   {"plus", '+'},
    {"quest", '?'},    {"quot", '"'},
    {"rbrace", '}'},   {"rbrack", ']'},
    {"rcub", '}'},     {"rpar", ')'},
    {"rsqb", ']'},     {"semi", ';'},
    {"sol", '/'},      {"tilde", '~'},
    {"verbar", '|'},   {"vert", '|'},
};
static_assert(std::ranges::is_sorted(kNamed, {}, &Named::name));
constexpr std::size_t kLongestName =
    std::ranges::max(kNamed, {}, [](const Named& n) { return n.name.size(); }).name.size();
// The references a browser decodes without their ";" too.
constexpr Named kLegacy[] = {{"quot", '"'}, {"QUOT", '"'}, {"amp", '&'}, {"AMP", '&'},
                             {"lt", '<'},   {"LT", '<'},   {"gt", '>'},  {"GT", '>'}};
// The most digits of a numeric reference, leading zeros counted.
constexpr std::size_t kMaxRefDigits = 12;

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Escape htmlReference(std::string_view t, std::size_t at) {
  std::size_t i = at + 1;
  if (i < t.size() && t[i] == '#') {
    ++i;
    const bool hex = i < t.size() && (t[i] == 'x' || t[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    char32_t cp = 0;
    for (; i < t.size() && i - digits < kMaxRefDigits; ++i) {
      const int d = hex ? hexDigit(t[i]) : (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1);
      if (d < 0) break;
      cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
    }
    const bool more = i < t.size() && (hex ? hexDigit(t[i]) >= 0 : t[i] >= '0' && t[i] <= '9');
    if (i == digits || more) return oneByte(1, '&');
    if (i < t.size() && t[i] == ';') ++i;
    return codePoint(i - at, cp == 0 || cp > 0x10FFFF || isSurrogate(cp) ? kReplacement : cp);
  }
  while (i < t.size() && i - at <= kLongestName && isAlnum(t[i])) ++i;
  const std::string_view name = t.substr(at + 1, i - at - 1);
  if (i < t.size() && t[i] == ';') {
    const auto* n = std::ranges::lower_bound(kNamed, name, {}, &Named::name);
    if (n != std::end(kNamed) && n->name == name) return oneByte(name.size() + 2, n->c);
  }
  for (const Named& l : kLegacy)
    if (name.starts_with(l.name)) return oneByte(l.name.size() + 1, l.c);
  return oneByte(1, '&');
}

// The escape at `at`, or the byte there.
Escape escapeAt(std::string_view t, std::size_t at) {
  switch (t[at]) {
    case '\\':
      return jsonEscape(t, at);
    case '%':
      return percentEscape(t, at);
    case '&':
      return htmlReference(t, at);
    default:
      return oneByte(1, t[at]);
  }
}

// ---- the automaton ----------------------------------------------------

// The bytes of the secrets each a class of their own, every other byte
// class 0; a space and a "+" are one, as a form's reader takes them.
struct Classes {
  std::array<std::uint16_t, 256> of{};
  unsigned count = 1;
};

Classes classesOf(std::span<const std::string_view> patterns) {
  std::array<bool, 256> used{};
  for (std::string_view p : patterns)
    for (char c : p) used[static_cast<unsigned char>(c)] = true;
  used[' '] = used['+'] = used[' '] || used['+'];
  Classes cls;
  for (unsigned b = 0; b < 256; ++b)
    if (used[b] && b != ' ') cls.of[b] = static_cast<std::uint16_t>(cls.count++);
  cls.of[' '] = cls.of['+'];
  return cls;
}

// The trie of the secrets with its failure links, states numbered breadth
// first, so that the children of a state are a run of ids.
struct Trie {
  std::vector<std::uint32_t> first;  // children of s: ids [first[s], first[s + 1])
  std::vector<std::uint16_t> label;  // the class that leads to a state
  std::vector<std::uint32_t> fail, depth;
  std::vector<std::uint32_t> out;  // length of the longest secret that ends the state's text, or 0

  std::size_t size() const { return label.size(); }
  // The child of s by class c, or 0.
  std::uint32_t child(std::uint32_t s, std::uint16_t c) const {
    const auto* b = label.data() + first[s];
    const auto* e = label.data() + first[s + 1];
    const auto* at = std::lower_bound(b, e, c);
    return at != e && *at == c ? static_cast<std::uint32_t>(at - label.data()) : 0;
  }
};

Trie trieOf(std::span<const std::string_view> patterns, const Classes& cls) {
  std::vector<std::basic_string<std::uint16_t>> words;
  for (std::string_view p : patterns) {
    std::basic_string<std::uint16_t> w;
    for (char c : p) w += cls.of[static_cast<unsigned char>(c)];
    words.push_back(std::move(w));
  }
  std::ranges::sort(words);
  // Built in sorted order: each word leaves the path of the one before at
  // their common start, so the children of a state come in class order.
  std::vector<std::uint32_t> parent{0};
  std::vector<std::uint16_t> label{0};
  std::vector<bool> terminal{false};
  std::vector<std::uint32_t> path{0};
  const std::basic_string<std::uint16_t>* prev = nullptr;
  for (const auto& w : words) {
    std::size_t common = 0;
    if (prev) common = static_cast<std::size_t>(std::ranges::mismatch(w, *prev).in1 - w.begin());
    path.resize(common + 1);
    for (std::size_t k = common; k < w.size(); ++k) {
      parent.push_back(path.back());
      label.push_back(w[k]);
      terminal.push_back(false);
      path.push_back(static_cast<std::uint32_t>(parent.size() - 1));
    }
    terminal[path.back()] = true;
    prev = &w;
  }
  // Children by parent, then renumbered breadth first.
  const std::size_t n = parent.size();
  std::vector<std::uint32_t> kidsAt(n + 1, 0), kids(n);
  for (std::size_t v = 1; v < n; ++v) ++kidsAt[parent[v] + 1];
  for (std::size_t s = 0; s < n; ++s) kidsAt[s + 1] += kidsAt[s];
  {
    std::vector<std::uint32_t> fill(kidsAt.begin(), kidsAt.end() - 1);
    for (std::size_t v = 1; v < n; ++v) kids[fill[parent[v]]++] = static_cast<std::uint32_t>(v);
  }
  std::vector<std::uint32_t> order{0};
  order.reserve(n);
  Trie t;
  t.first.assign(n + 1, 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t old = order[k];
    t.first[k] = static_cast<std::uint32_t>(order.size());
    for (std::uint32_t j = kidsAt[old]; j < kidsAt[old + 1]; ++j) order.push_back(kids[j]);
  }
  t.first[n] = static_cast<std::uint32_t>(n);
  t.label.resize(n);
  t.fail.assign(n, 0);
  t.depth.assign(n, 0);
  t.out.assign(n, 0);
  for (std::size_t k = 0; k < n; ++k) t.label[k] = label[order[k]];
  for (std::uint32_t s = 0; s < n; ++s) {
    for (std::uint32_t v = t.first[s]; v < t.first[s + 1]; ++v) {
      t.depth[v] = t.depth[s] + 1;
      std::uint32_t f = 0;
      if (s != 0) {
        for (std::uint32_t g = t.fail[s];; g = t.fail[g]) {
          if ((f = t.child(g, t.label[v]))) break;
          if (g == 0) break;
        }
      }
      t.fail[v] = f;
      t.out[v] = terminal[order[v]] ? t.depth[v] : t.out[f];
    }
  }
  return t;
}

// The automaton with a table of next states: one look-up a byte, into the
// column of the byte's class (its address known before the state is, so
// that a step waits on one load). A view of the tables, passed by value: the
// pass keeps it in registers.
struct Dense {
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 22;  // 16 MiB
  static bool Fits(const Trie& t, const Classes& cls) { return t.size() * cls.count <= kMaxEntries; }
  // The next state of s by class c at [c * states + s].
  static std::vector<std::uint32_t> Table(const Trie& t, const Classes& cls) {
    const std::size_t n = t.size();
    std::vector<std::uint32_t> next(n * cls.count);
    for (std::uint32_t s = 0; s < n; ++s) {
      if (s != 0)
        for (std::size_t c = 0; c < cls.count; ++c) next[c * n + s] = next[c * n + t.fail[s]];
      for (std::uint32_t v = t.first[s]; v < t.first[s + 1]; ++v) next[t.label[v] * n + s] = v;
    }
    return next;
  }

  const std::uint32_t* const* column;  // by byte
  const std::uint32_t* out;
  const std::uint32_t* depth;
  [[gnu::always_inline]] std::uint32_t Next(std::uint32_t s, unsigned char b) const { return column[b][s]; }
  [[gnu::always_inline]] std::uint32_t Out(std::uint32_t s) const { return out[s]; }
  std::uint32_t Depth(std::uint32_t s) const { return depth[s]; }
};

// The same from the trie itself, for secrets whose table would not fit:
// each step follows failure links, a few a byte on the average.
struct Sparse {
  // The children of the root by class.
  static std::vector<std::uint32_t> Root(const Trie& t, const Classes& cls) {
    std::vector<std::uint32_t> root(cls.count, 0);
    for (std::uint32_t v = t.first[0]; v < t.first[1]; ++v) root[t.label[v]] = v;
    return root;
  }

  const Trie* t;
  const std::uint32_t* root;
  const std::uint16_t* of;  // the class of each byte
  std::uint32_t Next(std::uint32_t s, unsigned char b) const {
    const std::uint16_t c = of[b];
    for (;; s = t->fail[s]) {
      if (s == 0) return root[c];
      if (const std::uint32_t v = t->child(s, c)) return v;
    }
  }
  std::uint32_t Out(std::uint32_t s) const { return t->out[s]; }
  std::uint32_t Depth(std::uint32_t s) const { return t->depth[s]; }
};

// ---- the text written over itself -----------------------------------------

// Writes the text over itself from the front, each run found as one
// kSecretMark: no run is shorter than kMinSecretBytes, so the writing never
// passes the reading.
class Writer {
 public:
  explicit Writer(std::string& text) : t_(text) {}

  // The run [b, e) holds a secret; runs that overlap make one mark. Runs
  // come in the order of their ends, none before the last Settle point.
  void Add(std::size_t b, std::size_t e) {
    while (!runs_.empty() && runs_.back().e > b) {
      b = std::min(b, runs_.back().b);
      runs_.pop_back();
    }
    runs_.push_back({b, e});
  }
  // Writes out what lies before `safe`, where no run found later starts.
  void Settle(std::size_t safe) {
    std::size_t k = 0;
    for (; k < runs_.size() && runs_[k].e <= safe; ++k) mark(runs_[k]);
    copyTo(k < runs_.size() ? std::min(safe, runs_[k].b) : safe);
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // Ends the text at `safe`: what lies after it may be part of a secret.
  void Cut(std::size_t safe) {
    Settle(safe);
    if (!runs_.empty() && runs_.front().b < safe) mark(runs_.front());
    t_.resize(w_);
  }
  void Finish() { Cut(t_.size()); }

 private:
  struct Run {
    std::size_t b, e;
  };
  void copyTo(std::size_t to) {
    if (to <= c_) return;
    if (w_ != c_) std::memmove(t_.data() + w_, t_.data() + c_, to - c_);
    w_ += to - c_;
    c_ = to;
  }
  void mark(const Run& r) {
    copyTo(r.b);
    std::memcpy(t_.data() + w_, kSecretMark.data(), kSecretMark.size());
    w_ += kSecretMark.size();
    c_ = r.e;
  }

  std::string& t_;
  std::size_t w_ = 0, c_ = 0;  // written up to w_, read up to c_
  std::vector<Run> runs_;      // found, not yet written
};

// How often the pass looks at its context.
constexpr std::size_t kCheckBytes = 64 << 10;

// Feeds the bytes of t from r up to `limit` or the first escape to the
// automaton from `state`, the text's and the decoded stream being one;
// where it stops. (A function of its own, whose few locals stay in
// registers.)
template <class A>
[[gnu::noinline]] std::size_t oneStream(const A a, const char* t, std::size_t r, std::size_t limit,
                                        std::uint32_t& state, Writer& out) {
  std::uint32_t s = state;
  for (; r < limit; ++r) {
    const auto c = static_cast<unsigned char>(t[r]);
    if (kEscapeStarts[c]) break;
    s = a.Next(s, c);
    if (const std::size_t m = a.Out(s)) out.Add(r + 1 - m, r + 1);
  }
  state = s;
  return r;
}

template <class A>
Status markAll(const Context& ctx, std::string& text, const A a, std::size_t longest) {
  // Per position in the ring, while the streams are apart: the text's place
  // of each of the last decoded bytes, and how far back the escape that
  // holds each of the last text bytes starts (a match in the text's bytes
  // marks whole escapes too).
  const std::size_t ringSize = std::bit_ceil(longest + 1), mask = ringSize - 1;
  std::vector<std::size_t> fromRing(ringSize);
  std::vector<std::uint8_t> backRing(ringSize);
  // (plain pointers and locals: the loop keeps them in registers, and runs
  // as fast in a build without optimisation)
  std::size_t* const from = fromRing.data();
  std::uint8_t* const back = backRing.data();
  const bool* const escapes = kEscapeStarts.data();
  const char* const t = text.data();  // never moved: the writer writes over it
  const std::size_t n = text.size();
  Writer out(text);
  std::uint32_t decoded = 0, raw = 0;  // the states of the two streams
  std::size_t i = 0;                   // decoded bytes so far
  std::size_t apart = 0;               // text bytes to feed to both streams before they are one again
  // The first place where a match found later may start.
  auto safe = [&a, from, back, mask](std::uint32_t decoded, std::uint32_t raw, std::size_t i, std::size_t apart,
                                     std::size_t r) {
    const std::size_t d = a.Depth(decoded);
    if (!apart) return r - d;
    const std::size_t byDecoded = d ? from[(i - d) & mask] : r;
    const std::size_t start = r - a.Depth(raw);
    return std::min(byDecoded, start < r ? start - back[start & mask] : r);
  };
  std::size_t r = 0, check = kCheckBytes;
  while (r < n) {
    const std::size_t limit = std::min(n, check);
    if (!apart) {
      // One stream: the last secret's length of bytes held no escape, and
      // the decoded bytes are the text's.
      const std::size_t first = r;
      r = oneStream(a, t, r, limit, decoded, out);
      i += r - first;
      if (r < limit) {
        // An escape parts them: the ring takes the places of the bytes before it.
        for (std::size_t j = 1; j <= std::min(longest, i); ++j) {
          from[(i - j) & mask] = r - j;
          back[(r - j) & mask] = 0;
        }
        raw = decoded;
      }
    }
    // Two streams, an escape or a byte at a time, until they are one again.
    while (r < limit && (apart || escapes[static_cast<unsigned char>(t[r])])) {
      const auto c = static_cast<unsigned char>(t[r]);
      if (!escapes[c]) {
        decoded = a.Next(decoded, c);
        raw = a.Next(raw, c);
        from[i++ & mask] = r;
        back[r & mask] = 0;
        --apart;
        if (const std::size_t m = a.Out(raw)) {
          const std::size_t b = r + 1 - m;
          out.Add(b - back[b & mask], r + 1);
        }
        if (const std::size_t m = a.Out(decoded)) out.Add(from[(i - m) & mask], r + 1);
        ++r;
        continue;
      }
      const Escape e = escapeAt(text, r);
      const std::size_t end = r + e.len;
      apart = longest;
      for (std::size_t j = r; j < end; ++j) {
        back[j & mask] = static_cast<std::uint8_t>(j - r);
        raw = a.Next(raw, static_cast<unsigned char>(t[j]));
        if (const std::size_t m = a.Out(raw)) {
          const std::size_t b = j + 1 - m;
          out.Add(b - back[b & mask], end);
        }
      }
      for (unsigned j = 0; j < e.n; ++j) {
        decoded = a.Next(decoded, static_cast<unsigned char>(e.out[j]));
        from[i++ & mask] = r;
        if (const std::size_t m = a.Out(decoded)) out.Add(from[(i - m) & mask], end);
      }
      r = end;
    }
    if (r >= check) {
      check = r + kCheckBytes;
      if (auto ended = ctx.Err()) {
        out.Cut(safe(decoded, raw, i, apart, r));
        return Fail(*ended);
      }
      out.Settle(safe(decoded, raw, i, apart, r));
    }
  }
  out.Finish();
  return {};
}

}  // namespace

std::string detail::Decoded(std::string_view text) {
  std::string out;
  for (std::size_t r = 0; r < text.size();) {
    const Escape e = escapeAt(text, r);
    out.append(e.out, e.n);
    r += e.len;
  }
  return out;
}

Status Redact(const Context& ctx, std::string& text, std::span<const std::string_view> secrets) {
  // Each secret as it stands, and as a reader decodes it where it holds
  // escapes of its own: an echo that escapes some of its bytes and not the
  // others decodes to that.
  std::vector<std::string> decoded;
  decoded.reserve(secrets.size());
  std::vector<std::string_view> patterns;
  auto add = [&](std::string_view p) {
    if (p.size() >= kMinSecretBytes && std::ranges::find(patterns, p) == patterns.end()) patterns.push_back(p);
  };
  for (std::string_view s : secrets) {
    if (s.size() < kMinSecretBytes) continue;
    add(s);
    add(decoded.emplace_back(detail::Decoded(s)));
  }
  if (patterns.empty()) return {};
  if (auto ended = ctx.Err()) {
    text.clear();  // nothing of it is marked yet
    return Fail(*ended);
  }
  const std::size_t longest = std::ranges::max(patterns, {}, &std::string_view::size).size();
  const Classes cls = classesOf(patterns);
  const Trie trie = trieOf(patterns, cls);
  if (Dense::Fits(trie, cls)) {
    const std::vector<std::uint32_t> next = Dense::Table(trie, cls);
    std::array<const std::uint32_t*, 256> column;
    for (unsigned b = 0; b < 256; ++b) column[b] = next.data() + cls.of[b] * trie.size();
    return markAll(ctx, text, Dense{column.data(), trie.out.data(), trie.depth.data()}, longest);
  }
  const std::vector<std::uint32_t> root = Sparse::Root(trie, cls);
  return markAll(ctx, text, Sparse{&trie, root.data(), cls.of.data()}, longest);
}

void Redact(std::string& text, std::span<const std::string_view> secrets) {
  (void)Redact(Context::Background(), text, secrets);  // the background never ends
}

}  // namespace zrk::corvaneerr
