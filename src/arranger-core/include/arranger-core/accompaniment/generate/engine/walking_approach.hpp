#pragma once

// In the walking feel an approach note leads into the next chord's root: it
// becomes a fingered semitone below or above that root, the one nearer to
// the note played before it.

#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"

namespace velloran::arranger {

// Only for the walking_jazz feel; the notes are sorted line notes.
void target_walking_approaches(std::vector<BassLineNote>& notes, const BassProfile& profile);

}  // namespace velloran::arranger
