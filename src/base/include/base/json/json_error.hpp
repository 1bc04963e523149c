#pragma once

// The error of reading or writing a JSON document: a message and, for errors
// met while reading, the 1-based line and byte column where it was detected.
// The message texts are shared by every document of the system, so record,
// enumeration and number readers build them through the functions below.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velloran::base::json {

struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

struct JsonError {
  std::string message;
  std::optional<JsonPosition> position;

  // The message, followed by " at line {} column {}" when it has a position.
  std::string display() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// Descriptions of a value found where another was expected.
std::string describe_null();
std::string describe_bool(bool value);                  // "boolean `true`"
std::string describe_unsigned(std::uint64_t value);     // "integer `5`"
std::string describe_signed(std::int64_t value);        // "integer `-5`"
std::string describe_float(double value);               // "floating point `1.5`"
std::string describe_string(std::string_view value);    // "string \"abc\""
std::string describe_sequence();                        // "sequence"
std::string describe_map();                             // "map"

// "invalid type: {found}, expected {expected}".
std::string invalid_type_message(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}".
std::string invalid_length_message(std::size_t length, std::string_view expected);
// "unknown field `{}`, expected {names}", or "..., there are no fields".
std::string unknown_field_message(std::string_view field, std::span<const std::string_view> names);
// "unknown variant `{}`, expected {names}", or "..., there are no variants".
std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> names);
std::string duplicate_field_message(std::string_view field);  // "duplicate field `{}`"
std::string missing_field_message(std::string_view field);    // "missing field `{}`"

// The positional form's description: "{expecting} with {n} element(s)",
// e.g. "struct Wide with 1 element".
std::string with_elements(std::string_view expecting, std::size_t count);

}  // namespace velloran::base::json
