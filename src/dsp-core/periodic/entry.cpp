/*
 * Turns one period of samples into cells, each a degree-7 polynomial through eight neighbouring
 * samples, and supplies interval versions of the same Lagrange rows plus helpers for Bernstein
 * coefficients. The table builder checks the length, computes the matrix once and applies it at
 * every position with wrap-around. The double rows fill the cells, while the enclosed rows come
 * from exact integers so that the rounding in the cells can be measured against them. Out-of-range
 * indices and bad lengths panic.
 */
#include "dsp-core/periodic/entry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"

namespace velloran::dsp {
namespace {

// The nodes lie at t = -3 to 4, so node 3 is the cell's own sample and node 4 the next one.
constexpr std::size_t kNodes = 8;

void check_node(std::size_t k) {
  if (k >= kNodes) base::panic("Lagrange node index out of range");
}

// Numerator coefficients of prod_{i != k} (t - (i - 3)) and the denominator
// prod_{i != k} (k - i), both exact in 64-bit integers (at most 7! scale).
struct ExactBasis {
  std::array<std::int64_t, 8> numerator{};
  std::int64_t denominator = 1;
};

ExactBasis exact_basis(std::size_t k) {
  ExactBasis basis;
  basis.numerator[0] = 1;
  std::size_t degree = 0;
  for (std::size_t i = 0; i < kNodes; ++i) {
    if (i == k) continue;
    const std::int64_t node = static_cast<std::int64_t>(i) - 3;
    ++degree;
    // Multiplies the polynomial by (t - node) in place. Going downward keeps numerator[m - 1]
    // unchanged until it has been used.
    for (std::size_t m = degree; m > 0; --m) {
      basis.numerator[m] = basis.numerator[m - 1] - node * basis.numerator[m];
    }
    basis.numerator[0] = -node * basis.numerator[0];
    // For k = 3 the factors are 3, 2, 1, -1, -2, -3 and -4, giving 144.
    basis.denominator *= static_cast<std::int64_t>(k) - static_cast<std::int64_t>(i);
  }
  return basis;
}

F64Interval clamp_unit(F64Interval v) {
  return {std::min(1.0, std::max(0.0, v.lo)), std::min(1.0, std::max(0.0, v.hi))};
}

}  // namespace

std::array<double, 8> lagrange_row(std::size_t k) {
  check_node(k);
  std::array<double, 8> c{};
  c[0] = 1.0;
  double denominator = 1.0;
  std::size_t degree = 0;
  for (std::size_t i = 0; i < kNodes; ++i) {
    if (i == k) continue;
    const double node = static_cast<double>(i) - 3.0;
    ++degree;
    for (std::size_t m = degree; m > 0; --m) c[m] = c[m - 1] - node * c[m];
    c[0] = -node * c[0];
    // Numerator and denominator are small integers here too, so doubles hold them exactly and the
    // division below is the one step that rounds.
    denominator *= static_cast<double>(k) - static_cast<double>(i);
  }
  for (double& v : c) v /= denominator;
  return c;
}

IntervalOctet enclose_lagrange_row(std::size_t k) {
  check_node(k);
  const ExactBasis basis = exact_basis(k);
  const double d = static_cast<double>(basis.denominator);
  IntervalOctet row;
  for (std::size_t m = 0; m < kNodes; ++m) {
    const double num = static_cast<double>(basis.numerator[m]);
    // Both integers convert to double without loss, so the interval has to cover nothing but the
    // division's rounding.
    row[m] = divide_intervals({num, num}, {d, d});
  }
  return row;
}

LagrangeMatrix build_lagrange_matrix() {
  LagrangeMatrix matrix{};
  // The first index is the node and the second the power of t; the cell filler sums over the
  // first.
  for (std::size_t k = 0; k < kNodes; ++k) matrix[k] = lagrange_row(k);
  return matrix;
}

std::vector<PeriodicCell> fill_periodic_cells(std::size_t n, std::span<const double> samples,
                                              std::size_t mask, const LagrangeMatrix& matrix) {
  std::vector<PeriodicCell> cells;
  cells.reserve(n);
  for (std::size_t d = 0; d < n; ++d) {
    std::array<double, 8> v{};
    for (std::size_t k = 0; k < kNodes; ++k) {
      // Wraps around the period, with mask standing for modulo n. For n = 8 and d = 0 the eight
      // reads are samples 5, 6, 7, 0, 1, 2, 3 and 4.
      const std::size_t at = (d + n - 3 + k) & mask;
      if (at >= samples.size()) base::panic("periodic cell sample index out of range");
      v[k] = samples[at];
    }
    PeriodicCell cell;
    // At t = 0 the interpolant equals node 3, so the sample is stored directly, without rounding.
    // The harmonic certificate depends on this when it reads samples back from c[0].
    cell.c[0] = v[3];
    for (std::size_t j = 1; j < kNodes; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < kNodes; ++k) sum += matrix[k][j] * v[k];
      cell.c[j] = sum;
    }
    cells.push_back(cell);
  }
  cells.shrink_to_fit();
  return cells;
}

std::vector<PeriodicCell> build_periodic_entry_table(std::size_t n,
                                                     std::span<const double> samples) {
  if (samples.size() != n) base::panic("periodic frame: sample count differs from the frame length");
  // The filler wraps with n - 1 as a bit mask, which equals a modulo for powers of two and no
  // other length.
  if (n == 0 || !std::has_single_bit(n)) base::panic("periodic frame length must be a power of two");
  return fill_periodic_cells(n, samples, n - 1, build_lagrange_matrix());
}

F64Interval bernstein_midpoint_average(const IntervalOctet& p, const IntervalOctet& q,
                                       std::size_t i) {
  check_node(i);
  const F64Interval s = add_intervals_skip_zero(p[i], q[i]);
  // Keeps an exact zero exact instead of passing it through an outward-rounded product.
  if (is_zero_interval(s)) return {0.0, 0.0};
  return multiply_intervals({0.5, 0.5}, s);
}

F64Interval bernstein_row_dot(const std::array<double, 8>& p,
                              const std::array<IntervalOctet, 8>& rows, std::size_t j) {
  check_node(j);
  F64Interval acc{0.0, 0.0};
  for (std::size_t i = 0; i < kNodes; ++i) {
    acc = add_intervals_skip_zero(acc, multiply_intervals_skip_zero(lift_point(p[i]), rows[j][i]));
  }
  return acc;
}

F64Interval enclose_bernstein_term(const std::array<double, 8>& row, const IntervalOctet& p,
                                   const IntervalOctet& q, std::size_t k) {
  check_node(k);
  const F64Interval c = lift_point(row[k]);
  // If p holds the powers of t, q those of 1 - t and row the binomials, this is the basis term
  // C(7, k) t^k (1 - t)^(7 - k). The clamp to [0, 1] trims what rounding adds.
  return clamp_unit(multiply_nonnegative_intervals(c, multiply_nonnegative_intervals(p[k], q[7 - k])));
}

}  // namespace velloran::dsp
