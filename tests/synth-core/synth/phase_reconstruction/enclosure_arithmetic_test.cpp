/*
 * Checks outward-rounded interval arithmetic, from single sums up to truncated power series,
 * moment projection and a bound on evaluation error. Bit equality is asked where the rounding rule
 * fixes the ends; elsewhere the interval must contain or cover a reference, often one computed in
 * high precision. Random inputs start as point intervals [v, v], so the exact answer is a single
 * number. Exact zeros recur in the inputs because they take a path of their own, without widening.
 */
#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;

// The smallest positive subnormal double, next to zero, so stepping zero down by one double gives
// -kTiny.
constexpr double kTiny = 4.9406564584124654e-324;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bits is stricter than ==: a -0.0 where 0.0 is expected fails.
bool same(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

using dsp::testing::contains;

struct ScalarCase {
  std::string name;
  Enclosure (*op)(const Enclosure&, const Enclosure&, double);
  Enclosure a;
  Enclosure b;
  double s;
  Enclosure expected;
};

// These wrappers give the three operations one signature for the case table. The sum and the
// product ignore the scalar, and scaling ignores the second interval.
Enclosure add_op(const Enclosure& a, const Enclosure& b, double) { return add_enclosure(a, b); }
Enclosure multiply_op(const Enclosure& a, const Enclosure& b, double) {
  return multiply_enclosure(a, b);
}
Enclosure scale_op(const Enclosure& a, const Enclosure&, double s) { return scale_enclosure(a, s); }

class ScalarHelpers : public testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarHelpers, GiveTheExactEnds) {
  const ScalarCase& c = GetParam();
  const Enclosure got = c.op(c.a, c.b, c.s);
  EXPECT_TRUE(same(got, c.expected)) << "[" << got.lo << ", " << got.hi << "]";
}

// Widening moves each end one double outward: [1, 2] + [3, 4] gives [4, 6], then the doubles just
// below 4 and just above 6. An exact zero operand bypasses this, which also avoids the NaN of zero
// times infinity. A negative factor swaps the ends first, so [1, 2] becomes [-2, -1] before
// widening. A NaN factor yields the whole line, which still encloses any real result.
INSTANTIATE_TEST_SUITE_P(
    Enclosures, ScalarHelpers,
    testing::Values(
        ScalarCase{"ZeroPlusPassesTheOtherUnwidened", add_op, {0, 0}, {1, 2}, 0, {1, 2}},
        ScalarCase{"NegativeZeroCountsAsZero", add_op, {1, 2}, {-0.0, 0.0}, 0, {1, 2}},
        ScalarCase{"SumsWidenOneUlp", add_op, {1, 2}, {3, 4}, 0,
                   {std::nextafter(4.0, 0.0), std::nextafter(6.0, 10.0)}},
        ScalarCase{"ZeroTimesInfinityIsZero", multiply_op, {0, 0}, {-kInf, kInf}, 0, {0, 0}},
        ScalarCase{"ScaleByZeroIsZero", scale_op, {1, 2}, {}, 0.0, {0, 0}},
        ScalarCase{"ScaleOfZeroIsZero", scale_op, {0, 0}, {}, 5.0, {0, 0}},
        ScalarCase{"NegativeScaleReordersTheEnds", scale_op, {1, 2}, {}, -1.0,
                   {std::nextafter(-2.0, -3.0), std::nextafter(-1.0, 0.0)}},
        ScalarCase{"ZeroEndBecomesTheSmallestSubnormal", scale_op, {0, 1}, {}, 3.0,
                   {-kTiny, std::nextafter(3.0, 4.0)}},
        ScalarCase{"NanScaleIsTheWholeLine", scale_op, {1, 2}, {}, std::nan(""), {-kInf, kInf}}),
    [](const auto& info) { return info.param.name; });

// Fills the first n entries and leaves the others at [0, 0]. About a quarter of the filled ones
// are exact zeros, so the path that skips zeros is mixed with ordinary products.
std::array<Enclosure, 30> random_point_series(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::bernoulli_distribution zero(0.25);
  std::array<Enclosure, 30> s{};
  for (std::size_t i = 0; i < n; ++i) {
    const double v = zero(rng) ? 0.0 : value(rng);
    s[i] = {v, v};
  }
  return s;
}

TEST(SeriesProduct, OneTimesASeriesIsThatSeriesBitForBit) {
  std::mt19937_64 rng(7);
  const auto b = random_point_series(rng, 30);
  std::array<Enclosure, 1> one{Enclosure{1, 1}};
  // Widened inputs show that nothing is rounded again.
  std::array<Enclosure, 30> wide;
  for (std::size_t i = 0; i < 30; ++i) wide[i] = dsp::widen_outward(b[i].lo, b[i].hi);
  // The input has 30 entries and the product keeps 25, so the last five are dropped.
  const Series25 got = multiply_series_25(one, wide);
  for (std::size_t i = 0; i < 25; ++i) {
    // [1, 1] times an interval still goes through the product, which widens;
    // only an exact zero is skipped.
    if (dsp::is_zero_interval(wide[i])) {
      EXPECT_TRUE(same(got[i], {0, 0})) << i;
    } else {
      EXPECT_TRUE(same(got[i], dsp::multiply_intervals({1, 1}, wide[i]))) << i;
    }
  }
}

TEST(SeriesProduct, TruncatedProductsHoldTheExactCoefficients) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    // Lengths run from 1 to 25, so short operands are covered as well as ones longer than the 24
    // coefficients that two of the products keep.
    const std::size_t na = 1 + rng() % 25;
    const std::size_t nb = 1 + rng() % 25;
    const auto a = random_point_series(rng, na);
    const auto b = random_point_series(rng, nb);
    const std::span<const Enclosure> sa(a.data(), na);
    const std::span<const Enclosure> sb(b.data(), nb);
    const Series25 p25 = multiply_series_25(sa, sb);
    const Series24 p24 = multiply_series_24(sa, sb);
    const Series24 packed = multiply_series(1, sa, sb);
    for (std::size_t j = 0; j < 25; ++j) {
      Mp exact(0.0);
      // Coefficient j sums a[i] b[j - i] over the indices both operands have. With lengths 2 and
      // 3, coefficient 3 is just a[1] b[2]; past the last such pair the exact value is zero.
      for (std::size_t i = 0; i <= j && i < na; ++i) {
        if (j - i < nb) exact += Mp(a[i].lo) * Mp(b[j - i].lo);
      }
      ASSERT_TRUE(contains(p25[j], exact)) << "trial " << trial << " coefficient " << j;
      if (j < 24) {
        // The 24-term product must match the longer one bit for bit. The packed one is held only
        // to containment here; its bit equality is tested below on operands of length 24.
        ASSERT_TRUE(same(p24[j], p25[j])) << j;
        ASSERT_TRUE(contains(packed[j], exact)) << j;
      }
    }
  }
}

TEST(SeriesProduct, PackedAndScalarRoutesAgreeOnEveryLevelThisCpuHas) {
  if (!dsp::cpu_supports(dsp::KernelLevel::Avx2)) GTEST_SKIP() << "no AVX2: the packed route is the scalar one";
  std::mt19937_64 rng(3);
  const auto a = random_point_series(rng, 24);
  const auto b = random_point_series(rng, 24);
  // The first argument selects the route, 0 for scalar and 1 for packed. The arrays have 30
  // entries, so both operands are cut to the 24 that were filled.
  const Series24 scalar = multiply_series(0, std::span(a).first(24), std::span(b).first(24));
  const Series24 packed = multiply_series(1, std::span(a).first(24), std::span(b).first(24));
  for (std::size_t j = 0; j < 24; ++j) EXPECT_TRUE(same(scalar[j], packed[j])) << j;
}

TEST(SeriesProjection, BothRoutesHoldTheExactMoments) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Series24 series{};
  MomentRows rows{};
  for (std::size_t i = 0; i < 24; ++i) {
    // Entries 3, 8, 13, 18 and 23 are exact zeros, so both routes meet zeros at known places.
    const double v = i % 5 == 3 ? 0.0 : value(rng);
    series[i] = {v, v};
    for (std::size_t m = 0; m < 8; ++m) {
      const double r = value(rng);
      rows[m][i] = {r, r};
    }
  }
  for (std::uint8_t flag : {std::uint8_t{0}, std::uint8_t{1}}) {
    const MomentVector out = project_series_rows(flag, series, rows);
    for (std::size_t m = 0; m < 8; ++m) {
      Mp exact(0.0);
      // Moment m is the dot product of the 24 series coefficients with row m.
      for (std::size_t i = 0; i < 24; ++i) exact += Mp(series[i].lo) * Mp(rows[m][i].lo);
      EXPECT_TRUE(contains(out[m], exact)) << "flag " << int(flag) << " moment " << m;
    }
  }
}

TEST(SeriesComposition, ConstantOuterGivesOnlyItsConstant) {
  const std::array<Enclosure, 1> outer{Enclosure{0.25, 0.5}};
  const std::array<Enclosure, 3> inner{Enclosure{1, 2}, Enclosure{3, 4}, Enclosure{5, 6}};
  // The outer series has no power above zero, so the inner one cannot affect the result, however
  // wide its intervals are.
  const Series25 got = compose_series(outer, inner);
  // The constant is multiplied by the unit power, which rounds outward once.
  EXPECT_TRUE(same(got[0], dsp::multiply_intervals({0.25, 0.5}, {1, 1})));
  EXPECT_LE(got[0].lo, 0.25);
  EXPECT_GE(got[0].hi, 0.5);
  for (std::size_t j = 1; j < 25; ++j) EXPECT_TRUE(same(got[j], {0, 0})) << j;
}

TEST(SeriesComposition, HoldsTheExactPowerSum) {
  // (1 + 2x + 3x^2) composed with (0.5 + 0.25x): exact polynomial coefficients.
  const std::array<Enclosure, 3> outer{Enclosure{1, 1}, Enclosure{2, 2}, Enclosure{3, 3}};
  const std::array<Enclosure, 2> inner{Enclosure{0.1, 0.1}, Enclosure{0.3, 0.3}};
  const Series25 got = compose_series(outer, inner);
  // With u = 0.1 + 0.3x, 1 + 2u + 3u^2 has coefficients of about 1.23, 0.78 and 0.27. The
  // reference starts from the same doubles as the input, so the rounding of 0.1 and 0.3 to double
  // is common to both.
  const Mp c0 = Mp(1.0) + Mp(2.0) * Mp(0.1) + Mp(3.0) * Mp(0.1) * Mp(0.1);
  const Mp c1 = Mp(2.0) * Mp(0.3) + Mp(3.0) * Mp(2.0) * Mp(0.1) * Mp(0.3);
  const Mp c2 = Mp(3.0) * Mp(0.3) * Mp(0.3);
  EXPECT_TRUE(contains(got[0], c0));
  EXPECT_TRUE(contains(got[1], c1));
  EXPECT_TRUE(contains(got[2], c2));
  // The square of a linear series stops at x^2, so coefficient 3 must stay an exact zero.
  EXPECT_TRUE(same(got[3], {0, 0}));
}

struct PanelCase {
  std::string name;
  std::uint64_t n;
  double b;
  double c;
  bool present;
  double lo;
  double hi;
};

class PanelPosition : public testing::TestWithParam<PanelCase> {};

TEST_P(PanelPosition, CentresTheSubRange) {
  const PanelCase& c = GetParam();
  const auto got = panel_position(c.n, c.b, c.c);
  ASSERT_EQ(got.has_value(), c.present);
  // A refused range has no ends to compare, and reading the empty optional would be undefined.
  if (!c.present) return;
  // The interval must reach both exact ends, and the tolerance below keeps it from being
  // needlessly wide.
  EXPECT_LE(got->lo, c.lo);
  EXPECT_GE(got->hi, c.hi);
  EXPECT_NEAR(got->lo, c.lo, 1e-15);
  EXPECT_NEAR(got->hi, c.hi, 1e-15);
}

// Sub-interval 31 over [0, 1] runs from 31/32 - 0.5 = 0.46875 to 0.5. The first half of
// sub-interval 0 ends at 0.5/32 - 0.5 = -0.484375. In the refused cases the last two numbers are
// placeholders that the test does not read.
INSTANTIATE_TEST_SUITE_P(
    Panels, PanelPosition,
    testing::Values(PanelCase{"LastSubInterval", 31, 0, 1, true, 0.46875, 0.5},
                    PanelCase{"FirstHalfOfTheFirst", 0, 0, 0.5, true, -0.5, -0.484375},
                    PanelCase{"IndexPastTheEnd", 32, 0, 1, false, 0, 0},
                    PanelCase{"ReversedRange", 0, 0.5, 0.25, false, 0, 0},
                    PanelCase{"RangePastOne", 0, 0, 1.5, false, 0, 0},
                    PanelCase{"NegativeStart", 0, -0.1, 0.5, false, 0, 0},
                    PanelCase{"NanEnd", 3, 0, std::nan(""), false, 0, 0},
                    PanelCase{"InfiniteStart", 3, -kInf, 0.5, false, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(EvaluationErrorBound, BoundsTheRoundingOfAPlainEvaluation) {
  // The third interval [-2, 1] counts by its largest magnitude, 2. That gives T = 0.75 + 1.5 =
  // 2.25, while R is only about 4.2e-16.
  const ErrorBound b = evaluation_error_bound({1, 1}, {0.5, 0.5}, {-2, 1}, 1.0, 0.5, 0.25);
  ASSERT_TRUE(b.ok);
  // T = Y S + |Z| (h + s X) = 0.75 + 2 * 0.75 and R = u (|Z| + Y) S; the bound
  // lies just above their sum.
  const Mp t = Mp(0.5) * Mp(1.5) + Mp(2.0) * (Mp(0.5) + Mp(0.25));
  const Mp r = Mp(0x1p-53) * Mp(2.5) * Mp(1.5);
  // The comparison is made in MPFR because turning the sum into a double first could round it down
  // and hide a bound that is too low.
  EXPECT_LE(mpfr_cmp_d((t + r).get(), b.bound), 0);
  EXPECT_GE(b.bound, (t + r).to_double());
  EXPECT_NEAR(b.bound, (t + r).to_double(), 1e-14);
}

TEST(EvaluationErrorBound, ANanPointIsNotOk) {
  EXPECT_FALSE(evaluation_error_bound({1, 1}, {0, 0}, {1, 1}, std::nan(""), 0.5, 0.0).ok);
  // An unbounded interval is refused like a NaN, while all-zero input still gives a usable bound.
  EXPECT_FALSE(evaluation_error_bound({-kInf, kInf}, {0, 0}, {1, 1}, 1.0, 0.5, 1.0).ok);
  EXPECT_TRUE(evaluation_error_bound({0, 0}, {0, 0}, {0, 0}, 0.0, 0.0, 0.0).ok);
}

TEST(WeightedMoments, ZeroWeightLeavesTheAccumulatorAlone) {
  MomentVector acc;
  for (std::size_t k = 0; k < 8; ++k) acc[k] = {double(k), double(k) + 0.5};
  const MomentVector before = acc;
  MomentVector m;
  m.fill({1, 2});
  // A zero weight counts as success and adds nothing, not even the outward rounding of a sum, so
  // the bits must stay as they were.
  EXPECT_TRUE(accumulate_weighted_moments(acc, m, {0, 0}));
  for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(same(acc[k], before[k])) << k;
}

TEST(WeightedMoments, AnOverflowIsRefusedAndKeepsTheAccumulator) {
  MomentVector acc;
  acc.fill({1, 1});
  const MomentVector before = acc;
  MomentVector m;
  m.fill({0, 0});
  m[6] = {1e300, 1e300};
  // 1e300 times 1e10 exceeds the largest double, about 1.8e308. The call must report this and
  // leave [1, 1] in entry 6 instead of an infinite end.
  EXPECT_FALSE(accumulate_weighted_moments(acc, m, {1e10, 1e10}));
  for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(same(acc[k], before[k])) << k;
  m[6] = {0.5, 0.5};
  // The accumulator is still usable after the refusal: entry 6 becomes 1 + 2 * 0.5, so its
  // interval must cover 2.
  EXPECT_TRUE(accumulate_weighted_moments(acc, m, {2, 2}));
  EXPECT_LE(acc[6].lo, 2.0);
  EXPECT_GE(acc[6].hi, 2.0);
}

}  // namespace
}  // namespace velloran::synth
