#pragma once

// Element-wise kernels over packed arrays of intervals (lo, hi pairs): the
// Horner step, the scaled and the symmetric accumulation, the per-lane
// Horner step and the Bernstein-row accumulation. Each has a scalar form,
// the reference, and an AVX2 form that works in blocks of four, hands any
// block it cannot certify (a non-finite input or result, a disordered
// result) to the scalar form, and so gives the scalar results bit for bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp {

using IntervalSpan = std::span<F64Interval>;

// Per-thread counts of how the AVX2 forms spent their work: blocks stored
// from the vector path, blocks recomputed by the scalar form, and elements
// after the last full block. Diagnostics and tests read them.
struct PackedBlockCounts {
  std::uint64_t vector_blocks = 0;
  std::uint64_t scalar_blocks = 0;
  std::uint64_t tail_elements = 0;
  friend bool operator==(const PackedBlockCounts&, const PackedBlockCounts&) = default;
};
PackedBlockCounts& packed_block_counts();
using ConstIntervalSpan = std::span<const F64Interval>;

// Scalar forms, over every index below the shorter (shortest) length.
// out[i] = out[i] + x * c[i] (zero-skipping); nothing when x is [0, 0].
void accumulate_scaled_packed_scalar(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x);
// out[i] = out[i] * x + c[i] (zero-skipping); out[i] = c[i] when x is [0, 0].
void horner_step_packed_scalar(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x);
// out[i] = out[i] + x * (a[i] + b[i]) with the point product of a double.
void accumulate_symmetric_packed_scalar(ConstIntervalSpan a, ConstIntervalSpan b, IntervalSpan out,
                                        double x);

// AVX2 forms; call only where the processor has AVX2.
void accumulate_scaled_packed_avx2(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x);
void horner_step_packed_avx2(ConstIntervalSpan c, IntervalSpan out, const F64Interval& x);
void accumulate_symmetric_packed_avx2(ConstIntervalSpan a, ConstIntervalSpan b, IntervalSpan out,
                                      double x);

// Entry points by enclosure level (detect_enclosure_simd_level): 0 scalar,
// any other level AVX2. c and out must have equal lengths, a and b at least
// the length of out (a broken invariant stops the program).
void accumulate_scaled_packed(std::uint8_t level, ConstIntervalSpan c, IntervalSpan out,
                              const F64Interval& x);
void horner_step_packed(std::uint8_t level, ConstIntervalSpan c, IntervalSpan out,
                        const F64Interval& x);
// Nothing changes when x is zero.
void accumulate_symmetric_packed(std::uint8_t level, ConstIntervalSpan a, ConstIntervalSpan b,
                                 IntervalSpan out, double x);

// values[j] = values[j] * x[j] + coef[j] for j < n, each lane with its own
// argument; blocks of four, the tail lane by lane through the scalar step.
// Every slice must hold n intervals.
void horner_step_packed_lanes_scalar(ConstIntervalSpan x, ConstIntervalSpan coef,
                                     IntervalSpan values, std::size_t n);
void horner_step_packed_lanes_avx2(ConstIntervalSpan x, ConstIntervalSpan coef,
                                   IntervalSpan values, std::size_t n);

using IntervalOctet = std::array<F64Interval, 8>;

// For lanes first..first+3 (stopping after lane 7):
// acc[i] = acc[i] + w * ((pa[i] * pb[7 - i]) * c[i]), with the zero rules.
void accumulate_bernstein_lanes(const IntervalOctet& pa, const IntervalOctet& pb,
                                const std::array<double, 8>& c, IntervalOctet& acc,
                                const F64Interval& w, std::size_t first);
// Both groups of four lanes, each certified on AVX2 or done by
// accumulate_bernstein_lanes.
void accumulate_bernstein_rows_avx2(const IntervalOctet& pa, const IntervalOctet& pb,
                                    const std::array<double, 8>& c, IntervalOctet& acc,
                                    const F64Interval& w);

}  // namespace velloran::dsp
