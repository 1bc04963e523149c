/*
 * Checks a smoother that stores its value as a high and a low double, both scaled up by 2^512, so
 * that values near the subnormal end keep their precision. Some tests build the state by hand and
 * read it back through renormalize_wide_value, others go through new_wide_smoother to check start
 * values and the coefficient. The last test sends several hundred pairs to a Python script and
 * compares its answers bit for bit, so that test needs the interpreter and script configured by
 * the build.
 */
#include "synth-core/synth/modular/parameter/wide_smoother.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

#include <cstring>

namespace velloran::synth {
namespace {

// Compares representations instead of values: 0.0 and -0.0 differ here although == calls them
// equal, and a NaN matches itself if the bits agree.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(WideSmootherRead, RoundsBothPartsOnceOnTheSubnormalGrid) {
  // After the 2^-512 scaling the high part is 4.5 units of 2^-1074. The tiny positive low part
  // lifts the sum just over the tie, so one rounding of the sum gives 5, whereas rounding the high
  // part first would give the even neighbour 4 and lose the low part.
  const WideSmoother s{9 * 0x1p-563, 0x1p-700, 0, 1};
  EXPECT_EQ(renormalize_wide_value(s), 5 * 0x1p-1074);
  // The leading part alone sits on the tie 4.5 and would round to 4 units.
  EXPECT_EQ(std::nearbyint(9 * 0x1p-563 * 0x1p562) * 0x1p-1074, 4 * 0x1p-1074);
}

TEST(WideSmootherRead, LeavesTheStateUnchanged) {
  const WideSmoother s{1.0 + 0x1p-40, 0x1p-80, 2.0, 0.5};
  const WideSmoother copy = s;
  renormalize_wide_value(s);
  EXPECT_EQ(s.scaled_high, copy.scaled_high);
  EXPECT_EQ(s.scaled_low, copy.scaled_low);
}

struct RoundTripCase {
  std::string name;
  double value;
};

class WideSmootherRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(WideSmootherRoundTrip, ReadsBackTheStartValueExactly) {
  const WideSmoother s = new_wide_smoother(GetParam().value, 5, 48000);
  // Bits are compared because the negative zero case would pass an ordinary comparison even if the
  // sign were lost.
  EXPECT_TRUE(same_bits(renormalize_wide_value(s), GetParam().value));
  EXPECT_TRUE(same_bits(s.target, GetParam().value));
  // Scaling by a power of two is exact for these values, even for 3 * 2^-1074, so nothing is left
  // over for the low part.
  EXPECT_EQ(s.scaled_low, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WideSmootherRoundTrip,
    ::testing::Values(RoundTripCase{"Quarter", 0.25}, RoundTripCase{"NegativeThreeHalves", -1.5},
                      RoundTripCase{"Tiny", 1e-300},
                      RoundTripCase{"NearTheScaleBound", 0x1p-1020},
                      RoundTripCase{"Subnormal", 3 * 0x1p-1074},
                      RoundTripCase{"NegativeZero", -0.0},
                      RoundTripCase{"LargestBinary32", 3.4028234663852886e38}),
    [](const auto& info) { return info.param.name; });

struct StartCase {
  std::string name;
  double value;
};

class WideSmootherStart : public ::testing::TestWithParam<StartCase> {};

// Values beyond the binary32 range, infinities and NaN are replaced by zero, in the target as well
// as in the current value, so the smoother does not start out gliding. The largest binary32 value
// itself is still accepted, as the round-trip cases show.
TEST_P(WideSmootherStart, OutOfRangeValuesStartAtZero) {
  const WideSmoother s = new_wide_smoother(GetParam().value, 5, 48000);
  EXPECT_EQ(s.target, 0.0);
  EXPECT_EQ(s.scaled_high, 0.0);
  EXPECT_EQ(renormalize_wide_value(s), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WideSmootherStart,
    ::testing::Values(StartCase{"AboveBinary32", 1e39}, StartCase{"NegativeAboveBinary32", -1e39},
                      StartCase{"NaN", std::numeric_limits<double>::quiet_NaN()},
                      StartCase{"Infinity", std::numeric_limits<double>::infinity()}),
    [](const auto& info) { return info.param.name; });

struct CoefficientCase {
  std::string name;
  double time_ms;
  double rate;
  // The expected value is 1 - e^(-1/p) with p = rate x time_ms x 0.001, or 1 where the smoother
  // follows its target at once.
  double expected;
};

class WideSmootherCoefficient : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(WideSmootherCoefficient, FromTimeAndRate) {
  EXPECT_EQ(new_wide_smoother(1, GetParam().time_ms, GetParam().rate).coefficient,
            GetParam().expected);
}

// Unusable input gives 1 instead of a NaN. Rates under 1 count as 1, so 1000 ms at 0.5 Hz has p =
// 1. With 1e308 for both, p overflows to infinity and the result is again 1. At p = 2^-52 the
// formula is bypassed; just above, it also comes to 1, so there is no jump.
INSTANTIATE_TEST_SUITE_P(
    Times, WideSmootherCoefficient,
    ::testing::Values(
        CoefficientCase{"FiveMillisecondsAt48000", 5, 48000, -std::expm1(-1.0 / 240.0)},
        CoefficientCase{"ZeroTimeFollowsAtOnce", 0, 48000, 1},
        CoefficientCase{"NegativeTimeFollowsAtOnce", -3, 48000, 1},
        CoefficientCase{"NaNTime", std::numeric_limits<double>::quiet_NaN(), 48000, 1},
        CoefficientCase{"InfiniteRate", 5, std::numeric_limits<double>::infinity(), 1},
        CoefficientCase{"HalfHertzCountsAsOne", 1000, 0.5, -std::expm1(-1.0)},
        CoefficientCase{"TimeConstantOverflows", 1e308, 1e308, 1},
        CoefficientCase{"TimeConstantAtTheEpsilon", 0x1p-52 * 1000, 1, 1},
        CoefficientCase{"TimeConstantJustAbove", 0x1p-51 * 1000, 1, -std::expm1(-0x1p51)}),
    [](const auto& info) { return info.param.name; });

TEST(WideSmootherCoefficient, FiveMillisecondsIsTheTimeConstant240) {
  // p = 48000 x (5 x 0.001) is exactly 240.
  EXPECT_EQ(48000.0 * (5.0 * 0.001), 240.0);
  const double c = new_wide_smoother(0, 5, 48000).coefficient;
  // 1 - e^(-1/240) within the few units that the cancelling form loses.
  EXPECT_NEAR(c, 1.0 - std::exp(-1.0 / 240.0), 4e-17);
}

// Pairs near the subnormal end against exact rational arithmetic.
TEST(WideSmootherRead, AgreesWithExactArithmetic) {
  // The seed fixes the generator, though the distributions may differ between standard libraries.
  // That does no harm, because the reference works on the very pairs drawn here.
  std::mt19937_64 random(21);
  std::vector<std::pair<double, double>> pairs = {
      {9 * 0x1p-563, 0x1p-700}, {9 * 0x1p-563, -0x1p-700}, {-9 * 0x1p-563, 0x1p-700},
      {11 * 0x1p-563, 0}, {0x1p-510, 0x1p-600}, {0x1p-510, -0x1p-563}, {0x1p-600, -0x1p-600},
      {-0.0, 0.0}, {3 * 0x1p-511, 0x1p-564}};
  // The range straddles 2^-510, which scales to 2^-1022, the smallest normal double. At its lower
  // end the results round to zero.
  std::uniform_int_distribution<int> exponent(-570, -505);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  for (int i = 0; i < 300; ++i) {
    const double h = std::ldexp(unit(random), exponent(random));
    // Halves of the grid spacing, on both sides, make the hardest cases.
    const double tie = std::ldexp(std::nearbyint(std::ldexp(h, 562)) + 0.5, -562);
    // The largest exponent here is -565, so the low part is at most a quarter of a grid unit:
    // enough to settle a tie either way, too little to reach the next one.
    const double l = std::ldexp(unit(random), exponent(random) - 60);
    pairs.emplace_back(h, l);
    pairs.emplace_back(tie, l);
  }
  std::string input;
  // Hexadecimal floats carry each double without loss, and strtod reads the same form back.
  for (const auto& [h, l] : pairs) input += fmt::format("{:a} {:a}\n", h, l);
  const velloran::test::ProgramRun run = velloran::test::run_program(
      velloran::test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " +
          velloran::test::shell_quote(VELLORAN_WIDE_VALUE_REFERENCE_SCRIPT),
      input);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.status, 0);
  const std::string& text = run.output;
  std::istringstream in(text);
  std::string word;
  std::size_t i = 0;
  int checked_subnormal = 0;
  // Answers are matched to pairs by position. The loop ends with whichever runs out first, and the
  // count check below it then catches a reference that answered too few.
  for (; in >> word && i < pairs.size(); ++i) {
    const double want = std::strtod(word.c_str(), nullptr);
    const auto [h, l] = pairs[i];
    const double got = renormalize_wide_value({h, l, 0, 1});
    if (std::fabs(h) <= 0x1p-510) ++checked_subnormal;
    EXPECT_TRUE(same_bits(got, want)) << fmt::format("{:a} {:a}: {:a} vs {:a}", h, l, got, want);
  }
  EXPECT_EQ(i, pairs.size());
  // Guards the drawn set itself: if the exponents moved away from the subnormal range, the
  // comparison would pass without testing the hard cases.
  EXPECT_GT(checked_subnormal, 100);
}

}  // namespace
}  // namespace velloran::synth
