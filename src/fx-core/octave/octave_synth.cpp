/*
 * Adds octave voices to a stereo signal. A pitch estimate locks the frequency, one shared phase
 * drives the three voices, and an envelope follows the input level as long as a pitch is locked.
 * The mono wet sum is filtered and added equally to both scaled dry channels. Parameters are
 * compared with the last copy, so a refresh recomputes just the coefficients whose inputs changed.
 */
#include "fx-core/octave/octave_synth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
enum : std::size_t {
  kDry,
  kDownOne,
  kDownTwo,
  kUp,
  kSubColour,
  kUpperColour,
  kSubCut,
  kWetCutoff,
  kTrackLow,
  kTrackHigh,
  kConfidence,
  kFloorDb,
  kAttack,
  kRelease,
  kGlide
};

// Decaying filter states end in subnormal numbers, which many processors handle slowly.
float flush(float x) { return std::fpclassify(x) == FP_SUBNORMAL ? 0.0f : x; }

double time_coefficient(double ms, double rate) { return 1.0 - std::exp(-1000.0 / (ms * rate)); }

}  // namespace

OctaveSynth new_octave_synth(float sample_rate, std::span<const double> values) {
  OctaveSynth s;
  s.rate = sample_rate;
  s.tracker = new_pitch_detector(sample_rate);
  s.power_coefficient = 1.0 - std::exp(-1000.0 / (22.0 * static_cast<double>(sample_rate)));
  // NaN equals nothing, so the first refresh sees each parameter as changed and derives the full
  // set of coefficients.
  s.parameters.fill(std::numeric_limits<double>::quiet_NaN());
  refresh_octave_synth(s, values);
  return s;
}

void refresh_octave_synth(OctaveSynth& s, std::span<const double> v) {
  if (v.size() != kOctaveSynthValues) base::panic("octave synth given the wrong number of values");
  const auto changed = [&](std::size_t i) { return !(v[i] == s.parameters[i]); };
  bool any = false;
  for (std::size_t i = 0; i < kOctaveSynthValues; ++i) any = any || changed(i);
  if (!any) return;
  const double fs = static_cast<double>(s.rate);
  if (changed(kSubCut)) {
    s.sub_cut_coefficient = v[kSubCut] == 0.0 ? 0.0f : static_cast<float>(1.0 - std::exp(-(v[kSubCut] * 0.644 * kTwoPi) / fs));
  }
  if (changed(kWetCutoff)) {
    // Solves for the one-pole coefficient whose response is 3 dB down at the cutoff; t becomes 1 -
    // cos(w). The cap at 0.45 fs keeps the cutoff below half the sample rate.
    double t = std::sin(std::numbers::pi * std::min(v[kWetCutoff], 0.45 * fs) / fs);
    t = 2.0 * t * t;
    s.wet_coefficient = static_cast<float>(std::sqrt((2.0 + t) * t) - t);
  }
  if (changed(kFloorDb)) s.floor = std::pow(10.0, v[kFloorDb] / 20.0);
  if (changed(kAttack)) s.attack = time_coefficient(v[kAttack], fs);
  if (changed(kRelease)) s.release = time_coefficient(v[kRelease], fs);
  if (changed(kGlide)) s.glide = v[kGlide] == 0.0 ? 1.0 : time_coefficient(v[kGlide], fs);
  std::copy(v.begin(), v.end(), s.parameters.begin());
}

double octave_voice_waveform(double x, double f, double fs, double k) {
  const double s = std::sin(kTwoPi * x);
  // The fifth harmonic fades out before it would fold over: at 48 kHz it is full up to f = 3840 Hz
  // and gone at 4416 Hz, where 5f is 22080 Hz.
  const double fade = std::clamp((0.46 - 5.0 * f / fs) / 0.06, 0.0, 1.0);
  const double s2 = s * s;
  // Multiple-angle identities turn s into sin(3a) / 4 and sin(5a), so one sine call serves the
  // three partials.
  const double third = (3.0 - 4.0 * s2) * s * 0.25;
  const double fifth = (16.0 * s2 * s2 - 20.0 * s2 + 5.0) * s;
  return s + (fifth * 0.1 * fade + third) * k;
}

double render_octave_voice(const OctaveSynth& s, std::size_t voice, double phase) {
  static constexpr std::array<std::size_t, 3> kLevels = {kDownOne, kDownTwo, kUp};
  // The shared phase runs at a quarter of the pitch, so 440 Hz gives 220, 110 and 880 Hz. Whole
  // multiples also keep each voice continuous when the phase wraps at 1.
  static constexpr std::array<double, 3> kPhaseMultiple = {2, 1, 8};
  static constexpr std::array<double, 3> kFrequencyMultiple = {0.5, 0.25, 2};
  if (voice > 2) base::panic("octave voice outside 0..=2");
  const double level = s.parameters[kLevels[voice]];
  if (level == 0.0 || s.envelope == 0.0) return 0.0;
  const double colour = voice == 2 ? s.parameters[kUpperColour] : s.parameters[kSubColour];
  return level * s.envelope *
         octave_voice_waveform(phase * kPhaseMultiple[voice], s.glided_pitch * kFrequencyMultiple[voice],
                               static_cast<double>(s.rate), colour);
}

std::pair<float, float> process_octave_synth(OctaveSynth& s, float left, float right) {
  const float a = std::isfinite(left) ? left : 0.0f;
  const float b = std::isfinite(right) ? right : 0.0f;
  const PitchEstimate estimate = detect_pitch(s.tracker, a, b, s.parameters[kTrackHigh]);
  return process_octave_synth_estimate(s, a, b, estimate);
}

std::pair<float, float> process_octave_synth_estimate(OctaveSynth& s, float left, float right,
                                                      const PitchEstimate& estimate) {
  const double a = std::isfinite(left) ? left : 0.0;
  const double b = std::isfinite(right) ? right : 0.0;
  const double fs = static_cast<double>(s.rate);
  s.power = (std::max(a * a, b * b) - s.power) * s.power_coefficient + s.power;
  if (s.power < 1e-20) s.power = 0.0;
  // A full-scale sine has a mean square of 0.5, so the factor brings its level back to about 1.
  const double level = std::sqrt(s.power) * 1.4142135623730951;

  double target = 0.0;
  const double high = s.parameters[kTrackHigh];
  if (estimate.status == kPitchNoAnalysis) {
    target = level;
  } else if (const double g = estimate.frequency, h = estimate.clarity;
             estimate.status == kPitchFound && level >= s.floor && h >= s.parameters[kConfidence] && g <= high &&
             g >= std::min(s.parameters[kTrackLow], high / 1.059463094359)) {
    const double c = s.locked_pitch;
    // A pitch within 4.5% of the lock moves it at once; a larger jump must agree with the previous
    // analysis. From 440 Hz, 459 passes and 465 waits, and so does a first note, since the lock is
    // then 0.
    bool accept = std::abs(c - g) < 0.045 * std::max(g, c);
    if (!accept) {
      accept = s.candidate_valid && std::abs(s.candidate_pitch - g) < 0.045 * std::max(g, s.candidate_pitch);
    }
    if (accept) {
      s.locked_pitch = static_cast<float>(g);
      s.locked_confidence = static_cast<float>(h);
    }
    s.candidate_valid = true;
    s.candidate_pitch = g;
    s.candidate_confidence = h;
    target = level;
  } else {
    // The lock is dropped but glided_pitch is kept, so the voices hold their note while the
    // envelope releases.
    s.candidate_valid = false;
    s.locked_pitch = 0;
    s.locked_confidence = 0;
  }

  if (s.locked_pitch > 0.0f) {
    const double c = s.locked_pitch;
    // A new note after silence starts at its own pitch.
    const double start = s.envelope == 0.0 ? c : s.glided_pitch;
    s.glided_pitch = (c - start) * s.glide + start;
    if (level < s.floor) target = 0.0;
  } else {
    target = 0.0;
  }

  const double k = s.envelope < target ? s.attack : s.release;
  s.envelope = (target - s.envelope) * k + s.envelope;
  // An exponential release would linger at tiny values for a long time; landing on exactly 0 is
  // what lets the next note skip the glide and the voices return early.
  if (target == 0.0 && s.envelope < 1e-7) s.envelope = 0.0;

  const double p = s.phase;
  s.phase = p + s.glided_pitch * 0.25 / fs;
  if (s.phase >= 1.0) s.phase -= 1.0;

  const double down_one = render_octave_voice(s, 0, p);
  const double down_two = render_octave_voice(s, 1, p);
  const double up = render_octave_voice(s, 2, p);
  auto sub = static_cast<float>(down_one + down_two);
  const float kc = s.sub_cut_coefficient;
  if (kc != 0.0f) {
    s.sub_cut[0] = flush((sub - s.sub_cut[0]) * kc + s.sub_cut[0]);
    s.sub_cut[1] = flush(kc * (sub - s.sub_cut[0] - s.sub_cut[1]) + s.sub_cut[1]);
    sub = sub - s.sub_cut[0] - s.sub_cut[1];
  } else {
    s.sub_cut = {};
  }
  s.wet = flush((static_cast<float>(up) + sub - s.wet) * s.wet_coefficient + s.wet);

  const double dry = s.parameters[kDry];
  if (dry == 1.0 && s.wet == 0.0f) return {static_cast<float>(a), static_cast<float>(b)};
  const auto d = static_cast<float>(dry);
  return {static_cast<float>(a) * d + s.wet, static_cast<float>(b) * d + s.wet};
}

void reset_octave_synth(OctaveSynth& s) {
  reset_pitch_detector(s.tracker);
  s.candidate_valid = false;
  s.candidate_pitch = s.candidate_confidence = 0;
  s.locked_pitch = s.locked_confidence = 0;
  s.glided_pitch = s.envelope = s.power = s.phase = 0;
  s.sub_cut = {};
  s.wet = 0;
}

}  // namespace velloran::fx
