/*
 * Checks the voicings that search_keyboard_voicing proposes for a chord symbol: the notes in each
 * hand, the tones left out, the cost ranking and the error kinds. Most tests start from the
 * comping options, change one or two fields through comping_with, run the search and compare exact
 * MIDI numbers. Proposals come back ordered by cost, so tests that need a given inversion look it
 * up through with_inversion instead of relying on its position. The expected numbers depend on the
 * default ranges and flags pinned in the first test, so a change to those defaults shifts
 * expectations in the later ones too.
 */
#include "voicing-core/voicing/keyboard_voicing.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::voicing {
namespace {

// Keeps the order of hand.notes, so comparisons against the result also check that the notes run
// in the expected order.
std::vector<int> midis(const HandNotes& hand) {
  std::vector<int> out;
  for (const fret::FretPitch& p : hand.notes) out.push_back(p.midi);
  return out;
}

// Returns the first match as a pointer into the caller's vector, so that vector must outlive it. A
// search need not yield a given inversion; nullptr reports that, and callers assert on it before
// dereferencing.
const KeyboardVoicing* with_inversion(const std::vector<KeyboardVoicing>& proposals,
                                      std::size_t inversion) {
  for (const KeyboardVoicing& v : proposals) {
    if (v.inversion == inversion) return &v;
  }
  return nullptr;
}

// Edits a fresh copy of the comping options, so one case's changes cannot leak into the next.
VoicingOptions comping_with(const std::function<void(VoicingOptions&)>& change) {
  VoicingOptions options = keyboard_comping_voicing_options();
  change(options);
  return options;
}

TEST(KeyboardVoicing, CompingOptionsAreTheKeyboardPartsOwn) {
  const VoicingOptions o = keyboard_comping_voicing_options();
  EXPECT_EQ(o.max_results, 12u);
  EXPECT_EQ(o.notes_per_hand, 4u);
  // Low and high bounds in pairs: keyboard 21 to 108, left hand 28 to 60, right hand 48 to 84. The
  // hand ranges overlap from 48 to 60.
  EXPECT_EQ(std::vector<int>({o.keyboard_low, o.keyboard_high, o.lower_low, o.lower_high,
                              o.upper_low, o.upper_high}),
            std::vector<int>({21, 108, 28, 60, 48, 84}));
  EXPECT_FALSE(o.lower_fifth);
  EXPECT_FALSE(o.lower_octave);
  EXPECT_TRUE(o.close_upper);
}

TEST(KeyboardVoicing, CMajorWithCompingOptions) {
  auto result = search_keyboard_voicing("C", keyboard_comping_voicing_options());
  // Stops the test before value() is called on a failed result. The streamed error() is evaluated
  // only when the assertion fails.
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto& proposals = result.value();
  struct Expected {
    std::size_t inversion;
    std::vector<int> upper;
    float cost;
  };
  // Cost here is the inversion number plus 0.08 per semitone between the right hand's mean and 64.
  // First inversion: (64 + 67 + 72) / 3 = 67.667, which is 3.667 above 64, so 1 + 0.293 = 1.293.
  const Expected expected[] = {
      {0, {60, 64, 67}, 0.027f},
      {1, {64, 67, 72}, 1.293f},
      {2, {67, 72, 76}, 2.613f},
  };
  // Must be fatal, because the loop indexes expected by the proposal's position.
  ASSERT_EQ(proposals.size(), std::size(expected));
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const KeyboardVoicing& v = proposals[i];
    EXPECT_EQ(v.inversion, expected[i].inversion) << i;
    EXPECT_EQ(midis(v.upper), expected[i].upper) << i;
    // The table's costs are rounded to three decimals, and half of the last digit absorbs that
    // rounding.
    EXPECT_NEAR(v.cost, expected[i].cost, 0.0005f) << i;
    EXPECT_EQ(v.symbol, "C");
    EXPECT_EQ(midis(v.lower), std::vector<int>{36}) << i;  // C2, nearest to E2
    EXPECT_EQ(v.lower.span, 0);
    EXPECT_EQ(v.upper.span, expected[i].upper.back() - expected[i].upper.front()) << i;
    EXPECT_EQ(v.covered, (std::vector<std::uint8_t>{0, 4, 7})) << i;
    EXPECT_TRUE(v.missing.empty()) << i;
  }
  // MIDI 60 counts as octave 4, so 36 below is octave 2.
  const fret::FretPitch middle_c = proposals[0].upper.notes[0];
  EXPECT_EQ(middle_c.pitch_class, 0);
  EXPECT_EQ(middle_c.octave, 4);
  EXPECT_NEAR(middle_c.frequency_hz, 261.6256f, 0.001f);
  const fret::FretPitch low_c = proposals[0].lower.notes[0];
  EXPECT_EQ(low_c.octave, 2);
  EXPECT_NEAR(low_c.frequency_hz, 65.40639f, 0.0001f);
}

TEST(KeyboardVoicing, HandLayouts) {
  struct Case {
    const char* what;
    const char* symbol;
    VoicingOptions options;
    std::size_t inversion;
    std::vector<int> lower;
    std::vector<int> upper;
    std::vector<std::uint8_t> missing;
  };
  // The bass is the candidate nearest E2 (40): for Bb, 34 and 46 are both six away and 34 wins.
  // The right hand's root is placed near 60 in the same way, so F# takes 54 over 66. Inversion
  // names the rotation, not the note that ends up lowest: C limited to 36 to 48 stays inversion 0
  // as 40, 43, 48. With C/G the bass is 43, so E at 40 lies below it and E at 52 is past the
  // limit, leaving 4 missing.
  const Case cases[] = {
      {"slash bass in the left hand", "C/G", keyboard_comping_voicing_options(), 0, {43},
       {60, 64, 67}, {}},
      {"right hand kept above a slash bass", "C/G",
       comping_with([](VoicingOptions& o) { o.upper_low = 36, o.upper_high = 48; }), 0, {43},
       {43, 48}, {4}},
      {"without a slash the right hand may go lower", "C",
       comping_with([](VoicingOptions& o) { o.upper_low = 36, o.upper_high = 48; }), 0, {36},
       {40, 43, 48}, {}},
      {"fifth and octave in the left hand", "C",
       comping_with([](VoicingOptions& o) { o.lower_fifth = o.lower_octave = true; }), 0,
       {36, 43, 48}, {60, 64, 67}, {}},
      {"two notes per hand keep the lowest", "C",
       comping_with([](VoicingOptions& o) {
         o.lower_fifth = o.lower_octave = true;
         // The left hand's 36, 43, 48 is cut to 36, 43 and the right hand's 60, 64, 67 to 60, 64.
         // Nothing is missing, because the left hand's 43 still sounds the G.
         o.notes_per_hand = 2;
       }),
       0, {36, 43}, {60, 64}, {}},
      {"zero notes per hand counts as one", "C",
       comping_with([](VoicingOptions& o) {
         o.lower_octave = true;
         // With one note per hand the octave is dropped and first inversion keeps only E. The left
         // hand supplies C, so G (7) is the one tone missing.
         o.notes_per_hand = 0;
       }),
       1, {36}, {64}, {7}},
      {"fifth alone when the root is out of reach", "C",
       comping_with([](VoicingOptions& o) {
         // 29 to 31 holds no C (24 and 36 lie outside) but does hold G at 31, so the requested
         // fifth is enough for a left hand.
         o.lower_low = 29, o.lower_high = 31;
         o.lower_fifth = true;
       }),
       0, {31}, {60, 64, 67}, {}},
      {"no fifth in the left hand of a chord without one", "Cdim",
       comping_with([](VoicingOptions& o) { o.lower_fifth = true; }), 0, {36}, {60, 63, 66},
       {}},
      {"three notes of a seventh chord miss the seventh", "Cmaj7",
       comping_with([](VoicingOptions& o) { o.notes_per_hand = 3; }), 0, {36}, {60, 64, 67},
       {11}},
      {"four notes of a seventh chord", "Cmaj7", keyboard_comping_voicing_options(), 3, {36},
       {71, 72, 76, 79}, {}},
      {"a tie for the bass goes to the lower note", "Bb", keyboard_comping_voicing_options(), 0,
       {34}, {58, 62, 65}, {}},
      {"ties for fifth and octave go to the lower notes", "Bb",
       comping_with([](VoicingOptions& o) { o.lower_fifth = o.lower_octave = true; }), 0,
       {34, 41, 46}, {58, 62, 65}, {}},
      {"a tie for the right hand's root goes to the lower note", "F#",
       keyboard_comping_voicing_options(), 0, {42}, {54, 58, 61}, {}},
      {"a left hand on the keyboard's edge", "E",
       comping_with([](VoicingOptions& o) { o.keyboard_low = 41; }), 0, {52}, {64, 68, 71}, {}},
  };
  for (const Case& c : cases) {
    auto result = search_keyboard_voicing(c.symbol, c.options);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().display();
    // The pointer refers into result, which lives until the end of this iteration.
    const KeyboardVoicing* v = with_inversion(result.value(), c.inversion);
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(midis(v->lower), c.lower) << c.what;
    EXPECT_EQ(midis(v->upper), c.upper) << c.what;
    EXPECT_EQ(v->missing, c.missing) << c.what;
  }
}

TEST(KeyboardVoicing, MissingToneCostsMoreThanAnInversion) {
  auto result = search_keyboard_voicing(
      "Cmaj7", comping_with([](VoicingOptions& o) { o.notes_per_hand = 3; }));
  ASSERT_TRUE(result.has_value());
  const KeyboardVoicing* root_position = with_inversion(result.value(), 0);
  const KeyboardVoicing* first = with_inversion(result.value(), 1);
  ASSERT_NE(root_position, nullptr);
  ASSERT_NE(first, nullptr);
  // C E G misses B; E G B sounds every voicing tone (C is in the left hand).
  EXPECT_NEAR(root_position->cost, 12.0f + 0.08f * (64.0f - 191.0f / 3.0f), 0.0001f);
  EXPECT_TRUE(first->missing.empty());
  // The missing B adds 12 to root position. First inversion, 64, 67, 71, costs about 1 + 0.08 *
  // 3.33 = 1.27, so it ranks ahead in spite of its inversion charge.
  EXPECT_EQ(result.value().front().inversion, 1u);
}

TEST(KeyboardVoicing, RightHandWiderThanFifteenSemitonesCosts) {
  // Eight notes per hand leave room for all seven tones of the chord; the default four would cut
  // the stack short and hide the spread charge.
  auto result = search_keyboard_voicing(
      "C13", comping_with([](VoicingOptions& o) { o.notes_per_hand = 8; }));
  ASSERT_TRUE(result.has_value());
  const KeyboardVoicing* v = with_inversion(result.value(), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(midis(v->upper), (std::vector<int>{60, 64, 67, 70, 74, 77, 81}));
  EXPECT_EQ(v->upper.span, 21);
  // Mean 493 / 7; six semitones of spread beyond the free fifteen.
  EXPECT_NEAR(v->cost, 0.08f * (493.0f / 7.0f - 64.0f) + 0.8f * 6.0f, 0.0001f);
}

TEST(KeyboardVoicing, Failures) {
  struct Case {
    const char* what;
    const char* symbol;
    VoicingOptions options;
    VoicingErrorKind kind;
  };
  // NoVoicing means the ranges are valid but no usable note falls in them; InvalidRange means the
  // ranges themselves fail. A hand range may stick out past the keyboard as long as part of it
  // remains: a keyboard low of 60 against a left-hand high of 59 leaves nothing, and a keyboard
  // high of 40 leaves nothing of 48 to 84. Bounds outside MIDI 0 to 127 are rejected even where
  // the keyboard limits would have cut them off, as with -1.
  const Case cases[] = {
      {"slash bass with no note in the left-hand range", "C/E",
       comping_with([](VoicingOptions& o) { o.lower_low = 29, o.lower_high = 30; }),
       VoicingErrorKind::NoVoicing},
      {"root out of the left-hand range, no fifth or octave asked", "C",
       comping_with([](VoicingOptions& o) { o.lower_low = 29, o.lower_high = 30; }),
       VoicingErrorKind::NoVoicing},
      {"octave asked but no root in range either", "C",
       comping_with([](VoicingOptions& o) {
         // Only 29 and 30 are allowed, and neither is a C. Unlike the fifth, a requested octave
         // cannot stand in for the root.
         o.lower_low = 29, o.lower_high = 30;
         o.lower_octave = true;
       }),
       VoicingErrorKind::NoVoicing},
      {"right hand has no room above the slash bass", "C/G",
       comping_with([](VoicingOptions& o) { o.upper_low = 36, o.upper_high = 42; }),
       VoicingErrorKind::NoVoicing},
      {"no chord tone in the right-hand range", "C",
       comping_with([](VoicingOptions& o) { o.upper_low = 61, o.upper_high = 62; }),
       VoicingErrorKind::NoVoicing},
      {"left hand off the keyboard", "C",
       comping_with([](VoicingOptions& o) { o.keyboard_low = 60, o.lower_high = 59; }),
       VoicingErrorKind::InvalidRange},
      {"right hand off the keyboard", "C",
       comping_with([](VoicingOptions& o) { o.keyboard_high = 40; }),
       VoicingErrorKind::InvalidRange},
      {"reversed right hand", "C",
       comping_with([](VoicingOptions& o) { o.upper_low = 84, o.upper_high = 48; }),
       VoicingErrorKind::InvalidRange},
      {"reversed keyboard", "C",
       comping_with([](VoicingOptions& o) { o.keyboard_low = 108, o.keyboard_high = 21; }),
       VoicingErrorKind::InvalidRange},
      {"above MIDI 127", "C", comping_with([](VoicingOptions& o) { o.keyboard_high = 128; }),
       VoicingErrorKind::InvalidRange},
      {"below MIDI 0", "C", comping_with([](VoicingOptions& o) { o.lower_low = -1; }),
       VoicingErrorKind::InvalidRange},
      {"the chord is parsed before the ranges are checked", "H7",
       comping_with([](VoicingOptions& o) { o.upper_low = 84, o.upper_high = 48; }),
       VoicingErrorKind::Harmony},
  };
  for (const Case& c : cases) {
    auto result = search_keyboard_voicing(c.symbol, c.options);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
  }
}

TEST(KeyboardVoicing, ChordErrorIsThatOfTheParse) {
  for (const char* symbol : {"H7", "Cxyz", ""}) {
    // Parsing separately gives the reference error, so this test follows the parser's wording
    // instead of fixing it here.
    auto parsed = harmony::parse_chord_symbol(symbol);
    ASSERT_FALSE(parsed.has_value()) << symbol;
    auto result = search_keyboard_voicing(symbol, keyboard_comping_voicing_options());
    ASSERT_FALSE(result.has_value()) << symbol;
    EXPECT_EQ(result.error(), VoicingError::from_harmony(parsed.error())) << symbol;
    EXPECT_EQ(result.error().display(), parsed.error().display()) << symbol;
  }
}

TEST(KeyboardVoicing, ResultCountIsClamped) {
  const auto all = search_keyboard_voicing("Cmaj7", keyboard_comping_voicing_options());
  ASSERT_TRUE(all.has_value());
  // Four tones give four rotations. The exact count also keeps all.value()[i] in bounds below,
  // since no case expects more than four.
  ASSERT_EQ(all.value().size(), 4u);
  struct Case {
    std::size_t max_results;
    std::size_t count;
  };
  // A limit of 0 acts as 1, and a limit of 100 yields just the four that exist.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {100, 4}};
  for (const Case& c : cases) {
    auto result = search_keyboard_voicing(
        "Cmaj7", comping_with([&](VoicingOptions& o) { o.max_results = c.max_results; }));
    ASSERT_TRUE(result.has_value()) << c.max_results;
    ASSERT_EQ(result.value().size(), c.count) << c.max_results;
    for (std::size_t i = 0; i < c.count; ++i) {
      // A smaller limit must return the cheapest proposals in the same order, so cutting the list
      // before ranking it would fail here.
      EXPECT_EQ(result.value()[i], all.value()[i]) << c.max_results;
    }
  }
}

TEST(KeyboardVoicing, EveryFormulaVoicesWithinTheHandsOnEveryRoot) {
  const VoicingOptions options = keyboard_comping_voicing_options();
  for (const harmony::ChordFormula& formula : harmony::chord_formula_table()) {
    for (std::uint8_t root = 0; root < 12; ++root) {
      // Builds symbols from the library's own note names and formula table, so a formula added
      // there is covered without editing this test.
      const std::string symbol =
          std::string(harmony::note_name(root)) + std::string(formula.name);
      auto result = search_keyboard_voicing(symbol, options);
      ASSERT_TRUE(result.has_value()) << symbol << ": " << result.error().display();
      const auto& proposals = result.value();
      for (std::size_t i = 0; i < proposals.size(); ++i) {
        const KeyboardVoicing& v = proposals[i];
        // Equal costs are allowed; only a drop from one proposal to the next breaks the ranking.
        if (i > 0) {
          EXPECT_LE(proposals[i - 1].cost, v.cost) << symbol;
        }
        EXPECT_LT(v.inversion, 4u) << symbol;
        // Fatal because front() and back() on an empty vector are undefined.
        ASSERT_FALSE(v.upper.notes.empty()) << symbol;
        // Checking just the two ends bounds the whole hand only because notes are in ascending
        // order. The limits repeat the comping ranges, 48 to 84 and 28 to 60, and must change with
        // them.
        EXPECT_GE(v.upper.notes.front().midi, 48) << symbol;
        EXPECT_LE(v.upper.notes.back().midi, 84) << symbol;
        EXPECT_GE(v.lower.notes.front().midi, 28) << symbol;
        EXPECT_LE(v.lower.notes.back().midi, 60) << symbol;
      }
    }
  }
}

}  // namespace
}  // namespace velloran::voicing
