#pragma once

// The last step of a composed plan: the bass touch chosen in the plan's
// options, then the plan check.

#include <optional>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/performance/bass_touch.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// `song` is the song the plan was made for: the touch reads its tempo, its
// chords and its sections. A plan whose options skip the touch, or choose
// none, comes back as it is; a touched plan comes back only when it passes
// the plan check.
base::Result<Accompaniment, GenerationError> finish_plan_performance(
    const sequencer::Song& song, Accompaniment plan,
    const std::optional<CapturedBassPositions>& positions);

}  // namespace velloran::arranger
