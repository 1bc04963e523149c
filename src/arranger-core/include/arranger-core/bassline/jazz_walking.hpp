#pragma once

// The harmonic jazz walk: one note per beat (or per two beats in a
// two-feel) through the chord spans, steering toward each next chord's root
// and approaching it chromatically. Repeated bars of one chord walk on as
// one span.

#include <cstdint>
#include <optional>
#include <span>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// The fingering that sounds exactly `pitch` on the profile's neck: the
// lowest fret, then the lowest string. Its hand position is the fret.
std::optional<BassFingeringHint> fingering_for_pitch(int pitch, const BassProfile& profile);

// The walk turns down once it reaches 22 semitones above the register's
// floor and up again within 5 of it.
int next_walking_direction(int pitch, int low, int direction);

base::Result<BassLine, BassError> compose_jazz_walking(std::span<const BassLineGroup> groups,
                                                       const BassProfile& profile,
                                                       std::uint64_t seed);

}  // namespace velloran::arranger
