#pragma once

// Seeded pickup positions of the catalog recipes, and the small-meter cell:
// a meter whose bar is shorter than a quarter note lays its bass on a cell
// of several bars that holds a whole group of four beats.

#include <cstdint>
#include <optional>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::uint32_t kTagCatalogCall = rhythm::four_letter_tag("CALL");
inline constexpr std::uint32_t kTagCatalogAnswer = rhythm::four_letter_tag("ANSW");

// Two step positions of a bar (eight steps per pulse): the call, then the
// answer.
struct CatalogStepPair {
  std::uint8_t first = 0;
  std::uint8_t second = 0;

  friend bool operator==(const CatalogStepPair&, const CatalogStepPair&) = default;
};

// Drum pickup steps for a group of four bars: the call in 3..=15, the
// answer in 19..=31, both one step later per unit of `base`.
CatalogStepPair seeded_step_pair(std::uint64_t seed, std::uint64_t group, std::uint64_t base);

// Bass pickup cells for a group of four bars; `base` rotates the choice and
// `variant` (the bass mode) decides whether call and answer swap.
CatalogStepPair seeded_cell_pair(std::uint8_t recipe_code, std::uint64_t seed, std::uint64_t group,
                                 std::uint64_t base, std::uint8_t variant);

// The written bar when it is at least a quarter note; otherwise the bar
// doubled until it reaches a quarter, then widened to a whole number of bars
// holding four such units. None when that overflows or the song has no bar.
std::optional<std::uint64_t> small_meter_cell(const sequencer::Song& song);

// The catalog clock with small meters laid on their cell. A cell that
// overflows is a song-model error; the song must be valid.
base::Result<CatalogClock, GenerationError> build_small_meter_clock(const sequencer::Song& song);

// Every position starts a cell in a meter of at least a quarter note; in a
// smaller one only the multiples of the cell do.
bool is_small_meter_cell_start(const sequencer::Song& song, std::uint64_t tick);

// Samba under a swung or triplet groove plays a bass position in the last
// quarter of a cell a quarter cell earlier, never before the chord start;
// every other position, style and groove is kept.
std::uint64_t small_meter_bass_position(const sequencer::Song& song, const CatalogClock& clock,
                                        std::uint8_t recipe_code, rhythm::GrooveFeel groove,
                                        std::uint64_t tick);

}  // namespace velloran::arranger
