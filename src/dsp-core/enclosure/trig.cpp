/*
 * Encloses the sine and cosine of an angle given either as a fraction n/d of a turn or as a range
 * of turns from a to b. Both routes subtract the nearest quarter turn, run a power series on the
 * small remainder, and rotate the result back by swapping and negating the pair. Exact quarter
 * turns skip the series and come from tables. Bad input returns nullopt, while a series term that
 * is not finite and ordered panics.
 */
#include "dsp-core/enclosure/trig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/absolute_value.hpp"

namespace velloran::dsp {
namespace {

constexpr double kQuarterSin[4] = {0.0, 1.0, 0.0, -1.0};
constexpr double kQuarterCos[4] = {1.0, 0.0, -1.0, 0.0};

bool finite_ordered(F64Interval v) {
  return std::isfinite(v.lo) && std::isfinite(v.hi) && v.lo <= v.hi;
}

F64Interval require_finite(F64Interval v) {
  if (!finite_ordered(v)) base::panic("sine/cosine series term is not finite and ordered");
  return v;
}

F64Interval clamp_signed_unit(F64Interval v) {
  return {std::clamp(v.lo, -1.0, 1.0), std::clamp(v.hi, -1.0, 1.0)};
}

F64Interval point(double x) { return {x, x}; }

RotationEnclosure quadrant_point(std::int64_t q) {
  // The remainder of a negative q is negative, so 4 is added and reduced again: q = -1 gives index
  // 3, sine -1 and cosine 0.
  const auto i = static_cast<std::size_t>(((q % 4) + 4) % 4);
  return {point(kQuarterSin[i]), point(kQuarterCos[i])};
}

// A 128-bit integer as a double interval: exact up to 2^53 in magnitude,
// otherwise the nearest double widened by one step either side.
F64Interval enclose_integer(__int128 v) {
  const __int128 limit = static_cast<__int128>(1) << 53;
  const double d = static_cast<double>(v);
  if (v <= limit && v >= -limit) return point(d);
  return {next_down(d), next_up(d)};
}

}  // namespace

RotationEnclosure enclose_sin_cos_series(F64Interval x) {
  const F64Interval magnitude = absolute_interval(x);
  F64Interval square = multiply_intervals(magnitude, magnitude);
  // The clamp holds only for |x| up to 1. Both callers pass at most about an eighth of a turn,
  // roughly 0.785 radians.
  square = {std::clamp(square.lo, 0.0, 1.0), std::clamp(square.hi, 0.0, 1.0)};

  F64Interval sin_term = require_finite(x);
  F64Interval sin_sum = x;
  F64Interval cos_term{1.0, 1.0};
  F64Interval cos_sum{1.0, 1.0};
  for (int i = 3; i <= 31; i += 2) {
    const F64Interval s = require_finite(divide_intervals(
        multiply_intervals(sin_term, square), point(static_cast<double>(i * (i - 1)))));
    // The sign is carried in the term, so each pass alternates it. At i = 3 the sine term is
    // divided by 6 and the cosine term by 2.
    sin_term = negate_finite_interval(s);
    sin_sum = require_finite(add_intervals(sin_sum, sin_term));
    const F64Interval c = require_finite(divide_intervals(
        multiply_intervals(cos_term, square), point(static_cast<double>((i - 1) * (i - 2)))));
    cos_term = negate_finite_interval(c);
    cos_sum = require_finite(add_intervals(cos_sum, cos_term));
  }
  // Alternating series with decreasing terms: the first omitted term bounds
  // the remainder.
  const double w = interval_magnitude(divide_intervals(multiply_intervals(sin_term, square), point(1056.0)));
  // The loop ends at powers 31 and 30, so the next divisors are 33 * 32 = 1056 and 32 * 31 = 992.
  const double v = interval_magnitude(divide_intervals(multiply_intervals(cos_term, square), point(992.0)));
  // Written as a negation so that NaN fails too.
  if (!(w >= 0.0) || !(v >= 0.0)) base::panic("sine/cosine series remainder is not a bound");
  sin_sum = clamp_signed_unit(add_intervals(sin_sum, {-w, w}));
  cos_sum = clamp_signed_unit(add_intervals(cos_sum, {-v, v}));
  return {sin_sum, cos_sum};
}

RotationEnclosure rotate_quadrant(const RotationEnclosure& r, std::int64_t q) {
  switch (((q % 4) + 4) % 4) {
    case 0:
      return r;
    case 1:
      return {r.cos, negate_finite_interval(r.sin)};
    case 2:
      return {negate_finite_interval(r.sin), negate_finite_interval(r.cos)};
    default:
      return {negate_finite_interval(r.cos), r.sin};
  }
}

std::optional<RotationEnclosure> enclose_turn_fraction_trig(std::int64_t n, std::uint64_t d) {
  if (d == 0) return std::nullopt;
  // 8 * e can exceed 64 bits, so the reduction runs in 128.
  const __int128 wide_d = static_cast<__int128>(d);
  __int128 e = static_cast<__int128>(n) % wide_d;
  if (e < 0) e += wide_d;
  // Rounds 4e/d to the nearest integer, the quarter count; m keeps the exact remainder. For 1/3 of
  // a turn h = 1 and m = 1, so x is 30 degrees past 90.
  const __int128 h = (8 * e + wide_d) / (2 * wide_d);
  const __int128 m = 4 * e - wide_d * h;
  const auto quarter = static_cast<std::int64_t>(h % 4);
  if (m == 0) return quadrant_point(quarter);
  const F64Interval x =
      multiply_intervals(divide_intervals(enclose_integer(m), enclose_integer(wide_d)), half_pi_enclosure());
  return rotate_quadrant(enclose_sin_cos_series(x), quarter);
}

std::optional<RotationEnclosure> enclose_phase_rotation(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  // A tiny negative a can round to o = 1; q is then 4, which reduces to quadrant 0.
  const double o = a - std::floor(a);
  const double rounded = std::clamp(std::round(o * 4.0),
                                    static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  const auto q = static_cast<std::int64_t>(rounded);
  const double v = static_cast<double>(q) * 0.25;
  RotationEnclosure at_a;
  if (o == v) {
    at_a = quadrant_point(q);
  } else {
    const F64Interval x = multiply_intervals(subtract_intervals(point(o), point(v)), two_pi_enclosure());
    at_a = rotate_quadrant(enclose_sin_cos_series(x), q);
  }
  if (b == a) return at_a;
  const double width = subtract_intervals(point(b), point(a)).hi;
  // From a quarter turn upwards the full range [-1, 1] is returned.
  if (!std::isfinite(width) || width >= 0.25) return RotationEnclosure{{-1.0, 1.0}, {-1.0, 1.0}};
  const double product = multiply_intervals(point(width), two_pi_enclosure()).hi;
  const double delta = std::isnan(product) ? std::numeric_limits<double>::infinity() : next_up(product);
  if (!std::isfinite(delta) || delta < 0.0) return std::nullopt;
  // Sine and cosine change no faster than the angle in radians, so widening the values at a by
  // delta covers the range up to b.
  return RotationEnclosure{clamp_signed_unit(add_intervals(at_a.sin, {-delta, delta})),
                           clamp_signed_unit(add_intervals(at_a.cos, {-delta, delta}))};
}

}  // namespace velloran::dsp
