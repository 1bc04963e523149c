/*
 * Checks how chord slots become timed keyboard notes, pedal spans and rests.
 * phrase_keyboard_source walks a grid of candidate ticks, skips those too close to the last one
 * kept, and lets the pattern, the density and a seeded draw per bar decide what sounds. The tests
 * set out from plain_request and change just the fields they study, so expected ticks can be
 * worked out by hand. At 960 ticks per quarter a 4/4 bar has 3840 ticks, and at 120 BPM a
 * millisecond is 1.92 ticks. The closing tests pin the limits on examined candidates and on notes.
 */
#include "arranger-core/comp/keys/phrasing.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/comp/keys/harmony.hpp"
#include "comp/keys/keys_fixtures.hpp"

namespace velloran::arranger {
namespace {

using keys_test::keys_song;

// The splitmix64 finaliser, kept here as an independent oracle for the
// parity of a bar draw.
std::uint32_t finaliser(std::uint64_t z) {
  // Unsigned multiplication wraps modulo 2^64, which the mixing relies on. The result keeps the
  // low 32 bits, so its parity is bit 0 of the mixed value.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// A seed whose draw for bar 0 of slot 0 has the given parity.
std::uint64_t seed_with_first_draw(bool odd) {
  // For bar 0 of slot 0 the seed enters the finaliser unchanged, so trying seeds in turn finds
  // either parity. If the way a bar draw is derived from the seed changes, this search has to
  // follow it.
  std::uint64_t seed = 1;
  while (((finaliser(seed) & 1) != 0) != odd) ++seed;
  return seed;
}

// No humanising, spread or articulation accents: every attack sounds at its
// grid tick with its notes together.
KeyboardRequest plain_request(std::uint8_t pattern, std::uint8_t density, std::uint64_t seed) {
  // The density argument lands in keyboard_mode. A time scale of 1 puts the candidates 480 ticks
  // apart in 4/4, and a swing ratio of 0 goes with the straight groove.
  return KeyboardRequest{.groove_kind = rhythm::GrooveFeelCode::Straight,
                         .swing_ratio = 0.0f,
                         .seed = seed,
                         .intensity = 0.5f,
                         .spread = 0.0f,
                         .fill = 0.0f,
                         .humanize = 0.0f,
                         .time_scale = 1.0f,
                         .tight_timing = 0,
                         .articulation = 1,
                         .pattern = pattern,
                         .keyboard_mode = density};
}

// Onset -> the notes that start there.
std::map<std::uint64_t, std::vector<std::uint8_t>> attacks_of(const KeyboardPhrase& phrase) {
  // The map sorts by onset, while notes within an onset keep the order of the phrase, which is by
  // rising pitch. A roll or spread would split one chord over several keys, so chords can be
  // compared whole only when their notes start together.
  std::map<std::uint64_t, std::vector<std::uint8_t>> attacks;
  for (const KeyboardNote& note : phrase.notes) attacks[note.start].push_back(note.note);
  return attacks;
}

KeyboardPhrase phrase_or_fail(const sequencer::Song& song, const std::vector<KeyboardChordSlot>& slots,
                              const KeyboardRequest& request) {
  // EXPECT_TRUE does not stop the test, so a failure is recorded and an empty phrase returned.
  // Callers that index into the notes must therefore assert their number first.
  auto phrase = phrase_keyboard_source(song, slots, request);
  EXPECT_TRUE(phrase.has_value()) << phrase.error();
  return phrase.has_value() ? phrase.value() : KeyboardPhrase{};
}

// Slots hold a start and an end tick, not a length; this one ends exactly where a 3840-tick song
// does, which is still in range.
const std::vector<KeyboardChordSlot> kOneBarOfC{{"C", {60, 64, 67}, 0, 3840}};

TEST(PhraseKeyboardSource, PatternsPlaceTheirAttacksByTheBarDraw) {
  using Attacks = std::map<std::uint64_t, std::vector<std::uint8_t>>;
  struct Case {
    std::uint8_t pattern;
    bool odd_draw;
    Attacks expected;
  };
  // For pattern 2 the draw swaps the roles of the two upper notes: the even order 60, 67, 64, 67
  // becomes 60, 64, 67, 64, while 60 stays on ticks 0 and 1920. Pattern 4 sounds one chord per bar
  // here.
  const std::vector<Case> cases = {
      {1, false, {{0, {60, 64, 67}}, {1920, {60, 64, 67}}}},
      // An odd draw moves the half-bar chord to its top two notes a candidate early.
      {1, true, {{0, {60, 64, 67}}, {1440, {64, 67}}}},
      {2, false,
       {{0, {60}}, {480, {67}}, {960, {64}}, {1440, {67}}, {1920, {60}}, {2400, {64}}, {2880, {67}},
        {3360, {64}}}},
      {2, true,
       {{0, {60}}, {480, {64}}, {960, {67}}, {1440, {64}}, {1920, {60}}, {2400, {67}}, {2880, {64}},
        {3360, {67}}}},
      {4, false, {{0, {60, 64, 67}}}},
  };
  const auto song = keys_song({{"C", 0, 3840}});
  for (const auto& c : cases) {
    const auto phrase = phrase_or_fail(song, kOneBarOfC, plain_request(c.pattern, 1, seed_with_first_draw(c.odd_draw)));
    EXPECT_EQ(attacks_of(phrase), c.expected) << "pattern " << int(c.pattern) << " odd " << c.odd_draw;
  }
}

TEST(PhraseKeyboardSource, CandidatesCloserThanFiftyMillisecondsAreSkipped) {
  // Sixteenth candidates (time scale 2) are 240 ticks apart; at 300 BPM the
  // minimum spacing is ceil(50 * 4.8) = 240, at 301 BPM it is 241.
  struct Case {
    float tempo;
    std::size_t attacks;
    std::uint64_t spacing;
  };
  // A gap equal to the minimum is kept, which is why 300 BPM still has all sixteen. At 301 BPM
  // tick 240 is dropped, but 480 is kept because the gap is measured from the last candidate kept,
  // tick 0, and not from the dropped one.
  for (const Case& c : {Case{300.0f, 16, 240}, Case{301.0f, 8, 480}, Case{120.0f, 16, 240}}) {
    const auto song = keys_song({{"C", 0, 3840}}, {4, 4}, 0, c.tempo);
    auto request = plain_request(2, 1, 3);
    request.time_scale = 2.0f;
    const auto attacks = attacks_of(phrase_or_fail(song, kOneBarOfC, request));
    ASSERT_EQ(attacks.size(), c.attacks) << c.tempo;
    // The count alone would not show which candidates went missing, so each onset is also compared
    // with a running tick that starts at 0.
    std::uint64_t expected = 0;
    for (const auto& [onset, notes] : attacks) {
      EXPECT_EQ(onset, expected) << c.tempo;
      expected += c.spacing;
    }
  }
}

TEST(PhraseKeyboardSource, AtOneTwentyTheMinimumSpacingIsNinetySixTicks) {
  // In 4/8 at time scale 2 the candidates are 120 ticks apart, swung within
  // each 240-tick step: ratio 3 puts the offbeat 60 ticks before the next
  // step, ratio 1.5 exactly 96. At 120 BPM t = 1.92, so 60 is too close and
  // 96 is not; at 121 BPM the spacing is ceil(96.8) = 97.
  constexpr std::uint64_t kBarOfFourEighths = 1920;
  // Lists ticks from first in equal steps and stops before the end of the bar, since a tick on the
  // bar line belongs to the next bar.
  auto every = [](std::uint64_t first, std::uint64_t step) {
    std::vector<std::uint64_t> ticks;
    for (std::uint64_t t = first; t < kBarOfFourEighths; t += step) ticks.push_back(t);
    return ticks;
  };
  // After 0 the offbeat at 180 is kept, which puts 240 only 60 ticks away and drops it; 420 is
  // then 240 ticks from 180 and stays. From there on the offbeats survive and the steps themselves
  // do not.
  std::vector<std::uint64_t> swung_by_three = {0};
  for (std::uint64_t t : every(180, 240)) swung_by_three.push_back(t);
  std::vector<std::uint64_t> swung_by_one_and_a_half;
  for (std::uint64_t t : every(0, 240)) {
    swung_by_one_and_a_half.push_back(t);
    // Ratio 1.5 splits the 240-tick step 3 to 2, so the offbeat falls at 240 * 1.5 / 2.5 = 144 and
    // leaves 96 to the next step.
    swung_by_one_and_a_half.push_back(t + 144);
  }
  // One tick more of minimum spacing is enough to change the result: 240 is 96 after 144 and now
  // drops out, then 384 is kept, and so on through the bar.
  std::vector<std::uint64_t> one_and_a_half_at_121 = {0};
  for (std::uint64_t t : every(144, 240)) one_and_a_half_at_121.push_back(t);

  struct Case {
    float tempo;
    float ratio;
    std::vector<std::uint64_t> onsets;
  };
  const std::vector<Case> cases = {
      {120.0f, 3.0f, swung_by_three},
      {120.0f, 1.5f, swung_by_one_and_a_half},
      {121.0f, 1.5f, one_and_a_half_at_121},
  };
  const std::vector<KeyboardChordSlot> slots{{"C", {60, 64, 67}, 0, kBarOfFourEighths}};
  for (const Case& c : cases) {
    // Pattern 2 at density 2 makes every candidate it keeps an attack.
    auto request = plain_request(2, 2, 3);
    request.time_scale = 2.0f;
    request.groove_kind = rhythm::GrooveFeelCode::Swing;
    request.swing_ratio = c.ratio;
    const auto song = keys_song({{"C", 0, kBarOfFourEighths}}, {4, 8}, 0, c.tempo);
    std::vector<std::uint64_t> onsets;
    for (const auto& [onset, notes] : attacks_of(phrase_or_fail(song, slots, request))) {
      onsets.push_back(onset);
    }
    EXPECT_EQ(onsets, c.onsets) << c.tempo << " BPM, swing " << c.ratio;
  }
}

TEST(PhraseKeyboardSource, TimeScaleSetsTheGridStep) {
  struct Case {
    float scale;
    std::uint64_t step;
  };
  const auto song = keys_song({{"C", 0, 3840}});
  // Pattern 2 at density 1 plays one note on each candidate, so the onsets show the grid directly.
  // Even the finest step, 240 ticks, is well above the 96-tick minimum at 120 BPM, so nothing is
  // skipped.
  for (const Case& c : {Case{0.5f, 960}, Case{1.0f, 480}, Case{2.0f, 240}}) {
    auto request = plain_request(2, 1, 3);
    request.time_scale = c.scale;
    const auto attacks = attacks_of(phrase_or_fail(song, kOneBarOfC, request));
    std::vector<std::uint64_t> onsets;
    for (const auto& [onset, notes] : attacks) onsets.push_back(onset);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t t = 0; t < 3840; t += c.step) expected.push_back(t);
    EXPECT_EQ(onsets, expected) << c.scale;
  }
}

TEST(PhraseKeyboardSource, CompoundSixEightHasSixUnswungCandidatesAccentedOnBeats) {
  const auto song = keys_song({{"C", 0, 2880}}, {6, 8});
  auto request = plain_request(2, 1, 11);
  request.groove_kind = rhythm::GrooveFeelCode::Swing;
  // A strong swing is requested on purpose: the onsets must still be exact multiples of 480,
  // because a compound meter ignores it.
  request.swing_ratio = 3.0f;
  request.intensity = 0.0f;
  const auto phrase = phrase_or_fail(song, {{"C", {60, 64, 67}, 0, 2880}}, request);
  ASSERT_EQ(phrase.notes.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const KeyboardNote& note = phrase.notes[i];
    EXPECT_EQ(note.start, 480 * i);
    // Base 35; an accent adds 9..=17, others -4..=4, and the lone note is the top (+3).
    if (i == 0 || i == 3) {
      // The weakest accent gives 35 + 9 + 3 = 47 and the strongest other note 35 + 4 + 3 = 42, so
      // the two ranges cannot overlap whatever the seed draws.
      EXPECT_GE(note.velocity, 47) << i;
    } else {
      EXPECT_LE(note.velocity, 42) << i;
    }
  }
}

TEST(PhraseKeyboardSource, SwingMovesOffbeatsOfSimpleMeters) {
  auto request = plain_request(2, 1, 3);
  // The swing ratio stays 0 here, so the 2 to 1 split comes from the groove kind alone: an offbeat
  // moves from 480 to 960 * 2 / 3 = 640.
  request.groove_kind = rhythm::GrooveFeelCode::Triplet;
  const auto attacks = attacks_of(phrase_or_fail(keys_song({{"C", 0, 3840}}), kOneBarOfC, request));
  std::vector<std::uint64_t> onsets;
  for (const auto& [onset, notes] : attacks) onsets.push_back(onset);
  EXPECT_EQ(onsets, (std::vector<std::uint64_t>{0, 640, 960, 1600, 1920, 2560, 2880, 3520}));
}

TEST(PhraseKeyboardSource, VelocitiesStayInTheirRangeWhateverTheShaping) {
  // Both trackers start at the opposite end of the range, so the first note replaces them.
  int lowest = 127;
  int highest = 0;
  for (const std::uint8_t energy : {1, 4, 10}) {
    const auto song = keys_song({{"Cmaj7", 0, 3840}, {"F", 3840, 3840}, {"Bdim", 7680, 3840}},
                                {4, 4}, 0, 120.0f, energy);
    auto slots = harmonize_keyboard_source(song);
    ASSERT_TRUE(slots.has_value());
    // Only the extremes of intensity are needed, since the aim is to push velocities into the
    // clamps. Energy is not part of the request; it comes in through the section of the song.
    for (const float intensity : {0.0f, 1.0f}) {
      for (const float spread : {-1.0f, 0.0f, 1.0f}) {
        for (std::uint8_t articulation = 0; articulation <= 3; ++articulation) {
          for (std::uint8_t pattern = 1; pattern <= 4; ++pattern) {
            auto request = plain_request(pattern, 2, 99);
            request.intensity = intensity;
            request.spread = spread;
            request.articulation = articulation;
            request.humanize = 1.0f;
            request.fill = 1.0f;
            const auto phrase = phrase_or_fail(song, slots.value(), request);
            for (const KeyboardNote& note : phrase.notes) {
              lowest = std::min<int>(lowest, note.velocity);
              highest = std::max<int>(highest, note.velocity);
            }
          }
        }
      }
    }
  }
  // The sweep reaches both clamps and never passes them.
  EXPECT_EQ(lowest, 18);
  EXPECT_EQ(highest, 119);
}

TEST(PhraseKeyboardSource, ARollStaggersAChordThatEndsTogether) {
  auto request = plain_request(1, 1, seed_with_first_draw(false));
  request.articulation = 3;
  const auto phrase = phrase_or_fail(keys_song({{"Cmaj7", 0, 3840}}),
                                     {{"Cmaj7", {60, 64, 67, 71}, 0, 3840}}, request);
  // The next attack comes long after the roll, so the first four notes in time order are the four
  // notes of the opening chord.
  ASSERT_GE(phrase.notes.size(), 4u);
  // Roll step = min(round(21 * 1.92), length / 6) = 40 ticks.
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(phrase.notes[j].start, 40 * j);
    EXPECT_EQ(phrase.notes[j].end, phrase.notes[0].end);
  }
  // The last note of the roll starts at 3 * 40 = 120, so the shared end must lie after that or the
  // top note would have no length.
  EXPECT_GT(phrase.notes[0].end, 120u);
}

TEST(PhraseKeyboardSource, PedalFollowsSpreadAndIsOffForShortAndDetachedSlots) {
  struct Case {
    float spread;
    std::uint8_t pattern;
    std::uint8_t articulation;
    std::uint64_t length;
    std::vector<KeyboardSpan> expected;
  };
  // Without spread the pedal goes down 60 ticks after the slot starts and up 80 before it ends. A
  // spread of 1 moves these to 60 + 30 = 90 and 3760 - 35 = 3725; a negative spread moves them the
  // other way. A slot of 960 ticks is the shortest that gets a pedal.
  const std::vector<Case> cases = {
      // P = round(18 * 1.92 * |spread|) = 35; shifts min(30, P) and min(40, P).
      {0.0f, 1, 1, 3840, {{60, 3760}}},
      {1.0f, 1, 1, 3840, {{90, 3725}}},
      {-1.0f, 1, 1, 3840, {{30, 3795}}},
      {0.0f, 1, 1, 960, {{60, 880}}},
      {0.0f, 1, 1, 959, {}},
      {0.0f, 3, 1, 3840, {}},
      {0.0f, 1, 2, 3840, {}},
  };
  for (const auto& c : cases) {
    auto request = plain_request(c.pattern, 1, 5);
    request.spread = c.spread;
    request.articulation = c.articulation;
    // The song keeps its full bar while the slot shrinks, which shows that the pedal follows the
    // slot and not the song.
    const auto phrase = phrase_or_fail(keys_song({{"C", 0, 3840}}),
                                       {{"C", {60, 64, 67}, 0, c.length}}, request);
    EXPECT_EQ(phrase.pedal, c.expected) << c.spread << " " << int(c.pattern) << " " << c.length;
  }
}

TEST(PhraseKeyboardSource, NoChordRestsWithoutNotesOrPedal) {
  const auto song = keys_song({{"C", 0, 3840}, {"N.C.", 3840, 3840}, {"F", 7680, 3840}});
  auto slots = harmonize_keyboard_source(song);
  ASSERT_TRUE(slots.has_value());
  const auto phrase = phrase_or_fail(song, slots.value(), plain_request(1, 2, 5));
  EXPECT_EQ(phrase.rests, (std::vector<KeyboardSpan>{{3840, 7680}}));
  // One span for each voiced slot and none for the rest; the pedal must be up before the rest
  // begins, or the C would ring through it.
  ASSERT_EQ(phrase.pedal.size(), 2u);
  EXPECT_LE(phrase.pedal[0].end, 3840u);
  EXPECT_GE(phrase.pedal[1].start, 7680u);
  for (const KeyboardNote& note : phrase.notes) {
    EXPECT_TRUE(note.end <= 3840 || note.start >= 7680) << note.start;
  }
}

TEST(PhraseKeyboardSource, HandsAndOrderOfChordNotes) {
  auto request = plain_request(1, 1, seed_with_first_draw(false));
  const auto phrase = phrase_or_fail(keys_song({{"C", 0, 3840}}),
                                     {{"C", {55, 60, 64}, 0, 3840}}, request);
  ASSERT_GE(phrase.notes.size(), 3u);
  // Notes that start together are ordered by pitch, so index 0 is the lowest note, the only one of
  // this voicing given to the left hand.
  EXPECT_EQ(phrase.notes[0].note, 55);
  EXPECT_EQ(phrase.notes[0].hand, kLeftHand);
  EXPECT_EQ(phrase.notes[1].hand, kRightHand);
  EXPECT_EQ(phrase.notes[2].hand, kRightHand);
  // The comparison is strict, so it accepts equal neighbours; it checks the order by start and
  // then pitch over the whole phrase, not just the first chord.
  EXPECT_TRUE(std::ranges::is_sorted(phrase.notes, [](const KeyboardNote& a, const KeyboardNote& b) {
    return a.start != b.start ? a.start < b.start : a.note < b.note;
  }));
}

TEST(PhraseKeyboardSource, TheSameRequestGivesTheSamePhraseAndTheSeedMatters) {
  const auto song = keys_test::default_chart_song();
  auto slots = harmonize_keyboard_source(song);
  ASSERT_TRUE(slots.has_value());
  auto request = plain_request(2, 2, 1234);
  // With humanising, spread and fill all turned on, repeating the request also covers the draws
  // behind those effects.
  request.humanize = 0.8f;
  request.spread = 0.5f;
  request.fill = 0.9f;
  const auto first = phrase_or_fail(song, slots.value(), request);
  EXPECT_FALSE(first.notes.empty());
  EXPECT_EQ(phrase_or_fail(song, slots.value(), request), first);
  // Only the seed changes, by one, so any difference in the phrase comes from the draws.
  request.seed += 1;
  EXPECT_NE(phrase_or_fail(song, slots.value(), request), first);
}

TEST(PhraseKeyboardSource, FailsOnBadClocksAndSlots) {
  struct Case {
    sequencer::Song song;
    std::vector<KeyboardChordSlot> slots;
    std::string expected;
  };
  auto no_resolution = keys_song({{"C", 0, 3840}});
  no_resolution.ticks_per_quarter = 0;
  // Each row breaks one thing: the resolution, an end one tick past the song, or an end before its
  // start. A bad slot must be refused with its range in the message, not clipped to the song.
  const std::vector<Case> cases = {
      {no_resolution, kOneBarOfC, "invalid song model: quarter-note resolution must be nonzero"},
      {keys_song({{"C", 0, 3840}}), {{"C", {60, 64, 67}, 0, 3841}},
       "range 0..3841 is outside timeline 0..3840"},
      {keys_song({{"C", 0, 3840}}), {{"C", {60, 64, 67}, 2000, 1000}},
       "range 2000..1000 is outside timeline 0..3840"},
  };
  for (const auto& c : cases) {
    auto phrase = phrase_keyboard_source(c.song, c.slots, plain_request(1, 1, 1));
    ASSERT_FALSE(phrase.has_value()) << c.expected;
    EXPECT_EQ(phrase.error(), c.expected);
  }
}

TEST(PhraseKeyboardSource, CountsEveryExaminedCandidateAgainstTheLimit) {
  // Sixteen candidates per 4/4 bar at time scale 2: 16384 bars examine
  // 262,144 candidates, one sixteenth less stays at the limit.
  constexpr std::uint64_t kBars = 16384;
  // Dropping the last 240 ticks removes one candidate: 262,143 examined candidates pass and
  // 262,144 fail.
  for (const std::uint64_t length : {kBars * 3840 - 240, kBars * 3840}) {
    const auto song = keys_song({{"C", 0, length}});
    auto request = plain_request(4, 0, 1);
    request.time_scale = 2.0f;
    auto phrase = phrase_keyboard_source(song, std::vector<KeyboardChordSlot>{{"C", {60, 64, 67}, 0, length}}, request);
    if (length < kBars * 3840) {
      EXPECT_TRUE(phrase.has_value()) << phrase.error();
    } else {
      ASSERT_FALSE(phrase.has_value());
      // The message matters as well as the failure: the limit is hit by candidates examined,
      // whether or not they sound, and not by the separate limit on notes.
      EXPECT_EQ(phrase.error(), "Keyboard arrangement exceeds the event limit.");
    }
  }
}

TEST(PhraseKeyboardSource, RefusesMoreNotesThanOnePartHolds) {
  // Pattern 2 at density 2 sounds 13 notes of a four-note chord per bar.
  constexpr std::uint64_t kBars = 20200;
  const auto song = keys_song({{"Cmaj7", 0, kBars * 3840}});
  auto phrase = phrase_keyboard_source(song, std::vector<KeyboardChordSlot>{{"Cmaj7", {60, 64, 67, 71}, 0, kBars * 3840}},
                                       plain_request(2, 2, 1));
  ASSERT_FALSE(phrase.has_value());
  EXPECT_EQ(phrase.error(), "Too many keyboard notes.");
  // The song stays at its full length; ending the slot earlier is enough to bring the note count
  // down.
  auto shorter = phrase_keyboard_source(song, std::vector<KeyboardChordSlot>{{"Cmaj7", {60, 64, 67, 71}, 0, 20000 * 3840}},
                                        plain_request(2, 2, 1));
  ASSERT_TRUE(shorter.has_value()) << shorter.error();
  EXPECT_EQ(shorter->notes.size(), 20000u * 13);
}

}  // namespace
}  // namespace velloran::arranger
