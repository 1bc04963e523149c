/*
 * Shifts a tick by the engine's groove feel, and returns it unchanged when no feel is set or
 * applying the feel yields no value.
 */
#include "arranger-core/accompaniment/phrase/groove_tick.hpp"

#include "rhythm-core/feel/groove.hpp"

namespace velloran::arranger {

std::uint64_t groove_tick(const sequencer::Song& song, const StyleEngineSettings& engine,
                          std::uint64_t tick) {
  if (engine.groove_feel.code == rhythm::GrooveFeelCode::None) return tick;
  return rhythm::apply_groove_to_tick(engine.groove_feel, tick, song.ticks_per_quarter, song.time_signature)
      .value_or(tick);
}

}  // namespace velloran::arranger
