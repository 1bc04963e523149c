/*
 * Runs a stereo delay with modulated taps, filtered and cross-coupled feedback, and ducking of the
 * echoes by the input level. The update call turns changed settings into coefficients and stores
 * the raw values, which the frame call also reads directly. A frame computes both delay times,
 * reads the two lines, filters the feedback, and then pushes input plus feedback back into the
 * lines. The primed flag makes the first frame after creation or a reset start at its delay times
 * rather than fade towards them.
 */
#include "fx-core/spatial/stereo_delay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

// The enumerators index the caller's value array, so their order is part of the interface.
enum Slot : std::size_t {
  LeftDelayMs,
  RightDelayMs,
  Feedback,
  Crossfeed,
  LowCutHz,
  HighCutHz,
  LfoRateHz,
  ModDepthMs,
  StereoPhase,
  DuckDb,
  DuckReleaseMs,
  Width,
  Mix,
  LeftBeats,
  RightBeats,
};

// Decaying filter and envelope tails would otherwise linger in subnormal numbers, which can be
// slow to process.
float flush(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }

// Written as a negated equality so that NaN counts as changed; the constructor's NaN fill relies
// on this to have each coefficient computed once.
bool changed(double next, double stored) { return !(next == stored); }

// Here k equals 1 - cos(2 pi hz / rate), and the result is the one-pole gain that places the -3 dB
// point at hz. At a quarter of the sample rate k is 1 and the coefficient is about 0.732.
float one_pole_lowpass_coefficient(double hz, double rate) {
  const double s = std::sin(std::numbers::pi * hz / rate);
  const double k = 2.0 * s * s;
  return static_cast<float>(std::sqrt((2.0 + k) * k) - k);
}

}  // namespace

// Non-zero beats override the milliseconds: half a beat at 120 BPM is 250 ms, or 12000 samples at
// 48000 Hz. The 1 to 2000 ms clamp covers the tempo path; delay_ms passes through as given.
double stereo_delay_samples(double delay_ms, double beats, double tempo_bpm, double rate) {
  const double ms = beats != 0.0 ? std::clamp(beats * 60000.0 / tempo_bpm, 1.0, 2000.0) : delay_ms;
  return ms * rate * 0.001;
}

StereoDelay new_stereo_delay(float sample_rate, std::span<const double> values) {
  StereoDelay delay;
  delay.rate = static_cast<double>(sample_rate);
  const auto plan = plan_two(2006.0, 2006.0, delay.rate);
  if (!plan) base::panic("stereo delay lines outside their plan");
  delay.lines = allocate_history_buffers(*plan);
  delay.crossfade_length = static_cast<std::uint64_t>(std::round(24.0 * delay.rate / 1000.0));
  for (ScalarCrossfade& fade : delay.fades) fade = new_delay_crossfade(0.0, delay.crossfade_length);
  // Takes back the length the fade actually holds, so that priming later builds fades of the same
  // length.
  delay.crossfade_length = delay.fades[0].length;
  delay.values.fill(std::numeric_limits<double>::quiet_NaN());
  delay.duck_attack = static_cast<float>(1.0 - std::exp(-1000.0 / (3.0 * delay.rate)));
  update_stereo_delay(delay, values);
  return delay;
}

void update_stereo_delay(StereoDelay& delay, std::span<const double> values) {
  if (values.size() < kStereoDelayValues) base::panic("stereo delay descriptor shape");
  std::array<double, kStereoDelayValues>& v = delay.values;
  const double rate = delay.rate;
  if (changed(values[DuckReleaseMs], v[DuckReleaseMs])) {
    delay.duck_release = static_cast<float>(1.0 - std::exp(-1000.0 / (values[DuckReleaseMs] * rate)));
  }
  if (changed(values[DuckDb], v[DuckDb])) {
    // Stored as gain minus one, so the frame call can divide by envelope * amount + 1. With 6 dB
    // the amount is about 0.995, and a full envelope roughly halves the echoes; 0 dB gives 0 and
    // no ducking.
    delay.duck_amount = static_cast<float>(std::pow(10.0, values[DuckDb] / 20.0) - 1.0);
  }
  if (changed(values[LowCutHz], v[LowCutHz])) {
    delay.low_cut_coefficient =
        static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * values[LowCutHz] / rate));
  }
  if (changed(values[HighCutHz], v[HighCutHz])) {
    delay.high_cut_coefficient = one_pole_lowpass_coefficient(values[HighCutHz], rate);
  }
  if (changed(values[StereoPhase], v[StereoPhase])) {
    const double radians = values[StereoPhase] * std::numbers::pi / 180.0;
    delay.phase_sin = std::sin(radians);
    delay.phase_cos = std::cos(radians);
  }
  // The copy comes last because the comparisons above need the previous values.
  std::copy_n(values.begin(), kStereoDelayValues, v.begin());
}

std::pair<float, float> process_stereo_delay(StereoDelay& delay, float left, float right, double tempo_bpm) {
  const std::array<double, kStereoDelayValues>& v = delay.values;
  const double rate = delay.rate;
  const double p = delay.lfo_phase;
  delay.lfo_phase = p + v[LfoRateHz] / rate;
  if (delay.lfo_phase >= 1.0) delay.lfo_phase -= 1.0;
  const double depth = rate * v[ModDepthMs] * 0.001;
  const double sine = std::sin(2.0 * std::numbers::pi * p);
  const double cosine = std::cos(2.0 * std::numbers::pi * p);
  // The right offset is sin(a + b) expanded into stored sine and cosine, so the stereo phase costs
  // no further trigonometry per frame.
  const std::array<double, 2> offsets = {depth * sine, depth * (sine * delay.phase_cos + cosine * delay.phase_sin)};
  const std::array<double, 2> delays = {stereo_delay_samples(v[LeftDelayMs], v[LeftBeats], tempo_bpm, rate),
                                        stereo_delay_samples(v[RightDelayMs], v[RightBeats], tempo_bpm, rate)};
  if (!delay.primed) {
    for (std::size_t c = 0; c < 2; ++c) delay.fades[c] = new_delay_crossfade(delays[c], delay.crossfade_length);
    delay.primed = true;
  }

  std::array<float, 2> wet{};
  std::array<float, 2> feedback{};
  for (std::size_t c = 0; c < 2; ++c) {
    const CrossfadeTaps<double> taps = step_crossfade(delay.fades[c], delays[c]);
    float tap = 0.0f;
    // At full weight the old tap contributes nothing and its read is saved. The cubic read feeds
    // the output and the linear one the feedback path.
    if (taps.weight == 1.0f) {
      const ModulatedRead read = read_modulated(delay.lines[c], taps.to, offsets[c]);
      wet[c] = read.cubic;
      tap = read.linear;
    } else {
      const ModulatedRead from = read_modulated(delay.lines[c], taps.from, offsets[c]);
      const ModulatedRead to = read_modulated(delay.lines[c], taps.to, offsets[c]);
      wet[c] = from.cubic + (to.cubic - from.cubic) * taps.weight;
      tap = from.linear + (to.linear - from.linear) * taps.weight;
    }
    float& s = delay.low_cut_state[c];
    // A cutoff of 0 Hz yields a coefficient of exactly 0. Clearing the state then keeps an old
    // value from leaking in when the filter is turned on again.
    if (delay.low_cut_coefficient != 0.0f) {
      s = flush(s + delay.low_cut_coefficient * (tap - s));
      tap = tap - s;
    } else {
      s = 0.0f;
    }
    float& h = delay.high_cut_state[c];
    h = flush(h + delay.high_cut_coefficient * (tap - h));
    feedback[c] = h;
  }

  // Crossfeed shares feedback between the sides with weights that add up to 1: at 0.25 the left
  // line gets 0.75 of its own signal and 0.25 of the right.
  const double amount = v[Feedback];
  const double cross = v[Crossfeed];
  const double fb_l = static_cast<double>(feedback[0]);
  const double fb_r = static_cast<double>(feedback[1]);
  push(delay.lines[0], static_cast<float>(static_cast<double>(left) + amount * ((1.0 - cross) * fb_l + cross * fb_r)));
  push(delay.lines[1], static_cast<float>(static_cast<double>(right) + amount * ((1.0 - cross) * fb_r + cross * fb_l)));

  const float abs_l = std::fabs(left);
  // If one channel is NaN the other supplies the level. The cap at 1 limits the ducking to the
  // configured depth.
  const float level = std::min(std::isnan(abs_l) ? std::fabs(right) : std::max(abs_l, std::fabs(right)), 1.0f);
  const float env = delay.duck_envelope;
  delay.duck_envelope = flush(env + (level - env) * (level > env ? delay.duck_attack : delay.duck_release));

  const double mix = v[Mix];
  // The early exit sits after the pushes and the envelope, so echoes already exist when the mix is
  // raised.
  if (mix == 0.0) return {left, right};
  const double g = 1.0 / (static_cast<double>(delay.duck_envelope) * delay.duck_amount + 1.0);
  double wet_l = static_cast<double>(wet[0]) * g;
  double wet_r = static_cast<double>(wet[1]) * g;
  // Scales the side signal: wet samples 1 and 0 at width 2 give mid 0.5 and side 1, hence 1.5 and
  // -0.5.
  if (v[Width] != 1.0) {
    const double mid = (wet_l + wet_r) / 2.0;
    const double side = (wet_l - wet_r) / 2.0 * v[Width];
    wet_l = mid + side;
    wet_r = mid - side;
  }
  return {static_cast<float>(static_cast<double>(left) * (1.0 - mix) + wet_l * mix),
          static_cast<float>(static_cast<double>(right) * (1.0 - mix) + wet_r * mix)};
}

// Settings and coefficients stay. Dropping primed makes the next frame rebuild the fades at the
// current delays.
void reset_stereo_delay(StereoDelay& delay) {
  delay.primed = false;
  for (HistoryBuffer& line : delay.lines) clear(line);
  delay.duck_envelope = 0.0f;
  delay.low_cut_state = {};
  delay.high_cut_state = {};
  delay.lfo_phase = 0.0;
}

}  // namespace velloran::fx
