#pragma once

// Authored roles (when the catalog guitar strikes, and what) and the physical
// strokes they become once one picking hand and one fretting hand can play
// them.

#include <array>
#include <cstdint>
#include <vector>

#include "arranger-core/strum/planner/guitar_options.hpp"

namespace velloran::arranger {

// Role types.
inline constexpr std::uint8_t kRoleFullChord = 0;
inline constexpr std::uint8_t kRoleUpperStrings = 1;
inline constexpr std::uint8_t kRoleMiddlePair = 2;
inline constexpr std::uint8_t kRolePositionalString = 3;
inline constexpr std::uint8_t kRoleBassString = 4;

struct AuthoredRole {
  std::uint64_t tick = 0;
  std::uint8_t role_type = kRoleFullChord;
  std::uint8_t position = 0;  // 0..=5, read by the positional single string
  std::uint8_t up_flag = 0;   // strike from high to low
  std::uint8_t anchored = 0;  // the role keeps its tick
  std::uint8_t entry = 0;     // the complete chord entry of its span
  std::uint8_t kind = 0;      // becomes the gesture's optional flag
  std::uint16_t extra = 0;    // carried unchanged

  friend bool operator==(const AuthoredRole&, const AuthoredRole&) = default;
};

// Per string: whether an admitted stroke struck it, and that string's onset
// in the last such stroke.
struct StringOnset {
  std::uint64_t present = 0;
  std::uint64_t last_onset = 0;

  friend bool operator==(const StringOnset&, const StringOnset&) = default;
};
using OnsetTable = std::array<StringOnset, kGuitarStringCount>;

struct StruckString {
  std::uint8_t string_index = 0;
  std::uint8_t fret = 0;  // 0 open

  friend bool operator==(const StruckString&, const StruckString&) = default;
};

struct PhysicalStroke {
  OnsetTable onset_table{};  // as it was before this stroke
  std::vector<StruckString> struck_strings{};  // struck order
  AuthoredRole role{};  // tick after any delay, entry flag set
  std::uint64_t span_index = 0;
  std::uint64_t limit = 0;  // every string must have held its minimum gate by then

  friend bool operator==(const PhysicalStroke&, const PhysicalStroke&) = default;
};

}  // namespace velloran::arranger
