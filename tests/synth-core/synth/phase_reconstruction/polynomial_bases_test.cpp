/*
 * Tests the polynomial building blocks of phase reconstruction: the cardinal basis on twenty
 * half-integer nodes, binomial scaling, sample gathering, cubic helpers, and the weight-mixing and
 * packed-sine kernels. Basis rows are compared with coefficients recomputed in high precision. The
 * block kernels run at three instruction levels on the same data, with the scalar level as the
 * reference that the others must match bit for bit. Levels the processor lacks are skipped.
 */
#include "synth-core/synth/phase_reconstruction/polynomial_bases.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "dsp-core/enclosure/channel_products.hpp"
#include "test-support/mpfr_reference.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_weights.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;

// The coefficients of L_k in x, from exact node products at 512 bits (every
// node and difference is a small half-integer, so nothing rounds that a
// double could see).
std::array<Mp, 20> exact_cardinal(std::size_t k) {
  std::array<Mp, 20> p;
  p[0] = Mp(1.0);
  std::size_t degree = 0;
  const Mp xk(static_cast<double>(k) - 9.5);
  for (std::size_t j = 0; j < 20; ++j) {
    if (j == k) continue;
    const Mp xj(static_cast<double>(j) - 9.5);
    const Mp d = xk - xj;
    std::array<Mp, 20> next;
    // Multiplies the polynomial so far by (x - xj) / d: the x part moves a coefficient up one
    // power, the -xj part stays in place. Nineteen factors are applied, so the degree is at most
    // 18 on entry and i + 1 stays within the array. The sums rely on a fresh Mp being zero.
    for (std::size_t i = 0; i <= degree; ++i) {
      next[i + 1] += p[i] / d;
      next[i] += Mp(0.0) - p[i] * xj / d;
    }
    p = next;
    ++degree;
  }
  return p;
}

TEST(MidpointBasis, EveryEnclosureHoldsItsExactCoefficient) {
  for (std::size_t k = 0; k < 20; ++k) {
    const BasisRow row = fixed_midpoint_basis_row(k);
    const std::array<Mp, 20> exact = exact_cardinal(k);
    for (std::size_t i = 0; i < 20; ++i) {
      ASSERT_TRUE(dsp::testing::contains(row[i], exact[i])) << "row " << k << " power " << i;
      // A strict inequality demands real width, so a rounded point value would not do as an
      // enclosure.
      ASSERT_LT(row[i].lo, row[i].hi);
    }
  }
}

TEST(MidpointBasis, TellingValuesAndMirrorSymmetry) {
  // These enclosures are a few ulps wide, so they lie inside the wider
  // published ones.
  const auto inside = [](const Enclosure& e, double lo, double hi) {
    return lo <= e.lo && e.hi <= hi;
  };
  const BasisRow row0 = fixed_midpoint_basis_row(0);
  EXPECT_TRUE(inside(row0[0], -3.5375705920160145e-07, -3.5375705920159494e-07));
  EXPECT_TRUE(inside(row0[1], 3.7237585179098343e-08, 3.7237585179132674e-08));
  const Enclosure row1 = fixed_midpoint_basis_row(1)[0];
  EXPECT_LE(7.5121351983397555e-06, row1.lo);
  EXPECT_LE(row1.hi, 7.5121351983398868e-06);
  const BasisRow row19 = fixed_midpoint_basis_row(19);
  // The nodes are symmetric about zero, so L_19(x) = L_0(-x). Even powers keep their coefficient
  // and odd powers change sign. Negating an interval also swaps its ends, so the low end of row 19
  // is minus the high end of row 0.
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(row19[i].lo, i % 2 == 0 ? row0[i].lo : -row0[i].hi) << i;
    EXPECT_EQ(row19[i].hi, i % 2 == 0 ? row0[i].hi : -row0[i].lo) << i;
  }
}

TEST(MidpointBasis, RowsAreOneAtTheirNodeAndZeroAtTheOthers) {
  for (std::size_t k = 0; k < 20; ++k) {
    const BasisRow row = fixed_midpoint_basis_row(k);
    for (std::size_t j = 0; j < 20; ++j) {
      const double x = static_cast<double>(j) - 9.5;
      double y = 0.0;
      // Horner evaluation from power 19 down, on interval midpoints. Near the outer nodes, at 9.5,
      // large terms cancel, which is why the tolerance is far looser than a rounding error.
      for (std::size_t i = 20; i-- > 0;) y = y * x + 0.5 * (row[i].lo + row[i].hi);
      EXPECT_NEAR(y, j == k ? 1.0 : 0.0, 1e-6) << k << " at " << j;
    }
  }
}

// Broken preconditions end the process with a message instead of returning an error. Reversed ends
// and an infinite end hit the same check.
TEST(MidpointBasisDeathTest, OutOfRangeRowsAndBrokenEntriesStop) {
  EXPECT_DEATH(fixed_midpoint_basis_row(20), "row out of range");
  EXPECT_DEATH(check_basis_endpoints({2.0, 1.0}), "finite ordered");
  EXPECT_DEATH(check_basis_endpoints({0.0, std::numeric_limits<double>::infinity()}),
               "finite ordered");
}

TEST(Binomials, ScalingByAZeroBinomialGivesExactZero) {
  // C(3, 5) is zero because 5 exceeds 3. The product must be a true zero interval, not one widened
  // outwards by rounding.
  const dsp::F64Interval got = dsp::scale_by_binomial(3, 5, {1.5, 2.5});
  EXPECT_TRUE(base::same_bits(got.lo, 0.0) && base::same_bits(got.hi, 0.0));
  EXPECT_EQ(dsp::binomial_table()[19][9], 92378u);
}

// The first entry joins two samples: 1 + 2π / 2π = 2, which takes rounding and so is bracketed.
// The other three are passed through unchanged, so exact equality holds, and distinct values 2, 3
// and 4 reveal a wrong order.
TEST(CardinalSamples, GatherPhaseThenChannelsFourTwoThree) {
  CardinalSamples s;
  s.a[4] = {1, 1};
  s.b[4] = {6.283185307179586, 6.283185307179586};
  s.c[4] = {2, 2};
  s.d[4] = {3, 3};
  s.e[4] = {4, 4};
  const auto got = cardinal_sample_enclosures(4, s);
  EXPECT_LE(got[0].lo, 2.0);
  EXPECT_GE(got[0].hi, 2.0);
  EXPECT_LT(got[0].hi - got[0].lo, 1e-15);
  EXPECT_EQ(got[1], (Enclosure{4, 4}));
  EXPECT_EQ(got[2], (Enclosure{2, 2}));
  EXPECT_EQ(got[3], (Enclosure{3, 3}));
}

TEST(CardinalSamples, ConstantComponentNeedsTwentyEqualNonNanSamples) {
  // Twenty rows of five components lie end to end, so component i of row r is at 5 * r + i.
  // Component 4 differs in the last row alone, which a scan that stops early would miss. Component
  // 3 holds the same NaN throughout yet must not count as constant. Component 0 keeps its zeros
  // and does count.
  std::array<double, 100> rows{};
  for (std::size_t r = 0; r < 20; ++r) {
    rows[5 * r + 2] = 0.75;
    rows[5 * r + 3] = std::nan("");
    rows[5 * r + 4] = r == 19 ? 1.0 : 0.0;
  }
  const std::span<const double, 100> view(rows);
  EXPECT_TRUE(cardinal_component_is_constant(2, view).constant);
  EXPECT_EQ(cardinal_component_is_constant(2, view).value, 0.75);
  EXPECT_FALSE(cardinal_component_is_constant(3, view).constant);
  EXPECT_FALSE(cardinal_component_is_constant(4, view).constant);
  EXPECT_TRUE(cardinal_component_is_constant(0, view).constant);
}

TEST(SmallKernels, RecentringAtZeroWithUnitScaleKeepsTheCubic) {
  const Cubic p{0.3, -1.25, 2.5, 0.125};
  // Offset 0 and scale 1 must change no bit of value, so this compares exactly.
  EXPECT_EQ(recentre_cubic(p, 0.0, 1.0), p);
  // p(e + a t) at t = 0.5 agrees with the re-expanded cubic.
  const Cubic q = recentre_cubic(p, 0.25, 0.5);
  const auto eval = [](const Cubic& c, double x) { return ((c[3] * x + c[2]) * x + c[1]) * x + c[0]; };
  // With offset 0.25 and scale 0.5, t = 0.5 lands on 0.25 + 0.5 * 0.5 = 0.5, so both cubics are
  // evaluated at the same argument here.
  EXPECT_NEAR(eval(q, 0.5), eval(p, 0.5), 1e-15);
  // Worked through, this is 2 * 0.5 * (4 * 1 + 6 * 2) = 16. The terms are small whole numbers and
  // halves, so no rounding occurs.
  EXPECT_EQ(combine_weighted_pair_products({1, 2, 3, 4}, {0.5, 1, 1, 1, 2, 1, 1}),
            2.0 * 0.5 * ((1.0 + 3.0) * 1.0 + (2.0 + 4.0) * 2.0));
}

// A phase in periods with the segment, out of 1024 to a period, and the position t within it that
// the lookup should give.
struct SineCase {
  std::string name;
  double x;
  std::size_t segment;
  double t;
};

class PackedSineSegments : public testing::TestWithParam<SineCase> {};

TEST_P(PackedSineSegments, PickTheSegmentOfTheFraction) {
  const SineCase& c = GetParam();
  const SineSegment s = packed_sine_segment(c.x);
  EXPECT_EQ(s.index, c.segment);
  EXPECT_EQ(s.t, c.t);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PackedSineSegments,
    testing::Values(SineCase{"TwoAndAQuarter", 2.25, 256, 0.0},
                    SineCase{"MinusAQuarter", -0.25, 768, 0.0},
                    SineCase{"JustBelowZeroRoundsToTheTop", -1e-20, 0, 0.0},
                    SineCase{"InsideASegment", 0.5 + 0.25 / 1024, 512, 0.25},
                    SineCase{"Nan", std::nan(""), 0, 0.0}),
    [](const auto& info) { return info.param.name; });

TEST(PackedSine, FollowsTheSineAndMapsNonFinitePhasesToZero) {
  const SineCubicTable table = build_sine_cubic_table();
  // This phase falls on a segment start with t = 0, so the peak must come out exactly, without
  // interpolation error.
  EXPECT_EQ(evaluate_packed_sine(2.25, table), 1.0);
  EXPECT_EQ(evaluate_packed_sine(std::nan(""), table), 0.0);
  EXPECT_EQ(evaluate_packed_sine(std::numeric_limits<double>::infinity(), table), 0.0);
  for (double x : {0.1, 0.37, 0.9, -3.3}) {
    EXPECT_NEAR(evaluate_packed_sine(x, table), std::sin(2.0 * M_PI * x), 1e-10) << x;
  }
}

// Tells whether a kernel may run here; executing instructions the processor lacks would crash the
// test. The sine kernel asks for AVX2 as well as AVX-512F at the eight-lane level, so callers must
// say which kernel they mean.
bool level_available(KernelLevel level, bool sine) {
  switch (level) {
    case KernelLevel::Scalar: return true;
    case KernelLevel::FourLane: return dsp::cpu_supports(dsp::KernelLevel::Avx);
    case KernelLevel::EightLane:
      return dsp::cpu_supports(dsp::KernelLevel::Avx512f) &&
             (!sine || dsp::cpu_supports(dsp::KernelLevel::Avx2));
  }
  return false;
}

class BlockKernelLevels : public testing::TestWithParam<KernelLevel> {};

TEST_P(BlockKernelLevels, MixingAgreesBitForBitWithThePortableForm) {
  if (!level_available(GetParam(), false)) GTEST_SKIP() << "this processor lacks the level";
  const KernelWeightTable table = build_kernel_weight_table();
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> value(-4.0, 4.0);
  // Twenty rows of three interleaved components; component c of row k is at c + 3 * k.
  std::array<double, 60> values;
  for (double& v : values) v = value(rng);
  for (std::size_t c = 0; c < 3; ++c) {
    Block32 got;
    Block32 want;
    mix_kernel_weights(GetParam(), table, values, c, got);
    // Bitwise agreement is stricter than a tolerance: a different order of additions or a fused
    // multiply-add could change the last bit and fail.
    mix_kernel_weights(KernelLevel::Scalar, table, values, c, want);
    for (std::size_t j = 0; j < 32; ++j) ASSERT_TRUE(base::same_bits(got[j], want[j])) << c << " " << j;
  }
}

TEST_P(BlockKernelLevels, OneUnitRowGivesThatRowExactly) {
  if (!level_available(GetParam(), false)) GTEST_SKIP() << "this processor lacks the level";
  const KernelWeightTable table = build_kernel_weight_table();
  std::array<double, 60> values{};
  Block32 out;
  mix_kernel_weights(GetParam(), table, values, 1, out);
  for (double v : out) EXPECT_EQ(v, 0.0);
  // Component 1 of row 7. With one weight of 1 and the rest 0 the sum needs no rounding, so the
  // output must be row 7 of the table itself.
  values[1 + 3 * 7] = 1.0;
  mix_kernel_weights(GetParam(), table, values, 1, out);
  for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(out[j], table.weights[7][j]) << j;
}

TEST_P(BlockKernelLevels, PackedSineBlocksAgreeBitForBit) {
  if (!level_available(GetParam(), true)) GTEST_SKIP() << "this processor lacks the level";
  const SineCubicTable table = build_sine_cubic_table();
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  std::array<double, 32> phases;
  for (double& p : phases) p = value(rng);
  // Special phases sit among ordinary ones, so a vector kernel has to treat lanes one by one. They
  // cover NaN, an infinity, a tiny negative that rounds up to a full period, and the exact peak.
  phases[3] = std::nan("");
  phases[10] = -std::numeric_limits<double>::infinity();
  phases[17] = -1e-20;
  phases[20] = 2.25;
  Block32 got;
  Block32 want;
  evaluate_packed_sine_block(got, GetParam(), table, phases);
  evaluate_packed_sine_block(want, KernelLevel::Scalar, table, phases);
  for (std::size_t j = 0; j < 32; ++j) ASSERT_TRUE(base::same_bits(got[j], want[j])) << j;
  EXPECT_EQ(got[3], 0.0);
  EXPECT_EQ(got[20], 1.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, BlockKernelLevels,
                         testing::Values(KernelLevel::Scalar, KernelLevel::FourLane,
                                         KernelLevel::EightLane),
                         [](const auto& info) {
                           // Test names may not contain punctuation or be empty, so the levels are
                           // spelled out.
                           return std::string(info.param == KernelLevel::Scalar     ? "Scalar"
                                              : info.param == KernelLevel::FourLane ? "FourLane"
                                                                                    : "EightLane");
                         });

TEST(BlockKernelsDeathTest, AFourthComponentIsAnInvariantBreak) {
  const KernelWeightTable table = build_kernel_weight_table();
  std::array<double, 60> values{};
  Block32 out;
  // Components are numbered from 0, so 3 is the first index out of range.
  EXPECT_DEATH(mix_kernel_weights(KernelLevel::Scalar, table, values, 3, out), "three components");
}

}  // namespace
}  // namespace velloran::synth
