#pragma once

// A JSON value held in memory, and a reader over it.
//
// Tagged unions are first taken in whole as a JsonValue and then read with a
// ValueReader, which offers the same operations as JsonReader, so the record
// helpers of json_record.hpp serve both. Errors met inside a held value have
// no position of their own; read_buffered (json_record.hpp) gives them the
// position after the whole value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json_error.hpp"
#include "base/result.hpp"

namespace velloran::base::json {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonValue {
  enum class Type : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative: a negative integer that fits 64 bits
  double float_value = 0;            // Float: any other number, as binary64
  std::string text;                  // String
  std::vector<JsonValue> items;      // Array
  std::vector<std::pair<std::string, JsonValue>> members;  // Object, in document order

  JsonKind kind() const;
  // The description used in invalid-type texts ("integer `5`", "map").
  std::string describe() const;
  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// Reads a held value with JsonReader's operations (see json_reader.hpp for
// their contracts). Where the two differ, the differences are those of a
// value taken in whole: a binary32 number is the binary64 value rounded to
// binary32 (beyond the range it becomes an infinity), a longer array than
// expected fails with "invalid length {n}, expected {k} elements in
// sequence", and a unit enumeration also accepts an empty object after its
// name (json_record.hpp).
class ValueReader {
 public:
  static constexpr bool kHoldsWholeValue = true;

  explicit ValueReader(const JsonValue& value) : pending_(&value) {}

  Result<JsonKind, JsonError> peek();
  JsonError error(std::string message) const { return {std::move(message), std::nullopt}; }
  JsonError invalid_type(std::string_view expected);

  Result<void, JsonError> read_null(std::string_view expected);
  Result<bool, JsonError> read_bool(std::string_view expected);
  Result<std::uint64_t, JsonError> read_unsigned(std::uint64_t maximum, std::string_view word);
  Result<double, JsonError> read_f64();
  Result<float, JsonError> read_f32();
  Result<std::string_view, JsonError> read_string(std::string_view expected);
  Result<JsonValue, JsonError> read_value();

  Result<void, JsonError> begin_object();
  Result<std::optional<std::string_view>, JsonError> next_key();
  Result<void, JsonError> begin_array();
  Result<bool, JsonError> next_element();
  Result<void, JsonError> end_sequence();
  Result<void, JsonError> end_object();
  // The value that the next read takes (never null where a value stands).
  const JsonValue* next_value() const { return pending_; }
  // Passes over the next value without reading it.
  Result<void, JsonError> skip_value();

 private:
  struct Frame {
    const JsonValue* container;
    std::size_t next;
  };
  const JsonValue* take();

  const JsonValue* pending_;
  std::vector<Frame> frames_;
};

}  // namespace velloran::base::json
