/*
 * Turns a NodeKind into a tagged JSON object and back, with NodeKindInfo rows supplying the names
 * and types of the fields on both sides. Reading picks a row by tag, gathers the field values as
 * 32-bit numbers and hands them to NodeKind::make in row order; writing walks the field list of
 * the kind's own row. A field of an enum type is a name in the JSON and an index into
 * kind_enum_names in memory.
 */
#include "synth-core/synth/modular/patch/node_kind_json.hpp"

#include <array>
#include <string>

namespace velloran::synth {
namespace json = base::json;
using json::JsonError;

namespace {

// "struct variant NodeKind::Oscillator" and the field shapes of each kind.
struct VariantShape {
  std::string expecting;
  std::array<json::FieldShape, 3> fields{};
  std::size_t count = 0;
  // The span points into this object's own array, so the VariantShape has to outlive the record it
  // returns.
  json::RecordShape record() const { return {expecting, std::span(fields.data(), count)}; }
};

VariantShape variant_shape(const NodeKindInfo& info) {
  VariantShape shape;
  shape.expecting = "struct variant NodeKind::" + std::string(info.variant);
  shape.count = info.fields.size();
  for (std::size_t i = 0; i < shape.count; ++i) shape.fields[i] = {info.fields[i].name};
  return shape;
}

base::Result<std::uint32_t, JsonError> read_field_value(json::ValueReader& r, KindFieldType type) {
  switch (type) {
    case KindFieldType::U8: return static_cast<std::uint32_t>(VL_TRY(json::read_u8(r)));
    case KindFieldType::U16: return static_cast<std::uint32_t>(VL_TRY(json::read_u16(r)));
    case KindFieldType::U32: return VL_TRY(json::read_u32(r));
    // The remaining types are named choices, stored as the position in the list that
    // write_node_kind indexes to get the name back.
    default: return static_cast<std::uint32_t>(VL_TRY(json::read_unit_enum(r, kind_enum_names(type))));
  }
}

}  // namespace

base::Result<NodeKind, JsonError> read_node_kind_value(json::ValueReader& r) {
  // An error from peek is returned here, before whole is dereferenced.
  VL_TRY(r.peek());
  const json::JsonValue* whole = r.next_value();
  // The positional form without even a tag lacks the tag, not a length.
  if (whole->type == json::JsonValue::Type::Array && whole->items.empty()) {
    VL_TRY(r.skip_value());
    return base::unexpected(r.error(json::missing_field_message("type")));
  }
  const json::TaggedShape kind_shape{"internally tagged enum NodeKind", node_kind_names()};
  return json::read_tagged(
      r, kind_shape, [&](std::size_t variant, json::ValueReader& rest) -> base::Result<NodeKind, JsonError> {
        const NodeKindInfo& info = node_kind_table()[variant];
        if (info.unit) {
          // Members after the tag are ignored; positional elements are not.
          VL_TRY(rest.peek());
          const json::JsonValue* fields = rest.next_value();
          // An object with extra members passes, while an array with two elements left after the
          // tag fails with length 2.
          if (fields->type == json::JsonValue::Type::Array && !fields->items.empty()) {
            return base::unexpected(
                rest.error(json::invalid_length_message(fields->items.size(), "0 elements in sequence")));
          }
          return NodeKind::unit(info.code);
        }
        const VariantShape shape = variant_shape(info);
        // Three slots match the array in VariantShape, so a kind with a fourth field needs both
        // enlarged. values[i] belongs to info.fields[i].
        std::array<std::uint32_t, 3> values{};
        VL_TRY(json::read_record(rest, shape.record(),
                                 [&](json::ValueReader& fr, std::size_t field) -> base::Result<void, JsonError> {
                                   values[field] = VL_TRY(read_field_value(fr, info.fields[field].type));
                                   return {};
                                 }));
        return NodeKind::make(info.code, std::span(values.data(), info.fields.size()));
      });
}

void write_node_kind(json::JsonWriter& w, const NodeKind& kind) {
  const NodeKindInfo& info = kind.info();
  w.begin_object();
  w.key("type");
  w.string(info.json_name);
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    const KindField& field = info.fields[i];
    w.key(field.name);
    const auto names = kind_enum_names(field.type);
    // An empty name list marks a plain integer field.
    if (names.empty()) {
      w.unsigned_integer(kind.field(i));
    } else {
      w.string(names[kind.field(i)]);
    }
  }
  w.end_object();
}

}  // namespace velloran::synth
