/*
 * Derives what each of the six strings sounds from the tuning and the string states, and checks
 * voicings that already exist. Building stops at the first string that breaks a rule and returns
 * the matching error, so no partly filled voicing gets out. The check has no tuning to work with,
 * so it compares sounding flags and ranges but does not recompute pitches.
 */
#include "fret-core/octave/physical_voicing.hpp"

namespace velloran::fret {

std::string PhysicalVoicingError::display() const {
  switch (kind) {
    case Kind::OpenPitchOutOfRange:
      return "An open-string pitch exceeds MIDI 127";
    case Kind::FretZeroNotOpen:
      return "Fret zero must be represented as Open";
    case Kind::FretOutOfRange:
      return "A fret exceeds the instrument range";
    case Kind::FrettedPitchOutOfRange:
      return "A fretted pitch exceeds MIDI 127";
    // Leaves the switch for the shared text below, which gives the function a return value on
    // every path.
    case Kind::Inconsistent:
      break;
  }
  return "String frets and sounding pitches disagree or exceed their range";
}

base::Result<PhysicalVoicing, PhysicalVoicingError> build_physical_voicing(
    const OpenPitches& open_pitches, const StringStates& states) {
  using Kind = PhysicalVoicingError::Kind;
  PhysicalVoicing voicing;
  voicing.states = states;
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    const unsigned open = open_pitches[i];
    // Tested before the state is looked at, so an out-of-range tuning fails even on a muted
    // string.
    if (open >= 128) return base::unexpected(PhysicalVoicingError{Kind::OpenPitchOutOfRange});
    const StringState state = states[i];
    switch (state.tag) {
      case StringStateTag::Open:
        voicing.notes[i] = {true, static_cast<std::uint8_t>(open)};
        break;
      case StringStateTag::Fretted: {
        if (state.fret == 0) return base::unexpected(PhysicalVoicingError{Kind::FretZeroNotOpen});
        if (state.fret > kHighestFret) {
          return base::unexpected(PhysicalVoicingError{Kind::FretOutOfRange});
        }
        // Added as unsigned so that the sum can exceed the MIDI range and be caught: 120 + 10 =
        // 130 is refused.
        const unsigned pitch = open + state.fret;
        if (pitch >= 128) {
          return base::unexpected(PhysicalVoicingError{Kind::FrettedPitchOutOfRange});
        }
        voicing.notes[i] = {true, static_cast<std::uint8_t>(pitch)};
        break;
      }
      case StringStateTag::Muted:
        voicing.notes[i] = {false, 0};
        break;
      case StringStateTag::Free:
        // Only a search request may leave a string undecided.
        return base::unexpected(PhysicalVoicingError{Kind::Inconsistent});
    }
  }
  return voicing;
}

// Works string by string and reports the same error kind for every mismatch, without saying which
// string failed.
base::Result<void, PhysicalVoicingError> check_physical_voicing(const PhysicalVoicing& voicing) {
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    const SoundingNote note = voicing.notes[i];
    const StringState state = voicing.states[i];
    bool consistent = false;
    switch (state.tag) {
      case StringStateTag::Muted:
        // The stored pitch of a muted string is ignored.
        consistent = !note.sounding;
        break;
      case StringStateTag::Open:
        consistent = note.sounding && note.pitch < 128;
        break;
      case StringStateTag::Fretted:
        consistent = note.sounding && note.pitch < 128 && state.fret >= 1 &&
                     state.fret <= kHighestFret;
        break;
      case StringStateTag::Free:
        consistent = false;  // a finished voicing has no undecided strings
        break;
    }
    if (!consistent) {
      return base::unexpected(PhysicalVoicingError{PhysicalVoicingError::Kind::Inconsistent});
    }
  }
  return {};
}

}  // namespace velloran::fret
