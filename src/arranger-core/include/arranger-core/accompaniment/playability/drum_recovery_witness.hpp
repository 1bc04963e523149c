#pragma once

// A light proof that a drum part respects the drummer's recovery times: one
// limb per stroke, no limb striking again before it has recovered and no
// stroke on a limb of the wrong family. Travel, hi-hat state and chokes are
// the limb planner's concern, not this one's.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxDrumRecoveryEvents = 262144;

struct DrumRecoveryInput {
  std::uint64_t hand_recovery_ticks = 1;
  std::uint64_t foot_recovery_ticks = 1;
  std::vector<std::size_t> order;  // event indices by start, voice, index

  friend bool operator==(const DrumRecoveryInput&, const DrumRecoveryInput&) = default;
};

base::Result<DrumRecoveryInput, GenerationError> prepare_drum_recovery(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::span<const DrumEvent> events, float tempo_ceiling);

// One limb code per event, indexed like the events: 0 and 1 the hands, 2 and
// 3 the feet.
base::Result<std::vector<std::uint8_t>, GenerationError> check_drum_recovery_witness(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::span<const DrumEvent> events, float tempo_ceiling);

base::Result<void, GenerationError> verify_drum_recovery_witness(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::span<const DrumEvent> events, float tempo_ceiling, std::span<const std::uint8_t> witness);

}  // namespace velloran::arranger
