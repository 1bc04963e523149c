/*
 * Tells whether a hit in the given lane, not a pickup, lies off the step grid yet within a quarter
 * step of a reference tick.
 */
#include "arranger-core/accompaniment/performance/catalog_offgrid.hpp"

namespace velloran::arranger {

bool catalog_offgrid_near(const CatalogGrid& grid, std::uint64_t reference, std::uint8_t lane_voice,
                          const CatalogHitKey& key, CatalogHitWord word) {
  if (key.voice != lane_voice || catalog_hit_voice(word) != lane_voice) return false;
  if (catalog_hit_pickup(word)) return false;
  // Hits before the origin (the bar before) are measured backwards from it.
  std::uint64_t offset = key.tick >= grid.origin ? key.tick - grid.origin : grid.origin - key.tick;
  if (grid.step != 0) offset %= grid.step;
  if (offset == 0) return false;
  const std::uint64_t distance = key.tick >= reference ? key.tick - reference : reference - key.tick;
  // With a step of 120 the reach is 30 ticks; with a step of 0 only a hit exactly on the reference
  // passes.
  return distance <= grid.step / 4;
}

}  // namespace velloran::arranger
