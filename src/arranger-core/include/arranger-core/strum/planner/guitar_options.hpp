#pragma once

// The options of one guitar source: shared groove feel, seed, the six-string
// setup and neck, dynamics, and the hand limits in milliseconds that every
// physical check converts at the planning ceiling tempo.

#include <array>
#include <cstdint>
#include <cstdlib>

#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

inline constexpr std::uint8_t kGuitarStringCount = 6;

// Groove kinds of the options: 1 swings with `swing_ratio`, 3 takes the
// style's own feel.
inline constexpr std::uint32_t kGuitarGrooveSwing = 1;
inline constexpr std::uint32_t kGuitarGrooveFromStyle = 3;

// Catalog playing modes are 0..=7; 8 (and any value past it) means none.
inline constexpr std::uint8_t kNoPlayingMode = 8;

struct GuitarPlannerOptions {
  std::uint32_t groove_kind = kGuitarGrooveFromStyle;
  float swing_ratio = 0.0f;  // read only for a swing kind
  std::uint64_t seed = 0;
  // The fretting hand's barre flag: nonzero lets the index finger barre.
  // The shape search and the admission's fingering read it the same way.
  std::uint8_t hand_parameter = 1;
  std::array<std::uint8_t, kGuitarStringCount> open_string_pitches = {40, 45, 50, 55, 59, 64};
  std::uint8_t capo = 0;
  std::uint8_t lowest_fret = 0;
  std::uint8_t highest_fret = 12;
  std::uint8_t maximum_fret_span = 4;
  std::uint8_t minimum_sounding_strings = 4;
  float intensity = 0.8f;
  float fill = 0.35f;
  // Hand limits, milliseconds.
  std::uint16_t minimum_gate = 60;
  std::uint16_t sweep_per_string = 8;
  std::uint16_t pick_recovery_base = 60;
  std::uint16_t pick_travel_per_string = 4;
  std::uint16_t hand_shift_per_fret = 20;
  std::uint16_t finger_change = 8;
  std::uint16_t base_preparation = 10;
  std::uint8_t loop_flag = 0;
  std::uint8_t touch_mode = 0;
  std::uint8_t playing_mode = kNoPlayingMode;
  std::array<std::uint8_t, 3> trailing = {0, 0, 0};  // carried and compared, never read

  friend bool operator==(const GuitarPlannerOptions&, const GuitarPlannerOptions&) = default;
};

// A validated copy, or the Options error of the first failing check
// (dynamics, groove, six-string setup, hand limits).
base::Result<GuitarPlannerOptions, GuitarError> validate_guitar_options(
    const GuitarPlannerOptions& options);

// The setup a source's guitar is fixed by: the setup tag, tuning, capo,
// neck, span, string count and the seven hand limits.
bool same_guitar_setup(const GuitarPlannerOptions& a, const GuitarPlannerOptions& b);

// Milliseconds the picking hand needs after a stroke on string `from`
// before it can strike string `to`: its base recovery and its travel
// across the strings between.
inline std::uint64_t pick_recovery_ms(const GuitarPlannerOptions& options, std::uint8_t from,
                                      std::uint8_t to) {
  const auto crossed = static_cast<std::uint64_t>(std::abs(int{from} - int{to}));
  return std::uint64_t{options.pick_recovery_base} + crossed * options.pick_travel_per_string;
}

}  // namespace velloran::arranger
