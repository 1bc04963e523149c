#pragma once

// Six-string chord shapes: per-string states and the notes they sound.

#include <array>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace velloran::fret {

inline constexpr std::size_t kGuitarStrings = 6;
inline constexpr std::uint8_t kHighestFret = 24;

enum class StringStateTag : std::uint8_t {
  Muted = 0,
  Open = 1,
  Fretted = 2,
  Free = 3,  // only in search requests: the search picks the state
};

// Fret 0 is never stored as Fretted: the open string is Open.
struct StringState {
  StringStateTag tag = StringStateTag::Muted;
  std::uint8_t fret = 0;

  static constexpr StringState muted() { return {StringStateTag::Muted, 0}; }
  static constexpr StringState open() { return {StringStateTag::Open, 0}; }
  static constexpr StringState fretted(std::uint8_t fret) { return {StringStateTag::Fretted, fret}; }
  static constexpr StringState free() { return {StringStateTag::Free, 0}; }

  constexpr bool is_muted() const { return tag == StringStateTag::Muted; }
  constexpr bool is_open() const { return tag == StringStateTag::Open; }
  constexpr bool is_fretted() const { return tag == StringStateTag::Fretted; }

  friend bool operator==(const StringState&, const StringState&) = default;
};

using StringStates = std::array<StringState, kGuitarStrings>;

// MIDI pitch of each open string, lowest-pitched string first.
using OpenPitches = std::array<std::uint8_t, kGuitarStrings>;

struct SoundingNote {
  bool sounding = false;
  std::uint8_t pitch = 0;  // MIDI, meaningful only when sounding

  friend bool operator==(const SoundingNote&, const SoundingNote&) = default;
};

// Index 0 is the lowest-pitched string, index 5 the highest.
struct PhysicalVoicing {
  std::array<SoundingNote, kGuitarStrings> notes{};
  StringStates states{};

  friend bool operator==(const PhysicalVoicing&, const PhysicalVoicing&) = default;
};

struct PhysicalVoicingError {
  enum class Kind : std::uint8_t {
    OpenPitchOutOfRange,
    FretZeroNotOpen,
    FretOutOfRange,
    FrettedPitchOutOfRange,
    Inconsistent,
  };
  Kind kind = Kind::Inconsistent;

  std::string display() const;

  friend bool operator==(const PhysicalVoicingError&, const PhysicalVoicingError&) = default;
};

// Derives the sounding notes of six string states over the open strings;
// the first failing string decides the error.
base::Result<PhysicalVoicing, PhysicalVoicingError> build_physical_voicing(
    const OpenPitches& open_pitches, const StringStates& states);

// Checks that each string's state and sounding note agree and stay in range.
base::Result<void, PhysicalVoicingError> check_physical_voicing(const PhysicalVoicing& voicing);

}  // namespace velloran::fret
