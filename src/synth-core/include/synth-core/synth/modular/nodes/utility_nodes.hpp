#pragma once

// The six simple kinds that share one step (performance, mixer, vca, math,
// constant, output) and the key-tracked single-mode state-variable filter.

#include <cstdint>
#include <span>

#include "filter-core/svf_filter.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {

enum class UtilityKind : std::uint8_t { Performance = 0, Mixer = 1, Vca = 2, Math = 3, Constant = 4, Output = 5 };

// The bits of the control a kind derives values from per sample, and those
// values: the output node's balance with its channel gains sqrt(1 - balance)
// and sqrt(1 + balance), the vca's response (its derived values live in
// `vca`). Valid once `keyed`.
struct DerivedControlCache {
  bool keyed = false;
  std::uint32_t bits = 0;
  float left = 0.0f;
  float right = 0.0f;
};

struct UtilityState {
  // Unknown values behave as performance.
  std::uint8_t kind = 0;
  // 0 add .. 6 clamp; unknown codes behave as add.
  std::uint8_t operation = 0;
  VcaResponseCache vca;
  // The binary64 graph's vca curve k and expm1(k).
  double wide_curve = 0.0;
  double wide_curve_scale = 0.0;
  DerivedControlCache derived;
};

void process_utility_node(UtilityState& state, std::span<const float> inputs, std::span<const float> controls,
                          const VoicePerformanceContext& signals, std::span<float> outputs);

struct LockstepVoiceStep;

// The utility step and the key-tracked filter step of one program's node
// for several voices at once (lockstep_step.hpp), each voice's bits as it
// would step alone.
bool step_utilities_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                  std::uint32_t output_count);
bool step_filters_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                std::uint32_t output_count);

struct WideVoicePerformanceContext;

// The same laws in the binary64 graph, with binary32 or binary64 controls.
template <class C>
void process_utility_node_wide(UtilityState& state, std::span<const double> inputs, std::span<const C> controls,
                               const WideVoicePerformanceContext& signals, std::span<double> outputs);

struct FilterNodeState {
  // Key tracking offset in semitones and its factor 2^(offset / 12).
  float offset = 0.0f;
  float factor = 1.0f;
  // The cutoff and resonance the filter's coefficients were last updated
  // from; an update with the same bits changes nothing. Valid once `keyed`.
  bool keyed = false;
  std::uint32_t cutoff_bits = 0;
  std::uint32_t resonance_bits = 0;
  // The response (0 lowpass, 1 bandpass, 2 highpass) is the node's mode.
  filter::SvfFilterF32 svf;
};

FilterNodeState new_filter_node_state(float sample_rate, std::uint8_t mode);
float process_state_variable_filter(FilterNodeState& state, std::span<const float> controls,
                                    std::span<const float> inputs, float note);

}  // namespace velloran::synth
