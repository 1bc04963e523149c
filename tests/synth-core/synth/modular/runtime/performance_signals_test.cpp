// Performance signals: the smoother step, the compensated sum against exact
// fractions, the slot clamps, note starts and SplitMix64 seeding.

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"
#include "synth-core/synth/modular/runtime/performance_signals.hpp"

namespace velloran::synth {
namespace {

// Each triple goes as text to the Python reference, which answers with one hexadecimal double, and
// compensated_sum3 must return that same value to the last bit.
TEST(CompensatedSum, MatchesExactFractionsRoundedOnce) {
  // Doubles near 1e16 are 2 apart, so plain (1e16 + 1) - 1e16 gives 0 where the exact answer is 1.
  // Likewise 2^53 + 1 + 1 added left to right stays at 2^53, while the exact sum is 2^53 + 2. The
  // last row cancels to zero among the smallest subnormals.
  std::vector<std::array<double, 3>> cases = {
      {1e16, 1.0, -1e16}, {1.0, 1e-16, -1.0}, {0.1, 0.2, 0.3}, {-0.0, -0.0, -0.0}, {1e308, -1e308, 1e-308},
      {3.0, -3.0, 0.0},   {0x1p53, 1.0, 1.0}, {0x1p-1074, 0x1p-1074, -0x1p-1073}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int i = 0; i < 200; ++i) {
    // Scales from 2^-60 to 2^60 spread wider than the 53 bits of a double, so some terms fall
    // wholly or partly below the last bit of another.
    cases.push_back({std::ldexp(mantissa(rng), exponent(rng)), std::ldexp(mantissa(rng), exponent(rng)),
                     std::ldexp(mantissa(rng), exponent(rng))});
  }
  std::vector<std::string> requests;
  // The hexadecimal form carries each double exactly; a rounded decimal would change the operands
  // before the reference adds them.
  for (const auto& c : cases) requests.push_back(fmt::format("sum3 {:a} {:a} {:a}", c[0], c[1], c[2]));
  const auto lines = test::run_python_reference(VELLORAN_NUMERIC_REFERENCE_SCRIPT, requests);
  // A short reply must stop the test here, because the loop below indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double got = compensated_sum3(cases[i][0], cases[i][1], cases[i][2]);
    const double want = test::parse_hex_double(lines[i]);
    // The exact sum of zeros keeps the sign rule of (a + b) + c.
    if (want == 0.0) {
      // 0.0 and -0.0 compare equal, so this does not check the sign; the signbit check after the
      // loop does that for three negative zeros.
      EXPECT_EQ(got, 0.0) << lines[i];
    } else {
      EXPECT_EQ(got, want) << fmt::format("{:a} {:a} {:a}", cases[i][0], cases[i][1], cases[i][2]);
    }
  }
  EXPECT_EQ(compensated_sum3(1e16, 1.0, -1e16), 1.0);
  EXPECT_TRUE(std::signbit(compensated_sum3(-0.0, -0.0, -0.0)));
}

TEST(PerformanceSignals, CoefficientFollowsFiveMilliseconds) {
  const PerformanceSignals s = new_performance_signals(48000.0f);
  // Five milliseconds at 48000 Hz are 240 samples, which gives 1 - e^(-1/240), about 0.00416. Lane
  // d is expected to equal the same formula worked in float, so the two expectations are not
  // interchangeable.
  EXPECT_EQ(s.channels[0].lane_a.coefficient, 1.0 - std::exp(-1.0 / 240.0));
  EXPECT_EQ(s.channels[3].lane_d.coefficient, 1.0f - std::exp(-1.0f / 240.0f));
  // A NaN rate falls back to coefficient 1, with which a lane reaches its target in one step.
  EXPECT_EQ(new_performance_signals(NAN).channels[1].lane_b.coefficient, 1.0);
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.started);
}

TEST(PerformanceSignals, ThreeLanesCancelExactly) {
  PerformanceSignals s = new_performance_signals(48000.0f);
  s.active = true;
  s.started = true;
  PerformanceChannel& c = s.channels[0];
  // With coefficient 1 a single step lands on the target, so the results below are sums of the
  // targets alone.
  for (auto* lane : {&c.lane_a, &c.lane_b, &c.lane_c}) lane->coefficient = 1.0;
  c.lane_a.target = 1e16;
  c.lane_b.target = 1.0;
  c.lane_c.target = -1e16;
  EXPECT_EQ(smooth_performance_signal(s, PerformanceSlot::PitchBend), 1.0);
  // Without the third-source flag lane c stays out.
  s.started = false;
  // The right side itself rounds to 1e16; lane c staying out is what separates this from the 1.0
  // above.
  EXPECT_EQ(smooth_performance_signal(s, PerformanceSlot::PitchBend), 1e16 + 1.0);
  // Without the multi-source flag only lane a counts, even with started set.
  s.active = false;
  s.started = true;
  EXPECT_EQ(smooth_performance_signal(s, PerformanceSlot::PitchBend), 1e16);
}

struct SlotCase {
  const char* name;
  PerformanceSlot slot;
  double target;
  double want;
};

class SlotClamps : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotClamps, OnlyThePitchBendIsUnclamped) {
  PerformanceSignals s = new_performance_signals(48000.0f);
  PerformanceChannel& c = s.channels[static_cast<std::size_t>(GetParam().slot)];
  // The flags are still false after construction, so lane a alone, landing on its target in one
  // step, decides the value that reaches the clamp.
  c.lane_a.coefficient = 1.0;
  c.lane_a.target = GetParam().target;
  const double got = smooth_performance_signal(s, GetParam().slot);
  // NaN never compares equal to itself, so the NaN row needs its own check.
  if (std::isnan(GetParam().want)) {
    EXPECT_TRUE(std::isnan(got));
  } else {
    EXPECT_EQ(got, GetParam().want);
  }
  c.lane_d.coefficient = 1.0f;
}

INSTANTIATE_TEST_SUITE_P(Slots, SlotClamps,
                         ::testing::Values(SlotCase{"pitch_bend_negative", PerformanceSlot::PitchBend, -2.5, -2.5},
                                           SlotCase{"pressure_above_one", PerformanceSlot::Pressure, 1.2, 1.0},
                                           SlotCase{"mod_wheel_below_zero", PerformanceSlot::ModWheel, -0.1, 0.0},
                                           SlotCase{"timbre_nan_passes", PerformanceSlot::Timbre, NAN, NAN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PerformanceSignals, SinglePrecisionSumRoundsOnceAtTheEnd) {
  PerformanceSignals s = new_performance_signals(48000.0f);
  s.active = true;
  PerformanceChannel& c = s.channels[1];
  c.lane_a.coefficient = 1.0;
  c.lane_b.coefficient = 1.0;
  c.lane_a.target = 0.5;
  c.lane_b.target = 1e-9;
  // The expectation adds in double and converts once. 1e-9 is below half a float step at 0.5, so
  // the converted value is 0.5f.
  EXPECT_EQ(smooth_performance_signal_single(s, PerformanceSlot::Pressure), static_cast<float>(0.5 + 1e-9));
  c.lane_b.target = 0.75;
  // 0.5 + 0.75 is 1.25, which the pressure slot clamps to 1.
  EXPECT_EQ(smooth_performance_signal_single(s, PerformanceSlot::Pressure), 1.0f);
}

TEST(PerformanceSmoother, InfiniteOppositeEndsUseTheSecondForm) {
  // The members are current, target and coefficient, in that order.
  PerformanceSmoother<double> m{-INFINITY, INFINITY, 0.5};
  const double v = step_performance_smoother(m);
  EXPECT_TRUE(std::isnan(v));  // inf x 0.5 + 0.5 x (-inf)
  PerformanceSmoother<double> finite{1.0, INFINITY, 0.5};
  EXPECT_EQ(step_performance_smoother(finite), INFINITY);
  PerformanceSmoother<double> jump{3.0, -7.0, 1.0};
  EXPECT_EQ(step_performance_smoother(jump), -7.0);
}

TEST(PerformanceSignals, NoteStartClearsPerNoteLanesAndJumpsToRestUnlessRetriggered) {
  PerformanceSignals s = new_performance_signals(48000.0f);
  s.active = true;
  s.started = true;
  for (PerformanceChannel& c : s.channels) {
    c.rest = 0.25f;
    c.lane_a = {0.9, 0.9, c.lane_a.coefficient};
    c.lane_b = {0.4, 0.4, c.lane_b.coefficient};
    c.lane_c = {0.3, 0.3, c.lane_c.coefficient};
  }
  // Copied before either start, so both calls begin from the same lanes and flags.
  PerformanceSignals retriggered = s;
  start_performance_signals(s, false);
  start_performance_signals(retriggered, true);
  // 0.25 is exact in float and in double, so the float rest value can be compared with both lane
  // types.
  EXPECT_EQ(s.channels[2].lane_a.current, 0.25);
  EXPECT_EQ(s.channels[2].lane_d.target, 0.25f);
  EXPECT_EQ(retriggered.channels[2].lane_a.current, 0.9);
  for (const PerformanceSignals* p : {&s, &retriggered}) {
    EXPECT_EQ(p->channels[0].lane_b.current, 0.0);
    EXPECT_EQ(p->channels[0].lane_c.target, 0.0);
    EXPECT_FALSE(p->active);
    EXPECT_FALSE(p->started);
  }
}

TEST(SplitMixSeeding, SeedZeroGivesThePublishedFirstOutputs) {
  std::array<std::uint64_t, 4> state{};
  seed_splitmix_state(state, 0);
  // The outputs must fill the words in order, the first one going to index 0.
  EXPECT_EQ(state[0], 0xe220a8397b1dcdafULL);
  EXPECT_EQ(state[1], 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(state[2], 0x06c45d188009454fULL);
  EXPECT_EQ(state[3], 0xf88bb8a8724c81ecULL);
}

}  // namespace
}  // namespace velloran::synth
