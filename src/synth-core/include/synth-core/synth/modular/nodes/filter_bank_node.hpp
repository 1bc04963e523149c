#pragma once

// The filter bank node: the 14-band bank (lowpass, twelve bandpasses,
// highpass) on one input, each band with its own level, the band sum mixed
// against the dry input and every band also output alone. Tuning follows
// the voice's note around MIDI note 60.

#include <cstdint>
#include <span>

#include "filter-core/filter_bank.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

inline constexpr std::size_t kFilterBankNodeControls = 34;
inline constexpr std::size_t kFilterBankNodeInputs = 18;
inline constexpr std::size_t kFilterBankNodeOutputs = 15;

struct FilterBankNodeState {
  filter::FilterBankState bank;
  float gain_db = 0.0f;
  float gain = 1.0f;
};

FilterBankNodeState new_filter_bank_node(float sample_rate);

void process_filter_bank(FilterBankNodeState& state, std::span<const float> controls, std::span<const float> inputs,
                         const VoicePerformanceContext& performance, std::span<float> outputs);

struct LockstepVoiceStep;

// The filter bank step of several voices of one program, bit for bit as
// each voice's own step: each voice's bank runs alone, then the band
// levels, the band sum and the mix run across the voices as lanes. Returns
// false, touching nothing, when the node holds no filter bank.
bool step_filter_banks_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count);

}  // namespace velloran::synth
