/*
 * Plays a chain of up to 64 segments, each a ramp to a target over a set time, with optional hold,
 * loop and release. A step turns the input bits into edges, applies reset, start or release,
 * passes segments that take no time, then moves the running ramp by one sample. Phase, index,
 * elapsed and length together say where the function is. Edits are sanitised, and those that
 * affect the current segment rebuild its ramp from the current value. The same templates serve two
 * state types whose ramp maths differs.
 */
#include "synth-core/synth/envelope/function_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {

namespace {

template <class Real>
Real sanitize(Real value, Real low, Real high, Real fallback) {
  if (!std::isfinite(value)) return fallback;
  return std::min(std::max(value, low), high);
}

struct StepFlags {
  bool segment_end = false;
  bool cycle = false;
};

template <class S>
void check_index(const S& s) {
  if (s.index >= s.count) base::panic("function segment index beyond its segments");
}

// A ramp from the current value to the segment's target over the steps that
// remain of its (new) length.
template <class S>
void enter_current(S& s) {
  check_index(s);
  const auto& seg = s.segments[s.index];
  s.length = function_segment_length(s.spec.time_multiplier, seg.duration_ms, s.sample_rate);
  // elapsed survives an edit: 100 samples into a segment whose length changes from 200 to 400, 300
  // steps remain from the current value. A segment shortened below elapsed gets 0 steps and is
  // settled on the next step.
  const std::uint64_t steps = s.length > s.elapsed ? s.length - s.elapsed : 0;
  if constexpr (std::is_same_v<S, FunctionState>) {
    const CurveStep step = curve_step_ratio(steps, seg.curvature);
    s.ramp = {s.value, static_cast<double>(seg.target), 0.0, 0.0, step.growth, step.increment};
  } else {
    s.ramp = prepare_mseg_segment(steps, s.value, seg.target, seg.curvature);
  }
}

template <class S>
double step_ramp(S& s) {
  if constexpr (std::is_same_v<S, FunctionState>) {
    return step_curved_ramp(s.ramp);
  } else {
    return step_mseg_curve(s.ramp);
  }
}

// elapsed is cleared first because enter_current subtracts it from the new length. Going past the
// last segment completes the function and leaves value and index as they were.
template <class S>
void go_to(S& s, std::size_t next) {
  s.elapsed = 0;
  if (next >= s.count) {
    s.phase = FunctionPhase::Complete;
    return;
  }
  s.phase = FunctionPhase::Running;
  s.index = static_cast<std::uint8_t>(next);
  enter_current(s);
}

template <class S>
bool hold_applies(const S& s, std::size_t segment) {
  return s.gate && !s.released && s.spec.hold_enabled && segment == s.spec.hold_segment;
}

template <class S>
void advance_after_segment(S& s, std::size_t b, StepFlags& flags) {
  // Hold outranks the loop. Once the hold no longer applies, settle_zero_time_segments calls here
  // again for the same segment, and the loop or the next segment takes over.
  if (hold_applies(s, b)) {
    s.phase = FunctionPhase::Holding;
    s.index = static_cast<std::uint8_t>(b);
    return;
  }
  std::size_t next = b + 1;
  const auto& sp = s.spec;
  // Mode 2 loops until released; mode 1 also needs the gate high. With loop_first 1 and loop_last
  // 2, the end of segment 2 leads back to 1 and sets cycle. A loop_first above loop_last means no
  // loop.
  if (!s.released && sp.loop_first <= sp.loop_last && sp.loop_mode != 0 && b == sp.loop_last &&
      (sp.loop_mode == 2 || (sp.loop_mode == 1 && s.gate))) {
    next = sp.loop_first;
    flags.cycle = true;
  }
  go_to(s, next);
}

template <class S>
void settle_zero_time_segments(S& s, StepFlags& flags) {
  if (s.phase == FunctionPhase::Holding && !hold_applies(s, s.index)) advance_after_segment(s, s.index, flags);
  std::uint64_t visited = 0;
  while (s.phase == FunctionPhase::Running && s.elapsed >= s.length) {
    // One bit per segment visited in this call. Meeting a segment twice means a loop that takes no
    // time: with segments 0 and 1 both 0 ms and looped, the visits run 0, 1, 0 and the phase
    // becomes BlockedLoop instead of spinning forever.
    const std::uint64_t bit = std::uint64_t{1} << s.index;
    if (visited & bit) {
      s.phase = FunctionPhase::BlockedLoop;
      return;
    }
    visited |= bit;
    s.value = s.segments[s.index].target;
    flags.segment_end = true;
    advance_after_segment(s, s.index, flags);
  }
}

template <class S>
void resume_blocked(S& s) { go_to(s, s.index); }

template <class S>
FunctionStep result_of(const S& s, const StepFlags& flags) {
  FunctionStep r;
  r.value = s.value;
  r.segment = s.index;
  r.segment_end = flags.segment_end;
  r.cycle = flags.cycle;
  r.active = s.phase == FunctionPhase::Running || s.phase == FunctionPhase::Holding ||
             s.phase == FunctionPhase::BlockedLoop;
  r.complete = s.phase == FunctionPhase::Complete;
  r.blocked_loop = s.phase == FunctionPhase::BlockedLoop;
  switch (s.phase) {
    case FunctionPhase::Idle: break;
    case FunctionPhase::Running:
      r.active_segment = true;
      // The zero test avoids 0 / 0, and the cap covers a segment shortened below its elapsed time.
      r.fraction = s.length == 0 ? 0.0
                                 : std::min(1.0, static_cast<double>(s.elapsed) / static_cast<double>(s.length));
      break;
    case FunctionPhase::Holding:
      r.active_segment = true;
      r.fraction = 1.0;
      break;
    case FunctionPhase::BlockedLoop: r.active_segment = true; break;
    case FunctionPhase::Complete: r.fraction = 1.0; break;
  }
  return r;
}


template <class Spec>
bool same_spec(const Spec& a, const Spec& b) {
  const bool hold_same = a.hold_enabled == b.hold_enabled && (!a.hold_enabled || a.hold_segment == b.hold_segment);
  return a.initial_value == b.initial_value && a.time_multiplier == b.time_multiplier &&
         a.loop_first == b.loop_first && a.loop_last == b.loop_last && a.release_segment == b.release_segment &&
         a.loop_mode == b.loop_mode && hold_same && a.restart_at_initial == b.restart_at_initial;
}

template <class Seg>
Seg sanitize_segment(const Seg& raw) {
  using R = decltype(raw.target);
  return {sanitize<R>(raw.duration_ms, 0, 60000, 100), sanitize<R>(raw.target, -1e6, 1e6, 0),
          sanitize<R>(raw.curvature, -8, 8, 0)};
}

template <class Spec>
Spec sanitize_spec(const Spec& raw, std::size_t count) {
  using R = decltype(raw.initial_value);
  const auto last = static_cast<std::uint8_t>(std::max<std::size_t>(count, 1) - 1);
  // A release segment may equal count, one past the last, which makes a release complete at once;
  // loop bounds stop at the last segment. With 4 segments the limits are 4 and 3.
  const auto top = static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
  Spec s = raw;
  s.initial_value = sanitize<R>(raw.initial_value, -1e6, 1e6, 0);
  // The floor is binary32 0.001 in both precisions, so the two engines time
  // a segment at the floor alike.
  s.time_multiplier = sanitize<R>(raw.time_multiplier, static_cast<R>(0.001f), 1000, 1);
  s.loop_first = std::min(raw.loop_first, last);
  s.loop_last = std::min(raw.loop_last, last);
  s.release_segment = std::min(raw.release_segment, top);
  s.loop_mode = raw.loop_mode > 2 ? 2 : raw.loop_mode;
  s.hold_enabled = raw.hold_enabled && raw.hold_segment < count;
  return s;
}

}  // namespace

// Rounds up: 0.01 ms at 48000 Hz is 0.48 samples and becomes 1. Zero, negative and NaN products
// give 0, and those of 2^64 or more saturate, since converting them would be undefined.
std::uint64_t function_segment_length(double time_multiplier, double duration_ms, double sample_rate) {
  const double x = std::ceil(time_multiplier * duration_ms * sample_rate / 1000.0);
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

namespace {

template <class S, class Seg, class Spec>
S new_function(std::span<const Seg> segments, const Spec& spec, bool gated, float sample_rate) {
  if (segments.empty() || segments.size() > kMaxFunctionSegments) {
    base::panic("function generator needs 1..=64 segments");
  }
  S s;
  s.count = segments.size();
  for (std::size_t i = 0; i < s.count; ++i) s.segments[i] = sanitize_segment(segments[i]);
  s.sample_rate = std::isfinite(sample_rate)
                      ? static_cast<double>(std::clamp(sample_rate, 8000.0f, 1536000.0f))
                      : 48000.0;
  s.spec = sanitize_spec(spec, s.count);
  s.gated = gated;
  s.value = s.spec.initial_value;
  return s;
}

template <class S>
void start_function(S& s) {
  // Without restart_at_initial, segment 0 starts from the level now held.
  if (s.spec.restart_at_initial) s.value = s.spec.initial_value;
  s.released = false;
  s.elapsed = 0;
  go_to(s, 0);
}

template <class S>
void release_function(S& s);

template <class S>
FunctionStep step_function(S& s, std::uint32_t bits) {
  StepFlags flags;
  const bool gate = (bits & kFunctionGateBit) != 0;
  const bool trigger = (bits & kFunctionTriggerBit) != 0;
  const bool reset = (bits & kFunctionResetBit) != 0;
  const bool hold = (bits & kFunctionHoldBit) != 0;
  const bool start = (gate && !s.gate) || (trigger && !s.trigger_high);
  const bool falling = s.gate && !gate;
  const bool reset_edge = reset && !s.reset_high;
  // Input levels are stored before the reset returns, so a gate held high through a reset gives no
  // new rising edge, and the function stays Idle until gate or trigger rises again.
  s.gate = gate;
  s.trigger_high = trigger;
  s.reset_high = reset;
  if (reset_edge) {
    s.value = s.spec.initial_value;
    s.phase = FunctionPhase::Idle;
    s.elapsed = 0;
    s.length = 0;
    s.ramp = {};
    s.released = false;
    return result_of(s, flags);
  }
  // A start wins when the trigger rises as the gate falls. Both edges act even while the hold bit
  // is set; that bit stops settling and the passing of time.
  if (start) {
    start_function(s);
  } else if (falling) {
    release_function(s);
  }
  if (!hold) {
    settle_zero_time_segments(s, flags);
    if (s.phase == FunctionPhase::Running) {
      ++s.elapsed;
      s.value = step_ramp(s);
      // Settling left elapsed below length, so one increment can reach but not pass it. The target
      // is then written exactly, and zero-time segments that follow are passed in the same sample.
      if (s.elapsed == s.length) {
        s.value = s.segments[s.index].target;
        flags.segment_end = true;
        advance_after_segment(s, s.index, flags);
        settle_zero_time_segments(s, flags);
      }
    }
  }
  return result_of(s, flags);
}

template <class S>
void release_function(S& s) {
  // Clearing the gate here keeps a direct call from being seen as a falling edge on the next step.
  s.gate = false;
  const bool engaged = s.phase == FunctionPhase::Running || s.phase == FunctionPhase::Holding ||
                       s.phase == FunctionPhase::BlockedLoop;
  // A gated function jumps to its release segment once; released then keeps hold and loop off
  // until the next start or reset.
  if (s.gated && !s.released && engaged) {
    s.released = true;
    go_to(s, s.spec.release_segment);
    return;
  }
  // Without that jump, release matters only to a blocked loop. Mode 2 ignores the gate and stays
  // blocked, while a mode 1 loop is resumed and can now run past its end.
  if (s.phase != FunctionPhase::BlockedLoop) return;
  const auto& sp = s.spec;
  if (!s.released && sp.loop_first <= sp.loop_last && sp.loop_mode == 2) return;
  resume_blocked(s);
}

template <class S, class Spec>
bool refresh_spec(S& s, const Spec& spec) {
  if (same_spec(spec, s.spec)) return false;
  const Spec next = sanitize_spec(spec, s.count);
  // Catches raw values that sanitise to what is already set, such as a time multiplier of 5000
  // against a stored 1000.
  if (same_spec(next, s.spec)) return false;
  const bool retimed = next.time_multiplier != s.spec.time_multiplier;
  s.spec = next;
  // Of the spec's fields only the multiplier shapes a running ramp; the others are read at later
  // starts, releases and segment ends.
  if (s.phase == FunctionPhase::Running && retimed) {
    enter_current(s);
  } else if (s.phase == FunctionPhase::BlockedLoop) {
    resume_blocked(s);
  }
  return true;
}

// Binary32 segments compare as numbers, binary64 ones by their bits.
bool same_level(float a, float b) { return a == b; }
bool same_level(double a, double b) { return base::same_bits(a, b); }

template <class Seg>
bool same_segment(const Seg& a, const Seg& b) {
  return same_level(a.duration_ms, b.duration_ms) && same_level(a.target, b.target) &&
         same_level(a.curvature, b.curvature);
}

template <class S, class Seg>
bool refresh_segment(S& s, std::size_t index, const Seg& raw) {
  // A segment the function does not have is no edit (controls may name more).
  if (index >= s.count) return false;
  const Seg next = sanitize_segment(raw);
  const Seg old = s.segments[index];
  // True means the segment exists, even if nothing changed; false is kept for an index beyond
  // count.
  if (same_segment(next, old)) return true;
  s.segments[index] = next;
  switch (s.phase) {
    // An edit to any segment may have given the loop some time, so it is tried again; if not, the
    // next settling blocks it once more.
    case FunctionPhase::BlockedLoop: resume_blocked(s); break;
    case FunctionPhase::Holding:
      // The hold glides to its edited target over the segment's duration.
      if (index == s.index && !same_level(next.target, old.target)) {
        s.phase = FunctionPhase::Running;
        s.elapsed = 0;
        enter_current(s);
      }
      break;
    case FunctionPhase::Running:
      if (index == s.index) enter_current(s);
      break;
    case FunctionPhase::Idle:
    case FunctionPhase::Complete: break;
  }
  return true;
}

template <class S>
void copy_state(S& destination, const S& source) {
  if (destination.count != source.count) base::panic("function state copy between different segment counts");
  destination = source;
}

}  // namespace

// Expands to one overload set per state type, so callers use the same names for both while the
// templates stay private here.
#define VELLORAN_FUNCTION_ENGINE(State, Segment, Spec)                                                          \
  bool same_function_spec(const Spec& a, const Spec& b) { return same_spec(a, b); }                             \
  Segment sanitize_function_segment(const Segment& raw) { return sanitize_segment(raw); }                       \
  Spec sanitize_function_spec(const Spec& raw, std::size_t count) { return sanitize_spec(raw, count); }         \
  State new_segment_function(std::span<const Segment> segments, const Spec& spec, bool gated, float rate) {     \
    return new_function<State>(segments, spec, gated, rate);                                                    \
  }                                                                                                             \
  void start_segment_function(State& s) { start_function(s); }                                                 \
  FunctionStep step_segment_function(State& s, std::uint32_t bits) { return step_function(s, bits); }          \
  void release_segment_function(State& s) { release_function(s); }                                             \
  bool refresh_function_spec(State& s, const Spec& spec) { return refresh_spec(s, spec); }                     \
  void enter_function_segment(State& s) { enter_current(s); }                                                  \
  bool refresh_function_segment(State& s, std::size_t i, const Segment& seg) { return refresh_segment(s, i, seg); } \
  void copy_segment_function_state(State& d, const State& s) { copy_state(d, s); }

VELLORAN_FUNCTION_ENGINE(FunctionState, FunctionSegment, FunctionSpec)
VELLORAN_FUNCTION_ENGINE(FunctionState64, FunctionSegment64, FunctionSpec64)

#undef VELLORAN_FUNCTION_ENGINE

}  // namespace velloran::synth
