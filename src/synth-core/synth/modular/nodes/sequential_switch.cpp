/*
 * Routes one of several stage inputs to a single output, moving the chosen stage by clock edges, a
 * reset edge or a direct address. Raw controls are sanitised, stored in the node's state, and read
 * back from there by advance_step together with the sample's ports. The one-node process and the
 * step across voices both go through switch_sample, so they move alike. They differ in writing:
 * the first leaves the audio output and the stage flags untouched unless it routes, while the
 * second writes every output slot.
 */
#include "synth-core/synth/modular/nodes/sequential_switch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

template <class T>
std::uint8_t byte_of(T value) {
  // Written as a negation so that NaN also returns 0 here, before the cast, whose result would be
  // undefined for it. Fractions truncate: 2.9 gives 2.
  if (!(value > T(0))) return 0;
  if (value >= T(255)) return 255;
  return static_cast<std::uint8_t>(value);
}

// True only on the sample that first reaches hi; the value must then fall below lo before it can
// fire again. With threshold 0.5 and width 0.2 the limits are 0.4 and 0.6: 0.7, 0.5, 0.7 fires
// once, while 0.7, 0.3, 0.7 fires twice.
template <class T>
bool latch(bool& high, bool wired, T value, T lo, T hi) {
  // Losing the wire or the finite value drops the latch, so the next value at or above hi is a new
  // edge.
  if (!wired || !std::isfinite(value)) {
    high = false;
    return false;
  }
  if (high) {
    if (value < lo) high = false;
    return false;
  }
  if (value >= hi) {
    high = true;
    return true;
  }
  return false;
}

template <class T, class C>
[[gnu::always_inline]] inline SwitchControls<T> sanitized_controls(std::span<const C> c) {
  if (c.size() < 5) base::panic("sequential switch has its stepping controls");
  SwitchControls<T> s;
  const std::uint8_t count = byte_of(static_cast<T>(c[0]));
  // At least 1, so that count - 1 below cannot wrap and the last stage exists.
  s.count = static_cast<std::uint8_t>(std::clamp<int>(count, 1, static_cast<int>(kMaxSwitchStages)));
  // With a count of 4, a reset control of 9 gives stage 3.
  s.reset_stage = std::min<std::uint8_t>(byte_of(static_cast<T>(c[1])), static_cast<std::uint8_t>(s.count - 1));
  s.direction = byte_of(static_cast<T>(c[2]));
  const T threshold = static_cast<T>(c[3]);
  const T width = static_cast<T>(c[4]);
  // std::clamp passes NaN through, and a NaN threshold would make every comparison in latch false,
  // so finiteness is tested first. An infinite threshold also becomes 0.5, not the limit of 16.
  s.threshold = std::isfinite(threshold) ? std::clamp(threshold, T(-16), T(16)) : T(0.5);
  s.width = std::isfinite(width) ? std::clamp(width, T(0), T(32)) : T(0);
  return s;
}

}  // namespace

template <class T, class C>
SwitchControls<T> sanitize_switch_controls(std::span<const C> c) {
  return sanitized_controls<T, C>(c);
}

// Leaves the stage, the heading and both latches alone, so it can run on every sample without
// losing the position or making an edge.
template <class T>
void store_switch_controls(SwitchState<T>& s, const SwitchControls<T>& c) {
  s.direction = c.direction;
  s.count = c.count;
  s.threshold = c.threshold;
  s.width = c.width;
  // advance_step reads these by index, so the order must stay count, reset stage, direction.
  s.controls_word = {c.count, c.reset_stage, c.direction};
}

template <class T>
SwitchState<T> pack_switch_state(const SwitchControls<T>& c) {
  SwitchState<T> s;
  store_switch_controls(s, c);
  s.heading_up = true;
  // A new state begins where a reset edge would put it.
  s.stage = std::min<std::uint8_t>(static_cast<std::uint8_t>(c.count - 1), c.reset_stage);
  return s;
}

namespace {

// std::round's value for a finite address up to the sign of a zero,
// which the stage it becomes does not keep: below 2^23 (2^52) the integer
// part truncates exactly through int64 and the remainder is exact; at or
// above it the address is whole already. No library call.
template <class T>
[[gnu::always_inline]] inline T stage_round(T x) {
  constexpr T kWhole = sizeof(T) == 4 ? T(0x1p23) : T(0x1p52);
  // The negated test also returns NaN and infinities unchanged, which must not reach the int64
  // cast.
  if (!(std::fabs(x) < kWhole)) return x;
  T t = static_cast<T>(static_cast<std::int64_t>(x));
  const T r = x - t;
  // Halves go away from zero: 2.5 truncates to 2, leaves 0.5 and becomes 3.
  if (r >= T(0.5)) t += T(1);
  if (r <= T(-0.5)) t -= T(1);
  return t;
}

// Reset outranks enable, enable outranks the address, and a wired address outranks the clock.
template <class T>
[[gnu::always_inline]] inline SwitchStep advance_step(SwitchState<T>& s, const SwitchInputs<T>& in) {
  const std::uint8_t old = s.stage;
  // A zero count is read as 1, which keeps the modulo below from dividing by zero.
  const std::uint8_t count = s.controls_word[0] == 0 ? 1 : s.controls_word[0];
  const std::uint8_t direction = s.controls_word[2];
  // A count lowered since the last sample folds the stage into range: stage 6 with a count of 4
  // becomes 2. As old was read before this, the fold is reported as a change, even while disabled.
  s.stage = static_cast<std::uint8_t>(s.stage % count);
  const T lo = s.threshold - s.width / T(2);
  const T hi = s.threshold + s.width / T(2);
  // Both latches follow their ports before any early return. A clock edge that arrives during a
  // reset, while disabled or under an address is used up here and does not fire later.
  const bool clock_edge = latch(s.clock_high, in.clock_wired, in.clock, lo, hi);
  // Captures by reference, so it reports the stage as it stands when called, after the branch has
  // moved it.
  const auto result = [&](bool wrapped, bool enabled) { return SwitchStep{s.stage, s.stage != old, wrapped, enabled}; };
  // A reset acts even while disabled, and a clock edge on the same sample adds no step to it.
  if (latch(s.reset_high, in.reset_wired, in.reset, lo, hi)) {
    s.stage = std::min<std::uint8_t>(static_cast<std::uint8_t>(count - 1), s.controls_word[1]);
    s.heading_up = true;
    return result(false, in.enable);
  }
  if (!in.enable) return result(false, false);
  if (in.address_wired) {
    // Clamped while still a T, so the narrowing cast stays in range: with a count of 4, address
    // 2.5 gives stage 3, 7 gives 3 and -2 gives 0.
    const T a = std::isfinite(in.address) ? stage_round(in.address) : T(0);
    s.stage = static_cast<std::uint8_t>(std::clamp(a, T(0), static_cast<T>(count - 1)));
    return result(false, true);
  }
  if (!clock_edge) return result(false, true);
  const std::uint8_t last = static_cast<std::uint8_t>(count - 1);
  bool wrapped = false;
  if (direction == 0) {
    s.heading_up = true;
    // A count of 1 wraps on every clock edge although the stage stays at 0.
    wrapped = s.stage == last;
    s.stage = wrapped ? 0 : static_cast<std::uint8_t>(s.stage + 1);
  } else if (direction == 1) {
    s.heading_up = false;
    wrapped = s.stage == 0;
    s.stage = wrapped ? last : static_cast<std::uint8_t>(s.stage - 1);
  } else if (count > 1) {
    // Directions from 2 up bounce. The heading turns at an end before the step, so end stages are
    // not repeated: a count of 4 gives 0, 1, 2, 3, 2, 1, 0. This branch never reports a wrap, and
    // a count of 1 must not enter it, as stage 0 would step below zero.
    if (s.stage == last) {
      s.heading_up = false;
    } else if (s.stage == 0) {
      s.heading_up = true;
    }
    s.stage = static_cast<std::uint8_t>(s.heading_up ? s.stage + 1 : s.stage - 1);
  }
  return result(wrapped, true);
}

// One sample's stepping from its sanitised controls: the controls
// installed, the ports read, the stage moved.
template <class T>
[[gnu::always_inline]] inline SwitchStep switch_sample(SequentialSwitch<T>& node, std::span<const T> inputs,
                                                       const SwitchControls<T>& sanitized) {
  store_switch_controls(node.state, sanitized);
  SwitchInputs<T> in;
  in.clock_wired = node.clock_wired;
  in.clock = inputs[0];
  in.reset_wired = node.reset_wired;
  in.reset = inputs[1];
  // Enable has no wired flag: its value alone decides, and NaN disables.
  in.enable = inputs[2] >= T(0.5);
  in.address_wired = node.address_wired;
  in.address = inputs[3];
  return advance_step(node.state, in);
}

// The bits of the five stepping controls, read as three words.
struct ControlBits {
  // Compared as integers, so an unchanged NaN still matches; 0.0 and -0.0 differ, which costs only
  // a fresh sanitising.
  std::uint64_t low = 0;
  std::uint64_t middle = 0;
  std::uint32_t high = 0;
  bool operator==(const ControlBits&) const = default;
};

// Covers exactly the controls that sanitized_controls reads, 0 to 4. If that function came to read
// another, it would have to be added here, or a voice could take over another's result wrongly.
ControlBits stepping_bits(const float* c) {
  ControlBits b;
  std::memcpy(&b.low, c, sizeof(b.low));
  std::memcpy(&b.middle, c + 2, sizeof(b.middle));
  std::memcpy(&b.high, c + 4, sizeof(b.high));
  return b;
}

// Stage inputs start at index 4 and stage levels at control 8; the unchecked indexing in both
// process functions rests on this test.
void check_switch_spans(std::size_t inputs, std::size_t controls, std::size_t stages) {
  if (inputs < 4 + stages || controls < 8 + stages || stages == 0) {
    base::panic("sequential switch spans cover its ports");
  }
}

}  // namespace

template <class T>
SwitchStep advance_switch_step(SwitchState<T>& s, const SwitchInputs<T>& in) {
  return advance_step(s, in);
}

template <class T, class C>
SequentialSwitch<T> new_sequential_switch(std::span<const C> controls, std::span<const bool> wired) {
  SequentialSwitch<T> node;
  node.state = pack_switch_state(sanitize_switch_controls<T, C>(controls));
  // Ports past the end of the span count as unwired.
  const auto is_wired = [&](std::size_t port) { return port < wired.size() && wired[port]; };
  node.clock_wired = is_wired(0);
  node.reset_wired = is_wired(1);
  node.address_wired = is_wired(3);
  return node;
}

template <class T, class C>
void process_sequential_switch(SequentialSwitch<T>& node, std::span<const T> inputs, std::span<const C> controls,
                               std::span<T> outputs) {
  const std::size_t stages = outputs.size() < 4 ? 0 : outputs.size() - 4;
  check_switch_spans(inputs.size(), controls.size(), stages);
  const SwitchStep step = switch_sample(node, inputs, sanitized_controls<T, C>(controls));
  outputs[1] = static_cast<T>(step.stage);
  outputs[2] = step.changed ? T(1) : T(0);
  outputs[3] = step.wrapped ? T(1) : T(0);
  // The count control can exceed the stages that have outputs. Such a stage routes nothing, though
  // outputs 1 to 3 still report the step.
  if (step.enabled && step.stage < stages) {
    // Input 0.5, stage level 0.8, control 6 at 2 and control 7 at 0.1 give 0.9.
    outputs[0] = inputs[4 + step.stage] * static_cast<T>(controls[8 + step.stage]) * static_cast<T>(controls[6]) +
                 static_cast<T>(controls[7]);
    outputs[4 + step.stage] = T(1);
  }
}

void step_sequential_switches_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                            std::uint32_t output_count) {
  const std::size_t stages = output_count < 4 ? 0 : output_count - 4;
  // The controls a voice sanitised last, raw and sanitised: voices of one
  // program mostly hold the same bits, which sanitise the same.
  ControlBits raw;
  SwitchControls<float> sanitized;
  bool keyed = false;
  for (const LockstepVoiceStep& v : voices) {
    auto& node = std::get<SequentialSwitch<float>>(v.node->state);
    const std::span<const float> c = v.node->controls.controls;
    check_switch_spans(input_span, c.size(), stages);
    const ControlBits bits = stepping_bits(c.data());
    // raw starts as all zero bits, which a first voice with its controls at 0.0 would match, so
    // keyed forces that voice to sanitise.
    if (!keyed || !(bits == raw)) {
      sanitized = sanitized_controls<float, float>(c);
      raw = bits;
      keyed = true;
    }
    const float* const in = v.inputs;
    const SwitchStep step = switch_sample(node, std::span<const float>(in, input_span), sanitized);
    // Written once each, as clearing, stepping and sanitising leave them:
    // only the value can be out of range; the index and flags are small
    // whole numbers.
    const bool routed = step.enabled && step.stage < stages;
    float* const out = v.outputs;
    // Control 7's offset is left out too when nothing is routed: the output is plain 0.
    out[0] = routed ? filter::sanitize_signal(in[4 + step.stage] * c[8 + step.stage] * c[6] + c[7]) : 0.0f;
    out[1] = static_cast<float>(step.stage);
    out[2] = step.changed ? 1.0f : 0.0f;
    out[3] = step.wrapped ? 1.0f : 0.0f;
    // The flags cleared four at a time (a loop of single stores becomes a
    // call to memset), then the routed stage's set.
    std::size_t k = 0;
    for (; k + 4 <= stages; k += 4) _mm_storeu_ps(out + 4 + k, _mm_setzero_ps());
    for (; k < stages; ++k) out[4 + k] = 0.0f;
    if (routed) out[4 + step.stage] = 1.0f;
  }
}

// Replaces the whole state, latches included, but keeps the wiring flags, which lie outside it.
template <class T, class C>
void reset_switch_state(SequentialSwitch<T>& node, std::span<const C> controls) {
  node.state = pack_switch_state(sanitize_switch_controls<T, C>(controls));
}

#define VELLORAN_SWITCH_FORMS(T, C)                                                                              \
  template SwitchControls<T> sanitize_switch_controls<T, C>(std::span<const C>);                                \
  template SequentialSwitch<T> new_sequential_switch<T, C>(std::span<const C>, std::span<const bool>);          \
  template void process_sequential_switch<T, C>(SequentialSwitch<T>&, std::span<const T>, std::span<const C>,   \
                                                std::span<T>);                                                   \
  template void reset_switch_state<T, C>(SequentialSwitch<T>&, std::span<const C>);

VELLORAN_SWITCH_FORMS(float, float)
VELLORAN_SWITCH_FORMS(double, float)
VELLORAN_SWITCH_FORMS(double, double)
#undef VELLORAN_SWITCH_FORMS

template SwitchState<float> pack_switch_state<float>(const SwitchControls<float>&);
template SwitchState<double> pack_switch_state<double>(const SwitchControls<double>&);
template void store_switch_controls<float>(SwitchState<float>&, const SwitchControls<float>&);
template void store_switch_controls<double>(SwitchState<double>&, const SwitchControls<double>&);
template SwitchStep advance_switch_step<float>(SwitchState<float>&, const SwitchInputs<float>&);
template SwitchStep advance_switch_step<double>(SwitchState<double>&, const SwitchInputs<double>&);

}  // namespace velloran::synth
