#pragma once

// Which hit a catalog drum pickup pushes aside: an ordinary hit of the
// pickup's own drum, off the pulse grid, within a quarter pulse.

#include <cstdint>

#include "arranger-core/accompaniment/catalog_composition/catalog_hit_map.hpp"

namespace velloran::arranger {

// The grid the hits are measured against: a bar's start and its pulse.
struct CatalogGrid {
  std::uint64_t origin = 0;
  std::uint64_t step = 0;

  friend bool operator==(const CatalogGrid&, const CatalogGrid&) = default;
};

// True when the hit is on the lane's voice, is not itself a pickup, lies off
// the grid (with a zero step every tick but the origin is off it) and lies
// within a quarter step of the reference tick.
bool catalog_offgrid_near(const CatalogGrid& grid, std::uint64_t reference, std::uint8_t lane_voice,
                          const CatalogHitKey& key, CatalogHitWord word);

}  // namespace velloran::arranger
