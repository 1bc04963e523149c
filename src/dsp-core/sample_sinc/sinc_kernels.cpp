#include "dsp-core/sample_sinc/sinc_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace velloran::dsp {
namespace {

constexpr std::size_t kNextPhase = kSincTaps;
constexpr std::size_t kNextStep = kSincPhaseRows * kSincTaps;

// c_k = B (A T00 + a T01) + b (A T10 + a T11), one rounding per operation.
inline double blend(const SincRowSelection& s, std::size_t k) {
  const double a = s.phase_fraction;
  const double b = s.bandwidth_fraction;
  const double A = 1.0 - a;
  const double B = 1.0 - b;
  const float* r = s.row;
  const double p = A * double(r[k]) + a * double(r[kNextPhase + k]);
  const double q = A * double(r[kNextStep + k]) + a * double(r[kNextStep + kNextPhase + k]);
  return B * p + b * q;
}

// The balanced tree over the 64 products of one channel.
inline double balanced_tree(const double* t) {
  double r[8];
  for (std::size_t i = 0; i < 8; ++i) {
    r[i] = ((t[i] + t[i + 8]) + (t[i + 16] + t[i + 24])) +
           ((t[i + 32] + t[i + 40]) + (t[i + 48] + t[i + 56]));
  }
  return (((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]))) + 0.0;
}

// Final lane combination of the eight residue sums.
inline double combine_residues(const double* r) {
  return (((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]))) + 0.0;
}

}  // namespace

SincPair sum_sinc_ordered_reference(const SincRowSelection& selection, const float* left,
                                    const float* right) {
  double l = 0.0;
  double r = 0.0;
  for (std::size_t k = 0; k < kSincTaps; ++k) {
    const double c = blend(selection, k);
    l = l + c * double(left[k]);
    r = r + c * double(right[k]);
  }
  return {static_cast<float>(l), static_cast<float>(r)};
}

SincPair sum_sinc_balanced_reference(const SincRowSelection& selection, const float* left,
                                     const float* right) {
  double tl[kSincTaps];
  double tr[kSincTaps];
  for (std::size_t k = 0; k < kSincTaps; ++k) {
    const double c = blend(selection, k);
    tl[k] = c * double(left[k]);
    tr[k] = c * double(right[k]);
  }
  return {static_cast<float>(balanced_tree(tl)), static_cast<float>(balanced_tree(tr))};
}

namespace {

// ---- SSE2 (the x86-64 baseline) -----------------------------------------

// Every bandwidth fraction exactly 0: the coefficient is the phase blend
// alone. The dropped term b x q could change only the sign of a zero
// coefficient, and a zero product never changes a sum that starts at +0.0.
inline bool phase_only_blend(const SincRowSelection* s, int count) {
  bool all_zero = true;
  for (int i = 0; i < count; ++i) all_zero = all_zero && s[i].bandwidth_fraction == 0.0;
  return all_zero;
}

// Two floats widened by one cvtps2pd that reads them from memory: GCC 12
// will not fold the eight-byte load into the conversion, and the separate
// movq was one instruction in five of the SSE2 sums.
struct [[gnu::may_alias]] FloatPair {
  float v[2];
};

inline __m128d load2_widened(const float* p) {
  __m128d r;
  asm("cvtps2pd %1, %0" : "=x"(r) : "m"(*reinterpret_cast<const FloatPair*>(p)));
  return r;
}

// Coefficients of taps k, k + 1 of one position, as blend gives them.
[[gnu::always_inline]] inline __m128d blend2_taps(const SincRowSelection& s, std::size_t k, bool phase_only) {
  const __m128d a = _mm_set1_pd(s.phase_fraction);
  const __m128d A = _mm_sub_pd(_mm_set1_pd(1.0), a);
  const float* r = s.row;
  const __m128d p = _mm_add_pd(_mm_mul_pd(A, load2_widened(r + k)), _mm_mul_pd(a, load2_widened(r + kNextPhase + k)));
  if (phase_only) return p;
  const __m128d b = _mm_set1_pd(s.bandwidth_fraction);
  const __m128d B = _mm_sub_pd(_mm_set1_pd(1.0), b);
  const __m128d q = _mm_add_pd(_mm_mul_pd(A, load2_widened(r + kNextStep + k)),
                               _mm_mul_pd(a, load2_widened(r + kNextStep + kNextPhase + k)));
  return _mm_add_pd(_mm_mul_pd(B, p), _mm_mul_pd(b, q));
}

// The coefficients of every tap of one position, each position blending
// only the rows its own bandwidth fraction needs. Written out, as in
// blend_all_taps: the loop's counter and branch cost a third of a blend.
inline void blend_all_taps_sse2(const SincRowSelection& s, double* c) {
  if (s.bandwidth_fraction == 0.0) {
#pragma GCC unroll 32
    for (std::size_t k = 0; k < kSincTaps; k += 2) _mm_store_pd(c + k, blend2_taps(s, k, true));
  } else {
#pragma GCC unroll 32
    for (std::size_t k = 0; k < kSincTaps; k += 2) _mm_store_pd(c + k, blend2_taps(s, k, false));
  }
}

// Two lanes, one per channel, taps in order. The coefficients are blended
// two taps at a time into a buffer first; the tap-by-tap scalar blend was
// most of the time of a read.
SincPair sum_sinc_ordered_sse2(const SincRowSelection& s, const float* left, const float* right) {
  alignas(16) double c[kSincTaps];
  blend_all_taps_sse2(s, c);
  __m128d acc = _mm_setzero_pd();
  for (std::size_t k = 0; k < kSincTaps; k += 4) {
    // Taps k..k+3 of both channels as (left, right) pairs.
    const __m128 lo = _mm_unpacklo_ps(_mm_loadu_ps(left + k), _mm_loadu_ps(right + k));
    const __m128 hi = _mm_unpackhi_ps(_mm_loadu_ps(left + k), _mm_loadu_ps(right + k));
    const __m128d c01 = _mm_load_pd(c + k);
    const __m128d c23 = _mm_load_pd(c + k + 2);
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpacklo_pd(c01, c01), _mm_cvtps_pd(lo)));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpackhi_pd(c01, c01), _mm_cvtps_pd(_mm_movehl_ps(lo, lo))));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpacklo_pd(c23, c23), _mm_cvtps_pd(hi)));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpackhi_pd(c23, c23), _mm_cvtps_pd(_mm_movehl_ps(hi, hi))));
  }
  alignas(16) double out[2];
  _mm_store_pd(out, acc);
  return {static_cast<float>(out[0]), static_cast<float>(out[1])};
}

// Taps k, k + 1 of positions i and j (coefficients a and b) into their sums,
// lane 0 holding i's sum and lane 1 j's; each lane still adds its products
// in tap order.
[[gnu::always_inline]] inline void add_two_taps(__m128d a, __m128d b, const SincWindow& wi, const SincWindow& wj,
                                                std::size_t k, __m128d& left, __m128d& right) {
  const __m128d li = _mm_mul_pd(a, load2_widened(wi.left + k));
  const __m128d lj = _mm_mul_pd(b, load2_widened(wj.left + k));
  const __m128d ri = _mm_mul_pd(a, load2_widened(wi.right + k));
  const __m128d rj = _mm_mul_pd(b, load2_widened(wj.right + k));
  left = _mm_add_pd(left, _mm_unpacklo_pd(li, lj));
  left = _mm_add_pd(left, _mm_unpackhi_pd(li, lj));
  right = _mm_add_pd(right, _mm_unpacklo_pd(ri, rj));
  right = _mm_add_pd(right, _mm_unpackhi_pd(ri, rj));
}

// One pair of positions, the coefficients blended as the taps are summed:
// blending every position into a buffer first cost a store and a reload
// per two taps, and the grain cloud at SSE2 spent half of this kernel's
// time in that blend.
template <bool kPhaseOnlyI, bool kPhaseOnlyJ>
void sum_sinc_ordered_pair_sse2(const SincRowSelection& si, const SincRowSelection& sj, const SincWindow& wi,
                                const SincWindow& wj, SincPair& oi, SincPair* oj) {
  __m128d left = _mm_setzero_pd();
  __m128d right = _mm_setzero_pd();
#pragma GCC unroll 2
  for (std::size_t k = 0; k < kSincTaps; k += 2) {
    add_two_taps(blend2_taps(si, k, kPhaseOnlyI), blend2_taps(sj, k, kPhaseOnlyJ), wi, wj, k, left, right);
  }
  alignas(16) double l[2];
  alignas(16) double r[2];
  _mm_store_pd(l, left);
  _mm_store_pd(r, right);
  oi = {static_cast<float>(l[0]), static_cast<float>(r[0])};
  if (oj != nullptr) *oj = {static_cast<float>(l[1]), static_cast<float>(r[1])};
}

// Asks for the rows of ahead[i], if i < count.
inline void prefetch_ahead(const SincRowSelection* ahead, std::size_t count, int i) {
  if (static_cast<std::size_t>(i) < count) prefetch_sinc_rows(ahead[i]);
}

// P positions two to a register, a pair at a time, each position blending
// only the rows its own bandwidth fraction needs. An odd count's last lane
// repeats the last position and is dropped.
template <int P>
  requires(P >= 2 && P <= 8)
[[gnu::always_inline]] inline void sum_sinc_ordered_pairs_sse2(const SincRowSelection* s, const SincWindow* w,
                                                               SincPair* out, const SincRowSelection* ahead = nullptr,
                                                               std::size_t ahead_count = 0) {
  for (int i = 0; i < P; i += 2) {
    prefetch_ahead(ahead, ahead_count, i);
    prefetch_ahead(ahead, ahead_count, i + 1);
    const int j = std::min(i + 1, P - 1);
    SincPair* oj = i + 1 < P ? out + j : nullptr;
    const bool phase_i = s[i].bandwidth_fraction == 0.0;
    const bool phase_j = s[j].bandwidth_fraction == 0.0;
    if (phase_i && phase_j) {
      sum_sinc_ordered_pair_sse2<true, true>(s[i], s[j], w[i], w[j], out[i], oj);
    } else if (phase_i) {
      sum_sinc_ordered_pair_sse2<true, false>(s[i], s[j], w[i], w[j], out[i], oj);
    } else if (phase_j) {
      sum_sinc_ordered_pair_sse2<false, true>(s[i], s[j], w[i], w[j], out[i], oj);
    } else {
      sum_sinc_ordered_pair_sse2<false, false>(s[i], s[j], w[i], w[j], out[i], oj);
    }
  }
}

void sum_sinc_ordered2_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_pairs_sse2<2>(s, w, out);
}

void sum_sinc_ordered3_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_pairs_sse2<3>(s, w, out);
}

void sum_sinc_ordered4_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_pairs_sse2<4>(s, w, out);
}

void sum_sinc_ordered8_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_pairs_sse2<8>(s, w, out);
}

void sum_sinc_ordered8_ahead_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out,
                                  const SincRowSelection* ahead, std::size_t ahead_count) {
  sum_sinc_ordered_pairs_sse2<8>(s, w, out, ahead, ahead_count);
}

// Products of taps k, k + 1 in two lanes.
void balanced_products_sse2(const SincRowSelection& s, const float* left, const float* right,
                            double* tl, double* tr) {
  const bool phase_only = s.bandwidth_fraction == 0.0;
  const __m128d a = _mm_set1_pd(s.phase_fraction);
  const __m128d b = _mm_set1_pd(s.bandwidth_fraction);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d A = _mm_sub_pd(one, a);
  const __m128d B = _mm_sub_pd(one, b);
  const float* r = s.row;
  for (std::size_t k = 0; k < kSincTaps; k += 2) {
    const __m128d t00 = _mm_set_pd(double(r[k + 1]), double(r[k]));
    const __m128d t01 = _mm_set_pd(double(r[kNextPhase + k + 1]), double(r[kNextPhase + k]));
    __m128d c = _mm_add_pd(_mm_mul_pd(A, t00), _mm_mul_pd(a, t01));
    if (!phase_only) {
      const __m128d t10 = _mm_set_pd(double(r[kNextStep + k + 1]), double(r[kNextStep + k]));
      const __m128d t11 = _mm_set_pd(double(r[kNextStep + kNextPhase + k + 1]),
                                     double(r[kNextStep + kNextPhase + k]));
      const __m128d q = _mm_add_pd(_mm_mul_pd(A, t10), _mm_mul_pd(a, t11));
      c = _mm_add_pd(_mm_mul_pd(B, c), _mm_mul_pd(b, q));
    }
    _mm_storeu_pd(tl + k, _mm_mul_pd(c, _mm_set_pd(double(left[k + 1]), double(left[k]))));
    _mm_storeu_pd(tr + k, _mm_mul_pd(c, _mm_set_pd(double(right[k + 1]), double(right[k]))));
  }
}

// The residue pair (r, r + 1) in two lanes, its eight columns by the tree.
double balanced_reduce_sse2(const double* t) {
  alignas(16) double residues[8];
  for (std::size_t r = 0; r < 8; r += 2) {
    __m128d v[8];
    for (std::size_t j = 0; j < 8; ++j) v[j] = _mm_loadu_pd(t + 8 * j + r);
    const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_add_pd(v[0], v[1]), _mm_add_pd(v[2], v[3])),
                                   _mm_add_pd(_mm_add_pd(v[4], v[5]), _mm_add_pd(v[6], v[7])));
    _mm_store_pd(residues + r, sum);
  }
  return combine_residues(residues);
}

SincPair sum_sinc_balanced_sse2(const SincRowSelection& s, const float* left, const float* right) {
  double tl[kSincTaps];
  double tr[kSincTaps];
  balanced_products_sse2(s, left, right, tl, tr);
  return {static_cast<float>(balanced_reduce_sse2(tl)),
          static_cast<float>(balanced_reduce_sse2(tr))};
}

void sum_sinc_balanced2_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 2; ++i) out[i] = sum_sinc_balanced_sse2(s[i], w[i].left, w[i].right);
}

void sum_sinc_balanced3_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 3; ++i) out[i] = sum_sinc_balanced_sse2(s[i], w[i].left, w[i].right);
}

void sum_sinc_balanced4_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 4; ++i) out[i] = sum_sinc_balanced_sse2(s[i], w[i].left, w[i].right);
}

void sum_sinc_balanced8_sse2(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 8; ++i) out[i] = sum_sinc_balanced_sse2(s[i], w[i].left, w[i].right);
}

// ---- AVX ------------------------------------------------------------------

#define VL_AVX __attribute__((target("avx")))

VL_AVX inline __m256d load4_widened(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// Coefficients of taps k..k+3 of one position.
VL_AVX inline __m256d blend4_taps(const SincRowSelection& s, std::size_t k, bool phase_only) {
  const __m256d a = _mm256_set1_pd(s.phase_fraction);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d A = _mm256_sub_pd(one, a);
  const float* r = s.row;
  const __m256d p = _mm256_add_pd(_mm256_mul_pd(A, load4_widened(r + k)),
                                  _mm256_mul_pd(a, load4_widened(r + kNextPhase + k)));
  if (phase_only) return p;
  const __m256d b = _mm256_set1_pd(s.bandwidth_fraction);
  const __m256d B = _mm256_sub_pd(one, b);
  const __m256d q = _mm256_add_pd(_mm256_mul_pd(A, load4_widened(r + kNextStep + k)),
                                  _mm256_mul_pd(a, load4_widened(r + kNextStep + kNextPhase + k)));
  return _mm256_add_pd(_mm256_mul_pd(B, p), _mm256_mul_pd(b, q));
}

// Four taps per step; the channel sums still take the taps one at a time.
VL_AVX SincPair sum_sinc_ordered_avx(const SincRowSelection& s, const float* left,
                                     const float* right) {
  const bool phase_only = phase_only_blend(&s, 1);
  double l = 0.0;
  double r = 0.0;
  alignas(32) double tl[4];
  alignas(32) double tr[4];
  for (std::size_t k = 0; k < kSincTaps; k += 4) {
    const __m256d c = blend4_taps(s, k, phase_only);
    _mm256_store_pd(tl, _mm256_mul_pd(c, load4_widened(left + k)));
    _mm256_store_pd(tr, _mm256_mul_pd(c, load4_widened(right + k)));
    for (int i = 0; i < 4; ++i) {
      l = l + tl[i];
      r = r + tr[i];
    }
  }
  return {static_cast<float>(l), static_cast<float>(r)};
}

// A few positions, each sum a scalar chain in tap order as in
// sum_sinc_ordered_avx: one chain waits on the adder's latency, so the
// chains of two or three positions interleaved cost little more than one.
template <int P>
  requires(P >= 1 && P <= 3)
VL_AVX inline void sum_sinc_ordered_chains_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  alignas(32) double tl[P][kSincTaps];
  alignas(32) double tr[P][kSincTaps];
  for (int p = 0; p < P; ++p) {
    const bool phase_only = phase_only_blend(s + p, 1);
    for (std::size_t k = 0; k < kSincTaps; k += 4) {
      const __m256d c = blend4_taps(s[p], k, phase_only);
      _mm256_store_pd(tl[p] + k, _mm256_mul_pd(c, load4_widened(w[p].left + k)));
      _mm256_store_pd(tr[p] + k, _mm256_mul_pd(c, load4_widened(w[p].right + k)));
    }
  }
  // Named sums: an array of them would live in memory, each add then
  // waiting on a store and a load.
  double l0 = 0.0, r0 = 0.0, l1 = 0.0, r1 = 0.0, l2 = 0.0, r2 = 0.0;
  for (std::size_t k = 0; k < kSincTaps; ++k) {
    l0 = l0 + tl[0][k];
    r0 = r0 + tr[0][k];
    if constexpr (P > 1) {
      l1 = l1 + tl[1][k];
      r1 = r1 + tr[1][k];
    }
    if constexpr (P > 2) {
      l2 = l2 + tl[2][k];
      r2 = r2 + tr[2][k];
    }
  }
  out[0] = {static_cast<float>(l0), static_cast<float>(r0)};
  if constexpr (P > 1) out[1] = {static_cast<float>(l1), static_cast<float>(r1)};
  if constexpr (P > 2) out[2] = {static_cast<float>(l2), static_cast<float>(r2)};
}

VL_AVX void sum_sinc_ordered2_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_chains_avx<2>(s, w, out);
}

VL_AVX void sum_sinc_ordered3_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_chains_avx<3>(s, w, out);
}

// Adds the 4 x 4 block of products (row i: taps k..k+3 of position i) to the
// four positions' sums in tap order: the block is transposed so that one
// register holds tap k of every position.
VL_AVX inline __m256d add_block_in_order(__m256d acc, __m256d r0, __m256d r1, __m256d r2, __m256d r3) {
  const __m256d u0 = _mm256_unpacklo_pd(r0, r1);
  const __m256d u1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d u2 = _mm256_unpacklo_pd(r2, r3);
  const __m256d u3 = _mm256_unpackhi_pd(r2, r3);
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(u0, u2, 0x20));
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(u1, u3, 0x20));
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(u0, u2, 0x31));
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(u1, u3, 0x31));
  return acc;
}

VL_AVX inline void store_pairs4(__m256d left, __m256d right, SincPair* out) {
  alignas(32) double l[4];
  alignas(32) double r[4];
  _mm256_store_pd(l, left);
  _mm256_store_pd(r, right);
  for (int i = 0; i < 4; ++i) out[i] = {static_cast<float>(l[i]), static_cast<float>(r[i])};
}

// The coefficients of every tap of one position. Each position takes the
// phase blend alone when its own bandwidth fraction is exactly 0 (see
// phase_only_blend), so a batch that mixes both kinds pays the four-row
// blend only where it is needed. The loops are written out: their counter,
// comparison and branch were a third of a phase blend's instructions.
VL_AVX inline void blend_all_taps(const SincRowSelection& s, double* c) {
  if (s.bandwidth_fraction == 0.0) {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < kSincTaps; k += 4) _mm256_store_pd(c + k, blend4_taps(s, k, true));
  } else {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < kSincTaps; k += 4) _mm256_store_pd(c + k, blend4_taps(s, k, false));
  }
}

// Taps k..k+3 of four positions into their sums, lane i holding position
// i's sum of either channel; each lane still adds its products in tap order.
// Always inlined: sums handed over through memory would make every add wait
// on a store and a load.
[[gnu::always_inline]] VL_AVX inline void add_four_taps(const double (*c)[kSincTaps], const SincWindow* w,
                                                        std::size_t k, __m256d& left, __m256d& right) {
  const __m256d c0 = _mm256_load_pd(c[0] + k);
  const __m256d c1 = _mm256_load_pd(c[1] + k);
  const __m256d c2 = _mm256_load_pd(c[2] + k);
  const __m256d c3 = _mm256_load_pd(c[3] + k);
  left = add_block_in_order(left, _mm256_mul_pd(c0, load4_widened(w[0].left + k)),
                            _mm256_mul_pd(c1, load4_widened(w[1].left + k)),
                            _mm256_mul_pd(c2, load4_widened(w[2].left + k)),
                            _mm256_mul_pd(c3, load4_widened(w[3].left + k)));
  right = add_block_in_order(right, _mm256_mul_pd(c0, load4_widened(w[0].right + k)),
                             _mm256_mul_pd(c1, load4_widened(w[1].right + k)),
                             _mm256_mul_pd(c2, load4_widened(w[2].right + k)),
                             _mm256_mul_pd(c3, load4_widened(w[3].right + k)));
}

// Four positions in four lanes. The coefficients are blended first, one
// position at a time, so the blend of each runs without a test per tap and
// the sums read them back from a buffer that stays in the first-level cache.
VL_AVX void sum_sinc_ordered4_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  alignas(32) double c[4][kSincTaps];
  for (int i = 0; i < 4; ++i) blend_all_taps(s[i], c[i]);
  __m256d left = _mm256_setzero_pd();
  __m256d right = _mm256_setzero_pd();
  for (std::size_t k = 0; k < kSincTaps; k += 4) add_four_taps(c, w, k, left, right);
  store_pairs4(left, right, out);
}

// Two groups of four as in sum_sinc_ordered4_avx, their chains of additions
// side by side so that neither waits on the other's adder latency.
[[gnu::always_inline]] VL_AVX inline void sum_sinc_ordered8_avx_body(const SincRowSelection* s,
                                                                    const SincWindow* w, SincPair* out,
                                                                    const SincRowSelection* ahead,
                                                                    std::size_t ahead_count) {
  alignas(32) double c[8][kSincTaps];
  for (int i = 0; i < 8; ++i) {
    prefetch_ahead(ahead, ahead_count, i);
    blend_all_taps(s[i], c[i]);
  }
  __m256d left0 = _mm256_setzero_pd();
  __m256d right0 = _mm256_setzero_pd();
  __m256d left1 = _mm256_setzero_pd();
  __m256d right1 = _mm256_setzero_pd();
  for (std::size_t k = 0; k < kSincTaps; k += 4) {
    add_four_taps(c, w, k, left0, right0);
    add_four_taps(c + 4, w + 4, k, left1, right1);
  }
  store_pairs4(left0, right0, out);
  store_pairs4(left1, right1, out + 4);
}

VL_AVX void sum_sinc_ordered8_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered8_avx_body(s, w, out, nullptr, 0);
}

VL_AVX void sum_sinc_ordered8_ahead_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out,
                                        const SincRowSelection* ahead, std::size_t ahead_count) {
  sum_sinc_ordered8_avx_body(s, w, out, ahead, ahead_count);
}

// Four residues per register, two passes.
VL_AVX double balanced_reduce_avx(const double* t) {
  alignas(32) double residues[8];
  for (std::size_t r = 0; r < 8; r += 4) {
    __m256d v[8];
    for (std::size_t j = 0; j < 8; ++j) v[j] = _mm256_loadu_pd(t + 8 * j + r);
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(v[0], v[1]), _mm256_add_pd(v[2], v[3])),
                      _mm256_add_pd(_mm256_add_pd(v[4], v[5]), _mm256_add_pd(v[6], v[7])));
    _mm256_store_pd(residues + r, sum);
  }
  return combine_residues(residues);
}

VL_AVX SincPair sum_sinc_balanced_avx(const SincRowSelection& s, const float* left,
                                      const float* right) {
  alignas(32) double tl[kSincTaps];
  alignas(32) double tr[kSincTaps];
  const bool phase_only = s.bandwidth_fraction == 0.0;
  for (std::size_t k = 0; k < kSincTaps; k += 4) {
    const __m256d c = blend4_taps(s, k, phase_only);
    _mm256_store_pd(tl + k, _mm256_mul_pd(c, load4_widened(left + k)));
    _mm256_store_pd(tr + k, _mm256_mul_pd(c, load4_widened(right + k)));
  }
  return {static_cast<float>(balanced_reduce_avx(tl)), static_cast<float>(balanced_reduce_avx(tr))};
}

VL_AVX void sum_sinc_balanced2_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 2; ++i) out[i] = sum_sinc_balanced_avx(s[i], w[i].left, w[i].right);
}

VL_AVX void sum_sinc_balanced3_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 3; ++i) out[i] = sum_sinc_balanced_avx(s[i], w[i].left, w[i].right);
}

VL_AVX void sum_sinc_balanced4_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 4; ++i) out[i] = sum_sinc_balanced_avx(s[i], w[i].left, w[i].right);
}

VL_AVX void sum_sinc_balanced8_avx(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 8; ++i) out[i] = sum_sinc_balanced_avx(s[i], w[i].left, w[i].right);
}

// ---- AVX-512F -------------------------------------------------------------

#define VL_AVX512 __attribute__((target("avx512f")))

// The masked form: GCC 12 warns that the plain conversion reads an
// undefined register.
VL_AVX512 inline __m512d load8_widened(const float* p) {
  return _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(p));
}

// Coefficients of taps k..k+7 of one position: the full blend, or only
// steps s (phase_only) or s + 1 (step_only).
enum class StepBlend { Full, PhaseOnly, StepOnly };

VL_AVX512 inline __m512d blend8_taps(const SincRowSelection& s, std::size_t k, StepBlend mode) {
  const __m512d a = _mm512_set1_pd(s.phase_fraction);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d A = _mm512_sub_pd(one, a);
  const float* r = s.row;
  if (mode == StepBlend::StepOnly) {
    return _mm512_add_pd(_mm512_mul_pd(A, load8_widened(r + kNextStep + k)),
                         _mm512_mul_pd(a, load8_widened(r + kNextStep + kNextPhase + k)));
  }
  const __m512d p = _mm512_add_pd(_mm512_mul_pd(A, load8_widened(r + k)),
                                  _mm512_mul_pd(a, load8_widened(r + kNextPhase + k)));
  if (mode == StepBlend::PhaseOnly) return p;
  const __m512d b = _mm512_set1_pd(s.bandwidth_fraction);
  const __m512d B = _mm512_sub_pd(one, b);
  const __m512d q = _mm512_add_pd(_mm512_mul_pd(A, load8_widened(r + kNextStep + k)),
                                  _mm512_mul_pd(a, load8_widened(r + kNextStep + kNextPhase + k)));
  return _mm512_add_pd(_mm512_mul_pd(B, p), _mm512_mul_pd(b, q));
}

// Rows of eight doubles become columns: three rounds that each swap the
// off-diagonal blocks of half the size. Moves only. Written out, since GCC
// at -O2 would keep the rounds as loops over the rows in memory.
VL_AVX512 inline void swap_quarters(__m512d& a, __m512d& b) {
  const __m512d x = a;
  a = __builtin_shufflevector(x, b, 0, 1, 2, 3, 8, 9, 10, 11);
  b = __builtin_shufflevector(x, b, 4, 5, 6, 7, 12, 13, 14, 15);
}
VL_AVX512 inline void swap_pairs(__m512d& a, __m512d& b) {
  const __m512d x = a;
  a = __builtin_shufflevector(x, b, 0, 1, 8, 9, 4, 5, 12, 13);
  b = __builtin_shufflevector(x, b, 2, 3, 10, 11, 6, 7, 14, 15);
}
VL_AVX512 inline void swap_singles(__m512d& a, __m512d& b) {
  const __m512d x = a;
  a = __builtin_shufflevector(x, b, 0, 8, 2, 10, 4, 12, 6, 14);
  b = __builtin_shufflevector(x, b, 1, 9, 3, 11, 5, 13, 7, 15);
}
VL_AVX512 inline void transpose8x8(__m512d& r0, __m512d& r1, __m512d& r2, __m512d& r3, __m512d& r4,
                                   __m512d& r5, __m512d& r6, __m512d& r7) {
  swap_quarters(r0, r4);
  swap_quarters(r1, r5);
  swap_quarters(r2, r6);
  swap_quarters(r3, r7);
  swap_pairs(r0, r2);
  swap_pairs(r1, r3);
  swap_pairs(r4, r6);
  swap_pairs(r5, r7);
  swap_singles(r0, r1);
  swap_singles(r2, r3);
  swap_singles(r4, r5);
  swap_singles(r6, r7);
}

// When every bandwidth fraction of a batch (or of one position) is exactly 0
// (or 1) only steps s (or s + 1) are read: the dropped term could change only
// the sign of a zero coefficient, which the +0.0 start of each sum removes.
VL_AVX512 inline StepBlend step_blend_of(const SincRowSelection* s, int count) {
  bool all_zero = true;
  bool all_one = true;
  for (int i = 0; i < count; ++i) {
    all_zero = all_zero && s[i].bandwidth_fraction == 0.0;
    all_one = all_one && s[i].bandwidth_fraction == 1.0;
  }
  return all_zero ? StepBlend::PhaseOnly : (all_one ? StepBlend::StepOnly : StepBlend::Full);
}

// Three or four positions, both channels in one register: lane i holds the
// left sum of position i, lane 4 + i its right sum, and each lane adds its
// products in tap order. The products of eight taps are turned from rows
// into columns in registers, so one chain of vector additions replaces the
// six or eight scalar ones. Lanes of a missing fourth position add zeros.
// Each position reads only the steps its own bandwidth fraction needs.
template <int P>
  requires(P == 3 || P == 4)
VL_AVX512 inline void sum_sinc_ordered_lanes_avx512f(const SincRowSelection* s, const SincWindow* w,
                                                     SincPair* out) {
  StepBlend mode[P];
  for (int i = 0; i < P; ++i) mode[i] = step_blend_of(s + i, 1);
  __m512d acc = _mm512_setzero_pd();
  for (std::size_t k = 0; k < kSincTaps; k += 8) {
    const __m512d c0 = blend8_taps(s[0], k, mode[0]);
    const __m512d c1 = blend8_taps(s[1], k, mode[1]);
    const __m512d c2 = blend8_taps(s[2], k, mode[2]);
    __m512d l0 = _mm512_mul_pd(c0, load8_widened(w[0].left + k));
    __m512d l1 = _mm512_mul_pd(c1, load8_widened(w[1].left + k));
    __m512d l2 = _mm512_mul_pd(c2, load8_widened(w[2].left + k));
    __m512d r0 = _mm512_mul_pd(c0, load8_widened(w[0].right + k));
    __m512d r1 = _mm512_mul_pd(c1, load8_widened(w[1].right + k));
    __m512d r2 = _mm512_mul_pd(c2, load8_widened(w[2].right + k));
    __m512d l3 = _mm512_setzero_pd();
    __m512d r3 = _mm512_setzero_pd();
    if constexpr (P == 4) {
      const __m512d c3 = blend8_taps(s[3], k, mode[3]);
      l3 = _mm512_mul_pd(c3, load8_widened(w[3].left + k));
      r3 = _mm512_mul_pd(c3, load8_widened(w[3].right + k));
    }
    transpose8x8(l0, l1, l2, l3, r0, r1, r2, r3);
    acc = _mm512_add_pd(acc, l0);
    acc = _mm512_add_pd(acc, l1);
    acc = _mm512_add_pd(acc, l2);
    acc = _mm512_add_pd(acc, l3);
    acc = _mm512_add_pd(acc, r0);
    acc = _mm512_add_pd(acc, r1);
    acc = _mm512_add_pd(acc, r2);
    acc = _mm512_add_pd(acc, r3);
  }
  alignas(64) double sums[8];
  _mm512_store_pd(sums, acc);
  for (int i = 0; i < P; ++i) out[i] = {static_cast<float>(sums[i]), static_cast<float>(sums[4 + i])};
}

// The products of taps k..k+7 of four positions turned into columns:
// column j holds tap k + j of the four left sums, then of the four right.
struct FourColumns {
  __m512d c0, c1, c2, c3, c4, c5, c6, c7;
};

// The coefficients of every tap of one position, blended in the mode its
// own bandwidth fraction allows, as in blend_all_taps.
VL_AVX512 inline void blend_all_taps_avx512f(const SincRowSelection& s, double* c) {
  switch (step_blend_of(&s, 1)) {
    case StepBlend::PhaseOnly:
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kSincTaps; k += 8) _mm512_store_pd(c + k, blend8_taps(s, k, StepBlend::PhaseOnly));
      break;
    case StepBlend::StepOnly:
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kSincTaps; k += 8) _mm512_store_pd(c + k, blend8_taps(s, k, StepBlend::StepOnly));
      break;
    case StepBlend::Full:
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kSincTaps; k += 8) _mm512_store_pd(c + k, blend8_taps(s, k, StepBlend::Full));
      break;
  }
}

// The products of taps k..k+7 of four positions from their blended
// coefficients, turned into columns.
[[gnu::always_inline]] VL_AVX512 inline FourColumns columns_of_four(const double (*c)[kSincTaps], const SincWindow* w,
                                                                   std::size_t k) {
  const __m512d b0 = _mm512_load_pd(c[0] + k);
  const __m512d b1 = _mm512_load_pd(c[1] + k);
  const __m512d b2 = _mm512_load_pd(c[2] + k);
  const __m512d b3 = _mm512_load_pd(c[3] + k);
  FourColumns f{_mm512_mul_pd(b0, load8_widened(w[0].left + k)),  _mm512_mul_pd(b1, load8_widened(w[1].left + k)),
                _mm512_mul_pd(b2, load8_widened(w[2].left + k)),  _mm512_mul_pd(b3, load8_widened(w[3].left + k)),
                _mm512_mul_pd(b0, load8_widened(w[0].right + k)), _mm512_mul_pd(b1, load8_widened(w[1].right + k)),
                _mm512_mul_pd(b2, load8_widened(w[2].right + k)), _mm512_mul_pd(b3, load8_widened(w[3].right + k))};
  transpose8x8(f.c0, f.c1, f.c2, f.c3, f.c4, f.c5, f.c6, f.c7);
  return f;
}

// Eight positions as two groups of four, each group's lanes as in
// sum_sinc_ordered_lanes_avx512f<4>; the two chains of additions are
// independent, so they are interleaved and neither waits on the other.
// The coefficients are blended first, one position at a time, as in
// sum_sinc_ordered8_avx: blended inside the sum, the eight positions' modes
// were tested every eight taps and their fractions and row pointers no
// longer fitted in registers, which cost more than the buffer's round trip
// through the first-level cache.
[[gnu::always_inline]] VL_AVX512 inline void sum_sinc_ordered8_avx512f_body(const SincRowSelection* s,
                                                                           const SincWindow* w, SincPair* out,
                                                                           const SincRowSelection* ahead,
                                                                           std::size_t ahead_count) {
  alignas(64) double c[8][kSincTaps];
  for (int i = 0; i < 8; ++i) {
    prefetch_ahead(ahead, ahead_count, i);
    blend_all_taps_avx512f(s[i], c[i]);
  }
  __m512d x = _mm512_setzero_pd();
  __m512d y = _mm512_setzero_pd();
  for (std::size_t k = 0; k < kSincTaps; k += 8) {
    const FourColumns a = columns_of_four(c, w, k);
    const FourColumns b = columns_of_four(c + 4, w + 4, k);
    x = _mm512_add_pd(x, a.c0);
    y = _mm512_add_pd(y, b.c0);
    x = _mm512_add_pd(x, a.c1);
    y = _mm512_add_pd(y, b.c1);
    x = _mm512_add_pd(x, a.c2);
    y = _mm512_add_pd(y, b.c2);
    x = _mm512_add_pd(x, a.c3);
    y = _mm512_add_pd(y, b.c3);
    x = _mm512_add_pd(x, a.c4);
    y = _mm512_add_pd(y, b.c4);
    x = _mm512_add_pd(x, a.c5);
    y = _mm512_add_pd(y, b.c5);
    x = _mm512_add_pd(x, a.c6);
    y = _mm512_add_pd(y, b.c6);
    x = _mm512_add_pd(x, a.c7);
    y = _mm512_add_pd(y, b.c7);
  }
  alignas(64) double sums[16];
  _mm512_store_pd(sums, x);
  _mm512_store_pd(sums + 8, y);
  for (int i = 0; i < 4; ++i) {
    out[i] = {static_cast<float>(sums[i]), static_cast<float>(sums[4 + i])};
    out[4 + i] = {static_cast<float>(sums[8 + i]), static_cast<float>(sums[12 + i])};
  }
}

VL_AVX512 void sum_sinc_ordered8_avx512f(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered8_avx512f_body(s, w, out, nullptr, 0);
}

VL_AVX512 void sum_sinc_ordered8_ahead_avx512f(const SincRowSelection* s, const SincWindow* w, SincPair* out,
                                              const SincRowSelection* ahead, std::size_t ahead_count) {
  sum_sinc_ordered8_avx512f_body(s, w, out, ahead, ahead_count);
}

VL_AVX512 void sum_sinc_ordered3_avx512f(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_lanes_avx512f<3>(s, w, out);
}

VL_AVX512 void sum_sinc_ordered4_avx512f(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  sum_sinc_ordered_lanes_avx512f<4>(s, w, out);
}

// All eight residues in one register: column j is taps 8j..8j+7.
VL_AVX512 double balanced_reduce_avx512f(const double* t) {
  __m512d v[8];
  for (std::size_t j = 0; j < 8; ++j) v[j] = _mm512_loadu_pd(t + 8 * j);
  const __m512d sum =
      _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(v[0], v[1]), _mm512_add_pd(v[2], v[3])),
                    _mm512_add_pd(_mm512_add_pd(v[4], v[5]), _mm512_add_pd(v[6], v[7])));
  double residues[8];
  _mm512_storeu_pd(residues, sum);
  return combine_residues(residues);
}

VL_AVX512 SincPair sum_sinc_balanced_avx512f(const SincRowSelection& s, const float* left,
                                             const float* right) {
  double tl[kSincTaps];
  double tr[kSincTaps];
  const bool phase_only = s.bandwidth_fraction == 0.0;
  const __m512d a = _mm512_set1_pd(s.phase_fraction);
  const __m512d b = _mm512_set1_pd(s.bandwidth_fraction);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d A = _mm512_sub_pd(one, a);
  const __m512d B = _mm512_sub_pd(one, b);
  const float* r = s.row;
  for (std::size_t k = 0; k < kSincTaps; k += 8) {
    __m512d c = _mm512_add_pd(_mm512_mul_pd(A, load8_widened(r + k)),
                              _mm512_mul_pd(a, load8_widened(r + kNextPhase + k)));
    if (!phase_only) {
      const __m512d q =
          _mm512_add_pd(_mm512_mul_pd(A, load8_widened(r + kNextStep + k)),
                        _mm512_mul_pd(a, load8_widened(r + kNextStep + kNextPhase + k)));
      c = _mm512_add_pd(_mm512_mul_pd(B, c), _mm512_mul_pd(b, q));
    }
    _mm512_storeu_pd(tl + k, _mm512_mul_pd(c, load8_widened(left + k)));
    _mm512_storeu_pd(tr + k, _mm512_mul_pd(c, load8_widened(right + k)));
  }
  return {static_cast<float>(balanced_reduce_avx512f(tl)),
          static_cast<float>(balanced_reduce_avx512f(tr))};
}

VL_AVX512 void sum_sinc_balanced2_avx512f(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 2; ++i) out[i] = sum_sinc_balanced_avx512f(s[i], w[i].left, w[i].right);
}

VL_AVX512 void sum_sinc_balanced3_avx512f(const SincRowSelection* s, const SincWindow* w, SincPair* out) {
  for (int i = 0; i < 3; ++i) out[i] = sum_sinc_balanced_avx512f(s[i], w[i].left, w[i].right);
}

VL_AVX512 void sum_sinc_balanced4_avx512f(const SincRowSelection* s, const SincWindow* w,
                                          SincPair* out) {
  for (int i = 0; i < 4; ++i) out[i] = sum_sinc_balanced_avx512f(s[i], w[i].left, w[i].right);
}

VL_AVX512 void sum_sinc_balanced8_avx512f(const SincRowSelection* s, const SincWindow* w,
                                          SincPair* out) {
  for (int i = 0; i < 8; ++i) out[i] = sum_sinc_balanced_avx512f(s[i], w[i].left, w[i].right);
}

}  // namespace

SincKernelSet select_ordered_sinc_kernels(const CpuFeatures& f) {
  if (f.avx) {
    if (f.avx512f) {
      return {sum_sinc_ordered_avx, sum_sinc_ordered4_avx512f, sum_sinc_ordered8_avx512f, "avx", "avx512f",
              sum_sinc_ordered2_avx, sum_sinc_ordered3_avx512f, sum_sinc_ordered8_ahead_avx512f};
    }
    return {sum_sinc_ordered_avx, sum_sinc_ordered4_avx, sum_sinc_ordered8_avx, "avx", "avx",
            sum_sinc_ordered2_avx, sum_sinc_ordered3_avx, sum_sinc_ordered8_ahead_avx};
  }
  return {sum_sinc_ordered_sse2, sum_sinc_ordered4_sse2, sum_sinc_ordered8_sse2, "sse2", "sse2",
          sum_sinc_ordered2_sse2, sum_sinc_ordered3_sse2, sum_sinc_ordered8_ahead_sse2};
}

SincKernelSet select_balanced_sinc_kernels(const CpuFeatures& f) {
  if (f.avx512f) {
    return {sum_sinc_balanced_avx512f, sum_sinc_balanced4_avx512f, sum_sinc_balanced8_avx512f,
            "avx512f-balanced", "avx512f-balanced", sum_sinc_balanced2_avx512f, sum_sinc_balanced3_avx512f};
  }
  if (f.avx) {
    return {sum_sinc_balanced_avx, sum_sinc_balanced4_avx, sum_sinc_balanced8_avx, "avx-balanced",
            "avx-balanced", sum_sinc_balanced2_avx, sum_sinc_balanced3_avx};
  }
  return {sum_sinc_balanced_sse2, sum_sinc_balanced4_sse2, sum_sinc_balanced8_sse2,
          "sse2-balanced", "sse2-balanced", sum_sinc_balanced2_sse2, sum_sinc_balanced3_sse2};
}

SincKernelSet select_sinc_kernels(SincReduction reduction, const CpuFeatures& features) {
  return reduction == SincReduction::Ordered ? select_ordered_sinc_kernels(features)
                                             : select_balanced_sinc_kernels(features);
}

}  // namespace velloran::dsp
