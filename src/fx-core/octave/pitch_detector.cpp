/*
 * Estimates the pitch of a stereo signal from a normalised autocorrelation. Samples are
 * band-limited, thinned to a lower rate and stored as pairs in a ring, and each stored pair
 * updates running sums for the lags in use. Once per hop the sums are turned into peaks and one is
 * chosen; calls in between return a default estimate. Ring, sums and counters depend on one
 * another and are reset together.
 */
#include "fx-core/octave/pitch_detector.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "fx-core/resonance/butterworth_cascade.hpp"

namespace velloran::fx {
namespace {

// Masking replaces a modulo only if the capacity is a power of two; it also makes newest - back
// come out right after unsigned wraparound.
constexpr std::uint64_t kPairMask = kPitchPairCapacity - 1;

// Halves away from zero; negative and NaN give 0, huge values saturate.
std::uint64_t nearest_count(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  if (r >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

const std::array<double, 2>& pair_back(const PitchDetector& d, std::uint64_t newest, std::uint64_t back) {
  return d.pairs[(newest - back) & kPairMask];
}

double nsdf(const PitchDetector& d, std::uint64_t lag) {
  const PitchLagSums& s = d.sums[lag];
  const double denominator = s.energy_now + s.energy_lagged;
  if (!(denominator > 1e-10)) return 0.0;
  return std::clamp(2.0 * s.cross / denominator, -1.0, 1.0);
}

struct Candidate {
  double frequency;
  double clarity;
};

PitchEstimate analyse(const PitchDetector& d, double tracking_high_hz) {
  const std::uint64_t guard = nearest_count(0.012 * d.decimated_rate);
  // Long lags need history: with 60 pairs stored at 3000 Hz the guard is 36, so lags up to min(24,
  // 40) = 24 are searched.
  std::uint64_t v = d.stored_count > guard ? d.stored_count - guard : 0;
  v = std::min({v, d.max_lag, 2 * d.stored_count / 3});
  if (v < 3) return {kPitchAnalysed, 0.0, 0.0};

  std::array<Candidate, kPitchLagCount> candidates{};
  std::size_t count = 0;
  double best = 0.0;
  for (std::uint64_t tau = 2; tau + 1 <= v; ++tau) {
    const double f = nsdf(d, tau - 1);
    const double e = nsdf(d, tau);
    const double g = nsdf(d, tau + 1);
    if (!(e >= 0.55 && e > f && e > g)) continue;
    // Fits a parabola through the three points. With f, e, g = 0.8, 0.9, 0.6 the shift is 0.1 /
    // -0.4 = -0.25, so tau 30 becomes 29.75 and clarity 0.9125. The divisor is negative because e
    // exceeds both neighbours.
    const double delta = std::clamp((f - g) * 0.5 / (f - 2.0 * e + g), -0.5, 0.5);
    const double frequency = d.decimated_rate / (static_cast<double>(tau) + delta);
    const double clarity = std::min(1.0, e - 0.25 * (f - g) * delta);
    candidates[count++] = {frequency, clarity};
    best = std::max(best, clarity);
  }

  // Candidates run from short to long lag, and multiples of the true period can peak nearly as
  // high, so the first one close to the best wins. The required share drops with frequency, from
  // 0.993 to no less than 0.943.
  std::size_t chosen = count;
  for (std::size_t i = 0; i < count; ++i) {
    const double r = candidates[i].frequency / d.decimated_rate;
    const double share = 0.993 - std::min(9.0 * r * r * r * r, 0.05);
    if (candidates[i].clarity >= share * best) {
      chosen = i;
      break;
    }
  }
  if (chosen == count) return {kPitchAnalysed, 0.0, 0.0};
  const Candidate pick = candidates[chosen];
  if (pick.frequency > tracking_high_hz) return {kPitchFound, pick.frequency, pick.clarity};

  // A near-equal peak at a whole multiple above the tracking range wins, so
  // the caller rejects the frame instead of locking an octave low.
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    const HarmonicStep step =
        prefer_harmonic_candidate(c.frequency, c.clarity, pick.frequency, pick.clarity, tracking_high_hz);
    if (step == HarmonicStep::LimitReached) break;
    if (step == HarmonicStep::PreferThis) return {kPitchFound, c.frequency, c.clarity};
  }
  return {kPitchFound, pick.frequency, pick.clarity};
}

}  // namespace

HarmonicStep prefer_harmonic_candidate(double frequency, double clarity, double reference_frequency,
                                       double reference_clarity, double limit_hz) {
  // Candidates come in falling frequency, so the first one inside the limit ends the search in
  // analyse.
  if (frequency <= limit_hz) return HarmonicStep::LimitReached;
  const double ratio = frequency / reference_frequency;
  // For a reference of 220 Hz at 0.95, a 440 Hz peak above the limit wins from a clarity of about
  // 0.917.
  if (ratio >= 1.95 && std::fabs(ratio - std::round(ratio)) <= 0.05 && clarity >= 0.965 * reference_clarity) {
    return HarmonicStep::PreferThis;
  }
  return HarmonicStep::None;
}

PitchDetector new_pitch_detector(float sample_rate) {
  PitchDetector d;
  const double rate = static_cast<double>(sample_rate);
  const double per_store = std::trunc(rate / 3000.0);
  d.decimation = per_store >= 1.0 ? static_cast<std::uint64_t>(per_store) : 1;
  d.decimated_rate = rate / static_cast<double>(d.decimation);
  d.window = nearest_count(0.036 * d.decimated_rate);
  d.hop = std::max<std::uint64_t>(1, nearest_count(0.0035 * d.decimated_rate));
  d.max_lag = static_cast<std::uint64_t>(std::ceil(d.decimated_rate / 22.0)) + 1;
  if (d.max_lag >= kPitchLagCount) base::panic("pitch detector lag range above its sums");
  // The corner stays below half the decimated rate, which limits how much high content folds back:
  // at 48 kHz, 16 samples per store give 3000 Hz and a corner of 840 Hz.
  const double corner = std::min(0.28 * d.decimated_rate, 920.0);
  for (std::size_t c = 0; c < 2; ++c) {
    d.highpass[c] = filter::new_svf_filter(sample_rate);
    filter::update_svf_coefficients(d.highpass[c], 12.0, 0.7071067811865476);
    d.lowpass[c] = new_butterworth_48(corner, sample_rate);
  }
  d.decimation_countdown = d.decimation;
  d.analysis_countdown = 1;
  return d;
}

PitchEstimate detect_pitch(PitchDetector& d, double left, double right, double tracking_high_hz) {
  std::array<double, 2> x = {left, right};
  for (std::size_t c = 0; c < 2; ++c) {
    filter::SvfFilter& hp = d.highpass[c];
    const filter::SvfOutputs<double> out = filter::step_svf_flushed(hp, x[c]);
    x[c] = x[c] - hp.k * out.band - out.low;
    x[c] = step_butterworth_low(d.lowpass[c], x[c]);
  }
  d.decimation_countdown -= 1;
  if (d.decimation_countdown != 0) return {};
  d.decimation_countdown = d.decimation;

  const std::uint64_t newest = d.write_index;
  d.pairs[newest] = x;
  const double l = x[0];
  const double r = x[1];
  // stored_count still excludes the newest pair here, so j reaches no further than real history.
  const std::uint64_t lags = std::min(d.max_lag, d.stored_count);
  for (std::uint64_t j = 1; j <= lags; ++j) {
    PitchLagSums& s = d.sums[j];
    const auto& [a, b] = pair_back(d, newest, j);
    s.cross += l * a + r * b;
    s.energy_now += l * l + r * r;
    s.energy_lagged += a * a + b * b;
    // Once the window is full, the product that just left it is subtracted, which keeps the work
    // per lag constant. The ring has to be longer than window + max_lag, or these old pairs would
    // already be overwritten.
    if (d.stored_count >= j + d.window) {
      const auto& [o, t] = pair_back(d, newest, d.window);
      const auto& [p, q] = pair_back(d, newest, d.window + j);
      s.cross -= o * p + t * q;
      s.energy_now -= o * o + t * t;
      s.energy_lagged -= p * p + q * q;
    }
  }
  d.stored_count = std::min<std::uint64_t>(d.stored_count + 1, kPitchPairCapacity);
  d.write_index = (d.write_index + 1) & kPairMask;

  d.analysis_countdown -= 1;
  if (d.analysis_countdown != 0) return {};
  d.analysis_countdown = d.hop;
  return analyse(d, tracking_high_hz);
}

void reset_pitch_detector(PitchDetector& d) {
  for (std::size_t c = 0; c < 2; ++c) {
    d.highpass[c].ic1eq = 0.0;
    d.highpass[c].ic2eq = 0.0;
    for (filter::SvfFilter& section : d.lowpass[c].sections) {
      section.ic1eq = 0.0;
      section.ic2eq = 0.0;
    }
  }
  d.pairs.fill({0.0, 0.0});
  d.sums.fill({});
  d.write_index = 0;
  d.stored_count = 0;
  d.decimation_countdown = d.decimation;
  d.analysis_countdown = 1;
}

}  // namespace velloran::fx
