// The voice pool over a small stand-in voice (gate, forced stop, a render
// that adds a fixed value), and the piano pool's note-off.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/voice/pool/piano_pool.hpp"
#include "synth-core/synth/voice/pool/voice_pool.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// One voice slot with the state the pool asks its traits about. sounding and gate are separate, so
// sounding with a closed gate is a voice still dying away. None of the traits below clears
// sounding, so a released or stopped voice stays audible to the pool for the rest of a test.
struct StandInVoice {
  bool sounding = false;
  bool gate = false;
  bool forced_stop = false;
  std::uint8_t key = 0;
  float cents = 0.0f;
  float velocity = 0.0f;
  // Counts starts, so a restart of the same voice (2) can be told from a first start (1).
  int starts = 0;
  float level = 1.0f;
};

}  // namespace

// The specialization stands outside the unnamed namespace because it must be declared in a
// namespace that encloses the primary template, and ahead of the first use of
// VoicePool<StandInVoice>.
template <>
struct PoolVoiceTraits<StandInVoice> {
  static bool sounding(const StandInVoice& v) { return v.sounding; }
  // A silent voice is free, not released, whatever its gate says. A forced stop counts as released
  // even with the gate open, which the choice cases below set up by hand.
  static bool released(const StandInVoice& v) { return v.sounding && (!v.gate || v.forced_stop); }
  static void start(StandInVoice& v, std::uint8_t key, float cents, float velocity) {
    v.sounding = true;
    v.gate = true;
    // Without this a voice taken over after a forced stop would still count as released although
    // its gate is open.
    v.forced_stop = false;
    v.key = key;
    v.cents = cents;
    v.velocity = velocity;
    v.starts += 1;
  }
  static void release(StandInVoice& v) { v.gate = false; }
  // Leaves sounding set, so a stopped voice still counts as sounding until its fade would have
  // ended.
  static void force_stop(StandInVoice& v) {
    v.gate = false;
    v.forced_stop = true;
  }
  // The channels get opposite signs, so swapped channels would show. Each span is filled over its
  // own length; cutting both to a common length is therefore left to the pool.
  static void render(StandInVoice& v, std::span<float> left, std::span<float> right) {
    for (float& x : left) x += v.level;
    for (float& x : right) x -= v.level;
  }
};

namespace {

using Pool = VoicePool<StandInVoice>;

// Passes the same n as array size and planned count, since the build stops the program when the
// two differ.
Pool pool_of(std::size_t n) { return build_voice_pool(std::vector<StandInVoice>(n), n); }

// Asks the voice alone; the pool's key_held mark says whether the key is down, and the two differ
// under the pedal.
bool held(const Pool& p, std::size_t i) { return pool_voice_held(p.voices[i]); }

TEST(VoicePoolBuild, StartsWithZeroBookkeeping) {
  const Pool p = pool_of(3);
  EXPECT_EQ(p.keys, (std::vector<std::uint8_t>{0, 0, 0}));
  // Order 0 lies below the first order handed out, which is 1, so a voice not yet used ranks as
  // the oldest free one.
  EXPECT_EQ(p.start_order, (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(p.key_held, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(p.start_counter, 0u);
  EXPECT_FALSE(p.sustain);
}

TEST(VoicePoolBuild, AVoiceArrayOffItsPlanStops) {
  // Three voices against a plan of four.
  EXPECT_DEATH(build_voice_pool(std::vector<StandInVoice>(3), 4), "voice pool arrays match the planned voice count");
}

TEST(VoicePoolNotes, DistinctKeysTakeVoicesInIndexOrder) {
  Pool p = pool_of(4);
  // All unused voices tie at order 0 and the lowest index wins, so key 60 takes voice 0 with order
  // 1 and key 63 takes voice 3 with order 4. The cast is there because 60 + k is an int.
  for (std::uint8_t k = 0; k < 4; ++k) start_pool_voice(p, static_cast<std::uint8_t>(60 + k), 5.0f, 0.5f);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p.keys[i], 60 + i);
    EXPECT_EQ(p.start_order[i], i + 1);
    EXPECT_EQ(p.key_held[i], 1);
    EXPECT_EQ(p.voices[i].cents, 5.0f);
    EXPECT_EQ(p.voices[i].velocity, 0.5f);
  }
  EXPECT_EQ(p.start_counter, 4u);
}

// Voice states set by hand: (sounding, gate, forced stop, key, start order).
struct Slot {
  bool sounding;
  bool gate;
  bool forced;
  std::uint8_t key;
  std::uint64_t order;
};

// One pool state, the key to be played and the index of the voice expected to take it. The name
// becomes the test's suffix, so it may hold only letters, digits and underscores.
struct ChoiceCase {
  const char* name;
  std::vector<Slot> slots;
  std::uint8_t key;
  std::size_t chosen;
};

class VoicePoolChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Writes the states directly instead of playing notes, so gate, forced stop and order can be
// combined freely. The key goes into the pool's keys array only; the voice's own key stays 0 and
// must not matter to the choice.
TEST_P(VoicePoolChoice, FollowsTheFourTiers) {
  Pool p = pool_of(GetParam().slots.size());
  for (std::size_t i = 0; i < GetParam().slots.size(); ++i) {
    const Slot& s = GetParam().slots[i];
    p.voices[i].sounding = s.sounding;
    p.voices[i].gate = s.gate;
    p.voices[i].forced_stop = s.forced;
    p.keys[i] = s.key;
    p.start_order[i] = s.order;
  }
  const std::optional<std::size_t> got = choose_pool_voice(p, GetParam().key);
  // Reading an empty optional is undefined, so the test has to end here if no voice was chosen.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Tiers, VoicePoolChoice,
    ::testing::Values(
        // All held: the oldest note goes.
        ChoiceCase{"all_held_oldest", {{true, true, false, 60, 5}, {true, true, false, 62, 2}, {true, true, false, 64, 9}},
                   70, 1},
        // A released voice goes before older held ones.
        ChoiceCase{"released_before_older_held",
                   {{true, true, false, 60, 1}, {true, true, false, 62, 2}, {true, false, false, 64, 7}}, 70, 2},
        ChoiceCase{"forced_stop_counts_as_released",
                   {{true, true, false, 60, 1}, {true, true, true, 62, 8}, {true, true, false, 64, 3}}, 70, 1},
        // A free voice goes before released and held ones.
        ChoiceCase{"free_before_released",
                   {{true, false, false, 60, 1}, {true, true, true, 62, 2}, {false, false, false, 64, 9}}, 70, 2},
        // A releasing voice of the same key restarts before a free voice.
        ChoiceCase{"same_key_before_free", {{false, false, false, 0, 0}, {true, false, false, 60, 4}}, 60, 1},
        ChoiceCase{"same_key_newest", {{true, true, false, 60, 3}, {true, false, true, 60, 6}, {true, true, false, 60, 5}},
                   60, 1},
        // Free voices: the smallest order, the lowest index on a tie.
        ChoiceCase{"free_smallest_order", {{false, false, false, 1, 9}, {false, false, false, 2, 4}, {true, true, false, 3, 1}},
                   70, 1},
        ChoiceCase{"free_tie_lowest_index", {{true, true, false, 1, 1}, {false, false, false, 2, 0}, {false, false, false, 3, 0}},
                   70, 1},
        // A free voice that last played the key is no same-key candidate.
        ChoiceCase{"silent_same_key_is_just_free", {{false, false, false, 60, 8}, {false, false, false, 61, 2}}, 60, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoicePoolNotes, AnEmptyPoolDropsTheNote) {
  Pool p = pool_of(0);
  EXPECT_FALSE(choose_pool_voice(p, 60).has_value());
  start_pool_voice(p, 60, 0.0f, 1.0f);
  // A dropped note uses up no start order.
  EXPECT_EQ(p.start_counter, 0u);
}

TEST(VoicePoolNotes, ARepeatedKeyRestartsItsReleasingVoice) {
  Pool p = pool_of(3);
  start_pool_voice(p, 60, 0.0f, 1.0f);
  release_pool_key(p, 60);
  EXPECT_FALSE(p.voices[0].gate);
  // Voice 0 is still sounding with key 60, so it is taken ahead of the free voices 1 and 2.
  start_pool_voice(p, 60, 0.0f, 1.0f);
  EXPECT_EQ(p.voices[0].starts, 2);
  EXPECT_TRUE(p.voices[0].gate);
  EXPECT_FALSE(p.voices[1].sounding);
}

TEST(VoicePoolNotes, NoteOffReleasesOnlyTheNewestHeldVoiceOfTheKey) {
  Pool p = pool_of(3);
  start_pool_voice(p, 60, 0.0f, 1.0f);
  start_pool_voice(p, 62, 0.0f, 1.0f);
  // Two sounding voices of one key arise when a voice is taken over by hand.
  p.keys[1] = 60;
  // Both voices now carry key 60 with start orders 1 and 2, so the first note-off takes voice 1
  // and the second takes voice 0.
  release_pool_key(p, 60);
  EXPECT_FALSE(p.voices[1].gate);
  EXPECT_EQ(p.key_held[1], 0);
  EXPECT_TRUE(held(p, 0));
  release_pool_key(p, 60);
  EXPECT_FALSE(p.voices[0].gate);
  // Nothing left to release: nothing changes.
  const Pool before = p;
  release_pool_key(p, 60);
  release_pool_key(p, 99);
  EXPECT_EQ(p.key_held, before.key_held);
  EXPECT_EQ(p.voices[2].sounding, before.voices[2].sounding);
}

TEST(VoicePoolSustain, HoldsReleasedKeysUntilPedalUp) {
  Pool p = pool_of(3);
  set_pool_sustain(p, true);
  start_pool_voice(p, 60, 0.0f, 1.0f);
  start_pool_voice(p, 62, 0.0f, 1.0f);
  // With the pedal down a note-off clears only the key-held mark; the gate stays open until the
  // pedal rises.
  release_pool_key(p, 60);
  EXPECT_TRUE(p.voices[0].gate);
  EXPECT_EQ(p.key_held[0], 0);
  set_pool_sustain(p, true);  // no further effect
  EXPECT_TRUE(p.voices[0].gate);
  // Pedal up releases the voices whose mark is 0. Voice 0 lost its mark above, voice 1 still has
  // it.
  set_pool_sustain(p, false);
  EXPECT_FALSE(p.voices[0].gate);
  EXPECT_TRUE(p.voices[1].gate);  // its key is still down
  set_pool_sustain(p, false);
  EXPECT_TRUE(p.voices[1].gate);
}

TEST(VoicePoolStop, AllNotesOffReleasesHeldVoicesAndLiftsThePedal) {
  Pool p = pool_of(3);
  set_pool_sustain(p, true);
  start_pool_voice(p, 60, 0.0f, 1.0f);
  start_pool_voice(p, 62, 0.0f, 1.0f);
  release_all_pool_voices(p);
  EXPECT_FALSE(p.sustain);
  EXPECT_EQ(p.key_held, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_FALSE(p.voices[0].gate);
  EXPECT_FALSE(p.voices[1].gate);
  // The voices get an ordinary release, not the forced stop of the next test.
  EXPECT_FALSE(p.voices[0].forced_stop);
  EXPECT_EQ(p.voices[2].starts, 0);
}

TEST(VoicePoolStop, AllSoundOffForcesEverySoundingVoice) {
  Pool p = pool_of(3);
  set_pool_sustain(p, true);
  start_pool_voice(p, 60, 0.0f, 1.0f);
  start_pool_voice(p, 62, 0.0f, 1.0f);
  // Under the pedal this leaves voice 1 with an open gate and no key mark; the stop must reach it
  // as well as the held voice 0.
  release_pool_key(p, 62);
  stop_all_pool_voices(p);
  EXPECT_FALSE(p.sustain);
  EXPECT_TRUE(p.voices[0].forced_stop);
  EXPECT_TRUE(p.voices[1].forced_stop);
  EXPECT_FALSE(p.voices[2].forced_stop);
  EXPECT_EQ(p.key_held, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(count_sounding_pool_voices(p), 2u);
}

TEST(VoicePoolRender, SoundingVoicesAddOverTheCommonLength) {
  Pool p = pool_of(3);
  start_pool_voice(p, 60, 0.0f, 1.0f);
  start_pool_voice(p, 62, 0.0f, 1.0f);
  p.voices[1].level = 0.25f;
  p.voices[2].level = 100.0f;  // silent: must not render
  std::vector<float> left(4, 1.0f), right(6, 0.0f);
  // Levels 1.0 and 0.25 add to 1.25, giving 1 + 1.25 on the left and 0 - 1.25 on the right, all
  // exact in binary. The left has 4 samples, so the last two of the right stay 0.
  render_pool_voices(p, left, right);
  EXPECT_EQ(left, (std::vector<float>{2.25f, 2.25f, 2.25f, 2.25f}));
  EXPECT_EQ(right, (std::vector<float>{-1.25f, -1.25f, -1.25f, -1.25f, 0.0f, 0.0f}));
}

TEST(VoicePoolRealtime, OperationsDoNotAllocate) {
  Pool p = pool_of(8);
  std::vector<float> left(64), right(64);
  // Opened after the pool and the buffers are built, because those allocate.
  const velloran::test::AllocationScope scope;
  // Twenty notes on eight voices, so twelve of them take over a held voice. Keys 52 to 59 remain,
  // which makes the note-off for 55 below find a voice.
  for (std::uint8_t k = 0; k < 20; ++k) start_pool_voice(p, static_cast<std::uint8_t>(40 + k), 0.0f, 1.0f);
  set_pool_sustain(p, true);
  release_pool_key(p, 55);
  set_pool_sustain(p, false);
  render_pool_voices(p, left, right);
  release_all_pool_voices(p);
  stop_all_pool_voices(p);
  EXPECT_EQ(scope.allocations(), 0u);
}

// Byte sizes of the arrays, and the sum and block count expected. An array of 0 bytes takes no
// block: {816, 0, 8, 0, 1} gives 825 bytes in 3 blocks.
struct StorageCase {
  const char* name;
  std::vector<std::uint64_t> bytes;
  std::uint64_t total;
  std::uint64_t allocations;
};

class VoicePoolStorage : public ::testing::TestWithParam<StorageCase> {};

TEST_P(VoicePoolStorage, SumsTheArrays) {
  const auto got = measure_voice_pool_storage(GetParam().bytes);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got.value().bytes, GetParam().total);
  EXPECT_EQ(got.value().allocations, GetParam().allocations);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, VoicePoolStorage,
    ::testing::Values(StorageCase{"sixteen_voices", {816 * 16, 16 * 16, 8 * 16, 3 * 16, 16}, 844 * 16, 5},
                      StorageCase{"empty_arrays_take_no_allocation", {816, 0, 8, 0, 1}, 825, 3},
                      StorageCase{"nothing", {}, 0, 0},
                      StorageCase{"at_the_limit",
                                  {std::numeric_limits<std::uint64_t>::max() - 1, 1},
                                  std::numeric_limits<std::uint64_t>::max(), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoicePoolStorage, AnOverflowingSumIsTheLayoutError) {
  // The sum reaches the largest value at once, the 0 keeps it there and the final 1 would wrap it
  // to 0.
  const std::vector<std::uint64_t> bytes{std::numeric_limits<std::uint64_t>::max(), 0, 1};
  const auto got = measure_voice_pool_storage(bytes);
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().as_storage(), nullptr);
  EXPECT_EQ(got.error().as_storage()->error, dsp::StorageLayoutError::CapacityOverflow);
}

// The piano's note-off releases every held voice of the key; under the
// pool's own sustain flag it only clears the key-held marks.
TEST(PianoPool, NoteOffReleasesEveryHeldVoiceOfTheKey) {
  std::vector<PianoVoice> voices;
  for (int i = 0; i < 3; ++i) voices.push_back(build_piano_voice(48000.0f, sanitize_piano_parameters({})));
  PianoVoicePool p = build_piano_voice_pool(std::move(voices));
  start_piano_pool_voice(p, 60, 0.0f, 0.8f);
  start_piano_pool_voice(p, 62, 0.0f, 0.8f);
  start_piano_pool_voice(p, 64, 0.0f, 0.8f);
  // Voices 0 and 1 are now two held voices of key 60. Voice 2 gets the same key but is already
  // fading, so only its state sets it apart.
  p.keys[1] = 60;
  p.voices[2].killed = true;
  p.keys[2] = 60;

  // A copy, so that both note-offs start from the same state.
  PianoVoicePool sustained = p;
  sustained.sustain = true;
  release_piano_key(sustained, 60);
  EXPECT_EQ(sustained.key_held, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_FALSE(sustained.voices[0].model.releasing);
  EXPECT_FALSE(sustained.voices[1].model.releasing);

  release_piano_key(p, 60);
  EXPECT_TRUE(p.voices[0].model.releasing);
  EXPECT_TRUE(p.voices[1].model.releasing);
  // A fading voice is not held: it keeps its mark and is not released.
  EXPECT_FALSE(p.voices[2].model.releasing);
  EXPECT_EQ(p.key_held, (std::vector<std::uint8_t>{0, 0, 1}));
}

TEST(PianoPool, SilenceRestartsEveryFadeAtFullGain) {
  std::vector<PianoVoice> voices;
  for (int i = 0; i < 2; ++i) voices.push_back(build_piano_voice(48000.0f, sanitize_piano_parameters({})));
  PianoVoicePool p = build_piano_voice_pool(std::move(voices));
  start_piano_pool_voice(p, 60, 0.0f, 0.8f);
  p.voices[0].killed = true;
  // Puts voice 0 partway through a fade; silencing must set the gain back to 1 and not go on from
  // 0.25.
  p.voices[0].fade_gain = 0.25f;
  silence_all_piano_voices(p);
  EXPECT_TRUE(p.voices[0].killed);
  EXPECT_EQ(p.voices[0].fade_gain, 1.0f);
  EXPECT_FALSE(p.voices[1].killed);  // idle voices are left alone
}

}  // namespace
}  // namespace velloran::synth
