#pragma once
// The text as the reader sees it before the YAML library does: its lines,
// counted as YAML ends them, and what YAML allows in no stream.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::yaml::internal {

// A syntax error: its text is "yaml: " and the detail (SyntaxError).
std::unexpected<Error> SyntaxFail(std::string detail);

// Whether a line ends at s[i], as YAML ends them: a line feed, a carriage
// return alone, or the line feed of a pair (as the YAML library counts).
bool LineEndsAt(std::string_view s, std::size_t i);
// The line (from 1) of a place in the text.
int LineAt(std::string_view s, std::size_t at);

// LineAt for places that mostly follow each other: it walks on from the
// last one, either way. The YAML library's own line count is not used: after
// %YAML 1.1 it also ends lines at NEL, LS and PS, which this reader reads as
// characters.
class LineCounter {
 public:
  explicit LineCounter(std::string_view s) : s_(s) {}
  int At(std::size_t at);

 private:
  std::string_view s_;
  std::size_t at_ = 0;
  int line_ = 1;
};

// The version a %YAML directive on the line that starts at `at` gives, as
// written ("1.2"); none for another line.
std::optional<std::string_view> DirectiveVersion(std::string_view s, std::size_t at);
// Whether s[i] is a blank or a line break, or i the text's end.
bool BlankOrEnd(std::string_view s, std::size_t i);

// What YAML allows in no stream is refused here, before the YAML library
// reads the text (which stops at a NUL as at the end, or reads past it):
// another encoding than UTF-8, bytes that are not UTF-8, C0 control
// characters but tab, line feed and carriage return. Gives where the
// characters stand that YAML allows raw only inside quoted scalars (DEL,
// C1 but NEL, a byte-order mark where no document starts, U+FFFE and
// U+FFFF), and where the byte-order marks past the text's start stand that
// start a document.
struct Checked {
  std::vector<std::size_t> quotedOnly, documentMarks;
};
Expected<Checked> CheckText(std::string_view s);

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text without the byte-order marks that start its documents past its
// start (Checked), as the YAML library is given it.
std::string WithoutMarks(std::string_view s, const std::vector<std::size_t>& marks);

}  // namespace zrk::yaml::internal
