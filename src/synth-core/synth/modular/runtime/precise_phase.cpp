#include "synth-core/synth/modular/runtime/precise_phase.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/numeric/error_free_sum.hpp"

namespace velloran::synth {
namespace {

using Pair = dsp::DoubleSum;
using dsp::quick_two_sum;
using dsp::two_sum;

#define VL_INLINE inline __attribute__((always_inline))

// std::fma is exactly rounded, so the instruction and the library call give
// the same bits; the clones marked Fused let the compiler use the
// instruction in place of a call per fused product.
template <bool Fused>
VL_INLINE double fused(double a, double b, double c) {
  return __builtin_fma(a, b, c);
}

template <bool Fused>
VL_INLINE Pair two_product(double a, double b) {
  // A finite product by 1 is exact: its residual is +0, as the fused form gives.
  if (b == 1.0 && std::isfinite(a)) return {a, 0.0};
  const double p = a * b;
  return {p, fused<Fused>(a, b, -p)};
}

// (a.hi + a.lo) + (b.hi + b.lo), renormalised.
VL_INLINE Pair add_pairs(Pair a, Pair b) {
  const Pair s = two_sum(a.hi, b.hi);
  return quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

// (n.hi + n.lo) / d with one fused residual correction.
template <bool Fused>
VL_INLINE double divide_pair(Pair n, double d) {
  const double q = n.hi / d;
  const double r = fused<Fused>(-q, d, n.hi) + n.lo;
  return q + r / d;
}

VL_INLINE double clamp_fraction(double f) {
  if (!(f >= 0.0)) return 0.0;
  return std::min(f, kLargestFraction);
}

VL_INLINE bool at_or_above(Pair s, double z) { return s.hi > z || (s.hi == z && s.lo >= 0.0); }

template <bool Fused>
VL_INLINE double fraction_of(const PrecisePhase& phase) {
  return clamp_fraction(divide_pair<Fused>({phase.hi, phase.lo}, phase.scale));
}

template <bool Fused>
VL_INLINE PhaseStep advance_wrap(PrecisePhase& phase, double rate, double duration) {
  if (!(duration >= 0.0)) base::panic("precise phase advance needs a duration of at least 0");
  const double z = phase.scale;
  const Pair start{phase.hi, phase.lo};
  PhaseStep step;
  step.wrap_time = duration;
  Pair s = add_pairs(start, two_product<Fused>(rate, duration));
  const bool start_is_zero = start.hi == 0.0 && start.lo == 0.0;
  if (rate > 0.0 && at_or_above(s, z)) {
    step.wrapped = true;
    step.direction = 1;
    step.wrap_time = std::clamp(divide_pair<Fused>(add_pairs({z, 0.0}, {-start.hi, -start.lo}), rate), 0.0, duration);
    s = add_pairs(s, {-z, 0.0});
  } else if (rate < 0.0 && (s.hi < 0.0 || (s.hi == 0.0 && s.lo <= 0.0)) && !start_is_zero) {
    step.wrapped = true;
    step.direction = -1;
    step.wrap_time = std::clamp(divide_pair<Fused>(start, -rate), 0.0, duration);
    s = add_pairs(s, {z, 0.0});
  } else if (s.hi < 0.0 || (s.hi == 0.0 && s.lo < 0.0)) {
    s = add_pairs(s, {z, 0.0});
  }
  phase.hi = s.hi;
  phase.lo = s.lo;
  return step;
}

#if defined(__x86_64__)
#define VL_FUSED __attribute__((target("fma")))
#else
#define VL_FUSED
#endif

double fraction_plain(const PrecisePhase& phase) { return fraction_of<false>(phase); }
VL_FUSED double fraction_fused(const PrecisePhase& phase) { return fraction_of<true>(phase); }
PhaseStep advance_wrap_plain(PrecisePhase& phase, double rate, double duration) {
  return advance_wrap<false>(phase, rate, duration);
}
VL_FUSED PhaseStep advance_wrap_fused(PrecisePhase& phase, double rate, double duration) {
  return advance_wrap<true>(phase, rate, duration);
}

// Whether the processor has AVX2 and the instruction, read when the
// program loads (the feature test needs its data set up first there).
bool processor_has_fused() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return dsp::detected_cpu_features().avx2 && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

const bool kProcessorHasFused = processor_has_fused();

// The instruction from the AVX2 kernel level up, where the processor has it.
bool use_fused() { return fused_kernels_selected(); }

}  // namespace

double advance_phase_by_rate(double& phase, double amount, float divisor) {
  return advance_wrapped_phase(phase, amount / static_cast<double>(divisor)).old_phase;
}

double wrap_phase_into_unit(double phase) {
  if (!std::isfinite(phase)) return 0.0;
  double r = std::fmod(phase, 1.0);
  if (r < 0.0) r += 1.0;
  if (!(r < 1.0)) r = 0.0;
  return r;
}

double precise_phase_fraction(const PrecisePhase& phase) {
  return use_fused() ? fraction_fused(phase) : fraction_plain(phase);
}

double precise_phase_offset(const PrecisePhase& phase, double x) {
  const Pair xz = two_product<false>(x, phase.scale);
  const Pair d = add_pairs({phase.hi, phase.lo}, {-xz.hi, -xz.lo});
  return divide_pair<false>(d, phase.scale);
}

void set_precise_phase(PrecisePhase& phase, double x) {
  const double r = std::fmod(x, 1.0);
  Pair p = two_product<false>(r, phase.scale);
  if (r < 0.0) p = add_pairs(p, {phase.scale, 0.0});
  phase.hi = p.hi;
  phase.lo = p.lo;
}

PhaseStep advance_precise_phase(PrecisePhase& phase, double rate, double duration) {
  PhaseStep step = advance_precise_phase_wrap(phase, rate, duration);
  step.new_fraction = precise_phase_fraction(phase);
  return step;
}

PhaseStep advance_precise_phase_wrap(PrecisePhase& phase, double rate, double duration) {
  return use_fused() ? advance_wrap_fused(phase, rate, duration) : advance_wrap_plain(phase, rate, duration);
}

bool fused_kernels_selected() {
  if (!kProcessorHasFused) return false;
  const std::optional<dsp::KernelLevel> forced = dsp::forced_kernel_level();
  return !forced || *forced >= dsp::KernelLevel::Avx2;
}

}  // namespace velloran::synth
