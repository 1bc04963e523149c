/*
 * Integrates cell polynomials against the eight degree-7 Bernstein basis functions and keeps the
 * results in a binary tree, so that integrals over long runs of cells need few steps. Cells are
 * merged into leaves of eight, and leaves pairwise up to the root. A query locates the largest
 * aligned node at a position, then converts its moments when it covers just part of a larger
 * interval. Alongside stand enclosures for the basis polynomials and for moments of a complex
 * exponential. Moments that cannot be enclosed finitely are reported as missing.
 */
#include "dsp-core/periodic/moment_tree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/enclosure/absolute_value.hpp"

namespace velloran::dsp {
namespace {

constexpr F64Interval kOne{1.0, 1.0};
constexpr F64Interval kHalf{0.5, 0.5};
constexpr double kBinomial7[8] = {1, 7, 21, 35, 35, 21, 7, 1};

bool finite(const F64Interval& v) { return std::isfinite(v.lo) && std::isfinite(v.hi); }

template <std::size_t N>
bool all_finite(const std::array<F64Interval, N>& v) {
  return std::all_of(v.begin(), v.end(), [](const F64Interval& x) { return finite(x); });
}

F64Interval clamp_unit(F64Interval v) {
  return {std::clamp(v.lo, 0.0, 1.0), std::clamp(v.hi, 0.0, 1.0)};
}

// Outward rounding could step just outside [0, 1], so the result is clamped.
F64Interval one_minus(F64Interval t) { return clamp_unit(subtract_intervals(kOne, t)); }

// Reading the interval backwards turns basis function a into 7 - a, so reversing the vector gives
// the mirrored moments.
MomentVector reversed(MomentVector v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// Upper half-width of an interval about its double midpoint; none if not finite.
std::optional<double> half_width(F64Interval r) {
  // A point has width exactly 0; going through the subtractions could report a tiny positive
  // width.
  if (r.lo == r.hi) return 0.0;
  const double mid = 0.5 * r.hi + 0.5 * r.lo;
  if (!std::isfinite(mid)) return std::nullopt;
  const double w = std::max(subtract_intervals({mid, mid}, {r.lo, r.lo}).hi,
                            subtract_intervals({r.hi, r.hi}, {mid, mid}).hi);
  if (!std::isfinite(w) || w < 0.0) return std::nullopt;
  return w;
}

}  // namespace

BernsteinMomentTable build_bernstein_rows() {
  static constexpr double kDenominators[8] = {8, 72, 720, 7920, 95040, 1235520, 17297280, 259459200};
  BernsteinMomentTable table{};
  for (std::size_t a = 0; a < 8; ++a) {
    table[a][0] = {next_down(0.125), next_up(0.125)};
    double numerator = 1.0;
    for (std::size_t j = 1; j < 8; ++j) {
      numerator *= static_cast<double>(a + j);  // exact: at most 14!/7!
      // The integral of t^j times basis function a over [0, 1] is (a + 1)...(a + j) / (8 * 9 * ...
      // * (8 + j)). For a = 2, j = 2 that is 12 / 720 = 1/60.
      table[a][j] = divide_intervals({numerator, numerator}, {kDenominators[j], kDenominators[j]});
    }
  }
  return table;
}

std::optional<MomentVector> enclose_cell_moments(const PeriodicCell& cell, const BernsteinMomentTable& table) {
  for (double c : cell.c) {
    if (!std::isfinite(c)) return std::nullopt;
  }
  MomentVector mu{};
  for (std::size_t a = 0; a < 8; ++a) {
    F64Interval sum{0.0, 0.0};
    for (std::size_t j = 0; j < 8; ++j) {
      // Since the cell is a sum of c[j] t^j, its moment is the same sum of table entries.
      sum = add_intervals_skip_zero(sum, multiply_intervals_skip_zero({cell.c[j], cell.c[j]}, table[a][j]));
    }
    if (!finite(sum)) return std::nullopt;
    mu[a] = sum;
  }
  return mu;
}

std::optional<MomentVector> extend_moments_left(const MomentVector& mu, F64Interval t) {
  // A piece that fills the whole interval keeps its moments, with no widening from rounding.
  if (t.lo == 1.0 && t.hi == 1.0) {
    if (!all_finite(mu)) return std::nullopt;
    return mu;
  }
  const F64Interval s = is_zero_interval(t) ? kOne : one_minus(t);
  // Taylor shift: E_L[a] = sum_b C(b, a) t^a (1 - t)^(b - a) mu_b.
  MomentVector w{};
  // Re-expresses the moments of a piece lying on [0, t] in the basis of [0, 1], without scaling by
  // its length. It runs Horner's rule on mu_b (s + t x)^b, so w[a] ends as the factor of x^a.
  w[0] = mu[7];
  for (std::size_t k = 0; k <= 6; ++k) {
    const std::size_t e = 7 - k;
    w[k + 1] = multiply_intervals_skip_zero(t, w[k]);
    // Downward again, because w[idx - 1] must still be the old value when it is read.
    for (std::size_t idx = k; idx >= 1; --idx) {
      w[idx] = add_intervals_skip_zero(multiply_intervals_skip_zero(s, w[idx]),
                                       multiply_intervals_skip_zero(t, w[idx - 1]));
    }
    w[0] = add_intervals_skip_zero(mu[e - 1], multiply_intervals_skip_zero(s, w[0]));
  }
  if (!all_finite(w)) return std::nullopt;
  return w;
}

std::optional<MomentVector> extend_moments_right(const MomentVector& mu, F64Interval t) {
  F64Interval s;
  if (is_zero_interval(t)) {
    s = kOne;
  } else if (t.lo == 1.0 && t.hi == 1.0) {
    s = {0.0, 0.0};
  } else {
    s = one_minus(t);
  }
  // The piece lies on [t, 1]. Mirrored, it lies on [0, 1 - t], so the left version does the work
  // and the result is mirrored back.
  const std::optional<MomentVector> left = extend_moments_left(reversed(mu), s);
  if (!left) return std::nullopt;
  return reversed(*left);
}

std::optional<MomentVector> merge_moment_nodes(const MomentVector& left, const MomentVector& right) {
  const std::optional<MomentVector> l = extend_moments_left(left, kHalf);
  const std::optional<MomentVector> r = extend_moments_right(right, kHalf);
  if (!l || !r) return std::nullopt;
  MomentVector parent{};
  for (std::size_t a = 0; a < 8; ++a) {
    // The half is the length of each child within the parent. If both children are constant 1,
    // their moments are all 1/8; for a = 0 the left gives 255/1024 and the right 1/1024, and half
    // their sum is 1/8 again.
    parent[a] = multiply_intervals_skip_zero(kHalf, add_intervals_skip_zero((*l)[a], (*r)[a]));
  }
  if (!all_finite(parent)) return std::nullopt;
  return parent;
}

std::optional<MomentTree> build_moment_tree(Frame frame) {
  const std::size_t n = frame.size();
  if (n < 8 || !std::has_single_bit(n)) base::panic("moment tree frame length must be a power of two >= 8");
  const BernsteinMomentTable table = build_bernstein_rows();
  MomentTree tree;
  tree.cells = n;
  // A full binary tree over n / 8 leaves stored as a heap: node i has children 2i + 1 and 2i + 2.
  // For n = 32 there are 7 nodes, with the leaves at 3 to 6.
  tree.nodes = ExactArray<MomentVector>(n / 4 - 1);
  const std::size_t first_leaf = n / 8 - 1;
  for (std::size_t leaf = 0; leaf < n / 8; ++leaf) {
    std::array<MomentVector, 8> level{};
    for (std::size_t c = 0; c < 8; ++c) {
      const std::optional<MomentVector> m = enclose_cell_moments(frame[leaf * 8 + c], table);
      if (!m) return std::nullopt;
      level[c] = *m;
    }
    for (std::size_t width = 8; width > 1; width /= 2) {
      for (std::size_t i = 0; i < width / 2; ++i) {
        const std::optional<MomentVector> m = merge_moment_nodes(level[2 * i], level[2 * i + 1]);
        if (!m) return std::nullopt;
        // Merging in place works because slot i is written after slots 2i and 2i + 1 have been
        // read, and later pairs lie further right.
        level[i] = *m;
      }
    }
    tree.nodes[first_leaf + leaf] = level[0];
  }
  // Walks from the last inner node to the root, so both children are ready before their parent.
  // With n = 8 the single leaf is the root and the loop does not run.
  for (std::size_t node = first_leaf; node-- > 0;) {
    const std::optional<MomentVector> m = merge_moment_nodes(tree.nodes[2 * node + 1], tree.nodes[2 * node + 2]);
    if (!m) return std::nullopt;
    tree.nodes[node] = *m;
  }
  return tree;
}

std::optional<MomentTreeNode> locate_moment_tree_node(const MomentTree& tree, std::size_t start,
                                                      std::size_t length) {
  const std::size_t n = tree.cells;
  if (length < 8 || start % 8 != 0 || start >= n) return std::nullopt;
  // The span doubles while it still fits the room left and start remains aligned to it. The node
  // found may therefore cover just the front of the requested run.
  std::size_t span = 8;
  const std::size_t room = std::min(length, n - start);
  while (span <= room / 2 && start % (2 * span) == 0) span *= 2;
  // The level with n / span nodes begins at index n / span - 1. For n = 64, start = 16 and length
  // = 40 the span stops at 16, giving index 4 + 1 - 1 = 4.
  const std::size_t index = n / span + start / span - 1;
  if (index >= tree.nodes.size()) base::panic("moment tree node index out of range");
  return MomentTreeNode{index, span, tree.nodes[index]};
}

std::optional<MomentVector> extend_node_moments(const MomentVector& node, bool mirrored, F64Interval a,
                                                F64Interval b) {
  // Written with negated comparisons so that an unordered value is refused too.
  if (!finite(a) || !finite(b) || !(a.lo >= 0.0) || !(a.hi <= 1.0) || !(b.lo >= 0.0) || !(b.hi <= 1.0) ||
      !(a.lo <= b.hi)) {
    return std::nullopt;
  }
  // A mirrored node stands for the same cells read backwards.
  const MomentVector mu = mirrored ? reversed(node) : node;
  // A piece of zero length contributes nothing, so its moments are exactly zero.
  if (a.lo == a.hi && a.hi == b.lo && b.lo == b.hi) return MomentVector{};
  const bool a_zero = is_zero_interval(a);
  const bool a_one = a.lo == 1.0 && a.hi == 1.0;
  const bool b_one = b.lo == 1.0 && b.hi == 1.0;
  F64Interval width = clamp_unit(subtract_intervals(b, a));
  // With A = 0 the width is B itself, which avoids the rounding of the subtraction.
  if (a_zero) width = b;
  if (a_one && b_one) width = {0.0, 0.0};
  if (a_zero && b_one) {
    if (!all_finite(mu)) return std::nullopt;
    return mu;
  }
  const F64Interval rest = a_zero ? kOne : one_minus(a);
  std::optional<MomentVector> v;
  // The piece [A, B] is placed in two steps, and the larger of 1 - A and B is preferred as
  // divisor. For A = 0.25, B = 0.5 it fills the left third of [A, 1], which in turn is the right
  // part of [0, 1] from 0.25.
  if (!a_one && rest.lo > 0.0 && rest.lo >= b.lo) {
    // Through [A, 1]: the piece is the left part of it.
    v = extend_moments_left(mu, clamp_unit(divide_intervals(width, rest)));
    if (v) v = extend_moments_right(*v, a);
  } else if (b.lo > 0.0) {
    // Through [0, B]: the piece is the right part of it.
    v = extend_moments_right(mu, clamp_unit(divide_intervals(a, b)));
    if (v) v = extend_moments_left(*v, b);
  }
  if (!v) return std::nullopt;
  // The steps above leave the integral in the piece's own unit length; multiplying by the width
  // brings it to the surrounding interval's.
  return scale_eight_intervals(width, *v);
}

// Coefficients above degree 8 are dropped. The basis polynomials below have degree 7, so they lose
// nothing.
BasisPolynomial multiply_interval_polynomials(const BasisPolynomial& p, const BasisPolynomial& q) {
  BasisPolynomial out{};
  for (std::size_t i = 0; i < 9; ++i) {
    F64Interval sum{0.0, 0.0};
    for (std::size_t j = 0; j <= i; ++j) sum = add_intervals_skip_zero(sum, multiply_intervals_skip_zero(p[j], q[i - j]));
    out[i] = sum;
  }
  return out;
}

std::optional<BasisPolynomial> enclose_bernstein_basis7(std::size_t k, double a, double b) {
  if (k > 7 || !std::isfinite(a) || !(b <= 1.0) || !(a >= 0.0) || !std::isfinite(b)) return std::nullopt;
  const F64Interval t{a, b};
  const F64Interval rest = subtract_intervals(kOne, t);
  BasisPolynomial poly{};
  poly[0] = {kBinomial7[k], kBinomial7[k]};
  for (std::size_t i = 0; i < 7; ++i) {
    BasisPolynomial factor{};
    // Builds C(7, k) (t + h)^k (1 - t - h)^(7 - k) as a polynomial in h from seven linear factors,
    // with t + h for the first k and 1 - t - h for the rest. out[j] is then the Taylor coefficient
    // of h^j over t in [a, b].
    if (i < k) {
      factor[0] = t;
      factor[1] = kOne;
    } else {
      factor[0] = rest;
      factor[1] = {-1.0, -1.0};
    }
    poly = multiply_interval_polynomials(poly, factor);
  }
  return poly;
}

// Decides whether the series may stop after term g. The widened sums in w are complete when
// converged is true; an early return can leave them partly filled.
OscillatoryTail check_oscillatory_tail(const std::array<ComplexInterval, 8>& terms,
                                       const std::array<ComplexInterval, 8>& sums, std::uint32_t g,
                                       double magnitude, double tolerance) {
  OscillatoryTail out;
  const double next = static_cast<double>(g) + 1.0;
  // Going from term g to g + 1 multiplies entry i by |theta| (i + g + 1) / ((g + 1)(g + 9)), and i
  // is at most 7, so |theta| / (g + 1) bounds that ratio and the later ones.
  const double r = divide_intervals({magnitude, magnitude}, {next, next}).hi;
  if (!std::isfinite(r) || !(r >= 0.0) || !(r < 1.0)) return out;
  const F64Interval gap = subtract_intervals(kOne, {r, r});
  if (!(gap.lo > 0.0)) return out;
  for (std::size_t i = 0; i < 8; ++i) {
    // The sum of the absolute real and imaginary parts is at least the modulus, so it bounds
    // either part of later terms even as multiplication by i swaps them.
    const double a = add_intervals_skip_zero(absolute_interval(terms[i].re), absolute_interval(terms[i].im)).hi;
    // Later terms shrink geometrically by at most r: the tail is below A r / (1 - r).
    const double m = divide_intervals(multiply_intervals({a, a}, {r, r}), gap).hi;
    if (!std::isfinite(m) || m < 0.0) return out;
    const F64Interval re = add_intervals(sums[i].re, {-m, m});
    const F64Interval im = add_intervals(sums[i].im, {-m, m});
    if (!finite(re) || !finite(im)) return out;
    const std::optional<double> wr = half_width(re);
    const std::optional<double> wi = half_width(im);
    // The tolerance applies to the whole half-width, so accumulated rounding counts as well as the
    // cut-off tail.
    if (!wr || !wi || *wr > tolerance || *wi > tolerance) return out;
    out.w[i] = {re, im};
  }
  out.converged = true;
  return out;
}

// Sums the power series of the integral of exp(i theta x) times basis function i over [0, 1]. The
// last number returned on the series paths counts terms, including the constant one.
OscillatoryMoments enclose_oscillatory_bernstein_moments(double theta_lo, double theta_hi, double tolerance) {
  OscillatoryMoments result;
  if (!std::isfinite(theta_lo) || !std::isfinite(theta_hi) || !(tolerance > 0.0) || !std::isfinite(tolerance)) {
    return result;
  }
  const F64Interval theta{theta_lo, theta_hi};
  if (is_zero_interval(theta)) {
    result.converged = 1;
    // At theta = 0 the exponential is 1, and each basis function integrates to exactly 1/8.
    result.w.fill({{0.125, 0.125}, {0.0, 0.0}});
    return result;
  }
  const double magnitude = interval_magnitude(theta);
  std::array<ComplexInterval, 8> z{};
  z.fill({{0.125, 0.125}, {0.0, 0.0}});
  std::array<ComplexInterval, 8> sums = z;
  OscillatoryTail tail = check_oscillatory_tail(z, sums, 0, magnitude, tolerance);
  if (tail.converged) return {1, tail.w, 1};
  for (std::uint32_t g = 1;; ++g) {
    // Gives up after 128 terms. The tail test needs |theta| below g + 1, so a large theta cannot
    // converge here.
    if (g == 128) return {0, {}, 128};
    const double gd = static_cast<double>(g);
    for (std::size_t i = 0; i < 8; ++i) {
      const double num = static_cast<double>(i) + gd;
      const double den = gd * (gd + 8.0);
      // Term g over term g - 1 is i theta (i + g) / (g (g + 8)). For entry 0 and g = 1 the factor
      // is i theta / 9, which turns 1/8 into i theta / 72.
      const F64Interval ratio = divide_intervals({num, num}, {den, den});
      const F64Interval s = is_zero_interval(ratio) ? F64Interval{0.0, 0.0} : multiply_intervals(theta, ratio);
      // z <- z * (i s)
      const F64Interval re = negate_interval(multiply_intervals_skip_zero(z[i].im, s));
      const F64Interval im = multiply_intervals_skip_zero(z[i].re, s);
      if (!is_finite_ordered(re) || !is_finite_ordered(im)) return {0, {}, g + 1};
      z[i] = {re, im};
      sums[i] = {add_intervals_skip_zero(sums[i].re, re), add_intervals_skip_zero(sums[i].im, im)};
      if (!finite(sums[i].re) || !finite(sums[i].im)) return {0, {}, g + 1};
    }
    tail = check_oscillatory_tail(z, sums, g, magnitude, tolerance);
    if (tail.converged) return {1, tail.w, g + 1};
  }
}

}  // namespace velloran::dsp
