#pragma once

// Chord symbols: parsing, canonical spelling and the chord tones that the
// generators ask for.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velloran::harmony {

// Pitch classes are 0..11 with C = 0; this value marks "no pitch class"
// wherever one is optional (the slash bass).
inline constexpr std::uint8_t kNoPitchClass = 12;

// The index order is stored and converted by other components.
enum class ChordQuality : std::uint8_t {
  Major = 0,
  Minor = 1,
  Dominant7 = 2,
  Major7 = 3,
  Minor7 = 4,
  MinorMajor7 = 5,
  HalfDiminished7 = 6,
  Diminished7 = 7,
  Diminished = 8,
  Augmented = 9,
  Sus2 = 10,
  Sus4 = 11,
  Dominant7Sus4 = 12,
  Add9 = 13,
  Major6 = 14,
  Minor6 = 15,
  Dominant9 = 16,
  Major9 = 17,
  Minor9 = 18,
  Dominant11 = 19,
  Dominant13 = 20,
};
inline constexpr std::size_t kChordQualityCount = 21;

struct Chord {
  std::string symbol;                  // canonical: root, suffix, "/" and bass
  std::vector<std::uint8_t> intervals;  // semitones above the root
  std::uint8_t root = 0;
  std::uint8_t bass = kNoPitchClass;
  ChordQuality quality = ChordQuality::Major;

  friend bool operator==(const Chord&, const Chord&) = default;
};

struct ChordFormula {
  std::string_view name;  // the suffix as written (case matters)
  std::span<const std::uint8_t> intervals;
  std::span<const std::uint8_t> voicing_intervals;
  std::uint8_t family;  // 0 triad, 1 seventh, 2 sixth/added/extended, 3 suspended, 4 altered
};

struct NormalizedChord {
  std::string symbol;
  const ChordFormula* formula;  // an entry of chord_formula_table()
  std::uint8_t root;
  std::uint8_t bass;
};

enum class HarmonyErrorKind : std::uint8_t {
  InvalidRoot,
  InvalidChordName,
  UnsupportedChordQuality,
  InvalidDegree,
  InvalidScale,
  InvalidPitch,
  InvalidMelodyTargets,
};

struct HarmonyError {
  HarmonyErrorKind kind;
  std::string payload;  // the offending text, or a fixed reason phrase

  std::string display() const;
  friend bool operator==(const HarmonyError&, const HarmonyError&) = default;
};

struct ChordRootSplit {
  std::string root;
  std::string rest;
};

base::Result<Chord, HarmonyError> parse_chord_symbol(std::string_view text);
base::Result<NormalizedChord, HarmonyError> normalize_chord_symbol(std::string_view text);
base::Result<ChordRootSplit, HarmonyError> split_chord_root(std::string_view text);
base::Result<std::uint8_t, HarmonyError> parse_note_name(std::string_view text);

// Sharp spelling of a pitch class 0..11 ("C", "C#", ... "B").
std::string_view note_name(std::uint8_t pitch_class);

std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality);
std::string_view chord_quality_suffix(ChordQuality quality);  // canonical suffix
std::string_view chord_quality_name(ChordQuality quality);    // "Major", "Dominant7", ...

// The 81 chord formulas, in table order.
std::span<const ChordFormula> chord_formula_table();

std::vector<std::uint8_t> chord_pitch_classes(const Chord& chord);
std::vector<std::uint8_t> transpose_pitch_classes(std::uint8_t root,
                                                  std::span<const std::uint8_t> intervals);
std::vector<std::uint8_t> chord_tones_for_voicing(const Chord& chord);
std::string format_slash_chord(std::uint8_t root, std::string_view name, std::uint8_t bass);

}  // namespace velloran::harmony
