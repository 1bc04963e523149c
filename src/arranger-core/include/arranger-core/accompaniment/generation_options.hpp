#pragma once

// The options of one generation, built by the band composition and by the
// player. Default member values are the default generation options.

#include <array>
#include <cstdint>
#include <optional>

#include "arranger-core/accompaniment/alt_time_mode.hpp"
#include "arranger-core/accompaniment/band/guitar_configuration.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/playability/drummer_setup.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

// The seed of the default options ("VELLORAN" in ASCII). Fills, variations
// and embellishments measure a seed's distance from it, so the default seed
// always plays their first variant.
inline constexpr std::uint64_t kDefaultGenerationSeed = 0x56454C4C4F52414EULL;

inline constexpr std::size_t kPlayerSceneCount = 4;
inline constexpr std::size_t kControlEntryCount = 20;

// Keyboard mode that means no keyboard part.
inline constexpr std::uint8_t kKeyboardDisabled = 3;
// Dynamics mode of a part that neither lowers nor raises its intensity.
inline constexpr std::uint8_t kNormalDynamics = 1;

// The dynamics one generation actually uses, fixed by
// `resolve_generation_dynamics`.
struct ResolvedDynamics {
  rhythm::GrooveFeelCode resolved_kind = rhythm::GrooveFeelCode::None;
  float resolved_value = 0.0f;
  std::uint64_t resolved_seed = 0;
  float resolved_intensity = 0.0f;
  float resolved_fill = 0.0f;

  friend bool operator==(const ResolvedDynamics&, const ResolvedDynamics&) = default;
};

// A request to follow the chart's written meter under the style's pulse.
struct ChartMeterSetting {
  std::uint32_t revision = 1;
  sequencer::BeatGrouping pulse = sequencer::BeatGrouping::EvenEighths;
  bool scaled_source = false;

  friend bool operator==(const ChartMeterSetting&, const ChartMeterSetting&) = default;
};

struct GenerationOptions {
  // Mode 1 asks for slow-practice generation; its revision must then be 1.
  // Any nonzero mode counts as a plan made in slow practice.
  std::int32_t slow_practice = 0;
  std::int32_t slow_practice_revision = 0;
  // None (code 3) takes the style's own groove.
  rhythm::GrooveFeelCode groove_kind = rhythm::GrooveFeelCode::None;
  float groove_value = 0.0f;  // swing ratio, 1..=3 for Swing

  std::uint64_t seed = kDefaultGenerationSeed;
  std::uint32_t seed_offset = 0;  // added to the seed on resolution
  float intensity = 0.82f;
  float fill_level = 0.35f;
  float humanize = 0.22f;
  std::optional<ResolvedDynamics> resolved;

  // The player's touch on the bass and drum generation.
  std::optional<std::uint8_t> touch;
  std::uint8_t energy_mode = 1;  // 0 low, 1 normal, 2 high
  std::optional<std::uint8_t> explicit_fill;  // fill level as a byte, /255

  std::optional<ChartMeterSetting> chart_meter;

  // Absent: no guitar part.
  std::optional<GuitarConfiguration> guitar;
  std::optional<std::uint8_t> guitar_touch;
  std::optional<std::uint8_t> guitar_fill;  // fill level as a byte, /255
  std::uint8_t guitar_dynamics = kNormalDynamics;

  // The keyboard's touch, fill override and two further overrides, and the
  // flag that follows them; all are cleared with the keyboard.
  std::optional<std::uint8_t> keyboard_touch;
  std::optional<std::uint8_t> keyboard_fill;  // fill level as a byte, /255
  std::array<std::optional<std::uint8_t>, 2> keyboard_overrides{};
  bool keyboard_override_flag = false;
  std::uint8_t keyboard_dynamics = kNormalDynamics;
  std::uint8_t articulation = 0;      // keyboard articulation 0..=3
  std::uint8_t keyboard_pattern = 0;  // 0 takes the style's pattern
  bool tight_timing = false;

  // Seed offsets of the sampled voices and of the guitar and keyboard parts.
  std::uint32_t bass_variation = 0;
  std::uint32_t drum_variation = 0;
  std::uint32_t guitar_variation = 0;
  std::uint32_t keyboard_variation = 0;

  bool lock_bass = false;
  bool lock_drums = false;
  bool lock_guitar = false;
  bool lock_keyboard = false;
  std::uint8_t keyboard_mode = kKeyboardDisabled;  // 0..=2, 3 = no keyboard
  std::array<std::optional<std::uint8_t>, kPlayerSceneCount> player_scenes{};  // codes 0..=2
  AltTimeMode alt_time = AltTimeMode::Normal;

  // Drum touch: mode 0 leaves velocities alone; nonzero accents turn on the
  // chord-change accents; `skip_touch` turns both off, and the bass touch.
  std::uint8_t drum_touch_mode = 0;
  std::uint8_t chord_change_accents = 0;
  bool skip_touch = false;
  std::uint8_t bass_embellishment = 1;
  std::uint8_t drum_embellishment = 1;
  std::uint8_t bass_touch_mode = 0;  // 0 none, 1 anchor lock, 2 short, 3 connected
  bool humanize_off = false;
  std::array<std::optional<std::uint8_t>, kControlEntryCount> control_entries{};

  // Per-part controls of the composers.
  std::uint8_t drum_mode = 1;  // 0 sparse, 1 normal, 2 and above busier
  std::uint8_t ghost_snare = 0;  // 1 adds ghost snares
  std::uint8_t bass_mode = 1;    // 0..=2

  // Control settings of the played rhythm controls.
  float tempo_ceiling = 320.0f;  // BPM the controls are proved at
  std::uint16_t preparation_ms = 32;  // also the bass solver's phrase release
  std::optional<BassHandPolicy> bass_hand_limits;
  std::optional<DrummerSetup> drummer_setup;

  friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

// True when the options ask for a guitar part.
inline bool has_guitar_settings(const GenerationOptions& options) {
  return options.guitar.has_value();
}

}  // namespace velloran::arranger
