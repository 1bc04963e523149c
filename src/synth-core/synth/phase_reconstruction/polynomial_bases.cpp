/*
 * Supplies small polynomial building blocks: checked rows of a fixed 20 x 20 enclosure table,
 * cardinal samples, a constancy test, a cubic change of variable and a periodic sine lookup split
 * into 1024 cubics. Index errors and malformed table entries panic, while non-finite sine
 * arguments yield zero. The sine evaluator first finds the segment and local offset, then runs
 * Horner's rule on that segment.
 */
#include "synth-core/synth/phase_reconstruction/polynomial_bases.hpp"

#include <cmath>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::synth {
namespace {

constexpr std::array<std::array<Enclosure, 20>, 20> kMidpointBasis = {{
#include "midpoint_basis_table.inc"
}};

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

const Enclosure& check_basis_endpoints(const Enclosure& e) {
  if (!std::isfinite(e.lo) || !std::isfinite(e.hi) || e.hi < e.lo) {
    base::panic("midpoint basis entry is not a finite ordered enclosure");
  }
  return e;
}

BasisRow fixed_midpoint_basis_row(std::size_t k) {
  if (k >= 20) base::panic("midpoint basis row out of range");
  BasisRow row;
  for (std::size_t i = 0; i < 20; ++i) row[i] = check_basis_endpoints(kMidpointBasis[k][i]);
  return row;
}

std::array<Enclosure, 4> cardinal_sample_enclosures(std::size_t k, const CardinalSamples& s) {
  if (k >= 20) base::panic("cardinal sample index out of range");
  const Enclosure phase =
      dsp::add_intervals(s.a[k], dsp::divide_intervals(s.b[k], {kTwoPi, kTwoPi}));
  return {phase, s.e[k], s.c[k], s.d[k]};
}

// The 20 rows interleave five components, so component 2 is read at 2, 7, 12 and on to 97. A
// component containing NaN is not constant.
ComponentConstancy cardinal_component_is_constant(std::size_t component,
                                                  std::span<const double, 100> rows) {
  if (component >= 5) base::panic("cardinal component out of range");
  const double v = rows[component];
  if (v != v) return {false, v};
  for (std::size_t r = 1; r < 20; ++r) {
    if (rows[component + 5 * r] != v) return {false, v};
  }
  return {true, v};
}

// Returns the coefficients in t of p(e + a * t). For p = x^3, e = 1 and a = 2 they are 1, 6, 12
// and 8.
Cubic recentre_cubic(const Cubic& p, double e, double a) {
  const auto [c0, c1, c2, c3] = p;
  return {((c3 * e + c2) * e + c1) * e + c0, ((2.0 * c2 + 3.0 * e * c3) * e + c1) * a,
          (3.0 * e * c3 + c2) * (a * a), a * a * a * c3};
}

double combine_weighted_pair_products(const std::array<double, 4>& s,
                                      const std::array<double, 7>& w) {
  return 2.0 * w[0] * ((s[0] * w[2] + s[2] * w[3]) * w[1] + (s[1] * w[5] + s[3] * w[6]) * w[4]);
}

SineSegment packed_sine_segment(double x) {
  if (!std::isfinite(x)) return {0, 0.0};
  double b = (x - std::floor(x)) * 1024.0;
  // For a tiny negative x such as -1e-20 the fraction rounds to 1 and b to 1024, one past the last
  // segment; it wraps to segment 0.
  if (!(b < 1024.0) || b < 0.0) b = 0.0;
  const auto i = static_cast<std::size_t>(b);
  return {i, b - static_cast<double>(i)};
}

double evaluate_packed_sine(double x, const SineCubicTable& table) {
  // Without this test a non-finite x would return the constant term of segment 0.
  if (!std::isfinite(x)) return 0.0;
  const SineSegment s = packed_sine_segment(x);
  const auto& c = table.segments[s.index];
  return ((c[3] * s.t + c[2]) * s.t + c[1]) * s.t + c[0];
}

}  // namespace velloran::synth
