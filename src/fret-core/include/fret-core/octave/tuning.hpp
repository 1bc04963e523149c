#pragma once

// Stringed-instrument tunings and the pitches found on their necks.

#include <cstdint>
#include <vector>

namespace velloran::fret {

// Marks an absent note or "no pitch class" where one is optional.
inline constexpr std::uint8_t kNoPitchClass = 12;

// A note by pitch class (C = 0) and MIDI octave (C4 = MIDI 60).
struct NoteName {
  std::uint8_t pitch_class = 0;
  std::int8_t octave = 0;

  friend bool operator==(const NoteName&, const NoteName&) = default;
};

// Open strings, lowest-pitched first (index 0 is the lowest string).
struct StringTuning {
  std::vector<NoteName> strings;

  friend bool operator==(const StringTuning&, const StringTuning&) = default;
};

// Stored as one byte; unknown values read as StandardFourString.
enum class TuningPreset : std::uint8_t {
  StandardFourString = 0,
  FiveString = 1,
  SixString = 2,
  DropDFourString = 3,
};

struct FretPitch {
  float frequency_hz = 0.0f;
  std::uint16_t midi = 0;
  std::int8_t octave = 0;
  std::uint8_t pitch_class = 0;

  friend bool operator==(const FretPitch&, const FretPitch&) = default;
};

struct FretCandidate {
  FretPitch pitch;
  std::uint8_t string_number = 0;  // 1-based, the lowest string is 1
  std::uint8_t fret = 0;           // 0 = open

  friend bool operator==(const FretCandidate&, const FretCandidate&) = default;
};

FretPitch pitch_at_fret(NoteName note, std::uint8_t fret);

// The pitch record of a MIDI note number, as pitch_at_fret builds it.
FretPitch fret_pitch_from_midi(int midi);

// The index must lie inside the tuning.
FretPitch string_pitch_at_fret(const StringTuning& tuning, std::size_t string_index,
                               std::uint8_t fret);

// The lowest open string; E1 when the tuning is empty or starts with an
// absent note.
FretPitch open_string_pitch(const StringTuning& tuning);

StringTuning string_tuning_preset(TuningPreset preset);
StringTuning standard_four_string_tuning();
StringTuning five_string_tuning();
StringTuning six_string_tuning();
StringTuning drop_d_tuning();

// Every position of `pitch_class` from fret 0 to `highest_fret`, string by
// string in tuning order, frets ascending on each string.
std::vector<FretCandidate> distribute_fret_candidates(const StringTuning& tuning,
                                                      std::uint8_t pitch_class,
                                                      std::uint8_t highest_fret);

}  // namespace velloran::fret
