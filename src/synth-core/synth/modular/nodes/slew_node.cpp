/*
 * Moves a follower towards an input port one sample at a time, then outputs its value raw and
 * scaled, with flags for rising, falling and moving. build_slew makes the state, process_slew
 * advances it, and start_slew_note and retrigger_slew return it to the reset value. That value is
 * worked out on build and at those note calls, so controls that move in between do not change what
 * the reset port jumps to.
 */
#include "synth-core/synth/modular/nodes/slew_node.hpp"

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"

namespace velloran::synth {
namespace {

template <class C>
float narrow(C value) {
  return static_cast<float>(value);
}

template <class C>
void require_controls(std::span<const C> c) {
  if (c.size() < kSlewControls) base::panic("slew controls cover the catalogue");
}

template <class C>
double sanitized_reset_value(const SlewNodeState& s, std::span<const C> c) {
  const std::uint8_t mode = s.mode == SlewMode::Linear ? 0 : 1;
  return static_cast<double>(sanitize_slew_controls(mode, {narrow(c[0]), narrow(c[1]), narrow(c[2])}).reset_value);
}

}  // namespace

template <class C>
SlewNodeState build_slew(SlewMode mode, std::span<const C> c, float sample_rate) {
  require_controls(c);
  SlewNodeState s;
  // Set before sanitized_reset_value, which reads the mode from the state.
  s.mode = mode;
  s.follower = build_slew_follower(mode, narrow(c[0]), narrow(c[1]), narrow(c[2]), sample_rate);
  s.reset_value = sanitized_reset_value(s, c);
  s.follower.value = s.reset_value;
  return s;
}

template <class T, class C>
void process_slew(SlewNodeState& s, std::span<const T> in, std::span<const C> c, std::span<T> out) {
  if (in.size() < kSlewInputs || c.size() < kSlewControls || out.size() < kSlewOutputs) {
    base::panic("slew spans cover its ports");
  }
  SlewFollower& f = s.follower;
  // Retuned on every sample because ports 4 and 5 add to the first two controls; each sum is taken
  // in C and then narrowed.
  retune_slew_follower(f, narrow(c[0] + static_cast<C>(in[4])), narrow(c[1] + static_cast<C>(in[5])), narrow(c[2]));
  // Read before the value moves, so a reset jump also sets the flags: from 0.8 to a reset value of
  // 0 the change is -0.8, reported as falling.
  const double previous = f.value;
  const bool reset = in[1] >= T(0.5);
  // Only the rising edge resets, and that sample takes no step. While the port stays high the
  // follower moves on as usual.
  if (reset && !s.reset_high) {
    f.value = s.reset_value;
    f.compensation = 0.0;
  } else {
    const bool bypass = in[2] >= T(0.5);
    const bool hold = in[3] >= T(0.5);
    // A bypassed step jumps to the target and drops the approach memory.
    step_slew_follower(f, SlewStepInput{static_cast<double>(in[0]), false, hold, bypass});
  }
  s.reset_high = reset;
  const double change = f.value - previous;
  // The flags below follow the raw value, so with a negative control 4 this output falls while
  // they report rising.
  out[0] = static_cast<T>(static_cast<double>(c[4]) * f.value + static_cast<double>(c[5]));
  out[1] = static_cast<T>(f.value);
  out[2] = change > 0.0 ? T(1) : T(0);
  out[3] = change < 0.0 ? T(1) : T(0);
  out[4] = change != 0.0 ? T(1) : T(0);
}

template <class C>
void start_slew_note(SlewNodeState& s, std::span<const C> c) {
  require_controls(c);
  s.reset_value = sanitized_reset_value(s, c);
  s.follower.value = s.reset_value;
  s.follower.compensation = 0.0;
  // A reset port still high on the next sample then counts as a new edge, which holds the value
  // there for that sample.
  s.reset_high = false;
}

template <class C>
void retrigger_slew(SlewNodeState& s, std::span<const C> c) {
  require_controls(c);
  // Uses the controls without the port offsets, which the next process_slew adds again.
  retune_slew_follower(s.follower, narrow(c[0]), narrow(c[1]), narrow(c[2]));
  start_slew_note(s, c);
}

template SlewNodeState build_slew<float>(SlewMode, std::span<const float>, float);
template SlewNodeState build_slew<double>(SlewMode, std::span<const double>, float);
template void process_slew<float, float>(SlewNodeState&, std::span<const float>, std::span<const float>,
                                         std::span<float>);
template void process_slew<double, float>(SlewNodeState&, std::span<const double>, std::span<const float>,
                                          std::span<double>);
template void process_slew<double, double>(SlewNodeState&, std::span<const double>, std::span<const double>,
                                           std::span<double>);
template void start_slew_note<float>(SlewNodeState&, std::span<const float>);
template void start_slew_note<double>(SlewNodeState&, std::span<const double>);
template void retrigger_slew<float>(SlewNodeState&, std::span<const float>);
template void retrigger_slew<double>(SlewNodeState&, std::span<const double>);

}  // namespace velloran::synth
