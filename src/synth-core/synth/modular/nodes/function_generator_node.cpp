/*
 * Maps a flat list of controls and a few input signals onto a segment-based function generator, in
 * a binary32 and a binary64 form. The list holds a head followed by one equal-sized block per
 * segment, which the readers turn into a spec and segments. Building and silencing make a new
 * state from them, while processing and starting a note refresh the existing state first. The
 * state's segment count decides how many blocks are read, so the list must cover that many.
 */
#include "synth-core/synth/modular/nodes/function_generator_node.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/stored_values.hpp"

namespace velloran::synth {
namespace {

// Clamped to 0..=255 and truncated; a non-finite control reads as 0.
std::uint8_t index_control(float v) {
  // The negated comparison also catches NaN, for which the integer cast below would be undefined.
  if (!(v >= 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// Runs before a refresh, so that a short span panics before the state is handed out for updating,
// not halfway through the segments.
void check_controls(const FunctionState& state, std::span<const float> controls) {
  if (controls.size() < kFunctionGeneratorHeadControls + kFunctionSegmentControls * state.count) {
    base::panic("function generator controls cover its segments");
  }
}

// The segment count comes from the state, not the span, so controls past the last segment are
// ignored here. The offset goes into the time multiplier alone and reaches no segment.
void refresh_from_controls(FunctionState& state, std::span<const float> controls, float time_scale_offset) {
  refresh_function_spec(state, read_function_spec(controls, time_scale_offset));
  for (std::size_t i = 0; i < state.count; ++i) refresh_function_segment(state, i, read_function_segment(controls, i));
}

float flag(bool b) { return b ? 1.0f : 0.0f; }

std::uint8_t index_control(double v) {
  if (!(v >= 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(v);
}

// Follows read_function_spec step by step in binary64, so a change to one control's meaning has to
// be made in both.
template <class Ctl>
FunctionSpec64 wide_spec(std::span<const Ctl> controls, double time_scale_offset) {
  if (controls.size() < kFunctionGeneratorHeadControls) base::panic("function generator controls cover its head");
  FunctionSpec64 spec;
  spec.initial_value = static_cast<double>(controls[0]);
  spec.time_multiplier = static_cast<double>(controls[1]) + time_scale_offset;
  const std::uint8_t loop = index_control(static_cast<double>(controls[2]));
  // 0 and 1 pass through and anything above becomes 2: a control of 1.9 truncates to mode 1, and 7
  // gives mode 2.
  spec.loop_mode = loop > 1 ? 2 : loop;
  spec.loop_first = index_control(static_cast<double>(controls[3]));
  spec.loop_last = index_control(static_cast<double>(controls[4]));
  const std::uint8_t hold = index_control(static_cast<double>(controls[5]));
  spec.hold_enabled = hold != 0;
  // The control counts from one, with 0 for no hold: 3 gives segment index 2, while 0.9 truncates
  // to 0 and disables it. Testing for 0 first keeps the subtraction from wrapping to 255.
  spec.hold_segment = hold == 0 ? 0 : static_cast<std::uint8_t>(hold - 1);
  spec.release_segment = index_control(static_cast<double>(controls[6]));
  spec.restart_at_initial = static_cast<double>(controls[7]) >= 0.5;
  return spec;
}

template <class Ctl>
FunctionSegment64 wide_segment(std::span<const Ctl> controls, std::size_t index) {
  const std::size_t at = kFunctionGeneratorHeadControls + kFunctionSegmentControls * index;
  if (controls.size() < at + kFunctionSegmentControls) base::panic("function generator controls cover its segments");
  return {static_cast<double>(controls[at]), static_cast<double>(controls[at + 1]),
          static_cast<double>(controls[at + 2])};
}

template <class Ctl>
void refresh_wide(FunctionState64& state, std::span<const Ctl> controls, double time_scale_offset) {
  if (controls.size() < kFunctionGeneratorHeadControls + kFunctionSegmentControls * state.count) {
    base::panic("function generator controls cover its segments");
  }
  refresh_function_spec(state, wide_spec(controls, time_scale_offset));
  for (std::size_t i = 0; i < state.count; ++i) refresh_function_segment(state, i, wide_segment(controls, i));
}

// Takes gating as a flag rather than a mode, so that a state's own flag can be handed straight
// back when it is rebuilt.
template <class Ctl>
FunctionState64 build_wide(std::size_t segments, bool gated, std::span<const Ctl> controls, float sample_rate) {
  if (segments == 0 || segments > kMaxFunctionSegments) base::panic("function generator requires 1..=64 segments");
  std::array<FunctionSegment64, kMaxFunctionSegments> list{};
  for (std::size_t i = 0; i < segments; ++i) list[i] = wide_segment(controls, i);
  return new_segment_function(std::span<const FunctionSegment64>(list.data(), segments), wide_spec(controls, 0.0),
                              gated, sample_rate);
}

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

// Passes no time offset, since the input carrying it is read in process_mseg_node, which refreshes
// the spec on each call before stepping.
FunctionState new_function_generator(std::size_t segments, FunctionMode mode, std::span<const float> controls,
                                     float sample_rate) {
  // Tested before the loop because the list has room for kMaxFunctionSegments entries, and a
  // larger count would write past its end.
  if (segments == 0 || segments > kMaxFunctionSegments) base::panic("function generator requires 1..=64 segments");
  std::array<FunctionSegment, kMaxFunctionSegments> list{};
  for (std::size_t i = 0; i < segments; ++i) list[i] = read_function_segment(controls, i);
  return new_segment_function(std::span<const FunctionSegment>(list.data(), segments), read_function_spec(controls, 0.0f),
                              mode == FunctionMode::Gated, sample_rate);
}

// One call advances the function by one step, and the current controls are handed over before that
// step, not after it.
void process_mseg_node(FunctionState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::span<float> outputs) {
  if (inputs.size() < kFunctionGeneratorInputs || outputs.size() < kFunctionGeneratorOutputs) {
    base::panic("function generator spans cover its ports");
  }
  check_controls(state, controls);
  // inputs[4] is added to controls[1] afresh each time, so the offset does not accumulate: 1 with
  // an offset of 0.5 gives 1.5 on every call.
  refresh_from_controls(state, controls, inputs[4]);
  // Inputs of 0.5 and up count as on. The bits carry levels; no edge is detected here.
  std::uint32_t bits = 0;
  if (inputs[0] >= 0.5f) bits |= kFunctionGateBit;
  if (inputs[1] >= 0.5f) bits |= kFunctionTriggerBit;
  if (inputs[2] >= 0.5f) bits |= kFunctionResetBit;
  if (inputs[3] >= 0.5f) bits |= kFunctionHoldBit;
  const FunctionStep step = step_segment_function(state, bits);
  // The single-precision node scales the function as published: raw first
  // rounded to binary32, then gain and offset in binary32.
  const auto raw = static_cast<float>(step.value);
  // With a gain of 2, an offset of -1 and a raw value of 0.75 this gives 0.5, while outputs[1]
  // carries the 0.75 unscaled.
  outputs[0] = controls[8] * raw + controls[9];
  outputs[1] = raw;
  outputs[2] = static_cast<float>(step.fraction);
  // Counts from one so that 0 can mean no active segment: segment 0 gives 1.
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
  // Set after the refresh and before the start, so that start_segment_function gets the current
  // controls with the gate already on.
  state.gate = true;
  start_segment_function(state);
}

// Rebuilds the whole state rather than resetting fields. Only the segment count, gating and sample
// rate are taken from the old one; the rest comes from the controls and new_segment_function.
void silence_function_generator(FunctionState& state, std::span<const float> controls) {
  std::array<FunctionSegment, kMaxFunctionSegments> list{};
  for (std::size_t i = 0; i < state.count; ++i) list[i] = read_function_segment(controls, i);
  state = new_segment_function(std::span<const FunctionSegment>(list.data(), state.count),
                               read_function_spec(controls, 0.0f), state.gated,
                               static_cast<float>(state.sample_rate));
}

FunctionSpec64 read_function_spec_wide(std::span<const double> controls, double time_scale_offset) {
  return wide_spec(controls, time_scale_offset);
}

FunctionSegment64 read_function_segment_wide(std::span<const double> controls, std::size_t index) {
  return wide_segment(controls, index);
}

// Makes no size test of its own; new_function_generator_wide compares the plan's size with the
// segment count before calling it.
FunctionSegment64 read_mseg_segment_wide(const StoredValueList& plan, std::size_t index) {
  const std::size_t at = kFunctionGeneratorHeadControls + kFunctionSegmentControls * index;
  return {read_stored_mapping_value(plan, at).widened(), read_stored_mapping_value(plan, at + 1).widened(),
          read_stored_mapping_value(plan, at + 2).widened()};
}

FunctionState64 new_function_generator_wide(std::size_t segments, FunctionMode mode, const StoredValueList& plan,
                                            float sample_rate) {
  if (segments == 0 || segments > kMaxFunctionSegments) base::panic("function generator requires 1..=64 segments");
  if (plan.size() < kFunctionGeneratorHeadControls + kFunctionSegmentControls * segments) {
    base::panic("function generator controls cover its segments");
  }
  // Read from the authored values, not the binary32 copies: a binary64
  // patch's times and levels keep every bit.
  std::array<double, kFunctionGeneratorHeadControls> head{};
  // wide_spec needs contiguous values, so the head is copied out of the plan first; the segments
  // are read from it one at a time.
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = read_stored_mapping_value(plan, i).widened();
  std::array<FunctionSegment64, kMaxFunctionSegments> list{};
  for (std::size_t i = 0; i < segments; ++i) list[i] = read_mseg_segment_wide(plan, i);
  return new_segment_function(std::span<const FunctionSegment64>(list.data(), segments),
                              wide_spec(std::span<const double>(head), 0.0), mode == FunctionMode::Gated, sample_rate);
}

// Unlike process_mseg_node, it keeps the value in binary64 through gain and offset, so the two can
// differ in their low bits.
template <class Ctl>
void process_mseg_node_wide(FunctionState64& state, std::span<const double> inputs, std::span<const Ctl> controls,
                            std::span<double> outputs) {
  if (inputs.size() < kFunctionGeneratorInputs || outputs.size() < kFunctionGeneratorOutputs) {
    base::panic("function generator spans cover its ports");
  }
  refresh_wide(state, controls, inputs[4]);
  std::uint32_t bits = 0;
  if (inputs[0] >= 0.5) bits |= kFunctionGateBit;
  if (inputs[1] >= 0.5) bits |= kFunctionTriggerBit;
  if (inputs[2] >= 0.5) bits |= kFunctionResetBit;
  if (inputs[3] >= 0.5) bits |= kFunctionHoldBit;
  const FunctionStep step = step_segment_function(state, bits);
  outputs[0] = step.value * static_cast<double>(controls[8]) + static_cast<double>(controls[9]);
  outputs[1] = step.value;
  outputs[2] = step.fraction;
  outputs[3] = step.active_segment ? static_cast<double>(step.segment + 1) : 0.0;
  outputs[4] = step.active ? 1.0 : 0.0;
  outputs[5] = step.segment_end ? 1.0 : 0.0;
  outputs[6] = step.cycle ? 1.0 : 0.0;
  outputs[7] = step.complete ? 1.0 : 0.0;
  outputs[8] = step.blocked_loop ? 1.0 : 0.0;
}

// The refresh uses a zero time offset; process_mseg_node_wide brings inputs[4] back in on its next
// call.
template <class Ctl>
void start_function_generator_note(FunctionState64& state, std::span<const Ctl> controls) {
  refresh_wide(state, controls, 0.0);
  state.gate = true;
  start_segment_function(state);
}

template <class Ctl>
void silence_function_generator(FunctionState64& state, std::span<const Ctl> controls) {
  state = build_wide(state.count, state.gated, controls, static_cast<float>(state.sample_rate));
}

// The template bodies live in this source file, so other files can link only against the control
// types listed below; a new type needs its own line for each of the three templates.
template void process_mseg_node_wide<float>(FunctionState64&, std::span<const double>, std::span<const float>,
                                            std::span<double>);
template void process_mseg_node_wide<double>(FunctionState64&, std::span<const double>, std::span<const double>,
                                             std::span<double>);
template void start_function_generator_note<float>(FunctionState64&, std::span<const float>);
template void start_function_generator_note<double>(FunctionState64&, std::span<const double>);
template void silence_function_generator<float>(FunctionState64&, std::span<const float>);
template void silence_function_generator<double>(FunctionState64&, std::span<const double>);

}  // namespace velloran::synth
