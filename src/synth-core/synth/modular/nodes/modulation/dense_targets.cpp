/*
 * Adds modulation values to runs of a node's controls, holds each result within its target's clamp
 * pair, and leaves the controls' earlier values in the snapshot. Three entry points do the same
 * work one, four or eight targets at a time, and each checks all its runs before it writes
 * anything. Snapshot and clamp pairs are packed run after run, while a run's place among the
 * controls comes from its own first index. The bases are whatever the controls hold on entry, so
 * applying twice without restoring them adds the modulation twice.
 */
#include "synth-core/synth/modular/nodes/modulation/dense_targets.hpp"

#include <immintrin.h>

#include <algorithm>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// The scalar definition every vector form reproduces.
float update_target(float base, double value, ClampPair clamp) {
  // A zero value, of either sign, skips the clamp too: with a range of 0 to 1, a base of 1.5 stays
  // 1.5 here, while a value of 0.25 would bring it to 1.0.
  if (value == 0.0) return base;
  // The sum is formed in double and rounded once at the return. Both bounds are floats, so a
  // clamped sum cannot round to outside them. A NaN sum fails both comparisons and passes through
  // as NaN.
  double y = static_cast<double>(base) + value;
  if (y < static_cast<double>(clamp.min)) y = static_cast<double>(clamp.min);
  if (y > static_cast<double>(clamp.max)) y = static_cast<double>(clamp.max);
  return static_cast<float>(y);
}

// Checks what the vector blocks rely on instead of testing per lane: every
// run fits the snapshot, the clamp pairs and the controls, and every
// expression index is in range. Returns the total target count.
std::size_t check_runs(std::span<float> snapshot, std::span<const ClampPair> clamps,
                       std::span<const DenseTargetRun> runs, std::span<float> controls,
                       std::span<const double> values) {
  if (runs.empty()) base::panic("cold-selected dense targets");
  std::size_t total = 0;
  for (const DenseTargetRun& run : runs) {
    const std::size_t length = run.expression_indices.size();
    // Subtracting from the size, not adding to first, keeps the test from wrapping. With 8
    // controls and first 6, a length of 3 exceeds the 2 left and panics.
    if (run.first > controls.size() || length > controls.size() - run.first) {
      base::panic("dense modulation run beyond the node's controls");
    }
    // Earlier runs passed this same test, so total is at most either size and the subtractions
    // cannot go below zero.
    if (length > snapshot.size() - total || length > clamps.size() - total) {
      base::panic("dense modulation run beyond its snapshot or clamp pairs");
    }
    // The gathers read memory at these indices with no bounds check of their own.
    for (std::uint64_t e : run.expression_indices) {
      if (e >= values.size()) base::panic("modulation expression index out of range");
    }
    for (std::size_t i = 0; i < length; ++i) {
      // Written as a negated <= so that a NaN bound is refused as well; min > max would let a NaN
      // through.
      if (!(clamps[total + i].min <= clamps[total + i].max)) {
        base::panic("modulation clamp pair with min > max");
      }
    }
    total += length;
  }
  return total;
}

// Runs the scalar update over targets [from, length) of one run.
void scalar_tail(const float* base, const ClampPair* clamp, const std::uint64_t* expr,
                 float* out, const double* values, std::size_t from, std::size_t length) {
  // Starts at the first target the blocks left over; when from equals length there is nothing to
  // do.
  for (std::size_t i = from; i < length; ++i) {
    out[i] = update_target(base[i], values[expr[i]], clamp[i]);
  }
}

// Four targets: gather the values, widen bases and bounds, add, clamp, keep
// the base where the value is zero, round once to binary32.
__attribute__((target("avx2"))) void block4(const float* base, const ClampPair* clamp,
                                            const std::uint64_t* expr, float* out,
                                            const double* values) {
  const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(expr));
  // The scale of 8 is the size of a double in bytes, so the indices count elements.
  const __m256d x = _mm256_i64gather_pd(values, index, 8);
  const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(base));
  // min0 max0 min1 max1 ... -> the four minima, then the four maxima.
  const __m256 pairs = _mm256_loadu_ps(reinterpret_cast<const float*>(clamp));
  const __m256 split = _mm256_permutevar8x32_ps(pairs, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(split));
  const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(split, 1));
  __m256d y = _mm256_add_pd(b, x);
  // The ordered comparisons are false for NaN, as in the scalar code, so a NaN sum keeps its lane.
  // The minimum is applied before the maximum, in the scalar order.
  y = _mm256_blendv_pd(y, lo, _mm256_cmp_pd(y, lo, _CMP_LT_OQ));
  y = _mm256_blendv_pd(y, hi, _mm256_cmp_pd(y, hi, _CMP_GT_OQ));
  // A widened base narrows back to itself exactly.
  y = _mm256_blendv_pd(y, b, _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ));
  _mm_storeu_ps(out, _mm256_cvtpd_ps(y));
}

// Eight targets as in block4. The zero-masked forms of the intrinsics are
// used because GCC 12's plain forms start from an undefined register, which
// its own uninitialised-value warning flags.
__attribute__((target("avx512f"))) void block8(const float* base, const ClampPair* clamp,
                                               const std::uint64_t* expr, float* out,
                                               const double* values) {
  constexpr __mmask8 all8 = 0xFF;
  const __m512i index = _mm512_loadu_si512(expr);
  const __m512d x = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), all8, index, values, 8);
  const __m512d b = _mm512_maskz_cvtps_pd(all8, _mm256_loadu_ps(base));
  // Lane k takes clamp[k], since setr lists the lowest lane first.
  const __m256 minima = _mm256_setr_ps(clamp[0].min, clamp[1].min, clamp[2].min, clamp[3].min,
                                       clamp[4].min, clamp[5].min, clamp[6].min, clamp[7].min);
  const __m256 maxima = _mm256_setr_ps(clamp[0].max, clamp[1].max, clamp[2].max, clamp[3].max,
                                       clamp[4].max, clamp[5].max, clamp[6].max, clamp[7].max);
  const __m512d lo = _mm512_maskz_cvtps_pd(all8, minima);
  const __m512d hi = _mm512_maskz_cvtps_pd(all8, maxima);
  __m512d y = _mm512_add_pd(b, x);
  y = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(y, lo, _CMP_LT_OQ), y, lo);
  y = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(y, hi, _CMP_GT_OQ), y, hi);
  // The test is on the value x, not the sum, and comes last so that an unmodulated lane gets its
  // base back even where the clamp had changed it.
  y = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ), y, b);
  _mm256_storeu_ps(out, _mm512_maskz_cvtpd_ps(all8, y));
}

}  // namespace

void apply_dense_offsets_portable(std::span<float> snapshot, std::span<const ClampPair> clamps,
                                  std::span<const DenseTargetRun> runs, std::span<float> controls,
                                  std::span<const double> values) {
  // Runs ahead of every write, so a bad run anywhere in the list panics with controls and snapshot
  // still untouched.
  check_runs(snapshot, clamps, runs, controls, values);
  std::size_t offset = 0;
  for (const DenseTargetRun& run : runs) {
    const std::size_t length = run.expression_indices.size();
    float* out = controls.data() + run.first;
    float* base = snapshot.data() + offset;
    // The copy must come first, because out is about to be overwritten and the update reads its
    // bases from the snapshot. Where two runs overlap, the later one saves and builds on the
    // earlier one's results.
    std::copy(out, out + length, base);
    scalar_tail(base, clamps.data() + offset, run.expression_indices.data(), out, values.data(), 0,
                length);
    offset += length;
  }
}

// Needs a CPU with AVX2, which block4 is compiled for.
void apply_dense_offsets_avx2(std::span<float> snapshot, std::span<const ClampPair> clamps,
                              std::span<const DenseTargetRun> runs, std::span<float> controls,
                              std::span<const double> values) {
  check_runs(snapshot, clamps, runs, controls, values);
  std::size_t offset = 0;
  for (const DenseTargetRun& run : runs) {
    const std::size_t length = run.expression_indices.size();
    float* out = controls.data() + run.first;
    float* base = snapshot.data() + offset;
    const ClampPair* clamp = clamps.data() + offset;
    const std::uint64_t* expr = run.expression_indices.data();
    std::copy(out, out + length, base);
    std::size_t i = 0;
    // A length of 11 gives blocks at 0 and 4 and leaves i at 8, so the scalar tail does targets 8
    // to 10.
    for (; i + 4 <= length; i += 4) block4(base + i, clamp + i, expr + i, out + i, values.data());
    scalar_tail(base, clamp, expr, out, values.data(), i, length);
    // Advances by the run's whole length, blocks and tail together, to stay in step with the
    // packing that check_runs measured.
    offset += length;
  }
}

// Needs AVX-512F, and AVX2 as well for the block4 step.
__attribute__((target("avx512f"))) void apply_dense_offsets_avx512(
    std::span<float> snapshot, std::span<const ClampPair> clamps,
    std::span<const DenseTargetRun> runs, std::span<float> controls,
    std::span<const double> values) {
  check_runs(snapshot, clamps, runs, controls, values);
  std::size_t offset = 0;
  for (const DenseTargetRun& run : runs) {
    const std::size_t length = run.expression_indices.size();
    float* out = controls.data() + run.first;
    float* base = snapshot.data() + offset;
    const ClampPair* clamp = clamps.data() + offset;
    const std::uint64_t* expr = run.expression_indices.data();
    std::copy(out, out + length, base);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) block8(base + i, clamp + i, expr + i, out + i, values.data());
    // Fewer than 8 targets remain here, so one block of four is enough: a length of 15 splits into
    // 8, 4 and a scalar tail of 3.
    if (i + 4 <= length) {
      block4(base + i, clamp + i, expr + i, out + i, values.data());
      i += 4;
    }
    scalar_tail(base, clamp, expr, out, values.data(), i, length);
    offset += length;
  }
}

}  // namespace velloran::synth
