#include "player-kit/undo/undo_history.hpp"

namespace velloran::player_kit {

void record_undo_step(UndoHistory& history, const Document& current, bool merge) {
  record_undo_step(history, current, merge, UndoHistory::Clock::now());
}

void record_undo_step(UndoHistory& history, const Document& current, bool merge,
                      UndoHistory::Clock::time_point now) {
  if (merge) {
    const bool open = history.merge_since && now >= *history.merge_since && now - *history.merge_since < kUndoMergeWindow;
    history.merge_since = now;
    if (open) {
      history.redo.clear();
      return;
    }
  } else {
    history.merge_since.reset();
  }
  // Document equality compares floats as numbers: a NaN level never
  // matches, so such a state is stored again.
  if (!history.undo.empty() && history.undo.back() == current) {
    history.redo.clear();
    return;
  }
  history.undo.push_back(current);
  if (history.undo.size() > kUndoDepth) history.undo.pop_front();
  history.redo.clear();
}

std::optional<Document> undo_or_redo(UndoHistory& history, bool redo, const Document& current) {
  history.merge_since.reset();
  if (!redo) {
    if (history.undo.empty()) return std::nullopt;
    Document previous = std::move(history.undo.back());
    history.undo.pop_back();
    history.redo.push_back(current);
    return previous;
  }
  if (history.redo.empty()) return std::nullopt;
  Document next = std::move(history.redo.back());
  history.redo.pop_back();
  // The two sides together never hold more than the depth, so no trim.
  history.undo.push_back(current);
  return next;
}

void clear_undo_history(UndoHistory& history) {
  history.undo.clear();
  history.redo.clear();
  history.merge_since.reset();
}

}  // namespace velloran::player_kit
