/*
 * Checks sine and cosine enclosures for angles given as a fraction n / d of a turn, as a phase
 * interval in turns, or directly in radians to the series. Quarter turns must come out as exact
 * points, and other angles must contain the MPFR value while staying narrow. Containment alone
 * would be met by [-1, 1], so the width limits matter just as much. Unusable input gives an empty
 * optional.
 */
#include "dsp-core/enclosure/trig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;
using testing::ulps_wide;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fraction n / d of a turn, with the exact sine and cosine expected for it.
struct ExactTurn {
  const char* name;
  std::int64_t n;
  std::uint64_t d;
  double sin;
  double cos;
};

class ExactTurnTest : public ::testing::TestWithParam<ExactTurn> {};

// Both ends must equal the exact value, so no outward rounding may touch these results.
TEST_P(ExactTurnTest, QuarterTurnsArePointsWithoutRounding) {
  const ExactTurn& c = GetParam();
  const auto r = enclose_turn_fraction_trig(c.n, c.d);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->sin, (F64Interval{c.sin, c.sin}));
  EXPECT_EQ(r->cos, (F64Interval{c.cos, c.cos}));
}

// The fractions arrive unreduced: 3/6 is a half turn and -12/3 is four whole turns backwards. 3 *
// 2^60 over 2^62 is three quarters, with integers near the top of the 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Turns, ExactTurnTest,
    ::testing::Values(ExactTurn{"QuarterTurn", 1, 4, 1.0, 0.0}, ExactTurn{"MinusQuarter", -1, 4, -1.0, 0.0},
                      ExactTurn{"HalfTurn", 3, 6, 0.0, -1.0}, ExactTurn{"WholeTurns", -12, 3, 0.0, 1.0},
                      ExactTurn{"ThreeQuartersOfHuge", 3 * (std::int64_t{1} << 60), std::uint64_t{1} << 62,
                                -1.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// 7/4 is one whole turn plus 3/4, and whole turns must drop out completely.
TEST(TurnFractionTest, SevenQuartersEqualsThreeQuarters) {
  const auto a = enclose_turn_fraction_trig(7, 4);
  const auto b = enclose_turn_fraction_trig(3, 4);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sin, b->sin);
  EXPECT_EQ(a->cos, b->cos);
}

// A zero denominator is refused whatever the numerator, 0/0 included.
TEST(TurnFractionTest, ZeroDenominatorGivesNone) {
  EXPECT_FALSE(enclose_turn_fraction_trig(0, 0).has_value());
  EXPECT_FALSE(enclose_turn_fraction_trig(5, 0).has_value());
}

TEST(TurnFractionTest, EighthTurnContainsHalfRootTwoInAFewUlps) {
  const auto r = enclose_turn_fraction_trig(1, 8);
  ASSERT_TRUE(r.has_value());
  // The sine and cosine of an eighth turn are both sqrt(2) / 2.
  const Mp half_root_two = Mp::sqrt(Mp(2.0)) / Mp(2.0);
  EXPECT_TRUE(contains(r->sin, half_root_two));
  EXPECT_TRUE(contains(r->cos, half_root_two));
  // Fifteen outward sums per series set the width.
  EXPECT_LE(ulps_wide(r->sin), 64);
  EXPECT_LE(ulps_wide(r->cos), 64);
}

// Every fraction of a turn, including denominators beyond 2^53 where the
// integers themselves are rounded, contains MPFR's sine and cosine.
TEST(TurnFractionTest, ContainsMpfrValuesOverManyFractions) {
  // The last denominator, 2^55 + 3, is not a double, since doubles of that size are 8 apart.
  const std::uint64_t denominators[] = {3, 5, 7, 12, 100, 256, 1000, 65536, (std::uint64_t{1} << 55) + 3};
  for (std::uint64_t d : denominators) {
    for (std::int64_t n : {-17, -5, -1, 1, 2, 3, 5, 11, 33, 99, 1001, 123456789}) {
      const auto r = enclose_turn_fraction_trig(n, d);
      ASSERT_TRUE(r.has_value());
      // Quarter turns are exact points (checked above); MPFR's pi is not.
      const __int128 e = ((static_cast<__int128>(n) % d) + d) % d;
      // e is n reduced to [0, d); the signed 128-bit type keeps a negative n from wrapping against
      // the unsigned d. For 33/12, e is 9 and 36 is divisible by 12, so this three-quarter turn is
      // skipped. For -17/12, e is 7 and 28 is not divisible, so it is tested.
      if ((4 * e) % d == 0) continue;
      // 2 pi n / d with the exact integers.
      Mp num;
      mpfr_set_si(num.get(), n, MPFR_RNDN);
      Mp den;
      mpfr_set_ui(den.get(), d, MPFR_RNDN);
      const Mp angle = Mp(2.0) * Mp::pi() * num / den;
      EXPECT_TRUE(contains(r->sin, Mp::sin(angle))) << n << "/" << d;
      EXPECT_TRUE(contains(r->cos, Mp::cos(angle))) << n << "/" << d;
      EXPECT_LE(ulps_wide(r->sin), 64) << n << "/" << d;
      EXPECT_LE(ulps_wide(r->cos), 64) << n << "/" << d;
    }
  }
}

TEST(SeriesTest, QuarterPiEnclosureContainsMpfrValues) {
  const F64Interval half_pi = half_pi_enclosure();
  // Halving is exact in binary, so x still encloses pi / 4.
  const F64Interval x{0.5 * half_pi.lo, 0.5 * half_pi.hi};
  const RotationEnclosure r = enclose_sin_cos_series(x);
  const Mp lo(x.lo);
  const Mp hi(x.hi);
  for (const Mp& at : {lo, hi, Mp::pi() / Mp(4.0)}) {
    EXPECT_TRUE(contains(r.sin, Mp::sin(at)));
    EXPECT_TRUE(contains(r.cos, Mp::cos(at)));
  }
  // Negating an interval swaps its ends, which keeps lo <= hi.
  const RotationEnclosure negative = enclose_sin_cos_series({-x.hi, -x.lo});
  EXPECT_TRUE(contains(negative.sin, Mp::sin(Mp(0.0) - Mp::pi() / Mp(4.0))));
}

// 2.25 turns is two whole turns and a quarter, so the result is again a pair of exact points.
TEST(PhaseRotationTest, QuarterTurnPhaseIsExact) {
  const auto r = enclose_phase_rotation(2.25, 2.25);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->sin, (F64Interval{1.0, 1.0}));
  EXPECT_EQ(r->cos, (F64Interval{0.0, 0.0}));
}

// From a width of 0.25 turns on, the limit itself included, both results are simply [-1, 1], even
// where the true range is smaller.
TEST(PhaseRotationTest, AQuarterTurnOrMoreOfWidthGivesTheWholeCircle) {
  for (auto [a, b] : {std::pair{0.1, 0.4}, std::pair{0.0, 0.25}, std::pair{-3.0, 5.0}}) {
    const auto r = enclose_phase_rotation(a, b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->sin, (F64Interval{-1.0, 1.0}));
    EXPECT_EQ(r->cos, (F64Interval{-1.0, 1.0}));
  }
}

// Refused are a NaN, an infinity at either end, and a start beyond the end.
TEST(PhaseRotationTest, NonFiniteOrReversedPhasesGiveNone) {
  EXPECT_FALSE(enclose_phase_rotation(kNan, 1.0).has_value());
  EXPECT_FALSE(enclose_phase_rotation(0.0, kInf).has_value());
  EXPECT_FALSE(enclose_phase_rotation(-kInf, 0.0).has_value());
  EXPECT_FALSE(enclose_phase_rotation(0.5, 0.4).has_value());
}

TEST(PhaseRotationTest, NarrowWindowIsWidenedByItsSweepAndContainsEveryAngle) {
  const auto r = enclose_phase_rotation(0.1, 0.1001);
  ASSERT_TRUE(r.has_value());
  // The window's width in radians, about 6.28e-4. Sine and cosine change by no more than the angle
  // does, so widening by the sweep on each side covers the window, and the total width is close to
  // twice the sweep.
  const double sweep = 2.0 * M_PI * 0.0001;
  EXPECT_NEAR(r->sin.hi - r->sin.lo, 2.0 * sweep, 1e-12);
  for (int i = 0; i <= 10; ++i) {
    const Mp theta = Mp(0.1) + Mp(0.0001) * Mp(i / 10.0);
    const Mp angle = Mp(2.0) * Mp::pi() * theta;
    EXPECT_TRUE(contains(r->sin, Mp::sin(angle)));
    EXPECT_TRUE(contains(r->cos, Mp::cos(angle)));
  }
}

TEST(PhaseRotationTest, PointPhasesContainMpfrValues) {
  // The phases lie on both sides of an eighth turn, just past five eighths, at seven eighths and
  // just short of a whole turn, with negative and large ones too. At 0.999999 the sine is only
  // about -6e-6, so 64 ulps there is a far tighter limit than near 1.
  for (double a : {0.01, 0.124, 0.126, 0.37, 0.6251, 0.875, 0.999999, -0.3, 17.77, -1e6 - 0.2}) {
    const auto r = enclose_phase_rotation(a, a);
    ASSERT_TRUE(r.has_value()) << a;
    const Mp angle = Mp(2.0) * Mp::pi() * Mp(a);
    EXPECT_TRUE(contains(r->sin, Mp::sin(angle))) << a;
    EXPECT_TRUE(contains(r->cos, Mp::cos(angle))) << a;
    EXPECT_LE(ulps_wide(r->sin), 64) << a;
  }
}

}  // namespace
}  // namespace velloran::dsp
