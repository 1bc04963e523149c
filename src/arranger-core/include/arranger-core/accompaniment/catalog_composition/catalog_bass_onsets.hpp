#pragma once

// The rhythm of a catalog bass line: the onset ticks laid from the recipe's
// bass steps with seeded pickups and chord starts, and the sounding length
// of each note from the recipe's gate.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxCatalogBassOnsets = 65536;

// Onset tick -> whether it is a seeded pickup (pattern steps and chord
// starts are not).
using CatalogBassOnsets = std::map<std::uint64_t, bool>;

// Every bar's pattern onsets (thinned by the bass mode, moved or left out
// by the catalog phrasing), the pickups of closing bars, then the chord
// starts when the recipe adds them. The style must have a catalog recipe (a
// caller fault otherwise); more than 65536 onsets fail as an invalid
// generation option.
base::Result<CatalogBassOnsets, GenerationError> collect_catalog_bass_onsets(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls,
    const CatalogClock& clock);

// Sorts the notes by start, drops exact duplicates and lets each sound for
// the recipe's gate of its gap to the next note (or the end of its chord),
// shortened at low intensity by the profile's feel; never past that gap and
// never shorter than one tick.
void set_catalog_bass_lengths(const sequencer::Song& song, const CatalogRecipe& recipe,
                              const BassProfile& profile, const GenerationOptions& controls,
                              std::vector<BassEvent>& events);

}  // namespace velloran::arranger
