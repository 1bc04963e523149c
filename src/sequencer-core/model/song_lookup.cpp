/*
 * Finds the chord or section at a tick and measures a song in bars of its opening meter.
 */
#include "sequencer-core/model/song_lookup.hpp"

#include "base/result.hpp"
#include "base/saturating.hpp"

namespace velloran::sequencer {

std::uint64_t chord_end_tick(const SongChord& chord) {
  return base::saturating_add(chord.start_tick, chord.length_ticks);
}

// Ends are exclusive, so a border tick belongs to the following chord. On overlap the first in
// list order wins; a gap gives null.
const SongChord* chord_holding(const Song& song, std::uint64_t tick) {
  for (const auto& chord : song.chords) {
    if (chord.start_tick <= tick && tick < chord_end_tick(chord)) return &chord;
  }
  return nullptr;
}

const SongSection* section_holding(const Song& song, std::uint64_t tick) {
  for (const auto& section : song.sections) {
    if (section.start_tick <= tick && tick < section.end_tick) return &section;
  }
  return nullptr;
}

std::uint64_t song_bar_ticks(const Song& song) {
  const std::uint64_t denominator = song.time_signature.denominator;
  if (denominator == 0) base::panic("validated songs have a nonzero meter denominator");
  // Multiplies before dividing to stay exact: 6/8 at 960 gives 6 * 960 * 4 / 8 = 2880.
  return std::uint64_t{song.time_signature.numerator} * song.ticks_per_quarter * 4 / denominator;
}

std::uint64_t song_bar_count(const Song& song) {
  const std::uint64_t bar = song_bar_ticks(song);
  if (bar == 0) return 0;
  // A partial last bar counts as a whole one.
  return song.length_ticks / bar + (song.length_ticks % bar != 0 ? 1 : 0);
}

}  // namespace velloran::sequencer
