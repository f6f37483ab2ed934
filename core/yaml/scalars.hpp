#pragma once
// Scalars read from the input: the YAML library tells where each scalar
// stands and how it is written; its value is read here from those bytes of
// the input, so that no byte the library might make up (it has misread
// block scalars, and read past their ends) reaches a value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zrk::yaml::internal {

inline bool IsBreak(char c) { return c == '\n' || c == '\r'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

enum class Flow { Plain, Single, Double };

// A flow scalar (plain, or quoted without its quotes): lines folded (a line
// break between two lines is a space, each blank line a line feed; blanks
// around breaks dropped), quotes doubled and escapes read. False for what
// such a scalar cannot hold.
bool ReadFlow(std::string_view raw, Flow style, std::string& out);

// A block scalar's content lines (from the line after its header to its
// end, blank lines after it included) read with its content indentation
// (none: found from its first line that is not blank), its chomping
// indicator ('-', '+' or none) and folded or literal. False for lines that
// such a scalar cannot hold.
bool ReadBlock(std::string_view raw, bool folded, char chomp, std::optional<std::size_t> indent, std::string& out);

}  // namespace zrk::yaml::internal
