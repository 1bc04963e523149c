#pragma once

// Authored one-bar patterns that replace a style's seeded figure choice in
// the two highest catalog playing modes.

#include <cstdint>
#include <optional>

#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"

namespace velloran::arranger {

// The pattern of bar `bar` (an authored pattern or the style's default
// figure), or nothing when the figure choice decides.
std::optional<StrumFigure> authored_pattern_override(const VoicingContext& context,
                                                     std::uint64_t bar);

}  // namespace velloran::arranger
