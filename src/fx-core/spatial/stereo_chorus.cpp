/*
 * Produces a stereo chorus by reading two history lines at slowly moving delays. Raw values are
 * clamped into a parameter set, which is turned into smoother targets; the frame call then steps
 * those smoothers, reads the voices, filters them and mixes them with the input. The started flag
 * ties setup to audio: before a frame has run, new settings take hold at once, and afterwards they
 * glide. A frame reads both lines before it pushes its own input into them.
 */
#include "fx-core/spatial/stereo_chorus.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The fallback stands in for NaN and infinities, while finite input is clamped: 50 in a 0 to 12
// range becomes 12.
struct Range {
  double lo, hi, fallback;
};
// In parameter order after `voices`.
constexpr std::array<Range, kStereoChorusValues> kRanges = {{
    {1, 4, 1},
    {0.02, 12, 0.65},
    {0, 12, 3.2},
    {2, 48, 9},
    {0, 18, 7},
    {0, 1, 0.9},
    {0, 180, 110},
    {0, 1, 0},
    {0, 1, 0.18},
    {0, 2400, 120},
    {0, 20000, 9600},
    {0, 2, 1},
    {-18, 12, 0},
    {0, 1, 0.36},
    {0, 16, 0},
}};

// One-pole coefficient for an 18 ms time constant: 48000 Hz gives 864 samples and about 0.00116. A
// non-finite rate yields 1, which closes the gap in one step.
double smoothing_coefficient(double rate) {
  if (!std::isfinite(rate)) return 1.0;
  return 1.0 - std::exp(-1.0 / (std::max(rate, 1.0) * 0.018));
}

// A non-finite value is dropped, so the previous target survives. Without glide the current value
// jumps too, leaving the smoother settled.
void set_value(ParameterSmoother& s, double value, bool glide) {
  if (!std::isfinite(value)) return;
  s.target = value;
  if (!glide) s.current = value;
}

// A settled smoother stays where it is (its step adds coefficient x 0), so
// the call is skipped; most of the chorus's smoothers are settled.
double step(ParameterSmoother& s) {
  if (s.current == s.target) return s.current;
  return step_smoother(std::span<ParameterSmoother>(&s, 1), 0);
}

// One subtraction is enough because a step is a small fraction of a cycle: the LFO rate is capped
// at 12 Hz.
double wrap(double phase) { return phase >= 1.0 ? phase - 1.0 : phase; }

void apply(StereoChorus& c) {
  const StereoChorusParameters& p = c.applied;
  const bool glide = c.started;
  set_value(c.increment, stereo_chorus_rate(p, c.tempo) / c.rate, glide);
  // Milliseconds become samples here: a base of 9 ms at 48000 Hz is 432 samples.
  const ChorusSetting target{p[3] * c.rate / 1000.0, p[4] * c.rate / 1000.0};
  if (std::isfinite(target.base) && std::isfinite(target.spread)) {
    c.tap_target = target;
    // Before audio has run there is nothing to fade from, so the crossfade restarts on the target
    // and keeps its length.
    if (!glide) c.taps = new_delay_crossfade(target, c.taps.length);
  }
  set_value(c.depth, p[2] * c.rate / 1000.0, glide);
  set_value(c.spread, p[5], glide);
  set_value(c.stereo_phase, p[6] / 360.0, glide);
  set_value(c.wave_shape, p[7], glide);
  set_value(c.drift, p[8] * 0.055, glide);
  // Three voices give target weights 1, 1, 1, 0. The weights glide, so a changed count fades
  // voices in or out instead of switching them.
  for (std::size_t k = 0; k < 4; ++k) set_value(c.weights[k], p[0] >= static_cast<double>(k + 1) ? 1.0 : 0.0, glide);
  set_value(c.mix, p[13], glide);
  set_value(c.wet_gain, std::pow(10.0, p[12] * 0.05), glide);
  set_wet_tone_stage(c.wet_filter, p[9], p[10], p[11]);
}

// Unipolar LFO that blends a sine (shape 0) into a triangle (shape 1). The quarter-cycle shift
// lines the two up: at phase 0 both give 0.5, at 0.25 both give 1 and at 0.75 both give 0.
double modulation_shape(double phase, double shape) {
  double m = 0.5 + 0.5 * std::sin(kTwoPi * phase);
  if (shape != 0.0) {
    const double x = phase + 0.25;
    const double t = 2.0 * std::abs(x - std::round(x));
    m += (t - m) * shape;
  }
  return m;
}

}  // namespace

StereoChorusParameters sanitize_stereo_chorus_parameters(std::span<const double> values) {
  if (values.size() != kStereoChorusValues) base::panic("stereo chorus given the wrong number of values");
  StereoChorusParameters p{};
  for (std::size_t i = 1; i < kStereoChorusValues; ++i) {
    p[i] = std::isfinite(values[i]) ? std::clamp(values[i], kRanges[i].lo, kRanges[i].hi) : kRanges[i].fallback;
  }
  // A count: 0 (or anything not a number) plays one voice, above 4 plays four.
  const double voices = std::isnan(values[0]) ? 1.0 : std::trunc(std::clamp(values[0], 0.0, 255.0));
  // The fraction is already cut off, so 2.9 plays two voices; positive infinity clamps to 255 and
  // ends as four.
  p[0] = std::clamp(voices, 1.0, 4.0);
  return p;
}

// A non-zero p[14] is the cycle length in beats and overrides the free rate: 4 beats at 120 BPM
// give 120 / 240 = 0.5 Hz. The clamp matches the range of the free rate.
double stereo_chorus_rate(const StereoChorusParameters& p, double tempo_bpm) {
  if (p[14] > 0.0) return std::clamp(tempo_bpm / (p[14] * 60.0), 0.02, 12.0);
  return p[1];
}

StereoChorus new_stereo_chorus(float sample_rate, std::span<const double> values) {
  StereoChorus c;
  c.rate = static_cast<double>(sample_rate);
  const auto plan = plan_stereo_chorus_history(c.rate);
  if (!plan) base::panic("stereo chorus history plan overflows");
  c.history = allocate_history_buffers(*plan);
  c.wet_filter = new_wet_tone_stage(sample_rate);
  const double coefficient = smoothing_coefficient(c.rate);
  // This must precede apply(), which writes targets and current values but no coefficients; run
  // later, it would wipe them.
  for (ParameterSmoother* s : {&c.increment, &c.depth, &c.spread, &c.stereo_phase, &c.wave_shape, &c.drift, &c.mix,
                               &c.wet_gain, &c.weights[0], &c.weights[1], &c.weights[2], &c.weights[3]}) {
    *s = {0.0, 0.0, coefficient};
  }
  c.taps = new_delay_crossfade(ChorusSetting{}, static_cast<std::uint64_t>(std::llround(0.024 * c.rate)));
  // The sanitizer checks the number of values, so it has to run before the raw copy into the given
  // array.
  c.applied = sanitize_stereo_chorus_parameters(values);
  std::copy(values.begin(), values.end(), c.given.begin());
  apply(c);
  return c;
}

void refresh_stereo_chorus(StereoChorus& c, std::span<const double> values) {
  // The runtime refreshes every frame; unchanged values need no sanitising.
  if (values.size() == kStereoChorusValues && std::equal(values.begin(), values.end(), c.given.begin())) return;
  // Two comparisons guard apply(): raw input against the last raw input, then sanitized against
  // applied. A rate moving from 15 to 20 passes the first but stops at the second, since both
  // clamp to 12.
  if (values.size() == kStereoChorusValues) std::copy(values.begin(), values.end(), c.given.begin());
  const StereoChorusParameters p = sanitize_stereo_chorus_parameters(values);
  if (p == c.applied) return;
  c.applied = p;
  apply(c);
}

// Zero, negative and non-finite tempos leave the last good one in place. The LFO increment is the
// sole smoother that depends on tempo, so nothing else is retargeted.
void set_stereo_chorus_tempo(StereoChorus& c, double tempo_bpm) {
  if (!(std::isfinite(tempo_bpm) && tempo_bpm > 0.0) || tempo_bpm == c.tempo) return;
  c.tempo = tempo_bpm;
  set_value(c.increment, stereo_chorus_rate(c.applied, c.tempo) / c.rate, c.started);
}

std::pair<float, float> process_stereo_chorus(StereoChorus& c, bool wet_enabled, float a, float b) {
  c.started = true;
  // The voices use the phases from before the advance, so the first frame after a reset starts at
  // phase 0.
  const double lfo = c.lfo_phase;
  const double drift_phase = c.drift_phase;
  c.lfo_phase = wrap(c.lfo_phase + step(c.increment));
  c.drift_phase = wrap(c.drift_phase + 0.17 / c.rate);

  const double depth = step(c.depth);
  const double spread = step(c.spread);
  const double stereo_phase = step(c.stereo_phase);
  const double shape = step(c.wave_shape);
  const double drift = step(c.drift);
  std::array<double, 4> w{};
  for (std::size_t k = 0; k < 4; ++k) w[k] = step(c.weights[k]);
  // Settled, the floored step returns the value it holds (a zero stays 0).
  const double mix = c.mix.current == c.mix.target ? c.mix.current : step_smoother_floored(c.mix).first;
  const double wet_gain = step(c.wet_gain);
  const CrossfadeTaps<ChorusSetting> taps = step_crossfade(c.taps, c.tap_target);

  double wet_left = 0, wet_right = 0;
  // With the wet path off or the mix at zero the costly reads are skipped, but the smoothers,
  // lines and filter still run, so the effect can return without stale state.
  if (wet_enabled && mix != 0.0) {
    const double s = std::sin(kTwoPi * drift_phase), co = std::cos(kTwoPi * drift_phase);
    const std::array<double, 4> drifts = {s, co, -s, -co};
    static constexpr std::array<double, 4> kOffsets = {0.0, 0.5, 0.25, 0.75};
    const double total = w[0] + w[1] + w[2] + w[3];
    // The line holds base + spread + depth at their maxima; the modulation
    // stays short of its end so that a cubic read always fits.
    const double room = static_cast<double>(c.history[0].samples.size()) - 2.0 -
                        std::max(taps.from.base + taps.from.spread, taps.to.base + taps.to.spread);
    for (std::size_t i = 0; i < 4; ++i) {
      if (w[i] == 0.0) continue;
      // Spread fans the voices around the cycle: at 0.9 the second sits 0.45 cycles after the
      // first. The drift terms are quarter-cycle shifted sines, so the voices wander apart from
      // one another.
      const double phase = lfo + kOffsets[i] * spread + drifts[i] * drift;
      const double ml = std::min(modulation_shape(phase, shape) * depth, room);
      const double mr = std::min(modulation_shape(phase + stereo_phase, shape) * depth, room);
      // Dividing by the weight sum keeps the level even while voices fade. The sum stays above
      // zero because the first voice has a target of 1.
      wet_left += read_chorus_voice(c.history, 0, i, taps, ml) * w[i] / total;
      wet_right += read_chorus_voice(c.history, 1, i, taps, mr) * w[i] / total;
    }
  }
  push(c.history[0], a);
  push(c.history[1], b);

  const auto [fl, fr] = process_wet_tone_stage_wide(c.wet_filter, wet_left, wet_right);
  if (!wet_enabled || mix == 0.0) return {a, b};
  const double wl = fl * wet_gain, wr = fr * wet_gain;
  // Full wet skips the blend, whose subtract-and-add could round the result.
  if (mix == 1.0) return {static_cast<float>(wl), static_cast<float>(wr)};
  return {static_cast<float>(a + (wl - a) * mix), static_cast<float>(b + (wr - b) * mix)};
}

// Settings and tempo survive. Clearing started before apply() makes the smoothers and taps jump to
// their targets instead of gliding out of the old state.
void reset_stereo_chorus(StereoChorus& c) {
  for (HistoryBuffer& h : c.history) clear(h);
  c.lfo_phase = 0;
  c.drift_phase = 0;
  reset_wet_tone_stage(c.wet_filter);
  c.started = false;
  apply(c);
}

}  // namespace velloran::fx
