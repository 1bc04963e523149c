// A part with a modular layer: on keys the layer is the voice; on bass and
// guitar the recording plays and the layer's own voices stay silent. The
// references are the same factory tone and the same bank played bare.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/library/packed/packed_library.hpp"
#include "player-core/stream/voice/part_instrument.hpp"
#include "sound-design-core/tone/tone.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/native_call_counter.hpp"

namespace velloran::player {
namespace {

constexpr const char* kToneId = "felt-tines";

// gtest's ASSERT macros return void and so cannot stand in a function that gives a value. A failed
// build is therefore recorded with ADD_FAILURE and the caller gets null, with the test already
// marked as failed.
sound_design::BoxedTone factory_tone(std::uint32_t rate = 48000) {
  auto tone = sound_design::build_tone(kToneId, std::nullopt, rate);
  if (!tone) {
    ADD_FAILURE() << tone.error();
    return nullptr;
  }
  return std::move(*tone);
}

PartInstrument layered(InstrumentKind kind) {
  auto instrument = assemble_part_instrument(kind, 48000, {}, factory_tone());
  if (!instrument) {
    ADD_FAILURE() << instrument.error();
    return {};
  }
  return std::move(*instrument);
}

ScoreNote note_of(std::uint8_t key, std::uint8_t velocity, std::uint8_t string = 0, std::uint8_t variation = 0) {
  ScoreNote note;
  note.key = key;
  note.velocity = velocity;
  note.string = string;
  note.variation = variation;
  return note;
}

// Gives the greatest absolute sample of both channels and moves the instrument on in time, so
// tests also call it just to let time pass. It renders whole blocks of 512, so a length is rounded
// up: 24000 frames take 47 blocks, which is 24064 frames.
float peak_of(PartInstrument& instrument, std::size_t frames) {
  std::vector<float> left(512), right(512);
  float peak = 0.0f;
  for (std::size_t done = 0; done < frames; done += 512) {
    render_part_instrument(instrument, left, right);
    for (std::size_t i = 0; i < 512; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  return peak;
}

TEST(LayeredKeys, PlayTheToneAloneWithoutTheKeysDrive) {
  PartInstrument keys = layered(InstrumentKind::Keys);
  ASSERT_EQ(keys.voice_kind(), PartVoiceKind::Layer);
  ASSERT_TRUE(keys.layered());
  // A second build of the same tone, so the reference has voices of its own and rendering one side
  // does not advance the other.
  sound_design::BoxedTone bare = factory_tone();
  ASSERT_NE(bare, nullptr);
  play_part_note(keys, note_of(60, 110), true);
  sound_design::send_tone_note(*bare, 60, 110);
  std::vector<float> left(512), right(512), bare_left(512), bare_right(512);
  float peak = 0.0f;
  for (int block = 0; block < 10; ++block) {
    // The release falls after six blocks, 3072 frames or 64 ms at 48000, which leaves four blocks
    // in which the release is compared too. Both sides must get it at the same block boundary, or
    // the samples drift apart.
    if (block == 6) {
      play_part_note(keys, note_of(60, 110), false);
      // The part takes a release as a flag and ignores no velocity for it here, while the bare
      // tone is released by velocity 0.
      sound_design::send_tone_note(*bare, 60, 0);
    }
    render_part_instrument(keys, left, right);
    std::fill(bare_left.begin(), bare_left.end(), 0.0f);
    std::fill(bare_right.begin(), bare_right.end(), 0.0f);
    sound_design::render_tone(*bare, bare_left, bare_right);
    for (std::size_t i = 0; i < 512; ++i) {
      // Compared exactly, without a tolerance: a gain other than 1.0 ahead of the clipper would
      // change a sounding sample and fail here.
      ASSERT_EQ(left[i], soft_clip_sample(bare_left[i], 1.0f)) << block << " " << i;
      ASSERT_EQ(right[i], soft_clip_sample(bare_right[i], 1.0f)) << block << " " << i;
      peak = std::max(peak, std::fabs(bare_left[i]));
    }
  }
  // Two silent outputs would also be equal, so the reference must be shown to sound.
  EXPECT_GT(peak, 1e-3f) << "the tone sounds";
}

// The bank, voices and channel set up only the bare reference synthesizer. The reference never
// sees the note's string; its channel is given by hand instead, and must agree with the part's
// choice for the outputs to match.
struct RecordedCase {
  std::string name;
  InstrumentKind kind;
  PackedBankKind bank;
  std::int32_t voices;
  std::uint8_t channel;
  ScoreNote note;
};
class LayeredRecordedPart : public ::testing::TestWithParam<RecordedCase> {};

// A factory tone has no effects, so the output is the driven recording,
// clipped without further drive, and nothing of the tone's voices.
TEST_P(LayeredRecordedPart, DrivesTheRecordingAndKeepsTheLayersVoicesSilent) {
  const RecordedCase& c = GetParam();
  PartInstrument part = layered(c.kind);
  ASSERT_EQ(part.voice_kind(), PartVoiceKind::SoundFont);
  ASSERT_TRUE(part.layered());
  auto bank = packed_bank(c.bank);
  ASSERT_TRUE(bank.has_value()) << bank.error();
  auto bare = synth::new_soundfont_synthesizer(*bank, 48000, c.voices);
  ASSERT_TRUE(bare.has_value());
  play_part_note(part, c.note, true);
  synth::start_soundfont_note(*bare, c.channel, c.note.variation, c.note.key, c.note.velocity);
  std::vector<float> left(512), right(512), bare_left(512), bare_right(512);
  // The gain is asked from part_drive, so the test pins where it is applied and not how large it
  // is.
  const float drive = part_drive(c.kind, true);
  for (int block = 0; block < 8; ++block) {
    render_part_instrument(part, left, right);
    synth::render_soundfont_synthesizer(*bare, bare_left, bare_right);
    for (std::size_t i = 0; i < 512; ++i) {
      // The drive is multiplied in before the clip, and the order matters because the clip is not
      // linear. A sounding voice of the layer would add to the left-hand side and break the
      // equality.
      ASSERT_EQ(left[i], soft_clip_sample(bare_left[i] * drive, 1.0f)) << block << " " << i;
      ASSERT_EQ(right[i], soft_clip_sample(bare_right[i] * drive, 1.0f)) << block << " " << i;
    }
  }
}

// In the guitar row the 2 after the 48 voices is the reference's channel, while note_of(59, 120,
// 1, 2) is key 59, velocity 120, string 1, variation 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LayeredRecordedPart,
    ::testing::Values(RecordedCase{"Bass", InstrumentKind::Bass, PackedBankKind::Bass, 12, 0, note_of(36, 120, 0, 1)},
                      RecordedCase{"Guitar", InstrumentKind::Guitar, PackedBankKind::Guitar, 48, 2,
                                   note_of(59, 120, 1, 2)}),
    [](const auto& info) { return info.param.name; });

// A tone handed to a drum part is no error: assembly succeeds and the kit plays without it.
TEST(LayeredParts, DrumsNeverTakeALayer) {
  auto drums = assemble_part_instrument(InstrumentKind::Drums, 48000, {}, factory_tone());
  ASSERT_TRUE(drums.has_value()) << drums.error();
  EXPECT_FALSE(drums->layered());
  EXPECT_EQ(drums->voice_kind(), PartVoiceKind::Kit);
  // The tone itself is built for 48000, so the error can only come from the clock given to the
  // assembly.
  EXPECT_EQ(assemble_part_instrument(InstrumentKind::Keys, 15999, {}, factory_tone()).error(),
            "Unsupported audio clock");
}

TEST(LayeredKeys, ThePedalHoldsTheLayersReleasedKey) {
  PartInstrument held = layered(InstrumentKind::Keys);
  PartInstrument free = layered(InstrumentKind::Keys);
  for (PartInstrument* keys : {&held, &free}) {
    play_part_note(*keys, note_of(67, 110), true);
    peak_of(*keys, 4096);
  }
  // Only one of the two parts gets the pedal, and it is down before the key comes up. Otherwise
  // both have the same history, so a later difference is the pedal's doing.
  set_part_sustain(held, true);
  play_part_note(held, note_of(67, 0), false);
  play_part_note(free, note_of(67, 0), false);
  // About half a second passes for both parts, in which the free one runs through its release. The
  // peaks of this stretch are not needed.
  peak_of(held, 24000);
  peak_of(free, 24000);
  const float held_peak = peak_of(held, 2048);
  EXPECT_GT(held_peak, 1e-3f);
  // The bound is relative because a held tone may fade as well: if the free part still peaks at
  // 0.002, the held one must exceed 0.008.
  EXPECT_GT(held_peak, 4.0f * peak_of(free, 2048));
}

TEST(LayeredKeys, AnImmediateStopSilencesTheLayer) {
  PartInstrument keys = layered(InstrumentKind::Keys);
  play_part_note(keys, note_of(60, 110), true);
  // With the pedal down the stop has to override the sustain as well as the key.
  set_part_sustain(keys, true);
  ASSERT_GT(peak_of(keys, 4096), 1e-3f);
  stop_part_notes(keys, true);
  peak_of(keys, 4096);  // the voices' fast stop
  // Exactly zero, not merely quiet: a voice still fading after those 4096 frames, about 85 ms,
  // would fail.
  EXPECT_EQ(peak_of(keys, 2048), 0.0f);
}

class LayeredRealTime : public ::testing::TestWithParam<InstrumentKind> {};

TEST_P(LayeredRealTime, NotesSustainRenderAndStopAllocateAndLockNothing) {
  PartInstrument instrument = layered(GetParam());
  std::vector<float> left(512), right(512);
  // The scopes open after the instrument and the buffers exist, so building them is not counted.
  test::AllocationScope news;
  test::NativeCallScope native;
  // Keys 40 to 63 are struck and every third is released, so 16 of the 24 stay held. The pedal is
  // down on even rounds: the releases at 0, 6, 12 and 18 meet a held pedal, those at 3, 9, 15 and
  // 21 a raised one.
  for (int i = 0; i < 24; ++i) {
    const ScoreNote note = note_of(static_cast<std::uint8_t>(40 + i), 100, static_cast<std::uint8_t>(i % 4), 0);
    play_part_note(instrument, note, true);
    set_part_sustain(instrument, i % 2 == 0);
    render_part_instrument(instrument, left, right);
    if (i % 3 == 0) play_part_note(instrument, note, false);
  }
  // Each kind of stop is followed by a render, so that work done for it in the next block is
  // counted too.
  stop_part_notes(instrument, false);
  render_part_instrument(instrument, left, right);
  stop_part_notes(instrument, true);
  render_part_instrument(instrument, left, right);
  EXPECT_EQ(news.allocations(), 0u);
  EXPECT_EQ(native.allocations(), 0u);
  EXPECT_EQ(native.locks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LayeredRealTime,
                         ::testing::Values(InstrumentKind::Keys, InstrumentKind::Bass, InstrumentKind::Guitar),
                         [](const auto& info) { return std::string(instrument_kind_name(info.param)); });

}  // namespace
}  // namespace velloran::player
