/*
 * Pins down the small records shared by bass generation: the names behind stored codes, the error
 * texts, the conversion of chord errors into bass errors, and the order of line notes. Names and
 * texts are compared letter for letter, so renaming or reordering an enumerator fails here. The
 * sorting tests use the pitch as a label to follow each note to its new place.
 */
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

TEST(BassRecords, NamesFollowTheStoredCodes) {
  const std::vector<std::string> roles = {"Root",        "Fifth",    "Octave",    "Third",
                                          "PassingTone", "Approach", "GhostNote", "Sustain"};
  // The position in the list is the stored code, which is cast straight to the enumerator. A new
  // role put anywhere but at the end would shift the codes after it.
  for (std::size_t code = 0; code < roles.size(); ++code) {
    EXPECT_EQ(bass_role_name(static_cast<BassRole>(code)), roles[code]) << code;
  }
  const std::vector<std::string> articulations = {"Finger", "Pick",  "PalmMute", "Slap",
                                                  "Pop",    "Ghost", "Legato",   "Sustain"};
  for (std::size_t code = 0; code < articulations.size(); ++code) {
    EXPECT_EQ(bass_articulation_name(static_cast<BassArticulation>(code)), articulations[code])
        << code;
  }
  EXPECT_EQ(debug_optional_role(std::nullopt), "None");
  EXPECT_EQ(debug_optional_role(BassRole::GhostNote), "Some(GhostNote)");
}

TEST(BassRecords, ErrorTexts) {
  struct Case {
    BassError error;
    std::string_view text;
  };
  // The timing, position and empty-line errors carry no detail and come from factory functions.
  // The other four append the offending text after a colon.
  const Case cases[] = {
      {BassError::invalid_timing(), "invalid bass timing"},
      {{BassErrorKind::InvalidRoot, "H"}, "invalid root: H"},
      {{BassErrorKind::InvalidChordName, "Cxyz"}, "invalid chord name: Cxyz"},
      {{BassErrorKind::UnsupportedChordQuality, "C7b9#11"}, "unsupported chord quality: C7b9#11"},
      {{BassErrorKind::InvalidDegree, "9"}, "invalid degree: 9"},
      {BassError::no_bass_position(), "no bass position found"},
      {BassError::no_bass_line_events(), "no bass line events generated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    // The free function and the member must give the same text.
    EXPECT_EQ(fmt_bass_error(c.error), c.text);
  }
}

TEST(BassRecords, ChordErrorsConvertVariantForVariant) {
  using harmony::HarmonyError;
  using harmony::HarmonyErrorKind;
  struct Case {
    HarmonyError from;
    BassError to;
  };
  const std::vector<Case> cases = {
      {{HarmonyErrorKind::InvalidRoot, "X"}, {BassErrorKind::InvalidRoot, "X"}},
      {{HarmonyErrorKind::InvalidChordName, "Cq"}, {BassErrorKind::InvalidChordName, "Cq"}},
      {{HarmonyErrorKind::UnsupportedChordQuality, "Cz"},
       {BassErrorKind::UnsupportedChordQuality, "Cz"}},
      {{HarmonyErrorKind::InvalidDegree, "14"}, {BassErrorKind::InvalidDegree, "14"}},
      // The others have no bass variant: their whole text travels.
      {{HarmonyErrorKind::InvalidScale, "lydian"},
       {BassErrorKind::InvalidDegree, "invalid scale: lydian"}},
      {{HarmonyErrorKind::InvalidPitch, "200"},
       {BassErrorKind::InvalidDegree, "invalid pitch: 200"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bass_error_from_harmony(c.from), c.to) << c.from.display();
  }
  // The carried text keeps its own prefix, so a converted scale error shows two prefixes in a row.
  EXPECT_EQ(bass_error_from_harmony({HarmonyErrorKind::InvalidScale, "x"}).display(),
            "invalid degree: invalid scale: x");
}

BassLineNote note(float start, float end, std::int16_t pitch) {
  BassLineNote n;
  n.start = start;
  n.end = end;
  n.pitch = pitch;
  return n;
}

// Reduces the sorted notes to their pitches, which are unique within each test and so show where
// each note went.
std::vector<std::int16_t> pitches(const std::vector<BassLineNote>& notes) {
  std::vector<std::int16_t> out;
  for (const auto& n : notes) out.push_back(n.pitch);
  return out;
}

TEST(BassRecords, LineNotesSortByStartThenEndAndStayStable) {
  std::vector<BassLineNote> notes = {note(1.0f, 2.0f, 1), note(0.5f, 1.5f, 2),
                                     note(1.0f, 1.5f, 3), note(1.0f, 2.0f, 4),
                                     note(0.0f, 0.5f, 5)};
  sort_bass_line_notes(notes);
  // Note 5 starts at 0.0 and note 2 at 0.5. The other three start at 1.0: note 3 ends first, at
  // 1.5, and notes 1 and 4 tie at 2.0 and keep their input order.
  EXPECT_EQ(pitches(notes), (std::vector<std::int16_t>{5, 2, 3, 1, 4}));
}

TEST(BassRecords, UnorderedTimesCountAsEqual) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN start equals everything by start, so only the ends order these.
  std::vector<BassLineNote> notes = {note(nan, 3.0f, 1), note(0.0f, 1.0f, 2)};
  sort_bass_line_notes(notes);
  // The starts cannot be ordered, so the ends decide: 1.0 comes before 3.0 and the notes swap.
  EXPECT_EQ(pitches(notes), (std::vector<std::int16_t>{2, 1}));

  // With the end NaN as well, neither key can order the pair, so the notes stay as they were
  // given.
  std::vector<BassLineNote> both = {note(nan, nan, 1), note(0.0f, 1.0f, 2)};
  sort_bass_line_notes(both);
  EXPECT_EQ(pitches(both), (std::vector<std::int16_t>{1, 2}));
}

}  // namespace
}  // namespace velloran::arranger
