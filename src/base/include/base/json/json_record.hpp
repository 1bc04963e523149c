#pragma once

// Reading the records, enumerations and containers of the system's JSON
// documents, with the texts every document shares. Each helper is a template
// over the reader: JsonReader for a document's bytes, ValueReader for a value
// taken in whole (the inside of a tagged union).
//
// A record:
//
//   constexpr FieldShape kKeyFields[] = {{"node"}, {"parameter"}};
//   constexpr RecordShape kKeyShape{"struct ParameterKey", kKeyFields};
//   ParameterKey key;  // defaults first
//   VL_TRY(read_record(r, kKeyShape, [&](auto& r, std::size_t field) -> Result<void, JsonError> {
//     if (field == 0) key.node = VL_TRY(read_u32(r)); else ...;
//     return {};
//   }));
//
// gives, as the document calls for, "unknown field `{}`, expected {}",
// "unknown field `{}`, there are no fields", "duplicate field `{}`",
// "missing field `{}`" (object form), "invalid length {}, expected struct
// ParameterKey with 2 elements" and "trailing characters" (array form) and
// "invalid type: {}, expected struct ParameterKey" (anything else).
//
// A struct variant of a tagged union reads its fields the same way from the
// ValueReader that read_tagged hands over, with an expecting text such as
// "struct variant NodeKind::Oscillator", so the length text becomes
// "invalid length 0, expected struct variant NodeKind::Oscillator with 1
// element".

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/json_error.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_value.hpp"
#include "base/result.hpp"

namespace velloran::base::json {

enum class FieldRule : std::uint8_t {
  // Missing key: "missing field". Missing array element: "invalid length".
  Required,
  // May be absent (a missing key or null gives an absent value); in the array
  // form it still needs its element, as a required field does.
  Optional,
  // Missing key or element: the field keeps the caller's default.
  Defaulted,
};

struct FieldShape {
  std::string_view name;
  FieldRule rule = FieldRule::Required;
};

struct RecordShape {
  // What an invalid-type text names: "struct Patch", "struct variant
  // NodeKind::Oscillator".
  std::string_view expecting;
  std::span<const FieldShape> fields;
};

inline constexpr std::size_t kMaximumRecordFields = 128;

// Reads one record: read_field(reader, field index) reads the value of that
// field into the caller's record (the caller set every default first).
template <class Reader, class ReadField>
Result<void, JsonError> read_record(Reader& r, const RecordShape& shape, ReadField&& read_field) {
  if (shape.fields.size() > kMaximumRecordFields) panic("a record shape has at most 128 fields");
  switch (VL_TRY(r.peek())) {
    case JsonKind::Object: {
      VL_TRY(r.begin_object());
      std::bitset<kMaximumRecordFields> seen;
      while (auto key = VL_TRY(r.next_key())) {
        std::size_t field = 0;
        while (field < shape.fields.size() && shape.fields[field].name != *key) ++field;
        if (field == shape.fields.size()) {
          std::vector<std::string_view> names;
          for (const FieldShape& f : shape.fields) names.push_back(f.name);
          return unexpected(r.error(unknown_field_message(*key, names)));
        }
        if (seen[field]) return unexpected(r.error(duplicate_field_message(shape.fields[field].name)));
        seen[field] = true;
        VL_TRY(read_field(r, field));
      }
      for (std::size_t field = 0; field < shape.fields.size(); ++field) {
        if (!seen[field] && shape.fields[field].rule == FieldRule::Required) {
          return unexpected(r.error(missing_field_message(shape.fields[field].name)));
        }
      }
      return {};
    }
    case JsonKind::Array: {
      VL_TRY(r.begin_array());
      for (std::size_t field = 0; field < shape.fields.size(); ++field) {
        if (!VL_TRY(r.next_element())) {
          for (std::size_t rest = field; rest < shape.fields.size(); ++rest) {
            if (shape.fields[rest].rule != FieldRule::Defaulted) {
              return unexpected(r.error(
                  invalid_length_message(rest, with_elements(shape.expecting, shape.fields.size()))));
            }
          }
          return {};
        }
        VL_TRY(read_field(r, field));
      }
      return r.end_sequence();
    }
    default:
      return unexpected(r.invalid_type(shape.expecting));
  }
}

// Reads a unit enumeration's value and returns the index of its name:
// a string holding the name, or an object whose one key is the name and
// whose value is null. Read from a document directly, a number, boolean,
// null or array, and a second key, are "expected value"; inside a held value
// (a tagged union) an empty object may stand for the null, other types are
// "invalid type: {}, expected string or map" and objects with no or several
// keys "invalid value: map, expected map with a single key".
template <class Reader>
Result<std::size_t, JsonError> read_unit_enum(Reader& r, std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> Result<std::size_t, JsonError> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return unexpected(r.error(unknown_variant_message(name, names)));
  };
  JsonKind kind = VL_TRY(r.peek());
  if (kind == JsonKind::String) return lookup(VL_TRY(r.read_string("variant identifier")));
  if constexpr (Reader::kHoldsWholeValue) {
    if (kind != JsonKind::Object) return unexpected(r.invalid_type("string or map"));
    if (r.next_value()->members.size() != 1) {
      VL_TRY(r.skip_value());
      return unexpected(r.error(invalid_value_message(describe_map(), "map with a single key")));
    }
    VL_TRY(r.begin_object());
    std::string_view name = *VL_TRY(r.next_key());
    std::size_t index = VL_TRY(lookup(name));
    const JsonValue* value = r.next_value();
    if (value->type == JsonValue::Type::Object && value->members.empty()) {
      VL_TRY(r.skip_value());
    } else {
      VL_TRY(r.read_null("unit"));
    }
    VL_TRY(r.end_object());
    return index;
  } else {
    if (kind != JsonKind::Object) return unexpected(r.error_at_next("expected value"));
    VL_TRY(r.begin_object());
    auto name = VL_TRY(r.next_key());
    if (!name) return unexpected(r.error("expected value"));
    std::size_t index = VL_TRY(lookup(*name));
    VL_TRY(r.read_null("unit"));
    VL_TRY(r.end_object());
    return index;
  }
}

struct ExternalTaggedShape {
  // The variants' names, in declaration order.
  std::span<const std::string_view> variants;
  // Per variant: whether it carries content (a record or a value) after its
  // name; one that does not is a unit variant.
  std::span<const bool> carries_content;
};

// Reads an externally tagged union and returns the variant's index: a unit
// variant as its name (a string) or as an object whose only key is the name
// and whose value is null; a variant with content as an object whose only
// key is the name, read_content(variant index, reader) reading the value.
// A name alone for a variant with content is "invalid type: unit variant,
// expected struct variant". The other refusals are read_unit_enum's (a
// document's other value types, an empty object and a second key: "expected
// value"; inside a held value "invalid type: {}, expected string or map" and
// "invalid value: map, expected map with a single key").
template <class Reader, class ReadContent>
Result<std::size_t, JsonError> read_external_tagged(Reader& r, const ExternalTaggedShape& shape,
                                                    ReadContent&& read_content) {
  if (shape.carries_content.size() != shape.variants.size()) {
    panic("an externally tagged shape says of every variant whether it carries content");
  }
  auto lookup = [&](std::string_view name) -> Result<std::size_t, JsonError> {
    for (std::size_t i = 0; i < shape.variants.size(); ++i) {
      if (shape.variants[i] == name) return i;
    }
    return unexpected(r.error(unknown_variant_message(name, shape.variants)));
  };
  auto read_after_name = [&](std::size_t index) -> Result<void, JsonError> {
    if (shape.carries_content[index]) return read_content(index, r);
    return r.read_null("unit");
  };
  JsonKind kind = VL_TRY(r.peek());
  if (kind == JsonKind::String) {
    std::size_t index = VL_TRY(lookup(VL_TRY(r.read_string("variant identifier"))));
    if (shape.carries_content[index]) {
      return unexpected(r.error(invalid_type_message("unit variant", "struct variant")));
    }
    return index;
  }
  if constexpr (Reader::kHoldsWholeValue) {
    if (kind != JsonKind::Object) return unexpected(r.invalid_type("string or map"));
    if (r.next_value()->members.size() != 1) {
      VL_TRY(r.skip_value());
      return unexpected(r.error(invalid_value_message(describe_map(), "map with a single key")));
    }
    VL_TRY(r.begin_object());
    std::size_t index = VL_TRY(lookup(*VL_TRY(r.next_key())));
    VL_TRY(read_after_name(index));
    VL_TRY(r.end_object());
    return index;
  } else {
    if (kind != JsonKind::Object) return unexpected(r.error_at_next("expected value"));
    VL_TRY(r.begin_object());
    auto name = VL_TRY(r.next_key());
    if (!name) return unexpected(r.error("expected value"));
    std::size_t index = VL_TRY(lookup(*name));
    VL_TRY(read_after_name(index));
    VL_TRY(r.end_object());
    return index;
  }
}

// A value that may be null: nothing for null, else read(reader).
template <class Reader, class Read>
auto read_optional(Reader& r, Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read, Reader&>::value_type>, JsonError> {
  using T = typename std::invoke_result_t<Read, Reader&>::value_type;
  if (VL_TRY(r.peek()) == JsonKind::Null) {
    VL_TRY(r.read_null("null"));
    return std::optional<T>();
  }
  return std::optional<T>(VL_TRY(read(r)));
}

// An array of values, each read by read_element(reader); any other value is
// "invalid type: {}, expected a sequence".
template <class Reader, class ReadElement>
Result<void, JsonError> read_sequence(Reader& r, ReadElement&& read_element) {
  if (VL_TRY(r.peek()) != JsonKind::Array) return unexpected(r.invalid_type("a sequence"));
  VL_TRY(r.begin_array());
  while (VL_TRY(r.next_element())) VL_TRY(read_element(r));
  return {};
}

// An object with keys of the caller's choosing: read_entry(reader, key) reads
// the value after each key (the key view lasts until the value is read);
// any other value is "invalid type: {}, expected {expecting}".
template <class Reader, class ReadEntry>
Result<void, JsonError> read_map(Reader& r, std::string_view expecting, ReadEntry&& read_entry) {
  if (VL_TRY(r.peek()) != JsonKind::Object) return unexpected(r.invalid_type(expecting));
  VL_TRY(r.begin_object());
  while (auto key = VL_TRY(r.next_key())) VL_TRY(read_entry(r, *key));
  return {};
}

template <class Reader>
Result<std::uint8_t, JsonError> read_u8(Reader& r) {
  return static_cast<std::uint8_t>(VL_TRY(r.read_unsigned(0xFF, "u8")));
}
template <class Reader>
Result<std::uint16_t, JsonError> read_u16(Reader& r) {
  return static_cast<std::uint16_t>(VL_TRY(r.read_unsigned(0xFFFF, "u16")));
}
template <class Reader>
Result<std::uint32_t, JsonError> read_u32(Reader& r) {
  return static_cast<std::uint32_t>(VL_TRY(r.read_unsigned(0xFFFFFFFFu, "u32")));
}
template <class Reader>
Result<std::uint64_t, JsonError> read_u64(Reader& r) {
  return r.read_unsigned(~std::uint64_t{0}, "u64");
}
template <class Reader>
Result<bool, JsonError> read_boolean(Reader& r) {
  return r.read_bool("a boolean");
}

// Takes the next value in whole and reads it with read(ValueReader&); an
// error without a position gets the position after the whole value.
template <class Read>
auto read_buffered(JsonReader& r, Read&& read) -> std::invoke_result_t<Read, ValueReader&> {
  JsonValue value = VL_TRY(r.read_value());
  ValueReader held(value);
  auto result = read(held);
  if (!result.has_value() && !result.error().position) result.error().position = r.position();
  return result;
}

struct TaggedShape {
  // What an invalid-type text names for the whole union.
  std::string_view expecting;
  // The variants' names, in declaration order.
  std::span<const std::string_view> variants;
  std::string_view tag = "type";
};

// Reads an internally tagged union: an object whose tag key names the
// variant (the other keys are the variant's fields), or an array whose first
// element names it (the rest are the fields in order). read_variant(variant
// index, ValueReader& rest) reads the variant from the remaining map or
// sequence; a variant without fields may ignore it. Works on a document
// (taking the union in whole first) or on a held value.
template <class Reader, class ReadVariant>
auto read_tagged(Reader& r, const TaggedShape& shape, ReadVariant&& read_variant)
    -> std::invoke_result_t<ReadVariant, std::size_t, ValueReader&> {
  if constexpr (!Reader::kHoldsWholeValue) {
    return read_buffered(r, [&](ValueReader& held) { return read_tagged(held, shape, read_variant); });
  } else {
    auto lookup = [&](const JsonValue& name) -> Result<std::size_t, JsonError> {
      if (name.type != JsonValue::Type::String) {
        return unexpected(r.error(invalid_type_message(name.describe(), "variant identifier")));
      }
      for (std::size_t i = 0; i < shape.variants.size(); ++i) {
        if (shape.variants[i] == name.text) return i;
      }
      return unexpected(r.error(unknown_variant_message(name.text, shape.variants)));
    };
    VL_TRY(r.peek());
    const JsonValue& whole = *r.next_value();
    JsonValue rest;
    std::optional<std::size_t> variant;
    if (whole.type == JsonValue::Type::Object) {
      rest.type = JsonValue::Type::Object;
      for (const auto& [key, value] : whole.members) {
        if (key == shape.tag) {
          if (variant) return unexpected(r.error(duplicate_field_message(shape.tag)));
          variant = VL_TRY(lookup(value));
        } else {
          rest.members.emplace_back(key, value);
        }
      }
      if (!variant) return unexpected(r.error(missing_field_message(shape.tag)));
    } else if (whole.type == JsonValue::Type::Array) {
      if (whole.items.empty()) return unexpected(r.error(invalid_length_message(0, shape.expecting)));
      variant = VL_TRY(lookup(whole.items.front()));
      rest.type = JsonValue::Type::Array;
      rest.items.assign(whole.items.begin() + 1, whole.items.end());
    } else {
      return unexpected(r.invalid_type(shape.expecting));
    }
    VL_TRY(r.skip_value());
    ValueReader fields(rest);
    return read_variant(*variant, fields);
  }
}

// Reads a whole document: read(JsonReader&) reads the one value, after which
// only whitespace may follow ("trailing characters").
template <class Read>
auto read_document(std::string_view bytes, Read&& read) -> std::invoke_result_t<Read, JsonReader&> {
  JsonReader r(bytes);
  auto result = read(r);
  if (!result.has_value()) return result;
  VL_TRY(r.finish());
  return result;
}

}  // namespace velloran::base::json
