/*
 * Converts between binary floating point and the number notation of the JSON documents. Writing
 * goes through append_layout, which picks fixed or exponent form from limits that differ for
 * double and float. Reading goes through round_token, which leaves rounding to std::from_chars and
 * asks at_least_one which way an out-of-range token went.
 */
#include "base/json/json_number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace velloran::base::json {
namespace {

// Lays out the shortest digits in the documents' notation. The digits come
// from fmt's Dragonbox: the shortest that read back, the nearer of two.
template <class F>
void append_layout(std::string& out, F value, int fixed_low, int fixed_high) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero has no significant digit to place, so it is written here; signbit keeps the sign that a
  // comparison with 0 cannot see.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (std::signbit(value)) out += '-';
  auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(value));
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, decimal.significand);
  const std::size_t n = static_cast<std::size_t>(end.ptr - digits);
  // value = significand x 10^exponent; e is the exponent of the first digit.
  const int exponent = decimal.exponent + static_cast<int>(n) - 1;
  const int count = static_cast<int>(n);
  if (exponent >= fixed_low && exponent <= fixed_high) {
    if (count - 1 <= exponent) {
      // Digits end at or before the units place: 1500 has digits "15" and exponent 3, so two zeros
      // and ".0" follow.
      out.append(digits, n);
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else if (exponent >= 0) {
      // The point falls inside the digits: 12.5 has digits "125" and exponent 1, so two digits go
      // before it.
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits + exponent + 1, n - static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      // For 0.0045 the digits are "45" and the exponent is -3, so two zeros follow the point.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // Exponent form writes its sign even when positive and adds no fraction to a single digit:
  // "1.5e+20", "1e-7".
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += 'e';
  out += exponent >= 0 ? '+' : '-';
  char exponent_text[8];
  auto exponent_end =
      std::to_chars(exponent_text, exponent_text + sizeof exponent_text, exponent < 0 ? -exponent : exponent);
  out.append(exponent_text, exponent_end.ptr);
}

// True when the token's magnitude is at least 1 (then an out-of-range result
// is an overflow; otherwise it is an underflow to zero).
bool at_least_one(std::string_view token) {
  std::size_t i = token.front() == '-' ? 1 : 0;
  long long decimal_exponent = -1;  // of the first significant digit
  bool seen_significant = false;
  long long integer_digits = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    if (token[i] != '0') seen_significant = true;
    if (seen_significant) ++integer_digits;
  }
  if (seen_significant) {
    decimal_exponent = integer_digits - 1;
  } else if (i < token.size() && token[i] == '.') {
    long long zeros = 0;
    for (++i; i < token.size() && token[i] == '0'; ++i) ++zeros;
    // "0.001e5" has two zeros after the point, giving -3; the exponent then raises it to 2, so the
    // magnitude is at least 1.
    decimal_exponent = -zeros - 1;
  }
  while (i < token.size() && token[i] != 'e' && token[i] != 'E') ++i;
  if (i < token.size()) {
    ++i;
    bool negative = false;
    if (token[i] == '-' || token[i] == '+') negative = token[i++] == '-';
    long long exponent = 0;
    for (; i < token.size(); ++i) {
      // The cap keeps a very long exponent from overflowing the integer, while staying large
      // enough to decide the sign of the sum for tokens of realistic length.
      exponent = std::min<long long>(exponent * 10 + (token[i] - '0'), 1LL << 40);
    }
    decimal_exponent += negative ? -exponent : exponent;
  }
  return decimal_exponent >= 0;
}

// Returns nothing on overflow and a zero with the token's sign on underflow: "1e400" fails as a
// double, "-1e-400" gives -0.0. Only range errors are examined, so the token must already be a
// non-empty, well-formed JSON number.
template <class F>
std::optional<F> round_token(std::string_view token) {
  F value = 0;
  auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (at_least_one(token)) return std::nullopt;
    return token.front() == '-' ? -F(0) : F(0);
  }
  return value;
}

}  // namespace

// The limits are inclusive exponents of the first digit: as a double, 1e15 is written in full and
// 1e16 becomes "1e+16".
void append_shortest(std::string& out, double value) { append_layout(out, value, -5, 15); }
void append_shortest(std::string& out, float value) { append_layout(out, value, -6, 12); }

std::optional<double> round_to_binary64(std::string_view token) { return round_token<double>(token); }
std::optional<float> round_to_binary32(std::string_view token) { return round_token<float>(token); }

}  // namespace velloran::base::json
