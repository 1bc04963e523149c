/*
 * Keeps a delayed stereo signal under a ceiling with a gain that moves between the boundaries of
 * 128-frame blocks. A frame is trimmed, weighted by its place on the ramp and given to the
 * true-peak detector, whose peaks lower the minimum gains of up to three slots. At a block's end
 * the slot before it is settled into end gains through linking, hold and release. The frame
 * leaving the delay ring is then scaled between two settled slots. Eight slots are reused in a
 * circle, so k + 7 addresses block k - 1.
 */
#include "fx-core/loudness/true_peak_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

float safe(double value, float lo, float hi, float fallback) {
  return std::isfinite(value) ? std::clamp(static_cast<float>(value), lo, hi) : fallback;
}

float trim_gain(const LimiterSettings& s) { return std::pow(10.0f, s.input_trim_db / 20.0f); }
float ceiling_gain(const LimiterSettings& s) { return std::pow(10.0f, s.ceiling_dbtp / 20.0f) * kLimiterCeilingMargin; }

bool silent(const LimiterEntry& e) {
  return e.left == 0.0f && e.right == 0.0f && e.weighted_left == 0.0f && e.weighted_right == 0.0f;
}

void lower(float& slot, float required) {
  // NaN fails every ordered comparison, so a NaN slot has to be replaced explicitly or it would
  // stay.
  if (std::isnan(slot) || required < slot) slot = required;
}

// The end gain of one channel for the block just settled.
float settle_channel(const TruePeakLimiter& l, float previous, float linked, float program, std::uint64_t& hold) {
  const LimiterSettings& s = l.settings;
  // A drop is taken at once and restarts the hold, counted in blocks. At 48 kHz a block lasts
  // 2.667 ms, so a 10 ms hold becomes ceil(3.75) = 4 blocks.
  if (previous > linked) {
    hold = static_cast<std::uint64_t>(std::ceil(s.hold_ms / l.block_ms));
    return linked;
  }
  if (hold > 0) {
    --hold;
    return previous;
  }
  // Sustained reduction slows the recovery: with release_ms 75, program_release 0.35 and program
  // 0.5 the time constant is 75 x 1.7 = 127.5 ms.
  const float t = s.release_ms * (1.0f + 4.0f * s.program_release * program);
  if (linked - previous >= 1e-6f) return previous + (linked - previous) * (1.0f - std::exp(-l.block_ms / t));
  return linked;
}

void settle_block(TruePeakLimiter& l, std::uint64_t block) {
  LimiterBlockSlot& slot = l.slots[block % 8];
  const LimiterSettings& s = l.settings;
  // A stereo_link of 1 gives both channels the smaller gain; 0 leaves each its own.
  const float x = std::min(slot.minimum_left, slot.minimum_right);
  const float el = slot.minimum_left + (x - slot.minimum_left) * s.stereo_link;
  const float er = slot.minimum_right + (x - slot.minimum_right) * s.stereo_link;
  l.program_left += ((1.0f - el) - l.program_left) * l.block_coefficient;
  l.program_right += ((1.0f - er) - l.program_right) * l.block_coefficient;
  const float cl = l.last_end_left, cr = l.last_end_right;
  float nl = settle_channel(l, cl, el, l.program_left, l.hold_left);
  float nr = settle_channel(l, cr, er, l.program_right, l.hold_right);
  // When both channels were reduced, release_link pulls the faster rise back to the slower one.
  // Rises of 0.04 and 0.01 both become 0.01 at a link of 1.
  if (cl < 1.0f && cr < 1.0f) {
    const float dl = std::max(nl - cl, 0.0f), dr = std::max(nr - cr, 0.0f);
    const float m = std::min(dl, dr);
    nl -= (dl - m) * s.release_link;
    nr -= (dr - m) * s.release_link;
  }
  slot.end_left = nl;
  slot.end_right = nr;
  l.last_end_left = nl;
  l.last_end_right = nr;
}

}  // namespace

LimiterSettings safe_limiter_settings(std::span<const double> v) {
  if (v.size() != kLimiterValues) base::panic("true-peak limiter given the wrong number of values");
  LimiterSettings s;
  s.input_trim_db = safe(v[0], -24, 24, 0);
  s.ceiling_dbtp = safe(v[1], -24, 0, -1);
  s.release_ms = safe(v[2], 5, 1000, 75);
  s.hold_ms = safe(v[3], 0, 200, 0);
  s.program_release = safe(v[4], 0, 1, 0.35f);
  s.gain_contour = safe(v[5], 0, 1, 0.65f);
  s.stereo_link = safe(v[6], 0, 1, 1);
  s.release_link = safe(v[7], 0, 1, 1);
  return s;
}

TruePeakLimiter new_true_peak_limiter(std::span<const double> values, float sample_rate) {
  TruePeakLimiter l;
  l.detector = new_true_peak_reconstructor();
  l.rate = !std::isfinite(sample_rate) ? 48000.0f : sample_rate < 1.0f ? 1.0f : sample_rate;
  l.block_ms = 128000.0f / l.rate;
  l.block_coefficient = 1.0f - std::exp(-l.block_ms / 120.0f);
  l.trim_coefficient = 1.0f - std::exp(-1.0f / (0.006f * l.rate));
  l.settings = safe_limiter_settings(values);
  l.trim_target = trim_gain(l.settings);
  l.trim = l.trim_target;
  l.ceiling = ceiling_gain(l.settings);
  return l;
}

void update_true_peak_limiter(TruePeakLimiter& l, std::span<const double> values) {
  const LimiterSettings s = safe_limiter_settings(values);
  // A new trim is only a target that the frame loop glides to, while a new ceiling applies from
  // the next frame.
  if (s.input_trim_db != l.settings.input_trim_db) l.trim_target = trim_gain(s);
  if (s.ceiling_dbtp != l.settings.ceiling_dbtp) l.ceiling = ceiling_gain(s);
  l.settings = s;
}

std::pair<float, float> process_true_peak_limiter(TruePeakLimiter& l, float left, float right) {
  const std::uint64_t n = l.frame;
  const std::uint64_t k = n / kLimiterBlock;
  const std::uint64_t c = n % kLimiterBlock;
  // Peaks found in block k can already lower slot k + 1, so that slot must lose its old contents
  // before the block's first frame is measured.
  if (c == 0) l.slots[(k + 1) % 8] = {};

  if (std::abs(l.trim_target - l.trim) < 1e-7f) {
    l.trim = l.trim_target;
  } else {
    l.trim += (l.trim_target - l.trim) * l.trim_coefficient;
  }
  const float tl = left * l.trim, tr = right * l.trim;

  const float g = static_cast<float>(c) / 128.0f;
  const float g3 = g * g * g;
  // Blends a straight ramp with a smoother S-curve: at g = 0.25 a gain_contour of 0 gives 0.25 and
  // 1 gives about 0.104. The weight travels with the frame, so detection and output use the same
  // ramp.
  const float w = g + (6.0f * g3 * g * g - 15.0f * g3 * g + 10.0f * g3 - g) * l.settings.gain_contour;
  const LimiterEntry entry{tl, tr, tl * w, tr * w};

  const TruePeakBound peak =
      push_true_peak_frame(l.detector, {entry.left, entry.right, entry.weighted_left, entry.weighted_right},
                           kLimiterBlock - c, l.ceiling);
  // The peak adds the magnitudes of the parts under different slots, so scaling every part by this
  // gain or less keeps their sum within the ceiling. A peak of 1.2 under a ceiling of 0.9 needs
  // 0.75.
  const float need_left = peak.peak_left > l.ceiling ? l.ceiling / peak.peak_left : 1.0f;
  const float need_right = peak.peak_right > l.ceiling ? l.ceiling / peak.peak_right : 1.0f;
  const auto cover = [&](std::uint64_t block) {
    LimiterBlockSlot& slot = l.slots[block % 8];
    lower(slot.minimum_left, need_left);
    lower(slot.minimum_right, need_right);
  };
  if (peak.uses_previous) cover(k + 7);
  if (peak.uses_current) cover(k);
  if (peak.uses_next) cover(k + 1);

  // Slot k - 1 can be lowered until the last frame of block k, so it is settled only after that
  // frame's cover calls. The first block has no predecessor to settle.
  if (c == kLimiterBlock - 1 && n > kLimiterBlock - 1) settle_block(l, k + 7);

  const std::size_t at = n % kLimiterLookahead;
  const LimiterEntry out = l.ring[at];
  l.nonsilent = l.nonsilent + (silent(entry) ? 0 : 1) - (silent(out) ? 0 : 1);
  l.ring[at] = entry;
  l.weights[at] = w;
  l.frame = n + 1;

  if (n < kLimiterLookahead) return {0.0f, 0.0f};
  // Slots k - 3 and k - 2 are the newest neighbouring pair already settled while block k runs.
  const LimiterBlockSlot& from = l.slots[(k + 5) % 8];
  const LimiterBlockSlot& to = l.slots[(k + 6) % 8];
  const auto channel = [](float x, float xw, float a, float b) { return a == b ? x * a : x * a + xw * (b - a); };
  return {channel(out.left, out.weighted_left, from.end_left, to.end_left),
          channel(out.right, out.weighted_right, from.end_right, to.end_right)};
}

void reset_true_peak_limiter(TruePeakLimiter& l) {
  l.detector = new_true_peak_reconstructor();
  l.ring.fill({});
  l.weights.fill(0.0f);
  l.nonsilent = 0;
  l.slots.fill({});
  l.frame = 0;
  l.hold_left = l.hold_right = 0;
  l.program_left = l.program_right = 0;
  l.last_end_left = l.last_end_right = 1;
  l.trim = l.trim_target;
}

}  // namespace velloran::fx
