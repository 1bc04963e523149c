// Portable presets come from files the user downloads or copies: any bytes
// must give a preset record or an error text. A record read must satisfy
// every rule on its own again (metadata, sizes, version rules), each raw
// value must be one whole JSON value without white space around it, and the
// metadata reader must agree with the record reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json_reader.hpp"
#include "sound-design-core/preset/portable_preset.hpp"
#include "require.hpp"

namespace {

using velloran::fuzz::require;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One whole JSON value, nothing around it.
void require_raw(std::string_view text) {
  require(!text.empty() && !is_space(text.front()) && !is_space(text.back()));
  velloran::base::json::JsonReader r(text);
  require(r.skip_value().has_value());
  require(r.finish().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::sound_design;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto wire = read_portable_preset(text);
  const auto metadata = read_preset_metadata(text);
  if (!wire) {
    require(!wire.error().display().empty());
    require(!metadata && metadata.error() == wire.error());
    return 0;
  }
  require(metadata && *metadata == wire->metadata);
  require(validate_preset_metadata(wire->metadata).has_value());
  require(wire->version >= 1 && wire->version <= 3);
  require(wire->replay.has_value() == (wire->version == 3));
  require(!(wire->recipe && wire->creation));
  require(wire->patch.size() <= kMaximumPresetPatchBytes);
  require_raw(wire->patch);
  for (const std::optional<std::string>* raw : {&wire->recipe, &wire->creation, &wire->effects, &wire->replay}) {
    if (*raw) {
      require(**raw != "null");
      require_raw(**raw);
    }
  }
  if (wire->effects) require(wire->version >= 2 && wire->effects->size() <= kMaximumPresetEffectsBytes);
  return 0;
}
