#pragma once

// The picking overlay of the strum figures: the per-style string orders that
// turn a strummed figure into single-string picks, and the picked arpeggios.

#include <cstdint>
#include <span>

#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"

namespace velloran::arranger {

// The genre's string order, or the pattern code's for a genre of its own.
std::span<const std::uint8_t> picking_string_order(const VoicingContext& context);

// Every cell becomes a pick (stroke code 3) whose string code comes from the
// order in turn, wrapping around; marks and positions stay.
StrumFigure apply_picking_overlay(StrumFigure figure, std::span<const std::uint8_t> order);

// The picked arpeggio of a pattern code.
StrumFigure picked_arpeggio(std::uint8_t pattern_code);

}  // namespace velloran::arranger
