/*
 * Checks a four-stage ladder filter from creation to output. A state is created from a sample
 * rate, an update call turns controls into the coefficients g, feedback and input_gain, a step
 * call advances the state by one sample, and a slope call blends the step's outputs into one
 * value. Single- and double-precision calls share one state type, and its controls variant records
 * which of the two updated it last. To see whether an update recomputed a coefficient, tests
 * overwrite it with -1, a value the formulas here do not yield, and look for it afterwards.
 */
#include "filter-core/ladder_filter.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "sine_probe.hpp"

namespace velloran::filter {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

struct CreationCase {
  // Used as the gtest name suffix, so it must be unique within its suite and hold only letters,
  // digits and underscores.
  std::string name;
  float rate;
  double expected_rate;
  float expected_cutoff;
};

class LadderCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(LadderCreation, SanitisesTheRate) {
  const CreationCase& c = GetParam();
  const LadderFilterState s = new_ladder_filter(c.rate);
  EXPECT_EQ(s.sample_rate, c.expected_rate);
  // Index 0 is the single-precision alternative: a new filter starts as if updated in single
  // precision. The assert stops the test here, since std::get on the wrong alternative would
  // throw.
  ASSERT_EQ(s.controls.index(), 0u);
  const LadderControlsF32& controls = std::get<LadderControlsF32>(s.controls);
  EXPECT_EQ(controls, (LadderControlsF32{c.expected_cutoff, 0.2f, 0, 1, 0}));
  EXPECT_DOUBLE_EQ(s.g, std::tan(std::numbers::pi * c.expected_cutoff / c.expected_rate));
  // Four times the default resonance 0.2f. Widened to double, 0.2f is 0.20000000298023224, so the
  // exact product is 0.800000011920929 and not 0.8.
  EXPECT_EQ(s.feedback, 0.800000011920929);
  EXPECT_EQ(s.input_gain, 1.0);
  EXPECT_EQ(s.unconverged_samples, 0u);
  EXPECT_EQ(s.clamped_values, 0u);
}

// Rates are limited to 8000 to 1536000, so 2000 goes up and 2e6 comes down, while NaN is replaced
// by 48000 and not by either limit.
INSTANTIATE_TEST_SUITE_P(
    Rates, LadderCreation,
    ::testing::Values(CreationCase{"At8000", 8000.0f, 8000.0, 1200.0f},
                      CreationCase{"At2000RaisedTo8000", 2000.0f, 8000.0, 1200.0f},
                      CreationCase{"TwoMegahertzLowered", 2e6f, 1536000.0, 1200.0f},
                      CreationCase{"NaNGives48000", kNaNf, 48000.0, 1200.0f}),
    [](const auto& info) { return info.param.name; });

// The fallback resonance is the float 0.2f in both precisions. The double update must store that
// float widened, so that both paths yield the same feedback; storing the double 0.2 would fail the
// second check.
TEST(LadderUpdate, NaNResonanceStoresTheSingleValueOfOneFifth) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update_ladder_filter_f32(s, {1000.0f, kNaNf, 0, 1, 0});
  EXPECT_EQ(std::get<LadderControlsF32>(s.controls).resonance, 0.2f);
  update_ladder_filter(s, {1000.0, kNaN, 0, 1, 0});
  EXPECT_EQ(std::get<LadderControls>(s.controls).resonance, 0.20000000298023224);
}

struct ControlCase {
  std::string name;
  // The controls are cutoff, resonance, drive in decibels, saturation and passband compensation,
  // in that order.
  LadderControls raw;
  LadderControls stored;
  double feedback;
  double input_gain;
};

class LadderControlSanitising : public ::testing::TestWithParam<ControlCase> {};

// Runs one set of raw controls through both updates. The double result must equal the stored
// controls and the feedback exactly; the single one gets a tolerance on feedback and input gain,
// because its controls were rounded to float first.
TEST_P(LadderControlSanitising, BothPrecisions) {
  const ControlCase& c = GetParam();
  LadderFilterState wide = new_ladder_filter(48000.0f);
  update_ladder_filter(wide, c.raw);
  EXPECT_EQ(std::get<LadderControls>(wide.controls), c.stored);
  EXPECT_EQ(wide.feedback, c.feedback);
  EXPECT_DOUBLE_EQ(wide.input_gain, c.input_gain);
  EXPECT_DOUBLE_EQ(wide.g, std::tan(std::numbers::pi * c.stored.cutoff / 48000.0));

  LadderFilterState narrow = new_ladder_filter(48000.0f);
  // NaN survives the cast to float, so the NaN cases reach the single-precision update as NaN too.
  const LadderControlsF32 raw{static_cast<float>(c.raw.cutoff), static_cast<float>(c.raw.resonance),
                              static_cast<float>(c.raw.drive), static_cast<float>(c.raw.saturation),
                              static_cast<float>(c.raw.passband_compensation)};
  update_ladder_filter_f32(narrow, raw);
  const LadderControlsF32& got = std::get<LadderControlsF32>(narrow.controls);
  EXPECT_EQ(got.cutoff, static_cast<float>(c.stored.cutoff));
  EXPECT_EQ(got.drive, static_cast<float>(c.stored.drive));
  EXPECT_EQ(got.saturation, static_cast<float>(c.stored.saturation));
  EXPECT_NEAR(narrow.feedback, c.feedback, 1e-6);
  // The tolerance is relative, as input gains here run from about 0.06 to about 63.
  EXPECT_NEAR(narrow.input_gain, c.input_gain, 1e-6 * c.input_gain);
}

// Feedback is four times the stored resonance, so 2 clamps to 1.25 and gives 5. Input gain is
// (compensation * feedback + 1) * 10^(drive / 20): with 0.5, 1 and 20 dB that is 1.5 * 10 = 15.
// With zero resonance, compensation has no effect, so DriveClamped leaves 10^(36 / 20). The upper
// cutoff limit of 21600 is 0.45 times the 48000 rate.
INSTANTIATE_TEST_SUITE_P(
    Controls, LadderControlSanitising,
    ::testing::Values(
        ControlCase{"ResonanceTwoClampsTo125", {1000, 2, 0, 1, 0}, {1000, 1.25, 0, 1, 0}, 5, 1},
        ControlCase{"NaNCutoffIs1200", {kNaN, 0.5, 0, 1, 0}, {1200, 0.5, 0, 1, 0}, 2, 1},
        ControlCase{"CutoffLimits", {1e7, 0.5, 0, 0.3, 0}, {21600, 0.5, 0, 0.3, 0}, 2, 1},
        ControlCase{"LowCutoffRaised", {1, 0.5, 0, 1, 0}, {20, 0.5, 0, 1, 0}, 2, 1},
        ControlCase{"DriveAndCompensation", {500, 0.25, 20, 1, 0.5}, {500, 0.25, 20, 1, 0.5}, 1,
                    1.5 * 10.0},
        ControlCase{"DriveClamped", {500, 0, 99, 2, 3}, {500, 0, 36, 1, 1}, 0,
                    std::pow(10.0, 1.8)},
        ControlCase{"NaNSaturationIsOne", {500, 0, -99, kNaN, kNaN}, {500, 0, -24, 1, 0}, 0,
                    std::pow(10.0, -1.2)}),
    [](const auto& info) { return info.param.name; });

// Repeating the same controls in the same precision must leave the coefficients alone, but a
// change of precision must recompute them even when the control values are numerically equal, in
// either direction.
TEST(LadderUpdate, SwitchingPrecisionEvaluatesEverythingAgain) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update_ladder_filter_f32(s, {1000.0f, 0.5f, 0, 1, 0});
  s.g = s.feedback = s.input_gain = -1;  // markers
  update_ladder_filter_f32(s, {1000.0f, 0.5f, 0, 1, 0});
  EXPECT_EQ(s.g, -1.0);
  EXPECT_EQ(s.feedback, -1.0);
  update_ladder_filter(s, {1000.0, 0.5, 0, 1, 0});
  EXPECT_DOUBLE_EQ(s.g, std::tan(std::numbers::pi * 1000.0 / 48000.0));
  EXPECT_EQ(s.feedback, 2.0);
  EXPECT_EQ(s.input_gain, 1.0);
  s.g = s.feedback = -1;
  update_ladder_filter_f32(s, {1000.0f, 0.5f, 0, 1, 0});
  // Asks only that the marker is gone, leaving the exact value of the single-precision tangent
  // open.
  EXPECT_NE(s.g, -1.0);
  EXPECT_EQ(s.feedback, 2.0);
}

// Saturation enters none of the three coefficients, so the markers must survive while the stored
// control changes.
TEST(LadderUpdate, ASaturationChangeAloneTouchesOnlyTheControl) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update_ladder_filter(s, {800.0, 0.5, 3, 1, 0.2});
  s.g = s.feedback = s.input_gain = -1;
  update_ladder_filter(s, {800.0, 0.5, 3, 0.25, 0.2});
  EXPECT_EQ(s.g, -1.0);
  EXPECT_EQ(s.feedback, -1.0);
  EXPECT_EQ(s.input_gain, -1.0);
  EXPECT_EQ(std::get<LadderControls>(s.controls).saturation, 0.25);
}

// Drive affects only the input gain, so the tangent is not taken again. Resonance 0.5 gives
// feedback 2, and the gain becomes (0.2 * 2 + 1) * 10^(6 / 20), about 2.79.
TEST(LadderUpdate, ADriveChangeKeepsTheTangent) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update_ladder_filter(s, {800.0, 0.5, 3, 1, 0.2});
  s.g = -1;
  update_ladder_filter(s, {800.0, 0.5, 6, 1, 0.2});
  EXPECT_EQ(s.g, -1.0);
  EXPECT_DOUBLE_EQ(s.input_gain, (0.2 * 2.0 + 1.0) * std::pow(10.0, 0.3));
}

// The cutoff-only update against the full one on a twin filter: the same
// coefficients and stored controls, bit for bit, after the move and after
// the same controls again (a wrong stored cutoff shows there, the twin
// leaving g alone and the other recomputing it or not).
struct CutoffCase {
  std::string name;
  float rate;
  // Selects which alternative of the controls variant is held before the cutoff moves.
  bool wide_before;
  float cutoff;
};

class LadderCutoffUpdate : public ::testing::TestWithParam<CutoffCase> {};

TEST_P(LadderCutoffUpdate, MatchesTheFullUpdate) {
  const CutoffCase& c = GetParam();
  const LadderControlsF32 before{700.0f, 0.7f, 6.0f, 0.5f, 0.5f};
  LadderFilterState full = new_ladder_filter(c.rate);
  // After a double-precision update the stored 0.7 differs from 0.7f, so the cutoff-only call
  // cannot keep the old feedback: it has to end with the same single-precision controls and
  // coefficients as the full update.
  if (c.wide_before) {
    update_ladder_filter(full, {700.0, 0.7, 6.0, 0.5, 0.5});
  } else {
    update_ladder_filter_f32(full, before);
  }
  LadderFilterState fast = full;
  LadderControlsF32 moved = before;
  moved.cutoff = c.cutoff;
  // Round 0 applies the move and round 1 repeats it with fresh markers, so a skipped tangent shows
  // as -1 in both filters or as a mismatch.
  for (int round = 0; round < 2; ++round) {
    full.g = fast.g = -1;  // markers: shows whether the tangent was taken
    update_ladder_filter_f32(full, moved);
    update_ladder_cutoff_f32(fast, moved);
    // Comparing bit patterns is stricter than ==, which would accept 0.0 against -0.0 and reject
    // two equal NaNs.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.g), std::bit_cast<std::uint64_t>(full.g)) << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.feedback), std::bit_cast<std::uint64_t>(full.feedback)) << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.input_gain), std::bit_cast<std::uint64_t>(full.input_gain))
        << round;
    ASSERT_EQ(fast.controls.index(), 0u);
    ASSERT_EQ(full.controls.index(), 0u);
    EXPECT_EQ(std::get<LadderControlsF32>(fast.controls), std::get<LadderControlsF32>(full.controls)) << round;
  }
}

// The expected result comes from the twin filter, not from a constant. Unmoved covers the path
// where neither call should take the tangent, and the 8000 rate brings the upper cutoff limit
// below the requested 5000.
INSTANTIATE_TEST_SUITE_P(
    Cutoffs, LadderCutoffUpdate,
    ::testing::Values(CutoffCase{"Moved", 48000.0f, false, 1234.5f},
                      CutoffCase{"Unmoved", 48000.0f, false, 700.0f},
                      CutoffCase{"NaNIs1200", 48000.0f, false, kNaNf},
                      CutoffCase{"InfinityIs1200", 48000.0f, false, std::numeric_limits<float>::infinity()},
                      CutoffCase{"LowRaisedTo20", 48000.0f, false, 3.0f},
                      CutoffCase{"HighLimitedByTheRate", 8000.0f, false, 5000.0f},
                      CutoffCase{"AfterADoublePrecisionUpdate", 48000.0f, true, 1234.5f}),
    [](const auto& info) { return info.param.name; });

struct PrecisionCase {
  std::string name;
  bool single;
};

// Lets one test body cover both precisions: values go in and come out as double, and the parameter
// picks the functions called. Widening float outputs to double is exact, so the conversion adds no
// error to the comparisons.
class LadderStep : public ::testing::TestWithParam<PrecisionCase> {
 protected:
  LadderOutputs step(LadderFilterState& s, double x) const {
    if (!GetParam().single) return process_ladder_sample(s, x);
    const LadderOutputsF32 o = process_ladder_sample_f32(s, static_cast<float>(x));
    LadderOutputs wide;
    for (int i = 0; i < 4; ++i) wide.lowpass[i] = o.lowpass[i];
    for (int i = 0; i < 4; ++i) wide.highpass[i] = o.highpass[i];
    for (int i = 0; i < 2; ++i) wide.bandpass[i] = o.bandpass[i];
    return wide;
  }
  void update(LadderFilterState& s, const LadderControls& c) const {
    if (!GetParam().single) return update_ladder_filter(s, c);
    update_ladder_filter_f32(s, {static_cast<float>(c.cutoff), static_cast<float>(c.resonance),
                                 static_cast<float>(c.drive), static_cast<float>(c.saturation),
                                 static_cast<float>(c.passband_compensation)});
  }
};

TEST_P(LadderStep, SilenceStaysSilentWithoutCounts) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  for (int i = 0; i < 100; ++i) {
    const LadderOutputs o = step(s, 0.0);
    for (double v : o.lowpass) EXPECT_EQ(v, 0.0);
    for (double v : o.highpass) EXPECT_EQ(v, 0.0);
    for (double v : o.bandpass) EXPECT_EQ(v, 0.0);
  }
  EXPECT_EQ(s.unconverged_samples, 0u);
  EXPECT_EQ(s.clamped_values, 0u);
}

// With saturation 0 the stage equations are linear and solved directly, even with feedback 3.6 and
// 6 dB of drive, so the iteration count stays 0.
TEST_P(LadderStep, LinearStagesNeverIterate) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update(s, {2000, 0.9, 6, 0, 0.5});
  for (int i = 0; i < 500; ++i) {
    step(s, std::sin(0.05 * i));
    EXPECT_EQ(s.last_iterations, 0) << i;
  }
  EXPECT_EQ(s.unconverged_samples, 0u);
}

TEST_P(LadderStep, SaturatedStagesConvergeEverySample) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update(s, {3000, 1.0, 12, 1, 0});
  int most = 0;
  for (int i = 0; i < 2000; ++i) {
    step(s, std::sin(0.02 * i));
    most = std::max(most, static_cast<int>(s.last_iterations));
  }
  EXPECT_EQ(s.unconverged_samples, 0u);
  // Proves that the iterative solver really ran; without it, a zero count of unconverged samples
  // could also come from the linear path.
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 16);
}

// NaN must act exactly like 0, which also leaves both filters in the same state. The second
// comparison therefore depends only on the input limit of 1e6. Linear stages are used so that
// saturation cannot flatten the two levels into similar outputs.
TEST_P(LadderStep, NaNInputIsSilenceAndHugeInputIsLimited) {
  LadderFilterState a = new_ladder_filter(48000.0f);
  update(a, {2000, 0.5, 0, 0, 0});
  LadderFilterState b = a;
  const LadderOutputs nan_out = step(a, kNaN);
  const LadderOutputs zero_out = step(b, 0.0);
  EXPECT_EQ(nan_out.lowpass, zero_out.lowpass);
  const LadderOutputs big = step(a, 1e9);
  const LadderOutputs limited = step(b, 1e6);
  EXPECT_EQ(big.lowpass, limited.lowpass);
  EXPECT_EQ(big.highpass, limited.highpass);
}

TEST_P(LadderStep, HighpassAtSixDecibelsIsInputMinusFirstStage) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update(s, {1500, 0.7, 0, 1, 0});
  for (int i = 0; i < 50; ++i) {
    const double x = 0.8 * std::sin(0.3 * i);
    const LadderOutputs o = step(s, x);
    // Stage values are read after the step, so the feedback uses this sample's fourth stage and
    // not the previous one's. The double step must match with zero tolerance, which makes its
    // order of operations matter; the single one may differ by rounding.
    const double feedback_input = x * s.input_gain - s.feedback * s.stages[3];
    EXPECT_NEAR(interpolate_ladder_slope(o, LadderMode::highpass, 6), feedback_input - s.stages[0],
                GetParam().single ? 1e-6 : 0.0);
  }
}

TEST_P(LadderStep, RunawayStatesAreCleanedAndCounted) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update(s, {1000, 0.2, 0, 1, 0});
  // Plants NaN and out-of-range values of both signs. The step must bring every integrator, stage
  // and highpass output back to finite values within 1e6, and count this sample once as
  // unconverged.
  s.integrators = {kNaN, 1e300, -1e300, 0};
  const LadderOutputs o = step(s, 0.5);
  EXPECT_GT(s.clamped_values, 0u);
  for (double v : s.integrators) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e6);
  for (double v : s.stages) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e6);
  for (double v : o.highpass) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e6);
  EXPECT_EQ(s.unconverged_samples, 1u);
  // The next sample is computed from clean state.
  step(s, 0.5);
  for (double v : s.stages) EXPECT_TRUE(std::isfinite(v));
}

// With linear stages and no feedback each stage is a trapezoidal one-pole
// lowpass, 1/sqrt(2) at the cutoff: the fourth output is 1/4 there.
TEST_P(LadderStep, LinearLowpassGainsAtTheCutoff) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update(s, {1000, 0, 0, 0, 0});
  for (int order = 0; order < 4; ++order) {
    // Each order is measured on its own copy, so no ringing from the previous measurement leaks
    // in.
    LadderFilterState f = s;
    const double gain = testing::sine_amplitude(
        1000.0, 48000.0, [&](double x) { return step(f, x).lowpass[order]; });
    // Expected gains are about 0.707, 0.5, 0.354 and 0.25 for orders 0 to 3.
    EXPECT_NEAR(gain, std::pow(std::sqrt(0.5), order + 1), 2e-3) << order;
  }
}

// Resonance 1.25 gives feedback 5, above the 4 at which a linear four-pole ladder starts to
// oscillate by itself. Ten samples of 0.5 excite it, and the rest of the second is silence.
TEST_P(LadderStep, FullResonanceStaysBoundedWhenSaturated) {
  LadderFilterState s = new_ladder_filter(48000.0f);
  update(s, {2000, 1.25, 0, 1, 0});
  double peak = 0;
  for (int i = 0; i < 48000; ++i) {
    const LadderOutputs o = step(s, i < 10 ? 0.5 : 0.0);
    peak = std::max(peak, std::fabs(o.lowpass[3]));
  }
  EXPECT_GT(peak, 0.1);  // it rings
  EXPECT_LT(peak, 10.0);
  // Shows that the saturation bounds the oscillation and that the clamping of states never stepped
  // in.
  EXPECT_EQ(s.clamped_values, 0u);
}

INSTANTIATE_TEST_SUITE_P(Precisions, LadderStep,
                         ::testing::Values(PrecisionCase{"Double", false},
                                           PrecisionCase{"Single", true}),
                         [](const auto& info) { return info.param.name; });

// Plain TEST, because it compares both precisions in one run; the parameterised tests register
// under the prefix Precisions/. The first stage would be about 0.06 * 1e-35, still a normal float,
// so the zero comes from flushing and not from underflow.
TEST(LadderStep, SingleStepFlushesTinyStatesAndDoubleStepKeepsThem) {
  LadderFilterState single = new_ladder_filter(48000.0f);
  update_ladder_filter_f32(single, {1000, 0, 0, 0, 0});
  LadderFilterState wide = new_ladder_filter(48000.0f);
  update_ladder_filter(wide, {1000, 0, 0, 0, 0});
  process_ladder_sample_f32(single, 1e-35f);
  process_ladder_sample(wide, 1e-35);
  EXPECT_EQ(single.stages[0], 0.0);
  EXPECT_EQ(single.integrators[0], 0.0);
  EXPECT_NE(wide.stages[0], 0.0);
  EXPECT_NE(wide.integrators[0], 0.0);
}

struct SlopeCase {
  std::string name;
  double slope;
  double expected;  // from lowpass {1, 2, 4, 8}
};

class LadderSlope : public ::testing::TestWithParam<SlopeCase> {};

// A slope maps to position slope / 6 - 1 among the four responses, limited to 0 to 3, and
// fractions blend linearly: 15 gives 1.5, halfway between 2 and 4, so 3. Unevenly spaced values
// reveal a wrong neighbour, and all results are exact in binary, so equality is fair.
TEST_P(LadderSlope, BlendsNeighbouringResponses) {
  LadderOutputs o;
  o.lowpass = {1, 2, 4, 8};
  // Opposite signs reveal a call that reads the array of the wrong mode.
  o.highpass = {-1, -2, -4, -8};
  EXPECT_EQ(interpolate_ladder_slope(o, LadderMode::lowpass, GetParam().slope),
            GetParam().expected);
  EXPECT_EQ(interpolate_ladder_slope(o, LadderMode::highpass, GetParam().slope),
            -GetParam().expected);
  LadderOutputsF32 f;
  f.lowpass = {1, 2, 4, 8};
  EXPECT_EQ(interpolate_ladder_slope_f32(f, LadderMode::lowpass,
                                         static_cast<float>(GetParam().slope)),
            static_cast<float>(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Slopes, LadderSlope,
    ::testing::Values(SlopeCase{"SixIsTheFirst", 6, 1}, SlopeCase{"TwelveIsTheSecond", 12, 2},
                      SlopeCase{"EighteenIsTheThird", 18, 4},
                      SlopeCase{"TwentyFourIsTheFourth", 24, 8},
                      SlopeCase{"FifteenIsTheMeanOfSecondAndThird", 15, 3},
                      SlopeCase{"NineIsBetweenFirstAndSecond", 9, 1.5},
                      SlopeCase{"TwentyOneBlendsThirdAndFourth", 21, 6},
                      SlopeCase{"NaNActsAs24", kNaN, 8}, SlopeCase{"ThreeActsAsSix", 3, 1},
                      SlopeCase{"FortyActsAs24", 40, 8}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::filter

namespace velloran::filter {
namespace {

// Both steps solve the same stage equations: on a driven, resonant signal
// the single-precision step follows the double one closely.
TEST(LadderStep, BothPrecisionsTrackEachOther) {
  // Feedback is 3.2 and the input gain (0.25 * 3.2 + 1) * 10^0.3, about 3.6, so the stages are
  // driven well into saturation.
  LadderFilterState wide = new_ladder_filter(48000.0f);
  LadderFilterState single = new_ladder_filter(48000.0f);
  update_ladder_filter(wide, {1800.0, 0.8, 6.0, 1.0, 0.25});
  update_ladder_filter_f32(single, {1800.0f, 0.8f, 6.0f, 1.0f, 0.25f});
  double worst = 0;
  for (int i = 0; i < 4000; ++i) {
    const double x = 0.7 * std::sin(0.013 * i) + 0.2 * std::sin(0.31 * i);
    const LadderOutputs a = process_ladder_sample(wide, x);
    const LadderOutputsF32 b = process_ladder_sample_f32(single, static_cast<float>(x));
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(a.lowpass[k] - b.lowpass[k]));
  }
  EXPECT_LT(worst, 1e-5);
  // With both solvers converged on each sample, the remaining difference is not due to one of them
  // giving up early.
  EXPECT_EQ(wide.unconverged_samples, 0u);
  EXPECT_EQ(single.unconverged_samples, 0u);
}

}  // namespace
}  // namespace velloran::filter
