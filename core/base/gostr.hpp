#pragma once
// Text forms that the program's messages share with their original
// formatting rules: quoted strings (%q), lists (%v), fixed-point numbers
// (%.Nf) and durations (%v of a duration); and the Unicode case mapping of
// names typed by users.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zrk::gostr {

// Returned by DecodeRune for a byte that does not start a valid sequence.
inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t rune;
  std::size_t width;  // bytes consumed, at least 1 for non-empty input
};

// Decodes the first rune of `s`. Invalid or truncated sequences, overlong
// forms, surrogates and values above U+10FFFF give {kRuneError, 1}; an empty
// input gives {kRuneError, 0}.
Rune DecodeRune(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// The double-quoted form of `s`: `"` and `\` escaped, \a \b \f \n \r \t \v,
// \xNN for control bytes and invalid UTF-8 bytes, \uNNNN / \UNNNNNNNN for
// other non-printable runes; printable runes are kept as they are.
std::string Quote(std::string_view s);

// "[a b c]"; "[]" when empty. Elements are written as they are.
std::string List(const std::vector<std::string>& items);

// Fixed-point with `precision` digits after the point, rounding the exact
// binary value half to even; NaN, +Inf and -Inf as "NaN", "+Inf", "-Inf".
std::string Fixed(double v, int precision);
// Fixed(v, 0): 2.5 -> "2", 3.5 -> "4", -0.5 -> "-0".
std::string RoundHalfEven0(double v);

// "1h2m3.5s", "1.5ms", "250µs", "7ns", "0s".
std::string Duration(std::chrono::nanoseconds d);

// Equal under simple Unicode case folding, rune by rune ("AWS" and "aws",
// "K" and the Kelvin sign, "Ǆ" and "ǆ"). Bytes that are not valid UTF-8
// count as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

// Simple Unicode case mapping rune by rune; bytes that are not valid UTF-8
// come out as U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

}  // namespace zrk::gostr
