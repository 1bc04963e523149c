#pragma once

// The editable block of the player state: the settings being edited, the
// chart editor's text, the master volume, the beat selection, the take
// being edited and the performance document that undo steps through.

#include <cstdint>
#include <optional>
#include <string>

#include "player-core/document/player_document.hpp"

namespace velloran::player_kit {

using player::ChartPreset;
using player::Document;
using player::Settings;

inline constexpr float kStartVolume = 0.85f;

// Beats of the phrase a new take is limited to: first, end exclusive.
struct BeatSelection {
  std::uint16_t first = 0;
  std::uint16_t end = 0;
  friend bool operator==(const BeatSelection&, const BeatSelection&) = default;
};

struct PlayerEdit {
  Settings pending;
  std::string chart_text;
  float volume = kStartVolume;
  std::optional<BeatSelection> selection;
  std::uint8_t active_take = 0;  // 0 take A, 1 take B
  Document takes;
};

// The preset's default settings in both the pending settings and the
// document's two takes; the chart editor holds the preset's chart.
PlayerEdit new_edit_state(const ChartPreset& preset);

// One take of a document, copied for a file request.
Settings clone_chart_entry(const Document& document, std::uint8_t take);

}  // namespace velloran::player_kit
