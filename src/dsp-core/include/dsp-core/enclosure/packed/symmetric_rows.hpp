#pragma once

// Evaluation of up to twenty interval polynomials at one interval argument,
// lane by lane with the packed Horner step.

#include <array>
#include <cstddef>
#include <span>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp {

using SymmetricRow = std::array<F64Interval, 20>;

// out[r] encloses sum over i of rows[r][i] x^i on [x_lo, x_hi] for every
// r < row_count (at most 20 rows, row_count <= out_count <= out.size()).
// packed selects the AVX2 Horner step where the processor has it; both
// forms give the same enclosures.
void evaluate_symmetric_packed_enclosure(bool packed, std::span<const SymmetricRow> rows,
                                         std::size_t row_count, std::span<F64Interval> out,
                                         std::size_t out_count, double x_lo, double x_hi);

}  // namespace velloran::dsp
