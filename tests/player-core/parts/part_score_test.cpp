/*
 * Tests the way from an arranger's plan to a finished part, and the edits made to that part
 * afterwards. Small hand-made scores pass through shaping, region splicing and region comparison,
 * with expected ticks and velocities that can be worked out by hand. Bare plans with a few events
 * then test single rules of the bass, drum and guitar builders. At the end the real arranger
 * composes each part twice, and both builds must be equal, since stored variations have to survive
 * a rebuild. Scores are given to finish_score before they are shaped or spliced.
 */
#include "player-core/parts/part_score.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/chart/generation_request.hpp"
#include "player-core/parts/part_builders.hpp"
#include "player-core/stream/cursor.hpp"

namespace velloran::player {
namespace {

// The meaning of string depends on the part: for keys it is the hand (1 right, 0 left), for guitar
// the zero-based string, and the drum cases repeat the key in it.
ScoreNote note(std::uint64_t start, std::uint64_t end, std::uint8_t key, std::uint8_t velocity, std::uint8_t string) {
  ScoreNote n;
  n.start = start;
  n.end = end;
  n.key = key;
  n.velocity = velocity;
  n.string = string;
  return n;
}

// The last two fields are the expected velocity and length after shaping.
struct ShapeCase {
  const char* name;
  std::uint8_t kind;
  ScoreNote note;
  float balance;
  float ring;
  std::uint8_t velocity;
  std::uint64_t length;
};

class NoteShaping : public ::testing::TestWithParam<ShapeCase> {};

// Balance shifts velocity around a neutral 0.5, and which way depends on the note: at 1.0 the
// right hand gains 19 and the left loses 19, while hand 2 stays put. On the bass the position
// decides: a note on the beat loses 14, one half a beat later gains 18. Ring scales length, with
// 1.0 leaving it alone.
TEST_P(NoteShaping, VelocityOffsetAndLengthFloorOfThePart) {
  const ShapeCase& c = GetParam();
  PreparedScore score;
  score.length = 16 * 960;
  score.instrument_kind = c.kind;
  score.notes = {c.note};
  ASSERT_TRUE(finish_score(score).has_value());
  const auto shaped = apply_shaping(score, c.balance, c.ring);
  ASSERT_TRUE(shaped.has_value()) << shaped.error();
  ASSERT_EQ(shaped->notes.size(), 1u);
  EXPECT_EQ(shaped->notes[0].velocity, c.velocity);
  EXPECT_EQ(shaped->notes[0].end - shaped->notes[0].start, c.length);
}

// Ring 0 leaves a share of the length that differs by part: 1000 ticks become 270 on keys and 180
// on bass, and 960 become 211 on guitar. A hi-hat goes from 1000 to 160 and also loses 18 in
// velocity. Results are clamped to 1 to 127: 120 + 19 = 139 ends at 127, and 5 - 19 = -14 ends at
// 1, since a note on with velocity 0 would mean a note off in MIDI. A length of 1 never shrinks to
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteShaping,
    ::testing::Values(
        ShapeCase{"KeysRightHandBalanceOne", 0, note(0, 960, 60, 100, 1), 1.0f, 1.0f, 119, 960},
        ShapeCase{"KeysRightHandBalanceZero", 0, note(0, 960, 60, 100, 1), 0.0f, 1.0f, 81, 960},
        ShapeCase{"KeysLeftHandBalanceOne", 0, note(0, 960, 48, 100, 0), 1.0f, 1.0f, 81, 960},
        ShapeCase{"KeysOtherHandUnmoved", 0, note(0, 960, 48, 100, 2), 1.0f, 1.0f, 100, 960},
        ShapeCase{"KeysRingZero", 0, note(0, 1000, 60, 100, 2), 0.5f, 0.0f, 100, 270},
        ShapeCase{"GuitarRingZero", 3, note(0, 960, 60, 100, 0), 0.5f, 0.0f, 100, 211},
        ShapeCase{"GuitarTopStringBalanceOne", 3, note(0, 960, 64, 100, 5), 1.0f, 1.0f, 123, 960},
        ShapeCase{"BassOnTheBeatBalanceOne", 1, note(960, 1920, 40, 100, 0), 1.0f, 1.0f, 86, 960},
        ShapeCase{"BassHalfABeatLaterBalanceOne", 1, note(1440, 1920, 40, 100, 0), 1.0f, 1.0f, 118, 480},
        ShapeCase{"BassRingZero", 1, note(0, 1000, 40, 100, 0), 0.5f, 0.0f, 100, 180},
        ShapeCase{"DrumSnareBalanceOne", 2, note(0, 100, 38, 100, 38), 1.0f, 0.0f, 80, 100},
        ShapeCase{"DrumHiHatRingZero", 2, note(0, 1000, 42, 100, 42), 0.5f, 0.0f, 82, 160},
        ShapeCase{"DrumRideBalanceOne", 2, note(0, 100, 51, 100, 51), 1.0f, 1.0f, 120, 100},
        ShapeCase{"VelocityClampsAt127", 0, note(0, 10, 60, 120, 1), 1.0f, 1.0f, 127, 10},
        ShapeCase{"VelocityClampsAt1", 0, note(0, 10, 60, 5, 1), 0.0f, 1.0f, 1, 10},
        ShapeCase{"ShortestLengthIsOne", 0, note(0, 1, 60, 50, 2), 0.5f, 0.0f, 50, 1}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(ApplyShaping, NeutralShapingIsACopyAndOutOfRangeIsRefused) {
  PreparedScore score;
  score.length = 3840;
  score.notes = {note(0, 960, 60, 100, 1)};
  score.entries = {{EntryKind::PedalDown, 0, 0}, {EntryKind::PedalUp, 0, 1000}};
  ASSERT_TRUE(finish_score(score).has_value());
  // Balance 0.5 with ring 1.0 must return an equal score, entries included, so that an untouched
  // control never alters a take.
  EXPECT_EQ(apply_shaping(score, 0.5f, 1.0f).value(), score);
  EXPECT_EQ(apply_shaping(score, 1.5f, 1.0f).error(), "Invalid gesture");
  // NaN is neither below the lower bound nor above the upper one, so a range check written as two
  // such comparisons would let it through.
  EXPECT_EQ(apply_shaping(score, 0.5f, std::nanf("")).error(), "Invalid gesture");
  // A ring below 0.54 never presses the pedal; its lift stays.
  const auto dry = apply_shaping(score, 0.5f, 0.5f).value();
  EXPECT_EQ(std::count_if(dry.entries.begin(), dry.entries.end(), [](const ScoreEntry& e) { return e.kind == EntryKind::PedalDown; }), 0);
  EXPECT_EQ(std::count_if(dry.entries.begin(), dry.entries.end(), [](const ScoreEntry& e) { return e.kind == EntryKind::PedalUp; }), 1);
  // Tick 500 lies inside the pedal span of 0 to 1000. Once the press is dropped nothing is found
  // there any more, while the unshaped score still reports the pedal.
  EXPECT_FALSE(find_score_event_at(dry, 500.0));
  EXPECT_TRUE(find_score_event_at(score, 500.0));
}

// Gives all splice tests the same length, 15360 ticks, and one chord across it. Two scores from
// here therefore always match in clock and chords, which splicing demands.
PreparedScore sixteen_beats(std::vector<ScoreNote> notes, std::uint8_t kind = 0) {
  PreparedScore score;
  score.length = 16 * 960;
  score.instrument_kind = kind;
  score.chords = {{"C", 0, 16 * 960}};
  score.notes = std::move(notes);
  EXPECT_TRUE(finish_score(score).has_value());
  return score;
}

// Beats 4 to 8 are ticks 3840 to 7680, the end excluded. A note belongs to the region by its
// start, so one that begins earlier and rings into it is kept whole and bars the take from that
// key until it ends.
TEST(SpliceRegionTake, KeepsOutsideNotesAndHeldNotesBlockTheirSlot) {
  // Note 62 starts at 2880 and is held to 4800, across the region's start. Note 64 starts inside
  // and is removed; 60 and 65 start outside and stay.
  const PreparedScore current = sixteen_beats({note(0, 960, 60, 90, 1), note(2880, 4800, 62, 90, 1),
                                               note(4800, 5760, 64, 90, 1), note(8000, 9000, 65, 90, 1)});
  // The first 62 starts at 3840 under the held note and is dropped; the second starts at 4800,
  // exactly where that note ends, and is let in. 67 is cut from 9000 to 7680, and 72 starts
  // outside the region and is ignored.
  const PreparedScore take = sixteen_beats({note(3840, 4500, 62, 70, 1), note(4800, 5000, 62, 70, 1),
                                            note(4000, 9000, 67, 70, 1), note(0, 100, 72, 70, 1)});
  const auto spliced = splice_region_take(current, 4, 8, take);
  ASSERT_TRUE(spliced.has_value()) << spliced.error();
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> got;
  for (const ScoreNote& n : spliced->notes) got.emplace_back(n.start, n.end, n.key);
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> want = {
      {0, 960, 60}, {2880, 4800, 62}, {4000, 7680, 67}, {4800, 5000, 62}, {8000, 9000, 65}};
  EXPECT_EQ(got, want);
}

// Outside 3840 to 7680 the current shapes count, inside it the take's. The current shape 0 to 6000
// is cut to end at 3840, and the one from 6000 now begins at 7680. The take gives 3840 to 4800;
// its second shape is marked omitted and not copied, so 4800 to 7680 stays without a shape and is
// not filled from the current take.
TEST(SpliceRegionTake, GuitarShapesComeFromBothTakesClippedToTheRegion) {
  PreparedScore current = sixteen_beats({note(0, 960, 60, 90, 1)}, 3);
  PreparedScore take = current;
  current.shapes = {{0, 6000, {1}, {}, 0}, {6000, 16 * 960, {2}, {}, 0}};
  take.shapes = {{0, 4800, {7}, {}, 0}, {4800, 8000, {8}, {}, kShapeStateOmitted}};
  const auto spliced = splice_region_take(current, 4, 8, take).value();
  const std::vector<ScoreShape> want = {{0, 3840, {1}, {}, 0}, {3840, 4800, {7}, {}, 0}, {7680, 16 * 960, {2}, {}, 0}};
  EXPECT_EQ(spliced.shapes, want);
}

// The score has 16 beats, so 12 to 17 runs past the end, and 4 to 4 is empty. The changed chord is
// tried with a valid region, which leaves the chords as the only reason to refuse. The full 0 to
// 16 is allowed, so the end may equal the length.
TEST(SpliceRegionTake, RefusesMismatchedScoresAndRegions) {
  const PreparedScore current = sixteen_beats({note(0, 960, 60, 90, 1)});
  PreparedScore other_chords = current;
  other_chords.chords[0].symbol = "G";
  EXPECT_EQ(splice_region_take(current, 12, 17, current).error(), "Mismatched performance region");
  EXPECT_EQ(splice_region_take(current, 4, 4, current).error(), "Mismatched performance region");
  EXPECT_EQ(splice_region_take(current, 0, 4, other_chords).error(), "Mismatched performance region");
  EXPECT_TRUE(splice_region_take(current, 0, 16, current).has_value());
}

// An eighth is 480 ticks, so a start of 50 still counts as position 0 and is no difference. Moving
// a note from 3840 to 4320 takes it from position 8 to 9, which shows in beats 4 to 8 but not in 0
// to 4. Different instruments differ even with equal notes.
TEST(TakeRegionDiffers, ComparesEighthPositionsKeysAndStringsInTheRange) {
  const PreparedScore a = sixteen_beats({note(0, 960, 60, 90, 1), note(3840, 4000, 62, 90, 1)});
  const PreparedScore nudged = sixteen_beats({note(50, 960, 60, 30, 1), note(3840, 4000, 62, 90, 1)});
  const PreparedScore moved = sixteen_beats({note(0, 960, 60, 90, 1), note(4320, 4500, 62, 90, 1)});
  EXPECT_FALSE(take_region_differs(a, nudged, std::nullopt));  // same eighth, other velocity
  EXPECT_TRUE(take_region_differs(a, moved, std::nullopt));
  EXPECT_FALSE(take_region_differs(a, moved, std::pair<std::uint16_t, std::uint16_t>{0, 4}));
  EXPECT_TRUE(take_region_differs(a, moved, std::pair<std::uint16_t, std::uint16_t>{4, 8}));
  PreparedScore other_kind = a;
  other_kind.instrument_kind = 1;
  EXPECT_TRUE(take_region_differs(a, other_kind, std::nullopt));
}

// Four bars of 3840 ticks without events, keyboard or guitar. Each builder test adds only what it
// needs, and at 120 BPM a quarter of 960 ticks lasts 500 ms.
arranger::Accompaniment bare_plan() {
  arranger::Accompaniment plan;
  plan.tempo_bpm = 120.0f;
  plan.ticks_per_quarter = 960;
  plan.length_ticks = 4 * 3840;
  return plan;
}

// The caps are in milliseconds, so their length in ticks follows the tempo: 180 ms is 960 * 180 *
// 120 / 60000 = 345.6, rounded to 346. Only the ghost note also has its velocity limited, from 90
// to 46; the palm-muted one keeps 90, and the fingered one keeps its full 960 ticks.
TEST(BassBuilder, AMutedNoteIsCappedIn35MsAndVelocity46) {
  arranger::Accompaniment plan = bare_plan();
  arranger::BassEvent muted;
  muted.start = 0;
  muted.duration = 960;
  muted.pitch = 40;
  muted.velocity = 90;
  muted.articulation = arranger::BassArticulation::Ghost;
  arranger::BassEvent palm = muted;
  palm.start = 3840;
  palm.articulation = arranger::BassArticulation::PalmMute;
  arranger::BassEvent plain = muted;
  plain.start = 7680;
  plain.articulation = arranger::BassArticulation::Finger;
  plan.bass_events = {muted, palm, plain};
  const auto score = build_part_score(nullptr, plan, 1, false);
  ASSERT_TRUE(score.has_value()) << score.error();
  ASSERT_EQ(score->notes.size(), 3u);
  EXPECT_EQ(score->notes[0].velocity, 46);
  EXPECT_EQ(score->notes[0].end - score->notes[0].start, 67u);  // round(960 * 35 * 120 / 60000)
  EXPECT_EQ(score->notes[1].velocity, 90);
  EXPECT_EQ(score->notes[1].end - score->notes[1].start, 346u);  // 180 ms
  EXPECT_EQ(score->notes[2].end - score->notes[2].start, 960u);
}

// Pitches 40 and 41 alternate but share a zone, so the rule has to compare with the last note of
// the zone, not of the same pitch. A repeated sample would be heard as a machine-like echo. The
// count of 3 shows the choice doesn't just swing between two, and the equal rebuild shows it
// depends on the plan alone.
TEST(BassBuilder, ConsecutiveNotesOfAZoneNeverShareAVariation) {
  arranger::Accompaniment plan = bare_plan();
  for (std::uint64_t i = 0; i < 32; ++i) {
    arranger::BassEvent e;
    e.start = i * 480;
    e.duration = 400;
    e.pitch = static_cast<std::uint8_t>(40 + (i % 2));  // one zone
    plan.bass_events.push_back(e);
  }
  const auto score = build_part_score(nullptr, plan, 1, false).value();
  std::map<std::uint8_t, int> used;
  for (std::size_t i = 1; i < score.notes.size(); ++i) {
    EXPECT_NE(score.notes[i].variation, score.notes[i - 1].variation) << i;
    ++used[score.notes[i].variation];
  }
  EXPECT_EQ(used.size(), 3u);
  EXPECT_EQ(build_part_score(nullptr, plan, 1, false).value(), score);
}

// The choke shortens the crash from 3000 to 960 and adds no note, so three events give two notes.
// Discarding events of velocity 0 before chokes are handled would leave the crash ringing. The
// ride overlaps the choke but is another piece and keeps its end.
TEST(DrumBuilder, AChokeOfVelocityZeroStillCutsItsPiece) {
  arranger::Accompaniment plan = bare_plan();
  arranger::DrumEvent crash;
  crash.start = 0;
  crash.duration = 3000;
  crash.voice = arranger::drum_voice::kCrash;
  arranger::DrumEvent choke = crash;
  choke.start = 960;
  choke.velocity = 0;
  choke.articulation = arranger::drum_articulation::kChoke;
  arranger::DrumEvent ride = crash;
  ride.voice = arranger::drum_voice::kRide;
  plan.drum_events = {crash, ride, choke};
  const auto score = build_part_score(nullptr, plan, 2, false).value();
  ASSERT_EQ(score.notes.size(), 2u);
  EXPECT_EQ(score.notes[0].key, 49);
  EXPECT_EQ(score.notes[0].end, 960u);
  EXPECT_EQ(score.notes[1].key, 51);
  EXPECT_EQ(score.notes[1].end, 3000u);
}

// The second argument of drum_sample matters as well as the key: for 46 with the same third
// argument, 10 gives 3 and 100 gives 6. These rows pin results that a reordered table would
// silently change.
TEST(DrumSamples, TableRows) {
  EXPECT_EQ(drum_sample(38, 100, 2), 33);
  EXPECT_EQ(drum_sample(49, 90, 1), 9);
  EXPECT_EQ(drum_sample(46, 10, 3), 3);
  EXPECT_EQ(drum_sample(46, 100, 3), 6);
  EXPECT_EQ(drum_sample(53, 100, 3), 3);
  EXPECT_EQ(drum_sample(36, 70, 0), 8);
  EXPECT_EQ(drum_key_of(1, 4), 37);
  EXPECT_EQ(drum_key_of(5, 5), 53);
  EXPECT_EQ(drum_key_of(0, 0), 36);
}

// string_index counts from zero, so 6 is a seventh string and 5 the last valid one. A bad index
// fails the whole part; dropping only that note would hide a broken plan. Without a guitar capture
// or a performance, kinds 3 and 0 have no source to build from and say so.
TEST(GuitarBuilder, AStringPastTheSixthFailsThePart) {
  arranger::Accompaniment plan = bare_plan();
  EXPECT_EQ(build_part_score(nullptr, plan, 3, false).error(), "No guitar in this performance");
  EXPECT_EQ(build_part_score(nullptr, plan, 0, false).error(), "No keyboard in this performance");
  plan.guitar_capture.emplace();
  arranger::GuitarNote g;
  g.onset_tick = 0;
  g.release_tick = 960;
  g.string_index = 6;
  g.pitch = 60;
  g.velocity = 80;
  plan.guitar_capture->composition.notes = {g};
  EXPECT_EQ(build_part_score(nullptr, plan, 3, false).error(), "Invalid guitar string");
  plan.guitar_capture->composition.notes[0].string_index = 5;
  const auto score = build_part_score(nullptr, plan, 3, false);
  ASSERT_TRUE(score.has_value()) << score.error();
  EXPECT_EQ(score->notes[0].fingered, 1);
  EXPECT_LE(score->notes[0].variation, 2);
}

// Ticks can't be turned into time without a tempo, so a NaN is refused even though this plan has
// no bass events to place.
TEST(BuildPartScore, RefusesAPlanWithoutAClock) {
  arranger::Accompaniment plan = bare_plan();
  plan.tempo_bpm = std::nanf("");
  EXPECT_EQ(build_part_score(nullptr, plan, 1, false).error(), "Score and chart clocks do not match");
}

// The real arranger, each part of the default chart: a rebuilt take has
// identical notes and variations.
class ComposedPart : public ::testing::TestWithParam<InstrumentKind> {};

TEST_P(ComposedPart, RebuildingATakeGivesIdenticalVariations) {
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = GetParam();
  const Settings key = default_settings(preset);
  const auto take = request_accompaniment(preset, key);
  ASSERT_TRUE(take.has_value()) << take.error();
  // The enum's value is passed on as the kind number, so its order must stay keys 0, bass 1, drums
  // 2, guitar 3.
  const auto kind = static_cast<std::uint8_t>(GetParam());
  const auto first = build_part_score(&take->performance, take->plan, kind, false);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->notes.empty());
  EXPECT_EQ(first->length, 4u * 3840u);
  EXPECT_EQ(first->chords.size(), 5u);
  if (GetParam() == InstrumentKind::Bass || GetParam() == InstrumentKind::Guitar) {
    // The default hand setting fingers the whole line on the fretboard.
    for (const ScoreNote& n : first->notes) EXPECT_EQ(n.fingered, 1) << n.start;
  }
  if (GetParam() == InstrumentKind::Drums) {
    // One region: a key never plays the same choice twice in a row.
    std::map<std::uint8_t, std::uint8_t> last;
    // The previous choice is kept per key, because other drums may sound between two hits of the
    // same one. The first hit of a key has nothing to be compared with.
    for (const ScoreNote& n : first->notes) {
      const auto found = last.find(n.key);
      if (found != last.end()) {
        EXPECT_NE(found->second, n.variation) << int(n.key) << " at " << n.start;
      }
      last[n.key] = n.variation;
    }
  }
  if (GetParam() == InstrumentKind::Bass) {
    for (const ScoreNote& n : first->notes) {
      // The bass packs its fingering into word: bits 32 to 39 hold the string counted from 1, bits
      // 40 to 47 the fret. String 2 at fret 5 thus reads back as 3 and 5. These bits must agree
      // with the plain fields, which count strings from 0 to 3.
      EXPECT_EQ((n.word >> 32) & 0xFF, n.string + 1u) << n.start;
      EXPECT_EQ((n.word >> 40) & 0xFF, n.fret) << n.start;
      EXPECT_LE(n.string, 3);
    }
  }
  // A second request composes the plan anew, so the comparison covers the arranger as well as the
  // builder. Any unseeded randomness in either would show up as a difference.
  const auto again = request_accompaniment(preset, key);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(build_part_score(&again->performance, again->plan, kind, false).value(), *first);
}

INSTANTIATE_TEST_SUITE_P(Parts, ComposedPart,
                         ::testing::Values(InstrumentKind::Keys, InstrumentKind::Bass, InstrumentKind::Drums,
                                           InstrumentKind::Guitar),
                         [](const ::testing::TestParamInfo<InstrumentKind>& info) {
                           return std::string(instrument_kind_name(info.param));
                         });

}  // namespace
}  // namespace velloran::player
