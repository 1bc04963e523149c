/*
 * Turns string and fret positions into pitches, and lists where a pitch class can be played on a
 * neck. A note is first reduced to a MIDI number, and fret_pitch_from_midi derives the pitch
 * class, octave and equal-tempered frequency from it, so the fretted, open-string and candidate
 * lookups share one formula. The presets supply the tunings as plain data.
 */
#include "fret-core/octave/tuning.hpp"

#include <cmath>

#include "base/result.hpp"

namespace velloran::fret {
namespace {

constexpr NoteName kLowE{4, 1};

}  // namespace

FretPitch fret_pitch_from_midi(int midi) {
  FretPitch pitch;
  pitch.midi = static_cast<std::uint16_t>(midi);
  // Floor division keeps the pitch class in 0..11 below MIDI 0 too.
  int octave = midi >= 0 ? midi / 12 : -((-midi + 11) / 12);
  // MIDI 28 has octave 2 here, which leaves pitch class 4; MIDI -1 has octave -1, which leaves 11.
  pitch.pitch_class = static_cast<std::uint8_t>(midi - octave * 12);
  // Octave numbers start at -1, so MIDI 28 is stored as octave 1. pitch_at_fret adds the 1 back.
  pitch.octave = static_cast<std::int8_t>(octave - 1);
  pitch.frequency_hz = 440.0f * std::pow(2.0f, static_cast<float>(midi - 69) / 12.0f);
  return pitch;
}

FretPitch pitch_at_fret(NoteName note, std::uint8_t fret) {
  return fret_pitch_from_midi(12 * (note.octave + 1) + note.pitch_class + fret);
}

FretPitch string_pitch_at_fret(const StringTuning& tuning, std::size_t string_index,
                               std::uint8_t fret) {
  if (string_index >= tuning.strings.size()) base::panic("string index lies inside the tuning");
  return pitch_at_fret(tuning.strings[string_index], fret);
}

FretPitch open_string_pitch(const StringTuning& tuning) {
  // An empty tuning, or one whose first string has no pitch class, falls back to the low E.
  if (tuning.strings.empty() || tuning.strings.front().pitch_class == kNoPitchClass) {
    return pitch_at_fret(kLowE, 0);
  }
  return pitch_at_fret(tuning.strings.front(), 0);
}

StringTuning standard_four_string_tuning() { return {{{4, 1}, {9, 1}, {2, 2}, {7, 2}}}; }

StringTuning five_string_tuning() { return {{{11, 0}, {4, 1}, {9, 1}, {2, 2}, {7, 2}}}; }

StringTuning six_string_tuning() {
  return {{{11, 0}, {4, 1}, {9, 1}, {2, 2}, {7, 2}, {0, 3}}};
}

StringTuning drop_d_tuning() { return {{{2, 1}, {9, 1}, {2, 2}, {7, 2}}}; }

StringTuning string_tuning_preset(TuningPreset preset) {
  switch (preset) {
    case TuningPreset::FiveString:
      return five_string_tuning();
    case TuningPreset::SixString:
      return six_string_tuning();
    case TuningPreset::DropDFourString:
      return drop_d_tuning();
    case TuningPreset::StandardFourString:
      break;
  }
  return standard_four_string_tuning();
}

std::vector<FretCandidate> distribute_fret_candidates(const StringTuning& tuning,
                                                      std::uint8_t pitch_class,
                                                      std::uint8_t highest_fret) {
  std::vector<FretCandidate> candidates;
  for (std::size_t index = 0; index < tuning.strings.size(); ++index) {
    // String numbers start at 1 and stay at 255 once the index outgrows the byte.
    auto string_number = static_cast<std::uint8_t>(index < 255 ? index + 1 : 255);
    // The counter is an int because a byte would wrap after 255 and never pass a highest_fret of
    // 255.
    for (int fret = 0; fret <= highest_fret; ++fret) {
      FretPitch pitch = pitch_at_fret(tuning.strings[index], static_cast<std::uint8_t>(fret));
      if (pitch.pitch_class != pitch_class) continue;
      candidates.push_back({pitch, string_number, static_cast<std::uint8_t>(fret)});
    }
  }
  return candidates;
}

}  // namespace velloran::fret
