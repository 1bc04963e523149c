#pragma once

// The per-voice state of a control_sequencer node, its loaded and sanitised
// global controls, and its step records.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velloran::synth {

inline constexpr std::size_t kMaxSequencerSteps = 32;

enum class SequencerStepMode : std::uint8_t { Normal = 0, Skip = 1, Stop = 2 };

enum class SequencerStatus : std::uint8_t {
  Running = 0,
  Paused = 1,
  HeldAtStop = 2,
  Ended = 3,
  AllSkipped = 4,
};

inline constexpr std::uint8_t kSequencerForward = 0;
inline constexpr std::uint8_t kSequencerReverse = 1;
inline constexpr std::uint8_t kSequencerPingPong = 2;

// Position and heading, saved and restored as a whole.
struct SequencerCursor {
  bool ascending = true;
  std::uint8_t direction = kSequencerForward;
  std::uint8_t index = 0;
  std::uint8_t count = 1;

  friend bool operator==(const SequencerCursor&, const SequencerCursor&) = default;
};

struct SequencerStep {
  std::array<float, 3> rows{};
  float time_scale = 1.0f;
  float duty = 0.5f;
  SequencerStepMode mode = SequencerStepMode::Normal;

  friend bool operator==(const SequencerStep&, const SequencerStep&) = default;
};

// The node's global controls as loaded from its control values.
struct ControlSequencerControls {
  float rate = 4.0f;
  float threshold = 0.5f;
  float hysteresis = 0.0f;
  std::uint8_t length = 1;  // active steps
  std::uint8_t initial_step = 0;
  std::uint8_t direction = kSequencerForward;
  bool loop_mode = true;

  friend bool operator==(const ControlSequencerControls&,
                         const ControlSequencerControls&) = default;
};

struct ControlSequencerState {
  double sample_rate = 48000;
  double step_length = 48000;
  double phase = 0;
  double phase_error = 0;
  // The sanitised controls; the step selection reads initial_step and
  // loop_mode through the two members below, which the caller keeps equal.
  ControlSequencerControls controls;
  std::uint8_t initial_step = 0;
  bool loop_mode = true;
  SequencerStatus status = SequencerStatus::Running;
  SequencerStepMode step_mode = SequencerStepMode::Normal;
  SequencerCursor cursor;
  bool started = false;
  bool running = true;
  bool entered = false;
  bool wrapped = false;
  bool ended = false;
  // Edge-detector states of the clock, reset, start and stop inputs and of
  // the per-step triggers.
  bool clock_high = false;
  bool reset_high = false;
  bool start_high = false;
  bool stop_high = false;
  std::array<bool, kMaxSequencerSteps> trigger_high{};
};

// A control value clamped to 0..=255 and truncated; negatives and NaN are 0.
inline std::uint8_t sequencer_control_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(value);
}

// A direction or step-mode code from a control value: clamped to 0..=255 and
// truncated; 1 and 2 stay, everything else is 0. Inline because every step's
// mode is read again each sample.
inline std::uint8_t sequencer_mode_code(float value) {
  const std::uint8_t code = sequencer_control_byte(value);
  return code == 1 || code == 2 ? code : 0;
}

// Controls 0 to 7 of the node: rate, active steps, reset step, direction,
// threshold, hysteresis, reset on note (not loaded), traversal.
ControlSequencerControls load_control_sequencer_controls(std::span<const float> controls);

// Rate 0..=1000 (default 4), threshold -16..=16 (0.5), hysteresis 0..=32
// (0), active steps 1..=32, reset step below the active steps.
ControlSequencerControls sanitize_control_sequencer_controls(
    const ControlSequencerControls& controls);
// The same for a node of `step_capacity` steps (0 counts as 1).
ControlSequencerControls sanitize_control_sequencer_controls(
    const ControlSequencerControls& controls, std::uint8_t step_capacity);

// Rows finite and within +-1e6 (else 0), time scale 0.125..=128 (else 1),
// duty 0..=1 (else 0.5); the mode passes unchanged.
SequencerStep sanitize_sequence_timing_controls(const SequencerStep& step);

// A fresh state: not started, running, cursor at the reset step.
ControlSequencerState init_control_sequencer_state(const ControlSequencerControls& controls,
                                                   double sample_rate);

}  // namespace velloran::synth
