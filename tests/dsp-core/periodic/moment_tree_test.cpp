/*
 * Checks enclosures of Bernstein moments, the integrals over [0, 1] of f(u) B_a(u) for the eight
 * degree-seven basis functions. A table of rows turns one cell into moments, a merge joins two
 * halves, and a tree holds the moments of ever larger spans of a frame; extend_node_moments then
 * places a node's moments inside a wider query. A second group covers the moments of e^(i theta
 * t). References are mostly computed in MPFR and must lie inside the returned intervals, while
 * invalid input must yield no value or an unconverged result.
 */
#include "dsp-core/periodic/moment_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp-core/periodic/entry.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

// T[a][j] = (a+1)...(a+j) / (8 * 9 ... (8+j)), exact in MPFR for these sizes.
Mp exact_row(int a, int j) {
  // This is the integral of t^j B_a(t) over [0, 1]. For j = 0 it is 1/8 whatever a is; a = 3, j =
  // 1 gives 1/8 * 4/9 = 1/18.
  Mp v = Mp(1.0) / Mp(8.0);
  for (int i = 1; i <= j; ++i) v = v * Mp(static_cast<double>(a + i)) / Mp(static_cast<double>(8 + i));
  return v;
}

// Exact Bernstein moments over [0, 1] of the polynomial with coefficients c.
std::array<Mp, 8> exact_moments(const std::vector<double>& c) {
  std::array<Mp, 8> m;
  for (int a = 0; a < 8; ++a) {
    for (std::size_t j = 0; j < c.size(); ++j) m[a] += Mp(c[j]) * exact_row(a, static_cast<int>(j));
  }
  return m;
}

MomentVector point_moments(double v) {
  MomentVector m;
  m.fill({v, v});
  return m;
}

TEST(BernsteinRowsTest, RowsEncloseTheExactIntegrals) {
  const BernsteinMomentTable t = build_bernstein_rows();
  // 1/8 is a double, yet the entry still reaches to the neighbour on each side. The gap below is
  // half the gap above because double spacing changes at a power of two.
  EXPECT_EQ(t[3][0], (F64Interval{0.12499999999999999, 0.12500000000000003}));
  for (int a = 0; a < 8; ++a) {
    for (int j = 0; j < 8; ++j) EXPECT_TRUE(contains(t[a][j], exact_row(a, j))) << a << "," << j;
  }
}

TEST(CellMomentsTest, RandomDegreeSevenCellsContainMpfrMoments) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coef(-2.0, 2.0);
  const BernsteinMomentTable t = build_bernstein_rows();
  for (int trial = 0; trial < 50; ++trial) {
    PeriodicCell cell;
    for (double& c : cell.c) c = coef(rng);
    const auto m = enclose_cell_moments(cell, t);
    ASSERT_TRUE(m.has_value());
    const auto exact = exact_moments({cell.c.begin(), cell.c.end()});
    for (int a = 0; a < 8; ++a) EXPECT_TRUE(contains((*m)[a], exact[a])) << trial << ":" << a;
  }
  PeriodicCell bad;
  bad.c[4] = NAN;
  EXPECT_FALSE(enclose_cell_moments(bad, t).has_value());
}

TEST(ExtendMomentsTest, WholeIntervalReturnsTheInputAndEmptyPieceItsSum) {
  MomentVector mu;
  for (std::size_t a = 0; a < 8; ++a) mu[a] = {0.1 * static_cast<double>(a), 0.1 * static_cast<double>(a) + 0.01};
  const auto same = extend_moments_left(mu, {1.0, 1.0});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, mu);
  // The basis sums to one, so the sum of the moments is the whole integral. Shrunk to the point u
  // = 0, where B_0 is 1 and the others vanish, the piece puts that sum in entry 0: here about 2.8
  // to 2.88.
  const auto collapsed = extend_moments_left(mu, {0.0, 0.0});
  ASSERT_TRUE(collapsed.has_value());
  double lo = 0.0;
  double hi = 0.0;
  for (const F64Interval& v : mu) {
    lo += v.lo;
    hi += v.hi;
  }
  EXPECT_LE((*collapsed)[0].lo, lo);
  EXPECT_GE((*collapsed)[0].hi, hi);
  for (std::size_t a = 1; a < 8; ++a) EXPECT_EQ((*collapsed)[a], kZeroInterval) << a;
  MomentVector infinite = mu;
  // Refused although {1, 1} would otherwise return the input, so finiteness has to be tested
  // before that shortcut.
  infinite[2].hi = INFINITY;
  EXPECT_FALSE(extend_moments_left(infinite, {1.0, 1.0}).has_value());
}

// The moments of p over [0, 2] (as one interval) from the moments of its two
// unit halves.
TEST(MergeMomentsTest, HalvesOfACubicReproduceThePairMoments) {
  const std::vector<double> p{0.5, -1.25, 0.75, 0.125};  // p(x), x in [0, 2]
  // Left half p(t); right half p(1 + t).
  std::vector<double> right(4, 0.0);
  const double binomial[4][4] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}};
  for (int k = 0; k < 4; ++k) {
    // Expands p(1 + t): right becomes 0.125, 0.625, 1.125, 0.125. These values are exact in
    // double, so the reference picks up no error here.
    for (int j = 0; j <= k; ++j) right[j] += binomial[k][j] * p[k];
  }
  const BernsteinMomentTable t = build_bernstein_rows();
  PeriodicCell left_cell;
  PeriodicCell right_cell;
  std::copy(p.begin(), p.end(), left_cell.c.begin());
  std::copy(right.begin(), right.end(), right_cell.c.begin());
  const auto merged = merge_moment_nodes(*enclose_cell_moments(left_cell, t), *enclose_cell_moments(right_cell, t));
  ASSERT_TRUE(merged.has_value());
  std::vector<double> scaled(4);
  // With x = 2u the coefficients become 0.5, -2.5, 3, 1, again exact. The merged moments are
  // therefore taken in the parent's own unit coordinate.
  for (int j = 0; j < 4; ++j) scaled[j] = p[j] * std::ldexp(1.0, j);  // p(2u)
  const auto exact = exact_moments(scaled);
  for (int a = 0; a < 8; ++a) {
    EXPECT_TRUE(contains((*merged)[a], exact[a])) << a;
    EXPECT_LT((*merged)[a].hi - (*merged)[a].lo, 1e-13) << a;
  }
}

class MomentTreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<double> samples(256);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.05 * static_cast<double>(i * i) + 0.3);
    cells_ = build_periodic_entry_table(samples.size(), samples);
    auto tree = build_moment_tree(cells_);
    ASSERT_TRUE(tree.has_value());
    tree_ = std::move(*tree);
  }
  std::vector<PeriodicCell> cells_;
  MomentTree tree_;
};

TEST_F(MomentTreeFixture, TreeHasAQuarterOfTheCellsInNodes) {
  // A leaf spans 8 cells, so 32 leaves and 31 inner nodes make 63.
  EXPECT_EQ(tree_.nodes.size(), 256u / 4 - 1);
  EXPECT_EQ(tree_.cells, 256u);
}

TEST_F(MomentTreeFixture, LocatesTheLargestAlignedNodeInsideTheSpan) {
  // Nodes of span s begin at index 256 / s - 1. Start 16 is a multiple of 16 but not of 32, and 16
  // fits in 100, so the answer is 256/16 + 16/16 - 1 = 16.
  const auto node = locate_moment_tree_node(tree_, 16, 100);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->index, 16u);
  EXPECT_EQ(node->span, 16u);
  const auto root = locate_moment_tree_node(tree_, 0, 1000);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->index, 0u);
  EXPECT_EQ(root->span, 256u);
  const auto leaf = locate_moment_tree_node(tree_, 248, 100);
  ASSERT_TRUE(leaf.has_value());
  EXPECT_EQ(leaf->span, 8u);
  EXPECT_EQ(leaf->index, 256u / 8 + 248 / 8 - 1);
  // Start 12 is not a multiple of the leaf span 8, length 7 is shorter than a leaf, and start 256
  // is past the last cell.
  EXPECT_FALSE(locate_moment_tree_node(tree_, 12, 100).has_value());
  EXPECT_FALSE(locate_moment_tree_node(tree_, 16, 7).has_value());
  EXPECT_FALSE(locate_moment_tree_node(tree_, 256, 8).has_value());
}

TEST_F(MomentTreeFixture, ChildrenExtendedIntoTheirHalvesEncloseTheParent) {
  // Children sit at 2n + 1 and 2n + 2, and 30 is the last node that has them, at 61 and 62.
  for (std::size_t n : {0u, 5u, 30u}) {
    const MomentVector& parent = tree_.nodes[n];
    const auto left = extend_node_moments(tree_.nodes[2 * n + 1], false, {0.0, 0.0}, {0.5, 0.5});
    const auto right = extend_node_moments(tree_.nodes[2 * n + 2], false, {0.5, 0.5}, {1.0, 1.0});
    ASSERT_TRUE(left && right);
    for (std::size_t a = 0; a < 8; ++a) {
      const F64Interval sum = add_intervals((*left)[a], (*right)[a]);
      // The general extension may come out wider than what the tree stored for the parent, so
      // containment is required here, not equality.
      EXPECT_LE(sum.lo, parent[a].lo) << n << ":" << a;
      EXPECT_GE(sum.hi, parent[a].hi) << n << ":" << a;
    }
  }
}

// Every node encloses the exact moments of the frame over its span:
// (1/s) sum over its cells d of the integral of p_d(t) B_a((d - start + t) / s).
TEST_F(MomentTreeFixture, NodesContainTheExactMomentsOfTheirSpans) {
  const double binomial7[8] = {1, 7, 21, 35, 35, 21, 7, 1};
  auto multiply = [](const std::vector<Mp>& a, const std::vector<Mp>& b) {
    std::vector<Mp> out(a.size() + b.size() - 1, Mp(0.0));
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    }
    return out;
  };
  // The start follows from the index: node 40 is in the span-8 level, which begins at index 31, so
  // it starts at cell (40 - 31) * 8 = 72.
  for (auto [index, start, span] : {std::tuple{0u, 0u, 256u}, std::tuple{2u, 128u, 128u}, std::tuple{40u, 72u, 8u}}) {
    for (int a = 0; a < 8; ++a) {
      Mp exact(0.0);
      for (std::size_t d = start; d < start + span; ++d) {
        // u = (d - start + t) / span as a polynomial in t.
        const Mp offset = Mp(static_cast<double>(d - start)) / Mp(static_cast<double>(span));
        const Mp slope = Mp(1.0) / Mp(static_cast<double>(span));
        std::vector<Mp> basis{Mp(binomial7[a])};
        // Builds C(7,a) u^a (1 - u)^(7 - a) as coefficients of t, one linear factor at a time;
        // multiplied by a cell it reaches degree 14.
        for (int i = 0; i < a; ++i) basis = multiply(basis, {offset, slope});
        for (int i = 0; i < 7 - a; ++i) basis = multiply(basis, {Mp(1.0) - offset, Mp(0.0) - slope});
        std::vector<Mp> cell(cells_[d].c.begin(), cells_[d].c.end());
        const auto integrand = multiply(cell, basis);
        // t^n integrates to 1 / (n + 1) over a cell, and slope is the du/dt that turns cell length
        // into node length.
        for (std::size_t n = 0; n < integrand.size(); ++n) {
          exact += integrand[n] / Mp(static_cast<double>(n + 1)) * slope;
        }
      }
      EXPECT_TRUE(contains(tree_.nodes[index][a], exact)) << index << ":" << a;
    }
  }
}

TEST(ExtendNodeMomentsTest, DegenerateAndWholeQueries) {
  MomentVector mu;
  for (std::size_t a = 0; a < 8; ++a) mu[a] = {static_cast<double>(a), static_cast<double>(a)};
  const auto none = extend_node_moments(mu, false, {0.3, 0.3}, {0.3, 0.3});
  ASSERT_TRUE(none.has_value());
  for (const F64Interval& v : *none) EXPECT_EQ(v, kZeroInterval);
  EXPECT_EQ(*extend_node_moments(mu, false, {0.0, 0.0}, {1.0, 1.0}), mu);
  const auto mirrored = extend_node_moments(mu, true, {0.0, 0.0}, {1.0, 1.0});
  ASSERT_TRUE(mirrored.has_value());
  // Replacing u by 1 - u swaps B_a with B_(7-a), so mirroring the whole interval merely reverses
  // the entries, with no rounding.
  for (std::size_t a = 0; a < 8; ++a) EXPECT_EQ((*mirrored)[a], mu[7 - a]);
  EXPECT_FALSE(extend_node_moments(mu, false, {-0.1, 0.0}, {1.0, 1.0}).has_value());
  EXPECT_FALSE(extend_node_moments(mu, false, {0.6, 0.6}, {0.2, 0.3}).has_value());
  EXPECT_FALSE(extend_node_moments(mu, false, {0.0, 0.0}, {0.5, INFINITY}).has_value());
}

// A constant 1 over [A, B] of the query contributes the integral of B_a over [A, B].
TEST(ExtendNodeMomentsTest, ConstantNodeOverASubrangeContainsTheExactIntegral) {
  const MomentVector ones = point_moments(0.125);  // f = 1 over the node
  for (auto [a, b] : {std::pair{0.25, 0.75}, std::pair{0.0, 0.4}, std::pair{0.6, 1.0}}) {
    const auto v = extend_node_moments(ones, false, {a, a}, {b, b});
    ASSERT_TRUE(v.has_value());
    for (int k = 0; k < 8; ++k) {
      // Integral of C(7,k) u^k (1-u)^(7-k) over [a, b] by expanding (1-u)^(7-k).
      const double binomial7[8] = {1, 7, 21, 35, 35, 21, 7, 1};
      Mp integral(0.0);
      double choose = 1.0;
      // Binomial expansion of (1 - u)^(7 - k) with alternating signs. choose steps from one
      // coefficient to the next without error, for example 1, 2, 1 when k = 5.
      for (int i = 0; i <= 7 - k; ++i) {
        const int power = k + i + 1;
        const Mp term = (Mp(std::pow(b, power)) - Mp(std::pow(a, power))) / Mp(static_cast<double>(power));
        integral += Mp(binomial7[k] * choose * (i % 2 == 0 ? 1.0 : -1.0)) * term;
        choose = choose * (7 - k - i) / (i + 1);
      }
      // std::pow rounds in double, so the reference is not exact; the comparisons allow a small
      // slack instead of demanding containment.
      EXPECT_NEAR((*v)[k].lo, integral.to_double(), 1e-12) << a << "," << b << ":" << k;
      EXPECT_LE((*v)[k].lo, integral.to_double() + 1e-15);
      EXPECT_GE((*v)[k].hi, integral.to_double() - 1e-15);
    }
  }
}

TEST(BernsteinBasisTest, ShiftedBasisSumsToOneAndRefusesBadInput) {
  EXPECT_FALSE(enclose_bernstein_basis7(8, 0.2, 0.3).has_value());
  EXPECT_FALSE(enclose_bernstein_basis7(2, -0.1, 0.3).has_value());
  EXPECT_FALSE(enclose_bernstein_basis7(2, 0.2, 1.3).has_value());
  BasisPolynomial sum{};
  for (std::size_t k = 0; k < 8; ++k) {
    const auto b = enclose_bernstein_basis7(k, 0.2, 0.3);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ((*b)[8], kZeroInterval);
    for (std::size_t i = 0; i < 9; ++i) sum[i] = add_intervals_skip_zero(sum[i], (*b)[i]);
  }
  // The eight basis functions sum to 1 for any argument, so the summed polynomial has constant
  // term 1 and zeros above it.
  EXPECT_LE(sum[0].lo, 1.0);
  EXPECT_GE(sum[0].hi, 1.0);
  for (std::size_t i = 1; i < 8; ++i) {
    EXPECT_LE(sum[i].lo, 0.0) << i;
    EXPECT_GE(sum[i].hi, 0.0) << i;
  }
}

// W_i(theta) = sum_g T[i][g] (i theta)^g / g!, summed far past double precision.
std::pair<Mp, Mp> exact_oscillatory(int index, double theta) {
  Mp re(0.0);
  Mp im(0.0);
  Mp power(1.0);  // theta^g / g!
  // At the largest phase used here, 12, the first omitted term is below 12^200 / 200!, about
  // 1e-159.
  for (int g = 0; g < 200; ++g) {
    const Mp term = exact_row(index, g) * power;
    switch (g % 4) {
      case 0: re += term; break;
      case 1: im += term; break;
      case 2: re = re - term; break;
      default: im = im - term; break;
    }
    power = power * Mp(theta) / Mp(static_cast<double>(g + 1));
  }
  return {re, im};
}

TEST(OscillatoryMomentsTest, ZeroPhaseIsAnEighthWithoutTerms) {
  const OscillatoryMoments m = enclose_oscillatory_bernstein_moments(0.0, 0.0, 1e-9);
  EXPECT_EQ(m.converged, 1u);
  EXPECT_EQ(m.terms, 0u);
  for (const ComplexInterval& w : m.w) EXPECT_EQ(w, (ComplexInterval{{0.125, 0.125}, {0.0, 0.0}}));
}

TEST(OscillatoryMomentsTest, TinyPhaseConvergesWithOneTerm) {
  const OscillatoryMoments m = enclose_oscillatory_bernstein_moments(0.0, 1e-12, 1e-9);
  EXPECT_EQ(m.converged, 1u);
  EXPECT_EQ(m.terms, 1u);
  for (const ComplexInterval& w : m.w) {
    EXPECT_LE(w.re.lo, 0.125);
    EXPECT_GE(w.re.hi, 0.125);
  }
}

TEST(OscillatoryMomentsTest, ImpossibleToleranceFailsAfterTheLastTerm) {
  // Rounding alone keeps the intervals wider than 1e-300, so the sum runs to its cap of 128 terms
  // and reports failure. The count distinguishes this from rejected input, which stops at 0.
  const OscillatoryMoments m = enclose_oscillatory_bernstein_moments(0.5, 0.6, 1e-300);
  EXPECT_EQ(m.converged, 0u);
  EXPECT_EQ(m.terms, 128u);
}

TEST(OscillatoryMomentsTest, InvalidInputsFailWithoutTerms) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  for (auto [lo, hi, tol] : {std::tuple{0.0, kInf, 1e-9}, std::tuple{kNan, 1.0, 1e-9}, std::tuple{0.0, 1.0, 0.0},
                             std::tuple{0.0, 1.0, -1.0}, std::tuple{0.0, 1.0, kInf}}) {
    const OscillatoryMoments m = enclose_oscillatory_bernstein_moments(lo, hi, tol);
    EXPECT_EQ(m.converged, 0u);
    EXPECT_EQ(m.terms, 0u);
  }
}

TEST(OscillatoryMomentsTest, FullTurnMomentsContainMpfrValuesAndSumToTheExponentialMean) {
  const OscillatoryMoments m = enclose_oscillatory_bernstein_moments(6.28, 6.29, 0.1);
  ASSERT_EQ(m.converged, 1u);
  // The basis sums to one, so adding the eight moments must give the mean of e^(i theta t) over
  // [0, 1].
  F64Interval re_sum{0.0, 0.0};
  F64Interval im_sum{0.0, 0.0};
  for (const ComplexInterval& w : m.w) {
    re_sum = add_intervals(re_sum, w.re);
    im_sum = add_intervals(im_sum, w.im);
  }
  // Both ends and an inner point of the phase interval are tested, since one enclosure must serve
  // any phase between 6.28 and 6.29.
  for (double theta : {6.28, 6.285, 6.29}) {
    // (e^(i theta) - 1) / (i theta) = sin(theta)/theta + i (1 - cos(theta))/theta
    const Mp t(theta);
    EXPECT_TRUE(contains(re_sum, Mp::sin(t) / t)) << theta;
    EXPECT_TRUE(contains(im_sum, (Mp(1.0) - Mp::cos(t)) / t)) << theta;
    for (int i = 0; i < 8; ++i) {
      const auto [re, im] = exact_oscillatory(i, theta);
      EXPECT_TRUE(contains(m.w[i].re, re)) << theta << ":" << i;
      EXPECT_TRUE(contains(m.w[i].im, im)) << theta << ":" << i;
    }
  }
}

TEST(OscillatoryMomentsTest, PointPhaseMomentsContainMpfrValuesWithinTolerance) {
  // The negative phase exercises the odd powers, whose sign sets the imaginary parts.
  for (double theta : {-3.0, 0.7, 12.0}) {
    // Cancellation in the alternating series costs digits as |theta| grows.
    const OscillatoryMoments m = enclose_oscillatory_bernstein_moments(theta, theta, 1e-10);
    ASSERT_EQ(m.converged, 1u) << theta;
    for (int i = 0; i < 8; ++i) {
      const auto [re, im] = exact_oscillatory(i, theta);
      EXPECT_TRUE(contains(m.w[i].re, re)) << theta << ":" << i;
      EXPECT_TRUE(contains(m.w[i].im, im)) << theta << ":" << i;
      EXPECT_LE(m.w[i].re.hi - m.w[i].re.lo, 4e-10);
    }
  }
}

}  // namespace
}  // namespace velloran::dsp
