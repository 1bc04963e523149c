#pragma once

// Drum embellishment of the family styles: an extra off-beat hit per bar,
// and for the country train the snare pickups, chosen by the seed's distance
// from the default seed so that the default plays the plain groove.

#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Appends the embellishment hits of every bar to `events`; hits that would
// fall outside a chord or section, past the bar or on top of a hit of the
// same drum are left out.
void embellish_drum_bars(const sequencer::Song& song, const StyleEngineSettings& engine,
                         const GenerationOptions& options, std::vector<DrumEvent>& events);

}  // namespace velloran::arranger
