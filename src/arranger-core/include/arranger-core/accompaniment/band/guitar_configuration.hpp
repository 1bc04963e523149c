#pragma once

// The guitar settings inside the generation options: the planner options of
// the source's guitar and the planning revision they were requested under.
// The options carry none when the guitar is switched off.

#include <cstdint>

#include "arranger-core/strum/planner/guitar_options.hpp"

namespace velloran::arranger {

// Planning revisions: 1 the legacy ordinary planner, 2 the catalog capture.
inline constexpr std::uint32_t kLegacyGuitarRevision = 1;
inline constexpr std::uint32_t kCatalogGuitarRevision = 2;

struct GuitarConfiguration {
  GuitarPlannerOptions planner_options{};
  std::uint32_t revision = kCatalogGuitarRevision;
  // Revision 1 requires 0.
  std::uint8_t renderer = 0;

  friend bool operator==(const GuitarConfiguration&, const GuitarConfiguration&) = default;
};

}  // namespace velloran::arranger
