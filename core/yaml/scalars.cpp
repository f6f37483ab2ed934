#include "core/yaml/scalars.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/base/strings.hpp"

namespace zrk::yaml::internal {

namespace {

void SkipBreak(std::string_view s, std::size_t& i) {
  i += s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

// The escape at s[i] (after its backslash), appended; i moves past it.
bool Unescape(std::string_view s, std::size_t& i, std::string& out) {
  auto hex = [&](std::size_t digits, std::uint32_t& cp) {
    if (s.size() - i < digits) return false;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + digits, cp, 16);
    if (ec != std::errc() || p != s.data() + i + digits) return false;
    i += digits;
    return true;
  };
  static constexpr std::string_view kFrom = "0abt\tnvfre \"/\\", kTo{"\0\a\b\t\t\n\v\f\r\x1b \"/\\", 14};
  static_assert(kFrom.size() == 14 && kTo.size() == 14);
  const char c = s[i++];
  if (auto at = kFrom.find(c); at != std::string_view::npos) {
    out.push_back(kTo[at]);
    return true;
  }
  std::uint32_t cp = 0;
  switch (c) {
    case 'N':
      cp = 0x85;
      break;
    case '_':
      cp = 0xA0;
      break;
    case 'L':
      cp = 0x2028;
      break;
    case 'P':
      cp = 0x2029;
      break;
    case 'x':
      if (!hex(2, cp)) return false;
      break;
    case 'u':
      if (!hex(4, cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {  // a pair, as JSON writes characters beyond the first plane
        std::uint32_t low = 0;
        if (s.substr(i, 2) != "\\u") return false;
        i += 2;
        if (!hex(4, low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      break;
    case 'U':
      if (!hex(8, cp)) return false;
      break;
    default:
      return false;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  AppendUTF8(out, static_cast<char32_t>(cp));
  return true;
}

}  // namespace

bool ReadFlow(std::string_view raw, Flow style, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  std::size_t i = 0, keep = 0;  // keep: the value up to its last character that is no literal blank
  auto blankLines = [&] {
    std::size_t lines = 0;
    for (;;) {
      while (i < raw.size() && IsBlank(raw[i])) ++i;
      if (i >= raw.size() || !IsBreak(raw[i])) return lines;
      SkipBreak(raw, i);
      ++lines;
    }
  };
  while (i < raw.size()) {
    const char c = raw[i];
    if (IsBlank(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (IsBreak(c)) {
      out.resize(keep);
      SkipBreak(raw, i);
      const std::size_t lines = blankLines();
      if (lines == 0)
        out.push_back(' ');
      else
        out.append(lines, '\n');
    } else if (style == Flow::Single && c == '\'') {
      if (i + 1 >= raw.size() || raw[i + 1] != '\'') return false;
      out.push_back('\'');
      i += 2;
    } else if (style == Flow::Double && c == '\\') {
      if (++i >= raw.size()) return false;
      if (IsBreak(raw[i])) {  // an escaped line break: no space, blank lines kept
        SkipBreak(raw, i);
        out.append(blankLines(), '\n');
      } else if (!Unescape(raw, i, out)) {
        return false;
      }
    } else {
      out.push_back(c);
      ++i;
    }
    keep = out.size();
  }
  return true;
}

bool ReadBlock(std::string_view raw, bool folded, char chomp, std::optional<std::size_t> indent, std::string& out) {
  // Walks the lines without keeping them: a long block costs its value only.
  struct Line {
    std::string_view text;
    bool broken = false;  // ends in a line break
    std::size_t next = 0;
  };
  auto lineAt = [&](std::size_t i) {
    Line l;
    const std::size_t from = i;
    while (i < raw.size() && !IsBreak(raw[i])) ++i;
    l.text = raw.substr(from, i - from);
    l.broken = i < raw.size();
    if (l.broken) SkipBreak(raw, i);
    l.next = i;
    return l;
  };
  auto spaces = [](std::string_view t) { return std::min(t.find_first_not_of(' '), t.size()); };
  if (!indent) {
    std::size_t leadingMax = 0;
    for (std::size_t i = 0; i < raw.size();) {
      const Line l = lineAt(i);
      if (spaces(l.text) < l.text.size()) {
        indent = spaces(l.text);
        break;
      }
      leadingMax = std::max(leadingMax, l.text.size());
      i = l.next;
    }
    if (indent && leadingMax > *indent) return false;  // a leading blank line indented past the text
    if (!indent) indent = leadingMax;
  }
  // A line with text past the indentation, or an empty one (none).
  auto textOf = [&](const Line& l, std::optional<std::string_view>& t) {
    t.reset();
    if (l.text.size() <= *indent) return spaces(l.text) == l.text.size();  // else less indented: not the scalar's
    if (spaces(l.text) < *indent) return false;
    t = l.text.substr(*indent);
    return true;
  };
  std::optional<std::size_t> last;  // where the last line with text starts
  std::optional<std::string_view> t;
  std::size_t texts = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const Line l = lineAt(i);
    if (!textOf(l, t)) return false;
    if (t) last = i, ++texts;
    i = l.next;
  }
  out.clear();
  out.reserve(raw.size() + 1 - std::min(raw.size(), texts * *indent));  // each text line loses its indentation
  std::size_t pending = 0;                                              // empty lines since the last text
  bool started = false, prevNormal = false;
  std::size_t i = 0;
  Line l;
  for (; last && i <= *last; i = l.next) {
    l = lineAt(i);
    textOf(l, t);
    if (!t) {
      ++pending;
      continue;
    }
    const bool normal = !IsBlank((*t)[0]);  // folded only between lines that start with no blank
    if (!started)
      out.append(pending, '\n');
    else if (folded && prevNormal && normal && pending == 0)
      out.push_back(' ');
    else
      out.append(folded && prevNormal && normal ? pending : pending + 1, '\n');
    out.append(*t);
    started = true;
    prevNormal = normal;
    pending = 0;
  }
  if (chomp == '-') return true;
  // The end of the text ends the last line as a break would.
  if (last) out.push_back('\n');
  if (chomp == '+')
    for (i = last ? l.next : 0; i < raw.size();) {
      const Line tail = lineAt(i);
      out.append(tail.broken, '\n');
      i = tail.next;
    }
  return true;
}

}  // namespace zrk::yaml::internal
