#pragma once
// Text conversions of flag values. Their accepted syntax is written out here
// rather than left to the C++ library, whose rules differ (base prefixes,
// underscores, "inf"). Their errors say in plain words what is wrong with the
// text ("not a whole number", "out of range (0 to 9)"): they follow
// `invalid argument "x" for "--flag" flag: `, which already quotes the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::cli::convert {

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts;
// anything else is "not true or false".
Expected<bool> ParseBool(std::string_view s);

// Signed integer with an optional sign, base prefix (0x, 0o, 0b, or a
// leading 0 for octal) and underscores between digits; `bits` is 32 or 64.
// Fails with "not a whole number" or "out of range (<min> to <max>)".
Expected<std::int64_t> ParseInt(std::string_view s, int bits);

// A 64-bit decimal integer: an optional sign, then digits, nothing else
// (an id). Fails as ParseInt does.
Expected<std::int64_t> ParseDecimal(std::string_view s);

// Decimal or hexadecimal (with a p exponent) floating-point number,
// "inf"/"infinity"/"nan" in any case, underscores between digits. Fails with
// "not a number" or, past the largest double, "out of range (<min> to <max>)".
Expected<double> ParseFloat(std::string_view s);

// "out of range (-<max> to <max>)": a number beyond what a value of the
// flag's type can hold, e.g. a float sent as 32 bits.
Error FloatRangeError(double max);

// Shortest text that reads back as `v`, in exponent form when the decimal
// exponent is below -4 or at least 6: 0.5, 123456, 1e+06, 1.5e-05, +Inf.
std::string FormatFloat(double v);

// The first record of a comma-separated text; fields may be quoted with
// double quotes ("" inside a quoted field is one quote). A text of blank
// lines only gives the error "no value".
Expected<std::vector<std::string>> ReadCSV(std::string_view s);

// One record: fields joined by ",", quoted when they hold a comma, a quote,
// a line end or start with a blank.
std::string WriteCSV(const std::vector<std::string>& fields);

// A byte as a single-quoted character literal: 'p', '\n', '\x01', 'é'.
std::string QuoteByte(unsigned char c);

}  // namespace zrk::cli::convert
