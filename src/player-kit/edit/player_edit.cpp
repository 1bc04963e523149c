/*
 * Builds the starting edit state from a chart preset and copies a take's settings out of a
 * document.
 */
#include "player-kit/edit/player_edit.hpp"

namespace velloran::player_kit {

PlayerEdit new_edit_state(const ChartPreset& preset) {
  PlayerEdit edit;
  edit.pending = player::default_settings(preset);
  // Copied from pending, which must therefore be filled first.
  edit.chart_text = edit.pending.chart;
  edit.volume = kStartVolume;
  edit.selection.reset();
  edit.active_take = 0;
  edit.takes = player::new_performance_document(preset);
  return edit;
}

// Any nonzero take selects entry 1, so a value such as 7 cannot index further.
Settings clone_chart_entry(const Document& document, std::uint8_t take) { return document.takes[take == 0 ? 0 : 1]; }

}  // namespace velloran::player_kit
