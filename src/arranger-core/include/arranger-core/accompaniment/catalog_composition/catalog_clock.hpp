#pragma once

// The catalog clock: the song divided into pattern bars on which the
// catalog recipes are laid step by step. A plain song gets a regular grid;
// a chart with meter changes gets an explicit list of bars cut from its
// measures, each carrying the recipe's running step count.

#include <cstdint>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::uint64_t kMaxCatalogBars = 4096;

enum class CatalogBarKind : std::uint32_t {
  Regular = 0,  // a bar of the plain grid
  Chart = 1,    // a bar cut from a chart measure
};

struct CatalogBar {
  CatalogBarKind kind = CatalogBarKind::Regular;
  std::uint64_t phase = 0;  // chart bars: the recipe's step count at the bar's start
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t pulse = 0;         // ticks of one pulse (eight steps)
  std::uint64_t ordinal = 0;       // regular bars count from 0; chart bars carry the written bar number
  std::uint64_t groove_pulse = 0;  // the pulse before any doubling
  bool last = false;               // reaches the end of the song
  bool closing = true;             // closes a complete written bar

  friend bool operator==(const CatalogBar&, const CatalogBar&) = default;
};

// The explicit bars when there are any, else the regular grid.
struct CatalogClock {
  std::vector<CatalogBar> bars;
  std::uint64_t bar_length = 0;
  std::uint64_t pulse = 0;
  std::uint64_t bar_count = 0;

  friend bool operator==(const CatalogClock&, const CatalogClock&) = default;
};

// A recipe step laid on a bar: its tick and its position 0..=31.
struct CatalogStepTick {
  std::uint64_t tick = 0;
  std::uint8_t position = 0;

  friend bool operator==(const CatalogStepTick&, const CatalogStepTick&) = default;
};

// The grid of a song without a meter map; the song must be valid. More than
// 4096 written bars fail as an invalid generation option.
base::Result<CatalogClock, GenerationError> build_catalog_clock(const sequencer::Song& song);

CatalogBar catalog_bar(const CatalogClock& clock, std::uint64_t index);

// The bar holding `tick`: the last explicit bar starting at or before it, or
// on the grid bar tick / bar_length.
CatalogBar catalog_bar_at(const CatalogClock& clock, std::uint64_t tick);

// Where the steps fall in one bar, in the order a composer lays them.
// Regular bars play their pattern half and repeat it per group of four
// pulses; chart bars continue the pattern cycle from their phase.
std::vector<CatalogStepTick> catalog_step_ticks(const CatalogBar& bar, std::uint64_t pattern_bars,
                                                const std::vector<std::uint8_t>& steps);

// The running step of `tick` (eight per pulse), from the bar's phase.
std::uint64_t catalog_step_index(const CatalogBar& bar, std::uint64_t tick);

// True on the pulses that split the bar into halves of two pulses.
bool is_half_bar_pulse(const CatalogBar& bar, std::uint64_t tick);

// The tick moved by the groove feel inside its catalog bar.
std::uint64_t catalog_groove_tick(const CatalogClock& clock, const sequencer::Song& song,
                                  const StyleEngineSettings& engine, std::uint64_t tick);

// The velocity scaled by the section energy (0..=10), within 1..=127.
std::uint8_t scale_velocity_for_section(std::uint8_t velocity, std::uint8_t energy);

}  // namespace velloran::arranger
