/*
 * Checks the bass fretboard solver, which takes a hand policy, a song and a list of notes, returns
 * a fingering for the notes it keeps and edits the note list in place. The first tests pin down
 * refusals and their exact texts, and the middle ones use short hand-built lines in which a single
 * limit decides the outcome. The last test draws random lines and compares the solver with a
 * separate brute-force model. That model lists candidates per note, prices each step between
 * neighbours and searches for the cheapest total, and the solver's own fingerings are priced by
 * the same step function.
 */
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

// The tick resolution is left at the Song default, which the tick counts in these tests take to be
// 960 per quarter. The default length of 30720 ticks leaves room for the hand-built lines, so a
// bounds error appears only where a case asks for one.
sequencer::Song plain_song(std::uint64_t length = 3840 * 8, float tempo = 120.0f) {
  sequencer::Song song;
  song.tempo_bpm = tempo;
  song.length_ticks = length;
  return song;
}

// A policy loose enough that a test can tighten one limit and know that this limit decides the
// result. At 1.92 ticks per millisecond an attack needs 20 ticks (19.2 rounded up), string changes
// are free and a shift costs about 2 ticks per fret.
BassHandPolicy easy_policy() {
  BassHandPolicy policy;
  policy.attack_ms = 10;
  policy.repeat_ms = 10;
  policy.crossing_ms = 0;
  policy.shift_ms_per_fret = 1;
  policy.hand_width = 4;
  policy.max_leap = 24;
  return policy;
}

// Notes are required unless a test says otherwise, so an unreachable note shows up as an error
// instead of being dropped quietly.
BassEvent note(std::uint64_t start, std::uint64_t duration, std::uint8_t pitch,
               BassRole role = BassRole::Root, bool required = true) {
  BassEvent e;
  e.start = start;
  e.duration = duration;
  e.pitch = pitch;
  e.role = role;
  e.required = required;
  return e;
}

// Every limit shares this one text, so a failing case is told apart by its name and not by the
// message.
constexpr const char* kLimitsText =
    "invalid fretboard policy: hand width 1..=4, attack 1..=1000 ms, repeat 1..=2 attack periods, "
    "crossing 0..=250 ms, shift 1..=1000 ms/fret, leap 1..=24 semitones required";
constexpr const char* kCeilingText =
    "invalid fretboard policy: tempo ceiling must cover the song tempo and be at most 320 BPM";

TEST(ValidateHandLimits, AcceptsTheRangesAndRefusesJustOutside) {
  using Edit = std::function<void(BassHandPolicy&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool valid;
  };
  // Each row moves one limit to its edge or one step past it. The repeat time is bounded by the
  // attack time and not by a fixed number: with attack 40 it may run from 40 to 80. That is why
  // the attack rows also set the repeat time. At attack 1001 a repeat of 1001 keeps the ratio
  // legal, so the attack itself is what gets refused.
  const std::vector<Case> cases = {
      {"easy", [](BassHandPolicy&) {}, true},
      {"repeat equals attack", [](BassHandPolicy& p) { p.attack_ms = 40, p.repeat_ms = 40; }, true},
      {"repeat twice attack", [](BassHandPolicy& p) { p.attack_ms = 40, p.repeat_ms = 80; }, true},
      {"repeat above twice", [](BassHandPolicy& p) { p.attack_ms = 40, p.repeat_ms = 81; }, false},
      {"repeat below attack", [](BassHandPolicy& p) { p.attack_ms = 40, p.repeat_ms = 39; }, false},
      {"attack 1000", [](BassHandPolicy& p) { p.attack_ms = 1000, p.repeat_ms = 2000; }, true},
      {"attack 1001", [](BassHandPolicy& p) { p.attack_ms = 1001, p.repeat_ms = 1001; }, false},
      {"attack 0", [](BassHandPolicy& p) { p.attack_ms = 0, p.repeat_ms = 0; }, false},
      {"width 0", [](BassHandPolicy& p) { p.hand_width = 0; }, false},
      {"width 5", [](BassHandPolicy& p) { p.hand_width = 5; }, false},
      {"width 1", [](BassHandPolicy& p) { p.hand_width = 1; }, true},
      {"crossing 250", [](BassHandPolicy& p) { p.crossing_ms = 250; }, true},
      {"crossing 251", [](BassHandPolicy& p) { p.crossing_ms = 251; }, false},
      {"shift 0", [](BassHandPolicy& p) { p.shift_ms_per_fret = 0; }, false},
      {"shift 1001", [](BassHandPolicy& p) { p.shift_ms_per_fret = 1001; }, false},
      {"leap 0", [](BassHandPolicy& p) { p.max_leap = 0; }, false},
      {"leap 25", [](BassHandPolicy& p) { p.max_leap = 25; }, false},
      {"leap 1", [](BassHandPolicy& p) { p.max_leap = 1; }, true},
  };
  for (const auto& c : cases) {
    // A fresh policy per row keeps one row's edit from leaking into the next.
    BassHandPolicy policy = easy_policy();
    c.edit(policy);
    const auto result = validate_hand_limits(policy);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (c.valid) {
      // Success hands back the same policy, so validation must not clamp or adjust a field.
      EXPECT_EQ(result.value(), policy) << c.name;
    } else {
      EXPECT_EQ(result.error().display(), kLimitsText) << c.name;
    }
  }
}

// The rows with several faults fix the order of the checks: policy, then song, then ceiling, then
// the events in index order, with pitch ahead of timing within one event. Moving a check changes
// which message a caller sees when the input has more than one fault.
TEST(SolveBassFretboard, RefusesBadInputInOrderAndLeavesTheEventsAlone) {
  struct Case {
    const char* name;
    // All four inputs are passed by reference so that a row can break several at once and show
    // which fault is reported.
    std::function<void(BassHandPolicy&, sequencer::Song&, std::vector<BassEvent>&, float&)> edit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"policy before everything",
       [](auto& p, auto& s, auto& e, float&) {
         // Three faults at once: the hand width, the empty song and the pitch below 28 would each
         // be refused alone, and the policy text has to win.
         p.hand_width = 9;
         s.length_ticks = 0;
         e[0].pitch = 10;
       },
       kLimitsText},
      {"song before ceiling",
       [](auto&, auto& s, auto&, float& c) {
         // Both the tempo and the ceiling exceed 320. The expected text is built from
         // validate_song itself, so rewording that message does not break this row.
         s.tempo_bpm = 400.0f;
         c = 500.0f;
       },
       "invalid fretboard timeline: invalid song model: " +
           sequencer::validate_song(plain_song(3840, 400.0f)).error().message},
      {"ceiling above 320", [](auto&, auto&, auto&, float& c) { c = 320.5f; }, kCeilingText},
      {"NaN ceiling",
       [](auto&, auto&, auto&, float& c) { c = std::numeric_limits<float>::quiet_NaN(); },
       kCeilingText},
      {"ceiling below the song tempo", [](auto&, auto&, auto&, float& c) { c = 119.9f; },
       kCeilingText},
      {"pitch 27", [](auto&, auto&, auto& e, float&) { e[1].pitch = 27; },
       "bass event 1 must be a pitched note in MIDI range 28..=55"},
      {"pitch 56", [](auto&, auto&, auto& e, float&) { e[0].pitch = 56; },
       "bass event 0 must be a pitched note in MIDI range 28..=55"},
      {"unpitched", [](auto&, auto&, auto& e, float&) { e[2].pitched = false; },
       "bass event 2 must be a pitched note in MIDI range 28..=55"},
      {"overlap names the second event",
       [](auto&, auto&, auto& e, float&) { e[1].start = e[0].start + e[0].duration - 1; },
       "invalid fretboard timeline: event 1 must be nonempty, in bounds, ordered and monophonic"},
      {"empty note", [](auto&, auto&, auto& e, float&) { e[0].duration = 0; },
       "invalid fretboard timeline: event 0 must be nonempty, in bounds, ordered and monophonic"},
      {"past the song end",
       [](auto&, auto& s, auto& e, float&) { e[2].duration = s.length_ticks; },
       "invalid fretboard timeline: event 2 must be nonempty, in bounds, ordered and monophonic"},
      {"end overflows",
       [](auto&, auto&, auto& e, float&) { e[2].duration = std::numeric_limits<std::uint64_t>::max(); },
       "invalid fretboard timeline: event 2 must be nonempty, in bounds, ordered and monophonic"},
      {"slap", [](auto&, auto&, auto& e, float&) { e[1].articulation = BassArticulation::Slap; },
       "bass event 1 uses unsupported articulation Slap for Fingerstyle"},
      {"pop under a pick",
       [](auto& p, auto&, auto& e, float&) {
         // The technique has to change along with the articulation, because the message names both
         // and the rule depends on the pair.
         p.technique = BassTechnique::AlternatePick;
         e[0].articulation = BassArticulation::Pop;
       },
       "bass event 0 uses unsupported articulation Pop for AlternatePick"},
      {"pick under fingerstyle",
       [](auto&, auto&, auto& e, float&) { e[2].articulation = BassArticulation::Pick; },
       "bass event 2 uses unsupported articulation Pick for Fingerstyle"},
      {"events are checked one by one",
       [](auto&, auto&, auto& e, float&) {
         // Event 0 has a fault that is checked late and event 1 one that is checked early.
         // Reporting event 0 shows that each event is checked in full before the next one is
         // looked at.
         e[0].articulation = BassArticulation::Slap;
         e[1].pitch = 99;
       },
       "bass event 0 uses unsupported articulation Slap for Fingerstyle"},
      {"pitch before timing of the same event",
       [](auto&, auto&, auto& e, float&) {
         e[1].pitch = 99;
         e[1].duration = 0;
       },
       "bass event 1 must be a pitched note in MIDI range 28..=55"},
  };
  for (const auto& c : cases) {
    BassHandPolicy policy = easy_policy();
    sequencer::Song song = plain_song();
    // The unedited line is valid: pitches 40, 43 and 45 lie inside 28..=55 and each note ends 480
    // ticks before the next starts. The overlap row moves the second start to 0 + 480 - 1 = 479,
    // one tick inside the first note.
    std::vector<BassEvent> events = {note(0, 480, 40), note(960, 480, 43), note(1920, 480, 45)};
    float ceiling = 120.0f;
    c.edit(policy, song, events, ceiling);
    // The solver may shorten, repitch or remove notes in the caller's vector, so a copy is needed
    // to prove that a refusal changed nothing.
    const auto before = events;
    const auto result = solve_bass_fretboard(policy, song, events, 0, 100, true, ceiling);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().display(), c.text) << c.name;
    EXPECT_EQ(fmt_fretboard_error(result.error()), c.text) << c.name;
    EXPECT_EQ(events, before) << c.name;
  }
}

TEST(SolveBassFretboard, CeilingEdgesAndPickUnderAPickPass) {
  // Both ends of the ceiling range are inclusive: 120 equals the song tempo and 320 is the upper
  // limit. The refused neighbours, 119.9 and 320.5, are in the test above.
  for (const float ceiling : {120.0f, 320.0f}) {
    std::vector<BassEvent> events = {note(0, 480, 40)};
    EXPECT_TRUE(solve_bass_fretboard(easy_policy(), plain_song(), events, 0, 100, true, ceiling))
        << ceiling;
  }
  BassHandPolicy pick = easy_policy();
  pick.technique = BassTechnique::AlternatePick;
  std::vector<BassEvent> events = {note(0, 480, 40)};
  events[0].articulation = BassArticulation::Pick;
  const auto result = solve_bass_fretboard(pick, plain_song(), events, 0, 100, true, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->fingerings[0].attack, 2);  // the pick's down stroke
}

// The notes lie back to back and the song is 16385 * 240 = 3932400 ticks long, so the last note
// ends exactly at the song end. Timing, pitch and articulation are all legal, which leaves the
// count as the sole reason to refuse.
TEST(SolveBassFretboard, TooManyEventsEvenWhenEveryEventIsValid) {
  const std::size_t count = kMaxFretboardEvents + 1;
  std::vector<BassEvent> events;
  for (std::size_t i = 0; i < count; ++i) events.push_back(note(i * 240, 240, 40));
  const auto before = events;
  const auto result = solve_bass_fretboard(easy_policy(), plain_song(count * 240), events, 0, 100,
                                           true, 120.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<FretboardError::TooManyEvents>());
  EXPECT_EQ(result.error().display(), "fretboard input exceeds 16384 events");
  EXPECT_EQ(events, before);
}

// The debug form differs from the display text: it shows the variant name with its raw fields, and
// quotes inside a string come out escaped. A variant without fields prints as the bare name.
TEST(FretboardErrorDebug, NamesTheVariantAndItsFields) {
  EXPECT_EQ(FretboardError{FretboardError::InvalidOptions{"bad \"x\""}}.debug(),
            "InvalidOptions(\"bad \\\"x\\\"\")");
  EXPECT_EQ(FretboardError{FretboardError::InvalidTimeline{"t"}}.debug(), "InvalidTimeline(\"t\")");
  EXPECT_EQ(FretboardError{FretboardError::TooManyEvents{}}.debug(), "TooManyEvents");
  EXPECT_EQ(FretboardError{FretboardError::UnsupportedPitch{3}}.debug(),
            "UnsupportedPitch { index: 3 }");
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
  // without them the commas between the fields would split the macro's arguments.
  EXPECT_EQ((FretboardError{FretboardError::UnsupportedArticulation{
                 1, BassArticulation::Slap, BassTechnique::AlternatePick}})
                .debug(),
            "UnsupportedArticulation { index: 1, articulation: Slap, mode: AlternatePick }");
  EXPECT_EQ((FretboardError{FretboardError::RequiredNoteUnreachable{2, 960}}).debug(),
            "RequiredNoteUnreachable { index: 2, start_tick: 960 }");
}

// No notes is a valid input and not an error; the result equals a default-built solution, with
// nothing dropped, released or repitched.
TEST(SolveBassFretboard, EmptyLineGivesEmptySolution) {
  std::vector<BassEvent> events;
  const auto result = solve_bass_fretboard(easy_policy(), plain_song(), events, 0, 100, true, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), FretboardSolution{});
  EXPECT_TRUE(events.empty());
}

// With no earlier note there is no movement to pay for, so the hand position alone decides among
// the places where a pitch can be played. The finger follows from fret and position: fret 2 in
// position 1 takes finger 2, and fret 12 in position 9 takes finger 4. Position 9 is the lowest
// that reaches fret 12, since a hand of width 4 there covers frets 9 to 12.
TEST(SolveBassFretboard, ASingleNoteTakesTheLowestHandPosition) {
  struct Case {
    std::uint8_t pitch;
    BassFingering expected;
  };
  const std::vector<Case> cases = {
      // E2: string 1 fret 12, string 2 fret 7, string 3 fret 2; position 1 reaches fret 2.
      {40, {0, 0, 480, true, 2, 0, 40, 3, 2, 1}},
      // The open low E plays from position 1 with no finger.
      {28, {0, 0, 480, false, 0, 0, 28, 1, 0, 1}},
      // G2+12 exists only at string 4 fret 12: position 9 with the fourth finger.
      {55, {0, 0, 480, true, 4, 0, 55, 4, 12, 9}},
  };
  for (const auto& c : cases) {
    std::vector<BassEvent> events = {note(480, 240, c.pitch)};
    const auto result =
        solve_bass_fretboard(easy_policy(), plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_TRUE(result.has_value()) << int(c.pitch);
    EXPECT_EQ(result->fingerings, std::vector<BassFingering>{c.expected}) << int(c.pitch);
    // A plain solve must hand the note back unchanged, with no release or new pitch.
    EXPECT_EQ(events, std::vector<BassEvent>{note(480, 240, c.pitch)});
  }
}

// At 120 BPM and 960 ticks per quarter one millisecond is 1.92 ticks.
TEST(SolveBassFretboard, RepeatedAttacksNeedTheRepeatTime) {
  BassHandPolicy policy = easy_policy();
  policy.attack_ms = 100;  // 192 ticks
  policy.repeat_ms = 150;  // 288 ticks
  // One fret now costs 1920 ticks, far more than the gaps below, so the hand cannot move and the
  // attack choice alone decides.
  policy.shift_ms_per_fret = 1000;
  policy.crossing_ms = 250;  // string changes are out of reach too
  struct Case {
    std::uint64_t gap;
    std::vector<std::uint8_t> attacks;  // empty: unreachable
  };
  const std::vector<Case> cases = {
      // Alternating fingers need only the attack time. Both orders cost the
      // same; the last note takes the lower code, being first in table order.
      {192, {1, 0}},
      {300, {1, 0}},  // a repeat would be allowed but costs more
      {191, {}},
  };
  for (const auto& c : cases) {
    // Pitch 28 exists only as the open lowest string, so both notes share a string and the 250 ms
    // crossing time does not enter. The gap is measured from start to start: 100 ms needs 192
    // ticks, and 191 is one short.
    std::vector<BassEvent> events = {note(0, 100, 28), note(c.gap, 100, 28)};
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    if (c.attacks.empty()) {
      ASSERT_FALSE(result.has_value()) << c.gap;
      // The fixed tick in this text works because 191 is the single unreachable gap in the table;
      // another such row would need its own text.
      EXPECT_EQ(result.error().display(),
                "required bass event 1 at tick 191 has no reachable fingering under this policy");
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.gap;
    std::vector<std::uint8_t> attacks;
    for (const auto& f : result->fingerings) attacks.push_back(f.attack);
    EXPECT_EQ(attacks, c.attacks) << c.gap;
  }
}

// Optional notes may be given up to keep the line playable, while required ones turn into an
// error. The four blocks cover an ornament that is itself too early, a required one at the same
// spot, an ornament in the way of a later note, and a line that stays unplayable without its
// ornament.
TEST(SolveBassFretboard, DropsOrnamentsThatCannotBeReached) {
  BassHandPolicy policy = easy_policy();
  policy.attack_ms = 100;  // 192 ticks between any two attacks
  policy.repeat_ms = 100;

  // An unreachable ghost note is simply left out.
  {
    std::vector<BassEvent> events = {note(0, 50, 40), note(100, 50, 40, BassRole::GhostNote, false),
                                     note(960, 100, 43)};
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->dropped, std::vector<std::size_t>{1});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].start, 960u);
    // The two indexes count different lists: event_index refers to the line as it was passed in,
    // output_index to the shortened line. After event 1 is dropped, the old event 2 sits at 1, so
    // mixing them up would read the wrong note.
    EXPECT_EQ(result->fingerings[1].event_index, 2u);
    EXPECT_EQ(result->fingerings[1].output_index, 1u);
  }
  // A required ghost note is never dropped.
  {
    std::vector<BassEvent> events = {note(0, 50, 40), note(100, 50, 40, BassRole::GhostNote, true)};
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<FretboardError::RequiredNoteUnreachable>());
  }
  // A required note that the ornament before it blocks drops the ornament.
  {
    // The ornament at 200 is reachable from 0, but then the required note at 300 comes only 100
    // ticks later, short of 192. Without the ornament the distance is 300 and the line works, so a
    // drop can be decided by a note that comes after it.
    std::vector<BassEvent> events = {note(0, 50, 40), note(200, 50, 41, BassRole::PassingTone, false),
                                     note(300, 50, 43), note(1000, 50, 45)};
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->dropped, std::vector<std::size_t>{1});
    EXPECT_EQ(events.size(), 3u);
  }
  // Dropping the ornaments does not help when the required notes collide.
  {
    // Even with the ornament gone, the required notes are 150 ticks apart and need 192. The error
    // names event 2 by its index in the input, and the vector must come back with the ornament
    // still in it.
    std::vector<BassEvent> events = {note(0, 50, 40), note(100, 50, 41, BassRole::Approach, false),
                                     note(150, 50, 43)};
    const auto before = events;
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "required bass event 2 at tick 150 has no reachable fingering under this policy");
    EXPECT_EQ(events, before);
  }
}

TEST(SolveBassFretboard, OctaveSubstitutionIsTheOnlyWayToRepitch) {
  BassHandPolicy policy = easy_policy();
  policy.max_leap = 12;
  // Both leaps are 24 semitones, twice the limit of 12. Moving the middle note from 52 to 40 makes
  // both exactly 12, so a single repitch repairs the line.
  std::vector<BassEvent> line = {note(0, 480, 28), note(960, 480, 52), note(1920, 480, 28)};
  {
    std::vector<BassEvent> events = line;
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "required bass event 1 at tick 960 has no reachable fingering under this policy");
  }
  policy.octave_substitution = true;
  std::vector<BassEvent> events = line;
  const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->repitched, std::vector<std::size_t>{1});
  EXPECT_EQ(events[1].pitch, 40);
  EXPECT_EQ(result->fingerings[1].pitch, 40);
}

TEST(SolveBassFretboard, ReleasesAFrettedNoteWithinBudgetAndGate) {
  // G1 (string 1 fret 3) to G2+12 (string 4 fret 12): the hand moves from
  // position 3 to 9 at 5 ms per fret = 30 ms = 58 ticks, with no gap.
  BassHandPolicy policy = easy_policy();
  // Position 3 is not the lowest that reaches fret 3, but it is cheaper overall. By the weights of
  // the model below, starting at 3 and moving six frets costs 3 + 120 = 123, while starting at 1
  // and moving eight costs 1 + 160 = 161.
  policy.shift_ms_per_fret = 5;
  const auto line = [](std::uint64_t first_duration) {
    // The second note starts on the tick where the first ends, so the time for the shift has to
    // come from letting go of the first note early.
    return std::vector<BassEvent>{note(0, first_duration, 31), note(first_duration, 480, 55)};
  };
  {
    std::vector<BassEvent> events = line(960);
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 0, 100, true, 120.0f);
    ASSERT_FALSE(result.has_value()) << "no release budget";
  }
  {
    // Budget floor(50 ms) = 96 ticks; the gate keeps 480 of 960.
    std::vector<BassEvent> events = line(960);
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 50, 50, true, 120.0f);
    ASSERT_TRUE(result.has_value());
    using Release = std::pair<std::size_t, std::uint64_t>;
    EXPECT_EQ(result->released, std::vector<Release>{Release(0, 58)});
    // The release is taken from the end of the note, leaving 902 ticks; its start does not move.
    EXPECT_EQ(events[0].duration, 960u - 58u);
    EXPECT_EQ(result->fingerings[0].position, 3);
    EXPECT_EQ(result->fingerings[1].position, 9);
    EXPECT_EQ(result->position_shifts, 1u);
  }
  {
    // The budget rounds down: 30 ms is 57.6 ticks, so 57, one short of the
    // 58 the shift needs; 31 ms gives 59.
    std::vector<BassEvent> events = line(960);
    EXPECT_FALSE(solve_bass_fretboard(policy, plain_song(), events, 30, 50, true, 120.0f));
    // This call reuses the vector of the refused one above and so relies on the first note still
    // having its full 960 ticks.
    EXPECT_TRUE(solve_bass_fretboard(policy, plain_song(), events, 31, 50, true, 120.0f));
  }
  {
    // A 100-tick note keeps 50 ticks and may give only 50: not enough.
    std::vector<BassEvent> events = line(100);
    // Two limits apply and the tighter one wins. The 50 ms budget would allow 96 ticks, but the
    // gate leaves 50 to give, and the shift needs 58.
    EXPECT_FALSE(solve_bass_fretboard(policy, plain_song(), events, 50, 50, true, 120.0f));
    // At a 42 % gate it keeps 42 and may give 58: just enough.
    const auto result = solve_bass_fretboard(policy, plain_song(), events, 50, 42, true, 120.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(events[0].duration, 42u);
  }
}

// With a zero hand width no row can succeed, so the message tells how far the call got. A legal
// release and gate lead to the policy text, an illegal pair to the release text.
TEST(SolveBassFretboardWithRelease, ChecksReleaseAndGateFirst) {
  const std::string text =
      "invalid fretboard policy: phrase release must be 0..=1000 ms and retained gate 1..=100 "
      "percent";
  struct Case {
    std::uint16_t release;
    std::uint8_t gate;
    bool valid;
  };
  const std::vector<Case> cases = {{1000, 100, true}, {0, 1, true},   {1001, 50, false},
                                   {32, 0, false},    {32, 101, false}};
  for (const auto& c : cases) {
    BassHandPolicy policy = easy_policy();
    policy.hand_width = 0;  // the release check comes before the policy check
    std::vector<BassEvent> events = {note(0, 480, 40)};
    const auto result =
        solve_bass_fretboard_with_release(policy, plain_song(), events, c.release, c.gate, 120.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.valid ? kLimitsText : text) << c.release << " " << int(c.gate);
  }
  // It preserves the written motion: an approach note must resolve by step.
  BassHandPolicy policy = easy_policy();
  // Octave substitution cannot rescue the strict call. The first note could sound at 29, 41 or 53
  // and the second at 36 or 48, and no pair is closer than 5 semitones, while an approach has to
  // resolve within 2. The written leap of 7 equals max_leap, so the loose call passes with the
  // pitch untouched.
  policy.octave_substitution = true;
  policy.max_leap = 7;
  std::vector<BassEvent> events = {note(0, 480, 41, BassRole::Approach), note(480, 480, 48)};
  const auto strict = solve_bass_fretboard_with_release(policy, plain_song(), events, 0, 100, 120.0f);
  ASSERT_FALSE(strict.has_value());
  const auto loose = solve_bass_fretboard(policy, plain_song(), events, 0, 100, false, 120.0f);
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(events[1].pitch, 48);
}

// An independent model of the fingering rules, searched exhaustively.
struct RefCandidate {
  // Strings count from 1 and fret 0 is the open string. Values are built by position in braces,
  // here and in the random test, so reordering the fields would silently mix them up.
  std::uint8_t string, fret, position, attack, pitch;
  bool fretted() const { return fret != 0; }
};

// Lists each way to play one written pitch, as string, fret, hand position and attack. With width
// 4 and no substitution, pitch 40 has fret 12 in positions 9 to 12, fret 7 in 4 to 7 and fret 2 in
// 1 and 2. That is ten placements, times two attacks, so 20 candidates.
std::vector<RefCandidate> reference_candidates(const BassHandPolicy& policy, std::uint8_t written) {
  const std::uint8_t open[] = {28, 33, 38, 43};
  std::vector<RefCandidate> out;
  const std::uint8_t first_attack = policy.technique == BassTechnique::Fingerstyle ? 0 : 2;
  for (std::uint8_t s = 0; s < 4; ++s) {
    for (std::uint8_t fret = 0; fret <= 12; ++fret) {
      const std::uint8_t pitch = open[s] + fret;
      if (pitch % 12 != written % 12) continue;
      if (!policy.octave_substitution && pitch != written) continue;
      for (std::uint8_t p = 1; p <= 12; ++p) {
        // The hand covers frets p to p + width - 1. An open string needs no finger and is allowed
        // in every position, so the hand can already move while it sounds.
        if (fret != 0 && !(p <= fret && fret < p + policy.hand_width)) continue;
        for (std::uint8_t a = 0; a < 2; ++a) {
          out.push_back({std::uint8_t(s + 1), fret, p, std::uint8_t(first_attack + a), pitch});
        }
      }
    }
  }
  return out;
}

// Holds what stays the same over a whole line. Times are converted at the tempo ceiling and not at
// the song tempo: a faster tempo fits more ticks into a millisecond, so the plan has to hold at
// the tightest case.
struct RefSetup {
  BassHandPolicy policy;
  double ticks_per_ms;  // ceiling * q / 60000
  std::uint64_t budget;
  std::uint8_t gate;
  bool preserve;
};

// Prices the move from one note to the next, or returns nothing if it cannot be played. Each pair
// can be judged alone, because a release shortens only the end of the first note and attack times
// count from start to start. It expects b to start no earlier than a ends, or the unsigned gaps
// would wrap.
std::optional<std::uint64_t> reference_step(const RefSetup& r, const BassEvent& a,
                                            const RefCandidate& x, const BassEvent& b,
                                            const RefCandidate& y) {
  // dw is the written interval and ds the sounding one; they differ only when octave substitution
  // has moved a note.
  const int dw = int(b.pitch) - int(a.pitch);
  const int ds = int(y.pitch) - int(x.pitch);
  if (r.preserve) {
    // A written step or small skip must not turn into a wide leap. A written move from 40 to 42
    // may not sound as 40 to 30, which is 10 semitones.
    if ((a.role == BassRole::PassingTone || b.role == BassRole::PassingTone) && std::abs(dw) < 8 &&
        std::abs(ds) > 7)
      return std::nullopt;
    if (a.role == BassRole::Approach && !(std::abs(ds) < 3)) return std::nullopt;
    // A written octave must keep both size and direction. 28 to 40 may not sound as 40 to 40,
    // since the interval would become 0.
    if ((a.role == BassRole::Octave || b.role == BassRole::Octave) && std::abs(dw) == 12 && ds != dw)
      return std::nullopt;
  }
  if (std::abs(ds) > r.policy.max_leap) return std::nullopt;
  const int strings = std::abs(int(y.string) - int(x.string));
  // Each string crossed adds its time on top of the attack, and using the same attack twice needs
  // the longer repeat time. The need is rounded up to whole ticks, so a move is never allowed a
  // fraction too early.
  const double ms = double(r.policy.crossing_ms) * strings +
                    (x.attack == y.attack ? r.policy.repeat_ms : r.policy.attack_ms);
  if (std::ceil(ms * r.ticks_per_ms) > double(b.start - a.start)) return std::nullopt;
  const int frets = std::abs(int(y.position) - int(x.position));
  const auto shift = std::uint64_t(std::ceil(double(r.policy.shift_ms_per_fret) * frets * r.ticks_per_ms));
  // A fretting finger ties the hand down until the note ends, while an open string frees it from
  // the attack on. For a fretted note of 400 ticks followed 500 ticks after its start, 100 are
  // left to shift.
  const std::uint64_t available = x.fretted() ? b.start - (a.start + a.duration) : b.start - a.start;
  const std::uint64_t deficit = shift > available ? shift - available : 0;
  if (deficit > 0) {
    // An open string already had the whole time since its attack, so ending it early would gain
    // nothing.
    if (!x.fretted()) return std::nullopt;
    // The part to keep is rounded up, so the gate is never undercut: 101 ticks at 42 percent keep
    // 43 and may give 58.
    const auto kept = std::uint64_t(std::ceil(double(a.duration) * r.gate / 100.0));
    if (deficit > r.budget || deficit > a.duration - kept) return std::nullopt;
  }
  // The weights rank the choices: moving the hand is dearest, then changing strings, repeating an
  // attack and releasing early. One string, two frets and a repeated attack cost 5 + 40 + 2 = 47.
  return 5 * strings + 20 * frets + (x.attack == y.attack ? 2 : 0) + (deficit > 0 ? 1 : 0);
}

// Cheapest total over every full assignment, or none.
std::optional<std::uint64_t> reference_optimum(const RefSetup& r, const std::vector<BassEvent>& events) {
  std::vector<std::vector<RefCandidate>> layers;
  for (const auto& e : events) layers.push_back(reference_candidates(r.policy, e.pitch));
  std::optional<std::uint64_t> best;
  // The walk goes depth first without remembering partial results, so its work grows with the
  // product of the layer sizes. It is held in a std::function so that the lambda can call itself.
  std::function<void(std::size_t, const RefCandidate&, std::uint64_t)> walk =
      [&](std::size_t k, const RefCandidate& prev, std::uint64_t cost) {
        if (k == events.size()) {
          if (!best || cost < *best) best = cost;
          return;
        }
        for (const auto& y : layers[k]) {
          const auto step = reference_step(r, events[k - 1], prev, events[k], y);
          if (!step) continue;
          // Each semitone of repitching costs 10000, so an octave adds 120000. A step costs at
          // most 238, so on lines of five notes no saving in movement can pay for a changed pitch.
          walk(k + 1, y, cost + *step + 10000 * std::uint64_t(std::abs(int(y.pitch) - int(events[k].pitch))));
        }
      };
  for (const auto& x : layers[0]) {
    // The first note has no step before it, so its hand position is its cost. Reading layers[0]
    // needs at least one event.
    walk(1, x, x.position + 10000 * std::uint64_t(std::abs(int(x.pitch) - int(events[0].pitch))));
  }
  return best;
}

TEST(SolveBassFretboard, MatchesAnExhaustiveSearchOnSmallLines) {
  // The fixed seed repeats the same trials on a given standard library. The mapping in
  // uniform_int_distribution is left to the library, so another one may draw different lines.
  std::mt19937 random(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int solved = 0, refused = 0, releasing = 0, repitching = 0;
  for (int trial = 0; trial < 600; ++trial) {
    RefSetup r;
    r.policy.hand_width = std::uint8_t(pick(1, 4));
    r.policy.attack_ms = std::uint16_t(pick(5, 120));
    // Drawn between one and two attack times to stay legal; otherwise the policy check would
    // refuse the trial before any search.
    r.policy.repeat_ms = std::uint16_t(pick(r.policy.attack_ms, 2 * r.policy.attack_ms));
    r.policy.crossing_ms = std::uint16_t(pick(0, 60));
    r.policy.shift_ms_per_fret = std::uint16_t(pick(1, 40));
    r.policy.max_leap = std::uint8_t(pick(3, 24));
    r.policy.technique = pick(0, 1) ? BassTechnique::AlternatePick : BassTechnique::Fingerstyle;
    r.policy.octave_substitution = pick(0, 3) == 0;
    r.preserve = pick(0, 1) == 1;
    r.gate = std::uint8_t(pick(1, 100));
    const auto release_ms = std::uint16_t(pick(0, 60));
    const float ceiling = float(pick(120, 320));
    // The 480 here must match ticks_per_quarter of the song below, or solver and model would work
    // at different speeds. The factor runs from 0.96 ticks per millisecond at 120 BPM to 2.56 at
    // 320.
    r.ticks_per_ms = double(ceiling) * 480.0 / 60000.0;
    r.budget = std::uint64_t(std::floor(release_ms * r.ticks_per_ms));

    const int count = pick(2, 5);
    std::vector<BassEvent> events;
    std::uint64_t at = std::uint64_t(pick(0, 100));
    for (int i = 0; i < count; ++i) {
      const std::uint64_t duration = std::uint64_t(pick(1, 400));
      const auto role = static_cast<BassRole>(pick(0, 7));
      // All notes are required, so none can be dropped and a trial ends either with a fingering
      // for each note or with an unreachable note.
      events.push_back(note(at, duration, std::uint8_t(pick(28, 55)), role, true));
      at += duration + std::uint64_t(pick(0, 200));
    }
    std::size_t work = 1;
    for (const auto& e : events) work *= reference_candidates(r.policy, e.pitch).size();
    // Skips lines that are too big to search in full. Four notes with 20 candidates each give
    // 160000 combinations and are kept; five give 3200000 and are skipped.
    if (work > 1000000) continue;

    sequencer::Song song = plain_song(at + 1);
    song.ticks_per_quarter = 480;
    // The solver edits this copy, while the model keeps pricing the written line in events.
    std::vector<BassEvent> realised = events;
    const auto result =
        solve_bass_fretboard(r.policy, song, realised, release_ms, r.gate, r.preserve, ceiling);
    if (!result.has_value()) {
      ++refused;
      ASSERT_TRUE(result.error().is<FretboardError::RequiredNoteUnreachable>()) << trial;
      // The reported index must be the first point where no path exists: the line up to and
      // including that note has no solution, and the line just before it still has one.
      const auto failing = std::get<FretboardError::RequiredNoteUnreachable>(result.error().value).index;
      const std::vector<BassEvent> prefix(events.begin(), events.begin() + long(failing) + 1);
      EXPECT_FALSE(reference_optimum(r, prefix).has_value()) << trial;
      const std::vector<BassEvent> before(events.begin(), events.begin() + long(failing));
      EXPECT_TRUE(reference_optimum(r, before).has_value()) << trial;
      continue;
    }
    ++solved;
    const auto optimum = reference_optimum(r, events);
    ASSERT_TRUE(optimum.has_value()) << trial;
    // The solver's own choice, priced and checked by the model.
    const auto& f = result->fingerings;
    ASSERT_EQ(f.size(), events.size()) << trial;
    auto as_ref = [](const BassFingering& b) {
      return RefCandidate{b.string, b.fret, b.position, b.attack, b.pitch};
    };
    // Rebuilds the model's total for the fingering the solver chose, with the same start cost and
    // repitch penalty.
    std::uint64_t cost = f[0].position + 10000 * std::uint64_t(std::abs(int(f[0].pitch) - int(events[0].pitch)));
    for (std::size_t k = 1; k < f.size(); ++k) {
      const auto step = reference_step(r, events[k - 1], as_ref(f[k - 1]), events[k], as_ref(f[k]));
      ASSERT_TRUE(step.has_value()) << trial << " step " << k;
      cost += *step + 10000 * std::uint64_t(std::abs(int(f[k].pitch) - int(events[k].pitch)));
    }
    // The totals are compared and not the fingerings, because several fingerings can share the
    // lowest cost.
    EXPECT_EQ(cost, *optimum) << trial;
    if (!result->released.empty()) ++releasing;
    if (!result->repitched.empty()) ++repitching;
    // Every release stays within the budget and the retained gate.
    for (const auto& [index, ticks] : result->released) {
      const std::uint64_t duration = events[index].duration;
      const auto kept = std::uint64_t(std::ceil(double(duration) * r.gate / 100.0));
      // A release is held to the smaller of the budget and what the gate leaves to give, both
      // taken from the written duration.
      EXPECT_LE(ticks, std::min(r.budget, duration - kept)) << trial;
      EXPECT_EQ(realised[index].duration, duration - ticks) << trial;
    }
  }
  // The draw must exercise both outcomes.
  EXPECT_GT(solved, 20);
  EXPECT_GT(refused, 5);
  EXPECT_GT(releasing, 0);
  EXPECT_GT(repitching, 0);
}

}  // namespace
}  // namespace velloran::arranger
