/*
 * Runs a stereo echo frame by frame: two history lines are read at a gliding fractional delay, and
 * the damped result is written back together with the input. The settings functions limit their
 * values and store targets, and process_echo_frame moves the current values towards them, so a
 * change is spread over many frames. While the running flags are false, a new delay or offset
 * takes effect at once, and reset_echo returns the engine to that state. The processor functions
 * at the end drive the same calls from a flat list of values.
 */
#include "fx-core/delay/echo_engine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

// Replaces NaN as well as infinity. This has to happen before std::clamp, which lets NaN through.
double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The per-frame fraction of a one-pole glide over `seconds`; a jump when
// that is not at least one positive, finite sample.
double glide_coefficient(double rate, double seconds) {
  // At 48000 Hz, 0.015 seconds is 720 samples, which gives a coefficient of about 0.00139 per
  // frame.
  const double samples = std::max(rate, 1.0) * seconds;
  if (!std::isfinite(samples) || samples < 1.0) return 1.0;
  return 1.0 - std::exp(-1.0 / samples);
}

void glide(double& current, double target, double coefficient) {
  // Assigning the target directly lands on it exactly, without rounding from the subtraction.
  if (coefficient == 1.0) {
    current = target;
  } else if (const double gap = target - current; std::isfinite(gap)) {
    current += gap * coefficient;
  } else {
    // The difference between two huge values of opposite sign can overflow. Weighting each one
    // separately avoids forming it.
    current = target * coefficient + (1.0 - coefficient) * current;
  }
}

double maximum_delay(const EchoEngine& engine) {
  const std::uint64_t frames = engine.left_line.samples.size();
  if (frames <= 2) base::panic("an echo line needs more than two frames");
  // read_line also reads the frame after the whole delay, so two frames are held back to keep that
  // second read inside the line.
  return static_cast<double>(frames - 2);
}

double limited_delay(double delay, double maximum) {
  // std::min would return the NaN here, so it is caught first.
  if (std::isnan(delay)) return maximum;
  return std::min(delay, maximum);
}

// Interpolates linearly between two neighbouring frames: a delay of 100.25 takes 0.75 of frame 100
// and 0.25 of frame 101. The delay must not be negative, because it is converted to an unsigned
// index.
double read_line(const HistoryBuffer& line, double delay) {
  const double whole = std::floor(delay);
  const double fraction = delay - whole;
  const auto n = static_cast<std::uint64_t>(whole);
  const double near = sample_at_delay(line, n);
  const double far = sample_at_delay(line, n + 1);
  return (1.0 - fraction) * near + fraction * far;
}

}  // namespace

std::uint64_t echo_line_frames(float maximum_delay_ms, float sample_rate) {
  const float frames = std::ceil(std::max(maximum_delay_ms, 1.0f) * std::max(sample_rate, 1000.0f) / 1000.0f);
  // Written as a negation so that NaN fails as well, before the conversion to an integer.
  if (!(frames < 2.3e18f)) base::panic("echo histories must have an addressable storage layout");
  // A line of 1000 ms at 48000 Hz gets 48004 frames, and the shortest possible line has 16.
  return std::max<std::uint64_t>(12, static_cast<std::uint64_t>(frames)) + 4;
}

EchoEngine new_echo_engine(std::uint64_t line_frames, double sample_rate, const EchoSettings& settings) {
  if (line_frames <= 2) base::panic("an echo line needs more than two frames");
  EchoEngine engine;
  engine.left_line = new_history_buffer(line_frames);
  engine.right_line = new_history_buffer(line_frames);
  engine.sample_rate = sample_rate;
  engine.feedback_coefficient = glide_coefficient(sample_rate, 0.015);
  engine.mix_coefficient = engine.feedback_coefficient;
  const double rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 48000.0;
  engine.samples_per_ms = rate / 1000.0;
  engine.offset_coefficient = 1.0 - std::exp(-1.0 / (24.0 * engine.samples_per_ms));
  engine.wet = new_wet_tone_stage(static_cast<float>(sample_rate));
  // The lines and the sample rate must already be set, because the delay limit is taken from the
  // left line. The targets are then copied to the current values so that the echo starts without a
  // glide.
  apply_echo_settings(engine, settings);
  engine.current_feedback = engine.target_feedback;
  engine.current_mix = engine.target_mix;
  engine.current_delay = engine.target_delay;
  return engine;
}

void apply_echo_settings(EchoEngine& engine, const EchoSettings& settings) {
  const double rate = engine.sample_rate;
  const double maximum = maximum_delay(engine);
  const double delay_ms = std::max(finite_or(settings.delay_ms, 350.0), 0.0);
  // 350 ms at 48000 Hz becomes 16800 frames. The result is at least one frame and at most what the
  // line can be read at.
  engine.target_delay = std::min(std::max(delay_ms * rate / 1000.0, 1.0), maximum);
  if (!engine.running) engine.current_delay = engine.target_delay;

  const double slew_ms = std::clamp(finite_or(settings.slew_ms, 80.0), 0.0, 5000.0);
  // A slew of zero would divide by zero, so it becomes 1, which process_echo_frame treats as a
  // jump.
  engine.delay_slew_coefficient = slew_ms == 0.0 ? 1.0 : 1.0 - std::exp(-1.0 / (slew_ms / 1000.0 * rate));

  const double top = 0.45 * rate;
  // std::clamp needs its lower bound not to exceed the upper one, and the negated test also stops
  // a NaN rate.
  if (!(top >= 200.0)) base::panic("an echo runs at 8 kHz or more");
  const double cutoff = std::clamp(finite_or(settings.damping_hz, 4500.0), 200.0, top);
  engine.damping_coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / rate);

  // Keeping the feedback below one makes each repeat quieter than the last.
  engine.target_feedback = std::clamp(finite_or(settings.feedback, 0.35), 0.0, 0.98);
  engine.target_mix = std::clamp(finite_or(settings.mix, 0.25), 0.0, 1.0);
  engine.ping_pong = settings.ping_pong;
}

void set_echo_stereo_offset(EchoEngine& engine, double offset_ms) {
  // An unusable offset is ignored, and the previous target stays in force.
  if (!std::isfinite(offset_ms)) return;
  engine.target_offset = std::clamp(offset_ms, -100.0, 100.0) * engine.samples_per_ms;
  if (!engine.offset_running) engine.current_offset = engine.target_offset;
}

std::pair<float, float> process_echo_frame(EchoEngine& engine, float left, float right) {
  engine.running = true;
  engine.offset_running = true;

  if (engine.delay_slew_coefficient < 1.0) {
    // The delay moves by at most half a frame per frame, which bounds the pitch bend while it
    // glides. With an 80 ms slew at 48000 Hz, a gap of 4800 frames asks for a step of about 1.25
    // and gets 0.5.
    const double step =
        std::clamp(engine.delay_slew_coefficient * (engine.target_delay - engine.current_delay), -0.5, 0.5);
    engine.current_delay += step;
  } else {
    engine.current_delay = engine.target_delay;
  }
  const double offset_step =
      std::clamp((engine.target_offset - engine.current_offset) * engine.offset_coefficient, -0.25, 0.25);
  engine.current_offset += offset_step;

  const double maximum = maximum_delay(engine);
  // The offset only lengthens one side: a negative one delays the left channel further, a positive
  // one the right.
  const double left_delay = limited_delay(engine.current_delay + std::max(-engine.current_offset, 0.0), maximum);
  const double right_delay = limited_delay(engine.current_delay + std::max(engine.current_offset, 0.0), maximum);
  const double echo_left = read_line(engine.left_line, left_delay);
  const double echo_right = read_line(engine.right_line, right_delay);

  // This one-pole low-pass affects only the feedback. The wet output below uses the undamped
  // reads, so the first repeat keeps its treble and later ones get darker.
  engine.left_damping += (echo_left - engine.left_damping) * engine.damping_coefficient;
  engine.right_damping += (echo_right - engine.right_damping) * engine.damping_coefficient;

  glide(engine.current_feedback, engine.target_feedback, engine.feedback_coefficient);
  glide(engine.current_mix, engine.target_mix, engine.mix_coefficient);

  const double feedback = engine.current_feedback;
  // In ping-pong mode each line is fed from the other side, so repeats alternate between the
  // channels.
  const double into_left = engine.ping_pong ? engine.right_damping : engine.left_damping;
  const double into_right = engine.ping_pong ? engine.left_damping : engine.right_damping;
  push(engine.left_line, static_cast<float>(left + into_left * feedback));
  push(engine.right_line, static_cast<float>(right + into_right * feedback));
  engine.write_position = engine.left_line.write;

  const auto [wet_left, wet_right] = process_wet_tone_stage_wide(engine.wet, echo_left, echo_right);
  const double mix = engine.current_mix;
  // A mix of 0.25 gives a quarter of the wet signal and three quarters of the dry one.
  return {static_cast<float>(wet_left * mix + left * (1.0 - mix)),
          static_cast<float>(wet_right * mix + right * (1.0 - mix))};
}

void process_echo(EchoEngine& engine, std::span<float> left, std::span<float> right) {
  // If the spans differ in length, the tail of the longer one is left untouched.
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = process_echo_frame(engine, left[i], right[i]);
    left[i] = l;
    right[i] = r;
  }
}

// Drops the stored sound but keeps the settings. The current values jump to their targets, and
// with the flags cleared, a delay or offset set before the next frame also applies immediately.
void reset_echo(EchoEngine& engine) {
  engine.current_offset = engine.target_offset;
  engine.offset_running = false;
  reset_wet_tone_stage(engine.wet);
  clear(engine.left_line);
  clear(engine.right_line);
  engine.write_position = 0;
  engine.left_damping = 0;
  engine.right_damping = 0;
  engine.current_delay = engine.target_delay;
  engine.running = false;
  if (std::isfinite(engine.target_feedback)) engine.current_feedback = engine.target_feedback;
  if (std::isfinite(engine.target_mix)) engine.current_mix = engine.target_mix;
}

namespace {

EchoSettings echo_settings(std::span<const double> values) {
  // apply_echo_wet_values indexes the same list up to 9 without a check of its own, so both
  // callers run this function first.
  if (values.size() < kEchoValues) base::panic("an echo takes ten values");
  return {values[0], values[1], values[2], values[3], values[4], values[5] >= 0.5};
}

void apply_echo_wet_values(EchoEngine& engine, std::span<const double> values) {
  set_echo_stereo_offset(engine, values[6]);
  set_wet_tone_stage(engine.wet, values[7], values[8], values[9]);
}

}  // namespace

EchoEngine new_echo_processor(float maximum_delay_ms, float sample_rate, std::span<const double> values) {
  EchoEngine engine =
      new_echo_engine(echo_line_frames(maximum_delay_ms, sample_rate), static_cast<double>(sample_rate),
                      echo_settings(values));
  apply_echo_wet_values(engine, values);
  return engine;
}

void update_echo_processor(EchoEngine& engine, std::span<const double> values) {
  apply_echo_settings(engine, echo_settings(values));
  apply_echo_wet_values(engine, values);
}

}  // namespace velloran::fx
