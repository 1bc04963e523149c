#pragma once

// The ladder filter node of the binary32 graph: key tracking, drive and
// stage settings for the filter library's ladder, and its responses as
// eight outputs scaled by the output gain, the first at a continuously
// variable tap slope.

#include <cstdint>
#include <span>

#include "filter-core/ladder_filter.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

struct LockstepVoiceStep;

struct LadderNodeState {
  filter::LadderFilterState filter;
  float last_shift = 0.0f;
  float last_factor = 1.0f;
  float last_gain_db = 0.0f;
  float gain = 1.0f;
  // The controls last handed to the filter, as given: the same bits again
  // would leave it as it is.
  filter::LadderControlsF32 applied{};
  bool applied_valid = false;
  // The tap slope control last taken apart, and its taps.
  float last_slope = 0.0f;
  filter::LadderSlopeTapF32 slope_tap;
  bool slope_valid = false;
  // 0 lowpass, 1 highpass.
  std::uint8_t mode = 0;
};

inline constexpr std::size_t kLadderOutputs = 8;

LadderNodeState new_ladder_node_state(float sample_rate, std::uint8_t mode);
void process_ladder_filter(LadderNodeState& state, std::span<const float> controls, std::span<const float> inputs,
                           const VoicePerformanceContext& signals, std::span<float> outputs);

// Steps the ladder node of every voice (outputs zeroed first, as the walk
// does) as process_ladder_filter steps each alone, their filters' solves
// side by side.
bool step_ladder_nodes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count);

}  // namespace velloran::synth
