#pragma once

// The step realiser: one pattern step over a chord becomes a fingered bass
// note, plus the small pitch pickers the phrase passes share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "fret-core/octave/tuning.hpp"
#include "harmony-core/note/chord.hpp"

namespace velloran::arranger {

inline constexpr std::uint8_t kBassRegisterLow = 28;
inline constexpr std::uint8_t kBassRegisterHigh = 55;

// Motion marks a line note carries for the later motion checks.
namespace bass_motion_mark {
inline constexpr std::uint8_t kRoot = 0;
inline constexpr std::uint8_t kFifth = 1;
inline constexpr std::uint8_t kOctave = 2;
inline constexpr std::uint8_t kGhost = 3;
inline constexpr std::uint8_t kPassing = 4;  // passing tones and approaches
inline constexpr std::uint8_t kPalmMute = 5;
inline constexpr std::uint8_t kPick = 6;
inline constexpr std::uint8_t kSlap = 7;
inline constexpr std::uint8_t kPop = 8;
inline constexpr std::uint8_t kLowBString = 9;
}  // namespace bass_motion_mark

// The cheapest position of `pitch_class` on the profile's fretboard near
// `reference`: distance in semitones, plus 0.12 per fret, plus 0.08 per
// string with string weighting, minus 0.35 for an open string; ties go to
// the lower fret, then the lower string. None when the neck holds no such
// position.
std::optional<fret::FretCandidate> nearest_bass_position(const BassProfile& profile,
                                                         std::uint8_t pitch_class, int reference);

// What the note carries besides the step's own fields.
struct BassStepContext {
  std::optional<std::string> section_id;
  std::uint8_t energy_class = 10;
};

// None when the fretboard has no position for the step's pitch class.
std::optional<BassLineNote> realise_bass_step(const BassPatternStep& step,
                                              const harmony::Chord& chord,
                                              const fret::FretCandidate& root_position,
                                              const BassProfile& profile, std::string_view label,
                                              float start, float end,
                                              const BassStepContext& context);

// The pitch of the class in [low, high] nearest to the reference, the lower
// one on a tie.
std::optional<std::uint8_t> nearest_pitch_in_range(std::uint8_t pitch_class, int reference,
                                                   std::uint8_t low, std::uint8_t high);

// The chord tone at `index` (wrapping) placed in the bass register nearest
// to the reference; none when the symbol does not parse.
std::optional<std::uint8_t> choose_chord_tone(std::string_view symbol, int reference,
                                              std::size_t index);

}  // namespace velloran::arranger
