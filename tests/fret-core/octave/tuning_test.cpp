/*
 * Checks how a note name and a fret become a MIDI number, octave, pitch class and frequency, and
 * how tunings build on that step. The expected numbers follow 12 x (octave + 1) + pitch class +
 * fret, so A4 is 12 x 5 + 9 = 69. The pitch tests come first, since the later ones use
 * pitch_at_fret to check strings, presets and fret candidates. Strings are indexed from 0 in a
 * tuning but numbered from 1 in a candidate.
 */
#include "fret-core/octave/tuning.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fret {
namespace {

// One row of inputs and expected results. midi is unsigned, so a note below MIDI 0 shows up
// wrapped: B in octave -2 computes to 12 x -1 + 11 = -1 and is expected as 65535.
struct PitchCase {
  NoteName note;
  std::uint8_t fret;
  std::uint16_t midi;
  std::int8_t octave;
  std::uint8_t pitch_class;
};

TEST(PitchAtFret, CarriesFretsAcrossOctaves) {
  const std::vector<PitchCase> cases = {
      {{9, 4}, 0, 69, 4, 9},         // A4
      {{4, 1}, 0, 28, 1, 4},         // E1, the lowest bass string
      {{11, 0}, 1, 24, 1, 0},        // B0 up one fret is C1
      {{7, 2}, 5, 48, 3, 0},         // G2 fret 5 is C3
      {{4, 1}, 12, 40, 2, 4},        // the octave fret
      {{0, -1}, 0, 0, -1, 0},        // MIDI 0
      {{11, -2}, 0, 65535, -2, 11},  // below MIDI 0 the class stays in 0..11
  };
  for (const auto& c : cases) {
    FretPitch pitch = pitch_at_fret(c.note, c.fret);
    EXPECT_EQ(pitch.midi, c.midi) << int(c.note.pitch_class) << "/" << int(c.note.octave);
    EXPECT_EQ(pitch.octave, c.octave) << c.midi;
    EXPECT_EQ(pitch.pitch_class, c.pitch_class) << c.midi;
    // The sum is done in int, so fret_pitch_from_midi receives a plain -1 in the last row and has
    // to agree with pitch_at_fret on the whole result.
    EXPECT_EQ(fret_pitch_from_midi(12 * (c.note.octave + 1) + c.note.pitch_class + c.fret), pitch);
  }
}

TEST(PitchAtFret, FrequencyIsEqualTemperedFromA440) {
  // Whole octaves from A4 scale 440 by a power of two, which a float holds exactly, so these three
  // compare with equality. The other notes need an irrational factor and get a tolerance.
  EXPECT_EQ(pitch_at_fret({9, 4}, 0).frequency_hz, 440.0f);
  EXPECT_EQ(pitch_at_fret({9, 4}, 12).frequency_hz, 880.0f);
  EXPECT_EQ(pitch_at_fret({9, 3}, 0).frequency_hz, 220.0f);
  EXPECT_NEAR(pitch_at_fret({4, 1}, 0).frequency_hz, 41.2034f, 1e-4f);
  EXPECT_NEAR(pitch_at_fret({0, 4}, 0).frequency_hz, 261.6256f, 1e-3f);
}

TEST(StringPitchAtFret, ReadsTheIndexedString) {
  const StringTuning bass = standard_four_string_tuning();
  // Index 2 is the third string: D2 is 38, and three frets make 41.
  EXPECT_EQ(string_pitch_at_fret(bass, 2, 3).midi, 41);  // D2 fret 3 is F2
  EXPECT_EQ(string_pitch_at_fret(bass, 3, 0), pitch_at_fret({7, 2}, 0));
}

TEST(StringPitchAtFretDeathTest, IndexPastTheEndStops) {
  // The tuning has strings 0 to 3, so 4 is the first index past the end. The statement runs in a
  // child process, whose error output must contain the given text.
  EXPECT_DEATH((void)string_pitch_at_fret(standard_four_string_tuning(), 4, 0),
               "string index lies inside the tuning");
}

TEST(OpenStringPitch, IsTheLowestStringOrLowE) {
  // "Lowest" means first in the list, not lowest in pitch: C2 before E1 gives 36, not 28. An empty
  // tuning gives low E (28), and so does a first string without a pitch class, even though a
  // usable A1 follows it.
  const std::vector<std::pair<StringTuning, std::uint16_t>> cases = {
      {StringTuning{}, 28},
      {StringTuning{{{kNoPitchClass, 3}, {9, 1}}}, 28},
      {five_string_tuning(), 23},
      {drop_d_tuning(), 26},
      {StringTuning{{{0, 2}, {4, 1}}}, 36},
  };
  for (const auto& [tuning, midi] : cases) {
    FretPitch pitch = open_string_pitch(tuning);
    EXPECT_EQ(pitch.midi, midi);
    EXPECT_EQ(pitch.pitch_class, midi % 12);
  }
  EXPECT_NEAR(open_string_pitch(StringTuning{}).frequency_hz, 41.2034f, 1e-4f);
}

// Reads the open strings in stored order, so a comparison also catches strings that are listed in
// the wrong order.
std::vector<std::uint16_t> midi_of(const StringTuning& tuning) {
  std::vector<std::uint16_t> notes;
  for (const NoteName& note : tuning.strings) notes.push_back(pitch_at_fret(note, 0).midi);
  return notes;
}

TEST(StringTuningPreset, BuildsEachPresetLowestFirst) {
  using Midi = std::vector<std::uint16_t>;
  // Codes 7 and 255 are expected to give the same four strings as code 0 instead of failing.
  const std::vector<std::pair<std::uint8_t, Midi>> cases = {
      {0, {28, 33, 38, 43}},
      {1, {23, 28, 33, 38, 43}},
      {2, {23, 28, 33, 38, 43, 48}},
      {3, {26, 33, 38, 43}},
      {7, {28, 33, 38, 43}},
      {255, {28, 33, 38, 43}},
  };
  for (const auto& [code, midi] : cases) {
    EXPECT_EQ(midi_of(string_tuning_preset(static_cast<TuningPreset>(code))), midi) << int(code);
  }
  EXPECT_EQ(string_tuning_preset(TuningPreset::FiveString), five_string_tuning());
  EXPECT_EQ(string_tuning_preset(TuningPreset::SixString), six_string_tuning());
  EXPECT_EQ(string_tuning_preset(TuningPreset::DropDFourString), drop_d_tuning());
}

using Position = std::pair<int, int>;  // string number, fret

// Drops the pitch and widens both numbers to int, which keeps the expected lists short and
// readable in failure output.
std::vector<Position> positions(const std::vector<FretCandidate>& candidates) {
  std::vector<Position> out;
  for (const auto& c : candidates) out.emplace_back(c.string_number, c.fret);
  return out;
}

TEST(DistributeFretCandidates, ListsByStringThenFret) {
  const StringTuning bass = standard_four_string_tuning();
  auto e = distribute_fret_candidates(bass, 4, 12);
  EXPECT_EQ(positions(e), (std::vector<Position>{{1, 0}, {1, 12}, {2, 7}, {3, 2}, {4, 9}}));
  std::vector<std::uint16_t> midi;
  for (const auto& c : e) midi.push_back(c.pitch.midi);
  // The same pitch turns up on three strings: A1 (33) + 7, D2 (38) + 2 and E1 (28) + 12 all make
  // 40. Candidates stay in string order and are not merged or sorted by pitch.
  EXPECT_EQ(midi, (std::vector<std::uint16_t>{28, 40, 40, 40, 52}));

  // The highest fret is included; fret 0 only when the open string matches.
  EXPECT_EQ(positions(distribute_fret_candidates(bass, 0, 3)),
            (std::vector<Position>{{2, 3}}));
  // The nearest C lies at fret 3 of the A string, one past this limit.
  EXPECT_EQ(positions(distribute_fret_candidates(bass, 0, 2)), std::vector<Position>{});
  EXPECT_EQ(positions(distribute_fret_candidates(bass, 9, 0)), (std::vector<Position>{{2, 0}}));
  EXPECT_TRUE(distribute_fret_candidates(bass, kNoPitchClass, 24).empty());
}

TEST(DistributeFretCandidates, CoversTheWholeByteRange) {
  // 255 is the largest value a byte holds, so a byte counter tested with <= would wrap to 0 and
  // never leave the loop. The last match is fret 252 with MIDI 28 + 252 = 280, which needs more
  // than a byte.
  auto candidates = distribute_fret_candidates(StringTuning{{{4, 1}}}, 4, 255);
  ASSERT_EQ(candidates.size(), 22u);  // frets 0, 12, ..., 252
  EXPECT_EQ(candidates.back().fret, 252);
  EXPECT_EQ(candidates.back().pitch.midi, 280);
}

TEST(DistributeFretCandidates, StringNumbersSaturate) {
  StringTuning many;
  // Each open string matches at fret 0, so candidate i belongs to string i + 1. Numbers stop at
  // 255, where a wrapping byte would turn string 300 into 44.
  many.strings.assign(300, NoteName{4, 1});
  auto candidates = distribute_fret_candidates(many, 4, 0);
  ASSERT_EQ(candidates.size(), 300u);
  EXPECT_EQ(candidates[253].string_number, 254);
  EXPECT_EQ(candidates[254].string_number, 255);
  EXPECT_EQ(candidates[299].string_number, 255);
}

}  // namespace
}  // namespace velloran::fret
