/*
 * Designs second-order equalizer sections and runs them on stereo frames in double precision.
 * Settings are sanitised against the section's sample rate, turned into five coefficients divided
 * by a0, and stored together with the cleaned values. Later updates compare against those stored
 * values and redesign only on a change, leaving the filter history alone. The design functions can
 * also be called directly, so they apply their own, wider guards.
 */
#include "filter-core/equalizer_biquad.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "filter-core/sanitize.hpp"

namespace velloran::filter {
namespace {

// An infinite rate becomes 48000 just as a NaN does, not the upper bound.
double sanitize_rate(float sample_rate) {
  if (!std::isfinite(sample_rate)) return 48000.0;
  return clamp_checked(static_cast<double>(sample_rate), 8000.0, 384000.0);
}

EqualizerSettings sanitize_settings(const EqualizerSettings& settings, double sample_rate) {
  EqualizerSettings clean;
  // The frequency ceiling depends on the rate, 21600 at 48000 Hz, so the same settings can clean
  // to different values on another biquad.
  clean.frequency = sanitize_control(settings.frequency, 1000.0, 20.0, 0.45 * sample_rate);
  clean.gain_db = sanitize_control(settings.gain_db, 0.0, -24.0, 24.0);
  clean.q = sanitize_control(settings.q, 0.707, 0.1, 24.0);
  clean.mode = settings.mode;
  return clean;
}

// The values every design shares after its own guards.
struct DesignTerms {
  double c;
  double s;
  double alpha;
  double q;
  double a;
};

// The limits keep w0 strictly between 0 and pi, so s and alpha stay positive and no design divides
// by a zero a0. At 48000 Hz the frequency range is 0.048 to 23952.
DesignTerms design_terms(double sample_rate, double frequency, double q, double gain_db) {
  const double fs = std::max(sample_rate, 1.0);
  const double upper = 0.499 * fs;
  const double lower = std::max(1e-6 * fs, 1e-4);
  const double f = clamp_checked(frequency, lower, upper);
  const double clean_q = clamp_checked(q, 1e-4, 1e4);
  const double gain = clamp_checked(gain_db, -120.0, 120.0);
  const double w0 = (f / fs) * (2.0 * std::numbers::pi);
  double s = 0;
  double c = 0;
  ::sincos(w0, &s, &c);
  // The last term is the square root of the linear gain, because the peak and shelf formulas apply
  // it twice: 24 dB gives about 3.98, squared about 15.85.
  return {c, s, s / (2.0 * clean_q), clean_q, std::pow(10.0, gain / 40.0)};
}

BiquadCoefficients normalise(double a0, double b0, double b1, double b2, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

bool finite_inputs(double sample_rate, double frequency, double q) {
  return std::isfinite(sample_rate) && std::isfinite(frequency) && std::isfinite(q);
}

}  // namespace

BiquadCoefficients design_peak_biquad(double sample_rate, double frequency, double q,
                                      double gain_db) {
  if (!finite_inputs(sample_rate, frequency, q) || !std::isfinite(gain_db)) return {};
  const DesignTerms t = design_terms(sample_rate, frequency, q, gain_db);
  // At 0 dB a is 1, so numerator and denominator match and the input passes unchanged; otherwise
  // the gain at the centre frequency is a squared.
  return normalise(1.0 + t.alpha / t.a, 1.0 + t.alpha * t.a, -2.0 * t.c, 1.0 - t.alpha * t.a,
                   -2.0 * t.c, 1.0 - t.alpha / t.a);
}

BiquadCoefficients design_low_shelf_biquad(double sample_rate, double frequency, double q,
                                           double gain_db) {
  if (!finite_inputs(sample_rate, frequency, q) || !std::isfinite(gain_db)) return {};
  const DesignTerms t = design_terms(sample_rate, frequency, q, gain_db);
  const double a = t.a;
  const double root = (std::sqrt(a) * 2.0) * (t.s / (2.0 * t.q));
  // The response runs from a squared at zero frequency to 1 at half the sample rate; root cancels
  // at both ends and shapes only the transition.
  return normalise((a + 1.0) + (a - 1.0) * t.c + root,
                   a * ((a + 1.0) - (a - 1.0) * t.c + root),
                   2.0 * a * ((a - 1.0) - (a + 1.0) * t.c),
                   a * ((a + 1.0) - (a - 1.0) * t.c - root),
                   -2.0 * ((a - 1.0) + (a + 1.0) * t.c),
                   (a + 1.0) + (a - 1.0) * t.c - root);
}

BiquadCoefficients design_high_shelf_biquad(double sample_rate, double frequency, double q,
                                            double gain_db) {
  if (!finite_inputs(sample_rate, frequency, q) || !std::isfinite(gain_db)) return {};
  const DesignTerms t = design_terms(sample_rate, frequency, q, gain_db);
  const double a = t.a;
  const double root = (std::sqrt(a) * 2.0) * (t.s / (2.0 * t.q));
  // This is the low shelf with c negated and the signs of b1 and a1 flipped, which mirrors the
  // response so that the boost or cut lies at the top.
  return normalise((a + 1.0) - (a - 1.0) * t.c + root,
                   a * ((a + 1.0) + (a - 1.0) * t.c + root),
                   -2.0 * a * ((a - 1.0) + (a + 1.0) * t.c),
                   a * ((a + 1.0) + (a - 1.0) * t.c - root),
                   2.0 * ((a - 1.0) - (a + 1.0) * t.c),
                   (a + 1.0) - (a - 1.0) * t.c - root);
}

BiquadCoefficients design_lowpass_biquad(double sample_rate, double frequency, double q) {
  if (!finite_inputs(sample_rate, frequency, q)) return {};
  const DesignTerms t = design_terms(sample_rate, frequency, q, 0.0);
  // The b terms sum to 2(1 - c), as the a terms do, for unity gain at zero frequency; b0 - b1 + b2
  // is 0 at half the sample rate.
  return normalise(1.0 + t.alpha, (1.0 - t.c) / 2.0, 1.0 - t.c, (1.0 - t.c) / 2.0, -2.0 * t.c,
                   1.0 - t.alpha);
}

BiquadCoefficients design_highpass_biquad(double sample_rate, double frequency, double q) {
  if (!finite_inputs(sample_rate, frequency, q)) return {};
  const DesignTerms t = design_terms(sample_rate, frequency, q, 0.0);
  // Here the b terms sum to 0, blocking a constant input, and unity gain lies at half the sample
  // rate.
  return normalise(1.0 + t.alpha, (1.0 + t.c) / 2.0, -(1.0 + t.c), (1.0 + t.c) / 2.0, -2.0 * t.c,
                   1.0 - t.alpha);
}

BiquadCoefficients design_equalizer_biquad(const EqualizerSettings& settings, double sample_rate) {
  switch (settings.mode) {
    case EqualizerMode::peak:
      return design_peak_biquad(sample_rate, settings.frequency, settings.q, settings.gain_db);
    case EqualizerMode::low_shelf:
      return design_low_shelf_biquad(sample_rate, settings.frequency, settings.q,
                                     settings.gain_db);
    case EqualizerMode::high_shelf:
      return design_high_shelf_biquad(sample_rate, settings.frequency, settings.q,
                                      settings.gain_db);
    case EqualizerMode::lowpass:
      return design_lowpass_biquad(sample_rate, settings.frequency, settings.q);
    case EqualizerMode::highpass:
      return design_highpass_biquad(sample_rate, settings.frequency, settings.q);
  }
  return {};
}

EqualizerBiquad new_equalizer_biquad(const EqualizerSettings& settings, float sample_rate) {
  EqualizerBiquad biquad;
  biquad.sample_rate = sanitize_rate(sample_rate);
  const EqualizerSettings clean = sanitize_settings(settings, biquad.sample_rate);
  biquad.coefficients = design_equalizer_biquad(clean, biquad.sample_rate);
  biquad.frequency = clean.frequency;
  biquad.gain_db = clean.gain_db;
  biquad.q = clean.q;
  biquad.mode = clean.mode;
  return biquad;
}

void update_equalizer_biquad(EqualizerBiquad& biquad, const EqualizerSettings& settings) {
  const EqualizerSettings clean = sanitize_settings(settings, biquad.sample_rate);
  if (clean.frequency == biquad.frequency && clean.gain_db == biquad.gain_db &&
      clean.q == biquad.q && clean.mode == biquad.mode) {
    return;
  }
  biquad.coefficients = design_equalizer_biquad(clean, biquad.sample_rate);
  biquad.frequency = clean.frequency;
  biquad.gain_db = clean.gain_db;
  biquad.q = clean.q;
  biquad.mode = clean.mode;
}

std::pair<double, double> process_equalizer_frame(EqualizerBiquad& biquad, double left,
                                                  double right) {
  const BiquadCoefficients& c = biquad.coefficients;
  auto channel = [&c](double* s, double x) {
    // Each channel keeps four values: the last two inputs in s[0] and s[1], the last two outputs
    // in s[2] and s[3].
    const double y = c.b2 * s[1] + (c.b1 * s[0] + c.b0 * x) - c.a1 * s[2] - c.a2 * s[3];
    // Older values move first; storing x before this copy would lose the previous input.
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
  };
  const double l = channel(biquad.state.data(), left);
  const double r = channel(biquad.state.data() + 4, right);
  return {l, r};
}

}  // namespace velloran::filter
