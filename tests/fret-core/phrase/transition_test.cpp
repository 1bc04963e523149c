/*
 * Tests how a voicing is summarised and how a change between two voicings is measured, explained
 * and priced. voicing_profile comes first in each chain: it sorts the notes and sums up the hand
 * shape. retained_strings then marks the strings that ring on unchanged, align_notes pairs old
 * notes with new ones around them, and the features and weighted terms follow. transition_cost has
 * to equal the sum of the terms that explain_transition reports. Strings are counted from 0, the
 * low E.
 */
#include "fret-core/phrase/transition.hpp"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fret {
namespace {

constexpr OpenPitches kGuitar = {40, 45, 50, 55, 59, 64};
constexpr StringState M = StringState::muted();
constexpr StringState O = StringState::open();
constexpr StringState F(std::uint8_t fret) { return StringState::fretted(fret); }

// The guitar weights and their lighter variant.
constexpr CostWeights kGuitarWeights = {4, 48, 2, 3, 6, 2, 2, 2, 1, 1, 1};
// The first eight numbers weigh the transition terms in order, the last three weigh span, fingers
// and barre. This set differs in three places: unmatched notes cost 13 instead of 48, span 5
// instead of 1 and fingers 3 instead of 1.
constexpr CostWeights kLighterWeights = {4, 13, 2, 3, 6, 2, 2, 2, 5, 3, 1};

PhysicalVoicing shape(const StringStates& states) {
  return build_physical_voicing(kGuitar, states).value();
}

const PhysicalVoicing kC = shape({M, F(3), F(2), O, F(1), O});
const PhysicalVoicing kAm = shape({M, O, F(2), F(2), F(1), O});

// The 64-bit start value sets the type of the running sum, so adding up does not narrow it.
std::uint64_t sum(const TransitionTerms& terms) {
  return std::accumulate(terms.begin(), terms.end(), std::uint64_t{0});
}

TEST(VoicingProfile, SummarisesTheShape) {
  struct Case {
    const char* what;
    PhysicalVoicing voicing;
    CostWeights weights;
    VoicingProfile expected;  // without notes and voicing
  };
  // The last number is the own cost, written as its parts. The F barre has span 2, four fingers
  // and a barre: 2 + 4 + 1 = 7, or 5 x 2 + 3 x 4 + 1 = 23 with the lighter weights. A shape that
  // cannot be fingered reports 0 fingers and is charged for its six fretted strings instead, plus
  // span 5, which makes 11.
  const std::vector<Case> cases = {
      {"open C", kC, kGuitarWeights, {{}, nullptr, true, 3, true, 1, 0, 3, 2, 2 + 3}},
      {"F barre", shape({F(1), F(3), F(3), F(2), F(1), F(1)}), kGuitarWeights,
       {{}, nullptr, true, 4, true, 1, 1, 6, 2, 2 + 4 + 1}},
      {"F barre, lighter weights", shape({F(1), F(3), F(3), F(2), F(1), F(1)}), kLighterWeights,
       {{}, nullptr, true, 4, true, 1, 1, 6, 2, 5 * 2 + 3 * 4 + 1}},
      {"cannot be fingered", shape({F(1), F(2), F(3), F(4), F(5), F(6)}), kGuitarWeights,
       {{}, nullptr, false, 0, true, 1, 2, 6, 5, 6 + 5}},
      {"cannot be fingered, lighter weights", shape({F(1), F(2), F(3), F(4), F(5), F(6)}),
       kLighterWeights, {{}, nullptr, false, 0, true, 1, 2, 6, 5, 3 * 6 + 5 * 5}},
      {"open strings only", shape({O, O, M, O, O, M}), kGuitarWeights,
       {{}, nullptr, true, 0, false, 0, 0, 0, 0, 0}},
      // Strings 4 and 1 at fret 9 lie too close for a barre.
      {"high position", shape({M, M, F(9), F(11), F(10), F(9)}), kGuitarWeights,
       {{}, nullptr, true, 4, true, 9, 0, 4, 2, 2 + 4}},
  };
  for (const auto& c : cases) {
    VoicingProfile profile = voicing_profile(c.voicing, c.weights);
    // The profile points at the voicing it was given instead of owning a copy, so the voicing must
    // outlive it.
    EXPECT_EQ(profile.voicing, &c.voicing) << c.what;
    // Notes have their own test below. Both fields are emptied here to match the expected rows,
    // which leave them blank.
    profile.notes.clear();
    profile.voicing = nullptr;
    EXPECT_EQ(profile, c.expected) << c.what;
  }
}

TEST(VoicingProfile, SortsNotesByPitchThenString) {
  // Three strings sound D3; the A string at fret 12 sounds above the open G.
  const PhysicalVoicing unison = shape({F(10), F(5), O, O, M, M});
  // Fret 10 on E2 (40), fret 5 on A2 (45) and the open D3 all sound 50, so the string index
  // settles their order.
  EXPECT_EQ(voicing_profile(unison, kGuitarWeights).notes,
            (std::vector<StringNote>{{0, 50}, {1, 50}, {2, 50}, {3, 55}}));
  const PhysicalVoicing crossed_again = shape({M, F(12), O, O, M, M});
  EXPECT_EQ(voicing_profile(crossed_again, kGuitarWeights).notes,
            (std::vector<StringNote>{{2, 50}, {3, 55}, {1, 57}}));
}

TEST(RetainedStrings, NeedTheSamePitchStateAndFret) {
  // C and Am share fret 2 on string 2, fret 1 on string 4 and the open string 5. String 0 is muted
  // in both and still does not count as retained, because it sounds nothing.
  EXPECT_EQ(retained_strings(kC, kAm), (RetainedStrings{false, false, true, false, true, true}));
  EXPECT_EQ(retained_strings(kC, kC), (RetainedStrings{false, true, true, true, true, true}));
  // The same pitch from a different state or fret is not retained.
  PhysicalVoicing retuned = kC;
  // Changes the state but not the stored notes, so the pitch still matches and the state alone has
  // to make the difference.
  retuned.states[3] = F(0);
  EXPECT_FALSE(retained_strings(kC, retuned)[3]);
  PhysicalVoicing moved = kC;
  moved.states[1] = F(4);
  EXPECT_FALSE(retained_strings(kC, moved)[1]);
}

TEST(Transition, CToAMinorWithTheGuitarWeights) {
  const auto c = voicing_profile(kC, kGuitarWeights);
  const auto am = voicing_profile(kAm, kGuitarWeights);
  const TransitionExplanation why = explain_transition(c, am, kGuitarWeights);

  EXPECT_EQ(why.retained_strings, (std::vector<std::uint8_t>{2, 4, 5}));
  const std::vector<NoteMove> moves = {
      {StringNote{1, 48}, StringNote{1, 45}, -3},  // C3 to A2
      {StringNote{2, 52}, StringNote{2, 52}, 0},   // E3 held
      {StringNote{3, 55}, StringNote{3, 57}, 2},   // G3 to A3
      {StringNote{4, 60}, StringNote{4, 60}, 0},   // C4 held
      {StringNote{5, 64}, StringNote{5, 64}, 0},   // E4 held
  };
  EXPECT_EQ(why.moves, moves);
  // Sums the sizes of the steps without their signs: 3 + 0 + 2 + 0 + 0.
  EXPECT_EQ(why.movement, 5u);
  EXPECT_EQ(why.added, 0);
  EXPECT_EQ(why.dropped, 0);
  EXPECT_EQ(why.common_pitches, (std::vector<std::uint8_t>{52, 60, 64}));
  TransitionFeatures features;
  features.bass_step = -3;
  features.top_step = 0;
  features.hand_shift = 0;
  features.finger_travel = 0;
  // Strings 2 and 4 keep their finger. The finger on string 1 lifts and one lands on string 3,
  // which gives one released and one placed.
  features.held_fingers = 2;
  features.released_fingers = 1;
  features.placed_fingers = 1;
  features.changed_strings = 2;
  EXPECT_EQ(why.features, features);
  // Each term is a measure times its weight: movement 5 x 4 = 20, bass step 3 x 2 = 6, released
  // plus placed fingers 2 x 2 = 4 and changed strings 2 x 2 = 4. The bass falls by 3, so the term
  // uses the size of the step and not its sign.
  EXPECT_EQ(why.terms, (TransitionTerms{20, 0, 6, 0, 0, 0, 4, 4}));
  EXPECT_EQ(sum(why.terms), 34u);
  EXPECT_EQ(transition_cost(c, am, kGuitarWeights), 34u);
}

// One change with its expected terms, which stand in the order of the weights: movement, unmatched
// notes, bass step, top step, hand shift, finger travel, fingers lifted or placed, changed
// strings.
struct TransitionCase {
  const char* what;
  PhysicalVoicing from;
  PhysicalVoicing to;
  TransitionTerms terms;
  std::uint64_t movement;
  std::uint8_t added;
  std::uint8_t dropped;
};

TEST(Transition, TermsForTypicalChanges) {
  // In the barre slide six notes rise by 2, giving 12 semitones of movement and 12 frets of
  // travel. Its fingers count as lifted and placed again, 6 + 6, because no string keeps its fret.
  // In the change to silence five notes vanish at 48 each, while three fingers lift and five
  // strings change.
  const std::vector<TransitionCase> cases = {
      {"identical voicings", kAm, kAm, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      // Four notes grow to six: two added notes, the top rises from G3 to E4.
      {"four notes to six", shape({O, O, F(2), O, M, M}), shape({O, O, F(2), O, O, O}),
       {0, 96, 0, 27, 0, 0, 0, 4}, 0, 2, 0},
      // Open strings only: no hand shift, no finger terms.
      {"open strings only", shape({O, O, O, O, O, O}), shape({O, O, O, O, M, M}),
       {0, 96, 0, 27, 0, 0, 0, 4}, 0, 0, 2},
      // The barre slides up two frets: every fretted string travels.
      {"barre slide", shape({F(1), F(3), F(3), F(2), F(1), F(1)}),
       shape({F(3), F(5), F(5), F(4), F(3), F(3)}),
       {4 * 12, 0, 2 * 2, 3 * 2, 6 * 2, 2 * 12, 2 * 12, 2 * 6}, 12, 0, 0},
      // Nothing sounds afterwards: every note is dropped, no bass or top step.
      {"to silence", kC, shape({M, M, M, M, M, M}), {0, 48 * 5, 0, 0, 0, 0, 2 * 3, 2 * 5}, 0, 0,
       5},
  };
  // Iterating by reference matters: the profiles point into the row's two voicings.
  for (const auto& c : cases) {
    const auto a = voicing_profile(c.from, kGuitarWeights);
    const auto b = voicing_profile(c.to, kGuitarWeights);
    const auto why = explain_transition(a, b, kGuitarWeights);
    EXPECT_EQ(why.terms, c.terms) << c.what;
    EXPECT_EQ(why.movement, c.movement) << c.what;
    EXPECT_EQ(why.added, c.added) << c.what;
    EXPECT_EQ(why.dropped, c.dropped) << c.what;
    // The short route to the cost and the explained one must agree for each change.
    EXPECT_EQ(transition_cost(a, b, kGuitarWeights), sum(c.terms)) << c.what;
  }
}

TEST(Transition, FeaturesAbsentWithoutSoundOrFrets) {
  const PhysicalVoicing all_open = shape({O, O, O, O, O, O});
  const PhysicalVoicing low_open = shape({O, O, O, M, M, M});
  const PhysicalVoicing muted = shape({M, M, M, M, M, M});
  const PhysicalVoicing high = shape({M, M, F(9), F(11), F(10), F(9)});
  const auto open = voicing_profile(all_open, kGuitarWeights);
  const auto fewer = voicing_profile(low_open, kGuitarWeights);
  const auto silent = voicing_profile(muted, kGuitarWeights);
  const auto c = voicing_profile(kC, kGuitarWeights);

  const auto open_features = transition_features(open, fewer);
  EXPECT_FALSE(open_features.hand_shift.has_value());
  EXPECT_EQ(open_features.bass_step, std::optional<std::int16_t>(0));
  // The top falls from E4 (64) to D3 (50), a signed step of -14.
  EXPECT_EQ(open_features.top_step, std::optional<std::int16_t>(50 - 64));

  const auto from_silence = transition_features(silent, c);
  // Without a bass or top note on one side there is no step to measure, so the value is absent
  // instead of 0, which would mean "did not move".
  EXPECT_FALSE(from_silence.bass_step.has_value());
  EXPECT_FALSE(from_silence.top_step.has_value());
  EXPECT_FALSE(from_silence.hand_shift.has_value());
  EXPECT_EQ(from_silence.placed_fingers, 3);
  // String 0 is muted on both sides, so five strings change and not six.
  EXPECT_EQ(from_silence.changed_strings, 5);

  const auto to_high = transition_features(c, voicing_profile(high, kGuitarWeights));
  // The lowest fretted position moves from fret 1 to fret 9.
  EXPECT_EQ(to_high.hand_shift, std::optional<std::int16_t>(8));
  // String 2 goes from fret 2 to 9 and string 4 from fret 1 to 10. Strings fretted on one side
  // only add no travel, though they do count as released or placed.
  EXPECT_EQ(to_high.finger_travel, 7 + 9);  // strings 2 and 4 stay fretted
  EXPECT_EQ(to_high.held_fingers, 0);
  EXPECT_EQ(to_high.released_fingers, 3);
  EXPECT_EQ(to_high.placed_fingers, 4);
}

TEST(AlignNotes, RetainedNotesPairOnlyWithEachOther) {
  // The open D string rings in both; pairing it with the new low B would be
  // cheaper, but a held note keeps its partner.
  const PhysicalVoicing first = shape({M, F(8), O, M, M, M});  // D3, F3
  const PhysicalVoicing second = shape({F(7), M, O, M, M, M});  // B2, D3
  const auto a = voicing_profile(first, kGuitarWeights);
  const auto b = voicing_profile(second, kGuitarWeights);
  const RetainedStrings retained = retained_strings(first, second);
  EXPECT_EQ(retained, (RetainedStrings{false, false, true, false, false, false}));

  const AlignmentTable table = align_notes(a.notes, b.notes, retained, kGuitarWeights);
  // The alignment reads cost, movement, added, dropped. D3 is tied to D3, so B2 has no partner and
  // is added, F3 is dropped, and two unmatched notes cost 2 x 48 = 96.
  EXPECT_EQ(table.alignment(), (NoteAlignment{96, 0, 1, 1}));
  // This cell covers the first note of each side, D3 and B2. It stays unreachable because the held
  // D3 may neither pair with B2 nor be dropped, which would otherwise cost 96.
  EXPECT_EQ(table.cells[1][1].cost, kUnreachableCost);

  const RetainedStrings none{};
  // With nothing held, D3 moves to B2 and F3 to D3, 3 semitones each: 6 x 4 = 24.
  EXPECT_EQ(align_notes(a.notes, b.notes, none, kGuitarWeights).alignment(),
            (NoteAlignment{24, 6, 0, 0}));

  const auto why = explain_transition(a, b, kGuitarWeights);
  const std::vector<NoteMove> moves = {
      {std::nullopt, StringNote{0, 47}, std::nullopt},
      {StringNote{2, 50}, StringNote{2, 50}, 0},
      {StringNote{1, 53}, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(why.moves, moves);
}

TEST(AlignNotes, TiesPreferPairThenDropThenAdd) {
  const CostWeights free_moves{};  // every step costs nothing
  // Two notes against three leave one note without a partner whatever the pairing, so with free
  // moves the tie rule alone decides which one.
  const PhysicalVoicing two_open = shape({M, M, M, O, O, M});
  const PhysicalVoicing three_fretted = shape({F(1), F(1), F(1), M, M, M});
  const auto two = voicing_profile(two_open, free_moves);
  const auto three = voicing_profile(three_fretted, free_moves);
  // Pairs come as late as possible in the table, the unpaired note first.
  std::vector<NoteMove> grow = {
      {std::nullopt, StringNote{0, 41}, std::nullopt},
      {StringNote{3, 55}, StringNote{1, 46}, -9},
      {StringNote{4, 59}, StringNote{2, 51}, -8},
  };
  EXPECT_EQ(explain_transition(two, three, free_moves).moves, grow);
  std::vector<NoteMove> shrink = {
      {StringNote{0, 41}, std::nullopt, std::nullopt},
      {StringNote{1, 46}, StringNote{3, 55}, 9},
      {StringNote{2, 51}, StringNote{4, 59}, 8},
  };
  // The reverse change leaves the same low note over, now as a drop.
  EXPECT_EQ(explain_transition(three, two, free_moves).moves, shrink);

  // With unmatched notes free but motion charged, dropping and adding wins
  // over a costly pair, and the drop comes first.
  const CostWeights costly_motion{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Pairing E2 (40) with E4 (64) would cost 24, while dropping one and adding the other costs
  // nothing.
  const PhysicalVoicing low_e = shape({O, M, M, M, M, M});
  const PhysicalVoicing high_e = shape({M, M, M, M, M, O});
  const auto low = voicing_profile(low_e, costly_motion);
  const auto high = voicing_profile(high_e, costly_motion);
  // Preferring the drop at the end of the table puts it last in the list, after the added E4.
  std::vector<NoteMove> swap = {
      {std::nullopt, StringNote{5, 64}, std::nullopt},
      {StringNote{0, 40}, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(explain_transition(low, high, costly_motion).moves, swap);
}

}  // namespace
}  // namespace velloran::fret
