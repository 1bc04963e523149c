// The drum kit: which channel each drum key reaches, the gain ramps that
// follow a new kit mix, and the gains heard in the kit's output.

#include "player-core/stream/kit/drum_kit.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/stream/voice/part_instrument.hpp"

namespace velloran::player {
namespace {

// A failed build is recorded with ADD_FAILURE because the fatal ASSERT macros need a function
// returning void. The caller then goes on with a default kit instead of reading an empty result.
DrumKit built_kit(std::uint32_t rate = 48000, const KitMix& mix = {}) {
  auto kit = build_drum_kit(rate, mix);
  if (!kit) {
    ADD_FAILURE() << kit.error();
    return {};
  }
  return std::move(*kit);
}

struct KeyRow {
  std::string name;
  std::vector<std::uint8_t> keys;
  KitChannelIndex channel;
};
class DrumKeyMap : public ::testing::TestWithParam<KeyRow> {};

TEST_P(DrumKeyMap, SendsEachKeyToItsChannel) {
  // The unary plus promotes the key to int, so a failure prints 42 rather than the character with
  // that code.
  for (const std::uint8_t key : GetParam().keys) EXPECT_EQ(kit_channel_of_key(key), GetParam().channel) << +key;
}

// The last row pins the fallback: a key in no other row maps to the crash, even 200, which is
// above the MIDI range.
INSTANTIATE_TEST_SUITE_P(
    Rows, DrumKeyMap,
    ::testing::Values(KeyRow{"BassDrum", {35, 36}, KitChannelIndex::BassDrum},
                      KeyRow{"Snare", {37, 38, 39, 40}, KitChannelIndex::Snare},
                      KeyRow{"Hats", {42, 44, 46}, KitChannelIndex::Hats},
                      KeyRow{"Toms", {41, 43, 45, 47, 48, 50}, KitChannelIndex::Toms},
                      KeyRow{"Ride", {51, 53, 59}, KitChannelIndex::Ride},
                      KeyRow{"Crash", {49, 52, 54, 55, 56, 57, 58}, KitChannelIndex::Crash},
                      KeyRow{"EveryOtherKeyCrashes", {0, 34, 60, 81, 127, 200}, KitChannelIndex::Crash}),
    [](const auto& info) { return info.param.name; });

struct HitCase {
  std::string name;
  std::uint8_t key;
  KitChannelIndex channel;
};
class DrumHit : public ::testing::TestWithParam<HitCase> {};

// Every channel is inspected, not just the expected one, so a hit that leaks into a second
// synthesiser fails too. The program 1 expected on the struck channel is the fourth argument of
// play_kit_note.
TEST_P(DrumHit, SoundsOnlyOnItsChannel) {
  DrumKit kit = built_kit();
  play_kit_note(kit, GetParam().key, 100, 1, true);
  std::vector<float> left(256), right(256);
  render_kit(kit, left, right);
  for (std::size_t c = 0; c < kKitChannelCount; ++c) {
    const std::size_t voices = synth::soundfont_active_voice_count(kit.channels[c].synthesizer);
    if (c == static_cast<std::size_t>(GetParam().channel)) {
      EXPECT_GT(voices, 0u) << c;
      EXPECT_EQ(synth::soundfont_channel_program(kit.channels[c].synthesizer, kKitMidiChannel), 1);
    } else {
      EXPECT_EQ(voices, 0u) << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, DrumHit,
                         ::testing::Values(HitCase{"Key42Hats", 42, KitChannelIndex::Hats},
                                           HitCase{"Key60Crash", 60, KitChannelIndex::Crash},
                                           HitCase{"Key39Snare", 39, KitChannelIndex::Snare},
                                           HitCase{"Key36BassDrum", 36, KitChannelIndex::BassDrum}),
                         [](const auto& info) { return info.param.name; });

// kit_channel_of_key sends 200 to the crash, so the map does not keep such a key out; playing it
// must still start no voice on any channel.
TEST(DrumKit, KeysAbove127AreIgnored) {
  DrumKit kit = built_kit();
  play_kit_note(kit, 200, 100, 0, true);
  std::vector<float> left(256), right(256);
  render_kit(kit, left, right);
  for (const KitChannel& channel : kit.channels) EXPECT_EQ(synth::soundfont_active_voice_count(channel.synthesizer), 0u);
}

struct RampCase {
  std::string name;
  std::uint32_t rate;
  std::uint64_t frames;
};
class KitRampLength : public ::testing::TestWithParam<RampCase> {};

// The length is rate × 0.005 in whole frames: 48000 gives 240, and 44100 gives 220.5, of which the
// half frame is dropped.
TEST_P(KitRampLength, IsFiveMilliseconds) { EXPECT_EQ(built_kit(GetParam().rate).ramp_length, GetParam().frames); }

INSTANTIATE_TEST_SUITE_P(Rates, KitRampLength,
                         ::testing::Values(RampCase{"At48000", 48000, 240}, RampCase{"At44100", 44100, 220},
                                           RampCase{"At16000", 16000, 80}, RampCase{"At96000", 96000, 480}),
                         [](const auto& info) { return info.param.name; });

// Drops the audio; callers want only the ramps moved on by this many frames.
void render_frames(DrumKit& kit, std::size_t frames) {
  std::vector<float> left(frames), right(frames);
  render_kit(kit, left, right);
}

TEST(KitRamp, OneChannelsLevelRampsLinearlyAndLeavesTheOthers) {
  DrumKit kit = built_kit();
  KitMix mix;
  mix.channels[1].db = -20;  // snare to 0.1
  retarget_kit_channel_gains(kit, mix);
  const KitChannel& snare = kit.channels[1];
  EXPECT_EQ(snare.ramp_remaining, 240u);
  for (std::size_t c : {0u, 2u, 3u, 4u, 5u}) EXPECT_EQ(kit.channels[c].ramp_remaining, 0u) << c;

  // The snare goes from 1 to 0.1 in 240 frames, a step of −0.00375, so 120 frames bring it to 1 −
  // 0.45 = 0.55. A ramp linear in decibels would be at about 0.32 here.
  render_frames(kit, 120);
  EXPECT_NEAR(snare.gain_left, 0.55f, 1e-5f);
  EXPECT_NEAR(snare.gain_right, 0.55f, 1e-5f);
  render_frames(kit, 119);
  EXPECT_EQ(snare.ramp_remaining, 1u);
  EXPECT_GT(snare.gain_left, 0.1f);
  render_frames(kit, 1);
  EXPECT_EQ(snare.ramp_remaining, 0u);
  // Exact equality: the last frame has to land on the target itself, without the rounding left by
  // 240 added steps.
  EXPECT_EQ(snare.gain_left, snare.target_left);
  EXPECT_FLOAT_EQ(snare.gain_left, 0.1f);
  for (std::size_t c : {0u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(kit.channels[c].gain_left, 1.0f) << c;
    EXPECT_EQ(kit.channels[c].gain_right, 1.0f) << c;
  }
}

TEST(KitRamp, TheSameMixAgainDoesNotRestartARamp) {
  DrumKit kit = built_kit();
  KitMix mix;
  mix.channels[3].pan = 100;
  retarget_kit_channel_gains(kit, mix);
  render_frames(kit, 100);
  retarget_kit_channel_gains(kit, mix);
  // 240 − 100 frames are left. Had the equal mix restarted the ramp, this would read 240 again.
  EXPECT_EQ(kit.channels[3].ramp_remaining, 140u);
}

TEST(KitRamp, ANewMixMidRampStartsFromTheGainReached) {
  DrumKit kit = built_kit();
  KitMix first;
  first.channels[0].mute = true;
  retarget_kit_channel_gains(kit, first);
  render_frames(kit, 120);  // halfway to 0
  KitMix back;              // unmuted again
  retarget_kit_channel_gains(kit, back);
  const KitChannel& kick = kit.channels[0];
  EXPECT_EQ(kick.ramp_remaining, 240u);
  // At the turn the gain is 0.5, so the way back to 1 is 0.5 spread over a full new ramp of 240
  // frames, not over the 120 that the first one had left.
  EXPECT_NEAR(kick.step_left, 0.5f / 240.0f, 1e-7f);
  render_frames(kit, 240);
  EXPECT_EQ(kick.gain_left, 1.0f);
}

TEST(KitRamp, AnImmediateStopEndsTheRampAtItsTarget) {
  DrumKit kit = built_kit();
  KitMix mix;
  mix.channels[5].solo = true;  // every other channel falls silent
  retarget_kit_channel_gains(kit, mix);
  render_frames(kit, 10);
  // Only 10 of the 240 frames have passed, so the five unsoloed channels are still near 0.96; the
  // stop must jump them to 0 rather than leave the ramp for the next note.
  stop_kit_notes(kit, true);
  for (std::size_t c = 0; c < 5; ++c) {
    EXPECT_EQ(kit.channels[c].ramp_remaining, 0u);
    EXPECT_EQ(kit.channels[c].gain_left, 0.0f);
  }
  EXPECT_EQ(kit.channels[5].gain_left, 1.0f);
}

struct Loudness {
  float left = 0.0f;
  float right = 0.0f;
};
// Plays one hit and takes the highest absolute sample on each side over 4800 frames, 100 ms at
// 48000 Hz. Notes already sounding in the kit count towards the peaks as well.
Loudness hit_loudness(DrumKit& kit, std::uint8_t key) {
  play_kit_note(kit, key, 110, 0, true);
  std::vector<float> left(4800), right(4800);
  render_kit(kit, left, right);
  Loudness out;
  for (std::size_t i = 0; i < left.size(); ++i) {
    out.left = std::max(out.left, std::fabs(left[i]));
    out.right = std::max(out.right, std::fabs(right[i]));
  }
  return out;
}

TEST(KitGains, AreHeardInTheOutput) {
  DrumKit plain = built_kit();
  const Loudness reference = hit_loudness(plain, 38);
  ASSERT_GT(reference.left, 1e-3f);

  KitMix mix;
  mix.channels[1].pan = 100;   // snare hard right: left 0, right ·√2
  mix.channels[2].mute = true;  // hats silent
  // The mix is given to the build, so its gains hold from the first frame. Through
  // retarget_kit_channel_gains the snare would ramp for 240 frames and the left peak would not be
  // exactly 0.
  DrumKit mixed = built_kit(48000, mix);
  const Loudness panned = hit_loudness(mixed, 38);
  EXPECT_EQ(panned.left, 0.0f);
  EXPECT_NEAR(panned.right, reference.right * std::sqrt(2.0f), 1e-4f);
  // The snare struck before may still ring in this kit, but panned hard right it adds nothing on
  // the left, so only the hats could raise this peak.
  EXPECT_EQ(hit_loudness(mixed, 42).left, 0.0f);
  EXPECT_EQ(mixed.mix, mix);
}

// With bypass set, the muted snare in the sound must have no effect: the kit holds the default mix
// and the snare's gain is 1.
TEST(KitGains, ABypassedSoundPlaysTheKitAsItComes) {
  Sound sound;
  sound.bypass = true;
  sound.kit.channels[1].mute = true;
  auto drums = build_part_instrument(InstrumentKind::Drums, 48000, sound);
  ASSERT_TRUE(drums.has_value()) << drums.error();
  const DrumKit& kit = std::get<DrumKit>(drums->voice);
  EXPECT_EQ(kit.mix, KitMix{});
  EXPECT_EQ(kit.channels[1].gain_left, 1.0f);
}

}  // namespace
}  // namespace velloran::player
