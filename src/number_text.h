// The rules by which every number in the report is written: integers in
// decimal, floats in the shortest form of six significant digits (fixed for
// decimal exponents -4 to 6, scientific otherwise, trailing zeros dropped).
// The export writes its floats by a rule of its own: the shortest text that
// reads back to the same float.
#pragma once

#include <cstddef>
#include <string>

namespace l7 {

// Each writes into `out` (at least 32 bytes) and returns the length; no
// terminator is written.
std::size_t int_text(long long value, char* out);
std::size_t float_text(float value, char* out);
// An integer's text as a string, for messages.
std::string int_string(long long value);

// The float rule carried out step by step in 64-bit long double, the
// arithmetic that defines its digits. float_text() gives the same bytes
// faster; it falls back to this where its shortcut cannot decide.
std::size_t float_text_stepwise(float value, char* out);

// Room for any of the export's number texts: its floats and its integers.
inline constexpr std::size_t kExportNumberSize = 32;

// The export's float: the shortest decimal text that reads back to the same
// float, with ".0" added when it has neither a point nor an exponent, so that
// every reader takes it as a float ("8.0", "-0.0", "99.99", "1e+38"); "nan",
// "inf" and "-inf" for the others. Writes into `out` (kExportNumberSize
// bytes) without a terminator and returns the length.
std::size_t shortest_float_text(float value, char* out);

}  // namespace l7
