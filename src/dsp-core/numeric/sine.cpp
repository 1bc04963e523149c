#include "dsp-core/numeric/sine.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "dsp-core/numeric/error_free_sum.hpp"
#include "dsp-core/numeric/fast_sine_lanes.hpp"

namespace velloran::dsp {
namespace {

// Every helper is element-wise IEEE arithmetic without contraction, so the
// vectorised clones below and the scalar entry give the same bits.

struct Pair {
  double hi;
  double lo;
};

// Dekker's product: hi + lo equals a * b exactly (no fused multiply-add,
// which the SSE2 level lacks). Exact while |a|, |b| stay far below 2^996
// and the partial products stay above the subnormals.
//
// The fused form takes lo = fma(a, b, -p) with p = a * b. Whenever the
// rounding error a * b - p is representable (no overflow, and the exponents
// of a and b sum to at least -970, so the error's last bit is not below the
// subnormal spacing) both forms give it exactly, hence the same double;
// an error of zero is +0 in both (every difference of equal values is +0
// under round-to-nearest, and so is fma's exact zero). The operands below
// are the reduced argument (|rh| <= pi/4 (1 + 2^-50)), its powers, the
// polynomial values and the coefficients, all below 1 in magnitude, so no
// product overflows. Lanes that take their result from here have
// 2^-27 <= |x| <= 1e6, and no double there lies nearer than 2^-60.4 to a
// nonzero multiple of pi/2 (the nearest is 0x1.6c6cbc45dc8dep+5, 29 pi/2),
// so |rh| > 2^-61 and the smallest product, rh^4 times the quartic
// coefficient, is above 2^-250, far from the subnormals. Other lanes (tiny,
// beyond the range, not finite) take their result from elsewhere.
template <bool Fused>
inline __attribute__((always_inline)) Pair two_product(double a, double b) {
  if constexpr (Fused) {
    const double p = a * b;
    return {p, __builtin_fma(a, b, -p)};
  } else {
    Pair r;
    dekker_product(a, b, r.hi, r.lo);
    return r;
  }
}

inline __attribute__((always_inline)) Pair exact_sum(double a, double b) {
  const DoubleSum s = two_sum(a, b);
  return {s.hi, s.lo};
}

// The same for |a| >= |b|: both forms give the rounded sum and its exact
// error, so the same bits (a zero error is +0 in both). The fused kernels
// take the shorter form; the plain ones keep the SSE2 level's arithmetic.
template <bool Fused>
inline __attribute__((always_inline)) Pair ordered_exact_sum(double a, double b) {
  if constexpr (Fused) {
    const DoubleSum s = quick_two_sum(a, b);
    return {s.hi, s.lo};
  } else {
    return exact_sum(a, b);
  }
}

// pi/2 as four parts; the first three have 33 significant bits, so their
// products with a quadrant count below 2^20 are exact.
constexpr double kPio2Part1 = 0x1.921fb54400000p+0;
constexpr double kPio2Part2 = 0x1.0b4611a600000p-34;
constexpr double kPio2Part3 = 0x1.3198a2e000000p-69;
constexpr double kPio2Part4 = 0x1.b839a252049c1p-104;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Adding and subtracting 1.5 * 2^52 rounds to the nearest integer, which
// then sits in the low bits of the sum.
constexpr double kRoundingShift = 0x1.8p52;
// Up to here the quadrant count stays below 2^20.
constexpr double kReducedRange = 1.0e6;
// Below this sin(x) rounds to x and cos(x) to 1.
constexpr double kTiny = 0x1p-27;

// Taylor coefficients; the leading ones as two parts each.
constexpr double kS3Hi = -0x1.5555555555555p-3;
constexpr double kS3Lo = -0x1.5555555555555p-57;
constexpr double kS5Hi = 0x1.1111111111111p-7;
constexpr double kS5Lo = 0x1.1111111111111p-63;
constexpr double kS7 = -0x1.a01a01a01a01ap-13;
constexpr double kS9 = 0x1.71de3a556c734p-19;
constexpr double kS11 = -0x1.ae64567f544e4p-26;
constexpr double kS13 = 0x1.6124613a86d09p-33;
constexpr double kS15 = -0x1.ae7f3e733b81fp-41;
constexpr double kS17 = 0x1.952c77030ad4ap-49;
constexpr double kS19 = -0x1.2f49b46814157p-57;
constexpr double kC4Hi = 0x1.5555555555555p-5;
constexpr double kC4Lo = 0x1.5555555555555p-59;
constexpr double kC6 = -0x1.6c16c16c16c17p-10;
constexpr double kC8 = 0x1.a01a01a01a01ap-16;
constexpr double kC10 = -0x1.27e4fb7789f5cp-22;
constexpr double kC12 = 0x1.1eed8eff8d898p-29;
constexpr double kC14 = -0x1.93974a8c07c9dp-37;
constexpr double kC16 = 0x1.ae7f3e733b81fp-45;
constexpr double kC18 = -0x1.6827863b97d97p-53;

struct SineCosine {
  double sine;
  double cosine;
};

// sin and cos of x for |x| <= kReducedRange (other lanes get values the
// caller replaces).
template <bool Fused>
inline __attribute__((always_inline)) SineCosine reduced_sine_cosine(double x) {
  const double shifted = x * kTwoOverPi + kRoundingShift;
  const double quadrants = shifted - kRoundingShift;
  const std::uint64_t q = std::bit_cast<std::uint64_t>(shifted);

  // x - quadrants * pi/2 as rh + rl. The first difference is exact
  // (Sterbenz), the next two are captured exactly, the last part's product
  // is far below the result's last bit. The products with the first three
  // parts are exact, so a fused difference gives the same a, and a product
  // with a negated part is the negated product (rounding is symmetric).
  const double a = Fused ? __builtin_fma(quadrants, -kPio2Part1, x) : x - quadrants * kPio2Part1;
  const Pair s1 = exact_sum(a, quadrants * -kPio2Part2);
  const Pair s2 = exact_sum(s1.hi, quadrants * -kPio2Part3);
  const double rest = (s1.lo + s2.lo) - quadrants * kPio2Part4;
  // The sum is ordered in the lanes that keep their result: |s2.lo| <=
  // 2^-53 |s2.hi|, |s1.lo| <= 2^-53 |s1.hi| with |s1.hi - s2.hi| < 2^-48.6,
  // and |quadrants * kPio2Part4| < 2^-83, so |rest| < 2^-52 |s2.hi| + 2^-82,
  // while |s2.hi| > 2^-60.5 (see two_product).
  const Pair r = ordered_exact_sum<Fused>(s2.hi, rest);
  const double rh = r.hi;
  const double rl = r.lo;

  const Pair z = two_product<Fused>(rh, rh);
  const double zh = z.hi;
  // zh <= 0.62, so each ordered sum below adds to its first operand a term
  // at most a third of it: rh^2 S5 to S3, rh^3 / 6 to rh, rh^2 C6 to C4,
  // rh^2 / 2 to 1 and rh^4 / 24 to 1 - rh^2 / 2.

  // sin(rh + rl) = rh + rh^3 (S3 + rh^2 S5 + ...) + rl cos(rh); the cubic
  // and quintic coefficients and rh^3 carry two parts.
  // The small terms in Estrin's order, which shortens the chain the
  // compensated step waits on.
  const double z2 = zh * zh;
  const double z4 = z2 * z2;
  const double ps = (kS7 + zh * kS9 + z2 * (kS11 + zh * kS13)) + z4 * (kS15 + zh * kS17 + z2 * kS19);
  const Pair p5 = two_product<Fused>(zh, kS5Hi);
  const Pair d = ordered_exact_sum<Fused>(kS3Hi, p5.hi);
  const double d_lo = d.lo + kS3Lo + p5.lo + zh * kS5Lo + z.lo * kS5Hi + zh * (zh * ps);
  const Pair cube = two_product<Fused>(rh, zh);
  const double cube_lo = cube.lo + rh * z.lo;
  const Pair t = two_product<Fused>(cube.hi, d.hi);
  const double t_lo = t.lo + cube.hi * d_lo + cube_lo * d.hi;
  const Pair sin_head = ordered_exact_sum<Fused>(rh, t.hi);
  const double sin_tail = sin_head.lo + t_lo + rl * (1.0 - zh * (0.5 - zh * kC4Hi));
  const double sin_r = sin_head.hi + sin_tail;

  // cos(rh + rl) = 1 - rh^2/2 + rh^4 (C4 + rh^2 C6 + ...) - rl sin(rh).
  const double pc = (kC6 + zh * kC8 + z2 * (kC10 + zh * kC12)) + z4 * (kC14 + zh * kC16 + z2 * kC18);
  const Pair e = ordered_exact_sum<Fused>(kC4Hi, zh * pc);
  const double e_lo = e.lo + kC4Lo;
  const Pair fourth = two_product<Fused>(zh, zh);
  const double fourth_lo = fourth.lo + 2.0 * zh * z.lo;
  const Pair f = two_product<Fused>(fourth.hi, e.hi);
  const double f_lo = f.lo + fourth.hi * e_lo + fourth_lo * e.hi;
  const Pair c1 = ordered_exact_sum<Fused>(1.0, -0.5 * zh);
  const Pair c2 = ordered_exact_sum<Fused>(c1.hi, f.hi);
  const double cos_tail = c1.lo + c2.lo + f_lo - 0.5 * z.lo - rl * (rh * (1.0 - zh * -kS3Hi));
  const double cos_r = c2.hi + cos_tail;

  // Quadrant q: sin x = sin r, cos r, -sin r, -cos r; cos x is one quadrant
  // on. Chosen with bit masks, which vectorise without branches.
  const std::uint64_t odd = 0u - (q & 1u);
  const std::uint64_t sin_bits = std::bit_cast<std::uint64_t>(sin_r);
  const std::uint64_t cos_bits = std::bit_cast<std::uint64_t>(cos_r);
  const std::uint64_t sin_x = ((cos_bits & odd) | (sin_bits & ~odd)) ^ ((q & 2u) << 62);
  const std::uint64_t cos_x = ((sin_bits & odd) | (cos_bits & ~odd)) ^ (((q + 1u) & 2u) << 62);
  const std::uint64_t tiny = 0u - static_cast<std::uint64_t>(std::fabs(x) < kTiny);
  return {std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & tiny) | (sin_x & ~tiny)),
          std::bit_cast<double>((std::bit_cast<std::uint64_t>(1.0) & tiny) | (cos_x & ~tiny))};
}

// All ones for arguments beyond the fast reduction or not finite.
inline __attribute__((always_inline)) std::uint64_t outside_reduction(double x) {
  return 0u - static_cast<std::uint64_t>(!(std::fabs(x) <= kReducedRange));
}

inline __attribute__((always_inline)) double keep_outside(std::uint64_t outside, double x, double y) {
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & outside) |
                               (std::bit_cast<std::uint64_t>(y) & ~outside));
}

// Every element goes through the vector code: the batch runs in chunks of
// kChunk, the last one padded with zeros, so short batches (a few sounding
// partials) do not fall back to a scalar epilogue.
constexpr std::size_t kChunk = 8;

// Arguments outside the fast reduction keep their place in the first pass
// (no result lies outside it), so the batch may work in place. Each lane of
// `outside` gathers its own flags over the chunks, so the batch reduces
// them across lanes once, not per chunk.
using LaneFlags = std::uint64_t[kChunk];

template <bool Fused>
inline __attribute__((always_inline)) void sine_chunk(const double* x, double* out, LaneFlags& outside) {
  for (std::size_t i = 0; i < kChunk; ++i) {
    const double v = x[i];
    const std::uint64_t here = outside_reduction(v);
    outside[i] |= here;
    out[i] = keep_outside(here, v, reduced_sine_cosine<Fused>(v).sine);
  }
}

template <bool Fused>
inline __attribute__((always_inline)) void sine_cosine_chunk(const double* x, double* sines, double* cosines,
                                                             LaneFlags& outside) {
  for (std::size_t i = 0; i < kChunk; ++i) {
    const double v = x[i];
    const std::uint64_t here = outside_reduction(v);
    outside[i] |= here;
    const SineCosine sc = reduced_sine_cosine<Fused>(v);
    sines[i] = keep_outside(here, v, sc.sine);
    cosines[i] = sc.cosine;
  }
}

inline __attribute__((always_inline)) bool any_lane(const LaneFlags& flags) {
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < kChunk; ++i) any |= flags[i];
  return any != 0;
}

template <bool Fused>
inline __attribute__((always_inline)) void sine_body(const double* x, double* out, std::size_t n) {
  alignas(64) LaneFlags outside = {};
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    alignas(64) double in[kChunk];
    alignas(64) double result[kChunk];
    for (std::size_t j = 0; j < kChunk; ++j) in[j] = x[i + j];
    sine_chunk<Fused>(in, result, outside);
    for (std::size_t j = 0; j < kChunk; ++j) out[i + j] = result[j];
  }
  if (i < n) {
    alignas(64) double in[kChunk] = {};
    alignas(64) double result[kChunk];
    const std::size_t m = n - i;
    for (std::size_t j = 0; j < kChunk; ++j) {
      if (j < m) in[j] = x[i + j];
    }
    sine_chunk<Fused>(in, result, outside);
    for (std::size_t j = 0; j < kChunk; ++j) {
      if (j < m) out[i + j] = result[j];
    }
  }
  if (!any_lane(outside)) return;
  for (std::size_t k = 0; k < n; ++k) {
    if (outside_reduction(out[k]) != 0) out[k] = std::sin(out[k]);
  }
}

template <bool Fused>
inline __attribute__((always_inline)) void sine_cosine_body(const double* x, double* sines, double* cosines,
                                                          std::size_t n) {
  alignas(64) LaneFlags outside = {};
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    alignas(64) double in[kChunk];
    alignas(64) double s[kChunk];
    alignas(64) double c[kChunk];
    for (std::size_t j = 0; j < kChunk; ++j) in[j] = x[i + j];
    sine_cosine_chunk<Fused>(in, s, c, outside);
    for (std::size_t j = 0; j < kChunk; ++j) {
      sines[i + j] = s[j];
      cosines[i + j] = c[j];
    }
  }
  if (i < n) {
    alignas(64) double in[kChunk] = {};
    alignas(64) double s[kChunk];
    alignas(64) double c[kChunk];
    const std::size_t m = n - i;
    for (std::size_t j = 0; j < kChunk; ++j) {
      if (j < m) in[j] = x[i + j];
    }
    sine_cosine_chunk<Fused>(in, s, c, outside);
    for (std::size_t j = 0; j < kChunk; ++j) {
      if (j < m) {
        sines[i + j] = s[j];
        cosines[i + j] = c[j];
      }
    }
  }
  if (!any_lane(outside)) return;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = sines[k];
    if (outside_reduction(v) != 0) {
      sines[k] = std::sin(v);
      cosines[k] = std::cos(v);
    }
  }
}

#if defined(__x86_64__)
#define VL_SINE_AVX2 __attribute__((target("avx2")))
#define VL_SINE_AVX2_FMA __attribute__((target("avx2,fma")))
#define VL_SINE_AVX512 __attribute__((target("avx512f")))
#define VL_SINE_AVX512_FMA __attribute__((target("avx512f,fma")))
#else
#define VL_SINE_AVX2
#define VL_SINE_AVX2_FMA
#define VL_SINE_AVX512
#define VL_SINE_AVX512_FMA
#endif

void sine_sse2(const double* x, double* out, std::size_t n) { sine_body<false>(x, out, n); }
VL_SINE_AVX2 void sine_avx2(const double* x, double* out, std::size_t n) { sine_body<false>(x, out, n); }
VL_SINE_AVX2_FMA void sine_avx2_fma(const double* x, double* out, std::size_t n) { sine_body<true>(x, out, n); }
VL_SINE_AVX512 void sine_avx512(const double* x, double* out, std::size_t n) { sine_body<false>(x, out, n); }
VL_SINE_AVX512_FMA void sine_avx512_fma(const double* x, double* out, std::size_t n) {
  sine_body<true>(x, out, n);
}

void sine_cosine_sse2(const double* x, double* s, double* c, std::size_t n) {
  sine_cosine_body<false>(x, s, c, n);
}
VL_SINE_AVX2 void sine_cosine_avx2(const double* x, double* s, double* c, std::size_t n) {
  sine_cosine_body<false>(x, s, c, n);
}
VL_SINE_AVX2_FMA void sine_cosine_avx2_fma(const double* x, double* s, double* c, std::size_t n) {
  sine_cosine_body<true>(x, s, c, n);
}
VL_SINE_AVX512 void sine_cosine_avx512(const double* x, double* s, double* c, std::size_t n) {
  sine_cosine_body<false>(x, s, c, n);
}
VL_SINE_AVX512_FMA void sine_cosine_avx512_fma(const double* x, double* s, double* c, std::size_t n) {
  sine_cosine_body<true>(x, s, c, n);
}

// The fast sine and cosine: one reduction by pi, r = x - q pi with q the
// nearest integer to x / pi, then sin x = (-1)^q sin r and cos x = (-1)^q
// cos r, each from one short polynomial on |r| <= pi/2 (the sine alone
// needs no cosine). The error bound, with u = 2^-53, for finite |x| <=
// kFastSineRange = 2^20:
//
// Reduction. q = round(x / pi) comes from x * (1/pi) shifted to an integer
// (one or two roundings, which move x / pi by at most 2^20 / pi * 2^-52 <
// 2^-33 and so only pick the other neighbour of a half-integer), so |q| <
// 2^19 and the true |x - q pi| <= pi/2 + 2^-31. kPiPart1 has 33 significant
// bits, so q * kPiPart1 is exact; x - q kPiPart1 rounds at most once (fused
// or not), below 1.571 u; q * kPiPart2 (below 2^19 * 2^-32.9) rounds by at
// most 2^-66.9 (plain kernels only), and the difference rounds once more,
// below 1.571 u; pi - kPiPart1 - kPiPart2 is below 2^-86.9, times q below
// 2^-67.9. So r is within 3.15 u of x - q pi, and |r| <= A = pi/2 + 2^-20.
// Sine and cosine have slope at most 1, so this error carries over as it is.
//
// Polynomials. sin r ~ r + r z S(z) and cos r ~ 1 + z C(z), z = r^2, with S
// of degree 5 and C of degree 6, minimax fits for the absolute error on
// |r| <= A, the coefficients below the fits' rounded to doubles
// (tests/dsp-core/numeric/fast_sine_fit.py fits them and prints every figure
// below). Their truncation error on |r| <= A is proven from a sweep of 2^15
// + 1 points, each in 100-digit arithmetic, plus the remainder of linear
// interpolation between neighbours, h^2 / 8 times a bound on the error's
// second derivative taken a priori from the coefficients' distance to the
// Taylor series and the series' tail: |r + r z S(z) - sin r| <= 4.991e-14
// (449.5 u) and |1 + z C(z) - cos r| <= 2.153e-15 (19.4 u).
//
// Rounding. Horner's rule with d steps errs by at most gamma_2d times the
// polynomial of the coefficients' magnitudes at |z| (fused or not), and z
// itself is r^2 (1 + e), |e| <= u, which moves a polynomial P by at most
// |z P'(z)| u. At z <= A^2 < 2.4675: S's magnitudes sum to at most 0.18848
// and |z S'| <= 0.0232, so S errs by at most gamma_10 0.18848 + 0.0232 u,
// times |r z| <= A^3 < 3.8758: 7.40 u; the roundings of z, of r z and (plain
// kernels) of the product by S each add at most 3.8758 * 0.18848 u, and the
// final sum one rounding of a value within 2^-40 of |sin r| <= 1: 10.59 u
// in all. C's magnitudes sum to at most 0.61165 and |z C'| <= 0.121, so C
// errs by at most gamma_12 0.61165 + 0.121 u, times z < 2.4675: 18.41 u;
// the roundings of z and (plain) of z C add 2.4675 * 0.61165 u each, the
// final sum 1.0001 u: 22.43 u in all.
//
// All told the sine errs by at most 3.15 u + 449.5 u + 10.59 u < 464 u and
// the cosine by at most 3.15 u + 19.4 u + 22.43 u < 46 u, both below
// kFastSineError = 2^-44 = 512 u. The sign (-1)^q is exact. Underflow in
// the tiny products costs at most a few times 2^-1074 more. Arguments
// beyond the range and non-finite ones give NaN.
// The evaluation and its constants are fast_sine's (fast_sine_lanes.hpp).
static_assert(kRoundingShift == fast_sine::kRoundingShift);
static_assert(kFastSineRange <= 0x1p20, "the quotient by pi must stay below 2^19");

// a * b + c, rounded once (the clones with FMA) or twice.
template <bool Fused>
struct ScalarMulAdd {
  inline __attribute__((always_inline)) double operator()(double a, double b, double c) const {
    if constexpr (Fused) {
      return __builtin_fma(a, b, c);
    } else {
      return a * b + c;
    }
  }
};

// One element of a fast batch: the lane form on a single double, which the
// batch's loops leave to GCC to vectorise.
template <bool Fused, bool WithCosine>
inline __attribute__((always_inline)) SineCosine fast_sine_cosine(double x) {
  SineCosine out{0.0, 0.0};
  fast_sine::sine_cosine_lanes<WithCosine>(x, out.sine, out.cosine, ScalarMulAdd<Fused>{});
  return out;
}

// The fast batches run in chunks of kChunk like the exact ones; the last
// chunk padded with zeros.
template <bool Fused, bool WithCosine>
inline __attribute__((always_inline)) void fast_body(const double* x, double* sines, double* cosines,
                                                     std::size_t n) {
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    alignas(64) double in[kChunk];
    alignas(64) double s[kChunk];
    alignas(64) double c[kChunk];
    for (std::size_t j = 0; j < kChunk; ++j) in[j] = x[i + j];
    for (std::size_t j = 0; j < kChunk; ++j) {
      const SineCosine sc = fast_sine_cosine<Fused, WithCosine>(in[j]);
      s[j] = sc.sine;
      c[j] = sc.cosine;
    }
    for (std::size_t j = 0; j < kChunk; ++j) sines[i + j] = s[j];
    if constexpr (WithCosine) {
      for (std::size_t j = 0; j < kChunk; ++j) cosines[i + j] = c[j];
    }
  }
  if (i < n) {
    alignas(64) double in[kChunk] = {};
    alignas(64) double s[kChunk];
    alignas(64) double c[kChunk];
    const std::size_t m = n - i;
    for (std::size_t j = 0; j < kChunk; ++j) {
      if (j < m) in[j] = x[i + j];
    }
    for (std::size_t j = 0; j < kChunk; ++j) {
      const SineCosine sc = fast_sine_cosine<Fused, WithCosine>(in[j]);
      s[j] = sc.sine;
      c[j] = sc.cosine;
    }
    for (std::size_t j = 0; j < kChunk; ++j) {
      if (j < m) {
        sines[i + j] = s[j];
        if constexpr (WithCosine) cosines[i + j] = c[j];
      }
    }
  }
}

// The same batches on vectors of V's lanes, for the levels without fused
// multiply-adds: GCC left the scalar form's range test a comparison, a flag
// and a negation per element, and took the rest apart into halves. Each
// lane takes the scalar form's operations, so the same bits. The vectors
// never cross a call (the helpers are always inlined into their kernel);
// GCC's warning about their calling convention comes at the end of the
// file, so it stays off from here on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

struct PlainMulAdd {
  template <typename V>
  inline __attribute__((always_inline)) V operator()(const V& a, const V& b, const V& c) const {
    return a * b + c;
  }
};

// One chunk of kChunk elements, `sines` and `cosines` written after `x` is
// read lane by lane (so in place is fine). The whole chunks go straight
// from the caller's arrays: a copy through the stack stored halves that the
// wide loads after them could not take.
template <typename V, bool WithCosine>
inline __attribute__((always_inline)) void fast_chunk(const double* x, double* sines, double* cosines) {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
  static_assert(kChunk % kWidth == 0);
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kChunk; j += kWidth) {
    V v;
    std::memcpy(&v, x + j, sizeof v);
    V s;
    V c;
    fast_sine::sine_cosine_lanes<WithCosine>(v, s, c, PlainMulAdd{});
    std::memcpy(sines + j, &s, sizeof s);
    if constexpr (WithCosine) std::memcpy(cosines + j, &c, sizeof c);
  }
}

template <typename V, bool WithCosine>
inline __attribute__((always_inline)) void fast_lanes_body(const double* x, double* sines, double* cosines,
                                                           std::size_t n) {
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    fast_chunk<V, WithCosine>(x + i, sines + i, WithCosine ? cosines + i : nullptr);
  }
  if (i < n) {
    alignas(64) double in[kChunk] = {};
    alignas(64) double s[kChunk];
    alignas(64) double c[kChunk];
    const std::size_t m = n - i;
    for (std::size_t j = 0; j < m; ++j) in[j] = x[i + j];
    fast_chunk<V, WithCosine>(in, s, c);
    for (std::size_t j = 0; j < m; ++j) sines[i + j] = s[j];
    if constexpr (WithCosine) {
      for (std::size_t j = 0; j < m; ++j) cosines[i + j] = c[j];
    }
  }
}

#if defined(__x86_64__)
#define VL_SINE_AVX __attribute__((target("avx")))
#else
#define VL_SINE_AVX
#endif

void fast_sine_sse2(const double* x, double* out, std::size_t n) { fast_lanes_body<Doubles2, false>(x, out, nullptr, n); }
VL_SINE_AVX void fast_sine_avx(const double* x, double* out, std::size_t n) {
  fast_lanes_body<Doubles4, false>(x, out, nullptr, n);
}
VL_SINE_AVX2 void fast_sine_avx2(const double* x, double* out, std::size_t n) {
  fast_body<false, false>(x, out, nullptr, n);
}
VL_SINE_AVX2_FMA void fast_sine_avx2_fma(const double* x, double* out, std::size_t n) {
  fast_body<true, false>(x, out, nullptr, n);
}
VL_SINE_AVX512 void fast_sine_avx512(const double* x, double* out, std::size_t n) {
  fast_body<false, false>(x, out, nullptr, n);
}
VL_SINE_AVX512_FMA void fast_sine_avx512_fma(const double* x, double* out, std::size_t n) {
  fast_body<true, false>(x, out, nullptr, n);
}

void fast_sine_cosine_sse2(const double* x, double* s, double* c, std::size_t n) {
  fast_lanes_body<Doubles2, true>(x, s, c, n);
}
VL_SINE_AVX void fast_sine_cosine_avx(const double* x, double* s, double* c, std::size_t n) {
  fast_lanes_body<Doubles4, true>(x, s, c, n);
}
VL_SINE_AVX2 void fast_sine_cosine_avx2(const double* x, double* s, double* c, std::size_t n) {
  fast_body<false, true>(x, s, c, n);
}
VL_SINE_AVX2_FMA void fast_sine_cosine_avx2_fma(const double* x, double* s, double* c, std::size_t n) {
  fast_body<true, true>(x, s, c, n);
}
VL_SINE_AVX512 void fast_sine_cosine_avx512(const double* x, double* s, double* c, std::size_t n) {
  fast_body<false, true>(x, s, c, n);
}
VL_SINE_AVX512_FMA void fast_sine_cosine_avx512_fma(const double* x, double* s, double* c, std::size_t n) {
  fast_body<true, true>(x, s, c, n);
}

using SineKernel = void (*)(const double*, double*, std::size_t);
using SineCosineKernel = void (*)(const double*, double*, double*, std::size_t);

struct Kernels {
  SineKernel sine;
  SineCosineKernel sine_cosine;
};

bool processor_has_fma() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// AVX has no wider integer lanes than SSE2 for the quadrant bits, so it
// shares the SSE2 body. The fused clones exist from AVX2 up.
Kernels kernels_for(KernelLevel level, bool fused) {
  switch (level) {
    case KernelLevel::Avx512f:
      if (fused) return {sine_avx512_fma, sine_cosine_avx512_fma};
      return {sine_avx512, sine_cosine_avx512};
    case KernelLevel::Avx2:
      if (fused) return {sine_avx2_fma, sine_cosine_avx2_fma};
      return {sine_avx2, sine_cosine_avx2};
    case KernelLevel::Avx:
    case KernelLevel::Sse2:
      break;
  }
  return {sine_sse2, sine_cosine_sse2};
}

Kernels fast_kernels_for(KernelLevel level, bool fused) {
  switch (level) {
    case KernelLevel::Avx512f:
      if (fused) return {fast_sine_avx512_fma, fast_sine_cosine_avx512_fma};
      return {fast_sine_avx512, fast_sine_cosine_avx512};
    case KernelLevel::Avx2:
      if (fused) return {fast_sine_avx2_fma, fast_sine_cosine_avx2_fma};
      return {fast_sine_avx2, fast_sine_cosine_avx2};
    case KernelLevel::Avx:
      return {fast_sine_avx, fast_sine_cosine_avx};
    case KernelLevel::Sse2:
      break;
  }
  return {fast_sine_sse2, fast_sine_cosine_sse2};
}

// The processor's level and whether it has fused multiply-adds, read at
// load (the feature test needs its data set up first there), so the render
// path takes no first-use guard; before that both read as the SSE2 kernel.
bool fast_processor_has_fma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

const KernelLevel kFastProcessorLevel = highest_kernel_level(detected_cpu_features());
const bool kFastProcessorHasFma = fast_processor_has_fma();

// The processor's kernels, capped by a forced level (an atomic read).
Kernels fast_kernels() {
  KernelLevel level = kFastProcessorLevel;
  if (const std::optional<KernelLevel> forced = forced_kernel_level(); forced && *forced < level) level = *forced;
  return fast_kernels_for(level, kFastProcessorHasFma && level >= KernelLevel::Avx2);
}

const Kernels& selected_kernels() {
  static const Kernels kernels = [] {
    const KernelLevel level = highest_kernel_level(effective_cpu_features());
    return kernels_for(level, sine_has_fused_kernel(level));
  }();
  return kernels;
}

}  // namespace

void sine_batch(const double* x, double* out, std::size_t n) { selected_kernels().sine(x, out, n); }

void sine_cosine_batch(const double* x, double* sines, double* cosines, std::size_t n) {
  selected_kernels().sine_cosine(x, sines, cosines, n);
}

double sine(double x) {
  if (outside_reduction(x) != 0) return std::sin(x);
  return reduced_sine_cosine<false>(x).sine;
}

void fast_sine_batch(const double* x, double* out, std::size_t n) { fast_kernels().sine(x, out, n); }

void fast_sine_cosine_batch(const double* x, double* sines, double* cosines, std::size_t n) {
  fast_kernels().sine_cosine(x, sines, cosines, n);
}

void fast_sine_batch_at(KernelLevel level, bool fused, const double* x, double* out, std::size_t n) {
  fast_kernels_for(level, fused && sine_has_fused_kernel(level)).sine(x, out, n);
}

void fast_sine_cosine_batch_at(KernelLevel level, bool fused, const double* x, double* sines, double* cosines,
                               std::size_t n) {
  fast_kernels_for(level, fused && sine_has_fused_kernel(level)).sine_cosine(x, sines, cosines, n);
}

bool sine_has_fused_kernel(KernelLevel level) {
  return level >= KernelLevel::Avx2 && cpu_supports(level) && processor_has_fma();
}

void sine_batch_at(KernelLevel level, const double* x, double* out, std::size_t n) {
  sine_batch_at(level, sine_has_fused_kernel(level), x, out, n);
}

void sine_cosine_batch_at(KernelLevel level, const double* x, double* sines, double* cosines, std::size_t n) {
  sine_cosine_batch_at(level, sine_has_fused_kernel(level), x, sines, cosines, n);
}

void sine_batch_at(KernelLevel level, bool fused, const double* x, double* out, std::size_t n) {
  kernels_for(level, fused && sine_has_fused_kernel(level)).sine(x, out, n);
}

void sine_cosine_batch_at(KernelLevel level, bool fused, const double* x, double* sines, double* cosines,
                          std::size_t n) {
  kernels_for(level, fused && sine_has_fused_kernel(level)).sine_cosine(x, sines, cosines, n);
}

}  // namespace velloran::dsp
