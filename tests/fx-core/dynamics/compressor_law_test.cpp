// The gain computers' settings, static curve, ballistics and hold, the
// expander's hysteresis and hold, the smoother batches and the peak guard.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fx-core/dynamics/compressor_law.hpp"
#include "fx-core/dynamics/peak_guard.hpp"
#include "fx-core/smoothing/smoother_batch.hpp"

namespace velloran::fx {
namespace {

// Used here only as an input: NaN compares unequal even to itself, so an expected NaN could never
// pass EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Both settings are brace-filled in the order threshold, ratio, attack, release, knee, makeup, so
// a reordered field in CompressorSettings would shift the numbers in each row.
struct SettingsCase {
  std::string name;
  CompressorSettings given;
  CompressorSettings sanitized;
};
class CompressorSettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CompressorSettingsTable, SanitisesAndWritesBack) {
  // A mutable copy, because the test parameter is const and new_compressor_law writes the
  // sanitised values back into the settings it is given.
  CompressorSettings given = GetParam().given;
  const CompressorLaw law = new_compressor_law(given, 48000.0f);
  const CompressorSettings& want = GetParam().sanitized;
  // The caller's settings and the law's own copy must both hold the sanitised values. The cast
  // gives the two pointers one type, which the braced list needs.
  for (const CompressorSettings* s : {static_cast<const CompressorSettings*>(&given), &law.settings}) {
    EXPECT_EQ(s->threshold_db, want.threshold_db);
    EXPECT_EQ(s->ratio, want.ratio);
    EXPECT_EQ(s->attack_ms, want.attack_ms);
    EXPECT_EQ(s->release_ms, want.release_ms);
    EXPECT_EQ(s->knee_db, want.knee_db);
    EXPECT_EQ(s->makeup_db, want.makeup_db);
  }
}

// Non-finite values take a default (-20 dB, 120 ms, 6 dB, 0 dB), while finite ones go to the
// nearest limit: a release of 0.1 ms becomes 1, and a knee of 60 dB becomes 48.
INSTANTIATE_TEST_SUITE_P(
    Laws, CompressorSettingsTable,
    ::testing::Values(SettingsCase{"NaNThresholdIsMinus20", {kNaN, 4, 10, 120, 6, 0}, {-20, 4, 10, 120, 6, 0}},
                      SettingsCase{"RatioHalfIsOne", {-30, 0.5f, 10, 120, 6, 0}, {-30, 1, 10, 120, 6, 0}},
                      SettingsCase{"AttackZeroIsHundredthMs", {-30, 4, 0, 120, 6, 0}, {-30, 4, 0.01f, 120, 6, 0}},
                      SettingsCase{"InfinitiesTakeDefaults",
                                   {-30, 4, 10, std::numeric_limits<float>::infinity(), kNaN, kNaN},
                                   {-30, 4, 10, 120, 6, 0}},
                      SettingsCase{"ClampsAtTheEdges", {-200, 500, 5000, 0.1f, 60, 99}, {-120, 100, 1000, 1, 48, 48}}),
    [](const auto& info) { return info.param.name; });

// A NaN rate also becomes 1000 here, unlike in the peak guard, where a non-finite rate gives
// 48000. At 1000 Hz a 10 ms attack lasts 10 samples, so the coefficient is 1 - exp(-0.1), about
// 0.095. The slow release runs over 480 samples, which gives about 0.0021.
TEST(CompressorLaw, RatesBelow1000CountAs1000) {
  CompressorSettings a{}, b{};
  EXPECT_EQ(new_compressor_law(a, 200.0f).rate, 1000.0f);
  EXPECT_EQ(new_compressor_law(b, kNaN).rate, 1000.0f);
  CompressorSettings c{};
  const CompressorLaw law = new_compressor_law(c, 1000.0f);
  EXPECT_NEAR(law.attack_coefficient, 1.0 - std::exp(-1.0 / (0.01 * 1000.0)), 1e-6);
  EXPECT_NEAR(law.slow_release, 1.0 - std::exp(-1.0 / (0.48 * 1000.0)), 1e-7);
}

struct CurveCase {
  std::string name;
  float level, threshold, ratio, knee, want;
};
class CompressorCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CompressorCurve, GivesTheWantedChange) {
  const CurveCase& c = GetParam();
  EXPECT_NEAR(compressor_curve_db(c.level, c.threshold, c.ratio, c.knee), c.want, 1e-6);
}

// The knee reaches half its width to each side of the threshold, here from -23 to -17 dB. At its
// centre the change is (1/4 - 1) x 3^2 / (2 x 6) = -0.5625 dB; above it the straight line holds,
// so 10 dB over gives -0.75 x 10 = -7.5 dB.
INSTANTIATE_TEST_SUITE_P(Laws, CompressorCurve,
                         ::testing::Values(CurveCase{"KneeCentre", -20, -20, 4, 6, -0.5625f},
                                           CurveCase{"BelowKnee", -23.5f, -20, 4, 6, 0},
                                           CurveCase{"AboveKneeHard", -10, -20, 4, 6, -7.5f},
                                           CurveCase{"HardKneeBelow", -20.5f, -20, 4, 0, 0},
                                           CurveCase{"RatioOne", 0, -20, 1, 6, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(CompressorLaw, RangeCapsAndHoldKeepsTheReduction) {
  // A level of 10 dB is 30 dB over the threshold, so ratio 100 alone would ask for -29.7 dB and
  // the range of 12 has to cap it. The 0.01 ms attack is shorter than one sample at 48 kHz, so 50
  // steps are ample to settle.
  CompressorSettings s{-20, 100, 0.01f, 100, 0, 0};
  CompressorLaw law = new_compressor_law(s, 48000.0f);
  law.run.range_db = 12;
  law.run.hold_samples = 5;
  for (int i = 0; i < 50; ++i) step_compressor_law(law, 10.0f);
  EXPECT_NEAR(law.reduction, -12.0f, 1e-3);
  // The level falls: the reduction stays exactly for the hold samples.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step_compressor_law(law, -60.0f), law.reduction) << i;
  const float held = law.reduction;
  // Reductions are negative decibels, so a release shows as a greater value. This is the sixth
  // step below the threshold, one more than the hold.
  EXPECT_GT(step_compressor_law(law, -60.0f), held);
}

TEST(ExpanderGain, HysteresisAndHoldKeepTheGateOpen) {
  ExpanderLaw law;
  law.threshold_db = -40;
  law.hysteresis_db = 4;
  law.ratio = 3;
  law.knee_db = 0;
  law.range_db = 30;
  // With both coefficients at 1 each update lands on its target at once, so the checks below read
  // the static curve and the hold without any glide.
  law.attack_coef = 1;
  law.release_coef = 1;
  law.hold_frames = 10;
  ExpanderGainState state;
  update_expander_gain(state, law, -30.0);
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.reduction_db, 0.0);
  // Inside the band the gate stays open.
  for (int i = 0; i < 100; ++i) update_expander_gain(state, law, -43.0);
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.reduction_db, 0.0);
  // Below the band: ten held frames, then closed at (ratio - 1) x shortfall.
  for (int i = 0; i < 10; ++i) {
    update_expander_gain(state, law, -50.0);
    EXPECT_TRUE(state.open) << i;
    EXPECT_EQ(state.reduction_db, 0.0) << i;
  }
  update_expander_gain(state, law, -50.0);
  EXPECT_FALSE(state.open);
  // Unlike the compressor's, this reduction is a positive number: (3 - 1) x 10 dB of shortfall
  // gives 20.
  EXPECT_DOUBLE_EQ(state.reduction_db, 20.0);
  // Range caps; ratio 1 means none.
  update_expander_gain(state, law, -90.0);
  // The shortfall of 50 dB would give 100 dB without the range of 30.
  EXPECT_DOUBLE_EQ(state.reduction_db, 30.0);
  law.ratio = 1;
  update_expander_gain(state, law, -90.0);
  EXPECT_EQ(state.reduction_db, 0.0);
}

TEST(SmootherBatch, StepsEachOnceInOrder) {
  ParameterSmoother a = new_one_pole_smoother(0, 0, 48000), b = new_one_pole_smoother(0, 10, 48000),
                    c = new_one_pole_smoother(1, 10, 48000);
  // The three smoothers show a jump, an ordinary step and a snap in one call. The ordinary one
  // travels a distance of 1, so its first step equals its coefficient.
  a.target = 2;
  b.target = 1;
  c.target = 1 + 5e-8;
  const auto v = step_smoothers_3({&a, &b, &c});
  EXPECT_EQ(v[0], 2.0f);  // coefficient 1 jumps
  EXPECT_NEAR(v[1], b.coefficient, 1e-7);
  EXPECT_EQ(c.current, c.target);  // within 1e-7 snaps
  ParameterSmoother g = new_one_pole_smoother(1.001e-9, 10, 48000);
  g.target = 0;
  // Copied after the target was set, so all four fade towards 0. The batch takes pointers and
  // advances what they point to, so each slot needs a smoother of its own.
  ParameterSmoother others[3] = {g, g, g};
  const auto gated = step_gated_smoothers_4({&g, &others[0], &others[1], &others[2]});
  EXPECT_EQ(gated[0], 0.0);
  EXPECT_EQ(g.current, 0.0);
  EXPECT_EQ(g.target, 0.0);
  ParameterSmoother f[5] = {new_one_pole_smoother(1, 1, 48000), new_one_pole_smoother(2, 1, 48000),
                            new_one_pole_smoother(3, 1, 48000), new_one_pole_smoother(4, 1, 48000),
                            new_one_pole_smoother(5, 1, 48000)};
  // Only the last smoother has a distance to go, and that distance is 1. The others must return
  // their own start values, which shows that results keep the order of the pointers.
  f[4].target = 6;
  const auto wide = step_smoothers_f64_5({&f[0], &f[1], &f[2], &f[3], &f[4]});
  EXPECT_EQ(wide[0], 1.0);
  EXPECT_EQ(wide[3], 4.0);
  EXPECT_DOUBLE_EQ(wide[4], 5.0 + f[4].coefficient);
}

TEST(PeakGuard, InstantAttackThenRelease) {
  PeakGuard guard = new_peak_guard(48000.0f);
  set_peak_guard(guard, 0.5, 10.0);
  const auto [l, r] = process_peak_guard(guard, 2.0f, -0.1f);
  // The louder channel sets one gain for both: 0.5 / 2.0 = 0.25, which also scales the right
  // sample from -0.1 to -0.025.
  EXPECT_EQ(guard.gain, 0.25f);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, -0.025f);
  // About 63 % of the way back to 1 after the release time.
  for (int i = 0; i < 480; ++i) process_peak_guard(guard, 0.0f, 0.0f);
  EXPECT_NEAR(guard.gain, 0.25 + 0.75 * (1 - std::exp(-1.0)), 1e-3);
  const auto [nl, nr] = process_peak_guard(guard, std::numeric_limits<float>::infinity(), kNaN);
  EXPECT_EQ(nl, 0.0f);
  EXPECT_EQ(nr, 0.0f);
  // The gain must come back to exactly 1, not merely near it, or the last check could not get its
  // samples back unchanged.
  for (int i = 0; i < 100000; ++i) process_peak_guard(guard, 0.1f, 0.1f);
  EXPECT_EQ(guard.gain, 1.0f);
  EXPECT_EQ(process_peak_guard(guard, 0.3f, -0.2f), (std::pair{0.3f, -0.2f}));
}

TEST(PeakGuard, SettingsFallBackAndClamp) {
  PeakGuard guard = new_peak_guard(std::numeric_limits<float>::infinity());
  EXPECT_EQ(guard.rate, 48000.0f);
  set_peak_guard(guard, std::nan(""), 1e9);
  EXPECT_EQ(guard.ceiling, 0.95f);
  // The release of 1e9 ms is held to 5000 ms, which is 240000 samples at 48 samples per
  // millisecond.
  EXPECT_NEAR(guard.release_coef, 1 - std::exp(-1.0 / (5000 * 48.0)), 1e-9);
  set_peak_guard(guard, 5.0, 60.0);
  EXPECT_EQ(guard.ceiling, 1.0f);
}

}  // namespace
}  // namespace velloran::fx
