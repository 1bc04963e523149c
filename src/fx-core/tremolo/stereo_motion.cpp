#include "fx-core/tremolo/stereo_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"

namespace velloran::fx {

double stereo_motion_shape(double x, double w, double wave_shape) {
  const double y = x < w ? x * 0.5 / w : (x - w) * 0.5 / (1.0 - w) + 0.5;
  const double c = std::cos(2.0 * std::numbers::pi * y);
  return c + wave_shape * (7.0 * c / (6.0 * std::fabs(c) + 1.0) - c);
}

float tremolo_gain(double phase, double pulse_width, double wave_shape, double depth) {
  const double shaped = stereo_motion_shape(phase, pulse_width, wave_shape);
  return static_cast<float>(1.0 + (shaped - 1.0) * depth * 0.5);
}

StereoMotion new_stereo_motion(std::span<const double> values, float sample_rate, std::uint8_t mode) {
  StereoMotion m;
  m.rate = sample_rate;
  m.mode = mode;
  update_stereo_motion(m, values);
  return m;
}

void update_stereo_motion(StereoMotion& m, std::span<const double> values) {
  if (values.size() < 7) base::panic("stereo motion with too few values");
  std::copy_n(values.begin(), 7, m.values.begin());
}

std::pair<float, float> process_stereo_motion(StereoMotion& m, float left, float right, double tempo_bpm) {
  const auto& [rate_hz_setting, depth, shape, width, side, mix, cycle_beats] = m.values;
  const double rate_hz =
      cycle_beats != 0.0 ? std::clamp(tempo_bpm / 60.0 / cycle_beats, 0.02, 30.0) : rate_hz_setting;
  const double p = m.lfo_phase;
  double next = p + rate_hz / static_cast<double>(m.rate);
  if (next >= 1.0) next -= 1.0;
  m.lfo_phase = next;
  double gl;
  double gr;
  if (m.mode == kAutoPanMode) {
    const double u = std::clamp(side + depth * stereo_motion_shape(p, width, shape), -1.0, 1.0);
    gl = std::sqrt(1.0 - u);
    gr = std::sqrt(1.0 + u);
  } else {
    double q = p + side / 360.0;
    q -= std::floor(q);
    gl = tremolo_gain(p, width, shape, depth);
    gr = tremolo_gain(q, width, shape, depth);
  }
  if (mix == 0.0) return {left, right};
  const double l = static_cast<double>(left);
  const double r = static_cast<double>(right);
  return {static_cast<float>(l * (1.0 - mix) + gl * l * mix), static_cast<float>(r * (1.0 - mix) + gr * r * mix)};
}

void reset_stereo_motion(StereoMotion& m) { m.lfo_phase = 0.0; }

}  // namespace velloran::fx
