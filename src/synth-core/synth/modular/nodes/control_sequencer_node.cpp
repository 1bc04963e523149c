/*
 * Steps a control sequencer one sample per call, driven by its own phase or by a wired clock.
 * process_control_sequencer reloads controls and step records, gathers the wired inputs, calls
 * advance_control_sequencer and writes its result to the output ports. The advance first settles
 * the position from the inputs, then reports the step, then moves the phase, so a step finished by
 * the phase shows in the next call. ControlSequencerState carries the cursor, trigger levels,
 * status and event flags between calls.
 */
#include "synth-core/synth/modular/nodes/control_sequencer_node.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/sequencer_step_selection.hpp"

namespace velloran::synth {
namespace {

// A Schmitt trigger at threshold +/- half width; absent or non-finite
// inputs clear it. True on a rising edge.
bool schmitt(bool& high, bool present, float value, float threshold, float half) {
  if (!present || !std::isfinite(value)) {
    high = false;
    return false;
  }
  // The level must cross the whole band to change: with threshold 0.5 and half width 0.25, it goes
  // high at 0.75 and low only below 0.25.
  if (high) {
    if (value < threshold - half) high = false;
    return false;
  }
  if (value >= threshold + half) {
    high = true;
    return true;
  }
  return false;
}

// The sequencer is armed while it runs: a stop edge, a stop step and the
// end of a one-shot traversal all disarm it.
bool armed(const ControlSequencerState& s) { return s.status == SequencerStatus::Running; }

void install_controls(ControlSequencerState& s, const ControlSequencerControls& loaded, std::uint8_t step_count) {
  // The caller passes s.controls itself; the sanitiser returns a new value, so reading and writing
  // the same object does no harm.
  s.controls = sanitize_control_sequencer_controls(loaded, step_count);
  s.initial_step = s.controls.initial_step;
  s.loop_mode = s.controls.loop_mode;
}

void restart(ControlSequencerState& s, std::span<const SequencerStep> steps, std::uint8_t n) {
  reset_sequencer_step(s, steps, n);
}

void enter_at(ControlSequencerState& s, std::span<const SequencerStep> steps, std::uint8_t n, std::uint8_t index) {
  // The cursor must be set first, because enter_sequencer_step is given no index.
  s.cursor.index = index;
  enter_sequencer_step(s, steps, n, true, false, std::nullopt);
}

[[gnu::always_inline]] inline SequencerStep record(std::span<const float> controls, std::size_t s) {
  // Fourteen node controls come first, then six per step: step 2 starts at 26, with rows at 26 to
  // 28, time scale at 29, duty at 30 and mode at 31. The caller keeps s within the span.
  const std::size_t b = 14 + 6 * s;
  SequencerStep step;
  step.rows = {controls[b], controls[b + 1], controls[b + 2]};
  step.time_scale = controls[b + 3];
  step.duty = controls[b + 4];
  step.mode = static_cast<SequencerStepMode>(sequencer_mode_code(controls[b + 5]));
  return step;
}

}  // namespace

ControlSequencer new_control_sequencer(std::uint8_t step_count, std::span<const bool> wired,
                                       std::span<const float> controls, double sample_rate) {
  if (step_count == 0 || step_count > kMaxSequencerSteps) base::panic("control sequencer has 1 to 32 steps");
  ControlSequencer node;
  node.step_count = step_count;
  for (std::size_t i = 0; i < std::min(wired.size(), node.wired.size()); ++i) node.wired[i] = wired[i];
  node.loaded = load_control_sequencer_controls(controls);
  node.state = init_control_sequencer_state(sanitize_control_sequencer_controls(node.loaded, step_count), sample_rate);
  node.state.started = false;
  // The inner minimum keeps the unsigned subtraction from wrapping when there are fewer than 14
  // controls. Only whole records are read: 30 controls hold (30 - 14) / 6 = 2 steps.
  for (std::size_t s = 0; s < std::min<std::size_t>((controls.size() - std::min<std::size_t>(controls.size(), 14)) / 6,
                                                      step_count);
       ++s) {
    node.steps[s] = record(controls, s);
  }
  return node;
}

// The sample rate, wiring and step records survive a reset; the loaded controls and the running
// state are replaced.
void reset_control_sequencer(ControlSequencer& node, std::span<const float> controls) {
  node.loaded = load_control_sequencer_controls(controls);
  const double rate = node.state.sample_rate;
  node.state = init_control_sequencer_state(sanitize_control_sequencer_controls(node.loaded, node.step_count), rate);
  node.state.started = false;
}

ControlSequencerResult advance_control_sequencer(ControlSequencerState& s, std::span<const SequencerStep> steps,
                                                 std::uint8_t n, const ControlSequencerInputs& in) {
  install_controls(s, s.controls, n);
  const std::uint8_t active = std::max<std::uint8_t>(s.controls.length, 1);
  s.cursor.count = active;
  s.cursor.direction = s.controls.direction;

  // A reduced step count wraps the position at once.
  const std::uint8_t wrapped_index = static_cast<std::uint8_t>(s.cursor.index % active);
  // An index of 6 with the length cut to 4 becomes 2. Before the sequencer has started only the
  // index moves, and no step is entered.
  if (wrapped_index != s.cursor.index) {
    s.cursor.index = wrapped_index;
    if (s.started) enter_at(s, steps, n, wrapped_index);
  }

  const float t = s.controls.threshold;
  const float h = s.controls.hysteresis / 2.0f;
  // All the triggers are updated before any is acted on, so an edge that loses to a higher
  // priority below is spent, not deferred.
  const bool clock_edge = schmitt(s.clock_high, in.clock_present, in.clock, t, h);
  const bool reset_edge = schmitt(s.reset_high, in.reset_present, in.reset, t, h);
  const bool start_edge = schmitt(s.start_high, in.start_present, in.start, t, h);
  const bool stop_edge = schmitt(s.stop_high, in.stop_present, in.stop, t, h);
  int trigger_step = -1;
  // A trigger past the node's steps has no port, and active <= n.
  for (std::size_t k = 0; k < std::min<std::size_t>(n, kMaxSequencerSteps); ++k) {
    // Triggers beyond the active length still track their level, so lengthening the sequence makes
    // no edge from an input already high. When several fire at once, the highest active step wins.
    const bool edge = schmitt(s.trigger_high[k], in.trigger_present[k], in.trigger[k], t, h);
    if (edge && k < active) trigger_step = static_cast<int>(k);
  }

  // One branch at most runs per call, in falling priority. Only the last, which follows the clock,
  // depends on enable.
  if (reset_edge) {
    restart(s, steps, n);
  } else if (stop_edge) {
    s.entered = false;
    s.status = SequencerStatus::Paused;
  } else if (trigger_step >= 0) {
    enter_at(s, steps, n, static_cast<std::uint8_t>(std::min<int>(active - 1, trigger_step)));
  } else if (in.address_present) {
    const float a = std::isfinite(in.address) ? std::round(in.address) : 0.0f;
    const auto target = static_cast<std::uint8_t>(std::clamp(a, 0.0f, static_cast<float>(active - 1)));
    // An unchanged address enters its step only if the sequencer has not started; otherwise it
    // would re-enter on every sample.
    if (target != s.cursor.index || !s.started) {
      enter_at(s, steps, n, target);
      if (start_edge && s.status != SequencerStatus::HeldAtStop) s.status = SequencerStatus::Running;
    } else if (start_edge && s.status != SequencerStatus::HeldAtStop) {
      s.status = SequencerStatus::Running;
    }
    // Otherwise an address holds the position: clocks do not advance it.
  } else if (start_edge) {
    // A start edge moves on from a held stop step, restarts an ended traversal, and otherwise
    // resumes in place.
    switch (s.status) {
      case SequencerStatus::HeldAtStop:
        s.status = SequencerStatus::Running;
        advance_sequencer_step(s, steps, n, true);
        break;
      case SequencerStatus::Ended:
        restart(s, steps, n);
        break;
      default:
        s.status = SequencerStatus::Running;
        break;
    }
  } else if (in.enable && armed(s)) {
    if (s.started) {
      // The first clock edge restarts instead of advancing, so the opening step is not skipped.
      // Without a clock the start is immediate.
      if (clock_edge && in.clock_present) advance_sequencer_step(s, steps, n, true);
    } else if (!in.clock_present || clock_edge) {
      restart(s, steps, n);
    }
  }

  const SequencerStep step = read_sequencer_step(steps, n, s.cursor.index);
  float rate_offset = std::isfinite(in.rate_offset) ? in.rate_offset : 0.0f;
  const double rate = std::clamp(static_cast<double>(rate_offset) + static_cast<double>(s.controls.rate), 0.0, 1000.0);

  ControlSequencerResult r;
  r.index = s.cursor.index;
  r.rows = step.rows;
  r.entered = s.entered;
  r.wrapped = s.wrapped;
  r.ended = s.ended;
  // Cleared before the phase moves, so flags raised by the advance below are left for the next
  // call to report.
  s.entered = s.wrapped = s.ended = false;
  if (in.enable && s.started && armed(s) && s.step_mode == SequencerStepMode::Normal) {
    r.stopped = false;
    if (!in.clock_present) {
      r.gate = rate > 0.0 && static_cast<double>(step.duty) * s.step_length > s.phase;
      r.phase = s.phase / s.step_length;
      // Compensated summation: phase_error keeps what rounding added to the last sum and is taken
      // off the next increment, which stops small rates from drifting.
      const double d = rate - s.phase_error;
      const double sum = s.phase + d;
      s.phase_error = (sum - s.phase) - d;
      s.phase = sum;
      if (s.step_length <= s.phase) {
        // Subtracting the length keeps the overshoot: a phase of 48003 in a step of 48000 carries
        // 3 into the next one.
        s.phase -= s.step_length;
        if (!in.address_present) advance_sequencer_step(s, steps, n, false);
      }
    } else {
      r.gate = s.clock_high;
      r.phase = 0.0;
    }
  } else {
    r.gate = false;
    // A disabled sequencer whose status is still Running does not report stopped.
    r.stopped = !armed(s);
    r.phase = in.clock_present ? 0.0 : s.phase / s.step_length;
  }
  return r;
}

void process_control_sequencer(ControlSequencer& node, std::span<const float> inputs,
                               std::span<const float> controls, std::span<float> outputs) {
  const std::size_t n = node.step_count;
  if (inputs.size() < 7 + n || controls.size() < 14 || outputs.size() < 10 + n) {
    base::panic("control sequencer spans cover its ports");
  }
  node.loaded = load_control_sequencer_controls(controls);
  // advance_control_sequencer sanitises the controls it is given, and
  // sanitising twice gives what once does.
  node.state.controls = node.loaded;
  for (std::size_t s = 0; s < std::min((controls.size() - 14) / 6, n); ++s) node.steps[s] = record(controls, s);

  ControlSequencerInputs in;
  // An unwired port reads as absent with value 0. Enable and rate offset bypass this and use the
  // input value as given.
  const auto take = [&](std::size_t port, float& value, bool& present) {
    present = node.wired[port];
    value = present ? inputs[port] : 0.0f;
  };
  take(0, in.clock, in.clock_present);
  take(1, in.reset, in.reset_present);
  take(3, in.address, in.address_present);
  take(5, in.start, in.start_present);
  take(6, in.stop, in.stop_present);
  in.enable = inputs[2] >= 0.5f;
  in.rate_offset = inputs[4];
  for (std::size_t s = 0; s < n; ++s) take(7 + s, in.trigger[s], in.trigger_present[s]);

  const ControlSequencerResult r =
      advance_control_sequencer(node.state, std::span(node.steps).first(n), node.step_count, in);
  const auto flag = [](bool b) { return b ? 1.0f : 0.0f; };
  outputs[0] = r.rows[0] * controls[8] + controls[11];
  outputs[1] = r.rows[1] * controls[9] + controls[12];
  outputs[2] = r.rows[2] * controls[10] + controls[13];
  outputs[3] = static_cast<float>(r.index);
  outputs[4] = flag(r.gate);
  outputs[5] = flag(r.entered);
  outputs[6] = flag(r.wrapped);
  outputs[7] = flag(r.stopped);
  outputs[8] = static_cast<float>(r.phase);
  outputs[9] = flag(r.ended);
  // Only the current step's output is written; the others keep what the caller left in the span.
  if (in.enable && r.index < n) outputs[10 + r.index] = 1.0f;
}

}  // namespace velloran::synth
