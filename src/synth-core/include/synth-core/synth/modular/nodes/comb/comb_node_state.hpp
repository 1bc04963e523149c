#pragma once

// The runtime state of a comb resonator node: the coefficient state plus the
// cached transpose ratio of its tuning controls, and its checkpoint copy.

#include <bit>
#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/comb/comb_coefficient_state.hpp"

namespace velloran::synth {

// Control order of the node: ratio, transpose (semitones), fine (cents),
// feedback or decay time (by mode), damping, input gain, output gain, mix,
// retrigger.
inline constexpr std::size_t kCombControlCount = 9;
// Values of the node's input frame: the second is the note frequency, the
// third a transpose in semitones.
inline constexpr std::size_t kCombInputFrame = 8;

struct CombNodeState {
  // NaN (bit pattern FFFFFFFF) until the first control update.
  float cached_transpose = std::bit_cast<float>(std::uint32_t{0xFFFFFFFF});
  float cached_ratio = 0.0f;
  CombCoefficientState coefficients;
  CombMode mode = CombMode::Feedback;
  std::uint8_t flag = 0;
};

// Resolves this sample's controls and updates the coefficients. The comb
// frequency is note x ratio x 2^(s / 12) with s = transpose + fine / 100 +
// the frame's transpose, clamped to +/-192; the power is recomputed only when
// the clamped s changes bit for bit. Never allocates.
void apply_comb_controls(CombNodeState& state, std::span<const float> input_frame, std::span<const float> controls);

// A new state primed by one control update with a 440 Hz note.
CombNodeState new_comb_node_state(const CombHistoryLayout& layout, CombMode mode, std::span<const float> controls);

// Afterwards the target equals the source in every field; the histories must
// have the same capacity. Never allocates.
void copy_comb_node_state(CombNodeState& target, const CombNodeState& source);

}  // namespace velloran::synth
