/*
 * Checks the summary of a record of 20 nodes by 5 channels, and the power series coefficients
 * derived from that summary. The summary holds error radii for binary64 evaluation and flags for
 * constant channels, and an unusable record yields none, so callers must test it before asking for
 * coefficients. These are indexed by power, then by group: group 0 is channel 0 plus channel 1
 * over 2 pi, and groups 1 to 3 are channels 4, 2 and 3. Their variable is x = t - 1/2, centred
 * between nodes 9 and 10.
 */
#include "synth-core/synth/phase_reconstruction/trajectory_summary.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;

constexpr double kTwoPi = 6.283185307179586;

NodeChannels5 constant_record(const std::array<double, 5>& v) {
  NodeChannels5 n;
  for (std::size_t r = 0; r < 20; ++r)
    for (std::size_t c = 0; c < 5; ++c) n.values[c + 5 * r] = v[c];
  return n;
}

TEST(TrajectorySummary, ConstantChannelsHaveOnlyThePhaseDivisionError) {
  const NodeChannels5 n = constant_record({2.0, 0.5, -1.0, 3.0, 4.0});
  const auto s = summarize_phase_trajectory(n);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->radius_4, 0.0);
  EXPECT_EQ(s->radius_2, 0.0);
  EXPECT_EQ(s->radius_3, 0.0);
  EXPECT_EQ(s->constant, (std::array<std::uint8_t, 5>{1, 1, 1, 1, 1}));
  // The quotient 0.5 / 2 pi, about 0.0796, is off by at most 2^-53 of itself, and 2^-1074 covers
  // underflow. Adding it to 2.0 rounds again, by 2^-53 of the sum 2.0796. Together that makes
  // about 2.4e-16.
  const double q = 0x1p-53 * 0.5 / kTwoPi + 0x1p-1074;
  const double expected = q + (0x1p-53 * (2.0 + 0.5 / kTwoPi + q) + 0x1p-1074);
  EXPECT_NEAR(s->phase_radius, expected, 1e-30);
  // A radius may be rounded up but must not fall short; the factor allows for the rounding in
  // expected itself.
  EXPECT_GE(s->phase_radius, expected * (1 - 1e-12));
}

TEST(TrajectorySummary, UnusableRecordsGiveNothing) {
  NodeChannels5 n = constant_record({1, 1, 1, 1, 1});
  // Index 37 is channel 2 of node 7, since 2 + 5 * 7 = 37: a single infinite value is enough to
  // reject the record.
  n.values[37] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(summarize_phase_trajectory(n).has_value());
  n = constant_record({1, 1, 1, 1, 1});
  n.linear_phase = 1;
  n.phase_slope = std::nan("");
  EXPECT_FALSE(summarize_phase_trajectory(n).has_value());
  n.linear_phase = 0x100;  // only the lowest byte declares a linear phase
  // The slope is still NaN here, so the record is usable only because a zero low byte leaves the
  // slope out of account.
  EXPECT_TRUE(summarize_phase_trajectory(n).has_value());
}

TEST(TrajectorySummary, LinearPhaseGivesItsRampCoefficients) {
  NodeChannels5 n = constant_record({0.0, 0.7, 1.5, -2.0, 0.25});
  n.linear_phase = 1;
  n.phase_slope = 0.125;
  for (std::size_t r = 0; r < 20; ++r) n.values[5 * r] = 3.0 + 0.125 * (static_cast<double>(r) - 9.0);
  const auto s = summarize_phase_trajectory(n);
  ASSERT_TRUE(s.has_value());
  const auto c = interpolate_channel_coefficients(*s);
  ASSERT_TRUE(c.has_value());
  // x = 0 lies half a node past node 9, so the ramp has climbed 0.125 / 2 = 0.0625 from its 3.0
  // there.
  const Mp phase0 = Mp(3.0) + Mp(0.0625) + Mp(0.7) / Mp(kTwoPi);
  EXPECT_TRUE(contains((*c)[0][0], phase0));
  EXPECT_TRUE(contains((*c)[1][0], Mp(0.125)));
  // Constant channels give point coefficients without any widening, in the group order 4, 2, 3.
  EXPECT_EQ((*c)[0][1], (Enclosure{0.25, 0.25}));
  EXPECT_EQ((*c)[0][2], (Enclosure{1.5, 1.5}));
  EXPECT_EQ((*c)[0][3], (Enclosure{-2.0, -2.0}));
  for (std::size_t k = 2; k < 20; ++k) {
    // The phase adds channel 1 over 2 pi, which rounds even a zero outward.
    EXPECT_TRUE(contains((*c)[k][0], Mp(0.0))) << k;
    EXPECT_LT((*c)[k][0].hi - (*c)[k][0].lo, 1e-300) << k;
    for (std::size_t g = 1; g < 4; ++g) EXPECT_EQ((*c)[k][g], dsp::kZeroInterval) << k << " " << g;
  }
}

// A cubic in the node offset t, so its coefficients in x = t - 1/2 are exact
// binomial expansions.
struct CubicChannels {
  // Indexed by channel, then by the power of t.
  std::array<std::array<double, 4>, 5> c;
};

NodeChannels5 cubic_record(std::mt19937_64& rng, CubicChannels& cubic) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (auto& ch : cubic.c) for (double& v : ch) v = value(rng) / 16.0;
  NodeChannels5 n;
  for (std::size_t r = 0; r < 20; ++r) {
    const double t = static_cast<double>(r) - 9.0;
    for (std::size_t ch = 0; ch < 5; ++ch) {
      const auto& c = cubic.c[ch];
      n.values[ch + 5 * r] = ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
    }
  }
  return n;
}

// Coefficients of x^0..x^3 of the exact interpolant of the stored node
// values, which is the cubic only up to the rounding of those values; the
// exact interpolant of the stored doubles is what the enclosures must hold.
std::array<Mp, 20> exact_coefficients(const NodeChannels5& n, std::size_t ch) {
  std::array<Mp, 20> total;
  for (std::size_t i = 0; i < 20; ++i) {
    std::array<Mp, 20> p;
    p[0] = Mp(1.0);
    std::size_t degree = 0;
    // Node i has offset t = i - 9, which is i - 9.5 in the centred position.
    const Mp xi(static_cast<double>(i) - 9.5);
    for (std::size_t j = 0; j < 20; ++j) {
      if (j == i) continue;
      const Mp xj(static_cast<double>(j) - 9.5);
      const Mp d = xi - xj;
      std::array<Mp, 20> next;
      for (std::size_t k = 0; k <= degree; ++k) {
        // Multiplies p by (x - xj) / d: each coefficient moves up one power divided by d, and
        // stays in place times -xj / d. Node i itself is skipped, so the degree ends at 19 and k +
        // 1 stays inside the array.
        next[k + 1] += p[k] / d;
        next[k] += Mp(0.0) - p[k] * xj / d;
      }
      p = next;
      ++degree;
    }
    for (std::size_t k = 0; k < 20; ++k) total[k] += p[k] * Mp(n.values[ch + 5 * i]);
  }
  return total;
}

TEST(ChannelCoefficients, HoldTheExactInterpolantInTheCentredPosition) {
  std::mt19937_64 rng(53);
  CubicChannels cubic;
  const NodeChannels5 n = cubic_record(rng, cubic);
  const auto s = summarize_phase_trajectory(n);
  ASSERT_TRUE(s.has_value());
  const auto c = interpolate_channel_coefficients(*s);
  ASSERT_TRUE(c.has_value());
  const std::array<Mp, 20> p0 = exact_coefficients(n, 0);
  const std::array<Mp, 20> p1 = exact_coefficients(n, 1);
  const std::size_t order[3] = {4, 2, 3};
  std::array<std::array<Mp, 20>, 3> others;
  for (std::size_t g = 0; g < 3; ++g) others[g] = exact_coefficients(n, order[g]);
  for (std::size_t k = 0; k < 20; ++k) {
    ASSERT_TRUE(contains((*c)[k][0], p0[k] + p1[k] / Mp(kTwoPi))) << "phase x^" << k;
    for (std::size_t g = 0; g < 3; ++g) {
      ASSERT_TRUE(contains((*c)[k][1 + g], others[g][k])) << "channel " << order[g] << " x^" << k;
    }
  }
  // The cubic's own x^1 coefficient of channel 2: c1 + c2 + 3/4 c3.
  const auto& c2 = cubic.c[2];
  // With t = x + 1/2, the square contributes 2 * 1/2 = 1 times c2 to the x term and the cube 3 *
  // 1/4 = 3/4 times c3. The match is within 1e-12 and not exact, because the stored nodes are
  // rounded.
  const double slope = c2[1] + c2[2] + 0.75 * c2[3];
  EXPECT_NEAR(0.5 * ((*c)[1][2].lo + (*c)[1][2].hi), slope, 1e-12);
}

// The plain double evaluation whose error the radii must cover. Its roundings depend on this order
// of subtracting, dividing and multiplying, so another order would put a different error to the
// test.
double lagrange_binary64(const NodeChannels5& n, std::size_t ch, double t) {
  double sum = 0.0;
  for (int i = 0; i < 20; ++i) {
    double p = 1.0;
    for (int j = 0; j < 20; ++j) {
      if (j == i) continue;
      p = p * ((t - (j - 9)) / static_cast<double>(i - j));
    }
    sum = sum + p * n.values[ch + 5 * i];
  }
  return sum;
}

TEST(TrajectorySummary, RadiiBoundTheBinary64Evaluation) {
  std::mt19937_64 rng(59);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  NodeChannels5 n;
  for (double& v : n.values) v = value(rng);
  const auto s = summarize_phase_trajectory(n);
  ASSERT_TRUE(s.has_value());
  const std::size_t channel[3] = {4, 2, 3};
  const double radius[3] = {s->radius_4, s->radius_2, s->radius_3};
  // The ends 0 and 1 fall on nodes 9 and 10. The decimal 0.8 is no exact double, but both
  // evaluations start from the same stored t, so this adds no difference.
  for (double t : {0.0, 0.125, 0.5, 0.8, 1.0}) {
    for (std::size_t k = 0; k < 3; ++k) {
      Mp exact(0.0);
      for (int i = 0; i < 20; ++i) {
        Mp p(1.0);
        for (int j = 0; j < 20; ++j) {
          if (j == i) continue;
          p = p * (Mp(t) - Mp(static_cast<double>(j - 9))) / Mp(static_cast<double>(i - j));
        }
        exact += p * Mp(n.values[channel[k] + 5 * i]);
      }
      // The difference is taken in multiprecision. Rounding the exact value to a double first
      // would add an error as large as the one being measured.
      const double error = std::fabs((exact - Mp(lagrange_binary64(n, channel[k], t))).to_double());
      EXPECT_LE(error, radius[k]) << "channel " << channel[k] << " at " << t;
    }
  }
  // Values this uneven cannot have a zero radius, and the upper limit rules out one that holds
  // merely by being huge.
  EXPECT_GT(s->radius_2, 0.0);
  EXPECT_LT(s->radius_2, 1e-9);
}

}  // namespace
}  // namespace velloran::synth
