/*
 * Checks the steps that turn written bass parts into performed notes and judge how those can be
 * played. map_occurrence_notes places source notes at their occurrences, technique_segments groups
 * such a note list into runs, and contour_preserved and technique_change_notes examine the runs
 * and the changes between them. Segments and changes refer to notes by position in that list, and
 * a MappedNote points back through source and index, so list and source vectors have to stay
 * aligned. The other tests cover articulation, shift times and gate lengths.
 */
#include "arranger-core/accompaniment/section_arrangement/performed_bass.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/section_arrangement/section_bass_fixtures.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"

namespace velloran::arranger {
namespace {

using testing::bass_note;
using testing::mapped;
using testing::occurrence;
using testing::plain_song;
using testing::source_bass;

std::vector<std::uint64_t> ticks_of(const std::vector<MappedNote>& notes) {
  std::vector<std::uint64_t> ticks;
  for (const auto& n : notes) ticks.push_back(n.note.start);
  return ticks;
}

// Each start is the occurrence's tick plus the note's own: 0 and 3840 for the first pass, 7680 and
// 7680 + 3840 = 11520 for the second. An empty realized slot suppresses a note even though its
// written entry remains.
TEST(MapOccurrenceNotes, PlacesEveryPresentNoteAtEveryOccurrence) {
  SourceBassMap sources;
  sources["verse"] = source_bass({bass_note(0, 480, 40), bass_note(1920, 480, 43),
                                  bass_note(3840, 480, 45)});
  sources["verse"].realized[1].reset();  // omitted notes are not performed
  const std::vector occurrences = {occurrence("v", "verse", 0, 0),
                                   occurrence("v", "verse", 7680, 1)};

  const auto renamed = map_occurrence_notes(sources, occurrences, false).value();
  EXPECT_EQ(ticks_of(renamed), (std::vector<std::uint64_t>{0, 3840, 7680, 11520}));
  // The index counts the empty slot too, so it addresses the same entry in written and realized;
  // counting only the notes present would give 1 here.
  EXPECT_EQ(renamed[1].index, 2u);
  // With the flag false, ids are made distinct per pass: repeat 0 appears as 1, repeat 1 as 2.
  // With true, as below, both passes share the source's own ids.
  EXPECT_EQ(renamed[0].note.section, "performance-section:v:1");
  EXPECT_EQ(renamed[2].note.section, "performance-section:v:2");
  EXPECT_EQ(renamed[3].note.chord, "performance-chord:v:2:c3840");
  EXPECT_EQ(renamed[3].source, "verse");

  const auto copied = map_occurrence_notes(sources, occurrences, true).value();
  EXPECT_EQ(ticks_of(copied), ticks_of(renamed));
  EXPECT_EQ(copied[2].note.section, "verse");
  EXPECT_EQ(copied[3].note.chord, "c3840");
}

// Notes are merged by tick instead of appended per occurrence. The mapped starts are 960 for b,
// then 0 and 960 for a, so the order is a, b, a, and a tie goes to the occurrence listed first.
TEST(MapOccurrenceNotes, AbsentChordStaysAbsentAndEqualTicksKeepOccurrenceOrder) {
  SourceBassMap sources;
  auto first = bass_note(0, 480, 40);
  first.chord.reset();
  sources["a"] = source_bass({first, bass_note(960, 480, 41)});
  sources["b"] = source_bass({bass_note(0, 480, 50)});
  // "b" is played first, then "a" overlapping it at the same tick.
  const std::vector occurrences = {occurrence("x", "b", 960), occurrence("y", "a", 0)};
  const auto notes = map_occurrence_notes(sources, occurrences, false).value();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].source, "a");
  EXPECT_FALSE(notes[0].note.chord.has_value());
  EXPECT_EQ(notes[1].source, "b");  // tick 960, earlier occurrence
  EXPECT_EQ(notes[2].source, "a");  // tick 960, later occurrence
}

// One bad occurrence fails the whole call: a could be mapped in the first case, but no partial
// list is returned.
TEST(MapOccurrenceNotes, ReportsMissingSourcesOverflowAndTheNoteLimit) {
  SourceBassMap sources;
  sources["a"] = source_bass({bass_note(10, 480, 40)});
  // Two passes make 80000 notes, which must stay above kMaxArrangementBassEvents for the last case
  // to fail.
  std::vector<BassEvent> many(40000, bass_note(0, 1, 40));
  sources["big"] = source_bass(many);

  struct Case {
    std::vector<sequencer::PerformedPart> occurrences;
    std::string text;
  };
  // The bound concerns the shifted start: (max - 9) + 10 is one past the largest value and would
  // wrap to 0, while (max - 10) + 10 lands exactly on max and is accepted, whatever the note's 480
  // ticks of duration add.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {{occurrence("x", "a", 0), occurrence("y", "missing", 0)}, "occurrence has no source bass"},
      {{occurrence("x", "a", max - 9)}, "source bass mapping overflows"},
      {{occurrence("x", "big", 0), occurrence("y", "big", 0)},
       "section arrangement exceeds the supported total note count"},
  };
  for (const auto& c : cases) {
    const auto result = map_occurrence_notes(sources, c.occurrences, true);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), GenerationError::options(c.text));
  }
  // One tick below the overflow still maps.
  EXPECT_TRUE(map_occurrence_notes(sources, std::vector{occurrence("x", "a", max - 10)}, true));
}

// The limit is inclusive. Two halves reach it exactly only while the constant is even; the integer
// division would otherwise lose a note.
TEST(MapOccurrenceNotes, AcceptsExactlyTheNoteLimit) {
  SourceBassMap sources;
  sources["big"] = source_bass(std::vector<BassEvent>(kMaxArrangementBassEvents / 2,
                                                      bass_note(0, 1, 40)));
  const auto notes = map_occurrence_notes(
      sources, std::vector{occurrence("x", "big", 0), occurrence("y", "big", 10)}, true);
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->size(), kMaxArrangementBassEvents);
}

// One performed note per source entry, in the given order.
struct Line {
  SourceBassMap sources;
  std::vector<MappedNote> notes;
};

Line line_of(const std::vector<std::pair<std::string, BassEvent>>& items) {
  Line line;
  for (const auto& [key, event] : items) {
    auto& source = line.sources[key];
    // The size has to be read before the push_back below, because it is the index this event is
    // about to take in its source.
    line.notes.push_back(mapped(key, source.written.size(), event));
    source.written.push_back(event);
    source.realized.push_back(event);
    source.editable = true;
  }
  return line;
}

// A finger or pick run ends when the technique switches between those two. Acoustic notes gather
// in a single segment without ending a run, so 6, 9 and 10 stay together around 7. Segments are
// ordered by their first note.
TEST(TechniqueSegments, SplitsRunsAndSharesOneAcousticSegment) {
  auto picked = bass_note(0, 100, 40);
  picked.articulation = BassArticulation::Pick;
  auto unpitched = bass_note(0, 100, 40);
  unpitched.pitched = false;
  auto silent = bass_note(0, 100, 40);
  silent.velocity = 0;
  auto line = line_of({{"f", bass_note(0, 100, 40)},   // 0 Finger
                       {"s", bass_note(0, 100, 40)},   // 1 Synth: no segment
                       {"p", bass_note(0, 100, 40)},   // 2 Pick
                       {"a", bass_note(0, 100, 40)},   // 3 Acoustic
                       {"f", bass_note(0, 100, 40)},   // 4 Finger
                       {"f", unpitched},               // 5 skipped
                       {"p", bass_note(0, 100, 40)},   // 6 Pick
                       {"a", bass_note(0, 100, 40)},   // 7 Acoustic, shared segment
                       {"p", silent},                  // 8 skipped
                       {"p", bass_note(0, 100, 40)},   // 9 Pick, same run
                       {"m", picked},                  // 10 Finger source picking one note
                       {"m", bass_note(0, 100, 40)}}); // 11 Finger
  line.sources["s"].technique = BassTimbreKind::Synth;
  line.sources["p"].technique = BassTimbreKind::Pick;
  line.sources["a"].technique = BassTimbreKind::Acoustic;
  // This policy lets a note's Pick articulation override the source's Finger technique, so 10
  // joins the pick run and 11 opens a finger run.
  line.sources["m"].technique_change_policy = 1;

  const auto split = technique_segments(line.notes, line.sources);
  const std::vector<TechniqueSegment> segments = {
      {{0}, BassTimbreKind::Finger},    {{2}, BassTimbreKind::Pick},
      {{3, 7}, BassTimbreKind::Acoustic}, {{4}, BassTimbreKind::Finger},
      {{6, 9, 10}, BassTimbreKind::Pick}, {{11}, BassTimbreKind::Finger},
  };
  EXPECT_EQ(split.segments, segments);
  // A change pairs the last note of one run with the first of the next, hence {10, 11} and not {6,
  // 11}. Acoustic notes are passed over: 2 to 4 counts although 3 lies between.
  const std::vector<TechniqueChange> changes = {{0, 2}, {2, 4}, {4, 6}, {10, 11}};
  EXPECT_EQ(split.changes, changes);
}

TEST(TechniqueSegments, WithoutThePolicyAPickedNoteStaysInTheFingerRun) {
  auto picked = bass_note(0, 100, 40);
  picked.articulation = BassArticulation::Pick;
  const auto line = line_of({{"m", bass_note(0, 100, 40)}, {"m", picked}});
  const auto split = technique_segments(line.notes, line.sources);
  ASSERT_EQ(split.segments.size(), 1u);
  EXPECT_EQ(split.segments[0].notes, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(split.changes.empty());
}

// The written interval and the roles choose the rule, and the realized interval is tested against
// it. An octave pair written 12 apart keeps its signed interval, a passing tone written within 7
// semitones stays within 7, and a leading approach lands within 2.
TEST(ContourPreserved, KeepsTheWrittenIntervalRules) {
  struct Case {
    BassRole first_role;
    BassRole second_role;
    std::uint8_t written_first, written_second;
    std::uint8_t realized_first, realized_second;
    bool expected;
  };
  using R = BassRole;
  const std::vector<Case> cases = {
      {R::Root, R::Octave, 40, 52, 40, 52, true},
      {R::Root, R::Octave, 40, 52, 52, 40, false},  // +12 written, -12 realized
      {R::Octave, R::Root, 52, 40, 52, 40, true},
      {R::Octave, R::Root, 52, 40, 40, 40, false},
      {R::Root, R::Octave, 40, 47, 40, 30, true},   // not an octave apart: free
      {R::PassingTone, R::Root, 40, 45, 40, 57, false},  // 5 written, 17 realized
      {R::Root, R::PassingTone, 40, 47, 40, 47, true},
      {R::Root, R::PassingTone, 40, 47, 40, 48, false},
      {R::PassingTone, R::Root, 40, 49, 40, 33, true},   // written 9 apart: unbounded
      {R::Approach, R::Root, 41, 40, 41, 40, true},
      {R::Approach, R::Root, 41, 40, 41, 52, false},
      {R::Approach, R::Root, 41, 43, 29, 31, true},
      {R::Root, R::Approach, 40, 52, 40, 28, true},  // only a leading approach resolves
      {R::Root, R::Fifth, 40, 47, 40, 35, true},
  };
  for (const auto& c : cases) {
    auto line = line_of({{"s", bass_note(0, 100, c.written_first, c.first_role)},
                         {"s", bass_note(100, 100, c.written_second, c.second_role)}});
    // The written pitches stay as they were in the source and in the mapped notes, so the two
    // intervals can differ.
    line.sources["s"].realized[0]->pitch = c.realized_first;
    line.sources["s"].realized[1]->pitch = c.realized_second;
    const std::vector<TechniqueSegment> segments = {{{0, 1}, BassTimbreKind::Finger}};
    EXPECT_EQ(contour_preserved(line.sources, line.notes, segments), c.expected)
        << int(c.written_first) << "->" << int(c.written_second) << " as "
        << int(c.realized_first) << "->" << int(c.realized_second);
  }
}

// The first check fails on the approach: 40 to 50 is 10 semitones, beyond the 2 allowed. From 50
// to 41 is written 9 apart, so the passing tone brings no bound of its own.
TEST(ContourPreserved, SkipsOmittedNotesAndComparesAcrossThem) {
  auto line = line_of({{"s", bass_note(0, 100, 40, BassRole::Approach)},
                       {"s", bass_note(100, 100, 50, BassRole::PassingTone)},
                       {"s", bass_note(200, 100, 41)}});
  const std::vector<TechniqueSegment> segments = {{{0, 1, 2}, BassTimbreKind::Finger}};
  EXPECT_FALSE(contour_preserved(line.sources, line.notes, segments));
  // With the passing tone omitted the approach resolves straight to 41.
  line.sources["s"].realized[1].reset();
  EXPECT_TRUE(contour_preserved(line.sources, line.notes, segments));
  // Pairs never reach across segments.
  line.sources["s"].realized[2]->pitch = 55;
  EXPECT_FALSE(contour_preserved(line.sources, line.notes, segments));
  const std::vector<TechniqueSegment> apart = {{{0}, BassTimbreKind::Finger},
                                               {{2}, BassTimbreKind::Finger}};
  EXPECT_TRUE(contour_preserved(line.sources, line.notes, apart));
}

TEST(TechniqueChangeNotes, ReportsAttackSpacingAndTransition) {
  // 120 BPM, 960 ticks per quarter: 1 ms is 1.92 ticks.
  const auto song = plain_song(38400);
  // The first note ends at 400 and the second starts at 480. A held finger can move only in the 80
  // ticks between; an open string leaves the full 480 from attack to attack.
  const std::vector notes = {mapped("a", 0, bass_note(0, 400, 40)),
                             mapped("b", 0, bass_note(480, 400, 45))};
  const std::vector<TechniqueChange> changes = {{0, 1}};
  struct Case {
    HandPositionMap positions;
    std::string attack;
    std::string transition;
  };
  const std::vector<Case> cases = {
      // Held: 80 ticks free; positions 5 to 7 need ceil(2 x 18 x 1.92) = 70.
      {{{0, {5, 1, true, 5}}, {1, {7, 2, false, 7}}},
       "attack spacing fits the base policy",
       "the selected fretting transition fits"},
      // Held: positions 5 to 8 need ceil(3 x 18 x 1.92) = 104 > 80, though
      // both notes are played at fret 8.
      {{{0, {5, 1, true, 8}}, {1, {8, 2, false, 8}}},
       "attack spacing fits the base policy",
       "the fretting transition remains unverified"},
      // Held: frets 5 and 8 under one position need no shift.
      {{{0, {5, 1, true, 5}}, {1, {5, 2, false, 8}}},
       "attack spacing fits the base policy",
       "the selected fretting transition fits"},
      // Open: the whole 480 ticks are free for positions 5 to 8.
      {{{0, {5, 1, false, 5}}, {1, {8, 2, false, 8}}},
       "attack spacing fits the base policy",
       "the selected fretting transition fits"},
      // Crossing 30 strings would need ceil(270 x 1.92) = 519 > 480.
      {{{0, {0, 1, false, 5}}, {1, {0, 31, false, 5}}},
       "attack spacing remains unverified",
       "the selected fretting transition fits"},
      {{{0, {0, 1, false, 5}}},
       "attack spacing remains unverified",
       "the fretting transition remains unverified"},
  };
  for (const auto& c : cases) {
    // A change whose second note has no hand position still yields its text, with both checks
    // unverified, as the last case shows.
    const auto texts = technique_change_notes(song, changes, notes, c.positions);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Electric bass technique change a → b at tick 480: " + c.attack + "; " +
                            c.transition +
                            ". Switching between finger and pick is not yet modeled.");
  }
}

// Pick technique forces Pick whether or not the source is editable. Legato survives for the
// editable Finger source, while the non-editable one and the acoustic one fall back to Finger.
TEST(BassNoteFromMappedNote, SetsThePickAttackByTechnique) {
  auto legato = bass_note(10, 20, 40);
  legato.articulation = BassArticulation::Legato;
  const MappedNote note = mapped("s", 0, legato);
  struct Case {
    BassTimbreKind technique;
    bool editable;
    BassArticulation expected;
  };
  const std::vector<Case> cases = {
      {BassTimbreKind::Pick, true, BassArticulation::Pick},
      {BassTimbreKind::Pick, false, BassArticulation::Pick},
      {BassTimbreKind::Finger, true, BassArticulation::Legato},
      {BassTimbreKind::Finger, false, BassArticulation::Finger},
      {BassTimbreKind::Acoustic, true, BassArticulation::Finger},
  };
  for (const auto& c : cases) {
    SourceBass source = source_bass({legato});
    source.editable = c.editable;
    BassEvent expected = legato;
    expected.articulation = c.expected;
    EXPECT_EQ(bass_note_from_mapped_note(note, source, c.technique), expected)
        << bass_timbre_kind_name(c.technique) << " editable " << c.editable;
  }
}

// Rounding up keeps a required time from being shortened: 36 ms x 1.92 = 69.12 becomes 70. NaN and
// huge values need their own handling, since converting them directly to an unsigned integer is
// undefined in C++.
TEST(MsToTicks, RoundsUpAndSaturates) {
  struct Case {
    float tempo;
    double ms;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {120.0f, 54.0, 104},  // 103.68
      {120.0f, 36.0, 70},   // 69.12
      {120.0f, 0.0, 0},
      {120.0f, -5.0, 0},
      {std::nanf(""), 10.0, 0},
      {120.0f, 1e30, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ms_to_ticks(plain_song(3840, c.tempo), c.ms), c.expected) << c.ms;
  }
}

// An allowance rounds down, unlike ms_to_ticks. At 320 BPM and 9600 ticks per quarter a
// millisecond is 51.2 ticks, so 1638.4 becomes 1638.
TEST(BassGateBudget, IsThirtyTwoMillisecondsRoundedDown) {
  struct Case {
    float tempo;
    std::uint16_t ticks_per_quarter;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {120.0f, 960, 61},  // 61.44
      {60.0f, 960, 30},   // 30.72
      {320.0f, 9600, 1638},
      {20.0f, 24, 0},     // 0.256
      {std::nanf(""), 960, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bass_gate_budget(plain_song(3840, c.tempo, c.ticks_per_quarter)), c.expected)
        << c.tempo << " BPM at " << c.ticks_per_quarter;
  }
}

// The result is the larger of written minus budget and half of written rounded up: 960 gives
// max(899, 480) = 899, 100 gives max(39, 50) = 50. The subtraction must stop at zero, because 40 -
// 61 would wrap in unsigned arithmetic.
TEST(ShortestAdmittedGate, LosesAtMostTheBudgetAndKeepsHalf) {
  struct Case {
    std::uint64_t written;
    std::uint64_t budget;
    std::uint64_t expected;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {100, 61, 50},   // half binds: 50 passes, 49 fails
      {960, 61, 899},  // the budget binds
      {101, 61, 51},   // half rounds up
      {40, 61, 20},    // shorter than the budget
      {1, 61, 1},
      {0, 61, 0},
      {960, 0, 960},
      {max, 61, max - 61},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortest_admitted_gate(c.written, c.budget), c.expected) << c.written;
  }
}

}  // namespace
}  // namespace velloran::arranger
