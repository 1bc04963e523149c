#include "player-kit/render/take_render.hpp"

#include <cmath>

namespace velloran::player_kit {

std::uint64_t score_frames(const player::PreparedScore& score, std::uint32_t rate) {
  const double frames = static_cast<double>(score.length) * static_cast<double>(rate) * 60.0 /
                        (static_cast<double>(score.ticks_per_quarter) * static_cast<double>(score.tempo));
  return player::saturating_frames(frames);
}

}  // namespace velloran::player_kit
