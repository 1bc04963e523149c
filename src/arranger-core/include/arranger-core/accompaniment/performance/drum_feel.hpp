#pragma once

// The ten drum feels that drive a style's drums: identity, display name,
// default tempo and the numbers the groove generator and the fill planner
// read.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velloran::arranger {

// Stored codes; keep the order.
enum class DrumFeel : std::uint8_t {
  Neutral = 0,
  RockBackbeat = 1,
  FunkGhostPocket = 2,
  JazzRideSwing = 3,
  MetalDoubleKick = 4,
  PopFourOnFloor = 5,
  PostRockBuild = 6,
  PunkDBeat = 7,
  CountryTrain = 8,
  JazzSwing = 9,
};
inline constexpr std::size_t kDrumFeelCount = 10;

struct DrumFeelRecord {
  std::optional<float> default_tempo;  // BPM
  std::string_view id;                 // the stored spelling
  std::string_view display_name;
  std::uint64_t pattern_value = 32;
  float velocity_scale = 0.76f;
  float swing_amount = 0.0f;
  float weight = 0.0f;
  DrumFeel feel = DrumFeel::Neutral;
  std::uint8_t grid_value = 1;

  friend bool operator==(const DrumFeelRecord&, const DrumFeelRecord&) = default;
};

// The record of a feel code; nothing for a code outside the table.
std::optional<DrumFeelRecord> find_drum_feel(std::uint8_t code);

// The record of a feel code; a code outside the table reads as the neutral
// feel, whose numbers are the defaults.
DrumFeelRecord drum_feel_record(std::uint8_t code);

// How much a fill stroke shortens at low intensity, and how far accents
// spread from the other strokes, for a feel code (feel 0 and unknown codes
// share the default values).
float fill_shortening(std::uint8_t code);
float fill_accent_spread(std::uint8_t code);

}  // namespace velloran::arranger
