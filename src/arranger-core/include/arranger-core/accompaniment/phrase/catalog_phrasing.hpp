#pragma once

// Catalog phrasing: in fifteen catalog styles an off-pulse kick or bass
// step may move two steps, or be left out, by a seeded draw per group of
// four bars. Every other style, and every step on a pulse, is accepted as
// written.

#include <cstdint>
#include <optional>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

bool is_phrased_catalog_style(BuiltinStyle style);

// The tick to play the step at, or none when the step is left out. The bar
// must hold the tick.
std::optional<std::uint64_t> catalog_phrase_tick(BuiltinStyle style, std::uint64_t seed,
                                                 const CatalogBar& bar, std::uint64_t tick);

// The same for a bass onset, kept inside the chord that holds it: a chord's
// first tick is never moved, and a move out of the chord plays as written.
std::optional<std::uint64_t> catalog_phrase_onset(const sequencer::Song& song, BuiltinStyle style,
                                                  std::uint64_t seed, const CatalogBar& bar,
                                                  std::uint64_t tick);

}  // namespace velloran::arranger
