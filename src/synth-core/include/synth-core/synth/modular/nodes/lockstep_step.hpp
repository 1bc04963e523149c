#pragma once

// One walk step taken for several voices of one program at once.

#include <cstdint>
#include <span>

#include "synth-core/synth/modular/nodes/node_runtime.hpp"

namespace velloran::synth {

// One voice's share of the step: its node, its gathered inputs (the step's
// input span), its output slots (the step's output count), its context and
// whether its controls changed this sub-sample.
struct LockstepVoiceStep {
  NodeRuntime* node = nullptr;
  const float* inputs = nullptr;
  float* outputs = nullptr;
  const VoicePerformanceContext* context = nullptr;
  bool controls_changed = false;
};

// Zeroes one voice's outputs before its step, as the single step does.
[[gnu::always_inline]] inline void clear_step_outputs(const LockstepVoiceStep& v, std::uint32_t count) {
  // One or two outputs mostly; a loop here becomes a call to memset.
  if (count == 1) {
    v.outputs[0] = 0.0f;
  } else if (count == 2) {
    v.outputs[0] = 0.0f;
    v.outputs[1] = 0.0f;
  } else {
    for (std::uint32_t k = 0; k < count; ++k) v.outputs[k] = 0.0f;
  }
}

// The LFOs of `voices` stepped as each steps alone; false, touching
// nothing, when a voice's node is not an LFO.
bool step_lfos_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                             std::uint32_t output_count);

// Steps every voice in `voices` (same program, same walk step, so the same
// kind) exactly as step_node_binary32 would step each alone, outputs
// zeroed first as it does, and returns true; returns false, touching
// nothing, when `kind` has no kernel across voices.
bool step_nodes_across_voices_binary32(NodeStepKind kind, std::span<const LockstepVoiceStep> voices,
                                       std::uint32_t input_span, std::uint32_t output_count, float sample_rate,
                                       bool clock_wired);

}  // namespace velloran::synth
