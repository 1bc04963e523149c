#pragma once

// The phase-modulation operator: a sine at the shared pitch law's frequency
// whose phase is offset by the modulation input times the index. The
// binary32 operator keeps its phase in binary64 and rounds the sine once;
// the native operator runs the same law in binary64 throughout.

#include <span>

#include "synth-core/synth/modular/nodes/frequency_law.hpp"

namespace velloran::synth {

// Advances a phase in cycles by one step and wraps it into [0, 1) (a
// non-finite result restarts at 0). Returns the phase before the step, so
// the first sample after a restart reads the start phase.
double advance_source_phase(double& phase, double increment);

// Inputs: frequency, transpose, linear FM, phase modulation. Controls:
// ratio, coarse, fine, level, index, start phase, retrigger.
inline constexpr std::size_t kFmOperatorInputs = 4;
inline constexpr std::size_t kFmOperatorControls = 7;

struct FmOperatorState {
  double phase = 0.0;
  FrequencyCacheF32 tuning;
};

struct NativeFmOperatorState {
  double phase = 0.0;
  FrequencyCacheF64 tuning;
  float sample_rate = 48000.0f;
};

// Non-finite -> 0, floating remainder by 1, plus 1 when negative.
double wrap_restart_phase(double phase);

// Both start at the node's start phase (control 5), wrapped.
FmOperatorState new_fm_operator(std::span<const float> controls);
NativeFmOperatorState new_native_fm_operator(double start_phase, float sample_rate);

float process_source_oscillator(FmOperatorState& state, std::span<const float> inputs,
                                std::span<const float> controls, float sample_rate);
// Binary64 inputs with binary32 or binary64 controls.
template <class C>
double process_native_fm(NativeFmOperatorState& state, std::span<const double> inputs, std::span<const C> controls,
                         double sample_rate);

void retrigger_source_phase(FmOperatorState& state, double phase);
void retrigger_fm_phase(NativeFmOperatorState& state, double phase);

}  // namespace velloran::synth
