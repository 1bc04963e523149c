#pragma once

// How the fretting hand holds a six-string shape: an optional index-finger
// barre and one finger per other fretted note.

#include <cstdint>
#include <optional>
#include <vector>

#include "fret-core/octave/physical_voicing.hpp"

namespace velloran::fret {

// String numbers follow the guitar convention: the string at index i is
// number 6 - i, so string 6 is the lowest-pitched one.
struct FingerPlacement {
  std::uint8_t string_number = 0;  // 1..6
  std::uint8_t fret = 0;           // 1..24
  std::uint8_t finger = 0;         // 1..4; 1 is the index finger, the barre finger

  friend bool operator==(const FingerPlacement&, const FingerPlacement&) = default;
};

struct Barre {
  std::uint8_t fret = 0;
  std::uint8_t from_string = 0;  // the higher string number, the low-pitched end
  std::uint8_t to_string = 0;

  friend bool operator==(const Barre&, const Barre&) = default;
};

struct Fingering {
  std::vector<FingerPlacement> placements;  // string 6 first
  std::uint8_t fingers_used = 0;
  std::optional<Barre> barre;

  friend bool operator==(const Fingering&, const Fingering&) = default;
};

// Nothing when the shape needs more than four fingers.
std::optional<Fingering> assign_fingers(const StringStates& states, bool barre_allowed);

}  // namespace velloran::fret
