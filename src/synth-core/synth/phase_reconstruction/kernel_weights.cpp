/*
 * Evaluates two kernels over blocks of 32 values: a weighted sum of 20 node values, and a
 * table-driven cubic sine of phases given in cycles. Each has a portable, an AVX and an AVX-512
 * form, and the public function selects one from the level passed in. The vector forms handle 4 or
 * 8 lanes per register and carry their own target attributes, so the level must not exceed what
 * the running CPU supports. The functions keep no state and write only to the output block.
 */
#include "synth-core/synth/phase_reconstruction/kernel_weights.hpp"

#include <immintrin.h>

#include "base/result.hpp"
#include "synth-core/synth/phase_reconstruction/polynomial_bases.hpp"

namespace velloran::synth {
namespace {

// The input interleaves three components for each node, so component c of node r sits at c + 3 *
// r; component 2 of node 9 is v[29].
void mix_portable(const KernelWeightTable& t, std::span<const double, 60> v, std::size_t c,
                  Block32& out) {
  out.fill(0.0);
  for (std::size_t r = 0; r < 20; ++r) {
    const double value = v[c + 3 * r];
    for (std::size_t j = 0; j < 32; ++j) out[j] = t.weights[r][j] * value + out[j];
  }
}

__attribute__((target("avx"))) void mix_kernel_weights_x4(const KernelWeightTable& t,
                                                          std::span<const double, 60> v,
                                                          std::size_t c, Block32& out) {
  // The whole output block stays in eight registers across all rows and is stored once at the end,
  // with rows added in the same order as in the portable form.
  __m256d acc[8];
  for (__m256d& a : acc) a = _mm256_setzero_pd();
  for (std::size_t r = 0; r < 20; ++r) {
    const __m256d value = _mm256_set1_pd(v[c + 3 * r]);
    for (std::size_t q = 0; q < 8; ++q) {
      acc[q] = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(&t.weights[r][4 * q]), value), acc[q]);
    }
  }
  for (std::size_t q = 0; q < 8; ++q) _mm256_storeu_pd(&out[4 * q], acc[q]);
}

__attribute__((target("avx512f"))) void mix_kernel_weights_x8(const KernelWeightTable& t,
                                                              std::span<const double, 60> v,
                                                              std::size_t c, Block32& out) {
  // Four registers of eight lanes cover the 32 outputs, so the weight offset steps by 8 instead of
  // 4.
  __m512d acc[4];
  for (__m512d& a : acc) a = _mm512_setzero_pd();
  for (std::size_t r = 0; r < 20; ++r) {
    const __m512d value = _mm512_set1_pd(v[c + 3 * r]);
    for (std::size_t q = 0; q < 4; ++q) {
      acc[q] = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(&t.weights[r][8 * q]), value), acc[q]);
    }
  }
  for (std::size_t q = 0; q < 4; ++q) _mm512_storeu_pd(&out[8 * q], acc[q]);
}

// Four phases: segment and fraction in vector registers, the coefficients
// read lane by lane (a gather needs AVX2), then the Horner steps.
__attribute__((target("avx"))) void evaluate_packed_sine_x4(const SineCubicTable& table,
                                                            const double* phases, double* out) {
  const __m256d x = _mm256_loadu_pd(phases);
  // Clearing the sign bit gives the magnitude, and the ordered comparison with the largest double
  // is false for both infinity and NaN.
  const __m256d finite =
      _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x), _mm256_set1_pd(1.7976931348623157e308),
                    _CMP_LE_OQ);
  // The fraction of a cycle is scaled to 1024 segments. A phase of 0.3 gives b = 307.2, hence
  // segment 307 and t = 0.2; a phase of -0.25 gives 0.75 of a cycle and b = 768.
  __m256d b = _mm256_mul_pd(_mm256_sub_pd(x, _mm256_floor_pd(x)), _mm256_set1_pd(1024.0));
  // A tiny negative phase such as -1e-20 has floor -1, and the subtraction rounds to 1.0, so b
  // becomes 1024, one past the last segment. Such lanes are zeroed and read segment 0 at t = 0,
  // which matches a full turn.
  const __m256d usable = _mm256_and_pd(
      finite, _mm256_and_pd(_mm256_cmp_pd(b, _mm256_set1_pd(1024.0), _CMP_LT_OQ),
                            _mm256_cmp_pd(b, _mm256_setzero_pd(), _CMP_GE_OQ)));
  b = _mm256_and_pd(b, usable);
  const __m256d index = _mm256_round_pd(b, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d t = _mm256_sub_pd(b, index);
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, index);
  alignas(32) double c[4][4];
  // Transposes the four segments so that c[k] holds coefficient k for all lanes, ready for one
  // aligned load per Horner step.
  for (std::size_t l = 0; l < 4; ++l) {
    const auto& s = table.segments[static_cast<std::size_t>(lanes[l])];
    for (std::size_t k = 0; k < 4; ++k) c[k][l] = s[k];
  }
  __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(c[3]), t), _mm256_load_pd(c[2]));
  y = _mm256_add_pd(_mm256_mul_pd(y, t), _mm256_load_pd(c[1]));
  y = _mm256_add_pd(_mm256_mul_pd(y, t), _mm256_load_pd(c[0]));
  // Lanes with a non-finite phase were computed from segment 0 as a harmless index; the mask now
  // turns their result into 0.0.
  _mm256_storeu_pd(out, _mm256_and_pd(y, finite));
}

__attribute__((target("avx2,avx512f"))) void evaluate_packed_sine_x8(const SineCubicTable& table,
                                                                     const double* phases,
                                                                     double* out) {
  const __m512d x = _mm512_loadu_pd(phases);
  const __m512d magnitude = _mm512_abs_pd(x);
  const __mmask8 finite =
      _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(1.7976931348623157e308), _CMP_LE_OQ);
  // Masked forms with every lane selected throughout: the unmasked ones start
  // from an undefined register, which GCC reports as uninitialised.
  const __mmask8 all = 0xff;
  const __m512d zero = _mm512_setzero_pd();
  const __m512d floor_x =
      _mm512_mask_roundscale_pd(x, all, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  __m512d b = _mm512_mul_pd(_mm512_sub_pd(x, floor_x), _mm512_set1_pd(1024.0));
  // Same bounds as in the four-lane form. They must hold before the gathers, because an index
  // built from 1024 or NaN would read outside the table.
  const __mmask8 usable = finite & _mm512_cmp_pd_mask(b, _mm512_set1_pd(1024.0), _CMP_LT_OQ) &
                          _mm512_cmp_pd_mask(b, _mm512_setzero_pd(), _CMP_GE_OQ);
  b = _mm512_maskz_mov_pd(usable, b);
  const __m256i index = _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), all, b);
  const __m512d t = _mm512_sub_pd(b, _mm512_mask_cvtepi32_pd(zero, all, index));
  // Segment s holds its four coefficients at 4 s .. 4 s + 3.
  const __m256i base = _mm256_slli_epi32(index, 2);
  // The gathers treat the segment array as one flat run of doubles, so the segments must lie back
  // to back without padding. The highest index is 4 * 1023 + 3 = 4095.
  const double* coefficients = table.segments[0].data();
  const __m512d c0 = _mm512_mask_i32gather_pd(zero, all, base, coefficients, 8);
  const __m512d c1 = _mm512_mask_i32gather_pd(zero, all, _mm256_add_epi32(base, _mm256_set1_epi32(1)), coefficients, 8);
  const __m512d c2 = _mm512_mask_i32gather_pd(zero, all, _mm256_add_epi32(base, _mm256_set1_epi32(2)), coefficients, 8);
  const __m512d c3 = _mm512_mask_i32gather_pd(zero, all, _mm256_add_epi32(base, _mm256_set1_epi32(3)), coefficients, 8);
  __m512d y = _mm512_add_pd(_mm512_mul_pd(c3, t), c2);
  y = _mm512_add_pd(_mm512_mul_pd(y, t), c1);
  y = _mm512_add_pd(_mm512_mul_pd(y, t), c0);
  _mm512_storeu_pd(out, _mm512_maskz_mov_pd(finite, y));
}

}  // namespace

void mix_kernel_weights(KernelLevel level, const KernelWeightTable& table,
                        std::span<const double, 60> values, std::size_t component, Block32& out) {
  // Component 3 would reach index 3 + 57 = 60 in the last row, one past the end of the 60 values.
  if (component > 2) base::panic("kernel weight mixing has exactly three components");
  switch (level) {
    case KernelLevel::EightLane: mix_kernel_weights_x8(table, values, component, out); return;
    case KernelLevel::FourLane: mix_kernel_weights_x4(table, values, component, out); return;
    case KernelLevel::Scalar: break;
  }
  mix_portable(table, values, component, out);
}

const Block32& evaluate_packed_sine_block(Block32& out, KernelLevel level,
                                          const SineCubicTable& table,
                                          std::span<const double, 32> phases) {
  switch (level) {
    case KernelLevel::EightLane:
      for (std::size_t i = 0; i < 32; i += 8) evaluate_packed_sine_x8(table, &phases[i], &out[i]);
      return out;
    case KernelLevel::FourLane:
      for (std::size_t i = 0; i < 32; i += 4) evaluate_packed_sine_x4(table, &phases[i], &out[i]);
      return out;
    case KernelLevel::Scalar: break;
  }
  // The scalar level evaluates one phase at a time through evaluate_packed_sine.
  for (std::size_t i = 0; i < 32; ++i) out[i] = evaluate_packed_sine(phases[i], table);
  return out;
}

}  // namespace velloran::synth
