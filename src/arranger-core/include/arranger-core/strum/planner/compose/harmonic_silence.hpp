#pragma once

// The score of a source whose chart is N.C. throughout: no shapes, notes or
// gestures, one N.C. rest per chord, so that the source can still take part
// in source composition.

#include <cstdint>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The admitted silent score of `song`, whose chords must be explicit N.C.
// entries laid end to end from tick 0 to the song's end.
base::Result<CatalogGuitarScore, GuitarError> check_harmonic_silence(const sequencer::Song& song,
                                                                     std::uint32_t policy_revision,
                                                                     std::uint8_t loop_flag);

}  // namespace velloran::arranger
