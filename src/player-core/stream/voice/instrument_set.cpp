/*
 * Builds two instruments from the same kind, rate and sound, one for the part and one for
 * audition, so that each has its own voice. If either build fails, its error is returned and no
 * set.
 */
#include "player-core/stream/voice/instrument_set.hpp"

namespace velloran::player {

base::Result<InstrumentSet, std::string> build_instrument_set(InstrumentKind kind, std::uint32_t sample_rate,
                                                              const Sound& sound) {
  auto part = build_part_instrument(kind, sample_rate, sound);
  if (!part) return base::unexpected(std::move(part).error());
  auto audition = build_part_instrument(kind, sample_rate, sound);
  if (!audition) return base::unexpected(std::move(audition).error());
  InstrumentSet set;
  set.part = std::move(*part);
  set.audition = std::move(*audition);
  return set;
}

}  // namespace velloran::player
