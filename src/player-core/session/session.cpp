/*
 * Holds the state of one session and sends its changes to a background worker. An edit updates the
 * settings, submit_session_edit raises the revision and posts a copy of them, and poll_session
 * later collects the outcome. A result with a score is adopted; without one the settings go back
 * to those last prepared. Nothing here locks the Session, so calls on it must not overlap.
 */
#include "player-core/session/session.hpp"

namespace velloran::player {

SessionSnapshot session_snapshot(const Session& session) {
  return {session.score != nullptr, session.prepared_revision, session.settings, session.revision,
          session.pending, static_cast<std::uint8_t>(session.preset.instrument)};
}

base::Result<std::unique_ptr<Session>, CodedError> open_session(const ChartPreset& preset, RepaintHook hook,
                                                                TakeComposer composer) {
  auto session = std::make_unique<Session>();
  session->preset = preset;
  session->worker = VL_TRY(start_session_worker(preset, std::move(hook), std::move(composer)));
  session->settings = default_settings(preset);
  session->prepared_settings = session->settings;
  // The first score is requested at once, so a new session starts out pending and without a score.
  submit_session_edit(*session, nullptr);
  return session;
}

// A null previous asks for a plain preparation; a score asks the worker for a take that differs
// from it.
void submit_session_edit(Session& session, SharedScore previous) {
  ++session.revision;
  session.pending = true;
  post_worker_request(*session.worker, WorkerRequest{session.settings, session.output, session.revision, std::move(previous)});
}

base::Result<SessionSnapshot, CodedError> apply_session_edit(Session& session, const SessionEdit& edit) {
  switch (edit.kind) {
    case SessionEdit::Kind::Replace:
      if (!check_settings(edit.settings, session.preset)) {
        return base::unexpected(new_coded_error("invalid_argument", "Invalid performance settings"));
      }
      // Equal settings are skipped only while a score exists or is on its way. After a failed
      // first preparation the same settings can be sent again.
      if (edit.settings == session.settings && (session.score || session.pending)) return session_snapshot(session);
      session.settings = edit.settings;
      submit_session_edit(session, nullptr);
      break;
    case SessionEdit::Kind::NewTake:
      // Without a region the rule has no failing path and may change the settings in place.
      if (auto rule = apply_take_rule(session.settings, std::nullopt); !rule) {
        return base::unexpected(new_coded_error("invalid_argument", std::move(rule.error())));
      }
      submit_session_edit(session, session.score);
      break;
    case SessionEdit::Kind::NewRegionTake: {
      Settings changed = session.settings;
      if (auto rule = apply_take_rule(changed, std::pair{edit.first, edit.end}); !rule) {
        return base::unexpected(new_coded_error("invalid_argument", std::move(rule.error())));
      }
      session.settings = std::move(changed);
      submit_session_edit(session, session.score);
      break;
    }
    case SessionEdit::Kind::Reset:
      session.settings = default_settings(session.preset);
      submit_session_edit(session, nullptr);
      break;
  }
  return session_snapshot(session);
}

std::vector<SessionEvent> poll_session(Session& session) {
  std::optional<WorkerResult> result = take_worker_result(*session.worker);
  if (!result) return {};
  session.pending = false;
  if (result->score) {
    session.settings = result->settings;
    session.prepared_settings = std::move(result->settings);
    session.score = std::move(result->score);
    // Posting a request discards an unread result, so the one taken here belongs to the current
    // revision.
    session.prepared_revision = session.revision;
  } else {
    // This covers failed and identical outcomes: the edit is undone and the score held so far
    // stays.
    session.settings = session.prepared_settings;
  }
  return {std::move(result->event)};
}

void replace_chart_text(Settings& settings, std::string_view chart) {
  // Variations refer to beats of the old chart, so new text clears them.
  if (settings.chart == chart) return;
  settings.chart = std::string(chart);
  settings.variations.clear();
}

void attach_session_output(Session& session, std::shared_ptr<PortLink> link) {
  session.output.reset();
  session.output = std::move(link);
  // The unchanged settings are posted again so that the worker can publish to the new link.
  submit_session_edit(session, nullptr);
}

base::Result<RenderPort, CodedError> attach_render_port(Session& session, std::uint32_t sample_rate) {
  return attach_render_port<InstrumentSet>(session, sample_rate, part_instrument_set_builder());
}

}  // namespace velloran::player
