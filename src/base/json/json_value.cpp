/*
 * Classifies and describes JSON values held in memory, and replays such a tree through the same
 * style of calls that JsonReader offers for text. pending_ points to the one value that may be
 * read next: next_key and next_element set it, and a read takes it and clears it. frames_ is a
 * stack of open containers, each with the index of its next child. Nothing is parsed here, so the
 * errors concern types, ranges and lengths rather than syntax.
 */
#include "base/json/json_value.hpp"

#include <cmath>
#include <fmt/format.h>

namespace velloran::base::json {

// Folds the three number representations into Number, so callers that need the exact one must look
// at type.
JsonKind JsonValue::kind() const {
  switch (type) {
    case Type::Null: return JsonKind::Null;
    case Type::Bool: return JsonKind::Bool;
    case Type::Unsigned:
    case Type::Negative:
    case Type::Float: return JsonKind::Number;
    case Type::String: return JsonKind::String;
    case Type::Array: return JsonKind::Array;
    case Type::Object: return JsonKind::Object;
  }
  return JsonKind::Null;
}

std::string JsonValue::describe() const {
  switch (type) {
    case Type::Null: return describe_null();
    case Type::Bool: return describe_bool(boolean);
    case Type::Unsigned: return describe_unsigned(unsigned_value);
    case Type::Negative: return describe_signed(negative_value);
    case Type::Float: return describe_float(float_value);
    case Type::String: return describe_string(text);
    case Type::Array: return describe_sequence();
    case Type::Object: return describe_map();
  }
  return {};
}

// Hands over the pending value and empties the slot, so one value cannot be read twice. The typed
// reads dereference the result without a test because their peek has already ruled out null.
const JsonValue* ValueReader::take() {
  const JsonValue* value = pending_;
  pending_ = nullptr;
  return value;
}

Result<JsonKind, JsonError> ValueReader::peek() {
  // Reading with no value in the slot, for example twice after one next_key, is a mistake in the
  // calling code and not in the data, so it ends the process instead of returning an error.
  if (pending_ == nullptr) panic("a held JSON value is read only where a value stands");
  return pending_->kind();
}

// Consumes the value it complains about, so the slot is empty afterwards.
JsonError ValueReader::invalid_type(std::string_view expected) {
  const JsonValue* value = take();
  if (value == nullptr) panic("a held JSON value is read only where a value stands");
  return error(invalid_type_message(value->describe(), expected));
}

Result<void, JsonError> ValueReader::read_null(std::string_view expected) {
  if (VL_TRY(peek()) != JsonKind::Null) return unexpected(invalid_type(expected));
  take();
  return {};
}

Result<bool, JsonError> ValueReader::read_bool(std::string_view expected) {
  if (VL_TRY(peek()) != JsonKind::Bool) return unexpected(invalid_type(expected));
  return take()->boolean;
}

// Follows the same rules as JsonReader::read_unsigned: integers outside 0 to maximum are invalid
// values, floats are an invalid type.
Result<std::uint64_t, JsonError> ValueReader::read_unsigned(std::uint64_t maximum, std::string_view word) {
  if (VL_TRY(peek()) != JsonKind::Number) return unexpected(invalid_type(word));
  const JsonValue* value = take();
  switch (value->type) {
    case JsonValue::Type::Unsigned:
      if (value->unsigned_value > maximum) return unexpected(error(invalid_value_message(value->describe(), word)));
      return value->unsigned_value;
    case JsonValue::Type::Negative:
      return unexpected(error(invalid_value_message(value->describe(), word)));
    default:
      return unexpected(error(invalid_type_message(value->describe(), word)));
  }
}

Result<double, JsonError> ValueReader::read_f64() {
  if (VL_TRY(peek()) != JsonKind::Number) return unexpected(invalid_type("f64"));
  const JsonValue* value = take();
  switch (value->type) {
    case JsonValue::Type::Unsigned: return static_cast<double>(value->unsigned_value);
    case JsonValue::Type::Negative: return static_cast<double>(value->negative_value);
    default: return value->float_value;
  }
}

Result<float, JsonError> ValueReader::read_f32() {
  if (VL_TRY(peek()) != JsonKind::Number) return unexpected(invalid_type("f32"));
  const JsonValue* value = take();
  // A held number is binary64 already; integers convert directly.
  switch (value->type) {
    case JsonValue::Type::Unsigned: return static_cast<float>(value->unsigned_value);
    case JsonValue::Type::Negative: return static_cast<float>(value->negative_value);
    default: return static_cast<float>(value->float_value);
  }
}

// The view refers to the text inside the held tree, so it stays usable only while that tree lives
// unchanged.
Result<std::string_view, JsonError> ValueReader::read_string(std::string_view expected) {
  if (VL_TRY(peek()) != JsonKind::String) return unexpected(invalid_type(expected));
  return std::string_view(take()->text);
}

Result<JsonValue, JsonError> ValueReader::read_value() {
  VL_TRY(peek());
  // Copies the whole subtree; the held one is left as it was.
  return *take();
}

Result<void, JsonError> ValueReader::begin_object() {
  if (VL_TRY(peek()) != JsonKind::Object) return unexpected(invalid_type("map"));
  // take empties the slot, so no value can be read until next_key has announced one.
  frames_.push_back({take(), 0});
  return {};
}

// Needs an open object, since frames_.back() is used without a test. At the end it pops the frame
// itself, so end_object must not follow. A value the caller left unread is simply replaced in
// pending_ by the next member's.
Result<std::optional<std::string_view>, JsonError> ValueReader::next_key() {
  Frame& frame = frames_.back();
  if (frame.next >= frame.container->members.size()) {
    frames_.pop_back();
    return std::optional<std::string_view>();
  }
  const auto& member = frame.container->members[frame.next++];
  pending_ = &member.second;
  return std::optional<std::string_view>(member.first);
}

Result<void, JsonError> ValueReader::begin_array() {
  if (VL_TRY(peek()) != JsonKind::Array) return unexpected(invalid_type("sequence"));
  frames_.push_back({take(), 0});
  return {};
}

Result<bool, JsonError> ValueReader::next_element() {
  Frame& frame = frames_.back();
  if (frame.next >= frame.container->items.size()) {
    // Destroys the frame that the reference names, so frame must not be used after this.
    frames_.pop_back();
    return false;
  }
  pending_ = &frame.container->items[frame.next++];
  return true;
}

// Closes an array after a fixed number of elements. The frame is copied because it is popped
// before its counts are used. Having taken 1 of 3 items, the error is built from the total 3 and
// "1 element in sequence".
Result<void, JsonError> ValueReader::end_sequence() {
  Frame frame = frames_.back();
  frames_.pop_back();
  std::size_t total = frame.container->items.size();
  if (frame.next < total) {
    return unexpected(error(invalid_length_message(
        total, fmt::format("{} element{} in sequence", frame.next, frame.next == 1 ? "" : "s"))));
  }
  return {};
}

Result<void, JsonError> ValueReader::end_object() {
  Frame frame = frames_.back();
  frames_.pop_back();
  // Members that were never announced by next_key make this fail.
  if (frame.next < frame.container->members.size()) return unexpected(error("expected value"));
  return {};
}

Result<void, JsonError> ValueReader::skip_value() {
  // Called only for its check that a value is there. Dropping the pointer skips a whole subtree at
  // once, with no walk through it.
  VL_TRY(peek());
  take();
  return {};
}

}  // namespace velloran::base::json
