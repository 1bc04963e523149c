#pragma once

// The catalog bass: every onset of a catalog style's bass rhythm gets a
// pitch, role, velocity and required flag from the recipe's line mode;
// walking recipes then lead into each chord change chromatically and are
// re-voiced by the walking contour.

#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The pitch of the class in the bass register 28..=55 nearest to the
// reference, the lower on a tie.
std::uint8_t nearest_register_pitch(int reference, std::uint8_t pitch_class);

// The style must name a catalog recipe (a caller fault otherwise). Onset
// and walking-contour failures come back as generation errors.
base::Result<std::vector<BassEvent>, GenerationError> compose_catalog_bass(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& options,
    const CatalogClock& clock);

}  // namespace velloran::arranger
