#pragma once

// Admission passes that thin a composed part to what one player can repeat
// at the tempo ceiling: bass notes need recovery time and a bounded leap; a
// drummer has two hands and two feet, each with its own recovery time. They
// edit the part in place and never fail on musical content.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The limits every caller passes.
inline constexpr std::uint16_t kBassRecoveryMs = 30;
inline constexpr std::uint8_t kBassMaxLeap = 12;
inline constexpr std::uint16_t kHandRecoveryMs = 55;
inline constexpr std::uint16_t kFootRecoveryMs = 70;

// The ceiling must be finite, at most 320 BPM and cover the song's tempo.
base::Result<void, GenerationError> check_playability_ceiling(const sequencer::Song& song,
                                                              float tempo_ceiling);

// A limit of `ms` milliseconds at the ceiling, in ticks: at least 1, rounded
// up, saturating.
std::uint64_t recovery_ticks(std::uint16_t ms, float tempo_ceiling,
                             std::uint16_t ticks_per_quarter);

struct BassAdmission {
  std::size_t dropped = 0;
  std::size_t repitched = 0;

  friend bool operator==(const BassAdmission&, const BassAdmission&) = default;
};

struct DrummerAdmission {
  std::size_t dropped_hand_strokes = 0;
  std::size_t dropped_foot_strokes = 0;

  friend bool operator==(const DrummerAdmission&, const DrummerAdmission&) = default;
};

// Drops notes that start within the recovery of a kept one (required notes
// are kept first), moves leaps beyond `max_leap` by octaves, and cuts every
// note off at the next one. The events come back sorted by start.
base::Result<BassAdmission, GenerationError> admit_bass_recovery_limits(
    std::uint16_t recovery_ms, std::uint8_t max_leap, const sequencer::Song& song,
    std::vector<BassEvent>& events, float tempo_ceiling);

// Gives every stroke a free limb of its family (feet: kick and hi-hat pedal;
// hands: every other voice) in priority order and drops the strokes no limb
// can take. The strokes come back sorted by start, then voice.
base::Result<DrummerAdmission, GenerationError> admit_drummer_recovery(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::vector<DrumEvent>& events, float tempo_ceiling);

}  // namespace velloran::arranger
