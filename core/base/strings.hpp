#pragma once
// The text helpers every layer shares: trimming, ASCII lower-casing, UTF-8
// encoding, YAML double-quoted scalars, single-quoted shell words and text
// made safe for a terminal. UTF-8 decoding and the Unicode case mapping
// (gostr::ToLower) are in gostr.

#include <cstddef>
#include <string>
#include <string_view>

namespace zrk {

// `s` without the ASCII white space (" \t\n\v\f\r") around it; every other
// byte stays, non-ASCII spaces and invalid UTF-8 included.
std::string_view TrimSpace(std::string_view s);

// Unicode white space: the ASCII six, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsUnicodeSpace(char32_t r);

// `s` without the Unicode white space around it; invalid UTF-8 is not white
// space.
std::string_view TrimUnicodeSpace(std::string_view s);

// `s` with A-Z turned into a-z; every other byte as it is.
std::string LowerASCII(std::string_view s);

// Appends the UTF-8 form of `r`; a surrogate or a value above U+10FFFF,
// which UTF-8 cannot hold, is written as U+FFFD.
void AppendUTF8(std::string& out, char32_t r);

// `s` as a YAML double-quoted scalar, byte by byte: quote and backslash
// escaped, newline, tab and carriage return as \n \t \r, other ASCII control
// bytes (and DEL) as lower-case \xNN; every other byte as it is, so UTF-8,
// valid or not, passes through. The site documents and node files use it.
std::string YAMLQuote(std::string_view s);

// `s` as a YAML double-quoted scalar that keeps only what YAML counts as
// printable, character by character: quote and backslash escaped, NUL, tab,
// newline and carriage return as \0 \t \n \r, every other non-printable
// character (NEL, LS, PS and the BOM included) as upper-case \xNN, \uNNNN or
// \UNNNNNNNN; invalid UTF-8 bytes become U+FFFD. The kubeconfig uses it.
std::string YAMLQuotePrintable(std::string_view s);

// `s` as one single-quoted POSIX shell word that stands for exactly the
// text, whatever it holds: each ' becomes '\'' ("it's" -> 'it'\''s', "" -> '').
// The node scripts, the node files and the commands sent to site hosts use it.
std::string ShellQuote(std::string_view s);

// The length of the printable ASCII (0x20-0x7e) that `s` starts with, found
// several bytes at a time: the usual text of a table cell or a message.
std::size_t PrintableASCIIPrefix(std::string_view s);

// Text made safe for a terminal: control characters other than the line
// break (C0, DEL, C1), the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069), the line and paragraph separators (U+2028,
// U+2029) and every byte that is not part of valid UTF-8 as visible escapes
// ("\x1b", "\t", "\u009b", "\u202e", "\xff"), so server text cannot move the
// cursor, reorder what follows it or break the columns of a table. Other
// text, valid non-ASCII included, stays as it is: the marks (U+200E, U+200F,
// U+061C) among it, which only set the direction of the characters beside
// them and stand in ordinary right-to-left text (dates, numbers, names).
std::string ShowControls(std::string_view s);
// Whether `r` rearranges the text a terminal shows around it: the
// embeddings, overrides and isolates reorder whole runs after them (a name
// that reads backwards, a link that hides its end), and the line and
// paragraph separators show as a break, a blank or nothing.
bool RearrangesText(char32_t r);
// The same, appended to out.
void AppendShown(std::string& out, std::string_view s);

}  // namespace zrk
