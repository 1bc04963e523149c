/*
 * Integrates a degree-7 cell against the eight degree-7 Bernstein polynomials while the phase
 * moves linearly with time. That product has degree at most 14 and an 8-point Gauss rule is exact
 * up to degree 15, so the rule itself adds no truncation error. One form takes a prebuilt interval
 * rule; the fast form takes an error scale instead.
 */
#pragma once

// Bernstein moments of one cell along a phase that is affine in time:
// Mj = integral over the (sub-)interval of p(phi(t)) C(7,j) tau^j (1-tau)^(7-j).

#include <array>
#include <optional>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/periodic/moment_tree.hpp"

namespace velloran::dsp {

using AffineMoments = std::array<F64Interval, 8>;

struct AffineGaussRule {
  BernsteinMomentTable rows{};
  std::array<F64Interval, 8> nodes{};
  std::array<F64Interval, 8> weights{};
  // Entry d is the integral of t^d over [0, 1]; the last serves degree 14.
  std::array<F64Interval, 15> reciprocals{};  // 1/1 .. 1/15
};

// The plain-double 8-point rule of the fast form.
inline constexpr std::array<double, 8> kAffineFastNodes{
    0.019855071751231884, 0.10166676129318661, 0.23723379504183553, 0.40828267875217505,
    0.5917173212478248,   0.7627662049581645,  0.8983332387068134,  0.9801449282487681};
// Scaled to [0, 1], so they sum to 1, not 2. Entries i and 7 - i have equal weights and nodes
// summing to 1.
inline constexpr std::array<double, 8> kAffineFastWeights{
    0.05061426814518813, 0.11119051722668721, 0.15685332293894366, 0.181341891689181,
    0.181341891689181,   0.15685332293894366, 0.11119051722668721, 0.05061426814518813};

AffineGaussRule build_affine_gauss_rows();

// Yields all eight moments or none, so test the result before reading it.
std::optional<AffineMoments> integrate_affine_moment_cell(const AffineGaussRule& rule,
                                                          const std::array<double, 8>& c, bool packed,
                                                          F64Interval phase_start, F64Interval phase_end,
                                                          F64Interval sub_start, F64Interval sub_end);
std::optional<AffineMoments> integrate_affine_moment_cell_fast(F64Interval error_scale,
                                                               const std::array<double, 8>& c,
                                                               F64Interval phase_start, F64Interval phase_end,
                                                               F64Interval sub_start, F64Interval sub_end);

double rounding_slack(double x);
double bound_affine_quadrature_error(double y0, double y1, double phase_slack, double position_slack,
                                     double radius_sum, double width);

}  // namespace velloran::dsp
