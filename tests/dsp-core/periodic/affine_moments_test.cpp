/*
 * Checks two ways of integrating a degree-7 polynomial, taken along a linear phase path, against
 * the eight degree-7 Bernstein basis functions. The interval form takes a prebuilt Gauss rule and
 * a flag that picks its scalar or packed kernels; the fast form takes two magnitude bounds
 * instead. Random cells are compared with moments worked out in MPFR by exact_affine_moments,
 * while fixed cells pin the whole-cell branch, the Gauss branch and the inputs that must give an
 * empty result. The last suite forces one kernel level after another and compares scalar and
 * packed results.
 */
#include "dsp-core/periodic/affine_moments.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp-core/cpu/cpu_features.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

using Poly = std::vector<Mp>;

// Coefficients are stored lowest power first, so the product is a convolution: [1, 2] times [3, 4]
// gives [3, 10, 8]. Both inputs need at least one coefficient, since with two empty ones the
// unsigned size expression would wrap.
Poly multiply(const Poly& a, const Poly& b) {
  Poly out(a.size() + b.size() - 1, Mp(0.0));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  }
  return out;
}

// w * integral over t in [0, 1] of p(b + omega t) C(7,j) (s + w t)^j (1 - s - w t)^(7-j).
std::array<Mp, 8> exact_affine_moments(const std::array<double, 8>& c, double b, double e, double s, double u) {
  // The differences are taken after conversion to Mp, so they don't pick up a double rounding
  // error before the reference is built.
  const Mp omega = Mp(e) - Mp(b);
  const Mp w = Mp(u) - Mp(s);
  Poly value{Mp(c[7])};
  // Horner's scheme on polynomials instead of numbers: each pass multiplies by b + omega t and
  // adds the next coefficient to the constant term. After seven passes value holds p(b + omega t)
  // as eight coefficients in t.
  for (int k = 6; k >= 0; --k) {
    value = multiply(value, Poly{Mp(b), omega});
    value[0] += Mp(c[k]);
  }
  const double binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
  std::array<Mp, 8> m;
  for (int j = 0; j < 8; ++j) {
    // The basis starts as the bare binomial and gains j factors s + w t and 7 - j factors 1 - s -
    // w t, so it has degree 7 for every j. Times value this gives degree 14, which an eight-point
    // Gauss rule integrates exactly apart from rounding, as its limit is degree 15.
    Poly basis{Mp(binomial[j])};
    for (int i = 0; i < j; ++i) basis = multiply(basis, Poly{Mp(s), w});
    for (int i = 0; i < 7 - j; ++i) basis = multiply(basis, Poly{Mp(1.0) - Mp(s), Mp(0.0) - w});
    const Poly integrand = multiply(value, basis);
    Mp integral(0.0);
    // The integral of t^n over [0, 1] is 1 / (n + 1), so the integrand is integrated term by term
    // with no quadrature error.
    for (std::size_t n = 0; n < integrand.size(); ++n) integral += integrand[n] / Mp(static_cast<double>(n + 1));
    m[j] = w * integral;
  }
  return m;
}

constexpr F64Interval kZero{0.0, 0.0};
constexpr F64Interval kOne{1.0, 1.0};

class AffineMomentsTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so the rule is rebuilt each time and no
  // test can see changes made by another.
  AffineGaussRule rule_ = build_affine_gauss_rows();
};

TEST_F(AffineMomentsTest, RuleHoldsTheMomentRowsNodesWeightsAndReciprocals) {
  // The integral of (1 - t)^7 over [0, 1] is 1/8. The entry is expected to be exactly one double
  // step wider on both sides.
  EXPECT_EQ(rule_.rows[0][0], (F64Interval{next_down(0.125), next_up(0.125)}));
  EXPECT_LE(rule_.nodes[0].lo, 0.019855071751231884);
  EXPECT_GE(rule_.nodes[0].hi, 0.019855071751231884);
  F64Interval sum{0.0, 0.0};
  // Gauss weights on [0, 1] integrate the constant one, so their true sum is 1 and the summed
  // enclosures must contain it.
  for (const F64Interval& w : rule_.weights) sum = add_intervals(sum, w);
  EXPECT_LE(sum.lo, 1.0);
  EXPECT_GE(sum.hi, 1.0);
  // The double nearest to 1/3 ends in ...555, so these bit patterns are its direct neighbours
  // below and above.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(rule_.reciprocals[2].lo), 0x3FD5555555555554u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(rule_.reciprocals[2].hi), 0x3FD5555555555556u);
  // The fast form's plain nodes and weights lie in the enclosures.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_LE(rule_.nodes[i].lo, kAffineFastNodes[i] + 1e-16);
    EXPECT_GE(rule_.nodes[i].hi, kAffineFastNodes[i] - 1e-16);
    EXPECT_NEAR(rule_.weights[i].lo, kAffineFastWeights[i], 1e-16);
  }
}

// With p = 1 the phase path 0.2 to 0.7 has no influence, and C(7,j) j! (7-j)! / 8! = 1/8 for every
// j, so all eight moments share one expected value.
TEST_F(AffineMomentsTest, ConstantOneOverTheWholeCellGivesAnEighthEach) {
  const std::array<double, 8> one{1, 0, 0, 0, 0, 0, 0, 0};
  const auto m = integrate_affine_moment_cell(rule_, one, false, {0.2, 0.2}, {0.7, 0.7}, kZero, kOne);
  ASSERT_TRUE(m.has_value());
  // The exact branch: the row entry times the point [1, 1], one step outward.
  const F64Interval expected{next_down(rule_.rows[0][0].lo), next_up(rule_.rows[0][0].hi)};
  for (const F64Interval& v : *m) EXPECT_EQ(v, expected);
}

TEST_F(AffineMomentsTest, AlmostWholeSubEndTakesTheGaussBranch) {
  const std::array<double, 8> one{1, 0, 0, 0, 0, 0, 0, 0};
  // The sub-interval end is one step short of being exactly the point 1, which is enough to leave
  // the whole-cell branch. The true end may then lie just below 1, hence the slightly lowered
  // limit for the upper bound.
  const auto m = integrate_affine_moment_cell(rule_, one, false, {0.2, 0.2}, {0.7, 0.7}, kZero, {next_down(1.0), 1.0});
  ASSERT_TRUE(m.has_value());
  const F64Interval exact_branch{next_down(rule_.rows[0][0].lo), next_up(rule_.rows[0][0].hi)};
  for (const F64Interval& v : *m) {
    EXPECT_NE(v, exact_branch);
    EXPECT_LE(v.lo, 0.125);
    EXPECT_GE(v.hi, 0.125 * (1 - 1e-15));
  }
}

// One input for which both forms must return an empty result. The name becomes the suffix of the
// test name, so it may hold only characters that GoogleTest accepts there.
struct RefusedCase {
  const char* name;
  F64Interval phase_start;
  F64Interval phase_end;
  F64Interval sub_start;
  F64Interval sub_end;
};

class AffineRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AffineRefusalTest, BothFormsGiveNone) {
  const RefusedCase& c = GetParam();
  const AffineGaussRule rule = build_affine_gauss_rows();
  const std::array<double, 8> p{1, 0.5, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(integrate_affine_moment_cell(rule, p, false, c.phase_start, c.phase_end, c.sub_start, c.sub_end));
  EXPECT_FALSE(integrate_affine_moment_cell_fast({1, 1}, p, c.phase_start, c.phase_end, c.sub_start, c.sub_end));
}

// Five rows spoil a single interval end by range, infinity or NaN. SubStartAfterSubEnd instead
// uses two points that are valid alone but stand in the wrong order, 0.7 before 0.3.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AffineRefusalTest,
    ::testing::Values(RefusedCase{"PhaseStartBelowZero", {-0.1, 0.2}, {0.5, 0.5}, kZero, kOne},
                      RefusedCase{"PhaseEndAboveOne", {0.1, 0.2}, {0.5, 1.5}, kZero, kOne},
                      RefusedCase{"SubEndAboveOne", {0.1, 0.2}, {0.5, 0.6}, kZero, {0.5, 1.2}},
                      RefusedCase{"SubStartAfterSubEnd", {0.1, 0.2}, {0.5, 0.6}, {0.7, 0.7}, {0.3, 0.3}},
                      RefusedCase{"InfiniteEnd", {0.1, INFINITY}, {0.5, 0.6}, kZero, kOne},
                      RefusedCase{"NaNEnd", {0.1, 0.2}, {0.5, 0.6}, {NAN, 0.0}, kOne}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AffineMomentsTest, NonFiniteCoefficientIsRefused) {
  // The intervals are valid points inside [0, 1], so the infinite coefficient is the sole reason
  // for a refusal.
  const std::array<double, 8> p{1, INFINITY, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(integrate_affine_moment_cell(rule_, p, false, {0.1, 0.1}, {0.5, 0.5}, kZero, kOne));
  EXPECT_FALSE(integrate_affine_moment_cell_fast({1, 1}, p, {0.1, 0.1}, {0.5, 0.5}, kZero, kOne));
}

TEST_F(AffineMomentsTest, FastFormZeroPolynomialAndReversedMidpoints) {
  const std::array<double, 8> zero{};
  const auto m = integrate_affine_moment_cell_fast({1, 1}, zero, {0.1, 0.1}, {0.5, 0.5}, {0.2, 0.3}, {0.6, 0.6});
  ASSERT_TRUE(m.has_value());
  // The zero polynomial must give exactly [0, 0], with no outward step, even though the
  // sub-interval start is a wide interval.
  for (const F64Interval& v : *m) EXPECT_EQ(v, kZero);
  const std::array<double, 8> one{1, 0, 0, 0, 0, 0, 0, 0};
  // Overlapping sub-interval ends whose midpoints are reversed: A = 0.55 > Aend = 0.45.
  EXPECT_FALSE(integrate_affine_moment_cell_fast({1, 1}, one, {0.1, 0.1}, {0.5, 0.5}, {0.5, 0.6}, {0.4, 0.5}));
  // The two ends still share the point 0.5, so a start that isn't after the end remains possible,
  // and the interval form must accept what the fast form refuses by midpoint.
  EXPECT_TRUE(integrate_affine_moment_cell(rule_, one, false, {0.1, 0.1}, {0.5, 0.5}, {0.5, 0.6}, {0.4, 0.5}));
}

TEST_F(AffineMomentsTest, FastFormRefusesReversedIntervalsInsteadOfStopping) {
  const std::array<double, 8> one{1, 0, 0, 0, 0, 0, 0, 0};
  // The start interval has its lower end 0.5 above its upper end 0.2. The result must be empty; a
  // call that aborted would end the whole test program instead of failing one expectation.
  EXPECT_FALSE(integrate_affine_moment_cell_fast({1, 1}, one, {0.5, 0.2}, {0.5, 0.5}, kZero, kOne));
}

// Random degree-7 cells: both forms contain MPFR's exact moments, and the
// interval form's enclosures contain the fast form's midpoints.
TEST_F(AffineMomentsTest, RandomCellsContainTheExactMoments) {
  // The fixed seed makes a failing trial repeatable. Adding or reordering draws below changes the
  // cells of all later trials.
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    std::array<double, 8> c{};
    for (double& v : c) v = coef(rng);
    const double b = unit(rng);
    // b and e are not sorted, so the phase also runs backwards in some trials.
    const double e = unit(rng);
    // Even trials cover the whole sub-interval [0, 1]. Odd ones draw s below 0.5 and u from 0.5
    // upwards, which keeps the sub-interval in order without sorting.
    double s = trial % 2 == 0 ? 0.0 : unit(rng) * 0.5;
    double u = trial % 2 == 0 ? 1.0 : 0.5 + unit(rng) * 0.5;
    const auto interval = integrate_affine_moment_cell(rule_, c, trial % 4 == 1, {b, b}, {e, e}, {s, s}, {u, u});
    double bound = 0.0;
    for (double v : c) bound += std::fabs(v);
    // On [0, 1] the sum of |c_k| bounds |p|, and seven times that sum bounds |p'|, because no term
    // k c_k x^(k-1) exceeds 7 |c_k|.
    const auto fast = integrate_affine_moment_cell_fast({bound, 7 * bound}, c, {b, b}, {e, e}, {s, s}, {u, u});
    ASSERT_TRUE(interval.has_value()) << trial;
    ASSERT_TRUE(fast.has_value()) << trial;
    const auto exact = exact_affine_moments(c, b, e, s, u);
    for (int j = 0; j < 8; ++j) {
      EXPECT_TRUE(contains((*interval)[j], exact[j])) << trial << ":" << j;
      EXPECT_TRUE(contains((*fast)[j], exact[j])) << trial << ":" << j;
      const double mid = 0.5 * (*fast)[j].lo + 0.5 * (*fast)[j].hi;
      EXPECT_LE((*interval)[j].lo, mid + 1e-15) << trial << ":" << j;
      EXPECT_GE((*interval)[j].hi, mid - 1e-15) << trial << ":" << j;
      // Containment alone would also hold for a uselessly wide interval, so the width is limited
      // too.
      EXPECT_LT((*interval)[j].hi - (*interval)[j].lo, 1e-12);
    }
  }
}

class AffinePackedLevelTest : public ::testing::TestWithParam<KernelLevel> {};

// The packed kernels at every level give the scalar form's enclosures bit for
// bit, in the whole-cell and in the Gauss branch, also when a node is not finite.
TEST_P(AffinePackedLevelTest, PackedFormAgreesWithTheScalarFormBitForBit) {
  if (!cpu_supports(GetParam())) {
    GTEST_SKIP() << "this processor lacks the " << kernel_level_name(GetParam()) << " level";
  }
  // The guard must be a named object: it has to live until the test ends, so that both the rule
  // and the kernel calls run under the forced level.
  const ScopedKernelLevel forced(GetParam());
  const AffineGaussRule rule = build_affine_gauss_rows();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::array<double, 8> c{};
    for (double& v : c) v = coef(rng);
    if (trial == 3) c = {1, 0, 0, 0, 0, 0, 0, 0};
    if (trial == 4) c[7] = 1e300;  // overflowing node values
    // The first pair reaches the whole-cell branch. The other two reach the Gauss branch, one with
    // wide ends and one with a start of exactly 0 but an end of 0.5.
    for (auto [s, u] : {std::pair{kZero, kOne}, std::pair{F64Interval{0.1, 0.12}, F64Interval{0.8, 0.81}},
                        std::pair{kZero, F64Interval{0.5, 0.5}}}) {
      const auto scalar = integrate_affine_moment_cell(rule, c, false, {0.1, 0.11}, {0.6, 0.62}, s, u);
      const auto packed = integrate_affine_moment_cell(rule, c, true, {0.1, 0.11}, {0.6, 0.62}, s, u);
      ASSERT_EQ(scalar.has_value(), packed.has_value()) << trial;
      // After the assertion above, an empty scalar result means the packed one is empty as well,
      // so neither is dereferenced.
      if (!scalar) continue;
      for (std::size_t j = 0; j < 8; ++j) {
        // Comparing bits tells -0.0 from 0.0 and lets identical NaNs match, neither of which a
        // comparison of doubles would do.
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*scalar)[j].lo), std::bit_cast<std::uint64_t>((*packed)[j].lo));
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*scalar)[j].hi), std::bit_cast<std::uint64_t>((*packed)[j].hi));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, AffinePackedLevelTest, ::testing::ValuesIn(kAllKernelLevels),
                         [](const auto& info) { return std::string(kernel_level_name(info.param)); });

}  // namespace
}  // namespace velloran::dsp
