/*
 * Shapes attacks and tails by following each channel's level with a fast and a slow envelope and
 * handing both to a gain function. The envelopes of both channels are updated before any gain is
 * computed, because each gain also needs the larger envelope of the pair. Eight values control it
 * by index: 2 and 3 are the follower times in ms, 5 the detector's cut frequency, 6 the output
 * level in dB and 7 the mix.
 */
#include "fx-core/dynamics/transient_shaper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/modulation/channel_laws.hpp"

namespace velloran::fx {
namespace {

float flushed(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }

// The larger, or the other one when one is NaN.
float linked(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

bool changed(double stored, double value) { return !(stored == value); }

// The stored values are replaced last, since the comparisons need the old ones. At creation, all
// skips the comparisons.
void derive(TransientShaper& s, std::span<const double> v, bool all) {
  const double rate = static_cast<double>(s.rate);
  if (all || changed(s.values[2], v[2])) s.fast_coefficient = static_cast<float>(-std::expm1(-1000.0 / (v[2] * rate)));
  if (all || changed(s.values[3], v[3])) s.slow_coefficient = static_cast<float>(-std::expm1(-1000.0 / (v[3] * rate)));
  if (all || changed(s.values[5], v[5])) {
    // At 48000 Hz, 100 Hz gives about 0.013. A frequency of 0 gives exactly 0, which switches the
    // detector filter off during processing.
    s.detector_cut = static_cast<float>(-std::expm1(-2.0 * std::numbers::pi * v[5] / rate));
  }
  if (all || changed(s.values[6], v[6])) s.output_gain = std::pow(10.0f, static_cast<float>(v[6]) * 0.05f);
  std::copy_n(v.begin(), 8, s.values.begin());
}

}  // namespace

TransientShaper new_transient_shaper(std::span<const double> values, float sample_rate) {
  if (values.size() < 8) base::panic("transient shaper with too few values");
  TransientShaper s;
  s.rate = sample_rate;
  derive(s, values, true);
  return s;
}

void update_transient_shaper(TransientShaper& s, std::span<const double> values) {
  if (values.size() < 8) base::panic("transient shaper with too few values");
  derive(s, values, false);
}

namespace {

// Passes the channel's own envelopes next to the linked ones, so s.fast and s.slow must already
// hold this frame's values.
float channel_gain(const TransientShaper& s, std::size_t c, float fast, float slow, float input) {
  return transient_channel_gain(c, {s.fast[c], s.slow[c]}, {fast, slow}, s.values[4], s.values[0], s.values[1],
                                static_cast<double>(s.output_gain), input);
}

}  // namespace

std::pair<float, float> process_transient_shaper(TransientShaper& s, float left, float right) {
  const std::array<float, 2> x = {left, right};
  for (std::size_t c = 0; c < 2; ++c) {
    float detector = x[c];
    if (s.detector_cut != 0.0f) {
      // The state is a low-pass of the input; subtracting it leaves the highs for the detector.
      // The audio path itself is not filtered.
      s.detector_state[c] = flushed(s.detector_state[c] + s.detector_cut * (x[c] - s.detector_state[c]));
      detector = x[c] - s.detector_state[c];
    }
    const float a = std::fabs(detector);
    // Each follower uses one coefficient for both rise and fall.
    s.fast[c] = flushed(s.fast[c] + s.fast_coefficient * (a - s.fast[c]));
    s.slow[c] = flushed(s.slow[c] + s.slow_coefficient * (a - s.slow[c]));
  }
  const float fast = linked(s.fast[0], s.fast[1]);
  const float slow = linked(s.slow[0], s.slow[1]);
  const float wet_left = channel_gain(s, 0, fast, slow, left);
  const float wet_right = channel_gain(s, 1, fast, slow, right);
  const float mix = static_cast<float>(s.values[7]);
  // Returns the input bit for bit, but after the envelopes have moved, so raising the mix later
  // starts from current levels.
  if (mix == 0.0f) return {left, right};
  return {left * (1.0f - mix) + wet_left * mix, right * (1.0f - mix) + wet_right * mix};
}

// Coefficients and values stay, so no update is needed afterwards.
void reset_transient_shaper(TransientShaper& s) {
  s.detector_state = {};
  s.fast = {};
  s.slow = {};
}

}  // namespace velloran::fx
