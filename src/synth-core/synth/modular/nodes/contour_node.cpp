/*
 * Runs a contour from a gate level: a rise through 0.5 starts its delay, a fall releases it, and
 * each process_contour call then steps it once and scales the value by control 10. The edge memory
 * is gate_high, which new_contour clears and every later call updates.
 */
#include "synth-core/synth/modular/nodes/contour_node.hpp"

#include "base/result.hpp"

namespace velloran::synth {

namespace {

void check_controls(std::span<const float> controls) {
  if (controls.size() < kContourNodeControls) base::panic("contour node needs 11 controls");
}

}  // namespace

ContourState new_contour(std::span<const float> controls, float sample_rate) {
  check_controls(controls);
  ContourState state = new_contour_state(controls.first(kContourControlCount), sample_rate);
  state.gate_high = false;
  return state;
}

float process_contour(ContourState& state, std::span<const float> controls, bool controls_changed, float gate) {
  check_controls(controls);
  const std::span<const float> timing = controls.first(kContourControlCount);
  // Both tests must pass, so a raised flag with unchanged timing controls leaves the plan as it
  // is.
  if (controls_changed && contour_controls_differ(state.controls, timing)) refresh_contour_plan(state, timing);
  const bool high = gate >= 0.5f;
  if (high && !state.gate_high) {
    start_contour_delay(state, controls[9] >= 0.5f, nullptr);
  } else if (!high && state.gate_high) {
    release_contour(state, nullptr);
  }
  state.gate_high = high;
  step_contour(state, nullptr);
  return static_cast<float>(state.value) * controls[10];
}

void start_contour_note(ContourState& state, std::span<const float> controls) {
  check_controls(controls);
  const std::span<const float> timing = controls.first(kContourControlCount);
  if (contour_controls_differ(state.controls, timing)) refresh_contour_plan(state, timing);
  start_contour_delay(state, controls[9] >= 0.5f, nullptr);
  // Records the gate as high so that a following process_contour call with a high gate sees no new
  // edge and does not restart the delay.
  state.gate_high = true;
}

}  // namespace velloran::synth
