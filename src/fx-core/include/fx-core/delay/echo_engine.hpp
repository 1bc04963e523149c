#pragma once

// The echo: a stereo feedback delay whose time glides (never faster than
// half a frame per frame), with a one-pole low-pass in the feedback path,
// optional ping-pong cross-feedback, a left/right time offset and the wet
// low cut, high cut and width before the dry/wet mix.

#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

struct EchoSettings {
  double delay_ms = 350;
  double feedback = 0.35;
  double mix = 0.25;
  double damping_hz = 4500;
  double slew_ms = 80;
  bool ping_pong = false;
};

struct EchoEngine {
  std::uint64_t write_position = 0;
  double sample_rate = 48000;
  double current_delay = 1;
  double target_delay = 1;
  double delay_slew_coefficient = 1;
  double current_feedback = 0.35;
  double target_feedback = 0.35;
  double feedback_coefficient = 1;
  double current_mix = 0.25;
  double target_mix = 0.25;
  double mix_coefficient = 1;
  double damping_coefficient = 1;
  double left_damping = 0;
  double right_damping = 0;
  HistoryBuffer left_line;
  HistoryBuffer right_line;
  double samples_per_ms = 48;
  double offset_coefficient = 1;
  double current_offset = 0;
  double target_offset = 0;
  bool offset_running = false;
  WetToneStage wet;
  bool ping_pong = false;
  bool running = false;
};

// The frames each echo line holds for a `maximum_delay_ms` at the rate.
std::uint64_t echo_line_frames(float maximum_delay_ms, float sample_rate);

// Lines of `line_frames` each (more than 2; fewer stops the program).
EchoEngine new_echo_engine(std::uint64_t line_frames, double sample_rate, const EchoSettings& settings);
void apply_echo_settings(EchoEngine& engine, const EchoSettings& settings);
// Limited to -100..=100 ms; before the first frame the offset jumps.
void set_echo_stereo_offset(EchoEngine& engine, double offset_ms);
// Processes min(left, right) frames in place.
void process_echo(EchoEngine& engine, std::span<float> left, std::span<float> right);
std::pair<float, float> process_echo_frame(EchoEngine& engine, float left, float right);
void reset_echo(EchoEngine& engine);

// The document node: `values` in the echo's descriptor order (delay_ms,
// feedback, mix, damping_hz, slew_ms, ping_pong, stereo_offset_ms,
// low_cut_hz, high_cut_hz, width).
inline constexpr std::size_t kEchoValues = 10;
EchoEngine new_echo_processor(float maximum_delay_ms, float sample_rate, std::span<const double> values);
void update_echo_processor(EchoEngine& engine, std::span<const double> values);

}  // namespace velloran::fx
