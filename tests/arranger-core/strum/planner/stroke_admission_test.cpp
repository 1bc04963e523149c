/*
 * Checks how authored roles become physical strokes. authored_role_strings picks the strings of a
 * role, stroke_fits decides whether the pick and each string have recovered in time, and
 * admit_catalog_strokes runs the roles of all spans through such rules. A stroke that starts a
 * span is its entry and must be playable, or the whole score fails; a later role that does not fit
 * is dropped and recorded as an omission. The score helper makes one tick equal one millisecond,
 * so the expected ticks can be added up directly from the timing values.
 */
#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::comping;

// A shape from its six frets (-1 muted) over standard tuning.
HarmonicSpan shape(std::string id, std::array<int, 6> frets, std::uint64_t start, std::uint64_t end) {
  constexpr std::array<int, 6> kOpen = {40, 45, 50, 55, 59, 64};
  HarmonicSpan span;
  span.chord_id = std::move(id);
  span.start_tick = start;
  span.end_tick = end;
  for (std::size_t s = 0; s < 6; ++s) {
    // A muted string is skipped, so it keeps its default state and gets no pitch.
    if (frets[s] < 0) continue;
    span.frets[s] = frets[s] == 0 ? fret::StringState::open()
                                  : fret::StringState::fretted(static_cast<std::uint8_t>(frets[s]));
    span.pitches[s] = static_cast<std::uint8_t>(kOpen[s] + frets[s]);
  }
  return span;
}

// x32010: strings 1..=5 sound C3 E3 G3 C4 E4.
HarmonicSpan c_major(std::uint64_t start, std::uint64_t end, std::string id = "c") {
  return shape(std::move(id), {-1, 3, 2, 0, 1, 0}, start, end);
}

// 022xxx: E2 B2 E3.
HarmonicSpan e_power(std::uint64_t start, std::uint64_t end) {
  return shape("e5", {0, 2, 2, -1, -1, -1}, start, end);
}

// At a ceiling of 62.5 BPM and 960 ticks per quarter one millisecond is one
// tick: step 10, gate 50, lead 10, pick return 60 plus 4 per string.
CatalogGuitarScore score_of(std::vector<HarmonicSpan> spans, std::uint64_t length,
                            BuiltinStyle style = BuiltinStyle::ModernPop,
                            std::uint8_t playing_mode = kNoPlayingMode, bool looped = false) {
  VoicingContext context;
  context.style_manifest = test::builtin(style);
  // A quarter at 62.5 BPM lasts 960 ms and has 960 ticks. Another tempo would rescale the option
  // values below, which are in milliseconds, and shift nearly every boundary tested in this file.
  context.style_manifest.tempo.maximum_bpm = 62.5f;
  context.options.sweep_per_string = 10;
  context.options.minimum_gate = 50;
  context.options.pick_recovery_base = 60;
  context.options.pick_travel_per_string = 4;
  context.options.playing_mode = playing_mode;
  context.options.loop_flag = looped ? 1 : 0;
  context.pulse_code = 0;
  // The pattern code follows from the style, so a style used here must belong to a guitar family,
  // or value() has nothing to return.
  context.pattern_code = guitar_family_of(context.style_manifest).value();
  CatalogGuitarScore score;
  score.voicing_contexts = {context};
  score.harmonic_spans = std::move(spans);
  score.ticks_per_quarter = 960;
  score.song_length = length;
  return score;
}

// Repeats the sweep, gate and pick values set in score_of for the tests that call stroke_fits
// directly. The two sets must be changed together.
constexpr StrokeTiming kTiming{.step = 10, .minimum_gate = 50, .lead = 10, .pick_base = 60, .pick_travel = 4};

AuthoredRole role(std::uint64_t tick, std::uint8_t type = kRoleFullChord, std::uint8_t position = 0,
                  bool up = false, bool anchored = false) {
  return AuthoredRole{.tick = tick,
                      .role_type = type,
                      .position = position,
                      .up_flag = static_cast<std::uint8_t>(up ? 1 : 0),
                      .anchored = static_cast<std::uint8_t>(anchored ? 1 : 0)};
}

std::vector<std::uint8_t> strings_of(const std::vector<StruckString>& struck) {
  std::vector<std::uint8_t> strings;
  for (const StruckString& s : struck) strings.push_back(s.string_index);
  return strings;
}

PhysicalStroke stroke_on(std::uint64_t tick, std::vector<std::uint8_t> strings, std::uint64_t limit) {
  PhysicalStroke stroke;
  for (std::uint8_t s : strings) stroke.struck_strings.push_back({s, 0});
  stroke.role.tick = tick;
  stroke.limit = limit;
  return stroke;
}

// Gives the string onsets that a single stroke leaves behind: each string sounds 10 ticks later
// per string of distance from the first, in either direction. A full stroke at 0 from string 1
// reaches string 5 at 40. Strings not struck stay zero. The stroke must have at least one string,
// because the first one is read unchecked.
OnsetTable onsets_after(const PhysicalStroke& stroke) {
  OnsetTable table{};
  const std::uint8_t first = stroke.struck_strings.front().string_index;
  for (const StruckString& s : stroke.struck_strings) {
    const std::uint64_t d = s.string_index > first ? s.string_index - first : first - s.string_index;
    table[s.string_index] = {1, stroke.role.tick + 10 * d};
  }
  return table;
}

TEST(AuthoredRoleStrings, ChooseAmongTheSoundingStrings) {
  struct Case {
    const char* name;
    HarmonicSpan span;
    AuthoredRole role;
    std::vector<std::uint8_t> strings;
  };
  // The order of the strings is the order of striking, so an upstroke lists them from the top. The
  // bass role looks for a fifth, 7 semitones above the lowest note: C3 to G3 gives string 3, E2 to
  // B2 gives string 1. The shape without one has 52, 57 and 62, steps of 5 and 10, so its lowest
  // string is taken. Of two sounding strings, the upper role keeps just the top one.
  const Case cases[] = {
      {"full chord", c_major(0, 1), role(0), {1, 2, 3, 4, 5}},
      {"full chord up", c_major(0, 1), role(0, kRoleFullChord, 0, true), {5, 4, 3, 2, 1}},
      {"upper strings", c_major(0, 1), role(0, kRoleUpperStrings), {4, 5}},
      {"middle pair", c_major(0, 1), role(0, kRoleMiddlePair), {2, 3}},
      {"lowest position", c_major(0, 1), role(0, kRolePositionalString, 0), {1}},
      {"position two", c_major(0, 1), role(0, kRolePositionalString, 2), {2}},
      {"highest position", c_major(0, 1), role(0, kRolePositionalString, 5), {5}},
      // The fifth above the lowest string takes the bass role.
      {"bass of c", c_major(0, 1), role(0, kRoleBassString), {3}},
      {"bass of e5", e_power(0, 1), role(0, kRoleBassString), {1}},
      {"bass without fifth", shape("x", {-1, -1, 2, 2, 3, -1}, 0, 1), role(0, kRoleBassString), {2}},
      {"upper strings of two", shape("x", {-1, -1, -1, -1, 1, 0}, 0, 1), role(0, kRoleUpperStrings), {5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings_of(authored_role_strings(c.span, c.role)), c.strings) << c.name;
  }
}

TEST(StrokeFits, PickReturnGateAndSameStringRecovery) {
  const PhysicalStroke full = stroke_on(0, {1, 2, 3, 4, 5}, 10000);
  const OnsetTable after_full = onsets_after(full);
  OnsetTable one_string{};
  // Only string 3 has sounded, at 1000. Used with no previous stroke, this leaves the pick's
  // travel out and tests the string's own recovery.
  one_string[3] = {1, 1000};
  struct Case {
    const char* name;
    const PhysicalStroke* previous;
    OnsetTable onsets;
    PhysicalStroke candidate;
    bool fits;
  };
  // A repeated downstroke needs 40 + 60 + 4 x 4 = 116 ticks. An upstroke starts where the pick
  // already is and needs 100; string 5, last struck at 40, is free at that same tick, 40 + 50 +
  // 10. The limit applies to the last string of the sweep: it sounds at 2040 and must hold until
  // 2090. A stroke without strings never counts as playable.
  const Case cases[] = {
      // Sweep 1->5 takes 40, the return 60 plus 4 per string back to string 1.
      {"down after down", &full, after_full, stroke_on(116, {1, 2, 3, 4, 5}, 10000), true},
      {"down too soon", &full, after_full, stroke_on(115, {1, 2, 3, 4, 5}, 10000), false},
      {"up after down", &full, after_full, stroke_on(100, {5, 4, 3, 2, 1}, 10000), true},
      {"up too soon", &full, after_full, stroke_on(99, {5, 4, 3, 2, 1}, 10000), false},
      // Gate 50 plus lead 10 after the string's last onset.
      {"restrike at gate and lead", nullptr, one_string, stroke_on(1060, {3}, 10000), true},
      {"restrike too soon", nullptr, one_string, stroke_on(1059, {3}, 10000), false},
      {"last string holds to the limit", nullptr, OnsetTable{}, stroke_on(2000, {1, 2, 3, 4, 5}, 2090), true},
      {"last string cut by the limit", nullptr, OnsetTable{}, stroke_on(2000, {1, 2, 3, 4, 5}, 2089), false},
      {"no strings", nullptr, OnsetTable{}, stroke_on(0, {}, 10000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stroke_fits(c.previous, c.onsets, c.candidate, kTiming), c.fits) << c.name;
  }
}

TEST(CatalogStrokeAdmission, AnEntryRemovesTheTrailingPickItCollidesWith) {
  const CatalogGuitarScore score =
      score_of({c_major(0, 1000, "a"), c_major(1000, 2000, "b")}, 2000);
  // The outer list has one entry per span. After the pick on string 5 at 940, the return to string
  // 1 takes 60 + 16 = 76 ticks and ends at 1016, too late for the entry at 1000. From 900 it ends
  // at 976, so the second list keeps all three strokes.
  const std::vector<std::vector<AuthoredRole>> roles = {
      {role(0), role(940, kRolePositionalString, 5)}, {role(1000)}};
  auto admitted = admit_catalog_strokes(score, roles);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  ASSERT_EQ(admitted->strokes.size(), 2u);
  EXPECT_EQ(admitted->strokes[1].role.tick, 1000u);
  // The role helper does not set this field, and the pick checked further down has 0, so admission
  // itself marks the entries.
  EXPECT_EQ(admitted->strokes[1].role.entry, 1);
  EXPECT_EQ(admitted->strokes[1].span_index, 1u);
  // The entry saw the strings as the first entry left them.
  EXPECT_EQ(admitted->strokes[1].onset_table, onsets_after(admitted->strokes[0]));
  EXPECT_EQ(admitted->omissions,
            (std::vector<OptionalOmission>{
                {"a", "non-harmonic role yields to the next complete harmonic entry and physical recovery",
                 940}}));

  // Earlier, the same pick leaves the entry time to return.
  const std::vector<std::vector<AuthoredRole>> early = {
      {role(0), role(900, kRolePositionalString, 5)}, {role(1000)}};
  auto kept = admit_catalog_strokes(score, early);
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  EXPECT_EQ(kept->strokes.size(), 3u);
  EXPECT_TRUE(kept->omissions.empty());
  EXPECT_EQ(kept->strokes[1].role.entry, 0);
}

TEST(CatalogStrokeAdmission, EntriesThatCannotBePlayedFailTheScore) {
  struct Case {
    const char* name;
    CatalogGuitarScore score;
    std::vector<std::vector<AuthoredRole>> roles;
    const char* text;
  };
  constexpr const char* kEntry =
      "complete harmonic entry cannot fit the declared sweep, minimum hold, same-string recovery or "
      "real hand-change boundary";
  CatalogGuitarScore silenced = score_of({c_major(0, 1000), c_major(1000, 2000)}, 2000);
  silenced.rest_control_ranges = {{900, 2000, kRestSilence}};
  // Same range, other kind. A silence excuses a span that has no attack, but an N.C. rest over the
  // same ticks does not.
  CatalogGuitarScore rested = silenced;
  rested.rest_control_ranges = {{900, 2000, kRestNoChord}};
  // The second entry at 95 comes before the 116 ticks that a repeated downstroke needs. In the
  // next case the first entry would hold until 40 + 50 = 90, but its span ends at 89, so the error
  // names tick 0 and not the later role. A null text means that the score must be admitted.
  const Case cases[] = {
      {"entry after entry", score_of({c_major(0, 95), c_major(95, 2000)}, 2000),
       {{role(0)}, {role(95)}}, "guitar physical witness at tick 95: "},
      {"entry cut by its span", score_of({c_major(0, 89), c_major(89, 2000)}, 2000),
       {{role(0)}, {role(500)}}, "guitar physical witness at tick 0: "},
      {"span without attack", score_of({c_major(0, 1000), c_major(1000, 2000)}, 2000),
       {{role(0)}, {}},
       "guitar physical witness at tick 1000: no concrete harmonic attack remains after instruction "
       "and hand admission"},
      {"span without attack in a rest", rested, {{role(0)}, {}},
       "guitar physical witness at tick 1000: no concrete harmonic attack remains after instruction "
       "and hand admission"},
      {"span without attack in silence", silenced, {{role(0)}, {}}, nullptr},
  };
  for (const Case& c : cases) {
    auto admitted = admit_catalog_strokes(c.score, c.roles);
    if (c.text == nullptr) {
      EXPECT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().display();
      continue;
    }
    ASSERT_FALSE(admitted.has_value()) << c.name;
    const std::string text = c.text;
    // A text that ends in a space is only the prefix with the tick, and the long shared message is
    // added to it.
    const std::string expected = text.back() == ' ' ? text + kEntry : text;
    EXPECT_EQ(admitted.error().display(), expected) << c.name;
  }
}

TEST(CatalogStrokeAdmission, OptionalRolesYieldToRestsControlsAndRecovery) {
  constexpr const char* kOmitted =
      "authored role omitted by actual pick recovery, string gate or chord-change preparation";
  struct Case {
    const char* name;
    std::vector<RestControlRange> ranges;
    std::vector<sequencer::PlaybackInstruction> controls;
    AuthoredRole optional;
    bool admitted;
  };
  // A single pick at 960 holds until 1010, so a rest from 1000 drops it and one from 1010 does
  // not. Controls are measured against the sweep instead: the full chord at 980 sounds its last
  // string at 1020, inside the shot, while the one at 950 ends at 990 and passes although it still
  // holds at 1000. A stroke that begins exactly with the shot is kept. The last case asks for a
  // repeat after 100 ticks where 116 are needed.
  const Case cases[] = {
      {"free", {}, {}, role(960, kRolePositionalString, 5), true},
      {"gate crosses an N.C. rest", {{1000, 1500, kRestNoChord}}, {}, role(960, kRolePositionalString, 5), false},
      {"gate crosses a silence", {{1000, 1500, kRestSilence}}, {}, role(960, kRolePositionalString, 5), false},
      {"gate crosses a preparation range", {{1000, 1500, kRestPreparation}}, {},
       role(960, kRolePositionalString, 5), true},
      {"gate ends at the rest", {{1010, 1500, kRestNoChord}}, {}, role(960, kRolePositionalString, 5), true},
      {"sweep runs into a control", {}, {comping(1000, 1500, kControlShot)}, role(980), false},
      {"sweep ends before a control", {}, {comping(1000, 1500, kControlShot)}, role(950), true},
      {"stroke starts a shot", {}, {comping(1000, 1500, kControlShot)}, role(1000), true},
      {"stroke inside a silence control", {}, {comping(900, 1500, kControlSilence)}, role(1000), false},
      {"pick still returning", {}, {}, role(100), false},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = score_of({c_major(0, 3000)}, 3000);
    score.rest_control_ranges = c.ranges;
    score.controls = c.controls;
    auto admitted = admit_catalog_strokes(score, std::vector<std::vector<AuthoredRole>>{{role(0), c.optional}});
    ASSERT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().display();
    EXPECT_EQ(admitted->strokes.size(), c.admitted ? 2u : 1u) << c.name;
    if (!c.admitted) {
      EXPECT_EQ(admitted->omissions, (std::vector<OptionalOmission>{{"c", kOmitted, c.optional.tick}}))
          << c.name;
    }
  }
}

TEST(CatalogStrokeAdmission, ChordChangePreparationLimitsTheSpan) {
  // C major to an E power chord changes every fretted string: 8 ms per
  // finger change, 20 ms per fret of shift, 10 ms base.
  const CatalogGuitarScore score = score_of({c_major(0, 1000), e_power(1000, 2000)}, 2000);
  const HandPreparationCost cost = hand_preparation_cost(score.voicing_contexts[0].options,
                                                         c_major(0, 1).frets, e_power(0, 1).frets);
  // With a cost of zero the limit would be the span's end, and the test would no longer show that
  // the hand change shortens the span.
  ASSERT_GT(cost.milliseconds, 0);
  const std::uint64_t limit = 1000 - cost.milliseconds;
  // A pick whose gate just fits before the change, and one just past it.
  for (std::uint64_t tick : {limit - 50, limit - 49}) {
    auto admitted = admit_catalog_strokes(
        score, std::vector<std::vector<AuthoredRole>>{{role(0), role(tick, kRolePositionalString, 5)}, {role(1000)}});
    ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
    // The pick at limit - 50 holds exactly up to the limit and stays, making three strokes. One
    // tick later its gate runs over and only the two entries are left.
    EXPECT_EQ(admitted->strokes.size(), tick == limit - 50 ? 3u : 2u) << tick;
    EXPECT_EQ(admitted->strokes[0].limit, limit);
  }
}

TEST(CatalogStrokeAdmission, PlayingModeSevenMovesARepeatedPickToANeighbour) {
  // After a down entry (first string 1) on C major: picks that would start
  // on the string the span's previous stroke started on move over.
  struct Case {
    const char* name;
    std::vector<AuthoredRole> picks;
    std::uint8_t last_string;
  };
  // A pick on an edge string has one neighbour to move to, so the top string goes to 4 and the
  // lowest to 2. In between, the direction decides: the two middle cases differ only in the last
  // pick, and the upstroke ends on 2, the downstroke on 4. An anchored role is not moved, and the
  // bass role already starts on another string than the entry.
  const Case cases[] = {
      {"top string twice moves down", {role(500, kRolePositionalString, 5), role(1000, kRolePositionalString, 5)}, 4},
      {"lowest after the entry moves up", {role(500, kRolePositionalString, 0)}, 2},
      {"anchored lowest stays", {role(500, kRolePositionalString, 0, false, true)}, 1},
      {"middle up moves down",
       {role(500, kRolePositionalString, 2), role(1000, kRolePositionalString, 2, true)}, 2},
      {"middle down moves up", {role(500, kRolePositionalString, 2), role(1000, kRolePositionalString, 2)}, 4},
      {"different strings stay", {role(500, kRolePositionalString, 2), role(1000, kRolePositionalString, 5)}, 5},
      {"bass string", {role(500, kRoleBassString)}, 3},
  };
  for (const Case& c : cases) {
    std::vector<AuthoredRole> roles = {role(0)};
    roles.insert(roles.end(), c.picks.begin(), c.picks.end());
    auto admitted = admit_catalog_strokes(score_of({c_major(0, 3000)}, 3000, BuiltinStyle::ModernPop, 7),
                                          std::vector<std::vector<AuthoredRole>>{roles});
    ASSERT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().display();
    // No pick may have been dropped, or back() would be an earlier stroke. Only strings are
    // compared, because this mode can also delay roles.
    ASSERT_EQ(admitted->strokes.size(), roles.size()) << c.name;
    EXPECT_EQ(strings_of(admitted->strokes.back().struck_strings), std::vector<std::uint8_t>{c.last_string})
        << c.name;
  }
}

TEST(CatalogStrokeAdmission, HeavyStylesInModeSixStrikeAPowerPair) {
  struct Case {
    const char* name;
    BuiltinStyle style;
    std::uint8_t mode;
    HarmonicSpan span;
    bool up;
    std::vector<std::uint8_t> strings;
  };
  // The pair is two neighbouring strings a fourth or a fifth apart. On 022xxx both pairs qualify:
  // the downstroke takes the lower one, E2 and B2, and the upstroke the upper one, starting from
  // E3. In the C major shape only G3 and C4 fit, a fourth. Where no neighbours fit, the whole
  // chord is struck, as it is for other styles and other modes.
  const Case cases[] = {
      {"metal E2-B2-E3", BuiltinStyle::HeavyMetal, 6, e_power(0, 2000), false, {0, 1}},
      {"metal upstroke", BuiltinStyle::HeavyMetal, 6, e_power(0, 2000), true, {2, 1}},
      {"punk", BuiltinStyle::Punk, 6, e_power(0, 2000), false, {0, 1}},
      {"metal over C major", BuiltinStyle::HeavyMetal, 6, c_major(0, 2000), false, {3, 4}},
      // A3 C4 E4: thirds only.
      {"metal without a pair", BuiltinStyle::HeavyMetal, 6, shape("x", {-1, -1, -1, 2, 1, 0}, 0, 2000),
       false, {3, 4, 5}},
      {"pop keeps the chord", BuiltinStyle::ModernPop, 6, e_power(0, 2000), false, {0, 1, 2}},
      {"metal in mode four", BuiltinStyle::HeavyMetal, 4, e_power(0, 2000), false, {0, 1, 2}},
      {"metal in mode seven", BuiltinStyle::HeavyMetal, 7, e_power(0, 2000), false, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    auto admitted = admit_catalog_strokes(score_of({c.span}, 2000, c.style, c.mode),
                                          std::vector<std::vector<AuthoredRole>>{{role(0, kRoleFullChord, 0, c.up)}});
    ASSERT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().display();
    EXPECT_EQ(strings_of(admitted->strokes.at(0).struck_strings), c.strings) << c.name;
  }
}

TEST(CatalogStrokeAdmission, ModesSixAndSevenDelayLooseRoles) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    AuthoredRole loose;
    std::uint64_t next;  // tick of a following role, 0 for none
    bool controls;
    std::uint64_t tick;
  };
  // The downstroke in mode 6 comes 4 ticks late and the upstroke in mode 7 comes 7 late. A role at
  // 1070 cuts the first delay to 2. That following chord is itself within the 116 ticks needed for
  // a repeat, so the number of strokes is only bounded from below.
  const Case cases[] = {
      {"down", 6, role(1000), 0, false, 1004},
      {"up", 7, role(1000, kRoleFullChord, 0, true), 0, false, 1007},
      {"anchored", 6, role(1000, kRoleFullChord, 0, false, true), 0, false, 1000},
      {"with controls", 6, role(1000), 0, true, 1000},
      {"crowded by the next role", 6, role(1000), 1070, false, 1002},
      {"other mode", 4, role(1000), 0, false, 1000},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = score_of({c_major(0, 3000)}, 3000, BuiltinStyle::ModernPop, c.mode);
    // The control lies far behind the role at 1000, yet it stops the delay: its mere presence in
    // the score counts, not its position.
    if (c.controls) score.controls = {comping(2500, 2600, kControlShot)};
    std::vector<AuthoredRole> roles = {role(0), c.loose};
    if (c.next != 0) roles.push_back(role(c.next));
    auto admitted = admit_catalog_strokes(score, std::vector<std::vector<AuthoredRole>>{roles});
    ASSERT_TRUE(admitted.has_value()) << c.name << ": " << admitted.error().display();
    ASSERT_GE(admitted->strokes.size(), 2u) << c.name;
    EXPECT_EQ(admitted->strokes[1].role.tick, c.tick) << c.name;
  }
}

TEST(CatalogStrokeAdmission, TheLoopWrapsIntoTheFirstEntry) {
  // One looped span: a final pick at 940 leaves the pick no time to return
  // to the entry of the next pass at 1000.
  auto looped = admit_catalog_strokes(score_of({c_major(0, 1000)}, 1000, BuiltinStyle::ModernPop, kNoPlayingMode, true),
                                      std::vector<std::vector<AuthoredRole>>{{role(0), role(940, kRolePositionalString, 5)}});
  ASSERT_TRUE(looped.has_value()) << looped.error().display();
  // The pick would be back on string 1 at 1016, while the next pass begins at 1000. The entry
  // cannot give way, so the optional pick does.
  EXPECT_EQ(looped->strokes.size(), 1u);
  EXPECT_EQ(looped->omissions,
            (std::vector<OptionalOmission>{{"c", "optional final role yields to real cyclic pick recovery", 940}}));

  auto unlooped = admit_catalog_strokes(score_of({c_major(0, 1000)}, 1000),
                                        std::vector<std::vector<AuthoredRole>>{{role(0), role(940, kRolePositionalString, 5)}});
  ASSERT_TRUE(unlooped.has_value());
  // Without the loop nothing follows the pick, and its hold to 990 ends before the song does, so
  // both strokes stay.
  EXPECT_EQ(unlooped->strokes.size(), 2u);

  // Two entries that leave no return into the next pass fail it.
  auto entries = admit_catalog_strokes(
      score_of({c_major(0, 900, "a"), c_major(900, 1000, "b")}, 1000, BuiltinStyle::ModernPop, kNoPlayingMode, true),
      std::vector<std::vector<AuthoredRole>>{{role(0)}, {role(900)}});
  // The second entry holds until 990 and fits its own span, but the pick needs 116 ticks from 900
  // to strike again, which is 1016. Both strokes are entries, so neither can be dropped and the
  // error names the entry at tick 0.
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().display(),
            "guitar physical witness at tick 0: captured cyclic harmonic entries exceed physical recovery");
}

TEST(CatalogStrokeAdmission, CountsStruckStrings) {
  // Full C major strokes 200 ticks apart: 13107 of them strike 65535 strings.
  for (std::uint64_t count : {std::uint64_t{13107}, std::uint64_t{13108}}) {
    std::vector<AuthoredRole> roles;
    // A spacing of 200 is well above the 116 ticks of a repeated downstroke, so no stroke is lost
    // to recovery and every one adds its five strings to the count.
    for (std::uint64_t k = 0; k < count; ++k) roles.push_back(role(200 * k));
    const std::uint64_t end = 200 * count + 200;
    auto admitted = admit_catalog_strokes(score_of({c_major(0, end)}, end),
                                          std::vector<std::vector<AuthoredRole>>{roles});
    // The limit counts strings and not strokes: 13107 x 5 = 65535 is the largest 16-bit value and
    // passes, and one more stroke makes 65540. The extra strokes are not dropped as omissions; the
    // whole score is refused.
    EXPECT_EQ(admitted.has_value(), count == 13107) << count;
    if (!admitted.has_value()) {
      EXPECT_EQ(admitted.error().display(), "guitar bounded preparation: guitar note count");
    }
  }
}

}  // namespace
}  // namespace velloran::arranger
