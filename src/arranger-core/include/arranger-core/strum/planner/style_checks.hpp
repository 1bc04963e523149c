#pragma once

// Checks of a style manifest that the guitar planner shares with the style
// registry and the plan validation: id syntax and the timbre section.

#include <string_view>

#include "arranger-core/style/assembly/style_manifest.hpp"
#include "arranger-core/style/assembly/style_registry_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// 1..=64 bytes, a lowercase ASCII letter first, then lowercase ASCII letters,
// digits, '.', '_' or '-'. Fails with InvalidStyleId carrying the text.
base::Result<void, StyleRegistryError> validate_style_id_chars(std::string_view text);

// Timbre schema 1, then each of the six levels finite and in 0..=1.
base::Result<void, StyleRegistryError> validate_style_timbre(const TimbreProfile& timbre);

// The profile that schema-1 manifests must carry: schema 1, every level 0.5,
// kit 0 and a synth bass.
bool is_legacy_timbre_profile(const TimbreProfile& timbre);

// InvalidManifest "{name} must be finite and in {lower}..={upper}" unless the
// value is finite and within the bounds.
base::Result<void, StyleRegistryError> check_finite_in_range_f32(std::string_view name, float value,
                                                                 float lower, float upper);

}  // namespace velloran::arranger
