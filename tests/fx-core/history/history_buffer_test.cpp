/*
 * Tests a ring buffer of past samples, the interpolated and crossfaded reads from it, and the
 * planning of its size. Delays count back from the last push, so 1 is the newest sample and the
 * buffer's length the oldest. Most tests fill a buffer with consecutive integers, which turns the
 * delay that was really read into a number visible in the result. Crossfades are stepped with a
 * target and yield two positions and a weight, which the read functions then mix. Plans turn
 * milliseconds and a rate into sample and byte counts, or an error on overflow, before buffers are
 * allocated from them.
 */
#include "fx-core/history/history_buffer.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

// A buffer of `length` holding 1, 2, 3, ... pushed in that order, so the
// sample at delay k is (count - k + 1).
HistoryBuffer counting_buffer(std::size_t length, int count) {
  HistoryBuffer buffer = new_history_buffer(length);
  // Pushes beyond the length overwrite the oldest samples, so the formula above holds for delays
  // up to the length, provided at least that many values were pushed.
  for (int i = 1; i <= count; ++i) push(buffer, static_cast<float>(i));
  return buffer;
}

TEST(HistoryBuffer, ANewOrClearedBufferIsSilent) {
  HistoryBuffer buffer = new_history_buffer(5);
  for (std::uint64_t d = 1; d <= 5; ++d) EXPECT_EQ(sample_at_delay(buffer, d), 0.0f);
  EXPECT_EQ(buffer.nonzero, 0u);
  // Seven pushes into five slots leave the write position in the middle, so clearing has to reset
  // the position as well as the samples and the count.
  buffer = counting_buffer(5, 7);
  clear(buffer);
  EXPECT_EQ(buffer.nonzero, 0u);
  EXPECT_EQ(buffer.write, 0u);
  for (std::uint64_t d = 1; d <= 5; ++d) EXPECT_EQ(sample_at_delay(buffer, d), 0.0f);
}

// The count depends on the overwritten sample as well as the new one: a zero written over a
// nonzero sample lowers it, while a zero over a zero leaves it alone.
TEST(HistoryBuffer, NonzeroCountFollowsEveryWrite) {
  HistoryBuffer buffer = new_history_buffer(4);
  push(buffer, 0.5f);
  push(buffer, 0.0f);
  EXPECT_EQ(buffer.nonzero, 1u);
  push(buffer, 0.0f);
  push(buffer, 0.0f);
  EXPECT_EQ(buffer.nonzero, 1u);
  push(buffer, 0.0f);  // overwrites the 0.5, N pushes later
  EXPECT_EQ(buffer.nonzero, 0u);
}

TEST(HistoryBuffer, ASubnormalIsStoredAsZero) {
  HistoryBuffer buffer = new_history_buffer(3);
  // The smallest normal float is about 1.18e-38, so 1e-40 is subnormal. It must be flushed before
  // it is counted, or the count would report a sample that reads back as zero.
  push(buffer, 1e-40f);
  EXPECT_EQ(buffer.nonzero, 0u);
  EXPECT_EQ(std::fpclassify(sample_at_delay(buffer, 1)), FP_ZERO);
  push(buffer, -std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(sample_at_delay(buffer, 1), 0.0f);
  push(buffer, std::numeric_limits<float>::min());  // the smallest normal passes
  EXPECT_EQ(sample_at_delay(buffer, 1), std::numeric_limits<float>::min());
}

TEST(HistoryBuffer, DelayOneIsTheNewestAndDelayNTheOldest) {
  const HistoryBuffer buffer = counting_buffer(4, 6);  // holds 3, 4, 5, 6
  EXPECT_EQ(sample_at_delay(buffer, 1), 6.0f);
  EXPECT_EQ(sample_at_delay(buffer, 4), 3.0f);
}

struct IntegralReadCase {
  std::string name;
  double delay;
  float expected;
};
class IntegralRead : public ::testing::TestWithParam<IntegralReadCase> {};

TEST_P(IntegralRead, BothReadersReturnTheStoredSample) {
  // Eleven pushes into eight slots put the write position at index 3, so delay 5 reaches back past
  // index 0 to index 6, which holds 7.
  const HistoryBuffer buffer = counting_buffer(8, 11);  // delay k holds 12 - k
  EXPECT_EQ(read_linear(buffer, GetParam().delay).value, GetParam().expected);
  EXPECT_EQ(read_linear(buffer, GetParam().delay).fraction, 0.0f);
  EXPECT_EQ(read_cubic(buffer, GetParam().delay).value, GetParam().expected);
  EXPECT_EQ(read_cubic(buffer, GetParam().delay).sample, GetParam().expected);
}

// The cubic at delay k uses the samples from k - 1 to k + 2. In eight slots that allows whole
// delays from 2 to 6, and both ends are covered.
INSTANTIATE_TEST_SUITE_P(Delays, IntegralRead,
                         ::testing::Values(IntegralReadCase{"Two", 2, 10}, IntegralReadCase{"Three", 3, 9},
                                           IntegralReadCase{"AcrossTheWrap", 5, 7},
                                           IntegralReadCase{"Six", 6, 6}),
                         [](const auto& info) { return info.param.name; });

struct FlushCase {
  std::string name;
  float value;
};
class SubnormalFlush : public ::testing::TestWithParam<FlushCase> {};

// The two-comparison flush must keep exactly what a full classification keeps:
// zeros keep their sign, NaN and infinities pass, only subnormals become +0.
TEST_P(SubnormalFlush, MatchesClassification) {
  const float v = GetParam().value;
  const float expected = std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v;
  const float got = flush_subnormal(v);
  // The sign is compared separately because -0.0 == 0.0 is true, so the equality check below would
  // miss a lost sign.
  EXPECT_EQ(std::signbit(got), std::signbit(expected));
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got));
  } else {
    EXPECT_EQ(got, expected);
  }
  HistoryBuffer buffer = new_history_buffer(4);
  push(buffer, v);
  EXPECT_EQ(std::signbit(sample_at_delay(buffer, 1)), std::signbit(expected));
  // NaN compares unequal to zero and so counts as nonzero, while a negative zero does not.
  EXPECT_EQ(buffer.nonzero, expected != 0.0f ? 1u : 0u);
}

// The values sit on both sides of each border, down to the largest subnormal, one float step below
// the smallest normal.
INSTANTIATE_TEST_SUITE_P(
    Values, SubnormalFlush,
    ::testing::Values(FlushCase{"PositiveZero", 0.0f}, FlushCase{"NegativeZero", -0.0f},
                      FlushCase{"SmallestSubnormal", std::numeric_limits<float>::denorm_min()},
                      FlushCase{"NegativeSubnormal", -std::numeric_limits<float>::denorm_min()},
                      FlushCase{"LargestSubnormal", std::nextafter(std::numeric_limits<float>::min(), 0.0f)},
                      FlushCase{"SmallestNormal", std::numeric_limits<float>::min()},
                      FlushCase{"NegativeSmallestNormal", -std::numeric_limits<float>::min()},
                      FlushCase{"One", 1.0f}, FlushCase{"Infinity", std::numeric_limits<float>::infinity()},
                      FlushCase{"NaN", std::numeric_limits<float>::quiet_NaN()}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryBuffer, LinearReadsInterpolateTowardsTheOlderSample) {
  const HistoryBuffer buffer = counting_buffer(8, 11);
  const LinearRead read = read_linear(buffer, 2.25);
  // Delay 2 holds 10 and delay 3 holds 9, so a quarter of the way gives 10 - 0.25 = 9.75. The
  // fraction is the weight of the older sample.
  EXPECT_FLOAT_EQ(read.value, 9.75f);
  EXPECT_FLOAT_EQ(read.fraction, 0.25f);
}

TEST(HistoryBuffer, AReadFromTheInputBlendsWithTheNewestSample) {
  const HistoryBuffer buffer = counting_buffer(8, 3);  // newest 3
  // Here delay 0 is the current input, which has not been pushed yet, and delay 1 is the newest
  // stored sample. Halfway between 7 and 3 is 5.
  EXPECT_EQ(read_linear_from_input(buffer, 7.0f, 0.0).value, 7.0f);
  EXPECT_EQ(read_linear_from_input(buffer, 7.0f, 0.5).value, 5.0f);
  EXPECT_EQ(read_linear_from_input(buffer, 7.0f, 0.5).fraction, 0.5f);
  EXPECT_EQ(read_linear_from_input(buffer, 7.0f, 1.0).value, 3.0f);
}

TEST(HistoryBuffer, TheCubicFollowsCatmullRom) {
  // Samples 0, 1, 8, 27 at delays 1..4 (x^3): the spline at 2.5 between 1 and 8.
  HistoryBuffer buffer = new_history_buffer(6);
  // The oldest value goes in first, so that 0 ends up at delay 1 and 27 at delay 4.
  for (float v : {27.0f, 8.0f, 1.0f, 0.0f}) push(buffer, v);
  const float y0 = 0, y1 = 1, y2 = 8, y3 = 27, t = 0.5f;
  // This is the Catmull-Rom polynomial in nested form. With these samples the factors are 4, 0 and
  // 3, giving 1 + 0.5 * (4 + 0.5 * 1.5) = 3.375.
  const float expected = y1 + t * ((y2 - y0) / 2 +
                                   t * ((y0 - 2.5f * y1 + 2 * y2 - 0.5f * y3) +
                                        t * ((y3 - y0) / 2 + 1.5f * (y1 - y2))));
  EXPECT_FLOAT_EQ(read_cubic(buffer, 2.5).value, expected);
  EXPECT_EQ(read_cubic(buffer, 2.5).sample, 1.0f);
}

TEST(HistoryBuffer, AModulatedReadStaysWithinItsWindow) {
  const HistoryBuffer buffer = counting_buffer(32, 40);  // delay k holds 41 - k
  // The offset is limited to the base minus 2 in both directions, here 8, so the position stays
  // between 2 and 18. The lower end leaves the cubic its newer neighbour at delay 1.
  EXPECT_EQ(read_modulated(buffer, 10, 100).cubic, 41.0f - 18.0f);
  EXPECT_EQ(read_modulated(buffer, 10, 100).linear, 41.0f - 18.0f);
  EXPECT_EQ(read_modulated(buffer, 10, -100).cubic, 41.0f - 2.0f);
  EXPECT_EQ(read_modulated(buffer, 10, 1.5).linear, 41.0f - 11.5f);
}

TEST(HistoryBufferDeathTest, ReadsOutsideTheBufferStop) {
  const HistoryBuffer buffer = counting_buffer(4, 2);  // write position 2
  EXPECT_DEATH(sample_at_delay(buffer, 7), "outside its buffer");
  // A base of 1.5 makes the allowed excursion 1.5 - 2 = -0.5, so the limits cross and the clamp
  // stops. A NaN base gives NaN limits and ends the same way.
  EXPECT_DEATH(read_modulated(buffer, 1.5, 0), "min > max, or either was NaN. min = 0.5, max = -0.5");
  EXPECT_DEATH(read_modulated(buffer, std::nan(""), 0), "min > max, or either was NaN");
}

TEST(DelayCrossfade, AFadeOfFourStepsBySmoothstep) {
  ScalarCrossfade fade = new_delay_crossfade(10.0, 4);
  const CrossfadeTaps<double> idle = step_crossfade(fade, 10.0);
  EXPECT_EQ(idle.weight, 1.0f);
  EXPECT_EQ(idle.from, 10.0);
  // 30 arrives while the fade to 20 runs and waits for it to end.
  const std::vector<double> targets = {20, 30, 30, 30, 20, 30};
  // Smoothstep is t * t * (3 - 2t): at t = 1/4 it gives 0.15625 and at 3/4 it gives 0.84375. The
  // call that starts a fade returns weight 0, so a fade of four steps reaches 1 on its fifth call.
  const std::vector<float> weights = {0.0f, 0.15625f, 0.5f, 0.84375f, 1.0f, 0.0f};
  const std::vector<double> froms = {10, 10, 10, 10, 20, 20};
  const std::vector<double> tos = {20, 20, 20, 20, 20, 30};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const CrossfadeTaps<double> taps = step_crossfade(fade, targets[i]);
    EXPECT_EQ(taps.weight, weights[i]) << i;
    EXPECT_EQ(taps.from, froms[i]) << i;
    EXPECT_EQ(taps.to, tos[i]) << i;
  }
}

TEST(DelayCrossfade, ANaNTargetNeverMatches) {
  ScalarCrossfade fade = new_delay_crossfade(std::nan(""), 2);
  // NaN is unequal even to itself, so the same NaN target still starts a fade, seen as weight 0.
  // An equal integer stays idle at weight 1, and a pair starts a fade when just one member
  // differs.
  EXPECT_EQ(step_crossfade(fade, std::nan("")).weight, 0.0f);
  IndexCrossfade steps = new_delay_crossfade<std::uint64_t>(3, 2);
  EXPECT_EQ(step_crossfade(steps, 3).weight, 1.0f);
  PairCrossfade pair = new_delay_crossfade(ChorusSetting{5, 1}, 2);
  EXPECT_EQ(step_crossfade(pair, ChorusSetting{5, 2}).weight, 0.0f);
}

TEST(DelayCrossfade, CrossfadedReadsMixTheTwoPositions) {
  const HistoryBuffer buffer = counting_buffer(16, 20);  // delay k holds 21 - k
  // Delay 4 holds 17 and delay 8 holds 13, so a quarter of the way gives 16.
  EXPECT_EQ(read_crossfaded(buffer, {4.0, 8.0, 0.25f}), 17.0f + (13.0f - 17.0f) * 0.25f);
  EXPECT_EQ(read_crossfaded(buffer, {100.0, 8.0, 1.0f}), 13.0f);  // `from` is not read at weight 1
  // The positions 2 and 3 are doubled before reading, which lands them on delays 4 and 6.
  EXPECT_EQ(read_crossfaded_scaled(buffer, {2.0, 3.0, 0.5f}, 2.0, 1.0), 17.0f + (15.0f - 17.0f) * 0.5f);

  const std::array<HistoryBuffer, 2> pair = {counting_buffer(16, 20), counting_buffer(16, 30)};
  // Voice 1 is the widest: base + spread.
  EXPECT_EQ(read_chorus_voice(pair, 1, 1, {{}, {4.0, 3.0}, 1.0f}, 1.0), 31.0f - 8.0f);
  // Voice 2 gets a third of the spread, so it reads delay 4 + 1 = 5.
  EXPECT_EQ(read_chorus_voice(pair, 0, 2, {{}, {4.0, 3.0}, 1.0f}, 0.0), 21.0f - 5.0f);

  std::array<CrossfadeTaps<double>, kPatternTaps> taps{};
  for (std::size_t k = 0; k < kPatternTaps; ++k) taps[k] = {1.0 + k, 2.0 + k, 0.5f};
  EXPECT_EQ(read_pattern_tap(buffer, taps, 3), (17.0f + 16.0f) / 2);
  // Tap 3 mixes delays 4 and 5 into 16.5, and tap 5 mixes delays 6 and 7 into 14.5. The step then
  // fades between those two results, giving 15.5.
  EXPECT_EQ(read_pattern_step(buffer, taps, {3, 5, 0.5f}), ((17.0f + 16.0f) / 2 + (15.0f + 14.0f) / 2) / 2);
}

TEST(DelayCrossfadeDeathTest, ATapPastTheEighthStops) {
  const HistoryBuffer buffer = counting_buffer(16, 20);
  const std::array<CrossfadeTaps<double>, kPatternTaps> taps{};
  // Taps are numbered from 0, so index 8 is the first one past the end of the array.
  EXPECT_DEATH(read_pattern_tap(buffer, taps, 8), "pattern tap");
}

struct PlanCase {
  std::string name;
  double length_ms;
  double rate;
  std::uint64_t samples;
};
class HistorySizing : public ::testing::TestWithParam<PlanCase> {};

TEST_P(HistorySizing, CeilingPlusHeadroom) {
  // Both buffers get the same length, so the total is twice one buffer's bytes, at 4 bytes per
  // float sample.
  const auto plan = plan_two(GetParam().length_ms, GetParam().length_ms, GetParam().rate);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->samples[0], GetParam().samples);
  EXPECT_EQ(plan->bytes[1], 4 * GetParam().samples);
  EXPECT_EQ(plan->total_bytes, 8 * GetParam().samples);
  EXPECT_EQ(plan->buffers, 2u);
}

// A size is the length in samples rounded up, plus 3 of headroom: 2006 ms at 48000 Hz is 96288 +
// 3. Negative and NaN lengths count as 0 and leave the headroom.
INSTANTIATE_TEST_SUITE_P(
    Lengths, HistorySizing,
    ::testing::Values(PlanCase{"StereoDelayAt48000", 2006, 48000, 96291},
                      PlanCase{"StereoDelayAt44100", 2006, 44100, 88468},  // 88464.6 up
                      PlanCase{"FlangerAt8000", 20, 8000, 163},
                      PlanCase{"NegativeLengthIsHeadroomOnly", -5, 48000, 3},
                      PlanCase{"NaNLengthIsHeadroomOnly", std::nan(""), 48000, 3}),
    [](const auto& info) { return info.param.name; });

TEST(HistorySizing, TooLongABufferIsALayoutOverflow) {
  EXPECT_EQ(plan_two(1e300, 1, 48000).error(), HistoryLayoutError::CapacityOverflow);
  // Just below 2^61 samples with the headroom fits...
  const double just_fits = static_cast<double>((std::uint64_t{1} << 61) - 1024);
  EXPECT_TRUE(plan_two(just_fits, 1, 1000).has_value());
  // ...but four of them overflow the total byte count.
  EXPECT_EQ(plan_four({just_fits, just_fits, just_fits, just_fits}, 1000).error(),
            HistoryLayoutError::CapacityOverflow);
}

TEST(HistorySizing, AllocatedBuffersMatchThePlan) {
  // Six different lengths make a swapped or repeated entry visible when the buffers are compared
  // with the plan.
  const auto plan = plan_six({2.31, 4.93, 8.17, 2.83, 5.59, 9.71}, 48000);
  ASSERT_TRUE(plan.has_value());
  const auto buffers = allocate_history_buffers(*plan);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(buffers[i].samples.size(), plan->samples[i]);
    EXPECT_EQ(buffers[i].nonzero, 0u);
  }
  EXPECT_EQ(plan->samples[0], 114u);  // ceil(110.88) + 3
}

TEST(HistorySizing, TheChorusPairHoldsItsRateToTheGraphRange) {
  const auto at_nan = new_history_pair(std::nan(""));
  ASSERT_TRUE(at_nan.has_value());
  // A NaN rate falls back to 48000 Hz, while 1000 Hz is raised to 8000, where 78 ms is 624
  // samples. The long pair holds 6 seconds, or 48000 samples at 8000 Hz.
  EXPECT_EQ((*at_nan)[0].samples.size(), 3744u + 3);  // 78 ms at 48000
  EXPECT_EQ((*new_history_pair(1000))[1].samples.size(), 624u + 3);  // at 8000
  EXPECT_EQ((*new_long_history_pair(8000))[0].samples.size(), 48000u + 3);
}

}  // namespace
}  // namespace velloran::fx
