/*
 * Tests the walking bass composer on short charts at 120 BPM, where a beat lasts 0.5 seconds and a
 * 4/4 bar 2 seconds. A chart becomes a song, a bass profile and timed chord groups; the composer
 * reads the groups and the profile together with a seed, so a test can edit the groups without
 * rebuilding the song. Loops over seeds check what must hold whatever the seed, such as roots,
 * approaches, register and leap size, while chosen seeds pin exact pitches. The other tests cover
 * fret positions, the turning points of the line and refused input.
 */
#include "arranger-core/bassline/jazz_walking.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/phrase/bass_step.hpp"
#include "bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;
using testing::make_style;

struct Walked {
  sequencer::Song song;
  BassProfile profile;
  std::vector<BassLineGroup> groups;
};

// Runs the steps in dependency order: the profile needs the song and the style, and the groups
// need the measure plan over all chord indices. Without section_per_chord a repeated chord can run
// on across the bar line; with it each chord opens a new section. Embellishment 0 leads to the
// two-feel.
Walked setup(std::initializer_list<std::string_view> chords, bool section_per_chord,
             std::uint8_t embellishment = 1, std::uint64_t bars_per_chord = 1) {
  Walked w;
  w.song = make_song(chords, {4, 4}, 120.0f, bars_per_chord, section_per_chord);
  const StyleManifest style = make_style(7);
  GenerationOptions options;
  options.bass_embellishment = embellishment;
  w.profile = build_bass_profile(w.song, style.engine, style.phrase_recipe, options);
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < w.song.chords.size(); ++i) indices.push_back(i);
  w.groups = bass_line_groups(w.song, build_measure_plan(w.song, indices));
  return w;
}

BassLine walk(const Walked& w, std::uint64_t seed) {
  auto line = compose_jazz_walking(w.groups, w.profile, seed);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failure the empty line returned below makes the size checks in the tests fail as well.
  EXPECT_TRUE(line.has_value()) << (line ? "" : line.error().display());
  return line ? *line : BassLine{};
}

TEST(JazzWalking, FingeringForPitch) {
  BassProfile profile;
  profile.tuning = fret::standard_four_string_tuning();
  profile.fret_count = 12;
  struct Case {
    int pitch;
    std::optional<BassFingeringHint> fingering;
  };
  // The open strings are 28, 33, 38 and 43. Pitch 40 could be fret 12, 7 or 2 on the first three
  // strings and takes fret 2; 55 is 43 + 12, the last fret, so 56 has no position, and 27 lies
  // below the lowest string.
  const std::vector<Case> cases = {
      {28, BassFingeringHint{1, 0, 0}},
      {40, BassFingeringHint{3, 2, 2}},  // the lowest fret of four
      {55, BassFingeringHint{4, 12, 12}},
      {27, std::nullopt},
      {56, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fingering_for_pitch(c.pitch, profile), c.fingering) << c.pitch;
  profile.open_strings = false;
  // Without open strings 43 moves from the open fourth string to fret 5 of the third, and 28 has
  // no fretted position at all.
  EXPECT_EQ(fingering_for_pitch(43, profile), (BassFingeringHint{3, 5, 5}));
  EXPECT_EQ(fingering_for_pitch(28, profile), std::nullopt);
}

TEST(JazzWalking, OneNotePerBeatWithRootsAndApproaches) {
  const Walked w = setup({"Dm7", "G7", "Cmaj7", "A7"}, true);
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    const BassLine line = walk(w, seed);
    ASSERT_EQ(line.notes.size(), 16u);
    EXPECT_EQ(line.feel, BassFeel::JazzWalking);
    EXPECT_FLOAT_EQ(line.end_time, 8.0f);
    for (std::size_t i = 0; i < line.notes.size(); ++i) {
      const BassLineNote& note = line.notes[i];
      EXPECT_FLOAT_EQ(note.start, 0.5f * static_cast<float>(i));
      // A note sounds for 0.91 of its beat: 0.5 * 0.91 = 0.455.
      EXPECT_NEAR(note.end, note.start + 0.455f, 1e-5);
      EXPECT_GE(note.pitch, 28);
      EXPECT_LE(note.pitch, 55);
      EXPECT_EQ(note.articulation, BassArticulation::Finger);
      EXPECT_EQ(fingering_for_pitch(note.pitch, w.profile), note.fingering_hint);
      EXPECT_EQ(note.strong, i % 4 == 0);
      if (i % 4 == 0) {
        EXPECT_EQ(note.role, BassRole::Root);
        // Downbeats are accented, 0.91 against 0.83, and both are scaled by the same 0.88.
        EXPECT_FLOAT_EQ(note.level, 0.91f * 0.88f);
      } else {
        EXPECT_FLOAT_EQ(note.level, 0.83f * 0.88f);
      }
      if (i > 0) {
        EXPECT_LE(std::abs(note.pitch - line.notes[i - 1].pitch), 7) << "seed " << seed;
      }
      if (i % 4 == 3 && i + 1 < line.notes.size()) {
        // The last beat approaches the next root by one or two semitones,
        // or repeats itself when nothing fits.
        EXPECT_EQ(note.role, BassRole::Approach);
        EXPECT_EQ(note.motion_marks, std::vector<std::uint8_t>{bass_motion_mark::kPassing});
        const int step = std::abs(line.notes[i + 1].pitch - note.pitch);
        EXPECT_TRUE((step >= 1 && step <= 2) || note.pitch == line.notes[i - 1].pitch)
            << "seed " << seed << " note " << i;
      }
    }
    // Pitch classes of the four roots: D is 2, G is 7, C is 0 and A is 9.
    EXPECT_EQ(line.notes[0].pitch % 12, 2);
    EXPECT_EQ(line.notes[4].pitch % 12, 7);
    EXPECT_EQ(line.notes[8].pitch % 12, 0);
    EXPECT_EQ(line.notes[12].pitch % 12, 9);
    // The last chord has nothing to approach.
    EXPECT_NE(line.notes[15].role, BassRole::Approach);
  }
}

TEST(JazzWalking, RepeatedBarsOfOneChordWalkOn) {
  // Without a section border the repeated C counts as one chord of two bars, so the fifth note is
  // neither a root nor strong and the fourth has nothing to approach.
  const Walked joined = setup({"C", "C"}, false);
  const Walked split = setup({"C", "C"}, true);
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    const BassLine walked_on = walk(joined, seed);
    ASSERT_EQ(walked_on.notes.size(), 8u);
    EXPECT_NE(walked_on.notes[4].role, BassRole::Root) << seed;
    EXPECT_FALSE(walked_on.notes[4].strong);
    EXPECT_NE(walked_on.notes[3].role, BassRole::Approach);
    // In two sections the second bar starts again on its root.
    const BassLine restarted = walk(split, seed);
    EXPECT_EQ(restarted.notes[4].role, BassRole::Root);
    EXPECT_EQ(restarted.notes[3].role, BassRole::Approach);
  }
}

TEST(JazzWalking, TwoFeelPlaysBeatsOneAndThree) {
  const Walked w = setup({"F", "Bb"}, true, 0);
  // The two-feel depends on subdivision 0, so this premise is checked before the notes are judged.
  ASSERT_EQ(w.profile.subdivision, 0);
  const BassLine line = walk(w, 2);
  ASSERT_EQ(line.notes.size(), 4u);
  const std::vector<float> starts = {0.0f, 1.0f, 2.0f, 3.0f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(line.notes[i].start, starts[i]);
    // Each note fills two beats, 1.0 second, and is shortened by the same 0.91.
    EXPECT_NEAR(line.notes[i].end, starts[i] + 0.91f, 1e-5);
  }
  EXPECT_EQ(line.notes[0].role, BassRole::Root);
  EXPECT_EQ(line.notes[1].role, BassRole::Approach);
  EXPECT_EQ(line.notes[2].role, BassRole::Root);
}

TEST(JazzWalking, SingleBeatSpanPlaysOnlyItsRoot) {
  Walked w = setup({"C", "F", "G"}, true);
  // Squeeze the middle chord to one beat.
  w.groups[1].chords[0].end = 2.5f;
  // Both edges move so that the spans still touch. The G now runs from 2.5 to 6.0, which is 3.5 /
  // 0.5 = 7 beats, after 4 for the C and 1 for the F.
  w.groups[2].chords[0].start = 2.5f;
  const BassLine line = walk(w, 0);
  ASSERT_EQ(line.notes.size(), 4u + 1u + 7u);
  EXPECT_EQ(line.notes[3].role, BassRole::Approach);
  EXPECT_EQ(line.notes[4].role, BassRole::Root);
  EXPECT_EQ(line.notes[4].pitch % 12, 5);
  EXPECT_NEAR(line.notes[4].end, 2.0f + 0.455f, 1e-5);
  EXPECT_EQ(line.notes[5].role, BassRole::Root);
  EXPECT_EQ(line.notes[5].pitch % 12, 7);
}

TEST(JazzWalking, SeedPicksTheNearestOrSecondApproach) {
  // Down to E at the bottom of the register the approach can come only from
  // 29 or 30; from 29 the even seed keeps 29, the odd seed takes 30.
  const Walked w = setup({"F", "Em"}, true);
  for (std::uint64_t seed : {1u, 3u}) {
    const BassLine line = walk(w, seed);
    ASSERT_EQ(line.notes[4].pitch, 28);
    EXPECT_EQ(line.notes[2].pitch, 29);
    EXPECT_EQ(line.notes[3].pitch, 30) << seed;
  }
  const Walked from_bb = setup({"Bb", "Em"}, true);
  // From Bb the same odd seed still gives 29, so an odd seed does not force the higher approach in
  // each chart.
  const BassLine line = walk(from_bb, 1);
  ASSERT_EQ(line.notes[4].pitch, 28);
  EXPECT_EQ(line.notes[3].pitch, 29);
}

TEST(JazzWalking, LongWalksStayInTheRegister) {
  const Walked w = setup({"C7", "F7", "C7", "G7", "Am7", "D7", "Gm7", "C7"}, false, 1, 4);
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    const BassLine line = walk(w, seed);
    // 8 chords * 4 bars * 4 beats = 128 notes.
    ASSERT_EQ(line.notes.size(), 128u);
    int highest = 0;
    int lowest = 127;
    for (const BassLineNote& note : line.notes) {
      highest = std::max<int>(highest, note.pitch);
      lowest = std::min<int>(lowest, note.pitch);
    }
    EXPECT_LE(highest, 55);
    EXPECT_GE(lowest, 28);
    // The walk really travels: it reaches the turning zones at both ends.
    EXPECT_GE(highest, 50) << seed;
    EXPECT_LE(lowest, 33) << seed;
  }
}

TEST(JazzWalking, DirectionTurnsAtTheRegisterEdges) {
  struct Case {
    int pitch;
    int direction;
    int turned;
  };
  // With 28 as the lowest pitch, an upward walk turns from 50 on, 22 above it, and a downward walk
  // turns from 33 down, 5 above it. One semitone inside those zones, at 49 and 34, the direction
  // is kept.
  const std::vector<Case> cases = {
      {50, 1, -1}, {49, 1, 1}, {55, 1, -1}, {33, -1, 1}, {34, -1, -1}, {28, -1, 1}, {40, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_walking_direction(c.pitch, 28, c.direction), c.turned) << c.pitch;
  }
}

TEST(JazzWalking, Refusals) {
  Walked w = setup({"C", "F"}, true);
  struct Case {
    const char* name;
    std::vector<BassLineGroup> groups;
    BassProfile profile;
    BassError error;
  };
  // Each broken input is a copy of a valid one with a single change, so the refusal has one cause.
  // The first span ends at 2.0, so a second start of 1.5 overlaps it.
  std::vector<BassLineGroup> overlapping = w.groups;
  overlapping[1].chords[0].start = 1.5f;
  std::vector<BassLineGroup> backwards = w.groups;
  backwards[0].chords[0].end = -1.0f;
  std::vector<BassLineGroup> unparsable = w.groups;
  unparsable[1].chords[0].symbol = "Xq";
  BassProfile loud = w.profile;
  loud.level = 1.3f;
  BassProfile swung = w.profile;
  swung.groove = rhythm::GrooveFeel::swing(0.5f);
  const std::vector<Case> cases = {
      {"overlapping spans", overlapping, w.profile, BassError::invalid_timing()},
      {"span ending before it starts", backwards, w.profile, BassError::invalid_timing()},
      {"unparsable chord", unparsable, w.profile, {BassErrorKind::InvalidRoot, "Xq"}},
      {"level above 1.25", w.groups, loud, BassError::invalid_timing()},
      {"swing ratio below 1", w.groups, swung, BassError::invalid_timing()},
  };
  for (const Case& c : cases) {
    auto line = compose_jazz_walking(c.groups, c.profile, 0);
    ASSERT_FALSE(line.has_value()) << c.name;
    EXPECT_EQ(line.error().display(), c.error.display()) << c.name;
  }
  // No groups at all is valid input and gives an empty line rather than an error.
  auto empty = compose_jazz_walking({}, w.profile, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->notes.empty());
}

}  // namespace
}  // namespace velloran::arranger
