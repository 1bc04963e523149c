// The stereo compressor core: the computers' limits, the hold, the link's
// hand-over from the linked computer, the key width, the listen fade and
// the reset.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fx-core/dynamics/stereo_compressor.hpp"

namespace velloran::fx {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Threshold -20 dB, hard knee, fast attack, so a hot key settles quickly.
CompressorSettings hard(float ratio) { return {-20, ratio, 0.01f, 100, 0, 0}; }

// The sidechain is brace-filled by the callers in the order low cut, high cut, detector time, RMS
// blend, range, hold, program amount, link, listen. No frame runs in here, so link and listen
// start at the given values instead of fading towards them.
StereoCompressor core_with(CompressorSettings settings, StereoCompressorSidechain sidechain, float rate = 48000) {
  StereoCompressor core = new_stereo_compressor(settings, rate);
  update_stereo_compressor(core, sidechain);
  return core;
}

struct RateCase {
  std::string name;
  float given, kept;
};
// A non-finite rate becomes 48000 and a finite one is clamped. The core, its gain computers and
// its detector must agree on the result, since each derives its time constants from its own rate.
class CompressorRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(CompressorRate, IsHeldTo8To384kHz) {
  const StereoCompressor core = new_stereo_compressor(hard(4), GetParam().given);
  EXPECT_EQ(core.rate, GetParam().kept);
  EXPECT_EQ(core.left.rate, GetParam().kept);
  EXPECT_EQ(core.detector.rate, static_cast<double>(GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(Rates, CompressorRate,
                         ::testing::Values(RateCase{"NaNIs48k", std::nanf(""), 48000},
                                           RateCase{"InfinityIs48k", kInf, 48000},
                                           RateCase{"LowIs8k", 1000, 8000}, RateCase{"HighIs384k", 1e6f, 384000},
                                           RateCase{"InsideKept", 44100, 44100}),
                         [](const auto& info) { return info.param.name; });

// The hold goes in as milliseconds and is expected back as a whole number of samples at 48 kHz.
struct LimitCase {
  std::string name;
  float range_db, hold_ms, program;
  float want_range;
  std::uint32_t want_hold;
  float want_program;
};
class GainComputerLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GainComputerLimits, ClampAndCountNonFiniteAsZero) {
  const LimitCase& c = GetParam();
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, c.range_db, c.hold_ms, c.program, 1, false});
  // The limits must reach all three computers, including the ones that the current link setting
  // leaves idle.
  for (const CompressorLaw* law : {&core.linked, &core.left, &core.right}) {
    EXPECT_EQ(law->run.range_db, c.want_range);
    EXPECT_EQ(law->run.hold_samples, c.want_hold);
    EXPECT_EQ(law->run.program_amount, c.want_program);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, GainComputerLimits,
    ::testing::Values(LimitCase{"Inside", 12, 10, 0.5f, 12, 480, 0.5f},
                      LimitCase{"HoldRoundsToSamples", 0, 0.01f, 0, 0, 0, 0},
                      LimitCase{"HoldHalfSampleRoundsUp", 0, 0.03125f, 0, 0, 2, 0},
                      LimitCase{"Ceilings", 100, 900, 3, 72, 24000, 1},
                      LimitCase{"Negatives", -5, -1, -1, 0, 0, 0},
                      LimitCase{"NonFiniteIsZero", std::nanf(""), kInf, std::nanf(""), 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(StereoCompressor, ShorterHoldCutsTheRunningCount) {
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, 0, 100, 0, 1, false});
  for (int i = 0; i < 100; ++i) compute_stereo_compressor_gain(core, 1.0f, 1.0f);
  // A key that stays hot keeps the count full: 100 ms at 48 kHz is 4800 samples.
  EXPECT_EQ(core.linked.run.hold_counter, 4800u);
  update_stereo_compressor(core, {0, 0, 12, 0, 0, 1, 0, 1, false});
  // The update itself trims the running count to the new 1 ms, with no frame in between. Otherwise
  // the old 100 ms would still have to run out.
  EXPECT_EQ(core.linked.run.hold_counter, 48u);
}

TEST(StereoCompressor, RangeTwelveCapsTheReductionWhateverTheRatio) {
  // A full-scale key is 20 dB over the threshold, so ratio 100 alone would give -19.8 dB. The
  // range of 12 limits that to a gain of about 0.251.
  StereoCompressor core = core_with(hard(100), {0, 0, 12, 0, 12, 0, 0, 1, false});
  StereoCompressorGain g;
  for (int i = 0; i < 4800; ++i) g = compute_stereo_compressor_gain(core, 1.0f, -1.0f);
  EXPECT_NEAR(g.reduction_db, -12.0f, 1e-4f);
  EXPECT_NEAR(g.gain.first, std::pow(10.0f, -12.0f / 20.0f), 1e-5f);
  EXPECT_EQ(g.gain.first, g.gain.second);
}

TEST(StereoCompressor, HoldKeepsTheReductionExactlyTheHoldSamples) {
  // 2 ms at 48 kHz: 96 samples.
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, 0, 2, 0, 1, false});
  StereoCompressorGain g;
  for (int i = 0; i < 4800; ++i) g = compute_stereo_compressor_gain(core, 1.0f, 1.0f);
  const float held = g.reduction_db;
  // The settled value is -0.75 x 20 = -15 dB. The check makes sure there is a real reduction to
  // hold before the key drops.
  ASSERT_LT(held, -14.0f);
  for (int i = 0; i < 96; ++i) {
    // Detection is peak only and unfiltered, so the key is silent from the first of these samples
    // and the count of 96 is exact.
    g = compute_stereo_compressor_gain(core, 0.0f, 0.0f);
    ASSERT_EQ(g.reduction_db, held) << "sample " << i;
  }
  // Sample 97 is the first that may release; the reduction rises towards 0.
  g = compute_stereo_compressor_gain(core, 0.0f, 0.0f);
  EXPECT_GT(g.reduction_db, held);
}

TEST(StereoCompressor, UnlinkingStartsBothChannelsAtTheLinkedReduction) {
  // At link 1 only the linked computer runs. The left key is 20 dB over the threshold and the
  // right one, at -40 dB, is 20 dB below it.
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, 0, 0, 0, 1, false});
  StereoCompressorGain g;
  // A loud left and a quiet right: the linked computer follows the left.
  for (int i = 0; i < 4800; ++i) g = compute_stereo_compressor_gain(core, 1.0f, 0.01f);
  const float linked = g.reduction_db;
  ASSERT_LT(linked, -14.0f);
  EXPECT_EQ(core.right.reduction, 0.0f);  // the channel computers stood idle
  // Link 0.5 brings the channel computers into use. They have to start from the linked state,
  // because their own idle state of 0 dB would make the gain leap.
  update_stereo_compressor(core, {0, 0, 12, 0, 0, 0, 0, 0.5f, false});
  const StereoCompressorGain first = compute_stereo_compressor_gain(core, 1.0f, 0.01f);
  // The right computer took over the linked state before releasing from it,
  // so its gain moves on from the linked gain instead of jumping to 0 dB.
  EXPECT_NEAR(first.gain.second, g.gain.second, 1e-3f);
  EXPECT_GT(first.gain.second, g.gain.second);
  EXPECT_NEAR(core.right.reduction, linked, 0.1f);
  // Settled at link 0.5, the right channel sits halfway between its own 0 dB
  // and the linked reduction.
  for (int i = 0; i < 48000; ++i) g = compute_stereo_compressor_gain(core, 1.0f, 0.01f);
  // The channel's own 0 dB and the linked -15 dB average to -7.5 dB. One second is ten times the
  // 100 ms release, enough for the right computer to let go.
  EXPECT_NEAR(std::log10(g.gain.second) * 20.0f, 0.5f * linked, 0.05f);
  // The reported reduction stays at the linked depth, which the loud left channel still has, and
  // does not follow the halved right one.
  EXPECT_NEAR(g.reduction_db, linked, 0.05f);
}

TEST(StereoCompressor, KeyWidthZeroDetectsTheMid) {
  // Link 0 lets each channel compute its own gain, so equal gains below can come only from the
  // equal keys that a width of 0 makes.
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, 0, 0, 0, 0, false});
  set_stereo_compressor_key_width(core, 0.0);
  StereoCompressorGain g;
  for (int i = 0; i < 4800; ++i) g = compute_stereo_compressor_gain(core, 1.0f, 0.0f);
  // Both channels see the mid 0.5 (-6.02 dB): 13.98 dB over at ratio 4.
  EXPECT_EQ(g.key.first, 0.5f);
  EXPECT_EQ(g.key.second, 0.5f);
  EXPECT_EQ(g.gain.first, g.gain.second);
  // 0.75 x 13.98 dB makes a reduction of about -10.48 dB.
  EXPECT_NEAR(g.reduction_db, -0.75f * (20.0f * std::log10(0.5f) + 20.0f), 1e-3f);
}

TEST(StereoCompressor, ListenFadesOverEightMsAndSnapsBackToZero) {
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, 0, 0, 0, 1, false});
  // One frame marks the core as started. Without it the next update would snap the listen value to
  // 1 and there would be no fade to measure.
  compute_stereo_compressor_gain(core, 0.1f, 0.1f);
  update_stereo_compressor(core, {0, 0, 12, 0, 0, 0, 0, 1, true});
  StereoCompressorGain g;
  for (int i = 0; i < 384; ++i) g = compute_stereo_compressor_gain(core, 0.1f, 0.1f);
  // 384 frames are 8 ms, one time constant of the fade, so about 63 % of the way is done.
  EXPECT_NEAR(g.listen, 1.0 - std::exp(-1.0), 1e-3);
  for (int i = 0; i < 48000; ++i) g = compute_stereo_compressor_gain(core, 0.1f, 0.1f);
  EXPECT_EQ(g.listen, 1.0f);
  update_stereo_compressor(core, {0, 0, 12, 0, 0, 0, 0, 1, false});
  // A plain exponential fade only approaches 0, so the loop waits for the snap to exactly 0; the
  // limit of one second keeps a missing snap from looping for ever.
  for (int i = 0; i < 48000 && g.listen != 0.0f; ++i) g = compute_stereo_compressor_gain(core, 0.1f, 0.1f);
  EXPECT_EQ(g.listen, 0.0f);
  EXPECT_EQ(core.listen.current, 0.0);
}

TEST(StereoCompressor, SettingsBeforeTheFirstFrameSnapTheLinkAndListen) {
  // No frame has run yet, so there is no sound to protect from a step and both smoothers take
  // their values at once.
  const StereoCompressor core = core_with(hard(4), {0, 0, 12, 0, 0, 0, 0, 0.25f, true});
  EXPECT_EQ(core.link.current, 0.25);
  EXPECT_EQ(core.listen.current, 1.0);
}

TEST(StereoCompressor, ResetClearsTheComputersAndSnapsTheSmoothers) {
  // RMS blend, hold and full program amount are switched on so that every state checked after the
  // reset has been in use before it.
  StereoCompressor core = core_with(hard(4), {0, 0, 12, 0.5f, 0, 50, 1, 1, false});
  for (int i = 0; i < 4800; ++i) compute_stereo_compressor_gain(core, 1.0f, 1.0f);
  // Changes the link and listen after the core has started, so that one frame later both are still
  // on their way and the reset has something to snap.
  update_stereo_compressor(core, {0, 0, 12, 0.5f, 0, 50, 1, 0.3f, true});
  compute_stereo_compressor_gain(core, 1.0f, 1.0f);
  reset_stereo_compressor(core);
  EXPECT_FALSE(core.started);
  for (const CompressorLaw* law : {&core.linked, &core.left, &core.right}) {
    EXPECT_EQ(law->reduction, 0.0f);
    EXPECT_EQ(law->run.program_state, 0.0f);
    EXPECT_EQ(law->run.hold_counter, 0u);
  }
  // The reset jumps to the latest targets, link 0.3 and listen on, and not back to the values the
  // core was built with.
  EXPECT_EQ(core.link.current, core.link.target);
  EXPECT_EQ(core.listen.current, 1.0);
  EXPECT_EQ(core.detector.mean_square[0], 0.0);
  // Silence after the reset detects nothing and gains only the makeup.
  const StereoCompressorGain g = compute_stereo_compressor_gain(core, 0.0f, 0.0f);
  // The makeup is 0 dB, so the gain is exactly 1.
  EXPECT_EQ(g.gain.first, 1.0f);
  EXPECT_EQ(g.key.first, 0.0f);
}

}  // namespace
}  // namespace velloran::fx
