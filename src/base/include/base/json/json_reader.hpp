#pragma once

// Pull reader of one JSON document held in memory.
//
// Every read first skips whitespace (space, tab, line feed, carriage return)
// and, after next_key, the colon. Syntax errors carry the position of the
// byte at which they were detected; message errors built with error() carry
// the position after the last byte read. Lines count from 1 by line feeds,
// columns count bytes.
//
//   JsonReader r(bytes);
//   auto kind = VL_TRY(r.peek());             // what the next value is
//   VL_TRY(r.begin_object());
//   while (auto key = VL_TRY(r.next_key())) { ... read the value ... }
//   VL_TRY(r.finish());                       // nothing but whitespace after
//
// Typed reads (read_unsigned, read_f32, ...) refuse other JSON types with
// "invalid type: {found}, expected {expected}". Arrays and objects nest at
// most 127 levels ("recursion limit exceeded" on the 128th). Most callers use
// the record helpers of json_record.hpp rather than these calls directly.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json_error.hpp"
#include "base/json/json_value.hpp"
#include "base/result.hpp"

namespace velloran::base::json {

class JsonReader {
 public:
  static constexpr bool kHoldsWholeValue = false;
  static constexpr int kNestingBudget = 128;

  explicit JsonReader(std::string_view input) : input_(input) {}

  // The kind of the next value, or "EOF while parsing a value" / "expected
  // value". Does not consume the value.
  Result<JsonKind, JsonError> peek();

  // A message error at the current reading position.
  JsonError error(std::string message) const;
  // A syntax error at the byte that comes next.
  JsonError error_at_next(std::string_view message) const;
  // Consumes the next value when it is a scalar and returns "invalid type:
  // {its description}, expected {expected}" (or the syntax error met on the
  // way).
  JsonError invalid_type(std::string_view expected);

  Result<void, JsonError> read_null(std::string_view expected);
  Result<bool, JsonError> read_bool(std::string_view expected);
  // A JSON integer in 0..=maximum; `word` names the type ("u8", "u32").
  Result<std::uint64_t, JsonError> read_unsigned(std::uint64_t maximum, std::string_view word);
  // Any JSON number, rounded once to binary64; "number out of range" beyond.
  Result<double, JsonError> read_f64();
  // Any JSON number, rounded once to binary32; "number out of range" beyond.
  Result<float, JsonError> read_f32();
  // The decoded text, valid until the next read.
  Result<std::string_view, JsonError> read_string(std::string_view expected);
  // Any value, taken in whole.
  Result<JsonValue, JsonError> read_value();

  // Enters the object or array that comes next (refused with invalid type
  // "map" or "sequence" when it is something else).
  Result<void, JsonError> begin_object();
  // The next key, or nothing after consuming the closing brace.
  Result<std::optional<std::string_view>, JsonError> next_key();
  Result<void, JsonError> begin_array();
  // True when another element follows; false after consuming the "]".
  Result<bool, JsonError> next_element();
  // Closes an array whose expected elements were all read: a further element
  // is "trailing characters".
  Result<void, JsonError> end_sequence();
  // Closes an object after the entries the caller expected: anything but the
  // closing brace is "expected value".
  Result<void, JsonError> end_object();

  // Passes over the next value, checking its syntax.
  Result<void, JsonError> skip_value();
  // The complete text of the next value, its syntax checked.
  Result<std::string_view, JsonError> capture_raw();
  // Only whitespace may remain.
  Result<void, JsonError> finish();

  JsonPosition position() const { return position_of(index_); }

 private:
  struct Number {
    JsonValue::Type type;  // Unsigned, Negative or Float
    std::uint64_t unsigned_value;
    std::int64_t negative_value;
    double float_value;
  };

  JsonPosition position_of(std::size_t index) const;
  JsonError error_here(std::string_view message) const;
  std::optional<unsigned char> skip_whitespace();
  Result<void, JsonError> take_pending_colon();
  Result<void, JsonError> read_ident(std::string_view rest);
  Result<std::string_view, JsonError> scan_number_token();
  Result<Number, JsonError> read_number();
  Result<std::string_view, JsonError> read_string_token();
  Result<std::uint16_t, JsonError> read_hex4();
  Result<void, JsonError> enter();
  void leave();

  std::string_view input_;
  std::size_t index_ = 0;
  int budget_ = kNestingBudget;
  bool colon_pending_ = false;
  std::string scratch_;
  int depth_ = 0;
  std::array<bool, kNestingBudget> first_{};  // per open container: no element read yet
};

}  // namespace velloran::base::json
