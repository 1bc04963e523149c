/*
 * Sets up, retargets and reads per-slot control values, each a sum of separately smoothed lanes.
 * Starting a note resets lanes and clears both flags; setting targets then decides whether active
 * is raised, and the readers step the lanes once per call. Because reading advances state, a slot
 * should be read once per step, through one reader. A separate helper expands a seed into four
 * state words.
 */
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

#include <algorithm>
#include <cmath>

#include "dsp-core/numeric/error_free_sum.hpp"

namespace velloran::synth {
namespace {

using dsp::two_sum;

template <class T>
T clamp_unit(T v) {
  // Passes NaN through explicitly, since clamp's ordering comparisons are meaningless for it.
  if (std::isnan(v)) return v;
  return std::clamp(v, T(0), T(1));
}

void jump(PerformanceSmoother<double>& m, double value) {
  m.current = value;
  m.target = value;
}

}  // namespace

PerformanceSignals new_performance_signals(float sample_rate) {
  PerformanceSignals signals;
  double wide = 1.0;
  float narrow = 1.0f;
  if (std::isfinite(sample_rate)) {
    const double p = std::max(static_cast<double>(sample_rate), 1.0) * 0.005;
    // p is 5 ms in samples: 48000 Hz gives 240 and a coefficient near 0.00416. A non-finite rate
    // keeps 1.0.
    if (p > 0x1p-52) wide = 1.0 - std::exp(-1.0 / p);
    const float q = std::max(sample_rate, 1.0f) * 0.005f;
    if (q > 0x1p-23f) narrow = 1.0f - std::exp(-1.0f / q);
  }
  for (PerformanceChannel& c : signals.channels) {
    c.lane_a.coefficient = wide;
    c.lane_b.coefficient = wide;
    c.lane_c.coefficient = wide;
    c.lane_d.coefficient = narrow;
  }
  return signals;
}

void start_performance_signals(PerformanceSignals& signals, bool retrigger) {
  for (PerformanceChannel& c : signals.channels) {
    jump(c.lane_b, 0.0);
    jump(c.lane_c, 0.0);
    // A retrigger keeps lane_a and lane_d where they are, so they continue without a step.
    if (!retrigger && std::isfinite(c.rest)) {
      jump(c.lane_a, c.rest);
      c.lane_d.current = c.rest;
      c.lane_d.target = c.rest;
    }
  }
  signals.active = false;
  signals.started = false;
}

void set_performance_targets(PerformanceSignals& signals, const std::array<float, kPerformanceSlots>& values,
                             bool jump_now) {
  // Note events never carry per-note values here: the move clears them.
  const bool all_zero = std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
  for (std::size_t i = 0; i < kPerformanceSlots; ++i) {
    PerformanceChannel& c = signals.channels[i];
    c.lane_c.target = values[i];
    if (jump_now) c.lane_c.current = values[i];
  }
  // Negative zero counts as zero here, while a NaN makes the signals active.
  signals.active = !all_zero;
}

double compensated_sum3(double a, double b, double c) {
  // Plain addition keeps the sign when all three are negative zero.
  if (a == 0.0 && b == 0.0 && c == 0.0) return (a + b) + c;
  const dsp::DoubleSum s1 = two_sum(a, b);
  const dsp::DoubleSum s2 = two_sum(s1.hi, c);
  const dsp::DoubleSum t = two_sum(s1.lo, s2.lo);
  const dsp::DoubleSum s3 = two_sum(s2.hi, t.hi);
  // Adding the small parts first preserves them: 1e16, 1, -1e16 gives 1, where plain summing gives
  // 0.
  return (s3.lo + t.lo) + s3.hi;
}

double smooth_performance_signal(PerformanceSignals& signals, PerformanceSlot slot) {
  PerformanceChannel& c = signals.channels[static_cast<std::size_t>(slot)];
  const double a = step_performance_smoother(c.lane_a);
  double b = 0.0;
  double d = 0.0;
  // While inactive, lane_b and lane_c are neither stepped nor added, so they hold their values.
  if (signals.active) {
    b = step_performance_smoother(c.lane_b);
    if (signals.started) d = step_performance_smoother(c.lane_c);
  }
  const double sum = compensated_sum3(a, b, d);
  return slot == PerformanceSlot::PitchBend ? sum : clamp_unit(sum);
}

float smooth_performance_signal_single(PerformanceSignals& signals, PerformanceSlot slot) {
  PerformanceChannel& c = signals.channels[static_cast<std::size_t>(slot)];
  double sum = step_performance_smoother(c.lane_a);
  // Stepped here regardless of the active flag, unlike in the double reader.
  sum += step_performance_smoother(c.lane_b);
  if (signals.started) sum += step_performance_smoother(c.lane_c);
  const auto value = static_cast<float>(sum);
  return slot == PerformanceSlot::PitchBend ? value : clamp_unit(value);
}

// The mixing is one-to-one and the four counters differ, so the words are distinct and never all
// zero, even for seed 0.
void seed_splitmix_state(std::array<std::uint64_t, 4>& state, std::uint64_t seed) {
  std::uint64_t counter = seed;
  for (std::uint64_t& word : state) {
    counter += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = counter;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
}

}  // namespace velloran::synth
