/*
 * Binds flat lists of values to four stereo effects: an image processor worked out here in full,
 * and chorus, phaser and soft clipper pairs that drive one engine per channel. Each is built once,
 * updated when values change and then run frame by frame. The image compares its settings field by
 * field and ramps some of them; the pairs compare values narrowed to float and leave their engines
 * alone when nothing changed. Values are read by position, so building and updating must agree on
 * the order.
 */
#include "fx-core/graph/modulation_bindings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;
// The first damping makes a second-order Butterworth high-pass by itself. The other two belong
// together: run in series, their sections form a fourth-order one.
constexpr std::array<double, 3> kBassDamping = {1.4142135623730951, 1.8477590650225735, 0.7653668647301795};
constexpr double kSmallestNormalF32 = 1.1754943508222875e-38;
constexpr double kLargestF32 = 3.4028234663852886e38;
// Indexed by value position, and used for missing or non-finite values. Together they leave the
// signal unchanged apart from rounding.
constexpr std::array<double, kStereoImageValues> kImageDefaults = {1, 0, 0, 0, 3500, 0, 0, 0};

double value_or(std::span<const double> values, std::size_t i) {
  const double fallback = kImageDefaults[i];
  if (i >= values.size() || !std::isfinite(values[i])) return fallback;
  return values[i];
}

double trimmed_db(double value, double lo, double hi) {
  // Near-zero decibels become exactly 0.0, so the gain derived from them is exactly 1.0 and the
  // equality tests in process_stereo_image can hold.
  if (std::fabs(value) < 1e-9) return 0.0;
  return std::clamp(value, lo, hi);
}

double flush_state(double s) { return std::fabs(s) < kSmallestNormalF32 ? 0.0 : s; }

struct SectionOut {
  double high;
  double band;
};

// One step of a state-variable filter: w1 is the band output, w2 the low output, and high is what
// remains of the input. Both are computed before either state is overwritten, as both need the old
// states.
SectionOut step_section(ImageSection& f, double x) {
  const double w3 = x - f.s2;
  const double w1 = f.a1 * f.s1 + f.a2 * w3;
  const double w2 = f.s2 + f.a2 * f.s1 + f.a3 * w3;
  f.s1 = flush_state(2.0 * w1 - f.s1);
  f.s2 = flush_state(2.0 * w2 - f.s2);
  return {x - f.k * w1 - w2, w1};
}

// Needs f.k to be set beforehand. With t = 1 and k = sqrt(2), a1 is 1 / 3.414 = 0.293, and a2 and
// a3 equal it.
void tune_section(ImageSection& f, double t) {
  f.a1 = 1.0 / (1.0 + t * (t + f.k));
  f.a2 = t * f.a1;
  f.a3 = t * f.a2;
}

// Leaves the current value alone, so a ramp redirected midway continues from where it stands.
template <typename T>
void start_ramp(LinearRamp<T>& ramp, T target, std::uint32_t steps) {
  ramp.target = target;
  ramp.steps_left = steps;
}

// Covers an equal share of the remaining distance, which gives a straight line: 0 to 1 in 4 steps
// yields 0.25, 0.5, 0.75, 1. The last step assigns the target itself, so later comparisons with
// 0.0 and 1.0 are exact.
double step_ramp(LinearRamp<double>& ramp) {
  if (ramp.steps_left == 1) {
    ramp.current = ramp.target;
  } else if (ramp.steps_left > 1) {
    ramp.current = ramp.current + (ramp.target - ramp.current) * (1.0 / ramp.steps_left);
  }
  if (ramp.steps_left > 0) ramp.steps_left -= 1;
  return ramp.current;
}

std::pair<double, double> step_ramp(LinearRamp<std::pair<double, double>>& ramp) {
  if (ramp.steps_left == 1) {
    ramp.current = ramp.target;
  } else if (ramp.steps_left > 1) {
    const double share = 1.0 / ramp.steps_left;
    ramp.current.first = ramp.current.first + (ramp.target.first - ramp.current.first) * share;
    ramp.current.second = ramp.current.second + (ramp.target.second - ramp.current.second) * share;
  }
  if (ramp.steps_left > 0) ramp.steps_left -= 1;
  return ramp.current;
}

template <typename T>
void land(LinearRamp<T>& ramp) {
  ramp.current = ramp.target;
  ramp.steps_left = 0;
}

void clear_states(ImageSection& f) {
  f.s1 = 0.0;
  f.s2 = 0.0;
}

void require(std::span<const double> values, std::size_t count, const char* what) {
  if (values.size() < count) base::panic(what);
}

ChorusSettings chorus_settings(std::span<const double> values, std::array<float, 7>& narrowed) {
  require(values, 7, "chorus binding given too few values");
  const float voices_f = static_cast<float>(values[0]);
  // NaN and negative counts become 0. Storing the truncated count means that going from 3.2 to 3.9
  // voices is not seen as a change.
  const float whole = voices_f > 0.0f ? std::trunc(voices_f) : 0.0f;
  narrowed[0] = whole;
  for (std::size_t i = 1; i < 7; ++i) narrowed[i] = static_cast<float>(values[i]);
  ChorusSettings s;
  // The limit is 2^64 as a float; converting a value that large to the integer type would be
  // undefined, so it saturates.
  s.voices = whole >= 1.8446744e19f ? UINT64_MAX : static_cast<std::uint64_t>(whole);
  s.rate = narrowed[1];
  s.depth = narrowed[2];
  s.spread = narrowed[3];
  s.mix = narrowed[4];
  s.base_delay_ms = narrowed[5];
  s.max_depth_ms = narrowed[6];
  return s;
}

// Compares bits, not values: an unchanged NaN counts as equal, while 0.0 and -0.0 differ.
template <std::size_t N>
bool same_floats(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!base::same_bits(a[i], b[i])) return false;
  }
  return true;
}

SoftClipperChannel clipper_channel(const std::array<float, 2>& applied, SoftClipperMode mode) {
  return {std::pow(10.0f, applied[0] / 20.0f), applied[1], mode};
}

}  // namespace

StereoImageSettings sanitize_stereo_image_settings(std::span<const double> values, double sample_rate) {
  StereoImageSettings s;
  s.width = std::clamp(value_or(values, 0), 0.0, 2.0);
  const double bass = value_or(values, 1);
  // Zero marks the bass stage as off. Anything from a millionth upwards is on and raised to at
  // least 0.25, so 0.1 becomes 0.25.
  s.bass_cutoff_hz = bass < 0.000001 ? 0.0 : std::clamp(bass, 0.25, 600.0);
  s.bass_slope = std::clamp(std::round(value_or(values, 2)), 0.0, 1.0);
  s.mid_trim_db = trimmed_db(value_or(values, 3), -24.0, 12.0);
  // The upper limit follows the rate: 3600 at 8000 Hz. The outer max keeps it from falling below
  // 500, since std::clamp needs ordered bounds.
  s.shelf_hz = std::clamp(value_or(values, 4), 500.0, std::max(500.0, std::min(0.45 * sample_rate, 12000.0)));
  s.shelf_db = trimmed_db(value_or(values, 5), -12.0, 12.0);
  // Mode 0 gives the weights (1, 0) for normal stereo, mode 1 gives (0, 0) for mid in both
  // channels, and mode 2 gives (0, 1) for side in both.
  const double mode = std::trunc(std::clamp(std::round(value_or(values, 6)), 0.0, 2.0));
  s.monitor_stereo = mode == 0.0 ? 1.0 : 0.0;
  s.monitor_side = mode == 2.0 ? 1.0 : 0.0;
  s.gain_db = trimmed_db(value_or(values, 7), -24.0, 12.0);
  return s;
}

StereoImage new_stereo_image(std::span<const double> values, float sample_rate) {
  double rate = static_cast<double>(sample_rate);
  rate = std::isfinite(rate) ? std::clamp(rate, 8000.0, 384000.0) : 48000.0;
  StereoImage image;
  image.sample_rate = static_cast<float>(rate);
  // The update below works out only what differs from these defaults, so the initial gains of
  // StereoImage have to match them.
  image.settings = sanitize_stereo_image_settings(kImageDefaults, rate);
  for (std::size_t i = 0; i < 3; ++i) image.bass[i].k = kBassDamping[i];
  image.shelf.k = kSqrt2;
  image.monitor.current = image.monitor.target = {1.0, 0.0};
  // Ramps last 8 ms, which is 384 steps at 48000 Hz.
  image.ramp_length = static_cast<std::uint32_t>(std::min(std::round(rate * 0.008), 4294967295.0));
  update_stereo_image(image, values);
  // Must follow the update: it lands the ramps just started, so a new image begins at its settings
  // instead of gliding there.
  reset_stereo_image(image);
  return image;
}

void reset_stereo_image(StereoImage& image) {
  for (ImageSection& section : image.bass) clear_states(section);
  clear_states(image.shelf);
  land(image.bass_amount);
  land(image.slope_amount);
  land(image.monitor);
}

void update_stereo_image(StereoImage& image, std::span<const double> values) {
  const double rate = static_cast<double>(image.sample_rate);
  const StereoImageSettings next = sanitize_stereo_image_settings(values, rate);
  StereoImageSettings& now = image.settings;
  if (next.width != now.width) image.width_single = std::clamp(static_cast<float>(next.width), 0.0f, 2.0f);
  if (next.bass_cutoff_hz != now.bass_cutoff_hz) {
    double target = 0.0;
    // Switching off keeps the old coefficients, so the filters go on working while their share
    // fades out. A move between two nonzero cutoffs retunes at once, without a ramp.
    if (next.bass_cutoff_hz > 0.0) {
      const double t = std::tan(next.bass_cutoff_hz * std::numbers::pi / rate);
      for (ImageSection& section : image.bass) tune_section(section, t);
      target = 1.0;
    }
    if (target != image.bass_amount.target) start_ramp(image.bass_amount, target, image.ramp_length);
  }
  if (next.shelf_hz != now.shelf_hz || next.shelf_db != now.shelf_db) {
    // This is the square root of the shelf gain: 12 dB gives 1.995, which processing squares to
    // 3.98.
    image.shelf_amplitude = std::pow(10.0, 0.025 * next.shelf_db);
    if (next.shelf_db == 0.0) {
      // A flat shelf is skipped during processing, so its states are cleared now; otherwise old
      // signal would sound when it returns.
      clear_states(image.shelf);
    } else {
      tune_section(image.shelf, std::sqrt(image.shelf_amplitude) * std::tan(next.shelf_hz * std::numbers::pi / rate));
    }
  }
  if (next.mid_trim_db != now.mid_trim_db) image.mid_gain = std::pow(10.0, 0.05 * next.mid_trim_db);
  if (next.gain_db != now.gain_db) image.output_gain = std::pow(10.0, 0.05 * next.gain_db);
  if (next.bass_slope != image.slope_amount.target) start_ramp(image.slope_amount, next.bass_slope, image.ramp_length);
  const std::pair<double, double> monitor{next.monitor_stereo, next.monitor_side};
  if (monitor != image.monitor.target) start_ramp(image.monitor, monitor, image.ramp_length);
  now = next;
}

std::pair<float, float> process_stereo_image(StereoImage& image, float left, float right) {
  const float l = std::isfinite(left) ? left : 0.0f;
  const float r = std::isfinite(right) ? right : 0.0f;
  const double bass_before = image.bass_amount.current;
  const double e = step_ramp(image.bass_amount);
  const double g = step_ramp(image.slope_amount);
  const auto [n, s] = step_ramp(image.monitor);
  // Runs on the one step where the bass share reaches zero. The filters stop there, and stale
  // states would be heard at the next fade-in.
  if (e == 0.0 && bass_before != 0.0) {
    for (ImageSection& section : image.bass) clear_states(section);
  }
  // Shortcut for when only the width has an effect. The slope is not tested because it matters
  // only while the bass share is nonzero. If the float sums overflow, control falls through to the
  // double path, which clamps.
  if (e == 0.0 && image.shelf_amplitude == 1.0 && image.mid_gain == 1.0 && s == 0.0 && n == 1.0 &&
      image.output_gain == 1.0) {
    const float mid = (l + r) * 0.5f;
    const float side = (l - r) * 0.5f * image.width_single;
    const float out_l = mid + side;
    const float out_r = mid - side;
    if (std::isfinite(out_l) && std::isfinite(out_r)) return {out_l, out_r};
  }
  double mid = (static_cast<double>(l) + static_cast<double>(r)) * 0.5;
  double side = (static_cast<double>(l) - static_cast<double>(r)) * 0.5;
  if (e != 0.0) {
    // All three sections run even when one slope has no weight, so their states are current when
    // the slope ramps. Then g blends the two slopes, and e blends the filtered side with the plain
    // one.
    const double h12 = step_section(image.bass[0], side).high;
    const double h2 = step_section(image.bass[1], side).high;
    const double h24 = step_section(image.bass[2], h2).high;
    side = e * (g * h24 + (1.0 - g) * h12) + (1.0 - e) * side;
  }
  mid = mid * image.mid_gain;
  if (image.shelf_amplitude != 1.0) {
    const double a = image.shelf_amplitude;
    const SectionOut shelf = step_section(image.shelf, side);
    // The input equals high + k * band + low, so this leaves low at gain 1 and raises band to a
    // and high to a * a.
    side = side + (a * a - 1.0) * shelf.high + (a - 1.0) * image.shelf.k * shelf.band;
  }
  side = side * image.settings.width;
  const double c = s * side + (1.0 - s) * mid;
  // Clamped before narrowing, because converting a double beyond the float range is undefined.
  const double out_l = std::clamp((c + n * side) * image.output_gain, -kLargestF32, kLargestF32);
  const double out_r = std::clamp((c - n * side) * image.output_gain, -kLargestF32, kLargestF32);
  return {static_cast<float>(out_l), static_cast<float>(out_r)};
}

ChorusPair new_chorus(std::size_t line_length, float sample_rate, std::span<const double> values) {
  ChorusPair pair;
  const ChorusSettings settings = chorus_settings(values, pair.applied);
  pair.left = new_chorus_engine(line_length, sample_rate, settings);
  pair.right = new_chorus_engine(line_length, sample_rate, settings);
  return pair;
}

void update_chorus(ChorusPair& pair, std::span<const double> values) {
  std::array<float, 7> narrowed{};
  const ChorusSettings settings = chorus_settings(values, narrowed);
  if (same_floats(narrowed, pair.applied)) return;
  update_chorus_engine(pair.left, settings);
  update_chorus_engine(pair.right, settings);
  pair.applied = narrowed;
}

std::pair<float, float> process_chorus_frame(ChorusPair& pair, float left, float right) {
  float l = left;
  float r = right;
  process_chorus_block(pair.left, std::span<float>(&l, 1));
  process_chorus_block(pair.right, std::span<float>(&r, 1));
  return {l, r};
}

void reset_chorus(ChorusPair& pair) {
  std::array<double, 7> stored{};
  for (std::size_t i = 0; i < 7; ++i) stored[i] = static_cast<double>(pair.applied[i]);
  std::array<float, 7> narrowed{};
  // Going from float to double and back is exact, so this recovers the settings last applied. The
  // engines then jump to them before being cleared.
  const ChorusSettings settings = chorus_settings(stored, narrowed);
  for (ChorusEngine* engine : {&pair.left, &pair.right}) {
    snap_chorus_engine(*engine, settings);
    clear_chorus_engine(*engine);
  }
}

PhaserPair new_phaser(std::uint32_t stages, float sample_rate, std::span<const double> values) {
  require(values, 4, "phaser binding given too few values");
  PhaserPair pair;
  pair.stages = stages;
  pair.left = new_phaser_channel(stages, sample_rate);
  pair.right = new_phaser_channel(stages, sample_rate);
  set_phaser_channel(pair.left, values[0], values[1], values[2], values[3]);
  set_phaser_channel(pair.right, values[0], values[1], values[2], values[3]);
  pair.rate_depth = {static_cast<float>(values[0]), static_cast<float>(values[1])};
  pair.feedback_mix = {static_cast<float>(values[2]), static_cast<float>(values[3])};
  return pair;
}

void update_phaser(PhaserPair& pair, std::span<const double> values) {
  require(values, 4, "phaser binding given too few values");
  const std::array<float, 2> rate_depth = {static_cast<float>(values[0]), static_cast<float>(values[1])};
  const std::array<float, 2> feedback_mix = {static_cast<float>(values[2]), static_cast<float>(values[3])};
  // The comparison uses floats while the channels receive the doubles, so a change too small to
  // alter a float is ignored.
  if (same_floats(rate_depth, pair.rate_depth) && same_floats(feedback_mix, pair.feedback_mix)) return;
  set_phaser_channel(pair.left, values[0], values[1], values[2], values[3]);
  set_phaser_channel(pair.right, values[0], values[1], values[2], values[3]);
  pair.rate_depth = rate_depth;
  pair.feedback_mix = feedback_mix;
}

std::pair<float, float> process_phaser_frame(PhaserPair& pair, float left, float right) {
  return {process_phaser_sample(pair.left, left), process_phaser_sample(pair.right, right)};
}

void reset_phaser(PhaserPair& pair) {
  reset_phaser_channel(pair.left);
  reset_phaser_channel(pair.right);
}

SoftClipperPair new_soft_clipper(SoftClipperMode mode, std::span<const double> values) {
  require(values, 2, "soft clipper binding given too few values");
  SoftClipperPair pair;
  pair.applied = {static_cast<float>(values[0]), static_cast<float>(values[1])};
  pair.left = clipper_channel(pair.applied, mode);
  pair.right = pair.left;
  return pair;
}

void update_soft_clipper(SoftClipperPair& pair, std::span<const double> values) {
  require(values, 2, "soft clipper binding given too few values");
  const std::array<float, 2> applied = {static_cast<float>(values[0]), static_cast<float>(values[1])};
  if (same_floats(applied, pair.applied)) return;
  pair.applied = applied;
  // The mode is not among the values, so it is carried over from the existing channel.
  pair.left = clipper_channel(applied, pair.left.mode);
  pair.right = pair.left;
}

std::pair<float, float> process_soft_clipper_frame(const SoftClipperPair& pair, float left, float right) {
  return {clip_sample(pair.left, left), clip_sample(pair.right, right)};
}

}  // namespace velloran::fx
