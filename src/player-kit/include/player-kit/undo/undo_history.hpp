#pragma once

// Undo and redo over whole performance documents. The shell records the
// live document just before it changes it; a run of merging records less
// than 450 ms apart (a drag) is one step however long it lasts.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "player-core/document/player_document.hpp"

namespace velloran::player_kit {

using player::Document;

inline constexpr std::size_t kUndoDepth = 64;
inline constexpr std::chrono::nanoseconds kUndoMergeWindow = std::chrono::milliseconds(450);

struct UndoHistory {
  using Clock = std::chrono::steady_clock;
  std::deque<Document> undo;  // oldest first
  std::vector<Document> redo;  // most recently undone last
  std::optional<Clock::time_point> merge_since;
};

void record_undo_step(UndoHistory& history, const Document& current, bool merge);
// The same with the clock's reading given, so that merging can be tested
// without sleeping.
void record_undo_step(UndoHistory& history, const Document& current, bool merge, UndoHistory::Clock::time_point now);

// The document to install, or none when that side is empty.
std::optional<Document> undo_or_redo(UndoHistory& history, bool redo, const Document& current);

// What opening a file or a new performance does: both sides and the merge
// time emptied.
void clear_undo_history(UndoHistory& history);

}  // namespace velloran::player_kit
