#pragma once

// Two-hand keyboard voicings of a chord symbol: a short left hand on the bass
// (or root) and a right hand that stacks the chord's tones in one of up to
// four rotations, ranked by a fixed cost.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fret-core/octave/tuning.hpp"
#include "harmony-core/note/chord.hpp"

namespace velloran::voicing {

struct VoicingOptions {
  std::size_t max_results = 12;    // clamped to 1..=64
  std::size_t notes_per_hand = 4;  // 0 counts as 1
  std::int16_t keyboard_low = 21;
  std::int16_t keyboard_high = 108;
  std::int16_t lower_low = 28;
  std::int16_t lower_high = 60;
  std::int16_t upper_low = 48;
  std::int16_t upper_high = 84;
  bool lower_fifth = false;   // add the chord's fifth to the left hand
  bool lower_octave = false;  // add the left-hand note's upper octave
  bool close_upper = true;    // pull wide right-hand notes down by octaves

  friend bool operator==(const VoicingOptions&, const VoicingOptions&) = default;
};

// What the keyboard comping asks for: an 88-key piano, left hand E1..C4,
// right hand C3..C6, four notes per hand, close right hand.
inline VoicingOptions keyboard_comping_voicing_options() { return VoicingOptions{}; }

struct HandNotes {
  std::vector<fret::FretPitch> notes;  // ascending by midi
  std::int16_t span = 0;               // highest minus lowest midi

  friend bool operator==(const HandNotes&, const HandNotes&) = default;
};

struct KeyboardVoicing {
  std::string symbol;                  // the chord's canonical text
  HandNotes lower;
  HandNotes upper;
  std::vector<std::uint8_t> covered;   // pitch classes sounded, ascending
  std::vector<std::uint8_t> missing;   // voicing tones not sounded, in tone order
  std::size_t inversion = 0;           // rotation of the right hand, 0..3
  float cost = 0.0f;                   // lower is better

  friend bool operator==(const KeyboardVoicing&, const KeyboardVoicing&) = default;
};

enum class VoicingErrorKind : std::uint8_t { Harmony, InvalidRange, NoVoicing };

struct VoicingError {
  VoicingErrorKind kind = VoicingErrorKind::NoVoicing;
  std::optional<harmony::HarmonyError> harmony;  // set for Harmony

  static VoicingError from_harmony(harmony::HarmonyError error) {
    return {VoicingErrorKind::Harmony, std::move(error)};
  }
  static VoicingError invalid_range() { return {VoicingErrorKind::InvalidRange, std::nullopt}; }
  static VoicingError no_voicing() { return {VoicingErrorKind::NoVoicing, std::nullopt}; }

  std::string display() const;
  friend bool operator==(const VoicingError&, const VoicingError&) = default;
};

// Proposals best first: at least one, at most the clamped max_results.
base::Result<std::vector<KeyboardVoicing>, VoicingError> search_keyboard_voicing(
    std::string_view chord_symbol, const VoicingOptions& options);

}  // namespace velloran::voicing
