#pragma once

// Numbers of the system's JSON documents, read and written exactly.
//
// Reading rounds the decimal text of a number token once, to the nearest
// value of the target format (ties to even): binary32 values are never read
// through binary64 first.
//
// Writing gives the shortest digits that read back to the same value in its
// own format, in fixed notation for decimal exponents -6..=12 (binary32) or
// -5..=15 (binary64) and in scientific notation otherwise: 1.0, 12.5, 0.001,
// 1e-7, 1.5e+13. Zero is "0.0", negative zero "-0.0", non-finite values null.

#include <optional>
#include <string>
#include <string_view>

namespace velloran::base::json {

void append_shortest(std::string& out, double value);
void append_shortest(std::string& out, float value);

// The nearest value to a JSON number token (the grammar is checked by the
// caller). Nothing when the magnitude rounds beyond the largest finite value;
// magnitudes below the smallest subnormal give a zero of the token's sign.
std::optional<double> round_to_binary64(std::string_view token);
std::optional<float> round_to_binary32(std::string_view token);

}  // namespace velloran::base::json
