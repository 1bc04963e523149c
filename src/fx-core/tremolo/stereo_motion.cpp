/*
 * Turns a running phase and seven settings into a gain for each channel, one stereo sample per
 * call. Each call reads the stored phase, advances it for the next call and blends the gained
 * signal with the dry input. A reset returns the phase to zero and leaves the settings alone.
 */
#include "fx-core/tremolo/stereo_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/graph/effect_numeric.hpp"
#include "fx-core/modulation/channel_laws.hpp"

namespace velloran::fx {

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
  // The names bind by position, so callers must supply the seven values in this order.
  const auto& [rate_hz_setting, depth, shape, width, side, mix, cycle_beats] = m.values;
  // With cycle_beats 2 at 120 bpm the rate is 120 / 60 / 2 = 1 Hz.
  const double rate_hz =
      cycle_beats != 0.0 ? std::clamp(tempo_bpm / 60.0 / cycle_beats, 0.02, 30.0) : rate_hz_setting;
  const double p = m.lfo_phase;
  double next = p + rate_hz / static_cast<double>(m.rate);
  if (next >= 1.0) next -= 1.0;
  m.lfo_phase = next;
  double gl;
  double gr;
  if (m.mode == kAutoPanMode) {
    const double u = std::clamp(side + depth * harmonic_tremolo_shape({0.0, width, shape}, p), -1.0, 1.0);
    gl = std::sqrt(1.0 - u);
    gr = std::sqrt(1.0 + u);
  } else {
    double q = p + side / 360.0;
    q -= std::floor(q);
    gl = tremolo_gain(p, width, shape, depth);
    gr = tremolo_gain(q, width, shape, depth);
  }
  // The phase has already advanced, so the motion keeps running while mix is 0.
  if (mix == 0.0) return {left, right};
  const double l = static_cast<double>(left);
  const double r = static_cast<double>(right);
  return {static_cast<float>(l * (1.0 - mix) + gl * l * mix), static_cast<float>(r * (1.0 - mix) + gr * r * mix)};
}

void reset_stereo_motion(StereoMotion& m) { m.lfo_phase = 0.0; }

}  // namespace velloran::fx
