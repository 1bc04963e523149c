/*
 * Computes a score's length in frames and renders a take to WAV through the templated renderer
 * with the part instrument set. The callable from engine_wav_render follows the same path.
 */
#include "player-kit/render/take_render.hpp"

#include <cmath>

namespace velloran::player_kit {

std::uint64_t score_frames(const player::PreparedScore& score, std::uint32_t rate) {
  // Ticks become quarters, then seconds, then frames. With 1920 ticks at 480 per quarter, tempo
  // 120 and rate 48000, that is 4 quarters, 2 seconds and 96000 frames. Working in double keeps
  // the products from wrapping as integers would.
  const double frames = static_cast<double>(score.length) * static_cast<double>(rate) * 60.0 /
                        (static_cast<double>(score.ticks_per_quarter) * static_cast<double>(score.tempo));
  return player::saturating_frames(frames);
}

base::Result<std::uint64_t, std::string> render_take_wav(float volume, ByteSink& sink,
                                                         const player::PreparedScore& score, std::uint32_t rate,
                                                         const player::Sound& sound, InsertFactory* insert_factory) {
  // Built once, on the first call, and shared by all later renders.
  static const player::InstrumentSetBuilder<player::InstrumentSet> builder = player::part_instrument_set_builder();
  return render_take_wav<player::InstrumentSet>(builder, volume, sink, score, rate, sound, insert_factory);
}

WavRender engine_wav_render() {
  return [](float volume, ByteSink& sink, const player::PreparedScore& score, std::uint32_t rate,
            const player::Sound& sound, InsertFactory* factory) {
    return render_take_wav(volume, sink, score, rate, sound, factory);
  };
}

}  // namespace velloran::player_kit
