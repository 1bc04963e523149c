/*
 * Sweeps a filter in each channel with the level of a tone-filtered copy of the input. A frame
 * passes through the sidechain filters, then the level followers, then the cutoff mapping, and
 * finally the audio filters, which work on the unfiltered input. Updates compare the new values
 * with the last applied set and recompute only the costlier coefficients that depend on a change.
 * Direction and listen glide to their targets instead of jumping.
 */
#include "fx-core/dynamics/envelope_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "fx-core/dynamics/sidechain_detector.hpp"
#include "fx-core/graph/effect_numeric.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t {
  kFrequency = 0,
  kSpan = 1,
  kQ = 2,
  kMix = 3,
  kMorph = 4,
  kDirection = 5,
  kBody = 6,
  kGain = 7,
  kThreshold = 8,
  kAttack = 9,
  kRelease = 10,
  kContour = 11,
  kLink = 12,
  kLowCut = 13,
  kHighCut = 14,
  kBlend = 15,
  kDetector = 16,
  kListen = 17,
};

// One over the square root of two, the Q of a second-order Butterworth response.
constexpr double kBodyQ = 0.7071067811865476;

bool changed(double stored, double value) { return !(stored == value); }
double step(ParameterSmoother& s) { return step_smoother(std::span<ParameterSmoother>(&s, 1), 0); }

// The span is in octaves: 200 Hz with a span of 3 sweeps up to 1600 Hz. At 48000 Hz both ends are
// capped at 21600 Hz, so 5000 Hz with the same span stops there. A negative span puts max_cutoff
// below min_cutoff.
void set_cutoffs(EnvelopeFilterState& s, std::span<const double> v) {
  const double top = 0.45 * static_cast<double>(s.rate);
  // The argument order matters: std::max returns its first argument when the second is NaN, so a
  // NaN frequency becomes 20 Hz.
  s.cutoff.min_cutoff = std::min(top, std::max(20.0, v[kFrequency]));
  const double product = s.cutoff.min_cutoff * std::pow(2.0, v[kSpan]);
  s.cutoff.max_cutoff = std::isnan(product) ? top : std::min(top, product);
}

// Creation passes all = true because the stored parameters do not yet describe an applied set.
// They are overwritten last, as moved() still reads the old ones.
void derive(EnvelopeFilterState& s, std::span<const double> v, bool all) {
  const auto& p = s.params;
  const auto moved = [&](std::size_t i) { return all || changed(p[i], v[i]); };
  const double rate = static_cast<double>(s.rate);
  if (moved(kAttack) || moved(kRelease) || moved(kDetector)) {
    const auto k = time_constant_coefficients<3>({v[kAttack], v[kRelease], v[kDetector]}, rate);
    s.detector.attack_coefficient = static_cast<double>(k[0]);
    s.detector.release_coefficient = static_cast<double>(k[1]);
    s.detector.rms_coefficient = static_cast<double>(k[2]);
  }
  if (moved(kBody)) {
    for (EnvelopeFilterChannel& c : s.filters) filter::update_svf_coefficients(c.body, v[kBody], kBodyQ);
  }
  if (moved(kFrequency) || moved(kSpan)) set_cutoffs(s, v);
  if (moved(kThreshold)) s.cutoff.sensitivity = std::pow(10.0, v[kThreshold] / 20.0);
  if (moved(kGain)) s.wet.wet_gain = std::pow(10.0, v[kGain] / 20.0);
  s.detector.rms_blend = v[kBlend];
  s.cutoff.stereo_link = v[kLink];
  s.cutoff.contour = v[kContour];
  s.wet.q = v[kQ];
  s.wet.morph = v[kMorph];
  s.wet.mix = v[kMix];
  std::copy_n(v.begin(), kEnvelopeFilterValues, s.params.begin());
}

void clear(filter::SvfFilter& f) {
  f.ic1eq = 0.0;
  f.ic2eq = 0.0;
}

}  // namespace

EnvelopeFilterState new_envelope_filter(std::span<const double> values, float sample_rate) {
  if (values.size() < kEnvelopeFilterValues) base::panic("envelope filter with too few values");
  // The negated test also catches a NaN rate. Below about 44.4 Hz the upper cutoff limit would
  // fall under the 20 Hz floor.
  if (!(0.45 * static_cast<double>(sample_rate) >= 20.0)) base::panic("envelope filter rate below its cutoff floor");
  EnvelopeFilterState s;
  s.rate = sample_rate;
  const double rate = static_cast<double>(sample_rate);
  s.sidechain = new_tone_filter_pair(rate);
  set_tone_filter_pair(s.sidechain, false, values[kLowCut], values[kHighCut]);
  for (EnvelopeFilterChannel& c : s.filters) {
    c.body = filter::new_svf_filter(sample_rate);
    c.sweep = filter::new_svf_filter(sample_rate);
  }
  // A per-sample multiplier, not a step size: 8 ms at 48000 Hz is 384 samples, giving about
  // 0.9974. It is rounded to float precision before being stored as double.
  s.detector.peak_decay = static_cast<double>(static_cast<float>(std::exp(-1000.0 / (8.0 * rate))));
  s.direction = new_one_pole_smoother(values[kDirection], 5.0, rate);
  s.listen = new_one_pole_smoother(values[kListen], 4.0, rate);
  derive(s, values, true);
  return s;
}

void update_envelope_filter(EnvelopeFilterState& s, std::span<const double> v) {
  if (v.size() < kEnvelopeFilterValues) base::panic("envelope filter with too few values");
  bool same = true;
  // A NaN among the values makes this false every time, so such a set is never skipped.
  for (std::size_t i = 0; i < kEnvelopeFilterValues; ++i) same = same && s.params[i] == v[i];
  if (same) return;
  if (changed(s.params[kLowCut], v[kLowCut]) || changed(s.params[kHighCut], v[kHighCut])) {
    set_tone_filter_pair(s.sidechain, true, v[kLowCut], v[kHighCut]);
  }
  // A non-finite value leaves the previous target in place.
  if (std::isfinite(v[kDirection])) s.direction.target = v[kDirection];
  if (std::isfinite(v[kListen])) s.listen.target = v[kListen];
  derive(s, v, false);
}

// Coefficients and parameters stay. The two smoothers land on their targets, so no glide is left
// over after a reset.
void reset_envelope_filter(EnvelopeFilterState& s) {
  snap_tone_filter_pair(s.sidechain);
  for (EnvelopeFilterChannel& c : s.filters) {
    clear(c.body);
    clear(c.sweep);
  }
  s.followers = {};
  s.cutoffs = {};
  s.direction.current = s.direction.target;
  s.listen.current = s.listen.target;
}

std::pair<float, float> process_envelope_filter_frame(EnvelopeFilterState& s, float left, float right) {
  const std::array<double, 2> x = {static_cast<double>(left), static_cast<double>(right)};
  const auto [sl, sr] = run_tone_filter_pair(s.sidechain, {x[0], x[1]});
  const std::array<double, 2> key = {sl, sr};
  const double el = detect_envelope_level(s.followers, 0, s.detector, sl);
  const double er = detect_envelope_level(s.followers, 1, s.detector, sr);
  // Both levels must be known before either cutoff is computed, since the louder one feeds both.
  const double linked = std::max(el, er);
  // Stepped once per frame and shared by both channels; a step per channel would make the glide
  // run twice as fast. The same holds for listen below.
  const double d = step(s.direction);
  const std::array<double, 2> own = {el, er};
  std::array<double, 2> cutoff{};
  for (std::size_t c = 0; c < 2; ++c) {
    cutoff[c] = envelope_cutoff(s.cutoff, own[c], linked, d);
    // The state keeps a float copy, while the filters below get the full double value.
    s.cutoffs[c] = static_cast<float>(cutoff[c]);
  }
  // Protection grows with the corner up to 20 Hz rather than switching on.
  const double body_amount = std::min(s.params[kBody] / 20.0, 1.0);
  const double w = step(s.listen);
  return {apply_envelope_filter_channel(s.filters, 0, s.wet, x[0], cutoff[0], body_amount, w, key[0]),
          apply_envelope_filter_channel(s.filters, 1, s.wet, x[1], cutoff[1], body_amount, w, key[1])};
}

}  // namespace velloran::fx
