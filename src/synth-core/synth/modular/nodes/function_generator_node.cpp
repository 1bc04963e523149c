#include "synth-core/synth/modular/nodes/function_generator_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Clamped to 0..=255 and truncated; a non-finite control reads as 0.
std::uint8_t index_control(float v) {
  if (!(v >= 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

void check_controls(const FunctionState& state, std::span<const float> controls) {
  if (controls.size() < kFunctionGeneratorHeadControls + kFunctionSegmentControls * state.count) {
    base::panic("function generator controls cover its segments");
  }
}

void refresh_from_controls(FunctionState& state, std::span<const float> controls, float time_scale_offset) {
  refresh_function_spec(state, read_function_spec(controls, time_scale_offset));
  for (std::size_t i = 0; i < state.count; ++i) refresh_function_segment(state, i, read_function_segment(controls, i));
}

float flag(bool b) { return b ? 1.0f : 0.0f; }

}  // namespace

FunctionSpec read_function_spec(std::span<const float> controls, float time_scale_offset) {
  if (controls.size() < kFunctionGeneratorHeadControls) base::panic("function generator controls cover its head");
  FunctionSpec spec;
  spec.initial_value = controls[0];
  spec.time_multiplier = controls[1] + time_scale_offset;
  const std::uint8_t loop = index_control(controls[2]);
  spec.loop_mode = loop > 1 ? 2 : loop;
  spec.loop_first = index_control(controls[3]);
  spec.loop_last = index_control(controls[4]);
  const std::uint8_t hold = index_control(controls[5]);
  spec.hold_enabled = hold != 0;
  spec.hold_segment = hold == 0 ? 0 : static_cast<std::uint8_t>(hold - 1);
  spec.release_segment = index_control(controls[6]);
  spec.restart_at_initial = controls[7] >= 0.5f;
  return spec;
}

FunctionSegment read_function_segment(std::span<const float> controls, std::size_t index) {
  const std::size_t at = kFunctionGeneratorHeadControls + kFunctionSegmentControls * index;
  if (controls.size() < at + kFunctionSegmentControls) base::panic("function generator controls cover its segments");
  return {controls[at], controls[at + 1], controls[at + 2]};
}

FunctionState new_function_generator(std::size_t segments, FunctionMode mode, std::span<const float> controls,
                                     float sample_rate) {
  if (segments == 0 || segments > kMaxFunctionSegments) base::panic("function generator requires 1..=64 segments");
  std::array<FunctionSegment, kMaxFunctionSegments> list{};
  for (std::size_t i = 0; i < segments; ++i) list[i] = read_function_segment(controls, i);
  return new_segment_function(std::span<const FunctionSegment>(list.data(), segments), read_function_spec(controls, 0.0f),
                              mode == FunctionMode::Gated, sample_rate);
}

void process_mseg_node(FunctionState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::span<float> outputs) {
  if (inputs.size() < kFunctionGeneratorInputs || outputs.size() < kFunctionGeneratorOutputs) {
    base::panic("function generator spans cover its ports");
  }
  check_controls(state, controls);
  refresh_from_controls(state, controls, inputs[4]);
  std::uint32_t bits = 0;
  if (inputs[0] >= 0.5f) bits |= kFunctionGateBit;
  if (inputs[1] >= 0.5f) bits |= kFunctionTriggerBit;
  if (inputs[2] >= 0.5f) bits |= kFunctionResetBit;
  if (inputs[3] >= 0.5f) bits |= kFunctionHoldBit;
  const FunctionStep step = step_segment_function(state, bits);
  outputs[0] = static_cast<float>(step.value * static_cast<double>(controls[8]) + static_cast<double>(controls[9]));
  outputs[1] = static_cast<float>(step.value);
  outputs[2] = static_cast<float>(step.fraction);
  outputs[3] = step.active_segment ? static_cast<float>(step.segment + 1) : 0.0f;
  outputs[4] = flag(step.active);
  outputs[5] = flag(step.segment_end);
  outputs[6] = flag(step.cycle);
  outputs[7] = flag(step.complete);
  outputs[8] = flag(step.blocked_loop);
}

void start_function_generator_note(FunctionState& state, std::span<const float> controls) {
  check_controls(state, controls);
  refresh_from_controls(state, controls, 0.0f);
  state.gate = true;
  start_segment_function(state);
}

}  // namespace velloran::synth
