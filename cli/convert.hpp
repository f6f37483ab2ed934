#pragma once
// Text conversions of flag values. Their accepted syntax and their error
// texts are part of the program's messages ("strconv.ParseInt: parsing
// \"x\": invalid syntax"), so they are written out here rather than left to
// the C++ library, whose rules differ (base prefixes, underscores, "inf").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::cli::convert {

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
Expected<bool> ParseBool(std::string_view s);

// Signed integer with an optional sign, base prefix (0x, 0o, 0b, or a
// leading 0 for octal) and underscores between digits; `bits` is 32 or 64.
Expected<std::int64_t> ParseInt(std::string_view s, int bits);

// Decimal or hexadecimal (with a p exponent) floating-point number,
// "inf"/"infinity"/"nan" in any case, underscores between digits.
Expected<double> ParseFloat(std::string_view s);

// Shortest text that reads back as `v`, in exponent form when the decimal
// exponent is below -4 or at least 6: 0.5, 123456, 1e+06, 1.5e-05, +Inf.
std::string FormatFloat(double v);

// The first record of a comma-separated text; fields may be quoted with
// double quotes ("" inside a quoted field is one quote). An empty text gives
// the error "EOF".
Expected<std::vector<std::string>> ReadCSV(std::string_view s);

// One record: fields joined by ",", quoted when they hold a comma, a quote,
// a line end or start with a blank.
std::string WriteCSV(const std::vector<std::string>& fields);

// A byte as a single-quoted character literal: 'p', '\n', '\x01', 'é'.
std::string QuoteByte(unsigned char c);

}  // namespace zrk::cli::convert
