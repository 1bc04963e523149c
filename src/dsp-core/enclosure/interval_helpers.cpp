/*
 * Small interval helpers that negate, find midpoints with a covering radius, clamp to [-1, 1] and
 * enclose pi and its multiples.
 */
#include "dsp-core/enclosure/interval_helpers.hpp"

#include "base/result.hpp"

namespace velloran::dsp {

F64Interval negate_finite_interval(const F64Interval& a) {
  if (!is_finite_ordered(a)) base::panic("negate_finite_interval needs a finite ordered interval");
  // The ends swap as they change sign: [1, 3] becomes [-3, -1].
  return {-a.hi, -a.lo};
}

MidpointRadius midpoint_enclosure(double a, double b) {
  // Halving before adding avoids overflow when both ends are huge.
  const double m = 0.5 * b + 0.5 * a;
  const double below = subtract_intervals(lift_point(m), lift_point(a)).hi;
  const double above = subtract_intervals(lift_point(b), lift_point(m)).hi;
  if (below != below) return {m, above};
  return {m, above > below ? above : below};
}

MidpointRadius midpoint_radius(double lo, double hi) {
  if (!(lo <= hi)) base::panic("midpoint_radius needs ordered ends that are not NaN");
  double m = 0.5 * hi + 0.5 * lo;
  // Halving the smallest doubles can round to zero. If both ends are the smallest positive double,
  // m comes out as 0 and is moved back to lo.
  if (m < lo) m = lo;
  if (m > hi) m = hi;
  // The step up covers the rounding of the subtraction; equal ends keep a radius of exactly 0.
  const double below = m != lo ? next_up(m - lo) : 0.0;
  const double above = hi != m ? next_up(hi - m) : 0.0;
  if (below != below) return {m, above};
  return {m, above > below ? above : below};
}

F64Interval widen_point_clamped(double x, double h) {
  const F64Interval sum = add_intervals(lift_point(x), F64Interval{-h, h});
  auto clamp_unit = [](double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); };
  return {clamp_unit(sum.lo), clamp_unit(sum.hi)};
}

const F64Interval& pi_enclosure() {
  // The literal lies just below pi, so the next double lies above it.
  static const F64Interval pi{3.141592653589793, next_up(3.141592653589793)};
  return pi;
}

F64Interval two_pi_enclosure() {
  const F64Interval& pi = pi_enclosure();
  return {next_down(2.0 * pi.lo), next_up(2.0 * pi.hi)};
}

F64Interval half_pi_enclosure() {
  const F64Interval& pi = pi_enclosure();
  return {next_down(0.5 * pi.lo), next_up(0.5 * pi.hi)};
}

}  // namespace velloran::dsp
