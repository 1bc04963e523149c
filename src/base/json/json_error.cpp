/*
 * Builds the texts of JSON errors. The describe functions word the value that was found, the
 * message functions set that wording, a length or a name into a fixed sentence, and display adds
 * the position when the error has one. They share no state and return new strings, so they can be
 * called in any order.
 */
#include "base/json/json_error.hpp"

#include <fmt/format.h>

#include "base/document_error.hpp"
#include "base/json/json_number.hpp"
#include "base/text.hpp"

namespace velloran::base::json {

std::string JsonError::display() const {
  // Errors met inside a held value carry no position, so their message stands alone.
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string describe_null() { return "null"; }
std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_float(double value) {
  std::string text;
  // Uses the document notation, so a whole number keeps its fraction: 1 gives "floating point
  // `1.0`", distinct from "integer `1`". A non-finite value would appear as `null`.
  append_shortest(text, value);
  return fmt::format("floating point `{}`", text);
}
std::string describe_string(std::string_view value) { return "string " + debug_string(value); }
std::string describe_sequence() { return "sequence"; }
std::string describe_map() { return "map"; }

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_field_message(std::string_view field, std::span<const std::string_view> names) {
  // With no names to list, the sentence needs another ending, so expected_names only ever gets a
  // non-empty list.
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, expected_names(names));
}

std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> names) {
  return unknown_variant_error(variant, names).message;
}

std::string duplicate_field_message(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string missing_field_message(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

// Only a count of 1 takes the singular: "sequence with 1 element", but "sequence with 0 elements".
std::string with_elements(std::string_view expecting, std::size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

}  // namespace velloran::base::json
