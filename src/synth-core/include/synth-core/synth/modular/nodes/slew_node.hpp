#pragma once

// The slew node: a rise/fall limiter over the shared slew follower, with a
// reset edge that publishes the reset value, bypass and hold inputs, and
// flags for rising, falling and moving samples. The binary32 and binary64
// graphs share one step; binary64 controls reach the follower rounded to
// binary32, the precision it keeps its controls in.

#include <span>

#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/runtime/glide/slew_follower.hpp"

namespace velloran::synth {

// Controls: rise, fall, reset value, retrigger, gain, offset. Inputs:
// target, reset, bypass, hold, rise offset, fall offset. Outputs: scaled
// value, value, rising, falling, moving.
inline constexpr std::size_t kSlewControls = 6;
inline constexpr std::size_t kSlewInputs = 6;
inline constexpr std::size_t kSlewOutputs = 5;

struct SlewNodeState {
  SlewFollower follower;
  SlewMode mode = SlewMode::Linear;
  // Published by a reset edge; taken from the reset-value control at
  // construction and at each note start.
  double reset_value = 0.0;
  bool reset_high = false;
};

template <class C>
SlewNodeState build_slew(SlewMode mode, std::span<const C> controls, float sample_rate);

template <class T, class C>
void process_slew(SlewNodeState& state, std::span<const T> inputs, std::span<const C> controls, std::span<T> outputs);

// Note start with "Reset on note": the current reset value is published and
// the approach memory cleared; the coefficients stay.
template <class C>
void start_slew_note(SlewNodeState& state, std::span<const C> controls);
// Silencing: the follower is first retuned from the controls alone (no
// offsets), then reset as at a note start.
template <class C>
void retrigger_slew(SlewNodeState& state, std::span<const C> controls);

}  // namespace velloran::synth
