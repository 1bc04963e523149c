#pragma once

// The drum touch: a velocity and articulation pass over a finished drum
// part, then accents where the harmony changes inside a bar.

#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// In place. `events` must be in start order, as drum normalisation leaves
// them. Nothing changes when the options skip the touch.
void apply_drum_touch(const sequencer::Song& song, const GenerationOptions& options,
                      std::vector<DrumEvent>& events);

}  // namespace velloran::arranger
