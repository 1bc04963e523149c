/*
 * Finds the chord or section that holds a tick, with ends exclusive: a chord at 0 of length 480
 * holds 479 but not 480. Where spans overlap the first in list order wins, and a gap gives null.
 */
#include "arranger-core/accompaniment/performance/song_spans.hpp"

#include <limits>

namespace velloran::arranger {

std::uint64_t chord_end_tick(const sequencer::SongChord& chord) {
  // A length beyond this room saturates at the maximum instead of wrapping.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - chord.start_tick;
  return chord.length_ticks > room ? std::numeric_limits<std::uint64_t>::max()
                                   : chord.start_tick + chord.length_ticks;
}

const sequencer::SongChord* chord_holding(const sequencer::Song& song, std::uint64_t tick) {
  for (const auto& chord : song.chords) {
    if (chord.start_tick <= tick && tick < chord_end_tick(chord)) return &chord;
  }
  return nullptr;
}

const sequencer::SongSection* section_holding(const sequencer::Song& song, std::uint64_t tick) {
  for (const auto& section : song.sections) {
    if (section.start_tick <= tick && tick < section.end_tick) return &section;
  }
  return nullptr;
}

}  // namespace velloran::arranger
