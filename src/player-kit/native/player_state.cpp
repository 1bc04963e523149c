/*
 * Creates the player's state, advances it by polling, and puts new documents into it. A
 * replacement document goes through install_document_checked, which hands its active take to the
 * session. If the session is still working on it, the document waits in pending_document until
 * update_player sees a matching prepared event. Finished file loads take the same checked path.
 * The edit, the session and the shared output must agree, so update_player has to run repeatedly
 * for edits, loads and delayed playback to complete.
 */
#include "player-kit/native/player_state.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::player_kit {
namespace {

// Index into document.takes: 1 when the alternate take is chosen, otherwise 0.
std::uint8_t active_take(const player::Document& document) { return document.alternate ? 1 : 0; }

}  // namespace

base::Result<std::unique_ptr<PlayerState>, std::string> new_player_state(const AppDescriptor& descriptor, bool hosted,
                                                                         player::RepaintHook hook) {
  const player::ChartPreset preset = player::builtin_chart_preset();
  auto session = player::open_session(preset, hook);
  // The session is opened before the state is allocated, so a failure returns just the message.
  // The hook is moved into the state only after the session has been given it.
  if (!session) return base::unexpected(session.error().message);
  auto state = std::make_unique<PlayerState>();
  state->session = std::move(*session);
  state->edit = new_edit_state(preset);
  state->descriptor = descriptor;
  state->follow_host = std::make_shared<std::atomic<std::uint8_t>>(hosted ? 1 : 0);
  state->output = player::new_output_shared();
  state->repaint = std::move(hook);
  state->hosted = hosted;
  return state;
}

void update_player(PlayerState& state) {
  PlayerEdit& edit = state.edit;
  // When hosted, the output's gain target overrides both the edit's volume and the document's
  // level. This runs before the events, so an undo step recorded below carries the current level.
  if (state.hosted) {
    const float gain = state.output->gain_target.load();
    edit.volume = gain;
    edit.takes.level = gain;
  }
  for (const player::SessionEvent& event : player::poll_session(*state.session)) {
    const player::Settings& current = state.session->settings;
    // The waiting document is taken out at the first event whatever its outcome, so it gets a
    // single chance: a failed or unrelated result drops it.
    std::optional<PendingDocument> pending = std::exchange(state.pending_document, std::nullopt);
    const bool prepared = event.outcome == player::SessionEvent::Outcome::Prepared;
    // The prepared settings may belong to another edit, so they must equal the waiting document's
    // active take. After the install that take already equals current, and the code below adds no
    // undo step for it.
    if (pending && prepared && current == pending->document.takes[active_take(pending->document)]) {
      install_document(state, std::move(pending->document), std::move(pending->insert));
    }
    if (prepared) {
      player::Document& document = edit.takes;
      const std::uint8_t take = edit.active_take == 0 ? 0 : 1;
      // Recorded before the take is overwritten, so that undo brings back the earlier settings.
      // Unchanged settings leave the history alone.
      if (document.takes[take] != current) record_undo_step(state.undo, document, state.undo_merge);
      edit.pending = current;
      document.takes[take] = current;
      document.alternate = take == 1;
      // A play request waits here until the session has prepared its settings; the other outcomes
      // cancel it.
      if (state.play_pending) {
        state.output->playing.store(true);
        state.play_pending = false;
      }
    } else {
      // Nothing new was prepared, so the edit returns to the document's own take and the session's
      // current settings. The document itself stays as it was.
      edit.active_take = active_take(edit.takes);
      edit.pending = current;
      state.status_key = event.outcome == player::SessionEvent::Outcome::Identical ? "identical" : "invalid";
      state.play_pending = false;
    }
  }
  if (!state.file_job) return;
  FilePollResult polled = poll_file_job(state.file_job);
  if (polled.state != FilePoll::Finished) return;
  state.file_job.reset();
  switch (polled.reply.code) {
    case FileJobOutcomeCode::Loaded: {
      // Standalone playback stops as soon as a load reply arrives, even if the document then
      // proves absent or is refused.
      if (!state.hosted) {
        state.play_pending = false;
        state.output->playing.store(false);
      }
      if (!polled.reply.loaded) {
        state.status_key = "failed";
        break;
      }
      player::SavedPerformance loaded = std::move(*polled.reply.loaded);
      // The insert is wrapped in an entry even when the file named none, which tells
      // install_document that this is a load and not a plain edit.
      if (!install_document_checked(state, std::move(loaded.document), InsertEntry(std::move(loaded.insert)))) {
        state.status_key = "failed";
      }
      break;
    }
    case FileJobOutcomeCode::Written: state.status_key = "saved"; break;
    case FileJobOutcomeCode::Cancelled: state.status_key.reset(); break;
    case FileJobOutcomeCode::Failed: state.status_key = "failed"; break;
  }
}

base::Result<void, std::string> install_document_checked(PlayerState& state, player::Document document,
                                                         std::optional<InsertEntry> insert) {
  // A trial write whose output is dropped: a document that cannot be written is refused before the
  // session is touched.
  if (auto written = player::write_performance_document(document, player::builtin_chart_preset()); !written) {
    return base::unexpected(written.error());
  }
  auto applied =
      player::apply_session_edit(*state.session, player::SessionEdit::replace(document.takes[active_take(document)]));
  if (!applied) return base::unexpected(applied.error().message);
  // Success here means accepted, not yet installed. A later document replaces one that is still
  // waiting.
  if (state.session->pending) {
    state.pending_document = PendingDocument{std::move(document), std::move(insert)};
    return {};
  }
  // Drops any older waiting document, which could otherwise be installed over this one.
  state.pending_document.reset();
  install_document(state, std::move(document), std::move(insert));
  return {};
}

void install_document(PlayerState& state, player::Document document, std::optional<InsertEntry> insert) {
  PlayerEdit& edit = state.edit;
  // The take index, settings and chart text must be read before the document is moved into the
  // edit below.
  const std::uint8_t take = active_take(document);
  edit.pending = document.takes[take];
  edit.chart_text = document.takes[take].chart;
  edit.volume = document.level;
  edit.selection.reset();
  edit.active_take = take;
  // A level of 1.5 reaches the output as 1.0, while a NaN or infinite level leaves the previous
  // target in place.
  if (std::isfinite(document.level)) state.output->gain_target.store(std::clamp(document.level, 0.0f, 1.0f));
  state.follow_host->store(state.hosted && document.follow ? 1 : 0);
  const bool names_plugin = insert && insert->has_value();
  edit.takes = std::move(document);
  state.status_key.reset();
  // No entry at all keeps the undo history. An entry that is present but empty still clears it and
  // replaces the pending insert.
  if (insert) {
    clear_undo_history(state.undo);
    if (!state.plugin_status && names_plugin) state.status_key = "standaloneTone";
    state.pending_insert = std::move(*insert);
  }
}

}  // namespace velloran::player_kit
