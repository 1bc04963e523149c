#pragma once

// Limbs for the strokes that must be played. Each required stroke has one or
// two limb choices, so a clash-free choice is a two-choice satisfiability
// problem: it is decided exactly and then fixed stroke by stroke, each
// stroke taking its preferred limb whenever the rest can still be played.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"

namespace velloran::arranger {

// `required` holds event indices sorted by start, voice and index. The result
// has one chosen candidate per required event, in the same order; `work` is
// shared with the caller and bounded by the setup's budget.
base::Result<std::vector<LimbCandidate>, DrumKitError> solve_required_drum_limbs(
    const DrummerSetup& setup, const sequencer::Song& song, float tempo_ceiling,
    std::span<const DrumEvent> events, std::span<const std::size_t> required, std::uint64_t& work);

}  // namespace velloran::arranger
