/*
 * Advances arrays of intervals by scaled sums, Horner steps and Bernstein row sums, either one
 * element at a time or four at a time with AVX2. The functions that take a level check the slice
 * lengths and then choose the form. An AVX2 form loads a block, computes it in registers and
 * stores it only when the results pass the finite checks. Otherwise memory is still untouched, and
 * the scalar form redoes that block from the same inputs. Leftover elements also go to the scalar
 * form, and per-thread counters record which path the blocks took.
 */
#include "dsp-core/enclosure/packed/packed_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::dsp {

static_assert(sizeof(F64Interval) == 16, "packed intervals are lo, hi pairs");

namespace {

// The product of an interval by a double in the symmetric step: [0, 0] when
// the interval is zero and the double finite.
F64Interval symmetric_point_product(const F64Interval& s, double x) {
  // Zero times an infinite x is NaN in floating point, so that case must not return here; it falls
  // through and ends as the whole line.
  if (is_zero_interval(s) && std::isfinite(x)) return kZeroInterval;
  const double p = s.lo * x;
  const double q = s.hi * x;
  // Only NaN differs from itself. It arises here from a NaN operand or from zero times infinity,
  // as with s = [1, inf] and x = 0.
  if (p != p || q != q) return kWholeLine;
  // A negative x reverses the ends: s = [1, 2] and x = -3 give p = -3 and q = -6, so the pair is
  // passed on as (-6, -3).
  return p < q ? widen_outward(p, q) : widen_outward(q, p);
}

// The same in the Bernstein rows, where a zero point gives [0, 0] as well.
F64Interval row_point_product(const F64Interval& s, double x) {
  // This test comes before the product, so a zero x gives [0, 0] even when s has an infinite end,
  // where the symmetric rule would give the whole line.
  if (x == 0.0) return kZeroInterval;
  return symmetric_point_product(s, x);
}

bool all_finite(const F64Interval& a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

// One set per thread, so the kernels can count without locks. A reader sees only the blocks
// handled on its own thread.
thread_local PackedBlockCounts t_counts;

}  // namespace

PackedBlockCounts& packed_block_counts() { return t_counts; }

void accumulate_scaled_packed_scalar(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x) {
  // A zero x leaves out as it was, even where c holds an infinite end. The skip also avoids the
  // outward widening that adding a computed zero term could bring.
  if (is_zero_interval(x)) return;
  const std::size_t n = std::min(c.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (is_zero_interval(c[i])) continue;
    const F64Interval t = multiply_intervals(x, c[i]);
    out[i] = add_intervals_skip_zero(out[i], t);
  }
}

void horner_step_packed_scalar(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x) {
  const std::size_t n = std::min(c.size(), out.size());
  if (is_zero_interval(x)) {
    // With x zero, out * x + c is just c. Copying keeps its ends unwidened and drops the old out
    // whatever it held, non-finite values included.
    std::copy_n(c.begin(), n, out.begin());
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // One step of out = out * x + c, run from the highest coefficient down. With out = 2, x = 3
    // and c = 1 the new out encloses 7.
    out[i] = add_intervals_skip_zero(multiply_intervals_skip_zero(out[i], x), c[i]);
  }
}

void accumulate_symmetric_packed_scalar(ConstIntervalSpan a, ConstIntervalSpan b, IntervalSpan out,
                                        double x) {
  const std::size_t n = std::min({a.size(), b.size(), out.size()});
  for (std::size_t i = 0; i < n; ++i) {
    // The two inputs are added before the scaling, so each element gains (a + b) * x with a single
    // product. The AVX2 form keeps the same order of operations.
    const F64Interval s = add_intervals_skip_zero(a[i], b[i]);
    out[i] = add_intervals_skip_zero(out[i], symmetric_point_product(s, x));
  }
}

void horner_step_packed_lanes_scalar(ConstIntervalSpan x, ConstIntervalSpan coef,
                                     IntervalSpan values, std::size_t n) {
  if (x.size() < n || coef.size() < n || values.size() < n) {
    base::panic("packed lane Horner step reads beyond a slice");
  }
  for (std::size_t j = 0; j < n; ++j) {
    // Slices of length one let the shared step run with a different x for each element, so its
    // zero rules hold lane by lane.
    horner_step_packed_scalar(coef.subspan(j, 1), values.subspan(j, 1), x[j]);
  }
}

void accumulate_bernstein_lanes(const IntervalOctet& pa, const IntervalOctet& pb,
                                const std::array<double, 8>& c, IntervalOctet& acc,
                                const F64Interval& w, std::size_t first) {
  // Covers one half of the row, with first being 0 or 4 in the calls here; the second bound keeps
  // any other start inside the octets.
  for (std::size_t i = first; i < first + 4 && i < 8; ++i) {
    // The second factor runs backwards: i = 2 pairs pa[2] with pb[5], so the two indices add up to
    // 7. The product is then scaled by c[i] and last by w, and the AVX2 rows follow the same order
    // because each step rounds outward.
    F64Interval t = multiply_intervals_skip_zero(pa[i], pb[7 - i]);
    t = row_point_product(t, c[i]);
    t = multiply_intervals_skip_zero(w, t);
    acc[i] = add_intervals_skip_zero(acc[i], t);
  }
}

void accumulate_scaled_packed(std::uint8_t level, ConstIntervalSpan c, IntervalSpan out,
                              const F64Interval& x) {
  // The kernels stop at the shorter slice, so without this check a length mismatch would silently
  // leave elements out of the sum.
  if (c.size() != out.size()) base::panic("packed scaled accumulation needs equal lengths");
  // Levels 1 and 2 both take the AVX2 form. It does not test the processor itself, so the caller
  // must pass 0 where AVX2 is not available.
  if (level != 0) {
    accumulate_scaled_packed_avx2(c, out, x);
  } else {
    accumulate_scaled_packed_scalar(c, out, x);
  }
}

void horner_step_packed(std::uint8_t level, ConstIntervalSpan c, IntervalSpan out,
                        const F64Interval& x) {
  if (c.size() != out.size()) base::panic("packed Horner step needs equal lengths");
  if (level != 0) {
    horner_step_packed_avx2(c, out, x);
  } else {
    horner_step_packed_scalar(c, out, x);
  }
}

void accumulate_symmetric_packed(std::uint8_t level, ConstIntervalSpan a, ConstIntervalSpan b,
                                 IntervalSpan out, double x) {
  // Longer inputs are accepted and their extra elements ignored, since out sets the count.
  if (a.size() < out.size() || b.size() < out.size()) {
    base::panic("packed symmetric accumulation needs both inputs as long as the output");
  }
  // Returns for both signs of zero before a or b is read, so an infinite end in them cannot turn
  // out into the whole line.
  if (x == 0.0) return;
  if (level != 0) {
    accumulate_symmetric_packed_avx2(a, b, out, x);
  } else {
    accumulate_symmetric_packed_scalar(a, b, out, x);
  }
}

// ---- AVX2 forms ----------------------------------------------------------
//
// Four intervals are held as one register of lower ends and one of upper
// ends (in the lane order 0, 2, 1, 3 that the unpack gives, undone on
// store). The one-step rounding below is exact for finite values and zeros;
// an infinite or NaN value stays non-finite, which the block checks catch.

#define VL_AVX2 __attribute__((target("avx2")))

namespace {

// Four intervals split by end, so that one instruction works on four lower or four upper ends. The
// same position in lo and hi belongs to the same interval.
struct Lanes {
  __m256d lo;
  __m256d hi;
};

VL_AVX2 inline Lanes load4(const F64Interval* p) {
  const auto* d = reinterpret_cast<const double*>(p);
  const __m256d v0 = _mm256_loadu_pd(d);
  const __m256d v1 = _mm256_loadu_pd(d + 4);
  // The unpack works within each 128-bit half: lo0 hi0 lo1 hi1 and lo2 hi2 lo3 hi3 become lo0 lo2
  // lo1 lo3, with the upper ends in the same order.
  return {_mm256_unpacklo_pd(v0, v1), _mm256_unpackhi_pd(v0, v1)};
}

VL_AVX2 inline void store4(F64Interval* p, const Lanes& l) {
  auto* d = reinterpret_cast<double*>(p);
  // The same unpack applied to lo and hi undoes the order of load4: the low form gives lo0 hi0 lo1
  // hi1 and the high form gives intervals 2 and 3.
  _mm256_storeu_pd(d, _mm256_unpacklo_pd(l.lo, l.hi));
  _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(l.lo, l.hi));
}

VL_AVX2 inline Lanes splat(const F64Interval& a) {
  return {_mm256_set1_pd(a.lo), _mm256_set1_pd(a.hi)};
}

// Steps each lane to the next larger double by treating its bits as an integer. Magnitude grows
// with the bit pattern, so a positive value needs +1 and a negative one -1.
VL_AVX2 inline __m256d vnext_up(__m256d x) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256i above = _mm256_castpd_si256(_mm256_cmp_pd(x, zero, _CMP_GT_OQ));
  // +1 above zero, -1 below it.
  const __m256i step = _mm256_or_si256(_mm256_and_si256(above, _mm256_set1_epi64x(1)),
                                       _mm256_andnot_si256(above, _mm256_set1_epi64x(-1)));
  // The largest double steps to infinity and +infinity steps to a NaN pattern, so an upper end
  // that overflowed upwards still fails the finite check.
  const __m256d moved = _mm256_castsi256_pd(_mm256_add_epi64(bits, step));
  const __m256d is_zero = _mm256_cmp_pd(x, zero, _CMP_EQ_OQ);
  // Zero needs its own case, because -1 on the bits of +0.0 would give a NaN pattern. Both signs
  // of zero go to the smallest positive double.
  return _mm256_blendv_pd(moved, _mm256_set1_pd(std::numeric_limits<double>::denorm_min()),
                          is_zero);
}

VL_AVX2 inline __m256d vnegate(__m256d x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }

// Stepping down is stepping up in the mirror image, as flipping the sign bit is exact. Zero
// becomes the negative of the smallest positive double.
VL_AVX2 inline __m256d vnext_down(__m256d x) { return vnegate(vnext_up(vnegate(x))); }

VL_AVX2 inline __m256d vfinite(__m256d x) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  // The ordered comparison is false for NaN, so this one test rejects both NaN and the infinities.
  return _mm256_cmp_pd(magnitude, _mm256_set1_pd(std::numeric_limits<double>::infinity()),
                       _CMP_LT_OQ);
}

// Both ends finite.
VL_AVX2 inline __m256d vfinite(const Lanes& a) {
  return _mm256_and_pd(vfinite(a.lo), vfinite(a.hi));
}

// Both ends finite and lo <= hi.
VL_AVX2 inline __m256d vfinite_ordered(const Lanes& a) {
  return _mm256_and_pd(vfinite(a), _mm256_cmp_pd(a.lo, a.hi, _CMP_LE_OQ));
}

VL_AVX2 inline __m256d vzero(const Lanes& a) {
  const __m256d zero = _mm256_setzero_pd();
  return _mm256_and_pd(_mm256_cmp_pd(a.lo, zero, _CMP_EQ_OQ), _mm256_cmp_pd(a.hi, zero, _CMP_EQ_OQ));
}

// The mask keeps one sign bit per lane, and 0xf means all four are set. One failing lane is enough
// to send a whole block to the scalar form.
VL_AVX2 inline bool all_lanes(__m256d mask) { return _mm256_movemask_pd(mask) == 0xf; }

VL_AVX2 inline Lanes select(__m256d mask, const Lanes& if_true, const Lanes& if_false) {
  // The blend takes its second operand where the mask is set, hence if_false comes first.
  return {_mm256_blendv_pd(if_false.lo, if_true.lo, mask),
          _mm256_blendv_pd(if_false.hi, if_true.hi, mask)};
}

// The outward product of finite intervals (no zero rule).
VL_AVX2 inline Lanes vmultiply(const Lanes& a, const Lanes& b) {
  const __m256d p1 = _mm256_mul_pd(a.lo, b.lo);
  const __m256d p2 = _mm256_mul_pd(a.lo, b.hi);
  const __m256d p3 = _mm256_mul_pd(a.hi, b.lo);
  const __m256d p4 = _mm256_mul_pd(a.hi, b.hi);
  // The signs are not known, so all four end products compete: [-2, 3] times [4, 5] gives -8, -10,
  // 12 and 15, hence -10 and 15, each moved out one step. Both inputs must be finite, since min
  // and max can drop a NaN from zero times infinity.
  const __m256d lo = _mm256_min_pd(_mm256_min_pd(p1, p2), _mm256_min_pd(p3, p4));
  const __m256d hi = _mm256_max_pd(_mm256_max_pd(p1, p2), _mm256_max_pd(p3, p4));
  return {vnext_down(lo), vnext_up(hi)};
}

VL_AVX2 inline Lanes vadd(const Lanes& a, const Lanes& b) {
  // Rounding to nearest misses the exact sum by less than one step, so moving each end out by one
  // step is enough to enclose it.
  return {vnext_down(_mm256_add_pd(a.lo, b.lo)), vnext_up(_mm256_add_pd(a.hi, b.hi))};
}

// The zero-skipping sum.
VL_AVX2 inline Lanes vadd_skip_zero(const Lanes& a, const Lanes& b) {
  const Lanes sum = vadd(a, b);
  // A lane with a zero operand returns the other operand unwidened. The sum is computed for every
  // lane and then discarded where this rule applies.
  return select(vzero(a), b, select(vzero(b), a, sum));
}

// The outward product of finite intervals by a finite double.
VL_AVX2 inline Lanes vscale(const Lanes& s, __m256d x) {
  const __m256d p = _mm256_mul_pd(s.lo, x);
  const __m256d q = _mm256_mul_pd(s.hi, x);
  // Taking min and max puts the ends in order for a negative x, but it would also sort a reversed
  // interval, so callers check the order of s or its inputs first.
  return {vnext_down(_mm256_min_pd(p, q)), vnext_up(_mm256_max_pd(p, q))};
}

VL_AVX2 inline Lanes zero_lanes() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }

}  // namespace

VL_AVX2 void accumulate_scaled_packed_avx2(ConstIntervalSpan c, IntervalSpan out,
                                           const F64Interval& x) {
  // The vector product has no rule for an infinite or NaN x, and a zero x needs no arithmetic, so
  // both leave before any block is counted.
  if (!all_finite(x) || is_zero_interval(x)) {
    accumulate_scaled_packed_scalar(c, out, x);
    return;
  }
  const std::size_t n = std::min(c.size(), out.size());
  const Lanes vx = splat(x);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes vc = load4(&c[i]);
    const Lanes vo = load4(&out[i]);
    if (!all_lanes(_mm256_and_pd(vfinite(vc), vfinite(vo)))) {
      ++t_counts.scalar_blocks;
      accumulate_scaled_packed_scalar(c.subspan(i, 4), out.subspan(i, 4), x);
      continue;
    }
    const __m256d c_zero = vzero(vc);
    // Four zero coefficients leave the block of out unchanged, so nothing is computed or stored.
    if (all_lanes(c_zero)) {
      ++t_counts.vector_blocks;
      continue;
    }
    const Lanes product = vmultiply(vx, vc);
    const Lanes sum = vadd(vo, product);
    // A zero coefficient keeps out and a zero out takes the product itself. Only lanes where both
    // are non-zero get the sum with its extra widening.
    const Lanes result = select(c_zero, vo, select(vzero(vo), product, sum));
    // This must come before the store. After an overflow the scalar form reads the old values of
    // out again, and a partial write would add the term twice.
    if (!all_lanes(vfinite_ordered(result))) {
      ++t_counts.scalar_blocks;
      accumulate_scaled_packed_scalar(c.subspan(i, 4), out.subspan(i, 4), x);
      continue;
    }
    store4(&out[i], result);
    ++t_counts.vector_blocks;
  }
  // Between zero and three elements remain; with none left the slices below are empty and the
  // scalar call does nothing.
  t_counts.tail_elements += n - i;
  accumulate_scaled_packed_scalar(c.subspan(i, n - i), out.subspan(i, n - i), x);
}

VL_AVX2 void horner_step_packed_avx2(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x) {
  if (!all_finite(x) || is_zero_interval(x)) {
    horner_step_packed_scalar(c, out, x);
    return;
  }
  const std::size_t n = std::min(c.size(), out.size());
  const Lanes vx = splat(x);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes vc = load4(&c[i]);
    const Lanes vo = load4(&out[i]);
    if (!all_lanes(_mm256_and_pd(vfinite(vc), vfinite(vo)))) {
      ++t_counts.scalar_blocks;
      horner_step_packed_scalar(c.subspan(i, 4), out.subspan(i, 4), x);
      continue;
    }
    // out = [0, 0] makes the product [0, 0], and the sum then c itself.
    const Lanes product = select(vzero(vo), zero_lanes(), vmultiply(vo, vx));
    // On a lane where the product is zero the coefficient comes through unwidened, so leading zero
    // coefficients keep a lane at exactly [0, 0].
    const Lanes result = vadd_skip_zero(product, vc);
    if (!all_lanes(vfinite_ordered(result))) {
      ++t_counts.scalar_blocks;
      horner_step_packed_scalar(c.subspan(i, 4), out.subspan(i, 4), x);
      continue;
    }
    store4(&out[i], result);
    ++t_counts.vector_blocks;
  }
  t_counts.tail_elements += n - i;
  horner_step_packed_scalar(c.subspan(i, n - i), out.subspan(i, n - i), x);
}

VL_AVX2 void accumulate_symmetric_packed_avx2(ConstIntervalSpan a, ConstIntervalSpan b,
                                              IntervalSpan out, double x) {
  // A non-finite x makes NaN against a zero end, which the scalar product turns into the whole
  // line and the vector min and max could lose.
  if (!std::isfinite(x)) {
    accumulate_symmetric_packed_scalar(a, b, out, x);
    return;
  }
  const std::size_t n = std::min({a.size(), b.size(), out.size()});
  const __m256d vx = _mm256_set1_pd(x);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes va = load4(&a[i]);
    const Lanes vb = load4(&b[i]);
    const Lanes vo = load4(&out[i]);
    const __m256d inputs =
        _mm256_and_pd(_mm256_and_pd(vfinite_ordered(va), vfinite_ordered(vb)), vfinite_ordered(vo));
    // Order is tested here as well as finiteness, because vscale would sort reversed ends into an
    // ordinary-looking interval.
    if (!all_lanes(inputs)) {
      ++t_counts.scalar_blocks;
      accumulate_symmetric_packed_scalar(a.subspan(i, 4), b.subspan(i, 4), out.subspan(i, 4), x);
      continue;
    }
    const Lanes s = vadd_skip_zero(va, vb);
    // An overflowed sum times zero would be NaN, which min and max hide.
    const __m256d s_finite = vfinite(s);
    const Lanes t = select(vzero(s), zero_lanes(), vscale(s, vx));
    const Lanes result = vadd_skip_zero(vo, t);
    if (!all_lanes(_mm256_and_pd(s_finite, vfinite_ordered(result)))) {
      ++t_counts.scalar_blocks;
      accumulate_symmetric_packed_scalar(a.subspan(i, 4), b.subspan(i, 4), out.subspan(i, 4), x);
      continue;
    }
    store4(&out[i], result);
    ++t_counts.vector_blocks;
  }
  t_counts.tail_elements += n - i;
  accumulate_symmetric_packed_scalar(a.subspan(i, n - i), b.subspan(i, n - i),
                                     out.subspan(i, n - i), x);
}

VL_AVX2 void horner_step_packed_lanes_avx2(ConstIntervalSpan x, ConstIntervalSpan coef,
                                           IntervalSpan values, std::size_t n) {
  if (x.size() < n || coef.size() < n || values.size() < n) {
    base::panic("packed lane Horner step reads beyond a slice");
  }
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const Lanes vx = load4(&x[j]);
    const Lanes vc = load4(&coef[j]);
    const Lanes vv = load4(&values[j]);
    const __m256d inputs = _mm256_and_pd(_mm256_and_pd(vfinite(vx), vfinite(vc)), vfinite(vv));
    if (!all_lanes(inputs)) {
      ++t_counts.scalar_blocks;
      horner_step_packed_lanes_scalar(x.subspan(j, 4), coef.subspan(j, 4), values.subspan(j, 4), 4);
      continue;
    }
    const Lanes product =
        select(_mm256_or_pd(vzero(vv), vzero(vx)), zero_lanes(), vmultiply(vv, vx));
    // A zero argument copies the coefficient.
    const Lanes result = select(vzero(vx), vc, vadd_skip_zero(product, vc));
    if (!all_lanes(vfinite_ordered(result))) {
      ++t_counts.scalar_blocks;
      horner_step_packed_lanes_scalar(x.subspan(j, 4), coef.subspan(j, 4), values.subspan(j, 4), 4);
      continue;
    }
    store4(&values[j], result);
    ++t_counts.vector_blocks;
  }
  t_counts.tail_elements += n - j;
  // The tail steps one element at a time because each has its own x.
  for (; j < n; ++j) horner_step_packed_scalar(coef.subspan(j, 1), values.subspan(j, 1), x[j]);
}

VL_AVX2 void accumulate_bernstein_rows_avx2(const IntervalOctet& pa, const IntervalOctet& pb,
                                            const std::array<double, 8>& c, IntervalOctet& acc,
                                            const F64Interval& w) {
  // An unusable w would affect every lane, so both halves go straight to the scalar form and no
  // block is counted.
  if (!is_finite_ordered(w)) {
    accumulate_bernstein_lanes(pa, pb, c, acc, w, 0);
    accumulate_bernstein_lanes(pa, pb, c, acc, w, 4);
    return;
  }
  const Lanes vw = splat(w);
  const bool w_zero = is_zero_interval(w);
  for (std::size_t first = 0; first < 8; first += 4) {
    // Reverses pb so that a plain load pairs the lanes: the first half holds pb[7] to pb[4] and
    // the second pb[3] to pb[0].
    const F64Interval mirrored[4] = {pb[7 - first], pb[6 - first], pb[5 - first], pb[4 - first]};
    // c in the register's lane order 0, 2, 1, 3.
    const __m256d vc = _mm256_setr_pd(c[first], c[first + 2], c[first + 1], c[first + 3]);
    const Lanes va = load4(&pa[first]);
    const Lanes vb = load4(mirrored);
    const Lanes vacc = load4(&acc[first]);
    const __m256d inputs = _mm256_and_pd(
        _mm256_and_pd(vfinite_ordered(va), vfinite_ordered(vb)),
        _mm256_and_pd(vfinite_ordered(vacc), vfinite(vc)));
    if (!all_lanes(inputs)) {
      ++t_counts.scalar_blocks;
      accumulate_bernstein_lanes(pa, pb, c, acc, w, first);
      continue;
    }
    const Lanes product = select(_mm256_or_pd(vzero(va), vzero(vb)), zero_lanes(), vmultiply(va, vb));
    // Finiteness is recorded at each stage because a later zero hides it: a zero in c would
    // replace an overflowed product by [0, 0], and a zero w would do the same to the weighted
    // value.
    const __m256d product_finite = vfinite(product);
    const __m256d c_zero = _mm256_cmp_pd(vc, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const Lanes weighted = select(_mm256_or_pd(vzero(product), c_zero), zero_lanes(),
                                  vscale(product, vc));
    const __m256d weighted_finite = vfinite(weighted);
    const Lanes term = w_zero ? zero_lanes()
                              : select(vzero(weighted), zero_lanes(), vmultiply(vw, weighted));
    const Lanes result = vadd_skip_zero(vacc, term);
    const __m256d certified = _mm256_and_pd(_mm256_and_pd(product_finite, weighted_finite),
                                            vfinite_ordered(result));
    // Only this half is redone, from an acc that has not been written; the other half keeps its
    // own outcome.
    if (!all_lanes(certified)) {
      ++t_counts.scalar_blocks;
      accumulate_bernstein_lanes(pa, pb, c, acc, w, first);
      continue;
    }
    store4(&acc[first], result);
    ++t_counts.vector_blocks;
  }
}

}  // namespace velloran::dsp
