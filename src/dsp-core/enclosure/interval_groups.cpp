/*
 * Applies interval operations to groups of fixed size, element by element and in order, and
 * computes an upper bound for a rounding error.
 */
#include "dsp-core/enclosure/interval_groups.hpp"

#include <cmath>
#include <limits>

namespace velloran::dsp {

// One infinite or NaN end rejects the whole group.
std::optional<IntervalGroup<8>> keep_finite_interval_octet(const IntervalGroup<8>& group) {
  for (const F64Interval& a : group) {
    if (!std::isfinite(a.lo) || !std::isfinite(a.hi)) return std::nullopt;
  }
  return group;
}

IntervalGroup<8> scale_eight_intervals(const F64Interval& factor, const IntervalGroup<8>& group) {
  IntervalGroup<8> out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = multiply_intervals_skip_zero(factor, group[i]);
  return out;
}

namespace {
template <std::size_t N>
std::array<double, N> magnitudes(const IntervalGroup<N>& group) {
  std::array<double, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = interval_magnitude(group[i]);
  return out;
}
}  // namespace

std::array<double, 8> measure_eight_interval_magnitudes(const IntervalGroup<8>& group) {
  return magnitudes(group);
}

std::array<double, 20> measure_twenty_interval_magnitudes(const IntervalGroup<20>& group) {
  return magnitudes(group);
}

std::array<double, 25> take_interval_upper_ends(const IntervalGroup<25>& group) {
  std::array<double, 25> out;
  for (std::size_t i = 0; i < 25; ++i) out[i] = group[i].hi;
  return out;
}

// Each interval needs ordered ends, since midpoint_radius panics on reversed or NaN ones.
std::array<MidpointRadius, 4> measure_four_interval_midpoints(const IntervalGroup<4>& group) {
  std::array<MidpointRadius, 4> out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = midpoint_radius(group[i].lo, group[i].hi);
  return out;
}

double bound_gauss_rounding_error(double x1, double x2, double x3, double x4, double x5,
                                  double x6) {
  // The smallest positive double. Its multiples cover underflow, where relative error bounds no
  // longer hold, so the result stays above zero even when the inputs are all zero.
  constexpr double delta = std::numeric_limits<double>::denorm_min();
  // The double just above 2^-47.
  constexpr double c = 0x1p-47 + 0x1p-99;
  const double s = add_up(add_up(multiply_up(0x1p-49, x1), 32.0 * delta), multiply_up(x2, x3));
  const double u = add_up(multiply_up(x4, 14.0), c);
  // Compounds two relative errors: u + (1 + u) * 2^-47 equals (1 + u)(1 + 2^-47) - 1.
  const double k = add_up(u, multiply_up(add_up(1.0, u), 0x1p-47));
  // In exact terms this is x5*x1 + x6*(s + k*(x1 + s)) plus the underflow allowance. Replacing a
  // step with plain arithmetic could let the bound fall too low.
  return add_up(
      add_up(multiply_up(x5, x1), multiply_up(x6, add_up(s, multiply_up(k, add_up(x1, s))))),
      128.0 * delta);
}

}  // namespace velloran::dsp
