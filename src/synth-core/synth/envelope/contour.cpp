/*
 * Runs a contour of delay, attack, hold, decay, sustain and release, one sample per step. Each
 * counted stage gets a length in samples and a ramp from the current value to its target; stepping
 * counts elapsed samples and moves on when the length is reached. Control edits are sanitised, and
 * one that affects the current stage rebuilds its ramp from the current value. An optional memo
 * caches sanitised controls and curve steps; null means computing them each time. Stage, value and
 * elapsed count must be set before retiming, which reads all three.
 */
#include "synth-core/synth/envelope/contour.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {

namespace {

constexpr double kMaxStageLength = 4294967295.0;

// Infinities take the fallback too, not the nearest bound: an infinite attack time becomes 5 ms.
float sanitize(float value, float low, float high, float fallback) {
  if (!std::isfinite(value)) return fallback;
  return std::min(std::max(value, low), high);
}

bool is_counted(ContourStage stage) { return stage != ContourStage::Idle && stage != ContourStage::Sustain; }

bool same_plan(const ContourControls& a, const ContourControls& b) {
  return a.delay_ms == b.delay_ms && a.attack_ms == b.attack_ms && a.hold_ms == b.hold_ms &&
         a.decay_ms == b.decay_ms && a.sustain == b.sustain && a.release_ms == b.release_ms &&
         a.attack_curvature == b.attack_curvature && a.decay_curvature == b.decay_curvature &&
         a.release_curvature == b.release_curvature;
}

struct StageTiming {
  float ms;
  float curvature;
  double target;
};

// Delay and Hold aim at the current value, so their ramps are flat.
StageTiming stage_timing(const ContourState& s) {
  const ContourControls& c = s.controls;
  switch (s.stage) {
    case ContourStage::Delay: return {c.delay_ms, 0.0f, s.value};
    case ContourStage::Attack: return {c.attack_ms, c.attack_curvature, 1.0};
    case ContourStage::Hold: return {c.hold_ms, 0.0f, s.value};
    case ContourStage::Decay: return {c.decay_ms, c.decay_curvature, c.sustain};
    case ContourStage::Release: return {c.release_ms, c.release_curvature, 0.0};
    case ContourStage::Idle:
    case ContourStage::Sustain: break;
  }
  base::panic("contour stage without timing");
}

// Looks in the last entry, then in one of eight slots picked by the low three bits of the key, and
// overwrites that slot on a miss. With curvature 0.0, steps 10 and 18 both land in slot 2 and
// displace each other. Curvature is matched by bits, so 0.0 and -0.0 are separate entries.
CurveStep memo_curve_step(ContourMemo& memo, std::uint64_t steps, float curvature) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(curvature);
  if (memo.last.steps == steps && std::bit_cast<std::uint32_t>(memo.last.curvature) == bits) {
    return {memo.last.growth, memo.last.increment};
  }
  const std::uint32_t key = bits ^ static_cast<std::uint32_t>(steps) ^ static_cast<std::uint32_t>(steps >> 32);
  ContourCurveSlot& slot = memo.slots[key & 7u];
  if (slot.steps != steps || std::bit_cast<std::uint32_t>(slot.curvature) != bits) {
    const CurveStep step = curve_step_ratio(steps, curvature);
    slot = {step.growth, step.increment, steps, curvature};
  }
  memo.last = slot;
  return {slot.growth, slot.increment};
}

void clear_contour(ContourState& s) {
  s.stage = ContourStage::Idle;
  s.value = 0.0;
  s.elapsed = 0;
  s.length = 0;
  s.ramp = {};
}

// Attack, decay and release end by setting the value exactly, so ramp rounding does not carry
// over. The value must be in place before the retime, whose ramp starts from it.
void advance(ContourState& s, ContourMemo* memo) {
  s.elapsed = 0;
  switch (s.stage) {
    case ContourStage::Delay: s.stage = ContourStage::Attack; break;
    case ContourStage::Attack:
      s.value = 1.0;
      s.stage = ContourStage::Hold;
      break;
    case ContourStage::Hold: s.stage = ContourStage::Decay; break;
    case ContourStage::Decay:
      s.value = s.controls.sustain;
      s.stage = ContourStage::Sustain;
      return;
    case ContourStage::Release: clear_contour(s); return;
    case ContourStage::Idle:
    case ContourStage::Sustain: return;
  }
  retime_contour_stage(s, memo);
}

// Retimes only when the edit touches a field the current stage uses; other edits wait in
// s.controls until needed. Elapsed time is kept: 240 samples into a 10 ms attack at 48000 Hz, a
// change to 20 ms gives length 960 and 720 samples to go.
void replan(ContourState& s, ContourMemo* memo, const ContourControls& next) {
  if (same_plan(next, s.controls)) return;
  const ContourControls old = s.controls;
  s.controls = next;
  bool retime = false;
  switch (s.stage) {
    case ContourStage::Delay: retime = next.delay_ms != old.delay_ms; break;
    case ContourStage::Attack:
      retime = next.attack_ms != old.attack_ms || next.attack_curvature != old.attack_curvature;
      break;
    case ContourStage::Hold: retime = next.hold_ms != old.hold_ms; break;
    case ContourStage::Decay:
      retime = next.decay_ms != old.decay_ms || next.sustain != old.sustain ||
               next.decay_curvature != old.decay_curvature;
      break;
    case ContourStage::Sustain:
      // A sustain edit glides to the new level over the whole decay time.
      if (next.sustain != old.sustain) {
        s.stage = ContourStage::Decay;
        s.elapsed = 0;
        retime = true;
      }
      break;
    case ContourStage::Release:
      retime = next.release_ms != old.release_ms || next.release_curvature != old.release_curvature;
      break;
    case ContourStage::Idle: break;
  }
  if (retime) retime_contour_stage(s, memo);
}

}  // namespace

ContourControls contour_controls_from(std::span<const float> raw) {
  if (raw.size() < kContourControlCount) base::panic("contour needs nine timing controls");
  return {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8]};
}

ContourControls sanitize_contour_controls(std::span<const float> raw) {
  const ContourControls c = contour_controls_from(raw);
  return {sanitize(c.delay_ms, 0.0f, 20000.0f, 0.0f),
          sanitize(c.attack_ms, 0.0f, 20000.0f, 5.0f),
          sanitize(c.hold_ms, 0.0f, 20000.0f, 0.0f),
          sanitize(c.decay_ms, 0.0f, 20000.0f, 150.0f),
          sanitize(c.sustain, 0.0f, 1.0f, 0.7f),
          sanitize(c.release_ms, 0.0f, 30000.0f, 250.0f),
          sanitize(c.attack_curvature, -8.0f, 8.0f, 0.0f),
          sanitize(c.decay_curvature, -8.0f, 8.0f, 0.0f),
          sanitize(c.release_curvature, -8.0f, 8.0f, 0.0f)};
}

// The pair describes a progress p that moves by growth * p + increment per step, from 0 to 1. With
// 2 steps and curvature 2, growth is 1.718 and increment 0.269, giving 0.269 and then 1. Zero
// curvature is split off because the ratio would be 0 / 0.
CurveStep curve_step_ratio(std::uint64_t steps, float curvature) {
  const double n = static_cast<double>(std::max<std::uint64_t>(steps, 1));
  if (curvature == 0.0f) return {0.0, 1.0 / n};
  const double c = curvature;
  const double e = std::expm1(c / n);
  return {e, e / std::expm1(c)};
}

std::uint64_t contour_stage_length(float ms, double sample_rate) {
  const double x = static_cast<double>(ms) * sample_rate / 1000.0;
  const double whole = std::trunc(std::min(std::max(x, 0.0), kMaxStageLength));
  const auto length = static_cast<std::uint64_t>(whole) + (x > whole ? 1u : 0u);
  // Lengths round up, so 0.48 samples become 1; above the limit that extra 1 would give
  // 4294967296, which this min takes back.
  return std::min<std::uint64_t>(length, 4294967295u);
}

ContourState new_contour_state(std::span<const float> controls, float sample_rate) {
  ContourState s;
  s.sample_rate = std::isfinite(sample_rate) ? static_cast<double>(std::clamp(sample_rate, 8000.0f, 1536000.0f))
                                             : 48000.0;
  s.controls = sanitize_contour_controls(controls);
  return s;
}

void advance_contour_stage(ContourState& state) { advance(state, nullptr); }

void start_contour_delay(ContourState& s, bool reset_level, ContourMemo* memo) {
  if (reset_level) s.value = 0.0;
  s.stage = ContourStage::Delay;
  s.elapsed = 0;
  retime_contour_stage(s, memo);
}

// A level of exactly 0 has nothing to fade and goes straight to Idle. A release already under way
// is left alone, so repeated calls do not restart it.
void release_contour(ContourState& s, ContourMemo* memo) {
  if (s.stage == ContourStage::Idle || s.stage == ContourStage::Release) return;
  if (s.value == 0.0) {
    clear_contour(s);
    return;
  }
  s.stage = ContourStage::Release;
  s.elapsed = 0;
  retime_contour_stage(s, memo);
}

void refresh_contour_plan(ContourState& state, std::span<const float> raw) {
  replan(state, nullptr, sanitize_contour_controls(raw));
}

void refresh_contour_plan_memo(ContourState& state, ContourMemo* memo, std::span<const float> raw) {
  if (memo == nullptr) {
    replan(state, nullptr, sanitize_contour_controls(raw));
    return;
  }
  bool same = memo->controls_valid;
  // Compared by bits, so a repeated NaN counts as unchanged and skips sanitising.
  for (std::size_t i = 0; same && i < kContourControlCount; ++i) same = base::same_bits(raw[i], memo->raw[i]);
  if (!same) {
    std::copy_n(raw.begin(), kContourControlCount, memo->raw.begin());
    memo->sanitized = sanitize_contour_controls(raw);
    memo->controls_valid = true;
  }
  // Runs even on a hit, since this state may hold other controls than the memo.
  replan(state, memo, memo->sanitized);
}

void retime_contour_stage(ContourState& s, ContourMemo* memo) {
  if (!is_counted(s.stage)) return;
  const StageTiming timing = stage_timing(s);
  s.length = contour_stage_length(timing.ms, s.sample_rate);
  // A stage shortened below its elapsed time has 0 steps left; step_contour_across_stages then
  // moves past it on its next call.
  std::uint64_t steps = s.length > s.elapsed ? s.length - s.elapsed : 0;
  CurveStep step;
  if (memo == nullptr) {
    step = curve_step_ratio(steps, timing.curvature);
  } else {
    steps = std::max<std::uint64_t>(steps, 1);
    step = memo_curve_step(*memo, steps, timing.curvature);
  }
  s.ramp = {s.value, timing.target, 0.0, 0.0, step.growth, step.increment};
}

void step_contour_across_stages(ContourState& s, ContourMemo* memo) {
  if (!is_counted(s.stage)) return;
  int moves = 0;
  // Zero-length stages are passed within one sample: with delay, attack, hold and decay all 0 ms,
  // four moves lead from Delay to Sustain.
  while (is_counted(s.stage) && s.elapsed >= s.length) {
    advance(s, memo);
    // A fifth move in one sample is made, and the sample's step skipped.
    if (++moves == 5) return;
  }
  if (!is_counted(s.stage)) return;
  ++s.elapsed;
  if (s.stage == ContourStage::Attack || s.stage == ContourStage::Decay || s.stage == ContourStage::Release) {
    s.value = step_curved_ramp(s.ramp);
  }
  // Moving on in the same call as the last step makes that sample end on the stage's exact target.
  if (s.elapsed >= s.length) advance(s, memo);
}

bool contour_controls_differ(const ContourControls& plan, std::span<const float> raw) {
  const float stored[kContourControlCount] = {plan.delay_ms,         plan.attack_ms,       plan.hold_ms,
                                              plan.decay_ms,         plan.sustain,         plan.release_ms,
                                              plan.attack_curvature, plan.decay_curvature, plan.release_curvature};
  for (std::size_t i = 0; i < kContourControlCount; ++i) {
    // Written so that a NaN counts as a difference. Against a sanitised plan, an out-of-range raw
    // value differs on every call, such as 30000 ms of attack against a stored 20000.
    if (!(raw[i] == stored[i])) return true;
  }
  return false;
}

}  // namespace velloran::synth
