#pragma once

// The player's owner of the current settings and of the score prepared for
// them. It lives on the GUI thread and never blocks: every edit becomes a
// numbered request that the worker thread turns into a score; once per
// frame the owner polls, which installs a finished score or rolls a failed
// edit back to the settings of the installed one.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "player-core/app/coded_error.hpp"
#include "player-core/app/repaint_hook.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/session/session_worker.hpp"
#include "player-core/stream/engine_render.hpp"

namespace velloran::player {

struct Session {
  Settings settings;           // as edited
  Settings prepared_settings;  // of the installed score
  ChartPreset preset;
  // The session side of the attached audio port, if any.
  std::shared_ptr<PortLink> output;
  std::unique_ptr<SessionWorker> worker;
  std::uint64_t revision = 0;
  std::uint64_t prepared_revision = 0;
  SharedScore score;
  bool pending = false;
};

struct SessionEdit {
  enum class Kind : std::uint8_t { Replace, NewTake, NewRegionTake, Reset };
  Kind kind = Kind::Replace;
  Settings settings;        // Replace
  std::uint16_t first = 0;  // NewRegionTake
  std::uint16_t end = 0;    // exclusive

  static SessionEdit replace(Settings settings) { return {Kind::Replace, std::move(settings), 0, 0}; }
  static SessionEdit new_take() { return {Kind::NewTake, {}, 0, 0}; }
  static SessionEdit new_region_take(std::uint16_t first, std::uint16_t end) {
    return {Kind::NewRegionTake, {}, first, end};
  }
  static SessionEdit reset() { return {Kind::Reset, {}, 0, 0}; }
};

struct SessionSnapshot {
  bool has_score = false;
  std::uint64_t prepared_revision = 0;
  Settings settings;
  std::uint64_t revision = 0;
  bool pending = false;
  std::uint8_t instrument_kind = 0;
};

// `composer` is the arranger unless a caller hands its own.
base::Result<std::unique_ptr<Session>, CodedError> open_session(const ChartPreset& preset, RepaintHook hook,
                                                                TakeComposer composer = arranger_take_composer());

void submit_session_edit(Session& session, SharedScore previous);
base::Result<SessionSnapshot, CodedError> apply_session_edit(Session& session, const SessionEdit& edit);
// Never blocks: no event, or the one taken result.
std::vector<SessionEvent> poll_session(Session& session);
SessionSnapshot session_snapshot(const Session& session);

// Replaces the attached port and prepares the current settings again for the
// new one (instrument and score).
void attach_session_output(Session& session, std::shared_ptr<PortLink> link);

inline constexpr std::uint32_t kMinRenderRate = 16000;
inline constexpr std::uint32_t kMaxRenderRate = 192000;

// For offline rendering: a new port at the rate for the preset's part,
// attached to the session; the caller gets its audio side.
template <class Set>
base::Result<BasicRenderPort<Set>, CodedError> attach_render_port(Session& session, std::uint32_t sample_rate,
                                                                  InstrumentSetBuilder<Set> builder) {
  if (sample_rate < kMinRenderRate || sample_rate > kMaxRenderRate) {
    return base::unexpected(new_coded_error("invalid_argument", "Unsupported audio clock"));
  }
  AudioPortSides<Set> port = new_audio_port<Set>(sample_rate, session.preset.instrument, std::move(builder));
  attach_session_output(session, std::move(port.session));
  return std::move(port.audio);
}

// The same over the part instruments of the preset's kind.
base::Result<RenderPort, CodedError> attach_render_port(Session& session, std::uint32_t sample_rate);

// A new chart drops the regions of the old one; the same text changes nothing.
void replace_chart_text(Settings& settings, std::string_view chart);

}  // namespace velloran::player
