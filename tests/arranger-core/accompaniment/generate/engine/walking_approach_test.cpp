/*
 * Checks how target_walking_approaches moves an approach note to a semitone beside the root that
 * follows it. The tests build short lines, pass them in to be edited in place, and compare the
 * result. They cover which semitone wins, what replaces a missing previous note, how soon the root
 * must come, and which lines stay untouched.
 */
#include "arranger-core/accompaniment/generate/engine/walking_approach.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

BassProfile walking_profile() {
  BassProfile profile;
  profile.feel = BassFeel::WalkingJazz;
  profile.tuning = fret::standard_four_string_tuning();
  profile.fret_count = 12;
  return profile;
}

BassLineNote line_note(float start, float end, int pitch, BassRole role) {
  BassLineNote note;
  note.start = start;
  note.end = end;
  note.pitch = static_cast<std::int16_t>(pitch);
  note.pitch_class = static_cast<std::uint8_t>(pitch % 12);
  note.role = role;
  return note;
}

// A previous note, an approach from `approach_start` to `approach_end`, and
// a root at `root_start`.
std::vector<BassLineNote> phrase(int previous, int root, float approach_start = 1.0f,
                                 float approach_end = 1.5f, float root_start = 1.5f) {
  // The approach starts at 50, a semitone from none of the roots passed in here, so a later 39 or
  // 41 can only come from the call.
  return {line_note(0.0f, 0.9f, previous, BassRole::Fifth),
          line_note(approach_start, approach_end, 50, BassRole::Approach),
          line_note(root_start, root_start + 0.5f, root, BassRole::Root)};
}

TEST(WalkingApproach, ApproachTakesTheSemitoneNearerThePreviousNote) {
  struct Case {
    const char* name;
    int previous;
    int root;
    int pitch;
  };
  // Root 40 offers 39 and 41. From 45 they are 6 and 4 away, so 41 wins; from 35 the distances
  // swap and 39 wins.
  const std::vector<Case> cases = {
      {"from above", 45, 40, 41},
      {"from below", 35, 40, 39},
      {"equal distance takes the lower", 40, 40, 39},
      {"only the semitone above is on the neck", 35, 28, 29},
  };
  const BassProfile profile = walking_profile();
  for (const Case& c : cases) {
    auto notes = phrase(c.previous, c.root);
    target_walking_approaches(notes, profile);
    EXPECT_EQ(notes[1].pitch, c.pitch) << c.name;
    // The pitch class must move with the pitch: 50 starts as class 2, and 41 must end as class 5.
    EXPECT_EQ(notes[1].pitch_class, c.pitch % 12) << c.name;
  }
}

TEST(WalkingApproach, FingeringFollowsThePitch) {
  auto notes = phrase(45, 40);
  target_walking_approaches(notes, walking_profile());
  // F2 sits on the D string, fret 3.
  EXPECT_EQ(notes[1].fingering_hint, (BassFingeringHint{3, 3, 3}));
}

TEST(WalkingApproach, ReferenceFallsBackToTheRoot) {
  auto notes = phrase(45, 40);
  // The pitch stays 45, which would still select 41, so the class alone marks the note as
  // unpitched. Measured from root 40 itself, 39 and 41 tie and the lower wins.
  notes[0].pitch_class = kNoBassPitchClass;
  target_walking_approaches(notes, walking_profile());
  EXPECT_EQ(notes[1].pitch, 39);
  // As the first note of the line, too.
  notes = {line_note(1.0f, 1.5f, 50, BassRole::Approach),
           line_note(1.5f, 2.0f, 45, BassRole::Root)};
  target_walking_approaches(notes, walking_profile());
  EXPECT_EQ(notes[0].pitch, 44);
}

TEST(WalkingApproach, RootMustFollowClosely) {
  struct Case {
    const char* name;
    float root_start;
    bool retargeted;
  };
  // A one-second approach may leave 0.51 s before the root.
  const std::vector<Case> cases = {
      {"gap of 0.5 s", 2.5f, true},
      {"gap of 0.6 s", 2.6f, false},
      {"root right after", 2.0f, true},
  };
  for (const Case& c : cases) {
    // The approach ends at 2.0, so the gap is root_start minus 2.0. A skipped approach keeps its
    // 50.
    auto notes = phrase(45, 40, 1.0f, 2.0f, c.root_start);
    target_walking_approaches(notes, walking_profile());
    EXPECT_EQ(notes[1].pitch == 41, c.retargeted) << c.name;
  }
}

TEST(WalkingApproach, OnlyApproachesIntoPitchedRootsOfTheWalkingFeel) {
  const BassProfile walking = walking_profile();
  // Notes come in by value because the call edits its argument; the copy in before is the
  // reference.
  auto unchanged = [&](std::vector<BassLineNote> notes, const BassProfile& profile,
                       const char* name) {
    const auto before = notes;
    target_walking_approaches(notes, profile);
    EXPECT_EQ(notes, before) << name;
  };
  BassProfile other = walking;
  // JazzWalking and WalkingJazz are separate feels, and only the latter retargets here.
  other.feel = BassFeel::JazzWalking;
  unchanged(phrase(45, 40), other, "another feel");
  auto fifth = phrase(45, 40);
  fifth[2].role = BassRole::Fifth;
  unchanged(fifth, walking, "followed by a fifth");
  auto rest = phrase(45, 40);
  rest[2].pitch_class = kNoBassPitchClass;
  unchanged(rest, walking, "followed by an unpitched root");
  auto passing = phrase(45, 40);
  passing[1].role = BassRole::PassingTone;
  unchanged(passing, walking, "a passing tone");
  unchanged({line_note(0.0f, 1.0f, 40, BassRole::Approach)}, walking, "last note");
  unchanged({}, walking, "empty line");
}

}  // namespace
}  // namespace velloran::arranger
