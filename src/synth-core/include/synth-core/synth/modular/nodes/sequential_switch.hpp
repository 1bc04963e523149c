#pragma once

// The sequential switch: routes one of up to 16 inputs to its output and
// steps through them on clock edges, a reset or an address. One stepping
// machine serves both precisions.

#include <array>
#include <cstdint>
#include <span>

namespace velloran::synth {

inline constexpr std::size_t kMaxSwitchStages = 16;

// The sanitised controls: count 1..=16, reset stage below it, direction,
// threshold and hysteresis width.
template <class T>
struct SwitchControls {
  std::uint8_t count = 1;
  std::uint8_t reset_stage = 0;
  std::uint8_t direction = 0;
  T threshold = T(0.5);
  T width = T(0);
};

template <class T>
struct SwitchState {
  bool heading_up = true;
  std::uint8_t direction = 0;
  std::uint8_t stage = 0;
  std::uint8_t count = 1;
  T threshold = T(0.5);
  T width = T(0);
  // Count, reset stage, direction.
  std::array<std::uint8_t, 3> controls_word{1, 0, 0};
  bool clock_high = false;
  bool reset_high = false;
};

template <class T>
struct SwitchInputs {
  bool clock_wired = false;
  T clock = T(0);
  bool reset_wired = false;
  T reset = T(0);
  bool address_wired = false;
  T address = T(0);
  bool enable = true;
};

struct SwitchStep {
  std::uint8_t stage = 0;
  bool changed = false;
  bool wrapped = false;
  bool enabled = false;
};

// Controls 0 to 4 of the node (active stages, reset stage, direction,
// threshold, hysteresis), sanitised.
template <class T, class C>
SwitchControls<T> sanitize_switch_controls(std::span<const C> controls);

// A fresh state from sanitised controls: the stage at the reset stage.
template <class T>
SwitchState<T> pack_switch_state(const SwitchControls<T>& controls);

// Installs newly read controls, keeping the stage, heading and latches.
template <class T>
void store_switch_controls(SwitchState<T>& state, const SwitchControls<T>& controls);

template <class T>
SwitchStep advance_switch_step(SwitchState<T>& state, const SwitchInputs<T>& inputs);

// The node: its state and the wiring of clock, reset and address.
template <class T>
struct SequentialSwitch {
  SwitchState<T> state;
  bool clock_wired = false;
  bool reset_wired = false;
  bool address_wired = false;
};

template <class T, class C>
SequentialSwitch<T> new_sequential_switch(std::span<const C> controls, std::span<const bool> wired);

// Inputs: clock, reset, enable, address, then one per stage. Outputs:
// value, index, changed, wrapped, then one stage flag per stage.
template <class T, class C>
void process_sequential_switch(SequentialSwitch<T>& node, std::span<const T> inputs, std::span<const C> controls,
                               std::span<T> outputs);

struct LockstepVoiceStep;

// The binary32 switches of one program's node for several voices, each
// voice's outputs as its own step clears, steps and sanitises them.
void step_sequential_switches_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                            std::uint32_t output_count);

// Note start when "Reset on note" is at least 0.5: controls re-read, the
// stage back at the reset stage, the edge latches cleared.
template <class T, class C>
void reset_switch_state(SequentialSwitch<T>& node, std::span<const C> controls);

}  // namespace velloran::synth
