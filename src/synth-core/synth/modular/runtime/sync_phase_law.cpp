/*
 * Moves two phases, one leading and one following, through one sample at a time, and lets a wrap
 * of the leading phase or an event handed in reset, reverse or pull the following phase part-way
 * through. new_sync_state comes first, because the rate it stores bounds the frequencies and
 * scales the segment rates in each later step. A step returns one or two constant-rate segments on
 * a sample time of 0 to 1, and list_sync_breakpoints then finds the times inside such a segment
 * where the phase meets fixed waveform positions.
 */
#include "synth-core/synth/modular/runtime/sync_phase_law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// The clamp keeps the sign, so a negative frequency runs the phase backwards. At 48000 Hz the
// limit is 21600, or 0.45 of a cycle per sample, so a phase covers less than half a turn in a
// step.
double sanitize_frequency(double f, float sample_rate) {
  if (!std::isfinite(f)) f = 440.0;
  const double limit = 0.45 * static_cast<double>(sample_rate);
  return std::min(limit, std::max(-limit, f));
}

double unit_fraction(double x) {
  // The remainder of a fraction already in [0, 1) is itself.
  if (x >= 0.0 && x < 1.0) return x;
  if (!std::isfinite(x)) return 0.0;
  double r = std::fmod(x, 1.0);
  // fmod keeps the sign of x: -1.25 leaves -0.25, which becomes 0.75 here.
  if (r < 0.0) r += 1.0;
  // A tiny negative remainder such as -1e-20 rounds to exactly 1.0 when 1.0 is added, and that
  // lies outside [0, 1).
  if (!(r < 1.0)) r = 0.0;
  return r;
}

}  // namespace

SyncState new_sync_state(float sample_rate, double leading_phase, double following_phase) {
  SyncState s;
  // The finite test has to come before the clamp, which would let a NaN through.
  s.sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
  const double z = s.sample_rate;
  s.leading = PrecisePhase{0.0, 0.0, z};
  s.following = PrecisePhase{0.0, 0.0, z};
  set_precise_phase(s.leading, unit_fraction(leading_phase));
  set_precise_phase(s.following, unit_fraction(following_phase));
  return s;
}

// Keeps the last fraction under the bit patterns it was computed from, so any change to the
// following phase is noticed without a flag. Comparing bits also lets a NaN match itself, which a
// comparison of values would not.
double following_phase_fraction(SyncState& s) {
  const std::array<std::uint64_t, 3> bits{std::bit_cast<std::uint64_t>(s.following.hi),
                                          std::bit_cast<std::uint64_t>(s.following.lo),
                                          std::bit_cast<std::uint64_t>(s.following.scale)};
  if (bits != s.following_bits) {
    s.following_fraction = precise_phase_fraction(s.following);
    s.following_bits = bits;
  }
  return s.following_fraction;
}

SyncStep step_sync_phase_law(SyncState& s, const SyncLaw& law, const SyncEvent& event) {
  const double target = unit_fraction(law.sync_phase);
  const double strength = std::isfinite(law.sync_strength) ? std::clamp(law.sync_strength, 0.0, 1.0) : 1.0;
  const double leading_f = sanitize_frequency(event.leading_frequency, s.sample_rate);
  const double following_f = sanitize_frequency(event.following_frequency, s.sample_rate);
  const double rate_scale = 1.0 / static_cast<double>(s.sample_rate);
  const std::int8_t direction_before = s.direction;
  const PhaseStep leading = advance_precise_phase(s.leading, leading_f, 1.0);
  std::optional<double> trigger;
  // An event with a kind replaces the wrap test even when it yields no trigger: with another kind
  // than 1, or a time outside 0 to 1, a wrap of the leading phase is ignored for this sample.
  if (event.kind) {
    if (*event.kind == 1 && event.time >= 0.0 && event.time <= 1.0) trigger = event.time;
  } else if (leading.wrapped) {
    trigger = leading.wrap_time;
  }
  const bool free_motion =
      !trigger || law.mode == SyncMode::Free || (law.mode == SyncMode::Soft && strength == 0.0);
  // The following phase's fractions are read only where a segment starts.
  const double start_phase = following_phase_fraction(s);
  // Each return builds the whole step from its values: a step built by
  // default and then filled is cleared whole first.
  if (free_motion) {
    const double f = s.direction * following_f;
    advance_precise_phase_wrap(s.following, f, 1.0);
    return SyncStep{{SyncSegment{0.0, 1.0, start_phase, f * rate_scale}, SyncSegment{0.0, 1.0, 0.0, 0.0}},
                    1,
                    leading,
                    std::nullopt,
                    direction_before,
                    s.direction,
                    following_phase_fraction(s)};
  }
  if (law.mode == SyncMode::Free) base::panic("free motion does not split");
  const double g = *trigger;
  const double before = s.direction * following_f;
  // The following phase must stand at the trigger time before the switch, since Reverse turns
  // round there and Soft measures its distance from there.
  advance_precise_phase_wrap(s.following, before, g);
  const SyncSegment first{0.0, g, start_phase, before * rate_scale};
  switch (law.mode) {
    case SyncMode::Hard:
      // A hard sync also ends an earlier reversal.
      s.direction = 1;
      set_precise_phase(s.following, target);
      break;
    case SyncMode::Reverse:
      s.direction = static_cast<std::int8_t>(-s.direction);
      break;
    default: {
      double phase = target;
      if (strength != 1.0) {
        const double reached = following_phase_fraction(s);
        // Takes the shorter way round the circle. From 0.9 to a target of 0.1 the remainder is
        // -0.8, which becomes 0.2; a strength of 0.5 then gives 0.9 + 0.1 = 1.0, stored as 0. A
        // distance of exactly half a turn goes forward.
        double d = std::fmod(target - reached, 1.0);
        if (d > 0.5) d -= 1.0;
        if (d <= -0.5) d += 1.0;
        phase = unit_fraction(reached + strength * d);
      }
      set_precise_phase(s.following, phase);
      break;
    }
  }
  const double second_phase = following_phase_fraction(s);
  const double after = s.direction * following_f;
  advance_precise_phase_wrap(s.following, after, 1.0 - g);
  return SyncStep{{first, SyncSegment{g, 1.0, second_phase, after * rate_scale}},
                  2,
                  leading,
                  g,
                  direction_before,
                  s.direction,
                  following_phase_fraction(s)};
}

SyncBreakpoints list_sync_breakpoints(const SyncSegment& segment, Waveform waveform, double pulse_width,
                                      double phase_at_start) {
  SyncBreakpoints b;
  b.times[b.count++] = segment.start;
  b.times[b.count++] = segment.end;
  if (segment.rate != 0.0) {
    const double p = waveform == Waveform::Pulse ? pulse_width : 0.5;
    // The saw uses just the first two entries, so 0 and 1 must stay in front. The edge p is listed
    // a turn lower and a turn higher too, as the phase may leave [0, 1) within the segment.
    const std::array<double, 5> all{0.0, 1.0, p - 1.0, p, 1.0 + p};
    const std::size_t n = waveform == Waveform::Saw ? 2 : all.size();
    for (std::size_t i = 0; i < n; ++i) {
      const double distance = all[i] - phase_at_start;
      // A quotient of 0, of the wrong sign or NaN puts the time at or before
      // the start (the rounded sum is monotonic), so only a distance in the
      // direction of travel needs the division.
      const bool ahead = distance > 0.0 ? segment.rate > 0.0 : (distance < 0.0 && segment.rate < 0.0);
      if (!ahead) continue;
      // With a start phase of 0.75, a rate of 0.5 and a start time of 0, position 1.0 is 0.25 away
      // and is met at time 0.5. Times equal to either end are dropped, but two positions that
      // coincide are both kept.
      const double t = distance / segment.rate + segment.start;
      if (t > segment.start && t < segment.end) b.times[b.count++] = t;
    }
  }
  // At most seven times: an insertion sort over the filled prefix.
  for (std::size_t i = 1; i < b.count && i < b.times.size(); ++i) {
    const double t = b.times[i];
    std::size_t j = i;
    for (; j > 0 && b.times[j - 1] > t; --j) b.times[j] = b.times[j - 1];
    b.times[j] = t;
  }
  return b;
}

}  // namespace velloran::synth
