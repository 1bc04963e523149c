/*
 * Tests how string states become sounding notes and how a finished voicing is validated.
 * build_physical_voicing takes open pitches and states and returns notes or an error;
 * check_physical_voicing examines a voicing that already has both. The tables cover common shapes,
 * the limits of MIDI pitch and fret range, and which error is reported when several strings are
 * faulty.
 */
#include "fret-core/octave/physical_voicing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fret {
namespace {

constexpr OpenPitches kGuitar = {40, 45, 50, 55, 59, 64};  // E2 A2 D3 G3 B3 E4
constexpr StringState M = StringState::muted();
constexpr StringState O = StringState::open();
constexpr StringState F(std::uint8_t fret) { return StringState::fretted(fret); }

// Flattens the notes to plain numbers for comparison. Silent strings become -1, which cannot be
// mistaken for a pitch.
std::vector<int> sounding(const PhysicalVoicing& voicing) {
  std::vector<int> out;
  for (const auto& note : voicing.notes) out.push_back(note.sounding ? note.pitch : -1);
  return out;
}

TEST(BuildPhysicalVoicing, ChordShapesBecomeSoundingNotes) {
  struct Case {
    StringStates states;
    std::vector<int> pitches;
  };
  // Fretted pitches are open pitch plus fret, for example 45 + 3 = 48 for the C shape's second
  // entry. A fully muted shape is valid too.
  const std::vector<Case> cases = {
      {{M, F(3), F(2), O, F(1), O}, {-1, 48, 52, 55, 60, 64}},    // C major
      {{F(3), F(2), O, O, O, F(3)}, {43, 47, 50, 55, 59, 67}},    // G major
      {{F(1), F(3), F(3), F(2), F(1), F(1)}, {41, 48, 53, 57, 60, 65}},  // F barre
      {{M, M, M, M, M, M}, {-1, -1, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    auto voicing = build_physical_voicing(kGuitar, c.states);
    ASSERT_TRUE(voicing.has_value());
    EXPECT_EQ(sounding(*voicing), c.pitches);
    EXPECT_EQ(voicing->states, c.states);
    EXPECT_TRUE(check_physical_voicing(*voicing).has_value());
  }
}

TEST(BuildPhysicalVoicing, PitchRangeEndsAtMidi127) {
  OpenPitches high = {40, 45, 50, 55, 59, 103};
  // 103 + 24 = 127 combines the highest fret with the highest pitch.
  auto voicing = build_physical_voicing(high, {M, M, M, M, M, F(24)});
  ASSERT_TRUE(voicing.has_value());
  EXPECT_EQ(voicing->notes[5].pitch, 127);
  EXPECT_TRUE(build_physical_voicing({127, 0, 0, 0, 0, 0}, {O, M, M, M, M, M}).has_value());
}

// Strings are examined from index 0, and the first faulty one supplies the message even if a later
// string is also wrong.
TEST(BuildPhysicalVoicing, FirstFailingStringDecides) {
  struct Case {
    OpenPitches open;
    StringStates states;
    std::string message;
  };
  // An open pitch is checked on muted strings too, as the row with 128 shows. In the row with 120,
  // fret 8 gives 128 and fails before the 130 on the last string is reached.
  const std::vector<Case> cases = {
      {kGuitar, {M, F(0), M, M, M, F(30)}, "Fret zero must be represented as Open"},
      {{40, 45, 50, 55, 200, 64}, {M, F(0), M, M, M, M}, "Fret zero must be represented as Open"},
      {{128, 45, 50, 55, 59, 64}, {M, M, M, M, M, M}, "An open-string pitch exceeds MIDI 127"},
      {{40, 45, 50, 55, 59, 255}, {O, O, O, O, O, M}, "An open-string pitch exceeds MIDI 127"},
      {kGuitar, {M, M, F(25), F(0), M, M}, "A fret exceeds the instrument range"},
      {{40, 45, 50, 55, 59, 104}, {M, M, M, M, M, F(24)}, "A fretted pitch exceeds MIDI 127"},
      {{120, 45, 50, 55, 59, 130}, {F(8), M, M, M, M, M}, "A fretted pitch exceeds MIDI 127"},
      {kGuitar, {O, StringState::free(), F(0), M, M, M},
       "String frets and sounding pitches disagree or exceed their range"},
  };
  for (const auto& c : cases) {
    auto voicing = build_physical_voicing(c.open, c.states);
    ASSERT_FALSE(voicing.has_value()) << c.message;
    EXPECT_EQ(voicing.error().display(), c.message);
  }
}

TEST(CheckPhysicalVoicing, RejectsStatesThatDisagreeWithTheirNotes) {
  const PhysicalVoicing good = build_physical_voicing(kGuitar, {M, F(3), F(2), O, F(1), O}).value();
  struct Case {
    const char* what;
    std::size_t string;
    SoundingNote note;
    StringState state;
  };
  // Each row spoils one string. Where possible the rest of it agrees, so a single rule is tested:
  // fret 25 comes with 45 + 25 = 70, and fret zero with the open pitch 45.
  const std::vector<Case> cases = {
      {"open string not sounding", 3, {false, 55}, O},
      {"muted string sounding", 0, {true, 40}, M},
      {"fretted string not sounding", 1, {false, 48}, F(3)},
      {"fretted at fret zero", 1, {true, 45}, F(0)},
      {"fretted past the highest fret", 1, {true, 70}, F(25)},
      {"open pitch past MIDI 127", 5, {true, 128}, O},
      {"fretted pitch past MIDI 127", 4, {true, 200}, F(1)},
      {"undecided string", 2, {false, 0}, StringState::free()},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's fault from carrying over into the next.
    PhysicalVoicing bad = good;
    bad.notes[c.string] = c.note;
    bad.states[c.string] = c.state;
    auto checked = check_physical_voicing(bad);
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error().display(),
              "String frets and sounding pitches disagree or exceed their range");
  }
  // Pitches are not derived again: a fretted note may sound any valid pitch.
  PhysicalVoicing retuned = good;
  // The tuning would give 48 here. The voicing does not have to match it, so callers cannot use
  // this check to confirm a tuning.
  retuned.notes[1].pitch = 90;
  EXPECT_TRUE(check_physical_voicing(retuned).has_value());
}

}  // namespace
}  // namespace velloran::fret
