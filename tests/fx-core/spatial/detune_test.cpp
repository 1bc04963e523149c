// The stereo detune: neutral and shifting voices, splices, the source
// blend, the dry path, the splice search, and the shifted pitch of a voice
// against numpy's spectrum.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/spatial/detune.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// dry, wet, A cents, B cents, A delay ms, A level, A pan, B delay ms,
// B level, B pan, low cut, high cut, drift cents, drift Hz, protection,
// recovery ms, source.
std::vector<double> voices(double a_cents = 0, double b_cents = 0, double drift = 0) {
  // Voice A is panned hard left at full level and voice B has level 0, so by default the left
  // output carries voice A alone. Tests change single entries by index: 4 is A's delay, 8 is B's
  // level and 16 is the source.
  return {0, 1, a_cents, b_cents, 17, 1, -1, 28, 0, 1, 0, 18000, drift, 0.31, 0, 68, 0};
}

TEST(StereoDetune, NeutralVoicesKeepTheirReadPosition) {
  StereoDetune detune = new_stereo_detune(48000.0f, voices());
  for (int i = 0; i < 20000; ++i) process_stereo_detune(detune, std::sin(0.05f * i), std::cos(0.03f * i));
  for (const DetuneVoice& voice : detune.voices) {
    // Zero cents give a step of 1 - 2^0 = 0 per sample, so the offset must be exactly zero, with
    // no rounding piling up over the run.
    EXPECT_EQ(voice.offset, 0.0);
    EXPECT_EQ(voice.splicing, 0u);
  }
  EXPECT_EQ(detune.voices[0].base_delay, 17 * 48.0);
}

TEST(StereoDetune, TwelveCentsMoveTheReadPositionAndSpliceWithA6msSmoothstep) {
  StereoDetune detune = new_stereo_detune(48000.0f, voices(12));
  // Reading faster means that the delay shrinks: 12 cents move the offset by 1 - 1.006956, about
  // -0.00696 samples per frame.
  const double slope = 1.0 - std::exp2(12.0 / 1200.0);
  process_stereo_detune(detune, 0.5f, 0.5f);
  EXPECT_DOUBLE_EQ(detune.voices[0].offset, slope);
  int splices = 0;
  double offset_before = detune.voices[0].offset;
  for (int i = 1; i < 48000; ++i) {
    const float x = std::sin(2.0f * 3.1415927f * 220.0f * i / 48000.0f);
    // Taken before the step, because processing changes the voice in place.
    const bool was_splicing = detune.voices[0].splicing != 0;
    process_stereo_detune(detune, x, x);
    const DetuneVoice& voice = detune.voices[0];
    if (!was_splicing && voice.splicing != 0) {
      ++splices;
      EXPECT_EQ(voice.splice_length, 288u);  // 6 ms
      // Spliced when the offset reached the limit, 0.58 of the 816-sample delay.
      EXPECT_LE(offset_before, -0.58 * 816.0 + 1e-9);
      EXPECT_GT(offset_before, -0.58 * 816.0 - 0.1);
    } else {
      ASSERT_NEAR(voice.offset - offset_before, slope, 1e-9) << i;
    }
    offset_before = voice.offset;
  }
  // About (2^(12/1200) - 1) x 48000 / 473 splices in a second.
  EXPECT_NEAR(splices, (std::exp2(12.0 / 1200.0) - 1.0) * 48000.0 / (0.58 * 816.0 * 0.65), 3.0);
}

TEST(StereoDetune, TwelveCentsRaiseA1kHzToneTo1006Point95Hz) {
  StereoDetune detune = new_stereo_detune(48000.0f, voices(12));
  std::string input = "48000\n";
  for (int i = 0; i < 96000; ++i) {
    const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    const float out = process_stereo_detune(detune, x, x).first;
    // The first 0.1 s is left out, as the voice is silent until its 816-sample delay has filled.
    // What remains is a steady tone for the spectrum.
    if (i >= 4800) input += fmt::format("{:.9g}\n", out);
  }
  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_FREQUENCY_REFERENCE_SCRIPT));
  const test::ProgramRun run = test::run_program(command, input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> frequency = test::parse_numbers(run.output);
  ASSERT_EQ(frequency.size(), 1u);
  // 1000 x 2^(12/1200) is 1006.96, and a tolerance of 1 Hz still tells it apart from an unshifted
  // tone.
  EXPECT_NEAR(frequency[0], 1006.95, 1.0);
}

// A new delay is not reached by sliding, which would bend the pitch. The voice reads from the new
// position of 1920 samples at once and fades out the old one at 816.
TEST(StereoDetune, ADelayChangeStartsA6msSpliceWithOffsetZero) {
  StereoDetune detune = new_stereo_detune(48000.0f, voices());
  for (int i = 0; i < 100; ++i) process_stereo_detune(detune, 0.2f, 0.2f);
  std::vector<double> moved = voices();
  moved[4] = 40;
  update_stereo_detune(detune, moved);
  process_stereo_detune(detune, 0.2f, 0.2f);
  const DetuneVoice& voice = detune.voices[0];
  EXPECT_EQ(voice.splicing, 1u);
  EXPECT_EQ(voice.base_delay, 40 * 48.0);
  EXPECT_EQ(voice.offset, 0.0);
  EXPECT_EQ(voice.fade_position, 17 * 48.0);
  // One splice frame has already run, so 287 more complete the 288 frames of 6 ms and the counter
  // returns to zero.
  for (int i = 1; i < 288; ++i) process_stereo_detune(detune, 0.2f, 0.2f);
  EXPECT_EQ(detune.voices[0].splicing, 0u);
}

TEST(StereoDetune, SourceOneBlendsTheVoicesOntoTheMonoSumIn5ms) {
  std::vector<double> values = voices();
  StereoDetune detune = new_stereo_detune(48000.0f, values);
  values[16] = 1;
  update_stereo_detune(detune, values);
  process_stereo_detune(detune, 0, 0);
  // 5 ms are 240 frames at 48 kHz, so the first step is 1 - exp(-1 / 240), about 0.0042.
  EXPECT_NEAR(detune.source_mix, 1.0 - std::exp(-1000.0 / (5.0 * 48000.0)), 1e-6);
  for (int i = 0; i < 5000; ++i) process_stereo_detune(detune, 0, 0);
  // In single precision the glide stalls about 7e-6 short of its target,
  // outside the 1e-6 snap.
  EXPECT_NEAR(detune.source_mix, 1.0f, 1e-5f);
  // Left alone fed: voice A (left) and voice B (right) both hear half of it.
  values[8] = 1;
  values[6] = -1;
  values[9] = 1;
  // A new instance is built with the source already at 1, and each voice should then hear (0.8 +
  // 0) / 2 = 0.4.
  StereoDetune mono = new_stereo_detune(48000.0f, values);
  float a = 0, b = 0;
  // 4000 frames leave time for the longer delay, 28 ms or 1344 samples, to fill and for the level
  // to settle.
  for (int i = 0; i < 4000; ++i) std::tie(a, b) = process_stereo_detune(mono, 0.8f, 0.0f);
  EXPECT_NEAR(a, 0.4f, 1e-4f);
  EXPECT_NEAR(b, 0.4f, 1e-4f);
}

TEST(StereoDetune, DryOneWithSilentVoicesReturnsTheInput) {
  // The voices are detuned and drifting on purpose, so the exact equality below shows that nothing
  // of them reaches the dry path.
  std::vector<double> values = voices(12, -9, 1.5);
  values[0] = 1;
  values[1] = 0;
  StereoDetune detune = new_stereo_detune(48000.0f, values);
  for (int i = 0; i < 5000; ++i) {
    const float l = std::sin(0.07f * i), r = std::cos(0.09f * i);
    const auto [ol, orr] = process_stereo_detune(detune, l, r);
    ASSERT_EQ(ol, l);
    ASSERT_EQ(orr, r);
  }
}

// An untouched twin with the same settings serves as the reference. Drift is switched on, so its
// course has to restart as well as the buffers and read positions, or the outputs would part.
TEST(StereoDetune, ResetRestoresTheConstructionState) {
  StereoDetune detune = new_stereo_detune(48000.0f, voices(20, -20, 3));
  StereoDetune fresh = new_stereo_detune(48000.0f, voices(20, -20, 3));
  for (int i = 0; i < 30000; ++i) process_stereo_detune(detune, std::sin(0.01f * i), 0.5f);
  reset_stereo_detune(detune);
  for (int i = 0; i < 30000; ++i) {
    const float x = std::sin(0.02f * i);
    ASSERT_EQ(process_stereo_detune(detune, x, -x), process_stereo_detune(fresh, x, -x)) << i;
  }
}

// Silence offers nothing to match, so the second argument, the preferred position, comes back
// unchanged.
TEST(SplicePosition, SilenceReturnsThePreferredPosition) {
  const auto silent = [](double) { return 0.0f; };
  EXPECT_EQ(find_splice_offset(100.0, 130.0, 48000.0, silent, 110.0, 150.0), 130.0);
}

TEST(SplicePosition, FindsTheNextPeriodOfAPeriodicSource) {
  constexpr double kPeriod = 96.0;
  const auto tone = [](double t) { return static_cast<float>(std::sin(2.0 * std::numbers::pi * t / kPeriod)); };
  const double found = find_splice_offset(500.0, 560.0, 48000.0, tone, 540.0, 640.0);
  // The distance from 500 must be a multiple of 96, and 596 is the only such position within 540
  // to 640. The remainder is signed and measured to the nearest multiple, so being slightly early
  // or late counts the same.
  EXPECT_NEAR(std::remainder(found - 500.0, kPeriod), 0.0, 0.05);
}

TEST(SplicePositionDeathTest, AnUnorderedWindowStops) {
  const auto tone = [](double t) { return static_cast<float>(std::sin(t)); };
  // The last two arguments are the window, here given with its upper end first. The call must end
  // the process with this message.
  EXPECT_DEATH(find_splice_offset(500.0, 560.0, 48000.0, tone, 640.0, 540.0), "min > max, or either was NaN");
}

}  // namespace
}  // namespace velloran::fx
