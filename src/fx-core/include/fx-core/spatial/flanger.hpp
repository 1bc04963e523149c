#pragma once

// The flanger: per channel a short line swept by a sine LFO (the right one
// offset by the stereo phase), with damped feedback, optional wet polarity
// inversion and a linear dry/wet mix.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {

inline constexpr std::size_t kFlangerValues = 8;

struct Flanger {
  std::array<HistoryBuffer, 2> lines;  // 20 ms each
  double rate = 0;
  std::array<float, 2> feedback_state{};
  double lfo_phase = 0;
  double phase_sin = 0;
  double phase_cos = 1;
  // lfo_rate_hz, base_delay_ms, mod_depth_ms, feedback, damping_hz,
  // stereo_phase, invert_wet, mix.
  std::array<double, kFlangerValues> values{};
  float damping_coefficient = 0;
};

Flanger new_flanger(float sample_rate, std::span<const double> values);
void update_flanger(Flanger& flanger, std::span<const double> values);
std::pair<float, float> process_flanger(Flanger& flanger, float left, float right);
void reset_flanger(Flanger& flanger);

// One channel (0 or 1) at `delay` samples: the heard cubic read, with a
// damped linear read at the same place fed back into the line.
float process_flanger_channel(Flanger& flanger, std::size_t channel, double delay, float input, double feedback,
                              float damping_coefficient, double invert_wet);

}  // namespace velloran::fx
