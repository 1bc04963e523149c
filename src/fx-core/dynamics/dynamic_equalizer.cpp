/*
 * Measures the level of one frequency band in each channel and turns it into a smoothed amount in
 * dB for a bell filter. Each frame runs both detectors before either output, because the larger of
 * the two envelopes is handed to both channels. Parameters arrive as a flat span read by slot
 * number, and the last applied set is kept so that an update recomputes only the coefficients
 * whose inputs differ. Creation goes through the same update path.
 */
#include "fx-core/dynamics/dynamic_equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t {
  kFrequency = 0,
  kQ = 1,
  kGain = 2,
  kRange = 3,
  kThreshold = 4,
  kRatio = 5,
  kKnee = 6,
  kAttack = 7,
  kRelease = 8,
  kBlend = 9,
  kDetector = 10,
  kLink = 11,
  kListen = 12,
};

double flushed(double v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v; }
float flushed(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }
// Written as a negated equality so that NaN on either side counts as a change.
bool changed(double stored, double value) { return !(stored == value); }
// One-pole coefficient for a time in milliseconds: 10 ms at 48000 Hz spans 480 samples and gives
// about 0.00208.
float k_of(double ms, float rate) {
  return static_cast<float>(-std::expm1(-1000.0 / (ms * static_cast<double>(rate))));
}

void flush_states(filter::SvfFilter& f) {
  f.ic1eq = flushed(f.ic1eq);
  f.ic2eq = flushed(f.ic2eq);
}

}  // namespace

DynamicEqState new_dynamic_eq(std::span<const double> values, float sample_rate) {
  DynamicEqState s;
  s.sample_rate = sample_rate;
  for (std::size_t c = 0; c < 2; ++c) {
    s.detector[c] = filter::new_svf_filter(sample_rate);
    s.bell[c] = filter::new_svf_filter(sample_rate);
  }
  // NaN never compares equal, so the first update computes every coefficient.
  s.params.fill(std::numeric_limits<double>::quiet_NaN());
  update_dynamic_eq(s, values);
  return s;
}

void update_dynamic_eq(DynamicEqState& s, std::span<const double> v) {
  if (v.size() < kDynamicEqValues) base::panic("dynamic equalizer with too few values");
  const auto& p = s.params;
  if (changed(p[kFrequency], v[kFrequency]) || changed(p[kQ], v[kQ])) {
    for (filter::SvfFilter& d : s.detector) filter::update_svf_coefficients(d, v[kFrequency], v[kQ]);
  }
  if (changed(p[kRatio], v[kRatio])) s.slope = static_cast<float>(1.0 - 1.0 / v[kRatio]);
  if (changed(p[kAttack], v[kAttack])) s.attack_coef = k_of(v[kAttack], s.sample_rate);
  if (changed(p[kRelease], v[kRelease])) s.release_coef = k_of(v[kRelease], s.sample_rate);
  if (changed(p[kDetector], v[kDetector])) s.rms_coef = k_of(v[kDetector], s.sample_rate);
  // Has to follow the comparisons above, since p refers to this same array.
  std::copy_n(v.begin(), kDynamicEqValues, s.params.begin());
  s.law = {v[kFrequency], v[kQ], v[kGain], v[kRange], v[kLink], v[kListen]};
}

// Clears signal memory but keeps coefficients and parameters, so processing can go on without an
// update.
void reset_dynamic_eq(DynamicEqState& s) {
  for (std::size_t c = 0; c < 2; ++c) {
    for (filter::SvfFilter* f : {&s.detector[c], &s.bell[c]}) {
      f->ic1eq = 0.0;
      f->ic2eq = 0.0;
    }
  }
  s.ms = {};
  s.envelope = {};
}

// Returns a size in dB, never negative; the sign of the range is dropped here. With slope 0.75, a
// hard knee and a level 12 dB over the threshold, the result is 9 dB unless the range is smaller.
float dynamic_eq_target(const DynamicEqState& s, double band, double mean_square) {
  const float range = static_cast<float>(s.params[kRange]);
  if (range == 0.0f || s.slope == 0.0f) return 0.0f;
  const double blend = s.params[kBlend];
  const double level = blend == 0.0 ? std::fabs(band) : std::fabs(band) + (std::sqrt(mean_square) - std::fabs(band)) * blend;
  // The floor of 1e-6 keeps the logarithm finite in silence, at -120 dB.
  double e = 20.0 * std::log10(std::max(level, 1e-6)) - s.params[kThreshold];
  const double knee = s.params[kKnee];
  const double h = knee / 2.0;
  const double slope = static_cast<double>(s.slope);
  // The curve is zero at e = -h and slope * h at e = h, so it joins both straight parts. A zero
  // knee skips the division.
  if (knee > 0.0 && std::fabs(e) < h) {
    e = slope * (e + h) * (e + h) / (2.0 * knee);
  } else {
    e = e > 0.0 ? slope * e : 0.0;
  }
  return static_cast<float>(std::min(e, static_cast<double>(std::fabs(range))));
}

std::pair<float, float> process_dynamic_eq_frame(DynamicEqState& s, float left, float right) {
  const std::array<double, 2> x = {static_cast<double>(left), static_cast<double>(right)};
  std::array<double, 2> band{};
  for (std::size_t c = 0; c < 2; ++c) {
    filter::SvfFilter& d = s.detector[c];
    const filter::SvfOutputs<double> out = filter::step_svf(d, x[c]);
    band[c] = d.k * out.band;
    s.ms[c] = flushed(s.ms[c] + (band[c] * band[c] - s.ms[c]) * static_cast<double>(s.rms_coef));
    const float w = dynamic_eq_target(s, band[c], s.ms[c]);
    float& env = s.envelope[c];
    // A rising target uses the attack and a falling one the release.
    env = flushed(env + (w - env) * (w > env ? s.attack_coef : s.release_coef));
    // With silent input the filter memory only decays, so it is cleared once it reaches the slow
    // subnormal range.
    if (x[c] == 0.0) flush_states(d);
  }
  const float linked = std::max(s.envelope[0], s.envelope[1]);
  const auto channel = [&](std::size_t c) {
    return apply_dynamic_eq_channel(s.bell, c, s.law, static_cast<double>(s.envelope[c]), static_cast<double>(linked),
                                    x[c], band[c]);
  };
  return {channel(0), channel(1)};
}

}  // namespace velloran::fx
