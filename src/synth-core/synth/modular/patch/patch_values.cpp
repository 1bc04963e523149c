#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

void write_wide(base::json::JsonWriter& w, Wide wide) {
  w.begin_object();
  w.key("binary64");
  w.f64(wide.binary64);
  w.end_object();
}

base::Result<MappingValue, JsonError> read_mapping_value(base::json::JsonReader& r) {
  std::string_view text = VL_TRY(r.capture_raw());
  auto inner = base::json::read_document(text, [&](base::json::JsonReader& own) -> base::Result<MappingValue, JsonError> {
    if (text.front() == '{') return MappingValue::binary64(VL_TRY(read_wide(own)).binary64);
    return MappingValue::binary32(VL_TRY(own.read_f32()));
  });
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

}  // namespace velloran::synth
