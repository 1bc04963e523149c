/*
 * Checks the bounds needed to replace a harmonic series by a Taylor polynomial of degree 23:
 * rotations carrying an error radius, per-harmonic derivative scales, an upper bound on exp, and
 * two ways to bound what truncation leaves out. The derivative table holds a memory reservation
 * and is shared with the series evaluated from it. Both tail bounds work with circle radii and
 * accept optional caches, which have to give the same values as an uncached call. Exact values
 * that a bound must reach are compared in MPFR through mpfr_cmp_d, so they are not rounded to
 * double first.
 */
#include "dsp-core/periodic/taylor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp-core/periodic/derivative_table.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

constexpr double kEta = 4.9406564584124654e-324;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(RotationTest, ComposedErrorsSaturateAtFour) {
  // Radii of 3 and 3 would add up past 4; the result stops at 4, the same value that
  // center_rotation_interval returns for an infinite endpoint.
  const ApproxRotation r = compose_rotations_bounded({1.0, 0.0, 3.0}, {0.0, 1.0, 3.0});
  EXPECT_EQ(r.error, 4.0);
}

TEST(RotationTest, ExactRotationsComposeWithARoundingRadiusThatCoversTheProduct) {
  // Both inputs have radius zero, so the result's radius comes from rounding alone. The product is
  // close to cos = 0.168 - 0.768 = -0.6 and sin = 0.224 + 0.576 = 0.8.
  const ApproxRotation a{0.6, 0.8, 0.0};
  const ApproxRotation b{0.28, 0.96, 0.0};
  const ApproxRotation r = compose_rotations_bounded(a, b);
  EXPECT_GT(r.error, 0.0);
  EXPECT_LT(r.error, 1e-15);
  const Mp cos = Mp(0.6) * Mp(0.28) - Mp(0.8) * Mp(0.96);
  const Mp sin = Mp(0.8) * Mp(0.28) + Mp(0.6) * Mp(0.96);
  // The radius has to cover the sum of both component errors, not just the larger of the two.
  const Mp gap = Mp::abs(cos - Mp(r.cos)) + Mp::abs(sin - Mp(r.sin));
  EXPECT_LE(mpfr_cmp_d(gap.get(), r.error), 0);
}

TEST(RotationTest, WidenedRotationIsClampedToTheUnitRange) {
  const RotationInterval w = widen_rotation({0.9, 0.5, 0.5});
  // cos runs from 0.9 - 0.5 to 1.4, cut to 1; sin runs from 0 to 1. The lower ends step one double
  // outward after the subtraction, which turns the zero of sin into minus the smallest subnormal.
  EXPECT_EQ(w.cos, (F64Interval{next_down(0.4), 1.0}));
  EXPECT_EQ(w.sin, (F64Interval{-kEta, 1.0}));
  EXPECT_DEATH(widen_rotation({0.0, 1.0, -1.0}), "error radius");
  EXPECT_DEATH(widen_rotation({0.0, 1.0, kNan}), "error radius");
}

TEST(RotationTest, CentreOfAnIntervalRotationCoversBothIntervals) {
  const RotationInterval r{{0.5, 0.52}, {0.84, 0.87}};
  const ApproxRotation c = center_rotation_interval(r);
  EXPECT_EQ(c.cos, 0.51);
  EXPECT_EQ(c.sin, 0.855);
  EXPECT_GE(c.error, 0.01 + 0.015);
  EXPECT_LT(c.error, 0.0250001);
  EXPECT_EQ(center_rotation_interval({{-kInf, 1.0}, {0.0, 0.0}}).error, 4.0);
}

TEST(RotationTest, PointTimesIntervalRotationKeepsExactZeros) {
  const RotationInterval r{{0.5, 0.5}, {0.0, 0.0}};
  // cos = 0 * 0.5 - 1 * 0 must be exactly zero: products with an exact zero are not widened. sin =
  // 1 * 0.5 + 0 * 0 may be.
  const RotationInterval p = enclose_rotation_product(0.0, 1.0, r);
  EXPECT_EQ(p.cos, kZeroInterval);
  EXPECT_LE(p.sin.lo, 0.5);
  EXPECT_GE(p.sin.hi, 0.5);
}

class DerivativeTableTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so the usage counts start from zero.
  SynthesisBudgetHandle budget_ = create_synthesis_budget({1 << 20, 16});
};

TEST_F(DerivativeTableTest, MatchingReservationIsKeptByTheTable) {
  auto reservation = try_reserve_synthesis_memory(budget_, 768, 1);
  ASSERT_TRUE(reservation.has_value());
  auto table = build_reserved_derivative_table(2, 768, std::move(reservation).value());
  ASSERT_NE(table, nullptr);
  // The 768 bytes stay charged while the table lives, because the reservation was moved into it;
  // reset drops the last owner and returns both the bytes and the allocation.
  EXPECT_EQ(budget_->used().bytes, 768u);
  EXPECT_EQ(table->count, 2u);
  table.reset();
  EXPECT_EQ(budget_->used().bytes, 0u);
  EXPECT_EQ(budget_->used().allocations, 0u);
}

TEST_F(DerivativeTableTest, MismatchedReservationIsReleasedAndGivesNone) {
  auto reservation = try_reserve_synthesis_memory(budget_, 768, 1);
  ASSERT_TRUE(reservation.has_value());
  // The size asked for, 384, differs from the 768 reserved. The moved-in reservation is released
  // on this path too, so the budget returns to zero.
  EXPECT_EQ(build_reserved_derivative_table(2, 384, std::move(reservation).value()), nullptr);
  EXPECT_EQ(budget_->used().bytes, 0u);
  EXPECT_EQ(budget_->used().allocations, 0u);
  auto zero = try_reserve_synthesis_memory(budget_, 0, 1);
  ASSERT_TRUE(zero.has_value());
  // The sizes agree at zero, but a count of zero is refused, and the allocation slot it had
  // claimed is given back.
  EXPECT_EQ(build_reserved_derivative_table(0, 0, std::move(zero).value()), nullptr);
  EXPECT_EQ(budget_->used().allocations, 0u);
}

TEST_F(DerivativeTableTest, ReservationWithoutBudgetMatchesAnySize) {
  EXPECT_NE(build_reserved_derivative_table(3, 12345, Reservation{}), nullptr);
}

TEST(DerivativeEntriesTest, EnclosePerHarmonicScales) {
  const auto entries = build_taylor_derivative_table(5, two_pi_enclosure());
  ASSERT_EQ(entries.size(), 5u);
  for (int k = 1; k <= 5; ++k) {
    const Mp omega = Mp(2.0) * Mp::pi() * Mp(static_cast<double>(k));
    EXPECT_TRUE(contains(entries[k - 1][0], omega)) << k;
    // Multiplying omega^(j-1) / (j-1)! by omega^2 / (j (j+1)) gives omega^(j+1) / (j+1)!, so one
    // factor moves two orders up, and j = 23 reaches order 24.
    for (int j = 1; j <= 23; ++j) {
      EXPECT_TRUE(contains(entries[k - 1][j], omega * omega / Mp(static_cast<double>(j * (j + 1))))) << k << ":" << j;
    }
  }
}

TEST(TaylorDerivativesTest, BoundsContainTheExactSeriesScales) {
  const auto table = build_reserved_derivative_table(3, 0, Reservation{});
  ASSERT_NE(table, nullptr);
  const std::vector<HarmonicPair> pairs{{0.5, -0.25}, {0.0, 0.0}, {-0.125, 0.0625}};
  const auto series = evaluate_taylor_derivatives(pairs, table, 3);
  ASSERT_TRUE(series.has_value());
  EXPECT_FALSE(series->silent);
  EXPECT_EQ(series->table, table);
  // The exact scale of order v is the sum over k of 2 (|a_k| + |b_k|) (2 pi k)^v / v!. The three
  // amplitudes are 1.5, 0 and 0.375, so order 0 gives 1.875.
  for (int v = 0; v <= 24; ++v) {
    Mp exact(0.0);
    Mp factorial(1.0);
    for (int i = 1; i <= v; ++i) factorial = factorial * Mp(static_cast<double>(i));
    for (int k = 1; k <= 3; ++k) {
      Mp power(1.0);
      for (int i = 0; i < v; ++i) power = power * Mp(2.0) * Mp::pi() * Mp(static_cast<double>(k));
      const HarmonicPair& p = pairs[k - 1];
      exact += Mp(2.0 * (std::fabs(p.a) + std::fabs(p.b))) * power / factorial;
    }
    EXPECT_LE(mpfr_cmp_d(exact.get(), series->bounds[v]), 0) << v;
    EXPECT_LT(series->bounds[v], exact.to_double() * (1 + 1e-12)) << v;
  }
}

TEST(TaylorDerivativesTest, SilentCountMismatchAndNonFiniteCoefficients) {
  const auto table = build_reserved_derivative_table(2, 0, Reservation{});
  const std::vector<HarmonicPair> zeros(2);
  const auto silent = evaluate_taylor_derivatives(zeros, table, 2);
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(silent->silent);
  for (double b : silent->bounds) EXPECT_EQ(b, 0.0);
  EXPECT_FALSE(evaluate_taylor_derivatives(zeros, table, 3).has_value());
  EXPECT_FALSE(evaluate_taylor_derivatives({}, table, 0).has_value());
  // Zero pairs would count as silent, yet three of them against a table for two harmonics are
  // refused, so the count is checked even in that case.
  const std::vector<HarmonicPair> three(3);
  EXPECT_FALSE(evaluate_taylor_derivatives(three, table, 3).has_value());
  const std::vector<HarmonicPair> infinite{{kInf, 0.0}, {0.0, 0.0}};
  EXPECT_FALSE(evaluate_taylor_derivatives(infinite, table, 2).has_value());
}

TEST(PowerCacheTest, SlotsFillOnceAndClearTogether) {
  TailPowerCache cache;
  const F64Interval r{0.5, 0.5};
  const F64Interval p = init_power24_slot(cache.slots[3], r);
  EXPECT_EQ(p, enclose_power24(r));
  // 0.5^24 is 2^-24. Filling the same slot again stops the process, so a caller has to test the
  // slot first.
  EXPECT_TRUE(contains(p, Mp(std::ldexp(1.0, -24))));
  EXPECT_DEATH(init_power24_slot(cache.slots[3], r), "reentrant init");
  cache.keyed = true;
  cache.key = 3.0;
  // Key and slots must go together; a power left behind under a new key would belong to another
  // radius.
  clear_series_slots(cache);
  EXPECT_FALSE(cache.keyed);
  for (const auto& slot : cache.slots) EXPECT_FALSE(slot.has_value());
}

TEST(ExpUpperBoundTest, RangeAndSpecialValues) {
  EXPECT_FALSE(exp_upper_bound(1025.0).has_value());
  EXPECT_FALSE(exp_upper_bound(-0.5).has_value());
  EXPECT_FALSE(exp_upper_bound(kNan).has_value());
  EXPECT_FALSE(exp_upper_bound(kInf).has_value());
  // The largest double is about e^709.78, so no finite bound exists at 709.8.
  EXPECT_FALSE(exp_upper_bound(709.8).has_value());
  EXPECT_EQ(exp_upper_bound(0.0), 1.0);
  const auto e = exp_upper_bound(1.0);
  ASSERT_TRUE(e.has_value());
  EXPECT_GT(*e, 2.718281828459045);
  // Five squarings of a rounded-up sum: some tens of ulps above e.
  EXPECT_LT(*e, 2.718281828459045 * (1 + 1e-13));
}

TEST(ExpUpperBoundTest, NeverBelowMpfrExponential) {
  // The arguments run from 1e-300, where exp differs from 1 by far less than double spacing, to
  // 709, shortly before overflow.
  for (double x : {1e-300, 1e-9, 0.0625, 0.07, 0.5, 2.0, 10.0, 100.0, 500.25, 709.0}) {
    const auto e = exp_upper_bound(x);
    ASSERT_TRUE(e.has_value()) << x;
    const Mp exact = Mp::exp(Mp(x));
    EXPECT_LE(mpfr_cmp_d(exact.get(), *e), 0) << x;
    // Each halving doubles the relative excess when squared back.
    EXPECT_LT(*e, exact.to_double() * (1 + 1e-10)) << x;
  }
}

// ---- series tail -------------------------------------------------------

Coefficients20 monomial20(std::size_t degree, double value = 1.0) {
  // Degrees 0 to 19 are valid for this helper and 0 to 7 for monomial8; the other coefficients
  // stay zero.
  Coefficients20 c{};
  c[degree] = {value, value};
  return c;
}

Coefficients8 monomial8(std::size_t degree, double value = 1.0) {
  Coefficients8 c{};
  c[degree] = {value, value};
  return c;
}

TEST(SeriesTailTest, PolynomialCompositesOfDegreeTwentyThreeNeedNoEvaluation) {
  const std::vector<Coefficients20> r{monomial20(3)};
  // Q(P(z)) R(z) has degree 2 * 10 + 3 = 23, below the cut at 24, so the tail is zero with no
  // search. One more degree in R, 24 in total, forces the search.
  const SeriesTailBound b = bound_series_tail(monomial8(2), monomial20(10), r, nullptr, 0.5);
  EXPECT_EQ(b.found, 1u);
  EXPECT_EQ(b.bound, 0.0);
  EXPECT_EQ(b.evaluations, 0u);
  const std::vector<Coefficients20> r4{monomial20(4)};
  const SeriesTailBound searched = bound_series_tail(monomial8(2), monomial20(10), r4, nullptr, 0.5);
  EXPECT_EQ(searched.found, 1u);
  EXPECT_GT(searched.evaluations, 0u);
  EXPECT_GT(searched.bound, 0.0);
}

TEST(SeriesTailTest, RefusedInputs) {
  const std::vector<Coefficients20> one{monomial20(3)};
  Coefficients20 p_constant = monomial20(5);
  p_constant[0] = {1.0, 1.0};
  // The composites in the cases before the loop stay below degree 24 (2 * 5 + 3 = 13 here), so
  // found = 0 shows that validation comes before the low-degree shortcut.
  EXPECT_EQ(bound_series_tail(monomial8(2), p_constant, one, nullptr, 0.5).found, 0u);
  EXPECT_EQ(bound_series_tail(monomial8(2), monomial20(5), {}, nullptr, 0.5).found, 0u);
  const std::vector<Coefficients20> four(4, monomial20(3));
  EXPECT_EQ(bound_series_tail(monomial8(2), monomial20(5), four, nullptr, 0.5).found, 0u);
  Coefficients8 q_nan = monomial8(2);
  q_nan[1].lo = kNan;
  EXPECT_EQ(bound_series_tail(q_nan, monomial20(5), one, nullptr, 0.5).found, 0u);
  // Here the degree is 7 * 5 + 3 = 38, so x matters: it must be positive, finite and below 2^30.
  for (double x : {0.0, -1.0, kInf, kNan, std::ldexp(1.0, 30)}) {
    EXPECT_EQ(bound_series_tail(monomial8(7), monomial20(5), one, nullptr, x).found, 0u) << x;
  }
}

TEST(SeriesTailTest, StartRadiusIsTheNextPowerOfTwo) {
  EXPECT_EQ(series_tail_start_radius(0.5), 1.0);
  // The radius must be strictly greater than x, so a power of two moves on to the next one; with x
  // equal to the radius the geometric sum of Cauchy's estimates would diverge.
  EXPECT_EQ(series_tail_start_radius(1.0), 2.0);
  EXPECT_EQ(series_tail_start_radius(3.0), 4.0);
  EXPECT_FALSE(series_tail_start_radius(std::ldexp(1.0, 30)).has_value());
}

TEST(SeriesTailTest, ZeroFactorGivesZeroEvenAtHighDegree) {
  const std::vector<Coefficients20> r{monomial20(19), Coefficients20{}};
  const SeriesTailBound b = bound_series_tail(monomial8(7), monomial20(19), r, nullptr, 0.5);
  EXPECT_EQ(b.found, 1u);
  EXPECT_EQ(b.bound, 0.0);
  EXPECT_EQ(b.evaluations, 0u);
}

TEST(SeriesTailTest, SearchStoppingAtTheFirstRadiusEvaluatesThreeCandidates) {
  // log-derivative 7 + 19 = 26 > 24 already at twice the start radius.
  const std::vector<Coefficients20> r{monomial20(19)};
  // The composite is z^26, so f(rho) / rho^24 grows as rho^2 and a larger radius cannot help.
  const SeriesTailBound b = bound_series_tail(monomial8(7), monomial20(1), r, nullptr, 0.5);
  EXPECT_EQ(b.evaluations, 3u);
  EXPECT_EQ(b.found, 1u);
}

// f = Q(P(z)) R(z) is a polynomial: its exact tail beyond degree 23 is finite.
TEST(SeriesTailTest, BoundIsAtLeastTheExactTail) {
  // The composite has degree 7 * 4 + 5 = 33, so the terms 24 to 33 form a tail that is not empty.
  Coefficients8 q{};
  q[1] = {0.5, 0.5};
  q[3] = {-0.25, -0.25};
  q[7] = {0.125, 0.125};
  Coefficients20 p{};
  p[1] = {1.0, 1.0};
  p[2] = {-0.5, -0.5};
  p[4] = {0.25, 0.25};
  std::vector<Coefficients20> r{Coefficients20{}};
  r[0][0] = {1.0, 1.0};
  r[0][5] = {0.75, 0.75};
  auto multiply = [](const std::vector<Mp>& a, const std::vector<Mp>& b) {
    std::vector<Mp> out(a.size() + b.size() - 1, Mp(0.0));
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
    }
    return out;
  };
  std::vector<Mp> pp(5, Mp(0.0));
  for (int i = 0; i < 5; ++i) pp[i] = Mp(p[i].lo);
  std::vector<Mp> f{Mp(q[7].lo)};  // Horner on polynomials
  for (int k = 6; k >= 0; --k) {
    f = multiply(f, pp);
    f[0] += Mp(q[k].lo);
  }
  std::vector<Mp> rr(6, Mp(0.0));
  for (int i = 0; i < 6; ++i) rr[i] = Mp(r[0][i].lo);
  f = multiply(f, rr);
  for (double x : {0.1, 0.5, 0.9, 3.0}) {
    TailPowerCache cache;
    const SeriesTailBound b = bound_series_tail(q, p, r, &cache, x);
    ASSERT_EQ(b.found, 1u) << x;
    Mp tail(0.0);
    Mp power(1.0);
    for (std::size_t n = 0; n < f.size(); ++n) {
      // Takes |f_n| x^n, the worst case over |z| <= x, so cancellation between terms cannot hide a
      // bound that is too small.
      if (n >= 24) tail += Mp::abs(f[n]) * power;
      power = power * Mp(x);
    }
    EXPECT_LE(mpfr_cmp_d(tail.get(), b.bound), 0) << x;
    // The cache gives the same answer as direct powers.
    const SeriesTailBound direct = bound_series_tail(q, p, r, nullptr, x);
    EXPECT_EQ(direct.bound, b.bound) << x;
    EXPECT_TRUE(cache.keyed);
  }
}

TEST(SeriesTailTest, CacheKeptForItsFirstRadiusAndBypassedForOthers) {
  const std::vector<Coefficients20> r{monomial20(19)};
  TailPowerCache cache;
  const SeriesTailBound first = bound_series_tail(monomial8(7), monomial20(1), r, &cache, 0.5);
  ASSERT_TRUE(cache.keyed);
  EXPECT_EQ(cache.key, 0.5);
  const auto filled = std::count_if(cache.slots.begin(), cache.slots.end(), [](const auto& s) { return s.has_value(); });
  EXPECT_EQ(filled, 3);
  // With x = 0.25 the key stays 0.5 and the result equals an uncached call: the powers depend on
  // x, so filled slots cannot serve another value.
  const SeriesTailBound other = bound_series_tail(monomial8(7), monomial20(1), r, &cache, 0.25);
  EXPECT_EQ(cache.key, 0.5);
  EXPECT_EQ(other.bound, bound_series_tail(monomial8(7), monomial20(1), r, nullptr, 0.25).bound);
  const SeriesTailBound again = bound_series_tail(monomial8(7), monomial20(1), r, &cache, 0.5);
  EXPECT_EQ(again.bound, first.bound);
}

// ---- Cauchy remainder ----------------------------------------------------

CauchyBound cauchy(std::span<const F64Interval> phase, const std::vector<std::vector<F64Interval>>& components,
                   std::uint64_t b, double s, double h, CauchyBoundContext context = {}) {
  // The spans view the caller's vectors, so components must outlive the call; a braced temporary
  // in a test lives to the end of its full expression.
  std::vector<std::span<const F64Interval>> spans(components.begin(), components.end());
  return bound_cauchy_remainder(phase, spans, b, context, s, h);
}

std::vector<F64Interval> poly(std::initializer_list<double> c) {
  std::vector<F64Interval> out;
  for (double v : c) out.push_back({v, v});
  return out;
}

TEST(CauchyTest, TrivialCertificates) {
  const auto phase = poly({0.0, 0.5});
  const std::vector<std::vector<F64Interval>> component{poly({1.0, 0.5})};
  // A zero scale or a zero width leaves no remainder, and negative zero counts as zero.
  for (auto [s, h] : {std::pair{0.0, 0.5}, std::pair{1.0, 0.0}, std::pair{-0.0, 0.5}}) {
    const CauchyBound b = cauchy(phase, component, 3, s, h);
    EXPECT_TRUE(b.certified);
    EXPECT_EQ(b.bound, 0.0);
  }
  const std::vector<std::vector<F64Interval>> zero{poly({1.0}), poly({0.0, 0.0})};
  const CauchyBound z = cauchy(phase, zero, 3, 1.0, 0.5);
  EXPECT_TRUE(z.certified);
  EXPECT_EQ(z.bound, 0.0);
}

TEST(CauchyTest, ConstantPhaseBelowTheOrderIsAPolynomial) {
  const auto phase = poly({0.3});
  std::vector<F64Interval> c19(20, {0.0, 0.0});
  c19[19] = {1.0, 1.0};
  std::vector<F64Interval> c4(5, {0.0, 0.0});
  c4[4] = {1.0, 1.0};
  std::vector<F64Interval> c5(6, {0.0, 0.0});
  c5[5] = {1.0, 1.0};
  // A constant phase makes the exponential constant, so the product has degree 19 + 4 = 23, under
  // the order 24. With c5 it reaches 24 and a remainder appears.
  const CauchyBound below = cauchy(phase, {c19, c4}, 7, 1.0, 0.5);
  EXPECT_TRUE(below.certified);
  EXPECT_EQ(below.bound, 0.0);
  const CauchyBound at = cauchy(phase, {c19, c5}, 7, 1.0, 0.5);
  EXPECT_TRUE(at.certified);
  EXPECT_GT(at.bound, 0.0);
}

TEST(CauchyTest, StartRadiusAndItsLimit) {
  EXPECT_EQ(cauchy_start_radius(0.75), 1.0);
  EXPECT_EQ(cauchy_start_radius(1.5), 2.0);
  EXPECT_EQ(cauchy_start_radius(0.0), 1.0);
  EXPECT_FALSE(cauchy_start_radius(std::ldexp(1.0, 30)).has_value());
  const auto phase = poly({0.0, 0.1});
  EXPECT_FALSE(cauchy(phase, {poly({1.0, 1.0})}, 1, 1.0, std::ldexp(1.0, 30)).certified);
}

TEST(CauchyTest, RefusalsOfCountsLengthsAndValues) {
  const auto phase = poly({0.0, 0.1});
  const auto one = poly({1.0, 1.0});
  const std::uint64_t limit = std::uint64_t{1} << 53;
  // s = 0 would certify trivially, so the refusals below that also pass 0 show that counts,
  // lengths and values are checked first. 2^53 is the last count up to which every integer
  // converts to double exactly.
  EXPECT_TRUE(cauchy(phase, {one}, limit, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {one}, limit + 1, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {std::vector<F64Interval>(21, {1.0, 1.0})}, 1, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {one, one, one, one}, 1, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {}, 1, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy({}, {one}, 1, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {poly({kInf})}, 1, 0.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {one}, 1, -1.0, 0.5).certified);
  EXPECT_FALSE(cauchy(phase, {one}, 1, 1.0, kNan).certified);
  CauchyBoundContext bad_order;
  bad_order.order = 65;
  EXPECT_FALSE(cauchy(phase, {one}, 1, 0.0, 0.5, bad_order).certified);
}

// f = s exp(i 2 pi a z): |c_n| = s (2 pi a)^n / n!, so the exact truncation
// tail on |z| <= H is the sum of s (2 pi a H)^n / n! from the order on.
TEST(CauchyTest, BoundCoversTheExactExponentialTail) {
  const double a = 0.2;
  const auto phase = poly({0.0, a});
  for (double h : {0.25, 0.75, 2.5}) {
    const CauchyBound b = cauchy(phase, {poly({1.0})}, 1, 1.5, h);
    ASSERT_TRUE(b.certified) << h;
    Mp tail(0.0);
    Mp term(1.5);
    const Mp rate = Mp(2.0) * Mp::pi() * Mp(a) * Mp(h);
    // At the top of a pass term equals s * rate^n / n!; for h = 0.75 the rate is about 0.942.
    for (int n = 0; n < 200; ++n) {
      if (n >= 24) tail += term;
      term = term * rate / Mp(static_cast<double>(n + 1));
    }
    EXPECT_LE(mpfr_cmp_d(tail.get(), b.bound), 0) << h;
  }
}

TEST(CauchyTest, CachedVerdictIsKeyedByTheCount) {
  const auto phase = poly({0.0, 0.2, -0.05});
  const std::vector<std::vector<F64Interval>> component{poly({1.0, 0.5})};
  PhasePlanCache cache = new_phase_plan_cache(phase);
  CauchyBoundContext five{&cache, 5, 24, nullptr};
  CauchyBoundContext seven{&cache, 7, 24, nullptr};
  const CauchyBound a = cauchy(phase, component, 5, 1.0, 0.75, five);
  // Same cache, other count: a verdict stored for 5 must not be handed out for 7. The inequality
  // at the end shows that the two bounds differ, so a mix-up would be noticed.
  const CauchyBound b = cauchy(phase, component, 7, 1.0, 0.75, seven);
  EXPECT_EQ(a.bound, cauchy(phase, component, 5, 1.0, 0.75).bound);
  EXPECT_EQ(b.bound, cauchy(phase, component, 7, 1.0, 0.75).bound);
  EXPECT_NE(a.bound, b.bound);
}

TEST(CauchyTest, CachedCallsRepeatTheFirstResult) {
  const auto phase = poly({0.0, 0.2, -0.05});
  const std::vector<std::vector<F64Interval>> component{poly({1.0, 0.5, 0.25})};
  PhasePlanCache cache = new_phase_plan_cache(phase);
  RatioPowerTable powers;
  CauchyBoundContext context{&cache, 5, 24, &powers};
  const CauchyBound first = cauchy(phase, component, 5, 2.0, 0.75, context);
  ASSERT_TRUE(first.certified);
  // Confirms that the first call filled the caches; otherwise the equality below could hold merely
  // because the second call computed everything again.
  EXPECT_TRUE(cache.magnitudes.has_value());
  EXPECT_NE(cache.derivative_mask, 0u);
  EXPECT_NE(cache.radii[0].state, 3);
  EXPECT_TRUE(powers.keyed);
  const CauchyBound second = cauchy(phase, component, 5, 2.0, 0.75, context);
  EXPECT_EQ(second.certified, first.certified);
  EXPECT_EQ(second.bound, first.bound);
  const CauchyBound uncached = cauchy(phase, component, 5, 2.0, 0.75);
  EXPECT_EQ(uncached.bound, first.bound);
}

}  // namespace
}  // namespace velloran::dsp
