/*
 * Rewrites a numeric variant tag inside an already parsed JSON value into the variant's name, so
 * that later code only has to match names. A tag that is not an unsigned number is left alone for
 * the later reader to judge.
 */
#include "synth-core/synth/modular/patch/tagged_index.hpp"

#include <fmt/format.h>

namespace velloran::synth {
namespace json = base::json;

namespace {

base::Result<void, json::JsonError> replace(json::JsonValue& tag, std::span<const std::string_view> names) {
  if (tag.type != json::JsonValue::Type::Unsigned) return {};
  // With three names, indices 0 to 2 pass and 3 is refused. The error text is built while the tag
  // still holds its number.
  if (tag.unsigned_value >= names.size()) {
    return base::unexpected(json::JsonError{
        json::invalid_value_message(tag.describe(), fmt::format("variant index 0 <= i < {}", names.size())),
        std::nullopt});
  }
  const std::string_view name = names[tag.unsigned_value];
  tag = json::JsonValue{};
  tag.type = json::JsonValue::Type::String;
  tag.text = std::string(name);
  return {};
}

}  // namespace

base::Result<void, json::JsonError> replace_tag_index(json::JsonValue& value, std::span<const std::string_view> names,
                                                      std::string_view tag) {
  if (value.type == json::JsonValue::Type::Object) {
    // An object can carry the key more than once, and every match is converted. In array form the
    // tag is the first element.
    for (auto& [key, member] : value.members) {
      if (key == tag) VL_TRY(replace(member, names));
    }
  } else if (value.type == json::JsonValue::Type::Array && !value.items.empty()) {
    VL_TRY(replace(value.items.front(), names));
  }
  return {};
}

}  // namespace velloran::synth
