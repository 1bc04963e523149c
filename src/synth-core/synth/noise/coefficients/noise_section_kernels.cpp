/*
 * Turns a list of section frequencies into second-order filter coefficients, with each section's
 * poles placed at its frequency and its zeros at that frequency times a shared ratio. The portable
 * path works one section at a time; the AVX and AVX-512 paths take blocks of four and eight and
 * hand the remainder to the portable loop. Pole shapes are written to the caller's table on a
 * from-scratch run and read back on other runs, so a from-scratch run has to come first. A kernel
 * is chosen once from the section count and CPU features, then passed in with each request.
 */
#include "synth-core/synth/noise/coefficients/noise_section_kernels.hpp"

#include <immintrin.h>

#include <cmath>

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::synth {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kShapeE1 = 0.16827744039039283;
constexpr double kShapeE0 = 0.07598850481752528;
constexpr double kShapeG1 = -0.8317225596096072;
constexpr double kShapeG0 = 0.26062022079755076;
// These three follow from the shape constants and have to change with them: kNormA equals
// kShapeG0, kNormB is -kShapeG1, and kNormC is 1 - kShapeE0 + kShapeG0 = 1 - 0.07599 + 0.26062 =
// 1.18463. The matching weight of w is kShapeE1 - kShapeG1, which comes to 1 and is therefore not
// written out.
constexpr double kNormA = 0.26062022079755076;
constexpr double kNormB = 0.8317225596096072;
constexpr double kNormC = 1.1846317159800255;

// A count equal to kMaxNoiseSections passes, because it is a number of sections and not an index.
// The retune loops index both tables without further checks and rely on this call.
void check_count(std::size_t count) {
  if (count > kMaxNoiseSections) base::panic("noise section index exceeds 32");
}

}  // namespace

// Builds the taps of s0 + s1 z^-1 + s2 z^-2 from x, the sample rate over pi times the frequency.
// s0 is a root of s0 * s0 - f * s0 - g / 4 = 0, which makes s0 + s2 equal f, while s1 is 1 - f.
// The taps therefore add up to 1, giving unit gain at zero frequency. For 1000 Hz at 48000 Hz, w
// is about 233.44 and the taps are about 5.746, -2.637 and -2.109.
NoiseSectionShape noise_section_shape(double x) {
  const double w = x * x;
  const double e = std::sqrt(w * kShapeE1 + kShapeE0);
  const double f = (e + 1.0) * 0.5;
  const double g = (w * kShapeG1 + kShapeG0) * -0.25;
  const double s0 = (std::sqrt(f * f + g) + f) * 0.5;
  const double s1 = (1.0 - e) * 0.5;
  // s0 grows with w from about 0.611 at w = 0, so for finite x neither this division nor the later
  // 1 / s0 meets a zero.
  const double s2 = g / (s0 * -4.0);
  return {s0, s1, s2, w};
}

// Divides both sets of taps by pole.s0 so that the leading feedback coefficient is an implied 1.
// Just the five filter coefficients are assigned: s1 and s2 of the output are the running filter
// state and must survive a retune.
void noise_section_coefficients(const NoiseSectionShape& pole, const NoiseSectionShape& zero,
                                double c, NoiseSectionCoefficients& out) {
  const double r = 1.0 / pole.s0;
  // A ratio of 1 gives both shapes the same w, and the section must then pass its input through.
  // Writing b0 as exactly 1 and b1, b2 as the same products as a1, a2 keeps out the rounding of s0
  // * (1 / s0) and q.
  if (pole.w == zero.w) {
    out.b0 = 1.0;
    out.b1 = pole.s1 * r;
    out.b2 = r * pole.s2;
  } else {
    // num and den are the squared magnitudes of the pole and zero polynomials at the reference
    // frequency, written as quadratics in c = sin^2(pi * reference / sample rate). Scaling by q
    // thus gives the section unit gain at the reference. At c = 0 both are 1; at c = 1 each
    // reduces to kShapeE1 * w + kShapeE0, the square of e in the shape function.
    const double num = (kNormA - pole.w * kNormB) * c * c + ((pole.w - kNormC) * c + 1.0);
    const double den = (kNormA - kNormB * zero.w) * c * c + ((zero.w - kNormC) * c + 1.0);
    const double q = std::sqrt(num / den);
    out.b0 = (zero.s0 * q) * r;
    out.b1 = (zero.s1 * q) * r;
    out.b2 = (q * zero.s2) * r;
  }
  out.a1 = pole.s1 * r;
  out.a2 = r * pole.s2;
}

// Handles sections first to count - 1 and does nothing once first has reached count, so the vector
// kernels can call it for their tail without a test.
void retune_noise_sections_from(const NoiseRetuneRequest& request, std::size_t first,
                                NoiseSectionShapes& shapes, NoiseSections& sections) {
  check_count(request.count);
  const double fs = request.sample_rate;
  for (std::size_t i = first; i < request.count; ++i) {
    const double p = request.frequencies[i];
    // Stored pole shapes are valid only while the frequencies and sample rate match those of the
    // last from-scratch run. The zero shape also depends on the ratio, so it is rebuilt each time.
    if (request.from_scratch) shapes[i] = noise_section_shape(fs / (p * kPi));
    const NoiseSectionShape zero = noise_section_shape(fs / ((p * request.ratio) * kPi));
    noise_section_coefficients(shapes[i], zero, request.reference_term, sections[i]);
  }
}

void retune_noise_sections(const NoiseRetuneRequest& request, NoiseSectionShapes& shapes,
                           NoiseSections& sections) {
  retune_noise_sections_from(request, 0, shapes, sections);
}

namespace {

// One block in structure-of-arrays form: lane l belongs to section i + l.
struct ShapeX4 {
  __m256d s0, s1, s2, w;
};

// Keeps the operation grouping of noise_section_shape; a change to one has to be made in the other
// and in shape_x8, or sections would differ by kernel.
__attribute__((target("avx"))) ShapeX4 shape_x4(__m256d x) {
  const __m256d w = _mm256_mul_pd(x, x);
  const __m256d e = _mm256_sqrt_pd(
      _mm256_add_pd(_mm256_mul_pd(w, _mm256_set1_pd(kShapeE1)), _mm256_set1_pd(kShapeE0)));
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d f = _mm256_mul_pd(_mm256_add_pd(e, _mm256_set1_pd(1.0)), half);
  const __m256d g =
      _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(w, _mm256_set1_pd(kShapeG1)), _mm256_set1_pd(kShapeG0)),
                    _mm256_set1_pd(-0.25));
  const __m256d s0 =
      _mm256_mul_pd(_mm256_add_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(f, f), g)), f), half);
  const __m256d s1 = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), e), half);
  const __m256d s2 = _mm256_div_pd(g, _mm256_mul_pd(s0, _mm256_set1_pd(-4.0)));
  return {s0, s1, s2, w};
}

// 1 + c (w - 1.18..) + c (c (0.26.. - 0.83.. w)): the scalar sum with the
// operands of each operation swapped, which keeps every rounding.
__attribute__((target("avx"))) __m256d norm_x4(__m256d w, __m256d c) {
  // Adding a product with the negated constant rounds like the scalar subtraction, since only the
  // sign moves.
  const __m256d m = _mm256_add_pd(_mm256_set1_pd(kNormA), _mm256_mul_pd(w, _mm256_set1_pd(-kNormB)));
  const __m256d lin = _mm256_add_pd(
      _mm256_set1_pd(1.0), _mm256_mul_pd(c, _mm256_add_pd(w, _mm256_set1_pd(-kNormC))));
  return _mm256_add_pd(_mm256_mul_pd(c, _mm256_mul_pd(c, m)), lin);
}

}  // namespace

// The CPU must support AVX, which is tested in select_noise_retune_kernel and not here. With 10
// sections, blocks start at 0 and 4 and the portable loop finishes 8 and 9.
__attribute__((target("avx"))) void retune_noise_sections_avx(const NoiseRetuneRequest& request,
                                                              NoiseSectionShapes& shapes,
                                                              NoiseSections& sections) {
  check_count(request.count);
  const __m256d fs = _mm256_set1_pd(request.sample_rate);
  const __m256d pi = _mm256_set1_pd(kPi);
  const __m256d ratio = _mm256_set1_pd(request.ratio);
  const __m256d c = _mm256_set1_pd(request.reference_term);
  std::size_t i = 0;
  for (; i + 4 <= request.count; i += 4) {
    // The frequencies pointer carries no alignment promise, hence the unaligned load; the aligned
    // stores below need their alignas(32) buffers.
    const __m256d p = _mm256_loadu_pd(request.frequencies + i);
    ShapeX4 pole;
    if (request.from_scratch) {
      pole = shape_x4(_mm256_div_pd(fs, _mm256_mul_pd(p, pi)));
      alignas(32) double lanes[4][4];
      _mm256_store_pd(lanes[0], pole.s0);
      _mm256_store_pd(lanes[1], pole.s1);
      _mm256_store_pd(lanes[2], pole.s2);
      _mm256_store_pd(lanes[3], pole.w);
      for (std::size_t l = 0; l < 4; ++l) shapes[i + l] = {lanes[0][l], lanes[1][l], lanes[2][l], lanes[3][l]};
    } else {
      const NoiseSectionShape* s = &shapes[i];
      // setr takes the lowest lane first, which keeps lane l on section i + l.
      pole.s0 = _mm256_setr_pd(s[0].s0, s[1].s0, s[2].s0, s[3].s0);
      pole.s1 = _mm256_setr_pd(s[0].s1, s[1].s1, s[2].s1, s[3].s1);
      pole.s2 = _mm256_setr_pd(s[0].s2, s[1].s2, s[2].s2, s[3].s2);
      pole.w = _mm256_setr_pd(s[0].w, s[1].w, s[2].w, s[3].w);
    }
    const ShapeX4 zero = shape_x4(_mm256_div_pd(fs, _mm256_mul_pd(_mm256_mul_pd(p, ratio), pi)));
    const __m256d r = _mm256_div_pd(_mm256_set1_pd(1.0), pole.s0);
    const __m256d q = _mm256_sqrt_pd(_mm256_div_pd(norm_x4(pole.w, c), norm_x4(zero.w, c)));
    // The ordered comparison is false for a NaN lane, as == is in the scalar code.
    const __m256d same = _mm256_cmp_pd(pole.w, zero.w, _CMP_EQ_OQ);
    const __m256d a1 = _mm256_mul_pd(pole.s1, r);
    const __m256d a2 = _mm256_mul_pd(r, pole.s2);
    // Both outcomes are computed for all lanes, and the blend takes its second operand where same
    // is set. Lanes with equal w thus get 1, a1 and a2, as in the scalar branch.
    const __m256d b0 = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(zero.s0, q), r), _mm256_set1_pd(1.0), same);
    const __m256d b1 = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(zero.s1, q), r), a1, same);
    const __m256d b2 = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(q, zero.s2), r), a2, same);
    alignas(32) double out[5][4];
    _mm256_store_pd(out[0], a1);
    _mm256_store_pd(out[1], a2);
    _mm256_store_pd(out[2], b0);
    _mm256_store_pd(out[3], b1);
    _mm256_store_pd(out[4], b2);
    for (std::size_t l = 0; l < 4; ++l) {
      // Fields are assigned singly because replacing the whole struct would wipe the filter state
      // in s1 and s2.
      NoiseSectionCoefficients& s = sections[i + l];
      s.a1 = out[0][l];
      s.a2 = out[1][l];
      s.b0 = out[2][l];
      s.b1 = out[3][l];
      s.b2 = out[4][l];
    }
  }
  retune_noise_sections_from(request, i, shapes, sections);
}

namespace {

// GCC 12 reads the undefined pass-through of the unmasked square root as
// uninitialised; the zero-masked form with every lane set is the same
// instruction result.
__attribute__((target("avx512f"))) __m512d sqrt_x8(__m512d x) { return _mm512_maskz_sqrt_pd(0xFF, x); }

struct ShapeX8 {
  __m512d s0, s1, s2, w;
};

__attribute__((target("avx512f"))) ShapeX8 shape_x8(__m512d x) {
  const __m512d w = _mm512_mul_pd(x, x);
  const __m512d e = sqrt_x8(
      _mm512_add_pd(_mm512_mul_pd(w, _mm512_set1_pd(kShapeE1)), _mm512_set1_pd(kShapeE0)));
  const __m512d half = _mm512_set1_pd(0.5);
  const __m512d f = _mm512_mul_pd(_mm512_add_pd(e, _mm512_set1_pd(1.0)), half);
  const __m512d g =
      _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(w, _mm512_set1_pd(kShapeG1)), _mm512_set1_pd(kShapeG0)),
                    _mm512_set1_pd(-0.25));
  const __m512d s0 =
      _mm512_mul_pd(_mm512_add_pd(sqrt_x8(_mm512_add_pd(_mm512_mul_pd(f, f), g)), f), half);
  const __m512d s1 = _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), e), half);
  const __m512d s2 = _mm512_div_pd(g, _mm512_mul_pd(s0, _mm512_set1_pd(-4.0)));
  return {s0, s1, s2, w};
}

__attribute__((target("avx512f"))) __m512d norm_x8(__m512d w, __m512d c) {
  const __m512d m = _mm512_add_pd(_mm512_set1_pd(kNormA), _mm512_mul_pd(w, _mm512_set1_pd(-kNormB)));
  const __m512d lin = _mm512_add_pd(
      _mm512_set1_pd(1.0), _mm512_mul_pd(c, _mm512_add_pd(w, _mm512_set1_pd(-kNormC))));
  return _mm512_add_pd(_mm512_mul_pd(c, _mm512_mul_pd(c, m)), lin);
}

}  // namespace

// Needs AVX-512F on the running CPU. With 13 sections, one block covers 0 to 7 and the portable
// loop does the other five; there is no four-lane step in between.
__attribute__((target("avx512f"))) void retune_noise_sections_avx512(
    const NoiseRetuneRequest& request, NoiseSectionShapes& shapes, NoiseSections& sections) {
  check_count(request.count);
  const __m512d fs = _mm512_set1_pd(request.sample_rate);
  const __m512d pi = _mm512_set1_pd(kPi);
  const __m512d ratio = _mm512_set1_pd(request.ratio);
  const __m512d c = _mm512_set1_pd(request.reference_term);
  std::size_t i = 0;
  for (; i + 8 <= request.count; i += 8) {
    const __m512d p = _mm512_loadu_pd(request.frequencies + i);
    ShapeX8 pole;
    // Declared outside the branch because it serves both directions: spilling new pole shapes to
    // the table, or collecting stored ones into vectors.
    alignas(64) double lanes[4][8];
    if (request.from_scratch) {
      pole = shape_x8(_mm512_div_pd(fs, _mm512_mul_pd(p, pi)));
      _mm512_store_pd(lanes[0], pole.s0);
      _mm512_store_pd(lanes[1], pole.s1);
      _mm512_store_pd(lanes[2], pole.s2);
      _mm512_store_pd(lanes[3], pole.w);
      for (std::size_t l = 0; l < 8; ++l) shapes[i + l] = {lanes[0][l], lanes[1][l], lanes[2][l], lanes[3][l]};
    } else {
      for (std::size_t l = 0; l < 8; ++l) {
        lanes[0][l] = shapes[i + l].s0;
        lanes[1][l] = shapes[i + l].s1;
        lanes[2][l] = shapes[i + l].s2;
        lanes[3][l] = shapes[i + l].w;
      }
      pole = {_mm512_load_pd(lanes[0]), _mm512_load_pd(lanes[1]), _mm512_load_pd(lanes[2]),
              _mm512_load_pd(lanes[3])};
    }
    const ShapeX8 zero = shape_x8(_mm512_div_pd(fs, _mm512_mul_pd(_mm512_mul_pd(p, ratio), pi)));
    const __m512d r = _mm512_div_pd(_mm512_set1_pd(1.0), pole.s0);
    const __m512d q = sqrt_x8(_mm512_div_pd(norm_x8(pole.w, c), norm_x8(zero.w, c)));
    // One bit per lane; a set bit selects the second operand of the blends below.
    const __mmask8 same = _mm512_cmp_pd_mask(pole.w, zero.w, _CMP_EQ_OQ);
    const __m512d a1 = _mm512_mul_pd(pole.s1, r);
    const __m512d a2 = _mm512_mul_pd(r, pole.s2);
    const __m512d b0 = _mm512_mask_blend_pd(same, _mm512_mul_pd(_mm512_mul_pd(zero.s0, q), r), _mm512_set1_pd(1.0));
    const __m512d b1 = _mm512_mask_blend_pd(same, _mm512_mul_pd(_mm512_mul_pd(zero.s1, q), r), a1);
    const __m512d b2 = _mm512_mask_blend_pd(same, _mm512_mul_pd(_mm512_mul_pd(q, zero.s2), r), a2);
    alignas(64) double out[5][8];
    _mm512_store_pd(out[0], a1);
    _mm512_store_pd(out[1], a2);
    _mm512_store_pd(out[2], b0);
    _mm512_store_pd(out[3], b1);
    _mm512_store_pd(out[4], b2);
    for (std::size_t l = 0; l < 8; ++l) {
      NoiseSectionCoefficients& s = sections[i + l];
      s.a1 = out[0][l];
      s.a2 = out[1][l];
      s.b0 = out[2][l];
      s.b1 = out[3][l];
      s.b2 = out[4][l];
    }
  }
  retune_noise_sections_from(request, i, shapes, sections);
}

// Counts below 4 would never fill a vector block. Counts of 4 to 7 use AVX even where AVX-512 is
// present, because the eight-lane loop would not run once and all the work would fall to the
// portable tail.
NoiseRetuneKernel select_noise_retune_kernel(std::size_t count) {
  const dsp::CpuFeatures features = dsp::effective_cpu_features();
  if (count < 4) return NoiseRetuneKernel::Portable;
  if (count > 7 && features.avx512f) return NoiseRetuneKernel::Avx512;
  if (features.avx) return NoiseRetuneKernel::Avx;
  return NoiseRetuneKernel::Portable;
}

void run_noise_retune_kernel(NoiseRetuneKernel kernel, const NoiseRetuneRequest& request,
                             NoiseSectionShapes& shapes, NoiseSections& sections) {
  switch (kernel) {
    case NoiseRetuneKernel::Portable: retune_noise_sections(request, shapes, sections); return;
    case NoiseRetuneKernel::Avx: retune_noise_sections_avx(request, shapes, sections); return;
    case NoiseRetuneKernel::Avx512: retune_noise_sections_avx512(request, shapes, sections); return;
  }
  // Reached only when the value matches no enumerator, since each case returns.
  base::panic("unknown noise retune kernel");
}

}  // namespace velloran::synth
