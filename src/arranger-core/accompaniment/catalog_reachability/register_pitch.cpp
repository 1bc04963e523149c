/*
 * Finds the pitch in the catalog bass range that lies closest to a reference pitch and belongs to
 * a given pitch class, by scanning the whole range upward.
 */
#include <cstdlib>

#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"

namespace velloran::arranger {

std::uint8_t nearest_register_pitch(int reference, std::uint8_t pitch_class) {
  // Values above 11 fold back into one octave, so 14 is searched as 2.
  const int wanted = pitch_class % 12;
  int best = -1;
  int best_distance = 0;
  for (int pitch = kCatalogBassLow; pitch <= kCatalogBassHigh; ++pitch) {
    if (pitch % 12 != wanted) continue;
    const int distance = std::abs(reference - pitch);
    // Ascending scan: a tie keeps the lower pitch.
    if (best < 0 || distance < best_distance) {
      best = pitch;
      best_distance = distance;
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace velloran::arranger
