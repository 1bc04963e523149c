#pragma once

// The fixed recipe from which each built-in style composes its bass and
// drums: a step pattern per drum lane, a bass onset pattern and a few
// per-style switches. Patterns sit on a grid of eight steps per pulse.

#include <cstdint>
#include <vector>

namespace velloran::arranger {

// A step value: the low five bits are a position 0..=31 inside a group of
// four pulses, the upper three bits the bar of a two-bar pattern.
inline constexpr std::uint8_t catalog_step_position(std::uint8_t step) { return step & 31; }
inline constexpr std::uint8_t catalog_step_bar(std::uint8_t step) { return step >> 5; }

inline constexpr std::uint64_t kCatalogStepsPerPulse = 8;
inline constexpr std::uint64_t kCatalogStepsPerGroup = 32;

// One single hit added to the lanes.
struct CatalogExtraHit {
  std::uint8_t voice = 0;  // drum voice code
  std::uint8_t step = 0;   // step value
  std::uint8_t articulation = 0;

  friend bool operator==(const CatalogExtraHit&, const CatalogExtraHit&) = default;
};

struct CatalogRecipe {
  std::vector<std::uint8_t> bass_steps;
  std::vector<std::uint8_t> kick_steps;    // voice 0
  std::vector<std::uint8_t> snare_steps;   // voice 1, with `snare_articulation`
  std::vector<std::uint8_t> cymbal_steps;  // on `cymbal_voice`
  std::vector<CatalogExtraHit> extra_hits;
  std::uint64_t bass_gate_percent = 0;  // sounding share of the gap to the next onset
  std::uint64_t pattern_bars = 1;       // 1 or 2
  std::uint8_t cymbal_voice = 2;
  std::uint8_t bass_articulation = 0;   // BassArticulation code
  std::uint8_t snare_articulation = 0;  // 0 plain, 4 side-stick
  // 0 root, 1 root/fifth, 2 octave, 3 walking, 4 broken chord,
  // 5 anticipated root/fifth.
  std::uint8_t bass_line_mode = 0;
  std::uint8_t tom_fills = 0;     // flag: fill strokes move onto toms
  std::uint8_t chord_onsets = 0;  // flag: chord starts become bass onsets

  friend bool operator==(const CatalogRecipe&, const CatalogRecipe&) = default;
};

// The recipe of built-in style `code` (0..=53); any other code gets the
// recipe of code 0.
CatalogRecipe catalog_recipe_for_style(std::uint8_t code);

}  // namespace velloran::arranger
