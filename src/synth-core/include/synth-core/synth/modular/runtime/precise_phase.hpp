#pragma once

// Phases as fractions of a cycle. The precise form holds P = hi + lo
// against a period z (the sample rate), so that adding a frequency in hertz
// once per sample is exact and a long note never drifts; every fraction that
// leaves it is clamped below 1 so table indexing never reaches 1.0.

#include <cmath>
#include <cstdint>

namespace velloran::synth {

struct PrecisePhase {
  double hi = 0.0;
  double lo = 0.0;
  double scale = 48000.0;
};

struct PhaseStep {
  bool wrapped = false;
  // Samples from the start of the step; the whole duration without a wrap.
  double wrap_time = 0.0;
  // +1 forward wrap, -1 backward wrap, 0 none.
  std::int8_t direction = 0;
  double new_fraction = 0.0;
};

struct WrappedAdvance {
  double old_phase = 0.0;
  // 1 kept in [0, 1), 2 wrapped once from [1, 2), 0 anything else.
  std::uint8_t code = 0;
};

inline constexpr double kLargestFraction = 0.9999999999999999;

// phase + increment wrapped into [0, 1); returns the phase before the step.
// Inline: the partial banks call it once per partial per sample.
inline WrappedAdvance advance_wrapped_phase(double& phase, double increment) {
  const double old = phase;
  double x = phase + increment;
  std::uint8_t code = 0;
  if (x >= 0.0 && x < 1.0) {
    code = 1;
  } else if (x >= 1.0 && x < 2.0) {
    x -= 1.0;
    code = 2;
  } else if (x > -1.0 && x < 0.0) {
    x += 1.0;
  } else {
    x = std::fmod(x, 1.0);
    if (x < 0.0) x += 1.0;
  }
  phase = x;
  return {old, code};
}

double advance_phase_by_rate(double& phase, double amount, float divisor);
// wrap_unit_phase for a phase outside [0, 1).
double wrap_phase_into_unit(double phase);
// Non-finite -> 0, floating remainder by 1, +1 when negative, 0 when that
// rounds to 1. Inline: most phases are already in [0, 1), where the
// remainder is the phase itself.
inline double wrap_unit_phase(double phase) {
  if (phase >= 0.0 && phase < 1.0) return phase;
  return wrap_phase_into_unit(phase);
}

// P / z, exact to the last rounding and clamped to [0, largest fraction].
double precise_phase_fraction(const PrecisePhase& phase);
// (P - x z) / z computed without cancellation: the fraction minus x.
double precise_phase_offset(const PrecisePhase& phase, double x);
void set_precise_phase(PrecisePhase& phase, double x);
// Adds rate x duration (duration >= 0) exactly and reports the wrap and the
// fraction after it.
PhaseStep advance_precise_phase(PrecisePhase& phase, double rate, double duration);
// The same advance without the fraction (left 0), for callers
// that read the fractions they need themselves.
PhaseStep advance_precise_phase_wrap(PrecisePhase& phase, double rate, double duration);

// True from the AVX2 kernel level up where the processor has the fused
// multiply-add: the processor's part is read at load, the forced level
// (an atomic) per call, so the render path takes no first-use guard.
bool fused_kernels_selected();

}  // namespace velloran::synth
