/*
 * Modulates a low and a high band of two channels with four related LFO values and eases the
 * modulation off when a note is struck. Settings are first converted from a division index to
 * beats, then the update call derives gains and coefficients from what changed. A frame finds its
 * LFO phase, free running or from a supplied song position, shapes and smooths the four values,
 * measures the attack, and hands both channels to the band law. The LFO values of the previous
 * frame are kept so that a jump in position can be blended over.
 */
#include "fx-core/tremolo/harmonic_tremolo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/graph/effect_numeric.hpp"
#include "fx-core/tempo/timing_division.hpp"

namespace velloran::fx {
namespace {

// Indexes into the value array, whose order the caller must match.
enum Slot : std::size_t {
  kRate = 0,
  kLowDepth = 1,
  kHighDepth = 2,
  kMix = 3,
  kBeats = 4,
  kShape = 5,
  kWidth = 6,
  kLamp = 7,
  kBandPhase = 8,
  kStereoPhase = 9,
  kCrossover = 10,
  kLowTrim = 11,
  kHighTrim = 12,
  kGain = 13,
  kProtection = 14,
  kPickFloor = 15,
  kPickRecovery = 16,
};

double tiny_to_zero(double v) { return std::fabs(v) < 1e-25 ? 0.0 : v; }
double frac(double v) {
  // For a tiny negative v the subtraction rounds to exactly 1, which would lie outside the cycle,
  // so it becomes 0.
  const double f = v - std::floor(v);
  return f >= 1.0 ? 0.0 : f;
}
double k_of(double ms, double rate) { return static_cast<double>(time_constant_coefficients<2>({ms, ms}, rate)[0]); }
bool changed(double stored, double value) { return !(stored == value); }

// Timings that depend on the sample rate alone: at 48000 Hz the resync blend lasts 384 frames and
// the 7 ms peak decay multiplies by about 0.997 per frame.
void derive_timing(HarmonicTremoloState& s) {
  const double rate = static_cast<double>(s.rate);
  s.resync_frames = static_cast<std::uint64_t>(std::max(0.0, std::round(0.008 * rate)));
  s.peak_decay = static_cast<double>(static_cast<float>(std::exp(-1000.0 / (7.0 * rate))));
  s.slow_coef = k_of(29.0, rate);
}

}  // namespace

// Replaces the division index with its length in beats, so index 4 becomes 0.5 and index 0 becomes
// 0, which means free running. The result is what the update call expects; raw values would be
// misread as beats.
std::array<double, kHarmonicTremoloValues> harmonic_tremolo_values(std::span<const double> values) {
  if (values.size() < kHarmonicTremoloValues) base::panic("harmonic tremolo with too few values");
  std::array<double, kHarmonicTremoloValues> out{};
  std::copy_n(values.begin(), kHarmonicTremoloValues, out.begin());
  const double index = std::trunc(out[kBeats]);
  // The negated range test also rejects NaN before the cast to an integer.
  if (!(index >= 0.0 && index <= 7.0)) base::panic("harmonic tremolo division above 7");
  out[kBeats] = timing_division(static_cast<std::size_t>(index)).beats;
  return out;
}

HarmonicTremoloState new_harmonic_tremolo(const std::array<double, kHarmonicTremoloValues>& values,
                                          float sample_rate) {
  HarmonicTremoloState s;
  s.rate = sample_rate;
  // NaN equals nothing, so the first update sees each value as changed and fills in the derived
  // fields.
  s.params.fill(std::numeric_limits<double>::quiet_NaN());
  derive_timing(s);
  update_harmonic_tremolo(s, values);
  return s;
}

void update_harmonic_tremolo(HarmonicTremoloState& s, const std::array<double, kHarmonicTremoloValues>& v) {
  // A reference to the stored settings, so they may be overwritten only after the last comparison.
  const auto& p = s.params;
  bool same = true;
  for (std::size_t i = 0; i < kHarmonicTremoloValues; ++i) same = same && p[i] == v[i];
  if (same) return;
  const double rate = static_cast<double>(s.rate);
  if (changed(p[kLamp], v[kLamp])) {
    // Zero lag selects coefficients of 1, which the frame call recognises as no smoothing.
    // Otherwise the fall is 2.35 times slower than the rise: 20 ms up means 47 ms down.
    if (v[kLamp] == 0.0) {
      s.lamp_rise = 1.0;
      s.lamp_fall = 1.0;
    } else {
      const auto k = time_constant_coefficients<2>({v[kLamp], 2.35 * v[kLamp]}, rate);
      s.lamp_rise = static_cast<double>(k[0]);
      s.lamp_fall = static_cast<double>(k[1]);
    }
  }
  if (changed(p[kCrossover], v[kCrossover])) {
    const double t = std::tan(std::numbers::pi * v[kCrossover] / rate);
    s.law.crossover_coefficient = static_cast<float>(t / (1.0 + t));
  }
  // Trim and overall gain add in decibels, so a change to one of the three rebuilds both band
  // gains: -3 dB of trim with 6 dB of gain gives 3 dB, a factor of about 1.41.
  if (changed(p[kLowTrim], v[kLowTrim]) || changed(p[kHighTrim], v[kHighTrim]) || changed(p[kGain], v[kGain])) {
    s.law.low_gain = static_cast<float>(std::pow(10.0, (v[kLowTrim] + v[kGain]) / 20.0));
    s.law.high_gain = static_cast<float>(std::pow(10.0, (v[kGain] + v[kHighTrim]) / 20.0));
  }
  if (changed(p[kPickFloor], v[kPickFloor])) s.pick_floor = std::pow(10.0, v[kPickFloor] / 20.0);
  if (changed(p[kPickRecovery], v[kPickRecovery])) {
    s.pick_release = static_cast<double>(static_cast<float>(std::exp(-1000.0 / (v[kPickRecovery] * rate))));
  }
  s.law.low_depth = static_cast<float>(v[kLowDepth]);
  s.law.high_depth = static_cast<float>(v[kHighDepth]);
  s.law.mix = static_cast<float>(v[kMix]);
  s.params = v;
}

void reset_harmonic_tremolo(HarmonicTremoloState& s) {
  s.started = false;
  s.phase = 0.0;
  s.lfo = {};
  s.resync_offsets = {};
  s.resync_left = 0;
  s.smoothed = {};
  s.peak = 0.0;
  s.slow = 0.0;
  s.protect = 0.0;
  s.channels = {};
  derive_timing(s);
}

// Holds for one frame: the next process call consumes the flag, so a synced caller has to supply
// the position again for each frame.
void set_harmonic_tremolo_position(HarmonicTremoloState& s, double position_beats) {
  s.position_valid = true;
  s.position_beats = position_beats;
}

std::pair<float, float> process_harmonic_tremolo_frame(HarmonicTremoloState& s, float left, float right,
                                                       double tempo_bpm) {
  const bool position_valid = s.position_valid;
  s.position_valid = false;
  const double beats = s.params[kBeats];
  const double tempo = std::max(tempo_bpm, 20.0);
  // Cycles per frame: half a beat at 120 BPM is 4 Hz divided by the sample rate. In sync the tempo
  // is held between 20 and 480 BPM.
  const double step =
      (beats > 0.0 ? std::min(tempo, 480.0) / (60.0 * beats) : s.params[kRate]) / static_cast<double>(s.rate);

  double base = s.phase;
  bool resync = false;
  if (beats > 0.0 && position_valid) {
    double wrapped = std::fmod(s.position_beats, beats);
    // Positions before the song start are negative and so is their fmod: -0.25 in a one-beat cycle
    // becomes 0.75.
    if (wrapped < 0.0) wrapped += beats;
    const double target = wrapped / beats;
    // Measures the distance the short way round the cycle: target 0.01 against phase 0.99 counts
    // as 0.02, not 0.98. Ordinary wrapping therefore does not look like a jump, and the tolerance
    // absorbs rounding.
    resync = s.started && std::fabs(frac(target - s.phase + 0.5) - 0.5) > 1e-7;
    base = target;
  }
  s.phase = frac(base + step);

  TremoloShapeSettings shape;
  shape.skew = s.params[kWidth];
  shape.squareness = s.params[kShape];
  const double band = s.params[kBandPhase] / 360.0;
  const double stereo = s.params[kStereoPhase] / 360.0;
  std::array<double, 4> values = {};
  // The order is left low, left high, right low, right high; the channel loop near the end depends
  // on it.
  const std::array<double, 4> offsets = {0.0, band, stereo, band + stereo};
  for (std::size_t i = 0; i < 4; ++i) {
    shape.phase_offset = offsets[i];
    values[i] = harmonic_tremolo_shape(shape, base);
  }
  if (resync) {
    // The offset is what separates the last output from the new curve, so the first blended frame
    // repeats the old values and the jump is not heard as a step.
    for (std::size_t i = 0; i < 4; ++i) s.resync_offsets[i] = s.lfo[i] - values[i];
    s.resync_left = s.resync_frames;
  }
  if (s.resync_left > 0) {
    double f = static_cast<double>(s.resync_left) / static_cast<double>(s.resync_frames);
    // Smoothstep from 1 down to 0, flat at both ends. A resync length of zero frames never gets
    // here, so the division has a non-zero divisor.
    f = (3.0 - 2.0 * f) * f * f;
    for (std::size_t i = 0; i < 4; ++i) values[i] = std::clamp(values[i] + s.resync_offsets[i] * f, -1.0, 1.0);
    s.resync_left -= 1;
  }
  s.lfo = values;

  const bool lamp = !(s.lamp_rise == 1.0 && s.lamp_fall == 1.0);
  for (std::size_t i = 0; i < 4; ++i) {
    // The first frame copies the values, since there is no earlier state to smooth from.
    if (lamp && s.started) {
      const double k = values[i] >= s.smoothed[i] ? s.lamp_rise : s.lamp_fall;
      s.smoothed[i] += (values[i] - s.smoothed[i]) * k;
    } else {
      s.smoothed[i] = values[i];
    }
  }
  s.started = true;

  const double level = std::max(std::fabs(static_cast<double>(left)), std::fabs(static_cast<double>(right)));
  s.peak = tiny_to_zero(std::max(s.peak * s.peak_decay, level));
  s.slow = tiny_to_zero(s.slow + (s.peak - s.slow) * s.slow_coef);
  // Detects attacks as the peak rising above 1.28 times its slow average plus the floor. With peak
  // 0.5, average 0.25 and floor 0.05 the excess is 0.13 and t about 0.47; a steady level gives 0.
  // The floor in the divisor avoids dividing by zero in silence.
  const double t =
      std::min(1.0, std::max(0.0, s.peak - 1.28 * s.slow - s.pick_floor) * 2.0 / (s.peak + s.pick_floor));
  // Rises at once with an attack and then decays by the recovery factor, so the depth returns
  // gradually.
  s.protect = tiny_to_zero(std::max(s.protect * s.pick_release, t));
  const double depth_scale = 1.0 - s.params[kProtection] * s.protect;

  for (std::size_t c = 0; c < 2; ++c) {
    s.channels[c].low_lfo = static_cast<float>(s.smoothed[2 * c]);
    s.channels[c].high_lfo = static_cast<float>(s.smoothed[2 * c + 1]);
  }
  const auto scale = static_cast<float>(depth_scale);
  return {apply_harmonic_tremolo_channel(s.channels, 0, s.law, left, scale),
          apply_harmonic_tremolo_channel(s.channels, 1, s.law, right, scale)};
}

}  // namespace velloran::fx
