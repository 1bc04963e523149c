// The stereo delay and the flanger processors, frame by frame.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/spatial/flanger.hpp"
#include "fx-core/spatial/stereo_delay.hpp"

namespace velloran::fx {
namespace {

// The kind's defaults with the modulation, feedback and ducking off and the
// wet alone heard.
std::vector<double> plain_delay(double left_ms = 340, double right_ms = 435) {
  return {left_ms, right_ms, 0, 0.35, 95, 6500, 0.4, 0, 90, 0, 250, 1, 1, 0, 0};
}

// Unscoped, so the names index the parameter vector directly. They must follow the order of the
// values in plain_delay.
enum Slot : std::size_t { LeftMs = 0, RightMs = 1, FeedbackSlot = 2, LowCut = 4, DuckDb = 9, Width = 11, LeftBeats = 13 };

// The frame at which an impulse fed on frame 0 comes out of the left line.
long impulse_arrival(StereoDelay& delay, double tempo, long limit) {
  // Returns the frame as a positive number only when the impulse comes out at exactly 1.0. At
  // another level the frame is negated, so a comparison with the expected frame also fails for a
  // wrong gain or an interpolated read. Silence up to the limit gives -1.
  for (long i = 0; i < limit; ++i) {
    const float out = process_stereo_delay(delay, i == 0 ? 1.0f : 0.0f, 0.0f, tempo).first;
    if (out != 0.0f) return out == 1.0f ? i : -i;
  }
  return -1;
}

// The expected frame is beats x 60 / tempo x 48000, for an impulse fed on frame 0.
struct BeatsCase {
  std::string name;
  double beats;
  double tempo;
  long frame;
};
class StereoDelayBeats : public ::testing::TestWithParam<BeatsCase> {};

TEST_P(StereoDelayBeats, DelaysTheImpulse) {
  std::vector<double> values = plain_delay();
  values[LeftBeats] = GetParam().beats;
  StereoDelay delay = new_stereo_delay(48000.0f, values);
  // The limit of 100000 frames lies just above the longest delay of 96000, so the held case is
  // still found.
  EXPECT_EQ(impulse_arrival(delay, GetParam().tempo, 100000), GetParam().frame);
}

// One beat at tempo 20 would last 3 s, or 144000 frames, and is held at 2000 ms, or 96000. Zero
// beats falls back to the left time: 340 ms x 48 = 16320 frames.
INSTANTIATE_TEST_SUITE_P(Tempos, StereoDelayBeats,
                         ::testing::Values(BeatsCase{"OneBeatAt120Is500ms", 1, 120, 24000},
                                           BeatsCase{"OneBeatAt20IsHeldAt2000ms", 1, 20, 96000},
                                           BeatsCase{"HalfBeatAt120Is250ms", 0.5, 120, 12000},
                                           BeatsCase{"ZeroBeatsUsesTheMilliseconds", 0, 20, 16320}),
                         [](const auto& info) { return info.param.name; });

// Two fixed delays supply the old and new tap for comparison. This works because feedback is off:
// all three lines then contain the same input, and only the read positions differ.
TEST(StereoDelay, ATimeChangeIsA24msSmoothstepBlendOfTheTwoTaps) {
  std::vector<float> input(40000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.013f * static_cast<float>(i)) * 0.5f;
  StereoDelay moving = new_stereo_delay(48000.0f, plain_delay(340));
  StereoDelay old_tap = new_stereo_delay(48000.0f, plain_delay(340));
  StereoDelay new_tap = new_stereo_delay(48000.0f, plain_delay(500));
  // Later than the longer delay of 500 ms = 24000 samples, so both taps already carry signal when
  // the blend begins.
  constexpr std::size_t kChange = 30000;
  constexpr std::size_t kFade = 1152;  // 24 ms at 48 kHz
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The update comes before the frame is processed, so frame kChange is the first of the fade,
    // with weight 0, and still equals the old tap.
    if (i == kChange) update_stereo_delay(moving, plain_delay(500));
    const float a = process_stereo_delay(moving, input[i], 0.0f, 120).first;
    const float from = process_stereo_delay(old_tap, input[i], 0.0f, 120).first;
    const float to = process_stereo_delay(new_tap, input[i], 0.0f, 120).first;
    if (i < kChange) {
      ASSERT_EQ(a, from) << i;
    } else if (i < kChange + kFade) {
      const float s = static_cast<float>(i - kChange) / static_cast<float>(kFade);
      // Smoothstep: a quarter of the way in, the weight is 0.15625, and halfway it is 0.5. Its
      // slope is zero at both ends, so the blend starts and stops without a kink.
      const float w = s * s * (3.0f - 2.0f * s);
      ASSERT_NEAR(a, from + (to - from) * w, 1e-6f) << i;
    } else {
      // Once the fade is over the old tap must be gone completely, hence the exact comparison.
      ASSERT_EQ(a, to) << i;
    }
  }
}

TEST(StereoDelay, DuckZeroDbLeavesTheWetUntouched) {
  std::vector<double> values = plain_delay(10, 10);
  values[DuckDb] = 0;
  StereoDelay delay = new_stereo_delay(48000.0f, values);
  EXPECT_EQ(delay.duck_amount, 0.0f);
  values[DuckDb] = 12;
  update_stereo_delay(delay, values);
  // 12 dB is a factor of about 3.98, stored minus one as 2.98. The update has to recompute it,
  // since the delay was built with 0.
  EXPECT_NEAR(delay.duck_amount, std::pow(10.0, 0.6) - 1.0, 1e-6);
}

TEST(StereoDelay, WidthZeroGivesBothChannelsTheirMeanAndTwoDoublesTheSide) {
  std::vector<double> narrow = plain_delay(10, 10);
  narrow[Width] = 0;
  std::vector<double> wide = plain_delay(10, 10);
  wide[Width] = 2;
  StereoDelay a = new_stereo_delay(48000.0f, narrow);
  StereoDelay b = new_stereo_delay(48000.0f, wide);
  for (int i = 0; i < 1000; ++i) {
    const float l = std::sin(0.05f * i), r = 0.25f * std::cos(0.11f * i);
    const auto [al, ar] = process_stereo_delay(a, l, r, 120);
    const auto [bl, br] = process_stereo_delay(b, l, r, 120);
    ASSERT_EQ(al, ar);
    // 10 ms are 480 frames; earlier output is only the empty line, so the expected values start
    // from there.
    if (i >= 480) {
      const float l0 = std::sin(0.05f * (i - 480)), r0 = 0.25f * std::cos(0.11f * (i - 480));
      ASSERT_NEAR(al, 0.5f * (l0 + r0), 1e-6f);
      ASSERT_NEAR(bl, 0.5f * (l0 + r0) + (l0 - r0), 1e-6f);
      ASSERT_NEAR(br, 0.5f * (l0 + r0) - (l0 - r0), 1e-6f);
    }
  }
}

TEST(StereoDelay, LowCutZeroBypassesItsStage) {
  std::vector<double> values = plain_delay(5, 5);
  values[FeedbackSlot] = 0.5;
  values[LowCut] = 0;
  StereoDelay delay = new_stereo_delay(48000.0f, values);
  // At 5 ms, or 240 frames, 2000 frames allow about eight passes through the feedback path, enough
  // for the constant level to build up.
  for (int i = 0; i < 2000; ++i) process_stereo_delay(delay, 0.5f, 0.5f, 120);
  EXPECT_EQ(delay.low_cut_coefficient, 0.0f);
  EXPECT_EQ(delay.low_cut_state[0], 0.0f);
  // DC recirculates: the feedback path passes it without a low cut.
  EXPECT_GT(delay.high_cut_state[0], 0.4f);
}

TEST(StereoDelay, AfterResetTheNextFrameUsesTheCurrentDelayWithoutFading) {
  StereoDelay delay = new_stereo_delay(48000.0f, plain_delay(340));
  for (int i = 0; i < 100; ++i) process_stereo_delay(delay, 0.3f, 0.3f, 120);
  update_stereo_delay(delay, plain_delay(100));
  // Reset has to come after the update, so that it adopts the new 100 ms. A fade from the old tap
  // would change the impulse's level, and leftovers of the 0.3 input would come out early; either
  // would miss frame 4800.
  reset_stereo_delay(delay);
  EXPECT_EQ(impulse_arrival(delay, 120, 10000), 4800);
}

TEST(StereoDelay, FeedbackRepeatsAreFilteredAgainEachTime) {
  std::vector<double> values = plain_delay(1, 1);
  values[FeedbackSlot] = 0.9;
  values[LowCut] = 0;
  values[5] = 1000;  // high cut
  StereoDelay delay = new_stereo_delay(48000.0f, values);
  // The first echo is the unfiltered impulse; the second is smeared.
  std::vector<float> out;
  for (int i = 0; i < 200; ++i) out.push_back(process_stereo_delay(delay, i == 0 ? 1.0f : 0.0f, 0.0f, 120).first);
  EXPECT_EQ(out[48], 1.0f);
  // The repeats are 48 frames apart. Unfiltered, the second would peak at 0.9; the 1000 Hz high
  // cut has to press it below 0.18 and spread the rest over the following frames, which is why
  // frame 100 is not silent.
  EXPECT_LT(std::fabs(out[96]), 0.9f * 0.2f);
  EXPECT_NE(out[100], 0.0f);
}

// lfo_rate_hz, base_delay_ms, mod_depth_ms, feedback, damping_hz,
// stereo_phase, invert_wet, mix.
std::vector<double> flanger_values(double phase = 90, double invert = 0, double depth = 2.9, double mix = 1) {
  // Mix 1 by default, so the tests hear the wet signal alone; with some dry signal in the output,
  // inverting the wet would not flip the sum.
  return {0.24, 3.8, depth, 0.5, 7000, phase, invert, mix};
}

TEST(Flanger, InvertWetFlipsTheHeardWetOnly) {
  Flanger plain = new_flanger(48000.0f, flanger_values(90, 0));
  Flanger inverted = new_flanger(48000.0f, flanger_values(90, 1));
  for (int i = 0; i < 5000; ++i) {
    const float x = std::sin(0.02f * i);
    const auto a = process_flanger(plain, x, x);
    const auto b = process_flanger(inverted, x, x);
    ASSERT_EQ(a.first, -b.first) << i;
    ASSERT_EQ(a.second, -b.second) << i;
  }
  // The recirculated signal keeps its polarity.
  EXPECT_EQ(plain.feedback_state[0], inverted.feedback_state[0]);
}

TEST(Flanger, StereoPhaseZeroSweepsBothChannelsAlike) {
  // With no phase offset both channels share one sweep position, so equal inputs must give
  // bit-identical outputs.
  Flanger flanger = new_flanger(48000.0f, flanger_values(0));
  for (int i = 0; i < 5000; ++i) {
    const float x = std::sin(0.02f * i);
    const auto [l, r] = process_flanger(flanger, x, x);
    ASSERT_EQ(l, r) << i;
  }
}

TEST(Flanger, ADepthBeyondTheBaseDelayIsHeldInsideTheLine) {
  // 0.4 ms base with 8 ms depth: the sweep bottoms out 2 samples before the
  // write position (a read outside the line would stop the program).
  for (const float rate : {8000.0f, 48000.0f, 96000.0f}) {
    // Phase 180 puts the channels at opposite ends of the sweep, so both limits of the line are
    // reached together. At 8 kHz the base is only 3.2 samples while the depth is 64, so the unheld
    // sweep would go far below zero.
    Flanger flanger = new_flanger(rate, std::vector<double>{8, 0.4, 8, 0.9, 7000, 180, 1, 1});
    double energy = 0;
    for (int i = 0; i < 20000; ++i) {
      const auto [l, r] = process_flanger(flanger, std::sin(0.3f * i), std::cos(0.2f * i));
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
      energy += static_cast<double>(l) * l;
    }
    EXPECT_GT(energy, 100.0) << rate;
  }
}

TEST(Flanger, ResetRestartsTheLfoAndSilencesTheLines) {
  Flanger flanger = new_flanger(48000.0f, flanger_values());
  Flanger fresh = new_flanger(48000.0f, flanger_values());
  for (int i = 0; i < 3000; ++i) process_flanger(flanger, 0.7f, -0.2f);
  // Confirms that the LFO has left its start, so that the zero after the reset means something.
  EXPECT_NE(flanger.lfo_phase, 0.0);
  reset_flanger(flanger);
  EXPECT_EQ(flanger.lfo_phase, 0.0);
  for (int i = 0; i < 3000; ++i) {
    const float x = std::sin(0.01f * i);
    // An exact match with an unused flanger covers the whole state: a field that the reset forgot,
    // such as the feedback or a line position, would show up as a difference.
    ASSERT_EQ(process_flanger(flanger, x, x), process_flanger(fresh, x, x)) << i;
  }
}

TEST(Flanger, RefreshKeepsAnUnchangedDampingCoefficient) {
  Flanger flanger = new_flanger(48000.0f, flanger_values());
  // Writing a value by hand reveals whether the update recomputes the coefficient: it survives
  // only while the damping frequency stays the same.
  flanger.damping_coefficient = 0.125f;  // marker
  update_flanger(flanger, flanger_values(45));
  EXPECT_EQ(flanger.damping_coefficient, 0.125f);
  // The same call does refresh the stereo phase, whose sine at 45 degrees is the square root of
  // one half, so the update was not skipped as a whole.
  EXPECT_NEAR(flanger.phase_sin, std::sqrt(0.5), 1e-15);
  std::vector<double> values = flanger_values(45);
  // Moves the damping from 7000 to 3000 Hz, which must replace the marker.
  values[4] = 3000;
  update_flanger(flanger, values);
  EXPECT_NE(flanger.damping_coefficient, 0.125f);
}

}  // namespace
}  // namespace velloran::fx
