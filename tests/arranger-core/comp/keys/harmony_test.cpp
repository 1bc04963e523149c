/*
 * Checks how chord symbols become one-hand keyboard voicings and how one voicing per chord is
 * picked for a song. The tests climb the chain: inversions of a pitch-class shape, shapes built
 * from a symbol, the two cost functions, then harmonize_keyboard_source, whose choices are checked
 * against those costs. Expected values are exact, so the order of the candidates and the weights
 * in the costs are fixed here as well. Songs come from keys_song, which keeps a label the parser
 * refuses as an unknown chord instead of failing.
 */
#include "arranger-core/comp/keys/harmony.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comp/keys/keys_fixtures.hpp"

namespace velloran::arranger {
namespace {

using keys_test::keys_song;
using Voicings = std::vector<KeyboardVoicing>;

TEST(AddKeyboardInversions, StartsOnEveryKeyOfTheShapeFrom54To67) {
  struct Case {
    std::vector<std::uint8_t> shape;
    Voicings expected;
  };
  // Each expected list has one close voicing per start key, in rising order. For {0, 4, 7} the
  // keys 54 to 67 hold 55, 60, 64 and 67, hence four voicings; from 55 the next chord tones
  // upwards are 60 and 64.
  const std::vector<Case> cases = {
      {{0, 4, 7}, {{55, 60, 64}, {60, 64, 67}, {64, 67, 72}, {67, 72, 76}}},
      // Order and repeats in the shape do not matter.
      {{7, 0, 4, 0}, {{55, 60, 64}, {60, 64, 67}, {64, 67, 72}, {67, 72, 76}}},
      // A lone class is doubled at the octave; C has only the key 60 in range.
      {{0}, {{60, 72}}},
      {{6}, {{54, 66}, {66, 78}}},
  };
  for (const auto& c : cases) {
    Voicings candidates;
    add_keyboard_inversions(candidates, c.shape);
    EXPECT_EQ(candidates, c.expected);
  }
}

TEST(AddKeyboardInversions, NeverRepeatsAListedVoicing) {
  // One inversion is already listed, so the first call must skip it and append the other three
  // behind it without reordering.
  Voicings candidates{{60, 64, 67}};
  add_keyboard_inversions(candidates, std::vector<std::uint8_t>{0, 4, 7});
  // The same classes in rotated order produce the same four voicings, so this call must add
  // nothing.
  add_keyboard_inversions(candidates, std::vector<std::uint8_t>{4, 7, 0});
  EXPECT_EQ(candidates, (Voicings{{60, 64, 67}, {55, 60, 64}, {64, 67, 72}, {67, 72, 76}}));
}

TEST(KeyboardShapesForChord, BuildsAtMostFourClassesFromTheFormula) {
  struct Case {
    std::string symbol;
    Voicings expected;
  };
  // A seventh chord gets a fifth start key: Cmaj7 can begin on 55, 59, 60, 64 and 67, and C9 has
  // 58 in place of 59.
  const std::vector<Case> cases = {
      {"C", {{55, 60, 64}, {60, 64, 67}, {64, 67, 72}, {67, 72, 76}}},
      {"Cmaj7", {{55, 59, 60, 64}, {59, 60, 64, 67}, {60, 64, 67, 71}, {64, 67, 71, 72}, {67, 71, 72, 76}}},
      // The ninth is a fifth class: it stays out of a one-hand shape.
      {"C9", {{55, 58, 60, 64}, {58, 60, 64, 67}, {60, 64, 67, 70}, {64, 67, 70, 72}, {67, 70, 72, 76}}},
  };
  for (const auto& c : cases) {
    auto shapes = keyboard_shapes_for_chord(c.symbol);
    // The streamed text is evaluated only when the assertion fails, so error() is not read from a
    // result that holds a value.
    ASSERT_TRUE(shapes.has_value()) << c.symbol << ": " << shapes.error();
    EXPECT_EQ(shapes.value(), c.expected) << c.symbol;
  }
}

TEST(KeyboardShapesForChord, AnUnvoiceableSymbolIsNamed) {
  for (const std::string symbol : {"H7", "Intro", ""}) {
    auto shapes = keyboard_shapes_for_chord(symbol);
    ASSERT_FALSE(shapes.has_value()) << symbol;
    EXPECT_EQ(shapes.error(), "Cannot voice " + symbol + " on the keyboard.");
  }
}

TEST(VoiceLeadingCost, WeighsTopMotionNearestNotesAndLeaps) {
  struct Case {
    KeyboardVoicing from;
    KeyboardVoicing to;
    std::uint64_t expected;
  };
  // An empty voicing costs nothing on either side, so a rest exerts no pull on the chords around
  // it. The last two rows are one pair in both directions and must cost the same.
  const std::vector<Case> cases = {
      {{}, {60, 64, 67}, 0},
      {{60, 64, 67}, {}, 0},
      {{60, 64, 67}, {60, 64, 67}, 0},
      // Top 67 -> 69: 3 * 2, nearest distances 0 + 1 + 2 and 0 + 1 + 2.
      {{60, 64, 67}, {60, 65, 69}, 12},
      // Top 67 -> 72: 3 * 5 + 5 * (5 - 4), nearest 4 + 0 + 0 and 0 + 0 + 5.
      {{60, 64, 67}, {64, 67, 72}, 29},
      {{64, 67, 72}, {60, 64, 67}, 29},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_leading_cost(c.from, c.to), c.expected);
}

TEST(KeyboardRegisterPenalty, FavoursOpenVoicingsAroundTheMiddle) {
  struct Case {
    KeyboardVoicing voicing;
    std::uint64_t expected;
  };
  // The distances of the top note from 66 and of the bottom note from 58 are added up: {60, 64,
  // 67} costs 1 + 2 = 3 and {67, 72, 76} costs 10 + 9 = 19.
  const std::vector<Case> cases = {
      {{}, 0},
      {{58, 66}, 0},
      // Span 4: 3 * (5 - 4), plus |64 - 66| and |60 - 58|.
      {{60, 64}, 7},
      {{55, 60, 64}, 5},
      {{60, 64, 67}, 3},
      {{67, 72, 76}, 19},
  };
  for (const auto& c : cases) EXPECT_EQ(keyboard_register_penalty(c.voicing), c.expected);
}

TEST(HarmonizeKeyboardSource, ALoneChordTakesItsCheapestRegister) {
  auto slots = harmonize_keyboard_source(keys_song({{"C", 0, 3840}}));
  ASSERT_TRUE(slots.has_value()) << slots.error();
  // Without a neighbour only the register penalty counts. The four candidates for C cost 5, 3, 12
  // and 19, so the one starting on 60 wins.
  EXPECT_EQ(slots.value(),
            (std::vector<KeyboardChordSlot>{{"C", {60, 64, 67}, 0, 3840}}));
}

TEST(HarmonizeKeyboardSource, AlternatingChordsKeepTheTopNoteClose) {
  const auto song = keys_song({{"C", 0, 1920}, {"F#", 1920, 1920}, {"C", 3840, 1920},
                               {"F#", 5760, 1920}, {"C", 7680, 1920}});
  auto slots = harmonize_keyboard_source(song);
  ASSERT_TRUE(slots.has_value()) << slots.error();
  ASSERT_EQ(slots->size(), 5u);
  for (std::size_t i = 1; i < slots->size(); ++i) {
    const int motion = int((*slots)[i].voicing.back()) - int((*slots)[i - 1].voicing.back());
    // Four semitones is the widest top motion that voice_leading_cost takes without its extra
    // charge for leaps.
    EXPECT_LE(std::abs(motion), 4) << "slot " << i;
  }
  // The chosen path costs no more than keeping every chord at its own best register.
  std::uint64_t chosen = 0;
  for (std::size_t i = 0; i < slots->size(); ++i) {
    chosen += keyboard_register_penalty((*slots)[i].voicing);
    if (i > 0) chosen += voice_leading_cost((*slots)[i - 1].voicing, (*slots)[i].voicing);
  }
  const KeyboardVoicing c_best{60, 64, 67};
  const KeyboardVoicing fsharp_best{58, 61, 66};
  // The cost is the same in both directions, so one value stands for all four changes: 3 * 3 + 2 *
  // 0 + 4 * 11 = 53.
  const std::uint64_t greedy = 3 * keyboard_register_penalty(c_best) +
                               2 * keyboard_register_penalty(fsharp_best) +
                               4 * voice_leading_cost(c_best, fsharp_best);
  EXPECT_LE(chosen, greedy);
  EXPECT_EQ(harmonize_keyboard_source(song), slots);
}

TEST(HarmonizeKeyboardSource, NoChordInAnyCaseRestsAndSeparatesItsNeighbours) {
  const auto song = keys_song({{"C", 0, 1920}, {" n.c. ", 1920, 1920}, {"C", 3840, 1920}});
  auto slots = harmonize_keyboard_source(song);
  ASSERT_TRUE(slots.has_value()) << slots.error();
  // The rest keeps its symbol as written, blanks and case included, and has an empty voicing. Both
  // C chords are then free to take their cheapest register.
  EXPECT_EQ(slots.value(), (std::vector<KeyboardChordSlot>{{"C", {60, 64, 67}, 0, 1920},
                                                           {" n.c. ", {}, 1920, 3840},
                                                           {"C", {60, 64, 67}, 3840, 5760}}));
}

TEST(HarmonizeKeyboardSource, RecognisesOnlyAnExplicitNoChord) {
  struct Case {
    std::string symbol;
    sequencer::ChordKind kind;
    bool expected;
  };
  // Both conditions must hold: the kind is Unknown, and the text equals N.C. once outer whitespace
  // and case are ignored.
  const std::vector<Case> cases = {
      {"N.C.", sequencer::ChordKind::Unknown, true},
      {"\tn.C.\n", sequencer::ChordKind::Unknown, true},
      {"N.C.", sequencer::ChordKind::Major, false},
      {"NC", sequencer::ChordKind::Unknown, false},
      {"N.C.7", sequencer::ChordKind::Unknown, false},
  };
  for (const auto& c : cases) {
    sequencer::SongChord chord{.symbol = c.symbol, .kind = c.kind};
    EXPECT_EQ(is_no_chord_entry(chord), c.expected) << c.symbol;
  }
}

TEST(HarmonizeKeyboardSource, FailsOnTheFirstChordItCannotVoice) {
  // Both labels reach the harmoniser as unknown chords but are not no-chord entries, so they are
  // errors and not rests; the earlier one is reported.
  const auto song = keys_song({{"C", 0, 1920}, {"Intro", 1920, 1920}, {"Verse", 3840, 1920}});
  auto slots = harmonize_keyboard_source(song);
  ASSERT_FALSE(slots.has_value());
  EXPECT_EQ(slots.error(), "Cannot voice Intro on the keyboard.");
}

TEST(HarmonizeKeyboardSource, RefusesMoreHarmoniesThanOneSourceHolds) {
  sequencer::Song song = keys_song({{"C", 0, 1}});
  // Every copy is a voiceable C on the same tick, so the count alone is out of bounds, by one.
  song.chords.resize(kMaxKeyboardHarmonies + 1, song.chords.front());
  auto slots = harmonize_keyboard_source(song);
  ASSERT_FALSE(slots.has_value());
  EXPECT_EQ(slots.error(), "Too many harmonies for the keyboard part.");
  song.chords.clear();
  // A song without chords is a success with no slots, not an error.
  EXPECT_EQ(harmonize_keyboard_source(song), std::vector<KeyboardChordSlot>{});
}

}  // namespace
}  // namespace velloran::arranger
