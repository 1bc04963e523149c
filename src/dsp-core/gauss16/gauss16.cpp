/*
 * Supplies Gauss rule tables and maps them to subintervals of [0, 1], and encloses eight degree-7
 * Bernstein terms over such a subinterval. The table accessors return views, while the mapping
 * scales one node and weight by the enclosed width b - a and clamps them to their possible range.
 * Bad bounds give nullopt, but a bad table entry panics.
 */
#include "dsp-core/gauss16/gauss16.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/periodic/entry.hpp"

namespace velloran::dsp {
namespace {

#include "gauss_tables.inc"

bool finite_ordered(F64Interval v) {
  return std::isfinite(v.lo) && std::isfinite(v.hi) && v.lo <= v.hi;
}

F64Interval checked_entry(const F64Interval& v) {
  if (!finite_ordered(v)) base::panic("Gauss rule table entry is not finite and ordered");
  return v;
}

double clamp_to(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

std::span<const F64Interval, 16> gauss16_nodes() { return std::span<const F64Interval, 16>(kGauss16Nodes); }
std::span<const F64Interval, 16> gauss16_weights() {
  return std::span<const F64Interval, 16>(kGauss16Weights);
}
std::span<const F64Interval, 8> gauss8_nodes() { return std::span<const F64Interval, 8>(kGauss8Nodes); }
std::span<const F64Interval, 8> gauss8_weights() { return std::span<const F64Interval, 8>(kGauss8Weights); }

std::optional<std::pair<F64Interval, F64Interval>> get_gauss16_node_weight(std::size_t i, double a,
                                                                           double b) {
  // NaN bounds fail these comparisons, and an empty interval with a == b is refused too.
  if (!(std::isfinite(a) && i <= 15 && a < b && b <= 1.0 && a >= 0.0 && std::isfinite(b))) {
    return std::nullopt;
  }
  const F64Interval node = checked_entry(kGauss16Nodes[i]);
  const F64Interval weight = checked_entry(kGauss16Weights[i]);
  const double h = b - a;
  // The subtraction may round, so one step either side encloses the true width.
  const F64Interval width{clamp_to(next_down(h), 0.0, 1.0), clamp_to(next_up(h), 0.0, 1.0)};
  F64Interval x = add_intervals(multiply_intervals(node, width), {a, a});
  // Outward rounding can push a node slightly past the subinterval; the clamp brings it back to
  // [a, b].
  x = {clamp_to(x.lo, a, b), clamp_to(x.hi, a, b)};
  F64Interval w = multiply_intervals(weight, width);
  w = {clamp_to(w.lo, 0.0, 1.0), clamp_to(w.hi, 0.0, 1.0)};
  if (!(std::isfinite(x.lo) && std::isfinite(x.hi) && std::isfinite(w.lo) && std::isfinite(w.hi))) {
    return std::nullopt;
  }
  return std::pair{x, w};
}

std::optional<std::array<F64Interval, 8>> enclose_unit_subinterval_weights(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b) || b > 1.0 || a < 0.0) return std::nullopt;
  const F64Interval x{a, b};
  const double ylo = 1.0 - b;
  const double yhi = 1.0 - a;
  // 1 - x reverses the ends, so x = [0.25, 0.5] gives y around [0.5, 0.75].
  F64Interval y = ylo > yhi ? kWholeLine : F64Interval{next_down(ylo), next_up(yhi)};
  y = {clamp_to(y.lo, 0.0, 1.0), clamp_to(y.hi, 0.0, 1.0)};
  IntervalOctet p{};
  IntervalOctet q{};
  p[0] = q[0] = {1.0, 1.0};
  for (std::size_t j = 1; j < 8; ++j) {
    // p[j] and q[j] enclose the j-th powers of x and of 1 - x, each built from the one before, so
    // index 0 must be set first.
    p[j] = multiply_nonnegative_intervals(x, p[j - 1]);
    q[j] = multiply_nonnegative_intervals(y, q[j - 1]);
  }
  std::array<F64Interval, 8> out{};
  for (std::size_t k = 0; k < 8; ++k) {
    out[k] = enclose_bernstein_term(kBinomialRow7, p, q, k);
    if (!std::isfinite(out[k].lo) || !std::isfinite(out[k].hi)) return std::nullopt;
  }
  return out;
}

}  // namespace velloran::dsp
