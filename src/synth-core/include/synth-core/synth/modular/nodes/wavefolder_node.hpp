#pragma once

// The wavefolder node: a triangle fold of period 4 whose output is the exact
// mean of the fold over the interval its argument travelled during the
// sample (first-order antiderivative anti-aliasing), mixed with the input
// averaged with its predecessor so that dry and folded signals stay aligned.

#include <span>

#include "synth-core/synth/modular/nodes/control_laws.hpp"

namespace velloran::synth {

// Controls: drive, bias, threshold, mix, output gain, offset, retrigger.
// Inputs: input, drive, bias, threshold and mix offsets, reset. Outputs:
// output, folded, dry, polarity.
inline constexpr std::size_t kWavefolderControls = 7;
inline constexpr std::size_t kWavefolderInputs = 6;
inline constexpr std::size_t kWavefolderOutputs = 4;

struct WavefolderState {
  WavefolderControls controls;
  double previous_input = 0.0;
  double previous_argument = 0.0;
  bool reset_high = false;
};

// The triangle fold and its even antiderivative.
double triangle_fold(double v);
double triangle_fold_integral(double v);
// Mean of the fold over [min(a0, a), max(a0, a)]; the fold itself when the
// ends coincide.
double fold_interval_mean(double a0, double a);

WavefolderControls gather_wavefolder_controls(std::span<const float> controls, std::span<const float> inputs);
WavefolderState new_wavefolder(std::span<const float> controls);
void process_wavefolder_node(WavefolderState& state, std::span<const float> inputs, std::span<const float> controls,
                             std::span<float> outputs);
// Note start: with "Reset folding history on note" at 0.5 or more both
// interval ends and the reset latch clear; true when they did.
bool restart_wavefolder_on_note(WavefolderState& state, std::span<const float> controls);

}  // namespace velloran::synth
