/*
 * Checks the planner options before planning and compares two sets of them for the same instrument
 * and hand. Validation runs from levels to groove, neck setup and hand limits, returns the first
 * refusal it meets, and otherwise hands back the options unchanged.
 */
#include "arranger-core/strum/planner/guitar_options.hpp"

#include <cmath>

namespace velloran::arranger {
namespace {

bool unit_level(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

bool within(std::uint16_t value, std::uint16_t lower, std::uint16_t upper) {
  return value >= lower && value <= upper;
}

bool setup_valid(const GuitarPlannerOptions& o) {
  // The capo is bounded first, so 24 - capo in the next test is at least 12. With the capo at 2,
  // highest_fret may go up to 22.
  if (o.capo > 12) return false;
  if (o.lowest_fret > o.highest_fret || o.highest_fret > 24 - o.capo) return false;
  if (o.maximum_fret_span < 1 || o.maximum_fret_span > 5) return false;
  if (o.minimum_sounding_strings < 2 || o.minimum_sounding_strings > 6) return false;
  for (std::uint8_t pitch : o.open_string_pitches) {
    if (pitch < 24 || pitch > 96) return false;
    if (unsigned{pitch} + o.capo + o.highest_fret > 127) return false;
  }
  return true;
}

bool hand_limits_valid(const GuitarPlannerOptions& o) {
  return within(o.minimum_gate, 20, 500) && within(o.sweep_per_string, 2, 30) &&
         within(o.pick_recovery_base, 25, 500) && within(o.pick_travel_per_string, 1, 30) &&
         within(o.hand_shift_per_fret, 5, 80) && within(o.finger_change, 2, 30) &&
         within(o.base_preparation, 2, 50);
}

}  // namespace

base::Result<GuitarPlannerOptions, GuitarError> validate_guitar_options(
    const GuitarPlannerOptions& options) {
  if (!unit_level(options.intensity) || !unit_level(options.fill)) {
    return base::unexpected(GuitarError::options("intensity/fill must be finite in0..=1"));
  }
  // The ratio is tested for the swing groove alone; with another groove kind an out-of-range ratio
  // passes, NaN included.
  if (options.groove_kind == kGuitarGrooveSwing &&
      !(std::isfinite(options.swing_ratio) && options.swing_ratio >= 1.0f &&
        options.swing_ratio <= 3.0f)) {
    return base::unexpected(GuitarError::options("invalid shared groove feel"));
  }
  if (!setup_valid(options)) {
    return base::unexpected(GuitarError::options("invalid six-string pitch/capo/neck/span bounds"));
  }
  if (!hand_limits_valid(options)) {
    return base::unexpected(
        GuitarError::options("invalid declared hand recovery/preparation bounds"));
  }
  return options;
}

// Seed, intensity, fill, groove, loop flag and playing mode are left out, so options that differ
// just in those count as the same setup. A new neck or hand field has to be added here, or two
// different setups would compare equal.
bool same_guitar_setup(const GuitarPlannerOptions& a, const GuitarPlannerOptions& b) {
  return a.hand_parameter == b.hand_parameter && a.open_string_pitches == b.open_string_pitches &&
         a.capo == b.capo && a.lowest_fret == b.lowest_fret && a.highest_fret == b.highest_fret &&
         a.maximum_fret_span == b.maximum_fret_span &&
         a.minimum_sounding_strings == b.minimum_sounding_strings &&
         a.minimum_gate == b.minimum_gate && a.sweep_per_string == b.sweep_per_string &&
         a.pick_recovery_base == b.pick_recovery_base &&
         a.pick_travel_per_string == b.pick_travel_per_string &&
         a.hand_shift_per_fret == b.hand_shift_per_fret && a.finger_change == b.finger_change &&
         a.base_preparation == b.base_preparation;
}

}  // namespace velloran::arranger
