/*
 * Checks how one bass step becomes a fretted note and how the searches under it choose a pitch.
 * Most cases start from a parsed chord and a root position on the neck, pass them with a step and
 * a profile to realise_bass_step, and read back pitch, string, fret, level, end time and marks.
 * The later tests call the position, pitch and chord tone searches directly, to pin down ties,
 * range limits and the inputs that yield no result. The tests share only small builders and keep
 * no state between them.
 */
#include "arranger-core/accompaniment/phrase/bass_step.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

// Four strings of twelve frets cover pitches 28 to 55. Level 1.0 leaves step levels unscaled, so
// tests about level set their own value on the copy they get.
BassProfile standard_profile() {
  BassProfile profile;
  profile.tuning = fret::standard_four_string_tuning();
  profile.fret_count = 12;
  profile.level = 1.0f;
  return profile;
}

harmony::Chord chord(std::string_view symbol) {
  return harmony::parse_chord_symbol(symbol).value();
}

// Strings count from 1 at the lowest, while the pitch lookup takes an index from 0, hence the
// subtraction. position(2, 3) looks up index 1, whose open pitch is 33, and gives 36.
fret::FretCandidate position(std::uint8_t string, std::uint8_t fret) {
  const fret::StringTuning tuning = fret::standard_four_string_tuning();
  return {fret::string_pitch_at_fret(tuning, string - 1, fret), string, fret};
}

TEST(BassStep, RolesPickTheirClassNearTheRoot) {
  struct Case {
    const char* name;
    harmony::Chord chord;
    BassRole role;
    int pitch;
    std::uint8_t string;
    std::uint8_t fret;
  };
  const fret::FretCandidate c2 = position(2, 3);  // MIDI 36
  harmony::Chord open_fifth = chord("C");
  open_fifth.intervals = {0, 4};  // no fifth to find
  const std::vector<Case> cases = {
      {"root stays on the root position", chord("C"), BassRole::Root, 36, 2, 3},
      {"fifth prefers the open G string", chord("C"), BassRole::Fifth, 43, 4, 0},
      {"no fifth interval plays the bass class at the root", open_fifth, BassRole::Fifth, 36, 2, 3},
      {"octave above the root", chord("C"), BassRole::Octave, 48, 4, 5},
      {"minor third", chord("Cm"), BassRole::Third, 39, 3, 1},
      {"sus4 falls back to the fourth", chord("Csus4"), BassRole::Third, 41, 3, 3},
      {"passing tone a tone above", chord("C"), BassRole::PassingTone, 38, 3, 0},
      {"approach a semitone below the root", chord("C"), BassRole::Approach, 35, 2, 2},
      {"slash bass is the root class", chord("C/E"), BassRole::Sustain, 40, 3, 2},
  };
  const BassProfile profile = standard_profile();
  for (const Case& c : cases) {
    // The slash case realises against its own bass position.
    const fret::FretCandidate root = c.chord.bass == 4 ? position(1, 12) : c2;
    // The root is handed in as a position, but the note may land elsewhere on the neck. For C/E
    // the root is string 1 fret 12, pitch 40, and the note keeps that pitch on string 3 fret 2.
    auto note = realise_bass_step({0.8f, 1.0f, c.role, BassArticulation::Finger, false}, c.chord,
                                  root, profile, c.chord.symbol, 1.0f, 1.5f, {});
    ASSERT_TRUE(note.has_value()) << c.name;
    EXPECT_EQ(note->pitch, c.pitch) << c.name;
    EXPECT_EQ(note->pitch_class, c.pitch % 12) << c.name;
    EXPECT_EQ(note->fingering_hint.string, c.string) << c.name;
    EXPECT_EQ(note->fingering_hint.fret, c.fret) << c.name;
  }
}

TEST(BassStep, NoteCarriesLevelTimesAndMarks) {
  BassProfile profile = standard_profile();
  profile.level = 0.9f;
  const BassStepContext context{std::string("sec"), 4};
  auto ghost = realise_bass_step({0.5f, 0.3f, BassRole::GhostNote, BassArticulation::Ghost, false},
                                 chord("C"), position(2, 3), profile, "C", 2.0f, 2.5f, context);
  ASSERT_TRUE(ghost.has_value());
  EXPECT_EQ(ghost->pitch, 36);
  // Step level 0.5 times profile level 0.9, halved once more because the note is a ghost: 0.225.
  EXPECT_FLOAT_EQ(ghost->level, 0.5f * 0.9f * 0.5f);
  EXPECT_FLOAT_EQ(ghost->end, 2.02f);
  // Role and articulation both say ghost here, yet the mark appears once.
  EXPECT_EQ(ghost->motion_marks, (std::vector<std::uint8_t>{bass_motion_mark::kGhost}));
  EXPECT_EQ(ghost->chord_symbol, "C");
  EXPECT_EQ(ghost->section_id, "sec");
  EXPECT_EQ(ghost->energy_class, 4);

  profile.level = 1.25f;
  auto loud = realise_bass_step({0.9f, 1.0f, BassRole::Fifth, BassArticulation::Pick, true},
                                chord("C"), position(2, 3), profile, "C", 2.0f, 2.5f, context);
  ASSERT_TRUE(loud.has_value());
  // 0.9 times 1.25 would be 1.125, so the level is capped at full scale.
  EXPECT_FLOAT_EQ(loud->level, 1.0f);
  EXPECT_FLOAT_EQ(loud->end, 2.5f);
  EXPECT_TRUE(loud->strong);
  // The comparison is ordered: the role mark comes first, then the articulation mark.
  EXPECT_EQ(loud->motion_marks,
            (std::vector<std::uint8_t>{bass_motion_mark::kFifth, bass_motion_mark::kPick}));
}

// On a five-string neck string 1 is the low B, open pitch 23, so fret 1 gives 24. Its mark follows
// those of role and articulation.
TEST(BassStep, LowBStringIsMarked) {
  BassProfile profile = standard_profile();
  profile.tuning = fret::five_string_tuning();
  const fret::FretCandidate low_c{fret::string_pitch_at_fret(profile.tuning, 0, 1), 1, 1};  // C1
  auto note = realise_bass_step({0.8f, 1.0f, BassRole::Root, BassArticulation::PalmMute, true},
                                chord("C"), low_c, profile, "C", 0.0f, 0.5f, {});
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->pitch, 24);
  EXPECT_EQ(note->motion_marks,
            (std::vector<std::uint8_t>{bass_motion_mark::kRoot, bass_motion_mark::kPalmMute,
                                       bass_motion_mark::kLowBString}));
}

TEST(BassStep, PositionSearchTiesAndLimits) {
  BassProfile profile = standard_profile();
  // Two strings an octave apart: G on fret 3 of each lies six semitones
  // from 37, so only the string order can decide.
  profile.tuning = {{{4, 1}, {4, 2}}};
  profile.string_weighting = false;
  auto tie = nearest_bass_position(profile, 7, 37);
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->string_number, 1);
  EXPECT_EQ(tie->fret, 3);

  // Open strings win by their bonus unless the profile forbids them.
  profile = standard_profile();
  EXPECT_EQ(nearest_bass_position(profile, 7, 43)->fret, 0);
  // Pitch 43 exists both as the open fourth string and as fret 5 of the third, 38 + 5. Forbidding
  // open strings moves the note without changing its pitch.
  profile.open_strings = false;
  auto fretted = nearest_bass_position(profile, 7, 43);
  ASSERT_TRUE(fretted.has_value());
  EXPECT_EQ(fretted->string_number, 3);
  EXPECT_EQ(fretted->fret, 5);

  // A one-string neck of five frets holds no B flat.
  profile.tuning = {{{4, 1}}};
  profile.fret_count = 5;
  EXPECT_FALSE(nearest_bass_position(profile, 10, 34).has_value());
  // The fifth of Eb is B flat, which this neck lacks, so no note results. That differs from a
  // chord without a fifth, which falls back to its root.
  EXPECT_FALSE(realise_bass_step({0.8f, 1.0f, BassRole::Fifth, BassArticulation::Finger, false},
                                 chord("Eb"), position(1, 0), profile, "Eb", 0.0f, 1.0f, {})
                   .has_value());
}

// The reference may lie outside the range: from 10 the lowest C inside it wins, 36, and from 90
// the highest, 48. No C sharp lies within 38 to 48, as 37 and 49 fall just outside, so that search
// comes back empty.
TEST(BassStep, NearestPitchInRange) {
  struct Case {
    std::uint8_t pitch_class;
    int reference;
    std::uint8_t low;
    std::uint8_t high;
    std::optional<std::uint8_t> pitch;
  };
  const std::vector<Case> cases = {
      {4, 40, 28, 55, 40},  {10, 40, 28, 55, 34},  // 34 and 46 are both six away: the lower one
      {10, 41, 28, 55, 46}, {0, 10, 28, 55, 36},
      {0, 90, 28, 55, 48},  {1, 40, 38, 48, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_pitch_in_range(c.pitch_class, c.reference, c.low, c.high), c.pitch)
        << int(c.pitch_class) << " from " << c.reference;
  }
}

TEST(BassStep, ChooseChordToneWrapsAndRefusesUnparsable) {
  EXPECT_EQ(choose_chord_tone("Am7", 45, 0), 45);
  EXPECT_EQ(choose_chord_tone("Am7", 45, 1), 48);
  EXPECT_EQ(choose_chord_tone("Am7", 45, 2), 40);
  EXPECT_EQ(choose_chord_tone("Am7", 45, 3), 43);
  // Index 5 wraps over the four tones of Am7 to index 1, the C at 48.
  EXPECT_EQ(choose_chord_tone("Am7", 45, 5), 48);
  // The D at 26 is closer to 30 than 38 is, so the expected 38 also shows that a lower limit
  // bounds the choice.
  EXPECT_EQ(choose_chord_tone("C9", 30, 4), 38);  // the ninth folds into its class
  EXPECT_FALSE(choose_chord_tone("N.C.", 40, 0).has_value());
}

}  // namespace
}  // namespace velloran::arranger
