#pragma once

// Small operations the section arrangement shares with its neighbouring
// planners.

#include <cstdint>
#include <span>
#include <vector>

namespace velloran::arranger {

// A picked strum figure cell: the sixteenth step in the bar and the string
// kind it plucks (6 marks the bass-string pick).
struct FigureCell {
  std::uint8_t step = 0;
  std::uint8_t kind = 0;

  friend bool operator==(const FigureCell&, const FigureCell&) = default;
};

// A cell's packed code: `marks` holds, from the low byte up, the up flag
// (bit 1 of the step), the accent and strong marks (both set on a step that
// is a multiple of 8) and the stroke code (4 for kind 6, else 3);
// `placement` is step x 256 + kind.
struct FigureCellCode {
  std::uint32_t marks = 0;
  std::uint16_t placement = 0;

  friend bool operator==(const FigureCellCode&, const FigureCellCode&) = default;
};

std::vector<FigureCellCode> figure_cell_codes(std::span<const FigureCell> cells);

}  // namespace velloran::arranger
