/*
 * Splits a stereo signal into three bands, drives each through its own waveshaper at a higher
 * sample rate and sums them again. An update sanitises the settings and recomputes only what
 * changed, while smoothers glide the curve and monitor choices. Each frame measures transients per
 * band to reduce the drive on attacks, and the shaped lanes then meet a dry copy delayed to match
 * the oversampling. Both channels of a band share one detector and one set of curve weights but
 * keep separate mix states.
 */
#include "fx-core/distortion/harmonic_drive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {
namespace {

constexpr double kWeightMs = 4.0;
constexpr std::size_t kBandValues = 5;

// Indexes into the 21 values.
constexpr std::size_t kLowCrossover = 0;
constexpr std::size_t kHighCrossover = 1;
constexpr std::size_t kMix = 2;
constexpr std::size_t kGainDb = 3;
constexpr std::size_t kCompensation = 4;
constexpr std::size_t kMonitor = 5;
// Six shared values come first, then five per band: drive in dB, curve, drive mix, level in dB and
// transient protection. The level of band 2 is therefore at 6 + 10 + 3 = 19.
constexpr std::size_t band_value(std::size_t band, std::size_t i) { return 6 + kBandValues * band + i; }

struct Range {
  double lo, hi, fallback;
};
// In key order: each value is held to its range, a non-finite one takes
// the default.
constexpr std::array<Range, kHarmonicDriveValues> kRanges = {{
    {30, 18000, 180}, {80, 20000, 2800}, {0, 1, 1}, {-18, 18, 0}, {0, 1, 0.55}, {0, 4, 0},
    {0, 36, 3}, {0, 2, 0}, {0, 1, 0.22}, {-18, 18, 0}, {0, 1, 0.3},
    {0, 36, 8}, {0, 2, 1}, {0, 1, 0.45}, {-18, 18, 0}, {0, 1, 0.4},
    {0, 36, 4}, {0, 2, 2}, {0, 1, 0.2}, {-18, 18, 0}, {0, 1, 0.2},
}};

// Only non-finite input takes the fallback; a finite one goes to the nearest limit. A low
// crossover of 10 becomes 30, while NaN becomes 180. The caller must have checked the length of
// the span.
std::array<double, kHarmonicDriveValues> sanitized(std::span<const double> values) {
  std::array<double, kHarmonicDriveValues> v{};
  for (std::size_t i = 0; i < kHarmonicDriveValues; ++i) {
    v[i] = std::isfinite(values[i]) ? std::clamp(values[i], kRanges[i].lo, kRanges[i].hi) : kRanges[i].fallback;
  }
  return v;
}

// The whole part of a choice, held to its count (NaN reads as 0).
std::size_t choice_of(double value, std::size_t count) {
  if (!(value >= 0.0)) return 0;
  // With a count of 3, both 2.9 and 7 give index 2. Limiting before the cast keeps huge values and
  // infinity convertible.
  return static_cast<std::size_t>(std::min(std::trunc(value), static_cast<double>(count - 1)));
}

template <std::size_t N>
void set_one_hot(std::array<ParameterSmoother, N>& weights, std::size_t index) {
  // Only targets move here; the weights glide there as they are stepped, so the choice crossfades.
  for (std::size_t i = 0; i < N; ++i) weights[i].target = i == index ? 1.0 : 0.0;
}

template <std::size_t N>
void snap(std::array<ParameterSmoother, N>& weights) {
  for (ParameterSmoother& w : weights) w.current = w.target;
}

float db_to_gain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

float soft_curve(float u) { return u / std::sqrt(u * u + 1.0f); }

// The clamp sits where the cubic's slope reaches zero, so the output levels off smoothly at plus
// or minus 2/3.
float cubic_curve(float u) {
  const float c = std::clamp(u, -1.0f, 1.0f);
  return c - c * c * c / 3.0f;
}

float shifted_soft(float u) {
  const float v = u + 0.42f;
  return v / std::sqrt(v * v + 1.0f);
}

// The shifted curve gives about 0.387 for silence. Subtracting that makes zero input give zero
// output.
const float kAsymmetricOffset = shifted_soft(0.0f);

float asymmetric_curve(float u) { return (shifted_soft(u) - kAsymmetricOffset) * kAsymmetricScale; }

// Once a switch has settled, one weight is exactly 1 and the others 0, so a single curve is
// evaluated. All three run only during a crossfade.
float shaped(float u, const std::array<float, kDriveCurves>& w) {
  if (w[0] == 1.0f && w[1] == 0.0f && w[2] == 0.0f) return soft_curve(u);
  if (w[1] == 1.0f && w[0] == 0.0f && w[2] == 0.0f) return cubic_curve(u);
  if (w[2] == 1.0f && w[0] == 0.0f && w[1] == 0.0f) return asymmetric_curve(u);
  return w[0] * soft_curve(u) + w[1] * cubic_curve(u) + w[2] * asymmetric_curve(u);
}

HarmonicDriveBand new_band(float rate) {
  HarmonicDriveBand band;
  const double r = static_cast<double>(rate);
  // The two envelopes have time constants of 0.6 ms and 24 ms. A sudden attack lifts the fast one
  // well above the slow one, and that gap is the transient measure.
  band.fast_coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.0006 * r)));
  band.slow_coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.024 * r)));
  const auto dc = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 5.0 / r));
  for (DriveBand& law : band.mix_law) law.dc_coefficient = dc;
  for (ParameterSmoother& w : band.curve_weights) w = new_one_pole_smoother(0.0, kWeightMs, r);
  return band;
}

// The band's five values and the shared compensation.
void update_band(HarmonicDriveBand& band, const double* v, double compensation, const double* last) {
  // Indexes here are relative to the band, and last must still hold the previously applied values.
  const auto changed = [&](std::size_t i) { return !(v[i] == last[i]); };
  if (changed(1)) {
    band.curve = choice_of(v[1], kDriveCurves);
    set_one_hot(band.curve_weights, band.curve);
  }
  if (changed(0)) {
    band.drive_db = static_cast<float>(v[0]);
    band.drive_gain = db_to_gain(v[0]);
  }
  // Compensation takes back a share of the drive in dB. A drive of 8 dB with 0.55 compensation
  // gives -4.4 dB, a gain of about 0.60.
  const float compensation_gain = db_to_gain(-v[0] * compensation);
  const float level_gain = db_to_gain(v[3]);
  for (DriveBand& law : band.mix_law) {
    law.compensation = compensation_gain;
    law.level = level_gain;
  }
  band.drive_mix = static_cast<float>(v[2]);
  band.transient_protection = static_cast<float>(v[4]);
}

// Drops the delayed audio, detector levels and DC state, and finishes any curve crossfade at once.
// Gains and coefficients stay.
void clear_band(HarmonicDriveBand& band) {
  for (auto& pair : band.dry) pair = {0.0f, 0.0f};
  band.transient.fill(0.0f);
  for (DriveBand& law : band.mix_law) law.dc_state = 0;
  band.fast = 0;
  band.slow = 0;
  snap(band.curve_weights);
}

}  // namespace

float drive_curve(std::size_t curve, float u) {
  switch (curve) {
    case 0:
      return soft_curve(u);
    case 1:
      return cubic_curve(u);
    case 2:
      return asymmetric_curve(u);
    default:
      // Unlike the choice in the settings, which is clamped, a bad index here is a caller's error.
      base::panic("harmonic drive curve index out of range");
  }
}

HarmonicDrive new_harmonic_drive(std::span<const double> values, float sample_rate) {
  if (values.size() != kHarmonicDriveValues) base::panic("harmonic drive given the wrong number of values");
  HarmonicDrive d;
  d.rate = sample_rate;
  d.coefficients = new_oversampling_coefficients();
  for (HarmonicDriveBand& band : d.bands) band = new_band(sample_rate);
  for (ParameterSmoother& w : d.monitor_weights) w = new_one_pole_smoother(0.0, kWeightMs, sample_rate);
  // The splitters need a valid pair before the first update, which then corrects it if the
  // sanitised values give a different one.
  d.crossover = clamp_crossover_pair(sample_rate, values[kLowCrossover], values[kHighCrossover]);
  for (ThreeBandSplitter& s : d.splitters) s = new_three_band_splitter(d.crossover, sample_rate);
  d.applied.fill(std::numeric_limits<double>::quiet_NaN());
  d.given.fill(std::numeric_limits<double>::quiet_NaN());
  // Needs the rate, splitters and smoothers above to be in place, and sets the targets that the
  // snaps below jump to.
  update_harmonic_drive(d, values);
  // A new processor starts at its settings rather than gliding to them.
  snap(d.monitor_weights);
  for (HarmonicDriveBand& band : d.bands) snap(band.curve_weights);
  return d;
}

void update_harmonic_drive(HarmonicDrive& d, std::span<const double> given) {
  if (given.size() != kHarmonicDriveValues) base::panic("harmonic drive given the wrong number of values");
  // The runtime refreshes every frame; unchanged values need no sanitising.
  if (std::equal(given.begin(), given.end(), d.given.begin())) return;
  std::copy(given.begin(), given.end(), d.given.begin());
  const std::array<double, kHarmonicDriveValues> values = sanitized(given);
  // NaN never compares equal, so the first update derives everything.
  const auto changed = [&](std::size_t i) { return !(values[i] == d.applied[i]); };
  bool any = false;
  for (std::size_t i = 0; i < kHarmonicDriveValues && !any; ++i) any = changed(i);
  if (!any) return;

  if (changed(kLowCrossover) || changed(kHighCrossover)) {
    const CrossoverPair pair = clamp_crossover_pair(d.rate, values[kLowCrossover], values[kHighCrossover]);
    // Different requests can clamp to the same pair, and the splitters are then left alone.
    if (pair.low_hz != d.crossover.low_hz || pair.high_hz != d.crossover.high_hz) {
      d.crossover = pair;
      for (ThreeBandSplitter& s : d.splitters) set_three_band_splitter(s, pair);
    }
  }
  d.mix = static_cast<float>(values[kMix]);
  if (changed(kGainDb)) d.output_gain = db_to_gain(values[kGainDb]);
  if (changed(kMonitor)) set_one_hot(d.monitor_weights, choice_of(values[kMonitor], kDriveMonitors));
  for (std::size_t b = 0; b < kDriveBands; ++b) {
    // Compensation is shared, so changing it refreshes all bands.
    bool band_changed = changed(kCompensation);
    for (std::size_t i = 0; i < kBandValues; ++i) band_changed = band_changed || changed(band_value(b, i));
    if (band_changed) {
      update_band(d.bands[b], values.data() + band_value(b, 0), values[kCompensation],
                  d.applied.data() + band_value(b, 0));
    }
  }
  // Must come last, because the tests above and in the band update compare against the old values.
  std::copy(values.begin(), values.end(), d.applied.begin());
}

std::pair<float, float> process_harmonic_drive(HarmonicDrive& d, float left, float right) {
  const ThreeBands l = split_three_bands(d.splitters[0], left);
  const ThreeBands r = split_three_bands(d.splitters[1], right);
  const std::array<std::array<float, 2>, kDriveBands> in = {{
      {static_cast<float>(l.low), static_cast<float>(r.low)},
      {static_cast<float>(l.mid), static_cast<float>(r.mid)},
      {static_cast<float>(l.high), static_cast<float>(r.high)},
  }};

  std::array<float, kDriveMonitors> m{};
  // Weight 0 is the full mix, 1 is only what the drive changes, and 2 to 4 solo one band.
  for (std::size_t i = 0; i < kDriveMonitors; ++i) m[i] = step_smoother_snapping(d.monitor_weights[i]).first;

  const std::size_t index = d.ring_index;
  std::array<std::array<float, 2>, kDriveBands> dry{};
  std::array<float, kDriveBands> effective_mix{};
  std::array<std::array<float, kDriveCurves>, kDriveBands> weights{};
  std::array<float, kDriveBands> drive_gain{};
  for (std::size_t b = 0; b < kDriveBands; ++b) {
    HarmonicDriveBand& band = d.bands[b];
    // The louder channel drives the detector, so both sides get the same protection.
    const float a = std::max(std::abs(in[b][0]), std::abs(in[b][1]));
    band.fast = flush_subnormal(band.fast + (a - band.fast) * band.fast_coefficient);
    band.slow = flush_subnormal(band.slow + (a - band.slow) * band.slow_coefficient);
    // The result runs from 0 to just under 1: fast 0.5 and slow 0.1 give 0.4 / 0.51, about 0.78.
    // The added 0.01 avoids dividing by zero in silence and plays down very quiet attacks.
    const float measure = std::max(band.fast - band.slow, 0.0f) / (band.fast + 0.01f);
    // The slot is read before it is overwritten, so both the measure and the dry signal come out
    // one ring length late, in step with the oversampled audio.
    const float t = band.transient[index];
    band.transient[index] = measure;
    // With a measure of 0.78 and protection of 0.5, the drive mix falls to 61 percent of its
    // setting.
    effective_mix[b] = (1.0f - t * band.transient_protection) * band.drive_mix;
    dry[b] = band.dry[index];
    band.dry[index] = in[b];
    for (std::size_t c = 0; c < kDriveCurves; ++c) weights[b][c] = step_smoother_snapping(band.curve_weights[c]).first;
    drive_gain[b] = band.drive_gain;
  }

  // Lanes hold left and right of low, mid and high in that order. The last two are padding, which
  // the shaping loop skips.
  const std::array<FloatLanes, 2> lanes_in{FloatLanes{in[0][0], in[0][1], in[1][0], in[1][1]},
                                           FloatLanes{in[2][0], in[2][1], 0.0f, 0.0f}};
  const std::array<FloatLanes, 2> y =
      run_oversampled_lanes(d.oversampled, d.coefficients, lanes_in, [&](std::array<std::array<FloatLanes, 2>, 4>& four) {
        for (auto& sample : four) {
          for (std::size_t lane = 0; lane < 2 * kDriveBands; ++lane) {
            // Lane 5 is the right channel of band 2, found in the second group at position 1.
            const std::size_t b = lane / 2;
            FloatLanes& group = sample[lane / kLanesPerGroup];
            group[lane % kLanesPerGroup] = shaped(group[lane % kLanesPerGroup] * drive_gain[b], weights[b]);
          }
        }
      });

  std::array<float, 2> out{0.0f, 0.0f};
  for (std::size_t b = 0; b < kDriveBands; ++b) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const std::size_t lane = 2 * b + ch;
      const float driven = y[lane / kLanesPerGroup][lane % kLanesPerGroup];
      DriveBand& law = d.bands[b].mix_law[ch];
      // The mix must be set before rendering, since the law carries it into the call.
      law.mix = effective_mix[b];
      const float change = render_drive_band(law, driven, dry[b][ch]);
      const float mixed = change * d.mix;
      // The rendered value is a difference from dry, so dry is added back except when monitoring
      // the change alone. With dry 0.5, change 0.2 and mix 0.5, the full output is 0.6 and the
      // change alone 0.1.
      out[ch] += (mixed + dry[b][ch]) * (m[2 + b] + m[0]) + m[1] * mixed;
    }
  }
  d.ring_index = (index + 1) % kHarmonicDriveLatency;
  return {out[0] * d.output_gain, out[1] * d.output_gain};
}

// Settings and the record of applied values survive, so no update is needed afterwards.
void reset_harmonic_drive(HarmonicDrive& d) {
  for (ThreeBandSplitter& s : d.splitters) clear_three_band_splitter(s);
  reset_oversampled_lanes(d.oversampled);
  for (HarmonicDriveBand& band : d.bands) clear_band(band);
  snap(d.monitor_weights);
  d.ring_index = 0;
}

}  // namespace velloran::fx
