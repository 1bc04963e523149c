#pragma once

// Everything the player window shows and edits: the engine's session, the
// edit state with the performance document, the undo history, a running
// performance-file job, the plug-in insert waiting to be loaded, the shared
// output controls and the status line. `update_player` folds in, once per
// frame and without waiting, what the session worker and the file thread
// finished since the last frame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "player-core/app/repaint_hook.hpp"
#include "player-core/document/insert_state.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/session/session.hpp"
#include "player-core/stream/output_shared.hpp"
#include "player-kit/edit/player_edit.hpp"
#include "player-kit/file/file_worker.hpp"
#include "player-kit/native/descriptors.hpp"
#include "player-kit/undo/undo_history.hpp"

namespace velloran::player_kit {

// What the plug-in slot last reported; nothing reports one until a plug-in
// host exists.
struct PluginStatus {
  bool searching = false;
  std::optional<std::string_view> key;  // "vstMissing", "vstIncompatible", "vstError", "vstWindow", "device"
};

// An insert to apply on the next frame: a plug-in to load, or none to say
// the performance has no plug-in.
using InsertEntry = std::optional<player::InsertState>;

struct PendingDocument {
  player::Document document;
  std::optional<InsertEntry> insert;
};

struct PlayerState {
  std::optional<FileJob> file_job;
  std::unique_ptr<player::Session> session;
  PlayerEdit edit;  // the edit state and the performance document
  UndoHistory undo;
  std::optional<PendingDocument> pending_document;
  std::optional<InsertEntry> pending_insert;
  std::optional<PluginStatus> plugin_status;
  AppDescriptor descriptor;
  std::shared_ptr<std::atomic<std::uint8_t>> follow_host;
  std::shared_ptr<player::OutputShared> output;
  player::RepaintHook repaint;
  std::optional<std::string_view> status_key;
  bool hosted = false;
  bool guide_open = false;
  bool undo_merge = false;
  bool dark_theme = true;
  bool play_pending = false;
  bool device_failed = false;
};

// Opens the session over the default chart preset; the error is the
// session's message.
base::Result<std::unique_ptr<PlayerState>, std::string> new_player_state(const AppDescriptor& descriptor, bool hosted,
                                                                         player::RepaintHook hook);

void update_player(PlayerState& state);

void install_document(PlayerState& state, player::Document document, std::optional<InsertEntry> insert);
base::Result<void, std::string> install_document_checked(PlayerState& state, player::Document document,
                                                         std::optional<InsertEntry> insert);

}  // namespace velloran::player_kit
