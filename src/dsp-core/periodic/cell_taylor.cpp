/*
 * Bounds the Taylor coefficients of a degree-7 cell polynomial over a parameter interval, picks a
 * rotation centre with an error bound for a phase interval, and tabulates factors for stepping
 * through Taylor terms harmonic by harmonic. The functions share no state and can be called in any
 * order. Where a finite bound cannot be formed the first two return an empty optional, while a
 * copy length beyond its slice panics.
 */
#include "dsp-core/periodic/cell_taylor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/outward_products.hpp"
#include "dsp-core/enclosure/trig.hpp"
#include "dsp-core/periodic/taylor.hpp"

namespace velloran::dsp {
namespace {

bool finite(F64Interval v) { return std::isfinite(v.lo) && std::isfinite(v.hi); }

}  // namespace

std::optional<TaylorCell> bound_cell_taylor(const PeriodicCell& cell, double a, double b) {
  for (double c : cell.c) {
    if (!std::isfinite(c)) return std::nullopt;
  }
  if (!std::isfinite(a) || a < 0.0 || !std::isfinite(b) || b > 1.0) return std::nullopt;
  const F64Interval t{a, b};
  // Zero-based: v[k] is the (k + 1)-th of the eight Taylor terms.
  TaylorCell v{};
  // Horner's scheme in t + h: each pass multiplies by t + h and adds the next lower coefficient,
  // so v[k] ends as the factor of h^k. With c = 1, 2, 3 and zeros after, v[0] encloses 1 + 2t +
  // 3t^2, v[1] encloses 2 + 6t and v[2] is 3.
  v[0] = {cell.c[7], cell.c[7]};
  for (std::size_t i = 1; i <= 7; ++i) {
    // Runs downward because v[k - 1] must still hold the previous pass's value when v[k] reads it.
    for (std::size_t k = i; k >= 1; --k) {
      v[k] = add_intervals_skip_zero(v[k - 1], multiply_intervals_skip_zero(t, v[k]));
    }
    const double c = cell.c[7 - i];
    v[0] = add_intervals_skip_zero({c, c}, multiply_intervals_skip_zero(t, v[0]));
  }
  for (const F64Interval& q : v) {
    if (!finite(q)) return std::nullopt;
  }
  return v;
}

std::optional<RotationCentre> center_taylor_cell(double v, double w, double lo, double hi) {
  // Halving before adding keeps two large finite ends from overflowing.
  const double d = 0.5 * hi + 0.5 * lo;
  if (!std::isfinite(d)) return std::nullopt;
  const double rho = std::max(interval_magnitude(subtract_intervals({d, d}, lift_point(lo))),
                              interval_magnitude(subtract_intervals(lift_point(hi), {d, d})));
  const std::optional<RotationEnclosure> rotation = enclose_phase_rotation(d, d);
  if (!rotation) return std::nullopt;
  const ApproxRotation centre = center_rotation_interval({rotation->cos, rotation->sin});
  double lipschitz = 4.0;
  if (std::isfinite(rho)) {
    const double vr = v * rho;
    const double wr = w * rho;
    // A NaN product leaves the cap of 4.0 in place, and an infinite one is cut back to it.
    if (!std::isnan(vr) && !std::isnan(wr)) lipschitz = std::min(next_up(std::max(vr, wr)), 4.0);
  }
  const double error = std::min(add_intervals({centre.error, centre.error}, {lipschitz, lipschitz}).hi, 4.0);
  return RotationCentre{centre.cos, centre.sin, error};
}

std::vector<HarmonicRatioEntry> build_harmonic_ratio_table(std::size_t count, F64Interval theta) {
  static constexpr double kDivisors[23] = {2,   6,   12,  20,  30,  42,  56,  72,  90,  110, 132, 156,
                                           182, 210, 240, 272, 306, 342, 380, 420, 462, 506, 552};
  std::vector<HarmonicRatioEntry> table;
  table.reserve(count);
  for (std::size_t h = 1; h <= count; ++h) {
    const double hd = static_cast<double>(h);
    const F64Interval th = hull_of_products({hd * theta.lo, hd * theta.hi});
    const F64Interval square = hull_of_products({th.lo * th.lo, th.hi * th.lo, th.hi * th.hi});
    HarmonicRatioEntry entry;
    entry[0] = th;
    // The divisors are (k + 1)(k + 2), so entry j holds the squared angle over j(j + 1). That
    // factor takes an order j - 1 Taylor term to order j + 1: entry[2] is x^2 / 6, which turns x
    // into x^3 / 3!.
    for (std::size_t k = 0; k < 23; ++k) entry[k + 1] = divide_intervals(square, {kDivisors[k], kDivisors[k]});
    table.push_back(entry);
  }
  return table;
}

std::vector<F64Interval> copy_taylor_derivatives(std::size_t count, std::span<const F64Interval> values) {
  if (count > values.size()) base::panic("Taylor derivative count beyond the slice");
  return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)};
}

MidpointRadius measure_interval_midpoint(double a, double b) {
  return midpoint_enclosure(a, b);
}

}  // namespace velloran::dsp
