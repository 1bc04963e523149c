#pragma once

// Closed binary64 intervals with one-step outward rounding: every finite end
// of a result moves exactly one representable step outward after the
// to-nearest computation, so each result contains the exact real result.
// No empty interval exists; anything that cannot give an ordered pair gives
// the whole line. These are the base of all certified numerics and must be
// reproduced exactly, zero, infinity and NaN rules included.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velloran::dsp {

struct F64Interval {
  double lo = 0.0;
  double hi = 0.0;

  friend constexpr bool operator==(const F64Interval&, const F64Interval&) = default;
};

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr F64Interval kWholeLine{-kInfinity, kInfinity};
inline constexpr F64Interval kZeroInterval{0.0, 0.0};

// IEEE nextUp: +inf and NaN unchanged, either zero gives 2^-1074.
constexpr double next_up(double x) {
  if (x != x || x == kInfinity) return x;
  if (x == 0.0) return std::numeric_limits<double>::denorm_min();
  const auto bits = std::bit_cast<std::int64_t>(x);
  return std::bit_cast<double>(x > 0.0 ? bits + 1 : bits - 1);
}

// IEEE nextDown: -inf and NaN unchanged, either zero gives -2^-1074.
constexpr double next_down(double x) { return -next_up(-x); }

constexpr double add_up(double x, double y) {
  if (x == 0.0) return y;
  if (y == 0.0) return x;
  return next_up(x + y);
}

constexpr double multiply_up(double x, double y) {
  if (x == 0.0 || y == 0.0) return 0.0;
  return next_up(x * y);
}

// Both ends compare equal to zero, either sign.
constexpr bool is_zero_interval(const F64Interval& a) { return a.lo == 0.0 && a.hi == 0.0; }

constexpr bool is_finite_ordered(const F64Interval& a) {
  return std::isfinite(a.lo) && std::isfinite(a.hi) && a.lo <= a.hi;
}

// [next_down(lo), next_up(hi)]; infinite ends stay because next_down(-inf)
// and next_up(+inf) are themselves.
constexpr F64Interval widen_outward(double lo, double hi) { return {next_down(lo), next_up(hi)}; }

constexpr F64Interval add_intervals(const F64Interval& a, const F64Interval& b) {
  const double lo = a.lo + b.lo;
  const double hi = a.hi + b.hi;
  if (!(hi >= lo)) return kWholeLine;
  return widen_outward(lo, hi);
}

constexpr F64Interval subtract_intervals(const F64Interval& a, const F64Interval& b) {
  const double lo = a.lo - b.hi;
  const double hi = a.hi - b.lo;
  if (!(hi >= lo)) return kWholeLine;
  return widen_outward(lo, hi);
}

namespace detail {
// Folds of the four candidates in their order, from +inf and -inf.
constexpr F64Interval fold_four_outward(double p1, double p2, double p3, double p4) {
  double lo = kInfinity;
  double hi = -kInfinity;
  const double candidates[4] = {p1, p2, p3, p4};
  for (double p : candidates) {
    if (p < lo) lo = p;
    if (p > hi) hi = p;
  }
  return widen_outward(lo, hi);
}
}  // namespace detail

constexpr F64Interval multiply_intervals(const F64Interval& a, const F64Interval& b) {
  const double p1 = a.lo * b.lo;
  const double p2 = a.lo * b.hi;
  if (p1 != p1 || p2 != p2) return kWholeLine;
  const double p3 = a.hi * b.lo;
  const double p4 = a.hi * b.hi;
  if (p3 != p3 || p4 != p4) return kWholeLine;
  return detail::fold_four_outward(p1, p2, p3, p4);
}

constexpr F64Interval divide_intervals(const F64Interval& a, const F64Interval& b) {
  if (b.lo <= 0.0 && b.hi >= 0.0) return kWholeLine;
  const double q1 = a.lo / b.lo;
  const double q2 = a.lo / b.hi;
  if (q1 != q1 || q2 != q2) return kWholeLine;
  const double q3 = a.hi / b.lo;
  const double q4 = a.hi / b.hi;
  if (q3 != q3 || q4 != q4) return kWholeLine;
  return detail::fold_four_outward(q1, q2, q3, q4);
}

// A sum with the zero interval passes the other operand through unwidened,
// so structural zeros of sparse polynomials cost nothing.
constexpr F64Interval add_intervals_skip_zero(const F64Interval& a, const F64Interval& b) {
  if (is_zero_interval(a)) return b;
  if (is_zero_interval(b)) return a;
  return add_intervals(a, b);
}

// A product with the zero interval is exactly [+0, +0], avoiding 0 * inf.
constexpr F64Interval multiply_intervals_skip_zero(const F64Interval& a, const F64Interval& b) {
  if (is_zero_interval(a) || is_zero_interval(b)) return kZeroInterval;
  return multiply_intervals(a, b);
}

// For operands known to lie in [0, +inf): a NaN product gives [0, +inf].
constexpr F64Interval multiply_nonnegative_intervals(const F64Interval& a, const F64Interval& b) {
  if (a.hi == 0.0 || b.hi == 0.0) return kZeroInterval;
  const F64Interval p = multiply_intervals(a, b);
  return {p.lo > 0.0 ? p.lo : 0.0, p.hi > 0.0 ? p.hi : 0.0};
}

// The largest absolute value in a.
constexpr double interval_magnitude(const F64Interval& a) {
  if (a.lo >= 0.0) return a.hi;
  if (a.hi <= 0.0) return -a.lo;
  const double negated_lo = -a.lo;
  if (negated_lo != negated_lo) return a.hi;
  return a.hi > negated_lo ? a.hi : negated_lo;
}

}  // namespace velloran::dsp
