/*
 * Builds two-point interpolation weights as intervals and bounds the rounding error that goes with
 * them. Weights are made for a pair of indices and can be turned into their complement to one.
 * Separate functions bound the error of a position inside a cell and the distance between two
 * interval sequences. They share no state, and results are rounded outward so that they remain
 * bounds.
 */
#include "dsp-core/enclosure/stencil.hpp"

#include <algorithm>
#include <cmath>

#include "dsp-core/enclosure/absolute_value.hpp"

namespace velloran::dsp {
namespace {

constexpr double kEta = 4.9406564584124654e-324;
constexpr F64Interval kEtaPoint{kEta, kEta};

}  // namespace

InterpolationStencil build_interpolation_stencil(std::uint64_t a, std::uint64_t b, std::uint8_t axis, double x) {
  const StencilEntry none{0, kZeroInterval, kZeroInterval, 2};
  // Equal indices or a zero fraction need one entry of weight exactly one; the second is a zero
  // filler.
  if (a == b || x == 0.0) return {{a, kZeroInterval, {1.0, 1.0}, axis}, none};
  if (x == 1.0) return {{b, kZeroInterval, {1.0, 1.0}, axis}, none};
  // The weights are 1 - x and x: x = 0.25 gives a an enclosure of 0.75 and b the value 0.25.
  return {{a, {-0.0, -0.0}, subtract_intervals({1.0, 1.0}, lift_point(x)), axis},
          {b, kZeroInterval, lift_point(x), axis}};
}

std::optional<StencilWeight> complement_stencil_weight(const StencilWeight& w) {
  if (!std::isfinite(w.slope.lo) || !std::isfinite(w.slope.hi) || w.slope.hi < w.slope.lo) return std::nullopt;
  const F64Interval intercept =
      is_zero_interval(w.intercept) ? F64Interval{1.0, 1.0} : subtract_intervals({1.0, 1.0}, w.intercept);
  // Negation swaps the ends: a slope of [2, 3] becomes [-3, -2].
  return StencilWeight{{-w.slope.hi, -w.slope.lo}, intercept, w.axis};
}

F64Interval enclose_rounding_error(double x) {
  const F64Interval lifted = lift_point(x);
  const F64Interval product = is_zero_interval(lifted) ? kZeroInterval : multiply_intervals(lifted, {0x1p-53, 0x1p-53});
  // The added term keeps the bound above zero even when x is zero.
  return is_zero_interval(product) ? kEtaPoint : add_intervals(product, kEtaPoint);
}

F64Interval bound_cell_fraction_error(double lo, double hi, double cell_start, double cell_width) {
  if (cell_start >= hi) return kZeroInterval;
  const F64Interval offset = subtract_intervals({lo, hi}, lift_point(cell_start));
  // The whole range lies at or beyond the cell's far end, so no error is charged.
  if (offset.lo >= cell_width) return kZeroInterval;
  const F64Interval rounding = enclose_rounding_error(interval_magnitude(offset));
  const F64Interval quotient = divide_intervals(rounding, lift_point(cell_width));
  const F64Interval unit = add_intervals({1.1102230246251564e-16, 1.1102230246251568e-16}, kEtaPoint);
  const F64Interval t = add_intervals_skip_zero(quotient, unit);
  return {std::min(std::max(t.lo, 0.0), 1.0), std::min(std::max(t.hi, 0.0), 1.0)};
}

double bound_sequence_difference(std::span<const F64Interval> a, std::span<const F64Interval> b) {
  F64Interval sum = kZeroInterval;
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    const F64Interval x = i < a.size() ? a[i] : kZeroInterval;
    const F64Interval y = i < b.size() ? b[i] : kZeroInterval;
    // Equal ends are skipped, so identical sequences give exactly 0. For [1, 2] against [1, 5]
    // only the upper ends count, and the doubled result is about 6.
    if (x.lo != y.lo) sum = add_intervals_skip_zero(sum, absolute_interval(subtract_intervals(lift_point(x.lo), lift_point(y.lo))));
    if (x.hi != y.hi) sum = add_intervals_skip_zero(sum, absolute_interval(subtract_intervals(lift_point(x.hi), lift_point(y.hi))));
  }
  if (is_zero_interval(sum)) return 0.0;
  return multiply_intervals(sum, {2.0, 2.0}).hi;
}

}  // namespace velloran::dsp
