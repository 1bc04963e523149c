/*
 * Holds shared JSON helpers for numbers that are either float or double, and for refusing
 * non-finite ones. A binary32 value is a bare number and a binary64 value an object with the one
 * key "binary64", so 1.5 is written as 1.5 or as {"binary64":1.5}. read_mapping_value tells them
 * apart by the first character.
 */
#include "synth-core/synth/modular/patch/patch_values.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"

namespace velloran::synth {

void write_wide(base::json::JsonWriter& w, Wide wide) {
  w.begin_object();
  w.key("binary64");
  w.f64(wide.binary64);
  w.end_object();
}

base::Result<MappingValue, JsonError> read_mapping_value(base::json::JsonReader& r) {
  // The raw text is taken first because its first character decides the form; a second reader then
  // parses that text from its start.
  std::string_view text = VL_TRY(r.capture_raw());
  auto inner = base::json::read_document(text, [&](base::json::JsonReader& own) -> base::Result<MappingValue, JsonError> {
    if (text.front() == '{') return MappingValue::binary64(VL_TRY(read_wide(own)).binary64);
    return MappingValue::binary32(VL_TRY(own.read_f32()));
  });
  // The inner reader knows only the captured text, so its message is raised again through r.
  if (!inner) return base::unexpected(r.error(inner.error().display()));
  return *inner;
}

void write_mapping_value(base::json::JsonWriter& w, const MappingValue& value) {
  if (value.is_binary64()) {
    write_wide(w, Wide{std::get<1>(value.value)});
  } else {
    w.f32(std::get<0>(value.value));
  }
}

JsonError non_finite_field_error(std::string_view field) {
  return JsonError{fmt::format("non-finite number in field `{}`", field), std::nullopt};
}

base::Result<void, JsonError> write_finite_f32(base::json::JsonWriter& w, std::string_view key, float value) {
  // Tested before the key is written, so a refusal leaves w unchanged.
  if (!std::isfinite(value)) return base::unexpected(non_finite_field_error(key));
  w.key(key);
  w.f32(value);
  return {};
}

base::Result<void, JsonError> write_finite_f64(base::json::JsonWriter& w, std::string_view key, double value) {
  if (!std::isfinite(value)) return base::unexpected(non_finite_field_error(key));
  w.key(key);
  w.f64(value);
  return {};
}

base::Result<void, JsonError> write_finite_mapping_value(base::json::JsonWriter& w, std::string_view key,
                                                         const MappingValue& value) {
  // Widening keeps infinity and NaN, so one test serves both forms.
  if (!std::isfinite(value.widened())) return base::unexpected(non_finite_field_error(key));
  w.key(key);
  write_mapping_value(w, value);
  return {};
}

std::size_t render_quality_factor(RenderQuality quality) {
  switch (quality) {
    case RenderQuality::X1:
      return 1;
    case RenderQuality::X2:
      return 2;
    case RenderQuality::X4:
      return 4;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  base::panic("render quality is x1, x2 or x4");
}

}  // namespace velloran::synth
