#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"

namespace velloran::arranger {

std::vector<FigureCellCode> figure_cell_codes(std::span<const FigureCell> cells) {
  std::vector<FigureCellCode> codes;
  codes.reserve(cells.size());
  for (const FigureCell& cell : cells) {
    const std::uint32_t up = (cell.step >> 1) & 1u;
    const std::uint32_t on_half_bar = cell.step % 8 == 0 ? 1u : 0u;
    const std::uint32_t stroke = cell.kind == 6 ? 4u : 3u;
    codes.push_back(FigureCellCode{
        .marks = up | (on_half_bar << 8) | (on_half_bar << 16) | (stroke << 24),
        .placement = static_cast<std::uint16_t>(cell.step * 256u + cell.kind),
    });
  }
  return codes;
}

}  // namespace velloran::arranger
