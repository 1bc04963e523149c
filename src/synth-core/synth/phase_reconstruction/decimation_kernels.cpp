/*
 * Computes the point-valued sums of the decimator: halfband stages with 16, 8, 4 or 2 outputs, and
 * a final FIR over 129 entries. The public functions pick a scalar, AVX or AVX-512 kernel from
 * c.level, which must not exceed what the CPU supports, as nothing here checks it. The kernels
 * share one grouping of partial sums because regrouping floating-point additions can change the
 * rounding. A change of order in one kernel therefore has to be made in its counterparts too.
 */
#include "synth-core/synth/phase_reconstruction/decimation_kernels.hpp"

#include <immintrin.h>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Output j: four partial sums by k mod 4, each in ascending k, then
// 0.5 * centre + ((p0 + p1) + (p2 + p3)). The vector forms do the same steps
// lane by lane.
double halfband_output(const double* h, const double* branch, const double* centre,
                       std::size_t j) {
  double p[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < 16; ++k) {
    // Tap k serves two mirrored entries: output 0 pairs branch[0] with branch[31] for k = 0, and
    // branch[15] with branch[16] for k = 15.
    p[k % 4] = p[k % 4] + h[k] * (branch[j + k] + branch[j + 31 - k]);
  }
  return 0.5 * centre[j] + ((p[0] + p[1]) + (p[2] + p[3]));
}

void halfband_scalar(const double* h, const HalfbandWindow& w, double* out, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) out[j] = halfband_output(h, w.branch, w.centre, j);
}

// Each lane is one output, first to first + 3, so both loads run forward and no lane reversal is
// needed. The furthest read is branch[first + 34], which is the last entry of a 35-entry window
// when first is 0.
__attribute__((target("avx"))) void halfband_x4(const double* h, const HalfbandWindow& w,
                                                double* out, std::size_t first) {
  __m256d p[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                  _mm256_setzero_pd()};
  for (std::size_t k = 0; k < 16; ++k) {
    const __m256d a = _mm256_loadu_pd(w.branch + first + k);
    const __m256d b = _mm256_loadu_pd(w.branch + first + 31 - k);
    // Multiply and add are written as separate steps, as in the scalar form; a fused operation
    // would round once instead of twice.
    p[k % 4] = _mm256_add_pd(p[k % 4], _mm256_mul_pd(_mm256_set1_pd(h[k]), _mm256_add_pd(a, b)));
  }
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(p[0], p[1]), _mm256_add_pd(p[2], p[3]));
  const __m256d centre = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_loadu_pd(w.centre + first));
  _mm256_storeu_pd(out + first, _mm256_add_pd(centre, sum));
}

// The same scheme with eight outputs per call. Reads reach branch[first + 38], so at least eight
// outputs must remain from first.
__attribute__((target("avx512f"))) void halfband_x8(const double* h, const HalfbandWindow& w,
                                                    double* out, std::size_t first) {
  __m512d p[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(),
                  _mm512_setzero_pd()};
  for (std::size_t k = 0; k < 16; ++k) {
    const __m512d a = _mm512_loadu_pd(w.branch + first + k);
    const __m512d b = _mm512_loadu_pd(w.branch + first + 31 - k);
    p[k % 4] = _mm512_add_pd(p[k % 4], _mm512_mul_pd(_mm512_set1_pd(h[k]), _mm512_add_pd(a, b)));
  }
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(p[0], p[1]), _mm512_add_pd(p[2], p[3]));
  const __m512d centre = _mm512_mul_pd(_mm512_set1_pd(0.5), _mm512_loadu_pd(w.centre + first));
  _mm512_storeu_pd(out + first, _mm512_add_pd(centre, sum));
}

// Output j reads branch[j] to branch[j + 31], so n outputs span 31 + n entries: 47 for 16 outputs,
// 33 for 2. Each halfband entry point calls this before a kernel reads the window.
void check_window(const HalfbandWindow& w, std::size_t n) {
  if (w.branch == nullptr || w.centre == nullptr || w.length != 31 + n) {
    base::panic("halfband window does not match its output count");
  }
}

// Final FIR: eight partial sums by j mod 8 over the 64 tap pairs, reduced
// pairwise, then the centre product. Two four-lane or one eight-lane
// accumulator hold exactly these eight sums.
double fir_reduce(const double* lanes, double centre) {
  // The brackets fix the order of additions; summing the lanes from left to right could change the
  // last bits.
  const double sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                     ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  return sum + centre;
}

double fir_scalar(const double* g, const double* x) {
  double lanes[8] = {};
  // The pairs close in on entry 64, which has no partner and joins once as the centre product.
  for (std::size_t j = 0; j < 64; ++j) lanes[j % 8] = lanes[j % 8] + g[j] * (x[j] + x[128 - j]);
  return fir_reduce(lanes, g[64] * x[64]);
}

// Reverses four values: {a, b, c, d} becomes {c, d, a, b} when the halves swap, then {d, c, b, a}
// when each pair swaps.
__attribute__((target("avx"))) __m256d reversed_x4(const double* p) {
  const __m256d v = _mm256_loadu_pd(p);
  return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 1), 0b0101);
}

__attribute__((target("avx"))) double fir_x4(const double* g, const double* x) {
  __m256d low = _mm256_setzero_pd();
  __m256d high = _mm256_setzero_pd();
  for (std::size_t group = 0; group < 8; ++group) {
    // Lane i needs x[128 - j - i], a descending run, so the load starts at 125 - j and is
    // reversed. The upper four lanes start at 121 - j in the same way. In the last group, j = 56,
    // that reads x[65] to x[68] and stops short of the centre.
    const std::size_t j = 8 * group;
    low = _mm256_add_pd(low, _mm256_mul_pd(_mm256_loadu_pd(g + j),
                                           _mm256_add_pd(_mm256_loadu_pd(x + j),
                                                         reversed_x4(x + 125 - j))));
    high = _mm256_add_pd(high, _mm256_mul_pd(_mm256_loadu_pd(g + j + 4),
                                             _mm256_add_pd(_mm256_loadu_pd(x + j + 4),
                                                           reversed_x4(x + 121 - j))));
  }
  // The aligned stores require this alignment. low supplies lanes 0 to 3 and high lanes 4 to 7,
  // which matches j % 8 in the scalar form.
  alignas(32) double lanes[8];
  _mm256_store_pd(lanes, low);
  _mm256_store_pd(lanes + 4, high);
  return fir_reduce(lanes, g[64] * x[64]);
}

__attribute__((target("avx512f"))) double fir_x8(const double* g, const double* x) {
  // _mm512_set_epi64 takes the highest lane first, so lane 0 gets index 7 and lane 7 gets index 0,
  // a full reversal.
  const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512d acc = _mm512_setzero_pd();
  for (std::size_t group = 0; group < 8; ++group) {
    const std::size_t j = 8 * group;
    // The masked form with every lane selected: the unmasked one starts from
    // an undefined register, which GCC reports as uninitialised.
    const __m512d loaded = _mm512_loadu_pd(x + 121 - j);
    const __m512d mirrored = _mm512_mask_permutexvar_pd(loaded, 0xff, reverse, loaded);
    acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_loadu_pd(g + j),
                                           _mm512_add_pd(_mm512_loadu_pd(x + j), mirrored)));
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, acc);
  return fir_reduce(lanes, g[64] * x[64]);
}

}  // namespace

void halfband_decimate_16(const DecimatorCoefficients& c, const HalfbandWindow& w,
                          std::span<double, 16> out) {
  check_window(w, 16);
  switch (c.level) {
    case KernelLevel::EightLane:
      for (std::size_t first = 0; first < 16; first += 8) halfband_x8(c.halfband.data(), w, out.data(), first);
      return;
    case KernelLevel::FourLane:
      for (std::size_t first = 0; first < 16; first += 4) halfband_x4(c.halfband.data(), w, out.data(), first);
      return;
    case KernelLevel::Scalar: break;
  }
  halfband_scalar(c.halfband.data(), w, out.data(), 16);
}

void halfband_decimate_8(const DecimatorCoefficients& c, const HalfbandWindow& w,
                         std::span<double, 8> out) {
  check_window(w, 8);
  switch (c.level) {
    case KernelLevel::EightLane: halfband_x8(c.halfband.data(), w, out.data(), 0); return;
    case KernelLevel::FourLane:
      halfband_x4(c.halfband.data(), w, out.data(), 0);
      halfband_x4(c.halfband.data(), w, out.data(), 4);
      return;
    case KernelLevel::Scalar: break;
  }
  halfband_scalar(c.halfband.data(), w, out.data(), 8);
}

void halfband_decimate_4(const DecimatorCoefficients& c, const HalfbandWindow& w,
                         std::span<double, 4> out) {
  check_window(w, 4);
  // Four outputs cannot fill eight lanes, so both vector levels use the four-lane kernel; a CPU
  // with AVX-512F also has AVX.
  if (c.level != KernelLevel::Scalar) {
    halfband_x4(c.halfband.data(), w, out.data(), 0);
    return;
  }
  halfband_scalar(c.halfband.data(), w, out.data(), 4);
}

void halfband_decimate_2(const DecimatorCoefficients& c, const HalfbandWindow& w,
                         std::span<double, 2> out) {
  check_window(w, 2);
  // At every level the two outputs are computed one by one, with the routine the scalar form uses.
  out[0] = halfband_output(c.halfband.data(), w.branch, w.centre, 0);
  out[1] = halfband_output(c.halfband.data(), w.branch, w.centre, 1);
}

// The span type fixes the window at 129 entries, so no length check is needed at run time.
double evaluate_symmetric_fir(const DecimatorCoefficients& c, std::span<const double, 129> window) {
  switch (c.level) {
    case KernelLevel::EightLane: return fir_x8(c.final_fir.data(), window.data());
    case KernelLevel::FourLane: return fir_x4(c.final_fir.data(), window.data());
    case KernelLevel::Scalar: break;
  }
  return fir_scalar(c.final_fir.data(), window.data());
}

}  // namespace velloran::synth
