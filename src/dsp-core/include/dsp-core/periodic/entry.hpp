#pragma once

// One period of a waveform as a table of degree-7 cells, the Lagrange bases
// that build and certify them, the accessors through which a grid of frames
// is read, and three small element maps of the Bernstein and Gauss code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp-core/enclosure/interval_groups.hpp"

namespace velloran::dsp {

// Monomial coefficients c0..c7 in the local abscissa t in [0, 1]; c0 is the
// sample itself. One cell per cache line for the per-sample evaluators.
struct alignas(64) PeriodicCell {
  std::array<double, 8> c{};
};
static_assert(sizeof(PeriodicCell) == 64);

using Frame = std::span<const PeriodicCell>;
using FrameGrid = std::span<const Frame>;
using LagrangeMatrix = std::array<std::array<double, 8>, 8>;
using LagrangeMatrixEnclosure = std::array<std::array<F64Interval, 8>, 8>;
using IntervalOctet = std::array<F64Interval, 8>;

// Coefficients of t^0..t^7 of the basis polynomial of node k - 3 on the nodes
// -3..4, in plain doubles (one rounding per coefficient) and enclosed.
std::array<double, 8> lagrange_row(std::size_t k);
IntervalOctet enclose_lagrange_row(std::size_t k);
LagrangeMatrix build_lagrange_matrix();

std::vector<PeriodicCell> fill_periodic_cells(std::size_t n, std::span<const double> samples,
                                              std::size_t mask, const LagrangeMatrix& matrix);
// The sample count must equal n and n must be a power of two.
std::vector<PeriodicCell> build_periodic_entry_table(std::size_t n,
                                                     std::span<const double> samples);

struct HarmonicCertificate;

std::optional<HarmonicCertificate> certify_frame_grid_entry(FrameGrid grid, std::size_t index,
                                                            std::size_t count);
F64Interval query_frame_grid_bound(FrameGrid grid, std::size_t index, double lo, double hi,
                                   F64Interval fallback);
F64Interval read_frame_grid_entry(FrameGrid grid, std::size_t index);

F64Interval bernstein_midpoint_average(const IntervalOctet& p, const IntervalOctet& q,
                                       std::size_t i);
F64Interval bernstein_row_dot(const std::array<double, 8>& p,
                              const std::array<IntervalOctet, 8>& rows, std::size_t j);
// C(7, k) x^k (1 - x)^(7 - k) from the powers of x and of 1 - x, within [0, 1].
F64Interval enclose_bernstein_term(const std::array<double, 8>& row, const IntervalOctet& p,
                                   const IntervalOctet& q, std::size_t k);

}  // namespace velloran::dsp
