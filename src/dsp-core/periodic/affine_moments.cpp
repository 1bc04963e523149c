/*
 * Computes interval enclosures of eight moments: the integral of a degree-7 polynomial p of a
 * linearly moving phase against each degree-7 Bernstein basis function, over a sub-interval of [0,
 * 1]. The enclosure entry point validates its input, derives the phase change and the width, then
 * either combines precomputed rows (sub-interval exactly [0, 1]) or sums over eight Gauss nodes,
 * with packed or plain interval arithmetic. The fast entry point needs no rule table: it works in
 * plain doubles at the interval midpoints and widens every result by one error bound. Both report
 * failure as an empty optional, so a caller gets eight finite intervals or nothing. A rule must
 * come from the builder before the enclosure path can use it.
 */
#include "dsp-core/periodic/affine_moments.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"
#include "dsp-core/gauss16/gauss16.hpp"

namespace velloran::dsp {
namespace {

constexpr F64Interval kOne{1.0, 1.0};
constexpr double kBinomial7[8] = {1, 7, 21, 35, 35, 21, 7, 1};

bool finite(const F64Interval& v) { return std::isfinite(v.lo) && std::isfinite(v.hi); }

// Cuts each endpoint separately to a range the true value is known to lie in, which removes excess
// left by outward rounding. For example [-1e-17, 0.5] cut to [0, 1] becomes [0, 0.5].
F64Interval clamp_to(F64Interval v, double lo, double hi) {
  return {std::clamp(v.lo, lo, hi), std::clamp(v.hi, lo, hi)};
}

// Phases and positions must lie in [0, 1], which the later clamps rely on. The last test compares
// the lowest possible start with the highest possible end, so overlapping intervals such as s =
// [0.4, 0.6] and u = [0.5, 0.7] pass.
bool valid_inputs(const std::array<double, 8>& c, const F64Interval& b, const F64Interval& e,
                  const F64Interval& s, const F64Interval& u) {
  for (double v : c) {
    if (!std::isfinite(v)) return false;
  }
  if (!finite(b) || !finite(e) || !finite(s) || !finite(u)) return false;
  if (!(b.lo >= 0.0 && b.hi <= 1.0 && e.lo >= 0.0 && e.hi <= 1.0)) return false;
  return s.lo >= 0.0 && s.hi <= 1.0 && u.lo >= 0.0 && u.hi <= 1.0 && s.lo <= u.hi;
}

// One non-finite endpoint discards the whole set, so callers need no check per moment.
std::optional<AffineMoments> keep_finite(const AffineMoments& m) {
  for (const F64Interval& v : m) {
    if (!finite(v)) return std::nullopt;
  }
  return m;
}

// Handles the full cell without nodes: expands p(start + omega t) into powers of t, then weights
// coefficient k with entry k of each row.
AffineMoments whole_cell(const AffineGaussRule& rule, const std::array<double, 8>& c, F64Interval start,
                         F64Interval omega, std::optional<std::uint8_t> packed_level) {
  // q(t) = p(start + omega t) by Horner's scheme on polynomials.
  std::array<F64Interval, 8> q{};
  q[0] = {c[7], c[7]};
  for (std::size_t step = 1; step <= 7; ++step) {
    std::array<F64Interval, 8> next{};
    // Multiplies the current polynomial by (start + omega t): the omega part moves up one power,
    // the start part stays. With only c[0] and c[1] nonzero, the last step gives q[0] = c[1] *
    // start + c[0] and q[1] = c[1] * omega.
    for (std::size_t i = 0; i <= step; ++i) {
      const F64Interval from_lower = i > 0 ? multiply_intervals_skip_zero(q[i - 1], omega) : kZeroInterval;
      const F64Interval from_same = i < step ? multiply_intervals_skip_zero(q[i], start) : kZeroInterval;
      next[i] = add_intervals_skip_zero(from_lower, from_same);
    }
    const double ck = c[7 - step];
    next[0] = add_intervals_skip_zero(next[0], {ck, ck});
    // Replaced only after the full pass, because next[i] reads both q[i - 1] and q[i] of the
    // previous step.
    q = next;
  }
  AffineMoments m{};
  if (packed_level) {
    // One scaled accumulation per coefficient over column k of the rows.
    for (std::size_t k = 0; k < 8; ++k) {
      if (is_zero_interval(q[k])) continue;
      std::array<F64Interval, 8> column{};
      for (std::size_t j = 0; j < 8; ++j) column[j] = rule.rows[j][k];
      accumulate_scaled_packed(*packed_level, column, m, q[k]);
    }
    return m;
  }
  for (std::size_t j = 0; j < 8; ++j) {
    F64Interval sum{0.0, 0.0};
    // Same sum as the packed branch, taken row by row instead of column by column.
    for (std::size_t k = 0; k < 8; ++k) sum = add_intervals_skip_zero(sum, multiply_intervals_skip_zero(q[k], rule.rows[j][k]));
    m[j] = sum;
  }
  return m;
}

// Per-node values stored as one array per quantity, so a kernel can take a quantity for eight
// nodes at once. Index i is the Gauss node in each array.
struct NodeLanes {
  std::array<F64Interval, 8> phase{};
  std::array<F64Interval, 8> tau{};
  std::array<F64Interval, 8> sigma{};
};

// Maps node t to its phase, its position tau in the cell, and sigma = 1 - tau. The clamps are
// valid because a point between two values in [0, 1] stays in [0, 1]. Both Gauss branches share
// this mapping.
NodeLanes node_lanes(const AffineGaussRule& rule, F64Interval start, F64Interval omega, F64Interval sub_start,
                     F64Interval width) {
  NodeLanes lanes;
  for (std::size_t i = 0; i < 8; ++i) {
    const F64Interval t = rule.nodes[i];
    lanes.phase[i] = clamp_to(add_intervals_skip_zero(start, multiply_intervals_skip_zero(omega, t)), 0.0, 1.0);
    lanes.tau[i] = clamp_to(add_intervals_skip_zero(sub_start, multiply_intervals_skip_zero(width, t)), 0.0, 1.0);
    // An exactly zero tau gives sigma exactly one, with no subtraction that could widen it.
    lanes.sigma[i] = is_zero_interval(lanes.tau[i])
                         ? kOne
                         : clamp_to(add_intervals_skip_zero(kOne, negate_interval(lanes.tau[i])), 0.0, 1.0);
  }
  return lanes;
}

// The Gauss branch with the eight nodes side by side in the packed kernels.
std::optional<AffineMoments> integrate_affine_partial_cell_packed(const AffineGaussRule& rule,
                                                                  const std::array<double, 8>& c,
                                                                  std::uint8_t level, F64Interval start,
                                                                  F64Interval omega, F64Interval sub_start,
                                                                  F64Interval width) {
  const NodeLanes lanes = node_lanes(rule, start, omega, sub_start, width);
  // Level 0 picks the scalar kernel with the same lane layout, so the rest of the function does
  // not depend on the CPU.
  const auto step = level != 0 ? horner_step_packed_lanes_avx2 : horner_step_packed_lanes_scalar;
  std::array<F64Interval, 8> values{};
  values.fill({c[7], c[7]});
  // The unsigned index is tested before it is decremented, so k runs from 6 down to 0 and the loop
  // ends without using a wrapped value.
  for (std::size_t k = 7; k-- > 0;) {
    std::array<F64Interval, 8> coefficient{};
    coefficient.fill({c[k], c[k]});
    step(lanes.phase, coefficient, values, 8);
  }
  for (const F64Interval& v : values) {
    if (!finite(v)) return std::nullopt;
  }
  // powers[j] holds tau^j (or sigma^j) of every node.
  std::array<std::array<F64Interval, 8>, 8> tau_powers{};
  std::array<std::array<F64Interval, 8>, 8> sigma_powers{};
  tau_powers[0].fill(kOne);
  sigma_powers[0].fill(kOne);
  // With a zero addend the Horner step is a plain multiplication, which turns power j - 1 into
  // power j.
  const std::array<F64Interval, 8> none{};
  for (std::size_t j = 1; j < 8; ++j) {
    tau_powers[j] = tau_powers[j - 1];
    sigma_powers[j] = sigma_powers[j - 1];
    step(lanes.tau, none, tau_powers[j], 8);
    step(lanes.sigma, none, sigma_powers[j], 8);
  }
  const std::array<double, 8> binomial{1, 7, 21, 35, 35, 21, 7, 1};
  IntervalOctet acc{};
  for (std::size_t i = 0; i < 8; ++i) {
    IntervalOctet pa{};
    IntervalOctet pb{};
    // The powers are stored by exponent, then node. The basis kernels want the eight powers of one
    // node, so column i is gathered here.
    for (std::size_t j = 0; j < 8; ++j) {
      pa[j] = tau_powers[j][i];
      pb[j] = sigma_powers[j][i];
    }
    const F64Interval f = multiply_intervals_skip_zero(rule.weights[i], values[i]);
    if (level != 0) {
      accumulate_bernstein_rows_avx2(pa, pb, binomial, acc, f);
    } else {
      // The scalar kernel is called twice, from lane 0 and lane 4, to cover the eight moments.
      accumulate_bernstein_lanes(pa, pb, binomial, acc, f, 0);
      accumulate_bernstein_lanes(pa, pb, binomial, acc, f, 4);
    }
  }
  // The nodes run over t in [0, 1], while the position moves by width times t, so the change of
  // variable contributes one factor of width.
  for (F64Interval& m : acc) m = multiply_intervals_skip_zero(width, m);
  return keep_finite(acc);
}

// Plain counterpart of the packed Gauss branch, finishing one node before the next. The integrand
// has degree 7 + 7 = 14 in t, and an eight-point Gauss rule is exact up to degree 15, so no
// truncation term is added.
std::optional<AffineMoments> gauss_cell(const AffineGaussRule& rule, const std::array<double, 8>& c,
                                        F64Interval start, F64Interval omega, F64Interval sub_start,
                                        F64Interval width) {
  const NodeLanes lanes = node_lanes(rule, start, omega, sub_start, width);
  AffineMoments acc{};
  for (std::size_t i = 0; i < 8; ++i) {
    F64Interval value{c[7], c[7]};
    for (std::size_t k = 7; k-- > 0;) {
      value = add_intervals_skip_zero(multiply_intervals_skip_zero(value, lanes.phase[i]), {c[k], c[k]});
    }
    // Overflow in the polynomial at a single node gives up the whole cell.
    if (!finite(value)) return std::nullopt;
    std::array<F64Interval, 8> tp{};
    std::array<F64Interval, 8> sp{};
    tp[0] = sp[0] = kOne;
    for (std::size_t j = 1; j < 8; ++j) {
      tp[j] = multiply_intervals_skip_zero(tp[j - 1], lanes.tau[i]);
      sp[j] = multiply_intervals_skip_zero(sp[j - 1], lanes.sigma[i]);
    }
    const F64Interval f = multiply_intervals_skip_zero(rule.weights[i], value);
    for (std::size_t j = 0; j < 8; ++j) {
      // Basis j is binomial(7, j) * tau^j * sigma^(7 - j). At tau = 0.5 and j = 3 that is 35 / 128
      // = 0.2734375.
      F64Interval basis = multiply_intervals_skip_zero(tp[j], sp[7 - j]);
      if (!is_zero_interval(basis)) basis = multiply_intervals({kBinomial7[j], kBinomial7[j]}, basis);
      acc[j] = add_intervals_skip_zero(acc[j], multiply_intervals_skip_zero(f, basis));
    }
  }
  for (F64Interval& m : acc) m = multiply_intervals_skip_zero(width, m);
  return keep_finite(acc);
}

}  // namespace

// Nodes and weights are checked once here, since the cell functions use them without testing; a
// bad constant panics instead of returning a failure.
AffineGaussRule build_affine_gauss_rows() {
  AffineGaussRule rule;
  rule.rows = build_bernstein_rows();
  const auto nodes = gauss8_nodes();
  const auto weights = gauss8_weights();
  for (std::size_t i = 0; i < 8; ++i) {
    if (!is_finite_ordered(nodes[i]) || !is_finite_ordered(weights[i])) {
      base::panic("affine Gauss rule constant is not finite and ordered");
    }
    rule.nodes[i] = nodes[i];
    rule.weights[i] = weights[i];
  }
  // The quotient is rounded to nearest, so the true 1/k lies between its two neighbouring doubles.
  // Entry k - 1 holds 1/k, so 1/3 is at index 2.
  for (std::size_t k = 1; k <= 15; ++k) {
    const double r = 1.0 / static_cast<double>(k);
    rule.reciprocals[k - 1] = {next_down(r), next_up(r)};
  }
  return rule;
}

std::optional<AffineMoments> integrate_affine_moment_cell(const AffineGaussRule& rule,
                                                          const std::array<double, 8>& c, bool packed,
                                                          F64Interval phase_start, F64Interval phase_end,
                                                          F64Interval sub_start, F64Interval sub_end) {
  if (!valid_inputs(c, phase_start, phase_end, sub_start, sub_end)) return std::nullopt;
  // The phase may run backwards, hence the range down to -1, whereas the width is cut at zero.
  const F64Interval omega = clamp_to(subtract_intervals(phase_end, phase_start), -1.0, 1.0);
  const F64Interval width = clamp_to(subtract_intervals(sub_end, sub_start), 0.0, 1.0);
  // Both ends must be exact points: the rows cover the full cell only, so even a tiny uncertainty
  // in an end sends the call to the Gauss branches.
  const bool whole = sub_start.lo == 0.0 && sub_start.hi == 0.0 && sub_end.lo == 1.0 && sub_end.hi == 1.0;
  const std::optional<std::uint8_t> level =
      packed ? std::optional<std::uint8_t>(detect_enclosure_simd_level()) : std::nullopt;
  if (whole) return keep_finite(whole_cell(rule, c, phase_start, omega, level));
  // Tests whether a level is present, not its value, so level 0 still takes the packed route with
  // scalar kernels.
  if (level) return integrate_affine_partial_cell_packed(rule, c, *level, phase_start, omega, sub_start, width);
  return gauss_cell(rule, c, phase_start, omega, sub_start, width);
}

// Enlarges a midpoint radius by a fixed rounding allowance, stepping up after each inexact
// addition. For x = 0 the two constants add exactly, so one step is enough, giving about 5.55e-16
// as the smallest slack.
double rounding_slack(double x) {
  constexpr double kUnit = 0x1p-53;
  constexpr double kK = 4.440892098500627e-16;
  if (x > 0.0) return next_up(next_up(x + kUnit) + kK);
  return next_up(kUnit + kK);
}

double bound_affine_quadrature_error(double y0, double y1, double phase_slack, double position_slack,
                                     double radius_sum, double width) {
  return bound_gauss_rounding_error(y0, y1, phase_slack, position_slack, radius_sum, width);
}

// Evaluates the Gauss sum once in ordinary doubles and puts the input radii and the rounding into
// a single half-width g. The caller supplies error_scale, whose two ends feed that bound.
std::optional<AffineMoments> integrate_affine_moment_cell_fast(F64Interval error_scale,
                                                               const std::array<double, 8>& c,
                                                               F64Interval phase_start, F64Interval phase_end,
                                                               F64Interval sub_start, F64Interval sub_end) {
  if (!valid_inputs(c, phase_start, phase_end, sub_start, sub_end) || !finite(error_scale)) return std::nullopt;
  // A reversed interval is not an enclosure; refuse it before the midpoints.
  for (const F64Interval& v : {phase_start, phase_end, sub_start, sub_end}) {
    if (!(v.lo <= v.hi)) return std::nullopt;
  }
  const MidpointRadius b = midpoint_radius(phase_start.lo, phase_start.hi);
  const MidpointRadius e = midpoint_radius(phase_end.lo, phase_end.hi);
  const MidpointRadius a = midpoint_radius(sub_start.lo, sub_start.hi);
  const MidpointRadius u = midpoint_radius(sub_end.lo, sub_end.hi);
  // Stricter than the shared validation: [0.5, 0.7] to [0.4, 0.6] passes there, but its midpoints
  // 0.6 and 0.5 would give a negative width.
  if (a.midpoint > u.midpoint) return std::nullopt;
  if (std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; })) return AffineMoments{};

  const double phase_slack = rounding_slack(std::max(b.radius, e.radius));
  const double position_slack = rounding_slack(std::max(a.radius, u.radius));
  constexpr double kH = 1.1102230246251568e-16;
  double r = 0.0;
  // The width is a difference of two midpoints, so its radius is the sum of theirs. Adding zero is
  // exact, so the upward step is needed only when both are nonzero.
  if (a.radius != 0.0 && u.radius != 0.0) {
    r = next_up(a.radius + u.radius);
  } else {
    r = a.radius != 0.0 ? a.radius : u.radius;
  }
  // kH is then added for rounding in the width itself, so r stays positive even for exact ends.
  r = r != 0.0 ? next_up(r + kH) : kH;
  const double width = u.midpoint - a.midpoint;
  // Computed before the node loop, so an unusable bound ends the call early.
  const double g = bound_affine_quadrature_error(error_scale.lo, error_scale.hi, phase_slack, position_slack, r, width);
  if (!std::isfinite(g)) return std::nullopt;

  std::array<double, 8> acc{};
  for (std::size_t i = 0; i < 8; ++i) {
    const double t = kAffineFastNodes[i];
    const double phase = std::clamp((e.midpoint - b.midpoint) * t + b.midpoint, 0.0, 1.0);
    double v = c[7];
    for (std::size_t k = 7; k-- > 0;) v = v * phase + c[k];
    if (!std::isfinite(v)) return std::nullopt;
    const double tau = std::clamp(t * width + a.midpoint, 0.0, 1.0);
    const double sigma = std::clamp(1.0 - tau, 0.0, 1.0);
    v = v * kAffineFastWeights[i];
    // Powers of sigma and tau are built from shared products. Regrouping these factors or the sums
    // below changes how they round, so g must be checked against any such change.
    const double s3 = sigma * (sigma * sigma);
    const double s4 = sigma * s3;
    const double s6 = sigma * (sigma * s4);
    const double t3 = tau * (tau * tau);
    const double t4 = tau * t3;
    const double t6 = tau * (tau * t4);
    acc[0] += sigma * s6 * v;
    acc[1] += s6 * tau * 7 * v;
    acc[2] += sigma * s4 * (tau * tau) * 21 * v;
    acc[3] += s4 * t3 * 35 * v;
    acc[4] += s3 * t4 * 35 * v;
    acc[5] += tau * t4 * (sigma * sigma) * 21 * v;
    acc[6] += t6 * sigma * 7 * v;
    acc[7] += v * (tau * t6);
  }
  AffineMoments out{};
  for (std::size_t j = 0; j < 8; ++j) {
    const double m = acc[j] * width;
    // The extra step outward covers the rounding of m - g and m + g themselves.
    out[j] = {next_down(m - g), next_up(m + g)};
    if (!finite(out[j]) || out[j].lo > out[j].hi) return std::nullopt;
  }
  return out;
}

}  // namespace velloran::dsp
