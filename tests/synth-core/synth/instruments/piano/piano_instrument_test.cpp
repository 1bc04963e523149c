// The built-in piano: construction, notes, pedal, all notes / sound off,
// block render and the voice's fast fade.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/instruments/piano/piano_voice.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// The asked count goes to build_piano_instrument and built is the pool size that must come back: 0
// is raised to 1, 100 is cut to 64, and 24 passes through unchanged.
struct VoiceCountCase {
  const char* name;
  std::size_t asked;
  std::size_t built;
};

class PianoVoiceCount : public ::testing::TestWithParam<VoiceCountCase> {};

TEST_P(PianoVoiceCount, IsLimitedToOneThroughSixtyFour) {
  const PianoInstrument piano = build_piano_instrument(48000.0f, GetParam().asked);
  // The pool keeps one entry per voice in four parallel vectors that share the voice index. The
  // later tests read keys[i], start_order[i] and key_held[i] as facts about voices[i], so the four
  // sizes must agree.
  EXPECT_EQ(piano.pool.voices.size(), GetParam().built);
  EXPECT_EQ(piano.pool.keys.size(), GetParam().built);
  EXPECT_EQ(piano.pool.start_order.size(), GetParam().built);
  EXPECT_EQ(piano.pool.key_held.size(), GetParam().built);
}

INSTANTIATE_TEST_SUITE_P(Counts, PianoVoiceCount,
                         ::testing::Values(VoiceCountCase{"none", 0, 1}, VoiceCountCase{"player", 24, 24},
                                           VoiceCountCase{"ceiling", 64, 64}, VoiceCountCase{"too_many", 100, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// Non-finite rates of either sign fall back to 48000, a finite rate that is too low is raised to
// 8000, and a high one is kept, since 768000 comes back unchanged.
struct RateCase {
  const char* name;
  float asked;
  float built;
};

class PianoRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PianoRate, IsSanitisedOnce) {
  const PianoInstrument piano = build_piano_instrument(GetParam().asked, 2);
  EXPECT_EQ(piano.pool.voices[0].model.sample_rate, GetParam().built);
  EXPECT_EQ(piano.pool.voices[1].model.sample_rate, GetParam().built);
  // 6.9077554 is ln(1000), so multiplying by this coefficient once per sample reaches 0.001, or
  // -60 dB, after 0.003 x rate samples, which is 144 at 48000 Hz. The expected value uses the
  // built rate, not the asked one: with NAN the coefficient has to match 48000.
  EXPECT_FLOAT_EQ(piano.pool.voices[0].fade_coefficient, std::exp(-6.9077554f / (0.003f * GetParam().built)));
}

INSTANTIATE_TEST_SUITE_P(Rates, PianoRate,
                         ::testing::Values(RateCase{"nan", NAN, 48000.0f}, RateCase{"infinite", INFINITY, 48000.0f},
                                           RateCase{"negative_infinite", -INFINITY, 48000.0f},
                                           RateCase{"too_low", 4000.0f, 8000.0f},
                                           RateCase{"no_ceiling", 768000.0f, 768000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PianoBuild, StartsSilentAtItsFixedGain) {
  const PianoInstrument piano = build_piano_instrument(48000.0f, 24);
  EXPECT_EQ(piano.gain, 0.9f);
  EXPECT_EQ(piano.gain_target, 0.9f);
  // A one-pole smoothing step with a time constant of 720 samples, 15 ms at 48000 Hz. The
  // coefficient is about 0.00139, and after 720 steps about 37 % of the starting gap to the target
  // is left.
  EXPECT_FLOAT_EQ(piano.gain_coefficient, 1.0f - std::exp(-1.0f / 720.0f));
  EXPECT_FALSE(piano.sustain);
  EXPECT_EQ(count_sounding_pool_voices(piano.pool), 0u);
  EXPECT_EQ(piano.parameters, (PianoModelParameters{0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.9f}));
}

// A voice in its fast fade still counts as sounding until the fade has run out. The all sound off
// test depends on this to measure the fade's length.
std::size_t sounding(const PianoInstrument& piano) { return count_sounding_pool_voices(piano.pool); }

struct VelocityCase {
  const char* name;
  float velocity;
  bool sounds;
};

class PianoVelocity : public ::testing::TestWithParam<VelocityCase> {};

// MIDI velocity byte round(v * 127), halves away from zero: 0 is a note off.
TEST_P(PianoVelocity, QuantisesToTheMidiByte) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  start_piano_note(piano, 60, 0.0f, GetParam().velocity);
  EXPECT_EQ(sounding(piano), GetParam().sounds ? 1u : 0u);
  // A strike that rounds to byte 0 must leave no trace: the key is not marked down and no start
  // number is used up. NAN and negative velocities take the same path, while 3.0 still sounds.
  EXPECT_EQ(piano.key_down[60], GetParam().sounds);
  EXPECT_EQ(piano.pool.start_counter, GetParam().sounds ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, PianoVelocity,
                         ::testing::Values(VelocityCase{"below_half_a_step", 0.49f / 127.0f, false},
                                           VelocityCase{"half_a_step", 0.5f / 127.0f, true},
                                           VelocityCase{"nan", NAN, false}, VelocityCase{"negative", -1.0f, false},
                                           VelocityCase{"above_one", 3.0f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PianoNotes, SilentVelocityIsANoteOffOfAHeldKey) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  // The second strike takes the note-off path. The start counter stays at 1, which shows that no
  // new start happened, and the voice is released rather than cut.
  start_piano_note(piano, 60, 0.0f, 0.0f);
  EXPECT_FALSE(piano.key_down[60]);
  EXPECT_TRUE(piano.pool.voices[0].model.releasing);
  EXPECT_EQ(piano.pool.start_counter, 1u);
}

TEST(PianoNotes, KeysAboveTheRangeAreTheTopKey) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  start_piano_note(piano, 200, 0.0f, 0.8f);
  EXPECT_TRUE(piano.key_down[127]);
  EXPECT_EQ(piano.pool.keys[0], 127);
  // Start and end must limit the key in the same way. 200 was stored as 127, so a note off for 255
  // also has to arrive at 127 to find that voice.
  end_piano_note(piano, 255);
  EXPECT_FALSE(piano.key_down[127]);
  EXPECT_TRUE(piano.pool.voices[0].model.releasing);
}

TEST(PianoNotes, ARestruckKeyReusesItsVoice) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  std::vector<float> l(128), r(128);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  // Rendering a block first moves the oscillator state on, so the later comparison is made against
  // a running voice and not a newly started one.
  render_piano_block(piano, l, r);
  const double phase = piano.pool.voices[0].model.osc1_sin[0];
  end_piano_note(piano, 60);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  EXPECT_EQ(sounding(piano), 1u);
  // A re-strike draws a new start number even though it stays on the same voice, so the voice
  // counts as the newest when one has to be taken.
  EXPECT_EQ(piano.pool.start_order[0], 2u);
  EXPECT_FALSE(piano.pool.voices[0].model.releasing);
  // The oscillator value is carried over exactly, so the re-strike continues the running state. A
  // start during a fast fade behaves differently and resets the voice first.
  EXPECT_EQ(piano.pool.voices[0].model.osc1_sin[0], phase);
  EXPECT_FALSE(piano.pool.voices[1].model.active);
}

TEST(PianoNotes, WithEveryVoiceHeldANewNoteTakesTheOldest) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 3);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  start_piano_note(piano, 62, 0.0f, 0.8f);
  start_piano_note(piano, 64, 0.0f, 0.8f);
  start_piano_note(piano, 60, 0.0f, 0.8f);  // re-strike: voice 0 is now the newest
  // The start numbers are now 4, 2 and 3 for voices 0, 1 and 2. Voice 1 has the smallest, so key
  // 67 replaces key 62 there and gets number 5.
  start_piano_note(piano, 67, 0.0f, 0.8f);
  EXPECT_EQ(piano.pool.keys[0], 60);
  EXPECT_EQ(piano.pool.keys[1], 67);
  EXPECT_EQ(piano.pool.keys[2], 64);
  EXPECT_EQ(piano.pool.start_order[1], 5u);
}

TEST(PianoNotes, AReleasingVoiceIsTakenBeforeAnOlderHeldOne) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 3);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  start_piano_note(piano, 62, 0.0f, 0.8f);
  start_piano_note(piano, 64, 0.0f, 0.8f);
  // Key 64 has the newest voice, yet releasing it puts voice 2 ahead of voice 0, which is older
  // but still held. Age alone does not decide which voice is taken.
  end_piano_note(piano, 64);
  start_piano_note(piano, 67, 0.0f, 0.8f);
  EXPECT_EQ(piano.pool.keys[2], 67);
  // Taking over a releasing voice must also clear its release state, or the new note would begin
  // by dying away.
  EXPECT_FALSE(piano.pool.voices[2].model.releasing);
  EXPECT_EQ(piano.pool.keys[0], 60);
}

TEST(PianoPedal, HoldsReleasedKeysUntilPedalUp) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  set_piano_sustain(piano, true);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  start_piano_note(piano, 64, 0.0f, 0.8f);
  end_piano_note(piano, 60);
  end_piano_note(piano, 64);
  EXPECT_FALSE(piano.pool.voices[0].model.releasing);
  EXPECT_FALSE(piano.pool.voices[1].model.releasing);
  // key_held belongs to the voice and outlasts the key-up while the pedal is down. It drops to 0
  // when the voice is released at pedal-up.
  EXPECT_EQ(piano.pool.key_held[0], 1);
  // Key 64 is pressed again before pedal-up: it keeps sounding after it.
  start_piano_note(piano, 64, 0.0f, 0.8f);
  set_piano_sustain(piano, false);
  EXPECT_TRUE(piano.pool.voices[0].model.releasing);
  EXPECT_EQ(piano.pool.key_held[0], 0);
  // Pedal-up releases the voices whose key is no longer down. Key 64 was pressed again, so its
  // voice stays held and needs its own key-up, which releases it at once now that the pedal is up.
  EXPECT_FALSE(piano.pool.voices[1].model.releasing);
  EXPECT_EQ(piano.pool.key_held[1], 1);
  end_piano_note(piano, 64);
  EXPECT_TRUE(piano.pool.voices[1].model.releasing);
}

TEST(PianoPedal, RepeatingAStateChangesNothing) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  set_piano_sustain(piano, false);  // already up: no pedal-up release of key 60's voice
  EXPECT_FALSE(piano.pool.voices[0].model.releasing);
  set_piano_sustain(piano, true);
  end_piano_note(piano, 60);
  // A second pedal-down must not act as a pedal change: the voice of key 60, held by the pedal
  // alone, keeps sounding.
  set_piano_sustain(piano, true);
  EXPECT_FALSE(piano.pool.voices[0].model.releasing);
  EXPECT_TRUE(piano.sustain);
}

TEST(PianoStop, AllNotesOffReleasesEverythingAndLiftsThePedal) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  set_piano_sustain(piano, true);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  start_piano_note(piano, 64, 0.0f, 0.8f);
  end_piano_note(piano, 60);
  // Voice 0 is held by the pedal alone and voice 1 by its key, and both must be released. Passing
  // false asks for the normal release, so killed stays clear; passing true starts the fast fade.
  stop_all_piano_notes(piano, false);
  EXPECT_FALSE(piano.sustain);
  EXPECT_FALSE(piano.key_down[64]);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(piano.pool.voices[i].model.releasing) << i;
    EXPECT_FALSE(piano.pool.voices[i].killed) << i;
    EXPECT_EQ(piano.pool.key_held[i], 0) << i;
  }
}

// The fade falls by 60 dB in 3 ms: every voice is idle after 0.003 x rate
// samples, give or take one.
TEST(PianoStop, AllSoundOffSilencesEveryVoiceInThreeMilliseconds) {
  for (const float rate : {8000.0f, 44100.0f, 48000.0f, 96000.0f}) {
    PianoInstrument piano = build_piano_instrument(rate, 8);
    // Eight different keys, 30 to 37, fill the eight voices, so no voice is taken from another
    // note and all of them take part in the fade.
    for (std::uint8_t k = 0; k < 8; ++k) start_piano_note(piano, static_cast<std::uint8_t>(30 + k), 0.0f, 1.0f);
    std::vector<float> l(64), r(64);
    render_piano_block(piano, l, r);
    set_piano_sustain(piano, true);
    stop_all_piano_notes(piano, true);
    EXPECT_FALSE(piano.sustain);
    // The stop call only arms the fade: killed is set and the gain is still 1. The gain falls as
    // samples are rendered, so a voice does not become idle without further render calls.
    for (const PianoVoice& v : piano.pool.voices) {
      EXPECT_TRUE(v.killed);
      EXPECT_EQ(v.fade_gain, 1.0f);
    }
    std::size_t frames = 0;
    std::vector<float> one_l(1), one_r(1);
    // Blocks of one frame make the count exact to a sample. The limit of 10000 ends the loop if a
    // voice never becomes idle; the longest fade expected here is 288 frames, at 96000 Hz.
    while (sounding(piano) > 0 && frames < 10000) {
      render_piano_block(piano, one_l, one_r);
      ++frames;
    }
    EXPECT_NEAR(static_cast<double>(frames), 0.003 * rate, 1.0) << rate;
    // The end of the fade also resets the voice: the killed flag is cleared, the gain is back at 1
    // and no modes are left, so the next note does not inherit the fade.
    for (const PianoVoice& v : piano.pool.voices) {
      EXPECT_FALSE(v.killed);
      EXPECT_EQ(v.fade_gain, 1.0f);
      EXPECT_EQ(v.model.mode_count, 0u);
    }
  }
}

// The output of a copy of the piano's voices, rendered straight through the
// pool over the whole block, times the (constant) output gain.
void expected_block(PianoInstrument copy, std::vector<float>& left, std::vector<float>& right) {
  // The pool renders into zeroed scratch buffers because the gain applies to the voices alone, not
  // to what the slices already hold. The piano is passed by value, so rendering here does not
  // advance the one under test.
  std::vector<float> sl(left.size(), 0.0f), sr(right.size(), 0.0f);
  render_piano_pool_voices(copy.pool, sl, sr);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    left[i] += sl[i] * copy.gain;
    right[i] += sr[i] * copy.gain;
  }
}

TEST(PianoRender, ALongBlockRunsInChunksAndAddsToTheSlices) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 24);
  for (const std::uint8_t k : {48, 55, 60, 64, 67}) start_piano_note(piano, k, 0.0f, 0.7f);
  // Different non-zero fills on the two sides show up a render that overwrites the slices instead
  // of adding to them.
  std::vector<float> left(1000, 0.25f), right(1000, -0.5f);
  std::vector<float> want_left = left, want_right = right;
  // This has to run before the piano itself renders, because the copy must start from the same
  // voice state.
  expected_block(piano, want_left, want_right);
  render_piano_block(piano, left, right);
  EXPECT_EQ(left, want_left);
  EXPECT_EQ(right, want_right);
  // Every chunk of 256, 256, 256 and 232 frames was rendered.
  for (const std::size_t i : {0u, 255u, 256u, 511u, 767u, 768u, 999u}) {
    // The indices lie at the ends of the block and around the chunk edges, where a skipped or
    // shortened chunk would leave the fill value behind.
    EXPECT_NE(left[i], 0.25f) << i;
    EXPECT_NE(right[i], -0.5f) << i;
  }
  // The same frames rendered in the chunk sizes by the caller agree.
  PianoInstrument twin = build_piano_instrument(48000.0f, 24);
  for (const std::uint8_t k : {48, 55, 60, 64, 67}) start_piano_note(twin, k, 0.0f, 0.7f);
  std::vector<float> tl(1000, 0.25f), tr(1000, -0.5f);
  std::size_t o = 0;
  for (const std::size_t c : {256u, 256u, 256u, 232u}) {
    render_piano_block(twin, std::span<float>(tl).subspan(o, c), std::span<float>(tr).subspan(o, c));
    o += c;
  }
  // The comparison is exact: the split inside one long call and the same split made by the caller
  // must give identical samples.
  EXPECT_EQ(tl, left);
  EXPECT_EQ(tr, right);
}

// The output gain steps sample by sample towards its target; once it is
// there the render only scales. Slices start at -0, so that a zero gain's
// sign shows in the sums.
struct GainCase {
  const char* name;
  float gain;
  float target;
};

class PianoGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(PianoGain, StepsEverySampleAsTheRecurrenceDoes) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  piano.gain = GetParam().gain;
  piano.gain_target = GetParam().target;
  for (const std::uint8_t k : {48, 60, 67}) start_piano_note(piano, k, 0.0f, 0.8f);
  // The copy is taken after the gains are set and the notes started, so both pianos begin from the
  // same state and stay in step over the 40 blocks.
  PianoInstrument copy = piano;
  float g = copy.gain;
  for (std::size_t block = 0; block < 40; ++block) {
    std::vector<float> sl(300, 0.0f), sr(300, 0.0f);
    // The 300 frames are split into 256 and 44, the same chunks the instrument uses, so that the
    // reference matches bit for bit.
    render_piano_pool_voices(copy.pool, std::span<float>(sl).first(256), std::span<float>(sr).first(256));
    render_piano_pool_voices(copy.pool, std::span<float>(sl).subspan(256), std::span<float>(sr).subspan(256));
    std::vector<float> want_left(300, -0.0f), want_right(300, -0.0f);
    for (std::size_t i = 0; i < 300; ++i) {
      // The gain steps before it is used, so the first sample already has one step in it: rising
      // from 0.2 to 0.9 it is scaled by about 0.201. A start at -0 turns into +0 here, because -0
      // minus -0 is +0 and adding that gives +0; the render must do the same.
      g += (copy.gain_target - g) * copy.gain_coefficient;
      want_left[i] += sl[i] * g;
      want_right[i] += sr[i] * g;
    }
    std::vector<float> left(300, -0.0f), right(300, -0.0f);
    render_piano_block(piano, left, right);
    // The bytes are compared because == treats -0 and +0 as equal and would miss a wrong sign.
    ASSERT_EQ(std::memcmp(left.data(), want_left.data(), 300 * sizeof(float)), 0) << block;
    ASSERT_EQ(std::memcmp(right.data(), want_right.data(), 300 * sizeof(float)), 0) << block;
  }
  EXPECT_EQ(std::bit_cast<std::uint32_t>(piano.gain), std::bit_cast<std::uint32_t>(g));
}

// In the settling case the gap of 0.00001 times 0.00139 is about 1.4e-8, less than half a float
// step at 0.9 (about 3e-8). The sum rounds back to 0.9, so the gain never reaches its target, and
// a render that jumped to the target would fail.
INSTANTIATE_TEST_SUITE_P(Gains, PianoGain,
                         ::testing::Values(GainCase{"at_the_target", 0.9f, 0.9f}, GainCase{"rising", 0.2f, 0.9f},
                                           GainCase{"falling", 1.5f, 0.9f}, GainCase{"settling", 0.9f, 0.90001f},
                                           GainCase{"negative_zero", -0.0f, -0.0f}, GainCase{"zero", 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PianoRender, OnlyTheCommonLengthIsWritten) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  start_piano_note(piano, 60, 0.0f, 0.8f);
  std::vector<float> left(300, 0.0f), right(500, 0.0f);
  render_piano_block(piano, left, right);
  // Frame 299 is the last one both slices have. It must be rendered, while the 200 extra frames on
  // the right stay untouched.
  EXPECT_NE(left[299], 0.0f);
  EXPECT_NE(right[299], 0.0f);
  for (std::size_t i = 300; i < right.size(); ++i) ASSERT_EQ(right[i], 0.0f) << i;
}

TEST(PianoRender, NoSoundingVoiceLeavesTheSlicesAlone) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 4);
  std::vector<float> left(600, 0.125f), right(600, -2.0f);
  render_piano_block(piano, left, right);
  EXPECT_EQ(left, std::vector<float>(600, 0.125f));
  EXPECT_EQ(right, std::vector<float>(600, -2.0f));
  EXPECT_EQ(piano.gain, 0.9f);
}

TEST(PianoNotes, OutlandishNoteValuesStillGiveFiniteSound) {
  PianoInstrument piano = build_piano_instrument(8000.0f, 6);
  const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 5000.0f};
  for (std::size_t i = 0; i < 6; ++i) {
    // The keys run 250, 210, 170, 130, 90, 50, so the first four all land on key 127. The odd
    // value goes in first as the pitch offset and then, on keys 0 to 50, as the velocity.
    start_piano_note(piano, static_cast<std::uint8_t>(250 - 40 * i), odd[i], 1.0f);
    start_piano_note(piano, static_cast<std::uint8_t>(10 * i), 0.0f, odd[i]);
  }
  EXPECT_GT(sounding(piano), 0u);
  std::vector<float> left(4000, 0.0f), right(4000, 0.0f);
  render_piano_block(piano, left, right);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
  }
  for (const PianoVoice& v : piano.pool.voices) {
    EXPECT_LE(v.model.mode_count, 20u);
    // The offset is limited to 1200 cents either way. NAN fails both comparisons, so these two
    // checks also prove that it was replaced.
    EXPECT_GE(v.model.cents, -1200.0f);
    EXPECT_LE(v.model.cents, 1200.0f);
  }
}

TEST(PianoRealtime, NotesPedalAndRenderDoNotAllocate) {
  PianoInstrument piano = build_piano_instrument(48000.0f, 24);
  std::vector<float> left(1024), right(1024);
  // Counting starts after the piano and the buffers are built, since those may allocate. From here
  // on only the note, pedal, stop and render calls are measured.
  const velloran::test::AllocationScope scope;
  // Thirty keys on 24 voices make the last six starts take over voices in use, so that path is
  // covered by the count too.
  for (std::uint8_t k = 40; k < 70; ++k) start_piano_note(piano, k, 0.0f, 0.9f);
  set_piano_sustain(piano, true);
  for (std::uint8_t k = 40; k < 70; k += 2) end_piano_note(piano, k);
  render_piano_block(piano, left, right);
  set_piano_sustain(piano, false);
  render_piano_block(piano, left, right);
  stop_all_piano_notes(piano, false);
  start_piano_note(piano, 60, 0.0f, 0.0f);
  stop_all_piano_notes(piano, true);
  // The fast fade lasts about 144 samples at this rate, so this block of 1024 also runs through
  // the end of the fade and the voice reset.
  render_piano_block(piano, left, right);
  EXPECT_EQ(scope.allocations(), 0u);
}

// A voice with a running fast fade, sounding a held low note.
PianoVoice fading_voice(float factor) {
  PianoVoice v = build_piano_voice(48000.0f, sanitize_piano_parameters({}));
  start_piano_voice(v, 40, 0.0f, 1.0f);
  // Ten milliseconds are rendered first, so the fade begins in the middle of a sounding note.
  std::vector<float> l(480), r(480);
  render_instrument_voice_block(v, l, r);
  // The fade state is set by hand so that a test can choose its own factor. With 0.5 the gains are
  // exact powers of two and the results can be compared exactly.
  v.killed = true;
  v.fade_gain = 1.0f;
  v.fade_coefficient = factor;
  return v;
}

TEST(PianoVoiceFade, TheLastSampleAboveTheFloorIsAddedThenTheVoiceResets) {
  PianoVoice voice = fading_voice(0.5f);
  PianoVoice unfaded = voice;
  // The twin shares the voice state but has no fade, so its output is the raw signal that the
  // faded samples are checked against.
  unfaded.killed = false;
  std::vector<float> l(32, 0.0f), r(32, 0.0f), ul(32, 0.0f), ur(32, 0.0f);
  render_instrument_voice_block(voice, l, r);
  render_instrument_voice_block(unfaded, ul, ur);
  // Gains 1, 0.5, ..., 0.001953125 (2^-9); the next, 2^-10, is below 0.001.
  float gain = 1.0f;
  for (std::size_t i = 0; i < 10; ++i) {
    // A raw sample of zero would match at any gain and prove nothing.
    ASSERT_NE(ul[i], 0.0f);
    EXPECT_EQ(l[i], ul[i] * gain) << i;
    EXPECT_EQ(r[i], ur[i] * gain) << i;
    gain *= 0.5f;
  }
  // The voice resets in the middle of the block, and the other 22 frames must receive nothing from
  // it.
  for (std::size_t i = 10; i < 32; ++i) {
    EXPECT_EQ(l[i], 0.0f) << i;
    EXPECT_EQ(r[i], 0.0f) << i;
  }
  EXPECT_FALSE(voice.model.active);
  EXPECT_FALSE(voice.killed);
  EXPECT_EQ(voice.fade_gain, 1.0f);
  EXPECT_EQ(voice.model.fast_amplitude[0], 0.0f);
  EXPECT_EQ(voice.model.noise_length, 0u);
}

TEST(PianoVoiceFade, AnIdleVoiceAddsNothing) {
  PianoVoice voice = build_piano_voice(48000.0f, sanitize_piano_parameters({}));
  // The slices differ in length on purpose: an idle voice must leave both as they are, including
  // the part they have in common.
  std::vector<float> l(17, 0.5f), r(3, 0.5f);
  render_instrument_voice_block(voice, l, r);
  EXPECT_EQ(l, std::vector<float>(17, 0.5f));
  EXPECT_EQ(r, std::vector<float>(3, 0.5f));
}

TEST(PianoVoiceFade, StartingDuringAFadeResetsFirstAndStartsAtFullGain) {
  PianoVoice voice = fading_voice(0.5f);
  // A gain partway down the fade makes a start that kept it visible, since the new note would then
  // begin at a tenth of its level.
  voice.fade_gain = 0.1f;
  start_piano_voice(voice, 72, 0.0f, 0.6f);
  EXPECT_FALSE(voice.killed);
  EXPECT_EQ(voice.fade_gain, 1.0f);
  // The old note's amplitudes are gone: the strike equals one on a fresh voice.
  PianoVoice fresh = build_piano_voice(48000.0f, sanitize_piano_parameters({}));
  start_piano_voice(fresh, 72, 0.0f, 0.6f);
  // Exact equality with a fresh voice shows that nothing of the note on key 40 leaks into the new
  // strike, neither in the amplitudes nor in the oscillator state.
  EXPECT_EQ(voice.model.fast_amplitude, fresh.model.fast_amplitude);
  EXPECT_EQ(voice.model.slow_amplitude, fresh.model.slow_amplitude);
  EXPECT_EQ(voice.model.osc1_sin, fresh.model.osc1_sin);
}

}  // namespace
}  // namespace velloran::synth
