#pragma once

// The contour: a delay-attack-hold-decay-sustain-release envelope with
// curved attack, decay and release. This is its planning: stage lengths,
// what follows when a stage ends, and how a stage under way is re-planned
// when its settings move. Partial contours share a memo of sanitised
// settings and curve coefficients so that many partials with the same
// settings do not repeat the same expm1 work.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace velloran::synth {

struct ContourControls {
  float delay_ms = 0.0f;
  float attack_ms = 5.0f;
  float hold_ms = 0.0f;
  float decay_ms = 150.0f;
  float sustain = 0.7f;
  float release_ms = 250.0f;
  float attack_curvature = 0.0f;
  float decay_curvature = 0.0f;
  float release_curvature = 0.0f;
};
inline constexpr std::size_t kContourControlCount = 9;

// Reads nine values in the order of the fields.
ContourControls contour_controls_from(std::span<const float> raw);
ContourControls sanitize_contour_controls(std::span<const float> raw);

struct CurveStep {
  double growth = 0.0;
  double increment = 1.0;
};

// The per-step growth and first increment of a curved segment of n steps
// (0 counts as 1): after k steps the progress is expm1(c k / n) / expm1(c),
// and exactly k / n for c = 0.
CurveStep curve_step_ratio(std::uint64_t steps, float curvature);

struct CurvedRamp {
  double start = 0.0;
  double end = 0.0;
  double progress = 0.0;
  double compensation = 0.0;
  double growth = 0.0;
  double increment = 0.0;
};

// One compensated step of the ramp's progress; returns the new level.
// Inline: every partial envelope under way takes one per sample.
inline double step_curved_ramp(CurvedRamp& r) {
  const double d = r.growth * r.progress + r.increment - r.compensation;
  const double next = r.progress + d;
  r.compensation = (next - r.progress) - d;
  r.progress = next;
  return std::clamp(r.progress, 0.0, 1.0) * (r.end - r.start) + r.start;
}

enum class ContourStage : std::uint8_t { Idle = 0, Delay = 1, Attack = 2, Hold = 3, Decay = 4, Sustain = 5, Release = 6 };

struct ContourState {
  double sample_rate = 48000.0;
  double value = 0.0;
  std::uint64_t elapsed = 0;
  std::uint64_t length = 0;
  CurvedRamp ramp;
  ContourControls controls;
  ContourStage stage = ContourStage::Idle;
  bool gate_high = false;
};

struct ContourCurveSlot {
  double growth = 0.0;
  double increment = 0.0;
  std::uint64_t steps = 0;
  float curvature = 0.0f;
};

struct ContourMemo {
  std::array<ContourCurveSlot, 8> slots{};
  ContourCurveSlot last{};
  bool controls_valid = false;
  std::array<float, kContourControlCount> raw{};
  ContourControls sanitized;
};

// Samples of a stage of `ms` milliseconds, rounded up, at most 4294967295.
std::uint64_t contour_stage_length(float ms, double sample_rate);

// Rate non-finite: 48000, else clamped to 8000..=1536000; idle and silent.
ContourState new_contour_state(std::span<const float> controls, float sample_rate);

void advance_contour_stage(ContourState& state);
// Gate edges, shared by every contour caller. `reset_level` is "Reset
// envelope level on gate" at 0.5 or more.
void start_contour_delay(ContourState& state, bool reset_level, ContourMemo* memo);
void release_contour(ContourState& state, ContourMemo* memo);

void refresh_contour_plan(ContourState& state, std::span<const float> raw);
void refresh_contour_plan_memo(ContourState& state, ContourMemo* memo, std::span<const float> raw);
void retime_contour_stage(ContourState& state, ContourMemo* memo);

// One sample of stepping (after the gate) that moves to another stage, or
// starts in a stage whose time is up.
void step_contour_across_stages(ContourState& state, ContourMemo* memo);

enum class InsideStep : std::uint8_t { None, Counted, Ramp };

// The sample count of a step that stays inside a stage under way, and
// whether its ramp is still to take its step (attack, decay, release): a
// caller may take the ramps of several contours together. None, with
// nothing done, for an idle or held contour and for a stage whose time is up.
inline InsideStep count_contour_inside_stage(ContourState& s) {
  // The stages as bits, so that each question is one test.
  constexpr auto bit = [](ContourStage stage) { return 1u << static_cast<unsigned>(stage); };
  constexpr unsigned kStill = bit(ContourStage::Idle) | bit(ContourStage::Sustain);
  constexpr unsigned kRamped = bit(ContourStage::Attack) | bit(ContourStage::Decay) | bit(ContourStage::Release);
  const unsigned stage = bit(s.stage);
  if ((stage & kStill) != 0) return InsideStep::None;
  if (s.elapsed + 1 >= s.length) return InsideStep::None;
  ++s.elapsed;
  return (stage & kRamped) != 0 ? InsideStep::Ramp : InsideStep::Counted;
}

// One sample of stepping (after the gate) that stays inside a stage under
// way: the sample count and the ramp. False, with nothing done, for an idle
// or held contour and for a stage whose time is up.
inline bool step_contour_inside_stage(ContourState& s) {
  const InsideStep step = count_contour_inside_stage(s);
  if (step == InsideStep::Ramp) s.value = step_curved_ramp(s.ramp);
  return step != InsideStep::None;
}

// One sample of stepping (after the gate): stage moves, the sample count and
// the ramp. Inline for the common sample well inside a stage.
inline void step_contour(ContourState& s, ContourMemo* memo) {
  if (s.stage == ContourStage::Idle || s.stage == ContourStage::Sustain) return;
  if (step_contour_inside_stage(s)) return;
  step_contour_across_stages(s, memo);
}

// True when any of the nine values differs from the plan's (NaN differs).
bool contour_controls_differ(const ContourControls& plan, std::span<const float> raw);

}  // namespace velloran::synth
