#pragma once
// ASCII character classes for the checks of names, paths and sizes. The
// checks are written out with them rather than with <regex>, whose matcher
// recurses once per character and overflows the stack on a long value. A
// byte outside ASCII belongs to none of them.

#include <cstddef>
#include <string_view>

namespace zrk::microcloud::chars {

constexpr bool Digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool Lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool Alpha(char c) { return Lower(c) || (c >= 'A' && c <= 'Z'); }
constexpr bool Alnum(char c) { return Alpha(c) || Digit(c); }
// [A-Za-z_] and [A-Za-z0-9_]: the first and the other characters of a name.
constexpr bool NameStart(char c) { return Alpha(c) || c == '_'; }
constexpr bool Name(char c) { return Alnum(c) || c == '_'; }
// White space as the "C" locale has it.
constexpr bool Space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// [0-9A-Fa-f]
constexpr bool Hex(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The ASCII that udev and device-mapper keep of a name when they make a
// device's file (/dev/disk/by-*, /dev/mapper): letters, digits and
// "#+-.:=@_". Other ASCII, and any byte of no valid UTF-8, they write as an
// escape \xHH; valid UTF-8 they keep.
constexpr bool DeviceName(char c) {
  return Alnum(c) || c == '#' || c == '+' || c == '-' || c == '.' || c == ':' || c == '=' || c == '@' || c == '_';
}

// Whether every character of `s` is of the class.
template <class Class>
constexpr bool All(std::string_view s, Class in) {
  for (char c : s)
    if (!in(c)) return false;
  return true;
}

// The length of the run of the class that starts at `from`.
template <class Class>
constexpr std::size_t Run(std::string_view s, std::size_t from, Class in) {
  std::size_t end = from;
  while (end < s.size() && in(s[end])) ++end;
  return end - from;
}

}  // namespace zrk::microcloud::chars
