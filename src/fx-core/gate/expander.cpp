/*
 * Turns stereo frames down by a gain worked out from a filtered copy of the input, the key. An
 * update keeps the new parameter values in the state and recomputes the coefficients whose value
 * moved. Per frame the undelayed key drives three gain states, while audio and key go together
 * through the look-ahead line, so the gain can act before the sound that caused it comes out.
 * Filters, detectors, gains and the line carry over between frames until a reset.
 */
#include "fx-core/gate/expander.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "fx-core/dynamics/sidechain_detector.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t {
  kThreshold = 0,
  kRatio = 1,
  kKnee = 2,
  kRange = 3,
  kHysteresis = 4,
  kAttack = 5,
  kHold = 6,
  kRelease = 7,
  kPeakRelease = 8,
  kBlend = 9,
  kDetector = 10,
  kLowCut = 11,
  kHighCut = 12,
  kLink = 13,
  kListen = 14,
  kMix = 15,
};

// One-pole step 1 - exp(-1000 / (ms * rate)); 10 ms at 48000 gives about 0.00208. Zero ms is given
// 1 directly, which reaches the target in one frame.
double k_of(double ms, double rate) { return ms == 0.0 ? 1.0 : -std::expm1(-1000.0 / (ms * rate)); }

std::uint64_t nearest_frames(double v) {
  const double r = std::round(v);
  // Written negated so that NaN also yields 0; the next bound sits below 2^64, which keeps the
  // cast defined.
  if (!(r > 0.0)) return 0;
  if (r >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

std::uint64_t nonzero_values(const LookaheadRecord& r) {
  return static_cast<std::uint64_t>(std::count_if(r.begin(), r.end(), [](float v) { return v != 0.0f; }));
}

void derive(ExpanderState& s, std::span<const double> v, bool all) {
  const auto& p = s.params;
  // Compares with the values stored by the last call, so s.params must be overwritten last, after
  // the tests. NaN never equals itself and counts as moved.
  const auto moved = [&](std::size_t i) { return all || !(p[i] == v[i]); };
  const double rate = s.sample_rate;
  if (moved(kAttack)) s.law.attack_coef = k_of(v[kAttack], rate);
  if (moved(kRelease)) s.law.release_coef = k_of(v[kRelease], rate);
  if (moved(kHold)) {
    // The look-ahead is added to the hold because the audio leaves that much later than the key:
    // 10 ms at 48000 with 240 frames of look-ahead gives 480 + 240 = 720.
    s.law.hold_frames = base::saturating_add(nearest_frames(0.001 * v[kHold] * rate), s.lookahead.frames);
  }
  if (moved(kPeakRelease)) s.peak_decay = 1.0 - k_of(v[kPeakRelease], rate);
  if (moved(kDetector)) s.rms_coef = k_of(v[kDetector], rate);
  s.law.threshold_db = v[kThreshold];
  s.law.hysteresis_db = v[kHysteresis];
  s.law.ratio = v[kRatio];
  s.law.knee_db = v[kKnee];
  s.law.range_db = v[kRange];
  std::copy_n(v.begin(), kExpanderValues, s.params.begin());
}

}  // namespace

LookaheadLine new_lookahead_line(ExpanderLookahead mode) {
  LookaheadLine line;
  line.frames = expander_lookahead_frames(mode);
  line.buffer.assign(line.frames, LookaheadRecord{});
  return line;
}

LookaheadRecord delay_lookahead_record(LookaheadLine& line, const LookaheadRecord& record) {
  // An empty line passes the record straight through; the modulo below would otherwise divide by
  // zero.
  if (line.frames == 0) return record;
  LookaheadRecord& slot = line.buffer[line.write_index];
  const LookaheadRecord out = slot;
  // Keeps the count of nonzero values in the buffer without a rescan; adding before subtracting
  // keeps the unsigned sum from dipping below zero.
  line.nonzero_count = line.nonzero_count + nonzero_values(record) - nonzero_values(out);
  slot = record;
  line.write_index = (line.write_index + 1) % line.frames;
  return out;
}

ExpanderState new_expander(ExpanderLookahead mode, std::span<const double> values, float sample_rate) {
  if (values.size() < kExpanderValues) base::panic("expander with too few values");
  ExpanderState s;
  s.sample_rate = static_cast<double>(sample_rate);
  s.lookahead = new_lookahead_line(mode);
  s.sidechain = new_tone_filter_pair(s.sample_rate);
  set_tone_filter_pair(s.sidechain, false, values[kLowCut], values[kHighCut]);
  s.listen = new_one_pole_smoother(values[kListen], 4.0, s.sample_rate);
  derive(s, values, true);
  return s;
}

void update_expander(ExpanderState& s, std::span<const double> v) {
  if (v.size() < kExpanderValues) base::panic("expander with too few values");
  bool same = true;
  for (std::size_t i = 0; i < kExpanderValues; ++i) same = same && s.params[i] == v[i];
  if (same) return;
  // Must run before derive, which overwrites the old cutoffs compared here.
  if (!(s.params[kLowCut] == v[kLowCut]) || !(s.params[kHighCut] == v[kHighCut])) {
    set_tone_filter_pair(s.sidechain, true, v[kLowCut], v[kHighCut]);
  }
  if (std::isfinite(v[kListen])) s.listen.target = v[kListen];
  derive(s, v, false);
}

void reset_expander(ExpanderState& s) {
  s.gains = {};
  s.peak_left = s.ms_left = s.peak_right = s.ms_right = 0.0;
  snap_tone_filter_pair(s.sidechain);
  std::fill(s.lookahead.buffer.begin(), s.lookahead.buffer.end(), LookaheadRecord{});
  s.lookahead.write_index = 0;
  s.lookahead.nonzero_count = 0;
  s.listen.current = s.listen.target;
}

std::pair<float, float> process_expander_frame(ExpanderState& s, float left, float right) {
  const auto [sl, sr] =
      run_tone_filter_pair(s.sidechain, {static_cast<double>(left), static_cast<double>(right)});
  const double blend = s.params[kBlend];
  const auto detect = [&](double x, double& peak, double& ms) {
    peak = std::max(std::fabs(x), peak * s.peak_decay);
    ms = ms + (x * x - ms) * s.rms_coef;
    if (peak < 1e-12) peak = 0.0;
    if (ms < 1e-24) ms = 0.0;
    const double level = blend == 0.0 ? peak : peak + (std::sqrt(ms) - peak) * blend;
    return 20.0 * std::log10(std::max(level, 1e-12));
  };
  const double left_db = detect(sl, s.peak_left, s.ms_left);
  const double right_db = detect(sr, s.peak_right, s.ms_right);
  update_expander_gain(s.gains[0], s.law, left_db);
  update_expander_gain(s.gains[1], s.law, right_db);
  update_expander_gain(s.gains[2], s.law, std::max(left_db, right_db));

  const LookaheadRecord delayed = delay_lookahead_record(
      s.lookahead, {left, right, static_cast<float>(sl), static_cast<float>(sr)});
  const double w = step_smoother(std::span<ParameterSmoother>(&s.listen, 1), 0);
  const double mix = s.params[kMix];
  // These exits come after the detector, gain, delay and smoother steps, so the state advances the
  // same whichever path returns.
  if (w == 1.0) return {delayed[2], delayed[3]};
  if (w == 0.0 && mix == 0.0) return {delayed[0], delayed[1]};
  const double unlink = 1.0 - s.params[kLink];
  std::array<float, 2> out{};
  for (std::size_t c = 0; c < 2; ++c) {
    // Link 1 uses the shared reduction, link 0 the channel's own; with 6 dB shared, 12 dB own and
    // link 0.5 it is 9 dB, a gain of about 0.355.
    const double reduction = s.gains[2].reduction_db + (s.gains[c].reduction_db - s.gains[2].reduction_db) * unlink;
    const double gain = std::pow(10.0, -reduction / 20.0);
    const double d = static_cast<double>(delayed[c]);
    const double y = d * ((gain - 1.0) * mix + 1.0);
    out[c] = static_cast<float>(y + (static_cast<double>(delayed[2 + c]) - y) * w);
  }
  return {out[0], out[1]};
}

}  // namespace velloran::fx
