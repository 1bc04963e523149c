/*
 * Checks the interval integrals of the eight degree-7 Bernstein basis functions over a panel [c,
 * d], then the helpers that find a series' degree, map it affinely and pack several of them.
 * Reference fractions come from an outside script, run once with the whole panel list on its
 * input, and are compared in high precision. Whole and empty panels are held to exact bit patterns
 * instead.
 */
#include "synth-core/synth/phase_reconstruction/panels/bernstein_integrals.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;

// Compares bit patterns rather than values, so an end of -0.0 does not pass for 0.0.
bool same(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

TEST(BernsteinIntegrals, DyadicPanelsHoldTheExactRationalIntegrals) {
  const std::vector<std::pair<double, double>> panels{
      {0.0, 0.5},   {0.5, 1.0},       {0.25, 0.375},  {0.0078125, 0.015625},
      {0.75, 0.8125}, {0.125, 0.875}, {0.0, 0.0625}, {0.9375, 1.0}};
  std::string input;
  // Hexadecimal floats print a double without rounding, so the script integrates over exactly the
  // same ends as the code under test.
  for (const auto& [c, d] : panels) input += fmt::format("{:a} {:a}\n", c, d);
  const test::ProgramRun run = test::run_program(
      test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + test::shell_quote(VELLORAN_BERNSTEIN_REFERENCE_SCRIPT),
      input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::istringstream lines(run.output);
  // The script's output is read in the order the panels were written, eight numerator and
  // denominator pairs to a panel. Both loops must walk the same list.
  for (const auto& [c, d] : panels) {
    const BernsteinIntegrals got = integrate_bernstein_basis(c, d);
    Mp sum(0.0);
    for (std::size_t k = 0; k < 8; ++k) {
      std::string num;
      std::string den;
      ASSERT_TRUE(lines >> num >> den);
      const Mp exact = Mp(num) / Mp(den);
      EXPECT_TRUE(contains(got[k], exact)) << "[" << c << ", " << d << "] entry " << k;
      EXPECT_GE(got[k].lo, 0.0);
      // Over the whole of [0, 1] a basis function integrates to 1/8, so no part of that range can
      // give more.
      EXPECT_LE(got[k].hi, 0.125);
      EXPECT_LT(got[k].hi - got[k].lo, 1e-14) << "entry " << k << " is needlessly wide";
      sum += Mp(0.5 * (got[k].lo + got[k].hi));
    }
    // The basis sums to one, so the entries sum to the width.
    EXPECT_LT(std::fabs(mpfr_get_d(Mp(sum - Mp(d - c)).get(), MPFR_RNDN)), 1e-14);
  }
}

TEST(BernsteinIntegrals, HalfPanelEndsHoldTheQuotedValues) {
  const BernsteinIntegrals got = integrate_bernstein_basis(0.0, 0.5);
  // Entry 0 integrates (1 - x)^7, giving (1 - 2^-8) / 8 = 0.12451171875. Entry 7 integrates x^7,
  // giving 2^-8 / 8 = 0.00048828125.
  EXPECT_TRUE(contains(got[0], Mp(0.12451171875)));
  EXPECT_TRUE(contains(got[7], Mp(0.00048828125)));
}

TEST(BernsteinIntegrals, WholeAndEmptyPanelsAreExact) {
  for (const Enclosure& e : integrate_bernstein_basis(0.0, 1.0)) EXPECT_TRUE(same(e, {0.125, 0.125}));
  for (const Enclosure& e : integrate_bernstein_basis(0.5, 0.5)) EXPECT_TRUE(same(e, {0, 0}));
}

struct DegreeCase {
  std::string name;
  std::size_t index;
  Enclosure value;
  std::uint64_t degree;
};

class SeriesDegree : public testing::TestWithParam<DegreeCase> {};

TEST_P(SeriesDegree, IsTheLastNonZeroCoefficient) {
  ChannelSeries s{};
  // Index 20 lies past the last coefficient and stands for leaving the series all zero.
  if (GetParam().index < 20) s[GetParam().index] = GetParam().value;
  EXPECT_EQ(channel_degree(s), GetParam().degree);
}

// One non-zero end is enough to make a coefficient count, and a NaN end counts as non-zero.
// Negative zero does not.
INSTANTIATE_TEST_SUITE_P(BernsteinIntegrals, SeriesDegree,
                         testing::Values(DegreeCase{"AllZero", 20, {}, 0},
                                         DegreeCase{"ConstantOnly", 0, {1, 1}, 0},
                                         DegreeCase{"OnlyFirst", 1, {0, 1}, 1},
                                         DegreeCase{"NaNEndInLast", 19, {std::nan(""), 0}, 19},
                                         DegreeCase{"NegativeZeroIsZero", 5, {-0.0, 0.0}, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(BernsteinIntegrals, AffineMapWithZeroScaleLeavesTheOffset) {
  ChannelSeries s{};
  for (std::size_t k = 0; k < 20; ++k) s[k] = {1.0 + k, 2.0 + k};
  const auto mapped = affine_map_series({0, 0}, {0.5, 0.75}, s);
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(same((*mapped)[0], {0.5, 0.75}));
  for (std::size_t k = 1; k < 20; ++k) EXPECT_TRUE(same((*mapped)[k], {0, 0}));
  // Entry 0 is 2 * [1, 2] + 1 = [3, 5]. Entry 19 is 2 * [20, 21], which starts at 40 because the
  // offset goes into entry 0 alone.
  const auto scaled = affine_map_series({2, 2}, {1, 1}, s);
  ASSERT_TRUE(scaled);
  EXPECT_TRUE(contains((*scaled)[0], Mp(3.0)));
  EXPECT_TRUE(contains((*scaled)[0], Mp(5.0)));
  EXPECT_TRUE(contains((*scaled)[19], Mp(40.0)));
  s[7].hi = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(affine_map_series({1, 1}, {0, 0}, s));
}

TEST(BernsteinIntegrals, PackingTakesOneToThreeFiniteSeries) {
  std::array<ChannelSeries, 4> list{};
  list[1][4] = {1, 1};
  EXPECT_FALSE(pack_series_factors(std::span<const ChannelSeries>(list).first(0)));
  EXPECT_FALSE(pack_series_factors(list));
  const auto set = pack_series_factors(std::span<const ChannelSeries>(list).first(2));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->count, 2u);
  EXPECT_EQ(set->degrees[0], 0u);
  EXPECT_EQ(set->degrees[1], 4u);
  // The unused third slot keeps degree 0.
  EXPECT_EQ(set->degrees[2], 0u);
  // One series is an accepted count, so the refusal here comes from the NaN.
  list[0][0] = {std::nan(""), 1};
  EXPECT_FALSE(pack_series_factors(std::span<const ChannelSeries>(list).first(1)));
}

}  // namespace
}  // namespace velloran::synth
