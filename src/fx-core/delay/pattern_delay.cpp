/*
 * Runs a stereo multi-tap delay one frame at a time. Updating only stores the settings. Processing
 * reads mix, taps, feedback and crossfeed straight from them each frame, while filters, ducking
 * and trim pass through a periodic check that recomputes what changed. A frame reads the taps,
 * pans and sums them into the wet signal, filters the selected tap for feedback, then writes input
 * plus feedback into the history. The wet sum is finally toned, ducked by the input's loudness and
 * mixed with the dry input.
 */
#include "fx-core/delay/pattern_delay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "fx-core/history/history_buffer.hpp"
#include "fx-core/history/history_plan.hpp"
#include "fx-core/tempo/timing_division.hpp"

namespace velloran::fx {
namespace {

constexpr std::size_t kMix = 0, kBaseMs = 1, kDivision = 2, kFeedback = 3, kFeedbackTap = 4, kCrossfeed = 5,
                      kDerived = 6, kTaps = 14;

// Beyond the unit range the feedback tends to 2 instead of growing.
float soft_limit(float s) {
  // The curve meets the straight part at 1 with the same slope, so there is no kink: 2 gives 1.5
  // and 4 gives 1.75. The negated test lets NaN through unchanged.
  const float a = std::abs(s);
  if (!(a > 1.0f)) return s;
  return std::copysign(2.0f - 1.0f / a, s);
}

// NaN differs from every value, so the next check recomputes all derived settings.
void clear_applied(PatternDelay& d) { d.applied.fill(std::numeric_limits<double>::quiet_NaN()); }

// Compares the derived settings with those last applied and redoes only the affected groups, which
// keeps the pow and exp calls out of most checks. The copy into applied comes last because each
// test needs the old values.
void apply_derived(PatternDelay& d) {
  const double* v = d.values.data() + kDerived;
  const auto changed = [&](std::size_t i) { return !(v[i] == d.applied[i]); };
  bool any = false;
  for (std::size_t i = 0; i < kPatternDerivedValues; ++i) any = any || changed(i);
  if (!any) return;
  if (changed(0) || changed(1)) set_tone_filter_pair(d.feedback_filter, d.started, v[0], v[1]);
  if (changed(2) || changed(3) || changed(6)) set_wet_tone_stage(d.wet_filter, v[2], v[3], v[6]);
  // Stored as gain minus one, so that 0 dB gives 0 and no ducking. 20 dB gives 9, and a full
  // envelope then divides the wet signal by 10.
  if (changed(4)) d.duck_scale = static_cast<float>(std::pow(10.0, v[4] / 20.0) - 1.0);
  if (changed(5)) d.duck_release = static_cast<float>(1.0 - std::exp(-1000.0 / (v[5] * d.rate)));
  if (changed(7)) d.wet_trim = static_cast<float>(std::pow(10.0, v[7] / 20.0));
  std::copy(v, v + kPatternDerivedValues, d.applied.begin());
}

}  // namespace

// A division that rounds to 1 or more picks a tempo-synced time; otherwise the free time in
// milliseconds is used. One beat at 120 BPM is 500 ms, and one at 30 BPM is 2000 ms, held to 1500.
// An unusable tempo counts as 120, and a NaN time becomes 360 ms.
double pattern_base_ms(double base_delay_ms, double division, double tempo_bpm) {
  const double rounded = std::round(division);
  double ms = base_delay_ms;
  if (rounded > 0.0) {
    const double tempo = std::isfinite(tempo_bpm) && tempo_bpm > 0.0 ? tempo_bpm : 120.0;
    const auto index = static_cast<std::size_t>(std::min(rounded, 7.0));
    ms = timing_division(index).beats * 60000.0 / tempo;
  }
  if (std::isnan(ms)) return 360.0;
  return std::clamp(ms, 20.0, 1500.0);
}

PatternDelay new_pattern_delay(float sample_rate, std::span<const double> values) {
  if (values.size() != kPatternDelayValues) base::panic("pattern delay given the wrong number of values");
  PatternDelay d;
  d.rate = static_cast<double>(sample_rate);
  const auto plan = plan_pattern_delay_history(d.rate);
  if (!plan) base::panic("pattern delay history plan overflows");
  d.history = allocate_history_buffers(*plan);
  d.feedback_filter = new_tone_filter_pair(d.rate);
  d.wet_filter = new_wet_tone_stage(sample_rate);
  // The glide lasts 24 ms, which is 1152 frames at 48 kHz.
  d.glide_length = static_cast<std::uint64_t>(std::llround(0.024 * d.rate));
  for (ScalarCrossfade& tap : d.taps) tap = new_delay_crossfade(0.0, d.glide_length);
  d.selector = new_delay_crossfade<std::uint64_t>(0, d.glide_length);
  d.duck_attack = static_cast<float>(1.0 - std::exp(-1000.0 / (4.0 * d.rate)));
  // The filters have no settings applied yet; the first check in processing does that from the
  // values stored below.
  clear_applied(d);
  std::copy(values.begin(), values.end(), d.values.begin());
  return d;
}

void update_pattern_delay(PatternDelay& d, std::span<const double> values) {
  if (values.size() != kPatternDelayValues) base::panic("pattern delay given the wrong number of values");
  std::copy(values.begin(), values.end(), d.values.begin());
}

std::pair<float, float> process_pattern_delay(PatternDelay& d, float a, float b, double tempo_bpm) {
  // Derived settings are checked about 2000 times a second: every 24 frames at 48 kHz, and every
  // frame at very low rates.
  const std::uint64_t check_every = std::max<std::uint64_t>(static_cast<std::uint64_t>(d.rate / 2000.0), 1);
  if (d.countdown != 0) {
    --d.countdown;
  } else {
    d.countdown = check_every - 1;
    apply_derived(d);
  }

  const double base = pattern_base_ms(d.values[kBaseMs], d.values[kDivision], tempo_bpm) * d.rate / 1000.0;
  // Reads stay inside the line whatever the factors (they are bounded so that
  // the longest tap is the line's length).
  const double longest = static_cast<double>(d.history[0].samples.size() - 1);
  std::array<CrossfadeTaps<double>, kPatternTaps> taps;
  for (std::size_t k = 0; k < kPatternTaps; ++k) {
    const double target = std::clamp(d.values[kTaps + 3 * k] * base, 1.0, longest);
    // On the first frame after creation or a reset the fade is rebuilt at its target, so the tap
    // does not glide in from zero.
    if (!d.started) d.taps[k] = new_delay_crossfade(target, d.glide_length);
    // Every tap steps once per frame, even one whose level is zero, so its position is current
    // when it is turned up again.
    taps[k] = step_crossfade(d.taps[k], target);
  }
  const double tap_value = d.values[kFeedbackTap];
  // The fraction is dropped, so 2.9 selects tap 2. NaN must be replaced before the cast to an
  // integer.
  const auto selected = static_cast<std::uint64_t>(std::clamp(std::isnan(tap_value) ? 0.0 : std::trunc(tap_value), 0.0, 7.0));
  if (!d.started) d.selector = new_delay_crossfade(selected, d.glide_length);
  const CrossfadeTaps<std::uint64_t> step = step_crossfade(d.selector, selected);
  d.started = true;

  float wet_left = 0, wet_right = 0;
  const std::span<const CrossfadeTaps<double>, kPatternTaps> tap_span(taps);
  for (std::size_t k = 0; k < kPatternTaps; ++k) {
    const auto level = static_cast<float>(d.values[kTaps + 3 * k + 1]);
    if (level == 0.0f) continue;
    const float xl = read_pattern_tap(d.history[0], tap_span, k);
    const float xr = read_pattern_tap(d.history[1], tap_span, k);
    const auto p = static_cast<float>(d.values[kTaps + 3 * k + 2]);
    const float q = std::abs(p);
    // Panning folds both channels towards one side. At p = -1 the left gets 0.707 times their sum
    // and the right gets nothing; at 0 both pass unchanged.
    const float m = (xl + xr) * 0.70710677f * q;
    if (p < 0.0f) {
      wet_left += level * ((1.0f - q) * xl + m);
      wet_right += level * (1.0f - q) * xr;
    } else {
      wet_left += level * (1.0f - q) * xl;
      wet_right += level * ((1.0f - q) * xr + m);
    }
  }

  // Feedback is taken before tap level and pan, so a tap silent in the wet signal can still feed
  // back.
  std::pair<double, double> source{read_pattern_step(d.history[0], tap_span, step),
                                   read_pattern_step(d.history[1], tap_span, step)};
  source = run_tone_filter_stage(d.feedback_filter.low_cut, source, true);
  source = run_tone_filter_stage(d.feedback_filter.high_cut, source, false);
  const auto fl = static_cast<float>(source.first);
  const auto fr = static_cast<float>(source.second);
  const auto c = static_cast<float>(d.values[kCrossfeed]);
  // At c = 0 each channel feeds itself, and at 1 the two swap sides on every pass.
  const float sl = soft_limit(c * fr + (1.0f - c) * fl);
  const float sr = soft_limit(c * fl + (1.0f - c) * fr);
  const auto feedback = static_cast<float>(d.values[kFeedback]);
  // The write follows all reads, so tap distances refer to the history before this frame.
  push(d.history[0], flush_subnormal(a + feedback * sl));
  push(d.history[1], flush_subnormal(b + feedback * sr));

  const float al = std::abs(a), ab = std::abs(b);
  // A NaN in one channel is ignored in favour of the other.
  const float loud = std::isnan(al) ? ab : std::isnan(ab) ? al : std::max(al, ab);
  const float y = std::min(loud, 1.0f);
  const float coefficient = d.duck_envelope < y ? d.duck_attack : d.duck_release;
  d.duck_envelope = flush_subnormal(d.duck_envelope + coefficient * (y - d.duck_envelope));

  const auto [wl, wr] = process_wet_tone_stage(d.wet_filter, wet_left, wet_right);
  const double mix = d.values[kMix];
  // The early exit comes after the history, envelope and wet filter have advanced, so raising the
  // mix later finds them up to date.
  if (mix == 0.0) return {a, b};
  const auto m = static_cast<float>(mix);
  const float g = d.wet_trim / (d.duck_scale * d.duck_envelope + 1.0f);
  return {a * (1.0f - m) + wl * g * m, b * (1.0f - m) + wr * g * m};
}

// Clears the sound but keeps the settings. Filter smoothing jumps to its targets, and the zero
// countdown makes the next frame reapply everything.
void reset_pattern_delay(PatternDelay& d) {
  for (HistoryBuffer& h : d.history) clear(h);
  for (ToneFilterStage* stage : {&d.feedback_filter.low_cut, &d.feedback_filter.high_cut}) {
    if (std::isfinite(stage->coefficient.target)) stage->coefficient.current = stage->coefficient.target;
    stage->enable.current = stage->enable.target;
    stage->left = 0.0;
    stage->right = 0.0;
  }
  reset_wet_tone_stage(d.wet_filter);
  d.duck_envelope = 0;
  d.countdown = 0;
  d.started = false;
  clear_applied(d);
}

}  // namespace velloran::fx
