#pragma once

// Authored roles (when the catalog guitar strikes, and what) and the physical
// strokes they become once one picking hand and one fretting hand can play
// them.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "base/result.hpp"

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

// The score record lives with the catalog builder
// (catalog/score/builder.hpp), which includes these records.
struct CatalogGuitarScore;

// Most struck strings one admission may hold.
inline constexpr std::size_t kMaxAdmittedStrings = 65536;

struct CatalogStrokeAdmission {
  std::vector<PhysicalStroke> strokes{};  // time order
  std::vector<OptionalOmission> omissions{};

  friend bool operator==(const CatalogStrokeAdmission&, const CatalogStrokeAdmission&) = default;
};

// The strokes one picking hand and one fretting hand can play from the
// authored roles, one list per harmonic span of the score (voicing contexts,
// spans, rest/control ranges, controls, song length and resolution are
// read). Optional roles that do not fit yield and are recorded; a complete
// chord entry that cannot be played fails the score.
base::Result<CatalogStrokeAdmission, GuitarError> admit_catalog_strokes(
    const CatalogGuitarScore& score, std::span<const std::vector<AuthoredRole>> roles);

// The strings the role strikes on the span, in struck order.
std::vector<StruckString> authored_role_strings(const HarmonicSpan& span, const AuthoredRole& role);

// Durations of the hands in ticks at the planning ceiling.
struct StrokeTiming {
  std::uint64_t step = 0;          // between neighbouring strings of one sweep
  std::uint64_t minimum_gate = 0;  // shortest sound of a struck string
  std::uint64_t lead = 0;          // a string goes quiet this long before it is struck again
  std::uint64_t pick_base = 0;     // the pick's return between strokes
  std::uint64_t pick_travel = 0;   // per string the pick crosses on its return

  friend bool operator==(const StrokeTiming&, const StrokeTiming&) = default;
};

// Whether `candidate` can follow `previous` (none for the first stroke) with
// the strings sounding as in `onsets`: the pick has returned, every string
// holds its gate by the candidate's limit and no string is struck again
// before its gate and lead have passed.
bool stroke_fits(const PhysicalStroke* previous, const OnsetTable& onsets,
                 const PhysicalStroke& candidate, const StrokeTiming& timing);

void record_omission(std::vector<OptionalOmission>& omissions, const HarmonicSpan& span,
                     std::uint64_t tick, std::string_view message);

}  // namespace velloran::arranger
