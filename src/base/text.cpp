/*
 * Turns numbers, strings and lists into readable text, and decodes and trims UTF-8. Number
 * formatting starts from fmt's output and then adjusts the exponent or the decimal point. Escaping
 * and trimming both step through text with decode_utf8, which always advances by at least one
 * byte, so malformed input cannot stall their loops.
 */
#include "base/text.hpp"

#include <cmath>
#include <cstdlib>

namespace velloran::base {
namespace {

std::string non_finite(double value) {
  // Tested first so that a NaN with its sign bit set still prints without a sign.
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Rewrites fmt's shortest form (which may carry an exponent, "1.5e-07") as a
// plain decimal with the same digits.
std::string expand_exponent(const std::string& shortest) {
  auto e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  std::string mantissa = shortest.substr(0, e);
  // atoi accepts both the plus sign and leading zeros, so "+20" gives 20 and "-07" gives -7.
  int exponent = std::atoi(shortest.c_str() + e + 1);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  int point = 0;  // digits before the decimal point in `mantissa`
  bool seen_point = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits.push_back(c);
    if (!seen_point) ++point;
  }
  // Moves the decimal point within digits. For "1.5e-07" digits is "15" and point goes from 1 to
  // -6, giving 0.00000015; for "1e+20" point becomes 21 and twenty zeros follow the 1.
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

template <class F>
std::string debug_float_impl(F value) {
  if (!std::isfinite(value)) return non_finite(static_cast<double>(value));
  F magnitude = std::fabs(value);
  // Magnitudes from 1e-4 up to but not including 1e16 are written plainly, others with an
  // exponent. Zero is excluded by hand because it would otherwise count as too small.
  if (magnitude != 0 && (magnitude >= F(1e16) || magnitude < F(1e-4))) {
    // fmt's exponent form "1.5e-07" becomes "1.5e-7".
    std::string s = fmt::format("{}", value);
    auto e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    int exponent = std::atoi(s.c_str() + e + 1);
    return mantissa + "e" + std::to_string(exponent);
  }
  std::string s = expand_exponent(fmt::format("{}", value));
  // Keeps a whole number recognisable as floating point: "1" becomes "1.0", and negative zero
  // "-0.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string format_shortest(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  return expand_exponent(fmt::format("{}", value));
}

// Formats at float width, so 0.1f gives 0.1 and not the longer digits of its double value.
std::string format_shortest(float value) {
  if (!std::isfinite(value)) return non_finite(static_cast<double>(value));
  return expand_exponent(fmt::format("{}", value));
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  return fmt::format("{:.{}f}", value, decimals);
}

std::string debug_float(double value) { return debug_float_impl(value); }
std::string debug_float(float value) { return debug_float_impl(value); }

std::string debug_string(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Char c = decode_utf8(text, i);
    switch (c.code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c.code_point < 0x20 || c.code_point == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
        } else {
          // Copies the source bytes, not the decoded code point, so a malformed byte is passed on
          // as it is instead of turning into U+FFFD.
          out.append(text.substr(i, c.length));
        }
    }
    i += c.length;
  }
  out += '"';
  return out;
}

DebugStruct::DebugStruct(std::string_view name) : text_(name) {}

// Adds the value as given, so the caller formats or quotes it first. The first field opens the
// brace and later ones add a comma, as in "P { x: 1, y: 2 }".
DebugStruct& DebugStruct::field(std::string_view name, std::string_view value) {
  text_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  text_.append(name);
  text_ += ": ";
  text_.append(value);
  return *this;
}

// Leaves text_ unchanged, so it can be called again or followed by more fields. With no fields the
// result is the bare name.
std::string DebugStruct::finish() const { return has_fields_ ? text_ + " }" : text_; }

std::string debug_list(const std::vector<std::string>& items) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // "[" + text + "]".
  std::string out = "[";
  out += join(items, ", ");
  out += ']';
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// position must be inside the text, since the first byte is read without a test. A bad lead byte,
// a cut-off sequence or a wrong continuation byte gives U+FFFD with length 1, so the caller
// retries at the next byte. Only the bit patterns are checked, not overlong forms or surrogates.
Utf8Char decode_utf8(std::string_view text, std::size_t position) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[position + k]); };
  unsigned char b0 = byte(0);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || position + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {b0, 1};
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4.
  char32_t cp = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char b = byte(k);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length};
}

// Works forwards only, because sequences are decoded from their lead byte. end moves just past
// each non-whitespace character, so inner spaces stay and trailing ones fall off: " a b " gives
// begin 1 and end 4. Text that is all whitespace gives an empty view. The result points into the
// argument.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char c = decode_utf8(text, begin);
    if (!is_unicode_whitespace(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = begin;
  std::size_t scan = begin;
  while (scan < text.size()) {
    Utf8Char c = decode_utf8(text, scan);
    scan += c.length;
    if (!is_unicode_whitespace(c.code_point)) end = scan;
  }
  return text.substr(begin, end - begin);
}

// Puts the separator only between parts, so an empty list gives an empty string and a single part
// comes back unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out += parts[i];
  }
  return out;
}

}  // namespace velloran::base
