/*
 * Checks the 16-point and 8-point Gauss-Legendre tables on [0, 1], the mapping of the 16-point
 * rule to a subrange, and the enclosures of the eight degree-7 Bernstein basis functions.
 * Reference nodes and weights come from a Python script run as a child process, and are kept as
 * text until MPFR reads them. Bad ranges must give an empty optional.
 */
#include "dsp-core/gauss16/gauss16.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// mpmath's nodes and weights on [0, 1] as 50-digit texts.
std::vector<std::pair<std::string, std::string>> mpmath_rule(int n) {
  // The interpreter and script paths are quoted for the shell; the one argument is the number of
  // points.
  const velloran::test::ProgramRun run =
      velloran::test::run_program(velloran::test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " +
                                  velloran::test::shell_quote(VELLORAN_GAUSS_LEGENDRE_SCRIPT) + " " + std::to_string(n));
  std::vector<std::pair<std::string, std::string>> rule;
  // An empty rule makes the callers' size check fail, so a missing interpreter shows up as a
  // failed test and not as a silent pass.
  if (!run.started) return rule;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string node;
    std::string weight;
    in >> node >> weight;
    rule.emplace_back(node, weight);
  }
  return rule;
}

// N fixes both the span lengths and the size of the rule requested from the script.
template <std::size_t N>
void expect_rule_contains_mpmath(std::span<const F64Interval, N> nodes, std::span<const F64Interval, N> weights) {
  const auto reference = mpmath_rule(static_cast<int>(N));
  // Has to stop here on a mismatch, because the loop indexes reference up to N.
  ASSERT_EQ(reference.size(), N) << "mpmath reference did not run";
  for (std::size_t i = 0; i < N; ++i) {
    EXPECT_TRUE(contains(nodes[i], Mp(reference[i].first))) << "node " << i;
    EXPECT_TRUE(contains(weights[i], Mp(reference[i].second))) << "weight " << i;
    // One ulp is the narrowest interval that can enclose a number lying between two doubles.
    EXPECT_LE(testing::ulps_wide(nodes[i]), 1);
    EXPECT_LE(testing::ulps_wide(weights[i]), 1);
  }
}

TEST(GaussTableTest, SixteenPointRuleContainsMpmathValues) {
  expect_rule_contains_mpmath<16>(gauss16_nodes(), gauss16_weights());
}

TEST(GaussTableTest, EightPointRuleContainsMpmathValues) {
  expect_rule_contains_mpmath<8>(gauss8_nodes(), gauss8_weights());
}

// Arguments that must be refused: the index i and the range from a to b.
struct BadRange {
  const char* name;
  std::size_t i;
  double a;
  double b;
};

class GaussNodeRefusalTest : public ::testing::TestWithParam<BadRange> {};

TEST_P(GaussNodeRefusalTest, GivesNone) {
  const BadRange& c = GetParam();
  EXPECT_FALSE(get_gauss16_node_weight(c.i, c.a, c.b).has_value());
}

// 16 is the first index past the rule. A range of zero width is refused, as are reversed ranges,
// ends outside [0, 1], NaN and infinity.
INSTANTIATE_TEST_SUITE_P(Refusals, GaussNodeRefusalTest,
                         ::testing::Values(BadRange{"IndexSixteen", 16, 0.0, 1.0}, BadRange{"EmptyRange", 3, 0.5, 0.5},
                                           BadRange{"Reversed", 3, 0.6, 0.5}, BadRange{"BelowZero", 0, -0.1, 0.5},
                                           BadRange{"AboveOne", 0, 0.5, 1.1}, BadRange{"NaNStart", 0, kNan, 0.5},
                                           BadRange{"NaNEnd", 0, 0.0, kNan}, BadRange{"InfiniteEnd", 0, 0.0, kInf}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GaussNodeTest, UnitRangeNodesContainTheExactNodesInAFewUlps) {
  const auto reference = mpmath_rule(16);
  ASSERT_EQ(reference.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const auto nw = get_gauss16_node_weight(i, 0.0, 1.0);
    ASSERT_TRUE(nw.has_value());
    EXPECT_TRUE(contains(nw->first, Mp(reference[i].first))) << i;
    EXPECT_TRUE(contains(nw->second, Mp(reference[i].second))) << i;
    // The limit is looser than the one ulp of the table, since mapping to the range adds outward
    // roundings even for [0, 1].
    EXPECT_LE(testing::ulps_wide(nw->first), 6) << i;
  }
}

TEST(GaussNodeTest, MappedNodesStayInTheRangeAndWeightsScale) {
  const auto reference = mpmath_rule(16);
  ASSERT_EQ(reference.size(), 16u);
  // The range has width 1/4, so a node x maps to 0.25 + x / 4 and its weight is divided by 4. The
  // enclosure must not stick out of the range at either end.
  const auto nw = get_gauss16_node_weight(0, 0.25, 0.5);
  ASSERT_TRUE(nw.has_value());
  EXPECT_GE(nw->first.lo, 0.25);
  EXPECT_LE(nw->first.hi, 0.5);
  EXPECT_TRUE(contains(nw->second, Mp(reference[0].second) / Mp(4.0)));
  EXPECT_TRUE(contains(nw->first, Mp(0.25) + Mp(reference[0].first) / Mp(4.0)));
}

// The weights on [0, 1] add up to 1, so the scaled ones must add up to b - a. The narrow ranges
// near 1 and at 0.3 test this where the width is small beside the ends.
TEST(GaussNodeTest, WeightsTogetherContainTheWidth) {
  for (auto [a, b] : {std::pair{0.0, 1.0}, std::pair{0.1, 0.7}, std::pair{0.999, 1.0}, std::pair{0.3, 0.30001}}) {
    F64Interval sum{0.0, 0.0};
    for (std::size_t i = 0; i < 16; ++i) {
      const auto nw = get_gauss16_node_weight(i, a, b);
      ASSERT_TRUE(nw.has_value());
      sum = add_intervals(sum, nw->second);
    }
    // The width is taken from the doubles a and b themselves, without rounding the difference to a
    // double first.
    EXPECT_TRUE(contains(sum, Mp(b) - Mp(a))) << a << " " << b;
  }
}

// Each basis function stays within [0, 1], so this answer is valid though not tight: the one for k
// = 3 peaks near 0.29.
TEST(BernsteinWeightsTest, WholeUnitRangeGivesTheUnitIntervalEightTimes) {
  const auto w = enclose_unit_subinterval_weights(0.0, 1.0);
  ASSERT_TRUE(w.has_value());
  for (const F64Interval& v : *w) EXPECT_EQ(v, (F64Interval{0.0, 1.0}));
}

TEST(BernsteinWeightsTest, PointRangeIsANarrowEnclosureOfTheBasis) {
  const double x = 0.3;
  const auto w = enclose_unit_subinterval_weights(x, x);
  ASSERT_TRUE(w.has_value());
  const double binomial[8] = {1, 7, 21, 35, 35, 21, 7, 1};
  for (int k = 0; k < 8; ++k) {
    // Builds C(7, k) * x^k * (1 - x)^(7 - k) from the double nearest 0.3, the same value the
    // function received.
    Mp value(binomial[k]);
    for (int i = 0; i < k; ++i) value = value * Mp(x);
    for (int i = 0; i < 7 - k; ++i) value = value * (Mp(1.0) - Mp(x));
    EXPECT_TRUE(contains((*w)[k], value)) << k;
    EXPECT_LE((*w)[k].hi - (*w)[k].lo, 1e-14) << k;
  }
}

// Swapped ends still give weights within [0, 1], unlike in the node function above, which refuses
// them. Ends outside [0, 1], NaN and infinity are refused here too.
TEST(BernsteinWeightsTest, ReversedRangeIsNotRefusedAndBadEndsAre) {
  const auto w = enclose_unit_subinterval_weights(0.75, 0.25);
  ASSERT_TRUE(w.has_value());
  for (const F64Interval& v : *w) {
    EXPECT_GE(v.lo, 0.0);
    EXPECT_LE(v.hi, 1.0);
  }
  EXPECT_FALSE(enclose_unit_subinterval_weights(-0.1, 0.5).has_value());
  EXPECT_FALSE(enclose_unit_subinterval_weights(0.1, 1.5).has_value());
  EXPECT_FALSE(enclose_unit_subinterval_weights(kNan, 0.5).has_value());
  EXPECT_FALSE(enclose_unit_subinterval_weights(0.0, kInf).has_value());
}

}  // namespace
}  // namespace velloran::dsp
