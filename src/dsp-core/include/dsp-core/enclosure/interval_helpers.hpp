#pragma once

// Small derived interval operations shared by every enclosure: scaling,
// negation, midpoints and radii, widening a point, and the enclosure of pi.

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp {

// [x, x], except that a NaN point becomes the whole line.
constexpr F64Interval lift_point(double x) { return x != x ? kWholeLine : F64Interval{x, x}; }

constexpr F64Interval scale_interval(const F64Interval& a, double c) {
  if (is_zero_interval(a) || c == 0.0) return kZeroInterval;
  const double p = a.lo * c;
  const double q = a.hi * c;
  if (p != p || q != q) return kWholeLine;
  return p < q ? widen_outward(p, q) : widen_outward(q, p);
}

constexpr F64Interval negate_interval(const F64Interval& a) {
  if (is_finite_ordered(a)) return {-a.hi, -a.lo};
  const double p = -a.lo;
  const double q = -a.hi;
  if (p != p || q != q) return kWholeLine;
  return p < q ? widen_outward(p, q) : widen_outward(q, p);
}

// Stops the program unless a is finite and ordered.
F64Interval negate_finite_interval(const F64Interval& a);

struct MidpointRadius {
  double midpoint = 0.0;
  double radius = 0.0;
  friend constexpr bool operator==(const MidpointRadius&, const MidpointRadius&) = default;
};

// Midpoint of [a, b] and a radius within which every point of it lies.
MidpointRadius midpoint_enclosure(double a, double b);

// Midpoint clamped into [lo, hi] and the larger upward-rounded half-width.
// Stops the program when lo > hi or either is NaN.
MidpointRadius midpoint_radius(double lo, double hi);

// [x - h, x + h] outward, each end clamped into [-1, 1]: an approximate sine
// or cosine with its error radius turned into an enclosure.
F64Interval widen_point_clamped(double x, double h);

// The enclosure of pi: the double nearest pi (just below it) and the next
// double above. Built once per process on first use.
const F64Interval& pi_enclosure();
// [next_down(2 lo), next_up(2 hi)] and [next_down(lo / 2), next_up(hi / 2)].
F64Interval two_pi_enclosure();
F64Interval half_pi_enclosure();

}  // namespace velloran::dsp
