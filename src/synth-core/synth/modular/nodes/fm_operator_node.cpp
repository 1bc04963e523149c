#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <immintrin.h>

#include <fmt/format.h>

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_sine.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

template <class T>
T bounded(T value, T lo, T hi) {
  if (!(lo <= hi)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", lo, hi));
  return std::min(hi, std::max(lo, value));
}

void require_ports(std::size_t inputs, std::size_t controls) {
  if (inputs < kFmOperatorInputs || controls < 5) base::panic("FM operator spans cover its ports");
}

std::shared_ptr<const PhaseSourceTables> tables_or_built(std::shared_ptr<const PhaseSourceTables> tables) {
  return tables ? std::move(tables) : build_phase_source_tables();
}

}  // namespace

ReconstructedFmSource::ReconstructedFmSource() = default;
ReconstructedFmSource::ReconstructedFmSource(PhaseTrajectorySource source)
    : source_(std::make_unique<PhaseTrajectorySource>(std::move(source))) {}
ReconstructedFmSource::ReconstructedFmSource(const ReconstructedFmSource& other) {
  if (other.source_) source_ = std::make_unique<PhaseTrajectorySource>(clone_phase_trajectory_source(*other.source_));
}
ReconstructedFmSource::ReconstructedFmSource(ReconstructedFmSource&&) noexcept = default;
ReconstructedFmSource& ReconstructedFmSource::operator=(const ReconstructedFmSource& other) {
  if (this == &other) return *this;
  if (!other.source_) {
    source_.reset();
  } else if (source_) {
    copy_phase_trajectory_source(*source_, *other.source_);
  } else {
    source_ = std::make_unique<PhaseTrajectorySource>(clone_phase_trajectory_source(*other.source_));
  }
  return *this;
}
ReconstructedFmSource& ReconstructedFmSource::operator=(ReconstructedFmSource&&) noexcept = default;
ReconstructedFmSource::~ReconstructedFmSource() = default;

double wrap_restart_phase(double phase) {
  if (!std::isfinite(phase)) return 0.0;
  double r = std::fmod(phase, 1.0);
  if (r < 0.0) r += 1.0;
  return r;
}

FmOperatorState new_fm_operator(std::span<const float> controls) {
  if (controls.size() < kFmOperatorControls) base::panic("FM operator controls cover the catalogue");
  FmOperatorState s;
  s.phase = wrap_restart_phase(static_cast<double>(controls[5]));
  return s;
}

NativeFmOperatorState new_native_fm_operator(double start_phase, float sample_rate) {
  NativeFmOperatorState s;
  s.phase = wrap_restart_phase(start_phase);
  s.sample_rate = sample_rate;
  return s;
}

FmOperatorState new_reconstructed_fm_operator(std::span<const float> controls, float sample_rate,
                                              std::shared_ptr<const PhaseSourceTables> tables) {
  FmOperatorState s = new_fm_operator(controls);
  s.reconstructed = ReconstructedFmSource(
      new_fm_phase_trajectory(tables_or_built(std::move(tables)), sample_rate, static_cast<double>(controls[5])));
  return s;
}

NativeFmOperatorState new_reconstructed_native_fm_operator(double start_phase, float sample_rate,
                                                           std::shared_ptr<const PhaseSourceTables> tables) {
  NativeFmOperatorState s = new_native_fm_operator(start_phase, sample_rate);
  s.reconstructed =
      ReconstructedFmSource(new_fm_phase_trajectory(tables_or_built(std::move(tables)), sample_rate, start_phase));
  return s;
}

namespace {

// pi/2 in three parts of 33 significant bits: their products with a
// quadrant count below 2^20 are exact.
constexpr double kPio2Part1 = 0x1.921fb54400000p+0;
constexpr double kPio2Part2 = 0x1.0b4611a600000p-34;
constexpr double kPio2Part3 = 0x1.3198a2e000000p-69;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Adding and subtracting 1.5 * 2^52 rounds to the nearest integer, which
// then sits in the low bits of the sum.
constexpr double kRoundingShift = 0x1.8p52;
constexpr double kFastRange = 1.0e6;
// Below this the reduction's absolute error (about 2^-82) could exceed the
// promised relative error.
constexpr double kSmallestReduced = 0x1p-30;
// Taylor coefficients to r^13 (sine) and r^14 (cosine): on |r| <= pi/4 the
// first term left out is below 2^-45 of the result.
constexpr double kS3 = -1.0 / 6.0;
constexpr double kS5 = 1.0 / 120.0;
constexpr double kS7 = -1.0 / 5040.0;
constexpr double kS9 = 1.0 / 362880.0;
constexpr double kS11 = -1.0 / 39916800.0;
constexpr double kS13 = 1.0 / 6227020800.0;
constexpr double kC4 = 1.0 / 24.0;
constexpr double kC6 = -1.0 / 720.0;
constexpr double kC8 = 1.0 / 40320.0;
constexpr double kC10 = -1.0 / 3628800.0;
constexpr double kC12 = 1.0 / 479001600.0;
constexpr double kC14 = -1.0 / 87178291200.0;

// Element-wise IEEE arithmetic without contraction, so every clone and
// lane gives the same bits.
[[gnu::always_inline]] inline double short_sine(double x) {
  const double shifted = x * kTwoOverPi + kRoundingShift;
  const double quadrants = shifted - kRoundingShift;
  const std::uint64_t q = std::bit_cast<std::uint64_t>(shifted);
  const double r = ((x - quadrants * kPio2Part1) - quadrants * kPio2Part2) - quadrants * kPio2Part3;
  const double z = r * r;
  const double sin_r = r + r * z * (kS3 + z * (kS5 + z * (kS7 + z * (kS9 + z * (kS11 + z * kS13)))));
  const double cos_r = (1.0 - 0.5 * z) + z * z * (kC4 + z * (kC6 + z * (kC8 + z * (kC10 + z * (kC12 + z * kC14)))));
  const std::uint64_t odd = 0u - (q & 1u);
  const std::uint64_t sin_bits = std::bit_cast<std::uint64_t>(sin_r);
  const std::uint64_t cos_bits = std::bit_cast<std::uint64_t>(cos_r);
  const std::uint64_t value = ((cos_bits & odd) | (sin_bits & ~odd)) ^ ((q & 2u) << 62);
  const std::uint64_t keep = (0u - static_cast<std::uint64_t>(std::fabs(x) <= kFastRange)) &
                             (0u - static_cast<std::uint64_t>(std::fabs(r) >= kSmallestReduced));
  const std::uint64_t nan = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  return std::bit_cast<double>((value & keep) | (nan & ~keep));
}

// In chunks of 8 through local arrays, the last padded with zeros, so the
// loop vectorises and short batches need no scalar epilogue.
constexpr std::size_t kShortChunk = 8;

[[gnu::always_inline]] inline void short_sine_body(const double* x, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kShortChunk) {
    const std::size_t m = std::min(kShortChunk, n - i);
    alignas(64) double in[kShortChunk] = {};
    alignas(64) double result[kShortChunk];
    for (std::size_t j = 0; j < kShortChunk; ++j) {
      if (j < m) in[j] = x[i + j];
    }
    for (std::size_t j = 0; j < kShortChunk; ++j) result[j] = short_sine(in[j]);
    for (std::size_t j = 0; j < kShortChunk; ++j) {
      if (j < m) out[i + j] = result[j];
    }
  }
}

void short_sine_sse2(const double* x, double* out, std::size_t n) { short_sine_body(x, out, n); }
__attribute__((target("avx2"))) void short_sine_avx2(const double* x, double* out, std::size_t n) {
  short_sine_body(x, out, n);
}
__attribute__((target("avx512f"))) void short_sine_avx512(const double* x, double* out, std::size_t n) {
  short_sine_body(x, out, n);
}

using ShortSineKernel = void (*)(const double*, double*, std::size_t);

// The processor's level, read at load, capped by a forced level: no render
// call waits on a first-use guard.
ShortSineKernel short_sine_kernel() {
  const std::uint8_t level = lanes::lane_level();
  if (level >= 3) return short_sine_avx512;
  if (level >= 2) return short_sine_avx2;
  return short_sine_sse2;
}

}  // namespace

void operator_sine_batch(const double* x, double* out, std::size_t n) { short_sine_kernel()(x, out, n); }

float sine_rounded_to_float(double x, double near_sine) {
  // Both near_sine and the library's sin(x) lie within a few units in the
  // last place of the true sine, far inside this margin; when the whole
  // margin rounds to one float, so does the library's result.
  const double margin = std::fabs(near_sine) * kSineRoundingMargin;
  const auto below = static_cast<float>(near_sine - margin);
  const auto above = static_cast<float>(near_sine + margin);
  if (below == above) return static_cast<float>(near_sine);
  return static_cast<float>(std::sin(x));
}

namespace {

// The frequency law and the phase step of the ordinary form; returns the
// sine's argument.
[[gnu::always_inline]] inline double advance_ordinary_operator(FmOperatorState& s, std::span<const float> in,
                                                               std::span<const float> c, float f,
                                                               float sample_rate) {
  SourceIncrementCache& step = s.increment;
  const auto frequency_bits = std::bit_cast<std::uint32_t>(f);
  const auto rate_bits = std::bit_cast<std::uint32_t>(sample_rate);
  if (!step.keyed || frequency_bits != step.frequency_bits || rate_bits != step.rate_bits) {
    step.keyed = true;
    step.frequency_bits = frequency_bits;
    step.rate_bits = rate_bits;
    step.increment = static_cast<double>(f) / static_cast<double>(sample_rate);
  }
  const double phi = advance_source_phase(s.phase, step.increment);
  const double modulation = static_cast<double>(c[4]) * static_cast<double>(in[3]);
  return kTwoPi * phi + modulation;
}

[[gnu::always_inline]] inline float operator_frequency(FmOperatorState& s, std::span<const float> in,
                                                       std::span<const float> c, float sample_rate) {
  require_ports(in.size(), c.size());
  const float limit = 0.45f * sample_rate;
  const float f = resolve_oscillator_frequency(s.tuning, in, c);
  // bounded(f, -limit, limit), its check kept out of line.
  if (!(-limit <= limit)) [[unlikely]] return bounded(f, -limit, limit);
  return std::min(limit, std::max(-limit, f));
}

float render_reconstructed_operator(FmOperatorState& s, std::span<const float> in, std::span<const float> c,
                                    float f) {
  // The level is applied to the sub-samples, before the cascade.
  const TrajectoryControls r{static_cast<double>(c[4]) * static_cast<double>(in[3]), f, c[3], 0.0f};
  return static_cast<float>(render_reconstructed20(*s.reconstructed, r));
}

}  // namespace

float process_source_oscillator(FmOperatorState& s, std::span<const float> in, std::span<const float> c,
                                float sample_rate) {
  const float f = operator_frequency(s, in, c, sample_rate);
  if (s.reconstructed) return render_reconstructed_operator(s, in, c, f);
  const double x = advance_ordinary_operator(s, in, c, f, sample_rate);
  return static_cast<float>(std::sin(x)) * c[3];
}

namespace {

// A group's ordinary operators, lane = voice: the operands each voice's
// step reads, gathered once, and what the step leaves. Lanes past the
// group's voices hold zeros and are never scattered.
struct FmLanes {
  alignas(64) std::array<float, lanes::kGroup> note;        // input 0
  alignas(64) std::array<float, lanes::kGroup> ratio;       // control 0
  alignas(64) std::array<float, lanes::kGroup> factor;      // the pitch law's cached factor
  alignas(64) std::array<float, lanes::kGroup> linear;      // input 2
  alignas(64) std::array<float, lanes::kGroup> modulator;   // input 3
  alignas(64) std::array<float, lanes::kGroup> index;       // control 4
  alignas(64) std::array<float, lanes::kGroup> level;       // control 3
  alignas(64) std::array<double, lanes::kGroup> phase;
  // Out: the clamped frequency, its increment, the phase after the step
  // (valid where `regular`), the sine's argument, the output, and whether
  // the short sine's rounding was the library's (`rounded`).
  alignas(64) std::array<float, lanes::kGroup> frequency;
  alignas(64) std::array<double, lanes::kGroup> increment;
  alignas(64) std::array<double, lanes::kGroup> next_phase;
  alignas(64) std::array<double, lanes::kGroup> argument;
  alignas(64) std::array<float, lanes::kGroup> out;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> regular;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> rounded;
};

// Every lane through the single step's operations: the pitch law's held
// form, the clamp as std::min(limit, std::max(-limit, f)), the increment
// f / rate (what the bit-keyed cache holds, so dividing again gives its
// bits), advance_source_phase's two cheap wraps (the rest left to the
// scalar step, `regular` clear), the argument, the short sine, the margin
// test of sine_rounded_to_float, the level and the sanitising.
[[gnu::always_inline]] inline void step_fm_lanes(FmLanes& l, float limit, float sample_rate) {
  const double rate = static_cast<double>(sample_rate);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (std::size_t i = 0; i < lanes::kGroup; ++i) {
    const float resolved = l.linear[i] + (l.note[i] * l.ratio[i]) * l.factor[i];
    const float above = lanes::select(-limit < resolved, resolved, -limit);
    const float f = lanes::select(above < limit, above, limit);
    l.frequency[i] = f;
    const double increment = static_cast<double>(f) / rate;
    l.increment[i] = increment;
    const double old = l.phase[i];
    const double x = old + increment;
    // The cheap wraps cover (-1, 2) between them: in there, above 1 takes
    // the one below and below 0 the one above. Outside (NaN too) the lane
    // is irregular and its next phase is not read. Bitwise, not
    // short-circuit, so the loop has no branch.
    const bool regular = (x > -1.0) & (x < 2.0);
    l.next_phase[i] = lanes::select(x >= 1.0, x - 1.0, lanes::select(x < 0.0, x + 1.0, x));
    l.regular[i] = 0u - static_cast<std::uint32_t>(regular);
    const double modulation = static_cast<double>(l.index[i]) * static_cast<double>(l.modulator[i]);
    const double argument = kTwoPi * old + modulation;
    l.argument[i] = argument;
    const double sine = short_sine(argument);
    const double margin = std::fabs(sine) * kSineRoundingMargin;
    const auto below = static_cast<float>(sine - margin);
    const auto over = static_cast<float>(sine + margin);
    l.rounded[i] = 0u - static_cast<std::uint32_t>(below == over);
    l.out[i] = lanes::sanitized(static_cast<float>(sine) * l.level[i]);
  }
}

// ---- SSE2: step_fm_lanes written out in 16-byte registers ----
// GCC leaves the loop above scalar at SSE2, lane by lane through every
// operation and the short sine's bit work. The same operations, in the same
// order, two doubles or four floats to a register, give the same bits.

[[gnu::always_inline]] inline __m128 select_sse2(__m128 m, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no));
}
[[gnu::always_inline]] inline __m128d select_sse2(__m128d m, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no));
}

// short_sine, lane for lane.
[[gnu::always_inline]] inline __m128d short_sine_sse2(__m128d x) {
  const __m128d shift = _mm_set1_pd(kRoundingShift);
  const __m128d shifted = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kTwoOverPi)), shift);
  const __m128d quadrants = _mm_sub_pd(shifted, shift);
  const __m128i q = _mm_castpd_si128(shifted);
  const __m128d r =
      _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(quadrants, _mm_set1_pd(kPio2Part1))),
                            _mm_mul_pd(quadrants, _mm_set1_pd(kPio2Part2))),
                 _mm_mul_pd(quadrants, _mm_set1_pd(kPio2Part3)));
  const __m128d z = _mm_mul_pd(r, r);
  auto step = [&z](double c, __m128d tail) { return _mm_add_pd(_mm_set1_pd(c), _mm_mul_pd(z, tail)); };
  const __m128d sin_tail = step(kS3, step(kS5, step(kS7, step(kS9, step(kS11, _mm_set1_pd(kS13))))));
  const __m128d sin_r = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), sin_tail));
  const __m128d cos_tail = step(kC4, step(kC6, step(kC8, step(kC10, step(kC12, _mm_set1_pd(kC14))))));
  const __m128d cos_r = _mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(0.5), z)),
                                   _mm_mul_pd(_mm_mul_pd(z, z), cos_tail));
  const __m128i odd = _mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(q, _mm_set1_epi64x(1)));
  const __m128i sign = _mm_slli_epi64(_mm_and_si128(q, _mm_set1_epi64x(2)), 62);
  const __m128d value = _mm_xor_pd(select_sse2(_mm_castsi128_pd(odd), cos_r, sin_r), _mm_castsi128_pd(sign));
  const __m128d magnitude_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d keep = _mm_and_pd(_mm_cmple_pd(_mm_and_pd(x, magnitude_mask), _mm_set1_pd(kFastRange)),
                                  _mm_cmpge_pd(_mm_and_pd(r, magnitude_mask), _mm_set1_pd(kSmallestReduced)));
  return select_sse2(keep, value, _mm_set1_pd(std::numeric_limits<double>::quiet_NaN()));
}

// The low 32 bits of two pairs of 64-bit masks, in lane order.
[[gnu::always_inline]] inline __m128 narrow_masks(__m128d lo, __m128d hi) {
  return _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
}

[[gnu::always_inline]] inline __m128 narrow_to_floats(__m128d lo, __m128d hi) {
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// Lanes i, i + 1 of step_fm_lanes' double part: the phase step and its
// wraps, the argument, the short sine and its margin's two roundings.
struct FmDoubleHalf {
  __m128d regular;
  __m128d sine;
  __m128 below;
  __m128 over;
};

[[gnu::always_inline]] inline FmDoubleHalf step_fm_half_sse2(FmLanes& l, std::size_t i, __m128 f, __m128 index,
                                                            __m128 modulator, __m128d rate) {
  const __m128d increment = _mm_div_pd(_mm_cvtps_pd(f), rate);
  _mm_store_pd(l.increment.data() + i, increment);
  const __m128d old = _mm_load_pd(l.phase.data() + i);
  const __m128d x = _mm_add_pd(old, increment);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d regular = _mm_and_pd(_mm_cmpgt_pd(x, _mm_set1_pd(-1.0)), _mm_cmplt_pd(x, _mm_set1_pd(2.0)));
  _mm_store_pd(l.next_phase.data() + i, select_sse2(_mm_cmpge_pd(x, one), _mm_sub_pd(x, one),
                                                    select_sse2(_mm_cmplt_pd(x, _mm_setzero_pd()),
                                                                _mm_add_pd(x, one), x)));
  const __m128d modulation = _mm_mul_pd(_mm_cvtps_pd(index), _mm_cvtps_pd(modulator));
  const __m128d argument = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kTwoPi), old), modulation);
  _mm_store_pd(l.argument.data() + i, argument);
  const __m128d sine = short_sine_sse2(argument);
  const __m128d sign_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d margin = _mm_mul_pd(_mm_and_pd(sine, sign_mask), _mm_set1_pd(kSineRoundingMargin));
  return {regular, sine, _mm_cvtpd_ps(_mm_sub_pd(sine, margin)), _mm_cvtpd_ps(_mm_add_pd(sine, margin))};
}

void step_fm_lanes_sse2(FmLanes& l, float limit, float sample_rate) {
  const __m128d rate = _mm_set1_pd(static_cast<double>(sample_rate));
  const __m128 upper = _mm_set1_ps(limit);
  const __m128 lower = _mm_set1_ps(-limit);
  for (std::size_t i = 0; i < lanes::kGroup; i += 4) {
    const __m128 resolved =
        _mm_add_ps(_mm_load_ps(l.linear.data() + i),
                   _mm_mul_ps(_mm_mul_ps(_mm_load_ps(l.note.data() + i), _mm_load_ps(l.ratio.data() + i)),
                              _mm_load_ps(l.factor.data() + i)));
    const __m128 above = select_sse2(_mm_cmplt_ps(lower, resolved), resolved, lower);
    const __m128 f = select_sse2(_mm_cmplt_ps(above, upper), above, upper);
    _mm_store_ps(l.frequency.data() + i, f);
    const __m128 index = _mm_load_ps(l.index.data() + i);
    const __m128 modulator = _mm_load_ps(l.modulator.data() + i);
    const FmDoubleHalf a = step_fm_half_sse2(l, i, f, index, modulator, rate);
    const FmDoubleHalf b = step_fm_half_sse2(l, i + 2, _mm_movehl_ps(f, f), _mm_movehl_ps(index, index),
                                             _mm_movehl_ps(modulator, modulator), rate);
    _mm_store_si128(reinterpret_cast<__m128i*>(l.regular.data() + i), _mm_castps_si128(narrow_masks(a.regular, b.regular)));
    const __m128 below = _mm_movelh_ps(a.below, b.below);
    const __m128 over = _mm_movelh_ps(a.over, b.over);
    _mm_store_si128(reinterpret_cast<__m128i*>(l.rounded.data() + i), _mm_castps_si128(_mm_cmpeq_ps(below, over)));
    const __m128 level = _mm_load_ps(l.level.data() + i);
    _mm_store_ps(l.out.data() + i, lanes::sanitized_sse(_mm_mul_ps(narrow_to_floats(a.sine, b.sine), level)));
  }
}

// ---- AVX: the same in 32-byte registers ----
// GCC takes the loop above at AVX in 16-byte registers only, AVX having no
// 32-byte integer operations for the short sine's bit work. Here the
// arithmetic runs four doubles or eight floats to a register and only the
// quadrant's bits go through two 16-byte halves.

#define VL_AVX __attribute__((target("avx")))

[[gnu::always_inline]] VL_AVX inline __m256 select_avx(__m256 m, __m256 yes, __m256 no) {
  return _mm256_or_ps(_mm256_and_ps(m, yes), _mm256_andnot_ps(m, no));
}
[[gnu::always_inline]] VL_AVX inline __m256d select_avx(__m256d m, __m256d yes, __m256d no) {
  return _mm256_or_pd(_mm256_and_pd(m, yes), _mm256_andnot_pd(m, no));
}

// The odd-quadrant mask and the sign bit of a quadrant's two low bits.
[[gnu::always_inline]] VL_AVX inline void quadrant_bits(__m128i q, __m128i& odd, __m128i& sign) {
  odd = _mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(q, _mm_set1_epi64x(1)));
  sign = _mm_slli_epi64(_mm_and_si128(q, _mm_set1_epi64x(2)), 62);
}

// short_sine, lane for lane.
[[gnu::always_inline]] VL_AVX inline __m256d short_sine_avx(__m256d x) {
  const __m256d shift = _mm256_set1_pd(kRoundingShift);
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kTwoOverPi)), shift);
  const __m256d quadrants = _mm256_sub_pd(shifted, shift);
  const __m256d r =
      _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(quadrants, _mm256_set1_pd(kPio2Part1))),
                                  _mm256_mul_pd(quadrants, _mm256_set1_pd(kPio2Part2))),
                    _mm256_mul_pd(quadrants, _mm256_set1_pd(kPio2Part3)));
  const __m256d z = _mm256_mul_pd(r, r);
  auto step = [&z](double c, __m256d tail) VL_AVX { return _mm256_add_pd(_mm256_set1_pd(c), _mm256_mul_pd(z, tail)); };
  const __m256d sin_tail =
      step(kS3, step(kS5, step(kS7, step(kS9, step(kS11, _mm256_set1_pd(kS13))))));
  const __m256d sin_r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, z), sin_tail));
  const __m256d cos_tail =
      step(kC4, step(kC6, step(kC8, step(kC10, step(kC12, _mm256_set1_pd(kC14))))));
  const __m256d cos_r = _mm256_add_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(_mm256_set1_pd(0.5), z)),
                                      _mm256_mul_pd(_mm256_mul_pd(z, z), cos_tail));
  const __m256i q = _mm256_castpd_si256(shifted);
  __m128i odd_lo, sign_lo, odd_hi, sign_hi;
  quadrant_bits(_mm256_castsi256_si128(q), odd_lo, sign_lo);
  quadrant_bits(_mm256_extractf128_si256(q, 1), odd_hi, sign_hi);
  const __m256d odd = _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(odd_lo), odd_hi, 1));
  const __m256d sign = _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(sign_lo), sign_hi, 1));
  const __m256d value = _mm256_xor_pd(select_avx(odd, cos_r, sin_r), sign);
  const __m256d magnitude_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d keep =
      _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(x, magnitude_mask), _mm256_set1_pd(kFastRange), _CMP_LE_OQ),
                    _mm256_cmp_pd(_mm256_and_pd(r, magnitude_mask), _mm256_set1_pd(kSmallestReduced), _CMP_GE_OQ));
  return select_avx(keep, value, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()));
}

// The low 32 bits of four 64-bit masks, in lane order.
[[gnu::always_inline]] VL_AVX inline __m128 narrow_masks_avx(__m256d m) {
  return _mm_shuffle_ps(_mm_castpd_ps(_mm256_castpd256_pd128(m)), _mm_castpd_ps(_mm256_extractf128_pd(m, 1)),
                        _MM_SHUFFLE(2, 0, 2, 0));
}

[[gnu::always_inline]] VL_AVX inline __m256 join_avx(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// lanes::sanitized, lane for lane.
[[gnu::always_inline]] VL_AVX inline __m256 sanitized_avx(__m256 v) {
  const __m256 magnitude = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
  const __m256 low = _mm256_set1_ps(-1e6f);
  const __m256 high = _mm256_set1_ps(1e6f);
  const __m256 limited = select_avx(_mm256_cmp_ps(v, low, _CMP_LT_OQ), low,
                                    select_avx(_mm256_cmp_ps(v, high, _CMP_GT_OQ), high, v));
  return select_avx(_mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ),
                    limited, _mm256_setzero_ps());
}

// Lanes i .. i + 3 of step_fm_lanes' double part, as step_fm_half_sse2.
struct FmDoubleQuarter {
  __m128 regular;
  __m256d sine;
  __m128 rounded;
};

[[gnu::always_inline]] VL_AVX inline FmDoubleQuarter step_fm_quarter_avx(FmLanes& l, std::size_t i, __m128 f,
                                                                        __m128 index, __m128 modulator,
                                                                        __m256d rate) {
  const __m256d increment = _mm256_div_pd(_mm256_cvtps_pd(f), rate);
  _mm256_store_pd(l.increment.data() + i, increment);
  const __m256d old = _mm256_load_pd(l.phase.data() + i);
  const __m256d x = _mm256_add_pd(old, increment);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d regular = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-1.0), _CMP_GT_OQ),
                                        _mm256_cmp_pd(x, _mm256_set1_pd(2.0), _CMP_LT_OQ));
  _mm256_store_pd(l.next_phase.data() + i,
                  select_avx(_mm256_cmp_pd(x, one, _CMP_GE_OQ), _mm256_sub_pd(x, one),
                             select_avx(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_add_pd(x, one), x)));
  const __m256d modulation = _mm256_mul_pd(_mm256_cvtps_pd(index), _mm256_cvtps_pd(modulator));
  const __m256d argument = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kTwoPi), old), modulation);
  _mm256_store_pd(l.argument.data() + i, argument);
  const __m256d sine = short_sine_avx(argument);
  const __m256d sign_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d margin = _mm256_mul_pd(_mm256_and_pd(sine, sign_mask), _mm256_set1_pd(kSineRoundingMargin));
  const __m128 below = _mm256_cvtpd_ps(_mm256_sub_pd(sine, margin));
  const __m128 over = _mm256_cvtpd_ps(_mm256_add_pd(sine, margin));
  return {narrow_masks_avx(regular), sine, _mm_cmpeq_ps(below, over)};
}

VL_AVX void step_fm_lanes_avx(FmLanes& l, float limit, float sample_rate) {
  const __m256d rate = _mm256_set1_pd(static_cast<double>(sample_rate));
  const __m256 upper = _mm256_set1_ps(limit);
  const __m256 lower = _mm256_set1_ps(-limit);
  for (std::size_t i = 0; i < lanes::kGroup; i += 8) {
    const __m256 resolved = _mm256_add_ps(
        _mm256_load_ps(l.linear.data() + i),
        _mm256_mul_ps(_mm256_mul_ps(_mm256_load_ps(l.note.data() + i), _mm256_load_ps(l.ratio.data() + i)),
                      _mm256_load_ps(l.factor.data() + i)));
    const __m256 above = select_avx(_mm256_cmp_ps(lower, resolved, _CMP_LT_OQ), resolved, lower);
    const __m256 f = select_avx(_mm256_cmp_ps(above, upper, _CMP_LT_OQ), above, upper);
    _mm256_store_ps(l.frequency.data() + i, f);
    const __m256 index = _mm256_load_ps(l.index.data() + i);
    const __m256 modulator = _mm256_load_ps(l.modulator.data() + i);
    const FmDoubleQuarter a = step_fm_quarter_avx(l, i, _mm256_castps256_ps128(f), _mm256_castps256_ps128(index),
                                                  _mm256_castps256_ps128(modulator), rate);
    const FmDoubleQuarter b =
        step_fm_quarter_avx(l, i + 4, _mm256_extractf128_ps(f, 1), _mm256_extractf128_ps(index, 1),
                            _mm256_extractf128_ps(modulator, 1), rate);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.regular.data() + i),
                       _mm256_castps_si256(join_avx(a.regular, b.regular)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.rounded.data() + i),
                       _mm256_castps_si256(join_avx(a.rounded, b.rounded)));
    const __m256 sine = join_avx(_mm256_cvtpd_ps(a.sine), _mm256_cvtpd_ps(b.sine));
    _mm256_store_ps(l.out.data() + i, sanitized_avx(_mm256_mul_ps(sine, _mm256_load_ps(l.level.data() + i))));
  }
}

#undef VL_AVX
__attribute__((target("avx2"))) void step_fm_lanes_avx2(FmLanes& l, float limit, float rate) {
  step_fm_lanes(l, limit, rate);
}
__attribute__((target("avx512f"))) void step_fm_lanes_avx512(FmLanes& l, float limit, float rate) {
  step_fm_lanes(l, limit, rate);
}

void step_fm_lanes_at(std::uint8_t level, FmLanes& l, float limit, float rate) {
  switch (level) {
    case 3: step_fm_lanes_avx512(l, limit, rate); break;
    case 2: step_fm_lanes_avx2(l, limit, rate); break;
    case 1: step_fm_lanes_avx(l, limit, rate); break;
    default: step_fm_lanes_sse2(l, limit, rate); break;
  }
}


// Lane j's operands that hold while the voice's controls and transpose do:
// the law keyed on them first, as the single step's
// resolve_oscillator_frequency keys it (the lanes then take the held
// form's product and sum, which is what the full law returns), then the
// ratio, its factor, the index and the level.
[[gnu::always_inline]] inline void take_held_operands(FmLanes& l, std::size_t j, FmOperatorState& s,
                                                      std::span<const float> in, std::span<const float> c) {
  require_ports(in.size(), c.size());
  if (!keyed_on(s.tuning, in, c)) resolve_oscillator_frequency_full(s.tuning, in, c);
  l.ratio[j] = c[0];
  l.factor[j] = s.tuning.factor;
  l.index[j] = c[4];
  l.level[j] = c[3];
}

// Lanes `first` on hold zeros (they step, and nothing reads them).
[[gnu::always_inline]] inline void clear_lanes_from(FmLanes& l, std::size_t first) {
  for (std::size_t i = first; i < lanes::kGroup; ++i) {
    l.note[i] = 0.0f;
    l.ratio[i] = 0.0f;
    l.factor[i] = 0.0f;
    l.linear[i] = 0.0f;
    l.modulator[i] = 0.0f;
    l.index[i] = 0.0f;
    l.level[i] = 0.0f;
    l.phase[i] = 0.0;
  }
}

// The increment cache as the single step leaves it after lane i's step.
[[gnu::always_inline]] inline void keep_increment(SourceIncrementCache& step, const FmLanes& l, std::size_t i,
                                                  std::uint32_t rate_bits) {
  step.keyed = true;
  step.frequency_bits = std::bit_cast<std::uint32_t>(l.frequency[i]);
  step.rate_bits = rate_bits;
  step.increment = l.increment[i];
}

// A lane's phase after the kernel: the cheap wraps' result, or the single
// step's full wrap from the phase before.
[[gnu::always_inline]] inline void settle_phase(const FmLanes& l, std::size_t i, double& phase) {
  if (l.regular[i] != 0) [[likely]] {
    phase = l.next_phase[i];
  } else {
    advance_source_phase(phase, l.increment[i]);
  }
}

// The lane's output: the short sine's where its rounding is the library's.
[[gnu::always_inline]] inline float lane_output(const FmLanes& l, std::size_t i) {
  if (l.rounded[i] == 0) [[unlikely]] {
    return filter::sanitize_signal(static_cast<float>(std::sin(l.argument[i])) * l.level[i]);
  }
  return l.out[i];
}

FmOperatorState& operator_of(NodeRuntime& node) {
  auto* s = std::get_if<FmOperatorState>(&node.state);
  if (s == nullptr) base::panic("the voices of a lockstep group share their program");
  return *s;
}

// The ordinary operators of a lockstep group, kept across samples while a
// lane scope lives (one block of the lockstep render: no note event,
// checkpoint copy or single step reaches a grouped voice, and a control
// moves only where the step's control flag says so): each voice's phase in
// a lane, with the operands a held note leaves alone (ratio, index, level
// and the law's factor, keyed on the transpose input too). Per sample only
// the inputs are gathered. The nodes' phases and increment caches are
// written back at the scope's end or when the group changes; a voice whose
// controls or transpose moved keys its law again through the node's cache.
struct FmLaneSlot {
  std::array<NodeRuntime*, lanes::kGroup> nodes;
  std::array<FmOperatorState*, lanes::kGroup> states;
  // 0 when free.
  std::uint32_t count;
  std::uint32_t rate_bits;
  alignas(64) std::array<std::uint32_t, lanes::kGroup> transpose_bits;
  WalkedGroup walked;
  FmLanes lanes;
};

constexpr std::size_t kFmLaneSlots = 4;

using FmLaneStore = lanes::KeptLaneStore<FmLaneSlot, kFmLaneSlots>;

thread_local FmLaneStore t_fm_lanes;

void write_back(FmLaneSlot& slot) {
  const FmLanes& l = slot.lanes;
  for (std::uint32_t j = 0; j < slot.count; ++j) {
    FmOperatorState& s = *slot.states[j];
    s.phase = l.phase[j];
    keep_increment(s.increment, l, j, slot.rate_bits);
  }
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// Writes back every slot holding one of these voices.
void release_fm_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_fm_lanes.slots, voices, [](FmLaneSlot& slot) { write_back(slot); });
}

// Lane j's held operands, and the transpose they were keyed on.
void take_fm_operands(FmLaneSlot& slot, std::size_t j, const LockstepVoiceStep& e, std::uint32_t input_span) {
  FmOperatorState& s = *slot.states[j];
  take_held_operands(slot.lanes, j, s, std::span<const float>(e.inputs, input_span), e.node->controls.controls);
  slot.transpose_bits[j] = s.tuning.transpose_bits;
}

// The slot holding exactly this group; else a free one loaded for it (its
// lanes from the nodes); none, with the group's voices written back, when
// an operator is reconstructed or no slot is free.
FmLaneSlot* fm_slot_for(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span, float sample_rate) {
  FmLaneStore& store = t_fm_lanes;
  const auto rate_bits = std::bit_cast<std::uint32_t>(sample_rate);
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  if (FmLaneSlot* slot = lanes::held_slot(store.slots, voices, facts)) {
    if (slot->rate_bits == rate_bits) [[likely]] return slot;
    write_back(*slot);
  }
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_fm_slots_of(voices);
  for (const LockstepVoiceStep& v : voices) {
    if (operator_of(*v.node).reconstructed) {
      store.declined.add(voices[0].node);
      return nullptr;
    }
  }
  for (FmLaneSlot& slot : store.slots) {
    if (slot.count != 0) continue;
    ++store.declined.loads;
    FmLanes& l = slot.lanes;
    for (std::size_t j = voices.size(); j < lanes::kGroup; ++j) {
      slot.nodes[j] = nullptr;
      slot.states[j] = nullptr;
    }
    clear_lanes_from(l, voices.size());
    for (std::size_t j = 0; j < voices.size(); ++j) {
      slot.nodes[j] = voices[j].node;
      slot.states[j] = &operator_of(*voices[j].node);
      l.phase[j] = slot.states[j]->phase;
      take_fm_operands(slot, j, voices[j], input_span);
    }
    slot.count = static_cast<std::uint32_t>(voices.size());
    slot.rate_bits = rate_bits;
    note_walked(slot, facts);
    return &slot;
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

// The first n of the group's lanes as masks, four lanes a register.
struct GroupLanes {
  static constexpr std::size_t kRegisters = lanes::kGroup / 4;
  __m128i valid[kRegisters];
  explicit GroupLanes(std::size_t n) {
    const __m128i count = _mm_set1_epi32(static_cast<int>(n));
    for (std::size_t g = 0; g < kRegisters; ++g) {
      const int i = static_cast<int>(4 * g);
      valid[g] = _mm_cmpgt_epi32(count, _mm_setr_epi32(i, i + 1, i + 2, i + 3));
    }
  }
};

// Whether the first n lanes of `flags` (all ones or zero) are all set: the
// common case, in which the lanes' results stand as they are. Lanes past
// the group's voices step zeros (their sine of zero is a NaN, never
// rounded), so they are left out.
[[gnu::always_inline]] inline bool every_lane(const std::array<std::uint32_t, lanes::kGroup>& flags,
                                              const GroupLanes& group) {
  __m128i all = _mm_set1_epi32(-1);
  for (std::size_t g = 0; g < GroupLanes::kRegisters; ++g) {
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(flags.data() + 4 * g));
    all = _mm_and_si128(all, _mm_or_si128(f, _mm_andnot_si128(group.valid[g], _mm_set1_epi32(-1))));
  }
  return _mm_movemask_epi8(all) == 0xffff;
}

// Whether any of the first n lanes of `now` differs in its bits from `kept`.
[[gnu::always_inline]] inline bool any_lane_moved(const std::array<float, lanes::kGroup>& now,
                                                  const std::array<std::uint32_t, lanes::kGroup>& kept,
                                                  const GroupLanes& group) {
  __m128i moved = _mm_setzero_si128();
  for (std::size_t g = 0; g < GroupLanes::kRegisters; ++g) {
    const __m128i a = _mm_castps_si128(_mm_load_ps(now.data() + 4 * g));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(kept.data() + 4 * g));
    moved = _mm_or_si128(moved, _mm_and_si128(_mm_xor_si128(a, b), group.valid[g]));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(moved, _mm_setzero_si128())) != 0xffff;
}

// One sample of the group from its slot. The inputs come four voices a
// load; a held note (no control moved, the transposes' bits unchanged)
// takes no voice's operands again, and when every lane's phase took a
// cheap wrap and every short sine rounded as the library's, the phases
// move as one copy and the outputs are stored as they stand.
void step_kept_fms(FmLaneSlot& slot, std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                   std::uint32_t output_count, std::uint8_t level, float limit, float sample_rate,
                   const LockstepStepFacts* facts) {
  FmLanes& l = slot.lanes;
  const std::size_t n = voices.size();
  const GroupLanes group(n);
  // Lanes past the voices are left as they are and masked out below.
  alignas(64) std::array<float, lanes::kGroup> transpose;
  float* const rows[4] = {l.note.data(), transpose.data(), l.linear.data(), l.modulator.data()};
  lanes::gather_inputs<4>(voices, rows);
  if (any_controls_changed(voices, facts) || any_lane_moved(transpose, slot.transpose_bits, group)) [[unlikely]] {
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& e = voices[j];
      if (e.controls_changed || std::bit_cast<std::uint32_t>(transpose[j]) != slot.transpose_bits[j]) {
        take_fm_operands(slot, j, e, input_span);
      }
    }
  }
  step_fm_lanes_at(level, l, limit, sample_rate);
  // Lanes past the group's voices step from zeros to zeros (and are never
  // written back), so the whole row may move.
  if (every_lane(l.regular, group)) [[likely]] {
    l.phase = l.next_phase;
  } else {
    for (std::size_t j = 0; j < n; ++j) settle_phase(l, j, l.phase[j]);
  }
  if (every_lane(l.rounded, group)) [[likely]] {
    put_lane_outputs(voices, l.out.data(), output_count);
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& e = voices[j];
    const float y = lane_output(l, j);
    clear_step_outputs(e, output_count);
    e.outputs[0] = y;
  }
}

}  // namespace

namespace lanes {

void open_kept_fm_lanes() { ++t_fm_lanes.depth; }

void close_kept_fm_lanes() {
  lanes::for_slots_in_use(t_fm_lanes.slots, [](FmLaneSlot& slot) { write_back(slot); });
  t_fm_lanes.declined.count = 0;
  --t_fm_lanes.depth;
}

}  // namespace lanes

bool step_fm_operators_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count, float sample_rate) {
  // The ordinary operators of a group step in lanes; sine_rounded_to_float
  // makes the short sine's rounding the library's, so each voice keeps the
  // bits of its own step. A reconstructed operator renders alone.
  const std::uint8_t level = lanes::lane_level();
  const float limit = 0.45f * sample_rate;
  const auto rate_bits = std::bit_cast<std::uint32_t>(sample_rate);
  if (voices.empty()) return true;
  // The checks every voice's step makes on the group's shared span and
  // limit, made once; a panic ends the render wherever it is raised.
  if (input_span < kFmOperatorInputs) base::panic("FM operator spans cover its ports");
  if (!(-limit <= limit)) [[unlikely]] bounded(0.0f, -limit, limit);
  if (t_fm_lanes.depth != 0 && output_count >= 1) {
    if (voices.size() <= lanes::kGroup) {
      if (FmLaneSlot* slot = fm_slot_for(voices, input_span, sample_rate)) {
        step_kept_fms(*slot, voices, input_span, output_count, level, limit, sample_rate,
                      lockstep_step_facts_for(voices));
        return true;
      }
    } else {
      release_fm_slots_of(voices);
    }
  }
  FmLanes l;
  std::array<FmOperatorState*, lanes::kGroup> state_of;
  std::array<float*, lanes::kGroup> output_of;
  for (std::size_t base = 0; base < voices.size(); base += lanes::kGroup) {
    const std::size_t count = std::min(lanes::kGroup, voices.size() - base);
    // The walk asks for each record's first line ahead of the step; the
    // state's kind (which std::get reads) lies at the variant's far end.
    for (std::size_t v = 0; v < count; ++v) {
      const NodeStepState* state = &voices[base + v].node->state;
      __builtin_prefetch(reinterpret_cast<const char*>(state + 1) - 8);
    }
    std::size_t n = 0;
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      FmOperatorState& s = std::get<FmOperatorState>(e.node->state);
      const std::span<const float> in(e.inputs, input_span);
      const std::span<const float> c = e.node->controls.controls;
      clear_step_outputs(e, output_count);
      if (s.reconstructed) {
        const float f = operator_frequency(s, in, c, sample_rate);
        e.outputs[0] = filter::sanitize_signal(render_reconstructed_operator(s, in, c, f));
        continue;
      }
      take_held_operands(l, n, s, in, c);
      l.note[n] = in[0];
      l.linear[n] = in[2];
      l.modulator[n] = in[3];
      l.phase[n] = s.phase;
      state_of[n] = &s;
      output_of[n] = e.outputs;
      ++n;
    }
    if (n == 0) continue;
    clear_lanes_from(l, n);
    step_fm_lanes_at(level, l, limit, sample_rate);
    for (std::size_t i = 0; i < n; ++i) {
      FmOperatorState& s = *state_of[i];
      keep_increment(s.increment, l, i, rate_bits);
      settle_phase(l, i, s.phase);
      *output_of[i] = lane_output(l, i);
    }
  }
  return true;
}

template <class C>
double process_native_fm(NativeFmOperatorState& s, std::span<const double> in, std::span<const C> c,
                         double sample_rate) {
  require_ports(in.size(), c.size());
  const double limit = 0.45 * sample_rate;
  double f = resolve_wide_oscillator_frequency<C>(s.tuning, in, c);
  if (!std::isfinite(f)) f = 440.0;
  f = bounded(f, -limit, limit);
  if (s.reconstructed) {
    const WideTrajectoryControls r{f, in[3] * static_cast<double>(c[4]), static_cast<double>(c[3]), 0.0};
    return render_reconstructed20_wide(*s.reconstructed, r);
  }
  const double phi = advance_source_phase(s.phase, f / sample_rate);
  return static_cast<double>(c[3]) * std::sin(kTwoPi * phi + in[3] * static_cast<double>(c[4]));
}

template double process_native_fm<float>(NativeFmOperatorState&, std::span<const double>, std::span<const float>,
                                         double);
template double process_native_fm<double>(NativeFmOperatorState&, std::span<const double>, std::span<const double>,
                                          double);

namespace {

void copy_reconstructed(ReconstructedFmSource& d, const ReconstructedFmSource& s) {
  if (static_cast<bool>(d) != static_cast<bool>(s)) base::panic("checkpoint copy: FM operator forms differ");
  if (s) copy_phase_trajectory_source(*d, *s);
}

}  // namespace

void copy_fm_operator_state(FmOperatorState& d, const FmOperatorState& s) {
  d.phase = s.phase;
  d.tuning = s.tuning;
  d.increment = s.increment;
  copy_reconstructed(d.reconstructed, s.reconstructed);
}

void copy_fm_operator_state(NativeFmOperatorState& d, const NativeFmOperatorState& s) {
  d.phase = s.phase;
  d.tuning = s.tuning;
  d.sample_rate = s.sample_rate;
  copy_reconstructed(d.reconstructed, s.reconstructed);
}

void retrigger_source_phase(FmOperatorState& s, double phase) {
  s.phase = wrap_restart_phase(phase);
  if (s.reconstructed) restart_phase_trajectory(*s.reconstructed, phase);
}

void retrigger_fm_phase(NativeFmOperatorState& s, double phase) {
  s.phase = wrap_restart_phase(phase);
  if (s.reconstructed) restart_phase_trajectory(*s.reconstructed, phase);
}

}  // namespace velloran::synth
