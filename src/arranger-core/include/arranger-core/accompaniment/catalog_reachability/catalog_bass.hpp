#pragma once

// The catalog bass: pitches, roles and levels for the onsets a catalog
// recipe lays on its clock. Every choice is seeded, so the same song, style
// and seed always give the same line.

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

// The register every catalog bass note stays in: each pitch class has at
// least two pitches there.
inline constexpr std::uint8_t kCatalogBassLow = 28;
inline constexpr std::uint8_t kCatalogBassHigh = 55;

// The pitch of `pitch_class` in the register nearest to `reference`; ties go
// to the lower pitch.
std::uint8_t nearest_register_pitch(int reference, std::uint8_t pitch_class);

// The bass of a catalog style on `clock`, in start order with its lengths
// set. `controls` are the options prepared for the bass part. A style
// without a catalog recipe is a caller fault; walking contour failures are
// the bass variant.
base::Result<std::vector<BassEvent>, GenerationError> compose_catalog_bass(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls,
    const CatalogClock& clock);

}  // namespace velloran::arranger
