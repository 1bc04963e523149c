#pragma once

// Text helpers that the system's messages rely on.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace velloran::base {

// Shortest decimal that reads back to the same value, never with an exponent:
// 20 -> "20", 0.45f -> "0.45", 1e20 -> "100000000000000000000".
// Non-finite values print as "NaN", "inf" and "-inf".
std::string format_shortest(double value);
std::string format_shortest(float value);

// Fixed number of decimals ("{:.1}" -> format_fixed(v, 1)); non-finite values
// print as above.
std::string format_fixed(double value, int decimals);

// Debug form of a float: like format_shortest but always with a fraction
// ("1.0"), and with an exponent for very large or small magnitudes ("1e16",
// "1e-7"), as record dumps show them.
std::string debug_float(double value);
std::string debug_float(float value);

// A quoted, escaped debug form of a text ("a\"b").
std::string debug_string(std::string_view text);

// Builds the debug form of a record: `Name { a: 1, b: 2 }`, or `Name` alone
// when it has no fields.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name);
  // `value` is already in debug form.
  DebugStruct& field(std::string_view name, std::string_view value);
  DebugStruct& field(std::string_view name, const char* value) {
    return field(name, std::string_view(value));
  }
  DebugStruct& field(std::string_view name, const std::string& value) {
    return field(name, std::string_view(value));
  }
  template <class Int>
    requires std::is_integral_v<Int>
  DebugStruct& field(std::string_view name, Int value) {
    if constexpr (std::is_same_v<Int, bool>) {
      return field(name, std::string_view(value ? "true" : "false"));
    } else {
      return field(name, std::string_view(fmt::format("{}", value)));
    }
  }
  std::string finish() const;

 private:
  std::string text_;
  bool has_fields_ = false;
};

// Debug form of a list whose items are already in debug form: "[a, b]".
std::string debug_list(const std::vector<std::string>& items);

template <class T, class F>
std::string debug_list_of(const T& items, F&& item_debug) {
  std::vector<std::string> parts;
  for (const auto& item : items) parts.push_back(item_debug(item));
  return debug_list(parts);
}

// Removes characters with the Unicode White_Space property from both ends
// of a UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// Decodes the UTF-8 character at `position`; returns the code point and its
// length in bytes. Invalid bytes decode as U+FFFD with length 1.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};
Utf8Char decode_utf8(std::string_view text, std::size_t position);

// "a, b, c" style joins.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace velloran::base
