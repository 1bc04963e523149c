/*
 * Checks the interval operations beneath the series code: those that work on whole vectors of
 * enclosures, and those that give one term, bound or scan. Rounded results move outward so that
 * the exact value stays inside, while named shortcuts and clamps give exact ends. Where a NaN
 * makes a bound impossible to order, the result is the end that claims least: minus infinity for a
 * lower bound, infinity for an upper one, or the clamp's own limit. The running terms and the
 * count reader carry state between calls, so their calls must keep their order.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/mpfr_reference.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_vectors.hpp"
#include "synth-core/synth/phase_reconstruction/series_kernels.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;

// 2^-1074, the smallest positive double and so the size of one outward step from zero.
constexpr double kTiny = 4.9406564584124654e-324;
constexpr double kInf = std::numeric_limits<double>::infinity();

MomentVector filled(const Enclosure& e) {
  MomentVector v;
  v.fill(e);
  return v;
}

TEST(EnclosureVectors, LowerBoundsStayBelowTheShare) {
  // The bound must lie strictly below 1.0, yet within 1e-15 of it, so it is neither the rounded
  // share nor a uselessly low value.
  const BoundVector got = lower_bounds_of(filled({0.125, 0.125}), 1.0);
  EXPECT_LT(got[0], 1.0);
  EXPECT_GT(got[0], 1.0 - 1e-15);
  EXPECT_EQ(lower_bounds_of(filled({std::nan(""), 1.0}), 1.0)[3], -kInf);
}

TEST(EnclosureVectors, UpperScaledIsNeverExactlyZero) {
  EXPECT_EQ(upper_scaled(filled({0, 0}), 3.0)[0], kTiny);
  EXPECT_EQ(upper_scaled(filled({0, 0}), kInf)[0], kInf);  // 0 * inf is NaN: unordered
  EXPECT_EQ(upper_scaled(filled({1, 2}), kInf)[0], kInf);
  // The products are -1 and -2. The greater one is the upper bound, and moving it up one step
  // leads towards zero.
  EXPECT_EQ(upper_scaled(filled({1, 2}), -1.0)[0], std::nextafter(-1.0, 0.0));
}

TEST(EnclosureVectors, ClampedProductsKeepToTheEighth) {
  // Both ends of [0.2, 0.3] exceed 1/8, so both land on it. The cases below clamp a negative lower
  // end to 0 and leave 0.1, which is under the limit, one step up.
  const MomentVector a = clamp_products_to_eighth(filled({0.2, 0.3}), {1, 1});
  EXPECT_EQ(a[0], (Enclosure{0.125, 0.125}));
  const MomentVector b = clamp_products_to_eighth(filled({-1, 0.1}), {1, 1});
  EXPECT_EQ(b[0].lo, 0.0);
  EXPECT_EQ(b[0].hi, std::nextafter(0.1, 1.0));
  EXPECT_EQ(clamp_products_to_eighth(filled({1, 2}), {-1, 0})[0], dsp::kZeroInterval);
}

TEST(EnclosureVectors, ElementOperationsFollowTheirScalarRules) {
  MomentVector v = filled({1, 2});
  v[2] = {0, 0};
  const MomentVector plus = add_to_each(v, {0, 0});
  // Adding [0, 0] must return the vector unchanged, with no outward step on any element.
  EXPECT_EQ(plus, v);
  // multiply_each_by has no zero shortcut: [0, 0] times [1, 1] widens.
  const MomentVector times = multiply_each_by(v, {1, 1});
  EXPECT_EQ(times[2], (Enclosure{-kTiny, kTiny}));
  EXPECT_EQ(upper_products_of(v, std::nan(""))[0], kInf);
  const BoundVector mids = midpoints_of(v);
  const BoundVector radii = radii_of(v);
  EXPECT_EQ(mids[0], 1.5);
  // The exact half width of [1, 2] is 0.5; a radius may be rounded up from it but not down.
  EXPECT_GE(radii[0], 0.5);
  SeriesVector20 s;
  s.fill({2, 2});
  s[5] = {0, 0};
  const SeriesVector20 m = map_vector_20(s, {0.5, 0.5});
  // Unlike multiply_each_by, this map keeps a zero element exactly zero.
  EXPECT_EQ(m[5], dsp::kZeroInterval);
  EXPECT_LE(m[0].lo, 1.0);
  EXPECT_GE(m[0].hi, 1.0);
}

TEST(EnclosureVectors, CountsBecomeFractionsOf5040) {
  // The last count, 2^60 + 1, needs 61 bits, more than the 53 of a double. Each call to
  // map_count_to_fraction takes the next count, so the checks below follow the order of this list
  // and done() holds after the fourth.
  const std::vector<std::uint64_t> counts = {0, 5040, 2520, (1ull << 60) + 1};
  CountFractions fractions(counts);
  EXPECT_EQ(fractions.map_count_to_fraction(), dsp::kZeroInterval);
  const Enclosure one = fractions.map_count_to_fraction();
  EXPECT_LE(one.lo, 1.0);
  EXPECT_GE(one.hi, 1.0);
  const Enclosure half = fractions.map_count_to_fraction();
  EXPECT_LE(half.lo, 0.5);
  EXPECT_GE(half.hi, 0.5);
  // A count that does not fit a double still lies inside its enclosure.
  const Enclosure big = fractions.map_count_to_fraction();
  // 2^60 is an exact double, so the 1 is added in multiprecision, where it is not lost.
  Mp exact(static_cast<double>(1ull << 60));
  exact = (exact + Mp(1.0)) / Mp(5040.0);
  EXPECT_TRUE(contains(big, exact));
  EXPECT_TRUE(fractions.done());
}

TEST(SeriesKernels, IntegralTermsEncloseTheMonomialIntegrals) {
  Enclosure upper{1, 1};
  Enclosure lower{0, 0};
  for (std::size_t k = 0; k < 8; ++k) {
    // Between the limits 0 and 1 the integral of x^k is 1 / (k + 1), for example 1/3 at k = 2.
    const Enclosure term = integral_power_term(k, upper, lower, {0, 0}, {1, 1}, {1, 1});
    EXPECT_TRUE(contains(term, Mp(1.0) / Mp(static_cast<double>(k + 1)))) << k;
  }
}

TEST(SeriesKernels, PowerTermsAdvanceTheRunningPower) {
  AmplitudeCoefficients c;
  c.fill({1, 1});
  Enclosure power{1, 1};
  for (std::size_t k = 0; k < 9; ++k) {
    // The power is carried from call to call and not reset, so term k is right only after the
    // terms before it: 1, 1/2, 1/4, and 1/8 at k = 3.
    const Enclosure term = power_series_term(k, c, power, {0.5, 0.5});
    EXPECT_TRUE(contains(term, Mp(std::ldexp(1.0, -static_cast<int>(k))))) << k;
  }
}

TEST(SeriesKernels, ScalarBoundsAndClamps) {
  // The span [-2^-1074, 2^-1074] scaled by 1, its lower end moved down once
  // more: a lower bound of the exact 0 two subnormal steps below it.
  EXPECT_EQ(lower_bound_of_scaled_span(0.0, 0.0, 1.0), -2 * kTiny);
  EXPECT_EQ(lower_bound_of_scaled_span(std::nan(""), 1.0, 1.0), -kInf);
  EXPECT_LT(lower_bound_of_scaled_span(0.25, 0.125, 2.0), 2.0);
  EXPECT_GT(lower_bound_of_scaled_span(0.25, 0.125, 2.0), 2.0 - 1e-14);
  // The lower product 0.1 * 1 is rounded down and kept; the upper one, 0.2 * 2 = 0.4, is cut to
  // exactly 1/8.
  const Enclosure c = clamp_product_to_eighth({0.1, 0.2}, {1, 2});
  EXPECT_LE(c.lo, 0.1);
  EXPECT_GT(c.lo, 0.1 - 1e-16);
  EXPECT_EQ(c.hi, 0.125);
  EXPECT_EQ(clamp_product_to_eighth({0.1, 0.2}, {-1, 0}), dsp::kZeroInterval);
  // -5 + 1 = -4 lies below the unit range and is raised to -1. The NaN below takes the same limit.
  EXPECT_EQ(lower_sum_clamped_unit(-5.0, {1, 1}), -1.0);
  EXPECT_EQ(lower_sum_clamped_unit(std::nan(""), {1, 1}), -1.0);
  std::array<double, 8> a{};
  std::array<double, 8> b{};
  a[3] = std::nan("");
  EXPECT_EQ(panel_upper_sum(3, a, b), kInf);
  a[4] = 1.0;
  b[4] = 2.0;
  // Index 4 adds 1.0 + 2.0 and moves the exact 3.0 up one step, untouched by the NaN at index 3.
  EXPECT_EQ(panel_upper_sum(4, a, b), std::nextafter(3.0, 4.0));
}

TEST(SeriesKernels, ScansFindTheFirstOffender) {
  const std::vector<double> clean = {0.0, -0.0, 1.0};
  const std::vector<double> tiny = {1.0, -kTiny};
  // Absent lists are skipped, and -0.0 does not count as negative, whereas the smallest subnormal
  // below zero in the next case does.
  EXPECT_FALSE(any_negative_or_nonfinite(std::nullopt, std::nullopt, clean));
  EXPECT_TRUE(any_negative_or_nonfinite(std::span<const double>(tiny), std::nullopt, clean));
  const std::vector<double> nan = {std::nan("")};
  EXPECT_TRUE(any_negative_or_nonfinite(std::nullopt, std::span<const double>(clean), nan));

  std::vector<SeriesRow24> first(2);
  std::vector<SeriesRow24> second(1);
  EXPECT_FALSE(find_nonfinite_enclosure(first, second).has_value());
  second[0][3] = {1.0, kInf};
  // Both lists now hold an offender. The first list is searched to its end before the second, so
  // its [-inf, 0] must be the one returned, although it sits in a later row.
  first[1][20] = {-kInf, 0.0};
  const auto found = find_nonfinite_enclosure(first, second);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->lo, -kInf);
}

TEST(SeriesKernels, ProjectionRowAndBasisConvolutionAccumulateInOrder) {
  MomentRows matrix{};
  Series24 v{};
  for (std::size_t i = 0; i < 24; ++i) {
    v[i] = {1.0, 1.0};
    // Row 2 alone is filled, so reading another row would give 0 instead of 24 * 0.5 = 12.
    matrix[2][i] = {0.5, 0.5};
  }
  const Enclosure row = project_row(matrix, 2, v, {0, 0});
  EXPECT_TRUE(contains(row, Mp(12.0)));
  BasisRows basis{};
  basis[1][0] = {1, 1};
  basis[1][7] = {2, 2};
  std::array<Enclosure, 31> s{};
  // 31 entries are needed because the last output, k = 23, reaches s[23 + 7] = s[30]. With s[k] =
  // k the result is k + 2 (k + 7), for example 23 at k = 3.
  for (std::size_t k = 0; k < 31; ++k) s[k] = {double(k), double(k)};
  const Series24 conv = convolve_basis_row(basis, 1, {0, 0}, s);
  for (std::size_t k = 0; k < 24; ++k) {
    EXPECT_TRUE(contains(conv[k], Mp(double(k)) + Mp(2.0) * Mp(double(k + 7)))) << k;
  }
}

}  // namespace
}  // namespace velloran::synth
