#pragma once

// The wavetable source's point form: the shared pitch law drives a phase
// that reads the node's prepared wavetable bank at a frame position, with
// phase modulation added to the read phase. The bank is shared read-only by
// every voice.

#include <memory>
#include <span>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/patch/source_preparation_error.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/moment_source.hpp"
#include "synth-core/synth/phase_reconstruction/render_work.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {

struct WavetableBank;

// Inputs: frequency, transpose, linear FM, phase modulation, position
// offset. Controls: ratio, coarse, fine, level, frame position, start
// phase, retrigger, phase modulation index.
inline constexpr std::size_t kWavetableInputs = 5;
inline constexpr std::size_t kWavetableControls = 8;

// What the point form derives from the resolved frequency and the rate:
// the clamped frequency, the phase increment and the bank's level choice.
// A held note keeps them; they are remade when either value's bits change.
struct WavetablePitchCache {
  bool valid = false;
  // The rate admits a bank reading (finite and positive).
  bool readable = false;
  std::uint32_t frequency_bits = 0;
  std::uint32_t rate_bits = 0;
  float frequency = 0.0f;
  float blend = 0.0f;
  double increment = 0.0;
  std::size_t level = 0;
  // The bank's tables for the level choice and the frames last read.
  WavetableReadPlan read;
};

struct WavetableNodeState {
  // Null when the instrument prepared no bank for the node: silence.
  std::shared_ptr<const WavetableBank> bank;
  double phase = 0.0;
  FrequencyCacheF32 tuning;
  WavetablePitchCache pitch;
  // The moment form: the checked moment-law source (the point phase is then
  // unused). Renders only through process_checked_moment_source.
  MomentSourceBox moment;
  // The checked step's mixture integration and the work totals of its
  // samples.
  MomentPlan plan;
  RenderWork work;
};

WavetableNodeState new_wavetable_node(std::shared_ptr<const WavetableBank> bank, std::span<const float> controls);
float process_moment_source(WavetableNodeState& state, std::span<const float> inputs, std::span<const float> controls,
                            float sample_rate);
void retrigger_moment_source_phase(WavetableNodeState& state, double phase);

// The prepared data a moment-form node is built from.
struct MomentNodeResources {
  std::uint8_t kind = 0;
  std::shared_ptr<const PhaseSourceTables> reconstruction;
  MomentSourceData data;
};

// The moment form, started from control 5 at the sanitised sample rate.
WavetableNodeState new_moment_wavetable_node(std::shared_ptr<const WavetableBank> bank,
                                             std::span<const float> controls, std::uint8_t kind,
                                             std::shared_ptr<const PhaseSourceTables> tables, MomentSourceData data,
                                             float sample_rate);

// What a checked render hands its moment sources: the mixture integration,
// the node's running work total and, for a staged frame, the frame's total;
// every sample's counters are added to both.
struct CheckedSourceContext {
  MomentPlan plan;
  RenderWork* work = nullptr;
  RenderWork* frame_work = nullptr;
};

using CheckedSourceOutcome = base::Result<float, SourcePreparationError>;

// One sample of either form for the checked graph render. A failure leaves
// the node as it was, except a non-finite sample, which comes after the
// source has moved on.
CheckedSourceOutcome process_checked_moment_source(WavetableNodeState& state, std::span<const float> inputs,
                                                   std::span<const float> controls, float sample_rate,
                                                   const CheckedSourceContext& context);

struct LockstepVoiceStep;
// One step of the point-form wavetable nodes of several voices of one
// program, each as the walk steps it alone; false, touching nothing, when
// the nodes are of the moment form.
bool step_wavetables_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                   std::uint32_t output_count, float sample_rate);

// Checkpoint copy between twins of the same form.
void copy_wavetable_node(WavetableNodeState& destination, const WavetableNodeState& source);

}  // namespace velloran::synth
