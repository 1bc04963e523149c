#pragma once

// The state-variable filter node in both graph precisions and the ladder
// filter node of the binary64 graph. The binary32 state-variable adapter
// tunes and scales in binary32 over a binary64 filter; the precise adapters
// stay in binary64. Tuning and gain exponentials are cached on the exact
// bits of their arguments.

#include <cstdint>
#include <span>

#include "filter-core/ladder_filter.hpp"
#include "filter-core/svf_filter.hpp"

namespace velloran::synth {

template <class T>
struct ExponentCache {
  T argument = T(0);
  T result = T(1);
};

// Controls: cutoff, Q, key tracking, lowpass, bandpass and highpass mix
// gains, input gain (dB), output gain (dB). Inputs: audio, cutoff offset
// (semitones), Q offset, input gain offset. Outputs: mixed, lowpass,
// bandpass, highpass, notch, allpass, normalised bandpass.
inline constexpr std::size_t kStateVariableControls = 8;
inline constexpr std::size_t kStateVariableInputs = 4;
inline constexpr std::size_t kStateVariableOutputs = 7;

template <class T>
struct StateVariableNodeState {
  filter::SvfFilter svf;
  ExponentCache<T> tuning;
  ExponentCache<T> input_gain;
  ExponentCache<T> output_gain;
  // The binary32 form's cutoff and resonance the coefficients were last
  // updated from; valid once `keyed`.
  bool keyed = false;
  std::uint32_t cutoff_bits = 0;
  std::uint32_t resonance_bits = 0;
};

using NarrowStateVariableNode = StateVariableNodeState<float>;
using PreciseStateVariableNode = StateVariableNodeState<double>;

template <class T>
StateVariableNodeState<T> new_state_variable_node(float sample_rate);

// Writes as many outputs as the span holds, at most seven.
void process_state_variable_filter_node(NarrowStateVariableNode& state, std::span<const float> inputs,
                                        std::span<const float> controls, float note, std::span<float> outputs);
struct LockstepVoiceStep;

// The binary32 state-variable node of one program for several voices at
// once (lockstep_step.hpp), each voice's bits as it would step alone.
bool step_state_variable_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                               std::uint32_t output_count);
void process_precise_state_variable_filter_node(PreciseStateVariableNode& state, std::span<const double> inputs,
                                                std::span<const double> controls, double note,
                                                std::span<double> outputs);

// Controls: cutoff, resonance, key tracking, drive (dB), saturation,
// passband compensation, slope (dB per octave), output gain (dB). Outputs:
// audio at the slope, lowpass 6/12/18/24, highpass 24, bandpass 12/24.
inline constexpr std::size_t kPreciseLadderOutputs = 8;

struct PreciseLadderNodeState {
  filter::LadderFilterState filter;
  filter::LadderMode mode = filter::LadderMode::lowpass;
  ExponentCache<double> tuning;
  ExponentCache<double> output_gain;
};

PreciseLadderNodeState new_precise_ladder_node(float sample_rate, std::uint8_t mode);
void process_precise_ladder_filter_node(PreciseLadderNodeState& state, std::span<const double> inputs,
                                        std::span<const double> controls, double note, std::span<double> outputs);

}  // namespace velloran::synth
