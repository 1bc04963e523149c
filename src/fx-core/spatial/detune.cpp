/*
 * Produces two detuned voices by reading recent input at slowly moving fractional delays. As a
 * voice's delay drifts, it is spliced back near its nominal position with a short crossfade, and
 * its level is ducked on sudden peaks. The voices are panned and added to the dry input, after
 * which the current input is filtered and stored for later reads. Parameters are kept as an array
 * that updates are compared against, and a restart rebuilds the voice state from it.
 */
#include "fx-core/spatial/detune.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

// These are positions in the caller's value span, so reordering them changes the meaning of
// incoming data.
enum Slot : std::size_t {
  Dry,
  Wet,
  VoiceADetune,
  VoiceBDetune,
  VoiceADelayMs,
  VoiceALevel,
  VoiceAPan,
  VoiceBDelayMs,
  VoiceBLevel,
  VoiceBPan,
  LowCutHz,
  HighCutHz,
  DriftCents,
  LfoRateHz,
  Protection,
  DuckReleaseMs,
  Source,
};

constexpr double kCrossoverQ = 0.7071067811865476;

float flush(float v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v; }
double flush(double v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v; }

// Written as a negated equality so NaN counts as changed.
bool changed(const std::array<double, kStereoDetuneValues>& stored, std::span<const double> values, std::size_t i) {
  return !(values[i] == stored[i]);
}

// One-pole step for a time constant in ms: 5 ms at 48000 Hz is 240 samples, about 0.00416.
float coefficient(double ms, double rate) { return static_cast<float>(1.0 - std::exp(-1000.0 / (ms * rate))); }

// Equal-power law: pan -1 gives 1 and 0, pan 0 gives about 0.707 on both sides, and the squares
// sum to 1.
void set_pan(DetuneVoice& voice, double pan) {
  const double q = (pan + 1.0) / 2.0;
  voice.pan_left = static_cast<float>(std::sqrt(1.0 - q));
  voice.pan_right = static_cast<float>(std::sqrt(q));
}

double clamp_checked(double value, double lo, double hi) {
  // std::clamp is undefined for reversed bounds; the negated test also catches NaN bounds.
  if (!(lo <= hi)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", lo, hi));
  return std::clamp(value, lo, hi);
}

// A tick with subnormal states stored as 0 (the flushing step of the shared
// filter, which this processor's states must not linger in).
filter::SvfOutputs<double> tick(filter::SvfFilter& f, double y) {
  const filter::SvfOutputs<double> out = filter::step_svf_flushed(f, y);
  return out;
}

float read_source(const StereoDetune& detune, std::size_t voice, double t) {
  const float own = read_cubic(detune.sources[voice], t).value;
  // Halved so that a full mix of 1 weighs both channels equally; at 0 the second cubic read is
  // skipped.
  const float h = detune.source_mix / 2.0f;
  if (h == 0.0f) return own;
  const float other = read_cubic(detune.sources[1 - voice], t).value;
  return own + h * (other - own);
}

void restart_voices(StereoDetune& detune) {
  const double rate = static_cast<double>(detune.rate);
  const std::array<double, 2> delays = {detune.values[VoiceADelayMs], detune.values[VoiceBDelayMs]};
  for (std::size_t v = 0; v < 2; ++v) {
    DetuneVoice& voice = detune.voices[v];
    voice.splicing = 0;
    voice.fade_position = 0.0;
    voice.splice_length = 0;
    voice.splice_step = 0;
    voice.base_delay = delays[v] * rate * 0.001;
    voice.offset = 0.0;
    voice.peak = 0.0f;
    voice.slow = 0.0f;
    voice.duck = 0.0f;
    // Different starting phases keep the two voices from drifting in step.
    voice.drift_phase = v == 0 ? 0.0 : 0.37;
  }
  detune.source_mix = static_cast<float>(detune.values[Source]);
  for (HistoryBuffer& buffer : detune.sources) clear(buffer);
  for (DetuneInputFilter& f : detune.filters) {
    f.high_pass.ic1eq = f.high_pass.ic2eq = 0.0;
    f.low_pass.ic1eq = f.low_pass.ic2eq = 0.0;
  }
}

void start_splice(DetuneVoice& voice, double target, double offset, std::uint64_t length) {
  voice.splicing = 1;
  // The old read position must be saved before base_delay and offset are replaced below, since the
  // crossfade continues from it.
  voice.fade_position = voice.base_delay + voice.offset;
  voice.splice_length = length;
  voice.splice_step = 0;
  voice.base_delay = target;
  voice.offset = offset;
}

}  // namespace

// Clamping lo into its own window has no other use than the panic on reversed or NaN bounds.
void check_splice_window(double lo, double hi) { clamp_checked(lo, lo, hi); }

StereoDetune new_stereo_detune(float sample_rate, std::span<const double> values) {
  StereoDetune detune;
  detune.rate = sample_rate;
  const double rate = static_cast<double>(sample_rate);
  const auto plan = plan_two(147.0, 147.0, rate);
  if (!plan) base::panic("stereo detune buffers outside their plan");
  detune.sources = allocate_history_buffers(*plan);
  for (DetuneInputFilter& f : detune.filters) {
    f.high_pass = filter::new_svf_filter(sample_rate);
    f.low_pass = filter::new_svf_filter(sample_rate);
  }
  detune.source_glide = coefficient(5.0, rate);
  detune.peak_decay = coefficient(7.0, rate);
  detune.slow_follow = coefficient(36.0, rate);
  // NaN equals nothing, so the first update sees every compared slot as changed and computes its
  // coefficients. The restart comes after it because it reads the stored values.
  detune.values.fill(std::numeric_limits<double>::quiet_NaN());
  update_stereo_detune(detune, values);
  restart_voices(detune);
  return detune;
}

void update_stereo_detune(StereoDetune& detune, std::span<const double> values) {
  if (values.size() < kStereoDetuneValues) base::panic("stereo detune descriptor shape");
  const auto& v = detune.values;
  if (changed(v, values, LowCutHz) || changed(v, values, HighCutHz)) {
    for (DetuneInputFilter& f : detune.filters) {
      f.low_cut_hz = values[LowCutHz];
      if (f.low_cut_hz > 0.0) {
        filter::update_svf_coefficients(f.high_pass, f.low_cut_hz, kCrossoverQ);
      } else {
        // A low cut of zero or less bypasses the high-pass; clearing its states makes it start
        // from rest when switched on again.
        f.high_pass.ic1eq = f.high_pass.ic2eq = 0.0;
      }
      filter::update_svf_coefficients(f.low_pass, values[HighCutHz], kCrossoverQ);
    }
  }
  // Cents to a frequency ratio: 1200 gives 2, 10 gives about 1.0058.
  if (changed(v, values, VoiceADetune)) detune.voices[0].ratio = std::exp2(values[VoiceADetune] / 1200.0);
  if (changed(v, values, VoiceBDetune)) detune.voices[1].ratio = std::exp2(values[VoiceBDetune] / 1200.0);
  if (changed(v, values, VoiceAPan)) set_pan(detune.voices[0], values[VoiceAPan]);
  if (changed(v, values, VoiceBPan)) set_pan(detune.voices[1], values[VoiceBPan]);
  if (changed(v, values, DuckReleaseMs)) {
    detune.duck_recovery = coefficient(values[DuckReleaseMs], static_cast<double>(detune.rate));
  }
  // Stored last, since the comparisons above need the previous values.
  std::copy_n(values.begin(), kStereoDetuneValues, detune.values.begin());
}

std::pair<float, float> process_stereo_detune(StereoDetune& detune, float left, float right) {
  const auto& v = detune.values;
  const double rate = static_cast<double>(detune.rate);
  const float source_target = static_cast<float>(v[Source]);
  detune.source_mix += (source_target - detune.source_mix) * detune.source_glide;
  // Snaps the end of the glide, so a target of 0 is reached exactly and read_source can take its
  // shortcut.
  if (std::fabs(detune.source_mix - source_target) <= 1e-6f) detune.source_mix = source_target;

  const double l13 = 13.0 * rate / 1000.0;
  // 6 ms crossfade, 288 samples at 48000 Hz.
  const auto splice_length = static_cast<std::uint64_t>(std::round(6.0 * rate / 1000.0));
  const double protection = v[Protection] * 0.78;
  const std::array<double, 2> factors = {1.0, std::numbers::sqrt2};
  const std::array<double, 2> delays = {v[VoiceADelayMs], v[VoiceBDelayMs]};
  const std::array<double, 2> levels = {v[VoiceALevel], v[VoiceBLevel]};

  double wet_l = 0.0;
  double wet_r = 0.0;
  for (std::size_t index = 0; index < 2; ++index) {
    DetuneVoice& voice = detune.voices[index];
    const double p = voice.drift_phase;
    voice.drift_phase = p + factors[index] * v[LfoRateHz] / rate;
    if (voice.drift_phase >= 1.0) voice.drift_phase -= 1.0;
    double slope = 0.0;
    bool neutral = false;
    if (v[DriftCents] != 0.0) {
      // The delay changes by one minus the ratio per sample: raising pitch shrinks it, lowering
      // pitch lengthens it. Ten cents up moves it by about -0.0058.
      slope = 1.0 - std::exp2(std::sin(2.0 * std::numbers::pi * p) * v[DriftCents] / 1200.0) * voice.ratio;
    } else {
      slope = 1.0 - voice.ratio;
      // With no drift and no detune the read point stands still, and any leftover offset is
      // spliced away below.
      neutral = std::fabs(slope) < 1e-8;
    }
    const double target = delays[index] * rate * 0.001;
    if (voice.splicing == 0) {
      if (!(target == voice.base_delay) || (neutral && std::fabs(voice.offset) > 0.01)) {
        start_splice(voice, target, 0.0, splice_length);
      } else {
        // The offset may reach 13 ms or 58% of the base delay, whichever is less. A 20 ms delay at
        // 48000 Hz is 960 samples, so the limit is 556.8 rather than 624.
        const double limit = std::isnan(l13) ? 0.58 * voice.base_delay : std::min(l13, 0.58 * voice.base_delay);
        // Splices when the offset is at its limit and still growing; one already moving back is
        // left alone.
        if (!(std::fabs(voice.offset) < limit || slope * voice.offset <= 0.0)) {
          // The sign of s sends the jump to the opposite side of the drift. With target 960 and s
          // = 556.8 the search starts at 598.08 within 403.2 to 1154.88; min and max order the
          // bounds when s is negative.
          const double s = std::copysign(limit, voice.offset);
          const double lo = std::min(target - s, target + 0.35 * s);
          const double hi = std::max(target - s, target + 0.35 * s);
          const double found = find_splice_offset(
              voice.base_delay + voice.offset, target - 0.65 * s, rate,
              [&](double t) { return read_source(detune, index, t); }, lo, hi);
          start_splice(voice, target, found - target, splice_length);
        }
      }
    }
    float value = read_source(detune, index, voice.base_delay + voice.offset);
    if (!neutral) voice.offset += slope;
    if (voice.splicing != 0) {
      const float old = read_source(detune, index, voice.fade_position);
      // The outgoing read point moves at the same slope, so both sides of the crossfade have the
      // same pitch.
      if (!neutral) voice.fade_position += slope;
      const std::uint64_t k = voice.splice_step;
      voice.splice_step = k + 1;
      if (voice.splice_step >= voice.splice_length) voice.splicing = 0;
      const float w = voice.splice_length == 0 ? 1.0f
                                                : static_cast<float>(k) / static_cast<float>(voice.splice_length);
      // Smoothstep weight: 0 at the first step, so the output begins on the old position, and 0.5
      // halfway.
      value = old + (value - old) * w * w * (3.0f - 2.0f * w);
    }
    voice.peak = flush(std::max(std::fabs(value), (1.0f - detune.peak_decay) * voice.peak));
    voice.slow = flush(voice.slow + detune.slow_follow * (voice.peak - voice.slow));
    // Measures how far the fast peak exceeds 1.36 times its slow average. A steady level gives 0,
    // while an onset of 0.5 after silence gives about 0.98; the 0.012 avoids division by zero.
    const float t = std::clamp((voice.peak - 1.36f * voice.slow) / (voice.peak + 0.012f), 0.0f, 1.0f);
    voice.duck = std::max(t, (1.0f - detune.duck_recovery) * voice.duck);
    if (voice.duck < 1e-8f) voice.duck = 0.0f;
    // With full protection and duck at 1, the voice drops to 22% of its level.
    const double g = (1.0 - static_cast<double>(voice.duck) * protection) * static_cast<double>(value) *
                     (levels[index] * v[Wet]);
    wet_l += static_cast<double>(voice.pan_left) * g;
    wet_r += static_cast<double>(voice.pan_right) * g;
  }

  const std::array<float, 2> inputs = {left, right};
  // Stored after the voices have read, so they work on earlier samples.
  for (std::size_t c = 0; c < 2; ++c) {
    DetuneInputFilter& f = detune.filters[c];
    double y = static_cast<double>(inputs[c]);
    if (f.low_cut_hz > 0.0) y = tick(f.high_pass, y).high;
    y = tick(f.low_pass, y).low;
    // Flushed twice, because narrowing a normal double can yield a subnormal float.
    push(detune.sources[c], flush(static_cast<float>(flush(y))));
  }
  return {static_cast<float>(static_cast<double>(left) * v[Dry] + wet_l),
          static_cast<float>(static_cast<double>(right) * v[Dry] + wet_r)};
}

void reset_stereo_detune(StereoDetune& detune) { restart_voices(detune); }

}  // namespace velloran::fx
