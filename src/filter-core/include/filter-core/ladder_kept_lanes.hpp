#pragma once

// Ladders kept in lanes across the samples of a block, so that a sample of
// several ladders neither gathers nor scatters their states.

#include <cstddef>
#include <cstdint>
#include <span>

#include "filter-core/ladder_filter.hpp"
#include "filter-core/ladder_solvers.hpp"

namespace velloran::filter {

// Up to kLadderTapWidth ladders: each one's stages, integrators and tanh
// pair term by term, the coefficients of its last update, and what its
// samples leave in its state (last steps and residual, counts of
// unconverged samples and clamped values). Between a load and a store the
// states' own stages, pair and counts are stale.
struct LadderKeptLanes {
  LadderLanes solve;
  alignas(64) double input_gain[kLadderTapWidth];
  // Counts since the load, exact as doubles.
  alignas(64) double unconverged[kLadderTapWidth];
  alignas(64) double clamped[kLadderTapWidth];
  alignas(64) float inputs[kLadderTapWidth];
  std::uint32_t count;
  std::uint8_t kernel;
};

void load_ladder_lanes(LadderKeptLanes& lanes, std::span<LadderFilterState* const> states);
// Ladder `lane`'s coefficients from its state, after an update.
void take_ladder_coefficients(LadderKeptLanes& lanes, std::size_t lane, const LadderFilterState& state);
// Its g alone, after an update of the cutoff alone.
inline void take_ladder_cutoff(LadderKeptLanes& lanes, std::size_t lane, const LadderFilterState& state) {
  lanes.solve.g[lane] = state.g;
}
// The lanes' stages, pair and counts back into the states they were loaded
// from (the same order), as process_ladder_sample_f32 would have left them.
void store_ladder_lanes(LadderKeptLanes& lanes, std::span<LadderFilterState* const> states);
// One sample of every kept ladder from `lanes.inputs`, its taps into `taps`,
// with the bits process_ladder_samples_f32 gives.
void process_kept_ladder_samples_f32(LadderKeptLanes& lanes, LadderTapLanes& taps);

}  // namespace velloran::filter
