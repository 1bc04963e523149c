/*
 * Checks two ways of evaluating a 20-node trajectory over one sample: blocks of 32 weighted
 * samples, and enclosures that bound values and rates over a part of one of the 32 sub-steps. Node
 * r stands at offset r - 9, so the sample runs from node 9 at x = 0 to node 10 at x = 1, and
 * fraction f of sub-step s is x = (s + f) / 32. In an enclosure, entries 0 to 3 are the rates and
 * 4 to 7 the values of phase, channel 4, channel 2 and channel 3. Random cubics and a
 * multiprecision Lagrange interpolant give the expected answers.
 */
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "test-support/mpfr_reference.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;
using dsp::testing::Mp;
using dsp::testing::contains;

TEST(KernelWeightBlocks, ALinearPhaseIsARamp) {
  const KernelWeightTable table = build_kernel_weight_table();
  NodeChannels3 nodes{};
  // The start phase goes into channel 0 of node 9, the node at offset 0, and the other nodes stay
  // zero. Mixing the nodes would give 0 at the last sample, so the ramp can come only from the
  // linear flag and the slope: 0.32 / 32 = 0.01 a sample.
  nodes[3 * 9] = 2.0;
  SubStepBlocks out{};
  fill_kernel_weight_blocks(table, nodes, 1u, out, 0.32);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_NEAR(out[i], 2.0 + 0.01 * (i + 1), 1e-15) << i;
  // At i = 31 the fraction is 32/32 = 1, so the slope enters unscaled and the sum is held to the
  // exact double.
  EXPECT_EQ(out[31], 0.32 + 2.0);
}

TEST(KernelWeightBlocks, FlatChannelsSkipTheMixAndNanChannelsDoNot) {
  const KernelWeightTable table = build_kernel_weight_table();
  NodeChannels3 nodes{};
  // Channel 1 is flat, and channel 2 holds its own node offset, so its interpolant is x itself:
  // sample i must give (i + 1) / 32, for example 0.5 at i = 15.
  for (std::size_t r = 0; r < 20; ++r) {
    nodes[3 * r + 1] = 1.0;
    nodes[3 * r + 2] = static_cast<double>(r) - 9.0;
  }
  // The other nodes of channel 0 are all zero, so a flatness test that overlooked this NaN would
  // fill the block with zeros and hide it.
  nodes[0 + 3 * 4] = std::nan("");
  SubStepBlocks out{};
  fill_kernel_weight_blocks(table, nodes, 0u, out, 0.0);
  for (std::size_t i = 0; i < 32; ++i) {
    // The output holds 32 samples of channel 0, then 32 of channel 1, then 32 of channel 2. The
    // flat block is compared exactly, because a mix of rounded weights could miss 1.0 by a few
    // units.
    EXPECT_EQ(out[32 + i], 1.0) << i;
    EXPECT_NEAR(out[64 + i], (i + 1) / 32.0, 1e-12) << i;
    EXPECT_TRUE(std::isnan(out[i])) << i;
  }
}

// Samples one random cubic per channel at offsets -9 to 10 and hands the coefficients back through
// coeff. A cubic has degree below 20, so the interpolant of the 20 nodes is that cubic up to the
// rounding of the node values. Coefficients within 1/8 keep those values below 1111 / 8, about
// 139, at offset 10.
NodeChannels5 polynomial_nodes(std::mt19937_64& rng, std::array<std::array<double, 4>, 5>& coeff) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  NodeChannels5 n;
  for (auto& c : coeff) for (double& v : c) v = value(rng) / 8.0;
  for (std::size_t r = 0; r < 20; ++r) {
    const double d = static_cast<double>(r) - 9.0;
    for (std::size_t ch = 0; ch < 5; ++ch) {
      const auto& c = coeff[ch];
      n.values[ch + 5 * r] = ((c[3] * d + c[2]) * d + c[1]) * d + c[0];
    }
  }
  return n;
}

// The exact Lagrange interpolant of the nodes and its derivative at x.
std::pair<Mp, Mp> exact_interpolant(const NodeChannels5& n, std::size_t ch, double x) {
  Mp value(0.0);
  Mp rate(0.0);
  for (int r = 0; r < 20; ++r) {
    const Mp d(static_cast<double>(r - 9));
    Mp l(1.0);
    Mp dl(0.0);
    for (int m = -9; m <= 10; ++m) {
      if (m == r - 9) continue;
      const Mp q = d - Mp(static_cast<double>(m));
      const Mp j = (Mp(x) - Mp(static_cast<double>(m))) / q;
      // The rate goes first because the product rule, (l j)' = l' j + l / q, needs l as it was
      // before this factor.
      dl = dl * j + l / q;
      l = l * j;
    }
    value += l * Mp(n.values[ch + 5 * r]);
    rate += dl * Mp(n.values[ch + 5 * r]);
  }
  return {value, rate};
}

TEST(SubStepEnclosure, HoldsTheExactInterpolantAndItsRate) {
  std::mt19937_64 rng(37);
  std::array<std::array<double, 4>, 5> coeff;
  for (int trial = 0; trial < 6; ++trial) {
    const NodeChannels5 nodes = polynomial_nodes(rng, coeff);
    for (std::uint64_t sub_step : {0u, 13u, 31u}) {
      for (double f : {0.0, 0.375, 1.0}) {
        // Division by 32 is exact here, so x adds no rounding of its own: sub-step 13 at 0.375 is
        // 0.41796875. Sub-step 31 at 1.0 reaches x = 1, the far end of the sample.
        const double x = (static_cast<double>(sub_step) + f) / 32.0;
        const auto e = enclose_substep_trajectory({&nodes, sub_step}, f, f);
        ASSERT_TRUE(e.has_value());
        const auto [v0, r0] = exact_interpolant(nodes, 0, x);
        const auto [v1, r1] = exact_interpolant(nodes, 1, x);
        // The reference divides by this double and not by the true 2 pi, so the enclosure has to
        // hold the quotient by the same double.
        const Mp two_pi(6.283185307179586);
        ASSERT_TRUE(contains((*e)[4], v0 + v1 / two_pi)) << trial << " " << sub_step << " " << f;
        ASSERT_TRUE(contains((*e)[0], r0 + r1 / two_pi));
        const std::size_t order[3] = {4, 2, 3};
        for (std::size_t k = 0; k < 3; ++k) {
          const auto [v, r] = exact_interpolant(nodes, order[k], x);
          ASSERT_TRUE(contains((*e)[5 + k], v)) << "channel " << order[k];
          ASSERT_TRUE(contains((*e)[1 + k], r)) << "channel " << order[k];
          // Containment alone would also pass for the whole line, so the width is bounded too.
          ASSERT_LT((*e)[5 + k].hi - (*e)[5 + k].lo, 1e-9);
        }
      }
    }
  }
}

TEST(SubStepEnclosure, ReproducesAPolynomialTrajectory) {
  std::mt19937_64 rng(41);
  std::array<std::array<double, 4>, 5> coeff;
  const NodeChannels5 nodes = polynomial_nodes(rng, coeff);
  const auto e = enclose_substep_trajectory({&nodes, 20}, 0.25, 0.75);
  ASSERT_TRUE(e.has_value());
  // The range 0.25 to 0.75 of sub-step 20 is x from 20.25/32 to 20.75/32; both ends and the middle
  // must lie inside. The slack of 1e-15 covers the rounding of v and r, which are computed in
  // doubles.
  for (double x : {20.25 / 32, 20.5 / 32, 20.75 / 32}) {
    const auto& c = coeff[2];
    const double v = ((c[3] * x + c[2]) * x + c[1]) * x + c[0];
    const double r = (3 * c[3] * x + 2 * c[2]) * x + c[1];
    EXPECT_LE((*e)[6].lo, v + 1e-15);
    EXPECT_GE((*e)[6].hi, v - 1e-15);
    EXPECT_LE((*e)[2].lo, r + 1e-15);
    EXPECT_GE((*e)[2].hi, r - 1e-15);
  }
}

TEST(SubStepEnclosure, TheEdgesOfTheSample) {
  NodeChannels5 nodes;
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // These values follow no polynomial. At x = 0 and x = 1 one basis weight is 1 and the others are
  // 0, so the enclosure must still hold the stored value of node 9 or node 10.
  for (double& v : nodes.values) v = value(rng);
  const auto end = enclose_substep_trajectory({&nodes, 31}, 1.0, 1.0);
  ASSERT_TRUE(end.has_value());
  // Node offset 1 is node 10.
  EXPECT_LE((*end)[6].lo, nodes.values[2 + 5 * 10]);
  EXPECT_GE((*end)[6].hi, nodes.values[2 + 5 * 10]);
  const auto start = enclose_substep_trajectory({&nodes, 0}, 0.0, 0.0);
  ASSERT_TRUE(start.has_value());
  const double phase = nodes.values[5 * 9] + nodes.values[1 + 5 * 9] / 6.283185307179586;
  EXPECT_LE((*start)[4].lo, phase);
  EXPECT_GE((*start)[4].hi, phase);
}

TEST(SubStepEnclosure, ALinearPhaseWithFlatChannelsNeedsNoBasis) {
  NodeChannels5 nodes;
  nodes.linear_phase = 1;
  nodes.phase_slope = 0.5;
  for (std::size_t r = 0; r < 20; ++r) {
    nodes.values[5 * r] = 3.0 + 0.5 * (static_cast<double>(r) - 9.0);
    for (std::size_t ch = 1; ch < 5; ++ch) nodes.values[ch + 5 * r] = static_cast<double>(ch);
  }
  // This call takes the position in the whole sample, not in a sub-step: at x = 0.5 the phase is
  // 3.0 + 0.5 * 0.5 = 3.25, plus channel 1 over 2 pi.
  const auto e = enclose_lagrange_channels(nodes, 0.5, 0.5);
  const double phase = 3.25 + 1.0 / 6.283185307179586;
  EXPECT_LE(e[4].lo, phase);
  EXPECT_GE(e[4].hi, phase);
  // A flat channel comes back as a point of no width with a rate of exactly zero; sums over the
  // basis would have widened both.
  EXPECT_EQ(e[5], (F64Interval{4.0, 4.0}));
  EXPECT_EQ(e[1], dsp::kZeroInterval);
  EXPECT_LE(e[0].lo, 0.5);
  EXPECT_GE(e[0].hi, 0.5);
  // A NaN slope with the linear flag gives the whole line.
  nodes.phase_slope = std::nan("");
  EXPECT_EQ(enclose_lagrange_channels(nodes, 0.5, 0.5)[4], dsp::kWholeLine);
}

struct RangeCase {
  std::string name;
  double lo;
  double hi;
};

class SubStepRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(SubStepRanges, UnusableRangesGiveNothing) {
  const NodeChannels5 nodes;
  EXPECT_FALSE(enclose_substep_trajectory({&nodes, 3}, GetParam().lo, GetParam().hi).has_value());
}

// PastOne oversteps by 1e-7 to show that the upper limit has no tolerance. NaN fails each ordered
// comparison, so a plain test for lo > hi would let it through.
INSTANTIATE_TEST_SUITE_P(Ranges, SubStepRanges,
                         testing::Values(RangeCase{"Reversed", 0.5, 0.25},
                                         RangeCase{"Outside", -0.1, 1.5},
                                         RangeCase{"PastOne", 0.0, 1.0000001},
                                         RangeCase{"Nan", std::nan(""), 0.5},
                                         RangeCase{"Infinite", 0.0,
                                                   std::numeric_limits<double>::infinity()}),
                         [](const auto& info) { return info.param.name; });

TEST(SubStepEnclosure, AllocatesNothing) {
  NodeChannels5 nodes;
  for (std::size_t i = 0; i < 100; ++i) nodes.values[i] = std::sin(0.1 * static_cast<double>(i));
  const KernelWeightTable table = build_kernel_weight_table();
  NodeChannels3 three{};
  for (std::size_t i = 0; i < 60; ++i) three[i] = std::cos(0.2 * static_cast<double>(i));
  SubStepBlocks blocks;
  // Opened after the inputs and the weight table are made, so the count covers just the two calls
  // below.
  test::AllocationScope scope;
  const auto e = enclose_substep_trajectory({&nodes, 7}, 0.0, 1.0);
  fill_kernel_weight_blocks(table, three, 0u, blocks, 0.0);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(e.has_value());
}

}  // namespace
}  // namespace velloran::synth
