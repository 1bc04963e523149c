/*
 * Computes the delay, interpolation weight and loop gain that tune a comb to a frequency and, in
 * the decay modes, to a decay time. Raw controls are first resolved against the layout, then the
 * damping filter's phase lag is taken off the period, and what remains is split into whole samples
 * and a fraction. The gain comes last, since in the decay modes it depends on that split.
 */
#include "synth-core/synth/comb/comb_laws.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

double resolve(double value, double fallback, double lo, double hi) {
  return std::clamp(std::isfinite(value) ? value : fallback, lo, hi);
}

// Conversion that saturates instead of being undefined outside the range.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

CombControls resolve_comb_controls(const CombControls& raw, const CombHistoryLayout& layout) {
  const double lowest = layout.minimum_frequency_hz;
  const double highest = layout.sample_rate / 8.0;
  // std::clamp is undefined when its low bound exceeds its high one. A layout from
  // plan_comb_history passes: 8000 / 8 = 1000 is no lower than the highest minimum, 1000 Hz.
  if (!(highest >= lowest)) base::panic("comb layout: rate / 8 below the lowest frequency");
  CombControls r;
  r.frequency = resolve(raw.frequency, 440.0, lowest, highest);
  r.feedback = resolve(raw.feedback, 0.8, -kCombFeedbackLimit, kCombFeedbackLimit);
  r.damping = resolve(raw.damping, 0.25, 0.0, 0.95);
  r.decay_ms = resolve(raw.decay_ms, 1000.0, 50.0, 60000.0);
  r.input_gain = resolve(raw.input_gain, 1.0, 0.0, 4.0);
  r.output_level = resolve(raw.output_level, 1.0, -4.0, 4.0);
  r.wet_mix = resolve(raw.wet_mix, 1.0, 0.0, 1.0);
  return r;
}

CombFeedbackLaw compute_comb_feedback_law(const CombHistoryLayout& layout, CombMode mode, const CombControls& raw) {
  constexpr double kPi = std::numbers::pi;
  const CombControls c = resolve_comb_controls(raw, layout);
  const double rate = layout.sample_rate;
  const double f = c.frequency;
  const double w = 2.0 * kPi * f / rate;
  const bool decay_mode = mode != CombMode::Feedback;

  double e = 0.0;
  double sign = 1.0;
  if (!decay_mode) {
    sign = c.feedback < 0.0 ? -1.0 : 1.0;
  } else {
    // ln(1000): the level falls by 60 dB over the decay time.
    e = 6.907755278982137 / (c.decay_ms * rate * 0.001);
    sign = mode == CombMode::DecayPositive ? 1.0 : -1.0;
  }
  // Growth per sample mirrors the decay, so the tuning is solved for a decaying tone; in Feedback
  // mode e is 0 and growth 1.
  const double growth = std::exp(e);
  const double q = c.damping * growth;
  const double theta = std::atan2(q * std::sin(w), 1.0 - q * std::cos(w));
  // A negative loop inverts on each pass, so half a period is enough. Undamped at 48000 Hz and 440
  // Hz, the delay is 109.09 samples with positive sign and 54.55 with negative.
  const double period = sign > 0.0 ? 2.0 * kPi : kPi;
  const double delay = (period - theta) / w;
  const std::uint64_t n = saturating_u64(std::floor(delay));
  const double t = std::clamp((delay - static_cast<double>(n)) * w, 0.0, w);
  const double sin_t = std::sin(t);
  const double weight = std::clamp(sin_t / (growth * std::sin(w - t) + sin_t), 0.0, 1.0);

  double gain = c.feedback;
  if (decay_mode) {
    const double re = (1.0 - weight) + weight * growth * std::cos(w);
    const double im = -weight * growth * std::sin(w);
    const double pole = std::hypot(1.0 - q * std::cos(w), q * std::sin(w));
    // Magnitude of one trip round the loop at unit gain: interpolation, n samples of growth,
    // damping. Its reciprocal brings the trip to exactly 1.
    const double magnitude =
        std::hypot(re, im) * std::exp(static_cast<double>(n) * e) * (1.0 - c.damping) / pole;
    gain = sign / magnitude;
  }

  CombFeedbackLaw law;
  law.sample_rate = rate;
  law.raw_frequency = std::isfinite(raw.frequency) ? raw.frequency : 440.0;
  law.frequency = f;
  law.delay = n;
  law.weight = weight;
  law.unclamped_gain = gain;
  law.decay_unreachable = decay_mode && std::fabs(gain) > kCombFeedbackLimit;
  law.gain = std::clamp(gain, -kCombFeedbackLimit, kCombFeedbackLimit);
  law.damping = c.damping;
  law.decay_ms = c.decay_ms;
  law.decay_factor = std::exp(-e);
  return law;
}

}  // namespace velloran::synth
