/*
 * Checks the numeric helpers behind the effects against values worked out by hand: length scaling,
 * delay line sizes, smoothing coefficients, the tremolo curve, guarded gain, filter and window
 * tables, and tempo divisions. The tests are independent and share no state. Many compare floats
 * exactly, so a rewrite that is equal on paper but rounds differently can fail. Tolerances appear
 * where the expected value is itself computed by another route.
 */
#include "fx-core/graph/effect_numeric.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "fx-core/oversample/fir_designs.hpp"
#include "fx-core/tempo/timing_division.hpp"

namespace velloran::fx {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct ScaleCase {
  std::string name;
  float rate;
  std::array<std::uint64_t, 4> plain;
  std::array<std::uint64_t, 4> padded;
};
class ReferenceLengths : public ::testing::TestWithParam<ScaleCase> {};

// A plain length is scaled by rate / 48000, rounded and held to at least 1, so length 0 still
// gives 1. The padded form adds 5 before scaling, not after: at 43200 length 0 gives 5 x 0.9 =
// 4.5, rounded to 5.
TEST_P(ReferenceLengths, ScaleFrom48Kilohertz) {
  const std::array<std::uint64_t, 4> lengths = {0, 1, 1117, 4453};
  EXPECT_EQ(scale_reference_lengths(lengths, GetParam().rate), GetParam().plain);
  EXPECT_EQ(scale_padded_reference_lengths(lengths, GetParam().rate), GetParam().padded);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ReferenceLengths,
    ::testing::Values(ScaleCase{"At48000", 48000.0f, {1, 1, 1117, 4453}, {5, 6, 1122, 4458}},
                      ScaleCase{"At96000", 96000.0f, {1, 2, 2234, 8906}, {10, 12, 2244, 8916}},
                      // 1117 x 0.9 = 1005.3; 4453 x 0.9 = 4007.7; (1 + 5) x 0.9 = 5.4.
                      ScaleCase{"At43200", 43200.0f, {1, 1, 1005, 4008}, {5, 5, 1010, 4012}},
                      // Halves round away from zero: 1 x 0.5 = 0.5 gives 1, 4453 x 0.5 gives 2227.
                      ScaleCase{"At24000", 24000.0f, {1, 1, 559, 2227}, {3, 3, 561, 2229}}),
    [](const auto& info) { return info.param.name; });

TEST(ReverbLines, LengthPlusExtraPlusOne) {
  const auto lines = plan_reverb_lines({10, 0, 100, 7}, 5);
  EXPECT_EQ(lines[0].samples, 16u);
  EXPECT_EQ(lines[1].bytes, 24u);
  EXPECT_EQ(lines[2].allocations, 1u);
  EXPECT_FALSE(lines[3].overflow);
  // At 4 bytes a sample, 2^61 - 1 samples take 2^63 - 4 bytes, the most that fits a signed 64-bit
  // size. One more must be flagged, and so must UINT64_MAX, whose sum wraps to a harmless-looking
  // 0.
  const std::uint64_t longest = (std::uint64_t{1} << 61) - 1;
  const auto edge = plan_reverb_lines({longest - 1, longest, UINT64_MAX, UINT64_MAX - 1}, 0);
  EXPECT_FALSE(edge[0].overflow);  // exactly 2^61 - 1 samples
  EXPECT_TRUE(edge[1].overflow);
  EXPECT_TRUE(edge[2].overflow);  // the sum wraps
  EXPECT_TRUE(edge[3].overflow);
}

// A time of t ms at rate r gives 1 - exp(-1000 / (t x r)). For 10 ms at 48000 the exponent is
// -1/480 and the coefficient about 0.00208. The huge time gives a value too small for a float, so
// it becomes 0.
TEST(TimeConstants, OnePoleCoefficientsInSinglePrecision) {
  const auto c = time_constant_coefficients<3>({0.0, 10.0, 1e300}, 48000.0);
  EXPECT_EQ(c[0], 1.0f);  // exp(-inf) is 0
  EXPECT_EQ(c[1], static_cast<float>(-std::expm1(-1000.0 / 480000.0)));
  EXPECT_NEAR(c[1], 1.0 - std::exp(-1.0 / 480.0), 1e-9);
  EXPECT_EQ(c[2], 0.0f);
  const auto two = time_constant_coefficients<2>({1.0, 2.0}, 1000.0);
  EXPECT_EQ(two[0], static_cast<float>(1.0 - std::exp(-1.0)));
}

// The settings are, in order, the phase offset, the skew point where the curve reaches its bottom,
// and the squareness.
struct ShapeCase {
  std::string name;
  TremoloShapeSettings settings;
  double phase;
  double expected;
};
class TremoloShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TremoloShape, SkewedAndSquaredCosine) {
  EXPECT_NEAR(harmonic_tremolo_shape(GetParam().settings, GetParam().phase), GetParam().expected, 1e-12);
}

// Before the skew c, phase a maps to u = 0.5 x a / c, after it to 0.5 + 0.5 x (a - c) / (1 - c),
// and the curve is cos(2 pi u). OffsetWraps adds 0.75 + 0.5 = 1.25, which wraps to 0.25. For the
// flank, phase 1/6 gives a cosine of 0.5, which full squareness lifts to 0.875.
INSTANTIATE_TEST_SUITE_P(
    Phases, TremoloShape,
    ::testing::Values(ShapeCase{"TopOfTheCycle", {0, 0.5, 0}, 0.0, 1.0},
                      ShapeCase{"BottomAtTheSkew", {0, 0.25, 0}, 0.25, -1.0},
                      ShapeCase{"QuarterOfASymmetricCycle", {0, 0.5, 0}, 0.25, std::cos(std::numbers::pi / 2)},
                      // a = 0.1 < c = 0.2: u = 0.25.
                      ShapeCase{"InsideTheShortHalf", {0, 0.2, 0}, 0.1, std::cos(std::numbers::pi / 2)},
                      // a = 0.6, c = 0.2: u = 0.5 + 0.5 x 0.4 / 0.8 = 0.75.
                      ShapeCase{"InsideTheLongHalf", {0, 0.2, 0}, 0.6, std::cos(1.5 * std::numbers::pi)},
                      // d = 1: e = 7 / 7 - 1 = 0; d = 0.5: e = 3.5 / 4 - 0.5.
                      ShapeCase{"SquarenessKeepsThePeak", {0, 0.5, 1}, 0.0, 1.0},
                      ShapeCase{"SquarenessLiftsTheFlank", {0, 0.5, 1}, 1.0 / 6.0, 3.5 / 4.0},
                      // Offsets wrap and negative phases are made non-negative.
                      ShapeCase{"OffsetWraps", {0.75, 0.5, 0}, 0.5, std::cos(2 * std::numbers::pi * 0.25)},
                      ShapeCase{"NegativePhase", {0, 0.5, 0}, -0.25, std::cos(2 * std::numbers::pi * 0.75)}),
    [](const auto& info) { return info.param.name; });

TEST(TremoloShape, FourPhasesAtOnce) {
  const TremoloShapeSettings settings{0.1, 0.3, 0.4};
  const std::array<double, 4> phases = {0.0, 0.2, 0.55, 0.9};
  const auto values = evaluate_tremolo_shapes(phases, settings);
  // Exact equality: the four-phase form may not round differently from the single one.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(values[i], harmonic_tremolo_shape(settings, phases[i]));
}

struct PairCase {
  std::string name;
  float left, right, gain;
  float out_left, out_right;
};
class StereoPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(StereoPair, GuardedGain) {
  const auto [l, r] = scale_stereo_pair(GetParam().left, GetParam().right, GetParam().gain);
  EXPECT_EQ(l, GetParam().out_left);
  EXPECT_EQ(r, GetParam().out_right);
}

// Each side is guarded by itself, so an infinite or NaN sample becomes 0 while the other side is
// still scaled. The limit applies after the gain: 3e5 x 4 = 1.2e6 is held at 1e6.
INSTANTIATE_TEST_SUITE_P(Pairs, StereoPair,
                         ::testing::Values(PairCase{"Plain", 0.5f, -0.25f, 2.0f, 1.0f, -0.5f},
                                           PairCase{"InfiniteLeftOnly", kInf, 0.25f, 2.0f, 0.0f, 0.5f},
                                           PairCase{"NaNRight", 1.0f, std::nanf(""), 1.0f, 1.0f, 0.0f},
                                           PairCase{"HeldAtAMillion", 3e5f, -3e5f, 4.0f, 1e6f, -1e6f}),
                         [](const auto& info) { return info.param.name; });

TEST(WindowedSinc, TheCentreAndTheEdgesOfTheWindow) {
  const float z = kaiser7_normaliser();
  const std::vector<float> taps = design_windowed_sinc_taps(9, 4.0f, z);
  // The sinc would be 0 / 0 at the centre, so the tap takes its limit there, 1.3665929 / 3.1415927
  // = 0.435.
  EXPECT_EQ(taps[4], 0.435f);
  // At g = +-c the window is I0(0) / z = 1 / z.
  const float g = 4.0f;
  EXPECT_EQ(taps[0], std::sin(1.3665929f * -g) / (3.1415927f * -g) * (1.0f / z));
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(taps[i], taps[8 - i]) << i;
}

// The peak of exactly 1 at index 4 means the period is 8 and not 7. The closing zero is left out,
// so w[7] matches w[1] and not w[0].
TEST(HannWindow, RaisedCosine) {
  const std::vector<float> w = hann_window_values(8);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[4], 1.0f);
  EXPECT_FLOAT_EQ(w[2], 0.5f);
  EXPECT_FLOAT_EQ(w[1], w[7]);
}

TEST(TimingDivisions, NamesAndBeats) {
  EXPECT_EQ(timing_division(0).name, "Free time");
  EXPECT_EQ(timing_division(0).beats, 0.0);
  EXPECT_EQ(timing_division(2).name, "1/8D");
  EXPECT_EQ(timing_division(3).beats, 2.0 / 3.0);
  EXPECT_EQ(timing_division(7).name, "1/16");
  // At 120 beats a minute a beat lasts 60000 / 120 = 500 ms, so division 1 is one beat long.
  EXPECT_EQ(division_milliseconds(timing_division(1), 120.0), 500.0);
}

// Indices 0 to 7 are valid. The call runs in a child process, which must die with "above 7" in its
// error output.
TEST(TimingDivisionsDeathTest, AnIndexAboveSevenStops) { EXPECT_DEATH(timing_division(8), "above 7"); }

struct BeatsCase {
  std::string name;
  double milliseconds, beats, tempo, rate, samples;
};
class DelayFromBeats : public ::testing::TestWithParam<BeatsCase> {};

TEST_P(DelayFromBeats, HeldToOneThroughTwoThousandMilliseconds) {
  const BeatsCase& c = GetParam();
  EXPECT_DOUBLE_EQ(delay_samples_from_beats(c.milliseconds, c.beats, c.tempo, c.rate), c.samples);
}

// Eight beats at 120 last 4000 ms, held to 2000 ms, which is 96000 samples. A beat count of 0, as
// in division 0, selects the milliseconds instead: 350 ms at 44100 is 15435 samples.
INSTANTIATE_TEST_SUITE_P(Delays, DelayFromBeats,
                         ::testing::Values(BeatsCase{"EightBeatsClampTo2000ms", 0, 8, 120, 48000, 96000},
                                           BeatsCase{"OneBeatAt120", 0, 1, 120, 48000, 24000},
                                           BeatsCase{"TinyBeatsHoldAtOneMs", 0, 1e-6, 120, 48000, 48},
                                           BeatsCase{"FreeTimeUsesMilliseconds", 350, 0, 120, 44100, 15435}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
